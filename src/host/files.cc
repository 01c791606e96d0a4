#include "host/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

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

int open_or_raise(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) raise_os_error(errno, path);
  return fd;
}

std::string read_all(const Descriptor& fd, const std::string& path) {
  std::string bytes;
  char buffer[1 << 16];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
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
    // The file itself may still be writable (a folder the user cannot add to, a system
    // file such as one under /proc); writing it in place gives its own answer.
    if (existing) return false;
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

std::string read_text(const std::string& path) {
  Descriptor fd(open_or_raise(path, O_RDONLY));
  std::string bytes = read_all(fd, path);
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

void write_text(const std::string& path, std::string_view text) {
  write_text_streamed(path, [text](const std::function<void(std::string_view)>& write) { write(text); });
}

void write_text_streamed(const std::string& path, const TextSource& source) {
  struct stat target;
  bool exists = ::stat(path.c_str(), &target) == 0;
  if (!exists && errno != ENOENT) raise_os_error(errno, path);
  if (exists && S_ISDIR(target.st_mode)) raise_os_error(EISDIR, path);
  // A file the user may not write is refused as opening it would be, not replaced by a
  // rename that only needs the folder's permission.
  if (exists && ::access(path.c_str(), W_OK) != 0) raise_os_error(errno, path);
  struct stat entry;
  bool is_link = ::lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
  bool plain_file = exists && S_ISREG(target.st_mode) && !is_link && target.st_nlink == 1;
  if (is_link || (exists && !plain_file)) {
    write_in_place(path, source);
    return;
  }
  if (!replace_through_temp(path, source, exists ? &target : nullptr)) write_in_place(path, source);
}

std::string mkdtemp(std::string_view prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXXXX")).string();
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
