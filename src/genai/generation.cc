// The loop every method shares, and what one call of a method keeps while it runs.
#include <cstdio>

#include "frontend/compiler.h"
#include "genai/key_redaction.h"
#include "genai/reply_blocks.h"
#include "genai/strategy.h"
#include "host/errors.h"
#include "host/files.h"
#include "host/text.h"

namespace zolmo::genai {

namespace {

using host::Value;
using Role = ChatMessage::Role;

constexpr int kRevisionRepairs = 2;
constexpr std::size_t kLoggedReplyLimit = 4000;

constexpr std::string_view kWriterIntro =
    "You are an expert in mathematical optimisation who writes models in Zolmo, a subset of the OPL modelling "
    "language. A compiler checks every model you write: it accepts exactly the language that the grammar document "
    "below describes, and nothing else.";

constexpr std::string_view kWriterFormat =
    "Answer format: put the complete model in one fenced block that opens with ```zolmo and its complete data in "
    "one fenced block that opens with ```zolmo-data. Declare data that the problem gives in the model with `= ...;` "
    "and give the values in the data block; leave the data block empty when the model states every value itself. "
    "Always give both blocks whole, never a fragment or a list of changes.";

constexpr std::string_view kReviewerIntro =
    "You are an expert in mathematical optimisation who reviews models written in Zolmo, a subset of the OPL "
    "modelling language, and explains them to the people who use them. The compiler accepts exactly the language "
    "that the grammar document below describes, and nothing else.";

constexpr std::string_view kReviewerFormat =
    "Answer the question in plain prose. Only when the question asks for a change, or when you find a fault, add "
    "the complete revised model in one fenced block that opens with ```zolmo and, when the data changes, the "
    "complete revised data in one fenced block that opens with ```zolmo-data; otherwise add no such block.";

std::string grammar_document() { return host::read_text(host::resource_path("grammars/Zolmo grammar.md")); }

std::string system_text(std::string_view intro, std::string_view guidance, std::string_view format) {
  return std::string(intro) + "\n\nHow to work: " + std::string(guidance) + "\n\n" + std::string(format) +
         "\n\nGrammar document:\n\n" + grammar_document();
}

std::string fenced(std::string_view tag, const std::string& text) {
  return "```" + std::string(tag) + "\n" + text + (text.empty() || text.ends_with('\n') ? "" : "\n") + "```";
}

std::string read_optional(const std::optional<std::string>& path, std::uint64_t limit) {
  return path && !path->empty() ? host::read_user_text(*path, limit) : std::string();
}

// Whether a revision differs from the current text by more than trailing blanks: a reply
// that repeats the model unchanged proposes nothing.
bool changes(const std::optional<std::string>& revised, const std::string& current) {
  return revised && host::rstrip(*revised) != host::rstrip(current);
}

bool proposes_change(const Attempt& revision) { return revision.model || !revision.data.empty(); }

// A correction replaces the parts it gives whole; a part it gives back as the file has it
// withdraws that part of the revision, which then proposes no change to it.
void take_correction(Attempt& revision, const Attempt& corrected, const std::string& model_text,
                     const std::string& data_text) {
  if (corrected.model) revision.model = changes(corrected.model, model_text) ? corrected.model : std::nullopt;
  if (!corrected.data.empty()) revision.data = changes(corrected.data, data_text) ? corrected.data : std::string();
  revision.reply = corrected.reply;
  revision.cut_off = corrected.cut_off;
}

Value optional_count(const std::optional<std::int64_t>& n) { return n ? Value(*n) : Value(); }

// The model a reply to a request for one proposes: its marked model block, else its first
// block without a mark; a block that holds nothing but white space proposes none.
std::optional<std::string> requested_model(const ReplyBlocks& blocks) {
  std::optional<std::string> model = blocks.model || blocks.unmarked.empty() ? blocks.model : blocks.unmarked.front();
  if (model && host::strip(*model).empty()) return std::nullopt;
  return model;
}

// Generation is spent only on files it can keep: two distinct files, each named and writable.
void require_output_paths(const std::string& model_path, const std::string& data_path) {
  for (const auto& [which, path] : {std::pair{"model", &model_path}, std::pair{"data", &data_path}}) {
    if (path->empty()) throw host::ValueError("the path of the " + std::string(which) + " file to write is empty");
  }
  if (host::same_file(model_path, data_path)) {
    throw host::ValueError("the model and its data would be written to one file: " + host::quote(model_path) +
                           " and " + host::quote(data_path));
  }
  host::check_writable(model_path);
  host::check_writable(data_path);
}

// The files by their paths.
class PathWriter : public FileWriter {
 public:
  bool exists(const std::string& path) const override { return host::path_exists(path); }
  void write(const std::string& path, const std::string& text) const override { host::write_text(path, text); }
  void remove(const std::string& path) const override { std::remove(path.c_str()); }
};

// Both files, each whole; a data file this call created goes again when the model cannot
// be written, so that a failure leaves no half pair behind.
void write_model_and_data(const FileWriter& writer, const std::string& model_path, const std::string& model,
                          const std::string& data_path, const std::string& data) {
  bool data_existed = writer.exists(data_path);
  writer.write(data_path, data);
  try {
    writer.write(model_path, model);
  } catch (...) {
    if (!data_existed) writer.remove(data_path);
    throw;
  }
}

struct Outcome {
  Attempt attempt;
  // The last attempt that held a model: a later reply without one leaves it the attempt
  // to keep.
  std::optional<Attempt> proposed;
  std::int64_t rounds = 0;
  std::optional<std::string> last_error;
  Value history = Value::list();
};

Outcome run_rounds(Run& run, Strategy& strategy, std::int64_t max_rounds) {
  Outcome outcome;
  for (std::int64_t round = 1;; ++round) {
    std::string where = "Round " + std::to_string(round) + " of " + std::to_string(max_rounds);
    run.progress(where + " begins.");
    outcome.attempt = round == 1 ? strategy.first_attempt(run) : strategy.repair(run, outcome.attempt, *outcome.last_error);
    outcome.rounds = round;
    if (outcome.attempt.model) outcome.proposed = outcome.attempt;
    outcome.last_error = run.compile_error(outcome.attempt);
    outcome.history.list_items().push_back(Value::dict(
        {{"round", round}, {"compiled", !outcome.last_error}, {"error", outcome.last_error ? Value(*outcome.last_error) : Value()}}));
    if (!outcome.last_error) {
      run.progress(where + ": the model compiles.");
      return outcome;
    }
    run.progress(where + ": the compiler reports: " + *outcome.last_error);
    if (round >= max_rounds) return outcome;
  }
}

Value statistics(const MethodModule& method, const Run& run, const Outcome& outcome, std::int64_t max_rounds,
                 const std::string& model_path, const std::string& data_path) {
  Value total;
  if (run.prompt_tokens() || run.completion_tokens()) total = Value(run.prompt_tokens().value_or(0) + run.completion_tokens().value_or(0));
  return Value::dict({
      {"method", method.key()},
      {"provider", provider_value(run.client().provider())},
      {"model_name", run.client().model()},
      {"rounds", outcome.rounds},
      {"max_rounds", max_rounds},
      {"compiled", !outcome.last_error},
      {"last_error", outcome.last_error ? Value(*outcome.last_error) : Value()},
      {"history", outcome.history},
      {"llm_calls", run.llm_calls()},
      {"prompt_tokens", optional_count(run.prompt_tokens())},
      {"completion_tokens", optional_count(run.completion_tokens())},
      {"total_tokens", total},
      {"elapsed_seconds", run.elapsed_seconds()},
      {"model_path", model_path},
      {"data_path", data_path},
  });
}

std::string rounds_text(std::int64_t rounds) { return std::to_string(rounds) + (rounds == 1 ? " round" : " rounds"); }

std::string last_message_text(const std::string& last_error) { return "; the compiler's last message: " + last_error; }

std::string assessment(const MethodModule& method, const Run& run, const Outcome& outcome) {
  std::string who = " (" + std::string(provider_label(run.client().provider())) + " " + run.client().model() +
                    ", method " + std::string(method.label()) + ")";
  if (!outcome.last_error) return "The model compiles after " + rounds_text(outcome.rounds) + who + ".";
  return "The model does not compile after " + rounds_text(outcome.rounds) + who + last_message_text(*outcome.last_error);
}

// The caller's provider and model, or the defaults for what the caller left out.
ChatClient chosen_client(const std::optional<std::string>& model_name, const std::optional<std::string>& llm_provider,
                         host::logging::Logger& log) {
  LLMProvider provider = llm_provider && !llm_provider->empty() ? parse_provider(*llm_provider) : LLMProvider::OPENAI;
  std::string model = model_name && !model_name->empty() ? *model_name : std::string(default_model(provider));
  return ChatClient(provider, std::move(model), log);
}

void require_prompt(const PromptInput& prompt, std::string_view what) {
  if (prompt.empty()) throw host::ValueError("the prompt is empty: " + std::string(what));
}

}  // namespace

std::optional<std::string> generation_failure(const host::Value& statistics) {
  if (statistics.get("compiled").truthy()) return std::nullopt;
  return "the model does not compile after " + rounds_text(statistics.get("rounds").as_int()) +
         last_message_text(host::str(statistics.get("last_error")));
}

// ---- Run ----

Run::Run(const MethodModule& method, const PromptInput& prompt, const std::optional<std::string>& model_name,
         const std::optional<std::string>& llm_provider, ProgressFn progress, std::stop_token stop)
    : log_(host::logging::get_logger(method.name())),
      prompt_(prompt),
      images_(load_images(prompt.image_paths)),
      client_(chosen_client(model_name, llm_provider, log_)),
      progress_(std::move(progress)),
      stop_(std::move(stop)),
      started_(std::chrono::steady_clock::now()) {}

ChatMessage Run::system_message(std::string_view guidance) const {
  return {Role::SYSTEM, system_text(kWriterIntro, guidance, kWriterFormat), {}};
}

ChatMessage Run::request_message(std::string_view preface) const {
  std::string text(preface);
  if (!text.empty()) text += "\n\n";
  text += "Problem to model:\n";
  text += host::strip(prompt_.text).empty() ? "(described by the attached images)" : prompt_.text;
  return {Role::USER, text, images_};
}

ChatMessage Run::repair_message(const Attempt& failed, const std::string& message, std::string_view extra) {
  std::string text;
  if (failed.model) {
    text = "The Zolmo compiler rejected this model and data:\n\n" + fenced("zolmo", *failed.model) + "\n\n" +
           fenced("zolmo-data", failed.data) + "\n\n";
  }
  text += "Compiler message:\n" + message + "\n\n";
  if (!extra.empty()) text += std::string(extra) + "\n\n";
  text += "Correct them so that they compile and still model the problem. Answer with the complete corrected model "
          "in a ```zolmo block and the complete data in a ```zolmo-data block.";
  return {Role::USER, text, {}};
}

ChatReply Run::ask(const std::vector<ChatMessage>& messages, std::string_view step) {
  if (stop_.stop_requested()) {
    throw host::RuntimeError("cancelled before the next request to " + std::string(provider_label(client_.provider())));
  }
  progress(std::string(step) + " (" + std::string(provider_label(client_.provider())) + " " + client_.model() + ")");
  ChatReply reply = client_.chat(messages, stop_);
  ++llm_calls_;
  if (reply.prompt_tokens) prompt_tokens_ = prompt_tokens_.value_or(0) + *reply.prompt_tokens;
  if (reply.completion_tokens) completion_tokens_ = completion_tokens_.value_or(0) + *reply.completion_tokens;
  log_.debug([&] {
    std::string shown = reply.text.size() > kLoggedReplyLimit ? reply.text.substr(0, kLoggedReplyLimit) + "\n[...]" : reply.text;
    return std::string(step) + ": reply\n" + shown;
  });
  return reply;
}

Attempt Run::ask_for_attempt(const std::vector<ChatMessage>& messages, std::string_view step) {
  ChatReply reply = ask(messages, step);
  ReplyBlocks blocks = split_reply(reply.text);
  return {requested_model(blocks), blocks.data.value_or(""), reply.text, reply.cut_off};
}

std::optional<std::string> Run::compile_error(const Attempt& attempt) const {
  if (!attempt.model) {
    return "The reply held no model. Answer with the whole model in a ```zolmo block and its data in a "
           "```zolmo-data block.";
  }
  try {
    frontend::CompileOptions options;
    options.stop = stop_;
    frontend::OPLCompiler().compile_model(*attempt.model, std::string_view(attempt.data), "scipy", options);
    return std::nullopt;
  } catch (const std::exception& e) {
    // The compiler meets the end of a text cut short as a syntax error; the cause comes first.
    if (!attempt.cut_off) return std::string(e.what());
    return "The reply was cut off at the provider's length limit (" + *attempt.cut_off +
           "), so the model ends early: answer with a shorter model. " + e.what();
  }
}

// A compiler's message may quote a file the caller named (a .env given as data).
void Run::progress(const std::string& message) const {
  if (progress_) progress_(without_configured_keys(message));
}

double Run::elapsed_seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

// ---- the two calls of every method ----

MethodModule::MethodModule(MethodName method, StrategyFactory make_strategy)
    : method_(method), make_strategy_(make_strategy), name_("zolmo.genai." + std::string(method.key)) {}

host::Value MethodModule::generative_solve(const PromptInput& prompt, const std::string& model_path,
                                           const std::string& data_path, const GenerateOptions& options) const {
  require_prompt(prompt, "describe the problem to model");
  if (options.iterations < 1) {
    throw host::ValueError("iterations must be at least 1, not " + std::to_string(options.iterations));
  }
  require_output_paths(model_path, data_path);
  Run run(*this, prompt, options.model_name, options.llm_provider, options.progress, options.stop);
  std::unique_ptr<Strategy> strategy = make_strategy_();
  Outcome outcome = run_rounds(run, *strategy, options.iterations);
  if (!outcome.proposed) {
    throw host::RuntimeError(std::string(provider_label(run.client().provider())) + " model " + run.client().model() +
                             " proposed no model in " + rounds_text(outcome.rounds));
  }
  const PathWriter by_path;
  write_model_and_data(options.writer ? *options.writer : by_path, model_path, *outcome.proposed->model, data_path,
                       outcome.proposed->data);
  run.log().info([&] { return assessment(*this, run, outcome); });
  if (!options.return_statistics) return Value(assessment(*this, run, outcome));
  return texts_without_configured_keys(statistics(*this, run, outcome, options.iterations, model_path, data_path));
}

host::Value MethodModule::generative_feedback(const PromptInput& prompt, const std::optional<std::string>& model_path,
                                              const std::optional<std::string>& data_path,
                                              const FeedbackOptions& options) const {
  require_prompt(prompt, "ask a question about the model");
  const std::string model_text = read_optional(model_path, options.file_limit);
  const std::string data_text = read_optional(data_path, options.file_limit);
  Run run(*this, prompt, options.model_name, options.llm_provider, options.progress, options.stop);
  std::unique_ptr<Strategy> strategy = make_strategy_();
  std::string files = "Model file:\n" + fenced("zolmo", model_text) + "\n\nData file:\n" + fenced("zolmo-data", data_text);
  std::vector<ChatMessage> conversation = {
      {Role::SYSTEM, system_text(kReviewerIntro, strategy->guidance(), kReviewerFormat), {}},
      {Role::USER, files + "\n\nQuestion:\n" + (host::strip(prompt.text).empty() ? "(see the attached images)" : prompt.text),
       run.images()}};
  ChatReply reply = run.ask(conversation, "Asking for feedback");
  ReplyBlocks blocks = split_reply(reply.text);
  std::string feedback = blocks.prose;
  Attempt revision{changes(blocks.model, model_text) ? blocks.model : std::nullopt,
                   changes(blocks.data, data_text) ? *blocks.data : std::string(), reply.text, reply.cut_off};
  if (!blocks.model) {
    // A block without a mark is mostly a quote (a constraint, a line of data) of an answer
    // that changes nothing; only a whole model that compiles proposes one.
    for (std::size_t i = 0; i < blocks.unmarked.size(); ++i) {
      const std::string& candidate = blocks.unmarked[i];
      Attempt whole{candidate, revision.data.empty() ? data_text : revision.data, "", std::nullopt};
      if (changes(candidate, model_text) && !run.compile_error(whole)) {
        revision.model = candidate;
        feedback = blocks.prose_without(i);
        break;
      }
    }
  }
  std::optional<std::string> error;
  for (int repair = 0; proposes_change(revision); ++repair) {
    Attempt whole{revision.model ? revision.model : model_text, revision.data.empty() ? data_text : revision.data, "",
                  revision.cut_off};
    error = run.compile_error(whole);
    if (!error || repair == kRevisionRepairs) break;
    run.progress("The proposed revision does not compile: " + *error);
    conversation.push_back({Role::ASSISTANT, revision.reply, {}});
    conversation.push_back(Run::repair_message(whole, *error, "This is the revision you proposed."));
    take_correction(revision, run.ask_for_attempt(conversation, "Asking for a corrected revision"), model_text,
                    data_text);
  }
  const bool revised = proposes_change(revision);
  Value answer = Value::dict({{"feedback", feedback}});
  // What the answer leaves as it is has no entry: an empty text would read as a file to empty.
  if (revision.model) answer.as_dict().set("revised_model", *revision.model);
  if (!revision.data.empty()) answer.as_dict().set("revised_data", revision.data);
  answer.as_dict().set("revision_compiles", revised ? Value(!error) : Value());
  answer.as_dict().set("revision_error", revised && error ? Value(*error) : Value());
  // The compiler's message on a revision quotes the caller's data file as it stands.
  return texts_without_configured_keys(answer);
}

}  // namespace zolmo::genai
