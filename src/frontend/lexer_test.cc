#include "frontend/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fault_report.h"

namespace zolmo::frontend {
namespace {

// One token as "TYPE value @index+length Lline".
std::vector<std::string> shown(const std::vector<Token>& tokens) {
  std::vector<std::string> out;
  for (const Token& t : tokens) {
    out.push_back(std::string(t.type) + " " + t.value + " @" + std::to_string(t.index) + "+" +
                  std::to_string(t.length) + " L" + std::to_string(t.lineno));
  }
  return out;
}

TEST(FrontendLexer, GivesTheTypesAndCharacterPositionsTheHighlighterColours) {
  // "é" and "→" are one character each but two and three bytes.
  std::string code = "/* é */ dvar int+ x[1..n];\nsubject\n  to { x >= -2.5e1 != \"a→\" ... }";
  EXPECT_EQ(shown(OPLLexer().tokenize(code)),
            (std::vector<std::string>{
                "COMMENT /* é */ @0+7 L1", "DVAR dvar @8+4 L1", "INT_POS int+ @13+4 L1", "NAME x @18+1 L1",
                "LBRACKET [ @19+1 L1", "NUMBER 1 @20+1 L1", "DOTDOT .. @21+2 L1", "NAME n @23+1 L1",
                "RBRACKET ] @24+1 L1", "SEMI ; @25+1 L1", "SUBJECT_TO subject\n  to @27+12 L2",
                "LBRACE { @40+1 L3", "NAME x @42+1 L3", "GE >= @44+2 L3", "MINUS - @47+1 L3",
                "NUMBER 2.5e1 @48+5 L3", "NEQ != @54+2 L3", "STRING_LITERAL \"a→\" @57+4 L3",
                "ELLIPSIS ... @62+3 L3", "RBRACE } @66+1 L3"}));
}

// A byte order mark opening the text is passed over, as a character of its own; anywhere
// else it is an illegal character.
TEST(FrontendLexer, PassesOverALeadingByteOrderMark) {
  EXPECT_EQ(shown(OPLLexer().tokenize("\xEF\xBB\xBF" "dvar x;")),
            (std::vector<std::string>{"DVAR dvar @1+4 L1", "NAME x @6+1 L1", "SEMI ; @7+1 L1"}));
  EXPECT_EQ(shown(OPLDataLexer().tokenize("\xEF\xBB\xBF" "n = 1;")).front(), "NAME n @1+1 L1");
  EXPECT_THROW(OPLLexer().tokenize("dvar \xEF\xBB\xBF" "x;"), SemanticError);
}

TEST(FrontendLexer, NamesEveryKeywordAndOperator) {
  std::string code =
      "dvar dexpr int float int+ float+ boolean string true false range param set tuple minimize maximize "
      "sum forall in subject to min // c\n"
      "<= >= == != < > = => && || ! + - * / ( ) [ ] { } , ; : ? . .. ...";
  std::vector<std::string> types;
  for (const Token& t : OPLLexer().tokenize(code)) types.emplace_back(t.type);
  EXPECT_EQ(types, (std::vector<std::string>{
                       "DVAR",     "DEXPR",   "INT",     "FLOAT",    "INT_POS",  "FLOAT_POS", "BOOLEAN",
                       "STRING",   "BOOLEAN_LITERAL", "BOOLEAN_LITERAL", "RANGE", "PARAM", "SET", "TUPLE",
                       "MINIMIZE", "MAXIMIZE", "SUM",    "FORALL",   "IN",       "SUBJECT_TO", "NAME",
                       "COMMENT",  "LE",      "GE",      "EQ",       "NEQ",      "LT",        "GT",
                       "EQUALS",   "IMPLIES", "AND",     "OR",       "NOT",      "PLUS",      "MINUS",
                       "TIMES",    "DIVIDE",  "LPAREN",  "RPAREN",   "LBRACKET", "RBRACKET",  "LBRACE",
                       "RBRACE",   "COMMA",   "SEMI",    "COLON",    "QUESTION", "DOT",       "DOTDOT",
                       "ELLIPSIS"}));
}

TEST(FrontendLexer, SplitsNumbersFromRangesAndFields) {
  std::vector<std::string> values;
  for (const Token& t : OPLLexer().tokenize("1..5 3. .5 1e3 2E-2 r.cost 7e subjectto subject_to")) {
    values.push_back(std::string(t.type) + ":" + t.value);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"NUMBER:1", "DOTDOT:..", "NUMBER:5", "NUMBER:3.", "NUMBER:.5",
                                              "NUMBER:1e3", "NUMBER:2E-2", "NAME:r", "DOT:.", "NAME:cost",
                                              "NUMBER:7", "NAME:e", "NAME:subjectto", "NAME:subject_to"}));
}

TEST(FrontendLexer, DataLexerKnowsMapsAndRanges) {
  std::vector<std::string> values;
  for (const Token& t : OPLDataLexer().tokenize("m = #[<\"a\",1>: -2]#; R = 1..3; // x")) {
    values.push_back(std::string(t.type) + ":" + t.value);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"NAME:m", "EQUALS:=", "MAP_OPEN:#[", "LT:<", "STRING_LITERAL:\"a\"",
                                              "COMMA:,", "NUMBER:1", "GT:>", "COLON::", "MINUS:-", "NUMBER:2",
                                              "MAP_CLOSE:]#", "SEMI:;", "NAME:R", "EQUALS:=", "NUMBER:1",
                                              "DOTDOT:..", "NUMBER:3", "SEMI:;", "COMMENT:// x"}));
  EXPECT_TRUE(OPLDataLexer().tokenize("").empty());
}

TEST(FrontendLexer, ResolvesStringEscapes) {
  EXPECT_EQ(string_literal_value(R"("a\"b\\c\nd\te")"), "a\"b\\c\nd\te");
}

struct LexFault {
  const char* code;
  bool data;
  const char* message;
  int line;
};

TEST(FrontendLexer, FaultsNameTheCharacterAndLine) {
  const LexFault faults[] = {
      {"x = 1;\ny = 2 % 3;", false, "Illegal character '%'", 2},
      {"x = 1;\n\ny = 2 % 3;", true, "Illegal character in .dat file: '%'", 3},
      {"float é = 1;", false, "Illegal character 'é'", 1},
      {"x\x01", false, "Illegal character '\\x01'", 1},
      {"x = \"abc\xff\";", false, "Illegal character '\\xff'", 1},
      {"s = \"open\n\";", false, "Unterminated string literal", 1},
      {"s = \"open", true, "Unterminated string literal in .dat file", 1},
      {"a\n/* never\nclosed", false, "Unterminated comment", 2},
      {"s = \"a\\qb\";", false, "Unsupported escape sequence '\\q' in string literal", 1},
  };
  for (const LexFault& f : faults) {
    SCOPED_TRACE(f.code);
    try {
      if (f.data) {
        OPLDataLexer().tokenize(f.code);
      } else {
        OPLLexer().tokenize(f.code);
      }
      ADD_FAILURE() << "no fault";
    } catch (const SemanticError& e) {
      EXPECT_EQ(e.message().substr(0, std::string(f.message).size()), f.message);
      EXPECT_EQ(e.lineno(), host::Value(f.line));
    }
  }
}

}  // namespace
}  // namespace zolmo::frontend
