#include "workbench/text_search.h"

#include <gtest/gtest.h>

#include "tk/text_index.h"
#include "virtual_display.h"

namespace zolmo::workbench {
namespace {

class TextSearch : public testing::DisplayTest {
 protected:
  std::unique_ptr<tk::Interp> interp = tk::Interp::create();
};

// The text with each match's range taken by its replacement, as an editor applies them.
std::string splice(const std::string& text, const std::vector<Replacement>& edits) {
  std::string result;
  std::size_t done = 0;
  for (const Replacement& edit : edits) {
    std::size_t start = tk::utf8_offset(text, edit.range.start);
    result += text.substr(done, start - done) + edit.text;
    done = tk::utf8_offset(text, edit.range.end);
  }
  return result + text.substr(done);
}

TEST_F(TextSearch, FindsNonOverlappingMatchesInEachMode) {
  struct Case {
    SearchPattern pattern;
    std::string text;
    std::vector<CharRange> matches;
  };
  const Case cases[] = {
      // Literal, case folded or not.
      {{"cat", false, false}, "Cat cat CAT", {{0, 3}, {4, 7}, {8, 11}}},
      {{"cat", false, true}, "Cat cat CAT", {{4, 7}}},
      // Characters special to a regular expression match only themselves in a literal.
      {{"a.b", false, false}, "a.b axb A.B", {{0, 3}, {8, 11}}},
      {{"(x", false, true}, "f(x) (x", {{1, 3}, {5, 7}}},
      {{"-n", false, true}, "a -n", {{2, 4}}},
      // Occurrences do not overlap and are taken from the left.
      {{"aa", false, true}, "aaaa", {{0, 2}, {2, 4}}},
      {{"aa", false, true}, "aaa", {{0, 2}}},
      // Whole words through \b, which stays a backspace inside brackets.
      {{R"(\bx\b)", true, true}, "x x1 yx x_ (x)", {{0, 1}, {12, 13}}},
      {{R"(\Bx)", true, true}, "x ax", {{3, 4}}},
      {{R"([\b]x)", true, true}, "\bx \\bx", {{0, 2}}},
      {{R"([]b]+)", true, true}, "a]b]c", {{1, 4}}},
      {{R"([[:digit:]]\b)", true, true}, "12 3a", {{1, 2}}},
      // Groups do not add matches; case folding applies to regular expressions too.
      {{R"((\w+)-(\w+))", true, false}, "left-right UP-down", {{0, 10}, {11, 18}}},
      {{"abc", true, false}, "ABC abc", {{0, 3}, {4, 7}}},
      // The whole text is one string: anchors at its ends, and a dot or a negated
      // bracket expression never crosses a line break, while \s and a literal one do.
      {{"^x", true, true}, "x\nx", {{0, 1}}},
      {{"x$", true, true}, "x\nx", {{2, 3}}},
      {{"a.b", true, true}, "a\nb a-b", {{4, 7}}},
      {{"a[^c]b", true, true}, "a\nb", {}},
      {{R"(a\sb)", true, true}, "a\nb", {{0, 3}}},
      // Empty matches, as the engine reports them.
      {{"x*", true, true}, "ab", {{0, 0}, {1, 1}}},
      // Offsets count Tk's characters: two for a character beyond U+FFFF.
      {{"b", false, true}, "\xc3\xa9\xf0\x9f\x98\x80" "b", {{3, 4}}},
      {{"\xc3\xa9", true, false}, "\xc3\x89t\xc3\xa9", {{0, 1}, {2, 3}}},
      {{R"(\d+)", true, true}, "x\xd9\xa3\xd9\xa4 7", {{1, 3}, {4, 5}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_all(*interp, c.pattern, c.text), c.matches) << c.pattern.text << " in " << c.text;
  }
}

TEST_F(TextSearch, SubstitutesByTemplateOrLiterally) {
  struct Case {
    SearchPattern pattern;
    std::string text;
    std::string replacement;
    bool every;
    std::string result;
  };
  const Case cases[] = {
      {{"cat", false, false}, "Cat cat CAT", "dog", true, "dog dog dog"},
      {{"cat", false, true}, "Cat cat CAT", "dog", true, "Cat dog CAT"},
      // A literal replacement is inserted as typed.
      {{"x", false, true}, "x", R"(\1 \n & \\)", true, R"(\1 \n & \\)"},
      {{"x", false, false}, "X", R"(\1&)", true, R"(\1&)"},
      // Templates: group references, escapes, a backslash before punctuation kept.
      {{"(a)(b)", true, true}, "ab ab", R"(\2\1)", true, "ba ba"},
      {{"(a)(b)", true, true}, "ab ab", R"(\2\1)", false, "ba ab"},
      {{"(a)b", true, true}, "ab", R"(<\g<0>|\g<1>>)", true, "<ab|a>"},
      {{"a", true, true}, "a", R"(\n\t\\&\&\()", true, "\n\t\\&\\&\\("},
      {{"(x)?y", true, true}, "y", R"([\1])", true, "[]"},
      // Inserted text is not searched again; empty replacements delete.
      {{"a", false, true}, "aba", "aa", true, "aabaa"},
      {{R"(\d+)", true, true}, "a1b22", "", true, "ab"},
      {{"^", true, true}, "ab\ncd", ">", true, ">ab\ncd"},
      {{"", true, true}, "ab", "-", false, "-ab"},
      {{"\xc3\xa9", true, false}, "\xc3\x89t\xc3\xa9 \xf0\x9f\x98\x80", "e", true, "ete \xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(substitute(*interp, c.pattern, c.text, c.replacement, c.every), c.result)
        << c.pattern.text << " -> " << c.replacement;
    // Match by match, every replacement comes to the same text.
    if (c.every) {
      EXPECT_EQ(splice(c.text, replacements(*interp, c.pattern, c.text, c.replacement)), c.result)
          << c.pattern.text << " -> " << c.replacement;
    }
  }
  EXPECT_EQ(replacements(*interp, {R"((\w+)-(\w+))", true, true}, "ab-c x-yz", R"(\2=\1)"),
            (std::vector<Replacement>{{{0, 4}, "c=ab"}, {{5, 9}, "yz=x"}}));
}

TEST_F(TextSearch, RefusesWhatTheEngineCannotRead) {
  const std::pair<SearchPattern, std::string> invalid[] = {
      {{"(", true, true}, "x"},
      {{"a{2,1}", true, true}, "x"},
      {{"\\", true, true}, "x"},
      {{"(a)", true, true}, R"(\2)"},   // a group the pattern does not have
      {{"a", true, true}, R"(\g<1>)"},
      {{"a", true, true}, R"(\q)"},     // an unknown escape
      {{"a", true, true}, R"(\0)"},
      {{"a", true, true}, "x\\"},       // a lone backslash at the end
      {{"a", true, true}, R"(\g<x>)"},
  };
  for (const auto& [pattern, replacement] : invalid) {
    EXPECT_THROW(substitute(*interp, pattern, "a", replacement, true), InvalidPattern)
        << pattern.text << " -> " << replacement;
    EXPECT_THROW(replacements(*interp, pattern, "a", replacement), InvalidPattern)
        << pattern.text << " -> " << replacement;
  }
  EXPECT_THROW(find_all(*interp, {"(", true, true}, "("), InvalidPattern);
  // As literal text the same pattern is found.
  EXPECT_EQ(find_all(*interp, {"(", false, true}, "f(x)"), (std::vector<CharRange>{{1, 2}}));
  EXPECT_EQ(substitute(*interp, {"(", false, true}, "f(x)", "[", true), "f[x)");
}

}  // namespace
}  // namespace zolmo::workbench
