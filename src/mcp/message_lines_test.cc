#include "mcp/message_lines.h"

#include <gtest/gtest.h>

#include <vector>

namespace zolmo::mcp {
namespace {

TEST(TopLevelId, FindsTheIdOfTheOutermostObjectOnly) {
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {R"({"jsonrpc": "2.0", "id": 7, "method": "ping"})", "7"},
      {R"({"method":"tools/call","params":{"id":1,"x":"\"id\": 2"},"jsonrpc":"2.0","id":42})", "42"},
      {R"({"id": "a \"quoted\" id", "method": "ping"})", R"("a \"quoted\" id")"},
      {R"({"id":-3.5e2})", "-3.5e2"},
      {R"({"params": {"id": 5}, "method": "ping"})", std::nullopt},
      {R"({"idx": 5, "xid": 6})", std::nullopt},
      {R"({"id": null})", std::nullopt},
      {R"({"id": true})", std::nullopt},
      {R"({"id": {"a": 1}, "x": 2})", std::nullopt},
      {R"({"id": [1]})", std::nullopt},
      {R"([{"id": 1}])", std::nullopt},
      {R"({"text": "{\"id\": 9}"})", std::nullopt},
      {"{\"id\": \"" + std::string(300, 'x') + "\"}", std::nullopt},
      {R"({"a": ["id", {"id": 1}], "id": "last"})", R"("last")"},
  };
  for (const auto& [text, id] : rows) {
    // Whole, and a byte at a time: the pieces a line arrives in change nothing.
    TopLevelId whole;
    whole.scan(text);
    EXPECT_EQ(whole.id(), id) << text;
    TopLevelId bytewise;
    for (char c : text) bytewise.scan(std::string_view(&c, 1));
    EXPECT_EQ(bytewise.id(), id) << text;
  }
}

struct Seen {
  std::vector<std::string> lines;
  std::vector<std::pair<std::size_t, std::optional<std::string>>> oversized;
};

MessageLines lines_into(Seen& seen, std::size_t limit) {
  return MessageLines(
      limit, [&seen](std::string_view line) { seen.lines.emplace_back(line); },
      [&seen](std::size_t bytes, const std::optional<std::string>& id) { seen.oversized.emplace_back(bytes, id); });
}

TEST(MessageLines, CutsLinesHoweverTheBytesArriveAndTheLastNeedsNoLineEnd) {
  Seen seen;
  MessageLines lines = lines_into(seen, 100);
  lines.take("one\ntw");
  lines.take("o\r\n\nth");
  lines.take("ree");
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"one", "two\r", ""}));
  lines.finish();
  EXPECT_EQ(seen.lines.back(), "three");
  EXPECT_TRUE(seen.oversized.empty());
}

TEST(MessageLines, ALineBeyondTheLimitIsReportedWithItsIdAndTheNextLineIsTaken) {
  Seen seen;
  MessageLines lines = lines_into(seen, 16);
  const std::string long_line = R"({"method": "tools/call", "params": {"text": ")" + std::string(1000, 'x') + R"("}, "id": 12})";
  lines.take("{\"id\": 1}\n" + long_line.substr(0, 500));
  lines.take(long_line.substr(500) + "\n{\"id\": 2}\n");
  lines.take(std::string(40, 'y'));
  lines.finish();
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"{\"id\": 1}", "{\"id\": 2}"}));
  ASSERT_EQ(seen.oversized.size(), 2u);
  EXPECT_EQ(seen.oversized[0], std::make_pair(long_line.size(), std::optional<std::string>("12")));
  EXPECT_EQ(seen.oversized[1], std::make_pair(std::size_t{40}, std::optional<std::string>()));
  // A line exactly at the limit is taken.
  lines.take(std::string(16, 'z') + "\n");
  EXPECT_EQ(seen.lines.back(), std::string(16, 'z'));
}

}  // namespace
}  // namespace zolmo::mcp
