#include "workbench/editor_syntax.h"

#include <gtest/gtest.h>

#include "support/fault_report.h"

namespace zolmo::workbench {
namespace {

TEST(ColourTag, NamesTheTableEntryOfEachTokenType) {
  struct Case {
    const char* type;
    const char* previous;
    const char* tag;  // nullptr: not coloured
  };
  const Case cases[] = {
      {"DVAR", "", "DVAR"},         {"INT_POS", "DVAR", "INT_POS"}, {"SUBJECT_TO", "SEMI", "SUBJECT_TO"},
      {"COMMENT", "NAME", "COMMENT"}, {"STRING", "SEMI", "STRING"}, {"SEMI", "NAME", nullptr},
      {"PLUS", "NAME", nullptr},     {"IMPLIES", "NAME", nullptr},
      // A minus that opens an operand, and one between two operands.
      {"MINUS", "", "UMINUS"},       {"MINUS", "EQUALS", "UMINUS"}, {"MINUS", "LPAREN", "UMINUS"},
      {"MINUS", "LE", "UMINUS"},     {"MINUS", "COMMA", "UMINUS"},  {"MINUS", "NAME", nullptr},
      {"MINUS", "NUMBER", nullptr},  {"MINUS", "RPAREN", nullptr},  {"MINUS", "RBRACKET", nullptr},
  };
  for (const Case& c : cases) {
    const char* tag = colour_tag(c.type, c.previous);
    if (c.tag) {
      ASSERT_NE(tag, nullptr) << c.type << " after " << c.previous;
      EXPECT_STREQ(tag, c.tag) << c.type << " after " << c.previous;
    } else {
      EXPECT_EQ(tag, nullptr) << c.type << " after " << c.previous;
    }
  }
}

// The fault's kind and line are named once: the front end's own "Semantic Error (Line 7): "
// does not follow the message's.
TEST(SyntaxErrorMessage, TakesTheFirstLineAndTheErrorsLine) {
  EXPECT_EQ(syntax_error_message("Parser", SemanticError("Syntax error at end of file Hint: check the braces", 7)),
            "Parser Error on line 7: Syntax error at end of file Hint: check the braces");
  // No line number, or one that is no integer: line 1.
  EXPECT_EQ(syntax_error_message("Lexer", SemanticError("odd")), "Lexer Error on line 1: odd");
  EXPECT_EQ(syntax_error_message("Lexer", SemanticError("odd", host::Value("4"))), "Lexer Error on line 1: odd");
  EXPECT_EQ(syntax_error_message("Parser", SemanticError("first\nsecond", 3)), "Parser Error on line 3: first");
  EXPECT_EQ(syntax_error_message("Lexer", std::runtime_error("")), "Lexer Error on line 1: Unknown syntax error");
  EXPECT_EQ(syntax_error_message("Lexer", std::runtime_error("\nrest")), "Lexer Error on line 1: ");

  const std::pair<std::string, std::string> breaks[] = {
      {"a\nb", "a"},         {"a\rb", "a"},         {"a\r\nb", "a"},        {"a\vb", "a"},
      {"a\fb", "a"},         {"a\x1c" "b", "a"},    {"a\x1e" "b", "a"},     {"a\xc2\x85" "b", "a"},
      {"a\xe2\x80\xa8" "b", "a"}, {"a\xe2\x80\xa9" "b", "a"}, {"a\x1f" "b", "a\x1f" "b"}, {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& [text, first] : breaks) EXPECT_EQ(first_line(text), first) << text;
}

TEST(StripHint, CutsTheRepairHintOffTheMessage) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"", ""},
      {" \t\n ", ""},
      {"  plain message \n", "plain message"},
      {"Bad token 'x'  Hint: rewrite it.", "Bad token 'x'"},
      {"Bad token\nHint: on its own line", "Bad token"},
      // The blank marker wins even after an earlier line-break marker.
      {"line\nHint: first Hint: second", "line\nHint: first"},
      // Neither a blank nor a line break before it, or another letter case: no cut.
      {"Hint: at the start", "Hint: at the start"},
      {"tab\tHint: x", "tab\tHint: x"},
      {"glued-Hint: x", "glued-Hint: x"},
      {"lower hint: x", "lower hint: x"},
      // Unicode white space is trimmed as the host trims it.
      {"\xe3\x80\x80message\xc2\xa0", "message"},
  };
  for (const auto& [message, stripped] : cases) EXPECT_EQ(_strip_hint(message), stripped) << message.value_or("<none>");
}

}  // namespace
}  // namespace zolmo::workbench
