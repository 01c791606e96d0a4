// The program `zolmo-solve-child`: the child process of one workbench solve. The window
// starts it ahead of the solve: it starts its Python (NumPy and SciPy imported) at once,
// then waits on its standard input for the model file, the data file, the solver key and
// how messages name the data. The window reads its one message from the program's standard
// output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "workbench/solver_channel.h"

namespace {

// A solve outlives no window: the child ends when the window's process does, however that
// ends (the polite signal lets it end the Python it started). The window may have gone
// before the signal was armed; its end of the channel has then closed.
bool ends_with_the_window() {
#if defined(__linux__)
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return false;
#endif
  pollfd channel{1, POLLOUT, 0};
  return ::poll(&channel, 1, 0) >= 0 && (channel.revents & POLLERR) == 0;
}

// All the window sends, up to the end of the channel: the window closes it once the request
// is sent, or when it lets the child go unused.
std::string read_request() {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return bytes;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s (the request on standard input)\n", argv[0]);
    return 2;
  }
  if (!ends_with_the_window()) return 1;
  // The message gets a descriptor of its own; anything else printed to standard output
  // goes to standard error and cannot break the message.
  int channel = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (channel < 0 || ::dup2(2, 1) < 0) return 1;
  // Python starts now, while the window has no solve for this child yet. A run that cannot
  // be made here is made again by the solve, which reports why it cannot.
  std::unique_ptr<zolmo::runner::ScriptRun> run;
  try {
    run = std::make_unique<zolmo::runner::ScriptRun>();
  } catch (const std::exception&) {
  }
  std::optional<zolmo::workbench::SolveRequest> request = zolmo::workbench::decode_solve_request(read_request());
  if (!request) return 0;
  zolmo::workbench::_solve_wrapper(*request, channel, std::move(run));
  return 0;
}
