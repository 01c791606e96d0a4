// The constraint dispatcher, tested through the whole generator: golden rows for the main
// shapes, and small integer and boolean models whose optimum is found here by enumerating
// every assignment and compared with the solved script's answer.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/test_support.h"
#include "runner/script_runner.h"
#include "host/errors.h"
#include "host/text.h"
#include "support/fault_report.h"

namespace zolmo {
namespace {

using host::Value;
using testing::tree;

// ---- model trees, written as JSON text ----

std::string num(int v) { return R"({"type":"number","value":)" + std::to_string(v) + "}"; }
// Takes the number as text so that a fraction reaches the model exactly as written: "1.5" becomes
// 1.5, where std::to_string on a double would print 1.500000. The text goes in unquoted, so it
// must be a valid JSON number.
std::string numf(const std::string& v) { return R"({"type":"number","value":)" + v + "}"; }
// Carries no sem_type, unlike bvar below. Several cases refer to a boolean variable through this
// form on purpose or by convenience, for instance var("b") in an antecedent, so a binary must also
// be handled when the reference itself is untyped.
std::string var(const std::string& n) { return R"({"type":"name","value":")" + n + R"("})"; }
// A reference to a declared boolean variable.
std::string bvar(const std::string& n) { return R"({"type":"name","value":")" + n + R"(","sem_type":"boolean"})"; }
// x[i] for an iterator i, x[3] for a literal index.
std::string at(const std::string& n, const std::string& iterator) {
  // The iterator is passed by name and resolved inside the enclosing sum or forall, so this form
  // is meaningful only under a range() that declares the same name. A string argument picks this
  // overload and an int picks the next one.
  return R"({"type":"indexed_name","name":")" + n + R"(","dimensions":[{"type":"name_reference_index","name":")" +
         iterator + R"("}]})";
}
// Names one fixed element, so it needs no surrounding iterator. Indices start at 1, as model()
// declares indexed variables over 1..count.
std::string at(const std::string& n, int index) {
  return R"({"type":"indexed_name","name":")" + n + R"(","dimensions":[{"type":"number_literal_index","value":)" +
         std::to_string(index) + "}]}";
}
// Operands are pasted in as finished JSON, which keeps the tree shape explicit: nesting the calls
// decides the grouping, and no parenthesis node appears unless paren() adds one.
std::string arith(const std::string& op, const std::string& l, const std::string& r) {
  return R"({"type":"binop","op":")" + op + R"(","left":)" + l + R"(,"right":)" + r + "}";
}
// A comparison inside an expression (a boolean binop).
std::string cmp(const std::string& op, const std::string& l, const std::string& r) {
  // Differs from st() in two ways that matter to the generator's input: the node type is binop and
  // it carries a boolean sem_type. Use this one where a truth value is read inside an expression,
  // such as a term of a count.
  return R"({"type":"binop","op":")" + op + R"(","left":)" + l + R"(,"right":)" + r + R"(,"sem_type":"boolean"})";
}
// A statement, an implication side or a logical atom.
std::string st(const std::string& op, const std::string& l, const std::string& r) {
  // Has no sem_type. The same node shape serves as a top-level statement and, in several tests, as
  // an atom below logic() or lnot(), so both spellings of an atom, this and cmp(), get exercised.
  return R"({"type":"constraint","op":")" + op + R"(","left":)" + l + R"(,"right":)" + r + "}";
}
// Builds the statement form of an implication. The expression form, whose type is "implies" and
// which can be compared with a literal, is written out by hand in the tests that need it.
std::string implies(const std::string& a, const std::string& c) {
  return R"({"type":"implication_constraint","antecedent":)" + a + R"(,"consequent":)" + c + "}";
}
// The type argument is the node type itself, "or" or "and" in these tests, and not an operator
// field as in arith() and cmp().
std::string logic(const std::string& type, const std::string& l, const std::string& r) {
  return R"({"type":")" + type + R"(","left":)" + l + R"(,"right":)" + r + R"(,"sem_type":"boolean"})";
}
std::string lnot(const std::string& v) { return R"({"type":"not","value":)" + v + R"(,"sem_type":"boolean"})"; }
// An explicit parenthesis node, as a source text with brackets would give. Most comparisons used
// as numbers here are wrapped in it, so the generator has to look through the wrapper to find the
// comparison.
std::string paren(const std::string& e) { return R"({"type":"parenthesized_expression","expression":)" + e + "}"; }
std::string lit(bool v) {
  // The std::string around the first piece is required: without it the expression would add a
  // string literal to the char pointer chosen by the conditional, which does not compile.
  return std::string(R"({"type":"boolean_literal","value":)") + (v ? "true" : "false") + R"(,"sem_type":"boolean"})";
}
// Both ends are inclusive: range("i", 1, 3) stands for i = 1, 2, 3. The result is an iterator
// entry for sum() and forall(), not an expression of its own.
std::string range(const std::string& it, int lo, int hi) {
  return R"({"iterator":")" + it + R"(","range":{"type":"range_specifier","start":)" + num(lo) + R"(,"end":)" +
         num(hi) + "}}";
}
// The default filter is the JSON word null, unquoted, so a sum without a filter still has an
// index_constraint key. A real filter is passed as a finished expression such as cmp("!=",
// var("i"), num(2)).
std::string sum(const std::string& iterator, int lo, int hi, const std::string& body,
                const std::string& filter = "null") {
  return R"({"type":"sum","iterators":[)" + range(iterator, lo, hi) + R"(],"index_constraint":)" + filter +
         R"(,"expression":)" + body + "}";
}
// Same layout as sum(), but the body sits under "constraint" and has to be a statement, so pass
// st() or implies() output and not an arithmetic expression.
std::string forall(const std::string& iterator, int lo, int hi, const std::string& body,
                   const std::string& filter = "null") {
  return R"({"type":"forall_constraint","iterators":[)" + range(iterator, lo, hi) + R"(],"index_constraint":)" +
         filter + R"(,"constraint":)" + body + "}";
}

// Declared variables with the bounds the enumeration assumes (stated as constraints, as the
// front end states declared ranges).
struct VarSpec {
  std::string name;
  std::string type;  // "int", "boolean" or "float"
  // Inclusive range. For a boolean both numbers are ignored: model() writes no bound statements
  // for it and enumerate() uses 0 and 1. For a float they bound the model, but enumeration would
  // step through whole numbers alone, so the solved cases use int and boolean variables.
  int lo = 0, hi = 1;
  int count = 0;  // > 0: indexed over 1..count
};

// Puts the comma before each part except the first, so an empty list gives an empty string and the
// caller's brackets close to a valid "[]".
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
  return out;
}

// Assembles a whole model: declarations, objective, then constraints with the bound statements
// first and the caller's statements after them. The golden-row tests rely on that order, because
// they skip the bound rows by count: two for each non-boolean scalar, and two for each element of
// an indexed variable. Adding or reordering bound statements here shifts those counts.
std::string model(const std::vector<VarSpec>& vars, const std::string& sense, const std::string& objective,
                  const std::vector<std::string>& constraints) {
  std::vector<std::string> decls, all;
  for (const VarSpec& v : vars) {
    if (v.count == 0) {
      decls.push_back(R"({"type":"dvar","name":")" + v.name + R"(","var_type":")" + v.type + R"("})");
      if (v.type != "boolean") {
        // Bounds are ordinary constraints, so each turns into a row of its own. Two integer
        // variables give four such rows, which is why many tests below call tail(..., 4).
        all.push_back(st(">=", var(v.name), num(v.lo)));
        all.push_back(st("<=", var(v.name), num(v.hi)));
      }
    } else {
      decls.push_back(R"({"type":"dvar_indexed","name":")" + v.name + R"(","var_type":")" + v.type +
                      R"(","dimensions":[{"type":"range_index","start":)" + num(1) + R"(,"end":)" + num(v.count) +
                      "}]}");
      if (v.type != "boolean") {
        // One forall per side, expanded by the generator into a row for each element: count = 3
        // gives three lower and three upper rows, hence the skip of 6 for x[1..3].
        all.push_back(forall("i", 1, v.count, st(">=", at(v.name, "i"), num(v.lo))));
        all.push_back(forall("i", 1, v.count, st("<=", at(v.name, "i"), num(v.hi))));
      }
    }
  }
  // Must stay after the loop above so that the caller's rows come last; tail() cuts from the
  // front.
  all.insert(all.end(), constraints.begin(), constraints.end());
  return R"({"declarations":[)" + join(decls) + R"(],"objective":{"type":")" + sense + R"(","expression":)" +
         objective + R"(},"constraints":[)" + join(all) + "]}";
}

// Shared by the two-variable models; it assumes that both x and y are declared by the model using
// it.
std::string xy_sum() { return arith("+", var("x"), var("y")); }

// ---- running the generator ----

struct Generated {
  std::string script;
  // Position in this list is the column index used by the rows. Declared variables come first in
  // the tests here and the generator's helper columns follow, so a test can pick the helpers by
  // skipping the declared ones.
  std::vector<std::string> columns;
  // Rows as "name:coef" terms in column order, then the relation and the right-hand side.
  std::vector<std::string> eq_rows, ub_rows;
};

// Turns a dense row into text that can be compared literally. For example 2x - y <= 2 becomes
// "x:2.0 y:-1.0 <= 2.0". A row without remaining terms keeps the blank before the relation, giving
// " == 0.0".
std::string row_text(const DenseRow& row, const std::vector<std::string>& columns, double rhs, const char* rel) {
  std::string out;
  for (const auto& [col, v] : row.entries()) {
    // Drops zeros and the rounding dust left when terms cancel, so a cancelled column does not
    // show up in the expected text.
    if (std::fabs(v) <= 1e-12) continue;
    if (!out.empty()) out += " ";
    // A column index beyond the known names prints as "?" instead of reading past the vector, and
    // the comparison then fails with readable text.
    out += (col < columns.size() ? columns[col] : "?") + ":" + host::float_repr(v);
  }
  return out + " " + rel + " " + host::float_repr(rhs);
}

// Runs the generator once and keeps what the golden tests look at. The matrices are read from the
// generator object after generate_code() has filled them, not parsed back from the script, so row
// checks need no solver run.
Generated generate(const std::string& model_json) {
  SciPyCSCCodeGenerator gen(tree(model_json), Value::dict());
  Generated out;
  out.script = gen.generate_code();
  // Has to come before the two loops below, since row_text() looks up its column names in this
  // list.
  for (const Value& n : gen.var_names) out.columns.push_back(n.as_str());
  for (std::size_t i = 0; i < gen.A_eq.size(); ++i)
    out.eq_rows.push_back(row_text(gen.A_eq[i], out.columns, gen.b_eq[i], "=="));
  for (std::size_t i = 0; i < gen.A_ub.size(); ++i)
    out.ub_rows.push_back(row_text(gen.A_ub[i], out.columns, gen.b_ub[i], "<="));
  return out;
}

// The rows added by the statements after the variables' bound statements.
std::vector<std::string> tail(const std::vector<std::string>& rows, std::size_t skip) {
  // The clamp makes a list shorter than the skip yield an empty result in place of an iterator
  // past the end, so a generator that writes too few rows shows up as a failed comparison and not
  // as undefined behaviour.
  return std::vector<std::string>(rows.begin() + static_cast<std::ptrdiff_t>(std::min(skip, rows.size())), rows.end());
}

// ---- enumeration ----

using Assignment = std::map<std::string, int>;

// One solved model, stated twice: as JSON for the generator and as two C++ functions for the
// enumeration. The two statements are kept in step by hand. If they drift apart the test fails, or
// checks something other than its label says, although the generator is unchanged.
struct ExactCase {
  // Also becomes the test's name once its punctuation is replaced, so labels have to stay distinct
  // after that replacement.
  std::string label;
  std::vector<VarSpec> vars;
  // enumerate() compares with "minimize" and treats anything else as a maximum, while the model
  // receives the text as it stands.
  std::string sense;      // "minimize" or "maximize"
  std::string objective;  // JSON
  std::vector<std::string> constraints;
  std::function<double(const Assignment&)> value;  // the objective
  std::function<bool(const Assignment&)> holds;    // what the constraints mean
};

// gtest finds this overload through the argument's namespace and uses it when it prints a
// parameter. Without it the struct would be printed as raw bytes.
void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.label; }

// The optimum over every assignment of the declared domains, nullopt when none satisfies.
std::optional<double> enumerate(const ExactCase& c) {
  // One entry per scalar or element, with its inclusive domain. Elements get keys such as "x[2]",
  // the spelling that the indexed v() helper builds; the generator's own column for the same
  // element is called x_2, and the two never need to match.
  std::vector<std::pair<std::string, std::pair<int, int>>> slots;
  for (const VarSpec& v : c.vars) {
    const std::pair<int, int> dom = v.type == "boolean" ? std::pair{0, 1} : std::pair{v.lo, v.hi};
    if (v.count == 0)
      slots.push_back({v.name, dom});
    else
      for (int i = 1; i <= v.count; ++i) slots.push_back({v.name + "[" + std::to_string(i) + "]", dom});
  }
  // Stays empty until a satisfying assignment is found, so infeasibility is told apart from an
  // optimum of 0.
  std::optional<double> best;
  Assignment a;
  // Depth-first over the slots: level k sets slot k and recurses, and the constraints are tested
  // when all slots are set. There is no pruning, so the work is the product of the domain sizes:
  // three integers over 0..3 and one binary give 4 * 4 * 4 * 2 = 128 assignments. Keep domains
  // small when adding cases. The lambda is a named std::function because it has to call itself.
  std::function<void(std::size_t)> walk = [&](std::size_t k) {
    if (k == slots.size()) {
      if (!c.holds(a)) return;
      const double v = c.value(a);
      if (!best || (c.sense == "minimize" ? v < *best : v > *best)) best = v;
      return;
    }
    for (int v = slots[k].second.first; v <= slots[k].second.second; ++v) {
      // Overwrites the value from the previous round, so nothing has to be undone on the way back:
      // at the leaf, each slot has been set on the current path.
      a[slots[k].first] = v;
      walk(k + 1);
    }
  };
  walk(0);
  return best;
}

// Compares optima and not solutions, so a model with several optimal points is fine whichever one
// the solver returns. The other side of this is that a wrong encoding is noticed only if it
// changes the optimum, and so each case needs an objective that pushes against the constraint
// being tested.
void expect_exact(const ExactCase& c) {
  SCOPED_TRACE(c.label);
  const std::optional<double> expected = enumerate(c);
  const Generated g = generate(model(c.vars, c.sense, c.objective, c.constraints));
  // Goes all the way through: the script is generated, executed, and its result read from the
  // entry named "scipy_output", which holds the status and, for a solved model, the objective
  // value.
  const Value record = runner::run_script(g.script).results_container.get("scipy_output");
  const std::string status = record.get("status").as_str();
  // No satisfying assignment means the solver has to report infeasibility; there is no objective
  // to compare, hence the early return.
  if (!expected) {
    EXPECT_EQ(status, "INFEASIBLE") << g.script;
    return;
  }
  // Fatal on purpose: ASSERT leaves the function here, so the objective is not read from a record
  // whose status says there is no optimum. Streaming the script makes a failure show the exact
  // program that was run.
  ASSERT_EQ(status, "OPTIMAL") << g.script;
  // The solver works in floating point, so the whole or half-valued optimum may come back slightly
  // off; 1e-6 is far below the distance between two different optima of these small models.
  EXPECT_NEAR(record.get("objective_value").as_number(), *expected, 1e-6) << g.script;
}

// Uses at(), so a misspelt name throws std::out_of_range. With operator[] it would need a mutable
// map and would quietly read 0.
int v(const Assignment& a, const std::string& n) { return a.at(n); }
int v(const Assignment& a, const std::string& n, int i) { return a.at(n + "[" + std::to_string(i) + "]"); }

// x[1] + x[2] + x[3], and how many of the three pass `test`.
int sum_x(const Assignment& a) { return v(a, "x", 1) + v(a, "x", 2) + v(a, "x", 3); }
// Takes a plain function pointer, to which the lambdas without captures in the case table convert.
// Each bool adds 0 or 1. The size is fixed at three, so the model has to declare x with count 3.
int count_x(const Assignment& a, bool (*test)(int)) {
  int n = 0;
  for (int i = 1; i <= 3; ++i) n += test(v(a, "x", i));
  return n;
}

// Leaving count at 0 declares a scalar; a positive count declares elements 1..count that share the
// same bounds.
VarSpec ints(const std::string& n, int lo, int hi, int count = 0) { return {n, "int", lo, hi, count}; }
VarSpec bools(const std::string& n, int count = 0) { return {n, "boolean", 0, 1, count}; }

// ---- golden rows ----

TEST(ConstraintDispatcher, GeneralRowsMoveEveryTermLeft) {
  const Generated g = generate(
      model({{"x", "float", 0, 10}, {"y", "float", 0, 10}}, "minimize", var("x"),
            {st("<=", arith("+", arith("*", num(2), var("x")), num(3)), arith("+", var("y"), num(5))),
             st(">=", arith("+", var("x"), var("y")), num(4)), st("<", var("x"), num(3)), st("==", num(3), num(3))}));
  // Row by row: 2x + 3 <= y + 5 collects to 2x - y <= 2; x + y >= 4 is negated into -x - y <= -4,
  // as inequality rows are kept in the <= direction; and x < 3 over a float has no nearest smaller
  // value, so the bound is moved down by 1e-5 to 2.99999.
  EXPECT_EQ(tail(g.ub_rows, 4),
            (std::vector<std::string>{"x:2.0 y:-1.0 <= 2.0", "x:-1.0 y:-1.0 <= -4.0", "x:1.0 <= 2.99999"}));
  // 3 == 3 has no columns, yet its row is kept with the constant difference on the right: 0 == 0.
  EXPECT_EQ(g.eq_rows, (std::vector<std::string>{" == 0.0"}));
}

TEST(ConstraintDispatcher, StrictRowsOverIntegersRoundToTheNextInteger) {
  const Generated g =
      generate(model({ints("x", 0, 9), ints("y", 0, 9)}, "minimize", var("x"),
                     {st("<", arith("+", var("x"), var("y")), num(5)), st(">", var("x"), numf("2.5"))}));
  // x + y < 5 over integers is x + y <= 4, and x > 2.5 is x >= 3, written as -x <= -3. No small
  // tolerance appears in either right-hand side.
  EXPECT_EQ(tail(g.ub_rows, 4), (std::vector<std::string>{"x:1.0 y:1.0 <= 4.0", "x:-1.0 <= -3.0"}));
}

TEST(ConstraintDispatcher, StrictRowsOnALatticeMoveToTheNearestValueBeyondTheBound) {
  // 1.5 x + 1.5 y only takes multiples of 1.5 and 0.5 x multiples of 0.5: a shift by
  // 1e-6 would leave the bound itself within the solver's tolerance.
  const std::string halves = arith("+", arith("*", numf("1.5"), var("x")), arith("*", numf("1.5"), var("y")));
  const Generated g = generate(model({ints("x", 0, 9), ints("y", 0, 9), bools("b")}, "minimize", var("x"),
                                     {st("<", halves, num(3)), st(">", arith("*", numf("0.5"), var("x")), numf("1.2")),
                                      implies(st("==", var("b"), num(1)), st("<", halves, num(3)))}));
  // 1.5x + 1.5y < 3 has 1.5 as its largest reachable value, and 0.5x > 1.2 has 1.5 as its
  // smallest. In the implication the left side can reach 1.5 * 9 + 1.5 * 9 = 27, so the big-M is
  // 27 - 1.5 = 25.5: b = 1 leaves 1.5x + 1.5y <= 1.5, b = 0 leaves <= 27, which cuts nothing off.
  EXPECT_EQ(tail(g.ub_rows, 4), (std::vector<std::string>{"x:1.5 y:1.5 <= 1.5", "x:-0.5 <= -1.5",
                                                           "x:1.5 y:1.5 b:25.5 <= 27.0"}));
}

TEST(ConstraintDispatcher, ForallHandlesCombinationsInOrderAndKeepsTheFilter) {
  const Generated g =
      generate(model({{"x", "float", 0, 0, 3}}, "minimize", num(0),
                     {forall("i", 1, 3, st("<=", at("x", "i"), num(5)), cmp("!=", var("i"), num(2)))}));
  // Fatal because the expected rows below index into columns; fewer than three names would read
  // out of range.
  ASSERT_EQ(g.columns.size(), 3u);
  // Six bound rows are skipped, two for each of three elements. The filter i != 2 removes the
  // middle instance, so the rows for the first and third element remain, in iterator order.
  EXPECT_EQ(tail(g.ub_rows, 6),
            (std::vector<std::string>{g.columns[0] + ":1.0 <= 5.0", g.columns[2] + ":1.0 <= 5.0"}));
}

TEST(ConstraintDispatcher, InequalityAntecedentGetsAFlagAndThreeRows) {
  // x >= 5 => y <= 3 over x in [0, 10], y in [0, 8]: the non-strict antecedent also
  // switches the flag on at x = 5 (x <= 4 + 6 f for integer x).
  const Generated g = generate(model({ints("x", 0, 10), ints("y", 0, 8)}, "minimize", var("x"),
                                     {implies(st(">=", var("x"), num(5)), st("<=", var("y"), num(3))),
                                      implies(st(">", var("x"), num(5)), st("<=", var("y"), num(3)))}));
  // One flag per implication, numbered by the order of the statements. An inequality antecedent
  // needs no second helper column.
  EXPECT_EQ(g.columns, (std::vector<std::string>{"x", "y", "implication_flag_c0", "implication_flag_c1"}));
  // With f the first flag: -x + 5f <= 0 makes f = 1 imply x >= 5, x - 6f <= 4 makes f = 0 imply x
  // <= 4, and y + 5f <= 8 gives y <= 3 under the flag and y's own bound 8 without it. For x > 5
  // the second row is x - 5f <= 5 instead, so at x = 5 the flag may stay 0 and y is not
  // restricted.
  EXPECT_EQ(
      tail(g.ub_rows, 4),
      (std::vector<std::string>{"x:-1.0 implication_flag_c0:5.0 <= 0.0", "x:1.0 implication_flag_c0:-6.0 <= 4.0",
                                "y:1.0 implication_flag_c0:5.0 <= 8.0", "x:-1.0 implication_flag_c1:5.0 <= 0.0",
                                "x:1.0 implication_flag_c1:-5.0 <= 5.0", "y:1.0 implication_flag_c1:5.0 <= 8.0"}));
}

TEST(ConstraintDispatcher, EqualityAntecedentSwitchesTheFlagOnBothSides) {
  // x == 3 => y <= 4 over x in [0, 10], y in [0, 6]: rows 1 and 2 hold x at 3 under the
  // flag; a side binary lets the flag be 0 only with x <= 2 or x >= 4.
  const Generated g = generate(model({ints("x", 0, 10), ints("y", 0, 6)}, "minimize", var("x"),
                                     {implies(st("==", var("x"), num(3)), st("<=", var("y"), num(4)))}));
  EXPECT_EQ(g.columns, (std::vector<std::string>{"x", "y", "implication_flag_c0", "implication_flag_c0_side"}));
  // Write f for the flag and s for the side binary. f = 1 gives x <= 3 and x >= 3 from the first
  // two rows. With f = 0, s = 1 turns row 3 into x >= 4 and s = 0 turns row 4 into x <= 2, so x =
  // 3 is impossible unless f = 1. The last row gives y <= 4 under the flag and y <= 10 otherwise,
  // which is looser than y's own bound of 6.
  EXPECT_EQ(tail(g.ub_rows, 4), (std::vector<std::string>{
                                    "x:1.0 implication_flag_c0:7.0 <= 10.0", "x:-1.0 implication_flag_c0:7.0 <= 4.0",
                                    "x:-1.0 implication_flag_c0:-8.0 implication_flag_c0_side:8.0 <= 4.0",
                                    "x:1.0 implication_flag_c0:-8.0 implication_flag_c0_side:-8.0 <= 2.0",
                                    "y:1.0 implication_flag_c0:6.0 <= 10.0"}));
}

TEST(ConstraintDispatcher, ACancelledColumnDoesNotUnboundTheAntecedent) {
  // x + z - z == 3 => y <= 4 with z free: z cancels, so the big-M comes from x's bounds
  // as for x == 3 instead of falling back to 1e6.
  std::string with_free_z = model({ints("x", 0, 10), ints("y", 0, 6)}, "minimize", var("x"),
                                   {implies(st("==", arith("-", arith("+", var("x"), var("z")), var("z")), num(3)),
                                            st("<=", var("y"), num(4)))});
  // z has to be declared without bounds, which model() cannot do, so its declaration is spliced in
  // before the bracket that closes the declarations. As z adds no bound statements, the skip below
  // remains 4.
  with_free_z.replace(with_free_z.find("],\"objective\""), 1, R"(,{"type":"dvar","name":"z","var_type":"float"}])");
  const Generated g = generate(with_free_z);
  EXPECT_EQ(g.columns, (std::vector<std::string>{"x", "y", "z", "implication_flag_c0", "implication_flag_c0_side"}));
  // The same five rows as for the plain x == 3, with no term in z.
  EXPECT_EQ(tail(g.ub_rows, 4), (std::vector<std::string>{
                                    "x:1.0 implication_flag_c0:7.0 <= 10.0", "x:-1.0 implication_flag_c0:7.0 <= 4.0",
                                    "x:-1.0 implication_flag_c0:-8.0 implication_flag_c0_side:8.0 <= 4.0",
                                    "x:1.0 implication_flag_c0:-8.0 implication_flag_c0_side:-8.0 <= 2.0",
                                    "y:1.0 implication_flag_c0:6.0 <= 10.0"}));
}

TEST(ConstraintDispatcher, DisjunctionGetsFlagsNamedInOrderAndACoveringRow) {
  const std::string either = logic("or", cmp("<=", var("x"), num(3)), cmp(">=", var("y"), num(5)));
  const Generated g = generate(model({ints("x", 0, 9), ints("y", 0, 9)}, "minimize", var("x"),
                                     {st("==", either, num(1)), st("==", either, num(1))}));
  // The first two columns are x and y. The same disjunction is stated twice to show that a
  // repeated flag name receives a suffix, so the two statements do not share flags.
  const std::vector<std::string> flags(g.columns.begin() + 2, g.columns.end());
  EXPECT_EQ(flags, (std::vector<std::string>{"or_flag_0", "or_flag_1", "or_flag_0_1", "or_flag_1_1"}));
  // Reads as flag + flag >= 1 after negation: at least one side of the second disjunction has to
  // be switched on.
  EXPECT_EQ(g.ub_rows.back(), "or_flag_0_1:-1.0 or_flag_1_1:-1.0 <= -1.0");
}

TEST(ConstraintDispatcher, NotEqualEncodingsWriteTheirComments) {
  const Generated g =
      generate(model({bools("a"), bools("b"), ints("x", 0, 4)}, "minimize", var("x"),
                     {st("!=", bvar("a"), bvar("b")), st("!=", bvar("a"), num(0)), st("!=", var("x"), num(2)),
                      st("==", paren(cmp("==", var("x"), num(1))), lit(false))}));
  // Two binaries differ exactly when they add up to 1, so a != b needs one equality row and no
  // helper column; a != 0 likewise fixes a at 1 in the next row.
  EXPECT_EQ(tail(g.eq_rows, 0).front(), "a:1.0 b:1.0 == 1.0");
  EXPECT_EQ(g.eq_rows.at(1), "a:1.0 == 1.0");
  // The comments in the script show which encoding was chosen for each statement. They are checked
  // here because the rows alone would not tell a shortcut from the general path; changing their
  // wording breaks this test.
  for (const char* comment : {"# encoded != (boolean xor)", "# encoded != (boolean var vs literal)",
                              "# encoded != via truth var fallback", "# encoded != (NOT of ==)"})
    EXPECT_NE(g.script.find(comment), std::string::npos) << comment;
}

// The consequent's big-M is what the row needs for every value of its columns when b = 0,
// and no more: x + y <= 10 is relaxed by 10, -x <= -3 by 3.
TEST(ConstraintDispatcher, BinaryAntecedentWritesOneRowOnItsColumn) {
  const Generated g =
      generate(model({bools("b"), bools("c"), ints("x", 0, 10), ints("y", 0, 10)}, "minimize", var("x"),
                     {implies(st("==", bvar("b"), num(1)), st("==", bvar("c"), num(1))),
                      implies(st("==", num(1), bvar("b")), st("<=", bvar("c"), num(0))),
                      implies(st("==", bvar("b"), num(1)), st("<=", xy_sum(), num(10))),
                      implies(st("==", bvar("b"), num(1)), st(">", var("x"), num(2)))}));
  // Four declared variables and four columns: a binary antecedent acts as its own switch, so no
  // implication flag is created, even when the literal stands on the left as in 1 == b.
  EXPECT_EQ(g.columns.size(), 4u);
  // b = 1 gives c >= 1 in the first row and c <= 0 in the second. In the third, x + y can reach 20
  // against a limit of 10, so 10b <= 20 - x - y. In the fourth, x > 2 is x >= 3 for integers, and
  // -x + 3b <= 0 asks for x >= 3 when b = 1 and x >= 0 when b = 0.
  EXPECT_EQ(tail(g.ub_rows, 4),
            (std::vector<std::string>{"b:1.0 c:-1.0 <= 0.0", "b:1.0 c:1.0 <= 1.0",
                                      "b:10.0 x:1.0 y:1.0 <= 20.0", "b:3.0 x:-1.0 <= 0.0"}));
}

TEST(ConstraintDispatcher, CountsGetIndicatorRowsThenTruthColumns) {
  const Generated g = generate(model({ints("x", 0, 9, 3)}, "minimize", num(0),
                                     {st(">=", sum("i", 1, 3, paren(cmp(">=", at("x", "i"), num(5)))), num(2))}));
  // Early indicators cmp_sum, cmp_sum_1, cmp_sum_2 with their count row, then the
  // truth-column encoding of the same count, which decides at the boundary.
  EXPECT_EQ(std::vector<std::string>(g.columns.begin() + 3, g.columns.begin() + 6),
            (std::vector<std::string>{"cmp_sum", "cmp_sum_1", "cmp_sum_2"}));
  // Bound rows come to 6, two for each of the three elements. After them, rows 0 to 5 are the
  // indicator rows in pairs, and row 6 is the count.
  const std::vector<std::string> rows = tail(g.ub_rows, 6);
  ASSERT_GE(rows.size(), 7u);
  // Compares the prefix alone: the test fixes the signs and the columns involved but leaves the
  // size of the big-M open. The length 17 has to match the expected text exactly, so a changed
  // column name means a changed length too.
  EXPECT_EQ(rows[0].substr(0, 17), "x_1:-1.0 cmp_sum:");
  EXPECT_EQ(rows[1].substr(0, 17), "x_1:1.0 cmp_sum:-");
  // The count itself, z1 + z2 + z3 >= 2, in its negated <= form.
  EXPECT_EQ(rows[6], "cmp_sum:-1.0 cmp_sum_1:-1.0 cmp_sum_2:-1.0 <= -2.0");
  EXPECT_EQ(rows.back().substr(rows.back().size() - 8), " <= -2.0");
}

TEST(ConstraintDispatcher, BooleanTiedToACountUsesTwoThresholdRows) {
  const Generated g = generate(
      model({ints("x", 0, 9, 3), bools("b")}, "minimize", num(0),
            {st("==", var("b"), paren(cmp(">", sum("i", 1, 3, paren(cmp(">=", at("x", "i"), num(2)))), num(1))))}));
  // The early encoding ties b to "at least two": 2b - z1 - z2 - z3 <= 0, z1 + z2 + z3 - 2b <= 1
  // (the count's own truth column then ties b exactly).
  std::vector<std::string> ties;
  // Picks out the threshold rows by b's coefficient of 2 or -2, because the truth-column encoding
  // adds further rows and their position is not what is tested.
  for (const std::string& row : g.ub_rows)
    if (row.find("b:2.0") != std::string::npos || row.find("b:-2.0") != std::string::npos) ties.push_back(row);
  ASSERT_EQ(ties.size(), 2u);
  // "More than 1" is "at least 2" for a count. If b = 1, two or more indicators must be on; if b =
  // 0, the row holds anyway.
  EXPECT_EQ(ties[0], "b:2.0 cmp_sum:-1.0 cmp_sum_1:-1.0 cmp_sum_2:-1.0 <= 0.0");
  // The opposite direction: with b = 0 at most one indicator may be on, and with b = 1 the limit
  // is 1 + 2 = 3, which is all of them.
  EXPECT_EQ(ties[1], "b:-2.0 cmp_sum:1.0 cmp_sum_1:1.0 cmp_sum_2:1.0 <= 1.0");
}

TEST(ConstraintDispatcher, LiteralRowsForAndOrOfBinaryTests) {
  const std::string a1 = st("==", bvar("a"), num(1)), b0 = st("==", bvar("b"), num(0)),
                    b1 = st("==", bvar("b"), num(1));
  const Generated g =
      generate(model({bools("a"), bools("b")}, "minimize", num(0),
                     {st("==", lit(true), logic("or", a1, b0)), st("==", lit(false), logic("or", a1, b1)),
                      st("==", lit(false), logic("and", a1, b1))}));
  // a = 1 or b = 0 holds when a + (1 - b) >= 1, that is -a + b <= 0. The literal needs no flags
  // because each atom is already a 0/1 expression.
  EXPECT_EQ(g.ub_rows.front(), "a:-1.0 b:1.0 <= 0.0");
  // A disjunction that must be false needs both atoms at 0, so one equality a + b == 0 covers it.
  // The expected text contains -0.0 because the constant is negated on its way to the right-hand
  // side and float_repr keeps the sign.
  EXPECT_EQ(g.eq_rows.front(), "a:1.0 b:1.0 == -0.0");
  // A conjunction that must be false forbids both atoms at once: a + b <= 1.
  EXPECT_EQ(g.ub_rows.at(1), "a:1.0 b:1.0 <= 1.0");
}

TEST(ConstraintDispatcher, ImplicationExpressionHonoursTheOperator) {
  // The expression form of an implication, which has a truth value and can therefore stand on one
  // side of a comparison.
  const std::string imp = R"({"type":"implies","left":)" + st("==", bvar("a"), num(1)) + R"(,"right":)" +
                          st("==", bvar("b"), num(1)) + R"(,"sem_type":"boolean"})";
  // Returns the value at which the implication's truth column is fixed, as text, or an empty
  // string when it is not fixed. It takes the last column as the truth column, so a helper column
  // added after it would break this lookup.
  auto fixed_value = [&](const std::string& op, const std::string& literal) {
    const Generated g = generate(model({bools("a"), bools("b")}, "minimize", num(0), {st(op, imp, literal)}));
    std::string fixes;
    // Matches equality rows that consist of that column alone. The last three characters are the
    // right-hand side; two fixing rows would be concatenated and fail the comparison.
    for (const std::string& row : g.eq_rows)
      if (row.find(g.columns.back() + ":1.0 ==") == 0) fixes += row.substr(row.size() - 3);
    return fixes;
  };
  EXPECT_EQ(fixed_value("==", lit(true)), "1.0");
  EXPECT_EQ(fixed_value("==", num(0)), "0.0");
  // For a 0/1 truth value each comparison reduces to one of three outcomes: != true leaves 0, > 0
  // leaves 1, and <= 1 is met by both values, so no fixing row is expected.
  EXPECT_EQ(fixed_value("!=", lit(true)), "0.0");
  EXPECT_EQ(fixed_value(">", num(0)), "1.0");
  EXPECT_EQ(fixed_value("<=", num(1)), "");
}

TEST(ConstraintDispatcher, BoundsAreRecordedForTheElementOnly) {
  // Written out without model(), which would add bound statements for every element of y and so
  // hide what this test looks for. The generator is used directly because the recorded bounds are
  // not part of Generated.
  SciPyCSCCodeGenerator gen(
      tree(R"({"declarations":[{"type":"dvar_indexed","name":"y","var_type":"float","dimensions":)"
           R"([{"type":"range_index","start":)" +
           num(1) + R"(,"end":)" + num(3) +
           R"(}]},)"
           R"({"type":"dvar","name":"z","var_type":"float"}],)"
           R"("objective":{"type":"minimize","expression":)" +
           num(0) + R"(},"constraints":[)" + st(">=", at("y", 1), num(2)) + "," + st("<=", num(7), var("z")) + "]}"),
      Value::dict());
  // Fills the recorded bounds as a side effect; the returned script is not needed. The second
  // statement, 7 <= z, has the variable on the right and still has to be recorded as a lower bound
  // of 7.
  gen.generate_code();
  // y[1] >= 2 says nothing about y[2] or y[3]: no bound for the base name y.
  EXPECT_EQ(host::repr(*gen._collected_lbs), "{'y_1': 2.0, 'z': 7.0}");
}

TEST(ConstraintDispatcher, ComparisonComparedWithTrueIsLiftedInEveryForallInstance) {
  const Generated g =
      generate(model({{"x", "float", 0, 9, 2}}, "minimize", num(0),
                     {forall("i", 1, 2, st("==", paren(cmp("<=", at("x", "i"), num(3))), lit(true)))}));
  // A comparison required to be true becomes its own plain row, x_1 <= 3 and x_2 <= 3, with no
  // truth column in it. Both instances are expected, after the four bound rows of the two
  // elements.
  EXPECT_EQ(tail(g.ub_rows, 4), (std::vector<std::string>{"x_1:1.0 <= 3.0", "x_2:1.0 <= 3.0"}));
}

// ---- refusals ----

TEST(ConstraintDispatcher, StatementsItCannotReadAreRefusedNotDropped) {
  // An unknown statement type and, below, an unknown operator raise different errors. What matters
  // in both is that generation stops, since leaving the statement out would produce a script that
  // solves a different model.
  EXPECT_THROW(generate(model({ints("x", 0, 3)}, "minimize", var("x"), {R"({"type":"range_constraint"})"})),
               host::NotImplementedError);
  EXPECT_THROW(generate(model({ints("x", 0, 3)}, "minimize", var("x"), {st("=<", var("x"), num(2))})), SemanticError);
}

TEST(ConstraintDispatcher, ModelFaultsCarryTheirMessages) {
  const std::string x_decl = R"({"type":"dvar","name":"x","var_type":"int"})";
  // Inserts one declaration before x and one statement. The extra declaration has to bring its own
  // trailing comma, as nothing is added between it and x; an empty string is fine.
  auto model_with = [&](const std::string& extra_decl, const std::string& statement) {
    return R"({"declarations":[)" + extra_decl + x_decl + R"(],"objective":{"type":"minimize","expression":)" +
           var("x") + R"(},"constraints":[)" + statement + "]}";
  };
  const std::pair<std::string, std::string> cases[] = {
      {model_with(R"({"type":"parameter_external","name":"p"},)", st("<=", var("p"), var("x"))),
       "Semantic Error: Constraint references parameter with no data provided"},
      {model_with("", R"({"type":"forall_constraint","index_constraint":null,"constraint":)" +
                          st("<=", var("x"), num(3)) + "}"),
       "Semantic Error: Unsupported forall_constraint type: missing iterators"},
      {model_with("", implies(st(">=", arith("*", var("x"), var("x")), num(3)), st("<=", var("x"), num(5)))),
       "Semantic Error: Unsupported nonlinear term: x * x multiplies two expressions over decision variables, which is not linear."},
  };
  // Compares just the beginning of the message, so text added after the expected part does not
  // matter. A failed case is recorded without ending the loop, and the remaining ones still run;
  // an error of another type is not caught here and fails the whole test.
  for (const auto& [json, message] : cases) {
    try {
      generate(json);
      ADD_FAILURE() << "no error for " << message;
    } catch (const SemanticError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, message.size()), message);
    }
  }
}

// ---- exactness: the solved script against enumeration ----

class Exactness : public ::testing::TestWithParam<ExactCase> {};

TEST_P(Exactness, SolvedOptimumMatchesEnumeration) { expect_exact(GetParam()); }

// Each case is chosen so that a slip in the encoding moves the optimum. In "equality antecedent at
// its value", w is held at 2 and x + w == 4 pins x at 2, so y <= 1 must apply: the optimum is 1,
// and an encoding that lets the flag stay 0 would return 3. "A boolean unequal to itself" has no
// solution and checks the infeasible branch of expect_exact().
const ExactCase kCases[] = {
    {"!= as antecedent and as consequent",
     {ints("x", 0, 3), ints("y", 0, 3)},
     "maximize",
     xy_sum(),
     {implies(st("!=", var("x"), num(1)), st("<=", var("y"), num(2))),
      implies(st(">=", var("y"), num(1)), st("!=", var("x"), num(3)))},
     [](const Assignment& a) { return v(a, "x") + v(a, "y"); },
     [](const Assignment& a) {
       // An implication is written here as "antecedent false or consequent true". The optimum is
       // 4, at x = 1, y = 3 or x = 2, y = 2. Losing the first implication would allow x = 2, y =
       // 3, and losing the second x = 3, y = 2, both worth 5, so either slip is noticed.
       return (v(a, "x") == 1 || v(a, "y") <= 2) && (v(a, "y") < 1 || v(a, "x") != 3);
     }},
    {"truth values read as numbers in a row and in a count",
     {ints("x", 0, 3), ints("y", 0, 3)},
     "maximize",
     xy_sum(),
     {st("<=", arith("+", paren(cmp("!=", var("x"), num(2))), var("y")), num(2)),
      st("<=", arith("+", sum("i", 1, 2, paren(cmp(">=", var("x"), var("i")))), var("y")), num(3))},
     [](const Assignment& a) { return v(a, "x") + v(a, "y"); },
     [](const Assignment& a) {
       // C++ comparisons add as 0 or 1, just as the truth values do in the model; the inner
       // parentheses are needed because + binds tighter than the comparisons. At x = 3 the first
       // row reads 1 + y <= 2 and the second 2 + y <= 3, so y = 1 and the optimum is 4.
       return (v(a, "x") != 2) + v(a, "y") <= 2 && (v(a, "x") >= 1) + (v(a, "x") >= 2) + v(a, "y") <= 3;
     }},
    {"strict row over integers",
     {ints("x", 0, 4), ints("y", 0, 4)},
     "maximize",
     xy_sum(),
     {st("<", xy_sum(), num(5))},
     [](const Assignment& a) { return v(a, "x") + v(a, "y"); },
     [](const Assignment& a) { return v(a, "x") + v(a, "y") < 5; }},
    {"strict row with fractional weights",
     {ints("x", 0, 2), ints("y", 0, 2)},
     "maximize",
     xy_sum(),
     {st("<", arith("+", arith("*", numf("1.5"), var("x")), arith("*", numf("1.5"), var("y"))), num(3))},
     [](const Assignment& a) { return v(a, "x") + v(a, "y"); },
     [](const Assignment& a) { return 1.5 * v(a, "x") + 1.5 * v(a, "y") < 3; }},
    {"forall with a filter",
     {ints("x", 0, 5, 3)},
     "minimize",
     sum("i", 1, 3, at("x", "i")),
     {forall("i", 1, 3, st(">=", at("x", "i"), var("i")), cmp("!=", var("i"), num(2)))},
     sum_x,
     [](const Assignment& a) { return v(a, "x", 1) >= 1 && v(a, "x", 3) >= 3; }},
    {"zero antecedent bounds a variable below zero",
     {ints("x", 0, 3), ints("y", -3, 5)},
     "maximize",
     arith("-", var("y"), var("x")),
     {implies(st("==", var("x"), num(0)), st("<=", var("y"), num(-1)))},
     [](const Assignment& a) { return v(a, "y") - v(a, "x"); },
     [](const Assignment& a) { return v(a, "x") != 0 || v(a, "y") <= -1; }},
    {"zero antecedent over a variable that can be negative",
     {ints("x", -2, 2), ints("y", 0, 3)},
     "maximize",
     xy_sum(),
     {implies(st("==", var("x"), num(0)), st("<=", var("y"), num(1)))},
     [](const Assignment& a) { return v(a, "x") + v(a, "y"); },
     [](const Assignment& a) { return v(a, "x") != 0 || v(a, "y") <= 1; }},
    {"zero antecedent fixes a variable at zero",
     {ints("x", 0, 2), ints("y", 0, 3)},
     "maximize",
     arith("-", var("y"), var("x")),
     {implies(st("==", var("x"), num(0)), st("==", var("y"), num(0)))},
     [](const Assignment& a) { return v(a, "y") - v(a, "x"); },
     [](const Assignment& a) { return v(a, "x") != 0 || v(a, "y") == 0; }},
    {"positive antecedent forces a binary",
     {ints("x", 0, 3), bools("b")},
     "maximize",
     arith("-", var("x"), arith("*", num(2), var("b"))),
     {implies(st(">", var("x"), num(0)), st("==", var("b"), num(1)))},
     [](const Assignment& a) { return v(a, "x") - 2 * v(a, "b"); },
     [](const Assignment& a) { return v(a, "x") <= 0 || v(a, "b") == 1; }},
    {"non-negative antecedent forces a binary at zero too",
     {ints("x", 0, 3), bools("b")},
     "maximize",
     arith("*", num(-3), var("b")),
     {implies(st(">=", var("x"), num(0)), st("==", var("b"), num(1)))},
     [](const Assignment& a) { return -3 * v(a, "b"); },
     [](const Assignment& a) { return v(a, "x") < 0 || v(a, "b") == 1; }},
    {"equality antecedent at its value",
     {ints("x", 0, 4), ints("w", 2, 2), ints("y", 0, 3)},
     "maximize",
     var("y"),
     {st("==", arith("+", var("x"), var("w")), num(4)),
      implies(st("==", var("x"), num(2)), st("<=", var("y"), num(1)))},
     [](const Assignment& a) { return v(a, "y"); },
     [](const Assignment& a) { return v(a, "x") + v(a, "w") == 4 && (v(a, "x") != 2 || v(a, "y") <= 1); }},
    {"equality antecedent with a strict consequent",
     {ints("x", 0, 4), ints("y", 0, 3)},
     "maximize",
     arith("+", var("y"), arith("*", num(4), var("x"))),
     {implies(st("==", var("x"), num(4)), st("<", var("y"), num(2)))},
     [](const Assignment& a) { return v(a, "y") + 4 * v(a, "x"); },
     [](const Assignment& a) { return v(a, "x") != 4 || v(a, "y") < 2; }},
    {"non-strict antecedent at its boundary",
     {ints("x", 0, 4), ints("w", 2, 2), ints("y", 0, 3)},
     "maximize",
     var("y"),
     {st("==", arith("+", var("x"), var("w")), num(4)),
      implies(st(">=", var("x"), num(2)), st("<=", var("y"), num(1)))},
     [](const Assignment& a) { return v(a, "y"); },
     [](const Assignment& a) { return v(a, "x") + v(a, "w") == 4 && (v(a, "x") < 2 || v(a, "y") <= 1); }},
    {"strict antecedent and strict consequent",
     {ints("x", 0, 4), ints("y", 0, 3)},
     "maximize",
     arith("+", var("y"), arith("*", num(4), var("x"))),
     {implies(st(">", var("x"), num(2)), st("<", var("y"), num(2)))},
     [](const Assignment& a) { return v(a, "y") + 4 * v(a, "x"); },
     [](const Assignment& a) { return v(a, "x") <= 2 || v(a, "y") < 2; }},
    {"antecedent equal to one over a general integer",
     {ints("x", 0, 3), bools("y")},
     "maximize",
     arith("-", var("x"), var("y")),
     {implies(st("==", var("x"), num(1)), st("==", var("y"), num(1)))},
     [](const Assignment& a) { return v(a, "x") - v(a, "y"); },
     [](const Assignment& a) { return v(a, "x") != 1 || v(a, "y") == 1; }},
    {"binary antecedent bounds a general integer",
     {bools("b"), ints("x", 0, 3)},
     "maximize",
     arith("+", var("x"), var("b")),
     {implies(st("==", var("b"), num(1)), st("<=", var("x"), num(0)))},
     [](const Assignment& a) { return v(a, "x") + v(a, "b"); },
     [](const Assignment& a) { return v(a, "b") != 1 || v(a, "x") <= 0; }},
    {"binary antecedent with a strict linear consequent",
     {bools("b"), ints("x", 0, 3)},
     "maximize",
     arith("+", var("x"), arith("*", num(5), var("b"))),
     {implies(st("==", var("b"), num(1)), st("<", var("x"), num(2)))},
     [](const Assignment& a) { return v(a, "x") + 5 * v(a, "b"); },
     [](const Assignment& a) { return v(a, "b") != 1 || v(a, "x") < 2; }},
    {"conjunctive antecedent is not imposed",
     {ints("x", 0, 3), ints("y", 0, 3)},
     "maximize",
     xy_sum(),
     {implies(st("==", logic("and", cmp("<=", var("x"), num(1)), cmp("<=", var("y"), num(1))), lit(true)),
              st("<=", var("x"), num(0)))},
     [](const Assignment& a) { return v(a, "x") + v(a, "y"); },
     [](const Assignment& a) { return !(v(a, "x") <= 1 && v(a, "y") <= 1) || v(a, "x") <= 0; }},
    {"strict weighted sum of comparisons",
     {ints("x", 0, 3, 3)},
     "minimize",
     sum("i", 1, 3, at("x", "i")),
     {st(">", sum("i", 1, 3, arith("*", num(2), paren(cmp(">=", at("x", "i"), num(2))))), num(4))},
     sum_x,
     [](const Assignment& a) { return 2 * count_x(a, [](int x) { return x >= 2; }) > 4; }},
    {"strict weighted sum of comparisons with fractional weights",
     {ints("x", 0, 2, 3)},
     "maximize",
     sum("i", 1, 3, at("x", "i")),
     {st("<", sum("i", 1, 3, arith("*", numf("1.5"), paren(cmp(">=", at("x", "i"), num(1))))), num(3))},
     sum_x,
     [](const Assignment& a) { return 1.5 * count_x(a, [](int x) { return x >= 1; }) < 3; }},
    {"count of comparisons at least two",
     {ints("x", 0, 3, 3)},
     "minimize",
     sum("i", 1, 3, at("x", "i")),
     {st(">=", sum("i", 1, 3, paren(cmp(">=", at("x", "i"), num(2)))), num(2))},
     sum_x,
     [](const Assignment& a) { return count_x(a, [](int x) { return x >= 2; }) >= 2; }},
    {"count of comparisons exactly one",
     {ints("x", 0, 3, 3)},
     "maximize",
     sum("i", 1, 3, at("x", "i")),
     {st("==", sum("i", 1, 3, paren(cmp("<=", at("x", "i"), num(1)))), num(1))},
     sum_x,
     [](const Assignment& a) { return count_x(a, [](int x) { return x <= 1; }) == 1; }},
    {"count below a fraction",
     {ints("x", 0, 3, 3)},
     "minimize",
     sum("i", 1, 3, at("x", "i")),
     {st("<", sum("i", 1, 3, paren(cmp("<=", at("x", "i"), num(0)))), numf("1.5"))},
     sum_x,
     [](const Assignment& a) { return count_x(a, [](int x) { return x <= 0; }) < 1.5; }},
    {"binary equal to a count threshold",
     {ints("x", 0, 3, 3), bools("b")},
     "minimize",
     arith("-", sum("i", 1, 3, at("x", "i")), arith("*", num(5), var("b"))),
     {st("==", var("b"), paren(cmp(">=", sum("i", 1, 3, paren(cmp(">=", at("x", "i"), num(2)))), num(2))))},
     [](const Assignment& a) { return sum_x(a) - 5 * v(a, "b"); },
     [](const Assignment& a) { return v(a, "b") == (count_x(a, [](int x) { return x >= 2; }) >= 2 ? 1 : 0); }},
    {"general integer equal to a count threshold",
     {ints("x", 0, 3, 3), ints("n", 0, 2)},
     "maximize",
     arith("-", arith("*", num(4), var("n")), sum("i", 1, 3, at("x", "i"))),
     {st("==", var("n"), paren(cmp(">=", sum("i", 1, 3, paren(cmp(">=", at("x", "i"), num(2)))), num(1))))},
     [](const Assignment& a) { return 4 * v(a, "n") - sum_x(a); },
     [](const Assignment& a) { return v(a, "n") == (count_x(a, [](int x) { return x >= 2; }) >= 1 ? 1 : 0); }},
    {"binary equal to a comparison",
     {ints("x", 0, 4), bools("b")},
     "maximize",
     arith("+", arith("*", num(3), var("b")), var("x")),
     {st("==", bvar("b"), paren(cmp("<=", var("x"), num(2))))},
     [](const Assignment& a) { return 3 * v(a, "b") + v(a, "x"); },
     [](const Assignment& a) { return v(a, "b") == (v(a, "x") <= 2 ? 1 : 0); }},
    {"binary at most a comparison",
     {ints("x", 0, 4), bools("b")},
     "maximize",
     arith("+", arith("*", num(3), var("b")), var("x")),
     {st("<=", bvar("b"), paren(cmp("<=", var("x"), num(2))))},
     [](const Assignment& a) { return 3 * v(a, "b") + v(a, "x"); },
     [](const Assignment& a) { return v(a, "b") <= (v(a, "x") <= 2 ? 1 : 0); }},
    {"not-equal between integers",
     {ints("x", 2, 4)},
     "minimize",
     var("x"),
     {st("!=", var("x"), num(2))},
     [](const Assignment& a) { return v(a, "x"); },
     [](const Assignment& a) { return v(a, "x") != 2; }},
    {"a boolean unequal to itself",
     {bools("a")},
     "minimize",
     var("a"),
     {st("!=", bvar("a"), bvar("a"))},
     [](const Assignment& a) { return v(a, "a"); },
     [](const Assignment&) { return false; }},
    {"negated comparison over integers",
     {ints("x", 0, 5)},
     "minimize",
     var("x"),
     {st("==", lnot(st("<=", var("x"), num(2))), lit(true))},
     [](const Assignment& a) { return v(a, "x"); },
     [](const Assignment& a) { return !(v(a, "x") <= 2); }},
    {"comparison equal to false",
     {ints("x", 0, 5)},
     "maximize",
     var("x"),
     {st("==", paren(cmp(">=", var("x"), num(3))), lit(false))},
     [](const Assignment& a) { return v(a, "x"); },
     [](const Assignment& a) { return v(a, "x") < 3; }},
    {"disjunction of binary literals",
     {bools("a"), bools("b")},
     "minimize",
     arith("+", var("a"), var("b")),
     {st("==", lit(true), logic("or", st("==", bvar("a"), num(1)), st("==", bvar("b"), num(0))))},
     [](const Assignment& a) { return v(a, "a") + v(a, "b"); },
     [](const Assignment& a) { return v(a, "a") == 1 || v(a, "b") == 0; }},
    {"conjunction of binary literals fixed to false",
     {bools("a"), bools("b")},
     "maximize",
     arith("+", var("a"), var("b")),
     {st("==", lit(false), logic("and", st("==", bvar("a"), num(1)), st("==", bvar("b"), num(1))))},
     [](const Assignment& a) { return v(a, "a") + v(a, "b"); },
     [](const Assignment& a) { return !(v(a, "a") == 1 && v(a, "b") == 1); }},
    {"disjunction of tests of a general integer",
     {ints("x", 0, 3), bools("b")},
     "maximize",
     arith("+", var("x"), var("b")),
     {st("==", lit(false), logic("or", st("==", var("x"), num(1)), st("==", bvar("b"), num(1))))},
     [](const Assignment& a) { return v(a, "x") + v(a, "b"); },
     [](const Assignment& a) { return !(v(a, "x") == 1 || v(a, "b") == 1); }},
    {"disjunction of comparisons equal to one",
     {ints("x", 0, 4), ints("y", 0, 4)},
     "maximize",
     xy_sum(),
     {st("==", logic("or", cmp("<=", var("x"), num(1)), cmp(">=", var("y"), num(6))), num(1))},
     [](const Assignment& a) { return v(a, "x") + v(a, "y"); },
     [](const Assignment& a) { return v(a, "x") <= 1 || v(a, "y") >= 6; }},
    {"disjunction with a not-equal",
     {ints("x", 2, 3), ints("y", 0, 4)},
     "minimize",
     xy_sum(),
     {st("==", logic("or", cmp("!=", var("x"), num(2)), cmp(">=", var("y"), num(3))), num(1))},
     [](const Assignment& a) { return v(a, "x") + v(a, "y"); },
     [](const Assignment& a) { return v(a, "x") != 2 || v(a, "y") >= 3; }},
    {"conjunction of comparisons equal to one",
     {ints("x", 0, 4), ints("y", 0, 4)},
     "maximize",
     arith("-", var("x"), var("y")),
     {st("==", logic("and", cmp("<=", var("x"), num(1)), cmp(">=", var("y"), num(2))), num(1))},
     [](const Assignment& a) { return v(a, "x") - v(a, "y"); },
     [](const Assignment& a) { return v(a, "x") <= 1 && v(a, "y") >= 2; }},
    {"disjunction of comparisons equal to zero",
     {ints("x", 0, 4), ints("y", 0, 4)},
     "minimize",
     xy_sum(),
     {st("==", logic("or", cmp("<=", var("x"), num(1)), cmp(">=", var("y"), num(3))), num(0))},
     [](const Assignment& a) { return v(a, "x") + v(a, "y"); },
     [](const Assignment& a) { return !(v(a, "x") <= 1 || v(a, "y") >= 3); }},
    {"inequality antecedent with an equality consequent",
     {ints("x", 0, 3), ints("y", 0, 3), ints("z", 0, 3)},
     "maximize",
     arith("+", arith("*", num(2), var("x")), arith("+", var("y"), var("z"))),
     {implies(st(">=", xy_sum(), num(4)), st("==", var("z"), num(0)))},
     [](const Assignment& a) { return 2 * v(a, "x") + v(a, "y") + v(a, "z"); },
     [](const Assignment& a) { return v(a, "x") + v(a, "y") < 4 || v(a, "z") == 0; }},
    {"binary antecedent with an equality consequent",
     {bools("b"), ints("x", 0, 3), ints("y", 0, 3)},
     "maximize",
     arith("+", arith("*", num(4), var("b")), arith("-", var("x"), var("y"))),
     {implies(st("==", bvar("b"), num(1)), st("==", var("x"), var("y")))},
     [](const Assignment& a) { return 4 * v(a, "b") + v(a, "x") - v(a, "y"); },
     [](const Assignment& a) { return v(a, "b") != 1 || v(a, "x") == v(a, "y"); }},
    {"disjunction equal to an integer variable",
     {ints("x", 0, 4), ints("y", 0, 4), ints("n", 0, 2)},
     "maximize",
     arith("-", arith("*", num(3), var("n")), xy_sum()),
     {st("==", logic("or", cmp(">=", var("x"), num(3)), cmp(">=", var("y"), num(4))), var("n"))},
     [](const Assignment& a) { return 3 * v(a, "n") - v(a, "x") - v(a, "y"); },
     [](const Assignment& a) { return v(a, "n") == ((v(a, "x") >= 3 || v(a, "y") >= 4) ? 1 : 0); }},
    {"implication expression that must fail",
     {bools("a"), bools("b")},
     "maximize",
     var("b"),
     {st("!=",
         R"({"type":"implies","left":)" + st("==", bvar("a"), num(1)) + R"(,"right":)" + st("==", bvar("b"), num(1)) +
             R"(,"sem_type":"boolean"})",
         lit(true))},
     [](const Assignment& a) { return v(a, "b"); },
     [](const Assignment& a) { return v(a, "a") == 1 && v(a, "b") == 0; }},
    {"counts of truths compared with numbers",
     {ints("x", 0, 2, 3)},
     "minimize",
     arith("+", arith("+", at("x", 1), at("x", 2)), at("x", 3)),
     {st(">=", sum("i", 1, 2, paren(cmp("==", paren(cmp(">=", at("x", "i"), num(1))), num(1)))), num(2)),
      st("==", sum("i", 1, 3, paren(cmp("==", paren(cmp("<=", at("x", "i"), num(1))), num(0)))), num(1))},
     [](const Assignment& a) { return sum_x(a); },
     [](const Assignment& a) {
       // In the model the last part counts how often "x[i] <= 1" equals 0, which is how many
       // elements exceed 1. The cheapest assignment is 2, 1, 0 in some order that keeps x[1] and
       // x[2] at 1 or more, with a sum of 3.
       return v(a, "x", 1) >= 1 && v(a, "x", 2) >= 1 && count_x(a, [](int x) { return x > 1; }) == 1;
     }},
    {"boolean tree fixed by a literal",
     {bools("a"), bools("b")},
     "maximize",
     arith("+", var("a"), var("b")),
     {st("<=", logic("or", st("==", bvar("a"), num(1)), st("==", bvar("b"), num(1))), num(0))},
     [](const Assignment& a) { return v(a, "a") + v(a, "b"); },
     [](const Assignment& a) { return !(v(a, "a") == 1 || v(a, "b") == 1); }},
};

// Registers one test per table entry, so a failing model is reported and can be run by its own
// name.
INSTANTIATE_TEST_SUITE_P(Models, Exactness, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ExactCase>& info) {
                           // gtest accepts letters, digits and underscores in a parameter name and
                           // requires the names to be unique. Other characters become underscores,
                           // so "!= as antecedent" starts with three of them, and two labels that
                           // differ only in punctuation would collide.
                           std::string name;
                           // The cast to unsigned char in the loop body matters for characters
                           // outside ASCII: std::isalnum has undefined behaviour for negative
                           // values other than EOF.
                           for (char ch : info.param.label)
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

}  // namespace
}  // namespace zolmo
