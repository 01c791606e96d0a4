// Data texts to data dictionaries, through the declarations that give them their shapes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "frontend/compiler.h"
#include "frontend/data_parser.h"
#include "frontend/lexer.h"
#include "host/text.h"
#include "support/fault_report.h"

namespace zolmo::frontend {
namespace {

struct DataCase {
  const char* model;
  const char* data;
  const char* dict;  // repr of the data dictionary
};

TEST(FrontendData, EveryDataConstructGivesItsValue) {
  const DataCase cases[] = {
      {"int n = ...; int m = ...; float r = ...; float z = ...; float p = ...;",
       "n = 5; m = -3; r = 2.5; z = -0.0; p = +4;", "{'n': 5, 'm': -3, 'r': 2.5, 'z': -0.0, 'p': 4}"},
      // The least int is written as a negated literal whose digits alone would not fit.
      {"int lo = ...; int hi = ...; float m[1..2] = ...;",
       "lo = -9223372036854775808; hi = 9223372036854775807; m = [-9223372036854775808, -0];",
       "{'lo': -9223372036854775808, 'hi': 9223372036854775807, 'm': [-9223372036854775808, 0]}"},
      {"string s = ...; boolean f = ...; boolean g = ...;", R"(s = "a \"q\" \\ é\n"; f = true; g = 0;)",
       R"({'s': 'a "q" \\ é\n', 'f': True, 'g': 0})"},
      {"{int} K = ...; {float} F = ...; {string} E = ...; set P = ...;",
       R"(K = {3, 1, 3}; F = {1, 1.0, 2.5}; E = {}; P = {"x", 2};)",
       "{'K': [3, 1], 'F': [1, 2.5], 'E': [], 'P': ['x', 2]}"},
      {"{int} K = ...; range R = ...; float c[R] = ...;", "K = 2..4; R = 0..2; c = [1, 2, 3];",
       "{'K': [2, 3, 4], 'c': [1, 2, 3]}"},
      {"tuple T { string a; int b; } {T} S = ...;", R"(S = {<"x", 1>, <"y", 2>, <"x", 1>};)",
       "{'S': [('x', 1), ('y', 2)]}"},
      {"{string} S = ...; float c[S][1..2] = ...; float d[S] = ...; float e[S][S] = ...;",
       R"(S = {"a", "b"}; c = [[1, 2], [3, 4.5]]; d = #["b": 2, "a": 1]#; e = #["a": [1, 2], "b": [3, 4]]#;)",
       "{'S': ['a', 'b'], 'c': [[1, 2], [3, 4.5]], 'd': {'b': 2, 'a': 1}, 'e': {'a': [1, 2], 'b': [3, 4]}}"},
      {"{string} S = ...; float f[S][S] = ...;",
       R"(S = {"a", "b"}; f = #[<"a", "b">: 5, <"b", "a">: 7, <"a", "a">: 0, <"b", "b">: 1]#;)",
       "{'S': ['a', 'b'], 'f': {('a', 'b'): 5, ('b', 'a'): 7, ('a', 'a'): 0, ('b', 'b'): 1}}"},
      {"tuple T { string a; string b; } {T} A = ...; float cost[A] = ...;",
       R"(A = {<"s", "t">, <"t", "u">}; cost = [4, 6.5];)",
       "{'A': [('s', 't'), ('t', 'u')], 'cost': {('s', 't'): 4, ('t', 'u'): 6.5}}"},
      {"tuple T { string a; float w; } {string} I = ...; T row[I] = ...;",
       R"(I = {"p", "q"}; row = [<"p", 1>, <"q", 2.5>];)", "{'I': ['p', 'q'], 'row': [('p', 1), ('q', 2.5)]}"},
      {"int n = ...; {string} Inline = {\"z\", \"y\"}; tuple T { int k; } {T} Ts = {<1>}; T arr[Inline] = [<1>, <2>];",
       "/* before */ n = 1; // after", "{'n': 1, 'Inline': ['z', 'y'], 'Ts': [(1,)], 'arr': [(1,), (2,)]}"},
      {"int n = 3;", "", "{}"},
  };
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(host::repr(OPLCompiler().check(c.model, c.data).data), c.dict);
  }
}

TEST(FrontendData, ParserKeepsRangesAndLinesApart) {
  DataText data = OPLDataParser().parse(OPLDataLexer().tokenize("a = 1;\nR = -2..3;\n\nm = #[]#;"));
  ASSERT_EQ(data.entries.size(), 3u);
  EXPECT_EQ(data.entries[1].name, "R");
  EXPECT_EQ(data.entries[1].lineno, 2);
  ASSERT_TRUE(data.entries[1].range.has_value());
  EXPECT_EQ(data.entries[1].range->first, -2);
  EXPECT_EQ(data.entries[1].range->second, 3);
  EXPECT_EQ(data.entries[2].lineno, 4);
  EXPECT_EQ(host::repr(data.entries[2].value), "{}");
  EXPECT_EQ(data.find("m"), &data.entries[2]);
  EXPECT_EQ(data.find("zz"), nullptr);
}

// What a parse gives, as text: every entry with its line and value, or the fault's message
// and line.
std::string parse_outcome(const std::function<DataText()>& parse) {
  try {
    std::string text;
    for (const DataEntry& entry : parse().entries) {
      text += entry.name + "@" + std::to_string(entry.lineno) + "=" + host::repr(entry.value);
      if (entry.range) text += "(" + std::to_string(entry.range->first) + ".." + std::to_string(entry.range->second) + ")";
      text += "\n";
    }
    return text;
  } catch (const SemanticError& e) {
    return std::string("fault: ") + e.message() + " line " + host::repr(e.lineno());
  }
}

// Data long enough that the parser reading the text as it lexes drops tokens many times
// over, inside lists, sets, maps and tuples, with faults before and after the tokens
// dropped: the entries and the faults are those of parsing the whole list of tokens.
TEST(FrontendData, ParsingWhileLexingGivesWhatTheTokensGive) {
  std::string rows = "rows = [";
  std::string members = "S = {";
  std::string map = "m = #[";
  for (int i = 0; i < 3000; ++i) {
    rows += std::string(i ? ", " : "") + "[" + std::to_string(i) + ", -" + std::to_string(i) + ".5]";
    members += std::string(i ? ",\n" : "") + "<\"n" + std::to_string(i % 2500) + "\", " + std::to_string(i) + ">";
    map += std::string(i ? ", " : "") + "<" + std::to_string(i) + ", \"k\">: " + std::to_string(i);
  }
  rows += "];\n";
  members += "};\n";
  map += "]#;\n";
  const std::string good = "/* data */ n = 4;\nR = -2..3;\n" + rows + members + map + "// end\n";
  const std::string cases[] = {
      good,
      good + "x = ;",                                     // a syntax error after the bulk
      good + "n = 5;",                                    // a name given twice
      good + "y = [1, 2",                                 // the text ends inside a value
      "z = [1 2];\n" + good + "w = 3 @;",                 // a syntax error first, a character outside the language last
      good + "s = \"open",                                // an unterminated string at the end
      good.substr(0, good.size() / 2) + "; " + map,       // a fault in the middle of a long list
      "m = #[1: 2, 1: 3]#;",                              // a key given twice
      "m = #[1: 2, ",                                     // the text ends where a key belongs
      "",
  };
  // Long rows of plain numbers, read straight from the text, with what breaks such a run
  // deep inside one: the entries, their lines and the faults stay those of the tokens.
  const auto table = [](const std::string& odd_item, int odd_place) {
    std::string text = "t = [\n";
    for (int row = 0; row < 3; ++row) {
      text += "  [";
      for (int i = 0; i < 3000; ++i) {
        text += i == 0 ? "" : i % 7 == 0 ? ",\n   " : i % 11 == 0 ? "\n," : i % 5 == 0 ? " ,\t" : ", ";
        text += row == 1 && i == odd_place ? odd_item : std::to_string(i * 3 + row) + (i % 2 ? ".25" : "");
      }
      text += "],\r\n";
    }
    return text + "  [0.5]\n];\nafter = 1;\n";
  };
  const std::string tables[] = {
      table("7", 2500),
      table("/* note */ 8 // a comment\n", 2500),
      table("1e999", 2500),                  // no float
      table("99999999999999999999", 2500),   // no 64-bit int
      table("5 6", 2000),                    // a missing comma
      table("12abc", 1500),
      table("3..4", 2500),
      table("4 @", 2500),                    // a character outside the language
      table("-2", 2500),                     // a sign
      table("1.5e3, .5, 2E-2", 2500),
      table("7", 2500).substr(0, 20000),     // the text ends inside the run
  };
  for (const std::string& text : tables) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_EQ(parse_outcome([&] { return OPLDataParser().parse_text(text); }),
              parse_outcome([&] { return OPLDataParser().parse(OPLDataLexer().tokenize(text)); }));
  }
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(text.size() > 60 ? text.size() - 60 : 0));
    EXPECT_EQ(parse_outcome([&] { return OPLDataParser().parse_text(text); }),
              parse_outcome([&] { return OPLDataParser().parse(OPLDataLexer().tokenize(text)); }));
  }
  EXPECT_EQ(parse_outcome([&] { return OPLDataParser().parse_text(good); }).substr(0, 15), "n@1=4\nR@2=None(");
}

}  // namespace
}  // namespace zolmo::frontend
