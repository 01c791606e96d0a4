/*
 * Turns an agent's tool calls into runs of the front end and gathers them in one server. Solving
 * works on files and exporting on texts, so the other form is converted first: a solve from
 * strings writes them to a temporary folder and then shares solve_paths with the file solve, while
 * an export from files reads them and ends in _compile_to_python like an export from strings. The
 * solver name is mapped on the way, by _solve_backend for a solve and by _normalize_solver for an
 * export. The call's stop token travels down to the solve or compile.
 */
#include "tool_servers/compile_tools.h"

#include <string_view>
#include <type_traits>

#include "frontend/compiler.h"
#include "genai/key_redaction.h"
#include "host/files.h"
#include "tool_servers/file_budget.h"
#include "tool_servers/front_end_calls.h"
#include "tool_servers/input_files.h"

namespace zolmo::_compile_tools {

namespace {

// The tools' descriptions, as agents read them.
constexpr const char* kReadGrammarDescription = "MCP tool returning the Zolmo grammar as a string.";

// The argument names in this text repeat those that build_server hands to model_params
// (model_path, data_path, solver), so a renamed parameter has to change in both places. The same
// holds for the three descriptions below.
constexpr const char* kSolveFilesDescription =
    "Solve an optimization model from `.mod` and optional `.dat` files.\n"
    "\n"
    "    Args:\n"
    "        model_path: Path to the OPL model file.\n"
    "        data_path: Optional path to the OPL data file.\n"
    "        solver: Solver name or alias. Supported values currently map to SciPy/HiGHS\n"
    "            or Gurobi depending on configuration.\n"
    "\n"
    "    Returns:\n"
    "        A dictionary containing solver outputs (status, objective value, variable\n"
    "        assignments, and any solver metadata) as produced by :func:`solve`.\n"
    "    ";

constexpr const char* kExportFilesDescription =
    "Compile an OPL model (and optional data) to Python source.\n"
    "\n"
    "    This tool reads the given `.mod` and optional `.dat` file paths,\n"
    "    compiles them to Python using the internal compiler, and returns the\n"
    "    generated Python code as a string. It does not write the generated\n"
    "    code to disk (the caller may do so).\n"
    "\n"
    "    Args:\n"
    "        model_path: Filesystem path to an OPL model file (.mod).\n"
    "        data_path: Optional path to an OPL data file (.dat).\n"
    "        solver: Solver name or alias influencing backend codegen.\n"
    "\n"
    "    Returns:\n"
    "        A string containing the compiled Python source.\n"
    "\n"
    "    Raises:\n"
    "        Exceptions from the compiler (syntax/semantic errors) or I/O\n"
    "        errors reading the input files are propagated.\n"
    "    ";

constexpr const char* kSolveStringsDescription =
    "Solve an OPL model and optional data provided as strings.\n"
    "\n"
    "    Args:\n"
    "        model_text: OPL model source code as a string.\n"
    "        data_text: Optional OPL data file contents as a string.\n"
    "        solver: Solver name or alias. This maps to the internal solver\n"
    "            backends (for example, ``highs`` -> SciPy/HiGHS or ``gurobi``).\n"
    "\n"
    "    Returns:\n"
    "        A dictionary containing solver outputs (status, objective value,\n"
    "        variable assignments, and any solver metadata) as produced by\n"
    "        :func:`solve`.\n"
    "    ";

constexpr const char* kExportStringsDescription =
    "Compile OPL model and optional data provided as strings to Python.\n"
    "\n"
    "    Useful for programmatic use where model/data are held in memory. The\n"
    "    function returns the compiled Python source as a string.\n"
    "\n"
    "    Args:\n"
    "        model_text: OPL model source as a string.\n"
    "        data_text: Optional OPL data contents as a string.\n"
    "        solver: Solver name or alias affecting code generation.\n"
    "\n"
    "    Returns:\n"
    "        A string with the compiled Python source.\n"
    "\n"
    "    Raises:\n"
    "        Compilation errors or other exceptions raised by the internal\n"
    "        compiler are propagated to the caller.\n"
    "    ";

// The parameters every solving and export tool takes: the model, optional data and the
// solver name, given as paths or as texts.
std::vector<mcp::Param> model_params(const std::string& model, const std::string& data) {
  // The order is a contract with on_model_arguments, which reads the values by position: 0 is the
  // model, 1 the data, 2 the solver. The model alone has no default here.
  return {{model, mcp::ParamType::Str},
          {data, mcp::ParamType::OptionalStr, mcp::none},
          {"solver", mcp::ParamType::Str, std::string(DEFAULT_SOLVER)}};
}

// A tool function calling `function` with the model, data and solver arguments, and the
// call's context when `function` takes one.
template <class Function>
std::function<host::Value(const mcp::Arguments&)> on_model_arguments(Function function) {
  // The function pointer is captured by value, because the returned callable outlives this call
  // and is kept by the server.
  return [function](const mcp::Arguments& a) {
    // Decided at compile time, as the branch not taken would not compile: default arguments are
    // not part of a function pointer's type, so a function declared with `call = {}` still needs
    // all four arguments when called through `function`.
    if constexpr (std::is_invocable_v<Function, const std::string&, const std::optional<std::string>&,
                                      const std::string&, const mcp::CallContext&>) {
      // The exports return std::string and the solves host::Value; the wrapping gives both the one
      // return type that the std::function declares.
      return host::Value(function(a.text(0), a.optional_text(1), a.text(2), a.context()));
    } else {
      return host::Value(function(a.text(0), a.optional_text(1), a.text(2)));
    }
  };
}

// Python's truth test of a path: no path and the empty path both mean "none given".
std::optional<std::string> given_path(const std::optional<std::string>& path) {
  // The test for emptiness comes before path_text, so "" becomes "no data" instead of being turned
  // into a path. A path such as "a.dat" goes on in its printed form.
  if (!path || path->empty()) return std::nullopt;
  return host::path_text(*path);
}

mcp::FastMCP build_server() {
  mcp::FastMCP server("Zolmo MCP");
  // A file an agent names (a .env as data) may quote a key, and so may what the client sends.
  server.filter_texts(genai::without_configured_keys);
  server.tool({"read_zolmo_grammar_tool", kReadGrammarDescription, {}, mcp::ResultType::Str,
               [](const mcp::Arguments&) { return host::Value(read_zolmo_grammar()); }});
  // The declared result type goes with the function's return: Dict for the solves, whose record is
  // passed on whole, and Str for the exports, which return source text.
  server.tool({"solve_files_tool", kSolveFilesDescription, model_params("model_path", "data_path"),
               mcp::ResultType::Dict, on_model_arguments(solve_from_files)});
  server.tool({"export_py_files_tool", kExportFilesDescription, model_params("model_path", "data_path"),
               mcp::ResultType::Str, on_model_arguments(export_py_from_files)});
  server.tool({"solve_strings_tool", kSolveStringsDescription, model_params("model_text", "data_text"),
               mcp::ResultType::Dict, on_model_arguments(solve_from_strings)});
  server.tool({"export_py_strings_tool", kExportStringsDescription, model_params("model_text", "data_text"),
               mcp::ResultType::Str, on_model_arguments(export_py_from_strings)});
  return server;
}

}  // namespace

std::string _compile_to_python(const std::string& model_text, const std::optional<std::string>& data_text,
                               const std::string& solver, const std::string& data_file, std::stop_token stop) {
  frontend::OPLCompiler compiler;
  std::optional<std::string_view> data;
  // A view of the caller's string, not a copy; it stays valid because data_text outlives the
  // compile below. Without a data text `data` stays empty, which keeps "no data" distinct from a
  // data text of length zero.
  if (data_text) data = *data_text;
  frontend::CompileOptions options;
  options.data_file = data_file;
  options.stop = std::move(stop);
  // The solver name is mapped here, so both exports pass on the agent's spelling as it came. Of
  // the compiler's result only the generated code is kept.
  return compiler.compile_model(model_text, data, _normalize_solver(solver), options).code;
}

namespace {

// An empty path would be read as the working folder ("Is a directory: '.'").
void require_model_path(const std::string& model_path) {
  if (model_path.empty()) throw host::ValueError("model_path is empty: give the path of the model file (.mod)");
}

// Solves the files; faults of the data name it by `data_name` (none: its path).
host::Value solve_paths(const std::string& model_path, const std::optional<std::string>& data_path,
                        const std::string& solver, const mcp::CallContext& call,
                        const std::optional<std::string>& data_name) {
  call.report("Solving the model");
  // data_name has three cases: nullopt lets faults name the data's path, an empty string says that
  // the data has no file to name, and other text is the name to use.
  return tool_servers::solve(host::path_text(model_path), given_path(data_path), _solve_backend(solver), call.stop,
                             data_name);
}

}  // namespace

host::Value solve_from_files(const std::string& model_path, const std::optional<std::string>& data_path,
                             const std::string& solver, const mcp::CallContext& call) {
  // Has to come before require_found: in the list given there, an empty string stands for absent
  // data, so an empty model path needs its own check.
  require_model_path(model_path);
  tool_servers::require_found({model_path, data_path.value_or("")});
  return solve_paths(model_path, data_path, solver, call, std::nullopt);
}

host::Value solve_from_strings(const std::string& model_text, const std::optional<std::string>& data_text,
                               const std::string& solver, const mcp::CallContext& call) {
  // Must live until solve_paths has returned, since the solve is given paths inside this folder.
  host::TemporaryDirectory tmp_dir;
  std::string model_file = tmp_dir.path() + "/model.mod";
  host::write_text(model_file, model_text);
  std::optional<std::string> data_file;
  // Tests presence, not length: a data text of "" still produces an empty data.dat whose path
  // reaches the solve, while nullopt writes no file and solves the model alone.
  if (data_text) {
    data_file = tmp_dir.path() + "/data.dat";
    host::write_text(*data_file, *data_text);
  }
  // The agent gave texts: its data has no file of its own to name.
  host::Value result = solve_paths(model_file, data_file, solver, call, std::string());
  // Runs only after the solve has handed back its result, when the two files are no longer needed.
  tmp_dir.cleanup();
  return result;
}

std::string export_py_from_files(const std::string& model_path, const std::optional<std::string>& data_path,
                                 const std::string& solver, const mcp::CallContext& call) {
  require_model_path(model_path);
  tool_servers::require_found({model_path, data_path.value_or("")});
  const std::optional<std::string> data_file = given_path(data_path);
  // Reserved before either file is read and held in a named local up to the return, so the share
  // covers the compile as well as the reading. An unnamed temporary would end with this statement.
  const tool_servers::FileBudget::Share files =
      tool_servers::file_budget().reserve({model_path, data_file.value_or("")});
  std::string model_code = host::read_user_text(host::path_text(model_path));
  std::optional<std::string> data_code;
  std::string data_name;
  // data_file already went through path_text in given_path, so it is used as it is, unlike
  // model_path above. With no data, data_code stays nullopt and data_name empty; an empty data
  // file gives a present but empty text.
  if (data_file) {
    data_code = host::read_user_text(*data_file);
    data_name = *data_file;
  }
  return _compile_to_python(model_code, data_code, solver, data_name, call.stop);
}

std::string export_py_from_strings(const std::string& model_text, const std::optional<std::string>& data_text,
                                   const std::string& solver, const mcp::CallContext& call) {
  // No file is involved, so there is no path check and no budget share, and the empty name marks
  // the data as given as text.
  return _compile_to_python(model_text, data_text, solver, "", call.stop);
}

std::string read_zolmo_grammar() { return host::read_text(host::resource_path("grammars/Zolmo grammar.md")); }

const mcp::FastMCP& mcp() {
  // Built on the first call and shared by later ones; initialization of a local static is
  // thread-safe, so simultaneous first calls still build one server. The reference stays valid
  // until the program's statics are destroyed.
  static const mcp::FastMCP server = build_server();
  return server;
}

}  // namespace zolmo::_compile_tools
