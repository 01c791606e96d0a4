// The front end's entry points: compile a model and its data into a solver script, and
// solve a model file by running that script.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "frontend/checker.h"
#include "frontend/script_runner.h"
#include "host/value.h"

namespace zolmo::frontend {

struct CompileResult {
  host::Value ast;        // the model tree, as the generator left it
  std::string code;       // the generated script
  host::Value data_dict;  // the data dictionary
};

class OPLCompiler {
 public:
  // Lexes, parses and checks a model and its data (none: no data); raises SemanticError.
  CheckedModel check(std::string_view model_text, std::optional<std::string_view> data_text) const;

  // The model tree, the script for `solver` and the data dictionary. "scipy" is the matrix
  // generator, "gurobi" the solver-API generator; any other key is a ValueError.
  CompileResult compile_model(std::string_view model_text, std::optional<std::string_view> data_text,
                              const std::string& solver = "scipy") const;
};

// Reads the model and data files (UTF-8), compiles them for `solver`, runs the script and
// returns its results record. Raises FileNotFoundError for a missing file, SemanticError
// for a fault in the model or data, RuntimeError when the script cannot run, fails or
// overruns the time limit, or leaves no record.
host::Value solve(const std::string& model_path, const std::optional<std::string>& data_path,
                  const std::string& solver = "scipy", const RunOptions& options = {});

}  // namespace zolmo::frontend
