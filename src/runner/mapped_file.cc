/*
 * Maps a file's bytes at the size fstat reports for the open descriptor, and keeps them mapped
 * until the object is destroyed.
 */
#include "runner/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/errors.h"

namespace zolmo::runner {

namespace {

// Closes the descriptor when it goes: the mapping outlives it.
struct OpenFile {
  int fd;
  ~OpenFile() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path) {
  const OpenFile file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) host::raise_os_error(errno, path.string());
  struct stat info;
  if (fstat(file.fd, &info) != 0) host::raise_os_error(errno, path.string());
  size_ = static_cast<std::size_t>(info.st_size);
  // mmap rejects a zero length, so an empty file keeps data_ null and the destructor skips munmap.
  if (size_ == 0) return;
  void* data = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.fd, 0);
  // Failure comes back as MAP_FAILED, which is not null.
  if (data == MAP_FAILED) host::raise_os_error(errno, path.string());
  data_ = data;
}

MappedFile::~MappedFile() {
  if (data_) munmap(data_, size_);
}

}  // namespace zolmo::runner
