/*
 * Checks how expression trees become linear forms: a set of column coefficients plus a constant.
 * Small builders assemble tree nodes by hand, the fixture evaluates them through a generator set
 * up with one shared model and its data, and the outcome is compared as printed text or as the
 * start of an error message. Columns have to exist before an expression is evaluated, so the
 * fixture builds them ahead of the test body. Some tests call the evaluator directly, to reach its
 * shortcuts, index keys and tuple lookups without the checks of the main entry. Tests that change
 * the generator's flags, tree or data do so on an instance of their own.
 */
#include "colmatrix_writer/expression_evaluator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/test_support.h"
#include "host/errors.h"
#include "host/text.h"

namespace zolmo {
namespace {

using host::Value;
using testing::semantic_message;
using testing::tree;

// ---- nodes ----

Value node(const char* type, std::initializer_list<std::pair<Value, Value>> keys) {
  // The type goes in first and the other keys follow in the order given. That order is visible in
  // results: a field access on a node that is no name prints the node's whole dict into its text.
  Value n = Value::dict({{"type", type}});
  for (const auto& [key, value] : keys) n.as_dict().set(key, value);
  return n;
}
// Keeps the value as handed in, integer or float, so a case can tell 3 from 3.0 on the way in.
// Evaluating the node gives a float in both cases.
Value num(Value v) { return node("number", {{"value", v}}); }
Value name(const char* n) { return node("name", {{"value", n}}); }
Value text(const char* s) { return node("string_literal", {{"value", s}}); }
Value boolean(bool b) { return node("boolean_literal", {{"value", b}}); }
// The index form of a name: it stores the text under "name", where name() stores it under "value",
// so the two builders are not interchangeable even though both refer to the same iterator or
// parameter.
Value ref(const char* n) { return node("name_reference_index", {{"name", n}}); }
// Unlike num(), this literal keeps its integer when evaluated: lit(3) gives the constant 3, while
// num(3) gives 3.0. Tuple keys built from it therefore print as (1, 2).
Value lit(Value v) { return node("number_literal_index", {{"value", v}}); }
Value at(const char* n, host::Items dims) { return node("indexed_name", {{"name", n}, {"dimensions", Value::list(dims)}}); }
Value paren(Value e) { return node("parenthesized_expression", {{"expression", e}}); }
Value neg(Value e) { return node("uminus", {{"value", e}}); }
Value tuple_of(host::Items items) { return node("tuple_literal", {{"elements", Value::list(items)}}); }
Value bin(const char* op, Value l, Value r) {
  Value b = node("binop", {{"left", l}, {"op", op}, {"right", r}});
  // Comparisons carry a boolean sem_type and arithmetic nodes carry none. Wrapping the operator in
  // std::string makes this a comparison of characters, not of pointers.
  for (const char* cmp : {"==", "!=", "<", ">", "<=", ">="})
    if (std::string(op) == cmp) b.as_dict().set("sem_type", "boolean");
  return b;
}
Value logic(const char* type, Value l, Value r) { return node(type, {{"left", l}, {"right", r}}); }
Value negation(Value v) { return node("not", {{"value", v}}); }
Value choose(Value c, Value t, Value e) { return node("conditional", {{"condition", c}, {"then", t}, {"else", e}}); }
Value list_fn(const char* type, host::Items args) { return node(type, {{"args", Value::list(args)}}); }
Value field(Value base, const char* f) { return node("field_access", {{"base", base}, {"field", f}}); }
// Writes the type onto the node it was handed and returns that node. The callers here pass one
// made on the spot, so no other expression picks up the mark.
Value typed(Value n, const char* sem_type) {
  n.as_dict().set("sem_type", sem_type);
  return n;
}

// Both ends belong to the range: range(1, 3) yields 1, 2 and 3, and range(1, 0) yields nothing.
Value range(int lo, int hi) { return node("range_specifier", {{"start", num(lo)}, {"end", num(hi)}}); }
Value named_set(const char* set) { return node("named_set", {{"name", set}}); }
// An iterator is a plain dict without a "type" key, which is why it does not go through node().
Value iter(const char* it, Value rng) { return Value::dict({{"iterator", it}, {"range", rng}}); }
// Without a filter the index_constraint key is left out altogether, instead of being present with
// an empty value.
Value sum(host::Items iterators, Value body, Value filter = Value()) {
  Value s = node("sum", {{"iterators", Value::list(iterators)}, {"expression", body}});
  if (!filter.is_none()) s.as_dict().set("index_constraint", filter);
  return s;
}

// Prints the coefficients and the constant as one tuple, for example ({'x': 1.0}, 2.0). Comparing
// text instead of numbers makes the tests sensitive to column order, to integer against float, and
// to the sign of a zero, which numeric equality would let pass.
std::string form(const LinearForm& f) { return host::repr(Value::tuple({f.coefs.to_value(), f.constant})); }

// ---- the model the tables evaluate against ----

// x, z: scalar columns; y[1..3]: columns y_1..y_3; f over the tuple set Arcs: f[('a', 'b')],
// f[('b', 'c')]. c: full data over 1..3; d: sparse data (2 left out); cost: by arc; w: a list
// over the set S = {p, q}; label: text; n: inline 4.
constexpr const char* kModel = R"({"declarations": [
  {"type": "dvar", "name": "x", "var_type": "float"},
  {"type": "dvar", "name": "z", "var_type": "float"},
  {"type": "dvar_indexed", "name": "y", "var_type": "float+",
   "dimensions": [{"type": "range_index", "start": {"type": "number", "value": 1}, "end": {"type": "number", "value": 3}}]},
  {"type": "parameter_external_explicit_indexed", "name": "c",
   "dimensions": [{"type": "range_index", "start": {"type": "number", "value": 1}, "end": {"type": "number", "value": 3}}]},
  {"type": "parameter_external_explicit_indexed", "name": "d",
   "dimensions": [{"type": "range_index", "start": {"type": "number", "value": 1}, "end": {"type": "number", "value": 3}}]},
  {"type": "parameter_external_explicit", "name": "label"},
  {"type": "parameter_inline", "name": "n", "value": 4},
  {"type": "tuple_type", "name": "Arc", "fields": [{"name": "src", "type": "string"}, {"name": "dst", "type": "string"}]},
  {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc", "value": [{"elements": ["a", "b"]}, {"elements": ["b", "c"]}]},
  {"type": "dvar_indexed", "name": "f", "var_type": "float+", "dimensions": [{"type": "named_set_dimension", "name": "Arcs"}]},
  {"type": "parameter_external_explicit_indexed", "name": "cost", "dimensions": [{"type": "named_set_dimension", "name": "Arcs"}]},
  {"type": "typed_set", "name": "S", "value": ["p", "q"]},
  {"type": "parameter_external_explicit_indexed", "name": "w", "dimensions": [{"type": "named_set_dimension", "name": "S"}]}
], "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}}, "constraints": []})";

// Lists are matched to their index set by position, so c[2] is 20 and w['q'] is 3.
Value model_data() {
  Value data = tree(R"({"c": [10, 20, 30], "label": "ab", "w": [2, 3]})");
  // Set from code because JSON object keys are text, whereas these entries need integer and tuple
  // keys. Leaving 2 out of d creates the gap that the missing-value cases rely on.
  data.as_dict().set("d", Value::dict({{1, 5}, {3, 7}}));
  data.as_dict().set("cost", Value::dict({{Value::tuple({"a", "b"}), 3}, {Value::tuple({"b", "c"}), 5}}));
  return data;
}

// Holds one generator over the model above. The test framework constructs a new fixture for each
// test, so a flag switched or a declaration added in one test does not reach the next.
class Evaluator : public ::testing::Test {
 protected:
  // Creates the seven columns of the model: x and z, three for y and two for f. References to
  // decision variables in the test bodies resolve against these.
  void SetUp() override { gen._build_variables(); }
  // Goes in through the generator, as its own building code would reach the evaluator, instead of
  // calling the evaluator object.
  LinearForm eval(const Value& expr, const EvalEnv& env = EvalEnv()) { return gen._eval_expr(expr, env); }
  std::string eval_text(const Value& expr, const EvalEnv& env = EvalEnv()) { return form(eval(expr, env)); }
  // The message of the SemanticError that evaluating `expr` raises, or "" without one.
  std::string fault(const Value& expr, const EvalEnv& env = EvalEnv()) {
    // Catches SemanticError alone. A host error such as a KeyError passes through and fails the
    // test, so the two families of errors cannot be mistaken for each other.
    try {
      eval(expr, env);
    } catch (const SemanticError& e) {
      return e.message();
    }
    return "";
  }
  // Gives direct access to the evaluator for its finer entry points. The evaluation of 0 comes
  // first so that _expr_evaluator is set by the time it is dereferenced.
  ExpressionEvaluator& evaluator() {
    gen._eval_expr(num(0));
    return *gen._expr_evaluator;
  }
  SciPyCSCCodeGenerator gen{tree(kModel), model_data()};
};

// One expression with the exact text that form() must print for its result.
struct FormCase {
  Value expr;
  const char* form;
};

// Expressions without columns must come out with empty coefficients. Numbers and truth values
// leave as floats, while index literals, texts and tuples keep their own kind, and a ground
// constraint gives True.
TEST_F(Evaluator, GroundExpressionsFoldToFloatConstants) {
  // Division multiplies by the reciprocal, which shows in the last digit: 49 / 49 is 49 * (1/49) =
  // 0.9999999999999999, not 1.0. In minl a tie keeps the argument met first, so 0.0 and -0.0
  // answer according to their order. Numeric texts are accepted there too, with surrounding spaces
  // and digit-grouping underscores, and a boolean literal without a value counts as false.
  const FormCase cases[] = {
      {num(3), "({}, 3.0)"},
      {num(2.5), "({}, 2.5)"},
      {node("boolean_literal", {}), "({}, 0.0)"},
      {boolean(true), "({}, 1.0)"},
      {lit(3), "({}, 3)"},
      {text("a"), "({}, 'a')"},
      {node("constraint", {{"op", "=="}, {"left", num(2)}, {"right", lit(2)}}), "({}, True)"},
      {bin("+", num(1), num(2)), "({}, 3.0)"},
      {bin("-", num(5), num(7)), "({}, -2.0)"},
      {bin("*", num(2), num(3)), "({}, 6.0)"},
      {bin("/", num(7), num(2)), "({}, 3.5)"},
      {bin("/", num(6), num(3)), "({}, 2.0)"},
      {bin("/", num(49), num(49)), "({}, 0.9999999999999999)"},
      {neg(num(5)), "({}, -5.0)"},
      {name("n"), "({}, 4.0)"},
      {name("label"), "({}, 'ab')"},
      {at("c", {lit(2)}), "({}, 20.0)"},
      {at("w", {text("q")}), "({}, 3.0)"},
      {at("cost", {tuple_of({text("b"), text("c")})}), "({}, 5.0)"},
      {tuple_of({num(1), tuple_of({num(2), boolean(true)}), text("a"), lit(7)}), "({}, (1.0, (2.0, True), 'a', 7))"},
      {tuple_of({}), "({}, ())"},
      {paren(bin("*", num(2), num(4))), "({}, 8.0)"},
      {choose(bin("<", num(1), num(2)), num(10), num(20)), "({}, 10.0)"},
      {choose(name("label"), num(10), num(20)), "({}, 10.0)"},
      {list_fn("minl", {num(3), num(1), num(2)}), "({}, 1.0)"},
      {list_fn("maxl", {num(3), num(1), num(2)}), "({}, 3.0)"},
      {list_fn("minl", {boolean(true), num(0.5)}), "({}, 0.5)"},
      {list_fn("maxl", {boolean(true), num(0.5)}), "({}, 1.0)"},
      {list_fn("minl", {text(" 2.5 "), text("1_000")}), "({}, 2.5)"},
      {list_fn("minl", {num(0.0), num(-0.0)}), "({}, 0.0)"},
      {list_fn("minl", {num(-0.0), num(0.0)}), "({}, -0.0)"},
      {node("funcall", {{"name", "sqrt"}, {"args", Value::list({at("w", {text("q")})})}}), "({}, 1.7320508075688772)"},
      {node("funcall", {{"name", "sqrt"}, {"args", Value::list({bin("+", num(2), num(0.25))})}}), "({}, 1.5)"},
      {node("funcall", {{"name", "sqrt"}, {"args", Value::list({boolean(true)})}}), "({}, 1.0)"},
  };
  // The trace prints the failing expression, and EXPECT_EQ lets the loop go on, so one run reports
  // each case of the table that is wrong.
  for (const FormCase& c : cases) {
    SCOPED_TRACE(host::repr(c.expr));
    EXPECT_EQ(eval_text(c.expr), c.form);
  }
}

// Comparisons use no tolerance: 1.0000000001 differs from 1.0 and is not <= 1.0. Truth follows the
// same rule, so 1e-12 counts as true and its negation is 0.0. An integer and a float of equal
// value are equal, but a one-element tuple is not equal to the number inside it.
TEST_F(Evaluator, ComparisonsAndConnectivesAreExact) {
  const FormCase cases[] = {
      {bin("<=", num(2), num(2.0)), "({}, 1.0)"},
      {bin("<", num(2), num(2.0)), "({}, 0.0)"},
      {bin("<=", num(1.0000000001), num(1.0)), "({}, 0.0)"},
      {bin("!=", num(1.0000000001), num(1.0)), "({}, 1.0)"},
      {bin("!=", num(1), num(1.0)), "({}, 0.0)"},
      {bin("!=", text("a"), text("A")), "({}, 1.0)"},
      {bin("!=", text("a"), text("a")), "({}, 0.0)"},
      {bin("==", num(3), num(3.0)), "({}, 1.0)"},
      {bin("==", tuple_of({num(1), num(2)}), tuple_of({num(1), num(2)})), "({}, 1.0)"},
      {bin("==", tuple_of({num(1)}), num(1)), "({}, 0.0)"},
      {negation(num(0)), "({}, 1.0)"},
      {negation(num(1e-12)), "({}, 0.0)"},
      {negation(tuple_of({})), "({}, 1.0)"},
      {logic("and", num(2.5), num(3)), "({}, 1.0)"},
      {logic("or", num(0), num(0.0)), "({}, 0.0)"},
      {logic("or", num(0), num(7)), "({}, 1.0)"},
      {logic("implies", num(1), num(0)), "({}, 0.0)"},
      {logic("implies", num(0), num(0)), "({}, 1.0)"},
      // Two known truth values differ or not; no column is made for them.
      {bin("!=", bin("<", num(1), num(2)), bin("<", num(3), num(2))), "({}, 1.0)"},
      {bin("!=", boolean(true), bin("<", num(1), num(2))), "({}, 0.0)"},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(host::repr(c.expr));
    EXPECT_EQ(eval_text(c.expr), c.form);
  }
  // Still the seven columns made in SetUp (2 + 3 + 2). Deciding a comparison between known values
  // must not add a helper column, since that would change the size of the matrix.
  EXPECT_EQ(gen.var_names.size(), 7u);
}

// Filters take a shortcut past linear forms; where it answers, it answers as eval does,
// and everything else is left to eval.
TEST_F(Evaluator, GroundShortcutAgreesWithTheFullEvaluator) {
  // With i = 2 and k = 5 the window filter reads k - i = 3, and both 3 >= 1 and 3 <= n = 4 hold,
  // so the last ground case is 1.0.
  EvalEnv env;
  env.set("i", Value(2));
  env.set("k", Value(5));
  const Value k_minus_i = bin("-", name("k"), name("i"));
  const Value ground[] = {
      bin("<=", num(2), num(2.0)),
      bin("!=", num(1), num(1.0)),
      bin("==", num(3), num(3.0)),
      negation(num(0)),
      negation(num(1e-12)),
      logic("and", num(2.5), num(3)),
      logic("or", num(0), num(0.0)),
      neg(num(5)),
      paren(bin("*", num(2), num(4))),
      name("n"),
      bin(">", name("i"), num(2)),
      bin("<", name("i"), num(2.5)),
      logic("and", bin(">=", k_minus_i, num(1)), bin("<=", k_minus_i, name("n"))),
  };
  // The expected value is not written down: it is whatever the full evaluator returns for the same
  // expression and bindings, so the two paths are held to each other.
  for (const Value& expr : ground) {
    SCOPED_TRACE(host::repr(expr));
    const std::optional<double> shortcut = evaluator().ground_number(expr, env);
    // ASSERT stops the test here, because the next line dereferences the optional.
    ASSERT_TRUE(shortcut.has_value());
    EXPECT_EQ(Value(*shortcut), eval(expr, env).constant);
  }
  // An empty answer means "ask eval", not "invalid": eval gives 3.5 for 7 / 2, 20.0 for c[2] and
  // 0.0 for the implication, yet the shortcut declines all three. A conjunction is declined as
  // soon as one side refers to a column, even if the other is a plain number.
  const Value left_to_eval[] = {
      name("x"), name("label"), text("a"), bin("/", num(7), num(2)), at("c", {lit(2)}),
      bin("+", name("x"), num(1)), logic("implies", num(1), num(0)), logic("and", num(1), name("x")),
  };
  for (const Value& expr : left_to_eval) {
    SCOPED_TRACE(host::repr(expr));
    EXPECT_FALSE(evaluator().ground_number(expr, env).has_value());
  }
}

// Coefficients add up per column, and a column stays in the form once it has been met, even when
// its coefficient cancels: x - x is {'x': 0.0}, not an empty form.
TEST_F(Evaluator, LinearExpressionsKeepColumnsInFirstSeenOrder) {
  // In z - x + 2 * z the column z is met first and stays first, with 1 + 2 = 3. In (2x + 1) * 4
  // the factor reaches the constant as well, giving 8 and 4. Signs of zero are kept: negating x
  // turns the constant 0.0 into -0.0, and -1.0 * 0 leaves -0.0 as the coefficient. Dividing by
  // 1e-12 is still accepted, close to the limit below which a divisor counts as zero.
  const FormCase cases[] = {
      {name("x"), "({'x': 1.0}, 0.0)"},
      {paren(name("x")), "({'x': 1.0}, 0.0)"},
      {bin("+", name("x"), num(2)), "({'x': 1.0}, 2.0)"},
      {bin("-", name("x"), name("x")), "({'x': 0.0}, 0.0)"},
      {bin("-", num(3), name("x")), "({'x': -1.0}, 3.0)"},
      {bin("+", bin("-", name("z"), name("x")), bin("*", num(2), name("z"))), "({'z': 3.0, 'x': -1.0}, 0.0)"},
      {bin("*", num(3), name("x")), "({'x': 3.0}, 0.0)"},
      {bin("*", name("x"), num(3)), "({'x': 3.0}, 0.0)"},
      {bin("*", paren(bin("+", bin("*", num(2), name("x")), num(1))), num(4)), "({'x': 8.0}, 4.0)"},
      {bin("*", bin("-", num(0), name("x")), num(0)), "({'x': -0.0}, 0.0)"},
      {bin("*", boolean(true), name("x")), "({'x': 1.0}, 0.0)"},
      {bin("/", name("x"), num(4)), "({'x': 0.25}, 0.0)"},
      {bin("/", bin("-", name("x"), name("x")), num(3)), "({'x': 0.0}, 0.0)"},
      {bin("/", name("x"), num(1e-12)), "({'x': 1000000000000.0}, 0.0)"},
      {neg(name("x")), "({'x': -1.0}, -0.0)"},
      {at("y", {lit(2)}), "({'y_2': 1.0}, 0.0)"},
      {bin("+", bin("*", at("c", {lit(2)}), at("y", {lit(2)})), num(5)), "({'y_2': 20.0}, 5.0)"},
      {at("f", {tuple_of({text("a"), text("b")})}), "({\"f[('a', 'b')]\": 1.0}, 0.0)"},
      {choose(bin(">", name("n"), num(3)), name("x"), num(0)), "({'x': 1.0}, 0.0)"},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(host::repr(c.expr));
    EXPECT_EQ(eval_text(c.expr), c.form);
  }
}

// A text or tuple constant cannot be computed with, so the operation is written out as text from
// the operands' constants. A column contributes just its constant there: x appears as (0.0).
TEST_F(Evaluator, TextAndTupleConstantsBecomeSymbolicText) {
  // Addition keeps the coefficients beside the text, so x + label still holds x, whereas a product
  // or quotient with a text drops them. A symbolic constant also takes precedence over the
  // nonlinear refusal: x / (z + label) gives text although the divisor contains a column.
  const FormCase cases[] = {
      {bin("+", name("label"), num(1)), "({}, '(ab) + (1.0)')"},
      {bin("+", name("x"), name("label")), "({'x': 1.0}, '(0.0) + (ab)')"},
      {bin("-", tuple_of({lit(1), lit(2)}), num(3)), "({}, '((1, 2)) - (3.0)')"},
      {bin("*", tuple_of({lit(1), lit(2)}), num(2)), "({}, '((1, 2)) * (2.0)')"},
      {bin("*", name("x"), name("label")), "({}, '(0.0) * (ab)')"},
      {bin("/", name("label"), num(2)), "({}, '(ab) / (2.0)')"},
      {bin("/", name("x"), name("label")), "({}, '(0.0) / (ab)')"},
      {bin("/", name("x"), bin("+", name("z"), name("label"))), "({}, '(0.0) / ((0.0) + (ab))')"},
      {neg(tuple_of({lit(1)})), "({}, '-((1,))')"},
      {neg(bin("+", name("label"), num(1))), "({}, '-((ab) + (1.0))')"},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(host::repr(c.expr));
    EXPECT_EQ(eval_text(c.expr), c.form);
  }
}

// Covers expressions that are well formed as trees but have no meaning in a linear model, or that
// miss data. The messages quote the expression in the model's notation, which is why the prefixes
// contain text such as 3 / (x - x).
TEST_F(Evaluator, FaultsNameWhatIsWrong) {
  struct FaultCase {
    Value expr;
    const char* message;  // start of the SemanticError's message
  };
  // Whether an operand is over columns depends on the columns present, not on their coefficients,
  // so (x - x) * z is refused although x cancels. Divisors of 0, -0.0 and 1e-13 all count as zero.
  // Connectives do not stop at a deciding left side: false && x is refused for its right operand
  // just as true || x is.
  const FaultCase cases[] = {
      {bin("*", name("x"), name("z")), "Unsupported nonlinear term: x * z multiplies"},
      {bin("*", bin("-", name("x"), name("x")), name("z")), "Unsupported nonlinear term: (x - x) * z multiplies"},
      {bin("/", num(3), name("x")), "Unsupported nonlinear term: 3 / x divides"},
      {bin("/", num(3), bin("-", name("x"), name("x"))), "Unsupported nonlinear term: 3 / (x - x) divides"},
      {bin("/", name("x"), num(0)), "Division by zero in x / 0 Hint: guard the denominator"},
      {bin("/", name("x"), num(-0.0)), "Division by zero"},
      {bin("/", name("x"), num(1e-13)), "Division by zero"},
      {bin("%", num(1), num(2)), "Unsupported operator in binop: %"},
      {bin("<", name("x"), num(1)), "Non-ground boolean comparison outside constraint build context"},
      {bin("==", name("x"), num(0)), "Non-ground boolean == outside constraint build context"},
      {negation(name("label")), "Non-ground boolean NOT outside constraint build context"},
      {logic("and", boolean(false), name("x")), "Non-ground boolean AND outside constraint build context"},
      {logic("or", boolean(true), name("x")), "Non-ground boolean OR outside constraint build context"},
      {bin("!=", bin("<=", name("x"), num(1)), bin(">=", name("z"), num(2))),
       "Non-ground boolean comparison outside constraint build context"},
      {choose(name("x"), num(1), num(0)),
       "The condition of a conditional expression may not reference decision variables: write the choice as "
       "logical constraints."},
      {list_fn("minl", {name("x"), num(3)}), "Non-ground argument in minl()"},
      {list_fn("maxl", {text("abc")}), "Non-numeric argument 'abc' in maxl()"},
      {list_fn("minl", {tuple_of({num(1)})}), "Unsupported argument type in minl(): <class 'tuple'>"},
      {list_fn("maxl", {}), "maxl() requires at least one argument"},
      {node("minl", {}), "minl() requires at least one argument"},
      {node("funcall", {{"name", "sqrt"}, {"args", Value::list({bin("-", num(1), num(5))})}}),
       "Square root of a negative number in sqrt(1 - 5): the argument is -4. Hint: a number below zero has no "
       "square root; check the data it is read from."},
      {node("funcall", {{"name", "sqrt"}, {"args", Value::list({name("x")})}}),
       "Unsupported nonlinear term: sqrt(x) takes the square root of an expression over decision variables"},
      {name("zz"), "Parameter or variable 'zz' with indices None not found in environment."},
      {at("zz", {lit(1)}), "Parameter or variable 'zz' with indices [1] not found in environment."},
      {at("y", {lit(4)}), "Index [4] for 'y' is out of declared domain"},
      {at("f", {tuple_of({text("a"), text("z")})}),
       "Index [('a', 'z')] for 'f' is out of declared domain (('a', 'z') not in Arcs)"},
      {at("c", {}), "Expected float, str, or dict for parameter value, got <class 'list'>: [10, 20, 30]"},
      {node("binop", {{"left", num(1)}, {"right", num(2)}, {"op", Value(3)}}), "Unsupported operator in binop: 3"},
      {Value::dict({{"value", 1}}), "Unsupported expr type: missing or non-string 'type'"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(host::repr(c.expr));
    std::string message = fault(c.expr);
    // Compares the beginning only, so hints and details may follow. An expression that raises
    // nothing yields an empty message, which starts with none of the expected texts and so fails.
    EXPECT_TRUE(message.starts_with(c.message)) << message;
  }
}

// Texts and tuples of the model are values, compared as the host compares them (texts by
// code points, tuples field by field) in filters and objectives as in constraints.
TEST_F(Evaluator, TextsAndTuplesCompareByValue) {
  // These pairs share "a" and differ in the second field, while pair_b0 differs in the first, so
  // that its smaller number 0 must not matter: ("b", 0) <= ("a", 2) is false.
  const Value pair_a1 = tuple_of({text("a"), num(1)});
  const Value pair_a2 = tuple_of({text("a"), num(2)});
  const Value pair_b0 = tuple_of({text("b"), num(0)});
  struct Case {
    Value expr;
    double truth;
  };
  const Case cases[] = {
      {bin("<", text("b"), text("a")), 0.0},
      {bin("<", text("a"), text("b")), 1.0},
      {bin(">=", text("a"), text("a")), 1.0},
      {bin(">", text("a"), text("B")), 1.0},           // upper case sorts first
      {bin("<", text("ab"), text("b")), 1.0},          // the first differing character decides
      {bin("<", text("a"), text("ab")), 1.0},          // a prefix sorts first
      {bin("<", text("z"), text("\u00e9")), 1.0},     // by code point, not by letter
      {bin("==", text("a"), text("a")), 1.0},
      {bin("!=", text("a"), text("A")), 1.0},
      {bin("<", pair_a1, pair_a2), 1.0},
      {bin("<=", pair_b0, pair_a2), 0.0},
      {bin("==", pair_a1, tuple_of({text("a"), num(1.0)})), 1.0},
      {bin("!=", pair_a1, pair_a1), 0.0},
      {bin("==", text("1"), num(1)), 0.0},
  };
  // Runs the table with symbolic truth values off and then on. Known texts and tuples have to be
  // decided in both modes; with the flag on, they must not turn into symbolic text.
  for (bool building : {false, true}) {
    gen._allow_symbolic_bool = building;
    for (const Case& c : cases) {
      SCOPED_TRACE(host::repr(c.expr));
      EXPECT_EQ(eval_text(c.expr), "({}, " + host::float_repr(c.truth) + ")");
    }
  }
  // Tuples are ordered by their first fields that differ: those are the values named.
  EXPECT_TRUE(fault(bin("<", text("a"), num(1))).starts_with("Cannot order a text and a number with <:"));
  // The flag is still true from the loop's last pass, so a mixed ordering is refused even where
  // undecided comparisons are allowed. Here the equal first fields are skipped and the number 1
  // against the text "b" is what the message names.
  EXPECT_TRUE(fault(bin(">", pair_a1, tuple_of({text("a"), text("b")})))
                  .starts_with("Cannot order a number and a text with >:"));
}

// Trees that break the node format, or use a function the evaluator does not offer, raise host
// errors instead of SemanticError. A missing key is a KeyError, a bare value where a node belongs
// is a TypeError, and an unsupported kind or function is a NotImplementedError.
TEST_F(Evaluator, MalformedNodesFailWithTheHostsErrors) {
  EXPECT_THROW(eval(node("funcall", {})), host::NotImplementedError);
  EXPECT_THROW(eval(node("funcall", {{"name", "abs"}, {"args", Value::list({num(-1)})}})), host::NotImplementedError);
  EXPECT_THROW(eval(node("field_access_index", {{"base", name("x")}, {"field", "f"}})), host::NotImplementedError);
  EXPECT_THROW(eval(node("number", {})), host::KeyError);
  EXPECT_THROW(eval(node("implies", {{"left", num(1)}})), host::KeyError);
  EXPECT_THROW(eval(node("binop", {{"left", Value(1)}, {"right", num(2)}, {"op", "+"}})), host::TypeError);
  EXPECT_THROW(eval(Value(3)), host::TypeError);
  // A failing right operand is reported even when the left one decides the connective.
  EXPECT_THROW(eval(logic("or", boolean(true), node("funcall", {}))), host::NotImplementedError);
  // Evaluates the node once more to read its message. That something is thrown at all is already
  // demanded at the start of the test.
  try {
    eval(node("funcall", {}));
  } catch (const host::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "Expression type 'funcall' is not supported by the SciPy code generator.");
  }
}

// While constraints are being built, a truth value that depends on columns is no error but is
// handed on as text for the caller to deal with.
TEST_F(Evaluator, ConstraintBuildTurnsUndecidedTruthIntoSymbolicText) {
  // Must be set before the evaluations: with the flag off, the same comparisons raise the
  // "Non-ground boolean" faults.
  gen._allow_symbolic_bool = true;
  // The text holds the constants of both sides and no column names, so x <= 3 prints as (0.0) <=
  // (3.0) with empty coefficients. Nested comparisons nest their text. Two equal texts are still
  // decided as 1.0, whereas false && x stays undecided although its left side would settle it.
  const FormCase cases[] = {
      {bin("<=", name("x"), num(3)), "({}, '(0.0) <= (3.0)')"},
      {bin(">=", bin("*", num(0), name("x")), num(2)), "({}, '(0.0) >= (2.0)')"},
      // Equality over columns is as undecided as any other comparison.
      {bin("==", name("x"), num(0)), "({}, '(0.0) == (0.0)')"},
      {bin("==", bin("<=", name("x"), num(3)), boolean(true)), "({}, '((0.0) <= (3.0)) == (1.0)')"},
      {bin("==", text("a"), text("a")), "({}, 1.0)"},
      {bin("!=", bin("<=", name("x"), num(1)), bin(">=", name("z"), num(2))),
       "({}, '((0.0) <= (1.0)) != ((0.0) >= (2.0))')"},
      {negation(name("x")), "({}, '!(0.0)')"},
      {logic("and", boolean(false), name("x")), "({}, '(0.0) && (0.0)')"},
      {logic("or", name("label"), num(1)), "({}, '(ab) || (1.0)')"},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(host::repr(c.expr));
    EXPECT_EQ(eval_text(c.expr), c.form);
  }
  // Producing the symbolic text must leave the column list as SetUp made it.
  EXPECT_EQ(gen.var_names.size(), 7u);
  // A condition has to be known now, because one branch is picked. A text is otherwise accepted as
  // true, as with label in the ground cases, so the symbolic text of x <= 3 must be refused before
  // it can pass for a true condition.
  EXPECT_EQ(fault(choose(bin("<=", name("x"), num(3)), num(1), num(0))),
            "The condition of a conditional expression may not reference decision variables: write the choice as "
            "logical constraints.");
}

// The body is evaluated once for each combination that passes the filter, and the terms are added
// up column by column.
TEST_F(Evaluator, SumsAddTermsOverEveryCombination) {
  const Value i = name("i");
  // With i in 1..2 and j in 1..3, y[j] + i has six terms: each y[j] occurs twice, and the constant
  // is 3 * (1 + 2) = 9. In the nested sum each y[j] collects 1 + 2 = 3. A sum without iterators
  // has exactly one combination, so its body 4 counts once. Text terms start from 0.0 and are
  // appended one after the other, which gives the nested parentheses.
  const FormCase cases[] = {
      {sum({iter("i", range(1, 3))}, bin("*", at("c", {ref("i")}), at("y", {ref("i")}))),
       "({'y_1': 10.0, 'y_2': 20.0, 'y_3': 30.0}, 0.0)"},
      {sum({iter("i", range(1, 3))}, at("y", {ref("i")}), bin("!=", i, num(2))), "({'y_1': 1.0, 'y_3': 1.0}, 0.0)"},
      {sum({iter("i", range(1, 2)), iter("j", range(1, 3))}, bin("+", at("y", {ref("j")}), i)),
       "({'y_1': 2.0, 'y_2': 2.0, 'y_3': 2.0}, 9.0)"},
      {sum({iter("i", range(1, 2))}, paren(sum({iter("j", range(1, 3))}, bin("*", i, at("y", {ref("j")}))))),
       "({'y_1': 3.0, 'y_2': 3.0, 'y_3': 3.0}, 0.0)"},
      {sum({iter("t", named_set("Arcs"))}, bin("*", at("cost", {ref("t")}), at("f", {ref("t")}))),
       "({\"f[('a', 'b')]\": 3.0, \"f[('b', 'c')]\": 5.0}, 0.0)"},
      {sum({iter("t", named_set("Arcs"))}, at("f", {ref("t")}), bin("!=", field(typed(name("t"), "Arc"), "src"), text("b"))),
       "({\"f[('a', 'b')]\": 1.0}, 0.0)"},
      {sum({iter("s", named_set("S"))}, at("w", {ref("s")})), "({}, 5.0)"},
      {sum({iter("i", range(1, 3))}, bin("-", name("x"), name("x"))), "({'x': 0.0}, 0.0)"},
      // Empty domains and filters that reject everything never look at the summand.
      {sum({iter("i", range(1, 0))}, name("zz")), "({}, 0.0)"},
      {sum({iter("i", range(1, 3))}, name("zz"), bin(">", i, num(5))), "({}, 0.0)"},
      {sum({}, num(4)), "({}, 4.0)"},
      {sum({iter("i", range(1, 2))}, text("a")), "({}, '((0.0) + (a)) + (a)')"},
      {sum({iter("i", range(1, 2))}, tuple_of({i, text("a")})), "({}, \"((0.0) + ((1.0, 'a'))) + ((2.0, 'a'))\")"},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(host::repr(c.expr));
    EXPECT_EQ(eval_text(c.expr), c.form);
  }
}

// Values in a list are found through the position of the member in its set, and a longer set must
// give the same answers as a short one. This model has no decision variables, so no columns are
// built first.
TEST(EvaluatorSets, ParametersOverLongSetsAreReadByMemberPosition) {
  // Twelve members, more than are searched one by one; "m3" is listed twice and keeps its
  // first position.
  SciPyCSCCodeGenerator gen(
      tree(R"({"declarations": [
        {"type": "typed_set", "name": "S", "value": ["m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "m10", "m3", "m11"]},
        {"type": "parameter_external_explicit_indexed", "name": "w", "dimensions": [{"type": "named_set_dimension", "name": "S"}]}],
        "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}}, "constraints": []})"),
      tree(R"({"w": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]})"));
  // Binds the member to s and reads w[s], so the lookup goes through an iterator's value as it
  // would inside a sum.
  auto w_of = [&](const char* member) {
    EvalEnv env;
    env.set("s", Value(member));
    return form(gen._eval_expr(at("w", {ref("s")}), env));
  };
  EXPECT_EQ(w_of("m1"), "({}, 1.0)");
  // "m3" stands at positions 3 and 11, and the first one answers. The repeat still takes up a
  // place, which is why "m11" is twelfth and reads 12.
  EXPECT_EQ(w_of("m3"), "({}, 3.0)");
  EXPECT_EQ(w_of("m11"), "({}, 12.0)");
  // A member the set does not hold maps to no position.
  EXPECT_THROW(w_of("m99"), SemanticError);
  // Members added to the set are found at their places.
  gen._find_decl(Value("S")).at("value").list_items().push_back(Value("m12"));
  // The data has to grow together with the set, because the two are paired by position: "m12"
  // becomes the thirteenth member and reads 13. The earlier lookups have already gone through the
  // shorter set, so positions remembered from it must not be used here.
  gen.data_dict.at("w").list_items().push_back(Value(13));
  EXPECT_EQ(w_of("m12"), "({}, 13.0)");
}

// A sum's iterator hides a caller's binding of the same name for the length of the sum and leaves
// that binding as it was.
TEST_F(Evaluator, SumIteratorsShadowTheCallersBindings) {
  EvalEnv env;
  env.set("i", Value(9));
  // The body sees 1, 2 and 3, giving 6; reading the caller's 9 three times would give 27.
  EXPECT_EQ(eval_text(sum({iter("i", range(1, 3))}, name("i")), env), "({}, 6.0)");
  EXPECT_EQ(*env.find("i"), Value(9));
  // Here the sum binds j, so i still comes from the caller and is added once for each of two
  // terms: 9 + 9 = 18.
  EXPECT_EQ(eval_text(sum({iter("j", range(1, 2))}, name("i")), env), "({}, 18.0)");
}

// A sum reports the fault of any of its terms: a gap in the data is no zero, alone or as
// the factor of a column.
TEST_F(Evaluator, SumsReportEveryFaultOfTheirTerms) {
  struct FaultCase {
    Value summand;
    const char* message;
  };
  // Several of these fail partway through the range: y[i + 1] is valid for i = 1 and 2 and leaves
  // the domain at 3, and d has a value for 1 but none for 2. The terms already added must not hide
  // the fault, and the message names the index at which it occurred.
  const FaultCase cases[] = {
      {bin("*", at("y", {ref("i")}), at("y", {ref("i")})), "Unsupported nonlinear term: y[i] * y[i] multiplies"},
      {bin("/", at("y", {ref("i")}), bin("-", name("i"), name("i"))), "Division by zero"},
      {at("y", {bin("+", ref("i"), lit(1))}), "Index [4] for 'y' is out of declared domain"},
      {at("zz", {ref("i")}), "Parameter or variable 'zz' with indices [1] not found in environment."},
      {name("zz"), "Parameter or variable 'zz' with indices None not found in environment."},
      {bin("<", at("y", {ref("i")}), num(1)), "Non-ground boolean comparison outside constraint build context"},
      {bin("*", at("d", {ref("i")}), at("y", {ref("i")})), "Parameter 'd' has no value for index [2]"},
      {at("d", {ref("i")}), "Parameter 'd' has no value for index [2]"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(host::repr(c.summand));
    std::string message = fault(sum({iter("i", range(1, 3))}, c.summand));
    EXPECT_TRUE(message.starts_with(c.message)) << message;
  }
  // The same gap read outside a sum gives the same message.
  EXPECT_TRUE(fault(at("d", {lit(2)})).starts_with("Parameter 'd' has no value for index [2]"));
}

TEST_F(Evaluator, FieldsComeFromTupleTypesThenRecordsThenText) {
  // a is bound to a bare tuple, whose fields have names only through a tuple type. r is bound to a
  // record, which carries its field names itself.
  EvalEnv env;
  env.set("a", Value::tuple({"x", "y"}));
  env.set("r", tree(R"({"cost": 3, "inner": {"cost": 8}})"));
  // Arc lists src and then dst, so dst is the second element, 'y'. Without a type, or with a field
  // the type does not have, the access falls back to the text a['dst'] or a['cost'].
  EXPECT_EQ(eval_text(field(typed(name("a"), "Arc"), "dst"), env), "({}, 'y')");
  EXPECT_EQ(eval_text(field(typed(name("a"), "Arc"), "cost"), env), "({}, \"a['cost']\")");
  EXPECT_EQ(eval_text(field(name("a"), "dst"), env), "({}, \"a['dst']\")");
  EXPECT_EQ(eval_text(field(name("r"), "cost"), env), "({}, 3.0)");
  // "Other" is no declared type, so the record's own field answers.
  EXPECT_EQ(eval_text(field(typed(name("r"), "Other"), "cost"), env), "({}, 3.0)");
  // The inner access yields a record, which is acceptable here because an outer access consumes
  // it. The same inner access on its own is refused at the end of this test.
  EXPECT_EQ(eval_text(field(field(name("r"), "inner"), "cost"), env), "({}, 8.0)");
  EXPECT_EQ(eval_text(field(name("x"), "cost"), env), "({}, \"x['cost']\")");
  EXPECT_EQ(eval_text(field(at("y", {lit(1)}), "cost"), env),
            "({}, \"{'type': 'indexed_name', 'name': 'y', 'dimensions': [{'type': 'number_literal_index', 'value': "
            "1}]}['cost']\")");
  // A record reaches the user only as the base of a field access.
  EXPECT_TRUE(fault(name("r"), env).starts_with("ExpressionEvaluator.eval: handler for type 'name' returned tuple "
                                                "with dict value: ({}, {'cost': 3, 'inner': {'cost': 8}}), which is "
                                                "not allowed by type signature."));
  // The result of the outermost access is the record itself, and that may not leave the evaluator
  // as a constant.
  EXPECT_TRUE(fault(field(name("r"), "inner"), env).starts_with("ExpressionEvaluator.eval: handler for type "
                                                                "'field_access' returned tuple with dict value"));
}

// Rows over a tuple set read their fields at a place kept for the span of fixed data: a
// type declared anew between spans moves its fields, and each row still reads its own tuple.
TEST_F(Evaluator, FieldsOfLoopTuplesFollowTheirTypeFromSpanToSpan) {
  // Registers the type under the same name again, which lets the test swap the order of the fields
  // while the nodes that refer to "Link" stay the same.
  auto declare_link = [&](const char* fields) {
    gen._handle_tuple_type_declaration(
        tree(std::string(R"({"type": "tuple_type", "name": "Link", "fields": )") + fields + "}"));
  };
  declare_link(R"([{"name": "k", "type": "int"}, {"name": "w", "type": "float"}])");
  // This node and the next are built once and used in all the spans below. A place remembered with
  // the node would therefore carry over if it were not tied to its span.
  const Value weight = field(typed(name("l"), "Link"), "w");
  const Value column = at("y", {node("field_access_index", {{"base", typed(name("l"), "Link")}, {"field", "k"}})});
  ExpressionEvaluator& ev = evaluator();
  // Reads one bound tuple in two ways, through the field shortcut and as an index of y, and joins
  // both answers. A dash stands for a shortcut that declined.
  auto read = [&](const Value& bound) {
    EvalEnv env;
    env.set("l", bound);
    const std::optional<double> number = ev.field_number(weight, env);
    return (number ? host::float_repr(*number) : std::string("-")) + " " + eval_text(column, env);
  };
  {
    // The data counts as fixed from here to the end of the block. Two tuples are read within the
    // span, so the second goes through a place found for the first: k is the first element and w
    // the second.
    SciPyCSCCodeGenerator::FixedData fixed(gen);
    EXPECT_EQ(read(Value::tuple({1, 2.5})), "2.5 ({'y_1': 1.0}, 0.0)");
    EXPECT_EQ(read(Value::tuple({3, 0.5})), "0.5 ({'y_3': 1.0}, 0.0)");
    EvalEnv not_a_tuple;
    not_a_tuple.set("l", 7);
    // A bound value that is no tuple is left to eval with an empty answer, whereas a tuple too
    // short for the field's place raises an IndexError.
    EXPECT_FALSE(ev.field_number(weight, not_a_tuple));
    EvalEnv short_tuple;
    short_tuple.set("l", Value::tuple({2}));
    EXPECT_THROW(ev.field_number(weight, short_tuple), host::IndexError);
  }
  // Declared between two spans, so w is now first and k second. Using the old places on (1.5, 2)
  // would give 2 as the weight and 1.5 as the index of y.
  declare_link(R"([{"name": "w", "type": "float"}, {"name": "k", "type": "int"}])");
  {
    SciPyCSCCodeGenerator::FixedData fixed(gen);
    EXPECT_EQ(read(Value::tuple({1.5, 2})), "1.5 ({'y_2': 1.0}, 0.0)");
  }
  // Outside a span nothing may be taken as fixed, and the field is still found in its new place.
  EXPECT_EQ(read(Value::tuple({0.25, 1})), "0.25 ({'y_1': 1.0}, 0.0)");
}

// An index is a key into sets and data, so whole floats become integers here and an expression
// that cannot be computed becomes text instead of a linear form.
TEST_F(Evaluator, IndexExpressionsGiveKeyValues) {
  ExpressionEvaluator& ev = evaluator();
  // i holds a whole float to check that it becomes the key 2, and member holds a text that looks
  // like a number, to check that a bound text stays '02'.
  EvalEnv env;
  env.set("i", Value(2.0));
  env.set("k", Value("c"));
  env.set("member", Value("02"));
  struct IndexCase {
    Value index;
    const char* key;
  };
  // A name without a binding falls back to a parameter (n gives 4), then to an integer if its text
  // reads as one (" 7 " gives 7), and otherwise to its own text, so "7.0" stays text. Arithmetic
  // folds for whole operands, 1.0 + 1 giving 2, while 2.5 * 2 is written out as '(2.5 * 2)'. A
  // node of an unknown kind uses its name through the bindings but not through the parameters: k
  // gives 'c' and n gives 'n'.
  const IndexCase cases[] = {
      {lit(3.0), "3"},
      {lit(2.5), "2.5"},
      {ref("i"), "2"},
      {name("i"), "2"},
      {ref("unbound"), "'unbound'"},
      {ref("member"), "'02'"},
      {ref(" 7 "), "7"},
      {ref("7.0"), "'7.0'"},
      {ref("n"), "4"},
      {bin("+", lit(2), lit(3)), "5"},
      {bin("-", lit(7), lit(10)), "-3"},
      {bin("*", lit(4), lit(2)), "8"},
      {bin("+", lit(1.0), lit(1)), "2"},
      {bin("+", ref("j"), lit(1)), "'(j + 1)'"},
      {bin("*", lit(2.5), lit(2)), "'(2.5 * 2)'"},
      {bin("/", lit(5), lit(2.5)), "'(5 / 2.5)'"},
      {neg(lit(3)), "-3"},
      {neg(lit(4.0)), "-4"},
      {neg(ref("k")), "'-(c)'"},
      {neg(bin("+", ref("j"), lit(1))), "'-((j + 1))'"},
      {list_fn("minl", {num(3), num(1), num(2)}), "1"},
      {list_fn("maxl", {num(2.5), num(1)}), "2.5"},
      {tuple_of({lit(1), ref("k"), tuple_of({lit(2)}), Value("plain")}), "(1, 'c', (2,), 'plain')"},
      {num(4.0), "4"},
      {node("name_reference_index", {}), "None"},
      {node("other", {{"name", "k"}}), "'c'"},
      {node("other", {{"name", "n"}}), "'n'"},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(host::repr(c.index));
    // Called on the evaluator directly, since the general entry would turn integer constants into
    // floats.
    EXPECT_EQ(host::repr(ev._eval_index_expr(c.index, env).constant), c.key);
  }
  // Division names no member: the front end's refusal, in its words.
  EXPECT_EQ(semantic_message([&] { ev._eval_index_expr(bin("/", lit(7), lit(2)), env); }),
            "Unsupported index expression type: division");
  // Negation accepts numbers and texts; the key of an empty tuple is neither.
  EXPECT_THROW(ev._eval_index_expr(neg(tuple_of({})), env), host::TypeError);
  EXPECT_THROW(ev._eval_index_expr(node("binop", {{"left", Value(1)}, {"right", lit(2)}, {"op", "+"}}), env),
               host::TypeError);
  // A node without a type is reported with None in the message. FAIL marks the case where no error
  // is raised at all.
  try {
    ev._eval_index_expr(Value::dict(), env);
    FAIL();
  } catch (const SemanticError& e) {
    EXPECT_TRUE(e.message().starts_with("Unsupported index expression type: None"));
  }
}

// a implies b is read as (not a) or b, so implications need no evaluation rules of their own.
TEST_F(Evaluator, ImplicationsAreRewrittenIntoDisjunctions) {
  ExpressionEvaluator& ev = evaluator();
  // Kept in variables so that the rewritten tree can be checked for holding these very nodes.
  Value a = num(1);
  Value b = num(0);
  Value implication = logic("implies", a, b);
  implication.as_dict().set("sem_type", "boolean");
  Value rewritten = ev._rewrite_implies(implication);
  // The boolean sem_type of the implication is not carried over to the new nodes.
  EXPECT_EQ(host::repr(rewritten),
            "{'type': 'or', 'left': {'type': 'not', 'value': {'type': 'number', 'value': 1}}, "
            "'right': {'type': 'number', 'value': 0}}");
  // The operands are shared with the original tree, not copied, so changing one through either
  // tree would change both.
  EXPECT_TRUE(rewritten.at("left").at("value").is(a));
  EXPECT_TRUE(rewritten.at("right").is(b));
  // A new node is built on each call; the rewriting itself keeps nothing.
  EXPECT_FALSE(ev._rewrite_implies(implication).is(rewritten));
  // Only kinds with a handler of their own appear in the table. Implications have none because
  // they are rewritten first, and texts and index literals are read in another way.
  EXPECT_TRUE(ExpressionEvaluator::_get_handler(tree::NodeKind::Number) == &ExpressionEvaluator::_eval_number);
  for (const char* none : {"string_literal", "number_literal_index", "implies", "", "aux_var"})
    EXPECT_TRUE(ExpressionEvaluator::_get_handler(tree::kind_named(none)) == nullptr) << none;
}

TEST_F(Evaluator, TupleTypesOfSumIteratorsComeFromTheModel) {
  ExpressionEvaluator& ev = evaluator();
  // The type of an iterator is found by searching the model for a sum that binds it. This puts one
  // such sum, over r in Arcs, into the constraints; the set's declaration then leads to Arc.
  gen.ast.as_dict().set("constraints", Value::list({node("constraint", {{"left", sum({iter("r", node("named_range", {{"name", "Arcs"}}))}, num(1))}})}));
  EXPECT_EQ(ev._find_tuple_type_for_iterator(Value("r")), std::optional<std::string>("Arc"));
  EXPECT_EQ(ev._find_tuple_type_for_iterator(Value("q")), std::nullopt);
  // dst is the second field of Arc, so the second element is returned.
  EXPECT_EQ(host::repr(ev._resolve_tuple_field_access_by_index(name("r"), Value("dst"), Value::tuple({"a", "b"})).constant),
            "'b'");
  // Without a sum over it, any registered type of the tuple's length answers.
  EXPECT_EQ(host::repr(ev._resolve_tuple_field_access_by_index(name("q"), Value("src"), Value::tuple({"a", "b"})).constant),
            "'a'");
  // The type is known here, and it has no such field.
  EXPECT_THROW(ev._resolve_tuple_field_access_by_index(name("r"), Value("cost"), Value::tuple({"a", "b"})),
               SemanticError);
  // The fallback goes by length, and no declared type has a single field.
  EXPECT_THROW(ev._resolve_tuple_field_access_by_index(name("q"), Value("src"), Value::tuple({"a"})), SemanticError);
}

// Guards against evaluating a long chain of + and - by one nested call per term, which could
// exhaust the stack on models that write their sums out.
TEST_F(Evaluator, LongWrittenOutSumsNeedNoStackPerTerm) {
  Value chain = name("x");
  // Each step puts the chain so far on the left, so the tree ends up 20000 levels deep on that
  // side. Additions and subtractions alternate, 10000 of each, and cancel, which leaves x with the
  // constant 0.0.
  for (int k = 0; k < 20000; ++k) chain = bin(k % 2 ? "-" : "+", chain, num(1));
  EXPECT_EQ(eval_text(chain), "({'x': 1.0}, 0.0)");
}

}  // namespace
}  // namespace zolmo
