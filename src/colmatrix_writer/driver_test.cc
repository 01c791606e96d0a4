/*
 * Checks a generator that turns a model tree into a Python script for SciPy's linprog, at three
 * depths: its state and line buffer are read directly, scripts pieced together from its sections
 * are run, and whole trees or model texts are compiled. Text gathers in scipy_code_lines, is
 * joined and run, and comes back as the record the script stores under 'scipy_output'. Order
 * matters when sections are called by hand: the header comes first because it defines the
 * results_container that later lines use, and the column vectors are completed before they are
 * written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/test_support.h"
#include "frontend/compiler.h"
#include "runner/script_runner.h"
#include "host/errors.h"
#include "host/text.h"

namespace zolmo {
namespace {

using host::Value;
using testing::tree;

// Splitting at n newlines gives n + 1 lines, so "a\n" becomes {"a", ""} and an empty text becomes
// one empty line. A test that looks at the last line therefore also notices a trailing newline.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    // When no newline is left, npos is passed on as the length and substr takes the rest of the
    // text; subtracting start from it would serve no purpose there.
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// Reverses split_lines: newlines stand between the lines and none follows the last one. An empty
// list and a list of one empty line both give the empty text.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

// The vector is built explicitly so that the call picks the overload above. Passing the lines on
// unchanged would make this function call itself without end.
std::string joined(const ScriptLines& lines) { return joined(std::vector<std::string>(lines.begin(), lines.end())); }

// The size check has to be fatal, because the loop indexes the actual lines by the expected count.
// ASSERT_EQ returns from this helper alone, so the calling test goes on after a mismatch; the
// joined text is printed to show what was there.
void expect_lines(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
  ASSERT_EQ(actual.size(), expected.size()) << joined(actual);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << "line " << i + 1;
}

void expect_lines(const ScriptLines& lines, const std::vector<std::string>& expected) {
  expect_lines(std::vector<std::string>(lines.begin(), lines.end()), expected);
}

// These eight lines fill indexes 0 to 7, which is why the tests below look for the sense line at
// index 8. The bare name inside the try raises NameError when nothing has defined the container,
// so a container that the running namespace already holds is kept instead of being replaced.
const std::vector<std::string> kHeader = {
    "import numpy as np",
    "import time",
    "from scipy.optimize import linprog",
    "from scipy.sparse import csr_matrix",
    "try:",
    "    results_container",
    "except NameError:",
    "    results_container = {}",
};

// ---- construction ----

TEST(GeneratorConstruction, DataWinsOverInlineParametersInAPrivateCopy) {
  // The data gives n as 3, so the inline 5 is passed over. Of the two inline values for k the
  // first one stays, since by the second the name is already taken. The dvar and the declaration
  // without a type add no entry.
  Value data = tree(R"({"n": 3})");
  Value ast = tree(R"({"declarations": [
      {"type": "parameter_inline", "name": "n", "value": 5},
      {"type": "parameter_inline", "name": "k", "value": [1, 2]},
      {"type": "parameter_inline", "name": "k", "value": 9},
      {"type": "dvar", "name": "x"},
      {"name": "untyped"}]})");
  SciPyCSCCodeGenerator gen(ast, data);
  EXPECT_EQ(host::repr(gen.data_dict), "{'n': 3, 'k': [1, 2]}");
  // Identity is checked here, not equality: the dictionary is new, but the value under k is the
  // very node of the tree. Changing that value in place would thus show in the tree as well.
  EXPECT_TRUE(gen.data_dict.get("k").is(ast.at("declarations").items()[1].at("value")));
  // The caller's data must not gain the k that construction added to the generator's own
  // dictionary.
  EXPECT_EQ(host::repr(data), "{'n': 3}");
  EXPECT_TRUE(gen.ast.is(ast));
}

TEST(GeneratorConstruction, StartsFromEmptyInstanceState) {
  // With no data argument the dictionary is still a real, empty one and not None, so the generator
  // can look names up in it without a check.
  SciPyCSCCodeGenerator gen(tree("{}"));
  EXPECT_EQ(host::repr(gen.data_dict), "{}");
  // These two are optionals without a value at first, which is a different state from holding an
  // empty container. The column tests below show that an unset integrality is filled in when the
  // vectors are completed.
  EXPECT_FALSE(gen.integrality.has_value());
  EXPECT_FALSE(gen.tuple_types.has_value());
  EXPECT_EQ(gen.indent_level, 0);
  EXPECT_EQ(gen.results_varname, "results");
  EXPECT_EQ(gen.obj_const_offset, 0.0);
  EXPECT_TRUE(gen.scipy_code_lines.empty());
  EXPECT_TRUE(gen._resolve_param_value != nullptr);
}

TEST(GeneratorConstruction, RefusesArgumentsOfTheWrongKind) {
  // Braces keep this an expression. With parentheses the statement could be parsed as a
  // declaration of a function named Value::list, and nothing would be constructed. The calls below
  // pass two arguments or a string literal, which rules that reading out.
  EXPECT_THROW(SciPyCSCCodeGenerator{Value::list()}, host::TypeError);
  EXPECT_THROW(SciPyCSCCodeGenerator(tree("{}"), Value::list()), host::TypeError);
  // Construction already walks the declarations to collect inline parameters, so a bad tree fails
  // here and not when code is generated. A parameter without a name gives a KeyError, and a
  // declaration that is no dictionary gives an AttributeError.
  EXPECT_THROW(SciPyCSCCodeGenerator(tree(R"({"declarations": [{"type": "parameter_inline", "value": 1}]})")),
               host::KeyError);
  EXPECT_THROW(SciPyCSCCodeGenerator(tree(R"({"declarations": [3]})")), host::AttributeError);
}

TEST(GeneratorConstruction, SharesTheNamedInstanceLoggerAndResetsItsLevel) {
  // The order of these steps is the point: the level is set to DEBUG between two constructions, so
  // finding INFO afterwards proves that building the second generator reset the logger both of
  // them share.
  SciPyCSCCodeGenerator first(tree("{}"));
  first.logger->set_level(host::logging::DEBUG);
  SciPyCSCCodeGenerator second(tree("{}"));
  EXPECT_EQ(first.logger, second.logger);
  EXPECT_EQ(second.logger->name(), "SciPyCSCCodeGenerator");
  EXPECT_EQ(second.logger->level(), host::logging::INFO);
  EXPECT_TRUE(second.logger->has_handlers());

  // A logger under its own name keeps this part from touching the shared one. ERROR differs from
  // the INFO that construction gives the shared logger, so a reset of a logger passed in would be
  // seen.
  host::logging::Logger& own = host::logging::get_logger("driver_test.own");
  own.set_level(host::logging::ERROR);
  SciPyCSCCodeGenerator third(tree("{}"), Value(), &own);
  EXPECT_EQ(third.logger, &own);
  EXPECT_EQ(own.level(), host::logging::ERROR);
}

// ---- line buffer and faults ----

TEST(ScriptLines, PrefixFourBlanksPerLevelAtTheTimeOfTheCall) {
  // The blanks are put before the text once per call, not per line inside it: at level 2, "a\nb"
  // gets eight blanks before a and none before b. An empty text still receives its four blanks at
  // level 1, and a negative level counts as none. Lines already in the buffer keep the indent they
  // were given.
  SciPyCSCCodeGenerator gen(tree("{}"));
  gen._add_code_line("try:");
  gen.indent_level = 2;
  gen._add_code_line("x = 1");
  gen._add_code_line("a\nb");
  gen.indent_level = 1;
  gen._add_code_line("");
  gen.indent_level = -1;
  gen._add_code_line("end");
  expect_lines(gen.scipy_code_lines, {"try:", "        x = 1", "        a\nb", "    ", "end"});
}

TEST(FaultFactories, BuildUnraisedFaultsWithUniformWording) {
  // The factories return the error and leave throwing to the caller, so the tests can read it as a
  // plain value. message() is the bare wording, while what() puts "Semantic Error: " before it. No
  // line number is set at this stage.
  SciPyCSCCodeGenerator gen(tree("{}"));
  SemanticError missing = gen._not_found_error(Value("range"), Value("R"));
  EXPECT_EQ(missing.message(), "Not found: range 'R'");
  EXPECT_TRUE(missing.lineno().is_none());
  EXPECT_EQ(std::string(missing.what()), "Semantic Error: Not found: range 'R'");

  // The operator stands in the text without quotes, unlike the name R above, and the general hint
  // is appended to the message.
  SemanticError op = gen._unsupported_operator_error(Value("objective binop"), Value("%"));
  EXPECT_EQ(std::string(op.what()),
            "Semantic Error: Unsupported operator in objective binop: % Hint: rewrite this construct using the "
            "supported Zolmo subset implemented by this compiler.");
  // The cut lengths fit the expected texts: 31 characters reach just past "Hint: " and 33 end
  // right after None. The wording of the hint is left open here. An empty Value is written as
  // None.
  EXPECT_EQ(gen._unsupported_type_error(Value("expr"), Value(7)).message().substr(0, 31),
            "Unsupported expr type: 7 Hint: ");
  EXPECT_EQ(gen._unsupported_type_error(Value("index expr"), Value()).message().substr(0, 33),
            "Unsupported index expr type: None");
}

// ---- script text ----

TEST(ScriptHeader, WritesImportsResultsGuardAndQuotedSense) {
  // The expected text is the common header followed by the sense and a blank line, ten lines in
  // all. The indent level must be back at 0 afterwards, since the header has nested lines and the
  // sections after it start at the left margin.
  SciPyCSCCodeGenerator gen(tree(R"({"objective": {"type": "maximize"}})"));
  gen._write_script_header();
  std::vector<std::string> expected = kHeader;
  expected.insert(expected.end(), {"sense = 'maximize'", ""});
  expect_lines(gen.scipy_code_lines, expected);
  EXPECT_EQ(gen.indent_level, 0);

  SciPyCSCCodeGenerator no_objective(tree("{}"));
  no_objective._write_script_header();
  // Index 8 is the first line after the eight fixed ones. A model without an objective is treated
  // as a minimisation.
  EXPECT_EQ(no_objective.scipy_code_lines[8], "sense = 'minimize'");

  // The sense is written as a Python string literal, whatever it contains. Single quotes in the
  // text make the literal use double quotes, and the newline is escaped, so the assignment stays
  // one line of valid script.
  SciPyCSCCodeGenerator odd(tree(R"({"objective": {"type": "it's'\n"}})"));
  odd._write_script_header();
  EXPECT_EQ(odd.scipy_code_lines[8], "sense = \"it's'\\n\"");

  // An objective that is present but no dictionary is an error and does not fall back to minimize
  // as a missing one does.
  SciPyCSCCodeGenerator broken(tree(R"({"objective": 3})"));
  EXPECT_THROW(broken._write_script_header(), host::AttributeError);
}

// Without columns a row has nothing but its right-hand side: an equality reads 0 = b and an
// inequality 0 <= b. The two vectors are therefore enough to decide the verdict, and the two text
// fields hold the script lines expected for it.
struct VerdictCase {
  std::vector<double> b_eq;
  std::vector<double> b_ub;
  const char* status_line;
  const char* value_line;
  bool explained = false;  // the record says why it is not optimal
};

TEST(NoVariableVerdict, FollowsTheConstantRowsWithoutASolverCall) {
  // The cases pin the tolerance from both sides. An equality passes at 1e-9 off in either
  // direction and fails at 2e-9. An inequality passes at -1e-9 and at 5.0, since a positive side
  // always holds, and fails at -1e-6. Having no rows at all counts as optimal.
  const VerdictCase cases[] = {
      {{}, {}, "results['status'] = 'OPTIMAL'", "results['objective_value'] = 0.0"},
      {{1e-9, -1e-9}, {-1e-9, 5.0}, "results['status'] = 'OPTIMAL'", "results['objective_value'] = 0.0"},
      {{}, {-1e-6}, "results['status'] = 'INFEASIBLE'", "results['objective_value'] = None", true},
      {{2e-9}, {}, "results['status'] = 'INFEASIBLE'", "results['objective_value'] = None", true},
  };
  for (const VerdictCase& c : cases) {
    // The objective expression fails to evaluate (no such node kind): its value is 0.0.
    SciPyCSCCodeGenerator gen(tree(R"({"objective": {"type": "minimize", "expression": {"type": "funcall"}}})"));
    // The right-hand sides are set by hand, so no constraint has to be built for the verdict to
    // read them.
    gen.b_eq = c.b_eq;
    gen.b_ub = c.b_ub;
    gen._write_no_variable_verdict();
    // The verdict's text depends on the outcome in two places: an infeasible record gains a
    // message, and the line that prints the objective value is left out. The empty solution and
    // the final store into results_container are written either way.
    std::vector<std::string> lines{"", "# No decision variables: short-circuit without linprog", "results = {}",
                                   c.status_line, c.value_line};
    if (c.explained)
      lines.emplace_back("results['message'] = 'No decision variables: a constraint without variables does not hold'");
    lines.emplace_back("results['solution'] = {}");
    lines.emplace_back("print('No decision variables: ' + results['status'])");
    if (!c.explained) lines.emplace_back("print(f\"Objective value: {results['objective_value']}\")");
    lines.emplace_back("results_container['scipy_output'] = results");
    expect_lines(gen.scipy_code_lines, lines);
  }
}

TEST(NoVariableVerdict, ReportsTheObjectiveConstantUnsigned) {
  for (const char* sense : {"minimize", "maximize"}) {
    SciPyCSCCodeGenerator gen(tree(std::string(R"({"objective": {"type": ")") + sense +
                                   R"(", "expression": {"type": "number", "value": 7}}})"));
    // The objective is built first so that its constant is on the generator when the verdict is
    // written. Costs of a maximisation are turned round for a solver that minimises; if that sign
    // reached the constant here, the maximize case would show -7.0.
    gen._build_objective();
    gen._write_no_variable_verdict();
    const auto& lines = gen.scipy_code_lines;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "results['objective_value'] = 7.0"), lines.end()) << sense;
  }
}

TEST(ScriptFloats, NonFiniteValuesAreWrittenSoTheScriptRuns) {
  // Finite values are written as Python's repr gives them, including the sign of a negative zero.
  // Infinity and NaN need the float('...') form because bare inf and nan are not names in Python,
  // and a script containing them would stop with a NameError.
  EXPECT_EQ(SciPyCSCCodeGenerator::_script_float(12.0), "12.0");
  EXPECT_EQ(SciPyCSCCodeGenerator::_script_float(1e-05), "1e-05");
  EXPECT_EQ(SciPyCSCCodeGenerator::_script_float(-0.0), "-0.0");
  EXPECT_EQ(SciPyCSCCodeGenerator::_script_float(1.0 / 0.0), "float('inf')");
  EXPECT_EQ(SciPyCSCCodeGenerator::_script_float(-1.0 / 0.0), "float('-inf')");
  EXPECT_EQ(SciPyCSCCodeGenerator::_script_float(0.0 / 0.0), "float('nan')");
}

TEST(ColumnVectors, AreCompletedAndWrittenAsLiterals) {
  // Three names meet two bounds and one integrality entry, so completing has gaps to fill. A
  // column without bounds gets [0, 1] and one without an integrality entry gets 1, which makes a
  // column that was only named a 0/1 column. The second column keeps its bounds 0.0 to 5.5 and
  // still becomes integer.
  SciPyCSCCodeGenerator gen(tree("{}"));
  gen.var_names = {Value("x"), Value("it's"), Value("y[(1, 'a')]")};
  // An empty Value as upper bound is written as None, which linprog reads as no limit. The integer
  // 0 and the float 0.0 keep their own spelling in the script.
  gen.bounds = {{Value(0), Value()}, {Value(0.0), Value(5.5)}};
  gen.integrality = std::vector<int>{0};
  gen._complete_column_vectors();
  gen._write_column_vectors();
  expect_lines(gen.scipy_code_lines, {
                                         "var_names = ['x', \"it's\", \"y[(1, 'a')]\"]",
                                         "bounds = [[0, None], [0.0, 5.5], [0, 1]]",
                                         "integrality = [0, 1, 1]",
                                         "",
                                     });

  // Integrality is never set here, and completing still yields one entry per column. The infinite
  // limits use the same script form as single floats do.
  SciPyCSCCodeGenerator infinite(tree("{}"));
  infinite.var_names = {Value("z")};
  infinite.bounds = {{Value(-1.0 / 0.0), Value(1.0 / 0.0)}};
  infinite._complete_column_vectors();
  infinite._write_column_vectors();
  EXPECT_EQ(infinite.scipy_code_lines[1], "bounds = [[float('-inf'), float('inf')]]");
  EXPECT_EQ(infinite.scipy_code_lines[2], "integrality = [1]");
}

// A script for `gen`'s columns: the header, stand-ins for the objective and row sections that
// other parts of the generator write, then the column vectors and the solve block.
std::string assembled_script(SciPyCSCCodeGenerator& gen, const std::vector<std::string>& model_lines) {
  // The header has to come first because the model lines use csr_matrix, which it imports. The
  // callers here all let their model lines set c, objective_offset, A_eq, b_eq, A_ub and b_ub, the
  // names the solve block needs, so that block goes last.
  gen._write_script_header();
  for (const std::string& line : model_lines) gen._add_code_line(line);
  // Completing changes the generator's vectors and writing turns them into text, so swapping these
  // two calls would leave short lists in the script for columns added without bounds.
  gen._complete_column_vectors();
  gen._write_column_vectors();
  gen._write_solve_block();
  return joined(gen.scipy_code_lines);
}

// Runs the script and hands back the record it stored under this key, so the tests judge what the
// Python code really computed and not just its text.
Value scipy_output(const std::string& script) {
  runner::ScriptOutcome outcome = runner::run_script(script);
  return outcome.results_container.at("scipy_output");
}

// Solves the model of one column `name` (its bounds and integrality) with cost `c`, offset
// `offset` and the one row a * name <= b, the sections written as the generator writes them.
Value solve_one_row(SciPyCSCCodeGenerator& gen, const char* name, const std::array<Value, 2>& bounds, int integer,
                    const std::string& c, const std::string& offset, const std::string& a, const std::string& b) {
  // The single entry a sits at row 0, column 0 of a 1 by 1 matrix. The numbers arrive as Python
  // text and are pasted in as they are. A row with >= has to be passed negated, and so does the
  // cost of a maximisation, because the section holds <= rows and linprog minimises.
  gen.var_names = {Value(name)};
  gen.bounds = {bounds};
  gen.integrality = std::vector<int>{integer};
  return scipy_output(assembled_script(gen, {
                                                "c = [" + c + "]",
                                                "objective_offset = " + offset,
                                                "A_eq = None",
                                                "b_eq = []",
                                                "A_ub = csr_matrix(([" + a + "], ([0], [0])), shape=(1, 1))",
                                                "b_ub = [" + b + "]",
                                            }));
}

TEST(SolvedScript, MaximisationRestoresTheSignAndAddsTheOffset) {
  // maximize 3x + 5 subject to x <= 4, x >= 0.
  SciPyCSCCodeGenerator gen(tree(R"({"objective": {"type": "maximize"}})"));
  // The solver minimises -3x and reaches -12 at x = 4. Turning the sign back gives 12, and the
  // offset 5 is added after that, which makes 17. Adding the offset before the sign change would
  // give 7.
  Value record = solve_one_row(gen, "x", {Value(0), Value()}, 0, "-3.0", "5.0", "1.0", "4.0");
  EXPECT_EQ(record.get("status"), Value("OPTIMAL"));
  EXPECT_EQ(record.get("objective_value"), Value(17.0));
  EXPECT_EQ(host::repr(record.get("solution")), "{'x': 4.0}");
  const Value stats = record.get("stats");
  ASSERT_TRUE(stats.is_dict());
  // The keys are compared as a list, so their order is part of what is checked. The solver's
  // message is kept inside the stats; an optimal record has none at its top level.
  EXPECT_EQ(host::repr(Value::list(stats.as_dict().keys())), "['status', 'message', 'nit', 'crossover_nit', 'time']");
  EXPECT_EQ(stats.get("status"), Value(0));
  EXPECT_FALSE(record.contains("message"));
}

TEST(SolvedScript, IntegerColumnsAndInfeasibilityAreReported) {
  // minimize y subject to y >= 1.5, y integer: y = 2.
  SciPyCSCCodeGenerator integer(tree("{}"));
  // The row y >= 1.5 is passed as -y <= -1.5. Without the integrality flag the optimum would be
  // 1.5, so the value 2.0 shows that the flag reached the solver.
  Value solved = solve_one_row(integer, "y", {Value(0), Value(10)}, 1, "1.0", "0.0", "-1.0", "-1.5");
  EXPECT_EQ(solved.get("status"), Value("OPTIMAL"));
  EXPECT_EQ(solved.get("objective_value"), Value(2.0));

  // x <= -1 with x >= 0.
  SciPyCSCCodeGenerator infeasible(tree("{}"));
  Value failed = solve_one_row(infeasible, "x", {Value(0), Value()}, 0, "1.0", "0.0", "1.0", "-1.0");
  EXPECT_EQ(failed.get("status"), Value("INFEASIBLE"));
  EXPECT_TRUE(failed.get("objective_value").is_none());
  EXPECT_TRUE(failed.get("message").is_str());
  // A solved model that turns out infeasible has no solution key at all, whereas the verdict for a
  // model without variables stores an empty dictionary. Code that reads records has to cope with
  // both.
  EXPECT_FALSE(failed.contains("solution"));
  EXPECT_FALSE(failed.contains("stats"));
}

// Integrality goes to the solver for integer columns only. A model with integer columns is
// solved both without and with HiGHS's presolve up to kMostColumnsSolvedWithoutPresolve
// columns, and the best answer that holds the model is kept; a larger one is solved with
// presolve, and once more without it when that answer calls the model infeasible or does
// not hold (an integer column at a fractional value, a row it breaks). An answer that no
// solve can back is an error. The script's linprog is wrapped to record each call's
// options and to spoil the answers of the calls `spoiled` numbers (from 1) as `spoil` says.
TEST(SolvedScript, IntegerModelsKeepTheBestAnswerThatHoldsTheModel) {
  // These lines rebind the name linprog after the header has imported it and before the solve
  // block calls it, so the block runs the wrapper unknowingly. The call list is put into the
  // container while still empty; both names refer to one list, so later calls show up in it. The
  // names of the options are logged, not their values.
  const std::vector<std::string> answers_spoiled = {
      "_calls = []",
      "results_container['calls'] = _calls",
      "_linprog = linprog",
      "def linprog(*args, **kwargs):",
      "    _calls.append((sorted(kwargs.get('options') or {}), 'integrality' in kwargs))",
      "    res = _linprog(*args, **kwargs)",
      "    if len(_calls) in _spoiled:",
      "        _spoil(res, len(_calls))",
      "    return res",
  };
  const std::string infeasible =
      "res.status, res.success, res.message = 2, False, 'The problem is infeasible. (HiGHS Status 8)'";
  // y = 1 breaks y >= 1.5 by 0.5; the relaxation's optimum, as the faulty presolve answers
  // for a model without an integer solution, leaves y at a half.
  const std::string breaks_the_row = "res.x[0], res.fun = 1.0, 1.0";
  // A value of 1.5 satisfies the row exactly and fails only because y must be whole, so this
  // answer tests the integrality check apart from the row check.
  const std::string fractional = "res.x[0], res.fun = 1.5, 1.5";
  // One column above the limit is the smallest model that takes the path for large ones, and a
  // case with exactly the limit checks the other side of the boundary.
  constexpr std::size_t kLarge = kMostColumnsSolvedWithoutPresolve + 1;
  // Each pair gives the option names of a call and whether integrality was passed. A small model
  // is solved first with the presolve option set and then with default options. A large one starts
  // with the defaults and sets the option only in the second call, if there is one.
  const std::string both_small = "[(['presolve'], True), ([], True)]";
  const std::string once_large = "[([], True)]";
  const std::string twice_large = "[([], True), (['presolve'], True)]";
  // The spoil text is a Python statement and the numbers in spoiled are the calls it applies to.
  // Warning is a null pointer when the record should carry none.
  struct Case {
    std::size_t columns;
    int integer;
    std::string spoil;
    std::vector<int> spoiled;
    const char* status;
    std::string calls;
    const char* warning;  // the start of the record's one warning, or of its message
  };
  // The continuous cases make one call and take its answer as it is, even a spoiled "infeasible".
  // Where both answers hold, the better wins: 2.0 is kept over a spoiled 3.0. When both break the
  // row, y = 1 misses 1.5 by 0.5 and the outcome is an error. The value 2.0000004 is 4e-7 from a
  // whole number, so it needs no second solve and is reported as 2.0.
  const Case cases[] = {
      {1, 0, infeasible, {1}, "INFEASIBLE", "[([], False)]", nullptr},
      {kLarge, 0, "pass", {1}, "OPTIMAL", "[([], False)]", nullptr},
      {1, 1, "pass", {1}, "OPTIMAL", both_small, nullptr},
      {kMostColumnsSolvedWithoutPresolve, 1, "pass", {1}, "OPTIMAL", both_small, nullptr},
      {1, 1, breaks_the_row, {1}, "OPTIMAL", both_small,
       "HiGHS's answer without presolve (1.0) breaks row 0 of A_ub (y) by 0.5: the record keeps the answer with "
       "presolve (2.0)"},
      {1, 1, infeasible, {1}, "OPTIMAL", both_small, "HiGHS's solve without presolve ends: The problem is infeasible"},
      {1, 1, infeasible, {2}, "OPTIMAL", both_small, "HiGHS's solve with presolve ends: The problem is infeasible"},
      {1, 1, "res.x[0], res.fun = 3.0, 3.0", {2}, "OPTIMAL", both_small,
       "HiGHS's answer with presolve (3.0) differs: the record keeps the answer without presolve (2.0)"},
      // The solve without presolve has the last word on a model that no answer holds.
      {1, 1, "if call == 1:\n        " + infeasible + "\n    else:\n        " + fractional, {1, 2}, "INFEASIBLE",
       both_small, "HiGHS's answer with presolve leaves the integer column y at 1.5: the record keeps the verdict"},
      {1, 1, breaks_the_row, {1, 2}, "ERROR", both_small,
       "No answer of HiGHS holds the model once its integer columns are whole: the answer without presolve breaks "
       "row 0 of A_ub (y) by 0.5; the answer with presolve breaks row 0 of A_ub (y) by 0.5. Hint: declare bounds"},
      {kLarge, 1, infeasible, {1}, "OPTIMAL", twice_large, "HiGHS's solve with presolve ends: The problem is infeasible"},
      {kLarge, 1, fractional, {1}, "OPTIMAL", twice_large,
       "HiGHS's answer with presolve (1.5) leaves the integer column y at 1.5"},
      {kLarge, 1, breaks_the_row, {1}, "OPTIMAL", twice_large, "HiGHS's answer with presolve (1.0) breaks row 0"},
      // Within the solver's integrality tolerance a value counts as whole, and is reported whole.
      {kLarge, 1, "res.x[0] = 2.0000004", {1}, "OPTIMAL", once_large, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " columns, integer " + std::to_string(c.integer) + ": " + c.spoil);
    // minimize y subject to y >= 1.5, beside columns of no cost fixed at 0
    SciPyCSCCodeGenerator gen(tree("{}"));
    gen.var_names = {Value("y")};
    gen.bounds = {{Value(0), Value(10)}};
    // The extra columns are fixed at 0 and cost nothing, so they raise the column count without
    // moving the optimum. Counting starts at 1 because y is already the first column.
    for (std::size_t k = 1; k < c.columns; ++k) {
      gen.var_names.push_back(Value("z" + std::to_string(k)));
      gen.bounds.push_back({Value(0), Value(0)});
    }
    // The fillers get the same integrality as y, so a continuous case has no integer column
    // anywhere.
    gen.integrality = std::vector<int>(c.columns, c.integer);
    const std::string width = std::to_string(c.columns);
    // The list ends in a comma, which Python accepts, so no special case is needed for the last
    // number.
    std::string spoiled = "_spoiled = [";
    for (int call : c.spoiled) spoiled += std::to_string(call) + ", ";
    // The four blanks indent just the first line of the spoil text. The case with an if statement
    // brings the indent of its further lines along, at eight and four blanks, so that they fit
    // this function body.
    std::vector<std::string> lines = {spoiled + "]", "def _spoil(res, call):", "    " + c.spoil};
    lines.insert(lines.end(), answers_spoiled.begin(), answers_spoiled.end());
    // For one column the cost list is [1.0] plus nothing. The matrix names a single entry but must
    // be as wide as the column count, or linprog would refuse the dimensions.
    lines.insert(lines.end(), {"c = [1.0] + [0.0] * " + std::to_string(c.columns - 1), "objective_offset = 0.0",
                               "A_eq = None", "b_eq = []",
                               "A_ub = csr_matrix(([-1.0], ([0], [0])), shape=(1, " + width + "))", "b_ub = [-1.5]"});
    const runner::ScriptOutcome outcome = runner::run_script(assembled_script(gen, lines));
    const Value record = outcome.results_container.at("scipy_output");
    EXPECT_EQ(record.get("status"), Value(c.status)) << host::repr(record.get("message"));
    EXPECT_EQ(host::repr(outcome.results_container.at("calls")), c.calls);
    // The status is wrapped in a string_view so that characters are compared; comparing the two
    // pointers directly would compare addresses.
    if (std::string_view(c.status) == "OPTIMAL") {
      EXPECT_EQ(record.get("objective_value"), Value(c.integer ? 2.0 : 1.5));
      EXPECT_EQ(record.at("solution").get("y"), Value(c.integer ? 2.0 : 1.5));
    }
    Value told = record.contains("warnings") ? record.get("warnings") : Value::list();
    // An error record explains itself in its message, so that text takes the place of the warnings
    // and the checks below serve both kinds. An infeasible record is still judged by its warnings.
    if (std::string_view(c.status) == "ERROR") told = Value::list({record.get("message")});
    if (!c.warning) {
      EXPECT_TRUE(told.items().empty()) << host::repr(told);
      continue;
    }
    // This check is fatal because the next line reads the first item. Only the start of the text
    // is compared, so a case may stop before the parts it does not care about.
    ASSERT_EQ(told.items().size(), 1u) << host::repr(told);
    EXPECT_TRUE(told.items()[0].as_str().starts_with(c.warning)) << told.items()[0].as_str();
  }
}

// Models on which HiGHS's presolve as SciPy 1.10 ships it answers wrongly: one whose row has
// no integer solution (2 x = -5), where it answers "optimal" at x = -2.5, and one whose
// optimum is 8, where it answers "optimal" with 7 at whole values. Small models with integer
// columns are solved without presolve, and so solved right; a solver without the fault
// solves them right either way.
TEST(SolvedScript, SmallIntegerModelsThatPresolveGetsWrongAreSolvedRight) {
  struct Case {
    const char* model;
    const char* status;
    Value objective;
  };
  // The first model asks for 2 x1 = -5, which no integer meets. The second can be worked out by
  // hand: v = (0, 2, 1) keeps neighbours apart and gives 6 + 1, b1 adds 1, and every f stays 0,
  // hence 8. With x1 = 1 the first half of the last constraint holds, since -1 + 2 <= 1.
  const Case cases[] = {
      {"dvar int x1 in -5..1;\ndvar boolean b1;\ndvar boolean b2;\ndvar float p in 0..0;\n"
       "maximize 3*x1 + 2*b1 - 2*b2 + 7;\nsubject to {\n  x1 + x1 == -5;\n  1 != (b2 => x1 + x1 == -4);\n}\n",
       "INFEASIBLE", Value()},
      {"range I = 1..3;\ndvar int x1 in 0..2;\ndvar int v[I] in 0..2;\ndvar boolean b1;\ndvar boolean f[I];\n"
       "maximize -v[1] + 3*v[2] + v[3] + b1 - 3*f[1] - 3*f[2] - 3*f[3];\nsubject to {\n"
       "  forall(i in I : i < 3) v[i] != v[i+1];\n  (v[1] <= 2 && -x1 + v[2] <= 1) || v[1] != v[3];\n}\n",
       "OPTIMAL", Value(8.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const Value record = scipy_output(frontend::OPLCompiler().compile_model(c.model, std::nullopt, "scipy").code);
    EXPECT_EQ(record.get("status"), Value(c.status)) << host::repr(record);
    // For the infeasible model the expected value is an empty Value, so this line also checks that
    // no objective is reported.
    EXPECT_EQ(record.get("objective_value"), c.objective) << host::repr(record);
  }
}

// HiGHS refuses a model whose coefficients it cannot trust ("Model error"), which SciPy
// gives the status of infeasibility: a failure of the solver, not a proof.
TEST(SolvedScript, AModelTheSolverRefusesIsAnErrorNotInfeasible) {
  SciPyCSCCodeGenerator gen(tree("{}"));
  // The row reads 1e300 * x <= 1. By itself it has solutions, such as x = 0, so a verdict of
  // infeasible would be wrong and not merely badly worded.
  const Value record = solve_one_row(gen, "x", {Value(0), Value()}, 0, "1.0", "0.0", "1e300", "1.0");
  EXPECT_EQ(record.get("status"), Value("ERROR"));
  EXPECT_NE(host::str(record.get("message")).find("Model error"), std::string::npos) << host::repr(record);
  EXPECT_TRUE(record.get("objective_value").is_none());
}

TEST(SolvedScript, SolverExceptionsBecomeAnErrorRecord) {
  // A row two columns wide for a model of one column: linprog refuses the dimensions.
  SciPyCSCCodeGenerator gen(tree("{}"));
  // No bounds are given, so completing fills in [0, 1]. Integrality is set to 0 on purpose: left
  // out, the column would count as integer and the solve would take the path with two calls.
  gen.var_names = {Value("x")};
  gen.integrality = std::vector<int>{0};
  Value record = scipy_output(assembled_script(gen, {"c = [1.0]", "objective_offset = 0.0", "A_eq = None", "b_eq = []",
                                                     "A_ub = csr_matrix(([1.0], ([0], [1])), shape=(1, 2))",
                                                     "b_ub = [1.0]"}));
  // That a record comes back at all shows that the script catches the exception itself and still
  // stores its result.
  EXPECT_EQ(record.get("status"), Value("ERROR"));
  EXPECT_TRUE(record.get("message").is_str());
  EXPECT_TRUE(record.get("objective_value").is_none());
}

TEST(SolvedScript, NoVariableVerdictRunsAndInfiniteValuesStayRunnable) {
  SciPyCSCCodeGenerator gen(tree("{}"));
  // The verdict's last line stores into results_container, so the script needs the header even
  // though no solver is called. Without an objective the constant is 0.0.
  gen._write_script_header();
  gen._write_no_variable_verdict();
  Value record = scipy_output(joined(gen.scipy_code_lines));
  EXPECT_EQ(host::repr(record), "{'status': 'OPTIMAL', 'objective_value': 0.0, 'solution': {}}");

  SciPyCSCCodeGenerator unbounded(tree("{}"));
  unbounded.var_names = {Value("x")};
  // A free column with cost 1 and no rows can fall without limit. The script gets as far as that
  // verdict only because the infinite bounds are written in a form that Python can evaluate.
  unbounded.bounds = {{Value(-1.0 / 0.0), Value(1.0 / 0.0)}};
  unbounded.integrality = std::vector<int>{0};
  Value solved = scipy_output(assembled_script(
      unbounded, {"c = [1.0]", "objective_offset = 0.0", "A_eq = None", "b_eq = []", "A_ub = None", "b_ub = []"}));
  EXPECT_EQ(solved.get("status"), Value("UNBOUNDED"));
}

// ---- the whole driver ----

// Without decision variables the script calls no solver: the objective is its constant,
// whichever the sense.
TEST(GenerateCode, ModelWithoutVariablesIsSolvedWithoutTheSolver) {
  // The maximised 7 must come out as 7.0 and the minimised negation as -2.5: neither sense may
  // turn the sign of the constant.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type": "maximize", "expression": {"type": "number", "value": 7}})",
       "{'status': 'OPTIMAL', 'objective_value': 7.0, 'solution': {}}"},
      {R"({"type": "minimize", "expression": {"type": "uminus", "value": {"type": "number", "value": 2.5}}})",
       "{'status': 'OPTIMAL', 'objective_value': -2.5, 'solution': {}}"},
  };
  for (const auto& [objective, record] : cases) {
    SCOPED_TRACE(objective);
    SciPyCSCCodeGenerator gen(tree(std::string(R"({"declarations": [], "constraints": [], "objective": )") +
                                   objective + "}"));
    const std::string script = gen.generate_code();
    // The opening bracket matters: the header's import and the comment in the verdict both mention
    // linprog, and only a call has the bracket after the name.
    EXPECT_EQ(script.find("linprog("), std::string::npos);
    EXPECT_EQ(host::repr(scipy_output(script)), record);
  }
}

TEST(GenerateCode, ConstantRowThatFailsMakesTheModelInfeasible) {
  // The constraint 3 <= 2 has no column, so it turns into a constant row that fails, and the
  // objective 7 is not reported. The tree carries no line numbers, which is why the warning has no
  // "Line" prefix here. Comparing the whole record also fixes the order of its keys, with the
  // warnings first.
  SciPyCSCCodeGenerator gen(tree(R"({"declarations": [],
      "constraints": [{"type": "constraint", "op": "<=", "left": {"type": "number", "value": 3},
                       "right": {"type": "number", "value": 2}}],
      "objective": {"type": "minimize", "expression": {"type": "number", "value": 7}}})"));
  std::string script;
  script = gen.generate_code();
  EXPECT_EQ(host::repr(scipy_output(script)),
            "{'warnings': ['constraint can never hold, the model is infeasible'], 'status': 'INFEASIBLE', "
            "'objective_value': None, 'message': 'No decision variables: a constraint without variables does not "
            "hold', 'solution': {}}");
}

// A caller that writes the script out gets the same text in pieces, and the lines are given
// up; a model at fault hands nothing over, so that no partial script reaches a file.
TEST(GenerateCode, WritingTheCodeOutGivesTheSameTextAndNothingForAFault) {
  const char* model = R"({"declarations": [{"type": "dvar", "name": "x", "var_type": "int+"}],
      "constraints": [{"type": "constraint", "op": "<=", "left": {"type": "name", "value": "x"},
                       "right": {"type": "number", "value": 4}}],
      "objective": {"type": "maximize", "expression": {"type": "name", "value": "x"}}})";
  SciPyCSCCodeGenerator kept(tree(model));
  // A second generator is needed because writing the code out empties its line buffer, while
  // generate_code leaves the lines in place.
  SciPyCSCCodeGenerator written(tree(model));
  std::string pieces;
  // The piece is appended during the call, so the test does not depend on how long the view stays
  // valid.
  written.write_code([&pieces](std::string_view piece) { pieces.append(piece); });
  EXPECT_EQ(pieces, kept.generate_code());
  EXPECT_TRUE(written.scipy_code_lines.empty());
  EXPECT_FALSE(kept.scipy_code_lines.empty());

  SciPyCSCCodeGenerator faulty(tree(R"({"declarations": [{"type": "dvar", "name": "x", "var_type": "int+"}],
      "constraints": [{"type": "constraint", "op": "<=", "left": {"type": "name", "value": "nowhere"},
                       "right": {"type": "number", "value": 4}}]})"));
  // The flag would be set by any piece at all, even an empty one. The name nowhere is not
  // declared, and that fault has to surface before the first piece is handed on.
  bool handed_over = false;
  EXPECT_THROW(faulty.write_code([&handed_over](std::string_view) { handed_over = true; }), SemanticError);
  EXPECT_FALSE(handed_over);
}

TEST(GenerateCode, ColumnVectorsAreWrittenOnceAfterTheMatrices) {
  SciPyCSCCodeGenerator gen(tree(R"({"declarations": [{"type": "dvar", "name": "x", "var_type": "int+"}],
      "constraints": [],
      "objective": {"type": "minimize", "expression": {"type": "name", "value": "x"}}})"));
  std::string script;
  script = gen.generate_code();
  std::vector<std::string> lines = split_lines(script);
  std::vector<std::size_t> vector_lines;
  // Lines are stripped first so that an indented copy would be counted as well. The indexes are
  // gathered in ascending order, so once the first is known to come after the constraints heading,
  // the other two do too.
  for (std::size_t i = 0; i < lines.size(); ++i)
    for (const char* prefix : {"var_names = ", "bounds = ", "integrality = "})
      if (host::strip(lines[i]).starts_with(prefix)) vector_lines.push_back(i);
  // A second copy of one vector would make the count four. The check is fatal because the first
  // index is used below.
  ASSERT_EQ(vector_lines.size(), 3u);
  auto constraints = std::find(lines.begin(), lines.end(), "# Constraints (sparse)");
  ASSERT_NE(constraints, lines.end());
  EXPECT_GT(vector_lines[0], static_cast<std::size_t>(constraints - lines.begin()));
  EXPECT_EQ(lines[vector_lines[0]], "var_names = ['x']");
  // Since split_lines would give an empty last line after a trailing newline, this also shows that
  // the script ends without one.
  EXPECT_EQ(lines.back(), "results_container['scipy_output'] = results");
  Value record = scipy_output(script);
  EXPECT_EQ(record.get("status"), Value("OPTIMAL"));
  EXPECT_EQ(record.get("objective_value"), Value(0.0));
}

// A model may name its own sets and parameters like the column vectors the script writes
// after its data: the data section keeps the model's lines, and the script runs.
TEST(GenerateCode, ModelNamesLikeTheColumnVectorsKeepTheirDataLines) {
  // The set bounds and the parameters var_names, integrality and c have the names of lists the
  // script itself assigns later. The model indexes by them and uses them in its objective and
  // rows, so an early overwrite would change the result.
  const std::string model = R"({string} bounds = {"a", "b"};
float var_names[bounds] = [1, 2];
int integrality = 3;
float c[bounds] = [4, 5];
dvar float+ x[bounds];
minimize sum(s in bounds) (var_names[s] + c[s]) * x[s];
subject to {
  forall(s in bounds) x[s] >= integrality;
}
)";
  const std::string script = frontend::OPLCompiler().compile_model(model, std::nullopt, "scipy").code;
  const std::vector<std::string> lines = split_lines(script);
  for (const char* line : {"bounds = ['a', 'b']", "var_names = [1, 2]", "integrality = 3", "c = [4, 5]"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  Value record = scipy_output(script);
  EXPECT_EQ(record.get("status"), Value("OPTIMAL"));
  // Every x is pushed up to its lower limit 3 and no further. Element a costs 1 + 4 = 5 and
  // element b costs 2 + 5 = 7, which gives 15 + 21 = 36.
  EXPECT_NEAR(record.get("objective_value").as_number(), 3.0 * 5 + 3.0 * 7, 1e-9);
}

// A row over one column bounds it before any big-M is sized; where a default big-M still
// remains, the record says so beside standard error, with the statement's line.
TEST(GenerateCode, BigMFromSingleColumnRowsAndWarningsInTheRecord) {
  // Here 2z <= 6000 limits z to 3000, so the guarded row z <= 5 can be sized from that. The best
  // point leaves f at 0 and reaches 3000.
  const std::string bounded = "dvar float z;\ndvar boolean f;\nmaximize z - f;\nsubject to {\n  2*z <= 6000;\n"
                              "  f == 1 => z <= 5;\n}\n";
  // In this model z is limited from above only, while the guarded row -z <= 5 needs a lower limit.
  // None exists, so the default big-M is used. The optimum is z = 3 with f = 0.
  const std::string unbounded = "dvar float z;\ndvar boolean f;\nmaximize z - 2*f;\nsubject to {\n  z <= 3;\n"
                                "  f == 1 => -z <= 5;\n}\n";
  ::testing::internal::CaptureStderr();
  const Value exact = scipy_output(frontend::OPLCompiler().compile_model(bounded, std::nullopt, "scipy").code);
  const Value relaxed = scipy_output(frontend::OPLCompiler().compile_model(unbounded, std::nullopt, "scipy").code);
  // Both compilations run under one capture, so the text holds the output of both. It is fetched
  // before the checks, which ends the capture and lets their own messages through.
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(exact.get("objective_value"), Value(3000.0));
  EXPECT_FALSE(exact.contains("warnings"));
  EXPECT_EQ(relaxed.get("objective_value"), Value(3.0));
  const std::string warning = "Line 6: unbounded consequent of an implication; it is relaxed by big-M 1000000.0";
  // The slip is the big-M times the integrality tolerance: 1000000 * 1e-06 = 1.0. A column that
  // the solver accepts as 0 or 1 could thus loosen its row by a whole unit.
  const std::string slip = "Line 6: big-M 1000000.0 is too large for the solver's tolerances: with its 0/1 column "
                           "off by the integrality tolerance of 1e-06 the row it guards slips by 1.0. Tighter bounds "
                           "on the variables it is sized from make it smaller.";
  EXPECT_EQ(host::repr(relaxed.get("warnings")), host::repr(Value::list({Value(warning), Value(slip)})));
  EXPECT_NE(stderr_text.find(warning), std::string::npos) << stderr_text;
}

// A statement no assignment satisfies makes the model infeasible, and the warning says so in
// words, with the statement's line, not in the tree's own text.
TEST(GenerateCode, AStatementThatCanNeverHoldIsNamedByItsLine) {
  // The comparison in brackets is worth 0 or 1, so it can never equal 2, whatever x is.
  const std::string model = "dvar int x in 0..5;\nminimize x;\nsubject to {\n  (x >= 3) == 2;\n}\n";
  ::testing::internal::CaptureStderr();
  const Value record = scipy_output(frontend::OPLCompiler().compile_model(model, std::nullopt, "scipy").code);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(record.get("status"), Value("INFEASIBLE"));
  EXPECT_EQ(host::repr(record.get("warnings")),
            host::repr(Value::list({Value("Line 4: constraint can never hold, the model is infeasible")})));
}

// Floats hold integers exactly up to 2^53: an integer beyond that, in the data or written in
// a statement, is named in a warning, since arithmetic and comparisons of it may be off.
TEST(GenerateCode, IntegersAFloatCannotHoldAreWarnedOf) {
  struct Case {
    const char* model;
    const char* warning;  // "" for none
  };
  // The first case sits exactly on 2^53 and must stay silent; 9007199254740993 is one more and the
  // first integer that a double cannot hold. The third shows that the size counts without regard
  // to sign and that fields of tuples inside a set are examined. In the last the number stands in
  // a constraint, so the warning names the constraints and not a parameter.
  const Case cases[] = {
      {"int c = 9007199254740992;\ndvar float x in 0..1;\nmaximize (c - 9007199254740991) * x;\n", ""},
      {"int c = 9007199254740993;\ndvar float x in 0..1;\nmaximize (c - 1) * x;\n",
       "'c' holds the integer 9007199254740993, beyond 2^53"},
      {"tuple A { int k; float w; }\n{A} Arcs = {<1, 2.5>, <-9007199254740995, 1>};\ndvar float x in 0..1;\n"
       "maximize x;\n",
       "'Arcs' holds the integer -9007199254740995, beyond 2^53"},
      {"dvar float x in 0..1;\nmaximize x;\nsubject to {\n  x <= 9007199254740993 - 9007199254740992;\n}\n",
       "The model's constraints write the integer 9007199254740993, beyond 2^53"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    const Value record = scipy_output(frontend::OPLCompiler().compile_model(c.model, std::nullopt, "scipy").code);
    ::testing::internal::GetCapturedStderr();
    // An empty text means that the record must have no warnings key at all, which is stricter than
    // having an empty list.
    if (*c.warning == '\0') {
      EXPECT_FALSE(record.contains("warnings")) << c.model << host::repr(record);
      continue;
    }
    EXPECT_NE(host::repr(record.get("warnings")).find(c.warning), std::string::npos) << c.model << host::repr(record);
  }
}

// A warning the build gives inside a forall names the line of the statement in its body, as a
// fault there does, and as the solver-API script names it.
TEST(GenerateCode, AWarningInAForallBodyNamesTheStatementsLine) {
  const std::string model = "dvar float x in 0..30;\ndvar float y in 0..30;\nminimize x + y;\nsubject to {\n"
                            "  forall(i in 1..1)\n    x + 4 <= y || y + 4 <= x;\n}\n";
  ::testing::internal::CaptureStderr();
  const Value record = scipy_output(frontend::OPLCompiler().compile_model(model, std::nullopt, "scipy").code);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(record.contains("warnings"));
  // Every warning must carry the body's line. The check above is fatal so that an absent list does
  // not reach this loop.
  for (const Value& warning : record.get("warnings").items())
    EXPECT_TRUE(warning.as_str().starts_with("Line 6: big-M ")) << warning.as_str();
}

// A bound the model gives each element of a family, whatever its index and however the
// bound is written (declared with data by index, a row over one element under a forall over
// texts, tuples or a range bounded by parameters), is the element's column bound; the
// comparisons over the family are then sized from it, without a word of big-M.
TEST(GenerateCode, BoundsOfEveryIndexKindAreColumnBounds) {
  const std::string texts = "{string} C = {\"a\", \"b\"};\nint cap[C] = [5, 7];\n";
  // The expected limits follow from the data. Declared as cap - 4..H, they are 5 - 4 = 1 and 7 - 4
  // = 3 up to 6. A row -s <= 0 becomes a lower limit by dividing 0 by -1, which is the -0.0 in the
  // text. The two [0, 1] pairs after them belong to the boolean family b that the loop adds; the
  // outer bracket stays open since further columns may follow.
  const struct {
    const char* label;
    std::string model;
    const char* bounds;
  } cases[] = {
      {"declared from data over texts", texts + "int H = 6;\ndvar int s[c in C] in cap[c] - 4..H;\n",
       "bounds = [[1.0, 6.0], [3.0, 6.0], [0, 1], [0, 1]"},
      {"declared over texts, nonnegative", texts + "dvar int+ s[c in C] in 0..cap[c];\n",
       "bounds = [[0, 5.0], [0, 7.0], [0, 1], [0, 1]"},
      {"a row over texts", texts + "dvar int s[C];\nsubject to {\n  forall(c in C) s[c] <= cap[c];\n"
       "  forall(c in C) -s[c] <= 0;\n",
       "bounds = [[-0.0, 5.0], [-0.0, 7.0], [0, 1], [0, 1]"},
      {"a row over a range bounded by a parameter",
       "int n = 2;\nint v = 5;\nrange C = 1..n;\ndvar int s[C];\nsubject to {\n  forall(i in C) s[i] <= v;\n"
       "  forall(i in C) s[i] >= i;\n",
       "bounds = [[1.0, 5.0], [2.0, 5.0], [0, 1], [0, 1]"},
      {"declared over tuples",
       "tuple T { string n; int w; }\n{T} C = {<\"a\", 2>, <\"b\", 3>};\ndvar int s[c in C] in 0..c.w;\n",
       "bounds = [[0.0, 2.0], [0.0, 3.0], [0, 1], [0, 1]"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.label);
    std::string model = each.model;
    // The reified comparison goes at the end of each model and also closes its block, which is why
    // the models above leave the brace out.
    const std::string reified = "  forall(c in C) b[c] == (s[c] >= 3);\n}\n";
    // This has to come before the search for the block, because the models that give their bounds
    // in the declaration have no block yet. The family b and the objective are then inserted in
    // front of it, where declarations belong.
    if (model.find("subject to") == std::string::npos) model += "subject to {\n";
    const std::size_t block = model.find("subject to");
    model.insert(block, "dvar boolean b[C];\nmaximize sum(c in C) b[c];\n");
    model += reified;
    ::testing::internal::CaptureStderr();
    const std::string script = frontend::OPLCompiler().compile_model(model, std::nullopt, "scipy").code;
    // Reading the captured text ends the capture, and it must be empty: with limits known for each
    // element no big-M warning is due.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(script.find(each.bounds), std::string::npos) << script.substr(script.find("bounds = "), 80);
    EXPECT_EQ(script.find("results['warnings'] = "), std::string::npos);
  }
}

// Faults found while the script is written name the line of the statement, declaration or
// objective they come from, with a hint that fits, and no log line reaches the user first.
TEST(GenerateCode, FaultsNameTheLineTheyComeFrom) {
  struct Case {
    const char* label;
    std::string model;
    std::string data;
    std::string message;  // the beginning of the error's text
  };
  const std::string periods = "range T = 1..3;\nfloat d[T] = [1, 2, 3];\ndvar float+ x[T];\nminimize sum(t in T) x[t];\n";
  const std::string domain_hint =
      " Hint: every index must lie in the range or set its declaration names; where an index such as t-1 or i+1 "
      "leaves it at the first or last member, restrict the iterator with a filter, e.g. forall(t in T : t > 1).";
  const std::vector<Case> cases = {
      {"a variable index before the first period",
       periods + "subject to {\n  forall(t in T)\n    x[t] == x[t-1] + d[t];\n}\n", "",
       "Semantic Error (Line 7): Index [0] for 'x' is out of declared domain (0 not in [1..3])" + domain_hint},
      {"a data index before the first period", periods + "subject to {\n  forall(t in T)\n    x[t] >= d[t-1];\n}\n", "",
       "Semantic Error (Line 7): Index [0] for 'd' is out of declared domain (0 not in [1..3])" + domain_hint},
      {"a data index outside its range inside a sum, not read as zero",
       periods + "subject to {\n  x[1] >= 0;\n  sum(t in T) d[t+1] * x[t] >= 1;\n}\n", "",
       "Semantic Error (Line 7): Index [4] for 'd' is out of declared domain (4 not in [1..3])" + domain_hint},
      {"a boolean index past the last element",
       "range I = 1..3;\ndvar boolean b[I];\nmaximize sum(i in I) b[i];\nsubject to {\n  forall(i in I)\n"
       "    b[i] != b[i+1];\n}\n",
       "", "Semantic Error (Line 6): Index [4] for 'b' is out of declared domain (4 not in [1..3])" + domain_hint},
      {"the innermost statement of a block", periods + "subject to {\n  forall(t in T) {\n    x[t] >= 1;\n"
       "    x[t] <= d[t + 5];\n  }\n}\n", "",
       "Semantic Error (Line 8): Index [6] for 'd' is out of declared domain"},
      {"a product of variables", "dvar float+ x;\ndvar float+ y;\nminimize x;\nsubject to {\n  x >= 1;\n  x * y >= 2;\n}\n",
       "", "Semantic Error (Line 6): Unsupported nonlinear term: x * y multiplies two expressions over decision variables"},
      {"a product of variables in an implication",
       "dvar int x in 0..3;\ndvar boolean b;\nminimize x;\nsubject to {\n  x * x >= 2 => b == 1;\n}\n", "",
       "Semantic Error (Line 5): Unsupported nonlinear term: x * x multiplies"},
      {"a read in a consequent that a false antecedent leaves out",
       periods + "subject to {\n  forall(t in T)\n    3 <= 2 => x[t] + x[t + 1] >= 1;\n}\n", "",
       "Semantic Error (Line 7): Index [4] for 'x' is out of declared domain"},
      {"a read in an antecedent that a true consequent leaves out",
       periods + "subject to {\n  forall(t in T)\n    x[t + 1] >= 1 => (2 < 3);\n}\n", "",
       "Semantic Error (Line 7): Index [4] for 'x' is out of declared domain"},
      {"a read in a consequent whose antecedent the bounds decide",
       periods + "subject to {\n  forall(t in T)\n    x[t] <= -1 => x[t + 1] >= 1;\n}\n", "",
       "Semantic Error (Line 7): Index [4] for 'x' is out of declared domain"},
      {"a read in a truth value compared with a literal that always holds",
       periods + "subject to {\n  forall(t in T)\n    (x[t + 1] >= 1 || x[t] >= 1) >= 0;\n}\n", "",
       "Semantic Error (Line 7): Index [4] for 'x' is out of declared domain"},
      {"a read in a truth value compared with a literal that never holds",
       periods + "subject to {\n  forall(t in T)\n    (d[t - 1] >= x[t]) > 1;\n}\n", "",
       "Semantic Error (Line 7): Index [0] for 'd' is out of declared domain"},
      {"a data index past the last element, multiplied by a variable",
       periods + "dvar float+ y[T];\nsubject to {\n  forall(t in T)\n    x[t] >= d[t+1] * y[t];\n}\n", "",
       "Semantic Error (Line 8): Index [4] for 'd' is out of declared domain (4 not in [1..3])" + domain_hint},
      {"a parameter read by a member of another set",
       "{string} A = {\"a1\", \"a2\"};\n{string} B = {\"b1\", \"b2\"};\nfloat d[B] = [3, 4];\n"
       "dvar float+ x[A];\nminimize sum(a in A) x[a];\nsubject to {\n  forall(a in A) x[a] >= d[a] * x[a];\n}\n",
       "", "Semantic Error (Line 7): Index ['a1'] for 'd' is out of declared domain (a1 not in B)" + domain_hint},
      {"an entry the data leaves out: refused at the data, before the sum that reads it",
       "range T = 1..3;\nfloat d[T] = ...;\ndvar float+ x[T];\nminimize sum(t in T) x[t];\nsubject to {\n"
       "  sum(t in T) d[t] * x[t] >= 1;\n}\n",
       "d = #[1: 2, 3: 4]#;\n",
       "Semantic Error (Line 2; data text, line 1): Parameter 'd' has no value for index [2]. Hint:"},
      {"values that cannot be ordered",
       "set S = {1, \"a\"};\ndvar float+ x[S];\nminimize sum(s in S) x[s];\nsubject to {\n"
       "  forall(s in S, t in S : s < t) x[s] >= 1;\n}\n",
       "", "Semantic Error (Line 5): Cannot order"},
      {"the first fault of the statements, before a filter's fault in a later forall",
       "set U = {1, \"a\"};\n" + periods + "subject to {\n  forall(t in T)\n    x[t] >= d[t + 1];\n"
       "  forall(u in U, w in U : u < w) x[1] >= 0;\n}\n",
       "", "Semantic Error (Line 8): Index [4] for 'd' is out of declared domain"},
      {"a division by zero", "int z = 0;\ndvar float+ x;\nminimize x;\nsubject to {\n  x >= 1;\n  x >= 3 / z;\n}\n", "",
       "Semantic Error (Line 6): Division by zero in 3 / z Hint: guard the denominator"},
      {"a zero divisor of the data", "range I = 1..2;\nfloat d[I] = ...;\ndvar float+ x[I];\nminimize sum(i in I) x[i];\n"
       "subject to {\n  forall(i in I)\n    x[i] >= 1 / d[i];\n}\n", "// divisors\nd = [2, 0];",
       "Semantic Error (Line 7; data text, line 2): Division by zero in 1 / d[i] for {'i': 2} Hint: the data give the "
       "divisor 0 there"},
      {"an index at the edge of 64 bits",
       "range I = 1..3;\ndvar float x[I] in 0..10;\nminimize sum(i in I) x[i];\nsubject to {\n  forall(i in I)\n"
       "    x[i + 9223372036854775807] >= 1;\n}\n",
       "", "Semantic Error (Line 6): Integer out of range: integer overflow. Hint: keep index and range arithmetic"},
      {"an objective that overflows", "dvar float x;\nminimize\n  x + 1e308 * 10;\nsubject to {\n  x >= 1;\n}\n", "",
       "Semantic Error (Line 2): Arithmetic overflow: the constant of the objective is not finite (inf). Hint:"},
      {"an objective coefficient that overflows", "dvar float x;\nmaximize (1e308 * 10) * x;\n", "",
       "Semantic Error (Line 2): Arithmetic overflow: a coefficient in (1e+308 * 10) * x is not finite (inf)."},
      {"a constraint that overflows", "dvar float x;\nminimize x;\nsubject to {\n  x >= 1e308 * 10;\n}\n", "",
       "Semantic Error (Line 4): Arithmetic overflow: the right-hand side of a constraint is not finite (-inf)."},
      {"data of the wrong length", "range R = 1..3;\nfloat d[R] = ...;\ndvar float x;\nminimize x;\n"
       "subject to {\n  x >= d[3];\n}\n", "d = [1, 2];\n",
       "Semantic Error (Line 2; data text, line 1): Parameter 'd' has 2 items but declared range 'R' expects 3."},
      {"two elements with one column name",
       "{string} S = {\"a_b\", \"a\"};\n{string} T = {\"c\", \"b_c\"};\ndvar float+ x[S][T];\n"
       "minimize sum(s in S, t in T) x[s][t];\n",
       "", "Semantic Error (Line 3): Unsupported variable names: x['a_b']['c'] and x['a']['b_c'] would share the "
           "column 'x_a_b_c'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<std::string_view> data;
    // A case without data passes no value instead of an empty text. The view points into the case,
    // which outlives the call.
    if (!c.data.empty()) data = c.data;
    ::testing::internal::CaptureStderr();
    // If the model compiles after all, this text stays and the comparison below fails with a
    // readable reason. An error of another type is not caught here and fails the test by itself.
    std::string text = "(no SemanticError)";
    try {
      frontend::OPLCompiler().compile_model(c.model, data, "scipy");
    } catch (const SemanticError& e) {
      text = e.what();
    }
    // The catch above lets control arrive here after a fault too, so the capture is ended in every
    // round before the next one starts.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Comparing just the beginning lets a case stop where the wording is not its concern. A text
    // shorter than expected is not cut and simply compares unequal.
    EXPECT_EQ(text.substr(0, c.message.size()), c.message) << text;
  }
}

}  // namespace
}  // namespace zolmo
