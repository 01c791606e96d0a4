#include "runner/script_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "runner/process_probes_test.h"
#include "host/errors.h"
#include "host/files.h"
#include "host/text.h"

namespace zolmo::runner {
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

TEST(ScriptRunner, BringsBackTheResultsContainerExactly) {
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

TEST(ScriptRunner, ConvertsNumPyValuesToPlainNumbers) {
  ScriptOutcome outcome = run_script(
      "import numpy as np\n"
      "results_container['r'] = {'f': np.float64(2.5), 'i': np.int64(7), 'a': np.array([1.0, 2.0]),\n"
      "                          'b': np.bool_(True)}\n");
  EXPECT_EQ(host::repr(outcome.results_container), "{'r': {'f': 2.5, 'i': 7, 'a': [1.0, 2.0], 'b': True}}");
}

// A map of finite floats by name, as a solution is, takes a quicker path than other values:
// its text, and that of a map with a float that is not finite, must stay the same.
TEST(ScriptRunner, SolutionsOfFloatsComeBackExactly) {
  ScriptOutcome outcome = run_script(
      "import numpy as np\n"
      "results_container['finite'] = {'a': 0.1, \"b'c\": np.float64(1e-300), 'd': -0.0, 'e': 2.5e20}\n"
      "results_container['not_finite'] = {'x': 1.0, 'y': float('nan'), 'z': np.float64('-inf')}\n");
  EXPECT_EQ(host::repr(outcome.results_container),
            "{'finite': {'a': 0.1, \"b'c\": 1e-300, 'd': -0.0, 'e': 2.5e+20}, "
            "'not_finite': {'x': 1.0, 'y': None, 'z': -inf}}");
}

TEST(ScriptRunner, StandardOutputNoiseLeavesTheRecordIntact) {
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

TEST(ScriptRunner, ExitWithStatusZeroStillReturnsTheRecord) {
  ScriptOutcome outcome = run_script("results_container['k'] = 1\nimport sys\nsys.exit(0)\n");
  EXPECT_EQ(host::repr(outcome.results_container), "{'k': 1}");
}

TEST(ScriptRunner, ReportsTheLastLineOfTheTraceback) {
  EXPECT_EQ(failure_of("print('before')\nraise ValueError('bad data in row 3')\n"),
            "The script failed: ValueError: bad data in row 3");
  EXPECT_EQ(failure_of("def f(:\n"), "The script failed: SyntaxError: invalid syntax");
  EXPECT_EQ(failure_of("import sys\nsys.exit(3)\n"), "The script failed: exit status 3");
  EXPECT_EQ(failure_of("import os, signal\nos.kill(os.getpid(), signal.SIGTERM)\n"),
            "The script was killed by signal 15 (Terminated)");
}

// A solver that aborts inside the interpreter leaves its last words on the error output:
// the message carries them, with their cause. NumPy refusing an array too large for any
// machine is the same cause met in Python.
TEST(ScriptRunner, AFailureCarriesTheChildsLastErrorAndItsCause) {
  EXPECT_EQ(failure_of("import os, sys\n"
                       "sys.stderr.write(\"terminate called after throwing an instance of 'std::system_error'\\n\"\n"
                       "                 '  what():  Resource temporarily unavailable\\n')\n"
                       "sys.stderr.flush()\n"
                       "os.abort()\n"),
            "The script was killed by signal 6 (Aborted): no more threads or processes could be started "
            "(std::system_error: Resource temporarily unavailable)");
  const std::string failure = failure_of("import numpy\nnumpy.empty(1 << 57)\n");
  EXPECT_TRUE(failure.starts_with("The script failed: the solver ran out of memory (")) << failure;
  EXPECT_NE(failure.find("MemoryError: Unable to allocate"), std::string::npos) << failure;
}

TEST(ScriptRunner, NamesAMissingInterpreterOrModule) {
  RunOptions missing;
  missing.python = "/nonexistent/python3";
  EXPECT_EQ(failure_of("pass\n", missing),
            "Cannot start the Python interpreter '/nonexistent/python3': No such file or directory");
  EXPECT_EQ(failure_of("import scipy_not_installed_here\n"),
            "The script failed: ModuleNotFoundError: No module named 'scipy_not_installed_here'");
  EXPECT_EQ(failure_of("raise ModuleNotFoundError(\"No module named 'scipy.optimize'\")\n"),
            "The Python interpreter '" ZOLMO_PYTHON "' cannot import NumPy and SciPy (ModuleNotFoundError: No "
            "module named 'scipy.optimize'); install python3-numpy and python3-scipy");
  // An empty folder named numpy on the interpreter's path imports as an empty namespace:
  // SciPy's import then fails for want of NumPy's names.
  EXPECT_EQ(failure_of("raise ImportError(\"cannot import name 'show_config' from 'numpy' (unknown location)\")\n"),
            "The Python interpreter '" ZOLMO_PYTHON "' cannot import NumPy and SciPy (ImportError: cannot import name "
            "'show_config' from 'numpy' (unknown location)); install python3-numpy and python3-scipy");
  EXPECT_EQ(failure_of("raise ImportError(\"cannot import name 'f' from 'numpyish' (/x.py)\")\n"),
            "The script failed: ImportError: cannot import name 'f' from 'numpyish' (/x.py)");
}

// A script that notes its own pid, its folder and the pid of a `sleep` it starts (in a
// session of its own when asked) in a file, then sets results_container['done'] and, when
// `linger` is true, sleeps itself.
class SleeperScript {
 public:
  explicit SleeperScript(int tag = 0)
      : note_(fs::temp_directory_path() /
              ("zolmo-runner-test-" + std::to_string(getpid()) + "-" + std::to_string(tag))) {
    fs::remove(note_);
  }
  ~SleeperScript() { fs::remove(note_); }

  std::string text(bool new_session, bool linger) const {
    return std::string("import os, subprocess, time\n") +
           "child = subprocess.Popen(['sleep', '300']" + (new_session ? ", start_new_session=True" : "") + ")\n" +
           "note = " + host::repr(host::Value(note_.string())) + "\n" +
           "open(note + '.tmp', 'w').write(f'{os.getpid()} {child.pid} {os.path.dirname(__file__)}')\n" +
           "os.rename(note + '.tmp', note)\n" + "results_container['done'] = 1\n" + (linger ? "time.sleep(300)\n" : "");
  }

  // Waits until the script has written its note.
  bool started() const {
    return eventually([&] { return fs::exists(note_); });
  }
  pid_t interpreter() const { return read().interpreter; }
  pid_t child() const { return read().child; }
  fs::path folder() const { return read().folder; }

 private:
  struct Note {
    pid_t interpreter = 0;
    pid_t child = 0;
    std::string folder;
  };
  Note read() const {
    Note note;
    std::ifstream in(note_);
    in >> note.interpreter >> note.child >> note.folder;
    return note;
  }
  fs::path note_;
};

// A process of our own that runs the lingering sleeper scripts, each on a thread of its
// own, for the test to end or stop once the scripts have started; -1 when they did not
// start. The process exits with 3 when a run stopped at the time limit. It leads a process
// group of its own: a stopped process in the test's group would draw the kernel's hang-up
// for orphaned groups on every process of that group (the test and, under ctest, its
// neighbours) whenever one of them exits.
pid_t start_lingering_runs(const std::vector<const SleeperScript*>& scripts, double timeout_seconds) {
  const pid_t runner = fork();
  if (runner == 0) {
    setpgid(0, 0);
    RunOptions options;
    options.timeout_seconds = timeout_seconds;
    std::atomic<int> status = 0;
    std::vector<std::thread> runs;
    for (const SleeperScript* script : scripts) {
      runs.emplace_back([&status, &options, script] {
        try {
          run_script(script->text(false, true), options);
        } catch (const host::RuntimeError& e) {
          status = std::string(e.what()).find("time limit") != std::string::npos ? 3 : 2;
        }
      });
    }
    for (std::thread& run : runs) run.join();
    _exit(status);
  }
  for (const SleeperScript* script : scripts) {
    if (runner < 0 || !script->started()) return -1;
  }
  return runner;
}

pid_t start_lingering_run(const SleeperScript& script, double timeout_seconds) {
  return start_lingering_runs({&script}, timeout_seconds);
}

// A run started ahead has its interpreter importing while the script is generated: fed in
// pieces it brings back the record; dropped before its script is complete, it ends that
// interpreter.
TEST(ScriptRunner, ARunStartedAheadTakesItsScriptInPiecesOrEndsItsInterpreterWhenDropped) {
  {
    ScriptRun run;
    run.add("import sys\nresults_container['preloaded'] = ");
    run.add("'scipy.optimize' in sys.modules\n");
    EXPECT_EQ(host::repr(run.finish().results_container), "{'preloaded': True}");
  }
  const std::vector<pid_t> before = live_children();
  std::vector<pid_t> started;
  {
    ScriptRun run;
    run.add("results_container['k'] = 1\n");
    for (pid_t pid : live_children()) {
      if (std::find(before.begin(), before.end(), pid) == before.end()) started.push_back(pid);
    }
  }
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(process_is_gone(started[0]));
}

// A stop request ends a running script with its process group at once; one made before the
// run starts no interpreter at all.
TEST(ScriptRunner, AStopRequestCancelsTheRunAndEndsItsGroup) {
  SleeperScript script;
  std::stop_source stop;
  RunOptions options;
  options.stop = stop.get_token();
  std::string failure;
  std::thread run([&] { failure = failure_of(script.text(false, true), options); });
  const bool started = script.started();
  stop.request_stop();
  run.join();
  ASSERT_TRUE(started);
  EXPECT_EQ(failure, "the run was cancelled");
  EXPECT_TRUE(eventually([&] { return process_is_gone(script.interpreter()); })) << "the interpreter survived";
  EXPECT_TRUE(eventually([&] { return process_is_gone(script.child()); })) << "the script's child survived";

  const fs::path marker = fs::temp_directory_path() / ("zolmo-cancelled-" + std::to_string(getpid()));
  EXPECT_EQ(failure_of("open(" + host::repr(host::Value(marker.string())) + ", 'w')\n", options),
            "the run was cancelled");
  EXPECT_FALSE(fs::exists(marker));
}

TEST(ScriptRunner, TimeLimitStopsTheScript) {
  RunOptions options;
  options.timeout_seconds = 0.5;
  EXPECT_EQ(failure_of("import time\ntime.sleep(300)\n", options),
            "The script was stopped at the time limit of 0.5 seconds");
}

TEST(ScriptRunner, ChildrenLeftBehindByAFinishedScriptAreEnded) {
  SleeperScript script;
  ScriptOutcome outcome = run_script(script.text(false, false));
  EXPECT_EQ(host::repr(outcome.results_container), "{'done': 1}");
  ASSERT_GT(script.child(), 0);
  EXPECT_TRUE(eventually([&] { return process_is_gone(script.child()); }));
}

TEST(ScriptRunner, AProcessThatLeftTheGroupCannotHoldTheResultsBack) {
  SleeperScript script;
  ScriptOutcome outcome = run_script(script.text(true, false));
  EXPECT_EQ(host::repr(outcome.results_container), "{'done': 1}");
  if (script.child() > 0) kill(script.child(), SIGKILL);
}

// Interrupting runs must not leave the scripts' process groups behind: the process ends
// by the signal it was sent once every run has ended, their scripts, the scripts'
// children and the runs' folders are gone.
TEST(ScriptRunner, AnInterruptEndsTheScriptsGroupsAndThenUs) {
  SleeperScript first(1);
  SleeperScript second(2);
  const pid_t runner = start_lingering_runs({&first, &second}, 600);
  ASSERT_GT(runner, 0);
  kill(runner, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(runner, &status, 0), runner);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  for (const SleeperScript* script : {&first, &second}) {
    EXPECT_TRUE(eventually([&] { return process_is_gone(script->child()); })) << "a script's child survived";
    EXPECT_FALSE(fs::exists(script->folder())) << "a run's folder stayed";
  }
}

extern "C" void ignore_marked(int) {}

// Runs on several threads go side by side: a small script finishes while two long ones
// run, and when those end in the order they started, the signal handling is the one found
// before them.
TEST(ScriptRunner, RunsOnSeveralThreadsOverlapAndLeaveTheSignalHandlingAsFound) {
  struct sigaction marked {};
  marked.sa_handler = ignore_marked;
  struct sigaction before {};
  sigaction(SIGINT, &marked, &before);
  SleeperScript scripts[2] = {SleeperScript(1), SleeperScript(2)};
  std::stop_source stops[2];
  std::string failures[2];
  std::vector<std::thread> runs;
  for (int k = 0; k < 2; ++k) {
    runs.emplace_back([&, k] {
      RunOptions options;
      options.stop = stops[k].get_token();
      failures[k] = failure_of(scripts[k].text(false, true), options);
    });
    EXPECT_TRUE(scripts[k].started());
  }
  EXPECT_EQ(host::repr(run_script("results_container['k'] = 1\n").results_container), "{'k': 1}");
  for (const SleeperScript& script : scripts) EXPECT_FALSE(process_is_gone(script.interpreter()));
  for (int k = 0; k < 2; ++k) {
    stops[k].request_stop();
    runs[k].join();
    EXPECT_EQ(failures[k], "the run was cancelled");
  }
  struct sigaction after {};
  sigaction(SIGINT, &before, &after);
  EXPECT_EQ(after.sa_handler, ignore_marked);
  for (const SleeperScript& script : scripts) kill(script.child(), SIGKILL);
}

// Points the runs of this process, and of the processes it forks, at a temporary area of
// the test's own: any run elsewhere on the machine (a test beside this one) would otherwise
// remove the folders a test leaves for a later run to find.
class PrivateTempArea {
 public:
  PrivateTempArea() {
    if (const char* previous = std::getenv("TMPDIR")) previous_ = previous;
    setenv("TMPDIR", area_.path().c_str(), 1);
  }
  ~PrivateTempArea() {
    if (previous_) {
      setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  PrivateTempArea(const PrivateTempArea&) = delete;
  PrivateTempArea& operator=(const PrivateTempArea&) = delete;

  std::vector<fs::path> run_folders() const {
    std::vector<fs::path> folders;
    for (const fs::directory_entry& entry : fs::directory_iterator(area_.path())) {
      if (entry.path().filename().string().starts_with("zolmo-run-")) folders.push_back(entry.path());
    }
    return folders;
  }

 private:
  host::TemporaryDirectory area_;  // made where TMPDIR pointed before
  std::optional<std::string> previous_;
};

// A run killed outright (kill -9) can neither stop its interpreter nor remove its folder:
// the interpreter dies with it, and the next run removes the folder.
TEST(ScriptRunner, TheInterpreterDiesWithAKilledRunAndTheNextRunRemovesItsFolder) {
  PrivateTempArea area;
  SleeperScript script;
  const pid_t runner = start_lingering_run(script, 600);
  ASSERT_GT(runner, 0);
  kill(runner, SIGKILL);
  ASSERT_EQ(waitpid(runner, nullptr, 0), runner);
  EXPECT_TRUE(eventually([&] { return process_is_gone(script.interpreter()); })) << "the interpreter survived";
  ASSERT_TRUE(fs::exists(script.folder()));
  EXPECT_EQ(host::repr(run_script("results_container['k'] = 1\n").results_container), "{'k': 1}");
  EXPECT_FALSE(fs::exists(script.folder()));
  kill(script.child(), SIGKILL);
}

// A run killed while it made its folder leaves the folder without its lock: empty, or with
// the lock under its pending name. A later run removes such a folder once it is an hour
// old; a younger one may be a run's in the making, and one holding anything else stays too.
TEST(ScriptRunner, ALaterRunRemovesAnHourOldFolderLeftWithoutItsLock) {
  PrivateTempArea area;
  const fs::path tmp = fs::temp_directory_path();
  const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  const struct {
    const char* folder;
    const char* file;  // nullptr: the folder is empty
    bool old;
    bool removed;
  } cases[] = {
      {"zolmo-run-empty", nullptr, true, true},
      {"zolmo-run-pending", "lock.new", true, true},
      {"zolmo-run-young", nullptr, false, false},
      {"zolmo-run-files", "script.py", true, false},
  };
  for (const auto& c : cases) {
    fs::create_directory(tmp / c.folder);
    if (c.file) std::ofstream(tmp / c.folder / c.file) << "";
    if (c.old) fs::last_write_time(tmp / c.folder, two_hours_ago);
  }
  EXPECT_EQ(host::repr(run_script("results_container['k'] = 1\n").results_container), "{'k': 1}");
  for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp / c.folder), !c.removed) << c.folder;
}

// A process of our own, in a process group of its own, that starts a run, hands it the
// first piece of a script as a generator would, says so on `ready` and waits for a signal.
pid_t start_generating_run(int ready) {
  const pid_t runner = fork();
  if (runner == 0) {
    setpgid(0, 0);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    ScriptRun run(RunOptions{}, false);
    run.add("results_container['k'] = 1\n");
    [[maybe_unused]] ssize_t written = write(ready, "r", 1);
    for (;;) pause();
  }
  return runner;
}

// A signal that ends the process ends it as it would have, and its runs' folders go first:
// while a script is still generated (nothing watches for signals then) and while one runs
// (signals other than the interrupt the run watches for itself).
TEST(ScriptRunner, ASignalThatEndsTheProcessRemovesItsRunsFoldersFirst) {
  PrivateTempArea area;
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGABRT}) {
    SCOPED_TRACE(strsignal(signo));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t runner = start_generating_run(ready[1]);
    close(ready[1]);
    char byte = 0;
    const bool started = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    EXPECT_TRUE(started && area.run_folders().size() == 1u) << "the run did not start";
    kill(runner, signo);
    int status = 0;
    ASSERT_EQ(waitpid(runner, &status, 0), runner);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo) << "status " << status;
    EXPECT_TRUE(area.run_folders().empty()) << "a run's folder stayed";
  }
  SleeperScript script;
  const pid_t runner = start_lingering_run(script, 600);
  ASSERT_GT(runner, 0);
  kill(runner, SIGUSR1);
  int status = 0;
  ASSERT_EQ(waitpid(runner, &status, 0), runner);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) << "status " << status;
  EXPECT_TRUE(eventually([&] { return process_is_gone(script.interpreter()); })) << "the interpreter survived";
  EXPECT_TRUE(area.run_folders().empty()) << "the running script's folder stayed";
  kill(script.child(), SIGKILL);
}

// A run that is stopped (and so cannot watch its deadline) still ends its interpreter a
// few seconds after the time limit: the interpreter keeps the limit itself. The limit only
// has to outlast the interpreter's start.
TEST(ScriptRunner, TheInterpreterKeepsTheTimeLimitWhenTheRunCannot) {
  SleeperScript script;
  const pid_t runner = start_lingering_run(script, 10);
  ASSERT_GT(runner, 0);
  kill(runner, SIGSTOP);
  EXPECT_TRUE(eventually([&] { return process_is_gone(script.interpreter()); })) << "the interpreter overran";
  kill(runner, SIGCONT);
  int status = 0;
  ASSERT_EQ(waitpid(runner, &status, 0), runner);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "status " << status;
  kill(script.child(), SIGKILL);
}

// The interpreter runs isolated: neither a module in the working folder nor one on
// PYTHONPATH can take the place of NumPy.
TEST(ScriptRunner, ModulesPlantedInTheWorkingFolderOrOnThePythonPathNeverRun) {
  const fs::path planted = fs::temp_directory_path() / ("zolmo-planted-" + std::to_string(getpid()));
  fs::create_directories(planted);
  const fs::path marker = planted / "planted-module-ran";
  std::ofstream(planted / "numpy.py") << "open(" << host::repr(host::Value(marker.string())) << ", 'w').write('ran')\n";
  const fs::path before = fs::current_path();
  fs::current_path(planted);
  setenv("PYTHONPATH", planted.c_str(), 1);
  ScriptOutcome outcome = run_script("import numpy\nresults_container['where'] = numpy.__file__\n");
  unsetenv("PYTHONPATH");
  fs::current_path(before);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(outcome.results_container.at("where").as_str().starts_with(planted.string()));
  fs::remove_all(planted);
}

// The providers' keys stay out of the script's environment; the rest of it is handed on.
TEST(ScriptRunner, TheScriptsEnvironmentLeavesOutTheProvidersKeys) {
  const std::vector<std::pair<std::string, bool>> variables = {
      {"OPENAI_API_KEY", false}, {"GEMINI_API_KEY", false}, {"ZOLMO_RUNNER_TEST_SETTING", true}};
  for (const auto& [name, handed_on] : variables) setenv(name.c_str(), "sk-test-secret", 1);
  ScriptOutcome outcome = run_script(
      "import os\n"
      "results_container['seen'] = sorted(k for k, v in os.environ.items() if 'sk-test-secret' in v)\n");
  host::Items expected;
  for (const auto& [name, handed_on] : variables) {
    unsetenv(name.c_str());
    if (handed_on) expected.push_back(host::Value(name));
  }
  EXPECT_EQ(host::repr(outcome.results_container.at("seen")), host::repr(host::Value::list(expected)));
}

// The script's heap asks for huge pages; a user's own tunables are kept, and so is their own
// choice of that one.
TEST(ScriptRunner, TheScriptsHeapAsksForHugePagesBesideTheUsersTunables) {
  const char* before = std::getenv("GLIBC_TUNABLES");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "glibc.malloc.hugetlb=1"},
      {"", "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      {"glibc.malloc.hugetlb=0:glibc.malloc.arena_max=2", "glibc.malloc.hugetlb=0:glibc.malloc.arena_max=2"},
  };
  for (const auto& [users, seen] : cases) {
    if (users) {
      setenv("GLIBC_TUNABLES", users->c_str(), 1);
    } else {
      unsetenv("GLIBC_TUNABLES");
    }
    ScriptOutcome outcome = run_script("import os\nresults_container['seen'] = os.environ.get('GLIBC_TUNABLES')\n");
    EXPECT_EQ(outcome.results_container.at("seen").as_str(), seen) << users.value_or("(unset)");
  }
  if (saved) {
    setenv("GLIBC_TUNABLES", saved->c_str(), 1);
  } else {
    unsetenv("GLIBC_TUNABLES");
  }
}

}  // namespace
}  // namespace zolmo::runner
