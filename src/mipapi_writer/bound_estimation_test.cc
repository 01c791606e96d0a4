#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "host/json.h"
#include "host/text.h"
#include "mipapi_writer/test_support.h"

namespace zolmo {
namespace {

using namespace testing;

// A generator over the tree the front end makes of a model, with the bounds collected as
// generate_code collects them.
std::unique_ptr<GurobiCodeGenerator> collected(const std::string& model) {
  const frontend::CheckedModel checked = frontend::OPLCompiler().check(model, std::nullopt);
  auto gen = std::make_unique<GurobiCodeGenerator>(checked.tree, checked.data);
  gen->_collect_variable_bounds(gen->ast.at("constraints"));
  return gen;
}

std::string pair_text(const std::optional<BoundPair>& bounds) {
  if (!bounds) return "None";
  const auto side = [](const std::optional<double>& v) { return v ? host::float_repr(*v) : std::string("None"); };
  return "(" + side(bounds->first) + ", " + side(bounds->second) + ")";
}

// A bound goes under the variable's name only where it holds for every element; elsewhere
// it would size the big-M of the other elements from a range they need not keep to.
TEST(SolverApiBounds, CollectedBoundsHoldForEveryElement) {
  const auto gen = collected(R"(range I = 1..3;
int cap[I] = [4, 9, 2];
dvar int s;
dvar int t;
dvar int u;
dvar int x[I];
dvar int y[I];
dvar int z[I];
dvar int w[1..2][I];
subject to {
  s >= -2;
  s <= 7;
  u == 4;
  forall(i in I) t <= 5;
  forall(i in I) x[i] >= 1;
  forall(i in I) x[i] <= cap[i];
  forall(i in I) 8 >= x[i];
  x[2] >= 0;
  y[1] <= 3;
  forall(i in I : i > 1) y[i] >= 0;
  forall(i in 1..2) z[i] <= 3;
  forall(j in I, i in 1..2) w[i][j] >= -1;
  forall(i in I) forall(j in I) w[1][j] <= 6;
}
)");
  EXPECT_EQ(host::repr(*gen->_collected_lbs), "{'s': -2.0, 'u': 4.0, 'x': 1.0, ('x', 2): 0.0, 'w': -1.0}");
  EXPECT_EQ(host::repr(*gen->_collected_ubs), "{'s': 7.0, 'u': 4.0, 'x': 9.0, ('y', 1): 3.0}");
}

// A row over one variable, scaled and shifted by numbers, bounds it as that variable alone
// would: 2*z <= 6 bounds z by 3. Rows over more than one variable bound none.
TEST(SolverApiBounds, RowsOverOneScaledVariableBoundIt) {
  struct Case {
    const char* statement;
    const char* lower;
    const char* upper;
  };
  const Case cases[] = {
      {"2*z <= 6", "None", "3.0"},
      {"z / 2 >= 1", "2.0", "None"},
      {"-z >= -4", "None", "4.0"},
      {"3 - z >= 1", "None", "2.0"},
      {"(z + 1) * 2 <= 10", "None", "4.0"},
      {"10 >= 2 * z + 4", "None", "3.0"},
      {"-2 * z == 4", "-2.0", "-2.0"},
      {"z + y <= 4", "None", "None"},
      {"0 * z <= 4", "None", "None"},
  };
  for (const Case& c : cases) {
    const auto gen = collected(std::string("dvar float z;\ndvar float y;\nsubject to {\n  ") + c.statement + ";\n}\n");
    const auto bound = [](const std::optional<Value>& bounds) {
      const Value* stored = bounds->as_dict().find(Value("z"));
      return stored ? host::float_repr(stored->as_number()) : std::string("None");
    };
    EXPECT_EQ(bound(gen->_collected_lbs), c.lower) << c.statement;
    EXPECT_EQ(bound(gen->_collected_ubs), c.upper) << c.statement;
  }
}

// A bound that differs from element to element (read from data by the loop variable, a
// tuple's field, the loop variable itself, a choice of them, over texts, ranges of
// parameters or tuples)
// bounds every element by its loosest value: the family's big-M is then sized from it.
TEST(SolverApiBounds, BoundsThatVaryByElementBoundEachByTheLoosest) {
  const auto gen = collected(R"(int n = 3;
int H = 6;
{string} C = {"a", "b"};
int cap[C] = [5, 7];
tuple T { string name; int w; }
{T} P = {<"a", 2>, <"b", 3>};
range R = 1..n;
dvar int s[c in C] in cap[c] - 4..H;
dvar int t[p in P] in 0..p.w;
dvar int u[R];
dvar int v[C];
dvar int w[c in C] in (cap[c] > 5 ? 1 : 0)..maxl(cap[c], 6);
subject to {
  forall(i in R) u[i] >= i;
  forall(i in R) u[i] <= 2 * n + i;
  forall(c in C) v[c] <= (cap[c] + 1) / 2;
  forall(c in C) v[c] >= t[<"a", 2>];
}
)");
  EXPECT_EQ(host::json_dumps(*gen->_collected_lbs), R"({"s": 1.0, "t": 0.0, "w": 0.0, "u": 1.0})");
  EXPECT_EQ(host::json_dumps(*gen->_collected_ubs), R"({"s": 6.0, "t": 3.0, "w": 7.0, "u": 9.0, "v": 4.0})");
}

// Expressions of the model's own making, their estimates over declared, collected and
// data bounds; nothing is estimated that might not hold.
TEST(SolverApiBounds, IntervalEstimatesHoldForEveryValue) {
  const std::string declarations = R"(int n = 3;
range I = 1..3;
float W[I] = [1.5, 2.5, 0.5];
dvar int x in 0..4;
dvar boolean b;
dvar float+ f;
dvar int v[I] in 0..2;
tuple Op { string name; int dur; }
{Op} Ops = {<"a", 2>, <"b", 5>};
)";
  struct Case {
    const char* expression;
    const char* bounds;
  };
  const Case cases[] = {
      {"x", "(0.0, 4.0)"},
      {"b", "(0.0, 1.0)"},
      {"f", "(0.0, None)"},
      {"2*x - 3", "(-3.0, 5.0)"},
      {"-x", "(-4.0, -0.0)"},
      {"x / 2", "(0.0, 2.0)"},
      {"x + f", "(None, None)"},
      {"W[2]", "(0.5, 2.5)"},
      {"sum(i in I) W[i] * v[i]", "(0.0, 15.0)"},
      {"sum(i in 1..n) v[i]", "(0.0, 6.0)"},
      // A filter may leave out any term: the sum reaches 0 whatever its terms' bounds.
      {"sum(i in I : i > 1) (v[i] + 1)", "(0.0, 9.0)"},
      // A range that reads an earlier iterator holds at most the values between its least
      // start and its greatest end, and maybe none of them.
      {"sum(i in I, k in i..3) (v[k] + 1)", "(0.0, 27.0)"},
      {"(x >= 2) + b", "(0.0, 2.0)"},
      // A tuple field takes the values its set's members hold.
      {"sum(o in Ops) (o.dur + x)", "(4.0, 18.0)"},
      // Ground expressions read as their values; minl, maxl and conditionals over data lie
      // within their arguments' bounds.
      {"minl(n, card(I) - 1) * x", "(0.0, 8.0)"},
      {"x / (n - 1)", "(0.0, 2.0)"},
      {"sum(i in I) minl(W[i], 1) * v[i]", "(0.0, 6.0)"},
      {"(n > 2 ? 2 : -1) * x", "(-4.0, 8.0)"},
  };
  for (const Case& c : cases) {
    // "!=" is no bound of its own side.
    const auto gen = collected(declarations + "subject to {\n  " + c.expression + " != 12345;\n}\n");
    const Value& statement = gen->ast.at("constraints").items().back();
    EXPECT_EQ(pair_text(gen->_linear_bounds_safe(statement.at("left"))), c.bounds) << c.expression;
  }
}

// A count over a set of tuples lies between 0 and the set's size wherever the set is given,
// in the model or in the data (kept as a record once the data section has run): the count's
// comparison is sized from it, never from the default big-M, whose size lets the solver's
// integrality tolerance leak through the rows. An empty set counts 0, and the fields of its
// members, which no row reads, need no bounds.
TEST(SolverApiBounds, CountsOverSetsOfTuplesAreSizedFromTheSet) {
  const std::string model = R"(tuple T { string n; int w; }
tuple U { string n; int v; }
{T} Given = ...;
{T} Written = {<"c", 0>, <"b", 3>};
{U} Empty = {};
dvar int x[Given] in 0..2;
dvar int z[Written] in 0..2;
dvar int y in 0..2;
dvar boolean b;
subject to {
  sum(a in Given) (x[a] >= 1) != 1;
  sum(a in Written) (z[a] >= 1) != 1;
  b == (sum(e in Empty) (y >= e.v) >= 1);
}
)";
  const std::string script = frontend::OPLCompiler()
                                 .compile_model(model, std::string(R"(Given = {<"c", 0>, <"b", 3>, <"a", 1>};)"),
                                                "gurobi")
                                 .code;
  EXPECT_EQ(script.find("1000000.0"), std::string::npos) << script;
  EXPECT_EQ(script.find("by indicator constraints"), std::string::npos) << script;
}

// Inside a forall the ranges of a count may read its loop variable: the count then lies
// between 0 and the most values such a range holds, and its comparison is sized from that.
TEST(SolverApiBounds, CountsOverRangesOfALoopVariableAreSizedFromTheLoop) {
  const std::string model = R"(range I = 1..3;
dvar int v[I] in 0..3;
dvar boolean f[I];
subject to {
  forall(j in I) f[j] == (sum(i in j..j + 1 : i <= 3) (v[i] >= 2) >= 1);
  forall(j in I) sum(i in 1..j) v[i] >= f[j];
  forall(j in I) f[j] == 1 => sum(i in j..3) v[i] <= 2;
}
)";
  const std::string script = frontend::OPLCompiler().compile_model(model, std::nullopt, "gurobi").code;
  EXPECT_EQ(script.find("1000000.0"), std::string::npos) << script;
  EXPECT_EQ(script.find("by indicator constraints"), std::string::npos) << script;
}

// Margins come from the lattice the difference of the sides lies on (whole numbers, halves
// from data), EPS where it lies on none; big-M spans the difference plus the margin, and
// falls back to the default only where a bound is unknown.
TEST(SolverApiBounds, BigMAndMarginOfAComparison) {
  const std::string declarations = R"(int n = 3;
range I = 1..3;
float W[I] = [1.5, 2.5, 0.5];
dvar int x in 0..4;
dvar float+ f;
dvar float g in 0..2;
dvar int v[I] in 0..2;
)";
  struct Case {
    const char* left;
    const char* right;
    double big_m;
    double margin;
  };
  const Case cases[] = {
      {"x", "2", 3, 1},
      {"x", "2.5", 3, 0.5},
      {"2*x", "3", 6, 1},
      {"x / 2", "1", 1.5, 0.5},
      {"sum(i in I) W[i] * v[i]", "3", 12.5, 0.5},
      {"g", "1", 1.00001, 1e-5},
      {"f", "1", 1e6, 1e-5},
      // A factor the data decide is a number: big-M from the bounds, margin from its lattice.
      {"minl(n, 2) * x", "-2", 11, 1},
      {"sum(i in I) maxl(W[i], n / 2) * v[i]", "0", 15.5, 0.5},
  };
  for (const Case& c : cases) {
    const auto gen = collected(declarations + "subject to {\n  " + c.left + " != " + c.right + ";\n}\n");
    const Value& statement = gen->ast.at("constraints").items().back();
    const ComparisonSize size = gen->_comparison_size(statement.at("left"), statement.at("right"));
    EXPECT_DOUBLE_EQ(size.big_m, c.big_m) << c.left << " vs " << c.right;
    EXPECT_DOUBLE_EQ(size.margin, c.margin) << c.left << " vs " << c.right;
  }
}

// A loop variable stands for the numbers of its domain wherever a comparison reads it: its
// own sum's, a forall's around it, one under a filter, one over a range over earlier loop
// variables, over a set of numbers or a set of tuples' fields. The big-M comes from those
// numbers, and no one is told to bound a variable the model bounds already, nor one over an
// empty range or set, which binds it to no value at all.
TEST(SolverApiBounds, LoopVariablesTakeTheBoundsOfTheirDomains) {
  const std::string declarations = R"({int} S = {2, 5};
{int} Empty = {};
range Rev = -1..-3;
tuple T { string n; int w; }
{T} R = {<"a", 2>, <"b", 3>};
int c[1..3] = [4, 1, 7];
dvar int x[1..4] in 0..5;
dvar boolean b[1..3];
)";
  struct Case {
    const char* statements;
    const char* big_m;  // as the script's comment on the tie gives it
  };
  const Case cases[] = {
      {"minimize sum(i in 1..3) (x[i] >= i);", "M=4.00001"},
      {"minimize sum(i in 1..4 : i != 2) (x[i] >= i);", "M=4.00001"},
      // i + j runs over 2..7.
      {"minimize sum(i in 1..3, j in i..i + 1) (x[j] >= i + j);", "M=7.00001"},
      {"minimize sum(s in S) (x[1] >= s);", "M=5.00001"},
      {"minimize sum(s in Empty) (x[1] >= s);", "M=5.00001"},
      {"minimize sum(i in Rev) (x[1] >= i);", "M=5.00001"},
      {"minimize sum(r in R) (x[1] >= r.w);", "M=4.0"},
      {"minimize sum(i in 1..3) (x[i] >= c[i]);", "M=8.0"},
      {"subject to { forall(i in 1..3) b[i] == (x[i] >= i); }", "M=4.00001"},
      {"subject to { forall(i in 1..2) sum(j in 1..3) (x[j] >= i * j) <= 2; }", "M=6.00001"},
      // j - i runs over -2..2.
      {"subject to { forall(i in 1..3, j in i..3) b[i] == (x[j] >= j - i); }", "M=7.00001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statements);
    const frontend::CheckedModel checked = frontend::OPLCompiler().check(declarations + c.statements, std::nullopt);
    GurobiCodeGenerator gen(checked.tree, checked.data);
    const std::string script = gen.generate_code();
    EXPECT_NE(script.find(c.big_m), std::string::npos) << script;
    for (const std::string& warning : gen.warnings) ADD_FAILURE() << warning;
  }
}

// What the model's own statements imply sizes big-M before a comparison is left to indicator
// constraints: the hull of a disjunction of comparisons of one variable with numbers, and
// bounds propagated through the linear statements by the least values of their other terms,
// over rounds; a bound is kept for every element only where the statement's loops reach
// them all. Each model reifies (x >= 2) or (v[1] >= 2) and states `rows`.
TEST(SolverApiBounds, ImpliedBoundsSizeBigMFromDisjunctionsAndTheActivityOfRows) {
  struct Case {
    const char* label;
    const char* reified;
    const char* rows;
    bool bounded;
  };
  const Case cases[] = {
      {"a disjunction of values", "x", "x == 1 || x == 0;", true},
      {"a disjunction of ranges", "x", "x <= 1 || (x >= 3 && x <= 5);", true},
      {"a disjunction open above", "x", "x <= 1 || x >= 3;", false},
      {"a disjunction over two variables", "x", "x <= 1 || z <= 2;", false},
      {"a disjunction that must fail", "x", "(x == 1 || x == 0) != true;", false},
      {"a disjunction under a forall", "v[1]", "forall(i in 1..3) v[i] == 1 || v[i] == 0;", true},
      {"a disjunction under a filtered forall", "v[1]", "forall(i in 1..3 : i < 3) v[i] == 1 || v[i] == 0;", false},
      {"a sum of nonnegative terms", "x", "x + z <= 4;", true},
      {"a chain through another row", "x", "x <= z;\n  z + w <= 5;", true},
      {"a negative coefficient", "x", "x - 2 * w <= 0;\n  w + z <= 3;", true},
      {"an equality", "x", "x + z == 7;", true},
      {"a sum over the whole family", "v[1]", "sum(i in 1..3) v[i] <= 6;", true},
      {"a sum over part of the family", "v[1]", "sum(i in 1..2) v[i] <= 6;", false},
      {"a row under a forall", "v[1]", "forall(i in 1..3) v[i] + x <= i;", true},
      {"two terms unbounded", "x", "x - z <= 4;", false},
      {"a consequent bounds nothing", "x", "b == 1 => x <= 5;", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string model = std::string("dvar int+ x;\ndvar int+ z;\ndvar int+ w;\ndvar int+ v[1..3];\n") +
                              "dvar boolean b;\ndvar boolean t;\nmaximize t;\nsubject to {\n  t == (" + c.reified +
                              " >= 2);\n  " + c.rows + "\n}\n";
    const std::string script = frontend::OPLCompiler().compile_model(model, std::nullopt, "gurobi").code;
    const std::string reify = std::string("# Reify (") + (c.reified == std::string("x") ? "x" : "v[1]") + " >= 2)";
    const std::size_t at = script.find(reify);
    ASSERT_NE(at, std::string::npos) << script;
    const std::string comment = script.substr(at, script.find('\n', at) - at);
    EXPECT_EQ(comment.ends_with("by indicator constraints"), !c.bounded) << comment;
  }
}

}  // namespace
}  // namespace zolmo
