#include "console_main/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "host/errors.h"
#include "host/text.h"

namespace zolmo::console_main {

namespace {

// The host's text of an OSError: "[Errno 2] No such file or directory: 'x.mod'".
[[noreturn]] void raise_os_error(int error_number, const std::string& path) {
  std::string text = "[Errno " + std::to_string(error_number) + "] " + std::strerror(error_number);
  if (!path.empty()) text += ": " + host::quote(path);
  if (error_number == ENOENT) throw host::FileNotFoundError(text);
  throw host::OSError(text);
}

std::string hex_byte(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", byte);
  return text;
}

[[noreturn]] void raise_decode_error(const std::string& bytes, std::size_t start, std::size_t end,
                                     const std::string& reason) {
  std::string where = end - start == 1 ? "byte " + hex_byte(static_cast<unsigned char>(bytes[start])) + " in position " +
                                             std::to_string(start)
                                       : "bytes in position " + std::to_string(start) + "-" + std::to_string(end - 1);
  throw host::ValueError("'utf-8' codec can't decode " + where + ": " + reason);
}

// The range the second byte of a sequence must fall in, which rules out overlong forms,
// surrogates and code points beyond U+10FFFF.
std::pair<unsigned char, unsigned char> second_byte_range(unsigned char lead) {
  if (lead == 0xE0) return {0xA0, 0xBF};
  if (lead == 0xED) return {0x80, 0x9F};
  if (lead == 0xF0) return {0x90, 0xBF};
  if (lead == 0xF4) return {0x80, 0x8F};
  return {0x80, 0xBF};
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// ValueError at the first byte sequence that is not UTF-8, with the host's reasons.
void check_utf8(const std::string& bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = sequence_length(lead);
    if (length == 0) raise_decode_error(bytes, i, i + 1, "invalid start byte");
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= bytes.size()) raise_decode_error(bytes, i, bytes.size(), "unexpected end of data");
      auto byte = static_cast<unsigned char>(bytes[i + k]);
      auto [low, high] = k == 1 ? second_byte_range(lead) : std::pair<unsigned char, unsigned char>{0x80, 0xBF};
      if (byte < low || byte > high) raise_decode_error(bytes, i, i + k, "invalid continuation byte");
    }
    i += length;
  }
}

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

std::string read_all(int fd, const std::string& path) {
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return bytes;
    } else if (errno != EINTR) {
      raise_os_error(errno, path);
    }
  }
}

// 0 once every byte is written, else the errno of the failure.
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

// The file is opened (and truncated) when the first piece arrives, so that a source that
// fails before it leaves the file as it was.
void write_in_place(const std::string& path, const TextSource& source) {
  std::optional<Descriptor> fd;
  auto write = [&](std::string_view piece) {
    if (!fd) {
      fd.emplace(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
      if (fd->get() < 0) raise_os_error(errno, path);
    }
    if (int failure = write_all(fd->get(), piece)) raise_os_error(failure, path);
  };
  source(write);
  write("");
  if (fd->close() != 0) raise_os_error(errno, path);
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
bool replace_through_temp(const std::string& path, const TextSource& source, const struct stat* existing) {
  int failure = 0;
  std::optional<TempFile> temp = create_beside(path, failure);
  if (!temp) {
    bool folder_refuses = failure == EACCES || failure == EPERM || failure == EROFS;
    if (existing && folder_refuses) return false;
    raise_os_error(failure, path);
  }
  Descriptor fd(temp->fd);
  if (existing) {
    ::fchmod(fd.get(), existing->st_mode & 07777);
    // Keeping the owner is only possible with the right to give files away.
    [[maybe_unused]] int kept_owner = ::fchown(fd.get(), existing->st_uid, existing->st_gid);
  }
  try {
    source([&](std::string_view piece) {
      if (failure == 0) failure = write_all(fd.get(), piece);
    });
  } catch (...) {
    ::unlink(temp->path.c_str());
    throw;
  }
  if (fd.close() != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temp->path.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temp->path.c_str());
    raise_os_error(failure, path);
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
  raise_os_error(errno, path);
}

std::string _read_text(const std::string& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) raise_os_error(errno, path);
  std::string bytes = read_all(fd.get(), path);
  check_utf8(bytes);
  return host::universal_newlines(std::move(bytes));
}

void _write_text(const std::string& path, const std::string& text) {
  _write_text_streamed(path, [&text](const std::function<void(std::string_view)>& write) { write(text); });
}

void _write_text_streamed(const std::string& path, const TextSource& source) {
  struct stat target;
  bool exists = ::stat(path.c_str(), &target) == 0;
  if (!exists && errno != ENOENT) raise_os_error(errno, path);
  if (exists && S_ISDIR(target.st_mode)) raise_os_error(EISDIR, path);
  struct stat entry;
  bool is_link = ::lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
  bool plain_file = exists && S_ISREG(target.st_mode) && !is_link && target.st_nlink == 1;
  if (is_link || (exists && !plain_file)) {
    write_in_place(path, source);
    return;
  }
  if (!replace_through_temp(path, source, exists ? &target : nullptr)) write_in_place(path, source);
}

void write_stdout(const std::string& text) {
  write_stdout_streamed([&text](const std::function<void(std::string_view)>& write) { write(text); });
}

void write_stdout_streamed(const TextSource& source) {
  source([](std::string_view piece) {
    if (std::fwrite(piece.data(), 1, piece.size(), stdout) != piece.size()) {
      int failure = errno;
      std::clearerr(stdout);
      raise_os_error(failure, "");
    }
  });
  if (std::fflush(stdout) != 0) {
    int failure = errno;
    std::clearerr(stdout);
    raise_os_error(failure, "");
  }
}

}  // namespace zolmo::console_main
