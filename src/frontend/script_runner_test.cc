#include "frontend/script_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "host/errors.h"
#include "host/text.h"

namespace zolmo::frontend {
namespace {

namespace fs = std::filesystem;

// The message of the RuntimeError that running `script` raises ("" when none).
std::string failure_of(const std::string& script, const RunOptions& options = {}) {
  try {
    run_script(script, options);
  } catch (const host::RuntimeError& e) {
    return e.what();
  }
  return "";
}

TEST(FrontendScriptRunner, BringsBackTheResultsContainerExactly) {
  ScriptOutcome outcome = run_script(
      "try:\n"
      "    results_container\n"
      "except NameError:\n"
      "    results_container = {}\n"
      "results_container['scipy_output'] = {'status': 'OPTIMAL', 'objective_value': 3.0,\n"
      "    'solution': {'x_1': 1, 'y[(1, \\'a\\')]': 2.5, 'z': (1,), 'w': -0.0},\n"
      "    'stats': {'nit': 4, 'big': 10**18, 'inf': float('inf'), 'u': 'caf\\u00e9'}}\n");
  EXPECT_EQ(host::repr(outcome.results_container),
            "{'scipy_output': {'status': 'OPTIMAL', 'objective_value': 3.0, "
            "'solution': {'x_1': 1, \"y[(1, 'a')]\": 2.5, 'z': (1,), 'w': -0.0}, "
            "'stats': {'nit': 4, 'big': 1000000000000000000, 'inf': inf, 'u': 'café'}}}");
}

TEST(FrontendScriptRunner, ConvertsNumPyValuesToPlainNumbers) {
  ScriptOutcome outcome = run_script(
      "import numpy as np\n"
      "results_container['r'] = {'f': np.float64(2.5), 'i': np.int64(7), 'a': np.array([1.0, 2.0]),\n"
      "                          'b': np.bool_(True)}\n");
  EXPECT_EQ(host::repr(outcome.results_container), "{'r': {'f': 2.5, 'i': 7, 'a': [1.0, 2.0], 'b': True}}");
}

TEST(FrontendScriptRunner, StandardOutputNoiseLeavesTheRecordIntact) {
  ScriptOutcome outcome = run_script(
      "print(\"{'fake': 1}\")\n"
      "import sys\n"
      "print('x' * 200000)\n"
      "sys.stderr.write('warning\\n')\n"
      "results_container['scipy_output'] = {'status': 'OPTIMAL'}\n"
      "print('results_container = {}')\n");
  EXPECT_EQ(host::repr(outcome.results_container), "{'scipy_output': {'status': 'OPTIMAL'}}");
  EXPECT_EQ(outcome.stdout_text.substr(0, 12), "{'fake': 1}\n");
  EXPECT_GT(outcome.stdout_text.size(), 200000u);
  EXPECT_EQ(outcome.stderr_text, "warning\n");
}

TEST(FrontendScriptRunner, ExitWithStatusZeroStillReturnsTheRecord) {
  ScriptOutcome outcome = run_script("results_container['k'] = 1\nimport sys\nsys.exit(0)\n");
  EXPECT_EQ(host::repr(outcome.results_container), "{'k': 1}");
}

TEST(FrontendScriptRunner, ReportsTheLastLineOfTheTraceback) {
  EXPECT_EQ(failure_of("print('before')\nraise ValueError('bad data in row 3')\n"),
            "The script failed: ValueError: bad data in row 3");
  EXPECT_EQ(failure_of("def f(:\n"), "The script failed: SyntaxError: invalid syntax");
  EXPECT_EQ(failure_of("import sys\nsys.exit(3)\n"), "The script failed: exit status 3");
  EXPECT_EQ(failure_of("import os, signal\nos.kill(os.getpid(), signal.SIGTERM)\n"),
            "The script was killed by signal 15 (Terminated)");
}

TEST(FrontendScriptRunner, NamesAMissingInterpreterOrModule) {
  RunOptions missing;
  missing.python = "/nonexistent/python3";
  EXPECT_EQ(failure_of("pass\n", missing),
            "Cannot start the Python interpreter '/nonexistent/python3': No such file or directory");
  EXPECT_EQ(failure_of("import scipy_not_installed_here\n"),
            "The script failed: ModuleNotFoundError: No module named 'scipy_not_installed_here'");
  EXPECT_EQ(failure_of("raise ModuleNotFoundError(\"No module named 'scipy.optimize'\")\n"),
            "The Python interpreter '" ZOLMO_PYTHON "' cannot import NumPy and SciPy (ModuleNotFoundError: No "
            "module named 'scipy.optimize'); install python3-numpy and python3-scipy");
}

bool process_is_gone(pid_t pid) {
  // A killed process may linger as a zombie until its new parent reaps it.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  std::size_t close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

bool eventually_gone(pid_t pid) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (process_is_gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A script that starts `sleep` (in a session of its own when asked), notes its pid in a
// file, then sets results_container['done'] and, when `linger` is true, sleeps itself.
class SleeperScript {
 public:
  SleeperScript() : pid_file_(fs::temp_directory_path() / ("zolmo-runner-test-" + std::to_string(getpid()))) {
    fs::remove(pid_file_);
  }
  ~SleeperScript() { fs::remove(pid_file_); }

  std::string text(bool new_session, bool linger) const {
    return std::string("import subprocess, time\n") +
           "child = subprocess.Popen(['sleep', '30']" + (new_session ? ", start_new_session=True" : "") + ")\n" +
           "open(" + host::repr(host::Value(pid_file_.string())) + ", 'w').write(str(child.pid))\n" +
           "results_container['done'] = 1\n" + (linger ? "time.sleep(60)\n" : "");
  }

  pid_t child() const {
    std::ifstream in(pid_file_);
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

 private:
  fs::path pid_file_;
};

TEST(FrontendScriptRunner, TimeLimitKillsTheScriptAndItsChildren) {
  SleeperScript script;
  RunOptions options;
  options.timeout_seconds = 1.0;
  EXPECT_EQ(failure_of(script.text(false, true), options), "The script was stopped at the time limit of 1 seconds");
  ASSERT_GT(script.child(), 0);
  EXPECT_TRUE(eventually_gone(script.child())) << "the script's child survived the time limit";
}

TEST(FrontendScriptRunner, ChildrenLeftBehindByAFinishedScriptAreEnded) {
  SleeperScript script;
  ScriptOutcome outcome = run_script(script.text(false, false));
  EXPECT_EQ(host::repr(outcome.results_container), "{'done': 1}");
  ASSERT_GT(script.child(), 0);
  EXPECT_TRUE(eventually_gone(script.child()));
}

TEST(FrontendScriptRunner, AProcessThatLeftTheGroupCannotHoldTheResultsBack) {
  SleeperScript script;
  ScriptOutcome outcome = run_script(script.text(true, false));
  EXPECT_EQ(host::repr(outcome.results_container), "{'done': 1}");
  if (script.child() > 0) kill(script.child(), SIGKILL);
}

// Interrupting a run must not leave the script's process group behind: the run ends by
// the signal it was sent, its script and the script's children are gone.
TEST(FrontendScriptRunner, AnInterruptEndsTheScriptsGroupAndThenUs) {
  SleeperScript script;
  const pid_t runner = fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    run_script(script.text(false, true));
    _exit(0);
  }
  for (int waited = 0; script.child() <= 0 && waited < 200; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GT(script.child(), 0);
  kill(runner, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(runner, &status, 0), runner);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  EXPECT_TRUE(eventually_gone(script.child())) << "the script's child survived the interrupt";
}

}  // namespace
}  // namespace zolmo::frontend
