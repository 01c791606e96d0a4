// Runs a generated script in a child Python and brings back the results record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "host/value.h"
#include "runner/literal_offload.h"
#include "support/script_lines.h"

namespace zolmo::runner {

struct RunOptions {
  std::string python;          // interpreter; empty: the one found at configure time
  double timeout_seconds = 600;
  std::stop_token stop;        // a stop request ends the run and its child's process group at once
};

// A solution the script handed back by column, kept apart from its record: a reader that
// writes the record out takes its entries one by one instead of a dict that would hold a
// text object and a slot for every column.
struct ColumnSolution {
  ColumnNames names;
  std::shared_ptr<const host::MappedFile> values;  // one float64 per column
  std::vector<std::uint32_t> order;          // the columns in the order of their names; empty for a small solution
  // The run's folder, which the names and values are mapped from, being removed on a thread
  // of its own while the solution is written out; waited for when the solution goes.
  std::shared_ptr<void> folder_removal;

  std::size_t size() const { return names.size(); }
  // The entry at `place` of the names' order.
  std::string_view name_in_order(std::size_t place) const { return names[order[place]]; }
  host::Value value_in_order(std::size_t place) const { return value(order[place]); }
  // A column's value; a NaN reads as None, as the literal form gives it.
  host::Value value(std::size_t column) const;
};

// Where finish() puts a solution the script handed back by column.
enum class SolutionPlace {
  InRecord,  // the record holds it as a dict by column name, as the script's own loop would
  // A large one whose names all differ stays in ScriptOutcome::solution, the record's
  // "solution" entry as the script left it; any other goes in the record.
  ApartWhenLarge,
};

struct ScriptOutcome {
  host::Value results_container;  // the script's results_container dict, read back exactly
  std::string stdout_text;        // what the script printed
  std::string stderr_text;
  std::optional<ColumnSolution> solution;  // with SolutionPlace::ApartWhenLarge
};

// One run of a script handed over in pieces as it is generated. With `start_ahead`, the
// interpreter starts when the run is made and imports NumPy and SciPy, so that its start-up
// and imports overlap the generation; without, it starts when the script is complete and
// imports only what the script imports. A host that keeps an interpreter warm has the run
// take that one when the script is complete instead. Each piece's large literals go to
// files as they arrive (literal_offload.h).
//
// The interpreter runs isolated (-I: only the system's packages are importable, whatever
// lies in the working folder or on PYTHONPATH), with our environment less the language-model
// providers' keys (OPENAI_API_KEY, GEMINI_API_KEY), without a shell, in its own process group
// (killed with its children at the time limit), dies with the thread that started it, and
// ends itself shortly after the time limit should that thread no longer watch it. Its
// temporary folder (run_folder.h) goes when the run ends, when a signal ends the process,
// or with the next run when this one was killed outright.
// Runs on several threads go side by side.
class ScriptRun {
 public:
  explicit ScriptRun(RunOptions options = {}, bool start_ahead = true);
  ~ScriptRun();
  ScriptRun(const ScriptRun&) = delete;
  ScriptRun& operator=(const ScriptRun&) = delete;

  // The script's next piece of text.
  void add(std::string_view piece);
  // Where the generator may hand the script's long lists over as values (see
  // LiteralOffloader::lists); nullptr once the script has run.
  ListValues* lists();

  // Runs the whole script and returns its results_container. Raises RuntimeError naming
  // what failed: the interpreter or NumPy/SciPy missing, the script's exception (the last
  // line of its traceback), the time limit, or "the run was cancelled" when `options.stop`
  // was requested before the script ended.
  ScriptOutcome finish(SolutionPlace place = SolutionPlace::InRecord);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Runs `script_text` in a child interpreter (see ScriptRun; nothing is started ahead) and
// returns the script's results_container.
ScriptOutcome run_script(const std::string& script_text, const RunOptions& options = {});

}  // namespace zolmo::runner
