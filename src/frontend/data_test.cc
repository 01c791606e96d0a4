// Data texts to data dictionaries, through the declarations that give them their shapes.
#include <gtest/gtest.h>

#include "frontend/compiler.h"
#include "frontend/data_parser.h"
#include "frontend/lexer.h"
#include "host/text.h"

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
      {"{string} S = ...; float f[S][S] = ...;", R"(S = {"a", "b"}; f = #[<"a", "b">: 5, <"b", "a">: 7]#;)",
       "{'S': ['a', 'b'], 'f': {('a', 'b'): 5, ('b', 'a'): 7}}"},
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

}  // namespace
}  // namespace zolmo::frontend
