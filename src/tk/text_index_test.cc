#include "tk/text_index.h"

#include <gtest/gtest.h>

#include "tk/interp.h"
#include "virtual_display.h"

namespace zolmo::tk {
namespace {

struct Case {
  std::string text;
  std::size_t byte_offset;
  std::string index;
};

// Texts with characters of one, two, three and four UTF-8 bytes, on several lines.
const std::vector<Case> kCases = {
    {"", 0, "1.0"},
    {"abc", 2, "1.2"},
    {"ab\ncd", 3, "2.0"},
    {"ab\ncd", 5, "2.2"},
    {"é\nüx", 5, "2.1"},
    {"x = \xe2\x82\xac;", 7, "1.5"},            // after the euro sign
    {"\xf0\x9f\x98\x80 y", 4, "1.2"},           // an emoji counts two
    {"// 東京\nsum(i in I) x[i];", 11, "2.1"},
    {"abc", 99, "1.3"},                          // clamped to the end
};

TEST(TextIndex, CountsAsTkCounts) {
  for (const Case& c : kCases) {
    EXPECT_EQ(TextIndexer(c.text).index(c.byte_offset), c.index) << c.text;
  }
  EXPECT_EQ(tk_length("a\xc3\xa9\xf0\x9f\x98\x80"), 4u);
  EXPECT_EQ(utf8_offset("a\xc3\xa9\xf0\x9f\x98\x80z", 4), 7u);
  EXPECT_EQ(utf8_offset("ab", 10), 2u);
}

// The same places counted in code points (as our lexers count) and in Tk's characters (as
// Tcl's regexp counts), and back from an index to Tk's characters.
TEST(TextIndex, PlacesCodePointsAndTkCharacters) {
  struct Place {
    std::string text;
    std::size_t code_points;
    std::size_t tk_chars;
    std::string index;
  };
  const Place places[] = {
      {"", 0, 0, "1.0"},
      {"ab\n", 2, 2, "1.2"},                      // the line feed belongs to its line
      {"ab\n", 3, 3, "2.0"},                      // a line start is column 0 of its line
      {"\n\n\n", 2, 2, "3.0"},
      {"\xc3\xa9\n\xc3\xbcx", 3, 3, "2.1"},
      {"\xf0\x9f\x98\x80 y", 2, 3, "1.3"},      // after the emoji and the blank
      {"a\n\xf0\x9f\x98\x80\xf0\x9f\x98\x80z", 4, 6, "2.4"},
      {"ab", 50, 50, "1.2"},                       // clamped to the end
  };
  for (const Place& p : places) {
    TextIndexer indexer(p.text);
    EXPECT_EQ(indexer.index_of_code_point(p.code_points), p.index) << p.text;
    EXPECT_EQ(indexer.index_of_char(p.tk_chars), p.index) << p.text;
    EXPECT_EQ(indexer.char_offset(p.index), std::min(p.tk_chars, tk_length(p.text))) << p.text;
  }
  TextIndexer two_lines("ab\ncd");
  EXPECT_EQ(two_lines.char_offset("9.0"), 5u);
  EXPECT_EQ(two_lines.char_offset("1.9"), 3u);
}

class TextIndexInTk : public testing::DisplayTest {};

// A real text widget finds the same positions at those indices.
TEST_F(TextIndexInTk, AgreesWithTheTextWidget) {
  std::unique_ptr<Interp> interp = Interp::create();
  Widget text{interp->child_path(Widget{"."}, "text")};
  interp->call({"text", text});
  for (const Case& c : kCases) {
    interp->call({text, "delete", "1.0", "end"});
    interp->call({text, "insert", "1.0", c.text});
    TextIndexer indexer(c.text);
    std::size_t offset = std::min(c.byte_offset, c.text.size());
    EXPECT_EQ(interp->call({text, "get", "1.0", indexer.index(offset)}), c.text.substr(0, offset)) << c.text;
    EXPECT_EQ(interp->call({text, "index", "end - 1 indices"}), indexer.index(c.text.size())) << c.text;
    EXPECT_EQ(interp->call({"string", "length", c.text}), std::to_string(tk_length(c.text)));
    std::size_t chars = tk_length(c.text.substr(0, offset));
    EXPECT_EQ(interp->call({text, "count", "-chars", "1.0", indexer.index(offset)}), std::to_string(chars));
  }
}

}  // namespace
}  // namespace zolmo::tk
