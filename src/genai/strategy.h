// Inside the package: the state of one generation or feedback call (a Run) and the
// interface each method implements to propose models and repair them.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "genai/method_module.h"
#include "genai/providers.h"
#include "host/logging.h"

namespace zolmo::genai {

// One proposed model with its data.
struct Attempt {
  std::optional<std::string> model;  // absent when the reply held no model block
  std::string data;
  std::string reply;  // the reply it came from, for methods that continue the conversation
  std::optional<std::string> cut_off;  // as ChatReply::cut_off: the model text may end early
};

// One call of a method: the client of the chosen provider and model, the prompt, progress
// and the counts that go into the statistics.
class Run {
 public:
  Run(const MethodModule& method, const PromptInput& prompt, const std::optional<std::string>& model_name,
      const std::optional<std::string>& llm_provider, ProgressFn progress, std::stop_token stop);

  // The system message: what a reply must hold, the method's guidance and the grammar
  // document of the language, read afresh so that an edited document counts at once.
  ChatMessage system_message(std::string_view guidance) const;
  // The person's request with its images, after `preface` when one is given.
  ChatMessage request_message(std::string_view preface = "") const;
  // A failed attempt with the compiler's message and the request to correct it.
  static ChatMessage repair_message(const Attempt& failed, const std::string& message, std::string_view extra = "");

  // Sends the conversation, reporting `step` as progress; counts the call and its tokens.
  // RuntimeError, before anything is sent, once the call's stop is requested.
  ChatReply ask(const std::vector<ChatMessage>& messages, std::string_view step);
  // The same, read as an attempt.
  Attempt ask_for_attempt(const std::vector<ChatMessage>& messages, std::string_view step);

  // The compiler's message for the attempt; none when it compiles.
  std::optional<std::string> compile_error(const Attempt& attempt) const;

  void progress(const std::string& message) const;
  host::logging::Logger& log() const { return log_; }
  const ChatClient& client() const { return client_; }
  const std::vector<Image>& images() const { return images_; }
  std::int64_t llm_calls() const { return llm_calls_; }
  std::optional<std::int64_t> prompt_tokens() const { return prompt_tokens_; }
  std::optional<std::int64_t> completion_tokens() const { return completion_tokens_; }
  double elapsed_seconds() const;

 private:
  host::logging::Logger& log_;
  const PromptInput& prompt_;
  std::vector<Image> images_;
  ChatClient client_;
  ProgressFn progress_;
  std::stop_token stop_;
  std::chrono::steady_clock::time_point started_;
  std::int64_t llm_calls_ = 0;
  std::optional<std::int64_t> prompt_tokens_;
  std::optional<std::int64_t> completion_tokens_;
};

// How a method asks. One object serves one call, so it may remember what earlier rounds
// said (a plan, reflections).
class Strategy {
 public:
  virtual ~Strategy() = default;
  // What the method tells the model about how to work; also used for feedback.
  virtual std::string_view guidance() const = 0;
  virtual Attempt first_attempt(Run& run) = 0;
  virtual Attempt repair(Run& run, const Attempt& failed, const std::string& message) = 0;
};

}  // namespace zolmo::genai
