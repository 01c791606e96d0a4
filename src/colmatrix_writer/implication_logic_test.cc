// Tests of the implication and and/or helpers of the constraint dispatcher: the helpers on
// a generator whose columns the test sets up, and whole implications checked by
// enumerating every assignment of small integer models against the generated rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/constraint_build.h"
#include "colmatrix_writer/test_support.h"
#include "runner/script_runner.h"
#include "host/text.h"
#include "support/fault_report.h"

namespace zolmo {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using zolmo::testing::full_semantic_message;
using zolmo::testing::tree;

// ---- model-tree builders ----

Value name(const std::string& n) { return Value::dict({{"type", "name"}, {"value", n}}); }
// The payload is stored as it is given, so the tests can pass integers, doubles, booleans and even
// a string, which is how the number helpers are shown a literal that holds no number.
Value num(Value v) { return Value::dict({{"type", "number"}, {"value", v}}); }
// Nesting calls matters to the tests: DispatchFrame::_unwrap removes every layer, while the
// reading of a comparison tested against true removes at most one.
Value paren(const Value& e) { return Value::dict({{"type", "parenthesized_expression"}, {"expression", e}}); }
// No sem_type is set, which is the one difference from rel below.
Value arith(const char* op, const Value& l, const Value& r) {
  return Value::dict({{"type", "binop"}, {"op", op}, {"left", l}, {"right", r}});
}
// A comparison inside boolean structure.
Value rel(const char* op, const Value& l, const Value& r) {
  // The kind is binop even when the operator is ==, so helpers that want a constraint record turn
  // this node down: rel("==", x, 1) is not an atom to resolve_var_and_polarity, while cmp("==", x,
  // 1) is.
  return Value::dict({{"type", "binop"}, {"op", op}, {"left", l}, {"right", r}, {"sem_type", "boolean"}});
}
// A comparison as a statement or an implication side.
Value cmp(const char* op, const Value& l, const Value& r) {
  // This is the kind that _extract_var_eq_val, _is_single_var_gt_zero and resolve_var_and_polarity
  // look for before they read the operands.
  return Value::dict({{"type", "constraint"}, {"op", op}, {"left", l}, {"right", r}});
}
// The node takes exactly two operands, so a longer chain is nested by the caller and its nesting
// decides the order in which flatten and _disjuncts return the leaves.
Value logic(const char* type, const Value& l, const Value& r) {
  return Value::dict({{"type", type}, {"left", l}, {"right", r}, {"sem_type", "boolean"}});
}
Value negation(const Value& v) { return Value::dict({{"type", "not"}, {"value", v}, {"sem_type", "boolean"}}); }
Value literal(bool v) { return Value::dict({{"type", "boolean_literal"}, {"value", v}, {"sem_type", "boolean"}}); }
Value implies(const Value& a, const Value& c) {
  return Value::dict({{"type", "implication_constraint"}, {"antecedent", a}, {"consequent", c}});
}
// The index is a reference to the iterator and not a number, so the node names a column only where
// the iterator has a value: inside a sum or forall over it, or in a frame whose environment sets
// it. With i = 1, element("x", "i") is column x_1.
Value element(const std::string& base, const std::string& iterator) {
  Value index = Value::dict({{"type", "name_reference_index"}, {"name", iterator}});
  return Value::dict({{"type", "indexed_name"}, {"name", base}, {"dimensions", Value::list({index})}});
}

// The result is sorted by name and so loses the order of the form; tests that care about order
// compare keys_of as well. Entries with coefficient 0.0 are kept, which lets the tests see
// cancelled columns.
std::map<std::string, double> coefs_of(const CoefMap& coefs) {
  std::map<std::string, double> out;
  for (const CoefMap::Entry& e : coefs) out[host::str(e.key)] = e.coef;
  return out;
}

// Keys come out in the iteration order of the CoefMap, which is the column order the linear form
// helpers promise.
std::vector<std::string> keys_of(const CoefMap& coefs) {
  std::vector<std::string> out;
  for (const CoefMap::Entry& e : coefs) out.push_back(host::str(e.key));
  return out;
}

// A generator with hand-made columns and one build and dispatcher frame over it.
class Helpers : public ::testing::Test {
 protected:
  Helpers() {
    // Both optionals must hold a value before a test body runs, since add_column dereferences
    // integrality without checking it.
    gen.integrality.emplace();
    gen.aux_created.emplace();
  }

  // A column lives in four parallel places, its name, bounds, integrality and objective
  // coefficient, and they must grow together or later columns get the wrong data. The order of
  // calls fixes the positions that tests expect in rows: the first column added is 0. A Value() as
  // a bound means there is none on that side.
  void add_column(const std::string& column, Value lb, Value ub, int integer) {
    testing::register_column(gen, column);
    gen.bounds.push_back({lb, ub});
    gen.integrality->push_back(integer);
    gen.c.push_back(0.0);
  }

  // The order of these three members matters: build is constructed from gen and frame from build,
  // and C++ initialises members in the order they are declared.
  SciPyCSCCodeGenerator gen{tree(R"({"declarations": [], "objective": null, "constraints": []})")};
  BuildFrame build{gen};
  // The environment is empty, so an element indexed by an iterator cannot be resolved by this
  // frame on its own; a test that needs one builds another frame over the same build.
  DispatchFrame frame{build, Value::dict(), EvalEnv()};
};

// Implication sides are read as every linear expression of the model is: sums, data,
// products with constants and negation included, each column once under its name.
TEST_F(Helpers, LinearFormsOfSidesKeepColumnOrderAndCancelledEntries) {
  add_column("x", 0, 5, 1);
  add_column("y", 0, 5, 1);
  add_column("v_1", 0, 5, 1);
  add_column("v_2", 0, 5, 1);
  // Since n is data and not a column, the product n * x is linear and gives x the coefficient 3.
  gen.data_dict.as_dict().set(Value("n"), Value(3));
  struct Case {
    Value side;
    std::vector<std::string> keys;
    std::map<std::string, double> coefs;
    double constant;
  };
  const Value x = name("x"), y = name("y");
  const Value v_i = element("v", "i");
  // Here i is bound by the sum itself and runs over 1..2, so the single body v[i] has to produce
  // the two columns v_1 and v_2, each with coefficient 1.
  const Value sum_v = Value::dict({{"type", "sum"},
                                   {"iterators", Value::list({Value::dict(
                                                     {{"iterator", "i"},
                                                      {"range", Value::dict({{"type", "range_specifier"},
                                                                             {"start", num(1)},
                                                                             {"end", num(2)}})}})})},
                                   {"index_constraint", Value()},
                                   {"expression", v_i}});
  // Signs pass through parentheses: (x + 2) - (y - 3) gives y the coefficient -1 and the constant
  // 2 + 3 = 5. A repeated column adds up in its first place, so x + y + x is 2x + y, and x - x
  // keeps an entry at 0.0. A number record without a value counts as 0.
  const std::vector<Case> cases = {
      {x, {"x"}, {{"x", 1.0}}, 0.0},
      {num(4), {}, {}, 4.0},
      {arith("-", paren(arith("+", x, num(2))), paren(arith("-", y, num(3)))),
       {"x", "y"},
       {{"x", 1.0}, {"y", -1.0}},
       5.0},
      {arith("+", arith("+", x, y), x), {"x", "y"}, {{"x", 2.0}, {"y", 1.0}}, 0.0},
      {arith("-", x, x), {"x"}, {{"x", 0.0}}, 0.0},
      {paren(paren(x)), {"x"}, {{"x", 1.0}}, 0.0},
      {Value::dict({{"type", "number"}}), {}, {}, 0.0},
      {arith("*", name("n"), x), {"x"}, {{"x", 3.0}}, 0.0},
      {Value::dict({{"type", "uminus"}, {"value", y}}), {"y"}, {{"y", -1.0}}, 0.0},
      {arith("+", sum_v, arith("*", x, num(2))), {"v_1", "v_2", "x"}, {{"v_1", 1.0}, {"v_2", 1.0}, {"x", 2.0}}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(host::repr(c.side));
    // The two entry points share one reading of a side, so the same expectations are run through
    // both to keep them from drifting apart.
    for (LinearForm form : {frame._lin_eq(c.side), frame._lin_imp(c.side)}) {
      EXPECT_EQ(keys_of(form.coefs), c.keys);
      EXPECT_EQ(coefs_of(form.coefs), c.coefs);
      EXPECT_EQ(form.constant, Value(c.constant));
    }
  }
}

// The left side is 2x + y + 5 and the right is y + 3z + 2. Their difference is 2x + 0y - 3z + 3: y
// keeps its place from the left although it cancels, and z, found on the right alone, starts from
// zero and comes last.
TEST_F(Helpers, DifferencesListLeftColumnsFirst) {
  add_column("x", 0, 5, 1);
  add_column("y", 0, 5, 1);
  add_column("z", 0, 5, 1);
  const Value x = name("x"), y = name("y"), z = name("z");
  Value left = arith("+", arith("+", arith("+", x, x), y), num(5));
  Value right = arith("+", arith("+", arith("+", arith("+", y, z), z), z), num(2));
  for (LinearForm d : {frame._diff_eq(left, right), frame._diff_imp(left, right)}) {
    EXPECT_EQ(keys_of(d.coefs), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(coefs_of(d.coefs), (std::map<std::string, double>{{"x", 2.0}, {"y", 0.0}, {"z", -3.0}}));
    EXPECT_EQ(d.constant, Value(3.0));
  }
  // With no column on either side the form is just a constant, 5 - 2 = 3, and its coefficient map
  // is empty.
  LinearForm constants = frame._diff_imp(num(5), num(2));
  EXPECT_TRUE(constants.coefs.empty());
  EXPECT_EQ(constants.constant, Value(3.0));
}

TEST_F(Helpers, SidesWithoutALinearFormAreRefused) {
  add_column("x", 0, 5, 1);
  const Value x = name("x");
  // The last case is refused by the check that a side is a record at all; the others are records
  // and fail later, while the expression is being accumulated. The product of two variables, the
  // comparison used as a number and the unknown name each have their own message.
  const std::vector<std::pair<Value, std::string>> cases = {
      {arith("*", x, x), "Unsupported nonlinear term: x * x multiplies"},
      {rel(">=", x, num(1)), "Non-ground boolean"},
      {name("p"), "Parameter or variable 'p' with indices None not found in environment."},
      {Value(), "Unsupported expression in implication linearization"},
  };
  for (const auto& [side, expected] : cases) {
    SCOPED_TRACE(host::repr(side));
    // A structured binding cannot be captured by a lambda before C++20, so the lambdas below
    // capture this plain reference instead.
    const Value& refused_side = side;
    EXPECT_THAT(full_semantic_message([&] { frame._lin_imp(refused_side); }), StartsWith(expected));
    // The left side x is valid and is read first, so the message can come only from the refused
    // right side.
    EXPECT_THAT(full_semantic_message([&] { frame._diff_eq(x, refused_side); }), StartsWith(expected));
  }
}

TEST_F(Helpers, IndexedSidesNameTheElementTheirIndicesEvaluateTo) {
  add_column("x_1", 0, 3, 1);
  add_column("x_2", 0, 3, 1);
  gen.data_dict.as_dict().set(Value("n"), Value(2));
  // With i = 1 from the environment and n = 2 from the data, i + 1 and n are two spellings of
  // index 2 and must lead to the same column x_2.
  EvalEnv env;
  env.set("i", Value(1));
  DispatchFrame in_loop(build, Value::dict(), env);
  auto indexed = [](const Value& index) {
    return Value::dict({{"type", "indexed_name"}, {"name", "x"}, {"dimensions", Value::list({index})}});
  };
  const Value i = Value::dict({{"type", "name_reference_index"}, {"name", "i"}});
  const Value next = arith("+", i, Value::dict({{"type", "number_literal_index"}, {"value", 1}}));
  const Value n = Value::dict({{"type", "name_reference_index"}, {"name", "n"}});
  std::string current;
  current = in_loop._var_name(indexed(i));
  EXPECT_EQ(current, "x_1");
  EXPECT_EQ(in_loop._var_name(indexed(next)), "x_2");
  EXPECT_EQ(in_loop._var_name(indexed(n)), "x_2");
  // The left side is x[i + 1], column x_2, and the right is x[i] + x[n], columns x_1 and x_2. The
  // x_2 entries cancel to 0.0 only because both indices were evaluated before the columns were
  // compared; keyed by their written form they would stay apart.
  LinearForm d = in_loop._diff_imp(indexed(next), arith("+", indexed(i), indexed(n)));
  EXPECT_EQ(coefs_of(d.coefs), (std::map<std::string, double>{{"x_1", -1.0}, {"x_2", 0.0}}));
}

TEST_F(Helpers, FlaggedRowsAddTheFlagCoefficientAndRefuseUnknownColumns) {
  add_column("x", 0, 5, 1);
  add_column("y", 0, 5, 1);
  add_column("implication_flag_c0", 0, 1, 1);
  // The flag's column is looked up by this name for each row, so it has to be set, and the column
  // registered, before a row is added.
  frame.flag_name = "implication_flag_c0";
  CoefMap coefs;
  coefs[Value("y")] = 2.0;
  // The flag may occur in the coefficients too. Its entry and the flag_coef argument are added on
  // one column, so the row below carries 2 + 3 = 5 in column 2.
  coefs[Value("implication_flag_c0")] = 2.0;
  // A coefficient this small leaves no entry in the row, which is why column 0 is absent from the
  // expected columns.
  coefs[Value("x")] = 1e-13;
  frame._add_le(coefs, 3.0, 7.0);
  // A row without entries still takes a row number and a right-hand side. If it did not, the
  // right-hand sides of later rows would no longer line up with their row numbers.
  frame._add_row(CoefMap(), 0.0, -1.0);
  EXPECT_EQ(build.state.A_ub_rows, (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(build.state.A_ub_cols, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(build.state.A_ub_data, (std::vector<double>{2.0, 5.0}));
  EXPECT_EQ(build.state.b_ub, (std::vector<double>{7.0, -1.0}));
  EXPECT_EQ(build.ub_row_idx, 2);

  // The known column x goes into a local row before p is found missing. The error leaves before
  // that row is appended, so neither the right-hand sides nor the row counter change.
  CoefMap unknown;
  unknown[Value("x")] = 1.0;
  unknown[Value("p")] = 1.0;
  EXPECT_EQ(full_semantic_message([&] { frame._add_le(unknown, 1.0, 0.0); }).rfind("Variable 'p' not indexed", 0), 0u);
  EXPECT_EQ(build.state.b_ub.size(), 2u);
  EXPECT_EQ(build.ub_row_idx, 2);
}

TEST_F(Helpers, ConsequentsBecomeFormsAtMostZero) {
  // Both columns are continuous, so a strict consequent is separated by CONTINUOUS_SEPARATION; the
  // integer columns added further down get a larger step.
  add_column("x", 0, 10, 0);
  add_column("y", 0, 10, 0);
  struct Case {
    Value cons;
    std::map<std::string, double> coefs;
    double constant;
  };
  const Value x = name("x"), y = name("y");
  // For >= and > the sides swap, so that x >= 3 becomes 3 - x, at most zero exactly when it holds.
  // A comparison of constants follows the same path: 5 >= 2 gives 2 - 5 = -3 and no columns.
  const std::vector<Case> cases = {
      {cmp("<=", arith("+", x, num(2)), y), {{"x", 1.0}, {"y", -1.0}}, 2.0},
      {cmp("<", arith("+", x, num(2)), y), {{"x", 1.0}, {"y", -1.0}}, 2.0},
      {cmp(">=", x, num(3)), {{"x", -1.0}}, 3.0},
      {cmp(">", x, num(3)), {{"x", -1.0}}, 3.0},
      {cmp(">=", num(5), num(2)), {}, -3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(host::repr(c.cons));
    const std::string op = c.cons.at("op").as_str();
    // Among the operators used here the strict ones are those of one character, so the length
    // tells whether a margin is due. It shows only in the result of _emit_consequent_imp;
    // _emit_consequent_eq treats < as <=.
    const double margin = op.size() == 1 ? CONTINUOUS_SEPARATION : 0.0;
    LinearForm eq = frame._emit_consequent_eq(c.cons, op);
    LinearForm imp = frame._emit_consequent_imp(c.cons, op);
    EXPECT_EQ(coefs_of(eq.coefs), c.coefs);
    EXPECT_EQ(coefs_of(imp.coefs), c.coefs);
    EXPECT_EQ(eq.constant, Value(c.constant));
    EXPECT_EQ(imp.constant, Value(c.constant + margin));
  }
  // Over integer columns the form moves by its separation margin: a + 2 - b < 0 is
  // a + 2 - b + 1 <= 0, and 2.5 - a < 0 is 2.5 - a + 0.5 <= 0.
  add_column("a", 0, 10, 1);
  add_column("b", 0, 10, 1);
  const Value a = name("a"), b = name("b");
  EXPECT_EQ(frame._emit_consequent_imp(cmp("<", arith("+", a, num(2)), b), "<").constant, Value(3.0));
  EXPECT_EQ(frame._emit_consequent_imp(cmp(">", a, num(2.5)), ">").constant, Value(3.0));
  EXPECT_THAT(full_semantic_message([&] { frame._emit_consequent_eq(cmp("==", x, num(1)), "=="); }),
              StartsWith("Equality consequent not yet supported"));
  EXPECT_THAT(full_semantic_message([&] { frame._emit_consequent_imp(cmp("==", x, num(1)), "=="); }),
              StartsWith("Equality consequent not yet supported"));
  // Unlike ==, which is refused up front, != gets as far as the choice of which side to subtract
  // and is refused there, hence the different message.
  EXPECT_THAT(full_semantic_message([&] { frame._emit_consequent_imp(cmp("!=", x, num(1)), "!="); }),
              StartsWith("Unsupported consequent operator"));
}

TEST_F(Helpers, BoundsOfSidesComeFromTheColumnsTheyName) {
  add_column("x", 0, 10, 1);
  add_column("y", -2, 5, 1);
  add_column("z", 0, Value(), 0);
  const Value x = name("x"), y = name("y"), z = name("z");
  std::array<Value, 2> xy;
  // A negative coefficient takes the opposite bound. For x - y + 3 with x in 0..10 and y in -2..5,
  // the lower end is 0 - 5 + 3 = -2 and the upper end is 10 + 2 + 3 = 15.
  xy = frame._bounds_expr(arith("+", arith("-", x, y), num(3)));
  EXPECT_EQ(xy[0], Value(-2.0));
  EXPECT_EQ(xy[1], Value(15.0));
  // The missing upper bound of z affects one end only: the lower end of x - z would need it and
  // becomes None, while the upper end uses z's lower bound, 10 - 0 = 10.
  std::array<Value, 2> xz = frame._bounds_expr(arith("-", x, z));
  EXPECT_EQ(xz[0], Value());
  EXPECT_EQ(xz[1], Value(10.0));
  EXPECT_EQ(frame._bounds_expr(arith("*", num(2), x))[1], Value(20.0));
  // A side that names nothing has no bounds to give: its fault stands.
  EXPECT_THROW(frame._bounds_expr(name("p")), SemanticError);
  // Bounds collected under the column's own name narrow it.
  gen._collected_lbs = Value::dict({{"x", 2.0}});
  // Collected bounds combine with declared ones by taking the tighter, so x narrows to 2..4. For
  // z, which has no declared upper bound, the collected 7 is used alone, and x + z lies in 2 + 0 =
  // 2 to 4 + 7 = 11.
  gen._collected_ubs = Value::dict({{"x", 4.0}, {"z", 7.0}});
  std::array<Value, 2> narrowed = frame._bounds_expr(arith("+", x, z));
  EXPECT_EQ(narrowed[0], Value(2.0));
  EXPECT_EQ(narrowed[1], Value(11.0));
}

TEST_F(Helpers, VariableValueShapes) {
  const Value x = name("x");
  const Value xi = element("x", "i");
  struct Case {
    Value node;
    Value eq_one, eq_zero, gt_zero;
  };
  const Value x_eq_1 = cmp("==", x, num(1));
  const Value one_eq_xi = cmp("==", num(1.0), xi);
  const Value x_eq_0 = cmp("==", num(0.0), x);
  const Value x_gt_0 = cmp(">", x, num(0));
  // The zero test has a tolerance, so 1e-13 on the right counts as zero here. Matching against a
  // wanted value with == has none, and x == 1e-13 below is neither "equals zero" nor "equals one".
  const Value xi_ge_tiny = cmp(">=", xi, num(1e-13));
  const std::vector<Case> cases = {
      {x_eq_1, x, Value(), Value()},
      {one_eq_xi, xi, Value(), Value()},
      {x_eq_0, Value(), x, Value()},
      {x_gt_0, Value(), Value(), x},
      {xi_ge_tiny, Value(), Value(), xi},
      {cmp("==", x, num(2)), Value(), Value(), Value()},
      {cmp("==", x, name("y")), Value(), Value(), Value()},
      {cmp("==", paren(x), num(1)), Value(), Value(), Value()},
      {cmp("==", x, num(1e-13)), Value(), Value(), Value()},
      {cmp(">", x, num(1e-12)), Value(), Value(), Value()},
      {cmp(">", num(0), x), Value(), Value(), Value()},
      {cmp("<=", x, num(0)), Value(), Value(), Value()},
      {rel("==", x, num(1)), Value(), Value(), Value()},
      {Value(), Value(), Value(), Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(host::repr(c.node));
    // Identity is checked and not equality: the helper hands back the operand node of the
    // comparison itself, and None when the shape does not match.
    EXPECT_TRUE(DispatchFrame::_is_var_eq_one(c.node).is(c.eq_one));
    if (c.node.is_dict() && c.node.contains("left")) {
      EXPECT_TRUE(DispatchFrame::_extract_var_eq_val(c.node, Value(1)).is(c.eq_one));
      EXPECT_TRUE(DispatchFrame::_extract_var_eq_val(c.node, Value(0)).is(c.eq_zero));
    }
    EXPECT_TRUE(DispatchFrame::_is_single_var_gt_zero(c.node).is(c.gt_zero));
  }
  EXPECT_TRUE(DispatchFrame::_is_zero_number(num(-0.0)));
  EXPECT_TRUE(DispatchFrame::_is_zero_number(num(9.99e-13)));
  // The tolerance is strict on the absolute value: 9.99e-13 is zero, 1e-12 of either sign is not.
  EXPECT_FALSE(DispatchFrame::_is_zero_number(num(-1e-12)));
  EXPECT_FALSE(DispatchFrame::_is_zero_number(x));
  EXPECT_THROW(DispatchFrame::_is_zero_number(num("0")), host::TypeError);
  // Once the record is known to be an equality its operands are required, so a missing side raises
  // a KeyError and is not reported as a shape that does not match.
  EXPECT_THROW(DispatchFrame::_extract_var_eq_val(Value::dict({{"type", "constraint"}, {"op", "=="}}), Value(1)),
               host::KeyError);
}

TEST_F(Helpers, ComparisonsTestedAgainstTrueAreUnwrapped) {
  const Value x = name("x"), two = num(2);
  const Value ge = rel(">=", x, two);
  struct Case {
    Value side;
    bool unwrapped;
  };
  // What decides is the literal true on one side and a binop, bare or in one pair of parentheses,
  // on the other. A second pair, the literal false, the number 1 or a boolean literal holding 1
  // leaves the side untouched.
  const std::vector<Case> cases = {
      {cmp("==", paren(ge), literal(true)), true},
      {cmp("==", literal(true), paren(ge)), true},
      {cmp("==", ge, literal(true)), true},
      {cmp("==", paren(paren(ge)), literal(true)), false},
      {cmp("==", paren(x), literal(true)), false},
      {cmp("==", ge, literal(false)), false},
      {cmp("==", ge, num(1)), false},
      {cmp("==", ge, Value::dict({{"type", "boolean_literal"}, {"value", 1}})), false},
      {cmp("==", literal(true), literal(true)), false},
      {cmp(">=", ge, literal(true)), false},
      {Value(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(host::repr(c.side));
    auto [ant, cons] = frame._normalize_implication_nodes(c.side, c.side);
    if (c.unwrapped) {
      for (const Value& side : {ant, cons}) {
        EXPECT_EQ(host::repr(side), host::repr(cmp(">=", x, two)));
        // The new comparison is a fresh record, but its operands are the nodes of the old one,
        // passed on without being rebuilt.
        EXPECT_TRUE(side.at("left").is(x));
      }
    } else {
      // A side that needs no change comes back as the same node, so identity holds for both halves
      // of the pair.
      EXPECT_TRUE(ant.is(c.side));
      EXPECT_TRUE(cons.is(c.side));
    }
  }
  auto [sum_side, unused] = frame._normalize_implication_nodes(cmp("==", arith("+", x, two), literal(true)), x);
  EXPECT_EQ(sum_side.at("op"), Value("+"));
}

TEST_F(Helpers, LogicalSidesBecomeTestsOfTheirTruthColumns) {
  add_column("x", 0, 3, 1);
  add_column("y", 0, 3, 1);
  const Value both = logic("and", rel("<=", name("x"), num(1)), rel(">=", name("y"), num(2)));
  const Value either = logic("or", rel("<=", name("x"), num(0)), rel(">=", name("y"), num(3)));
  std::pair<Value, Value> sides;
  // The antecedent is wrapped in parentheses and compared with true while the consequent is a bare
  // tree; both forms have to lead to a truth column.
  sides = frame._normalize_implication_nodes(cmp("==", paren(both), literal(true)), either);
  const Value& ant = sides.first;
  const Value& cons = sides.second;
  EXPECT_EQ(ant.at("op"), Value("=="));
  EXPECT_EQ(ant.at("right"), num(1));
  // The antecedent asks whether its column equals 1, but the consequent is written >= 1, because
  // an equality is not accepted by the consequent forms. Over a 0/1 column the two mean the same.
  EXPECT_EQ(cons.at("op"), Value(">="));
  const Value ant_column = ant.at("left").at("value");
  const Value cons_column = cons.at("left").at("value");
  EXPECT_TRUE(gen.var_indices().as_dict().contains(ant_column));
  EXPECT_TRUE(gen.var_indices().as_dict().contains(cons_column));
  // Two different trees need two columns; sharing one would tie the truth of the premise to that
  // of the conclusion.
  EXPECT_NE(ant_column, cons_column);
}

TEST_F(Helpers, RelationsBetweenBinariesAreWrittenWithoutMovingTheCounter) {
  add_column("x", 0, 1, 1);
  add_column("y", 0, 1, 1);
  add_column("b", 0, 1, 1);
  // The counters start away from zero to show that the relation's entries use the current row
  // number. The counters stay where they are, so moving on to the next row is left to the caller.
  build.eq_row_idx = 4;
  build.ub_row_idx = 2;
  frame.rel_op = "==";
  // With b in column 2 and x in column 0, b == x is the row b - x = 0. Entries are written by
  // ascending column, so the -1 of x comes before the 1 of b.
  EXPECT_EQ(frame._emit_bool_relation("b", "x"), "eq");
  EXPECT_EQ(build.state.A_eq_rows, (std::vector<std::int64_t>{4, 4}));
  EXPECT_EQ(build.state.A_eq_cols, (std::vector<std::int64_t>{0, 2}));
  EXPECT_EQ(build.state.A_eq_data, (std::vector<double>{-1.0, 1.0}));
  EXPECT_EQ(build.state.b_eq, (std::vector<double>{0.0}));
  EXPECT_EQ(build.eq_row_idx, 4);

  // Both inequalities are stored as "at most zero" rows: x <= b is x - b <= 0, and x >= b has its
  // signs turned to give b - x <= 0.
  frame.rel_op = "<=";
  EXPECT_EQ(frame._emit_bool_relation("x", "b"), "ub");
  frame.rel_op = ">=";
  EXPECT_EQ(frame._emit_bool_relation("x", "b"), "ub");
  // Relating y to itself cancels to nothing, so no entries are written, yet the right-hand side is
  // still recorded. That explains three zeros in b_ub against entries from two relations.
  frame._emit_bool_relation("y", "y");
  EXPECT_EQ(build.state.A_ub_rows, (std::vector<std::int64_t>{2, 2, 2, 2}));
  EXPECT_EQ(build.state.A_ub_cols, (std::vector<std::int64_t>{0, 2, 0, 2}));
  EXPECT_EQ(build.state.A_ub_data, (std::vector<double>{1.0, -1.0, -1.0, 1.0}));
  EXPECT_EQ(build.state.b_ub, (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_EQ(build.ub_row_idx, 2);
  // Both names are looked up before anything is written, so an unknown column leaves the stored
  // rows as they were.
  EXPECT_THROW(frame._emit_bool_relation("x", "missing"), host::KeyError);
  EXPECT_EQ(build.state.b_ub.size(), 3u);
}

TEST_F(Helpers, AtomsResolveToColumnsWithPolarity) {
  add_column("x", 0, 1, 1);
  const Value x = name("x");
  // The polarity is 1 for v == 1 and -1 for v == 0, whichever side the number stands on. The
  // booleans true and false pass for 1 and 0.
  const std::vector<std::tuple<Value, int>> accepted = {
      {cmp("==", x, num(1)), 1},     {cmp("==", x, num(0)), -1},     {cmp("==", num(1), x), 1},
      {cmp("==", num(0), x), -1},    {cmp("==", x, num(1.0)), 1},    {cmp("==", x, num(true)), 1},
      {cmp("==", x, num(false)), -1},
  };
  for (const auto& [atom, polarity] : accepted) {
    SCOPED_TRACE(host::repr(atom));
    EXPECT_EQ(frame.resolve_var_and_polarity(atom), (std::pair<std::string, int>{"x", polarity}));
  }
  const std::string shape = "Unsupported comparison in boolean linearization (expected v == 0/1)";
  const std::string term = "Unsupported atomic boolean term for SciPy AND/OR linearization";
  // Which message appears depends on how far the atom gets. Anything that is not an equality
  // constraint, such as a bare name, a parenthesised atom or a boolean binop, is a wrong term; an
  // equality not between a variable and 0 or 1 is a wrong shape. A well-formed atom over p fails
  // last, for want of a column.
  const std::vector<std::pair<Value, std::string>> refused = {
      {cmp("==", x, num(2)), shape},         {cmp("==", x, num(0.5)), shape},    {cmp("==", x, name("y")), shape},
      {cmp("==", num(0), num(1)), shape},    {cmp(">=", x, num(1)), term},       {cmp("!=", x, num(1)), term},
      {rel("==", x, num(1)), term},          {x, term},                          {paren(cmp("==", x, num(1))), term},
      {cmp("==", name("p"), num(1)), "Variable 'p' not found for boolean linearization"},
  };
  for (const auto& [atom, expected] : refused) {
    SCOPED_TRACE(host::repr(atom));
    const Value& refused_atom = atom;
    EXPECT_THAT(full_semantic_message([&] { frame.resolve_var_and_polarity(refused_atom); }), StartsWith(expected));
  }
}

TEST_F(Helpers, ShapeTestsOfAndOrTrees) {
  const Value a = rel("<=", name("x"), num(1)), b = rel(">=", name("y"), num(2)), c = rel("==", name("z"), num(0));
  EXPECT_FALSE(DispatchFrame::is_bool_lit(Value()));
  EXPECT_TRUE(DispatchFrame::is_bool_lit(literal(false)));
  EXPECT_FALSE(DispatchFrame::is_and_or(negation(a)));
  EXPECT_TRUE(DispatchFrame::is_and_or(logic("or", a, b)));
  EXPECT_TRUE(DispatchFrame::_unwrap(paren(paren(a))).is(a));
  // An empty pair of parentheses unwraps to None, so code that unwraps a node has to be ready for
  // a result that is not a record.
  EXPECT_TRUE(DispatchFrame::_unwrap(Value::dict({{"type", "parenthesized_expression"}})).is_none());
  EXPECT_TRUE(DispatchFrame::_is_comparison(a));
  // The operator != is not among the comparisons here, although a sum over != tests is still
  // accepted by _sum_of_comparisons, which checks for it separately.
  EXPECT_FALSE(DispatchFrame::_is_comparison(rel("!=", name("x"), num(1))));
  EXPECT_FALSE(DispatchFrame::_is_comparison(paren(a)));
  EXPECT_FALSE(DispatchFrame::_is_comparison(cmp("<=", name("x"), num(1))));
  const Value counted = Value::dict({{"type", "sum"}, {"iterators", Value::list()}, {"expression", paren(paren(a))}});
  EXPECT_TRUE(DispatchFrame::_sum_of_comparisons(counted));
  EXPECT_FALSE(DispatchFrame::_sum_of_comparisons(Value::dict({{"type", "sum"}})));
  EXPECT_FALSE(DispatchFrame::_sum_of_comparisons(a));

  // Flattening for "and" opens the nested conjunction on the left but keeps the disjunction on the
  // right as one operand, giving a, b and the whole "or" from left to right.
  const Value chain = logic("and", logic("and", a, b), logic("or", a, c));
  host::Items operands = DispatchFrame::flatten(chain, "and");
  ASSERT_EQ(operands.size(), 3u);
  EXPECT_TRUE(operands[0].is(a));
  EXPECT_TRUE(operands[1].is(b));
  EXPECT_TRUE(operands[2].is(chain.at("right")));
  // Parentheses stop the flattening, because flatten compares node kinds without unwrapping: the
  // inner "or" remains one operand, so there are two and not three.
  const Value nested_or = logic("or", a, paren(logic("or", b, c)));
  EXPECT_EQ(DispatchFrame::flatten(nested_or, "or").size(), 2u);
  EXPECT_EQ(DispatchFrame::flatten(a, "and").size(), 1u);
  EXPECT_THROW(DispatchFrame::flatten(Value::dict({{"type", "and"}, {"left", a}}), "and"), host::KeyError);
}

TEST_F(Helpers, DisjunctionsBreakIntoConjunctionsOfLinearComparisons) {
  const Value a = rel("<=", name("x"), num(1)), b = rel(">=", name("y"), num(2)), c = rel("!=", name("z"), num(0));
  std::vector<host::Items> parts;
  // The first disjunct is a conjunction and becomes one list of two leaves; the second is a single
  // comparison and becomes a list of one. The parentheses around b are removed on the way.
  parts = frame._disjuncts(logic("or", logic("and", a, paren(b)), c));
  ASSERT_EQ(parts.size(), 2u);
  ASSERT_EQ(parts[0].size(), 2u);
  EXPECT_TRUE(parts[0][0].is(b));  // the leaves of a conjunction come out right first
  EXPECT_TRUE(parts[0][1].is(a));
  EXPECT_TRUE(parts[1][0].is(c));
  EXPECT_TRUE(frame._disjuncts(Value()).empty());
  EXPECT_EQ(frame._disjuncts(logic("or", logic("or", a, b), c)).size(), 3u);
  // A conjunction may hold comparisons and further conjunctions but no disjunction, since the tree
  // is split as it stands and "and" is not distributed over "or".
  EXPECT_THAT(full_semantic_message([&] { frame._disjuncts(logic("and", a, logic("or", b, c))); }),
              HasSubstr("boolean leaf"));
  EXPECT_THAT(full_semantic_message([&] { frame._disjuncts(logic("or", a, negation(b))); }), HasSubstr("boolean leaf"));
  // A node that is not a record is skipped without an error and without a row, while the bare name
  // in the next check is a record of a kind that cannot be a leaf and is refused.
  frame._emit_conj(Value());
  EXPECT_THAT(full_semantic_message([&] { frame._emit_conj(name("b")); }), HasSubstr("boolean leaf"));
}

// ---- whole implications against enumeration ----

using Assignment = std::map<std::string, int>;

struct Scenario {
  const char* title;
  // The expected count guards the matching of column names in expect_exact: an auxiliary column
  // taken for a model column, or a model column missed, makes the numbers differ.
  std::size_t columns;  // of the model itself
  std::vector<Value> declarations;
  std::vector<Value> statements;
  std::function<bool(const Assignment&)> holds;
};

Value dvar(const std::string& n, const char* type) {
  return Value::dict({{"type", "dvar"}, {"name", n}, {"var_type", type}});
}

// Elements are numbered from 1 to size, which matches the range forall_i runs over.
Value indexed_dvar(const std::string& n, const char* type, int size) {
  Value dim = Value::dict({{"type", "range_index"}, {"start", num(1)}, {"end", num(size)}});
  return Value::dict({{"type", "dvar_indexed"}, {"name", n}, {"var_type", type}, {"dimensions", Value::list({dim})}});
}

// The column bounds as statements, as the front end writes declared domains.
std::vector<Value> within(const std::string& n, int lo, int hi) {
  // These statements give integer columns the finite bounds that expect_exact insists on; without
  // them there would be no end to the enumeration.
  return {cmp(">=", name(n), num(lo)), cmp("<=", name(n), num(hi))};
}

// The iterator is named i in the record, so element nodes used in the body must be indexed by "i"
// to be resolved.
Value forall_i(int size, const Value& body) {
  Value range = Value::dict({{"type", "range_specifier"}, {"start", num(1)}, {"end", num(size)}});
  return Value::dict({{"type", "forall_constraint"},
                      {"iterators", Value::list({Value::dict({{"iterator", "i"}, {"range", range}})})},
                      {"index_constraint", Value()},
                      {"constraint", body}});
}

bool rows_hold(const SciPyCSCCodeGenerator& gen, const std::vector<double>& point) {
  // A row lists only its stored entries, so its activity is a sum over those columns; columns it
  // does not mention contribute nothing.
  auto activity = [&](const DenseRow& row) {
    double sum = 0.0;
    for (const auto& [col, coef] : row.entries()) sum += coef * point[col];
    return sum;
  };
  for (std::size_t r = 0; r < gen.A_eq.size(); ++r)
    if (std::fabs(activity(gen.A_eq[r]) - gen.b_eq[r]) > 1e-9) return false;
  for (std::size_t r = 0; r < gen.A_ub.size(); ++r)
    if (activity(gen.A_ub[r]) > gen.b_ub[r] + 1e-9) return false;
  return true;
}

// Compares, for every assignment of the model's columns within their bounds, whether some
// 0/1 assignment of the auxiliary columns satisfies the rows with whether the model's
// statements hold.
void expect_exact(const Scenario& s) {
  SCOPED_TRACE(s.title);
  Value statements = Value::list();
  for (const Value& st : s.statements) statements.list_items().push_back(st);
  // The objective is the constant 0, as only the feasible set is examined here and no solver is
  // run.
  Value ast = Value::dict({{"declarations", Value::list(s.declarations)},
                           {"objective", Value::dict({{"type", "minimize"}, {"expression", num(0)}})},
                           {"constraints", statements}});
  SciPyCSCCodeGenerator gen(ast);
  gen.generate_code();
  ASSERT_TRUE(gen.integrality.has_value());
  std::vector<int> lo, hi;
  std::vector<std::size_t> model_columns;
  // Finite bounds and integrality are demanded of the auxiliary columns as well. A continuous one
  // could satisfy the rows at a fractional value that the enumeration would not visit, and a valid
  // point would then look infeasible.
  for (std::size_t col = 0; col < gen.var_names.size(); ++col) {
    ASSERT_TRUE(gen.bounds[col][0].is_number() && gen.bounds[col][1].is_number())
        << host::str(gen.var_names[col]) << " needs finite bounds";
    ASSERT_EQ((*gen.integrality)[col], 1) << host::str(gen.var_names[col]);
    lo.push_back(static_cast<int>(gen.bounds[col][0].as_number()));
    hi.push_back(static_cast<int>(gen.bounds[col][1].as_number()));
    const std::string column = host::str(gen.var_names[col]);
    bool declared = false;
    for (const Value& d : s.declarations) {
      const std::string& base = d.at("name").as_str();
      // A column belongs to the model if it bears a declared name, or that name followed by [ or _
      // and a digit, as x_1 does for x. Requiring the digit keeps apart auxiliary columns whose
      // names merely begin with a declared one. The length test comes first so that the character
      // after the separator exists.
      declared |= column == base || (column.rfind(base, 0) == 0 && column.size() > base.size() + 1 &&
                                     (column[base.size()] == '[' || column[base.size()] == '_') &&
                                     std::isdigit(static_cast<unsigned char>(column[base.size() + 1])));
    }
    if (declared) model_columns.push_back(col);
  }
  std::map<std::vector<int>, bool> feasible;  // model point -> some auxiliary point satisfies the rows
  std::vector<double> point(lo.begin(), lo.end());
  // The recursion fixes one column per level and tests the rows once a value is chosen for the
  // last. It is held in a std::function because a lambda has no name by which to call itself.
  std::function<void(std::size_t)> enumerate = [&](std::size_t col) {
    if (col == point.size()) {
      std::vector<int> key;
      for (std::size_t m : model_columns) key.push_back(static_cast<int>(point[m]));
      // Indexing creates the entry as false, so a model point that no auxiliary values can satisfy
      // is still recorded. The check of the map's size and the final comparison both depend on
      // that.
      bool& ok = feasible[key];
      ok = ok || rows_hold(gen, point);
      return;
    }
    for (int v = lo[col]; v <= hi[col]; ++v) {
      point[col] = v;
      enumerate(col + 1);
    }
  };
  enumerate(0);
  // This is the number of distinct model points: with x and y in 0..3 and b in 0..1 it is 4 * 4 *
  // 2 = 32, however many auxiliary columns were added.
  std::size_t model_points = 1;
  for (std::size_t m : model_columns) model_points *= static_cast<std::size_t>(hi[m] - lo[m] + 1);
  ASSERT_EQ(model_columns.size(), s.columns);
  ASSERT_EQ(feasible.size(), model_points);
  for (const auto& [key, ok] : feasible) {
    Assignment a;
    for (std::size_t k = 0; k < model_columns.size(); ++k) a[host::str(gen.var_names[model_columns[k]])] = key[k];
    std::string where;
    for (const auto& [n, v] : a) where += n + "=" + std::to_string(v) + " ";
    // Equality is wanted in both directions: a row that cuts off an allowed point fails here just
    // as one that lets a forbidden point through. Assertions above end the check of one scenario,
    // while this expectation goes on to report further points.
    EXPECT_EQ(ok, s.holds(a)) << "at " << where;
  }
}

TEST(ImplicationExactness, EnumeratedModelsMatchTheirMeaning) {
  const Value x = name("x"), y = name("y"), b = name("b");
  // The bounds of x and y come first and the statements under test follow. No bounds are stated
  // for b, whose boolean declaration has to supply 0 and 1.
  auto model = [&](std::vector<Value> extra) {
    std::vector<Value> st = within("x", 0, 3);
    for (const Value& v : within("y", 0, 3)) st.push_back(v);
    for (const Value& v : extra) st.push_back(v);
    return st;
  };
  const std::vector<Value> decls = {dvar("x", "int"), dvar("y", "int"), dvar("b", "boolean")};
  auto X = [](const Assignment& a) { return a.at("x"); };
  auto Y = [](const Assignment& a) { return a.at("y"); };
  auto B = [](const Assignment& a) { return a.at("b"); };
  // Each predicate states an implication as "premise false or conclusion true". For x >= 2 => y <=
  // 1, the point x = 2, y = 2 must be infeasible, while x = 1, y = 3 stays feasible because the
  // premise does not hold.
  const std::vector<Scenario> scenarios = {
      {"x >= 2 => y <= 1", 3, decls, model({implies(cmp(">=", x, num(2)), cmp("<=", y, num(1)))}),
       [&](const Assignment& a) { return X(a) < 2 || Y(a) <= 1; }},
      {"x > 2 => y <= 1", 3, decls, model({implies(cmp(">", x, num(2)), cmp("<=", y, num(1)))}),
       [&](const Assignment& a) { return X(a) <= 2 || Y(a) <= 1; }},
      {"1 >= x => y >= 2", 3, decls, model({implies(cmp(">=", num(1), x), cmp(">=", y, num(2)))}),
       [&](const Assignment& a) { return X(a) > 1 || Y(a) >= 2; }},
      {"x == 2 => y <= 1", 3, decls, model({implies(cmp("==", x, num(2)), cmp("<=", y, num(1)))}),
       [&](const Assignment& a) { return X(a) != 2 || Y(a) <= 1; }},
      {"x + y == 3 => x <= 1", 3, decls, model({implies(cmp("==", arith("+", x, y), num(3)), cmp("<=", x, num(1)))}),
       [&](const Assignment& a) { return X(a) + Y(a) != 3 || X(a) <= 1; }},
      {"x >= 2 => y < 2", 3, decls, model({implies(cmp(">=", x, num(2)), cmp("<", y, num(2)))}),
       [&](const Assignment& a) { return X(a) < 2 || Y(a) < 2; }},
      {"x == 1 => y > 1", 3, decls, model({implies(cmp("==", x, num(1)), cmp(">", y, num(1)))}),
       [&](const Assignment& a) { return X(a) != 1 || Y(a) > 1; }},
      {"x >= 1 => y >= x", 3, decls, model({implies(cmp(">=", x, num(1)), cmp(">=", y, x))}),
       [&](const Assignment& a) { return X(a) < 1 || Y(a) >= X(a); }},
      {"(x >= 2 && y >= 2) == true => b == 1", 3, decls,
       model({implies(cmp("==", paren(logic("and", rel(">=", x, num(2)), rel(">=", y, num(2)))), literal(true)),
                      cmp("==", b, num(1)))}),
       [&](const Assignment& a) { return !(X(a) >= 2 && Y(a) >= 2) || B(a) == 1; }},
      {"x <= 1 && y >= 2 => x + y <= 2", 3, decls,
       model({implies(logic("and", rel("<=", x, num(1)), rel(">=", y, num(2))), cmp("<=", arith("+", x, y), num(2)))}),
       [&](const Assignment& a) { return !(X(a) <= 1 && Y(a) >= 2) || X(a) + Y(a) <= 2; }},
      {"x <= 0 || y >= 3 => b == 1", 3, decls,
       model({implies(logic("or", rel("<=", x, num(0)), rel(">=", y, num(3))), cmp("==", b, num(1)))}),
       [&](const Assignment& a) { return !(X(a) <= 0 || Y(a) >= 3) || B(a) == 1; }},
      {"b == 1 => x >= 3 || y <= 0", 3, decls,
       model({implies(cmp("==", b, num(1)), logic("or", rel(">=", x, num(3)), rel("<=", y, num(0))))}),
       [&](const Assignment& a) { return B(a) == 0 || X(a) >= 3 || Y(a) <= 0; }},
      {"x >= 2 => (y <= 1 && b == 0)", 3, decls,
       model({implies(cmp(">=", x, num(2)), logic("and", rel("<=", y, num(1)), cmp("==", b, num(0))))}),
       [&](const Assignment& a) { return X(a) < 2 || (Y(a) <= 1 && B(a) == 0); }},
      {"!(x >= 2) => y >= 2", 3, decls, model({implies(negation(rel(">=", x, num(2))), cmp(">=", y, num(2)))}),
       [&](const Assignment& a) { return X(a) >= 2 || Y(a) >= 2; }},
      {"two implications", 3, decls,
       model({implies(cmp(">=", x, num(2)), cmp("<=", y, num(1))), implies(cmp("<=", y, num(0)), cmp(">=", x, num(1)))}),
       [&](const Assignment& a) { return (X(a) < 2 || Y(a) <= 1) && (Y(a) > 0 || X(a) >= 1); }},
  };
  for (const Scenario& s : scenarios) {
    expect_exact(s);
    if (::testing::Test::IsSkipped()) return;
  }
}

TEST(ImplicationExactness, ImplicationsInsideForallUseEachElement) {
  std::vector<Value> statements;
  for (const char* base : {"x", "y"}) {
    statements.push_back(forall_i(2, cmp(">=", element(base, "i"), num(0))));
    statements.push_back(forall_i(2, cmp("<=", element(base, "i"), num(2))));
  }
  // The implication is built once per element, so x[1] must restrict y[1] and leave y[2] free.
  // Four columns with values 0..2 give 3 to the power 4, or 81, model points.
  statements.push_back(forall_i(2, implies(cmp(">=", element("x", "i"), num(1)), cmp("<=", element("y", "i"), num(0)))));
  Scenario s{"forall(i in 1..2) x[i] >= 1 => y[i] <= 0", 4,
             {indexed_dvar("x", "int", 2), indexed_dvar("y", "int", 2)},
             statements,
             [](const Assignment& a) {
               // The part of the name after its first letter is reused to find the partner, so the
               // y column with the same index is read whatever separator the element names use.
               bool ok = true;
               for (const auto& [n, v] : a)
                 if (n[0] == 'x') ok = ok && (v < 1 || a.at("y" + n.substr(1)) <= 0);
               return ok;
             }};
  expect_exact(s);
}

TEST(ImplicationExactness, FlagColumnsAreNumberedPerImplication) {
  Value ast = Value::dict(
      {{"declarations", Value::list({dvar("x", "int"), dvar("y", "int")})},
       {"objective", Value::dict({{"type", "minimize"}, {"expression", num(0)}})},
       {"constraints", Value::list({cmp(">=", name("x"), num(0)), cmp("<=", name("x"), num(3)),
                                    cmp(">=", name("y"), num(0)), cmp("<=", name("y"), num(3)),
                                    implies(cmp(">=", name("x"), num(2)), cmp("<=", name("y"), num(1))),
                                    implies(cmp("==", name("y"), num(3)), cmp("<=", name("x"), num(0)))})}});
  SciPyCSCCodeGenerator gen(ast);
  gen.generate_code();
  const host::Dict& indices = gen.var_indices().as_dict();
  EXPECT_TRUE(indices.contains(Value("implication_flag_c0")));
  EXPECT_TRUE(indices.contains(Value("implication_flag_c1")));
  // The flags are numbered from 0 in the order of the statements, and the later implication's flag
  // also has the later column.
  EXPECT_LT(indices.at(Value("implication_flag_c0")).as_int(), indices.at(Value("implication_flag_c1")).as_int());
}

TEST(ImplicationExactness, SolvedScriptReachesTheEnumeratedOptimum) {
  const Value x = name("x"), y = name("y"), b = name("b");
  std::vector<Value> statements = within("x", 0, 3);
  for (const Value& v : within("y", 0, 3)) statements.push_back(v);
  statements.push_back(implies(cmp(">=", x, num(2)), cmp("<=", y, num(1))));
  statements.push_back(implies(logic("and", rel("<=", x, num(1)), rel(">=", y, num(2))), cmp("==", b, num(0))));
  statements.push_back(implies(cmp("==", b, num(1)), cmp("<=", arith("+", x, y), num(3))));
  auto objective = [](int xv, int yv, int bv) { return 3 * xv + 2 * yv + bv; };
  // Objective values here are at least 0 and the point with three zeros is allowed, so -1 is sure
  // to be replaced by the loops.
  int best = -1;
  for (int xv = 0; xv <= 3; ++xv)
    for (int yv = 0; yv <= 3; ++yv)
      for (int bv = 0; bv <= 1; ++bv)
        if ((xv < 2 || yv <= 1) && (!(xv <= 1 && yv >= 2) || bv == 0) && (bv == 0 || xv + yv <= 3))
          best = std::max(best, objective(xv, yv, bv));

  // The tree has to state the same 3x + 2y + b as the lambda above, or the solver and the
  // enumeration would be maximising different things.
  Value sum = arith("+", arith("+", arith("*", num(3), x), arith("*", num(2), y)), b);
  Value ast = Value::dict({{"declarations", Value::list({dvar("x", "int"), dvar("y", "int"), dvar("b", "boolean")})},
                           {"objective", Value::dict({{"type", "maximize"}, {"expression", sum}})},
                           {"constraints", Value::list(statements)}});
  SciPyCSCCodeGenerator gen(ast);
  std::string script;
  script = gen.generate_code();
  const Value output = runner::run_script(script).results_container.at("scipy_output");
  EXPECT_EQ(output.at("status"), Value("OPTIMAL"));
  // The solver works in floating point, so its value is compared with the integer optimum within a
  // small tolerance.
  EXPECT_NEAR(output.at("objective_value").as_number(), best, 1e-6);
}

}  // namespace
}  // namespace zolmo
