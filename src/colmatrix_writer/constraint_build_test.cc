/*
 * Checks how constraint syntax trees are classified and turned into sparse matrix rows, column
 * bounds and an objective vector. The tests climb in layers: predicates on single JSON nodes,
 * patterns over sums, the collected bounds and row counters, one run of _build_constraints, and
 * finally whole models whose generated script is compared line by line and then executed. The
 * lower layers share a fixture in which a generator, a build frame and a dispatcher frame refer to
 * one another, so a change made on the generator is visible to the predicates. The whole-model
 * tests compare both the emitted text and the solved optimum, because a wrong row can still yield
 * a script that runs.
 */
#include "colmatrix_writer/constraint_build.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "colmatrix_writer/test_support.h"
#include "frontend/compiler.h"
#include "runner/script_runner.h"
#include "host/errors.h"
#include "host/text.h"

namespace zolmo {
namespace {

using testing::tree;

// The names cover the distinctions the predicates have to make. B is spelled "Boolean", which must
// not count as "boolean"; bx spans indices 1 to 2; and the three parameters differ in their value:
// p has none, q has 4 and r has an explicit null.
const char* kDeclarations = R"({"declarations": [
    {"type": "dvar", "name": "b1", "var_type": "boolean"},
    {"type": "dvar", "name": "b2", "var_type": "boolean"},
    {"type": "dvar", "name": "n", "var_type": "int+"},
    {"type": "dvar", "name": "f", "var_type": "float+"},
    {"type": "dvar", "name": "B", "var_type": "Boolean"},
    {"type": "dvar_indexed", "name": "bx", "var_type": "boolean",
     "dimensions": [{"type": "range_index", "start": {"type": "number", "value": 1},
                     "end": {"type": "number", "value": 2}}]},
    {"type": "parameter_external", "name": "p"},
    {"type": "parameter_inline", "name": "q", "value": 4},
    {"type": "parameter_inline", "name": "r", "value": null}],
  "constraints": []})";

// A build with one dispatcher frame, for the predicates.
struct Frames {
  explicit Frames(const std::string& model = kDeclarations, const std::string& data = "{}")
      : gen(tree(model), tree(data)), build(gen), frame(build, Value::dict(), EvalEnv()) {
    // Both collections are optionals, and the bound tests dereference them directly, so they have
    // to hold a dict before the first tightening call.
    gen._collected_lbs = Value::dict();
    gen._collected_ubs = Value::dict();
  }

  // One call adds one entry to bounds and one to integrality, which keeps the two lists the same
  // length. The integrality list is optional and is created by the first call. A default Value()
  // as a limit means that side is unbounded.
  void add_column(const char* name, Value lower, Value upper, int integer) {
    testing::register_column(gen, name);
    gen.bounds.push_back({lower, upper});
    if (!gen.integrality) gen.integrality.emplace();
    gen.integrality->push_back(integer);
  }

  // Declaration order matters here: members are constructed in this order, build takes gen and
  // frame takes build. Moving one further up would pass on an object that has not been constructed
  // yet.
  SciPyCSCCodeGenerator gen;
  BuildFrame build;
  DispatchFrame frame;
};

Node node(const std::string& json) { return tree(json); }

const char* kX = R"({"type": "name", "value": "x"})";
const char* kOne = R"({"type": "number", "value": 1})";

// The operands are spliced in as raw text, so each must already be a complete JSON node.
std::string eq(const std::string& left, const std::string& right) {
  return R"({"type": "constraint", "op": "==", "left": )" + left + R"(, "right": )" + right + "}";
}

TEST(NodePredicates, ShapeTests) {
  struct Case {
    std::string json;
    bool var, num, number_01, bool_literal;
  };
  // The first two predicates go by the node's type alone: a number with no value is still a
  // number, and a parenthesized name is not a variable. The 0/1 test compares by numeric value, so
  // 1.0, -0.0 and true pass while the string "1" and a missing value do not. Inputs that are no
  // node at all, such as a bare string, a list or null, give false throughout instead of raising
  // an error.
  const std::vector<Case> cases = {
      {kX, true, false, false, false},
      {R"({"type": "indexed_name", "name": "x", "dimensions": []})", true, false, false, false},
      {R"({"type": "parenthesized_expression", "expression": {"type": "name", "value": "x"}})", false, false, false, false},
      {R"({"type": "number", "value": 0})", false, true, true, false},
      {R"({"type": "number", "value": 1.0})", false, true, true, false},
      {R"({"type": "number", "value": -0.0})", false, true, true, false},
      {R"({"type": "number", "value": true})", false, true, true, false},
      {R"({"type": "number", "value": 2})", false, true, false, false},
      {R"({"type": "number", "value": "1"})", false, true, false, false},
      {R"({"type": "number"})", false, true, false, false},
      {R"({"type": "boolean_literal", "value": false})", false, false, false, true},
      {R"("x")", false, false, false, false},
      {R"([{"type": "name", "value": "x"}])", false, false, false, false},
      {"null", false, false, false, false},
  };
  // _is_number_literal takes the allowed values as a list. Given 0 and 1, it has to agree with
  // _is_number_01 on each case.
  const host::Items zero_one{Value(0), Value(1)};
  for (const Case& c : cases) {
    const Node n = node(c.json);
    EXPECT_EQ(DispatchFrame::_is_var(n), c.var) << c.json;
    EXPECT_EQ(DispatchFrame::_is_num(n), c.num) << c.json;
    EXPECT_EQ(DispatchFrame::_is_number_01(n), c.number_01) << c.json;
    Frames f;
    EXPECT_EQ(f.frame._is_number_literal(n, zero_one), c.number_01) << c.json;
    EXPECT_EQ(DispatchFrame::_is_bool_literal(n), c.bool_literal) << c.json;
  }
}

TEST(NodePredicates, UnwrapParenRemovesEveryLayer) {
  const Node inner = node(kX);
  // The layers are assembled from values rather than parsed from text so that the innermost node
  // is the very object held in inner. That lets the identity check below prove that unwrapping
  // returns the existing node and not an equal copy.
  Value wrapped = Value::dict({{Value("type"), Value("parenthesized_expression")}, {Value("expression"), inner}});
  wrapped = Value::dict({{Value("type"), Value("parenthesized_expression")}, {Value("expression"), wrapped}});
  EXPECT_TRUE(DispatchFrame::_unwrap_paren(wrapped).is(inner));
  // A layer without an expression unwraps to none, and a value that is not a parenthesis node
  // comes back unchanged.
  EXPECT_TRUE(DispatchFrame::_unwrap_paren(node(R"({"type": "parenthesized_expression"})")).is_none());
  const Node list = node("[1]");
  EXPECT_TRUE(DispatchFrame::_unwrap_paren(list).is(list));
}

TEST(NodePredicates, TautologiesOfA01Column) {
  struct Case {
    std::string op, right;
    bool tautology;
  };
  // For x in {0, 1}, x >= 0 and x <= 1 hold whatever x is, so they carry no information; x >= 1 or
  // x <= 0 would fix the column and must not be dropped. The match is narrow on purpose of form:
  // the right side has to be a number node itself, so a boolean literal, a parenthesized 1 and a
  // bare 0 are refused even where the relation would hold.
  const std::vector<Case> cases = {
      {">=", R"({"type": "number", "value": 0})", true},   {">=", R"({"type": "number", "value": 0.0})", true},
      {"<=", R"({"type": "number", "value": 1})", true},   {">=", R"({"type": "number", "value": 1})", false},
      {"<=", R"({"type": "number", "value": 0})", false},  {"==", R"({"type": "number", "value": 1})", false},
      {"==", R"({"type": "boolean_literal", "value": true})", false},
      {">=", R"({"type": "boolean_literal", "value": false})", false},
      {"!=", R"({"type": "number", "value": 0})", false},  {"<", R"({"type": "number", "value": 1})", false},
      {"<=", R"({"type": "parenthesized_expression", "expression": {"type": "number", "value": 1}})", false},
      {">=", "0", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DispatchFrame::_is_tautology_bool_aux(c.op, node(c.right)), c.tautology) << c.op << " " << c.right;
}

TEST(NodePredicates, BooleanTreesAndBooleanExpressions) {
  const std::string leaf = eq(kX, kOne);
  const std::string leaf_flipped = eq(R"({"type": "number", "value": 0})",
                                      R"({"type": "indexed_name", "name": "y", "dimensions": []})");
  auto op2 = [](const char* type, const std::string& l, const std::string& r) {
    return std::string(R"({"type": ")") + type + R"(", "left": )" + l + R"(, "right": )" + r + "}";
  };
  auto negation = [](const std::string& v) { return R"({"type": "not", "value": )" + v + "}"; };
  struct Case {
    std::string json;
    bool atomic, tree_, bool_expr;
  };
  // In these cases the predicates nest: what is atomic is also a tree, and what is a tree is also
  // a boolean expression. Atomic means a variable == 0 or 1, in either order, so x == 2 and x == x
  // drop to the widest class and 1 == 1 falls out of it. One non-atomic leaf spoils a tree, as in
  // "leaf and x". For a binop the sem_type decides, not the operator: "+" marked boolean passes
  // and an unmarked ">=" does not. Parentheses are not looked through here.
  const std::vector<Case> cases = {
      {leaf, true, true, true},
      {leaf_flipped, true, true, true},
      {eq(kX, R"({"type": "number", "value": 2})"), false, false, true},
      {eq(kX, kX), false, false, true},
      {eq(kOne, kOne), false, false, false},
      {R"({"type": "constraint", "op": "!=", "left": {"type": "name", "value": "x"}, "right": )" + std::string(kOne) + "}",
       false, false, false},
      {kX, false, false, false},
      {negation(op2("and", leaf, op2("or", leaf_flipped, leaf))), false, true, true},
      {op2("and", leaf, kX), false, false, true},
      {R"({"type": "and", "left": )" + leaf + "}", false, false, true},
      {R"({"type": "boolean_literal", "value": true})", false, false, true},
      {R"({"type": "binop", "op": "+", "sem_type": "boolean"})", false, false, true},
      {R"({"type": "binop", "op": ">="})", false, false, false},
      {R"({"type": "parenthesized_expression", "expression": )" + leaf + "}", false, false, false},
      {eq(kX, R"({"type": "boolean_literal", "value": true})"), false, false, true},
      {"null", false, false, false},
  };
  Frames f;
  for (const Case& c : cases) {
    const Node n = node(c.json);
    EXPECT_EQ(f.frame._is_atomic_bool(n), c.atomic) << c.json;
    EXPECT_EQ(f.frame._is_bool_tree(n), c.tree_) << c.json;
    EXPECT_EQ(DispatchFrame::is_bool_expr(n), c.bool_expr) << c.json;
  }
}

TEST(NodePredicates, DeclaredBooleanVariables) {
  Frames f;
  struct Case {
    std::string json;
    bool declared;
  };
  // The decision rests on the declared name and its exact var_type. The index 99 lies outside the
  // declared range 1 to 2 and still gives true, because subscripts play no part. A parameter, a
  // name node without a value and an aux_var that happens to be called b1 are all refused.
  const std::vector<Case> cases = {
      {R"({"type": "name", "value": "b1"})", true},
      {R"({"type": "indexed_name", "name": "bx", "dimensions": [{"type": "number_literal_index", "value": 99}]})", true},
      {R"({"type": "name", "value": "n"})", false},
      {R"({"type": "name", "value": "B"})", false},
      {R"({"type": "name", "value": "p"})", false},
      {R"({"type": "name"})", false},
      {R"({"type": "aux_var", "value": "b1"})", false},
      {"null", false},
  };
  for (const Case& c : cases) EXPECT_EQ(f.frame._is_boolean_var(node(c.json)), c.declared) << c.json;
  // A model with no declarations list at all must answer false rather than fail on the lookup.
  Frames no_declarations(R"({"constraints": []})");
  EXPECT_FALSE(no_declarations.frame._is_boolean_var(node(R"({"type": "name", "value": "b1"})")));
}

// A plain comparison skips every encoding before the general row, so each shape one of
// them reads must be refused: a wrong "plain" writes a different model.
TEST(NodePredicates, PlainComparisonsAreThoseNoEncodingReads) {
  auto name = [](const char* n) { return std::string(R"({"type": "name", "value": ")") + n + "\"}"; };
  auto number = [](int v) { return R"({"type": "number", "value": )" + std::to_string(v) + "}"; };
  // The extra text goes in just before the closing brace, which lets a case attach a sem_type to
  // the node.
  auto binop = [](const char* op, const std::string& l, const std::string& r, const char* extra = "") {
    return std::string(R"({"type": "binop", "op": ")") + op + "\", \"left\": " + l + ", \"right\": " + r + extra + "}";
  };
  auto statement = [](const char* op, const std::string& l, const std::string& r) {
    return std::string(R"({"type": "constraint", "op": ")") + op + "\", \"left\": " + l + ", \"right\": " + r + "}";
  };
  auto paren = [](const std::string& e) { return R"({"type": "parenthesized_expression", "expression": )" + e + "}"; };
  const std::string field =
      R"({"type": "field_access", "base": {"type": "name", "value": "l", "sem_type": "Link"}, "field": "w"})";
  const std::string indexed =
      R"({"type": "indexed_name", "name": "x", "dimensions": [{"type": "field_access_index", "base": )"
      R"({"type": "name", "value": "l", "sem_type": "Link"}, "field": "a"}]})";
  const std::string negated = R"({"type": "uminus", "value": )" + name("q") + "}";
  const std::string sum = R"({"type": "sum", "iterators": [], "expression": )" + name("f") + "}";
  const std::string boolean_ref = R"({"type": "name", "value": "z", "sem_type": "boolean"})";
  struct Case {
    std::string json;
    bool plain;
  };
  // The plain cases at the top show how much arithmetic is allowed: field accesses as
  // coefficients, subscripts and right sides, division by a number, a unary minus, and parentheses
  // as long as they sit below the top of a side, as in 2 * (f - n). An equality is plain when both
  // sides are compound, as in f / 2 == n + 1, but not when one side is a lone variable.
  const std::vector<Case> cases = {
      {statement(">=", binop("+", indexed, binop("*", field, indexed)), field), true},
      {statement("<=", binop("*", number(2), paren(binop("-", name("f"), name("n")))), negated), true},
      {statement("==", binop("/", name("f"), number(2)), binop("+", name("n"), number(1))), true},
      // == with a variable alone on a side: the 0/1 ties and count thresholds read it.
      {statement("==", name("f"), binop("+", name("n"), number(1))), false},
      {statement("==", number(3), indexed), false},
      // Parentheses at the top of a side are unwrapped into the record by the cascade.
      {statement(">=", paren(binop("+", name("f"), name("n"))), number(1)), false},
      // A declared boolean variable on a side is related to the other side's truth value,
      // which arithmetic and a decision variable that is no boolean do not hold.
      {statement(">=", name("b1"), name("f")), true},
      {statement("<=", binop("-", indexed, number(1)), name("b1")), true},
      {statement("<=", name("b1"), number(1)), true},
      {statement(">=", name("b1"), name("p")), false},
      {statement(">=", name("b1"), name("q")), false},
      {statement(">=", name("b1"), name("b2")), false},
      {statement(">=", name("b1"), paren(name("f"))), false},
      {statement("==", name("b1"), name("f")), false},
      {statement("<=", binop("+", name("f"), boolean_ref), number(1)), false},
      {statement(">=", binop("+", name("f"), binop("<=", name("n"), number(2), R"(, "sem_type": "boolean")")), number(1)),
       false},
      {statement(">=", binop("%", name("n"), number(2)), number(1)), false},
      {statement(">=", sum, number(1)), false},
      {statement("!=", name("f"), number(1)), false},
      {statement("<", name("f"), number(1)), false},
      {statement(">=", R"({"type": "not", "value": )" + name("f") + "}", number(0)), false},
      {R"({"type": "implication_constraint", "antecedent": )" + statement(">=", name("f"), number(1)) +
           R"(, "consequent": )" + statement(">=", name("n"), number(1)) + "}",
       false},
      {statement(">=", R"({"type": "conditional"})", number(1)), false},
  };
  Frames f;
  for (const Case& c : cases) {
    // The predicate takes no argument and reads the frame's current statement, so each case has to
    // be installed in constr before the call.
    f.frame.constr = node(c.json);
    EXPECT_EQ(f.frame._reads_as_plain_comparison(), c.plain) << c.json;
  }
}

// A column counts as 0/1 from the solver's data and not from its declared type. It must be
// integral with a lower bound of 0 and an upper bound of 1 or empty. So t with 0.0 and 1.0 passes,
// while f fails on integrality, u on its missing lower bound, v on its upper bound of 2 and w on
// its lower bound of 1.
TEST(NodePredicates, ZeroOneColumnsByTheirBoundsAndIntegrality) {
  Frames f;
  f.add_column("b1", Value(0), Value(1), 1);
  f.add_column("n", Value(0), Value(), 1);
  f.add_column("f", Value(0), Value(), 0);
  f.add_column("t", Value(0.0), Value(1.0), 1);
  f.add_column("u", Value(), Value(1), 1);
  f.add_column("v", Value(0), Value(2), 1);
  f.add_column("w", Value(1), Value(1), 1);
  // This name points at index 99, far beyond the bounds stored above. The predicate has to check
  // the index against the vectors and answer false instead of reading past their end.
  f.gen.var_indices().as_dict().set(Value("orphan"), Value(99));
  struct Case {
    const char* name;
    bool binary;
  };
  for (const Case& c : {Case{"b1", true}, Case{"n", true}, Case{"f", false}, Case{"t", true}, Case{"u", false},
                        Case{"v", false}, Case{"w", false}, Case{"orphan", false}, Case{"nobody", false}})
    EXPECT_EQ(f.frame._is_decl_bool_var(node(std::string(R"({"type": "name", "value": ")") + c.name + "\"}")), c.binary)
        << c.name;
  EXPECT_FALSE(f.frame._is_decl_bool_var(node(R"({"type": "number", "value": 1})")));
}

// A parameter is unbound when neither the declaration nor the data gives it a value. q is bound by
// its inline 4, and r by the data value 2 that stands in for its inline null. Names that are not
// parameters, undeclared names and nodes without a name give false, so false does not by itself
// mean that a value exists.
TEST(NodePredicates, ParametersWithoutData) {
  Frames f(kDeclarations, R"({"r": 2, "p2": null})");
  f.gen._find_decl(Value("p"));
  auto unbound = [&](const char* json) { return f.frame._is_unbound_param_node(node(json)); };
  EXPECT_TRUE(unbound(R"({"type": "name", "value": "p"})"));
  EXPECT_TRUE(unbound(R"({"type": "indexed_name", "name": "p", "dimensions": []})"));
  EXPECT_FALSE(unbound(R"({"type": "name", "value": "q"})"));
  EXPECT_FALSE(unbound(R"({"type": "name", "value": "r"})"));
  EXPECT_FALSE(unbound(R"({"type": "name", "value": "b1"})"));
  EXPECT_FALSE(unbound(R"({"type": "name", "value": "undeclared"})"));
  EXPECT_FALSE(unbound(R"({"type": "name"})"));
  EXPECT_FALSE(unbound(R"({"type": "binop", "op": "+"})"));
  // An explicit none in the data counts as no data, so p stays unbound here; setting it to 3
  // afterwards binds it. The changes come after earlier calls, which shows that the answer follows
  // the current data and is not fixed by the first query.
  f.gen.data_dict.as_dict().set(Value("p"), Value());
  EXPECT_TRUE(unbound(R"({"type": "name", "value": "p"})"));
  f.gen.data_dict.as_dict().set(Value("p"), Value(3));
  EXPECT_FALSE(unbound(R"({"type": "name", "value": "p"})"));
}

std::string sum_node(const std::string& body) {
  return R"({"type": "sum", "iterators": [], "index_constraint": null, "expression": )" + body + "}";
}

// The sem_type is essential: the pattern tests below refuse a ">=" node that lacks it.
const char* kComparison = R"({"type": "binop", "op": ">=", "sem_type": "boolean",
    "left": {"type": "indexed_name", "name": "x", "dimensions": []}, "right": {"type": "number", "value": 2}})";
const char* kWeight = R"({"type": "indexed_name", "name": "w", "dimensions": []})";

std::string product(const std::string& l, const std::string& r) {
  return R"({"type": "binop", "op": "*", "left": )" + l + R"(, "right": )" + r + "}";
}

std::string paren(const std::string& inner) {
  return R"({"type": "parenthesized_expression", "expression": )" + inner + "}";
}

TEST(SumPatterns, WeightedBooleanSums) {
  Frames f;
  // The result is a tuple of the sum node, the weight and the comparison. The sum must be the same
  // object that was passed in, whereas the other two are compared by their printed form because
  // the expected nodes are parsed separately. The parentheses around the comparison must be gone
  // from the result.
  const Node sum = node(sum_node(product(kWeight, paren(kComparison))));
  auto found = f.frame._weighted_bool_sum(sum);
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(std::get<0>(*found).is(sum));
  EXPECT_EQ(host::repr(std::get<1>(*found)), host::repr(node(kWeight)));
  EXPECT_EQ(host::repr(std::get<2>(*found)), host::repr(node(kComparison)));

  // The factors may come in either order, and the tuple still puts the weight before the
  // comparison.
  const auto swapped = f.frame._weighted_bool_sum(node(sum_node(product(kComparison, kWeight))));
  ASSERT_TRUE(swapped.has_value());
  EXPECT_EQ(host::repr(std::get<1>(*swapped)), host::repr(node(kWeight)));

  // The boolean factor has to be a comparison marked as boolean. A boolean variable times a weight
  // is an ordinary linear term and is refused, as is a ">=" without its sem_type.
  EXPECT_FALSE(f.frame._weighted_bool_sum(node(sum_node(product(kWeight, R"({"type": "name", "value": "b1",
      "sem_type": "boolean"})")))));
  EXPECT_FALSE(f.frame._weighted_bool_sum(node(sum_node(product(kWeight, R"({"type": "binop", "op": ">="})")))));

  // The two entry points differ only on what surrounds the sum in this case: _weighted_bool_sum
  // refuses a parenthesized sum, while the early variant unwraps it and returns the inner sum
  // node, not the wrapper.
  const Node wrapped = node(paren(sum_node(product(kWeight, kComparison))));
  EXPECT_FALSE(f.frame._weighted_bool_sum(wrapped));
  const auto early = f.frame._weighted_bool_sum_early(wrapped);
  ASSERT_TRUE(early.has_value());
  EXPECT_TRUE(std::get<0>(*early).is(wrapped.get("expression")));
}

TEST(SumPatterns, SumsOfComparisonsAgainstACount) {
  Frames f;
  const Node sum = node(sum_node(paren(kComparison)));
  const Node three = node(R"({"type": "number", "value": 3})");
  // The relation between sum and count is checked as well as the body: these three operators are
  // refused although the sum itself matches.
  for (const char* op : {"<=", ">", "!="}) EXPECT_FALSE(std::get<0>(f.frame._detect_sum_of_comparisons(sum, three, op)));
  EXPECT_FALSE(std::get<0>(f.frame._detect_sum_of_comparisons(
      node(sum_node(R"({"type": "binop", "op": "!=", "sem_type": "boolean"})")), three, ">=")));
  // The count is read through its parentheses from the number's value. With no value there, the
  // match still succeeds and the count comes back as none, so found alone does not guarantee a
  // usable count.
  const auto [found, comparison, count] =
      f.frame._detect_sum_of_comparisons(sum, node(paren(R"({"type": "number"})")), "==");
  EXPECT_TRUE(found);
  EXPECT_EQ(host::repr(comparison), host::repr(node(kComparison)));
  EXPECT_TRUE(count.is_none());
}

// Parentheses are looked through, but the node must carry the boolean sem_type. A "!=" is excluded
// even with it, and a none value gives false.
TEST(SumPatterns, SimpleComparisons) {
  EXPECT_TRUE(DispatchFrame::_is_simple_comparison(node(paren(kComparison))));
  EXPECT_FALSE(DispatchFrame::_is_simple_comparison(node(R"({"type": "binop", "op": ">="})")));
  EXPECT_FALSE(DispatchFrame::_is_simple_comparison(node(R"({"type": "binop", "op": "!=", "sem_type": "boolean"})")));
  EXPECT_FALSE(DispatchFrame::_is_simple_comparison(Value()));
}

TEST(SumPatterns, PlainSumsOfBooleanVariables) {
  Frames f;
  auto b = [](const char* name) { return std::string(R"({"type": "name", "value": ")") + name + "\"}"; };
  auto num = [](const char* v) { return std::string(R"({"type": "number", "value": )") + v + "}"; };
  auto plus = [](const std::string& l, const std::string& r) {
    return R"({"type": "binop", "op": "+", "left": )" + l + R"(, "right": )" + r + "}";
  };
  // The sum is flattened into a set of variable names and one accumulated constant: b1 + 2 + b2 +
  // 3 gives {b1, b2} and 2 + 3 = 5. The constant keeps its integer form, printing as 5 and not
  // 5.0, and becomes a float only when a term such as 2.5 is one.
  auto collected = f.frame._collect_sum(node(plus(plus(plus(b("b1"), num("2")), b("b2")), num("3"))));
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(collected->first, (std::set<std::string>{"b1", "b2"}));
  EXPECT_EQ(host::repr(collected->second), "5");
  collected = f.frame._collect_sum(node(plus(b("b1"), num("2.5"))));
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(host::repr(collected->second), "2.5");
  // The names form a set, so b1 + b1 yields a single entry and the result does not record how
  // often a name occurred.
  collected = f.frame._collect_sum(node(plus(b("b1"), b("b1"))));
  ASSERT_TRUE(collected.has_value());
  EXPECT_EQ(collected->first, (std::set<std::string>{"b1"}));
  EXPECT_EQ(host::repr(f.frame._collect_sum(node(num("4")))->second), "4");
  EXPECT_EQ(host::repr(f.frame._collect_sum(node(b("b1")))->second), "0");
  // Anything beyond a bare "+" chain of boolean names and numbers gives no result: an indexed
  // variable, the integer n, a subtraction, or parentheses, even when their content would be
  // accepted by itself.
  for (const std::string& refused :
       {plus(b("b1"), R"({"type": "indexed_name", "name": "bx", "dimensions": []})"), plus(b("b1"), b("n")),
        std::string(R"({"type": "binop", "op": "-", "left": {"type": "name", "value": "b1"}, "right": )") +
            num("1") + "}",
        paren(plus(b("b1"), b("b2")))})
    EXPECT_FALSE(f.frame._collect_sum(node(refused))) << refused;
  // A "+" node with no right operand is a malformed tree, not an unsuitable sum, so it raises
  // KeyError instead of returning an empty result.
  EXPECT_THROW(f.frame._collect_sum(node(R"({"type": "binop", "op": "+", "left": {"type": "number", "value": 1}})")),
               host::KeyError);
}

TEST(CollectedBounds, OnlyTighterValuesAreKept) {
  Frames f;
  const Value x("x");
  // A lower bound can only rise and an upper bound can only fall: after 2.0 the looser 1.0 is
  // ignored, and after 5.0 so is 7.0.
  f.frame._tighten_lower_bound(x, 2.0);
  f.frame._tighten_lower_bound(x, 1.0);
  f.frame._tighten_upper_bound(x, 5.0);
  f.frame._tighten_upper_bound(x, 7.0);
  EXPECT_EQ(host::repr(f.gen._collected_lbs->as_dict().get(x)), "2.0");
  EXPECT_EQ(host::repr(f.gen._collected_ubs->as_dict().get(x)), "5.0");
  f.frame._tighten_lower_bound(x, 3.0);
  f.frame._tighten_bounds(Value("y"), 4.0);
  // The two sides are tightened independently. z ends with a lower bound of 5.0 above its upper
  // bound of 4.0; the contradiction is stored as it is and not repaired or reported here.
  f.frame._tighten_lower_bound(Value("z"), 5.0);
  f.frame._tighten_bounds(Value("z"), 4.0);
  EXPECT_EQ(host::repr(*f.gen._collected_lbs), "{'x': 3.0, 'y': 4.0, 'z': 5.0}");
  EXPECT_EQ(host::repr(*f.gen._collected_ubs), "{'x': 5.0, 'y': 4.0, 'z': 4.0}");
  // Comparisons with NaN are false, so a NaN cannot replace a value that is already held: x keeps
  // its upper bound of 5.0. For w, which had no lower bound, the starting value -inf is what gets
  // stored.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  f.frame._tighten_lower_bound(Value("w"), nan);
  f.frame._tighten_upper_bound(x, nan);
  EXPECT_EQ(host::repr(f.gen._collected_lbs->as_dict().get(Value("w"))), "-inf");
  EXPECT_EQ(host::repr(f.gen._collected_ubs->as_dict().get(x)), "5.0");
}

// Counters stay equal to the rows stored in each block whatever path stored them, also when
// a reification fails half-way.
TEST(BuildFrameRows, DirectAndForwardedRowsShareOneNumbering) {
  Frames f;
  f.add_column("b1", Value(0), Value(1), 1);
  f.add_column("b2", Value(0), Value(1), 1);
  // The row is as wide as the two columns and has one nonzero. Each stored row therefore adds
  // exactly one entry to A_ub_rows, and that vector can be read directly as the list of row
  // numbers 0, 1, 2. The equality row in between has its own counter and leaves no gap.
  DenseRow row(2);
  row.set(0, 1.0);
  f.build.append_ub_row(row, 1);
  f.build.store_ub_row(row, 2);
  f.build.append_eq_row(row, 3);
  CoefMap coefs;
  coefs[Value("b2")] = 2.0;
  f.build.append_ub_coef_row(coefs, 4);
  EXPECT_EQ(f.build.state.A_ub_rows, (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(f.build.ub_row_idx, 3);
  EXPECT_EQ(f.build.eq_row_idx, 1);

  // The comparison gets its truth column and big-M rows before the second operand fails,
  // which is the statement's fault, not a side that holds no truth value.
  f.add_column("x", Value(0), Value(10), 0);
  // This test does not go through _build_constraints, after which the set is present, so it
  // creates the set itself.
  f.gen.aux_created.emplace();
  const Node half_supported = node(R"({"type": "and", "left": {"type": "binop", "op": ">=", "sem_type": "boolean",
      "left": {"type": "name", "value": "x"}, "right": {"type": "number", "value": 1}},
      "right": {"type": "no_such_kind"}})");
  // Another comparison is reified successfully first. The row count is taken after it, so the
  // growth checked below comes from the failing expression alone.
  f.build._comparison_truth_var(node(R"({"type": "binop", "op": "<=", "sem_type": "boolean",
      "left": {"type": "name", "value": "x"}, "right": {"type": "number", "value": 9}})"), EvalEnv());
  const std::size_t rows_before = f.build.state.b_ub.size();
  EXPECT_THROW(f.frame._try_expr(half_supported), SemanticError);
  // The exception does not roll back rows that were already written. The next row must therefore
  // be numbered after these leftovers; numbering it from the count before the failure would merge
  // two constraints into one matrix row.
  ASSERT_GT(f.build.state.b_ub.size(), rows_before);
  f.build.store_ub_row(row, 5);
  EXPECT_EQ(f.build.state.A_ub_rows.back(), static_cast<std::int64_t>(f.build.state.b_ub.size()) - 1);
  EXPECT_EQ(f.build.eq_row_idx, static_cast<std::int64_t>(f.build.state.b_eq.size()));
  EXPECT_EQ(f.build.ub_row_idx, static_cast<std::int64_t>(f.build.state.b_ub.size()));
}

// A generator whose script so far holds data lines that share their names with the column
// vectors, with an auxiliary column added after the objective.
struct DataLinesFixture {
  DataLinesFixture() : gen(tree(R"({"declarations": [], "constraints": []})"), Value::dict()) {
    // There are two columns, but the objective vector below has one entry, so finalising has to
    // bring it to the column count.
    gen.var_names = {Value("x_1"), Value("x'2")};
    gen.bounds = {{Value(0), Value()}, {Value(0.0), Value(1e-06)}};
    gen.integrality = std::vector<int>{1, 0};
    gen.c = {1.0};
    for (const std::string& line : data_lines) gen.scipy_code_lines.push_back(line);
  }
  const std::vector<std::string> data_lines = {"var_names = ['x_1']", "bounds = [[0, None]]", "integrality = [1]",
                                               "c = [1.0]", "cost = [2]"};
  SciPyCSCCodeGenerator gen;
};

TEST(ConstraintBuild, AnEmptyModelFinalisesAndLeavesDataLinesAsTheyAre) {
  DataLinesFixture f;
  f.gen._allow_symbolic_bool = true;
  f.gen._build_constraints();
  std::vector<std::string> expected = f.data_lines;
  expected.push_back("# Constraints (sparse)");
  expected.push_back("from scipy.sparse import csr_matrix");
  ASSERT_GE(f.gen.scipy_code_lines.size(), expected.size());
  // The leading lines are compared one by one, which proves that the data lines stay untouched
  // although they look like stale copies of the column vectors. Lines after this prefix are left
  // open apart from the last one.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(f.gen.scipy_code_lines[i], expected[i]);
  // With no constraints the shape is 0 rows by 2 columns, and the empty b_ub makes the script
  // choose None for the matrix.
  EXPECT_EQ(f.gen.scipy_code_lines.back(),
            "A_ub = csr_matrix((A_ub_data, (A_ub_rows, A_ub_cols)), shape=(0, 2)) if len(b_ub) > 0 else None");
  // The column without an objective coefficient is padded with 0.0, and the symbolic switch
  // returns to the value it had before the call.
  EXPECT_EQ(f.gen.c, (std::vector<double>{1.0, 0.0}));
  EXPECT_EQ(f.gen._allow_symbolic_bool, std::optional<bool>(true));
  EXPECT_TRUE(f.gen._collected_lbs && f.gen._collected_ubs);
  EXPECT_TRUE(f.gen.aux_created && f.gen.aux_created->empty());
}

// The objective is fitted to the two columns in the other direction too, so the third entry is
// dropped. Bounds collected before the call must be kept, since resetting the dict would lose x_1
// >= 2.0.
TEST(ConstraintBuild, ALongerObjectiveVectorIsCutAndCollectedBoundsSurvive) {
  DataLinesFixture f;
  f.gen.c = {1.0, 2.0, 3.0};
  f.gen._collected_lbs = Value::dict({{Value("x_1"), Value(2.0)}});
  f.gen._build_constraints();
  EXPECT_EQ(f.gen.c, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(host::repr(*f.gen._collected_lbs), "{'x_1': 2.0}");
}

TEST(ConstraintBuild, AFailingConstraintRestoresTheSymbolicSwitch) {
  DataLinesFixture f;
  f.gen.ast.as_dict().set(Value("constraints"), tree(R"([{"type": "constraint", "op": "==",
      "left": {"type": "unsupported_kind"}, "right": {"type": "number", "value": 1}}])"));
  EXPECT_ANY_THROW(f.gen._build_constraints());
  EXPECT_EQ(f.gen._allow_symbolic_bool, std::optional<bool>(false));
  // The section header is written before the constraints are processed and the import line after
  // them, so a failure leaves the header as the last line.
  EXPECT_EQ(f.gen.scipy_code_lines.back(), "# Constraints (sparse)");
}

// ---- whole models, solved by the script's own Python ----

std::string generate(const std::string& model, const std::string& data = "{}") {
  SciPyCSCCodeGenerator gen(tree(model), tree(data));
  return gen.generate_code();
}

// The lines of `script` that begin with one of `prefixes`, in script order.
std::string lines_starting_with(const std::string& script, std::initializer_list<const char*> prefixes) {
  std::string out;
  std::size_t start = 0;
  while (start < script.size()) {
    std::size_t end = script.find('\n', start);
    if (end == std::string::npos) end = script.size();
    const std::string line = script.substr(start, end - start);
    for (const char* prefix : prefixes)
      if (line.rfind(prefix, 0) == 0) out += line + "\n";
    start = end + 1;
  }
  return out;
}

Value solve(const std::string& script) { return runner::run_script(script).results_container.get("scipy_output"); }

std::string number(int v) { return R"({"type": "number", "value": )" + std::to_string(v) + "}"; }
std::string x_at(int i) {
  return R"({"type": "indexed_name", "name": "x", "dimensions": [{"type": "number_literal_index", "value": )" +
         std::to_string(i) + "}]}";
}
std::string binop(const char* op, const std::string& l, const std::string& r) {
  return std::string(R"({"type": "binop", "op": ")") + op + R"(", "left": )" + l + R"(, "right": )" + r + "}";
}
std::string constraint(const char* op, const std::string& l, const std::string& r) {
  return std::string(R"({"type": "constraint", "op": ")") + op + R"(", "left": )" + l + R"(, "right": )" + r + "}";
}
// The sum runs over i from 1 to 3 and keeps the terms for which "i cmp k" holds. A body that
// refers to the iterator has to call it i, as kXi does.
std::string filtered_sum_of_x(const char* cmp, int k, const std::string& body) {
  return std::string(R"({"type": "sum", "iterators": [{"iterator": "i", "range": {"type": "range_specifier",
      "start": {"type": "number", "value": 1}, "end": {"type": "number", "value": 3}}}],
      "index_constraint": {"type": "binop", "op": ")") + cmp + R"(", "sem_type": "boolean",
        "left": {"type": "name", "value": "i"}, "right": )" + number(k) + R"(},
      "expression": )" + body + "}";
}
const char* kXi = R"({"type": "indexed_name", "name": "x", "dimensions": [{"type": "name_reference_index", "name": "i"}]})";
const char* kY = R"({"type": "name", "value": "y"})";

// minimize sum(i in 1..3 : i != 2) i * x[i] + (2 * y + 10)
// subject to x[1] + x[2] + x[3] == 4; sum(i in 1..3 : i >= 2) x[i] <= 3; x[1] + y >= 2;
// Every feasible point has x[1] >= 1; with y = 0, x[1] >= 2, so the optimum is x = (2, 2, 0), y = 0: 12.
std::string mixed_rows_model() {
  return R"({"declarations": [
      {"type": "dvar_indexed", "name": "x", "var_type": "float+", "dimensions": [{"type": "range_index",
        "start": {"type": "number", "value": 1}, "end": {"type": "number", "value": 3}}]},
      {"type": "dvar", "name": "y", "var_type": "float+"}],
    "objective": {"type": "minimize", "expression": )" +
         binop("+", filtered_sum_of_x("!=", 2, binop("*", R"({"type": "name", "value": "i"})", kXi)),
               binop("+", binop("*", number(2), kY), number(10))) +
         R"(},
    "constraints": [)" +
         constraint("==", binop("+", binop("+", x_at(1), x_at(2)), x_at(3)), number(4)) + ", " +
         constraint("<=", filtered_sum_of_x(">=", 2, kXi), number(3)) + ", " +
         constraint(">=", binop("+", x_at(1), kY), number(2)) + "]}";
}

TEST(WholeModels, EqualityLessAndGreaterRowsWithFilteredSums) {
  std::string script;
  script = generate(mixed_rows_model());
  // The columns are x[1], x[2], x[3], y. The filter i != 2 leaves 0.0 for x[2] in c, and the
  // constant 10 moves to the offset. The inequality block accepts only "<=", so x[1] + y >= 2 is
  // stored negated as -x[1] - y <= -2, giving row 1 its -1.0 entries and the -2.0 in b_ub.
  // Equality and inequality rows are each numbered from 0.
  EXPECT_EQ(lines_starting_with(script, {"c = ", "objective_offset = ", "A_", "b_"}),
            "c = [1.0, 0.0, 3.0, 2.0]\n"
            "objective_offset = 10.0\n"
            "A_eq_rows = [0, 0, 0]\n"
            "A_eq_cols = [0, 1, 2]\n"
            "A_eq_data = [1.0, 1.0, 1.0]\n"
            "b_eq = [4.0]\n"
            "A_ub_rows = [0, 0, 1, 1]\n"
            "A_ub_cols = [1, 2, 0, 3]\n"
            "A_ub_data = [1.0, 1.0, -1.0, -1.0]\n"
            "b_ub = [3.0, -2.0]\n"
            "A_eq = csr_matrix((A_eq_data, (A_eq_rows, A_eq_cols)), shape=(1, 4)) if len(b_eq) > 0 else None\n"
            "A_ub = csr_matrix((A_ub_data, (A_ub_rows, A_ub_cols)), shape=(2, 4)) if len(b_ub) > 0 else None\n");
  const Value result = solve(script);
  EXPECT_EQ(host::repr(result.get("status")), "'OPTIMAL'");
  EXPECT_NEAR(result.get("objective_value").as_number(), 12.0, 1e-7);
}

// maximize 3x + 2y + 1 subject to x + y <= 4; x + 3y <= 6; x <= 3: optimum x = 3, y = 1, value 12.
TEST(WholeModels, MaximisationWithAConstantAndATightenedBound) {
  const std::string model = R"({"declarations": [{"type": "dvar", "name": "x", "var_type": "float+"},
                                                 {"type": "dvar", "name": "y", "var_type": "float+"}],
      "objective": {"type": "maximize", "expression": )" +
                            binop("+", binop("+", binop("*", number(3), kX), binop("*", number(2), kY)), number(1)) +
                            R"(},
      "constraints": [)" + constraint("<=", binop("+", kX, kY), number(4)) + ", " +
                            constraint("<=", binop("+", kX, binop("*", number(3), kY)), number(6)) + ", " +
                            constraint("<=", kX, number(3)) + "]}";
  std::string script;
  script = generate(model);
  // The script minimises, so the coefficients 3 and 2 are negated, while the offset keeps its
  // sign. The single-variable constraint x <= 3 shows up as the upper bound 3.0 in the first
  // column. The reported value is back in the maximising sense: 3 * 3 + 2 * 1 + 1 = 12.
  EXPECT_EQ(lines_starting_with(script, {"c = ", "objective_offset = ", "bounds = "}),
            "c = [-3.0, -2.0]\nobjective_offset = 1.0\nbounds = [[0, 3.0], [0, None]]\n");
  const Value result = solve(script);
  EXPECT_EQ(host::repr(result.get("status")), "'OPTIMAL'");
  EXPECT_NEAR(result.get("objective_value").as_number(), 12.0, 1e-7);
}

// A feasibility model: any point of 1 <= z <= 2 will do, and the objective is 0.
TEST(WholeModels, AModelWithoutObjectiveIsSolvedWithAZeroObjective) {
  const std::string z = R"({"type": "name", "value": "z"})";
  const std::string model = R"({"declarations": [{"type": "dvar", "name": "z", "var_type": "float"}],
      "constraints": [)" + constraint(">=", z, number(1)) + ", " + constraint("<=", binop("*", number(2), z), number(4)) +
                            "]}";
  std::string script;
  script = generate(model);
  // The zero objective still needs one coefficient per column, here a single 0.0 for z.
  EXPECT_EQ(lines_starting_with(script, {"c = ", "objective_offset = "}), "c = [0.0]\nobjective_offset = 0.0\n");
  const Value result = solve(script);
  EXPECT_EQ(host::repr(result.get("status")), "'OPTIMAL'");
  EXPECT_EQ(result.get("objective_value").as_number(), 0.0);
}

// Data may share its names with the script's column vectors: its lines stay as the data
// wrote them (their _index lines read them), and the script's own vectors come later.
TEST(WholeModels, DataNamedLikeTheColumnVectorsKeepsItsLines) {
  // This model is source text compiled by the frontend, so the data lines are produced by the real
  // path and not placed in the script by hand.
  const std::string model =
      "{string} bounds = ...;\n{string} var_names = ...;\nfloat c[bounds] = ...;\ndvar float+ x[bounds];\n"
      "minimize sum(b in bounds) c[b] * x[b];\nsubject to {\n  forall(b in bounds) x[b] >= 1;\n}\n";
  const std::string data = "bounds = {\"a\", \"b\"};\nvar_names = {\"u\"};\nc = [2, 3];\n";
  const std::string script = frontend::OPLCompiler().compile_model(model, data).code;
  // The order is what matters: c = [2, 3] from the data comes before the script's own c = [2.0,
  // 3.0], and the own var_names and bounds follow after the data lines they replace. The
  // constraint x[b] >= 1 appears as a lower bound of 1.0 on both columns, so the optimum is 2 * 1
  // + 3 * 1 = 5.
  EXPECT_EQ(lines_starting_with(script, {"bounds = ", "var_names = ", "c = "}),
            "bounds = ['a', 'b']\nvar_names = ['u']\nbounds = ['a', 'b']\nvar_names = ['u']\nc = [2, 3]\n"
            "c = [2.0, 3.0]\nvar_names = ['x_a', 'x_b']\nbounds = [[1.0, None], [1.0, None]]\n");
  const Value result = solve(script);
  EXPECT_EQ(host::repr(result.get("status")), "'OPTIMAL'");
  EXPECT_EQ(result.get("objective_value").as_number(), 5.0);
}

}  // namespace
}  // namespace zolmo
