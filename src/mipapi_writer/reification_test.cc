#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mipapi_writer/test_support.h"

namespace zolmo {
namespace {

using namespace testing;

const char* const kDeclarations = R"(int k = 3;
range I = 1..3;
dvar int v[I] in 0..2;
dvar boolean f[I];
dvar boolean b;
dvar int x in 0..4;
)";

// The constraints section of a model over kDeclarations (their declared bounds are the
// variables' own).
std::string truth_section(const std::string& statements) {
  return constraints_section(std::string(kDeclarations) + "subject to {\n" + statements + "\n}\n");
}

// A count of equalities: each term's binary is 1 exactly when its sides are equal, the sign
// binary telling which way they differ otherwise, so the count cannot be kept low by
// leaving the binaries of equal sides at 0.
TEST(SolverApiTruths, ACountOfEqualities) {
  EXPECT_EQ(truth_section("sum(i in I) (v[i] == 1) <= 1;"),
            "_cmp_sum_list_1 = []  # auxiliaries for sum of comparisons\n"
            "for i in range(1, 3 + 1):\n"
            "    cmp_aux_1_i = model.addVar(vtype=GRB.BINARY)  # reified (v[i] == 1)\n"
            "    # Reify (v[i] == 1) -> cmp_aux_1_i with M=2.0\n"
            "    model.addConstr(v[i] - 1 <= 1e-06 + 2.0 * (1 - cmp_aux_1_i), name='aux_reify_eq1_cmp_aux_1_i' )\n"
            "    model.addConstr(1 - v[i] <= 1e-06 + 2.0 * (1 - cmp_aux_1_i), name='aux_reify_eq2_cmp_aux_1_i' )\n"
            "    model.addConstr(v[i] - 1 >= -1e-06 - 2.0 * (1 - cmp_aux_1_i), name='aux_reify_eq3_cmp_aux_1_i' )\n"
            "    model.addConstr(1 - v[i] >= -1e-06 - 2.0 * (1 - cmp_aux_1_i), name='aux_reify_eq4_cmp_aux_1_i' )\n"
            "    _reify_sign_1 = model.addVar(vtype=GRB.BINARY)\n"
            "    model.addConstr(v[i] - 1 >= 1.0 - 2.0 * cmp_aux_1_i - 2.0 * (1 - _reify_sign_1), "
            "name='aux_reify_eq5_cmp_aux_1_i' )\n"
            "    model.addConstr(v[i] - 1 <= -1.0 + 2.0 * cmp_aux_1_i + 2.0 * _reify_sign_1, "
            "name='aux_reify_eq6_cmp_aux_1_i' )\n"
            "    _cmp_sum_list_1.append(cmp_aux_1_i)\n"
            "_cmp_sum_list_1_len = len(_cmp_sum_list_1)  # cardinality of comparison terms\n"
            "model.addConstr(gp.quicksum(_cmp_sum_list_1) <= 1, name='c3_card')\n");
}

// Each operator's rows hold the binary to 1 exactly when the comparison holds: the failing
// side keeps the margin of the sides' lattice, and big-M spans the difference plus it.
TEST(SolverApiTruths, ReificationRowsOfEachOperator) {
  struct Case {
    const char* op;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {">",
       {"# Reify (x > 2) -> z with M=3.0",
        "model.addConstr(x - 2 >= 1.0 - 3.0 * (1 - z), name='aux_reify_gt1_z' )",
        "model.addConstr(x - 2 <= 0 + 3.0 * z, name='aux_reify_gt2_z' )"}},
      {"<=",
       {"# Reify (x <= 2) -> z with M=3.0",
        "model.addConstr(x - 2 <= 0 + 3.0 * (1 - z), name='aux_reify_le1_z' )",
        "model.addConstr(x - 2 >= 1.0 - 3.0 * z, name='aux_reify_le2_z' )"}},
      {"!=",
       {"# Reify (x != 2) -> z with M=3.0",
        "model.addConstr(x - 2 <= 0 + 3.0 * z, name='aux_reify_ne1_z' )",
        "model.addConstr(x - 2 >= 0 - 3.0 * z, name='aux_reify_ne2_z' )",
        "_reify_sign_1 = model.addVar(vtype=GRB.BINARY)",
        "model.addConstr(x - 2 >= 1.0 - 3.0 * (1 - z) - 3.0 * (1 - _reify_sign_1), name='aux_reify_ne3_z' )",
        "model.addConstr(x - 2 <= -1.0 + 3.0 * (1 - z) + 3.0 * _reify_sign_1, name='aux_reify_ne4_z' )"}},
      {"+", {"# Reify (x + 2) -> z with M=3.0", "model.addConstr(z == 0, name='aux_reify_unk_z' )"}},
  };
  for (const Case& c : cases) {
    GurobiCodeGenerator gen(model_tree(R"([{"type": "dvar", "name": "x", "var_type": "int+"}])"), json_tree("{}"));
    gen._collect_variable_bounds(json_tree(R"([{"type": "constraint", "op": "<=", "left": {"type": "name", "value": "x"},
                                           "right": {"type": "number", "value": 4}}])"));
    const std::string lines = gen._emit_reify_comparison(json_tree(R"({"type": "name", "value": "x"})"),
                                                         json_tree(R"({"type": "number", "value": 2})"), "x", "2", c.op, "z");
    EXPECT_EQ(lines, joined_lines(c.rows).substr(0, joined_lines(c.rows).size() - 1)) << c.op;
  }
}

// Without a bound on the difference no big-M is exact: each value of the binary switches
// on its side by an indicator constraint, and where the sides must differ two sign binaries
// (which sum to the binary's "unequal" value) pick the side, each switching its own.
TEST(SolverApiTruths, AComparisonWithoutBoundsIsTiedByIndicators) {
  struct Case {
    const char* op;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {">=",
       {"# Reify (x >= 2) -> z by indicator constraints",
        "model.addGenConstrIndicator(z, 1, x - 2 >= 0, name='aux_reify_ge1_z')",
        "model.addGenConstrIndicator(z, 0, x - 2 <= -1.0, name='aux_reify_ge2_z')"}},
      {"<",
       {"# Reify (x < 2) -> z by indicator constraints",
        "model.addGenConstrIndicator(z, 1, x - 2 <= -1.0, name='aux_reify_lt1_z')",
        "model.addGenConstrIndicator(z, 0, x - 2 >= 0, name='aux_reify_lt2_z')"}},
      {"==",
       {"# Reify (x == 2) -> z by indicator constraints",
        "model.addGenConstrIndicator(z, 1, x - 2 <= 1e-06, name='aux_reify_eq1_z')",
        "model.addGenConstrIndicator(z, 1, x - 2 >= -1e-06, name='aux_reify_eq2_z')",
        "_reify_sign_1 = model.addVar(vtype=GRB.BINARY)",
        "_reify_sign_2 = model.addVar(vtype=GRB.BINARY)",
        "model.addConstr(_reify_sign_1 + _reify_sign_2 == 1 - z, name='aux_reify_eq3_z' )",
        "model.addGenConstrIndicator(_reify_sign_1, 1, x - 2 >= 1.0, name='aux_reify_eq4_z')",
        "model.addGenConstrIndicator(_reify_sign_2, 1, x - 2 <= -1.0, name='aux_reify_eq5_z')"}},
      {"!=",
       {"# Reify (x != 2) -> z by indicator constraints",
        "model.addGenConstrIndicator(z, 0, x - 2 <= 1e-06, name='aux_reify_ne1_z')",
        "model.addGenConstrIndicator(z, 0, x - 2 >= -1e-06, name='aux_reify_ne2_z')",
        "_reify_sign_1 = model.addVar(vtype=GRB.BINARY)",
        "_reify_sign_2 = model.addVar(vtype=GRB.BINARY)",
        "model.addConstr(_reify_sign_1 + _reify_sign_2 == z, name='aux_reify_ne3_z' )",
        "model.addGenConstrIndicator(_reify_sign_1, 1, x - 2 >= 1.0, name='aux_reify_ne4_z')",
        "model.addGenConstrIndicator(_reify_sign_2, 1, x - 2 <= -1.0, name='aux_reify_ne5_z')"}},
  };
  for (const Case& c : cases) {
    GurobiCodeGenerator gen(model_tree(R"([{"type": "dvar", "name": "x", "var_type": "int+"}])"), json_tree("{}"));
    gen._collect_variable_bounds(json_tree("[]"));
    const std::string lines = gen._emit_reify_comparison(json_tree(R"({"type": "name", "value": "x"})"),
                                                         json_tree(R"({"type": "number", "value": 2})"), "x", "2", c.op, "z");
    EXPECT_EQ(lines, joined_lines(c.rows).substr(0, joined_lines(c.rows).size() - 1)) << c.op;
    EXPECT_TRUE(gen.warnings.empty()) << c.op;
  }
}

// A connective over decision variables has no truth value in the script: it is a binary
// tied to its operands' truths, never Python's and/or over solver expressions.
TEST(SolverApiTruths, ConnectivesAreBinariesOfTheirOperandsTruths) {
  EXPECT_EQ(truth_section("(x >= 2 && b == 1) == true;"),
            "_cmp_expr_1 = model.addVar(vtype=GRB.BINARY)\n"
            "_cmp_expr_2 = model.addVar(vtype=GRB.BINARY)\n"
            "# Reify (x >= 2) -> _cmp_expr_2 with M=3.0\n"
            "model.addConstr(x - 2 >= 0 - 3.0 * (1 - _cmp_expr_2), name='aux_reify_ge1__cmp_expr_2' )\n"
            "model.addConstr(x - 2 <= -1.0 + 3.0 * _cmp_expr_2, name='aux_reify_ge2__cmp_expr_2' )\n"
            "model.addConstr(_cmp_expr_1 <= _cmp_expr_2, name='aux_and1__cmp_expr_1' )\n"
            "model.addConstr(_cmp_expr_1 <= b, name='aux_and2__cmp_expr_1' )\n"
            "model.addConstr(_cmp_expr_1 >= _cmp_expr_2 + b - 1, name='aux_and3__cmp_expr_1' )\n"
            "model.addConstr((_cmp_expr_1) == 1, name='c3')\n");
  // An implication is a disjunction with its antecedent negated.
  EXPECT_EQ(truth_section("(b => x <= 1) != (f[1] == 0);"),
            "_cmp_expr_1 = model.addVar(vtype=GRB.BINARY)\n"
            "_cmp_expr_2 = model.addVar(vtype=GRB.BINARY)\n"
            "# Reify (x <= 1) -> _cmp_expr_2 with M=4.0\n"
            "model.addConstr(x - 1 <= 0 + 4.0 * (1 - _cmp_expr_2), name='aux_reify_le1__cmp_expr_2' )\n"
            "model.addConstr(x - 1 >= 1.0 - 4.0 * _cmp_expr_2, name='aux_reify_le2__cmp_expr_2' )\n"
            "model.addConstr(_cmp_expr_1 >= (1 - b), name='aux_or1__cmp_expr_1' )\n"
            "model.addConstr(_cmp_expr_1 >= _cmp_expr_2, name='aux_or2__cmp_expr_1' )\n"
            "model.addConstr(_cmp_expr_1 <= (1 - b) + _cmp_expr_2, name='aux_or3__cmp_expr_1' )\n"
            "model.addConstr((_cmp_expr_1) + ((1 - f[1])) == 1, name='c3_xor')\n");
}

// Inside a sum outside every forall loop the truth is one binary per value of the sum's
// iterator, made ahead of the statement; inside a forall loop one binary per pass.
TEST(SolverApiTruths, TruthsInsideSumsAreKeyedByTheSumsIterators) {
  EXPECT_EQ(truth_section("sum(i in I) (v[i] >= 1 && f[i] == 0) >= 2;"),
            "_cmp_expr_1 = {}\n"
            "for i in range(1, 3 + 1):\n"
            "    _cmp_expr_1[(i,)] = model.addVar(vtype=GRB.BINARY)\n"
            "    _cmp_expr_2 = model.addVar(vtype=GRB.BINARY)\n"
            "    # Reify (v[i] >= 1) -> _cmp_expr_2 with M=2.0\n"
            "    model.addConstr(v[i] - 1 >= 0 - 2.0 * (1 - _cmp_expr_2), name='aux_reify_ge1__cmp_expr_2' )\n"
            "    model.addConstr(v[i] - 1 <= -1.0 + 2.0 * _cmp_expr_2, name='aux_reify_ge2__cmp_expr_2' )\n"
            "    model.addConstr(_cmp_expr_1[(i,)] <= _cmp_expr_2, name='aux_and1__cmp_expr_1[(i,)]' )\n"
            "    model.addConstr(_cmp_expr_1[(i,)] <= (1 - f[i]), name='aux_and2__cmp_expr_1[(i,)]' )\n"
            "    model.addConstr(_cmp_expr_1[(i,)] >= _cmp_expr_2 + (1 - f[i]) - 1, name='aux_and3__cmp_expr_1[(i,)]' )\n"
            "model.addConstr(gp.quicksum((_cmp_expr_1[(i,)]) for i in range(1, 3 + 1)) >= 2, name='c3')\n");
  EXPECT_EQ(truth_section("forall(i in I) b >= (v[i] >= 1 || k <= 2);"),
            "for i in range(1, 3 + 1):\n"
            "    _cmp_expr_1 = model.addVar(vtype=GRB.BINARY)\n"
            "    _cmp_expr_2 = model.addVar(vtype=GRB.BINARY)\n"
            "    # Reify (v[i] >= 1) -> _cmp_expr_2 with M=2.0\n"
            "    model.addConstr(v[i] - 1 >= 0 - 2.0 * (1 - _cmp_expr_2), name='aux_reify_ge1__cmp_expr_2' )\n"
            "    model.addConstr(v[i] - 1 <= -1.0 + 2.0 * _cmp_expr_2, name='aux_reify_ge2__cmp_expr_2' )\n"
            "    model.addConstr(_cmp_expr_1 >= _cmp_expr_2, name='aux_or1__cmp_expr_1' )\n"
            "    model.addConstr(_cmp_expr_1 >= (1 if ((k <= 2)) else 0), name='aux_or2__cmp_expr_1' )\n"
            "    model.addConstr(_cmp_expr_1 <= _cmp_expr_2 + (1 if ((k <= 2)) else 0), name='aux_or3__cmp_expr_1' )\n"
            "    model.addConstr(b >= (_cmp_expr_1), name='c3_i')\n");
}

// Truths that need no binary of their own: literals, tests of a boolean variable against 0
// or 1 and their negations, and conditions on data.
TEST(SolverApiTruths, TruthsWithoutABinaryOfTheirOwn) {
  struct Case {
    const char* statement;
    const char* line;
  };
  const Case cases[] = {
      {"x >= (f[2] == 1);", "model.addConstr(x >= (f[2]), name='c3')"},
      {"x >= (0 == f[2]);", "model.addConstr(x >= ((1 - f[2])), name='c3')"},
      {"x >= (f[2] != 1) + !(b == 0);", "model.addConstr(x >= ((1 - f[2]) + (1 - (1 - b))), name='c3')"},
      {"x >= (k >= 2 && k <= 5);", "model.addConstr(x >= ((((k >= 2)) and ((k <= 5)))), name='c3')"},
  };
  for (const Case& c : cases) EXPECT_EQ(truth_section(c.statement), std::string(c.line) + "\n") << c.statement;
}

}  // namespace
}  // namespace zolmo
