// The seven generative methods. Each is a module of the package, "zolmo.genai." followed by
// its key, with the same two calls: generate a model and its data from a prompt, and give
// feedback on an existing model. They share one loop (ask for a model, compile it with the
// front end, feed the compiler's message back) and differ in how they ask.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "genai/methods.h"
#include "genai/prompt_input.h"
#include "host/files.h"
#include "host/value.h"

namespace zolmo::genai {

// Called with one line of progress at a time, on the thread that runs the call.
using ProgressFn = std::function<void(const std::string&)>;

// How a generation's files reach the disk: by their paths (host::write_text) unless the
// caller confines where they go and writes them its own way.
class FileWriter {
 public:
  virtual ~FileWriter() = default;
  // Whether something is at `path`.
  virtual bool exists(const std::string& path) const = 0;
  // The whole text at `path`, or the file as it was (host::write_text).
  virtual void write(const std::string& path, const std::string& text) const = 0;
  // Removes the file at `path`; quietly nothing when that fails.
  virtual void remove(const std::string& path) const = 0;
};

struct GenerateOptions {
  std::optional<std::string> model_name;    // none or empty: the provider's default model
  std::optional<std::string> llm_provider;  // none or empty: "openai"; "gemini" means "google"
  std::int64_t iterations = 5;              // compile rounds at most, at least 1
  bool return_statistics = false;           // the statistics record instead of a short assessment
  ProgressFn progress;
  // Once requested, no further request goes to the provider and the one under way is
  // abandoned: the call raises RuntimeError.
  std::stop_token stop;
  // Writes the files when the provider has long been asked; none: by their paths. What it
  // throws ends the call.
  const FileWriter* writer = nullptr;
};

struct FeedbackOptions {
  std::optional<std::string> model_name;
  std::optional<std::string> llm_provider;
  ProgressFn progress;
  std::stop_token stop;  // as for GenerateOptions
  // The largest model or data file read and sent; a larger one is refused before it is read.
  std::uint64_t file_limit = host::kReadLimitBytes;
};

inline constexpr std::string_view DEFAULT_METHOD_MODULE = "zolmo.genai.zolmo_generative";

class Strategy;

class MethodModule {
 public:
  using StrategyFactory = std::unique_ptr<Strategy> (*)();
  MethodModule(MethodName method, StrategyFactory make_strategy);

  // "zolmo.genai." + key; also the name of the logger the module writes to.
  const std::string& name() const { return name_; }
  std::string_view key() const { return method_.key; }
  std::string_view label() const { return method_.label; }

  // Writes a model and its data, generated from the prompt, to the two paths (UTF-8, each
  // file whole or not at all) and returns the statistics record (with return_statistics)
  // or a one-line assessment. The last attempt is written even when no round compiled; the
  // statistics say so. Blocks until done; safe on any thread.
  //
  // Statistics: "method", "provider", "model_name", "rounds", "max_rounds", "compiled",
  // "last_error" (None when it compiled), "history" (per round: "round", "compiled",
  // "error"), "llm_calls", "prompt_tokens", "completion_tokens", "total_tokens" (None when
  // the provider reports none), "elapsed_seconds", "model_path", "data_path".
  //
  // Raises, before anything is sent, ValueError for an empty prompt, fewer than one round, an
  // empty path or two paths that name one file, and the OSError a write to either path would meet (a
  // missing folder, no permission); later the provider errors of ChatClient, and
  // RuntimeError when no reply held a model.
  host::Value generative_solve(const PromptInput& prompt, const std::string& model_path, const std::string& data_path,
                               const GenerateOptions& options = {}) const;

  // Answers the prompt about the model and data files (either may be absent) and returns
  // {"feedback": text, "revised_model": text, "revised_data": text, "revision_compiles":
  // bool or None, "revision_error": text or None}; "revised_model" and "revised_data" are
  // there only when the reply proposes that text changed. A revision is proposed in a
  // block marked as a model or as data, or in a block without a mark that holds a whole
  // model that compiles; any other block stays in the feedback. A proposed revision is
  // compiled and, when it fails, sent back for correction twice at most. Raises ValueError
  // for an empty prompt, the errors of reading the files and the provider errors.
  host::Value generative_feedback(const PromptInput& prompt, const std::optional<std::string>& model_path,
                                  const std::optional<std::string>& data_path,
                                  const FeedbackOptions& options = {}) const;

 private:
  MethodName method_;
  StrategyFactory make_strategy_;
  std::string name_;
};

// What a statistics record of generative_solve tells of a generation that ended without a
// model that compiles: "the model does not compile after 2 rounds; the compiler's last
// message: ..."; none when its model compiles.
std::optional<std::string> generation_failure(const host::Value& statistics);

// The method module of that dotted name, the same object on every call;
// ModuleNotFoundError "No module named '<name>'" for any other name.
const MethodModule& import_module(std::string_view dotted_name);

}  // namespace zolmo::genai
