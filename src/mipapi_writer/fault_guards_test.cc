#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mipapi_writer/test_support.h"

namespace zolmo {
namespace {

using namespace testing;

const char* const kDeclarations = R"(int n = 3;
range I = 1..3;
{string} S = {"a", "b"};
float d[I] = [3, 4, 5];
float e[S] = [1, 2];
dvar int x[I] in 0..5;
dvar int w[1..3] in 0..5;
)";

// The handler lines of the constraints section written for these statements (line 9 is the
// first line of the statements), "" when no statement stands in a guard.
std::string handlers_of(const std::string& statements, const std::string& declarations = kDeclarations) {
  std::string handlers;
  for (const std::string& line : constraints_section_lines(declarations + "subject to {\n" + statements + "\n}\n")) {
    if (line.find("_refuse(") != std::string::npos) handlers += line.substr(line.find_first_not_of(' ')) + "\n";
  }
  return handlers;
}

// A statement stands in a guard only where a read may miss, and its handler tries only those
// reads: an index known to lie in its dimension's domain needs none.
TEST(SolverApiGuards, OnlyReadsThatMayMissAreGuarded) {
  const std::string past_last_i = "(('(i + 1)', '((i + 1)) in range(1, 3 + 1)', '[1..3]'),)";
  struct Case {
    const char* statements;
    std::string handlers;
  };
  const Case cases[] = {
      // Loop variables over the range or set the dimension is declared over, or over the
      // same bounds written out; numbers and data scalars inside the range.
      {"forall(i in I) x[i] >= d[i];", ""},
      {"forall(i in 1..3) w[i] >= 1;", ""},
      {"forall(s in S) x[2] >= e[s] + d[n];", ""},
      {"sum(i in I) d[i] * x[i] >= 1;", ""},
      // Orderings of numbers cannot fail.
      {"forall(i in I : i < n) x[i] >= 1;", ""},
      // Each index of a read comes with its test against the declared range or set, and the
      // domain a refusal names.
      {"forall(i in I) x[4] >= 1;", "_refuse(_fault, 9, ('x', (('4', '(4) in range(1, 3 + 1)', '[1..3]'),)))\n"},
      {"forall(i in I) x[i] >= d[i + 1] * x[i];", "_refuse(_fault, 9, ('d', " + past_last_i + "))\n"},
      {"forall(i in 1..n) x[i] >= 1;", "_refuse(_fault, 9, ('x', (('i', '(i) in range(1, 3 + 1)', '[1..3]'),)))\n"},
      {"forall(i in I : d[i + 1] >= 4) x[i] >= 1;", "_refuse(_fault, 9, ('d', " + past_last_i + "))\n"},
      // Each statement of a body on a line of its own has a guard of its own.
      {"forall(i in I) {\n  x[i] >= d[i];\n  x[i] >= d[i + 1];\n  x[i] <= e[\"c\"];\n}",
       "_refuse(_fault, 11, ('d', " + past_last_i + "))\n"
       "_refuse(_fault, 12, ('e', ((\"'c'\", \"('c') in S\", 'S'),)))\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(handlers_of(c.statements), c.handlers) << c.statements;

  // Members of kinds without an order between them make orderings of data fail.
  const std::string mixed = std::string(kDeclarations) + "set U = {1, \"a\"};\n";
  EXPECT_EQ(handlers_of("forall(u in U, v in U : u < v) x[1] >= 1;", mixed), "_refuse(_fault, 10)\n");
  EXPECT_EQ(handlers_of("forall(u in U, v in U : u == v) x[1] >= 1;", mixed), "");
}

// A read whose index the data decide, made by every solve, is refused when the script is
// written, on the statement's line; one that only some data make (in a forall's body, a sum
// or a branch of a conditional) is left to the script's guard.
TEST(SolverApiGuards, ReadsTheDataDecideAreRefusedWhenWritten) {
  const std::string declarations = std::string(kDeclarations) +
                                   "tuple T { string n; int w; }\n{T} P = {<\"a\", 1>, <\"b\", 2>};\n"
                                   "dvar int z[P] in 0..3;\nfloat f[S][I] = [[1, 2, 3], [4, 5, 6]];\n";
  struct Case {
    const char* statements;
    const char* refusal;
    int line = 13;
  };
  const Case cases[] = {
      {"x[1] <= d[n + 1];", "Index [4] for 'd' is out of declared domain (4 not in [1..3])"},
      {"x[1] >= 1;\nx[2 * n - 6] >= 0;", "Index [0] for 'x' is out of declared domain (0 not in [1..3])", 14},
      {"x[1] <= e[\"c\"] + 1;", "Index ['c'] for 'e' is out of declared domain (c not in S)"},
      {"z[<\"a\", 2>] >= 1;", "Index [('a', 2)] for 'z' is out of declared domain (('a', 2) not in P)"},
      {"x[1] <= f[\"c\"][4];", "Index ['c', 4] for 'f' is out of declared domain (c not in S; 4 not in [1..3])"},
      {"x[1] == 1 => x[2] <= d[-1];", "Index [-1] for 'd' is out of declared domain (-1 not in [1..3])"},
      {"x[1] <= (n > 2 ? 1 : d[4]) + d[n] + sum(i in I) d[i + 5];", "(no error)"},
      {"forall(i in I) x[i] <= d[4];", "(no error)"},
  };
  for (const Case& c : cases) {
    const std::string model = declarations + "subject to {\n" + c.statements + "\n}\n";
    std::string refusal = "(no error)";
    try {
      constraints_section(model);
    } catch (const SemanticError& e) {
      refusal = e.message().substr(0, e.message().find(" Hint:"));
      EXPECT_EQ(e.lineno(), Value(c.line)) << c.statements;
    }
    EXPECT_EQ(refusal, c.refusal) << c.statements;
  }
}

// After a statement that stands in a guard, such a read waits for the script: the earlier
// statement may stop it first, on its own line, as it stops the matrix generator first.
TEST(SolverApiGuards, AfterAGuardTheScriptRefusesAReadTheDataDecideWhereItStands) {
  const std::vector<std::string> lines = constraints_section_lines(
      std::string(kDeclarations) + "subject to {\nforall(i in I) x[i] >= d[i + 1];\nx[1] <= d[n + 1];\n}\n");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with(
      "raise ModelError(\"Line 10: Index [4] for 'd' is out of declared domain (4 not in [1..3]) Hint: "))
      << lines.back();
}

// The guard names the line of the statement whose lines it holds: a forall's own guard holds
// its loop and filter, a body statement on another line stands in its own inside the loop.
TEST(SolverApiGuards, AGuardHoldsTheLinesOfItsStatement) {
  EXPECT_EQ(constraints_section(std::string(kDeclarations) + "subject to {\n"
                                "forall(i in I : d[i + 1] >= 4)\n"
                                "  x[i] >= d[i + 1];\n}\n"),
            "try:\n"
            "    for i in range(1, 3 + 1):\n"
            "        if ((d[(i + 1)] if isinstance(d, dict) else d[(((i + 1)) - 1) if (((i + 1)) - 1) >= 0 else "
            "len(d)]) >= 4):\n"
            "            try:\n"
            "                model.addConstr(x[i] >= (d[(i + 1)] if isinstance(d, dict) else d[(((i + 1)) - 1) if "
            "(((i + 1)) - 1) >= 0 else len(d)]), name='c2_i')\n"
            "            except _MODEL_FAULTS as _fault:\n"
            "                _refuse(_fault, 10, ('d', (('(i + 1)', '((i + 1)) in range(1, 3 + 1)', '[1..3]'),)))\n"
            "except _MODEL_FAULTS as _fault:\n"
            "    _refuse(_fault, 9, ('d', (('(i + 1)', '((i + 1)) in range(1, 3 + 1)', '[1..3]'),)))\n");
}

}  // namespace
}  // namespace zolmo
