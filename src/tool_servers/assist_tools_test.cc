// What the insight report shows of each kind of feedback, and that a cancelled call asks
// the provider nothing; the tools themselves are driven end to end through an MCP client in
// tests/mcp.
#include "tool_servers/assist_tools.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>

#include "host/errors.h"
#include "host/files.h"

namespace zolmo::_assist_tools {
namespace {

using host::Value;

// A provider address where nothing listens: a request that went out would fail to connect
// rather than be cancelled.
class CancelledCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("OPENAI_API_KEY", "sk-test-cancelled", 1);
    setenv("OPENAI_BASE_URL", "http://127.0.0.1:9/v1", 1);
  }
  void TearDown() override {
    unsetenv("OPENAI_API_KEY");
    unsetenv("OPENAI_BASE_URL");
  }
  host::TemporaryDirectory folder_;
};

TEST_F(CancelledCalls, AskTheProviderNothing) {
  std::stop_source cancelled;
  cancelled.request_stop();
  const mcp::CallContext call{cancelled.get_token(), nullptr, nullptr};
  const std::filesystem::path folder = folder_.path();
  const std::string model = (folder / "m.mod").string();
  const std::string data = (folder / "m.dat").string();
  const std::string asked_model = (folder / "asked.mod").string();
  const std::string asked_data = (folder / "asked.dat").string();
  host::write_text(asked_model, "dvar float+ x;\nmaximize x;\nsubject to { x <= 3; }\n");
  host::write_text(asked_data, "");
  const std::function<void()> calls[] = {
      [&] { _generate_with_best_available_backend("Buy two units.", model, data, 5, std::nullopt, std::nullopt, call); },
      [&] { _ask_for_feedback("What does it buy?", asked_model, asked_data, std::nullopt, std::nullopt, call); },
  };
  for (const auto& run : calls) {
    try {
      run();
      ADD_FAILURE() << "no error";
    } catch (const host::RuntimeError& e) {
      EXPECT_EQ(e.text(), "cancelled before the next request to OpenAI");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(model) || std::filesystem::exists(data));
}

// The agent gets no path from a failed or cancelled insight: its work folder goes with it.
TEST_F(CancelledCalls, AnInsightThatFailsOrIsCancelledLeavesNoWorkFolder) {
  const std::filesystem::path temporary = std::filesystem::path(folder_.path()) / "tmp";
  std::filesystem::create_directory(temporary);
  setenv("TMPDIR", temporary.c_str(), 1);
  std::stop_source cancelled;
  cancelled.request_stop();
  const std::pair<const char*, mcp::CallContext> calls[] = {
      {"cancelled", {cancelled.get_token(), nullptr, nullptr}},
      {"failed: nothing listens at the provider's address", {}},
  };
  for (const auto& [what, call] : calls) {
    EXPECT_THROW(insight_tool("Buy two units.", std::nullopt, std::nullopt, 1, "highs", call), host::Exception) << what;
    EXPECT_TRUE(std::filesystem::is_empty(temporary)) << what;
  }
  unsetenv("TMPDIR");
}

TEST(InsightSummary, TheExplanationOrTheWholeFeedbackAsText) {
  struct Row {
    Value feedback;
    const char* summary;
  };
  const Row rows[] = {
      {Value("Buy two units."), "Buy two units."},
      {Value(), "None"},
      {Value::dict({{"feedback", "Buy two units."}, {"summary", "ignored"}}), "Buy two units."},
      {Value::dict({{"feedback", ""}, {"summary", "In short: two units."}}), "In short: two units."},
      {Value::dict({{"error", "Error generating feedback: HTTP 500"}}),
       "{\n  \"error\": \"Error generating feedback: HTTP 500\"\n}"},
      // The record's own order, not sorted.
      {Value::dict({{"z", 1}, {"feedback", Value()}, {"a", Value::list({true})}}),
       "{\n  \"z\": 1,\n  \"feedback\": null,\n  \"a\": [\n    true\n  ]\n}"},
      // An explanation that is not text is shown, not refused.
      {Value::dict({{"feedback", Value::list({"one", "two"})}}), "[\n  \"one\",\n  \"two\"\n]"},
      {Value::dict({{"feedback", Value()}, {"summary", Value::dict({{"cost", 6}})}}), "{\n  \"cost\": 6\n}"},
  };
  for (const Row& row : rows) EXPECT_EQ(insight_summary(row.feedback), row.summary);
}

}  // namespace
}  // namespace zolmo::_assist_tools
