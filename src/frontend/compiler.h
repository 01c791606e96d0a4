// The front end's entry points: compile a model and its data into a solver script, and
// solve a model file by running that script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "frontend/checker.h"
#include "runner/script_runner.h"
#include "frontend/size_guard.h"
#include "host/json.h"
#include "host/value.h"

namespace zolmo::frontend {

struct CompileResult {
  host::Value ast;        // the model tree, as the generator left it
  std::string code;       // the generated script
  host::Value data_dict;  // the data dictionary
};

struct CompileOptions {
  // The most columns, rows and index combinations the compile builds (see size_guard.h);
  // none: the default, fitted to the memory the machine has available as the compile starts.
  std::optional<SizeLimit> size_limit;
  // How messages about the data name its file; empty: the data was given as text without a
  // file ("data text, line 4"). None: solve() names the data file by its path, while
  // compile_model and write_script, which get a text, take it for data given as text.
  std::optional<std::string> data_file;
  // Literals of this many items or more take their compact forms (compact_literals.h);
  // none: each generator's own threshold (kCompactItems for the matrix script's lists and
  // tables, mipapi::kCompactEntries entries for the solver-API script's containers).
  std::optional<std::size_t> compact_from;
  // Once requested, the compile ends with RuntimeError "the compile was cancelled" at the
  // next place it looks (cancellation.h), and solve() ends its run as well.
  std::stop_token stop;
};

class OPLCompiler {
 public:
  // Lexes, parses and checks a model and its data (none: no data); raises SemanticError.
  // Faults of the data name `data_file` (empty: data given as text) and the data's line.
  CheckedModel check(std::string_view model_text, std::optional<std::string_view> data_text,
                     const std::string& data_file = "") const;

  // The model tree, the script for `solver` and the data dictionary. "scipy" is the matrix
  // generator, "gurobi" the solver-API generator; any other key is a ValueError. A model
  // beyond the size limit is a SemanticError with the numbers; running out of memory while
  // the script is built is a MemoryError naming what was being built.
  CompileResult compile_model(std::string_view model_text, std::optional<std::string_view> data_text,
                              const std::string& solver = "scipy", const CompileOptions& options = {}) const;

  // compile_model's script alone, handed to `sink` in pieces as it is rendered, so that a
  // large model's script need not be held whole; nothing reaches `sink` when the model or
  // its data is at fault. With `lists`, the matrix script's long lists go there as values
  // where it takes them (see ListValues), their lines' text up to them to `sink`.
  void write_script(std::string_view model_text, std::optional<std::string_view> data_text,
                    const std::string& solver, const CompileOptions& options,
                    const std::function<void(std::string_view)>& sink, ListValues* lists = nullptr) const;

 private:
  // check, after the solver key, and the model's size within the limit.
  CheckedModel check_within_limit(std::string_view model_text, std::optional<std::string_view> data_text,
                                  const std::string& solver, const CompileOptions& options) const;
};

// Reads the model and data files (UTF-8), compiles them for `solver`, runs the script and
// returns its results record. Faults of the data name the data file by its path unless
// compile_options.data_file names it otherwise. Raises the host's OSError kinds for a file that cannot be
// read, ValueError for one that is not UTF-8, the compile's errors, and RuntimeError when
// the script cannot run, fails or overruns the time limit, or leaves no record.
host::Value solve(const std::string& model_path, const std::optional<std::string>& data_path,
                  const std::string& solver = "scipy", const runner::RunOptions& options = {},
                  const CompileOptions& compile_options = {});

// The same with the script's run made beforehand, its interpreter started ahead (a process
// that waits for the files it is to solve).
host::Value solve(runner::ScriptRun& run, const std::string& model_path, const std::optional<std::string>& data_path,
                  const std::string& solver = "scipy", const CompileOptions& compile_options = {});

// A results record whose large solution may stand apart from it (see
// runner::SolutionPlace::ApartWhenLarge): `solution`, when set, is the record's "solution".
struct SolveRecord {
  host::Value record;
  std::optional<runner::ColumnSolution> solution;
};

// The record as host::json_dumps writes it with `options`, handed to `write` in pieces, the
// solution written in its place entry by entry where it stands apart.
void write_record_json(const SolveRecord& solved, const host::JsonOptions& options,
                       const std::function<void(std::string_view)>& write);

// solve() for a caller that writes the record out: a large solution comes back apart.
SolveRecord solve_record(const std::string& model_path, const std::optional<std::string>& data_path,
                         const std::string& solver = "scipy", const runner::RunOptions& options = {},
                         const CompileOptions& compile_options = {});

}  // namespace zolmo::frontend
