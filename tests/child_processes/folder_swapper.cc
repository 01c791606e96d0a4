#include "child_processes/folder_swapper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace zolmo::testing {

namespace {

// One '.' on standard output for every thousand swaps; an error of the swap ends it with
// the reason.
constexpr const char* kSwapLoop = R"PY(
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
first, second = os.fsencode(sys.argv[1]), os.fsencode(sys.argv[2])
swaps = 0
while True:
    if libc.renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE) != 0:
        sys.exit('renameat2: ' + os.strerror(ctypes.get_errno()))
    swaps += 1
    if swaps % 1000 == 0:
        os.write(1, b'.')
)PY";

}  // namespace

FolderSwapper::FolderSwapper(const std::string& python, const std::string& first, const std::string& second) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe for the folder swapper");
  reports_ = ends[0];
  ::fcntl(reports_, F_SETFL, O_NONBLOCK);
  try {
    process_ = std::make_unique<TestChild>(std::vector<std::string>{python, "-c", kSwapLoop, first, second},
                                           ChildSetup{.descriptors = {{1, ends[1]}}});
  } catch (...) {
    ::close(ends[1]);
    ::close(reports_);
    throw;
  }
  ::close(ends[1]);
}

FolderSwapper::~FolderSwapper() {
  process_.reset();
  ::close(reports_);
}

std::uint64_t FolderSwapper::swaps() {
  char reports[4096];
  for (;;) {
    const ssize_t n = ::read(reports_, reports, sizeof reports);
    if (n > 0) {
      swaps_ += static_cast<std::uint64_t>(n) * 1000;
    } else if (n == 0) {
      throw std::runtime_error("the folder swapper ended: " + process_->log());
    } else if (errno != EINTR) {
      return swaps_;
    }
  }
}

}  // namespace zolmo::testing
