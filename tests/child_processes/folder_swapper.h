// A process that swaps two entries of a folder with each other, over and over, each swap
// one step of the kernel (renameat2 with RENAME_EXCHANGE): a folder and a link beside it
// trade places, so that whoever looks the folder's name up meets one or the other. For
// tests of writes that must never follow a folder replaced by a link while they run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "child_processes/child_process.h"

namespace zolmo::testing {

class FolderSwapper {
 public:
  // Starts swapping `first` and `second` (both must exist) with the Python at `python`.
  FolderSwapper(const std::string& python, const std::string& first, const std::string& second);
  // Stops the swapping; the two entries are left as the last swap left them.
  ~FolderSwapper();
  FolderSwapper(const FolderSwapper&) = delete;
  FolderSwapper& operator=(const FolderSwapper&) = delete;

  // The swaps done so far, in whole thousands. std::runtime_error, with what the process
  // wrote, once it has ended.
  std::uint64_t swaps();

 private:
  int reports_ = -1;  // the read end of the pipe the process reports its swaps on
  std::unique_ptr<TestChild> process_;
  std::uint64_t swaps_ = 0;
};

}  // namespace zolmo::testing
