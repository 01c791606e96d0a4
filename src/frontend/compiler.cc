#include "frontend/compiler.h"

#include <fstream>
#include <iterator>

#include "frontend/data_parser.h"
#include "frontend/lexer.h"
#include "frontend/model_parser.h"
#include "host/errors.h"
#include "host/text.h"
#include "mipapi_writer/mipapi_writer.h"
#include "support/matrix_select.h"

namespace zolmo::frontend {

namespace {

void check_solver_key(const std::string& solver) {
  if (solver != "scipy" && solver != "gurobi") {
    throw host::ValueError("Unknown solver '" + solver + "': expected 'scipy' or 'gurobi'");
  }
}

// The file's text with line ends made "\n", as a text-mode read gives it.
std::string read_text(const std::string& path, const std::string& what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw host::FileNotFoundError(what + " file not found: " + path);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return host::universal_newlines(std::move(bytes));
}

}  // namespace

CheckedModel OPLCompiler::check(std::string_view model_text, std::optional<std::string_view> data_text) const {
  ModelSyntax model = OPLParser().parse(OPLLexer().tokenize(model_text));
  DataText data;
  if (data_text) data = OPLDataParser().parse(OPLDataLexer().tokenize(*data_text));
  return check_model(model, data);
}

CompileResult OPLCompiler::compile_model(std::string_view model_text, std::optional<std::string_view> data_text,
                                         const std::string& solver) const {
  check_solver_key(solver);
  CheckedModel checked = check(model_text, data_text);
  CompileResult result;
  result.ast = checked.tree;
  result.data_dict = checked.data;
  if (solver == "gurobi") {
    result.code = GurobiCodeGenerator(checked.tree, checked.data).generate_code();
  } else {
    result.code = SciPyCodeGenerator(checked.tree, checked.data, host::Value("csc"))->take_code();
  }
  return result;
}

host::Value solve(const std::string& model_path, const std::optional<std::string>& data_path,
                  const std::string& solver, const RunOptions& options) {
  check_solver_key(solver);
  std::string model_text = read_text(model_path, "Model");
  std::optional<std::string> data_text;
  if (data_path) data_text = read_text(*data_path, "Data");
  CompileResult compiled = OPLCompiler().compile_model(model_text, data_text, solver);
  ScriptOutcome outcome = run_script(compiled.code, options);
  const std::string key = solver + "_output";
  const host::Value* record =
      outcome.results_container.is_dict() ? outcome.results_container.as_dict().find(key) : nullptr;
  if (!record) throw host::RuntimeError("The script left no results record under '" + key + "'");
  return *record;
}

}  // namespace zolmo::frontend
