#include "frontend/compiler.h"

#include <new>

#include "frontend/data_parser.h"
#include "frontend/lexer.h"
#include "frontend/model_parser.h"
#include "host/errors.h"
#include "host/files.h"
#include "mipapi_writer/mipapi_writer.h"
#include "support/cancellation.h"
#include "colmatrix_writer/matrix_select.h"

namespace zolmo::frontend {

namespace {

void check_solver_key(const std::string& solver) {
  if (solver != "scipy" && solver != "gurobi") {
    throw host::ValueError("Unknown solver '" + solver + "': expected 'highs' (or 'scipy') or 'gurobi'");
  }
}

// The options with the size limit settled, so that the check and the build keep to one figure.
CompileOptions with_settled_limit(const CompileOptions& options) {
  CompileOptions settled = options;
  if (!settled.size_limit) settled.size_limit = machine_size_limit();
  return settled;
}

// The matrix generator's script, built within the (settled) size limit and handed to `sink`.
void write_matrix_script(CheckedModel checked, const CompileOptions& options,
                         const std::function<void(std::string_view)>& sink, ListValues* lists) {
  std::unique_ptr<SciPyCSCCodeGenerator> generator =
      SciPyCodeGenerator(std::move(checked.tree), std::move(checked.data), host::Value("csc"));
  generator->size_limit = options.size_limit->units;
  generator->stop = options.stop;
  generator->data_places = std::move(checked.data_places);
  if (options.compact_from) generator->compact_from = *options.compact_from;
  try {
    generator->write_code(sink, lists);
  } catch (const SizeLimitExceeded& e) {
    refuse_loops_beyond_limit(*options.size_limit, e.building());
  } catch (const std::bad_alloc&) {
    throw host::MemoryError("Out of memory while building " + element_name(generator->building) +
                            ": the model is too large for this machine");
  }
  if (lists) lists->free_after_hand_over(std::move(generator));
}

// The script of the solver-API generator, whose loops stay loops of the script: the size
// guard has already bounded them.
std::string solver_api_script(CheckedModel checked, const CompileOptions& options) {
  try {
    GurobiCodeGenerator generator(std::move(checked.tree), std::move(checked.data));
    generator.stop = options.stop;
    generator.data_places = std::move(checked.data_places);
    if (options.compact_from) generator.compact_from = *options.compact_from;
    return generator.generate_code();
  } catch (const std::bad_alloc&) {
    throw host::MemoryError("Out of memory while building the script: the model is too large for this machine");
  }
}

// The script of the generator for `solver`, handed to `sink` (its long lists to `lists`
// where that takes them). The generator takes the tree and the data over: what it converts
// in the data is then held in one form only.
void write_generated(CheckedModel checked, const std::string& solver, const CompileOptions& options,
                     const std::function<void(std::string_view)>& sink, ListValues* lists = nullptr) {
  // A large script is rendered in pieces for some seconds: each piece looks at the request.
  const std::function<void(std::string_view)> piece_by_piece = [&](std::string_view piece) {
    stop_if_requested(options.stop);
    sink(piece);
  };
  if (solver == "gurobi")
    piece_by_piece(solver_api_script(std::move(checked), options));
  else
    write_matrix_script(std::move(checked), options, piece_by_piece, lists);
}

}  // namespace

CheckedModel OPLCompiler::check(std::string_view model_text, std::optional<std::string_view> data_text,
                                 const std::string& data_file) const {
  ModelSyntax model = OPLParser().parse(OPLLexer().tokenize(model_text));
  DataText data;
  data.file = data_file;
  if (data_text) data = OPLDataParser().parse_text(*data_text, data_file);
  return check_model(model, data);
}

CheckedModel OPLCompiler::check_within_limit(std::string_view model_text, std::optional<std::string_view> data_text,
                                             const std::string& solver, const CompileOptions& options) const {
  check_solver_key(solver);
  CheckedModel checked;
  try {
    checked = check(model_text, data_text, options.data_file.value_or(""));
  } catch (const std::bad_alloc&) {
    throw host::MemoryError("Out of memory while reading the model and its data");
  }
  stop_if_requested(options.stop);
  check_model_size(checked, *options.size_limit, solver == "gurobi" ? Generator::SolverApi : Generator::Matrix);
  stop_if_requested(options.stop);
  return checked;
}

CompileResult OPLCompiler::compile_model(std::string_view model_text, std::optional<std::string_view> data_text,
                                         const std::string& solver, const CompileOptions& given) const {
  const CompileOptions options = with_settled_limit(given);
  CheckedModel checked = check_within_limit(model_text, data_text, solver, options);
  CompileResult result;
  result.ast = checked.tree;
  result.data_dict = checked.data;
  write_generated(std::move(checked), solver, options,
                  [&result](std::string_view piece) { result.code.append(piece); });
  return result;
}

void OPLCompiler::write_script(std::string_view model_text, std::optional<std::string_view> data_text,
                               const std::string& solver, const CompileOptions& given,
                               const std::function<void(std::string_view)>& sink, ListValues* lists) const {
  const CompileOptions options = with_settled_limit(given);
  write_generated(check_within_limit(model_text, data_text, solver, options), solver, options, sink, lists);
}

namespace {

SolveRecord run_model(runner::ScriptRun& run, const std::string& model_path, const std::optional<std::string>& data_path,
                      const std::string& solver, const CompileOptions& compile_options, runner::SolutionPlace place) {
  check_solver_key(solver);
  // The texts are gone before the script runs; the generator, with the tree and the data it
  // took over, goes to the run, which frees it once the script is handed over.
  {
    std::string model_text = host::read_user_text(model_path);
    std::optional<std::string> data_text;
    if (data_path) data_text = host::read_user_text(*data_path);
    CompileOptions options_with_name = compile_options;
    if (data_path && !options_with_name.data_file) options_with_name.data_file = *data_path;
    OPLCompiler().write_script(model_text, data_text, solver, options_with_name,
                               [&run](std::string_view piece) { run.add(piece); }, run.lists());
  }
  // The run gives the build's memory back while the script reads its data.
  runner::ScriptOutcome outcome = run.finish(place);
  const std::string key = solver + "_output";
  const host::Value* record =
      outcome.results_container.is_dict() ? outcome.results_container.as_dict().find(key) : nullptr;
  if (!record) throw host::RuntimeError("The script left no results record under '" + key + "'");
  return {*record, std::move(outcome.solution)};
}

}  // namespace

host::Value solve(const std::string& model_path, const std::optional<std::string>& data_path,
                  const std::string& solver, const runner::RunOptions& options, const CompileOptions& compile_options) {
  check_solver_key(solver);
  // Python starts first, so that its start-up overlaps reading and compiling.
  runner::ScriptRun run(options);
  return solve(run, model_path, data_path, solver, compile_options);
}

host::Value solve(runner::ScriptRun& run, const std::string& model_path, const std::optional<std::string>& data_path,
                  const std::string& solver, const CompileOptions& compile_options) {
  return run_model(run, model_path, data_path, solver, compile_options, runner::SolutionPlace::InRecord).record;
}

void write_record_json(const SolveRecord& solved, const host::JsonOptions& options,
                       const std::function<void(std::string_view)>& write) {
  if (!solved.solution || !solved.record.is_dict()) {
    write(host::json_dumps(solved.record, options));
    return;
  }
  const runner::ColumnSolution& solution = *solved.solution;
  host::Value record = solved.record.as_dict().copy();
  const host::Value in_place = host::Value::dict();
  record.as_dict().set(host::Value("solution"), in_place);
  const host::JsonEntries entries{in_place.identity(), solution.size(),
                                  [&solution](std::size_t i) { return solution.name_in_order(i); },
                                  [&solution](std::size_t i) { return solution.value_in_order(i); }};
  host::json_dumps_streamed(record, options, entries, write);
}

SolveRecord solve_record(const std::string& model_path, const std::optional<std::string>& data_path,
                         const std::string& solver, const runner::RunOptions& options,
                         const CompileOptions& compile_options) {
  check_solver_key(solver);
  runner::ScriptRun run(options);
  return run_model(run, model_path, data_path, solver, compile_options, runner::SolutionPlace::ApartWhenLarge);
}

}  // namespace zolmo::frontend
