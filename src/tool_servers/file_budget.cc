#include "tool_servers/file_budget.h"

#include <sys/stat.h>

#include "host/errors.h"
#include "host/files.h"
#include "host/heap.h"

namespace zolmo::tool_servers {

namespace {

// What a file takes while it is compiled is several times its size, and the machine's
// memory serves more than this server.
constexpr std::uint64_t kMemoryShare = 16;

// The bytes a read of `path` would hold; a file the read refuses (none, no regular file,
// beyond its limit) holds nothing and is left for the read to report.
std::uint64_t file_size(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  return size <= host::kReadLimitBytes ? size : 0;
}

}  // namespace

FileBudget::Share::~Share() {
  if (budget_) budget_->give_back(bytes_);
}

FileBudget::Share FileBudget::reserve(const std::vector<std::string>& paths) {
  std::uint64_t wanted = 0;
  for (const std::string& path : paths) wanted += file_size(path);
  std::lock_guard lock(mutex_);
  if (wanted > bytes_ - held_) {
    std::string message = "The files of this call take " + host::size_text(wanted);
    if (held_ > 0) message += ", and calls under way hold " + host::size_text(held_);
    message += ": more than the " + host::size_text(bytes_) + " of memory this server gives the files of its calls at once";
    if (held_ > 0) message += "; try again when one has answered";
    throw host::MemoryError(message);
  }
  held_ += wanted;
  return Share(*this, wanted);
}

void FileBudget::give_back(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  held_ -= bytes;
}

FileBudget& file_budget() {
  static FileBudget budget(host::physical_memory_bytes() / kMemoryShare);
  return budget;
}

}  // namespace zolmo::tool_servers
