// Files as the host's path type and temporary-file module handle them, and the files the
// system ships beside its programs (the grammar document). Every file the system reads
// comes through read_bytes (or MappedFile) and every file it writes through
// write_text_streamed. Failures are the host's OSError kinds with its "[Errno N] <reason>:
// '<path>'" texts, or ValueError for bytes that are not UTF-8 and, as the host has it, for a
// path holding a NUL ("embedded null byte"), which every function here refuses before it
// looks at a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/errors.h"

namespace zolmo::host {

// str(Path(path)): repeated separators, "." components and a trailing separator dropped
// ("./models//m.mod" prints as "models/m.mod"; "" prints as "."); ".." stays.
std::string path_text(std::string_view path);

// A size as messages give it: "1 GiB", "32 MiB", "953.7 MiB", "512 bytes".
std::string size_text(std::uint64_t bytes);

// The most a file read takes. Models, data and the files the system keeps stay far below
// it; a file beyond it is refused before it is read.
inline constexpr std::uint64_t kReadLimitBytes = std::uint64_t{1} << 30;

// The whole content of a regular file, found through any symbolic links. Anything else is
// refused before it is read, so that a read always ends: a folder as the host refuses it
// ("[Errno 21] Is a directory"), a named pipe, a device or a socket with OSError "Not a
// regular file but a named pipe: '<path>'" (a pipe would wait for a writer, /dev/zero never
// ends, /dev/stdin is the process's own input), a kernel pseudo-file of /proc or /sys (which
// passes as a regular file; /proc/self/environ holds the process's keys) with OSError "Not
// a regular file but a kernel pseudo-file of /proc: '<path>'", and a file larger than
// `limit` bytes with OSError "File too large to read (the limit is 1 GiB): '<path>'".
std::string read_bytes(const std::string& path, std::uint64_t limit = kReadLimitBytes);

// The whole content of a regular file, checked as read_bytes checks it (with its `limit`),
// mapped read-only instead of read: a mapping touches the pages the kernel already holds for
// the file, where a read copies them into memory the kernel clears for the copy first. The
// bytes outlive the file's removal; a file shortened while mapped faults on the bytes it
// lost. An empty file maps to no bytes.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path, std::uint64_t limit = kReadLimitBytes);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Path(path).read_text(encoding="utf-8") of read_bytes (with its `limit`): the whole file,
// strictly UTF-8, with CR LF and lone CR read as LF; a byte-order mark stays as the first
// character. Bytes that are not UTF-8 raise UnicodeDecodeError with the host's text.
std::string read_text(const std::string& path, std::uint64_t limit = kReadLimitBytes);

// read_text for a file a person wrote and will mend (a model, its data): a decoding failure
// also names the line and the file, and says to save the file as UTF-8.
std::string read_user_text(const std::string& path, std::uint64_t limit = kReadLimitBytes);

// Whether something exists at `path`, following links (a dangling link does not exist).
// OSError when that cannot be decided (no permission to search a folder on the way, a loop
// of symbolic links, which the host's own test takes for absence).
bool path_exists(const std::string& path);

// Whether both paths name one file: the same existing file under two spellings or through
// links, or, where nothing exists yet, the same place a write would create it.
bool same_file(const std::string& a, const std::string& b);

// The absolute place a write through `path` lands on: its symbolic links followed (also one
// whose target does not exist yet) and its folders resolved, so that two spellings of one
// place give one text. OSError when the path cannot be followed (a loop of links).
std::string write_destination(const std::string& path);

// Path(path).write_text(text, encoding="utf-8"), without ever leaving half a file: the file
// a path names (after following its symbolic links) is replaced whole by a rename of a new
// file written beside it, so that a write that fails or is killed leaves the old content or
// the new, never a cut file, and no temporary file behind. A hard link is replaced the same
// way, so the file's other names keep the old content. Devices and pipes are written in
// place, and so is a file in a folder where no new file may be made. A file the user may
// not write is refused as opening it would be. No folder is created.
void write_text(const std::string& path, std::string_view text);

// A folder held by its descriptor, for writes that must stay inside it whatever happens to
// the paths around it: a file under it is reached from the folder itself, following no
// link (by the kernel's confined lookup, openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS, where the kernel has it, else a name at a time), and every step of
// the write happens in the folder so reached. A folder under it that is swapped for a link
// (to somewhere outside, say) while a write goes on fails that write instead of moving it.
class Folder {
 public:
  // How names under the folder are looked up: by the kernel where it can, else a name at a
  // time; `walk` always a name at a time, as on a kernel without the confined lookup.
  enum class Lookup { kernel, walk };

  // Opens the folder at `path`, its links followed; OSError naming it when it cannot.
  explicit Folder(const std::string& path, Lookup lookup = Lookup::kernel);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Its real path when it was opened.
  const std::string& path() const noexcept { return path_; }

  // write_text for the file at `relative` (names under the folder joined by "/", none of
  // them "." or ".."), reached as above: the whole file or nothing, an existing file's mode
  // kept, no temporary file left behind. A link in the way (a folder on the way or the file
  // itself) is refused with OSError "Refusing to write ...: a symbolic link is in its way",
  // and so is an existing file that is not a regular file. Errors name `shown`, the path
  // the caller was given.
  void write_text(const std::string& relative, std::string_view text, const std::string& shown) const;
  // Whether anything (a link too, not followed) is at `relative`, reached as above.
  bool holds(const std::string& relative) const;
  // Removes what is at `relative`, reached as above; quietly nothing when that fails.
  void remove(const std::string& relative) const;

 private:
  // The folder holding the last name of `relative` (a new descriptor, or -1 and the errno
  // of the failure) and that name.
  struct Parent {
    int fd;
    int error;
    std::string name;
  };
  Parent parent_of(const std::string& relative, const std::string& shown) const;
  // The same, its failure raised naming `shown`.
  int open_parent(const std::string& relative, const std::string& shown, std::string& name) const;

  int fd_ = -1;
  std::string path_;
  Lookup lookup_;
};

// What writes a text in pieces, handing each to the `write` it is given.
using TextSource = std::function<void(const std::function<void(std::string_view)>& write)>;

// write_text for the text `source` writes piece by piece, so that it need not be held
// whole: a source that fails leaves an existing file as it was (a file written in place is
// opened when the first piece arrives).
void write_text_streamed(const std::string& path, const TextSource& source);

// Removes what writes of `path` through write_text left beside it when their process was
// killed between naming the new file and moving it into place: the files of processes that
// no longer run, and this process's own, which the caller knows to have no write of `path`
// under way. The new files of running writers stay; nothing is raised, and a file that
// cannot be removed stays for the next call.
void remove_stale_replacements(const std::string& path);

// The errors write_text would raise for `path` before it writes anything (a missing
// folder, a folder in its place, no permission), raised without writing: for callers that
// must know before costly work that its result can be kept.
void check_writable(const std::string& path);

// Names for a run to write into, taken before it writes: the first numbering of `base` at
// which a new file can be made for every one of `extensions` (at least one), "" first, then
// "_1", "_2", ... (one number for all of them). Each file is made empty and exclusively, so
// that no other run, window or program in the same folder takes the same name, however
// close together they start. A numbering at which a name is taken (by a file, a folder or
// a link, even one that leads nowhere) is passed over, and the files already made for it
// are given back. The paths in the order of `extensions`; a failure other than a taken name
// (a missing folder, no permission) is the OSError naming its path, and leaves nothing made.
std::vector<std::string> claim_free_names(const std::string& base, const std::vector<std::string>& extensions);

// Gives back the claimed files that are still empty, so that a run that failed or was
// stopped before it wrote leaves no empty files behind; a file written into stays.
void release_unwritten(const std::vector<std::string>& paths);

// Writes `text` to standard output and flushes it; OSError when the reader has gone.
void write_stdout(std::string_view text);
// The same for the text `source` writes piece by piece.
void write_stdout_streamed(const TextSource& source);

// Writes all of `text` to `fd`, through short writes and interruptions: 0 once every byte is
// written, else the errno of the failure.
int write_all(int fd, std::string_view text);

// Sends all of `bytes` on the socket `fd`, then closes it; false when the peer has gone
// (without SIGPIPE) or the socket fails before the last byte.
bool send_whole_and_close(int fd, std::string_view bytes);

// tempfile.gettempdir(): the first of $TMPDIR, $TEMP and $TMP, then /tmp, /var/tmp and
// /usr/tmp, then the working folder, in which a file can be made; FileNotFoundError "[Errno
// 2] No usable temporary directory found in [...]" when none can. A stale TMPDIR thus falls
// back to /tmp, as the host's does. Asked anew at each call (the host keeps its first
// answer), so that a TMPDIR set later takes effect.
std::string gettempdir();

// tempfile.mkdtemp(prefix=prefix): a new private folder in the system's temporary area,
// named `prefix` and six random characters, kept until someone removes it.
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
