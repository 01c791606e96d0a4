#include "console_main/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "host/files.h"

namespace zolmo::console_main {

namespace {

// Closes the descriptor when the scope ends.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // close() with its result; the descriptor is gone either way.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// 0 once every byte is written, else the errno of the failure.
int write_all(int fd, const std::string& text) {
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

void write_in_place(const std::string& path, const std::string& text) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) host::raise_os_error(errno, path);
  if (int failure = write_all(fd.get(), text)) host::raise_os_error(failure, path);
  if (fd.close() != 0) host::raise_os_error(errno, path);
}

struct TempFile {
  std::string path;
  int fd;
};

// A new file beside `path`, created with the same permissions a direct create would get.
// Fails with the errno of the first attempt that could not create a file.
std::optional<TempFile> create_beside(const std::string& path, int& failure) {
  std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0;; ++attempt) {
    std::string candidate = folder + "/." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return TempFile{candidate, fd};
    if (errno != EEXIST) {
      failure = errno;
      return std::nullopt;
    }
  }
}

// Writes through a temporary file renamed over `path`, keeping an existing file's mode
// (and owner, where allowed). False when no temporary file can be made in the folder.
bool replace_through_temp(const std::string& path, const std::string& text, const struct stat* existing) {
  int failure = 0;
  std::optional<TempFile> temp = create_beside(path, failure);
  if (!temp) {
    // The file itself may still be writable (a folder the user cannot add to, a system
    // file such as one under /proc); writing it in place gives its own answer.
    if (existing) return false;
    host::raise_os_error(failure, path);
  }
  Descriptor fd(temp->fd);
  if (existing) {
    ::fchmod(fd.get(), existing->st_mode & 07777);
    // Keeping the owner is only possible with the right to give files away.
    [[maybe_unused]] int kept_owner = ::fchown(fd.get(), existing->st_uid, existing->st_gid);
  }
  failure = write_all(fd.get(), text);
  if (fd.close() != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temp->path.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temp->path.c_str());
    host::raise_os_error(failure, path);
  }
  return true;
}

}  // namespace

std::string printed_path(const std::string& path) {
  std::string root;
  std::size_t start = 0;
  if (path.starts_with('/')) {
    start = path.find_first_not_of('/');
    if (start == std::string::npos) start = path.size();
    root = start == 2 ? "//" : "/";
  }
  std::string parts;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts += (parts.empty() ? "" : "/") + part;
    start = end + 1;
  }
  std::string printed = root + parts;
  return printed.empty() ? "." : printed;
}

bool path_exists(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR || errno == EBADF || errno == ELOOP) return false;
  host::raise_os_error(errno, path);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat first;
  struct stat second;
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

std::string _read_text(const std::string& path) { return host::read_user_text(path); }

void _write_text(const std::string& path, const std::string& text) {
  struct stat target;
  bool exists = ::stat(path.c_str(), &target) == 0;
  if (!exists && errno != ENOENT) host::raise_os_error(errno, path);
  if (exists && S_ISDIR(target.st_mode)) host::raise_os_error(EISDIR, path);
  // A file the user may not write is refused as opening it would be, not replaced by a
  // rename that only needs the folder's permission.
  if (exists && ::access(path.c_str(), W_OK) != 0) host::raise_os_error(errno, path);
  struct stat entry;
  bool is_link = ::lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
  bool plain_file = exists && S_ISREG(target.st_mode) && !is_link && target.st_nlink == 1;
  if (is_link || (exists && !plain_file)) {
    write_in_place(path, text);
    return;
  }
  if (!replace_through_temp(path, text, exists ? &target : nullptr)) write_in_place(path, text);
}

void write_stdout(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    int failure = errno;
    std::clearerr(stdout);
    host::raise_os_error(failure, "");
  }
}

}  // namespace zolmo::console_main
