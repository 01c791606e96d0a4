#include "host/files.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "host/errors.h"
#include "host/text.h"

namespace zolmo::host {

namespace {

namespace fs = std::filesystem;

// Closes the descriptor when the scope ends.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }
  // The descriptor, no longer closed by this object.
  int release() noexcept { return std::exchange(fd_, -1); }
  // close() and its result: a full disk may only show here.
  int close() noexcept {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// A descriptor that only names a folder, for lookups and writes in it (no right to read
// the folder needed); where the system has none, one that reads it.
#ifdef O_PATH
constexpr int kFolderHandle = O_PATH | O_DIRECTORY;
#else
constexpr int kFolderHandle = O_RDONLY | O_DIRECTORY;
#endif

// The system reads a path only up to its first NUL: "rel.mod\0junk" would open "rel.mod".
// The host refuses such a path, and so does every file operation here.
void refuse_embedded_nul(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw ValueError("embedded null byte in the path " + quote(path));
}

// Errors name `shown`, the path the caller gave (by default the path opened).
int open_or_raise(const std::string& path, int flags, const std::string& shown = {}) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) raise_os_error(errno, shown.empty() ? path : shown);
  return fd;
}

[[noreturn]] void raise_too_large(const std::string& path, std::uint64_t limit) {
  throw OSError("File too large to read (the limit is " + size_text(limit) + "): " + quote(path));
}

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "something else";
}

// Only a regular file is read: a pipe would wait for its writer, a device may never end.
void refuse_unreadable(const struct stat& info, const std::string& path, std::uint64_t limit) {
  if (S_ISDIR(info.st_mode)) raise_os_error(EISDIR, path);
  if (!S_ISREG(info.st_mode)) {
    throw OSError(std::string("Not a regular file but ") + kind_of(info.st_mode) + ": " + quote(path));
  }
  if (static_cast<std::uint64_t>(info.st_size) > limit) raise_too_large(path, limit);
}

// The kernel's pseudo-files (the process's environment, its memory maps, every device's
// settings) pass as regular files of size 0, yet they are no model, data or image: reading
// one would hand the server's secrets (its keys among them) to whatever the text goes to,
// and writing one changes the kernel's settings. The file system a file lies on tells
// them, whatever the path's spelling or links: the tree they belong to, or nullptr.
#ifdef __linux__
const char* pseudo_file_tree(const struct statfs& system) {
  switch (static_cast<unsigned long>(system.f_type)) {
    case PROC_SUPER_MAGIC:
      return "/proc";
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
      return "/sys";
    default:
      return nullptr;
  }
}

[[noreturn]] void raise_pseudo_file(const char* tree, const std::string& path) {
  throw OSError(std::string("Not a regular file but a kernel pseudo-file of ") + tree + ": " + quote(path));
}
#endif

void refuse_pseudo_file(const Descriptor& fd, const std::string& path) {
#ifdef __linux__
  struct statfs system;
  if (::fstatfs(fd.get(), &system) != 0) raise_os_error(errno, path);
  if (const char* tree = pseudo_file_tree(system)) raise_pseudo_file(tree, path);
#else
  (void)fd;
  (void)path;
#endif
}

// The file's bytes up to its end; a file that grows past the limit while it is read is
// refused all the same.
std::string read_all(const Descriptor& fd, const std::string& path, std::size_t expected, std::uint64_t limit) {
  std::string bytes;
  bytes.reserve(expected);
  char buffer[1 << 16];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      if (bytes.size() + static_cast<std::uint64_t>(n) > limit) raise_too_large(path, limit);
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return bytes;
    } else if (errno != EINTR) {
      raise_os_error(errno, path);
    }
  }
}

// The host's UnicodeDecodeError text for the bytes [start, end).
[[noreturn]] void raise_decode_error(std::string_view bytes, std::size_t start, std::size_t end, const char* reason) {
  char where[64];
  if (end - start == 1) {
    std::snprintf(where, sizeof where, "byte 0x%02x in position %zu", static_cast<unsigned char>(bytes[start]), start);
  } else {
    std::snprintf(where, sizeof where, "bytes in position %zu-%zu", start, end - 1);
  }
  const auto line = 1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(start), '\n');
  throw UnicodeDecodeError(std::string("'utf-8' codec can't decode ") + where + ": " + reason,
                           static_cast<std::size_t>(line));
}

// Bytes a sequence starting with `lead` takes (0: not a lead byte), and the range its second
// byte must fall in, which rules out overlong forms, surrogates and code points past U+10FFFF.
struct LeadByte {
  std::size_t length;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
};

LeadByte lead_byte(unsigned char lead) {
  if (lead < 0x80) return {1};
  if (lead >= 0xC2 && lead <= 0xDF) return {2};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  if (lead >= 0xF1 && lead <= 0xF3) return {4};
  return {0};
}

// ValueError at the first sequence that is not UTF-8, with the host's reasons.
void check_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    LeadByte lead = lead_byte(static_cast<unsigned char>(bytes[i]));
    if (lead.length == 0) raise_decode_error(bytes, i, i + 1, "invalid start byte");
    for (std::size_t k = 1; k < lead.length; ++k) {
      if (i + k == bytes.size()) raise_decode_error(bytes, i, i + k, "unexpected end of data");
      auto byte = static_cast<unsigned char>(bytes[i + k]);
      unsigned char low = k == 1 ? lead.second_low : 0x80;
      unsigned char high = k == 1 ? lead.second_high : 0xBF;
      if (byte < low || byte > high) raise_decode_error(bytes, i, i + k, "invalid continuation byte");
    }
    i += lead.length;
  }
}

std::string program_folder() {
  std::error_code failed;
  fs::path program = fs::read_symlink("/proc/self/exe", failed);
  return failed ? std::string() : program.parent_path().string();
}

struct PathParts {
  std::string folder;
  std::string name;
};

PathParts split_path(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The kernel's own bound on the links one lookup follows.
constexpr int kMaxLinkHops = 40;

// The name a write through `path` lands on: its symbolic links followed, also one whose
// target does not exist yet. Replacing that name, not the link, keeps the link. A link of
// /proc that stands for an open pipe, socket or deleted file (/dev/stdout on a pipe reads
// "pipe:[123]") names nothing a path reaches, but opens: it is where the write goes.
std::string link_target(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < kMaxLinkHops; ++hops) {
    struct stat entry;
    if (::lstat(current.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) return current;
    std::error_code failed;
    std::string target = fs::read_symlink(current, failed).string();
    if (failed) raise_os_error(failed.value(), path);
    std::string next = target.starts_with('/') ? target : split_path(current).folder + "/" + target;
    if (::lstat(next.c_str(), &entry) != 0 && errno == ENOENT && ::stat(current.c_str(), &entry) == 0) return current;
    current = std::move(next);
  }
  raise_os_error(ELOOP, path);
}

// Where a write lands: a name in a folder held by its descriptor, so that every step of the
// write (the new file, its rename over the old one, its removal after a failure) happens in
// that one folder, however the path that led there changes meanwhile.
struct Place {
  int folder;
  std::string name;
};

// How a write treats links at its place: an ordinary write follows them, as the path it was
// given was followed to the place; a write confined to a folder follows none.
enum class Links { follow, refuse };

// A confined write whose way (a folder on it, or the file itself) became a link: the link
// may lead anywhere, inside the folder or out of it, so nothing is written.
[[noreturn]] void raise_link_in_the_way(const std::string& shown) {
  throw OSError("Refusing to write " + quote(shown) +
                ": a symbolic link is in its way (a folder on the way or the file itself), and this write follows none");
}

// The file is opened (and truncated) when the first piece arrives, so that a source that
// fails before it leaves the file as it was. Errors name `shown`, the path the caller gave.
void write_in_place(const Place& place, const std::string& shown, const TextSource& source, Links links) {
  // A confined write takes only the regular file it found: not a link, nor a pipe that
  // would wait for a reader.
  const int confined = links == Links::refuse ? O_NOFOLLOW | O_NONBLOCK : 0;
  std::optional<Descriptor> fd;
  auto write = [&](std::string_view piece) {
    if (!fd) {
      fd.emplace(::openat(place.folder, place.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | confined, 0666));
      if (fd->get() < 0) {
        if (errno == ELOOP && links == Links::refuse) raise_link_in_the_way(shown);
        raise_os_error(errno, shown);
      }
      refuse_pseudo_file(*fd, shown);
    }
    if (int failure = write_all(fd->get(), piece)) raise_os_error(failure, shown);
  };
  source(write);
  write("");
  if (fd->close() != 0) raise_os_error(errno, shown);
}

// How the name of a new file written beside the file `name` begins; the writer's process
// id, a dash and a number follow.
std::string replacement_name_start(const std::string& name) { return "." + name + ".tmp-"; }

// A new file beside the target that takes the target's place on commit() and leaves
// nothing behind otherwise. Where the file system offers unnamed files it has no name until
// the commit, so that even a process killed while writing leaves nothing; elsewhere it is
// ".NAME.tmp-PID-N", removed on every failure.
class Replacement {
 public:
  explicit Replacement(const Place& target) : target_(target) {
    if (open_unnamed()) return;
    for (int attempt = 0;; ++attempt) {
      std::string candidate = temporary_name(attempt);
      int fd = ::openat(target_.folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) {
        fd_ = fd;
        named_ = candidate;
        return;
      }
      if (errno != EEXIST) {
        error_ = errno;
        return;
      }
    }
  }
  ~Replacement() {
    if (fd_ >= 0) ::close(fd_);
    if (!named_.empty()) ::unlinkat(target_.folder, named_.c_str(), 0);
  }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // The errno of the failure to make the file; 0 when it is made.
  int error() const noexcept { return error_; }
  int fd() const noexcept { return fd_; }

  // Puts the written file in the target's place: 0, or the errno of the failure (the
  // target then stays as it was).
  int commit() {
    if (named_.empty()) {
      if (int failure = give_name()) return failure;
    }
    int closed = ::close(fd_);
    fd_ = -1;
    // A full disk may only show at close.
    if (closed != 0) return errno;
    if (::renameat(target_.folder, named_.c_str(), target_.folder, target_.name.c_str()) != 0) return errno;
    named_.clear();
    return 0;
  }

 private:
  std::string temporary_name(int attempt) const {
    return replacement_name_start(target_.name) + std::to_string(::getpid()) + "-" + std::to_string(attempt);
  }

  bool open_unnamed() {
#ifdef O_TMPFILE
    // The name is given through the descriptor's entry in /proc.
    if (::access("/proc/self/fd", X_OK) != 0) return false;
    int fd = ::openat(target_.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      return true;
    }
    // A file system without unnamed files says so in one of these ways; any other failure
    // is the folder's own and a named file fares no better.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      error_ = errno;
      return true;
    }
#endif
    return false;
  }

  int give_name() {
    const std::string descriptor = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0;; ++attempt) {
      std::string candidate = temporary_name(attempt);
      if (::linkat(AT_FDCWD, descriptor.c_str(), target_.folder, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        named_ = candidate;
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
  }

  const Place& target_;
  std::string named_;  // the temporary's name while it has one
  int fd_ = -1;
  int error_ = 0;
};

// Writes a new file beside `target` and renames it over the target, keeping an existing
// file's mode (and owner, where allowed). False when no file can be made in the folder.
bool replace_through_temp(const Place& target, const std::string& shown, const TextSource& source,
                          const struct stat* existing) {
  Replacement replacement(target);
  if (int failure = replacement.error()) {
    // The file itself may still be writable (a folder the user cannot add to, a system
    // file such as one under /proc); writing it in place gives its own answer.
    if (existing) return false;
    raise_os_error(failure, shown);
  }
  if (existing) {
    ::fchmod(replacement.fd(), existing->st_mode & 07777);
    // Keeping the owner is only possible with the right to give files away.
    [[maybe_unused]] int kept_owner = ::fchown(replacement.fd(), existing->st_uid, existing->st_gid);
  }
  int failure = 0;
  source([&](std::string_view piece) {
    if (failure == 0) failure = write_all(replacement.fd(), piece);
  });
  if (failure == 0) failure = replacement.commit();
  if (failure != 0) raise_os_error(failure, shown);
  return true;
}

// The write of write_text_streamed at its place. A confined write replaces only a regular
// file: a link or anything else found there is refused.
void write_at(const Place& place, const std::string& shown, const TextSource& source, Links links) {
  struct stat info;
  const int follow = links == Links::refuse ? AT_SYMLINK_NOFOLLOW : 0;
  const bool exists = ::fstatat(place.folder, place.name.c_str(), &info, follow) == 0;
  if (!exists && errno != ENOENT) raise_os_error(errno, shown);
  if (exists && S_ISDIR(info.st_mode)) raise_os_error(EISDIR, shown);
  if (exists && links == Links::refuse && S_ISLNK(info.st_mode)) raise_link_in_the_way(shown);
  if (exists && links == Links::refuse && !S_ISREG(info.st_mode)) {
    throw OSError(std::string("Not a regular file but ") + kind_of(info.st_mode) + ": " + quote(shown));
  }
  // A file the user may not write is refused as opening it would be, not replaced by a
  // rename that only needs the folder's permission.
  if (exists && ::faccessat(place.folder, place.name.c_str(), W_OK, 0) != 0) raise_os_error(errno, shown);
  if (exists && !S_ISREG(info.st_mode)) {
    write_in_place(place, shown, source, links);
    return;
  }
  if (!replace_through_temp(place, shown, source, exists ? &info : nullptr)) {
    write_in_place(place, shown, source, links);
  }
}

// Makes `path` as a new empty file; false when something of that name is there already.
bool claim_new_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    raise_os_error(errno, path);
  }
  ::close(fd);
  return true;
}

void remove_claimed(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) ::unlink(path.c_str());
}

// The files of one numbering, all made, or none when one of the names is taken.
std::optional<std::vector<std::string>> claim_numbering(const std::string& stem,
                                                        const std::vector<std::string>& extensions) {
  std::vector<std::string> claimed;
  try {
    for (const std::string& extension : extensions) {
      if (!claim_new_file(stem + extension)) {
        remove_claimed(claimed);
        return std::nullopt;
      }
      claimed.push_back(stem + extension);
    }
  } catch (...) {
    remove_claimed(claimed);
    throw;
  }
  return claimed;
}

[[noreturn]] void raise_stdout_error() {
  int failure = errno;
  std::clearerr(stdout);
  raise_os_error(failure, "");
}

}  // namespace

int write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  if (bytes > 0 && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes > 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes < kMiB) return std::to_string(bytes) + " bytes";
  const std::uint64_t tenths = (bytes * 10 + kMiB / 2) / kMiB;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

std::string path_text(std::string_view path) {
  std::string root;
  std::size_t start = 0;
  if (path.starts_with('/')) {
    start = std::min(path.find_first_not_of('/'), path.size());
    // The host keeps exactly two leading separators (a POSIX-reserved root) and folds more.
    root = start == 2 ? "//" : "/";
  }
  std::string parts;
  while (start < path.size()) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!parts.empty()) parts += '/';
      parts += part;
    }
    start = end + 1;
  }
  std::string printed = root + parts;
  return printed.empty() ? "." : printed;
}

namespace {

// The regular file at `path` opened for reading, and its size; anything read_bytes refuses
// is refused before it is opened or read.
Descriptor open_regular_file(const std::string& path, std::uint64_t limit, std::size_t& size) {
  refuse_embedded_nul(path);
  // A look before opening, so that opening never waits for a pipe's writer or wakes a
  // device; a look at what was opened, in case the path changed in between.
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) raise_os_error(errno, path);
  refuse_unreadable(info, path, limit);
  Descriptor fd(open_or_raise(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (::fstat(fd.get(), &info) != 0) raise_os_error(errno, path);
  refuse_unreadable(info, path, limit);
  refuse_pseudo_file(fd, path);
  size = static_cast<std::size_t>(info.st_size);
  return fd;
}

}  // namespace

std::string read_bytes(const std::string& path, std::uint64_t limit) {
  std::size_t size = 0;
  Descriptor fd = open_regular_file(path, limit, size);
  return read_all(fd, path, size, limit);
}

MappedFile::MappedFile(const std::string& path, std::uint64_t limit) {
  const Descriptor fd = open_regular_file(path, limit, size_);
  if (size_ == 0) return;
  void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (data == MAP_FAILED) raise_os_error(errno, path);
  data_ = data;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

std::string read_text(const std::string& path, std::uint64_t limit) {
  std::string bytes = read_bytes(path, limit);
  check_utf8(bytes);
  return universal_newlines(std::move(bytes));
}

std::string read_user_text(const std::string& path, std::uint64_t limit) {
  try {
    return read_text(path, limit);
  } catch (const UnicodeDecodeError& e) {
    throw UnicodeDecodeError(e.text() + " (line " + std::to_string(e.line()) + " of " + quote(path) +
                                 "; save the file as UTF-8)",
                             e.line());
  }
}

bool path_exists(const std::string& path) {
  refuse_embedded_nul(path);
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR || errno == EBADF) return false;
  raise_os_error(errno, path);
}

bool same_file(const std::string& a, const std::string& b) {
  refuse_embedded_nul(a);
  refuse_embedded_nul(b);
  struct stat first;
  struct stat second;
  bool a_exists = ::stat(a.c_str(), &first) == 0;
  bool b_exists = ::stat(b.c_str(), &second) == 0;
  if (a_exists || b_exists) {
    return a_exists && b_exists && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  try {
    return write_destination(a) == write_destination(b);
  } catch (const std::exception&) {
    // A path that cannot be followed (a loop of links) is no place a write could create.
    return false;
  }
}

std::string write_destination(const std::string& path) {
  refuse_embedded_nul(path);
  std::error_code failed;
  fs::path place = fs::weakly_canonical(fs::absolute(link_target(path)), failed);
  if (failed) raise_os_error(failed.value(), path);
  return place.string();
}

void write_text(const std::string& path, std::string_view text) {
  write_text_streamed(path, [text](const std::function<void(std::string_view)>& write) { write(text); });
}

void write_text_streamed(const std::string& path, const TextSource& source) {
  refuse_embedded_nul(path);
  const PathParts target = split_path(link_target(path));
  Descriptor folder(open_or_raise(target.folder, kFolderHandle, path));
  write_at({folder.get(), target.name}, path, source, Links::follow);
}

void remove_stale_replacements(const std::string& path) {
  PathParts target;
  try {
    target = split_path(link_target(path));
  } catch (const OSError&) {
    return;  // a loop of links, which no write gets through either
  }
  const std::string& folder = target.folder;
  const std::string name_start = replacement_name_start(target.name);
  std::error_code failed;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, failed)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(name_start)) continue;
    // "PID-N", digits only: a name that is not of this form is not one of ours.
    const std::string_view rest = std::string_view(name).substr(name_start.size());
    const std::size_t dash = rest.find('-');
    const std::string_view pid_digits = rest.substr(0, dash);
    const std::string_view number = dash == std::string_view::npos ? "" : rest.substr(dash + 1);
    auto digits = [](std::string_view text) {
      return !text.empty() && text.size() < 10 && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!digits(pid_digits) || !digits(number)) continue;
    const pid_t writer = static_cast<pid_t>(std::stol(std::string(pid_digits)));
    const bool writer_gone = writer != ::getpid() && ::kill(writer, 0) != 0 && errno == ESRCH;
    if (writer != ::getpid() && !writer_gone) continue;
    struct stat info;
    const std::string leftover = folder + "/" + name;
    if (::lstat(leftover.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::unlink(leftover.c_str());
  }
}

void check_writable(const std::string& path) {
  refuse_embedded_nul(path);
  const std::string target = link_target(path);
  struct stat info;
  if (::stat(target.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) raise_os_error(EISDIR, path);
#ifdef __linux__
    struct statfs system;
    if (::statfs(target.c_str(), &system) == 0) {
      if (const char* tree = pseudo_file_tree(system)) raise_pseudo_file(tree, path);
    }
#endif
    if (::access(target.c_str(), W_OK) != 0) raise_os_error(errno, path);
    return;
  }
  if (errno != ENOENT) raise_os_error(errno, path);
  const std::string folder = split_path(target).folder;
  if (::stat(folder.c_str(), &info) != 0) raise_os_error(errno, path);
  if (!S_ISDIR(info.st_mode)) raise_os_error(ENOTDIR, path);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) raise_os_error(errno, path);
}

std::vector<std::string> claim_free_names(const std::string& base, const std::vector<std::string>& extensions) {
  refuse_embedded_nul(base);
  for (const std::string& extension : extensions) refuse_embedded_nul(extension);
  for (long long number = 0;; ++number) {
    const std::string stem = number == 0 ? base : base + "_" + std::to_string(number);
    if (std::optional<std::vector<std::string>> claimed = claim_numbering(stem, extensions)) return *claimed;
  }
}

void release_unwritten(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) ::unlink(path.c_str());
  }
}

void write_stdout(std::string_view text) {
  write_stdout_streamed([text](const std::function<void(std::string_view)>& write) { write(text); });
}

void write_stdout_streamed(const TextSource& source) {
  source([](std::string_view piece) {
    if (std::fwrite(piece.data(), 1, piece.size(), stdout) != piece.size()) raise_stdout_error();
  });
  if (std::fflush(stdout) != 0) raise_stdout_error();
}

bool send_whole_and_close(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::close(fd);
  return bytes.empty();
}

namespace {

std::vector<std::string> temporary_area_candidates() {
  std::vector<std::string> candidates;
  for (const char* variable : {"TMPDIR", "TEMP", "TMP"}) {
    const char* value = std::getenv(variable);
    if (value && *value) candidates.push_back(value);
  }
  for (const char* folder : {"/tmp", "/var/tmp", "/usr/tmp"}) candidates.push_back(folder);
  std::error_code failed;
  const fs::path working = fs::current_path(failed);
  candidates.push_back(failed ? "." : working.string());
  return candidates;
}

// Whether a file can be made in `folder`, found by making one and removing it.
bool can_make_files_in(const std::string& folder) {
  static std::atomic<unsigned> probes{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string probe = folder + "/.zolmo-probe-" + std::to_string(::getpid()) + "-" + std::to_string(probes++);
    const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

std::string gettempdir() {
  const std::vector<std::string> candidates = temporary_area_candidates();
  for (const std::string& candidate : candidates) {
    std::error_code failed;
    const fs::path absolute = fs::absolute(candidate, failed);
    std::string folder = failed ? candidate : absolute.lexically_normal().string();
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (can_make_files_in(folder)) return folder;
  }
  std::vector<Value> listed(candidates.begin(), candidates.end());
  throw FileNotFoundError("[Errno 2] No usable temporary directory found in " + repr(Value::list(std::move(listed))));
}

std::string mkdtemp(std::string_view prefix) {
  // The C library replaces exactly the last six X; more would stay in the name as they are.
  std::string pattern = (fs::path(gettempdir()) / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) raise_os_error(errno, pattern);
  return pattern;
}

TemporaryDirectory::TemporaryDirectory() : path_(mkdtemp("tmp")) {}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  if (!removed_) fs::remove_all(path_, ignored);
}

void TemporaryDirectory::cleanup() {
  removed_ = true;
  std::error_code failed;
  fs::remove_all(path_, failed);
  if (failed) raise_os_error(failed.value(), path_);
}

namespace {

// Kernels before 5.6 have no openat2, and some sandboxes refuse it: then every lookup walks.
std::atomic<bool> kernel_lookup_refused{false};

// The folder `folders` (names under `root`, "/" between them) opened by the kernel's own
// confined lookup: -1 with errno for a failure, and also when the kernel has no such lookup
// (which is then noted, for the walk to take over).
int open_by_kernel(int root, const std::string& folders) {
#if defined(__linux__) && defined(SYS_openat2)
  if (kernel_lookup_refused.load(std::memory_order_relaxed)) return -1;
  open_how how{};
  how.flags = kFolderHandle | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const int fd = static_cast<int>(::syscall(SYS_openat2, root, folders.c_str(), &how, sizeof how));
  if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == EINVAL)) kernel_lookup_refused.store(true);
  return fd;
#else
  (void)root;
  (void)folders;
  errno = ENOSYS;
  kernel_lookup_refused.store(true);
  return -1;
#endif
}

// Whether the kernel's lookup failed for want of it rather than for the path.
bool kernel_lookup_missing() { return kernel_lookup_refused.load(std::memory_order_relaxed); }

// The same by a walk, a name at a time, none of them followed if it is a link; -1 and in
// `error` the errno (ELOOP for a link on the way) for a failure.
int open_by_walk(int root, const std::vector<std::string_view>& names, int& error) {
  Descriptor current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) {
    error = errno;
    return -1;
  }
  for (std::string_view name : names) {
    const std::string part(name);
    Descriptor next(::openat(current.get(), part.c_str(), kFolderHandle | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      // The open refuses a link as no folder (ENOTDIR); a folder there now was something
      // else a moment ago, a link swapped in and out again.
      const int failure = errno;
      struct stat entry;
      const bool changing = failure == ENOTDIR &&
                            ::fstatat(current.get(), part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                            (S_ISLNK(entry.st_mode) || S_ISDIR(entry.st_mode));
      error = changing ? ELOOP : failure;
      return -1;
    }
    current = std::move(next);
  }
  return current.release();
}

// The names of `relative`, each a name under the folder `folder`: none empty, "." or "..".
std::vector<std::string_view> names_under(std::string_view relative, const std::string& folder,
                                          const std::string& shown) {
  std::vector<std::string_view> names;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    const std::string_view name = relative.substr(start, end - start);
    if (name.empty() || name == "." || name == "..") {
      throw ValueError(quote(shown) + " is not a path inside " + quote(folder));
    }
    names.push_back(name);
    if (end == relative.size()) return names;
    start = end + 1;
  }
}

// The real path of the folder open at `fd`, else `path` made absolute and canonical.
std::string real_path_of(int fd, const std::string& path) {
  std::error_code failed;
  fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), failed);
  if (!failed) return real.string();
  real = fs::canonical(path, failed);
  return failed ? path : real.string();
}

}  // namespace

Folder::Folder(const std::string& path, Lookup lookup) : lookup_(lookup) {
  refuse_embedded_nul(path);
  fd_ = open_or_raise(path, kFolderHandle);
  path_ = real_path_of(fd_, path);
}

Folder::~Folder() { ::close(fd_); }

Folder::Parent Folder::parent_of(const std::string& relative, const std::string& shown) const {
  refuse_embedded_nul(relative);
  std::vector<std::string_view> names = names_under(relative, path_, shown);
  const std::string name(names.back());
  names.pop_back();
  int fd = -1;
  int error = 0;
  if (names.empty()) {
    fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    error = errno;
  } else if (lookup_ == Lookup::kernel) {
    const std::size_t folders_end = relative.size() - name.size() - 1;
    fd = open_by_kernel(fd_, relative.substr(0, folders_end));
    error = errno;
  }
  if (fd < 0 && !names.empty() && (lookup_ == Lookup::walk || kernel_lookup_missing())) {
    fd = open_by_walk(fd_, names, error);
  }
  return {fd, error, name};
}

int Folder::open_parent(const std::string& relative, const std::string& shown, std::string& name) const {
  Parent parent = parent_of(relative, shown);
  if (parent.fd < 0) {
    // The kernel's lookup says EXDEV for a path that would leave the folder, ELOOP for a link.
    if (parent.error == ELOOP || parent.error == EXDEV) raise_link_in_the_way(shown);
    raise_os_error(parent.error, shown);
  }
  name = std::move(parent.name);
  return parent.fd;
}

void Folder::write_text(const std::string& relative, std::string_view text, const std::string& shown) const {
  std::string name;
  Descriptor folder(open_parent(relative, shown, name));
  write_at({folder.get(), name}, shown, [text](const std::function<void(std::string_view)>& write) { write(text); },
           Links::refuse);
}

bool Folder::holds(const std::string& relative) const {
  Parent parent = parent_of(relative, relative);
  if (parent.fd < 0) return false;
  Descriptor folder(parent.fd);
  struct stat entry;
  return ::fstatat(folder.get(), parent.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
}

void Folder::remove(const std::string& relative) const {
  Parent parent = parent_of(relative, relative);
  if (parent.fd < 0) return;
  Descriptor folder(parent.fd);
  ::unlinkat(folder.get(), parent.name.c_str(), 0);
}

std::string find_resource(std::string_view relative, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    fs::path candidate = fs::path(folder) / relative;
    std::error_code unreadable;
    if (fs::exists(candidate, unreadable)) return candidate.string();
  }
  return (fs::path(folders.front()) / relative).string();
}

std::string resource_path(std::string_view relative) {
  std::vector<std::string> folders;
  if (std::string program = program_folder(); !program.empty()) folders.push_back(std::move(program));
  folders.push_back(ZOLMO_SOURCE_DIR);
  return find_resource(relative, folders);
}

}  // namespace zolmo::host
