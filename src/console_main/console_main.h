// The command line `zolmo`: its argument tree, the entry `main` that parses and dispatches,
// and the solve subcommand that solves a model or exports its script.
#pragma once

#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console_main/arg_tree.h"
#include "frontend/compiler.h"
#include "host/files.h"
#include "host/value.h"

namespace zolmo::console_main {

// The whole argument tree of the program "zolmo": "ide", "solve" and "genai" with its five
// subcommands, every option with its help text.
std::unique_ptr<ArgumentParser> build_argument_tree(ParserStreams streams = {});

// The command line's whole-file reader: host::read_user_text.
std::string _read_text(const std::string& path);
// The command line's whole-file writer: host::write_text.
void _write_text(const std::string& path, const std::string& text);

// Solves the model file (and data file, when given) through the front end with the front
// end's solver key ("scipy" or "gurobi") and returns the results record.
host::Value _run_solve(const std::string& model_path, const std::optional<std::string>& data_path,
                       const std::string& solver_key, const frontend::CompileOptions& options = {});

// The generated script for the model (and data) file, handed to `write` in pieces as the
// generator renders them: the model is read before the data.
void _export_py(const std::string& model_path, const std::optional<std::string>& data_path,
                const std::string& solver_key, const frontend::CompileOptions& options,
                const std::function<void(std::string_view)>& write);
// The script of --out py, written to the --out-file path or to standard output with one
// final line break as it is rendered: a large model's script is never held whole.
void deliver_script(const host::Value& out_file, const std::string& model_path,
                    const std::optional<std::string>& data_path, const std::string& solver_key,
                    const frontend::CompileOptions& options);

// An --out-file given as the empty text names no file: 0 when it is not that, else 2 after
// the error line (taking it for no --out-file would print what was meant for a file).
int check_out_file_given(const host::Value& out_file);

// The output file must be given (check_out_file_given) and must not be the model or the data file (one that exists, or that a
// generation will write): the report would replace the very text it is about. 0, or 2
// after the error line.
int check_output_path(const host::Value& out_file, const std::string& model_path,
                      const std::optional<std::string>& data_path);

// The work behind a report (a solve, the provider's answer) is lost when the report cannot
// be written, so its --out-file is tried before the work starts: the OSError write_text
// would raise, raised without writing.
void check_report_writable(const host::Value& out_file);

// One error line on standard error.
void print_error_line(const std::string& line);

// The front end's solver key for the --solver value: "gurobi" stays, anything else is "scipy".
std::string solver_key_for(const host::Value& solver);

// The JSON report of a record: indent 2, keys sorted at every level, ASCII, values without
// a JSON form as their text.
std::string results_json(const host::Value& results);

// The report goes to the --out-file path when one is given, else to standard output with
// one final line break.
void deliver_report(const host::Value& out_file, const std::string& report);
// The same for the report of a record whose large solution came back apart from it, written
// entry by entry as it goes out.
void deliver_report(const host::Value& out_file, const frontend::SolveRecord& solved);

// Parses `argv` (the arguments after the program name; none: the running process's own),
// runs one subcommand and returns the exit status: 0 success (a results record or a script
// was produced, whatever the record's status says), 1 solve or export failure, 2 a model or
// data file that cannot be found, an output file that would overwrite one of them, or an
// unknown command, 3 model listing failure, 4 generation, feedback or translation failure.
// Help and usage errors end the call with
// ParserExit (status 0 or 2) once their texts are written.
int main(std::optional<std::vector<std::string>> argv = std::nullopt);

// The program `zolmo`: main on the process's arguments, its result as the exit status.
int program_entry();

}  // namespace zolmo::console_main
