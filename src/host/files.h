// Whole text files as the host reads them, and the host's OSError texts for a failed
// file operation ("[Errno 13] Permission denied: 'm.mod'").
#pragma once

#include <string>

namespace zolmo::host {

// FileNotFoundError for ENOENT, OSError for any other errno: "[Errno N] <reason>" and,
// when `path` is not empty, ": '<path>'".
[[noreturn]] void raise_os_error(int error_number, const std::string& path);

// The whole file decoded as UTF-8, CR LF and lone CR read as LF; a byte-order mark stays as
// the first character. OSError kinds for a file that cannot be opened or read (a folder, no
// permission); ValueError with the host's decoding reason, the line and the file for bytes
// that are not UTF-8.
std::string read_text_file(const std::string& path);

}  // namespace zolmo::host
