#include "console_main/text_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "host/errors.h"
#include "host/files.h"

namespace zolmo::console_main {

std::string printed_path(const std::string& path) { return host::path_text(path); }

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

void _write_text(const std::string& path, const std::string& text) { host::write_text(path, text); }

void write_stdout(const std::string& text) {
  write_stdout_streamed([&text](const std::function<void(std::string_view)>& write) { write(text); });
}

void write_stdout_streamed(const host::TextSource& source) {
  source([](std::string_view piece) {
    if (std::fwrite(piece.data(), 1, piece.size(), stdout) != piece.size()) {
      int failure = errno;
      std::clearerr(stdout);
      host::raise_os_error(failure, "");
    }
  });
  if (std::fflush(stdout) != 0) {
    int failure = errno;
    std::clearerr(stdout);
    host::raise_os_error(failure, "");
  }
}

}  // namespace zolmo::console_main
