// The compile and solve tool server "Zolmo MCP": an agent reads the grammar document of the
// modelling language, solves a model given as files or as texts, and gets the generated
// solver script as text. Compiling and solving are the front end's; this module only passes
// paths, texts and solver names on, and every failure on to the agent as a tool error.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "host/value.h"
#include "mcp/fastmcp.h"
#include "tool_servers/constants.h"
#include "tool_servers/solver_aliases.h"

namespace zolmo::_compile_tools {

using tool_servers::_normalize_solver;
using tool_servers::_solve_backend;
using tool_servers::DEFAULT_MODEL;
using tool_servers::DEFAULT_PROVIDER;
using tool_servers::DEFAULT_SOLVER;
using tool_servers::METHODS;

// "Compile OPL model/data text to Python code." A new compiler for every call, for the
// solver as `_normalize_solver` gives it. Faults of the data name `data_file`, the file the
// data text was read from (empty: data given as text). Once `stop` is requested the compile
// ends ("the compile was cancelled").
std::string _compile_to_python(const std::string& model_text, const std::optional<std::string>& data_text,
                               const std::string& solver = std::string(DEFAULT_SOLVER),
                               const std::string& data_file = "", std::stop_token stop = {});

// "Solve a model from filesystem paths." The paths reach the front end as the host's path
// type prints them; an empty data path means no data. Through a tool call, the solve says so
// as progress, and cancelling the call ends the script's run.
host::Value solve_from_files(const std::string& model_path, const std::optional<std::string>& data_path,
                             const std::string& solver = std::string(DEFAULT_SOLVER),
                             const mcp::CallContext& call = {});

// "Solve a model provided as strings." The texts go to "model.mod" and (when there is a
// data text, even an empty one) "data.dat" in a temporary folder, gone when the call ends.
host::Value solve_from_strings(const std::string& model_text, const std::optional<std::string>& data_text,
                               const std::string& solver = std::string(DEFAULT_SOLVER),
                               const mcp::CallContext& call = {});

// "Compile a model from files into Python code." The files are read as UTF-8 text with
// line ends made "\n", the model first; an empty data path means no data. Through a tool
// call, cancelling the call ends the compile.
std::string export_py_from_files(const std::string& model_path, const std::optional<std::string>& data_path,
                                 const std::string& solver = std::string(DEFAULT_SOLVER),
                                 const mcp::CallContext& call = {});

// "Compile model/data text into Python code." The texts reach the front end unchanged; as
// above, cancelling the call ends the compile.
std::string export_py_from_strings(const std::string& model_text, const std::optional<std::string>& data_text,
                                   const std::string& solver = std::string(DEFAULT_SOLVER),
                                   const mcp::CallContext& call = {});

// "Return the Zolmo grammar file contents as a UTF-8 string." Read afresh on every call
// from "grammars/Zolmo grammar.md" beside the program (or in the source tree).
std::string read_zolmo_grammar();

// The server "Zolmo MCP" with its five tools, in this order: read_zolmo_grammar_tool,
// solve_files_tool, export_py_files_tool, solve_strings_tool, export_py_strings_tool.
const mcp::FastMCP& mcp();

}  // namespace zolmo::_compile_tools
