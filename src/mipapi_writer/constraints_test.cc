#include <gtest/gtest.h>

#include "host/errors.h"
#include "mipapi_writer/test_support.h"

namespace zolmo {
namespace {

using namespace testing;

// The lines of the constraints section the generator writes for these statements.
std::vector<std::string> constraint_lines(const std::string& statements) {
  return constraints_section_lines(R"(int k = 3;
range I = 1..3;
dvar int+ x;
dvar int+ y;
dvar boolean b;
dvar boolean c;
dvar int+ z[I];
subject to {
)" + statements + "\n}\n");
}

struct Case {
  const char* statements;
  std::vector<std::string> lines;  // the whole section, or its last lines where auxiliaries come first
};

void expect_section_ends_with(const Case& c) {
  const std::vector<std::string> lines = constraint_lines(c.statements);
  ASSERT_GE(lines.size(), c.lines.size()) << c.statements << "\n" << joined_lines(lines);
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(c.lines.size()), lines.end()), c.lines)
      << c.statements << "\n" << joined_lines(lines);
}

TEST(SolverApiConstraints, ComparisonsAreWrittenAsOneNamedRow) {
  const Case cases[] = {
      {"x + y <= 10;", {"model.addConstr((x + y) <= 10, name='c0')"}},
      {"x == 2.5;", {"model.addConstr(x == 2.5, name='c0')"}},
      // Strict relations become the non-strict ones moved by EPS, the right side kept whole.
      {"x > 2.5;", {"model.addConstr(x >= (2.5) + 1e-05, name='c0')"}},
      {"x < y + 1;", {"model.addConstr(x <= ((y + 1)) - 1e-05, name='c0')"}},
      // A comparison equated with true, on either side, is the comparison itself.
      {"(x + y <= 3) == true;", {"model.addConstr((x + y) <= 3, name='c0')"}},
      {"true == (x + y <= 3);", {"model.addConstr((x + y) <= 3, name='c0')"}},
      {"ct: x >= k;", {"model.addConstr(x >= k, name='ct')"}},
      {"x >= 1; y >= 2;", {"model.addConstr(x >= 1, name='c0')", "model.addConstr(y >= 2, name='c1')"}},
      // A conditional keeps its own parentheses, so that the arithmetic around it stays whole.
      {"x >= ((k > 2) ? 2 : 0) + 1;", {"model.addConstr(x >= (((2 if ((k > 2)) else 0)) + 1), name='c0')"}},
  };
  for (const Case& c : cases) EXPECT_EQ(constraint_lines(c.statements), c.lines) << c.statements;
}

TEST(SolverApiConstraints, NotEqualIsAnExclusiveOrOrAFlagWithTwoRows) {
  const Case cases[] = {
      {"b != c;", {"model.addConstr(b + c == 1, name='c0_xor')"}},
      {"sep: b != c;", {"model.addConstr(b + c == 1, name=('sep' + '_xor'))"}},
      // Without bounds on a side no big-M is exact: the flag switches the two orders by
      // indicator constraints; a side that is a sum stays in its parentheses, so that it is
      // subtracted whole.
      {"x != y + 1;",
       {"neq_flag_c0 = model.addVar(vtype=GRB.BINARY, name='neq_flag_c0')",
        "model.addGenConstrIndicator(neq_flag_c0, 0, x - (y + 1) >= 1.0, name='c0_neq1')",
        "model.addGenConstrIndicator(neq_flag_c0, 1, (y + 1) - x >= 1.0, name='c0_neq2')"}},
      // x in 0..4 and y in 0..6: x - y lies in -6..4, so 7 switches either row off.
      {"x <= 4; y <= 6; x != y;",
       {"neq_flag_c2 = model.addVar(vtype=GRB.BINARY, name='neq_flag_c2')",
        "model.addConstr(x - y + 7.0 * neq_flag_c2 >= 1.0, name='c2_neq1')",
        "model.addConstr(y - x + 7.0 * (1 - neq_flag_c2) >= 1.0, name='c2_neq2')"}},
      // A boolean against a number is no pair of booleans.
      {"b != 1;",
       {"neq_flag_c0 = model.addVar(vtype=GRB.BINARY, name='neq_flag_c0')",
        "model.addConstr(b - 1 + 2.0 * neq_flag_c0 >= 1.0, name='c0_neq1')",
        "model.addConstr(1 - b + 2.0 * (1 - neq_flag_c0) >= 1.0, name='c0_neq2')"}},
      // Inside a loop every pass makes its own unnamed flag.
      // z[i + 1] may lie past z's range: the statement stands in a guard that names its line.
      {"forall(i in I : i < 3) z[i] != z[i + 1];",
       {"try:", "    for i in range(1, 3 + 1):", "        if (i < 3):",
        "            neq_flag_c0_i = model.addVar(vtype=GRB.BINARY)",
        "            model.addGenConstrIndicator(neq_flag_c0_i, 0, z[i] - z[(i + 1)] >= 1.0, name='c0_i_neq1')",
        "            model.addGenConstrIndicator(neq_flag_c0_i, 1, z[(i + 1)] - z[i] >= 1.0, name='c0_i_neq2')",
        "except _MODEL_FAULTS as _fault:",
        "    _refuse(_fault, 9, ('z', (('(i + 1)', '((i + 1)) in range(1, 3 + 1)', '[1..3]'),)))"}},
  };
  for (const Case& c : cases) expect_section_ends_with(c);
}

TEST(SolverApiConstraints, ABooleanTiedToAComparisonTakesItsTruth) {
  const Case cases[] = {
      {"b == (x >= 3);", {"model.addConstr(b == _cmp_expr_1, name='c0')"}},
      {"b <= (x + y <= 4);", {"model.addConstr(b <= _cmp_expr_1, name='c0')"}},
      {"(x >= 3) == b;", {"model.addConstr(_cmp_expr_1 == b, name='c0')"}},
      {"forall(i in I) b >= (z[i] >= 2);", {"    model.addConstr(b >= _cmp_expr_1, name='c0_i')"}},
      // A comparison of data needs no auxiliary.
      {"b == (k >= 3);", {"model.addConstr(b == (1 if ((k >= 3)) else 0), name='c0')"}},
  };
  for (const Case& c : cases) expect_section_ends_with(c);
  const std::vector<std::string> lines = constraint_lines("b == (x >= 3);");
  EXPECT_EQ(lines.front(), "_cmp_expr_1 = model.addVar(vtype=GRB.BINARY)");
}

// Counts are whole numbers: a fractional bound of a strict count is rounded to the count
// that meets it, never moved by one from the fraction.
TEST(SolverApiConstraints, ACountOfTrueComparisonsIsBoundedAsAWholeNumber) {
  const Case cases[] = {
      {"sum(i in I) (z[i] >= 1) > 2;", {"model.addConstr(gp.quicksum(_cmp_sum_list_1) >= 3, name='c0_card')"}},
      {"sum(i in I) (z[i] >= 1) >= 2;", {"model.addConstr(gp.quicksum(_cmp_sum_list_1) >= 2, name='c0_card')"}},
      {"sum(i in I) (z[i] >= 1) == 2;", {"model.addConstr(gp.quicksum(_cmp_sum_list_1) == 2, name='c0_card')"}},
      {"sum(i in I) (z[i] >= 1) <= 2;", {"model.addConstr(gp.quicksum(_cmp_sum_list_1) <= 2, name='c0_card')"}},
      {"sum(i in I) (z[i] >= 1) < 2;", {"model.addConstr(gp.quicksum(_cmp_sum_list_1) <= 1, name='c0_card')"}},
      {"sum(i in I) (z[i] >= 1) > 2.5;", {"model.addConstr(gp.quicksum(_cmp_sum_list_1) >= 3.0, name='c0_card')"}},
      {"sum(i in I) (z[i] >= 1) < 2.5;", {"model.addConstr(gp.quicksum(_cmp_sum_list_1) <= 2.0, name='c0_card')"}},
      {"sum(i in I) (z[i] >= 1) > 2.0;", {"model.addConstr(gp.quicksum(_cmp_sum_list_1) >= 3.0, name='c0_card')"}},
      {"many: sum(i in I) (z[i] >= 1) >= 1;",
       {"model.addConstr(gp.quicksum(_cmp_sum_list_1) >= 1, name=('many' + '_card'))"}},
      // An equal sum in a later statement counts over the same list.
      {"sum(i in I) (z[i] >= 1) >= 1; sum(i in I) (z[i] >= 1) <= 2;",
       {"model.addConstr(gp.quicksum(_cmp_sum_list_1) >= 1, name='c0_card')",
        "model.addConstr(gp.quicksum(_cmp_sum_list_1) <= 2, name='c1_card')"}},
      // The number on the left is no count statement: the row is written as it stands.
      {"2 <= sum(i in I) (z[i] >= 1);", {"model.addConstr(2 <= gp.quicksum(_cmp_sum_list_1), name='c0')"}},
  };
  for (const Case& c : cases) expect_section_ends_with(c);
}

// A variable that is not declared boolean could take values other than 0 and 1 in rows
// written over it: it equals a binary that the count's rows define.
TEST(SolverApiConstraints, AVariableTiedToACountEqualsTheCountsBinary) {
  const Case cases[] = {
      {"x == (sum(i in I) (z[i] >= 1) >= 2);",
       {"# Reified cardinality (binop): x == (sum(comparisons) >= 2)",
        "_card_flag_c0 = model.addVar(vtype=GRB.BINARY, name='_card_flag_c0')",
        "model.addConstr(2 * _card_flag_c0 - gp.quicksum(_cmp_sum_list_1) <= 0, name='c0_reif_card1')",
        "model.addConstr(gp.quicksum(_cmp_sum_list_1) - (2-1) - (_cmp_sum_list_1_len - 2 + 1) * _card_flag_c0 <= 0, "
        "name='c0_reif_card2')",
        "model.addConstr(x == _card_flag_c0, name='c0_reif_card')"}},
      {"x == (sum(i in I) (z[i] >= 1) > 1.5);",
       {"# Reified cardinality (binop): x == (sum(comparisons) >= 2.0)",
        "_card_flag_c0 = model.addVar(vtype=GRB.BINARY, name='_card_flag_c0')",
        "model.addConstr(2.0 * _card_flag_c0 - gp.quicksum(_cmp_sum_list_1) <= 0, name='c0_reif_card1')",
        "model.addConstr(gp.quicksum(_cmp_sum_list_1) - (2.0-1) - (_cmp_sum_list_1_len - 2.0 + 1) * _card_flag_c0 <= 0, "
        "name='c0_reif_card2')",
        "model.addConstr(x == _card_flag_c0, name='c0_reif_card')"}},
  };
  for (const Case& c : cases) expect_section_ends_with(c);
}

// ---- names ----

TEST(SolverApiConstraints, NameExpressions) {
  GurobiCodeGenerator gen = generator_of("[]");
  EXPECT_EQ(gen._format_name_expr("c0"), "'c0'");
  EXPECT_EQ(gen._format_name_expr("c0", "_card"), "'c0_card'");
  gen._active_label_name_expr = "";
  EXPECT_EQ(gen._format_name_expr("c0", "_card"), "'c0_card'");
  gen._active_label_name_expr = "'T'";
  EXPECT_EQ(gen._format_name_expr("c0"), "'T'");
  EXPECT_EQ(gen._format_name_expr("c0", "_card"), "('T' + '_card')");

  struct Template {
    const char* json;
    const char* expression;
  };
  const Template templates[] = {
      {"{}", "'ct'"},
      {R"({"name": "cap", "iterators": null})", "'cap'"},
      {R"({"iterators": []})", "'ct'"},
      {R"({"iterators": ["i"]})", "_name('ct' + '[' + ','.join(str(v) for v in [i]) + ']')"},
      {R"({"name": "cap", "iterators": ["i", "j"], "other": 1})",
       "_name('cap' + '[' + ','.join(str(v) for v in [i, j]) + ']')"},
  };
  for (const Template& t : templates) EXPECT_EQ(gen._compute_label_expr(json_tree(t.json)), t.expression) << t.json;
  EXPECT_EQ(error_text<host::TypeError>([&] { gen._compute_label_expr(Value()); }),
            "label_template must be a record, not NoneType");
  EXPECT_EQ(error_text<host::TypeError>([&] { gen._compute_label_expr(json_tree(R"({"iterators": [1]})")); }),
            "label_template iterators must be names, not int");
}

}  // namespace
}  // namespace zolmo
