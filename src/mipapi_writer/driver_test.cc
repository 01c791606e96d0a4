/*
 * Checks the script text that GurobiCodeGenerator builds from a JSON syntax tree, and the state it
 * keeps while building it. Each test makes its own generator, so no state passes from one test to
 * the next. Some tests call a single step, such as the objective or the constraints, and compare
 * the lines it adds; others run generate_code and look into the finished script. Failures are
 * compared by exception type and exact message, so rewording an error breaks these tests.
 */
#include <gtest/gtest.h>

#include "frontend/compiler.h"
#include "host/errors.h"
#include "host/text.h"
#include "mipapi_writer/test_support.h"

namespace zolmo {
namespace {

using namespace testing;

// Caller data wins over an inline parameter of the same name: a stays 1, not 5. Between two inline
// declarations of k the first wins, giving 2. The indexed inline parameter p is not merged at all.
TEST(SolverApiGenerator, CopiesTheDataAndMergesInlineParametersUnderIt) {
  const Value caller_data = json_tree(R"({"a": 1, "items": [1, 2]})");
  GurobiCodeGenerator gen(json_tree(R"({"declarations": [
      {"type": "parameter_inline", "name": "a", "value": 5},
      {"type": "parameter_inline", "name": "k", "value": 2},
      {"type": "parameter_inline", "name": "k", "value": 3},
      {"type": "parameter_inline_indexed", "name": "p", "value": [1, 2]}]})"),
                          caller_data);
  EXPECT_EQ(host::repr(gen.data_dict), "{'a': 1, 'items': [1, 2], 'k': 2}");
  // The merge adds k to the generator's own dictionary, so the caller's must still lack it.
  EXPECT_EQ(host::repr(caller_data), "{'a': 1, 'items': [1, 2]}");
  // The copy is shallow: both dictionaries hold the same list object, so changing its contents
  // through one would show in the other.
  EXPECT_TRUE(gen.data_dict.at("items").is(caller_data.at("items")));

  GurobiCodeGenerator without_data(json_tree(R"({"declarations": [{"type": "parameter_inline", "name": "k", "value": 2}]})"));
  EXPECT_EQ(host::repr(without_data.data_dict), "{'k': 2}");
  // A tree with no declarations key is accepted and leaves the data empty.
  GurobiCodeGenerator without_declarations(json_tree("{}"));
  EXPECT_EQ(host::repr(without_declarations.data_dict), "{}");
}

TEST(SolverApiGenerator, LinesTakeFourSpacesPerLevel) {
  GurobiCodeGenerator gen = generator_of("[]");
  // Added at level 0, hence no padding; the empty line added at level 2 below still gets its eight
  // spaces.
  gen._add_code_line("");
  gen.indent_level = 2;
  gen._add_code_line("x = 1");
  gen._add_code_line("");
  EXPECT_EQ(gen.gurobi_code_lines, (std::vector<std::string>{"", "        x = 1", "        "}));
}

// The data section writes JSON, whose true and false the script reads as True and False;
// the same words inside string literals are data and stay.
TEST(SolverApiScript, BareTruthWordsBecomeLiteralsButStringsStayAsWritten) {
  struct Case {
    const char* line;
    const char* expected;
  };
  // Only whole lower-case words change, so untrue, true_value and TRUE stay. An escaped quote does
  // not end a string, and a quote of the other sort inside one does not either. Comment text is
  // rewritten like code, while a word directly before a trailing backslash is left alone.
  const Case cases[] = {
      {"flag = true", "flag = True"},
      {"flags = [true, false, true]", "flags = [True, False, True]"},
      {"rec = {\"on\": true, \"off\": false}", "rec = {\"on\": True, \"off\": False}"},
      {"x = 'true'", "x = 'true'"},
      {"x = 'a true b'", "x = 'a true b'"},
      {"x = \"it's false\"", "x = \"it's false\""},
      {"x = 'don\\'t true' + true", "x = 'don\\'t true' + True"},
      {"x = ['a', \"b\", true]", "x = ['a', \"b\", True]"},
      {"truest = untrue + true_value + TRUE", "truest = untrue + true_value + TRUE"},
      {"# a comment that is true", "# a comment that is True"},
      {"x = true\\", "x = true\\"},
  };
  for (const Case& c : cases) {
    GurobiCodeGenerator gen = generator_of("[]");
    gen._add_code_line(c.line);
    const std::string script = gen.generate_code();
    // A line added before generate_code runs comes out first in the script, so the text up to the
    // first newline is the line under test.
    EXPECT_EQ(script.substr(0, script.find('\n')), c.expected) << c.line;
  }
}

TEST(SolverApiScript, ObjectiveSenseAndLiteralExpressions) {
  struct Case {
    const char* objective;
    const char* line;
  };
  // The sense is matched by exact case: "Maximize" comes out as GRB.MINIMIZE. A boolean literal is
  // written as a number, so true gives 1.
  const Case cases[] = {
      {R"({"type": "maximize", "expression": {"type": "number", "value": 2.5}})", "model.setObjective(2.5, GRB.MAXIMIZE)"},
      {R"({"type": "minimize", "expression": {"type": "number", "value": 0}})", "model.setObjective(0, GRB.MINIMIZE)"},
      {R"({"type": "Maximize", "expression": {"type": "boolean_literal", "value": true}})",
       "model.setObjective(1, GRB.MINIMIZE)"},
      // A feasibility model: nothing to optimise.
      {"null", "model.setObjective(0, GRB.MINIMIZE)"},
  };
  for (const Case& c : cases) {
    GurobiCodeGenerator gen = generator_of("[]");
    // The objective step ends with an empty line, which belongs to the expected output.
    EXPECT_EQ(lines_written(gen, [&] { gen._generate_objective(json_tree(c.objective)); }),
              (std::vector<std::string>{c.line, ""}))
        << c.objective;
  }
  // A missing objective key must act like a null one. The newlines around the searched text make
  // sure the statement fills a whole unindented line.
  GurobiCodeGenerator no_objective_key(json_tree(R"({"declarations": [], "constraints": []})"));
  EXPECT_NE(no_objective_key.generate_code().find("\nmodel.setObjective(0, GRB.MINIMIZE)\n"), std::string::npos);
}

// Only the middle constraint has a label, which shows whether a labelled statement still uses up a
// position.
const char* const kLabelled = R"([
  {"type": "constraint", "op": "<=", "left": {"type": "name", "value": "x"}, "right": {"type": "number", "value": 4}},
  {"type": "constraint", "op": ">=", "left": {"type": "name", "value": "x"}, "right": {"type": "number", "value": 1},
   "label": "low"},
  {"type": "constraint", "op": "==", "left": {"type": "name", "value": "y"}, "right": {"type": "number", "value": 2}}])";

TEST(SolverApiConstraints, StatementsAreNamedByPositionOrLabel) {
  GurobiCodeGenerator gen = generator_of(R"([{"type": "dvar", "name": "x", "var_type": "int"},
                                             {"type": "dvar", "name": "y", "var_type": "int"}])");
  // Runs outside the capture, so the lines for x and y are not among those compared below.
  gen._generate_declarations(gen.ast.at("declarations"));
  // The default name counts every statement: the third is c2, not c1, although the second is named
  // low.
  EXPECT_EQ(lines_written(gen, [&] { gen._generate_constraints(json_tree(kLabelled)); }),
            (std::vector<std::string>{"# Constraints", "model.addConstr(x <= 4, name='c0')",
                                      "model.addConstr(x >= 1, name='low')", "model.addConstr(y == 2, name='c2')",
                                      ""}));
  EXPECT_FALSE(gen._active_label_name_expr);
}

TEST(SolverApiConstraints, UnknownStatementKindsAreRefusedAndTheLabelRestored) {
  GurobiCodeGenerator gen = generator_of("[]");
  // A label already in force shows that a failure puts back the previous value instead of just
  // clearing it.
  gen._active_label_name_expr = "'outer'";
  const IteratorMap none;
  EXPECT_EQ(error_text<host::NotImplementedError>([&] {
              gen._generate_single_constraint(json_tree(R"({"type": "sum", "label": "s"})"), "c0", none);
            }),
            "Constraint type 'sum' is not supported by the Gurobi code generator.");
  // A kind that is not a string is still reported, as its text.
  EXPECT_EQ(error_text<host::NotImplementedError>(
                [&] { gen._generate_single_constraint(json_tree(R"({"type": 7})"), "c0", none); }),
            "Constraint type '7' is not supported by the Gurobi code generator.");
  EXPECT_EQ(gen._active_label_name_expr, "'outer'");

  // Now the statement kind is accepted and the failure comes later, while translating the operand
  // q, which is no iterator, variable, parameter or data. The label cap must not outlive the
  // exception.
  gen._active_label_name_expr.reset();
  EXPECT_EQ(error_text<host::ValueError>([&] {
              gen._generate_single_constraint(
                  json_tree(R"({"type": "constraint", "op": "<=", "label": "cap", "left": {"type": "name", "value": "q"},
                           "right": {"type": "number", "value": 1}})"),
                  "c0", none);
            }),
            "Undeclared variable or unhandled context: q");
  EXPECT_FALSE(gen._active_label_name_expr);
}

}  // namespace
}  // namespace zolmo
