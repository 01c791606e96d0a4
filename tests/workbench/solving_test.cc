// Solving from the window: a real solve in the child process and its report, the child
// started ahead of each solve, the launch's checks and failures, Stop and closing (no
// process left behind, and the next solve gets its own result), every outcome the poll can
// meet, the report's chunks, and the explanation asked of the generative package.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../genai/fake_provider.h"
#include "host/text.h"
#include "window_fixture.h"

namespace zolmo::testing {
namespace {

namespace fs = std::filesystem;
using host::Value;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using ::testing::_;
using workbench::VIVARA;

constexpr int kSolveLimitMs = 120000;

std::string example(const std::string& name) {
  std::ifstream in(std::string(ZOLMO_SOURCE_DIR) + "/examples/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Solving : public WindowTest {
 protected:
  void load(const std::string& model, const std::string& data) {
    for (auto [editor, text] : {std::pair{&window->model_text, &model}, std::pair{&window->data_text, &data}}) {
      call({editor->text, "delete", "1.0", "end"});
      call({editor->text, "insert", "1.0", *text});
    }
  }
  // Starts a solve and waits for its operation to end.
  std::shared_ptr<workbench::_ForegroundOperation> solve(bool explain = false) {
    window->run_model(explain);
    auto operation = window->_active_operation;
    EXPECT_TRUE(run_until([&] { return window->_active_operation == nullptr; }, kSolveLimitMs));
    return operation;
  }
  std::string session(const std::shared_ptr<workbench::_ForegroundOperation>& operation) {
    return window->_output_sessions[operation->session_id];
  }
  std::string pane() { return call({window->output_text.text, "get", "1.0", "end-1c"}); }
  std::string run_entry() { return call({window->run_menu, "entrycget", 0, "-label"}); }
  // Runs the event loop until the window's spare, a solve child other than the `busy` ones,
  // has its Python ready; none when it never gets ready.
  std::optional<SolveProcesses> ready_spare(const std::vector<pid_t>& busy = {}) {
    std::optional<SolveProcesses> spare;
    run_until(
        [&] {
          for (const SolveProcesses& found : primed_solve_children(::getpid())) {
            if (std::find(busy.begin(), busy.end(), found.child.pid) == busy.end()) spare = found;
          }
          return spare.has_value();
        },
        kSolveLimitMs);
    return spare;
  }
  // The processes of a long solve handed to the spare, and of the spare started after it.
  struct LongSolve {
    std::optional<SolveProcesses> solving;
    std::optional<SolveProcesses> spare;
  };
  // Starts a long solve through the spare and waits for the next spare; a side is missing
  // when its child never gets ready.
  LongSolve start_long_solve() {
    auto [model, data] = long_solve();
    load(model, data);
    window->solver.set("scipy");
    LongSolve started;
    started.solving = ready_spare();
    if (!started.solving) return started;
    window->run_model();
    started.spare = ready_spare({started.solving->child.pid});
    return started;
  }
  // Whether the solve child `pid` is no longer among the window's children (it was reaped).
  static bool reaped(pid_t pid) {
    std::vector<Process> children = solve_children(::getpid());
    return std::none_of(children.begin(), children.end(), [pid](const Process& child) { return child.pid == pid; });
  }
};

// Waits, without the window's event loop, until none of the processes runs; false when one
// still does after a minute, a bound only a leak reaches.
bool all_end(const std::vector<SolveProcesses>& processes) {
  auto runs = [&] {
    return std::any_of(processes.begin(), processes.end(), [](const SolveProcesses& found) {
      return running(found.child.pid) || running(found.python.pid);
    });
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (runs() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !runs();
}

std::vector<std::string> command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> words;
  for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
  return words;
}

TEST_F(Solving, SolvesAnExampleInAChildProcessAndReportsInItsSession) {
  VIVARA& w = open_window();
  load(example("diet.mod"), example("diet.dat"));
  w.solver.set("scipy");
  call({w.run_menu, "invoke", "Solve Model"});
  auto operation = w._active_operation;
  ASSERT_TRUE(operation);
  EXPECT_EQ(status(), "Solving model...");
  EXPECT_EQ(run_entry(), "Stop Model");
  EXPECT_THAT(w.status_runtime_var->get(), StartsWith("Elapsed 00:00:0"));
  EXPECT_TRUE(w._solver_process && w._solver_process->is_alive());
  EXPECT_EQ(operation->solver_choice, "scipy");
  EXPECT_EQ(operation->model_file, (folder / "work/tmp/temp_model.mod").string());
  EXPECT_TRUE(run_until([&] { return w._active_operation == nullptr; }, kSolveLimitMs));

  const std::string report =
      "Solve: Solving model...\n\nSolver: scipy\n\nStatus: OPTIMAL\nObjective: 68.2\nSolution:\n"
      "  servings_bread: 8.0\n  servings_milk: 4.0\n  servings_cheese: 0.4\n  servings_potato: 6.0\n"
      "  servings_fish: 2.0\n  servings_yogurt: 4.0\n\nSolver Statistics (from 'stats' field):\n  status: 0\n";
  EXPECT_THAT(session(operation), StartsWith(report));
  EXPECT_EQ(pane(), session(operation));
  EXPECT_EQ(status(), "OPTIMAL");
  EXPECT_EQ(run_entry(), "Solve Model");
  EXPECT_EQ(w.status_runtime_var->get(), "");
  EXPECT_FALSE(w._solver_process || w._solver_queue);
  EXPECT_EQ(w._current_solver_choice, "scipy");
  // The working copy holds the text as typed, its final line break too.
  std::ifstream written(folder / "work/tmp/temp_model.mod");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), example("diet.mod"));
  EXPECT_TRUE(run_until([] { return solve_children(::getpid()).size() == 1; }))
      << "the child was not reaped, or the next one not started";
}

// The window keeps the next solve's child started, its Python isolated in a group of its
// own and NumPy and SciPy imported; a solve takes it, and the next one is started.
TEST_F(Solving, ASolveTakesTheChildStartedAheadAndTheNextIsStarted) {
  VIVARA& w = open_window();
  std::optional<SolveProcesses> first = ready_spare();
  ASSERT_TRUE(first) << "no child was started ahead";
  EXPECT_TRUE(leads_its_group(first->child.pid));
  EXPECT_TRUE(leads_its_group(first->python.pid));
  EXPECT_THAT(command_line(first->python.pid), ::testing::ElementsAre(ZOLMO_PYTHON, "-I", "-c", _, _, "import"));

  load(example("diet.mod"), example("diet.dat"));
  w.solver.set("scipy");
  auto operation = solve();
  EXPECT_THAT(session(operation), HasSubstr("\nStatus: OPTIMAL\nObjective: 68.2\n"));
  std::optional<SolveProcesses> second = ready_spare({first->child.pid});
  ASSERT_TRUE(second) << "the next child was not started";
  EXPECT_TRUE(run_until([&] { return reaped(first->child.pid) && !running(first->python.pid); }))
      << "the solve did not run in the child started ahead, or it was not reaped";
  EXPECT_EQ(solve_children(::getpid()).size(), 1u);
}

// A result of 200,000 lines goes into its session and the pane a slice at a time, and the
// event loop turns between the slices: a probe that runs each time the loop is idle sees
// the report grow by one slice at most between two of its ticks, however fast the
// machine. A key typed meanwhile is handled at once and edits nothing; the pane shows the
// report from its start.
TEST_F(Solving, ALargeResultLeavesTheWindowAnswering) {
  constexpr std::size_t kVariables = 200000;
  constexpr std::size_t kLinesPerSlice = 2000;
  VIVARA& w = open_window();
  const std::string model = "int n = " + std::to_string(kVariables) +
                            ";\nrange I = 1..n;\ndvar float+ x[I];\nminimize sum(i in I) x[i];\n"
                            "subject to {\n  forall(i in I) x[i] >= 1;\n}\n";
  load(model, "");
  w.solver.set("scipy");
  w.run_model();
  auto operation = w._active_operation;
  ASSERT_TRUE(operation);
  const std::string& report = w._output_sessions[operation->session_id];
  const std::size_t header = report.size();

  std::size_t scanned = 0;
  std::size_t ticks = 0;
  std::size_t most_lines_between_ticks = 0;
  std::optional<std::size_t> key_handled_at_tick;
  w.tk->bind(w.model_text.text, "<KeyPress-x>", tk::without_arguments([&] { key_handled_at_tick = ticks; }), true);
  const std::string finished = w.tk->new_variable_name();
  std::string pending;  // the probe's one scheduled callback
  // The idle probe: ticks while the report is written, and types a key at its tenth tick.
  std::function<void()> probe = [&] {
    if (ticks > 0) {
      std::size_t lines = std::count(report.begin() + static_cast<std::ptrdiff_t>(scanned), report.end(), '\n');
      most_lines_between_ticks = std::max(most_lines_between_ticks, lines);
    }
    scanned = report.size();
    if (++ticks == 10) call({"event", "generate", w.model_text.text, "<KeyPress-x>", "-when", "tail"});
    if (w._active_operation) {
      pending = w.tk->after_idle(probe);
    } else {
      w.tk->set_variable(finished, "done");
    }
  };
  // Until the report begins the solve is waited for on a timer, which leaves the loop idle.
  std::function<void()> wait_for_report = [&] {
    if (report.size() == header) {
      pending = w.tk->after(10, wait_for_report);
    } else {
      pending = w.tk->after_idle(probe);
    }
  };
  pending = w.tk->after(10, wait_for_report);
  std::string watchdog = call({"after", kSolveLimitMs, tk::Word::list({"set", finished, "timeout"})});
  call({"vwait", finished});
  call({"after", "cancel", watchdog});
  // The probe's callbacks refer to this frame: after a time-out none may run once the test
  // has returned, nor may the key it typed reach a binding of this frame.
  w.tk->after_cancel(pending);
  call({"bind", w.model_text.text, "<KeyPress-x>", ""});
  ASSERT_EQ(w.tk->get_variable(finished), "done");

  EXPECT_THAT(report, StartsWith("Solve: Solving model...\n\nSolver: scipy\n\nStatus: OPTIMAL\nObjective: 200000.0\n"
                                 "Solution:\n  x_1: 1.0\n"));
  std::size_t values = 0;
  for (std::size_t at = report.find("\n  x_"); at != std::string::npos; at = report.find("\n  x_", at + 1)) ++values;
  EXPECT_EQ(values, kVariables);
  EXPECT_LE(most_lines_between_ticks, kLinesPerSlice + 10);
  EXPECT_GE(ticks, kVariables / kLinesPerSlice / 2);
  ASSERT_TRUE(key_handled_at_tick) << "the key was not handled while the report was written";
  EXPECT_EQ(*key_handled_at_tick, 10u);
  EXPECT_EQ(call({w.model_text.text, "get", "1.0", "end-1c"}), model);
  settle();
  EXPECT_EQ(pane(), report);
  EXPECT_EQ(call({w.output_text.text, "index", "@0,0"}), "1.0");
  EXPECT_EQ(status(), "OPTIMAL");
}

// A fault of the model is shown as its message alone, which names the line and what to
// change.
TEST_F(Solving, AFailureOfTheSolveIsShownAfterError) {
  VIVARA& w = open_window();
  w.solver.set("scipy");
  for (const char* model : {"dvar float+ x;\nminimize y;\n", "dvar float+ x;\nminimize x +;\n"}) {
    load(model, "");
    auto operation = solve();
    EXPECT_THAT(session(operation), MatchesRegex("Solve: Solving model...\n\nError:\nSemantic Error \\(Line 2\\): "
                                                 "[^\n]* Hint: [^\n]*\n"));
    EXPECT_EQ(status(), "Error running model");
  }
}

TEST_F(Solving, LaunchChecksEndTheOperationWithTheirMessage) {
  VIVARA& w = open_window();
  const std::string model = "int n = ...;\nfloat cost[1..2] = ...;\ndvar float+ x;\nminimize x;\n";
  struct Case {
    const char* what;
    std::string data;
    std::function<void()> arrange;
    std::string message;  // its start
    bool reaches_the_start = false;
  };
  const Case cases[] = {
      {"missing values", "costs = [1, 2];", [] {}, "Error: Data missing for: n, cost"},
      {"a bound data file that does not parse", "n = ;",
       [&] {
         w.data_file = (folder / "bound.dat").string();
         std::ofstream(*w.data_file) << "n = 1;";
       },
       "Error: Data file failed to parse: "},
      {"a work folder that cannot be made", "n = 1; cost = [1, 2];",
       [&] { std::ofstream("tmp") << "a file where the folder should be"; }, "Error saving temp files: [Errno "},
      {"a child program that cannot start", "n = 1; cost = [1, 2];",
       [&] { w.solver_child_program = (folder / "no-such-program").string(); },
       "Error starting solve: [Errno 2] No such file or directory: '" + (folder / "no-such-program").string() + "'",
       true},
  };
  w.solver.set("scipy");
  for (const Case& c : cases) {
    w.data_file.reset();
    fs::remove_all("tmp");
    c.arrange();
    load(model, c.data);
    w.run_model();
    EXPECT_FALSE(w._active_operation) << c.what;
    EXPECT_THAT(status(), StartsWith(c.message)) << c.what;
    EXPECT_EQ(w._output_sessions[*w._current_output_session_id], "Solve: Solving model...\n\n" + status() + "\n")
        << c.what;
    EXPECT_FALSE(w._solver_process || w._solver_queue) << c.what;
    EXPECT_EQ(run_entry(), "Solve Model");
    // Only a launch that got as far as starting the child records its solver.
    EXPECT_EQ(w._current_solver_choice, c.reaches_the_start ? "scipy" : "gurobi") << c.what;
  }

  // A solve while the child still runs is refused before anything starts.
  auto child = std::make_shared<FakeSolverProcess>();
  w._solver_process = child;
  std::size_t sessions = w._output_sessions.size();
  w.run_model();
  EXPECT_EQ(messages.back(), (ShownMessage{"info", "Solve Model", "Model is already running."}));
  EXPECT_EQ(w._output_sessions.size(), sessions);
}

// Stop ends the child, the Python it started and everything in between, and a solve
// started right after it (while the stopped solve's poll is still pending) gets its own
// result.
TEST_F(Solving, StopLeavesNoProcessBehindAndTheNextSolveGetsItsOwnResult) {
  VIVARA& w = open_window();
  auto [solving, spare] = start_long_solve();
  ASSERT_TRUE(solving) << "no child was started ahead";
  ASSERT_TRUE(spare) << "the next child was not started";
  auto stopped = w._active_operation;
  EXPECT_TRUE(w._solver_process->is_alive());

  call({w.run_menu, "invoke", "Stop Model"});
  EXPECT_TRUE(running(spare->child.pid)) << "Stop ended the next solve's child";
  load(example("diet.mod"), example("diet.dat"));
  w.run_model();
  auto next = w._active_operation;
  ASSERT_TRUE(next);
  EXPECT_NE(next, stopped);
  EXPECT_TRUE(run_until([&] { return w._active_operation == nullptr; }, kSolveLimitMs));

  EXPECT_EQ(session(stopped), "Solve: Solving model...\n\nExecution stopped by user.\n");
  EXPECT_THAT(session(next), HasSubstr("\nStatus: OPTIMAL\nObjective: 68.2\n"));
  for (const SolveProcesses& processes : {*solving, *spare}) {
    for (const Process& process : {processes.child, processes.python}) {
      EXPECT_TRUE(run_until([&] { return !running(process.pid); })) << "process " << process.pid << " still runs";
    }
  }
}

// A child killed from outside takes the Python it started along, and the window says the
// solve was lost.
TEST_F(Solving, AChildKilledFromOutsideLeavesNoProcessBehind) {
  VIVARA& w = open_window();
  auto [model, data] = long_solve();
  load(model, data);
  w.solver.set("scipy");
  std::optional<SolveProcesses> solving = ready_spare();
  ASSERT_TRUE(solving) << "no child was started ahead";
  w.run_model();
  auto operation = w._active_operation;
  ::kill(solving->child.pid, SIGKILL);
  EXPECT_TRUE(run_until([&] { return !running(solving->python.pid); })) << "the solve's Python still runs";
  if (running(solving->python.pid)) ::kill(-solving->python.pid, SIGKILL);  // nothing of the test outlives it
  EXPECT_TRUE(run_until([&] { return w._active_operation == nullptr; }));
  EXPECT_EQ(session(operation), "Solve: Solving model...\n\nError: Solver process terminated unexpectedly.\n");
  EXPECT_TRUE(run_until([&] { return reaped(solving->child.pid); })) << "the child was not reaped";
}

// A spare whose child or whose Python was killed from outside leaves the next solve whole:
// the window starts a child of its own, or the child an interpreter of its own.
TEST_F(Solving, ASpareKilledFromOutsideDoesNotBreakTheNextSolve) {
  VIVARA& w = open_window();
  load(example("diet.mod"), example("diet.dat"));
  w.solver.set("scipy");
  for (bool python_killed : {false, true}) {
    std::optional<SolveProcesses> spare = ready_spare();
    ASSERT_TRUE(spare) << "no child was started ahead";
    const pid_t killed = python_killed ? spare->python.pid : spare->child.pid;
    ::kill(killed, SIGKILL);
    EXPECT_TRUE(run_until([&] { return !running(killed); }));
    auto operation = solve();
    EXPECT_THAT(session(operation), HasSubstr("\nStatus: OPTIMAL\nObjective: 68.2\n")) << python_killed;
    EXPECT_TRUE(run_until([&] { return !running(spare->child.pid) && !running(spare->python.pid); }))
        << python_killed;
  }
}

// Closing the window during a solve ends the solve's child, the spare and their Pythons.
TEST_F(Solving, ClosingTheWindowLeavesNoProcessBehind) {
  VIVARA& w = open_window();
  auto [solving, spare] = start_long_solve();
  ASSERT_TRUE(solving) << "no child was started ahead";
  ASSERT_TRUE(spare) << "the next child was not started";
  question_answers.push_back(true);    // the solve is given up
  three_way_answers.push_back(false);  // the edits are discarded
  w._on_close();
  EXPECT_TRUE(all_end({*solving, *spare}));
  for (const SolveProcesses& processes : {*solving, *spare}) {
    for (pid_t pid : {processes.child.pid, processes.python.pid}) {
      if (running(pid)) ::kill(-pid, SIGKILL);  // nothing of the test outlives it
    }
  }
}

// Where the commercial solver's module cannot be imported, the window starts with HiGHS,
// and a solve asked of that solver says in one line what to install or choose.
TEST_F(Solving, WithoutTheCommercialModuleHighsIsChosenAndASolveSaysWhatToDo) {
  std::string probe = (folder / "probe.py").string();
  std::ofstream(probe) << "import sys\ntry:\n    import gurobipy\nexcept ImportError:\n    sys.exit(1)\n";
  const bool installed = run_program({ZOLMO_PYTHON, "-I", probe}) == 0;
  {
    VIVARA& w = open_window();
    EXPECT_EQ(w.solver.get(), installed ? "gurobi" : "scipy");
    EXPECT_EQ(w.status_solver_var->get(), installed ? "Solver: Gurobi" : "Solver: SciPy");
    close_window();
  }
  {
    auto standard = VIVARA::commercial_solver_installed;
    VIVARA::commercial_solver_installed = [] { return true; };
    VIVARA& w = open_window();
    VIVARA::commercial_solver_installed = standard;
    EXPECT_EQ(w.solver.get(), "gurobi");
    EXPECT_EQ(w.status_solver_var->get(), "Solver: Gurobi");
    close_window();
  }
  if (installed) GTEST_SKIP() << "the commercial solver's module is installed here";
  VIVARA& w = open_window();
  load(example("diet.mod"), example("diet.dat"));
  w.solver.set("gurobi");
  auto operation = solve();
  EXPECT_EQ(session(operation),
            "Solve: Solving model...\n\nError:\nThe solver Gurobi needs its Python module gurobipy, which is not "
            "installed: install it (pip install gurobipy) or choose Solve > Solver > Scipy (HiGHS).\n");
  EXPECT_EQ(status(), "Error running model");
}

// Every outcome a poll can meet, with the child and its channel standing in.
TEST_F(Solving, EveryOutcomeOfThePollEndsTheSolve) {
  VIVARA& w = open_window();
  struct Case {
    const char* what;
    bool alive;
    std::optional<workbench::SolverMessage> message;
    bool broken;
    std::string output;
    std::string status;
  };
  const Case cases[] = {
      // The message counts even when the child has already ended.
      {"answered, then ended", false, workbench::SolverMessage{"success", Value::dict({{"status", "OPTIMAL"}})}, false,
       "\nSolver: gurobi\n\nStatus: OPTIMAL\n\nNo detailed solver statistics available from zolmo.solve.\n", "OPTIMAL"},
      {"ended without a message", false, std::nullopt, false, "\nError: Solver process terminated unexpectedly.\n",
       "Error: Solver process terminated."},
      {"an error message", true, workbench::SolverMessage{"error", "bad\n\nTraceback"}, false,
       "\nError:\nbad\n\nTraceback\n", "Error running model"},
      {"a message of another kind", true, workbench::SolverMessage{"progress", 3}, false, "\nError:\n3\n",
       "Error running model"},
      {"an unreadable message", true, std::nullopt, true,
       "\nError:\nThe solver's message could not be read: malformed solver message header\n", "Error running model"},
  };
  for (const Case& c : cases) {
    auto operation = w._start_foreground_operation(
        {.kind = "solve", .label = "Solve Model", .header = "", .status = "Solving model...", .solver_choice = ""});
    auto child = std::make_shared<FakeSolverProcess>();
    child->alive = c.alive;
    auto queue = std::make_shared<FakeSolverQueue>();
    queue->message = c.message;
    queue->broken = c.broken;
    w._solver_process = child;
    w._solver_queue = queue;
    w._set_run_menu_running(true);
    w._poll_solver(operation, queue);
    EXPECT_EQ(session(operation), c.output) << c.what;
    EXPECT_EQ(status(), c.status) << c.what;
    EXPECT_FALSE(w._active_operation) << c.what;
    EXPECT_TRUE(queue->closed) << c.what;
    EXPECT_FALSE(w._solver_process || w._solver_queue) << c.what;
    EXPECT_EQ(run_entry(), "Solve Model") << c.what;
  }

  // A poll of another channel (a stopped solve's) leaves the running solve alone; a poll
  // with the child alive and nothing sent waits for the next turn.
  auto operation = w._start_foreground_operation(
      {.kind = "solve", .label = "Solve Model", .header = "", .status = "Solving model..."});
  auto queue = std::make_shared<FakeSolverQueue>();
  w._solver_process = std::make_shared<FakeSolverProcess>();
  w._solver_queue = queue;
  w._poll_solver(operation, std::make_shared<FakeSolverQueue>());
  w._poll_solver(operation, queue);
  EXPECT_EQ(w._active_operation, operation);
  EXPECT_EQ(w._solver_queue, queue);
  queue->message = workbench::SolverMessage{"success", Value::dict({{"status", "OPTIMAL"}})};
  EXPECT_TRUE(run_until([&] { return w._active_operation == nullptr; }));

  // A report that fails still ends the solve.
  operation = w._start_foreground_operation(
      {.kind = "solve", .label = "Solve Model", .header = "", .status = "Solving model..."});
  queue = std::make_shared<FakeSolverQueue>();
  queue->message = workbench::SolverMessage{"success", Value::list({1})};
  w._solver_process = std::make_shared<FakeSolverProcess>();
  w._solver_queue = queue;
  EXPECT_THROW(w._poll_solver(operation, queue), host::TypeError);
  EXPECT_FALSE(w._active_operation);

  // A solve that asks for an explanation but found no solution says why there is none.
  operation = w._start_foreground_operation({.kind = "solve",
                                             .label = "Solve Model",
                                             .header = "",
                                             .status = "Solving model...",
                                             .explain_after_solve = true});
  queue = std::make_shared<FakeSolverQueue>();
  queue->message = workbench::SolverMessage{"success", Value::dict({{"status", "INFEASIBLE"}})};
  w._solver_process = std::make_shared<FakeSolverProcess>();
  w._solver_queue = queue;
  w._poll_solver(operation, queue);
  EXPECT_THAT(session(operation),
              EndsWith("\n[GenAI] Skipping explanation because solve did not produce a successful solution.\n"));
  EXPECT_FALSE(w._active_operation);
}

TEST_F(Solving, TheReportPrintsEachPartOfTheResultsRecord) {
  VIVARA& w = open_window();
  const std::string no_stats = "\nNo detailed solver statistics available from zolmo.solve.\n";
  struct Case {
    Value record;
    std::optional<std::string> solver_choice;
    std::string text;
    std::string status;
  };
  const Case cases[] = {
      {Value::dict(), std::nullopt, "\nSolver: gurobi\n\nStatus: UNKNOWN\n" + no_stats, "Done"},
      {Value::dict({{"status", "OPTIMAL"},
                    {"objective_value", 42.0},
                    {"solution", Value::dict({{"x", 2.0}, {"y", 3.0}})},
                    {"stats", Value::dict({{"Runtime", 0.5}})}}),
       "gurobi",
       "\nSolver: gurobi\n\nStatus: OPTIMAL\nObjective: 42.0\nSolution:\n  x: 2.0\n  y: 3.0\n\n"
       "Solver Statistics (from 'stats' field):\n  Runtime: 0.5\n",
       "OPTIMAL"},
      {Value::dict({{"status", "s"}, {"objective_value", 0}, {"solution", Value::dict({{"y", 1e-06}, {"x", 1}})}}),
       "scipy", "\nSolver: scipy\n\nStatus: s\nObjective: 0\nSolution:\n  y: 1e-06\n  x: 1\n" + no_stats, "s"},
      {Value::dict({{"objective_value", Value()}, {"solution", Value::dict()}, {"stats", "HiGHS log"}}), "",
       "\nSolver: gurobi\n\nStatus: UNKNOWN\n\nSolver Statistics (from 'stats' field):\nHiGHS log\n", "Done"},
      {Value::dict({{"status", "OPTIMAL"}, {"message", Value()}}), "scipy",
       "\nSolver: scipy\n\nStatus: OPTIMAL\n" + no_stats + "Message: None\n", "OPTIMAL"},
      {Value::dict({{"status", ""}, {"message", ""}}), "scipy",
       "\nSolver: scipy\n\nStatus: \n" + no_stats + "Message: \n", "Ready"},
      {Value::dict({{"status", "OPTIMAL"}, {"message", "Solved in 3 s"}}), "scipy",
       "\nSolver: scipy\n\nStatus: OPTIMAL\n" + no_stats + "Message: Solved in 3 s\n", "Solved in 3 s"},
      // Values that are not text print in their text form rather than breaking the report.
      {Value::dict({{"status", 2}, {"solution", Value::list({1.5})}, {"message", Value::list({"a"})}}), "scipy",
       "\nSolver: scipy\n\nStatus: 2\nSolution:\n[1.5]\n" + no_stats + "Message: ['a']\n", "['a']"},
  };
  for (const Case& c : cases) {
    std::string session = w._clear_output();
    w._display_solve_results(c.record, std::nullopt, c.solver_choice);
    EXPECT_EQ(w._output_sessions[session], c.text) << host::repr(c.record);
    EXPECT_EQ(status(), c.status) << host::repr(c.record);
  }
}

class Explanation : public Solving {};

// After a successful solve the generative package explains the results; the operation
// ends only once the explanation is in its session.
TEST_F(Explanation, FollowsASuccessfulSolveAndEndsTheOperation) {
  VIVARA& w = open_window();
  load(example("diet.mod"), example("diet.dat"));
  w.solver.set("scipy");
  w.genai_provider = "openai";
  w.genai_model = "fake-model";
  {
    FakeProvider fake(Value::dict(
        {{"openai",
          Value::dict({{"chat", Value::list({text_reply("Eight servings of bread keep the cost down.")})}})}}));
    ScopedEnvironment environment(fake.environment());
    auto operation = solve(true);
    EXPECT_THAT(session(operation), HasSubstr("\nStatus: OPTIMAL\n"));
    EXPECT_THAT(session(operation), EndsWith("\n[GenAI] Requesting explanation...\n\n[GenAI] Explanation:\n"
                                             "Eight servings of bread keep the cost down.\n"));
    EXPECT_EQ(status(), "GenAI: explanation complete");
    std::vector<Value> requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].get("body").get("model").as_str(), "fake-model");
    // The results record as JSON: two-space indentation, keys sorted at every level.
    EXPECT_THAT(request_text(requests[0]),
                HasSubstr("Translate the following optimization solution into clear, non-technical language "
                          "targeting a lay user. Include key findings and suggested next steps.\n\nSolution:\n{\n"
                          "  \"objective_value\": 68.2,\n  \"solution\": {\n    \"servings_bread\": 8.0,\n"
                          "    \"servings_cheese\": 0.4,"));
  }
  {
    FakeProvider fake(
        Value::dict({{"openai", Value::dict({{"chat", Value::list({Value::dict({{"status", 500}})})}})}}));
    ScopedEnvironment environment(fake.environment());
    auto operation = solve(true);
    EXPECT_THAT(session(operation),
                EndsWith("\n[GenAI] Requesting explanation...\n\n[GenAI] Error requesting explanation:\n"));
    EXPECT_EQ(status(), "OPTIMAL");
  }
}

}  // namespace
}  // namespace zolmo::testing
