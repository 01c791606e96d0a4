#include "runner/python_child.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runner/process_probes_test.h"
#include "runner/script_runner.h"
#include "host/text.h"

namespace zolmo::runner {
namespace {

// What a script sees of its interpreter: its pid, whether it leads its own process group,
// runs isolated, found SciPy imported before it ran, and has a provider's key.
constexpr const char* kDescribeInterpreter =
    "import os, sys\n"
    "results_container['seen'] = (os.getpid(), os.getpgid(0) == os.getpid(), sys.flags.isolated,\n"
    "                             'scipy.optimize' in sys.modules, 'OPENAI_API_KEY' in os.environ)\n";

struct Seen {
  pid_t pid;
  std::string rest;  // the other things seen
};

Seen run_and_describe() {
  const host::Items seen = run_script(kDescribeInterpreter).results_container.at("seen").items();
  std::string rest;
  for (std::size_t i = 1; i < seen.size(); ++i) rest += host::repr(seen[i]) + " ";
  return {static_cast<pid_t>(seen[0].as_int()), rest};
}

// The interpreter waiting for the next run, once one has been started.
pid_t waiting_interpreter() {
  std::vector<pid_t> children;
  eventually([&] { return !(children = live_children()).empty(); });
  return children.empty() ? -1 : children[0];
}

// Once a host keeps an interpreter warm, each run takes the one waiting (NumPy and SciPy
// already imported), isolated as a run's own would be, and runs one script in it; a warm
// interpreter that died meanwhile gives way to one the run starts itself.
TEST(WarmInterpreter, RunsTakeTheWaitingInterpreterOnceAndStartTheirOwnWhenItDied) {
  setenv("OPENAI_API_KEY", "sk-test-secret", 1);
  keep_interpreter_warm();
  const pid_t first_warm = waiting_interpreter();
  ASSERT_GT(first_warm, 0);
  const Seen first = run_and_describe();
  EXPECT_EQ(first.pid, first_warm);
  EXPECT_EQ(first.rest, "True 1 True False ");

  const pid_t second_warm = waiting_interpreter();
  ASSERT_GT(second_warm, 0);
  EXPECT_NE(second_warm, first_warm);
  const Seen second = run_and_describe();
  EXPECT_EQ(second.pid, second_warm);
  EXPECT_EQ(second.rest, first.rest);

  const pid_t killed = waiting_interpreter();
  ASSERT_GT(killed, 0);
  kill(killed, SIGKILL);
  ASSERT_TRUE(eventually([&] { return process_is_gone(killed); }));
  const Seen cold = run_and_describe();
  EXPECT_NE(cold.pid, killed);
  EXPECT_EQ(cold.rest, "True 1 False False ");
  unsetenv("OPENAI_API_KEY");
}

}  // namespace
}  // namespace zolmo::runner
