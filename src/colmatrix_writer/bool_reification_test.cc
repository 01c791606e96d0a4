/*
 * Checks how boolean expression nodes become binary columns whose rows pin each column to the
 * truth value of its expression. Most tests build a small model first, then hand it JSON nodes and
 * compare the resulting columns and rows with a truth function written by hand in C++. Further
 * tests cover the reuse of columns through structural keys, the naming and bookkeeping of new
 * columns, the node shape tests, and the rows made directly for conjunctions and disjunctions. The
 * column count right after the build, base, marks where the added columns start, so it is only
 * meaningful once build has run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/logic_test_support.h"
#include "host/errors.h"
#include "host/logging.h"
#include "host/text.h"

namespace zolmo {
namespace {

using namespace testing::nodes;
using namespace testing;

// One row of the table below: the label names the case in a failure, node is the expression as
// JSON text, and truth states the expected value without going through the generator.
struct ExactCase {
  const char* label;
  std::string node;
  Truth truth;
};

TEST(BoolReification, EveryAuxiliaryColumnTakesExactlyItsTruthValue) {
  // The second argument of atom is the value the literal compares with, so b1 holds when b is 1
  // and b0 when b is 0.
  const std::string b1 = atom(bref("b"), 1), b0 = atom(bref("b"), 0), c1 = atom(bref("c"), 1);
  const std::string x = ref("x"), y = ref("y");
  const std::vector<ExactCase> cases = {
      {"positive literal", b1, [](const Assignment& a) { return a["b"] == 1; }},
      {"negative literal", b0, [](const Assignment& a) { return a["b"] == 0; }},
      {"not", negate(b1), [](const Assignment& a) { return a["b"] == 0; }},
      {"double not", negate(negate(b1)), [](const Assignment& a) { return a["b"] == 1; }},
      {"and", both(b1, atom(bref("c"), 0)), [](const Assignment& a) { return a["b"] == 1 && a["c"] == 0; }},
      {"or", either(b0, c1), [](const Assignment& a) { return a["b"] == 0 || a["c"] == 1; }},
      {"chain of and", both(both(b1, c1), cmp(">=", x, num(2))),
       [](const Assignment& a) { return a["b"] == 1 && a["c"] == 1 && a["x"] >= 2; }},
      {"exclusive or", differ(b1, c1), [](const Assignment& a) { return a["b"] != a["c"]; }},
      {"exclusive or of comparisons", cmp("!=", cmp("<=", x, num(1)), cmp(">=", y, num(2))),
       [](const Assignment& a) { return (a["x"] <= 1) != (a["y"] >= 2); }},
      {"exclusive or of one literal with itself", differ(b1, atom(bref("b"), 1)),
       [](const Assignment&) { return false; }},
      {"equality link", cmp("==", bref("b"), both(cmp("<=", x, num(1)), cmp(">=", y, num(2)))),
       [](const Assignment& a) { return (a["b"] == 1) == (a["x"] <= 1 && a["y"] >= 2); }},
      {"equality link under or", either(cmp("==", paren(cmp("<=", x, num(1))), bref("b")), c1),
       [](const Assignment& a) { return (a["b"] == 1) == (a["x"] <= 1) || a["c"] == 1; }},
      {"equality link with a negation", cmp("==", bref("b"), negate(cmp(">=", x, num(2)))),
       [](const Assignment& a) { return (a["b"] == 1) == (a["x"] < 2); }},
      {"negated equality", negate(cmp("==", x, num(2))), [](const Assignment& a) { return a["x"] != 2; }},
      {"strict comparisons", either(cmp("<", x, y), cmp(">", arith("+", x, y), num(4))),
       [](const Assignment& a) { return a["x"] < a["y"] || a["x"] + a["y"] > 4; }},
      {"negated inequality", negate(cmp("!=", x, y)), [](const Assignment& a) { return a["x"] == a["y"]; }},
      {"implication", implies(cmp(">=", x, num(2)), b1),
       [](const Assignment& a) { return a["x"] < 2 || a["b"] == 1; }},
      {"implication from an equality", implies(cmp("==", x, y), atom(bref("c"), 0)),
       [](const Assignment& a) { return a["x"] != a["y"] || a["c"] == 0; }},
      {"and of two equal comparisons", both(cmp("<=", x, y), cmp("<=", x, y)),
       [](const Assignment& a) { return a["x"] <= a["y"]; }},
      {"literal over an integer column", atom(x, 1), [](const Assignment& a) { return a["x"] == 1; }},
      {"parenthesised disjunction", paren(either(b1, cmp("<=", arith("+", x, y), num(3)))),
       [](const Assignment& a) { return a["b"] == 1 || a["x"] + a["y"] <= 3; }},
  };
  for (const ExactCase& c : cases) {
    // All cases run through the same expectation, so without the label a failure would not tell
    // which expression broke.
    SCOPED_TRACE(c.label);
    // A fresh model for each case keeps the columns and rows of one expression from being reused
    // by the next, since equal structures share a column within a model.
    LogicModel m;
    m.build();
    const std::string column = m.reify(c.node);
    m.expect_exact({{column, c.truth}});
  }
}

// A literal that asks for the value 1 needs no column of its own: the variable's column already is
// its truth value.
TEST(BoolReification, LiteralsNameTheVariableColumnWhicheverSideItStandsOn) {
  LogicModel m;
  m.build();
  EXPECT_EQ(m.reify(atom(bref("b"), 1)), "b");
  // The operands are swapped by hand here, and the number is the float 1.0, so both the side and
  // the numeric kind must not matter.
  const std::string one_eq_b = R"({"type":"constraint","op":"==","left":{"type":"number","value":1.0},"right":)" +
                               bref("b") + "}";
  EXPECT_EQ(m.reify(one_eq_b), "b");
  // Still the count from the build, so neither literal above added a column.
  EXPECT_EQ(m.gen.var_names.size(), m.base);
  // For a literal on 0 the pair names the plain column and carries -1 as the sign, which leaves
  // the negation to the caller instead of creating a column.
  EXPECT_EQ(m.gen._atomic_bool_var(tree(atom(bref("c"), 0)), EvalEnv()), (std::pair<std::string, int>{"c", -1}));
}

TEST(BoolReification, RepeatedExpressionsShareOneColumnAndAddNoRows) {
  LogicModel m;
  m.build();
  const std::string expr = either(atom(bref("b"), 1), cmp("<=", ref("x"), num(2)));
  const std::string first = m.reify(expr);
  // Both counts are taken after the first reification, so the comparisons further down see only
  // what the repeats add.
  const std::size_t columns = m.gen.var_names.size();
  const std::size_t rows = m.state.b_ub.size() + m.state.b_eq.size();
  EXPECT_EQ(m.reify(expr), first);                                       // another node, same structure
  EXPECT_EQ(m.reify(paren(either(cmp("<=", ref("x"), num(2)), atom(bref("b"), 1)))), first);  // commuted
  EXPECT_EQ(m.gen._bool_expr_var(m.kept.front(), EvalEnv(), m.ctx), first);  // the same node again
  EXPECT_EQ(m.gen.var_names.size(), columns);
  EXPECT_EQ(m.state.b_ub.size() + m.state.b_eq.size(), rows);

  // A negation is made once per column, by literals and by "not" alike.
  const std::string negative = m.reify(atom(bref("c"), 0));
  // Asking for c == 0 and negating c == 1 are different nodes with one meaning, and both must end
  // at the same column.
  EXPECT_EQ(m.reify(negate(atom(bref("c"), 1))), negative);
}

// A forall body is one node evaluated under many bindings. A column remembered by node alone would
// give iteration 2 the column of iteration 1, tied to the wrong variables.
TEST(BoolReification, ColumnsAreNotHandedFromOneForallIterationToTheNext) {
  // The ranges run to 3 although the loop stops at 2, because the body also reads p[i + 1], which
  // is p[3] in the last iteration.
  LogicModel m(R"([{"type":"dvar_indexed","name":"p","var_type":"boolean",
                    "dimensions":[{"type":"range_index","start":{"type":"number","value":1},
                                   "end":{"type":"number","value":3}}]},
                   {"type":"dvar_indexed","name":"q","var_type":"boolean",
                    "dimensions":[{"type":"range_index","start":{"type":"number","value":1},
                                   "end":{"type":"number","value":3}}]},
                   {"type":"dvar","name":"y","var_type":"int"},
                   {"type":"parameter_external_explicit_indexed","name":"cap",
                    "dimensions":[{"type":"range_index","start":{"type":"number","value":1},
                                   "end":{"type":"number","value":3}}]}])",
              R"({"cap":[1,2,3]})");
  m.build();
  const std::string p = indexed("p", at("i"), true), q = indexed("q", at("i"), true);
  // One node of each kind, met once per iteration as a forall body is.
  const Value exclusive = m.keep(differ(atom(p, 1), atom(q, 1)));
  const Value implication = m.keep(implies(atom(p, 1), atom(q, 0)));
  // The data sets cap[i] to i, which is why the expected truth below can compare y with i itself.
  const Value below_cap = m.keep(cmp("<=", ref("y"), indexed("cap", at("i"))));
  // This reads -cap[i] <= y - 3, with the data on the left under a negation: for i = 1 it holds
  // from y = 2 on, for i = 2 from y = 1 on.
  const Value negated_cap = m.keep(cmp("<=", R"({"type":"uminus","value":)" + indexed("cap", at("i")) + "}",
                                        arith("-", ref("y"), num(3))));
  const Value next_p = m.keep(atom(indexed("p", arith("+", at("i"), literal_index(1)), true), 1));

  std::vector<std::pair<std::string, Truth>> checks;
  std::vector<std::string> seen;
  for (int i = 1; i <= 2; ++i) {
    const EvalEnv env = env_of({{"i", Value(i)}});
    // The expected column names are resolved with literal indices, independently of the binding of
    // i that the nodes under test rely on.
    const std::string pi = m.column(indexed("p", literal_index(i))), qi = m.column(indexed("q", literal_index(i)));
    const std::string pn = m.column(indexed("p", literal_index(i + 1)));
    // The truth functions capture the names by value, because they run after the loop, when pi and
    // qi of the iteration are gone.
    checks.emplace_back(m.gen._bool_expr_var(exclusive, env, m.ctx),
                        [pi, qi](const Assignment& a) { return a[pi] != a[qi]; });
    checks.emplace_back(m.gen._bool_expr_var(implication, env, m.ctx),
                        [pi, qi](const Assignment& a) { return a[pi] == 0 || a[qi] == 0; });
    checks.emplace_back(m.gen._bool_expr_var(below_cap, env, m.ctx),
                        [i](const Assignment& a) { return a["y"] <= i; });
    checks.emplace_back(m.gen._bool_expr_var(negated_cap, env, m.ctx),
                        [i](const Assignment& a) { return -i <= a["y"] - 3; });
    // A positive literal yields the variable's own column, so it is compared by name: p[2] in the
    // first iteration and p[3] in the second.
    EXPECT_EQ(m.gen._bool_expr_var(next_p, env, m.ctx), pn);
  }
  // Each iteration appends four checks, so entries k and k + 4 are the same node under i = 1 and i
  // = 2, for example 0 and 4 for the exclusive or.
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NE(checks[k].first, checks[k + 4].first) << k;
  // All eight columns are checked in one model, so rows of one iteration that disturbed the other
  // would show up too.
  m.expect_exact(checks);
}

TEST(BoolReification, RefusesWhatItCannotReify) {
  LogicModel m;
  m.build();
  auto message = [&](const std::string& json) { return testing::full_semantic_message([&] { m.reify(json); }); };
  EXPECT_EQ(message("null"), "Invalid boolean expr node (not a dict): None");
  // A parenthesised node without its inner expression is reported just like a null node.
  EXPECT_EQ(message(R"({"type":"parenthesized_expression"})"), "Invalid boolean expr node (not a dict): None");
  EXPECT_EQ(message(R"({"type":"sum","iterators":[]})"),
            "Unsupported or non-resolvable boolean expression node type: sum ({'type': 'sum', 'iterators': []}) "
            "Hint: rewrite this construct using the supported Zolmo subset implemented by this compiler.");
  // A bare variable is no truth value here; it has to be written as a literal such as b == 1.
  // Searching backwards from position 0 can only match at the start, so these checks test a
  // prefix.
  EXPECT_EQ(message(bref("b")).rfind("Unsupported or non-resolvable boolean expression node type: name", 0), 0u);
  EXPECT_EQ(message(cmp("<", ref("x"), R"({"type":"string_literal","value":"two"})")).rfind("Non-numeric term", 0),
            0u);
  // Only 0 and 1 make a literal over a boolean variable; 2 is refused instead of being folded to
  // false.
  EXPECT_EQ(message(atom(bref("b"), 2)).rfind("Unsupported atomic boolean literal", 0), 0u);
  EXPECT_EQ(message(atom(bref("nope"), 1)).rfind("Unknown symbol 'nope' in a logical expression", 0), 0u);
  EXPECT_EQ(message(cmp("==", bref("ghost"), both(atom(bref("b"), 1), atom(bref("c"), 1))))
                .rfind("Unknown symbol 'ghost'", 0),
            0u);
  // A "not" without its operand surfaces as a missing key, not as a semantic message, hence the
  // separate check.
  EXPECT_THROW(m.reify(R"({"type":"not"})"), host::KeyError);
}

TEST(BoolReification, AuxVarNodesRegisterTheirColumnOnce) {
  LogicModel m;
  m.build();
  const std::string node = R"({"type":"aux_var","name":"xor_flag","sem_type":"boolean"})";
  EXPECT_EQ(m.reify(node), "xor_flag");
  // A new column has to extend several parallel lists at once: name, bounds, integrality and cost.
  // One left behind would shift the entries of later columns.
  EXPECT_EQ(m.gen.var_names.back(), Value("xor_flag"));
  EXPECT_EQ(m.gen.bounds.back()[0], Value(0));
  EXPECT_EQ(m.gen.integrality->back(), 1);
  EXPECT_EQ(m.gen.c.size(), m.gen.var_names.size());
  EXPECT_EQ(m.reify(node), "xor_flag");
  EXPECT_EQ(m.gen.var_names.size(), m.base + 1);
}

// The model already owns one name of each generated form, so both naming schemes are made to step
// over a taken name.
TEST(AuxiliaryColumns, NamesNeverCollideWithExistingColumns) {
  LogicModel m(R"([{"type":"dvar","name":"_baux1","var_type":"boolean"},
                   {"type":"dvar","name":"or_flag","var_type":"boolean"}])");
  m.build();
  EXPECT_EQ(m.gen._new_bool_aux_var(), "_baux0");
  EXPECT_EQ(m.gen._new_bool_aux_var(), "_baux2");  // the model owns _baux1
  EXPECT_EQ(m.gen._ensure_aux_binary("cmp_sum"), "cmp_sum");
  // Three entries are in the log by now (_baux0, _baux2 and cmp_sum), so the named column moves
  // the number on as well.
  EXPECT_EQ(m.gen._new_bool_aux_var(), "_baux3");  // numbered by the build's creation log
  EXPECT_EQ(m.gen._ensure_aux_binary("or_flag"), "or_flag_1");
  EXPECT_EQ(m.gen._ensure_aux_binary("or_flag"), "or_flag_2");
  // The next suffix is looked for from the last one handed out, and a taken one is passed.
  m.gen._register_binary_column("or_flag_3");
  // Suffixes 1 and 2 were handed out and 3 was registered directly, which leaves 4 as the next
  // free one.
  EXPECT_EQ(m.gen._ensure_aux_binary("or_flag"), "or_flag_4");
  // A second build restarts the numbering, yet finds the names taken.
  m.gen.aux_created.emplace();
  // With the log emptied the count starts again at 0, but _baux0 to _baux3 are all taken, so the
  // search ends at 4.
  EXPECT_EQ(m.gen._new_bool_aux_var(), "_baux4");
  // The loop below indexes bounds by column, so a length mismatch must stop the test here.
  ASSERT_EQ(m.gen.var_names.size(), m.gen.bounds.size());
  for (std::size_t col = m.base; col < m.gen.var_names.size(); ++col) {
    EXPECT_EQ(m.gen.var_indices().as_dict().at(m.gen.var_names[col]), Value(static_cast<long long>(col)));
    EXPECT_EQ(host::repr(Value::list({m.gen.bounds[col][0], m.gen.bounds[col][1]})), "[0, 1]");
  }
  EXPECT_EQ(m.gen.integrality->size(), m.gen.var_names.size());
}

// A generator without declarations starts with no columns, which lets the test set the cost and
// integrality lists by hand and watch each rule alone.
TEST(AuxiliaryColumns, CostAndIntegralityEntriesFollowTheirRules) {
  SciPyCSCCodeGenerator gen(tree(R"({"declarations":[],"constraints":[]})"));
  gen.aux_created.emplace();
  EXPECT_EQ(gen._new_bool_aux_var(), "_baux0");
  EXPECT_EQ(gen.c, std::vector<double>{0.0});  // c was shorter than the columns
  gen.c = {5.0, 6.0, 7.0};
  EXPECT_EQ(gen._new_bool_aux_var(), "_baux1");
  // This is only the second column while c was given three entries, so nothing is appended.
  EXPECT_EQ(gen.c.size(), 3u);  // already long enough
  gen.integrality.reset();
  EXPECT_EQ(gen._ensure_aux_binary("flag"), "flag");
  // The contrast to the numbered columns: c grows from 3 to 4 entries although there are only
  // three columns.
  EXPECT_EQ(gen.c.size(), 4u);  // a named column always gets its cost entry
  // After the reset the list starts anew with the entry of the new column alone; the two earlier
  // columns are not filled in.
  EXPECT_EQ(gen.integrality, std::vector<int>{1});
}

TEST(BoolStructKey, EqualExactlyForEqualStructureUnderEqualBindings) {
  LogicModel m;
  m.build();
  auto key = [&](const std::string& json, const EvalEnv& env = EvalEnv()) {
    return m.gen._bool_struct_key(m.keep(json), env);
  };
  const std::string p = cmp("<=", ref("x"), num(3)), q = cmp(">=", ref("y"), num(1));
  EXPECT_EQ(key(atom(bref("b"), 1)), key(paren(paren(atom(bref("b"), 1)))));
  EXPECT_EQ(key(both(p, q)), key(both(q, p)));
  // The operands are the same, so the connective itself has to be part of the key.
  EXPECT_NE(key(both(p, q)), key(either(p, q)));
  // Both comparisons say the same thing, yet their keys differ: a comparison is not mirrored into
  // a common form, so the key promises equal structure and not equal meaning.
  EXPECT_NE(key(cmp("<=", ref("x"), ref("y"))), key(cmp(">=", ref("y"), ref("x"))));
  // A name bound by the environment keys as its value.
  EXPECT_EQ(key(cmp("<=", ref("x"), ref("i")), env_of({{"i", Value(2)}})),
            key(cmp("<=", ref("x"), ref("j")), env_of({{"j", Value(2.0)}})));
  // The same text under i = 2 and i = 3 states different bounds on x, so a shared key would merge
  // two different truth values.
  EXPECT_NE(key(cmp("<=", ref("x"), ref("i")), env_of({{"i", Value(2)}})),
            key(cmp("<=", ref("x"), ref("i")), env_of({{"i", Value(3)}})));
  // A node keyed by identity is the same node only under the same bindings.
  const Value bare = m.keep(both(bref("b"), bref("c")));
  EXPECT_EQ(m.gen._bool_struct_key(bare, env_of({{"i", Value(1)}})),
            m.gen._bool_struct_key(bare, env_of({{"i", Value(1)}})));
  EXPECT_NE(m.gen._bool_struct_key(bare, env_of({{"i", Value(1)}})),
            m.gen._bool_struct_key(bare, env_of({{"i", Value(2)}})));
  // The texts are identical but the nodes are two. Connectives over bare names get a key by
  // identity, so they do not match across nodes.
  EXPECT_NE(key(both(bref("b"), bref("c"))), key(both(bref("b"), bref("c"))));
}

TEST(BoolNodeTests, RecogniseTheirShapes) {
  SciPyCSCCodeGenerator gen(tree(R"({"declarations":[],"constraints":[]})"));
  const Value chain = tree(both(both(atom(bref("a"), 1), atom(bref("b"), 1)), either(bref("c"), bref("d"))));
  // Nested "and" nodes open up into one list, giving a, b and the disjunction; the "or" stays
  // whole because only the named connective is flattened.
  const host::Items leaves = gen._flatten_bool(chain, "and");
  ASSERT_EQ(leaves.size(), 3u);
  EXPECT_EQ(leaves[2].get("type"), Value("or"));
  // A missing node counts as a single leaf and does not yield an empty list.
  EXPECT_EQ(gen._flatten_bool(Value(), "or").size(), 1u);
  // This test accepts "!=" but not the strict "<", and it does not look through parentheses, so
  // callers have to unwrap first.
  EXPECT_TRUE(gen._is_linear_comparison(tree(cmp("!=", ref("x"), num(1)))));
  EXPECT_FALSE(gen._is_linear_comparison(tree(cmp("<", ref("x"), num(1)))));
  EXPECT_FALSE(gen._is_linear_comparison(tree(paren(cmp("<=", ref("x"), num(1))))));
  EXPECT_THROW(gen._is_linear_comparison(Value()), host::TypeError);
  EXPECT_FALSE(SciPyCSCCodeGenerator::_is_bool_composite_node(tree(negate(bref("b")))));
  // A negation counts as composite only when the second argument asks for it.
  EXPECT_TRUE(SciPyCSCCodeGenerator::_is_bool_composite_node(tree(negate(bref("b"))), true));
  EXPECT_FALSE(SciPyCSCCodeGenerator::_is_bool_var_node(tree(paren(bref("b")))));
}

TEST(DenseLogic, ConjunctionRowsHoldExactlyWhenEveryComparisonHolds) {
  LogicModel m;
  m.build();
  const host::Items comparisons = {tree(cmp("<=", arith("+", ref("x"), num(1)), ref("y"))),
                                   tree(cmp(">", ref("x"), num(0))), tree(cmp("==", ref("b"), num(1)))};
  m.gen._expand_and(comparisons);
  // The equality on b gives the one equality row; the other two comparisons give one inequality
  // row each.
  EXPECT_EQ(m.gen.A_eq.size(), 1u);
  EXPECT_EQ(m.gen.A_ub.size(), 2u);
  testing::expect_feasible_exactly_when(
      m.gen, testing::RowSet(m.gen.A_eq, m.gen.b_eq, m.gen.A_ub, m.gen.b_ub), m.base,
      [](const Assignment& a) { return a["x"] + 1 <= a["y"] && a["x"] > 0 && a["b"] == 1; });
  // Being unequal means lying below or above, a choice that rows which must all hold cannot
  // express, so a conjunction refuses it.
  EXPECT_THROW(m.gen._expand_and({tree(cmp("!=", ref("x"), num(0)))}), SemanticError);
}

TEST(DenseLogic, DisjunctionRowsHoldExactlyWhenOneComparisonHolds) {
  LogicModel m;
  m.build();
  const host::Items comparisons = {tree(cmp("==", ref("x"), num(3))), tree(cmp("!=", ref("y"), ref("x"))),
                                   tree(cmp("<", arith("+", ref("x"), ref("y")), num(2)))};
  m.gen._linearize_or(comparisons);
  EXPECT_EQ(m.gen.var_names[m.base], Value("or_flag"));
  // The four flags stand for x == 3, y < x, y > x and x + y < 2.
  EXPECT_EQ(m.gen.var_names.size(), m.base + 4);  // "!=" stands for two strict disjuncts
  testing::expect_feasible_exactly_when(
      m.gen, testing::RowSet(m.gen.A_eq, m.gen.b_eq, m.gen.A_ub, m.gen.b_ub), m.base, [](const Assignment& a) {
        return a["x"] == 3 || a["y"] != a["x"] || a["x"] + a["y"] < 2;
      });
}

TEST(DenseLogic, StrictComparisonsWithFractionalWeightsExcludeTheirBound) {
  // 1.5 x reaches 3 and 0.5 y reaches 0.5 exactly: a shift by 1e-6 would leave the
  // bounds themselves within the solver's tolerance.
  const std::string x = ref("x"), y = ref("y");
  LogicModel conjunction;
  conjunction.build();
  // For whole x and y this sum moves in steps of 1.5 and meets 4.5 at x + y = 3, so the strict row
  // has to admit 3 and shut out 4.5.
  const std::string halves = arith("+", arith("*", real("1.5"), x), arith("*", real("1.5"), y));
  conjunction.gen._expand_and(
      {tree(cmp("<", halves, real("4.5"))), tree(cmp(">", arith("*", real("0.5"), y), real("0.5")))});
  testing::expect_feasible_exactly_when(
      conjunction.gen,
      testing::RowSet(conjunction.gen.A_eq, conjunction.gen.b_eq, conjunction.gen.A_ub, conjunction.gen.b_ub),
      conjunction.base, [](const Assignment& a) { return 1.5 * a["x"] + 1.5 * a["y"] < 4.5 && 0.5 * a["y"] > 0.5; });
  LogicModel disjunction;
  disjunction.build();
  // The bounds are met at x = 2 and y = 1. A point such as x = 2, y = 1 therefore satisfies
  // neither disjunct, while x = 3 or y = 0 satisfies one.
  disjunction.gen._linearize_or({tree(cmp(">", arith("*", real("1.5"), x), real("3"))),
                                 tree(cmp("<", arith("*", real("0.5"), y), real("0.5")))});
  testing::expect_feasible_exactly_when(
      disjunction.gen,
      testing::RowSet(disjunction.gen.A_eq, disjunction.gen.b_eq, disjunction.gen.A_ub, disjunction.gen.b_ub),
      disjunction.base, [](const Assignment& a) { return 1.5 * a["x"] > 3 || 0.5 * a["y"] < 0.5; });
}

}  // namespace
}  // namespace zolmo
