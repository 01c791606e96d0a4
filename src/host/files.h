// Files as the host's path type and temporary-file module handle them, and the files the
// system ships beside its programs (the grammar document). Failures are the host's OSError
// kinds with its "[Errno N] <reason>: '<path>'" texts, or ValueError for bytes that are not
// UTF-8.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/errors.h"

namespace zolmo::host {

// str(Path(path)): repeated separators, "." components and a trailing separator dropped
// ("./models//m.mod" prints as "models/m.mod"; "" prints as "."); ".." stays.
std::string path_text(std::string_view path);

// Path(path).read_text(encoding="utf-8"): the whole file, strictly UTF-8, with CR LF and
// lone CR read as LF; a byte-order mark stays as the first character. Bytes that are not
// UTF-8 raise UnicodeDecodeError with the host's text.
std::string read_text(const std::string& path);

// read_text for a file a person wrote and will mend (a model, its data): a decoding failure
// also names the line and the file, and says to save the file as UTF-8.
std::string read_user_text(const std::string& path);

// Path(path).write_text(text, encoding="utf-8"), without ever leaving half a file: an
// ordinary file is replaced through a temporary file in the same folder, so a failed write
// keeps the old content; devices, pipes and links are written in place. A file the user may
// not write is refused as opening it would be. No folder is created.
void write_text(const std::string& path, std::string_view text);

// What writes a text in pieces, handing each to the `write` it is given.
using TextSource = std::function<void(const std::function<void(std::string_view)>& write)>;

// write_text for the text `source` writes piece by piece, so that it need not be held
// whole: a source that fails leaves an existing file as it was (a file written in place is
// opened when the first piece arrives).
void write_text_streamed(const std::string& path, const TextSource& source);

// tempfile.mkdtemp(prefix=prefix): a new private folder in the system's temporary area,
// named `prefix` and eight random characters, kept until someone removes it.
std::string mkdtemp(std::string_view prefix);

// tempfile.TemporaryDirectory(): a new private folder in the system's temporary area,
// removed with everything in it when the object goes.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::string& path() const noexcept { return path_; }
  // Removes the folder now; OSError when that fails. The destructor removes it quietly.
  void cleanup();

 private:
  std::string path_;
  bool removed_ = false;
};

// The path of a file shipped with the programs, given relative to the installed programs'
// folder: there when it exists, else in the source tree (the build tree's programs run
// from there), else the installed location, so that a read names where it belongs.
std::string resource_path(std::string_view relative);
// The first of `folders` (at least one) holding `relative`, else the path under the first.
std::string find_resource(std::string_view relative, const std::vector<std::string>& folders);

}  // namespace zolmo::host
