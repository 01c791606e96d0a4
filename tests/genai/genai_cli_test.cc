// `zolmo genai ...` run as a user runs it, against the scripted fake provider: what each
// subcommand prints and writes, its exit status, and that no output carries a key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_processes/child_process.h"
#include "fake_provider.h"
#include "host/json.h"

namespace zolmo::testing {
namespace {

namespace fs = std::filesystem;
using host::Value;

Value chat(host::Items replies) { return Value::dict({{"chat", Value::list(std::move(replies))}}); }

// Plan, model, then whatever follows: what the default method asks for.
Value openai_generation(host::Items after = {}) {
  host::Items replies = {text_reply("Plan: buy x at cost 3, at least 2."), text_reply(model_reply(kGoodModel, kGoodData))};
  replies.insert(replies.end(), after.begin(), after.end());
  return Value::dict({{"openai", chat(std::move(replies))}});
}

// A scratch folder that is also the working directory while the object lives, as a
// person runs `zolmo genai insight` from a project folder.
class WorkingFolder {
 public:
  WorkingFolder() : old_(fs::current_path()) {
    char name[] = "/tmp/zolmo-genai-cli-XXXXXX";
    path_ = mkdtemp(name);
    fs::current_path(path_);
  }
  ~WorkingFolder() {
    fs::current_path(old_);
    fs::remove_all(path_);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path old_;
  fs::path path_;
};

ChildResult zolmo(const FakeProvider& fake, const std::vector<std::string>& args,
                  std::map<std::string, std::string> extra_env = {}) {
  std::map<std::string, std::string> env = fake.environment();
  for (auto& [name, value] : extra_env) env[name] = value;
  std::vector<std::string> argv = {ZOLMO_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildResult result = run_child(argv, {env});
  for (const char* key : {kOpenAIKey, kGeminiKey}) {
    EXPECT_EQ(result.out.find(key), std::string::npos) << "a key on standard output";
    EXPECT_EQ(result.err.find(key), std::string::npos) << "a key on standard error";
  }
  return result;
}

std::string describe(const ChildResult& r) {
  return "status " + std::to_string(r.status) + "\n--- stdout\n" + r.out + "\n--- stderr\n" + r.err;
}

// A name that holds control characters is shown escaped, on its own line: the provider's
// text must not clear the terminal or pass for two names.
TEST(GenaiCli, ListModelsPrintsEachProvidersNamesOnePerLine) {
  Value listing =
      Value::dict({{"models", Value::dict({{"models", Value::list({"m-two", "m-one", "x-three", "m-\x1b[2Jz\nq"})}})}});
  FakeProvider fake(Value::dict({{"openai", listing}, {"gemini", listing}, {"ollama", listing}}));
  const std::vector<std::string> providers[] = {{}, {"google"}, {"ollama"}};
  for (const std::vector<std::string>& provider : providers) {
    std::vector<std::string> args = {"genai", "list-models"};
    args.insert(args.end(), provider.begin(), provider.end());
    ChildResult all = zolmo(fake, args);
    EXPECT_EQ(all.status, 0) << describe(all);
    EXPECT_EQ(all.out, "m-\\x1b[2Jz\\nq\nm-one\nm-two\nx-three\n");
    args.insert(args.end(), {"--prefix", "m-"});
    ChildResult some = zolmo(fake, args);
    EXPECT_EQ(some.out, "m-\\x1b[2Jz\\nq\nm-one\nm-two\n") << describe(some);
  }
  std::vector<std::string> asked;
  for (const Value& request : fake.requests()) asked.push_back(request.get("provider").as_str());
  EXPECT_EQ(asked, (std::vector<std::string>{"openai", "openai", "gemini", "gemini", "ollama", "ollama"}));
}

TEST(GenaiCli, ListMethodsNeedsNoProvider) {
  ChildResult r = run_child({ZOLMO_PROGRAM, "genai", "list-methods"}, {{{"OLLAMA_HOST", "http://127.0.0.1:1"}}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Vortiq: zolmo_generative\nStandard: zolmo_standard\nChain of Thought: zolmo_chain_of_thought\n"
            "Tree of Thoughts: zolmo_tree_of_thoughts\nZAVO: zolmo_zavo\nChain of Experts: zolmo_chain_of_experts\n"
            "Reflexion: zolmo_reflexion\n");
}

TEST(GenaiCli, GenerateWritesTheFilesAndReportsStatistics) {
  FakeProvider fake(openai_generation());
  WorkingFolder folder;
  ChildResult r = zolmo(fake, {"genai", "generate", "Buy at least 2 units at cost 3.", "--model-file", "m.mod",
                               "--data-file", "d.dat", "--iterations", "2"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(read_file("m.mod"), kGoodModel);
  EXPECT_EQ(read_file("d.dat"), kGoodData);
  Value stats = host::json_loads(r.out);
  EXPECT_EQ(stats.get("compiled"), Value(true));
  EXPECT_EQ(stats.get("max_rounds"), Value(2));
  EXPECT_TRUE(r.out.starts_with("{\n  \"compiled\": true,\n")) << "keys sorted, two-space indent";

  FakeProvider again(openai_generation());
  ChildResult to_file = zolmo(again, {"genai", "generate", "Buy 2.", "--model-file", "m2.mod", "--data-file", "d2.dat",
                                      "--llm-model", "gpt-4o", "--out-file", "stats.json"});
  ASSERT_EQ(to_file.status, 0) << describe(to_file);
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(host::json_loads(read_file("stats.json")).get("model_name"), Value("gpt-4o"));
  EXPECT_FALSE(read_file("stats.json").ends_with("\n"));
}

// The statistics of a generation that never compiles are reported all the same, and the
// last attempt is kept, but the run fails.
TEST(GenaiCli, AGenerationThatNeverCompilesFailsAfterItsReport) {
  const std::string unknown_symbol = "dvar float+ x;\nminimize y;\n";
  FakeProvider fake(Value::dict({{"openai", chat({text_reply("Plan: x."), text_reply(model_reply("dvar float+ x\n", "")),
                                                  text_reply(model_reply(unknown_symbol, ""))})}}));
  WorkingFolder folder;
  ChildResult r = zolmo(fake, {"genai", "generate", "Buy 2.", "--model-file", "m.mod", "--data-file", "d.dat",
                               "--iterations", "2"});
  EXPECT_EQ(r.status, 4) << describe(r);
  Value stats = host::json_loads(r.out);
  EXPECT_EQ(stats.get("compiled"), Value(false));
  EXPECT_EQ(read_file("m.mod"), unknown_symbol);
  EXPECT_EQ(r.err, "Error during generative_solve: the model does not compile after 2 rounds; the compiler's last "
                   "message: " + stats.get("last_error").as_str() + "\n");
  EXPECT_NE(r.err.find("Undeclared symbol 'y'"), std::string::npos);
}

// The explanation is the provider's text: its line breaks and tabs stay, other control
// characters are shown escaped.
TEST(GenaiCli, InsightGeneratesSolvesAndExplainsInMarkdown) {
  FakeProvider fake(openai_generation({text_reply("Buy 2 units;\n\tthat costs 6.\x1b]0;owned\a\x1b[2J")}));
  WorkingFolder folder;
  const std::string prompt = "I must buy at least 2 units\nat 3 each. How much do I spend?";
  ChildResult r = zolmo(fake, {"genai", "insight", prompt});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out, "# GenAI Insight\n\n## Problem Description\n\n" + prompt + "\n\n## Insight\n\nBuy 2 units;\n\tthat costs 6.\\x1b]0;owned\\x07\\x1b[2J\n\n");

  std::vector<fs::path> generated;
  for (const auto& entry : fs::directory_iterator(folder.path() / "tmp")) generated.push_back(entry.path());
  std::sort(generated.begin(), generated.end());
  ASSERT_EQ(generated.size(), 2u);
  EXPECT_TRUE(generated[0].filename().string().starts_with("gen_zolmo_"));
  EXPECT_EQ(generated[0].extension(), ".dat");
  EXPECT_EQ(read_file(generated[0]), kGoodData);
  EXPECT_EQ(read_file(generated[1]), kGoodModel);

  std::vector<Value> requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string translation = request_text(requests.back());
  EXPECT_NE(translation.find("non-technical language targeting a lay user"), std::string::npos);
  EXPECT_NE(translation.find("Solution:\n{\n  \"objective_value\": 6.0,"), std::string::npos) << translation;
  EXPECT_NE(translation.find(kGoodModel), std::string::npos) << "the generated model goes with the solution";

  FakeProvider again(openai_generation({text_reply("Spend 6.")}));
  ChildResult to_file = zolmo(again, {"genai", "insight", "Buy 2.", "--out-file", "insight.md"});
  ASSERT_EQ(to_file.status, 0) << describe(to_file);
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(read_file("insight.md"), "# GenAI Insight\n\n## Problem Description\n\nBuy 2.\n\n## Insight\n\nSpend 6.\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path() / "tmp"), fs::directory_iterator()), 4)
      << "a second run in the same second takes the next free names";
}

TEST(GenaiCli, AskReportsTheFeedbackRecord) {
  FakeProvider fake(Value::dict({{"gemini", chat({text_reply("It buys the least it must.")})}}));
  WorkingFolder folder;
  std::ofstream("m.mod") << kGoodModel;
  std::ofstream("d.dat") << kGoodData;
  ChildResult r = zolmo(fake, {"genai", "ask", "What does it do?", "--model-file", "m.mod", "--data-file", "d.dat",
                               "--provider", "google"});
  ASSERT_EQ(r.status, 0) << describe(r);
  Value feedback = host::json_loads(r.out);
  EXPECT_EQ(feedback.get("feedback"), Value("It buys the least it must."));
  EXPECT_FALSE(feedback.contains("revised_model"));
}

// Each failure is one line on standard error with its prefix, and its exit status.
TEST(GenaiCli, FailuresAreOneLineWithTheirStatus) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port());
  struct Case {
    const char* what;
    Value script;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string error_start;
  };
  const Case cases[] = {
      {"an empty prompt", Value::dict(), {"genai", "generate", "", "--model-file", "m.mod", "--data-file", "d.dat"}, {}, 4,
       "Error during generative_solve: the prompt is empty"},
      {"a model file that is not there", Value::dict(),
       {"genai", "ask", "Why?", "--model-file", "missing.mod", "--data-file", "d.dat"}, {}, 4,
       "Error during generative_feedback: [Errno 2] No such file or directory: 'missing.mod'"},
      {"a time-out beyond 64 bits", Value::dict(),
       {"genai", "generate", "Buy 2.", "--model-file", "m.mod", "--data-file", "d.dat"},
       {{"ZOLMO_GENAI_TIMEOUT", "99999999999999999999"}}, 4,
       "Error during generative_solve: ZOLMO_GENAI_TIMEOUT must be a whole number of seconds from 1 to 86400, not "
       "'99999999999999999999'"},
      {"no key set", Value::dict(), {"genai", "generate", "Buy 2.", "--model-file", "m.mod", "--data-file", "d.dat"},
       {{"OPENAI_API_KEY", ""}}, 4, "Error during generative_solve: OPENAI_API_KEY is not set"},
      {"a provider that is not reachable", Value::dict(), {"genai", "list-models", "ollama"}, {{"OLLAMA_HOST", closed}},
       3, "Error listing models for ollama: Ollama is not reachable at " + closed},
      {"a refused key", Value::dict(), {"genai", "list-models", "google"}, {{"GEMINI_API_KEY", "gm-wrong-key-0000"}}, 3,
       "Error listing models for google: Gemini answered HTTP 401"},
      {"generation that fails in insight", Value::dict(), {"genai", "insight", "Buy 2."}, {{"OPENAI_BASE_URL", closed}},
       4, "Error during generation: OpenAI is not reachable"},
      {"a generated model that never compiles",
       Value::dict({{"openai", chat({text_reply("Plan."), text_reply(model_reply("dvar float+ x\n", ""))})}}),
       {"genai", "insight", "Buy 2.", "--iterations", "2"}, {}, 4,
       "Error during generation: the model does not compile after 2 rounds; the compiler's last message: Semantic Error"},
      {"a generated model that cannot be solved", openai_generation(), {"genai", "insight", "Buy 2.", "--solver", "gurobi"},
       {}, 1, "Error solving generated model: "},
      {"a translation that fails", openai_generation({Value::dict({{"status", 503}, {"body", Value::dict({{"error", "overloaded"}})}})}),
       {"genai", "insight", "Buy 2."}, {}, 4, "Error during feedback/translation: OpenAI answered HTTP 503: overloaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProvider fake(c.script);
    WorkingFolder folder;
    std::ofstream("d.dat") << kGoodData;
    ChildResult r = zolmo(fake, c.args, c.env);
    EXPECT_EQ(r.status, c.status) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.error_start)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// What a run writes is checked before the provider is asked: a generation whose files or
// report could not be kept would be paid for and lost. Nothing is asked and nothing written.
TEST(GenaiCli, OutputsThatCannotBeKeptAreRefusedBeforeAnyRequest) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string error;
    const char* file_in_the_way = nullptr;
  };
  const std::vector<std::string> generate = {"genai", "generate", "Buy 2.", "--model-file", "new.mod"};
  auto with = [](std::vector<std::string> args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
    return args;
  };
  const Case cases[] = {
      {"one file for the model and the data", with(generate, {"--data-file", "./new.mod"}), 4,
       "Error during generative_solve: the model and its data would be written to one file: 'new.mod' and './new.mod'"},
      {"a data file in a missing folder", with(generate, {"--data-file", "none/new.dat"}), 4,
       "Error during generative_solve: [Errno 2] No such file or directory: 'none/new.dat'"},
      {"statistics in a missing folder", with(generate, {"--data-file", "new.dat", "--out-file", "none/stats.json"}), 4,
       "Error during generative_solve: [Errno 2] No such file or directory: 'none/stats.json'"},
      {"statistics over the model to be written", with(generate, {"--data-file", "new.dat", "--out-file", "new.mod"}), 2,
       "Error: --out-file would overwrite the model file: new.mod"},
      {"feedback over the data it is about",
       {"genai", "ask", "Why?", "--model-file", "m.mod", "--data-file", "d.dat", "--out-file", "./d.dat"}, 2,
       "Error: --out-file would overwrite the data file: d.dat"},
      {"feedback into a folder",
       {"genai", "ask", "Why?", "--model-file", "m.mod", "--data-file", "d.dat", "--out-file", "."}, 4,
       "Error during generative_feedback: [Errno 21] Is a directory: '.'"},
      {"an empty model file", {"genai", "generate", "Buy 2.", "--model-file", "", "--data-file", "new.dat"}, 2,
       "Error: --model-file is empty: give the path of the file to write"},
      {"an empty data file", with(generate, {"--data-file", ""}), 2,
       "Error: --data-file is empty: give the path of the file to write"},
      {"a question about no model file", {"genai", "ask", "Why?", "--model-file", "", "--data-file", "d.dat"}, 2,
       "Error: --model-file is empty: give the path of the model to ask about"},
      {"an insight report in a missing folder", {"genai", "insight", "Buy 2.", "--out-file", "none/insight.md"}, 1,
       "Error: --out-file cannot be written: [Errno 2] No such file or directory: 'none/insight.md'"},
      {"an insight report into a folder", {"genai", "insight", "Buy 2.", "--out-file", "."}, 1,
       "Error: --out-file cannot be written: [Errno 21] Is a directory: '.'"},
      {"a file where insight's folder goes", {"genai", "insight", "Buy 2."}, 1,
       "Error: insight needs the folder '<work>/tmp' for the generated model and data, and cannot make it: a file of "
       "that name is in the way",
       "tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeProvider fake(openai_generation({text_reply("Spend 6.")}));
    WorkingFolder folder;
    std::ofstream("m.mod") << kGoodModel;
    std::ofstream("d.dat") << kGoodData;
    if (c.file_in_the_way) std::ofstream(c.file_in_the_way) << "";
    ChildResult r = zolmo(fake, c.args);
    EXPECT_EQ(r.status, c.status) << describe(r);
    EXPECT_EQ(r.out, "");
    std::string error = c.error;
    if (std::size_t work = error.find("<work>"); work != std::string::npos) {
      error.replace(work, 6, fs::current_path().string());
    }
    EXPECT_EQ(r.err, error + "\n");
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_FALSE(fs::exists("new.mod") || fs::exists("new.dat"));
    EXPECT_EQ(read_file("d.dat"), kGoodData);
  }
}

// A key reaches no output however it comes in: typed into the prompt, written into the
// provider's address, or quoted by the compiler from a data file the user named.
TEST(GenaiCli, NoConfiguredKeyIsPrintedWhereverItComesFrom) {
  FakeProvider fake(openai_generation({text_reply("Spend 6.")}));
  WorkingFolder folder;
  ChildResult insight = zolmo(fake, {"genai", "insight", std::string("Explain ") + kOpenAIKey});
  ASSERT_EQ(insight.status, 0) << describe(insight);
  EXPECT_TRUE(insight.out.starts_with("# GenAI Insight\n\n## Problem Description\n\nExplain [redacted]\n"))
      << insight.out;

  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port());
  ChildResult in_path =
      zolmo(fake, {"genai", "list-models", "openai"}, {{"OPENAI_BASE_URL", closed + "/" + kOpenAIKey + "/v1"}});
  EXPECT_EQ(in_path.status, 3);
  EXPECT_TRUE(in_path.err.starts_with("Error listing models for openai: OpenAI is not reachable at " + closed +
                                      "/[redacted]/v1/models: "))
      << in_path.err;
  const std::string with_fragment = fake.environment().at("OPENAI_BASE_URL") + "#" + kOpenAIKey;
  ChildResult fragment = zolmo(fake, {"genai", "list-models", "openai"}, {{"OPENAI_BASE_URL", with_fragment}});
  EXPECT_EQ(fragment.status, 3);
  EXPECT_EQ(fragment.err, "Error listing models for openai: OPENAI_BASE_URL holds a fragment (a '#' and what follows "
                          "it), which would cut off every address built on it: set it to the provider's address "
                          "without one\n");

  // The data parser quotes a key written as a bare name whole.
  const std::string key = "AIzaSyTestKey0123456789abcdefghij";
  FakeProvider reviewer(Value::dict({{"ollama", chat({text_reply("Fixed.\n```zolmo\n" + kGoodModel + "```\n")})}}));
  std::ofstream("m.mod") << "dvar float+ x;\nminimize x;\n";
  std::ofstream(".env") << "GEMINI_API_KEY=" << key << "\n";
  ChildResult asked = zolmo(reviewer, {"genai", "ask", "Fix it.", "--model-file", "m.mod", "--data-file", ".env",
                                       "--provider", "ollama"},
                            {{"GEMINI_API_KEY", key}});
  ASSERT_EQ(asked.status, 0) << describe(asked);
  const Value record = host::json_loads(asked.out);
  EXPECT_EQ(record.get("revision_compiles"), Value(false));
  EXPECT_NE(record.get("revision_error").as_str().find("[redacted]"), std::string::npos) << asked.out;
  EXPECT_EQ(asked.out.find(key), std::string::npos) << asked.out;
  EXPECT_EQ(request_text(reviewer.requests().back()).find(key), std::string::npos);
}

TEST(GenaiCli, AnUnknownProviderIsAUsageError) {
  ChildResult r = run_child({ZOLMO_PROGRAM, "genai", "generate", "Buy 2.", "--model-file", "m.mod", "--data-file",
                             "d.dat", "--provider", "gemini"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("invalid choice: 'gemini'"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zolmo::testing
