/*
 * Checks how comparisons in a linear model become 0/1 flag columns, and the numeric helpers that
 * work out big-M values, strict bounds, separation margins and sharing keys. The flag tests build
 * a LogicModel, hand a comparison to truth_var as JSON text and compare the returned column with a
 * predicate over assignments. The generator keeps columns, rows, code lines and flag names between
 * requests, so a test either starts a fresh model per case or takes counts before the call it
 * measures. In each test that builds a model, build() runs before the first request. The other
 * tests call the generator's helpers directly with hand-computed results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/logic_test_support.h"
#include "host/errors.h"
#include "host/logging.h"

namespace zolmo {
namespace {

using namespace testing::nodes;
using namespace testing;

// One comparison stated twice: `node` as the JSON the generator reads and `truth` as the same
// condition in C++. The two must be edited together, because the test takes `truth` as the
// definition of what the flag has to equal.
struct FlagCase {
  const char* label;
  std::string node;
  Truth truth;
};

TEST(ComparisonTruthVar, FlagEqualsTheComparisonForEveryOperator) {
  const std::string x = ref("x"), y = ref("y");
  // The table goes beyond the four operators to forms whose constants or columns must first be
  // gathered. In "columns that cancel", x <= x + 1 leaves 0 <= 1, so the flag must be 1 for every
  // assignment. In the 2.5 case, x = 3 and y = 1 give 7.5 on both sides, so equality is really
  // reached with fractional weights.
  const std::vector<FlagCase> cases = {
      {"<=", cmp("<=", x, y), [](const Assignment& a) { return a["x"] <= a["y"]; }},
      {">=", cmp(">=", x, num(2)), [](const Assignment& a) { return a["x"] >= 2; }},
      {"==", cmp("==", x, y), [](const Assignment& a) { return a["x"] == a["y"]; }},
      {"!=", cmp("!=", x, y), [](const Assignment& a) { return a["x"] != a["y"]; }},
      {"== with constants on both sides", cmp("==", arith("+", x, num(1)), arith("-", y, num(1))),
       [](const Assignment& a) { return a["x"] + 1 == a["y"] - 1; }},
      {"!= of a weighted difference", cmp("!=", arith("*", num(2), x), arith("+", y, num(1))),
       [](const Assignment& a) { return 2 * a["x"] != a["y"] + 1; }},
      {"<= of sums", cmp("<=", arith("+", x, y), num(3)), [](const Assignment& a) { return a["x"] + a["y"] <= 3; }},
      {"columns that cancel", cmp("<=", x, arith("+", x, num(1))), [](const Assignment&) { return true; }},
      {"boolean column", cmp("!=", bref("b"), num(1)), [](const Assignment& a) { return a["b"] != 1; }},
      // Fractional weights reach the bound exactly: a margin of CONTINUOUS_SEPARATION would let the flag
      // take either value there.
      {"<= with weights of 1.5", cmp("<=", arith("+", arith("*", real("1.5"), x), arith("*", real("1.5"), y)), num(3)),
       [](const Assignment& a) { return 1.5 * a["x"] + 1.5 * a["y"] <= 3; }},
      {">= with weights in quarters",
       cmp(">=", arith("-", arith("*", real("0.5"), x), arith("*", real("0.25"), y)), real("0.25")),
       [](const Assignment& a) { return 0.5 * a["x"] - 0.25 * a["y"] >= 0.25; }},
      {"== with a weight of 2.5", cmp("==", arith("*", real("2.5"), x), arith("+", arith("*", num(5), y), real("2.5"))),
       [](const Assignment& a) { return 2.5 * a["x"] == 5 * a["y"] + 2.5; }},
      {"!= with a weight of 1.5", cmp("!=", arith("*", real("1.5"), x), real("4.5")),
       [](const Assignment& a) { return 1.5 * a["x"] != 4.5; }},
      {"<= with a bound off the lattice", cmp("<=", arith("*", real("1.5"), x), real("2.9")),
       [](const Assignment& a) { return 1.5 * a["x"] <= 2.9; }},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A model per case keeps flags and numbering from carrying over, which is why each case can
    // expect the name cmp_flag_0.
    LogicModel m;
    m.build();
    const std::string flag = m.truth_var(c.node);
    EXPECT_EQ(flag, "cmp_flag_0");
    m.expect_exact({{flag, c.truth}});
  }
}

// Texts have no linear form: a comparison the model's values decide is a column fixed to
// its truth, one per truth value.
TEST(ComparisonTruthVar, ComparisonsTheValuesDecideAreFixedColumns) {
  // "ab" sorts before "b" because its first character is the smaller one; length does not decide.
  // The pair therefore gives a true `<=` and a false `>=`.
  const std::string ab = R"({"type":"string_literal","value":"ab"})", b = R"({"type":"string_literal","value":"b"})";
  struct Decided {
    const char* label;
    std::string node;
    bool holds;
  };
  const Decided cases[] = {
      {"numbers", cmp("==", num(3), num(5)), false},
      {"texts in code-point order", cmp("<=", ab, b), true},
      {"texts against that order", cmp(">=", ab, b), false},
      {"equal texts", cmp("==", b, b), true},
  };
  for (const Decided& c : cases) {
    SCOPED_TRACE(c.label);
    LogicModel m;
    m.build();
    const std::string flag = m.truth_var(c.node);
    const bool holds = c.holds;
    m.expect_exact({{flag, [holds](const Assignment&) { return holds; }}});
    // The second request is a different comparison with the same truth, 1 == 1 or 1 != 1. Getting
    // the same column back shows that decided comparisons share by truth value and not by their
    // operands.
    EXPECT_EQ(m.truth_var(cmp(holds ? "==" : "!=", num(1), num(1))), flag);
  }
}

TEST(ComparisonTruthVar, EqualComparisonsShareOneFlagWithOneCommentLine) {
  LogicModel m;
  m.build();
  // Counted after build(), so that the difference checked below holds just the lines added by
  // truth_var.
  const std::size_t lines = m.gen.scipy_code_lines.size();
  const std::string flag = m.truth_var(cmp("==", ref("x"), ref("y")));
  const std::size_t rows = m.state.b_ub.size();
  // Swapped sides and parentheses do not make a new `==` comparison. The repeat must find the
  // existing flag and add no rows, or one truth would be encoded twice.
  EXPECT_EQ(m.truth_var(cmp("==", paren(ref("y")), ref("x"))), flag);
  EXPECT_EQ(m.state.b_ub.size(), rows);
  ASSERT_EQ(m.gen.scipy_code_lines.size(), lines + 1);
  EXPECT_EQ(m.gen.scipy_code_lines.back(), "# comparison truth var for ==");
  EXPECT_EQ(m.truth_var(cmp(">=", ref("y"), ref("x"))), "cmp_flag_1");  // a mirror is another comparison
}

TEST(ComparisonTruthVar, FlagNamesSkipNamesTheModelUses) {
  // The model itself owns a column called cmp_flag_1. The first flag can take 0, but the second
  // has to pass over 1 and become cmp_flag_2, since two columns under one name could not be told
  // apart.
  LogicModel m(R"([{"type":"dvar","name":"x","var_type":"int"},{"type":"dvar","name":"cmp_flag_1","var_type":"int"}])");
  m.build();
  EXPECT_EQ(m.truth_var(cmp("<=", ref("x"), num(1))), "cmp_flag_0");
  EXPECT_EQ(m.truth_var(cmp("<=", ref("x"), num(2))), "cmp_flag_2");
  // Names and bounds are parallel lists indexed by column position, so skipping a taken name must
  // not leave an entry in just one of them.
  EXPECT_EQ(m.gen.var_names.size(), m.gen.bounds.size());
}

TEST(ComparisonTruthVar, RefusesStrictOperatorsAndTextConstants) {
  LogicModel m;
  m.build();
  auto message = [&](const std::string& json) { return testing::full_semantic_message([&] { m.truth_var(json); }); };
  EXPECT_EQ(message(cmp("<", ref("x"), num(1))), "Not a supported comparison binop for truth var");
  // The operator text alone does not qualify a node: the same `<=` built by arith instead of cmp
  // is refused as well.
  EXPECT_EQ(message(arith("<=", ref("x"), num(1))), "Not a supported comparison binop for truth var");
  EXPECT_EQ(message(cmp("<=", ref("x"), R"({"type":"string_literal","value":"ten"})")),
            "Non-numeric term 'ten' in linear comparison; cannot linearize");
  // A refused request must leave no column behind, even when the fault lies in an operand and not
  // in the operator.
  EXPECT_EQ(m.gen.var_names.size(), m.base);
}

// JSON of a sum of `body` for i from 1 to 3. `filter` is a condition node over i; the default is
// the JSON null, which keeps all three iterations. Both arguments are pasted in as text and must
// already be valid JSON.
std::string sum_of(const std::string& body, const std::string& filter = "null") {
  return R"({"type":"sum","iterators":[{"iterator":"i","range":{"type":"range_specifier","start":)" + num(1) +
         R"(,"end":)" + num(3) + R"(}}],"index_constraint":)" + filter + R"(,"expression":)" + body + "}";
}

// A sum of n truth values equals n exactly when all of them hold, so such an equality can be
// encoded as a conjunction of the inner flags.
TEST(ComparisonTruthVar, SumOfComparisonsEqualToItsCountIsTheirConjunction) {
  LogicModel m(R"([{"type":"dvar_indexed","name":"z","var_type":"int",
                    "dimensions":[{"type":"range_index","start":{"type":"number","value":1},
                                   "end":{"type":"number","value":3}}]}])");
  m.build(2);
  const std::string z = indexed("z", at("i"));
  // The count stands on the left here and on the right in the filtered case below, so both orders
  // have to be recognised.
  const std::string all = m.truth_var(cmp("==", num(3), sum_of(cmp(">=", z, num(1)))));
  EXPECT_EQ(all, "cmp_flag_3");  // after the three inner flags
  EXPECT_EQ(m.gen.scipy_code_lines.back(), "# comparison truth var for conjunction of sum-comparisons");
  // The filter drops i = 2, leaving the iterations 1 and 3. The count to match is therefore 2, the
  // number of iterations that remain, and z[2] has no influence on the flag.
  const std::string odd = m.truth_var(
      cmp("==", sum_of(cmp("<=", z, num(1)), cmp("!=", ref("i"), num(2))), num(2)));
  const std::string z1 = m.column(indexed("z", literal_index(1))), z2 = m.column(indexed("z", literal_index(2))),
                    z3 = m.column(indexed("z", literal_index(3)));
  m.expect_exact({{all, [=](const Assignment& a) { return a[z1] >= 1 && a[z2] >= 1 && a[z3] >= 1; }},
                  {odd, [=](const Assignment& a) { return a[z1] <= 1 && a[z3] <= 1; }}});
}

// Collects the messages of one logger.
struct CapturedLog : host::logging::Handler {
  void emit(const host::logging::Record& record) override { messages.push_back(record.message); }
  std::vector<std::string> messages;
};

// The expected sizes equal 1 plus the width of the interval that covers both zero and the range of
// left minus right. For x - 5 within -5..5 that is 10 + 1 = 11; for the constant 3 - 5 = -2 it is
// 2 + 1 = 3.
TEST(BigM, SizedFromDeclaredBoundsThenCollectedOnesElseTheDefaultWithAWarning) {
  LogicModel m;
  m.build();
  auto& log = host::logging::get_logger("zolmo.test.big_m");
  auto captured = std::make_shared<CapturedLog>();
  log.add_handler(captured);
  m.gen.logger = &log;
  auto big_m = [&](const std::string& json) { return m.gen._big_m_for_comparison(tree(json)); };

  // Bounds are stored by column position, so the name is first looked up in var_indices.
  m.gen.bounds[m.gen.var_indices().as_dict().at(Value("x")).as_int()] = {Value(0), Value(10)};
  EXPECT_EQ(big_m(cmp("<=", ref("x"), num(5))), 11.0);      // -5 <= x - 5 <= 5
  EXPECT_EQ(big_m(cmp(">=", ref("x"), ref("x"))), 1.0);     // cancelled columns do not count
  EXPECT_EQ(big_m(cmp("<=", num(3), num(5))), 3.0);

  // With both declared bounds of y empty, the size depends on the collected maps. A lower bound
  // alone is not enough: the range stays open above and the default is used.
  m.gen.bounds[m.gen.var_indices().as_dict().at(Value("y")).as_int()] = {Value(), Value()};
  m.gen._collected_lbs = Value::dict({{"y", Value(0)}});
  m.gen._collected_ubs = Value::dict();
  EXPECT_EQ(big_m(cmp("<=", ref("y"), num(5))), BIG_M_DEFAULT);  // no upper bound anywhere
  m.gen._collected_ubs = Value::dict({{"y", Value(4)}});
  // With y in 0..4, y - 5 lies in -5..-1; stretched to zero its width is 5, which gives 6.
  EXPECT_EQ(big_m(cmp("<=", ref("y"), num(5))), 6.0);
  // y - 2000000 x ranges from -20000000 to 4, so the result is 20000004 + 1. It mixes a collected
  // bound for y with a declared one for x.
  EXPECT_EQ(big_m(cmp("<=", ref("y"), arith("*", num(2000000), ref("x")))), 20000000.0 + 5.0);

  ASSERT_EQ(captured->messages.size(), 1u);  // one warning per column
  EXPECT_NE(captured->messages[0].find("'y'"), std::string::npos);
  log.remove_handler(captured);
}

TEST(StrictAdjustment, MovesTheBoundaryOutOfAStrictComparison) {
  struct Row {
    const char* op;
    double rhs;
    const char* op_out;
    double rhs_out;
  };
  // Only strict operators move the bound; `<=` and `!=` come back unchanged. At 1e12 the expected
  // bound is the input itself, so there only the operator changes.
  for (const Row& r : std::vector<Row>{{"<", 5, "<=", 5 - CONTINUOUS_SEPARATION},
                                       {">", 0, ">=", CONTINUOUS_SEPARATION},
                                       {">", 3, ">=", 3 + CONTINUOUS_SEPARATION},
                                       {"<=", 3, "<=", 3.0},
                                       {"!=", 1, "!=", 1.0},
                                       {">", 1e12, ">=", 1e12}}) {
    const auto [op, rhs] = SciPyCSCCodeGenerator::_strict_adjusted_rhs(r.op, r.rhs);
    EXPECT_EQ(op, r.op_out);
    EXPECT_EQ(rhs, r.rhs_out) << r.op << " " << r.rhs;
  }
}

// `step` is the spacing of the values a form can take, as multiples of it. With step 1.5 and `>
// -2`, the multiples around the bound are -3 and -1.5, so the new bound is -1.5. Without a step
// the fixed separation is used, and non-strict operators keep even a bound that is no multiple,
// such as 3.2.
TEST(StrictAdjustment, LatticeFormsMoveToTheNearestValueBeyondTheBound) {
  struct Row {
    const char* op;
    double bound;
    std::optional<double> step;
    const char* op_out;
    double bound_out;
  };
  for (const Row& r : std::vector<Row>{{"<", 3, 1.5, "<=", 1.5},
                                       {">", 3, 1.5, ">=", 4.5},
                                       {"<", 2, 1.5, "<=", 1.5},
                                       {">", -2, 1.5, ">=", -1.5},
                                       {"<", 0.1 + 0.2, 0.1, "<=", 0.2},  // within rounding noise of 0.3
                                       {"<", 5, 1.0, "<=", 4.0},
                                       {">", 2.5, 1.0, ">=", 3.0},
                                       {"<", 5, std::nullopt, "<=", 5 - CONTINUOUS_SEPARATION},
                                       {"<=", 3.2, 1.5, "<=", 3.2},
                                       {"==", 3, 1.5, "==", 3.0}}) {
    const auto [op, bound] = SciPyCSCCodeGenerator::_strict_as_non_strict(r.op, r.bound, r.step);
    EXPECT_EQ(op, r.op_out);
    // Compared with a tolerance because a multiple of a step such as 0.1 is itself rounded.
    EXPECT_NEAR(bound, r.bound_out, 1e-12) << r.op << " " << r.bound;
  }
}

// The step is the largest number that divides all the weights: 2 for 4 and -6, 0.05 for 0.1 and
// 0.25. It exists only when the columns with weight are integral and the weights share a small
// enough denominator; 0.001 and 1/7 would need 7000. Coefficient keys may be names or column
// positions, and a form without terms has step 1.
TEST(StrictAdjustment, ValueStepsOfLinearForms) {
  LogicModel m(R"([{"type":"dvar","name":"b","var_type":"boolean"},{"type":"dvar","name":"x","var_type":"int"},
                   {"type":"dvar","name":"y","var_type":"int"},{"type":"dvar","name":"z","var_type":"float"}])");
  m.build();
  struct Case {
    const char* label;
    std::vector<std::pair<Value, double>> terms;
    std::optional<double> step;
  };
  const std::vector<Case> cases = {
      {"integer weights", {{Value("x"), 4.0}, {Value("y"), -6.0}}, 2.0},
      {"halves", {{Value("b"), 1.5}, {Value("x"), 1.5}, {Value("y"), 4.5}}, 1.5},
      {"decimals", {{Value("x"), 0.1}, {Value("y"), 0.25}}, 0.05},
      {"thirds", {{Value("x"), 1.0 / 3.0}, {Value("y"), 0.5}}, 1.0 / 6.0},
      {"columns by position", {{Value(1), 2.5}, {Value(2), 5.0}}, 2.5},
      {"no terms", {}, 1.0},
      {"a negligible term on a continuous column", {{Value("x"), 2.0}, {Value("z"), 1e-13}}, 2.0},
      {"a continuous column", {{Value("x"), 1.0}, {Value("z"), 1.0}}, std::nullopt},
      {"no small common denominator", {{Value("x"), 1.0}, {Value("y"), std::sqrt(2.0)}}, std::nullopt},
      {"denominators beyond the limit", {{Value("x"), 0.001}, {Value("y"), 1.0 / 7.0}}, std::nullopt},
      {"a name that is no column", {{Value("x"), 1.0}, {Value("p"), 1.0}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CoefMap coefs;
    for (const auto& [key, coef] : c.terms) coefs.set(key, coef);
    const std::optional<double> step = m.gen._value_step(coefs);
    // Stops the test on a mismatch, so that both optionals hold a value when they are dereferenced
    // below.
    ASSERT_EQ(step.has_value(), c.step.has_value());
    if (step) {
      EXPECT_NEAR(*step, *c.step, 1e-12);
    }
  }
}

// The margin is the smallest nonzero distance from zero that terms plus constant can reach, capped
// at 1. For x + 0.25 with integer x, the values nearest zero are 0.25 and -0.75, so it is 0.25.
TEST(StrictAdjustment, SeparationMarginIsTheNearestNonzeroValueUpToOne) {
  LogicModel m;
  m.build();
  struct Case {
    std::vector<std::pair<const char*, double>> terms;
    double constant;
    double margin;
  };
  const std::vector<Case> cases = {
      {{{"x", 1.0}, {"y", -1.0}}, 3.0, 1.0},
      {{{"x", 0.5}}, -1.0, 0.5},
      {{{"x", 1.5}, {"y", 1.5}}, -3.0, 1.0},  // a step of 1.5, within the room big-M leaves
      {{{"x", 1.5}}, -2.9, 0.1},              // 1.5 x - 2.9 is -1.4 or 0.1 near zero
      {{{"x", 1.0}}, 0.25, 0.25},
  };
  for (const Case& c : cases) {
    CoefMap coefs;
    for (const auto& [name, coef] : c.terms) coefs.set(Value(name), coef);
    EXPECT_NEAR(m.gen._separation_margin(coefs, c.constant), c.margin, 1e-12) << c.constant;
  }
  // `p` is no column of the model, so no value step can be derived and the margin falls back to
  // the fixed separation.
  CoefMap unknown;
  unknown.set(Value("p"), 1.0);
  EXPECT_EQ(m.gen._separation_margin(unknown, 0.0), CONTINUOUS_SEPARATION);
}

// Comparisons with equal keys share one flag, so a key that is too coarse would tie two different
// truths together, while one that is too fine only costs an extra column.
TEST(ComparisonKey, EqualExactlyWhenTheComparisonsMustShareAFlag) {
  LogicModel m;
  m.build();
  auto key = [&](const std::string& json, const EvalEnv& env = EvalEnv()) {
    return m.gen._comparison_key(tree(json), env);
  };
  const std::string x = ref("x"), y = ref("y");
  EXPECT_EQ(key(cmp("==", x, y)), key(cmp("==", y, x)));
  EXPECT_EQ(key(cmp("!=", x, num(1))), key(cmp("!=", num(1), x)));
  // Only `==` and `!=` ignore the order of their sides; a mirrored `<=` keeps a key of its own,
  // although it means the same.
  EXPECT_NE(key(cmp("<=", x, y)), key(cmp(">=", y, x)));
  // Parentheses vanish and a literal 3 matches 3.0, but the next check shows that the order of
  // terms inside a sum is kept.
  EXPECT_EQ(key(cmp("<=", paren(x), paren(paren(num(3))))), key(cmp("<=", x, R"({"type":"number","value":3.0})")));
  EXPECT_NE(key(cmp("<=", arith("+", x, y), num(3))), key(cmp("<=", arith("+", y, x), num(3))));
  // The same text under i = 1 and i = 2 compares y with different numbers, so the binding has to
  // be part of the key.
  EXPECT_NE(key(cmp("<=", y, ref("i")), env_of({{"i", Value(1)}})), key(cmp("<=", y, ref("i")), env_of({{"i", Value(2)}})));
  const std::string total = sum_of(ref("x"));
  // The sum binds its own i, which hides the outer one, so an outer i = 7 must not change the key.
  EXPECT_EQ(key(cmp("<=", total, num(3)), env_of({{"i", Value(7)}})), key(cmp("<=", total, num(3))));
  // An outer binding the sum does not hide does enter the key, even though the body never reads k,
  // and there 1 and 1.0 count as different, unlike number literals.
  EXPECT_NE(key(cmp("<=", total, num(3)), env_of({{"k", Value(1)}})),
            key(cmp("<=", total, num(3)), env_of({{"k", Value(1.0)}})));
  // Parts keyed by their text carry the bindings they may depend on.
  const std::string negated = R"({"type":"uminus","value":)" + indexed("cap", at("i")) + "}";
  EXPECT_NE(key(cmp("<=", negated, y), env_of({{"i", Value(1)}})), key(cmp("<=", negated, y), env_of({{"i", Value(2)}})));
}

}  // namespace
}  // namespace zolmo
