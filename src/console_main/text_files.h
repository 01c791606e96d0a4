// Paths and whole-file text as the command line handles them: paths printed the way the
// host's path objects print, files read as UTF-8 with universal newlines and written as
// UTF-8 unchanged. Failures are the host's OSError kinds with its "[Errno N] ...: 'path'"
// texts, or ValueError for bytes that are not UTF-8.
#pragma once

#include <string>

#include "host/files.h"

namespace zolmo::console_main {

// The path text with repeated separators, "." components and a trailing separator
// dropped ("./models//m.mod" prints as "models/m.mod"; "" and "./" print as ".").
std::string printed_path(const std::string& path);

// Whether something exists at `path`, following links (a dangling link does not exist).
// OSError when that cannot be decided (no permission to search a folder on the way).
bool path_exists(const std::string& path);

// Whether both paths name one existing file (the same file under two spellings, or two
// links to it).
bool same_file(const std::string& a, const std::string& b);

// The whole file decoded as UTF-8, CR LF and lone CR read as LF; a byte-order mark stays
// as the first character.
std::string _read_text(const std::string& path);

// Creates or replaces the file with `text` as it stands (host::write_text).
void _write_text(const std::string& path, const std::string& text);

// Writes `text` to standard output and flushes it; OSError when the reader has gone.
void write_stdout(const std::string& text);
// The same for the text `source` writes piece by piece.
void write_stdout_streamed(const host::TextSource& source);

}  // namespace zolmo::console_main
