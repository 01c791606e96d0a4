#include "host/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/magic.h>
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
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }
  // close() and its result: a full disk may only show here.
  int close() noexcept {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// The system reads a path only up to its first NUL: "rel.mod\0junk" would open "rel.mod".
// The host refuses such a path, and so does every file operation here.
void refuse_embedded_nul(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw ValueError("embedded null byte in the path " + quote(path));
}

int open_or_raise(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) raise_os_error(errno, path);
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

// The file is opened (and truncated) when the first piece arrives, so that a source that
// fails before it leaves the file as it was. Errors name `shown`, the path the caller gave.
void write_in_place(const std::string& target, const std::string& shown, const TextSource& source) {
  std::optional<Descriptor> fd;
  auto write = [&](std::string_view piece) {
    if (!fd) {
      fd.emplace(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
      if (fd->get() < 0) raise_os_error(errno, shown);
      refuse_pseudo_file(*fd, shown);
    }
    if (int failure = write_all(fd->get(), piece)) raise_os_error(failure, shown);
  };
  source(write);
  write("");
  if (fd->close() != 0) raise_os_error(errno, shown);
}

// A new file beside the target that takes the target's place on commit() and leaves
// nothing behind otherwise. Where the file system offers unnamed files it has no name until
// the commit, so that even a process killed while writing leaves nothing; elsewhere it is
// ".NAME.tmp-PID-N", removed on every failure.
class Replacement {
 public:
  explicit Replacement(const std::string& target) : target_(target), parts_(split_path(target)) {
    if (open_unnamed()) return;
    for (int attempt = 0;; ++attempt) {
      std::string candidate = temporary_name(attempt);
      int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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
    if (!named_.empty()) ::unlink(named_.c_str());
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
    if (::rename(named_.c_str(), target_.c_str()) != 0) return errno;
    named_.clear();
    return 0;
  }

 private:
  std::string temporary_name(int attempt) const {
    return parts_.folder + "/." + parts_.name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
  }

  bool open_unnamed() {
#ifdef O_TMPFILE
    // The name is given through the descriptor's entry in /proc.
    if (::access("/proc/self/fd", X_OK) != 0) return false;
    int fd = ::open(parts_.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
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
      if (::linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        named_ = candidate;
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
  }

  std::string target_;
  PathParts parts_;
  std::string named_;  // the temporary's name while it has one
  int fd_ = -1;
  int error_ = 0;
};

// Writes a new file beside `target` and renames it over the target, keeping an existing
// file's mode (and owner, where allowed). False when no file can be made in the folder.
bool replace_through_temp(const std::string& target, const std::string& shown, const TextSource& source,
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

std::string read_bytes(const std::string& path, std::uint64_t limit) {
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
  return read_all(fd, path, static_cast<std::size_t>(info.st_size), limit);
}

std::string read_text(const std::string& path) {
  std::string bytes = read_bytes(path);
  check_utf8(bytes);
  return universal_newlines(std::move(bytes));
}

std::string read_user_text(const std::string& path) {
  try {
    return read_text(path);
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
  const std::string target = link_target(path);
  struct stat info;
  bool exists = ::stat(target.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) raise_os_error(errno, path);
  if (exists && S_ISDIR(info.st_mode)) raise_os_error(EISDIR, path);
  // A file the user may not write is refused as opening it would be, not replaced by a
  // rename that only needs the folder's permission.
  if (exists && ::access(target.c_str(), W_OK) != 0) raise_os_error(errno, path);
  if (exists && !S_ISREG(info.st_mode)) {
    write_in_place(target, path, source);
    return;
  }
  if (!replace_through_temp(target, path, source, exists ? &info : nullptr)) write_in_place(target, path, source);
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
