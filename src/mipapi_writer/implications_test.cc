#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/errors.h"
#include "mipapi_writer/test_support.h"

namespace zolmo {
namespace {

using namespace testing;

// The constraints section of a model over these variables (their declared bounds are the
// variables' own).
std::vector<std::string> implication_lines(const std::string& statements) {
  std::vector<std::string> lines = constraints_section_lines(R"(dvar int x in 0..10;
dvar int y in 0..10;
dvar float z in 0..5;
dvar boolean b;
dvar boolean c;
subject to {
)" + statements + "\n}\n");
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The flag of an implication is 1 exactly when its antecedent holds: for an equality the
// rows that bind while the flag is 1 come with rows that push the sides apart while it is 0.
TEST(SolverApiImplications, AnEqualityAntecedentDecidesTheFlagBothWays) {
  EXPECT_EQ(implication_lines("x == 3 => y <= 4;"),
            (std::vector<std::string>{
                "implication_flag_c6 = model.addVar(vtype=GRB.BINARY, name='implication_flag_c6')  # 1 if antecedent "
                "True",
                "model.addConstr((x - 3) <= 1e-06 + 8.0 * (1 - implication_flag_c6), name='c6_ant_eq1')",
                "model.addConstr(-(x - 3) <= 1e-06 + 8.0 * (1 - implication_flag_c6), name='c6_ant_eq2')",
                "model.addConstr((x - 3) >= -1e-06 - 8.0 * (1 - implication_flag_c6), name='c6_ant_eq3')",
                "model.addConstr(-(x - 3) >= -1e-06 - 8.0 * (1 - implication_flag_c6), name='c6_ant_eq4')",
                "implication_sign_c6 = model.addVar(vtype=GRB.BINARY, name='implication_sign_c6')  # which side an "
                "unequal antecedent lies on",
                "model.addConstr((x - 3) >= 1.0 - 8.0 * implication_flag_c6 - 8.0 * (1 - implication_sign_c6), "
                "name='c6_ant_eq5')",
                "model.addConstr((x - 3) <= -1.0 + 8.0 * implication_flag_c6 + 8.0 * implication_sign_c6, "
                "name='c6_ant_eq6')",
                "model.addConstr(y - 4 <= 7.0 * (1 - implication_flag_c6), name='c6_cons_le')"}));
}

// Over variables without bounds (u, w int+) no big-M is exact: the flag switches an equal
// antecedent's sides by indicators, two sign binaries pick the side unequal ones lie on, and
// the consequent holds by an indicator on the flag.
TEST(SolverApiImplications, SidesWithoutBoundsAreSwitchedByIndicators) {
  const std::vector<std::string> lines = constraints_section_lines(
      "dvar int+ u;\ndvar int+ w;\nsubject to {\n  u == 3 => w != 4;\n}\n");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "implication_flag_c0 = model.addVar(vtype=GRB.BINARY, name='implication_flag_c0')  # 1 if "
                       "antecedent True",
                       "model.addGenConstrIndicator(implication_flag_c0, 1, (u - 3) <= 1e-06, name='c0_ant_eq_ind1')",
                       "model.addGenConstrIndicator(implication_flag_c0, 1, (u - 3) >= -1e-06, name='c0_ant_eq_ind2')",
                       "implication_sign_c0 = model.addVar(vtype=GRB.BINARY, name='implication_sign_c0')  # the side "
                       "above of an unequal comparison",
                       "implication_sign_below_c0 = model.addVar(vtype=GRB.BINARY, name='implication_sign_below_c0')  "
                       "# the side below of an unequal comparison",
                       "model.addConstr(implication_sign_c0 + implication_sign_below_c0 == (1 - implication_flag_c0), "
                       "name='c0_ant_eq_sides')",
                       "model.addGenConstrIndicator(implication_sign_c0, 1, (u - 3) >= 1.0, name='c0_ant_eq_above')",
                       "model.addGenConstrIndicator(implication_sign_below_c0, 1, (u - 3) <= -1.0, "
                       "name='c0_ant_eq_below')",
                       "implication_sign_ne_c0 = model.addVar(vtype=GRB.BINARY, name='implication_sign_ne_c0')  # "
                       "the side above of an unequal comparison",
                       "implication_sign_ne_below_c0 = model.addVar(vtype=GRB.BINARY, "
                       "name='implication_sign_ne_below_c0')  # the side below of an unequal comparison",
                       "model.addConstr(implication_sign_ne_c0 + implication_sign_ne_below_c0 == implication_flag_c0, "
                       "name='c0_cons_ne_sides')",
                       "model.addGenConstrIndicator(implication_sign_ne_c0, 1, (w - 4) >= 1.0, name='c0_cons_ne_above')",
                       "model.addGenConstrIndicator(implication_sign_ne_below_c0, 1, (w - 4) <= -1.0, "
                       "name='c0_cons_ne_below')",
                   }));
}

// Each implication takes the first form that fits it. Margins come from the lattice the
// sides' values lie on (1 for integers, 0.5 for halves), EPS where they lie on none, and
// big-M reaches as far as the difference of the sides goes on the side a row relaxes (both
// sides for an equality), plus that margin.
TEST(SolverApiImplications, EachShapeTakesItsForm) {
  struct Case {
    const char* statement;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"x > 5 => b == 1;", {"model.addGenConstrIndicator(b, 0, x <= 5, name='c6_indicator_contra')"}},
      {"x >= 5 => b == true;", {"model.addGenConstrIndicator(b, 0, x <= 4.0, name='c6_indicator_contra_ge')"}},
      {"x >= 2.5 => b == 1;", {"model.addGenConstrIndicator(b, 0, x <= 2.0, name='c6_indicator_contra_ge')"}},
      {"z >= 2.5 => c == 1;", {"model.addGenConstrIndicator(c, 0, z <= 2.49999, name='c6_indicator_contra_ge')"}},
      {"b == 1 => x <= y;", {"model.addGenConstrIndicator(b, 1, x <= y, name='c6_indicator')"}},
      {"b == 0 => x < y;", {"model.addGenConstrIndicator(b, 0, x <= (y) - 1.0, name='c6_indicator')"}},
      {"b >= 1 => z > y;", {"model.addGenConstrIndicator(b, 1, z >= (y) + 1e-05, name='c6_indicator')"}},
      {"x + y >= 4 => y > 2;",
       {"implication_flag_c6 = model.addVar(vtype=GRB.BINARY, name='implication_flag_c6')  # 1 if antecedent True",
        "model.addGenConstrIndicator(implication_flag_c6, 1, ((x + y) - 4) >= -1e-05, name='c6_ant_ge_ind1')",
        "model.addGenConstrIndicator(implication_flag_c6, 0, ((x + y) - 4) <= -1.0, name='c6_ant_ge_ind0')",
        "model.addConstr(y - 2 >= 1.0 - 3.0 * (1 - implication_flag_c6), name='c6_cons_gt')"}},
      {"z < 1 => y == 3;",
       {"implication_flag_c6 = model.addVar(vtype=GRB.BINARY, name='implication_flag_c6')  # 1 if antecedent True",
        "model.addGenConstrIndicator(implication_flag_c6, 1, (z - 1) <= -1e-05, name='c6_ant_lt_ind1')",
        "model.addGenConstrIndicator(implication_flag_c6, 0, (z - 1) >= 0.0, name='c6_ant_lt_ind0')",
        "model.addConstr(y - 3 <= 1e-06 + 8.0 * (1 - implication_flag_c6), name='c6_cons_eq1')",
        "model.addConstr(3 - y <= 1e-06 + 8.0 * (1 - implication_flag_c6), name='c6_cons_eq2')",
        "model.addConstr(y - 3 >= -1e-06 - 8.0 * (1 - implication_flag_c6), name='c6_cons_eq3')",
        "model.addConstr(3 - y >= -1e-06 - 8.0 * (1 - implication_flag_c6), name='c6_cons_eq4')"}},
      {"z <= 2 => x < 3;",
       {"implication_flag_c6 = model.addVar(vtype=GRB.BINARY, name='implication_flag_c6')  # 1 if antecedent True",
        "model.addGenConstrIndicator(implication_flag_c6, 1, (z - 2) <= 1e-05, name='c6_ant_le_ind1')",
        "model.addGenConstrIndicator(implication_flag_c6, 0, (z - 2) >= 2e-05, name='c6_ant_le_ind0')",
        "model.addConstr(x - 3 <= -1.0 + 8.0 * (1 - implication_flag_c6), name='c6_cons_lt')"}},
      // An unequal antecedent: the flag is 0 exactly where the sides are equal.
      {"x != 2 => b == 1;",
       {"implication_flag_c6 = model.addVar(vtype=GRB.BINARY, name='implication_flag_c6')  # 1 if antecedent True",
        "model.addConstr((x - 2) <= 1e-06 + 9.0 * implication_flag_c6, name='c6_ant_ne1')",
        "model.addConstr(-(x - 2) <= 1e-06 + 9.0 * implication_flag_c6, name='c6_ant_ne2')",
        "model.addConstr((x - 2) >= -1e-06 - 9.0 * implication_flag_c6, name='c6_ant_ne3')",
        "model.addConstr(-(x - 2) >= -1e-06 - 9.0 * implication_flag_c6, name='c6_ant_ne4')",
        "implication_sign_c6 = model.addVar(vtype=GRB.BINARY, name='implication_sign_c6')  # which side an unequal "
        "antecedent lies on",
        "model.addConstr((x - 2) >= 1.0 - 9.0 * (1 - implication_flag_c6) - 9.0 * (1 - implication_sign_c6), "
        "name='c6_ant_ne5')",
        "model.addConstr((x - 2) <= -1.0 + 9.0 * (1 - implication_flag_c6) + 9.0 * implication_sign_c6, "
        "name='c6_ant_ne6')",
        "model.addConstr(b - 1 <= 1e-06 + 2.0 * (1 - implication_flag_c6), name='c6_cons_eq1')",
        "model.addConstr(1 - b <= 1e-06 + 2.0 * (1 - implication_flag_c6), name='c6_cons_eq2')",
        "model.addConstr(b - 1 >= -1e-06 - 2.0 * (1 - implication_flag_c6), name='c6_cons_eq3')",
        "model.addConstr(1 - b >= -1e-06 - 2.0 * (1 - implication_flag_c6), name='c6_cons_eq4')"}},
      // Unequal sides lie the margin apart on the side a sign binary picks.
      {"x + y >= 4 => y != 2;",
       {"implication_flag_c6 = model.addVar(vtype=GRB.BINARY, name='implication_flag_c6')  # 1 if antecedent True",
        "model.addGenConstrIndicator(implication_flag_c6, 1, ((x + y) - 4) >= -1e-05, name='c6_ant_ge_ind1')",
        "model.addGenConstrIndicator(implication_flag_c6, 0, ((x + y) - 4) <= -1.0, name='c6_ant_ge_ind0')",
        "implication_sign_ne_c6 = model.addVar(vtype=GRB.BINARY, name='implication_sign_ne_c6')  # which side an "
        "unequal consequent lies on",
        "model.addConstr(y - 2 >= 1.0 - 9.0 * (1 - implication_flag_c6) - 9.0 * (1 - implication_sign_ne_c6), "
        "name='c6_cons_ne1')",
        "model.addConstr(y - 2 <= -1.0 + 9.0 * (1 - implication_flag_c6) + 9.0 * implication_sign_ne_c6, "
        "name='c6_cons_ne2')"}},
  };
  for (const Case& c : cases) EXPECT_EQ(implication_lines(c.statement), c.lines) << c.statement;
}

// Inside a loop the flag is one binary per pass, unnamed, and the rows sit in the loop body.
TEST(SolverApiImplications, InsideALoopEveryPassHasItsOwnFlag) {
  const std::vector<std::string> lines = implication_lines("forall(i in 1..3) x >= i => y >= i;");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "for i in range(1, 3 + 1):");
  EXPECT_EQ(lines[1],
            "    implication_flag_c6_i = model.addVar(vtype=GRB.BINARY)  # 1 if antecedent True (auto-named inside loop)");
  EXPECT_EQ(lines[2], "    model.addGenConstrIndicator(implication_flag_c6_i, 1, (x - i) >= -1e-05, name='c6_i_ant_ge_ind1')");
}

// A side built of and/or/not becomes one binary of numbered auxiliaries, their rows tying
// comparisons both ways with a margin, and the implication one row between two binaries.
TEST(SolverApiImplications, ConnectiveSidesBecomeBinariesLinkedByOneRow) {
  EXPECT_EQ(implication_lines("!(x > 2 || c == 1) => y >= 3;"),
            (std::vector<std::string>{
                "cmp_b1_c6 = model.addVar(vtype=GRB.BINARY, name='cmp_b1_c6')",
                "model.addConstr(x - 2 >= 1.0 - 9.0 * (1 - cmp_b1_c6), name='c6_reify_gt1_cmp_b1_c6' )",
                "model.addConstr(x - 2 <= 0 + 9.0 * cmp_b1_c6, name='c6_reify_gt2_cmp_b1_c6' )",
                "cmp_b2_c6 = model.addVar(vtype=GRB.BINARY, name='cmp_b2_c6')",
                "model.addConstr(c - 1 <= 1e-06 + 2.0 * (1 - cmp_b2_c6), name='c6_reify_eq1_cmp_b2_c6' )",
                "model.addConstr(1 - c <= 1e-06 + 2.0 * (1 - cmp_b2_c6), name='c6_reify_eq2_cmp_b2_c6' )",
                "model.addConstr(c - 1 >= -1e-06 - 2.0 * (1 - cmp_b2_c6), name='c6_reify_eq3_cmp_b2_c6' )",
                "model.addConstr(1 - c >= -1e-06 - 2.0 * (1 - cmp_b2_c6), name='c6_reify_eq4_cmp_b2_c6' )",
                "_reify_sign_1 = model.addVar(vtype=GRB.BINARY)",
                "model.addConstr(c - 1 >= 1.0 - 2.0 * cmp_b2_c6 - 2.0 * (1 - _reify_sign_1), "
                "name='c6_reify_eq5_cmp_b2_c6' )",
                "model.addConstr(c - 1 <= -1.0 + 2.0 * cmp_b2_c6 + 2.0 * _reify_sign_1, name='c6_reify_eq6_cmp_b2_c6' )",
                "or_b3_c6 = model.addVar(vtype=GRB.BINARY, name='or_b3_c6')",
                "model.addConstr(or_b3_c6 >= cmp_b1_c6, name='c6_or1_or_b3_c6' )",
                "model.addConstr(or_b3_c6 >= cmp_b2_c6, name='c6_or2_or_b3_c6' )",
                "model.addConstr(or_b3_c6 <= cmp_b1_c6 + cmp_b2_c6, name='c6_or3_or_b3_c6' )",
                "not_b4_c6 = model.addVar(vtype=GRB.BINARY, name='not_b4_c6')",
                "model.addConstr(not_b4_c6 + or_b3_c6 == 1, name='c6_notlink_not_b4_c6' )",
                "cmp_b5_c6 = model.addVar(vtype=GRB.BINARY, name='cmp_b5_c6')",
                "model.addConstr(y - 3 >= 0 - 8.0 * (1 - cmp_b5_c6), name='c6_reify_ge1_cmp_b5_c6' )",
                "model.addConstr(y - 3 <= -1.0 + 8.0 * cmp_b5_c6, name='c6_reify_ge2_cmp_b5_c6' )",
                "model.addConstr(not_b4_c6 <= cmp_b5_c6, name='c6_impl_bin')"}));
  // The numbers of the auxiliaries run on from one implication to the next.
  const std::vector<std::string> two = implication_lines("(b == 1 && c == 1) => x >= 1; (b == 1 || c == 1) => y >= 1;");
  EXPECT_EQ(two.back(), "model.addConstr(or_b7_c7 <= cmp_b8_c7, name='c7_impl_bin')");
}

// A side that is an implication (a => b => x <= 1 reads a => (b => x <= 1)) or a boolean
// variable standing alone is a truth like a connective: a binary linked to the other side's
// by one row.
TEST(SolverApiImplications, ImplicationsAndBooleansAsSides) {
  // The inner implication holds where c is 0 or x <= 1 holds.
  const std::vector<std::string> chained = implication_lines("b => c => x <= 1;");
  ASSERT_GE(chained.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(chained.end() - 4, chained.end()),
            (std::vector<std::string>{
                "model.addConstr(_cmp_expr_1 >= (1 - c), name='aux_or1__cmp_expr_1' )",
                "model.addConstr(_cmp_expr_1 >= _cmp_expr_2, name='aux_or2__cmp_expr_1' )",
                "model.addConstr(_cmp_expr_1 <= (1 - c) + _cmp_expr_2, name='aux_or3__cmp_expr_1' )",
                "model.addConstr(cmp_b1_c6 <= _cmp_expr_1, name='c6_impl_bin')"}));
  EXPECT_EQ(implication_lines("(b => x >= 2) => c == 1;").back(),
            "model.addConstr(_cmp_expr_1 <= cmp_b1_c6, name='c6_impl_bin')");
}

// A side that is no comparison (which the front end never hands over) is refused before
// anything of its statement is written.
TEST(SolverApiImplications, SidesWithoutAnEncodingAreRefused) {
  const frontend::CheckedModel checked = frontend::OPLCompiler().check(R"(dvar int x in 0..10;
dvar int y in 0..10;
subject to {
  x >= 3 => y <= 4;
}
)",
                                                                       std::nullopt);
  checked.tree.at("constraints").items().back().as_dict().set(Value("antecedent"),
                                                             json_tree(R"({"type": "name", "value": "x"})"));
  GurobiCodeGenerator gen(checked.tree, checked.data);
  EXPECT_EQ(error_text<host::ValueError>([&] { gen.generate_code(); }),
            "Implication constraints must be between constraints or binops.");
  EXPECT_EQ(gen.gurobi_code_lines.back(), "# Constraints");
}

}  // namespace
}  // namespace zolmo
