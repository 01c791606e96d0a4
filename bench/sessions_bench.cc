// Cost of the session file under a run that prints many lines, run by hand on a display:
//   xvfb-run -a build/sessions_bench [LINES] [HISTORY]
// Builds the workbench window in a scratch working folder, gives it HISTORY earlier sessions
// (default 20) of LINES output lines each (default 5,000), then times a new session that
// receives LINES lines one append at a time, until the event loop has drawn them and saved
// the file. For comparison it times one whole save of the session file: what each line
// would cost if every append wrote the file at once.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "workbench/vivara.h"

namespace {

using zolmo::workbench::VIVARA;

std::string output_line(int i) {
  return "  iteration " + std::to_string(i) + ": objective 1234.5678, infeasibility 0.000012, \u0394 = 0.5\n";
}

double elapsed_ms(const std::function<void()>& step) {
  auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median_ms(int runs, const std::function<void()>& step) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(elapsed_ms(step));
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int lines = argc > 1 ? std::atoi(argv[1]) : 5000;
  int history = argc > 2 ? std::atoi(argv[2]) : 20;
  std::filesystem::path scratch = std::filesystem::temp_directory_path() / "zolmo-sessions-bench";
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch / "config");
  ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
  std::filesystem::current_path(scratch);

  VIVARA w;
  w.tk->update();
  std::string earlier_output;
  for (int i = 0; i < lines; ++i) earlier_output += output_line(i);
  for (int i = 0; i < history; ++i) {
    std::string id = w._begin_new_output_session("Solve: Solving model...");
    w._output_sessions[id] += earlier_output;
  }
  w._save_session();
  std::printf("history: %d sessions of %d lines; session file %.1f MB\n", history, lines,
              std::filesystem::file_size(scratch / ".zolmo_session") / 1e6);

  w._begin_new_output_session("Solve: Solving model...");
  double burst = elapsed_ms([&] {
    for (int i = 0; i < lines; ++i) w._append_output(output_line(i));
    w.tk->update();
  });
  std::printf("%d appended lines, drawn and saved: %.1f ms in all, %.3f ms a line\n", lines, burst, burst / lines);

  double save = median_ms(5, [&] { w._save_session(); });
  std::printf("one whole save of the session file: %.1f ms; a save per line would take %.1f s for the run\n", save,
              save * lines / 1000);
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  std::filesystem::remove_all(scratch);
  return 0;
}
