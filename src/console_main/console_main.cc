/*
 * Parses the program's command line, hands the parsed record to the workbench, the solve command
 * or the genai commands, and turns the ending into an exit status. Control runs from program_entry
 * to main, which builds the argument tree, parses the words and branches on the record's
 * "command". The solve command checks its paths, its size limit and the output file before any
 * compile, then streams a script or a JSON report to that file or to standard output. Refused
 * input ends with status 2 and a failed solve or export with 1, while a ParserExit passes through
 * main and becomes a status in program_entry.
 */
#include "console_main/console_main.h"

#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>

#include "console_main/genai_commands.h"
#include "frontend/compiler.h"
#include "host/errors.h"
#include "host/json.h"
#include "host/text.h"
#include "runner/child_failure.h"
#include "workbench/workbench.h"

#if defined(__APPLE__)
#include <crt_externs.h>
#endif

namespace zolmo::console_main {

// Messages quote model and data texts: their control characters are shown, not obeyed, and
// a line break inside a message cannot start a line of its own.
void print_error_line(const std::string& line) { std::cerr << host::escape_unprintable(line) << "\n" << std::flush; }

// The is_str test comes before as_str, so a value that is no text, None included, gives "scipy" as
// well. The option's default "highs" takes the same way.
std::string solver_key_for(const host::Value& solver) {
  return solver.is_str() && solver.as_str() == "gurobi" ? "gurobi" : "scipy";
}

namespace {

// The one layout shared by results_json, which builds the whole text, and by the streamed report
// of a SolveRecord, so that both paths give the same form.
host::JsonOptions report_options() {
  host::JsonOptions options;
  options.indent = 2;
  options.sort_keys = true;
  options.default_str = true;
  return options;
}

}  // namespace

std::string results_json(const host::Value& results) { return host::json_dumps(results, report_options()); }

namespace {

// The report goes to the --out-file path when one is given, else to standard output with
// one final line break, written after it: a solution's report runs to tens of megabytes,
// which the report and its break joined would copy.
void deliver_streamed(const host::Value& out_file, const host::TextSource& report) {
  // None and an empty path both count as no file here. check_out_file_given must have refused the
  // empty path earlier, or the report would go to standard output unnoticed.
  if (out_file.truthy()) {
    host::write_text_streamed(out_file.as_str(), report);
  } else {
    // The line break belongs to standard output alone; a file holds the report exactly as its
    // source wrote it.
    host::write_stdout_streamed([&report](const std::function<void(std::string_view)>& write) {
      report(write);
      write("\n");
    });
  }
}

}  // namespace

// The text is passed on as one piece by reference; it has to live until the delivery returns.
void deliver_report(const host::Value& out_file, const std::string& report) {
  deliver_streamed(out_file, [&report](const std::function<void(std::string_view)>& write) { write(report); });
}

// The JSON is rendered while the writer asks for it, so an exception raised during rendering can
// come after part of the report has gone out.
void deliver_report(const host::Value& out_file, const frontend::SolveRecord& solved) {
  deliver_streamed(out_file, [&solved](const std::function<void(std::string_view)>& write) {
    frontend::write_record_json(solved, report_options(), write);
  });
}

namespace {

// The order counts: help and error texts list the choices as given here, and the tests compare
// those texts with the host's.
const std::vector<std::string> kProviders = {"openai", "google", "ollama"};
const std::vector<std::string> kSolvers = {"highs", "gurobi"};
constexpr const char* kLlmModelHelp = "LLM model name (e.g. gpt-5)";
constexpr const char* kIterationsHelp = "Max iterations for generative loop";
constexpr const char* kSolveFailure = "Error during solve/export: ";

// The solver-API script imports the commercial solver's module first: where it is missing,
// what to install or choose instead.
std::string missing_module_hint(const std::string& solver_key, std::string_view failure) {
  // Gives an empty text for other failures, so the caller can append the result without a test of
  // its own. The hint starts with a space because it follows the failure's message directly.
  if (!runner::lacks_solver_module(solver_key, failure)) return "";
  return " Hint: the solver-API script needs the solver's Python module gurobipy: install it for the Python that "
         "runs the scripts (pip install gurobipy), export the script with --out py to run it where the module is, or "
         "solve with --solver highs.";
}

// The flag is read back in main as "debug"; the bare command without "ide" does not have it and
// starts the workbench with false.
void add_ide(SubcommandGroup& commands) {
  ArgumentParser& ide = commands.add_parser("ide", "Launch the Zolmo IDE");
  ide.add_argument("--debug").flag().help("Enable debug mode / verbose logging");
}

// The order of the calls is the order of the positionals and of the help lines: "model" has to
// precede the optional "data", so that a single word is taken as the model.
void add_solve(SubcommandGroup& commands) {
  ArgumentParser& solve = commands.add_parser("solve", "Solve a model");
  solve.add_argument("model").help("Path to model (.mod)");
  solve.add_argument("data").zero_or_one().help("Optional data (.dat)");
  solve.add_argument("--solver").choices(kSolvers).default_value("highs").help("Solver to use (default highs)");
  solve.add_argument("--out").choices({"json", "py"}).default_value("json").help("Output format");
  solve.add_argument("--out-file").help("Write output to file instead of stdout");
  // Has no default value, so an option left out stays None and read_size_limit can tell it from a
  // given number. The figure in the help follows the front end's constant.
  solve.add_argument("--size-limit")
      .integer()
      .help("Refuse models with more columns, rows or loop index combinations than this (default: one per " +
            std::to_string(frontend::kMemoryBytesPerUnit) + " bytes of the memory available)");
}

// The provider may be left out and is then "openai"; a word that is given must be one of
// kProviders.
void add_list_commands(SubcommandGroup& genai) {
  ArgumentParser& models = genai.add_parser("list-models", "List LLM models");
  models.add_argument("provider").zero_or_one().choices(kProviders).default_value("openai");
  models.add_argument("--prefix").help("Optional prefix filter for model listing");
  genai.add_parser("list-methods", "List generative methods");
}

// The prompt and the two files that "generate" writes and "ask" reads, then the model name.
void add_prompt_and_files(ArgumentParser& parser, const char* prompt_help, const char* model_help,
                          const char* data_help) {
  // The callers add their own options after these four, which fixes the order in the help text.
  // Both files are required, so a missing one is already a usage error in the parser.
  parser.add_argument("prompt").help(prompt_help);
  parser.add_argument("--model-file").required().help(model_help);
  parser.add_argument("--data-file").required().help(data_help);
  parser.add_argument("--llm-model").help(kLlmModelHelp);
}

void add_generate(SubcommandGroup& genai) {
  ArgumentParser& generate = genai.add_parser("generate", "Generate model+data from a prompt");
  add_prompt_and_files(generate, "Prompt for generation", "Path to write generated model (.mod)",
                       "Path to write generated data (.dat)");
  generate.add_argument("--provider").choices(kProviders).help("LLM provider to use for generation");
  generate.add_argument("--iterations").integer().default_value(5).help(kIterationsHelp);
  generate.add_argument("--out-file").help("Write generation statistics to file");
}

// Declares its prompt and model name itself instead of calling add_prompt_and_files: it takes no
// file paths, and its help lists --provider before --llm-model.
void add_insight(SubcommandGroup& genai) {
  ArgumentParser& insight =
      genai.add_parser("insight", "Generate, solve, and summarise solution in lay terms (markdown)");
  insight.add_argument("prompt").help("Prompt for insight generation");
  insight.add_argument("--provider").choices(kProviders).help("LLM provider to use for generation/feedback");
  insight.add_argument("--llm-model").help(kLlmModelHelp);
  insight.add_argument("--iterations").integer().default_value(5).help(kIterationsHelp);
  insight.add_argument("--solver").choices(kSolvers).default_value("highs").help(
      "Solver to use for solving the generated model");
  insight.add_argument("--out-file").help("Write markdown insight to file instead of stdout");
}

void add_ask(SubcommandGroup& genai) {
  ArgumentParser& ask = genai.add_parser("ask", "Ask for feedback on an existing model+data");
  add_prompt_and_files(ask, "Prompt for feedback", "Path to model (.mod)", "Path to data (.dat)");
  ask.add_argument("--provider").choices(kProviders).help("LLM provider to use");
  ask.add_argument("--out-file").help("Write feedback JSON to file");
}

// The second word is stored under "genai_cmd", apart from "command", so main can branch on the
// first level alone. "genai" without a second word parses too, and its record goes to
// run_genai_command like the others.
void add_genai(SubcommandGroup& commands) {
  ArgumentParser& genai = commands.add_parser("genai", "Generative AI utilities");
  SubcommandGroup& genai_commands = genai.add_subcommands("genai_cmd");
  add_list_commands(genai_commands);
  add_generate(genai_commands);
  add_insight(genai_commands);
  add_ask(genai_commands);
}

// The running process's arguments after the program name.
std::vector<std::string> process_arguments() {
#if defined(__APPLE__)
  // The count includes the program name, which is skipped; with a count of 0 the range stays empty
  // instead of starting past its end.
  int count = *_NSGetArgc();
  char** words = *_NSGetArgv();
  return std::vector<std::string>(words + (count > 0 ? 1 : 0), words + count);
#else
  // Linux gives the arguments as one block in which each ends with a NUL byte. When the file
  // cannot be opened the block is empty and no words are returned, which main treats like a call
  // without arguments.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  std::size_t start = 0;
  // For `zolmo\0ide\0`, ten bytes long, the words are cut at 0 to 5 and 6 to 9, and `start`
  // becomes 10 and ends the loop, so the closing NUL adds no empty word. Two NULs in a row do give
  // an empty word, which keeps an argument given as an empty text.
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    // A last word without its NUL is taken up to the end of the block.
    if (end == std::string::npos) end = all.size();
    words.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  // Drops the program name; the test is needed because erasing from an empty vector is undefined.
  if (!words.empty()) words.erase(words.begin());
  return words;
#endif
}

// The ending when no branch takes the parsed command.
int unknown_command() {
  // The same status as a usage error, here returned and not thrown as ParserExit.
  print_error_line("Unknown command");
  return 2;
}

// The existence test of a model or data file ("model" or "data"): 0 when it exists, else
// the status after its error line. A path whose existence cannot be decided (no
// permission to search a folder on the way, a loop of symbolic links) is reported with
// the status of a missing one and the operating system's reason.
int check_exists(const std::string& path, const std::string& which) {
  try {
    if (host::path_exists(path)) return 0;
  } catch (const std::exception& e) {
    // The exception ends here, so the caller sees a plain status and the message names which of
    // the two files was meant.
    print_error_line("Error: cannot reach the " + which + " file: " + e.what());
    return 2;
  }
  print_error_line("Error: " + which + " file not found: " + path);
  return 2;
}

// Sets the --size-limit value given (none: the compile fits the default to the memory);
// false after the error line for one below 1.
bool read_size_limit(const host::Value& args, frontend::CompileOptions& options) {
  host::Value limit = args.get("size_limit");
  if (limit.is_none()) return true;
  // Tested before the cast below: as an unsigned number, -1 would turn into 18446744073709551615
  // and be as good as no limit.
  if (limit.as_int() < 1) {
    print_error_line("Error: --size-limit must be at least 1, not " + host::str(limit));
    return false;
  }
  options.size_limit = frontend::SizeLimit::given(static_cast<std::uint64_t>(limit.as_int()));
  return true;
}

// Runs from the cheap checks to the costly work: empty path, existence of the inputs, clash with
// the output file, size limit, then the try block. A check that fails returns 2 at once, after its
// own error line; an exception inside the try block returns 1.
int run_solve_command(const host::Value& args) {
  // An empty path would be read as the working folder ("Is a directory: '.'").
  if (args.at("model").as_str().empty()) {
    print_error_line("Error: the model file's path is empty: give the path of a model file (.mod)");
    return 2;
  }
  const std::string model_path = host::path_text(args.at("model").as_str());
  std::optional<std::string> data_path;
  // Data given as an empty text counts as no data file, whereas an empty model path is refused
  // above.
  if (host::Value data = args.get("data"); data.truthy()) data_path = host::path_text(data.as_str());
  if (int status = check_exists(model_path, "model")) return status;
  if (data_path) {
    if (int status = check_exists(*data_path, "data")) return status;
  }
  if (int status = check_output_path(args.get("out_file"), model_path, data_path)) return status;
  frontend::CompileOptions options;
  if (!read_size_limit(args, options)) return 2;
  const std::string solver_key = solver_key_for(args.get("solver"));
  try {
    // Inside the try block, so an output file that cannot be written is reported with the solve
    // prefix and status 1, but before time is spent on the solve.
    check_report_writable(args.get("out_file"));
    if (args.get("out") == host::Value("py")) {
      deliver_script(args.get("out_file"), model_path, data_path, solver_key, options);
    } else {
      // The solve runs to its end before deliver_report is entered, so a failed solve writes
      // nothing to the output. The temporary record lives until the call returns, which the
      // streaming needs because it holds a reference.
      deliver_report(args.get("out_file"), frontend::solve_record(model_path, data_path, solver_key, {}, options));
    }
    return 0;
  } catch (const std::bad_alloc&) {
    // This handler must stand before the one for std::exception, from which std::bad_alloc
    // derives; its own text would tell the user nothing about the model's size.
    print_error_line(kSolveFailure + std::string("Out of memory: the model is too large for this machine"));
    return 1;
  } catch (const std::exception& e) {
    print_error_line(kSolveFailure + std::string(e.what()) + missing_module_hint(solver_key, e.what()));
    return 1;
  }
}

}  // namespace

// Passes None and any non-empty text; whether that path can be written is left to
// check_report_writable.
int check_out_file_given(const host::Value& out_file) {
  if (!out_file.is_str() || !out_file.as_str().empty()) return 0;
  print_error_line("Error: --out-file is empty: give the path of a file, or leave the option out to print to standard output");
  return 2;
}

void check_report_writable(const host::Value& out_file) {
  if (out_file.truthy()) host::check_writable(out_file.as_str());
}

int check_output_path(const host::Value& out_file, const std::string& model_path,
                      const std::optional<std::string>& data_path) {
  if (int status = check_out_file_given(out_file)) return status;
  // Must follow the check above: an empty text is not truthy either and would otherwise leave here
  // with 0.
  if (!out_file.truthy()) return 0;
  for (const auto& [which, input] : {std::pair<std::string, std::optional<std::string>>{"model", model_path},
                                     {"data", data_path}}) {
    // Stops at the first clash, the model before the data; a missing data file has no value and is
    // skipped. `solve m.mod --out-file m.mod` ends here with 2.
    if (input && host::same_file(out_file.as_str(), *input)) {
      print_error_line("Error: --out-file would overwrite the " + which + " file: " + *input);
      return 2;
    }
  }
  return 0;
}

// The groups are added in the order in which the help lists them. Streams passed in must outlive
// the parse, since help and error texts are written to them then.
std::unique_ptr<ArgumentParser> build_argument_tree(ParserStreams streams) {
  auto parser = std::make_unique<ArgumentParser>("zolmo", "Zolmo command-line interface", streams);
  SubcommandGroup& commands = parser->add_subcommands("command");
  add_ide(commands);
  add_solve(commands);
  add_genai(commands);
  return parser;
}

std::string _read_text(const std::string& path) { return host::read_user_text(path); }

void _write_text(const std::string& path, const std::string& text) { host::write_text(path, text); }

// Returns the whole record in memory; the solve subcommand goes through frontend::solve_record
// instead, whose solution can be written out piecewise.
host::Value _run_solve(const std::string& model_path, const std::optional<std::string>& data_path,
                       const std::string& solver_key, const frontend::CompileOptions& options) {
  return frontend::solve(model_path, data_path, solver_key, {}, options);
}

void _export_py(const std::string& model_path, const std::optional<std::string>& data_path,
                const std::string& solver_key, const frontend::CompileOptions& options,
                const std::function<void(std::string_view)>& write) {
  // Both files are read before the compiler is called, so an unreadable one raises before the
  // first piece reaches `write`. If both are unreadable, the model's error is the one reported.
  std::string model_text = _read_text(model_path);
  std::optional<std::string> data_text;
  // A copy, because the caller's options are const and the data file's path has to be added;
  // without data, `data_file` stays as the caller set it.
  frontend::CompileOptions named = options;
  if (data_path) {
    data_text = _read_text(*data_path);
    named.data_file = *data_path;
  }
  frontend::OPLCompiler().write_script(model_text, data_text, solver_key, named, write);
}

void deliver_script(const host::Value& out_file, const std::string& model_path,
                    const std::optional<std::string>& data_path, const std::string& solver_key,
                    const frontend::CompileOptions& options) {
  // Nothing is read or compiled yet: the work starts when one of the writers below calls `source`.
  // Its captures are references to this function's parameters, so it must not be kept beyond the
  // call.
  const host::TextSource source = [&](const std::function<void(std::string_view)>& write) {
    _export_py(model_path, data_path, solver_key, options, write);
  };
  // Chooses the target by the same rule as deliver_streamed, with the final line break for
  // standard output alone; a change to that rule has to be made in both places.
  if (out_file.truthy()) {
    host::write_text_streamed(out_file.as_str(), source);
  } else {
    host::write_stdout_streamed([&source](const std::function<void(std::string_view)>& write) {
      source(write);
      write("\n");
    });
  }
}

// An absent `argv` means the process's own arguments, while an empty vector means no arguments at
// all and starts the workbench. ParserExit and other exceptions that no branch handles leave this
// function for program_entry.
int main(std::optional<std::vector<std::string>> argv) {
  std::unique_ptr<ArgumentParser> parser = build_argument_tree();
  host::Value args = parser->parse_args(argv ? *argv : process_arguments());
  host::Value command = args.get("command");
  if (command.is_none()) return workbench::run_workbench(false);
  if (command == host::Value("ide")) return workbench::run_workbench(args.get("debug").truthy());
  if (command == host::Value("solve")) return run_solve_command(args);
  if (command == host::Value("genai")) {
    // An empty optional means that no genai command took the record; control then falls through to
    // the unknown-command ending and status 2.
    if (std::optional<int> status = run_genai_command(args)) return *status;
  }
  return unknown_command();
}

int program_entry() {
  // A reader that closes the pipe early must turn into a reported write failure, not a
  // silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    // Name lookup finds this namespace's main, whose default argument makes it read the process's
    // arguments.
    return main();
  } catch (const ParserExit& exit) {
    // The parser has written its help or usage text already, so nothing is printed here and only
    // the status is passed on: 0 after help, 2 after a usage error.
    return exit.status();
  } catch (const host::Exception& e) {
    // Puts the exception's own type name in front, where the next handler has just the word
    // "Exception". Failures of the solve itself do not get here, as run_solve_command turns them
    // into a status.
    print_error_line(std::string(e.type_name()) + ": " + e.text());
  } catch (const std::exception& e) {
    print_error_line(std::string("Exception: ") + e.what());
  }
  // Reached only after one of the two handlers that print an error line, since the other paths
  // have returned.
  return 1;
}

}  // namespace zolmo::console_main
