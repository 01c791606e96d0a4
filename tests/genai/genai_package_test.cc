// The generative package against the scripted fake provider: listings, the generate,
// compile and repair loop of every method, feedback with revisions, images in each
// provider's format, every provider and transport error, and where the keys go.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <typeinfo>

#include "fake_provider.h"
#include "genai/genai.h"
#include "host/errors.h"
#include "host/json.h"
#include "host/logging.h"
#include "host/text.h"

namespace zolmo::testing {
namespace {

namespace fs = std::filesystem;
using host::Value;

// The objective lacks its semicolon: the compiler stops at the next line, 4.
const std::string kBadModel = "float cost = ...;\ndvar float+ x;\nminimize cost * x\nsubject to {\n  x >= 2;\n}\n";

Value chat_script(const std::string& provider, host::Items replies) {
  return Value::dict({{provider, Value::dict({{"chat", Value::list(std::move(replies))}})}});
}

// A fresh folder for the files of one test.
class Folder {
 public:
  Folder() : path_(fs::temp_directory_path() / ("zolmo-genai-" + std::to_string(getpid()) + "-" + std::to_string(next()))) {
    fs::create_directories(path_);
  }
  ~Folder() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  static int next() {
    static int n = 0;
    return ++n;
  }
  fs::path path_;
};

// Records every log line that reaches a logger while the object lives.
class LogCapture : public host::logging::Handler {
 public:
  std::string text() {
    std::lock_guard guard(mutex_);
    return text_;
  }
  void emit(const host::logging::Record& record) override {
    std::lock_guard guard(mutex_);
    text_ += record.message + "\n";
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

// The package's log at the debug level while the object lives, as a verbose workbench sees it.
class VerbosePackageLog {
 public:
  VerbosePackageLog() {
    capture_->set_level(host::logging::DEBUG);
    log_.add_handler(capture_);
    log_.set_level(host::logging::DEBUG);
  }
  ~VerbosePackageLog() {
    log_.remove_handler(capture_);
    log_.set_level(old_level_);
  }
  VerbosePackageLog(const VerbosePackageLog&) = delete;
  VerbosePackageLog& operator=(const VerbosePackageLog&) = delete;
  std::string text() { return capture_->text(); }

 private:
  host::logging::Logger& log_ = host::logging::get_logger("zolmo.genai");
  int old_level_ = log_.level();
  std::shared_ptr<LogCapture> capture_ = std::make_shared<LogCapture>();
};

std::vector<Value> chat_requests(const FakeProvider& fake) {
  std::vector<Value> chats;
  for (const Value& request : fake.requests()) {
    if (request.get("endpoint") == Value("chat")) chats.push_back(request);
  }
  return chats;
}

template <class E>
std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const E& e) {
    return e.text();
  }
  ADD_FAILURE() << "no " << typeid(E).name() << " raised";
  return "";
}

// ---- listings ----

TEST(GenaiListing, EachProviderListsItsModelsSortedAndByPrefix) {
  Value names = Value::list({"gpt-b", "gpt-a", "other-1", "gpt-a"});
  Value script = Value::dict();
  for (const char* provider : {"openai", "gemini", "ollama"}) {
    script.as_dict().set(provider, Value::dict({{"models", Value::dict({{"models", names}, {"page_size", 2}})}}));
  }
  FakeProvider fake(script);
  ScopedEnvironment env(fake.environment());
  using Lister = std::vector<std::string> (*)(const std::optional<std::string>&);
  const std::pair<const char*, Lister> listers[] = {{"openai", genai::list_openai_models},
                                                     {"gemini", genai::list_gemini_models},
                                                     {"ollama", genai::list_ollama_models}};
  for (const auto& [provider, list] : listers) {
    SCOPED_TRACE(provider);
    EXPECT_EQ(list(std::nullopt), (std::vector<std::string>{"gpt-a", "gpt-b", "other-1"}));
    EXPECT_EQ(list(std::string("gpt-")), (std::vector<std::string>{"gpt-a", "gpt-b"}));
    EXPECT_EQ(list(std::string("")), list(std::nullopt));
  }
  for (const Value& request : fake.requests()) {
    EXPECT_EQ(request.get("endpoint"), Value("models"));
    EXPECT_EQ(request.get("key"), Value(request.get("provider") == Value("ollama") ? "none" : "ok"));
  }
}

TEST(GenaiListing, GeminiLeavesOutModelsThatCannotChat) {
  Value models = Value::list({Value::dict({{"name", "models/gemini-pro"}, {"supportedGenerationMethods", Value::list({"generateContent"})}}),
                              Value::dict({{"name", "models/embedding-001"}, {"supportedGenerationMethods", Value::list({"embedContent"})}})});
  FakeProvider fake(Value::dict({{"gemini", Value::dict({{"models", Value::dict({{"body", Value::dict({{"models", models}})}})}})}}));
  ScopedEnvironment env(fake.environment());
  EXPECT_EQ(genai::list_gemini_models(), (std::vector<std::string>{"gemini-pro"}));
}

// ---- the generate, compile and repair loop ----

TEST(GenaiGenerate, TheCompilersMessageReachesTheSecondRoundWhichCompiles) {
  FakeProvider fake(chat_script("openai", {Value::dict({{"text", "Plan: one variable x."}, {"usage", Value::list({100, 10})}}),
                                           Value::dict({{"text", model_reply(kBadModel, kGoodData)}, {"usage", Value::list({200, 20})}}),
                                           Value::dict({{"text", model_reply(kGoodModel, kGoodData)}, {"usage", Value::list({300, 30})}})}));
  ScopedEnvironment env(fake.environment());
  Folder folder;
  std::vector<std::string> progress;
  genai::GenerateOptions options;
  options.return_statistics = true;
  options.progress = [&](const std::string& line) { progress.push_back(line); };
  Value stats = genai::generative_solve("Buy at least 2 units at cost 3.", folder / "m.mod", folder / "d.dat", options);

  EXPECT_EQ(read_file(folder / "m.mod"), kGoodModel);
  EXPECT_EQ(read_file(folder / "d.dat"), kGoodData);
  EXPECT_EQ(stats.get("compiled"), Value(true));
  EXPECT_EQ(stats.get("rounds"), Value(2));
  EXPECT_EQ(stats.get("max_rounds"), Value(5));
  EXPECT_EQ(stats.get("last_error"), Value());
  EXPECT_EQ(stats.get("method"), Value("zolmo_generative"));
  EXPECT_EQ(stats.get("provider"), Value("openai"));
  EXPECT_EQ(stats.get("model_name"), Value("gpt-5"));
  EXPECT_EQ(stats.get("llm_calls"), Value(3));
  EXPECT_EQ(stats.get("prompt_tokens"), Value(600));
  EXPECT_EQ(stats.get("total_tokens"), Value(660));
  const Value& first_round = stats.get("history").items().at(0);
  EXPECT_EQ(first_round.get("compiled"), Value(false));
  const std::string compiler_message = first_round.get("error").as_str();
  EXPECT_NE(compiler_message.find("Line 3"), std::string::npos) << compiler_message;

  std::vector<Value> chats = chat_requests(fake);
  ASSERT_EQ(chats.size(), 3u);
  EXPECT_NE(request_text(chats[0]).find("# Zolmo modelling language"), std::string::npos)
      << "the grammar document belongs in the system prompt";
  EXPECT_EQ(request_text(chats[1]).find(compiler_message), std::string::npos);
  EXPECT_NE(request_text(chats[2]).find(compiler_message), std::string::npos);
  EXPECT_NE(request_text(chats[2]).find(kBadModel), std::string::npos) << "the rejected model is shown again";
  ASSERT_FALSE(progress.empty());
  EXPECT_NE(std::find(progress.begin(), progress.end(), "Round 2 of 5: the model compiles."), progress.end());
}

// Every method reaches a compiled model when the replies are good, and goes through its
// repair rounds when they never are; the number of calls shows each asks its own way.
TEST(GenaiGenerate, EveryMethodRunsItsOwnStrategyThroughTheSharedLoop) {
  struct Method {
    const char* key;
    long long calls_when_good;
    long long calls_for_three_bad_rounds;
  };
  const Method methods[] = {{"zolmo_generative", 2, 4},       {"zolmo_standard", 1, 3},
                            {"zolmo_chain_of_thought", 1, 3}, {"zolmo_tree_of_thoughts", 1, 7},
                            {"zolmo_zavo", 2, 4},             {"zolmo_chain_of_experts", 3, 5},
                            {"zolmo_reflexion", 1, 5}};
  for (const Method& method : methods) {
    SCOPED_TRACE(method.key);
    const genai::MethodModule& module = genai::import_module(std::string("zolmo.genai.") + method.key);
    EXPECT_EQ(module.key(), method.key);
    // The statistics of a run whose every reply holds `model`, and the model file it wrote.
    auto run_with = [&](const std::string& model) {
      FakeProvider fake(chat_script("openai", {text_reply(model_reply(model, kGoodData))}));
      ScopedEnvironment env(fake.environment());
      Folder folder;
      genai::GenerateOptions options;
      options.return_statistics = true;
      options.iterations = 3;
      Value stats = module.generative_solve("Buy at least 2 units.", folder / "m.mod", folder / "d.dat", options);
      return std::make_pair(stats, read_file(folder / "m.mod"));
    };
    {
      auto [stats, written] = run_with(kGoodModel);
      EXPECT_EQ(stats.get("compiled"), Value(true));
      EXPECT_EQ(stats.get("rounds"), Value(1));
      EXPECT_EQ(stats.get("llm_calls"), Value(method.calls_when_good));
      EXPECT_EQ(written, kGoodModel);
    }
    {
      auto [stats, written] = run_with(kBadModel);
      EXPECT_EQ(stats.get("compiled"), Value(false));
      EXPECT_EQ(stats.get("rounds"), Value(3));
      EXPECT_EQ(stats.get("history").size(), 3u);
      EXPECT_NE(stats.get("last_error").as_str().find("Line 3"), std::string::npos);
      EXPECT_EQ(stats.get("llm_calls"), Value(method.calls_for_three_bad_rounds));
      EXPECT_EQ(written, kBadModel) << "the last attempt is written for the person to see";
    }
  }
}

// What a round keeps from a reply: a later reply without a model leaves the last model
// proposed as the attempt written; a block of white space proposes none (an empty model
// would compile); a byte-order mark before the first fence hides nothing.
TEST(GenaiGenerate, ARoundWithoutAModelKeepsTheLastOneProposed) {
  struct Case {
    const char* name;
    host::Items replies;  // the standard method asks once a round
    bool compiled;
    std::string written;  // "" for no files written
  };
  const Case cases[] = {
      {"prose after a bad model", {text_reply(model_reply(kBadModel, kGoodData)), text_reply("Sorry, no idea.")}, false,
       kBadModel},
      {"an empty block", {text_reply("I could not.\n```zolmo\n\n```\n"), text_reply("Still nothing.")}, false, ""},
      {"an empty block after a bad model",
       {text_reply(model_reply(kBadModel, kGoodData)), text_reply("```zolmo\n  \n```\n")}, false, kBadModel},
      {"a byte-order mark", {text_reply("\xEF\xBB\xBF" + model_reply(kGoodModel, kGoodData))}, true, kGoodModel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProvider fake(chat_script("openai", c.replies));
    ScopedEnvironment env(fake.environment());
    Folder folder;
    genai::GenerateOptions options;
    options.return_statistics = true;
    options.iterations = 2;
    const genai::MethodModule& standard = genai::import_module("zolmo.genai.zolmo_standard");
    if (c.written.empty()) {
      EXPECT_EQ(message_of<host::RuntimeError>(
                    [&] { standard.generative_solve("Buy 2.", folder / "m.mod", folder / "d.dat", options); }),
                "OpenAI model gpt-5 proposed no model in 2 rounds");
      EXPECT_FALSE(fs::exists(folder / "m.mod"));
      continue;
    }
    Value stats = standard.generative_solve("Buy 2.", folder / "m.mod", folder / "d.dat", options);
    EXPECT_EQ(stats.get("compiled"), Value(c.compiled));
    EXPECT_EQ(read_file(folder / "m.mod"), c.written);
    EXPECT_EQ(read_file(folder / "d.dat"), kGoodData);
    if (!c.compiled) {
      EXPECT_NE(stats.get("last_error").as_str().find("held no model"), std::string::npos);
    }
  }
}

// A reply the provider stopped at its length limit ends in the middle of the model: the
// compiler's message then says so first, for the person and for the next round.
TEST(GenaiGenerate, AReplyCutOffAtTheLengthLimitIsSaidToBe) {
  const std::string cut = "```zolmo\ndvar float+ x;\nmaxim";
  struct Case {
    const char* provider;
    Value body;
    const char* reason;
  };
  const Case cases[] = {
      {"openai",
       Value::dict({{"choices", Value::list({Value::dict({{"message", Value::dict({{"content", cut}})},
                                                          {"finish_reason", "length"}})})}}),
       "length"},
      {"gemini",
       Value::dict({{"candidates", Value::list({Value::dict(
                                       {{"content", Value::dict({{"parts", Value::list({Value::dict({{"text", cut}})})}})},
                                        {"finishReason", "MAX_TOKENS"}})})}}),
       "MAX_TOKENS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    FakeProvider fake(chat_script(c.provider, {Value::dict({{"body", c.body}})}));
    ScopedEnvironment env(fake.environment());
    Folder folder;
    genai::GenerateOptions options;
    options.return_statistics = true;
    options.iterations = 1;
    options.llm_provider = std::string(c.provider) == "gemini" ? "google" : c.provider;
    Value stats = genai::import_module("zolmo.genai.zolmo_standard")
                      .generative_solve("Buy 2.", folder / "m.mod", folder / "d.dat", options);
    EXPECT_EQ(stats.get("compiled"), Value(false));
    EXPECT_TRUE(stats.get("last_error").as_str().starts_with(
        std::string("The reply was cut off at the provider's length limit (") + c.reason + "), so the model ends early"))
        << stats.get("last_error").as_str();
  }
}

TEST(GenaiGenerate, WithoutStatisticsTheAnswerIsAnAssessment) {
  FakeProvider fake(chat_script("ollama", {text_reply(model_reply(kGoodModel, kGoodData))}));
  ScopedEnvironment env(fake.environment());
  Folder folder;
  genai::GenerateOptions options;
  options.llm_provider = "ollama";
  options.model_name = "llama3.1:8b";
  Value assessment =
      genai::import_module("zolmo.genai.zolmo_standard").generative_solve("Buy 2.", folder / "m.mod", folder / "d.dat", options);
  EXPECT_EQ(assessment, Value("The model compiles after 1 round (Ollama llama3.1:8b, method Standard)."));
  EXPECT_EQ(chat_requests(fake).at(0).get("body").get("model"), Value("llama3.1:8b"));
}

TEST(GenaiGenerate, AFailedWriteLeavesNoHalfPair) {
  FakeProvider fake(chat_script("openai", {text_reply(model_reply(kGoodModel, kGoodData))}));
  ScopedEnvironment env(fake.environment());
  Folder folder;
  genai::GenerateOptions options;
  options.iterations = 1;
  const genai::MethodModule& standard = genai::import_module("zolmo.genai.zolmo_standard");
  EXPECT_THROW(standard.generative_solve("Buy 2.", folder / "no-such-folder/m.mod", folder / "d.dat", options),
               host::FileNotFoundError);
  EXPECT_FALSE(fs::exists(folder / "d.dat"));
  EXPECT_THROW(standard.generative_solve("Buy 2.", folder / "m.mod", folder / "no-such-folder/d.dat", options),
               host::FileNotFoundError);
  EXPECT_FALSE(fs::exists(folder / "m.mod"));
}

TEST(GenaiGenerate, RunsOnSeveralThreadsAtOnceAndAsynchronously) {
  FakeProvider fake(chat_script("openai", {text_reply(model_reply(kGoodModel, kGoodData))}));
  ScopedEnvironment env(fake.environment());
  Folder folder;
  genai::GenerateOptions options;
  options.return_statistics = true;
  std::vector<Value> results(4);
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      const genai::MethodName& method = genai::METHODS[i];
      results[i] = genai::import_module("zolmo.genai." + std::string(method.key))
                       .generative_solve("Buy 2.", folder / ("m" + std::to_string(i) + ".mod"),
                                         folder / ("d" + std::to_string(i) + ".dat"), options);
    });
  }
  for (std::jthread& thread : threads) thread.join();
  for (const Value& stats : results) EXPECT_EQ(stats.get("compiled"), Value(true));

  std::future<Value> later = genai::generative_solve_async("Buy 2.", folder / "a.mod", folder / "a.dat", options);
  EXPECT_EQ(later.get().get("compiled"), Value(true));
  EXPECT_EQ(read_file(folder / "a.mod"), kGoodModel);
}

// ---- feedback ----

// The feedback `provider` (a fake in the environment) gives on the good model and data files.
Value feedback_on_good_files(const char* provider, const std::string& question) {
  Folder folder;
  std::ofstream(folder / "m.mod") << kGoodModel;
  std::ofstream(folder / "d.dat") << kGoodData;
  genai::FeedbackOptions options;
  options.llm_provider = provider;
  return genai::generative_feedback(question, folder / "m.mod", folder / "d.dat", options);
}

TEST(GenaiFeedback, AnswersAndProposesACheckedRevision) {
  const std::string revised = "float cost = ...;\ndvar float+ x;\nminimize cost * x;\nsubject to {\n  x >= 4;\n}\n";
  FakeProvider fake(chat_script(
      "gemini", {text_reply("Raise the bound to 4.\n```zolmo\n" + kBadModel + "```"),
                 text_reply("Corrected.\n```zolmo\n" + revised + "```")}));
  ScopedEnvironment env(fake.environment());
  Value feedback = feedback_on_good_files("gemini", "Buy at least 4 instead.");

  EXPECT_EQ(feedback.get("feedback"), Value("Raise the bound to 4."));
  EXPECT_EQ(feedback.get("revised_model"), Value(revised));
  EXPECT_FALSE(feedback.contains("revised_data")) << "the data stays as it is";
  EXPECT_EQ(feedback.get("revision_compiles"), Value(true));
  std::vector<Value> chats = chat_requests(fake);
  ASSERT_EQ(chats.size(), 2u);
  const std::string first = request_text(chats[0]);
  EXPECT_NE(first.find(kGoodModel), std::string::npos) << "the model file goes with the question";
  EXPECT_NE(first.find(kGoodData), std::string::npos);
  EXPECT_NE(first.find("Buy at least 4 instead."), std::string::npos);
  EXPECT_NE(request_text(chats[1]).find("Syntax error"), std::string::npos) << "the revision's fault is sent back";
}

// A revision cut off at the provider's length limit is said to be, as a generated model is.
TEST(GenaiFeedback, ARevisionCutOffAtTheLengthLimitIsSaidToBe) {
  const Value cut = Value::dict({{"body", Value::dict({{"choices", Value::list({Value::dict(
      {{"message", Value::dict({{"content", "Raise it.\n```zolmo\ndvar float+ x;\nmaxim"}})},
       {"finish_reason", "length"}})})}})}});
  FakeProvider fake(chat_script("openai", {cut, cut, cut}));
  ScopedEnvironment env(fake.environment());
  Value feedback = feedback_on_good_files("openai", "Buy at least 4 instead.");
  EXPECT_EQ(feedback.get("revision_compiles"), Value(false));
  EXPECT_TRUE(feedback.get("revision_error").as_str().starts_with(
      "The reply was cut off at the provider's length limit (length), so the model ends early"))
      << host::str(feedback.get("revision_error"));
}

// An answer that repeats the model proposes nothing, and so does a correction that brings
// back the file's own text.
TEST(GenaiFeedback, AnAnswerWithoutChangesProposesNone) {
  struct Case {
    const char* what;
    host::Items replies;
    std::size_t requests;
  };
  const Case cases[] = {
      {"the model repeated", {text_reply("The model buys 2 units.\n```zolmo\n" + kGoodModel + "```")}, 1},
      {"a revision corrected back to the file",
       {text_reply("The model buys 2 units.\n```zolmo\n" + kBadModel + "```"),
        text_reply("Corrected.\n```zolmo\n" + kGoodModel + "```")},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProvider fake(chat_script("openai", c.replies));
    ScopedEnvironment env(fake.environment());
    Folder folder;
    std::ofstream(folder / "m.mod") << kGoodModel;
    Value feedback = genai::import_module("zolmo.genai.zolmo_reflexion")
                         .generative_feedback("What does it do?", folder / "m.mod", std::nullopt);
    EXPECT_EQ(feedback.get("feedback"), Value("The model buys 2 units."));
    EXPECT_FALSE(feedback.contains("revised_model"));
    EXPECT_EQ(feedback.get("revision_compiles"), Value());
    EXPECT_EQ(feedback.get("revision_error"), Value());
    EXPECT_EQ(chat_requests(fake).size(), c.requests);
  }
}

// A block without a mark proposes a revision only when it is a whole model that compiles;
// a quote stays in the feedback and costs no request to repair it.
TEST(GenaiFeedback, OnlyMarkedBlocksOrAWholeCompilingModelProposeARevision) {
  const std::string changed = "float cost = ...;\ndvar float+ x;\nminimize cost * x;\nsubject to {\n  x >= 3;\n}\n";
  struct Case {
    const char* what;
    std::string reply;
    std::string feedback;
    std::optional<std::string> revised_model;
    std::optional<std::string> revised_data;
  };
  const Case cases[] = {
      {"a quoted constraint", "The bound is here:\n```\nx >= 2;\n```\nNothing needs to change.",
       "The bound is here:\n```\nx >= 2;\n```\nNothing needs to change.", std::nullopt, std::nullopt},
      {"a whole unchanged model", "It reads:\n```\n" + kGoodModel + "```\nAll is well.",
       "It reads:\n```\n" + kGoodModel + "```\nAll is well.", std::nullopt, std::nullopt},
      {"a whole changed model that compiles", "Buy three:\n```\n" + changed + "```\nDone.", "Buy three:\n\nDone.", changed,
       std::nullopt},
      {"a quote beside a marked data block", "Cost:\n```\ncost = 3;\n```\n```zolmo-data\ncost = 4;\n```",
       "Cost:\n```\ncost = 3;\n```", std::nullopt, "cost = 4;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProvider fake(chat_script("openai", {text_reply(c.reply)}));
    ScopedEnvironment env(fake.environment());
    Folder folder;
    std::ofstream(folder / "m.mod") << kGoodModel;
    std::ofstream(folder / "d.dat") << kGoodData;
    Value feedback = genai::generative_feedback("Is the bound right?", folder / "m.mod", folder / "d.dat");
    EXPECT_EQ(feedback.get("feedback"), Value(c.feedback));
    EXPECT_EQ(feedback.contains("revised_model"), c.revised_model.has_value());
    EXPECT_EQ(feedback.get("revised_model"), c.revised_model ? Value(*c.revised_model) : Value());
    EXPECT_EQ(feedback.contains("revised_data"), c.revised_data.has_value());
    EXPECT_EQ(feedback.get("revised_data"), c.revised_data ? Value(*c.revised_data) : Value());
    EXPECT_EQ(chat_requests(fake).size(), 1u);
  }
}

// ---- images ----

TEST(GenaiImages, EachProviderReceivesTheImageInItsOwnFormat) {
  Folder folder;
  const std::string png = "\x89PNG\r\n\x1a\nfake image";
  std::ofstream(folder / "chart.png", std::ios::binary) << png;
  const std::string encoded = genai::base64_encode(png);
  for (const char* provider : {"openai", "gemini", "ollama"}) {
    SCOPED_TRACE(provider);
    FakeProvider fake(chat_script(provider, {text_reply(model_reply(kGoodModel, kGoodData))}));
    ScopedEnvironment env(fake.environment());
    genai::PromptInput prompt = genai::PromptInput::from_value(
        Value::dict({{"text", "Model this chart."}, {"images", Value::list({Value::dict({{"path", folder / "chart.png"}})})}}));
    genai::GenerateOptions options;
    options.llm_provider = std::string(provider) == "gemini" ? "google" : provider;
    genai::import_module("zolmo.genai.zolmo_standard").generative_solve(prompt, folder / "m.mod", folder / "d.dat", options);

    Value body = chat_requests(fake).at(0).get("body");
    if (std::string(provider) == "openai") {
      Value parts = body.get("messages").items().at(1).get("content");
      EXPECT_EQ(parts.items().at(1).get("image_url").get("url"), Value("data:image/png;base64," + encoded));
    } else if (std::string(provider) == "gemini") {
      Value parts = body.get("contents").items().at(0).get("parts");
      EXPECT_EQ(parts.items().at(1).get("inlineData"), Value::dict({{"mimeType", "image/png"}, {"data", encoded}}));
      EXPECT_TRUE(body.get("systemInstruction").is_dict());
    } else {
      EXPECT_EQ(body.get("messages").items().at(1).get("images"), Value::list({Value(encoded)}));
      EXPECT_EQ(body.get("stream"), Value(false));
    }
  }
}

// ---- errors ----

TEST(GenaiErrors, ProviderAnswersBecomeOneLineNamingProviderAndStatus) {
  const std::string key = kOpenAIKey;
  const std::string masked_key = key.substr(0, 7) + "********" + "3c8d";
  auto refused = [](const std::string& quote) {
    return Value::dict(
        {{"status", 401}, {"body", Value::dict({{"error", Value::dict({{"message", "Incorrect API key provided: " + quote + "."}})}})}});
  };
  struct Case {
    const char* provider;
    Value reply;
    std::string expected;
  };
  const Case cases[] = {
      {"openai", refused(masked_key), "OpenAI answered HTTP 401: Incorrect API key provided: [redacted]"},
      // A quote cut at either end, or without the key's prefix, is the key all the same; a run
      // shorter than 12 characters is not taken for it.
      {"openai", refused(key.substr(1)), "OpenAI answered HTTP 401: Incorrect API key provided: [redacted]."},
      {"openai", refused("..." + key.substr(key.size() - 12)), "OpenAI answered HTTP 401: Incorrect API key provided: ...[redacted]."},
      {"openai", refused(key.substr(8)), "OpenAI answered HTTP 401: Incorrect API key provided: [redacted]."},
      {"openai", refused("x" + key.substr(9, 12) + "x"), "OpenAI answered HTTP 401: Incorrect API key provided: x[redacted]x."},
      {"openai", refused(key.substr(9, 11)), "OpenAI answered HTTP 401: Incorrect API key provided: " + key.substr(9, 11) + "."},
      {"gemini",
       Value::dict({{"status", 429}, {"body", Value::dict({{"error", Value::dict({{"code", 429}, {"message", "Resource has been exhausted"}})}})}}),
       "Gemini answered HTTP 429: Resource has been exhausted"},
      {"ollama", Value::dict({{"status", 404}, {"body", Value::dict({{"error", "model 'llama3.1' not found"}})}}),
       "Ollama answered HTTP 404: model 'llama3.1' not found"},
      {"ollama", Value::dict({{"status", 502}, {"raw", "upstream\n  failed"}}), "Ollama answered HTTP 502: upstream failed"},
      {"openai", Value::dict({{"raw", "<html>gateway</html>"}}), "OpenAI answered HTTP 200 with a body that is not JSON: <html>gateway</html>"},
      {"openai", Value::dict({{"body", Value::dict({{"choices", Value::list()}})}}), "OpenAI answered HTTP 200 without model text"},
      {"gemini", Value::dict({{"body", Value::dict({{"promptFeedback", Value::dict({{"blockReason", "SAFETY"}})}})}}),
       "Gemini answered HTTP 200 without model text (SAFETY)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    FakeProvider fake(chat_script(c.provider, {c.reply}));
    ScopedEnvironment env(fake.environment());
    Folder folder;
    genai::GenerateOptions options;
    options.llm_provider = std::string(c.provider) == "gemini" ? "gemini" : c.provider;
    std::string message = message_of<host::RuntimeError>(
        [&] { genai::generative_solve("Buy 2.", folder / "m.mod", folder / "d.dat", options); });
    EXPECT_EQ(message.substr(0, c.expected.size()), c.expected);
    EXPECT_EQ(message.find('\n'), std::string::npos);
    EXPECT_EQ(message.find(std::string(kOpenAIKey).substr(0, 7)), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "m.mod"));
  }
}

TEST(GenaiErrors, UnreachableAndSilentProvidersAreReportedAsSuch) {
  ScopedEnvironment closed({{"OPENAI_API_KEY", kOpenAIKey},
                            {"OPENAI_BASE_URL", "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1"}});
  std::string unreachable = message_of<host::ConnectionError>([] { genai::list_openai_models(); });
  EXPECT_NE(unreachable.find("OpenAI is not reachable at http://127.0.0.1:"), std::string::npos) << unreachable;
  {
    ScopedEnvironment with_password("OPENAI_BASE_URL", "http://bob:s3cretpw@127.0.0.1:" + std::to_string(closed_port()) + "/v1");
    std::string masked = message_of<host::ConnectionError>([] { genai::list_openai_models(); });
    EXPECT_NE(masked.find("OpenAI is not reachable at http://bob:***@127.0.0.1:"), std::string::npos) << masked;
    EXPECT_EQ(masked.find("s3cretpw"), std::string::npos) << masked;
  }

  FakeProvider fake(Value::dict({{"openai", Value::dict({{"chat", Value::list({Value::dict({{"delay", 3600}})})},
                                                          {"models", Value::dict({{"delay", 3600}})}})}}));
  ScopedEnvironment env(fake.environment());
  ScopedEnvironment patience("ZOLMO_GENAI_TIMEOUT", "1");
  Folder folder;
  std::string silent = message_of<host::TimeoutError>(
      [&] { genai::generative_solve("Buy 2.", folder / "m.mod", folder / "d.dat"); });
  EXPECT_NE(silent.find("OpenAI did not answer within 1 s"), std::string::npos) << silent;
  // A listing waits no longer than a chat would.
  std::string silent_listing = message_of<host::TimeoutError>([] { genai::list_openai_models(); });
  EXPECT_NE(silent_listing.find("OpenAI did not answer within 1 s"), std::string::npos) << silent_listing;
}

// Settings and arguments that cannot work are refused before anything is sent.
TEST(GenaiErrors, BadSettingsAndArgumentsAreRefusedBeforeAnyRequest) {
  FakeProvider fake(chat_script("openai", {text_reply(model_reply(kGoodModel, kGoodData))}));
  ScopedEnvironment env(fake.environment());
  Folder folder;
  auto generate = [&](genai::PromptInput prompt, genai::GenerateOptions options) {
    genai::generative_solve(prompt, folder / "m.mod", folder / "d.dat", options);
  };
  genai::GenerateOptions zero_rounds;
  zero_rounds.iterations = 0;
  genai::GenerateOptions unknown;
  unknown.llm_provider = "anthropic";
  EXPECT_NE(message_of<host::ValueError>([&] { generate(" \n", {}); }).find("the prompt is empty"), std::string::npos);
  EXPECT_NE(message_of<host::ValueError>([&] { generate("Buy 2.", zero_rounds); }).find("at least 1"), std::string::npos);
  EXPECT_EQ(message_of<host::ValueError>([&] { generate("Buy 2.", unknown); }),
            "Unsupported provider 'anthropic'. Expected one of: gemini, google, ollama, openai.");
  EXPECT_THROW(genai::generative_feedback("Why?", folder / "missing.mod", std::nullopt), host::FileNotFoundError);
  EXPECT_EQ(message_of<host::ValueError>([&] { genai::generative_solve("Buy 2.", "", folder / "d.dat"); }),
            "the path of the model file to write is empty");
  EXPECT_EQ(message_of<host::ValueError>([&] { genai::generative_solve("Buy 2.", folder / "m.mod", ""); }),
            "the path of the data file to write is empty");
  for (const char* timeout : {"0", "86401", "99999999999999999999", "soon"}) {
    ScopedEnvironment patience("ZOLMO_GENAI_TIMEOUT", timeout);
    EXPECT_EQ(message_of<host::ValueError>([&] { generate("Buy 2.", {}); }),
              "ZOLMO_GENAI_TIMEOUT must be a whole number of seconds from 1 to 86400, not '" + std::string(timeout) + "'");
  }
  for (const char* key : {"sk-bad\r\nX-Evil: 1", "sk-bad\nkey", "sk-\tbad"}) {
    ScopedEnvironment broken("OPENAI_API_KEY", key);
    std::string refusal = message_of<host::ValueError>([&] { generate("Buy 2.", {}); });
    EXPECT_TRUE(refusal.starts_with("OPENAI_API_KEY holds a control character")) << refusal;
    EXPECT_EQ(refusal.find("sk-bad"), std::string::npos) << "the key itself is never shown";
  }
  {
    ScopedEnvironment no_key("OPENAI_API_KEY", "");
    EXPECT_EQ(message_of<host::RuntimeError>([&] { generate("Buy 2.", {}); }),
              "OPENAI_API_KEY is not set: OpenAI needs an API key in that environment variable");
  }
  {
    ScopedEnvironment plain("GEMINI_BASE_URL", "http://gemini.example.com/v1beta");
    std::string refusal = message_of<host::ValueError>([] { genai::list_gemini_models(); });
    EXPECT_NE(refusal.find("refusing to send the Gemini API key over plain http to gemini.example.com"), std::string::npos);
  }
  // A URL of another scheme, or none (which is no plain http address either); Ollama's
  // "host:port" is the one address that reads without a scheme.
  for (const char* odd_address : {"file:///etc/passwd", "api.example.com/v1"}) {
    ScopedEnvironment odd("OPENAI_BASE_URL", odd_address);
    EXPECT_NE(message_of<host::ValueError>([] { genai::list_openai_models(); }).find("OPENAI_BASE_URL is not an"),
              std::string::npos)
        << odd_address;
  }
  EXPECT_TRUE(fake.requests().empty());
}

// The keys travel in their headers only: never in a body, a path, a log line or to Ollama.
TEST(GenaiKeys, KeysGoOnlyIntoTheirOwnHeaders) {
  Value script = Value::dict();
  for (const char* provider : {"openai", "gemini", "ollama"}) {
    script.as_dict().set(provider, Value::dict({{"chat", Value::list({text_reply(model_reply(kGoodModel, kGoodData))})},
                                                {"models", Value::dict({{"models", Value::list({"m"})}})}}));
  }
  FakeProvider fake(script);
  ScopedEnvironment env(fake.environment());
  VerbosePackageLog log;
  Folder folder;
  for (const char* provider : {"openai", "google", "ollama"}) {
    genai::GenerateOptions options;
    options.llm_provider = provider;
    genai::import_module("zolmo.genai.zolmo_chain_of_experts").generative_solve("Buy 2.", folder / "m.mod", folder / "d.dat", options);
  }
  genai::list_openai_models();
  genai::list_gemini_models();
  genai::list_ollama_models();

  std::vector<Value> requests = fake.requests();
  ASSERT_EQ(requests.size(), 12u);
  for (const Value& request : requests) {
    EXPECT_EQ(request.get("key"), Value(request.get("provider") == Value("ollama") ? "none" : "ok")) << host::str(request);
    EXPECT_EQ(request.get("key_elsewhere"), Value(false)) << host::str(request);
  }
  const std::string logged = log.text();
  EXPECT_NE(logged.find("POST http://127.0.0.1:"), std::string::npos) << "the verbose log does record requests";
  for (const char* key : {kOpenAIKey, kGeminiKey}) {
    EXPECT_EQ(logged.find(key), std::string::npos);
    EXPECT_EQ(fake.log_text().find(key), std::string::npos);
  }
}

// A question about an environment file (a .env the agent named as its model) sends the
// file's text without either key, to each provider, with every image intact.
TEST(GenaiKeys, NoKeyLeavesInARequestBodyWhateverThePromptQuotes) {
  Value script = Value::dict();
  for (const char* provider : {"openai", "gemini", "ollama"}) {
    script.as_dict().set(provider, Value::dict({{"chat", Value::list({text_reply("Nothing to change.")})}}));
  }
  FakeProvider fake(script);
  ScopedEnvironment env(fake.environment());
  Folder folder;
  std::ofstream(folder / ".env") << "OPENAI_API_KEY=" << kOpenAIKey << "\nGEMINI_API_KEY=" << kGeminiKey << "\n";
  const std::string png = std::string("\x89PNG\r\n\x1a\n") + "pixels";
  std::ofstream(folder / "dot.png", std::ios::binary) << png;
  genai::PromptInput prompt("Is " + std::string(kGeminiKey) + " the right key?");
  prompt.image_paths = {folder / "dot.png"};
  for (const char* provider : {"openai", "google", "ollama"}) {
    genai::FeedbackOptions options;
    options.llm_provider = provider;
    Value feedback = genai::generative_feedback(prompt, folder / ".env", std::nullopt, options);
    EXPECT_EQ(feedback.get("feedback"), Value("Nothing to change."));
  }
  std::vector<Value> chats = chat_requests(fake);
  ASSERT_EQ(chats.size(), 3u);
  for (const Value& request : chats) {
    SCOPED_TRACE(host::str(request.get("provider")));
    EXPECT_EQ(request.get("key_elsewhere"), Value(false));
    const std::string body = request_text(request);
    EXPECT_NE(body.find("OPENAI_API_KEY=[redacted]"), std::string::npos) << body;
    EXPECT_NE(body.find("GEMINI_API_KEY=[redacted]"), std::string::npos);
    EXPECT_NE(body.find("Is [redacted] the right key?"), std::string::npos);
    EXPECT_NE(host::json_dumps(request.get("body")).find(genai::base64_encode(png)), std::string::npos)
        << "the image goes as it is";
  }
}

// A key that a provider echoes, its own or another provider's, long or short, is gone from
// every text made of the reply: the files written, the statistics and the feedback
// returned, the log, and the next request that shows the reply again.
TEST(GenaiKeys, AnEchoedKeyReachesNoFileResultLogOrLaterRequest) {
  const std::string short_key = "Qz7";  // set as the Gemini key while OpenAI answers
  const std::string buy_three = "float cost = ...;\ndvar float+ x;\nminimize cost * x;\nsubject to {\n  x >= 3;\n}\n";
  for (const std::string& key : {std::string(kOpenAIKey), short_key}) {
    SCOPED_TRACE(key);
    auto echo = [&](const std::string& model, const std::string& data) {
      return text_reply("Your key is " + key + ".\n```zolmo\n// " + key + "\n" + model + "```\n```zolmo-data\n// " +
                        key + "\n" + data + "```\n");
    };
    FakeProvider fake(chat_script("openai", {echo(kBadModel, kGoodData), echo(kGoodModel, kGoodData),
                                             echo(kBadModel, kGoodData), echo(buy_three, kGoodData)}));
    std::map<std::string, std::string> settings = fake.environment();
    if (key == short_key) settings["GEMINI_API_KEY"] = short_key;
    ScopedEnvironment env(settings);
    VerbosePackageLog log;
    Folder folder;
    genai::GenerateOptions generate;
    generate.return_statistics = true;
    const genai::MethodModule& standard = genai::import_module("zolmo.genai.zolmo_standard");
    Value stats = standard.generative_solve("Buy 2.", folder / "m.mod", folder / "d.dat", generate);
    Value feedback = standard.generative_feedback("Buy 3?", folder / "m.mod", folder / "d.dat");

    EXPECT_EQ(stats.get("compiled"), Value(true));
    EXPECT_EQ(read_file(folder / "m.mod"), "// [redacted]\n" + kGoodModel);
    EXPECT_EQ(read_file(folder / "d.dat"), "// [redacted]\n" + kGoodData);
    EXPECT_EQ(feedback.get("feedback"), Value("Your key is [redacted]."));
    EXPECT_EQ(feedback.get("revised_model"), Value("// [redacted]\n" + buy_three)) << "repaired once";
    std::vector<Value> chats = chat_requests(fake);
    ASSERT_EQ(chats.size(), 4u);
    EXPECT_NE(request_text(chats[1]).find("// [redacted]\n" + kBadModel), std::string::npos)
        << "the rejected model goes back, without the key";
    for (const std::string& text : {host::json_dumps(stats), host::json_dumps(feedback), log.text(),
                                    request_text(chats[1]), request_text(chats[3])}) {
      EXPECT_EQ(text.find(key), std::string::npos) << text;
    }
    for (const Value& request : chats) EXPECT_EQ(request.get("key_elsewhere"), Value(false));
  }
}

TEST(GenaiModules, MethodsAreFoundByTheirDottedNamesOnly) {
  for (const genai::MethodName& method : genai::METHODS) {
    const genai::MethodModule& module = genai::import_module("zolmo.genai." + std::string(method.key));
    EXPECT_EQ(module.label(), method.label);
    EXPECT_EQ(&module, &genai::import_module(module.name()));
  }
  EXPECT_EQ(genai::METHODS[0].label, "Vortiq");
  EXPECT_EQ(genai::import_module(genai::DEFAULT_METHOD_MODULE).key(), "zolmo_generative");
  EXPECT_EQ(message_of<host::ModuleNotFoundError>([] { genai::import_module("zolmo.genai.zolmo_standard "); }),
            "No module named 'zolmo.genai.zolmo_standard '");
}

}  // namespace
}  // namespace zolmo::testing
