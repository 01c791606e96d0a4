/*
 * Exercises how the code generator derives bounds for columns and expressions: from declared
 * types, from constraints on a single column, from bounds collected during a build, and from rows
 * that imply a limit. Most tests build model fragments as JSON text with the small helpers below,
 * parse them with tree, call one generator method directly and compare the resulting pair as text.
 * A shared fixture owns the generator, so bounds set by one call are still there for the next call
 * in the same test. The infeasibility test also runs the generated script, and the big-M test goes
 * through the whole compiler from model source.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/test_support.h"
#include "frontend/compiler.h"
#include "runner/script_runner.h"
#include "host/errors.h"
#include "host/text.h"

namespace zolmo {
namespace {

using testing::tree;

// The repeated names are deliberate. b2 is an inline parameter before it is a decision variable,
// and its bounds must still come out as 0..1. R is declared first as 2..3 and then as 1..1, and
// the range test expects the first declaration to be used.
const char* kModel = R"({"declarations": [
    {"type": "dvar", "name": "b", "var_type": "boolean"},
    {"type": "dvar", "name": "n", "var_type": "int+"},
    {"type": "dvar", "name": "f", "var_type": "float+"},
    {"type": "dvar", "name": "x", "var_type": "float"},
    {"type": "dvar", "name": "k", "var_type": "int"},
    {"type": "parameter_inline", "name": "b2", "value": 1},
    {"type": "dvar", "name": "b2", "var_type": "Boolean"},
    {"type": "dvar", "name": "b2", "var_type": "boolean"},
    {"type": "dvar_indexed", "name": "y", "var_type": "int+",
     "dimensions": [{"type": "range_index", "start": {"type": "number", "value": 1},
                     "end": {"type": "number", "value": 4}}]},
    {"type": "range_declaration_inline", "name": "R", "start": {"type": "number", "value": 2},
     "end": {"type": "number", "value": 3}},
    {"type": "range_declaration_inline", "name": "R", "start": {"type": "number", "value": 1},
     "end": {"type": "number", "value": 1}}],
  "constraints": []})";

// The text form keeps the numeric type visible: a declared integer bound prints as 0 and a
// tightened one as 10.0. The expected strings rely on this to show whether a bound was replaced or
// left as it was. A missing side prints as None.
std::string interval(const std::array<Value, 2>& pair) {
  return "(" + host::repr(pair[0]) + ", " + host::repr(pair[1]) + ")";
}

// Owns a generator that has parsed a model but built nothing, so each test decides which columns
// and collected bounds exist. Every call works on the same gen, and its changes carry over to
// later calls.
struct Fixture {
  explicit Fixture(const std::string& model = kModel, const std::string& data = "{}")
      : gen(tree(model), tree(data)) {}

  // Registers the name and appends the pair in the same call, because tighten reads var_names and
  // bounds by the same position. Adding to one without the other would shift every later column's
  // bounds.
  void add_column(const char* name, Value lower, Value upper) {
    testing::register_column(gen, name);
    gen.bounds.push_back({lower, upper});
  }

  // Runs the tightening pass over `constraints` (JSON) and returns the bounds as text.
  std::string tighten(const std::string& constraints) {
    // Passes gen's own bounds as the list to be narrowed, so the result is kept and a second
    // tighten starts from the first one's outcome.
    gen._tighten_bounds_from_constraints(gen.bounds, gen.var_names, gen.var_indices(), tree(constraints));
    std::string out;
    for (std::size_t i = 0; i < gen.bounds.size(); ++i)
      out += host::str(gen.var_names[i]) + " " + interval(gen.bounds[i]) + "\n";
    return out;
  }

  std::string bounds_of(const std::string& node) { return interval(gen._linear_bounds_safe(tree(node))); }

  SciPyCSCCodeGenerator gen;
};

// Takes a double, so num(2) is written through the float repr, while literal and range write plain
// integers for index positions and range ends.
std::string num(double v) {
  std::string text = host::repr(Value(v));
  return R"({"type": "number", "value": )" + text + "}";
}
std::string name(const char* n) { return std::string(R"({"type": "name", "value": ")") + n + "\"}"; }
// The index argument must be a complete JSON node, such as the output of literal or
// iterator_index, since it is pasted straight into the dimensions array.
std::string y_at(const std::string& index) {
  return R"({"type": "indexed_name", "name": "y", "dimensions": [)" + index + "]}";
}
std::string literal(int i) { return R"({"type": "number_literal_index", "value": )" + std::to_string(i) + "}"; }
std::string iterator_index(const char* i) { return std::string(R"({"type": "name_reference_index", "name": ")") + i + "\"}"; }
std::string cmp(const char* op, const std::string& l, const std::string& r) {
  return std::string(R"({"type": "constraint", "op": ")") + op + R"(", "left": )" + l + R"(, "right": )" + r + "}";
}
std::string binop(const char* op, const std::string& l, const std::string& r) {
  return std::string(R"({"type": "binop", "op": ")") + op + R"(", "left": )" + l + R"(, "right": )" + r + "}";
}
std::string range(int lo, int hi) {
  return R"({"type": "range_specifier", "start": {"type": "number", "value": )" + std::to_string(lo) +
         R"(}, "end": {"type": "number", "value": )" + std::to_string(hi) + "}}";
}
// Each iterator is paired with the JSON of its range. The filter is also JSON and is inserted
// unquoted, so the text null stands for a block without a filter. The body may hold one constraint
// or several joined by commas.
std::string forall(const std::vector<std::pair<const char*, std::string>>& iterators, const std::string& filter,
                   const std::string& body) {
  std::string specs;
  for (const auto& [it, rng] : iterators) {
    if (!specs.empty()) specs += ", ";
    specs += std::string(R"({"iterator": ")") + it + R"(", "range": )" + rng + "}";
  }
  return R"({"type": "forall_constraint", "iterators": [)" + specs + R"(], "index_constraint": )" + filter +
         R"(, "constraints": [)" + body + "]}";
}

TEST(BoundTightening, SingleVariableConstraintsNarrowTheDeclaredBounds) {
  Fixture f;
  f.add_column("x", Value(), Value());
  f.add_column("f", Value(0), Value(20));
  f.add_column("n", Value(0), Value());
  f.add_column("k", Value(), Value());
  f.add_column("z", Value(), Value());
  // Covers rows that bind and rows that must not. For x the strongest of 2, 5 and 3 wins, giving
  // 5.0; for f the limit 30 is weaker than 10 and is dropped. The != row and the row comparing k
  // with x leave no mark on k. For z, 2 * z <= 6 gives 3.0, 1 - z <= 5 gives -4.0, and in z + x -
  // x >= -9 the x terms cancel, leaving a weaker lower bound of -9.
  const std::string constraints = "[" +
                                  cmp(">=", name("x"), num(2)) + ", " + cmp(">=", name("x"), num(5)) + ", " +
                                  cmp(">=", name("x"), num(3)) + ", " + cmp("<=", name("f"), num(10)) + ", " +
                                  cmp("<=", name("f"), num(30)) + ", " + cmp(">=", name("n"), num(0)) + ", " +
                                  cmp(">", name("k"), num(2)) + ", " + cmp("!=", name("k"), num(4)) + ", " +
                                  cmp("<=", num(3), name("k")) + ", " + cmp(">=", name("k"), name("x")) + ", " +
                                  cmp("<=", name("k"), binop("+", num(1), num(2))) + ", " +
                                  // Rows over one column in other shapes bound it too.
                                  cmp("<=", binop("*", num(2), name("z")), num(6)) + ", " +
                                  cmp("<=", binop("-", num(1), name("z")), num(5)) + ", " +
                                  cmp(">=", binop("-", binop("+", name("z"), name("x")), name("x")), num(-9)) + ", " +
                                  R"({"type": "implication_constraint"}])";
  // n keeps the integer 0 because n >= 0 is equal to its declared bound, and only a strictly
  // tighter value replaces one.
  EXPECT_EQ(f.tighten(constraints),
            "x (5.0, None)\n"
            "f (0, 10.0)\n"
            "n (0, None)\n"
            "k (3.0, 3.0)\n"
            "z (-4.0, 3.0)\n");
}

// An equality never widens a column: b == 2 on a boolean column leaves a contradictory
// pair, and the solver reports the model infeasible instead of solving it with b = 2.
TEST(BoundTightening, EqualityIntersectsWithTheDeclaredDomain) {
  // Each side is intersected on its own. For f, 0..20 meets 3 and becomes 3.0..3.0. For b, the
  // lower side rises to 2.0 while the upper side stays at the declared 1, as 2 is not below it.
  // For x, the earlier lower bound 5.0 survives x == 3, which only sets the upper side.
  Fixture f;
  f.add_column("b", Value(0), Value(1));
  f.add_column("f", Value(0), Value(20));
  f.add_column("x", Value(), Value());
  EXPECT_EQ(f.tighten("[" + cmp("==", name("b"), num(2)) + ", " + cmp("==", name("f"), num(3)) + ", " +
                      cmp(">=", name("x"), num(5)) + ", " + cmp("==", name("x"), num(3)) + "]"),
            "b (2.0, 1)\n"
            "f (3.0, 3.0)\n"
            "x (5.0, 3.0)\n");
}

TEST(BoundTightening, ContradictoryBoundsAreReportedInfeasible) {
  const std::string model = R"({"declarations": [{"type": "dvar", "name": "b", "var_type": "boolean"}],
      "objective": {"type": "minimize", "expression": {"type": "name", "value": "b"}},
      "constraints": [)" + cmp("==", name("b"), num(2)) + "]}";
  SciPyCSCCodeGenerator gen(tree(model), Value::dict());
  std::string script;
  script = gen.generate_code();
  // The contradictory pair has to reach the script as it stands. Were it clamped or reordered, the
  // solver would get a feasible column and the status check below would fail.
  EXPECT_NE(script.find("bounds = [[2.0, 1]]"), std::string::npos) << script;
  const Value result = runner::run_script(script).results_container.get("scipy_output");
  EXPECT_EQ(host::repr(result.get("status")), "'INFEASIBLE'");
}

TEST(BoundTightening, ForallBlocksWithFiltersAndSeveralIterators) {
  Fixture f;
  for (const char* column : {"y_1", "y_2", "y_3", "y_4"}) f.add_column(column, Value(0), Value());
  // The filter removes i = 2 from the first block, so y_2 gets its only bound from the second
  // block. Without the filter 10 * 2 = 20 would still lose to 7, but y_1 shows the first block did
  // run.
  const std::string i_not_2 = R"({"type": "binop", "op": "!=", "sem_type": "boolean",
      "left": {"type": "name", "value": "i"}, "right": {"type": "number", "value": 2}})";
  // y[i] <= 10 * i for i in 1..4 except 2; y[i + j - 1] <= i + j + 4 over the whole product
  // of 1..2 x 2..3 (never one value for both names).
  const std::string constraints =
      "[" + forall({{"i", range(1, 4)}}, i_not_2,
                   cmp("<=", y_at(iterator_index("i")), binop("*", num(10), name("i")))) +
      ", " +
      forall({{"i", range(1, 2)}, {"j", range(2, 3)}}, "null",
             cmp("<=",
                 y_at(R"({"type": "binop", "op": "-", "left": {"type": "binop", "op": "+",
                          "left": {"type": "name_reference_index", "name": "i"},
                          "right": {"type": "name_reference_index", "name": "j"}},
                          "right": {"type": "number_literal_index", "value": 1}})"),
                 binop("+", binop("+", name("i"), name("j")), num(4)))) +
      "]";
  // Called for its effect on the generator; the returned name is dropped.
  f.gen._multi_indexed_var_name(tree(y_at(literal(1))), EvalEnv());
  // The second block visits (1,2), (1,3), (2,2) and (2,3), which address y_2, y_3, y_3 and y_4
  // with limits 7, 8, 8 and 9. These beat the first block's 30 for y_3 and 40 for y_4, while y_1
  // is reached by the first block alone and gets 10.
  EXPECT_EQ(f.tighten(constraints),
            "y_1 (0, 10.0)\n"
            "y_2 (0, 7.0)\n"
            "y_3 (0, 8.0)\n"
            "y_4 (0, 9.0)\n");
}

// A block is run as the build runs it, whatever its ranges read: bounds from the data, a
// named range; an empty range bounds nothing, and nor does a block whose filter cannot be
// evaluated: that fault is the build's to report, in the order of the statements.
TEST(BoundTightening, BlocksOverRangesOfAnyKindBoundEachElement) {
  Fixture f(kModel, R"({"m": 2})");
  f.gen._multi_indexed_var_name(tree(y_at(literal(1))), EvalEnv());
  for (const char* column : {"y_1", "y_2", "y_3", "y_4"}) f.add_column(column, Value(0), Value());
  // The upper end is the name m, which the fixture's data sets to 2, so the block covers y_1 and
  // y_2 only.
  const std::string to_m = R"({"type": "range_specifier", "start": {"type": "number", "value": 1},
                               "end": {"type": "name", "value": "m"}})";
  const std::string named_r = R"({"type": "named_range", "name": "R"})";
  EXPECT_EQ(f.tighten("[" + forall({{"i", to_m}}, "null", cmp("<=", y_at(iterator_index("i")), num(5))) + ", " +
                      forall({{"i", named_r}}, "null", cmp("<=", y_at(iterator_index("i")), name("m"))) + ", " +
                      forall({{"i", range(4, 3)}}, "null", cmp("<=", y_at(iterator_index("i")), num(1))) + "]"),
            "y_1 (0, 5.0)\n"
            "y_2 (0, 2.0)\n"
            "y_3 (0, 2.0)\n"
            "y_4 (0, None)\n");
  // The name nobody is not declared in the model or given in the data, so evaluating this filter
  // fails. The expected text repeats the earlier result, since the same fixture is reused and the
  // block's limit of 1 must not reach any element.
  const std::string failing_filter = binop(">=", name("nobody"), num(1));
  EXPECT_EQ(f.tighten("[" + forall({{"i", range(1, 4)}}, failing_filter, cmp("<=", y_at(iterator_index("i")), num(1))) +
                      "]"),
            "y_1 (0, 5.0)\n"
            "y_2 (0, 2.0)\n"
            "y_3 (0, 2.0)\n"
            "y_4 (0, None)\n");
}

TEST(BoundTightening, AStatementWithoutTypeEndsThePassWithoutChangingBounds) {
  Fixture f;
  f.add_column("x", Value(), Value());
  // The first statement is valid and would raise x's lower bound to 2, but the second has no type
  // and throws. The check that follows shows the pass does not leave partial results behind when
  // it ends early.
  EXPECT_THROW(f.tighten("[" + cmp(">=", name("x"), num(2)) + R"(, {"op": ">="}])"), host::KeyError);
  EXPECT_TRUE(f.gen.bounds[0][0].is_none());
  // A list is passed where the name-to-index mapping belongs, and this is reported as a type error
  // even with no constraints to process.
  EXPECT_THROW(f.gen._tighten_bounds_from_constraints(f.gen.bounds, f.gen.var_names, Value::list(), Value::list()),
               host::TypeError);
}

TEST(DeclaredBounds, ByDeclaredTypeOrLiteralValue) {
  Fixture f;
  struct Case {
    std::string node, expected;
  };
  // Only the declared type or a literal's own value counts here. y[99] lies outside the declared
  // 1..4 yet still gets the int+ bound, a number without a value reads as 0, and numeric text is
  // parsed. Negated and boolean literals give no bounds.
  const std::vector<Case> cases = {
      {name("b"), "(0.0, 1.0)"},
      {name("n"), "(0.0, None)"},
      {name("f"), "(0.0, None)"},
      {name("x"), "(None, None)"},
      {name("k"), "(None, None)"},
      {name("b2"), "(0.0, 1.0)"},
      {name("nobody"), "(None, None)"},
      {y_at(literal(99)), "(0.0, None)"},
      {num(3), "(3.0, 3.0)"},
      {R"({"type": "number"})", "(0.0, 0.0)"},
      {R"({"type": "number", "value": "2.5"})", "(2.5, 2.5)"},
      {R"({"type": "uminus", "value": {"type": "number", "value": 1}})", "(None, None)"},
      {R"({"type": "boolean_literal", "value": true})", "(None, None)"},
  };
  for (const Case& c : cases) EXPECT_EQ(interval(f.gen._var_bounds_safe(tree(c.node))), c.expected) << c.node;
  EXPECT_THROW(f.gen._var_bounds_safe(tree(R"({"type": "number", "value": "two"})")), host::ValueError);
  EXPECT_THROW(f.gen._var_bounds_safe(Value(3)), host::TypeError);
  // A model with no declarations at all yields an open interval rather than an error.
  Fixture bare(R"({"constraints": []})");
  EXPECT_EQ(interval(bare.gen._var_bounds_safe(tree(name("b")))), "(None, None)");
}

TEST(ExpressionBounds, IntervalsOfLinearExpressionsForBigM) {
  Fixture f;
  EXPECT_EQ(f.bounds_of(name("n")), "(0.0, None)");  // before any build: declared type only
  // These stand in for what a build would collect. They are chosen to clash with the declared
  // types: n's lower bound -3 is looser than the declared 0, while b's lower bound 2 lies above
  // the declared upper 1.
  f.gen._collected_lbs = Value::dict({{Value("x"), Value(1.0)}, {Value("b"), Value(2.0)}, {Value("n"), Value(-3.0)}});
  f.gen._collected_ubs = Value::dict({{Value("x"), Value(4.0)}, {Value("b"), Value(7.0)}, {Value("n"), Value(10.0)},
                                      {Value("k"), Value(2.0)}});
  struct Case {
    std::string node, expected;
  };
  const std::string minus_x = R"({"type": "unaryop", "op": "-", "value": )" + name("x") + "}";
  // A name takes the tighter of declared and collected bounds, so n is 0..10 and b is the crossed
  // pair 2..1. A sum or difference needs both sides of both operands: x - k is fully open because
  // k has no lower bound. A number times a boolean uses 0..1 whatever was collected, so x - 2 * b
  // runs from 1 - 2 = -1 to 4 - 0 = 4. A number times any other variable is left open.
  const std::vector<Case> cases = {
      {num(4), "(4.0, 4.0)"},
      {name("n"), "(0.0, 10.0)"},
      {name("b"), "(2.0, 1.0)"},
      {name("k"), "(None, 2.0)"},
      {binop("+", name("x"), num(3)), "(4.0, 7.0)"},
      {binop("-", name("x"), name("k")), "(None, None)"},
      {binop("-", name("x"), binop("*", num(2), name("b"))), "(-1.0, 4.0)"},
      {minus_x, "(-4.0, -1.0)"},
      {R"({"type": "unaryop", "op": "-", "value": )" + name("f") + "}", "(None, None)"},
      {R"({"type": "unaryop", "op": "+", "value": )" + name("x") + "}", "(None, None)"},
      {binop("*", num(2.5), name("b")), "(0.0, 2.5)"},
      {binop("*", name("b"), num(-2)), "(-2.0, -0.0)"},
      {binop("*", num(3), name("x")), "(None, None)"},
      {binop("*", name("x"), name("b")), "(None, None)"},
      {binop("/", name("x"), num(2)), "(None, None)"},
      {R"({"type": "binop", "op": "+", "left": )" + name("x") + "}", "(None, None)"},
      {R"({"type": "parenthesized_expression", "expression": )" + name("x") + "}", "(None, None)"},
      {R"({"op": "+"})", "(None, None)"},
  };
  for (const Case& c : cases) EXPECT_EQ(f.bounds_of(c.node), c.expected) << c.node;
  EXPECT_THROW(f.bounds_of(binop("*", R"({"type": "number", "value": "two"})", name("b"))), host::ValueError);
}

TEST(ExpressionBounds, IndexedReferencesUseTheColumnThenTheBaseName) {
  Fixture f;
  f.add_column("y_1", Value(0), Value());
  f.gen._collected_lbs = Value::dict({{Value("y_1"), Value(2.0)}, {Value("y"), Value(1.0)}});
  f.gen._collected_ubs = Value::dict({{Value("y"), Value(9.0)}});
  // The iterator i has no value here, so no single column can be named and the bounds collected
  // for the base name y apply.
  EXPECT_EQ(f.bounds_of(y_at(iterator_index("i"))), "(1.0, 9.0)");
  f.gen._multi_indexed_var_name(tree(y_at(literal(1))), EvalEnv());
  // Once y[1] resolves to y_1, that name alone is consulted. Its upper side is None even though y
  // has a collected 9.
  EXPECT_EQ(f.bounds_of(y_at(literal(1))), "(2.0, None)");
}

TEST(ColumnBounds, DeclaredPairThenCollectedByNameThenByLeadingPart) {
  Fixture f;
  f.add_column("x", Value(0), Value());
  f.add_column("w", Value(), Value());
  EXPECT_EQ(interval(f.gen._infer_var_bounds("q")), "(None, None)");  // before any build
  f.gen._collected_lbs = Value::dict({{Value("w"), Value(3)}, {Value("u"), Value(2)}, {Value("x2"), Value(5)}});
  f.gen._collected_ubs = Value::dict({{Value("y"), Value(9)}, {Value("cmp"), Value(4)}, {Value("_baux7"), Value(1)}});
  struct Case {
    const char* name;
    const char* expected;
  };
  // A registered column answers with its own pair, so w stays open despite its collected 3. Other
  // names are looked up whole and then by the part before the first underscore: y_3_4 finds y and
  // cmp_flag_3 finds cmp. _baux7 matches whole, but _baux7_1 does not fall back to it. Brackets
  // and hyphens do not separate a leading part.
  for (const Case& c : {Case{"x", "(0, None)"}, Case{"w", "(None, None)"}, Case{"u", "(2, None)"},
                        Case{"y_3_4", "(None, 9)"}, Case{"x2_a", "(5, None)"}, Case{"cmp_flag_3", "(None, 4)"},
                        Case{"_baux7", "(None, 1)"}, Case{"_baux7_1", "(None, None)"}, Case{"1y_2", "(None, None)"},
                        Case{"y[(1, 'a')]", "(None, None)"}, Case{"y-2", "(None, None)"}})
    EXPECT_EQ(interval(f.gen._infer_var_bounds(c.name)), c.expected) << c.name;
  // The index 42 points past the two bounds pairs that exist, so the lookup must not read the list
  // there and falls through to the collected value instead.
  f.gen.var_indices().as_dict().set(Value("broken"), Value(42));
  f.gen._collected_lbs->as_dict().set(Value("broken"), Value(1));
  EXPECT_EQ(interval(f.gen._infer_var_bounds("broken")), "(1, None)");
}


// What the model's own rows imply sizes big-M before any default: the hull of a disjunction
// of comparisons of one variable with numbers, and bounds propagated through the linear rows
// by the activity of their other terms, over rounds. Each model reifies (x >= 2) and states
// `rows`; the default big-M and its warning are left for the variables the rows leave
// unbounded. The column bounds stay as declared (x's is 0..None).
TEST(ImpliedBounds, SizeBigMFromDisjunctionsAndTheActivityOfRows) {
  struct Case {
    const char* label;
    const char* rows;
    bool bounded;
  };
  // The bounded rows give x a finite upper limit: the hull of x <= 1 and 3..5 ends at 5, x - 2 * w
  // <= 0 with w <= 3 gives 6, and x + z == 7 gives 7 because z cannot be negative. In the chain, x
  // <= z helps only after z <= 5 has been applied. x - z <= 4 gives nothing while z is unbounded,
  // and x <= 5 behind an implication holds only when b is 1.
  const Case cases[] = {
      {"a disjunction of values", "x == 1 || x == 0;", true},
      {"a disjunction of ranges", "x <= 1 || (x >= 3 && x <= 5);", true},
      {"a disjunction open above", "x <= 1 || x >= 3;", false},
      {"a disjunction over two variables", "x <= 1 || z <= 2;", false},
      {"a disjunction that must fail", "(x == 1 || x == 0) != true;", false},
      {"a sum of nonnegative terms", "x + z <= 4;", true},
      {"a chain through another row", "x <= z;\n  z <= 5;", true},
      {"a negative coefficient", "x - 2 * w <= 0;\n  w <= 3;", true},
      {"an equality", "x + z == 7;", true},
      {"a sum over a range", "x + sum(i in 1..3) v[i] <= 6;", true},
      {"a row under a forall", "forall(i in 1..3) v[i] + x <= i;", true},
      {"two terms unbounded", "x - z <= 4;", false},
      {"a consequent bounds nothing", "b == 1 => x <= 5;", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // x is declared first, so its pair opens the bounds list, which the last check of the loop
    // depends on.
    const std::string model = std::string("dvar int+ x;\ndvar int+ z;\ndvar int+ w;\ndvar int+ v[1..3];\n") +
                              "dvar boolean b;\ndvar boolean t;\nmaximize t;\nsubject to {\n  t == (x >= 2);\n  " +
                              c.rows + "\n}\n";
    ::testing::internal::CaptureStderr();
    const std::string script = frontend::OPLCompiler().compile_model(model, std::nullopt, "scipy").code;
    ::testing::internal::GetCapturedStderr();
    // The warning text is searched for in the generated script, not in the captured stderr, which
    // is discarded.
    const bool defaulted = script.find("No finite bound is known for column 'x'") != std::string::npos;
    EXPECT_EQ(defaulted, !c.bounded);
    // Both the warning and the default constant must be absent when the rows bound x and present
    // when they do not, so a case cannot pass by dropping just one of them.
    EXPECT_EQ(script.find("1000000.0,") == std::string::npos, c.bounded);
    EXPECT_NE(script.find("bounds = [[0, None], "), std::string::npos) << script.substr(script.find("bounds = "), 60);
  }
}

}  // namespace
}  // namespace zolmo
