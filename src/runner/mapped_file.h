// A whole file mapped read-only into this process. A run's large files (the column names,
// the solution) are read back this way: a mapping touches the pages the kernel already holds
// for the file, where a read copies them into memory the kernel clears for the copy first.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace zolmo::runner {

class MappedFile {
 public:
  // OSError (FileNotFoundError for a missing file) when the file cannot be opened, read or
  // mapped. An empty file maps to no bytes.
  explicit MappedFile(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace zolmo::runner
