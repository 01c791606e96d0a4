// What the insight report shows of each kind of feedback; the tools themselves are driven
// end to end through an MCP client in tests/mcp.
#include "tool_servers/assist_tools.h"

#include <gtest/gtest.h>

namespace zolmo::_assist_tools {
namespace {

using host::Value;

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
