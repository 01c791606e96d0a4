// Where the time of `zolmo solve MODEL DATA` goes: the same steps as the command (start
// Python, read and compile into the run, run the script, print the results record as
// JSON), timed.
//
// usage: solve_phases MODEL DATA
//
// Prints the results record on standard output as `zolmo solve` does, and one JSON line on
// standard error: "generation" (reading and compiling, while Python starts), "loading" (from
// the end of generation to the script's solver call: what is left of Python's start-up and
// imports, data and matrices), "solver" (the
// linprog call, by the script's own clock), "handback" (from the solver's return to the
// printed record), "generation_cpu" (this process's processor time, user and system, up to
// the end of generation: on a loaded machine steadier than its wall time), "generation_kb"
// (this process's peak resident set at the end of generation: every page of it was cleared
// by the kernel on first use) and "child_kb", the Python child's peak resident set.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "frontend/compiler.h"
#include "host/files.h"
#include "host/heap.h"
#include "host/json.h"

namespace {

using zolmo::host::Value;

// This process's processor time so far, user and system.
double own_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// This process's peak resident set so far, in kilobytes.
long own_peak_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double epoch_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Sizes are chosen by hand here, so the size limit, which protects unwary users, is lifted.
const zolmo::frontend::CompileOptions kHandChosenSizes = [] {
  zolmo::frontend::CompileOptions options;
  options.size_limit = zolmo::frontend::SizeLimit::given(1'000'000'000'000'000);
  return options;
}();

// The script's clock around its solver call, read back with its results.
constexpr const char* kSolverClock = "\nresults_container['bench_solver_clock'] = (start_time, end_time)\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: solve_phases MODEL DATA\n";
    return 2;
  }
  // The command's heap, as its entry point sets it up.
  zolmo::host::prefer_huge_pages();
  const double started = epoch_seconds();
  zolmo::runner::ScriptRun run;
  {
    // Read as the command reads its files, so that generation is timed as the command's.
    const std::string model = zolmo::host::read_user_text(argv[1]);
    const std::string data = zolmo::host::read_user_text(argv[2]);
    zolmo::frontend::OPLCompiler().write_script(model, data, "scipy", kHandChosenSizes,
                                                [&run](std::string_view piece) { run.add(piece); }, run.lists());
  }
  run.add(kSolverClock);
  const double generated = epoch_seconds();
  const double generation_cpu = own_cpu_seconds();
  const long generation_kb = own_peak_kb();
  zolmo::runner::ScriptOutcome outcome = run.finish(zolmo::runner::SolutionPlace::ApartWhenLarge);
  const Value container = outcome.results_container;
  zolmo::host::JsonOptions options;
  options.indent = 2;
  options.sort_keys = true;
  options.default_str = true;
  {
    // The run's folder is removed while the record is written, and done when the solution goes.
    const zolmo::frontend::SolveRecord solved{container.at("scipy_output"), std::move(outcome.solution)};
    zolmo::frontend::write_record_json(solved, options, [](std::string_view piece) {
      std::cout.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    });
    std::cout << "\n" << std::flush;
  }
  const double done = epoch_seconds();

  const zolmo::host::Items& clock = container.at("bench_solver_clock").items();
  const double solver_start = clock[0].as_number();
  const double solver_end = clock[1].as_number();
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  std::fprintf(stderr,
               "{\"generation\": %.6f, \"loading\": %.6f, \"solver\": %.6f, \"handback\": %.6f, "
               "\"generation_cpu\": %.6f, \"generation_kb\": %ld, \"child_kb\": %ld}\n",
               generated - started, solver_start - generated, solver_end - solver_start, done - solver_end,
               generation_cpu, generation_kb, children.ru_maxrss);
  return 0;
}
