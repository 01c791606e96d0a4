#include "genai/reply_blocks.h"

#include <gtest/gtest.h>

namespace zolmo::genai {
namespace {

struct Case {
  const char* what;
  const char* reply;
  std::optional<std::string> model;
  std::optional<std::string> data;
  const char* prose;
};

TEST(ReplyBlocks, FindsTheModelAndDataAmongProse) {
  const Case cases[] = {
      {"marked blocks", "Here:\n```zolmo\ndvar float x;\n```\n```zolmo-data\nn = 1;\n```\nDone.", "dvar float x;\n",
       "n = 1;\n", "Here:\n\nDone."},
      {"the last model block wins over a sketch", "Sketch:\n```zolmo\nold\n```\nFinal:\n```zolmo\nnew\n```", "new\n",
       std::nullopt, "Sketch:\n\nFinal:"},
      {"an unmarked block is the model when none is marked", "```\nx;\n```", "x;\n", std::nullopt, ""},
      {"an unmarked block stays prose beside a marked model", "```\nnote\n```\n```opl\nm\n```", "m\n", std::nullopt,
       "```\nnote\n```"},
      {"other languages are prose", "```python\nprint(1)\n```\n```mod\nm\n```\n```dat\nd\n```", "m\n", "d\n",
       "```python\nprint(1)\n```"},
      {"a reply cut short keeps its open block", "```zolmo\ndvar int y;\nminimize y", "dvar int y;\nminimize y\n",
       std::nullopt, ""},
      {"tilde fences, CR LF and marks in capitals", "~~~ZOLMO\r\nm\r\n~~~\r\n", "m\n", std::nullopt, ""},
      {"no block at all", "I cannot help with that.", std::nullopt, std::nullopt, "I cannot help with that."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReplyBlocks blocks = split_reply(c.reply);
    EXPECT_EQ(blocks.model, c.model);
    EXPECT_EQ(blocks.data, c.data);
    EXPECT_EQ(blocks.prose, c.prose);
  }
}

}  // namespace
}  // namespace zolmo::genai
