// A large solve result in the workbench window, run by hand on a display:
//   xvfb-run -a build/report_bench [VARIABLES]
// Builds the window, makes the results record of a solve with VARIABLES values (default
// 200,000) and its message as the solve's child sends it, then times reading the message
// (which the window does on a thread of its own), the report's first slice (what the
// poll that meets the message holds the window for), the whole report with the event
// loop turning between its slices, the longest turn of the loop meanwhile, and one save
// of the session file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "workbench/vivara.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int variables = argc > 1 ? std::atoi(argv[1]) : 200000;
  std::filesystem::path scratch = std::filesystem::temp_directory_path() / "zolmo-report-bench";
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch / "config");
  ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
  std::filesystem::current_path(scratch);

  zolmo::workbench::VIVARA w;
  w.tk->update();
  zolmo::host::Value solution = zolmo::host::Value::dict();
  for (int i = 1; i <= variables; ++i) solution.as_dict().set("x_" + std::to_string(i), 1.0);
  zolmo::host::Value record = zolmo::host::Value::dict(
      {{"status", "OPTIMAL"}, {"objective_value", static_cast<double>(variables)}, {"solution", solution}});
  std::string bytes = zolmo::workbench::encode_solver_message({"success", record});

  auto start = Clock::now();
  zolmo::workbench::SolverMessageReader reader;
  reader.add(bytes);
  std::optional<zolmo::workbench::SolverMessage> message = reader.message();
  std::printf("%d values, a message of %.1f MB, read in %.0f ms (on a thread of its own)\n", variables,
              bytes.size() / 1e6, ms_since(start));

  std::string session = w._clear_output("Solve: Solving model...");
  bool done = false;
  start = Clock::now();
  w._display_solve_results(message->payload, session, "scipy", [&] { done = true; });
  std::printf("first slice: %.1f ms\n", ms_since(start));
  // A probe that runs each time the event loop is idle, as the report's slices do: the
  // longest time between two of its runs is the longest the window was held.
  double longest = 0;
  int turns = 0;
  auto last = Clock::now();
  std::string finished = w.tk->new_variable_name();
  std::function<void()> probe = [&] {
    longest = std::max(longest, ms_since(last));
    last = Clock::now();
    ++turns;
    if (done) {
      w.tk->set_variable(finished, 1);
    } else {
      w.tk->after_idle(probe);
    }
  };
  w.tk->after_idle(probe);
  w.tk->call({"vwait", finished});
  std::printf("whole report: %.0f ms over %d turns of the event loop, the longest %.1f ms\n", ms_since(start), turns,
              longest);
  start = Clock::now();
  w._save_session();
  std::printf("one save of the session file (%.1f MB): %.0f ms\n",
              std::filesystem::file_size(scratch / ".zolmo_session") / 1e6, ms_since(start));
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  std::filesystem::remove_all(scratch);
  return 0;
}
