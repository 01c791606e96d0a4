#include "console_main/genai_commands.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "console_main/console_main.h"
#include "genai/genai.h"
#include "genai/key_redaction.h"
#include "host/clock.h"
#include "host/errors.h"
#include "host/files.h"
#include "host/json.h"
#include "host/text.h"

namespace zolmo::console_main {

namespace {

namespace fs = std::filesystem;

constexpr int kListingFailed = 3;
constexpr int kGenerationFailed = 4;
constexpr int kSolveFailed = 1;
// As for an argument that names nothing, or for any error that leaves the command line.
constexpr int kUsageError = 2;
constexpr int kSetUpFailed = 1;

constexpr const char* kTranslationRequest =
    "Translate the following optimization solution into clear, non-technical language targeting a lay user. "
    "Include key findings and suggested next steps.\n\nSolution:\n";

// What the genai commands print or write has every configured key taken out: a prompt, a
// file the user named or an address may quote one.
void print_error(const std::string& line) { print_error_line(genai::without_configured_keys(line)); }

void deliver(const host::Value& out_file, const std::string& report) {
  deliver_report(out_file, genai::without_configured_keys(report));
}

// An optional argument that counts only when it is non-empty text.
std::optional<std::string> given(const host::Value& value) {
  if (value.truthy()) return value.as_str();
  return std::nullopt;
}

genai::GenerateOptions generate_options(const host::Value& args) {
  genai::GenerateOptions options;
  options.model_name = given(args.get("llm_model"));
  options.llm_provider = given(args.get("provider"));
  host::Value iterations = args.get("iterations");
  options.iterations = iterations.is_none() ? 5 : iterations.as_int();
  options.return_statistics = true;
  return options;
}

genai::FeedbackOptions feedback_options(const host::Value& args) {
  genai::FeedbackOptions options;
  options.model_name = given(args.get("llm_model"));
  options.llm_provider = given(args.get("provider"));
  return options;
}

int list_models(const host::Value& args) {
  const std::string provider = args.get("provider").as_str();
  try {
    auto list = provider == "openai"   ? genai::list_openai_models
                : provider == "google" ? genai::list_gemini_models
                                       : genai::list_ollama_models;
    std::string lines;
    // A name is the provider's text: a terminal shows its control characters, never obeys them.
    for (const std::string& name : list(given(args.get("prefix")))) {
      lines += (lines.empty() ? "" : "\n") + host::escape_unprintable(name);
    }
    host::write_stdout(genai::without_configured_keys(lines + "\n"));
    return 0;
  } catch (const std::exception& e) {
    print_error("Error listing models for " + provider + ": " + e.what());
    return kListingFailed;
  }
}

int list_methods() {
  std::string lines;
  for (const genai::MethodName& method : genai::METHODS) {
    lines += std::string(method.label) + ": " + std::string(method.key) + "\n";
  }
  host::write_stdout(lines);
  return 0;
}

using PackageCall = std::function<host::Value(const std::string&, const std::string&, const std::string&)>;
// Why a record the call returned tells of a failure; none when it tells of none.
using FailureOf = std::optional<std::string> (*)(const host::Value&);

int package_call_failed(const char* call_name, const std::string& why) {
  print_error(std::string("Error during ") + call_name + ": " + why);
  return kGenerationFailed;
}

// generate and ask: a package call on the prompt and the two files, its record reported as
// JSON; on failure the call's name, and status 4. A record that tells of a failure is
// reported whole too, and then the failure.
int report_package_call(const host::Value& args, const char* call_name, const PackageCall& call,
                        FailureOf failure_of = nullptr) {
  const std::string prompt = args.at("prompt").as_str();
  const std::string model_file = args.at("model_file").as_str();
  const std::string data_file = args.at("data_file").as_str();
  const host::Value out_file = args.get("out_file");
  if (int status = check_output_path(out_file, model_file, data_file)) return status;
  try {
    check_report_writable(out_file);
    host::Value record = call(prompt, model_file, data_file);
    deliver(out_file, results_json(record));
    if (std::optional<std::string> failure = failure_of ? failure_of(record) : std::nullopt) {
      return package_call_failed(call_name, *failure);
    }
    return 0;
  } catch (const std::exception& e) {
    return package_call_failed(call_name, e.what());
  }
}

// The files a generation writes must be named before the provider is asked, as the report's
// file must.
int check_generated_files_named(const host::Value& args) {
  for (const auto& [option, key] : {std::pair{"--model-file", "model_file"}, std::pair{"--data-file", "data_file"}}) {
    if (args.at(key).as_str().empty()) {
      print_error(std::string("Error: ") + option + " is empty: give the path of the file to write");
      return kUsageError;
    }
  }
  return 0;
}

int generate(const host::Value& args) {
  if (int status = check_generated_files_named(args)) return status;
  return report_package_call(
      args, "generative_solve",
      [&](const std::string& prompt, const std::string& model, const std::string& data) {
        return genai::generative_solve(prompt, model, data, generate_options(args));
      },
      genai::generation_failure);
}

int ask(const host::Value& args) {
  // A question about no model is a slip of the caller's (an unset variable), not a question.
  if (args.at("model_file").as_str().empty()) {
    print_error("Error: --model-file is empty: give the path of the model to ask about");
    return kUsageError;
  }
  return report_package_call(args, "generative_feedback", [&](const std::string& prompt, const std::string& model,
                                                              const std::string& data) {
    return genai::generative_feedback(prompt, model, data, feedback_options(args));
  });
}

struct GeneratedFiles {
  std::string model_path;
  std::string data_path;
};

// The folder in the working directory that the generated files go into, made when missing.
fs::path work_folder() {
  const fs::path folder = fs::current_path() / "tmp";
  std::error_code error;
  fs::create_directories(folder, error);
  if (!error) return folder;
  std::error_code unreadable;
  const bool in_the_way = fs::exists(folder, unreadable) && !fs::is_directory(folder, unreadable);
  throw host::OSError("insight needs the folder " + host::quote(folder.string()) +
                      " for the generated model and data, and cannot make it: " +
                      (in_the_way ? "a file of that name is in the way" : error.message()));
}

// The first pair of free names in `folder` for the stamp, claimed by making the files, so
// that two runs started in the same second in one folder never take the same names.
GeneratedFiles claim_generated_files(const fs::path& folder, const std::string& stamp) {
  const std::vector<std::string> claimed =
      host::claim_free_names((folder / ("gen_zolmo_" + stamp)).string(), {".mod", ".dat"});
  return {claimed[0], claimed[1]};
}

// Provider text for the report: its line breaks and tabs kept, every other control character
// (and any byte that is not UTF-8) written as messages write it, so that the report cannot
// clear or retitle the terminal it is printed on.
std::string with_controls_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const bool malformed = host::utf8_sequence_length(text, start) == 0;
    const char32_t cp = host::next_code_point(text, pos);
    const std::string_view character = text.substr(start, pos - start);
    const bool control = (cp < 0x20 && cp != '\n' && cp != '\t') || (cp >= 0x7F && cp <= 0x9F);
    if (malformed || control) {
      out += host::escape_unprintable(character);
    } else {
      out.append(character);
    }
  }
  return out;
}

// The insight text: the record's "feedback", else its "summary", else the whole record;
// any other value by its text. An entry that is not text is shown as JSON, not refused.
std::string insight_text(const host::Value& feedback) {
  if (!feedback.is_dict()) return host::str(feedback);
  for (const char* key : {"feedback", "summary"}) {
    host::Value entry = feedback.get(key);
    if (entry.truthy()) return entry.is_str() ? entry.as_str() : results_json(entry);
  }
  host::JsonOptions options;
  options.indent = 2;
  options.default_str = true;
  return host::json_dumps(feedback, options);
}

int set_up_failed(const std::string& why) {
  print_error("Error: " + why);
  return kSetUpFailed;
}

int insight(const host::Value& args) {
  const host::Value out_file = args.get("out_file");
  if (int status = check_out_file_given(out_file)) return status;
  const std::string prompt = args.at("prompt").as_str();
  const std::string solver_key = solver_key_for(args.get("solver"));
  try {
    check_report_writable(out_file);
  } catch (const std::exception& e) {
    return set_up_failed(std::string("--out-file cannot be written: ") + e.what());
  }
  GeneratedFiles files;
  try {
    files = claim_generated_files(work_folder(), host::local_time_text("%Y-%m-%d_%H-%M-%S"));
  } catch (const std::exception& e) {
    return set_up_failed(e.what());
  }
  // A model that does not compile after the last round is the generation's failure, not the
  // solve's: its files stay for the user to mend.
  std::optional<std::string> generation_error;
  try {
    host::Value statistics = genai::generative_solve(prompt, files.model_path, files.data_path, generate_options(args));
    generation_error = genai::generation_failure(statistics);
  } catch (const std::exception& e) {
    // Names claimed for a generation that wrote nothing into them are given back.
    host::release_unwritten({files.model_path, files.data_path});
    generation_error = e.what();
  }
  if (generation_error) {
    print_error("Error during generation: " + *generation_error);
    return kGenerationFailed;
  }
  host::Value results;
  try {
    results = _run_solve(files.model_path, files.data_path, solver_key);
  } catch (const std::exception& e) {
    print_error(std::string("Error solving generated model: ") + e.what());
    return kSolveFailed;
  }
  host::Value feedback;
  try {
    feedback = genai::generative_feedback(kTranslationRequest + results_json(results), files.model_path,
                                          files.data_path, feedback_options(args));
  } catch (const std::exception& e) {
    print_error(std::string("Error during feedback/translation: ") + e.what());
    return kGenerationFailed;
  }
  std::string md = "# GenAI Insight\n\n## Problem Description\n\n" + prompt + "\n\n## Insight\n\n" +
                   with_controls_escaped(insight_text(feedback)) + "\n";
  deliver(out_file, md);
  return 0;
}

}  // namespace

std::optional<int> run_genai_command(const host::Value& args) {
  host::Value subcommand = args.get("genai_cmd");
  if (subcommand == host::Value("insight")) return insight(args);
  if (subcommand == host::Value("list-models")) return list_models(args);
  if (subcommand == host::Value("list-methods")) return list_methods();
  if (subcommand == host::Value("generate")) return generate(args);
  if (subcommand == host::Value("ask")) return ask(args);
  return std::nullopt;
}

}  // namespace zolmo::console_main
