#include "tests/exactness/harness.h"

#include <gtest/gtest.h>

#include "tests/exactness/tree_builders.h"

namespace zolmo::exactness {
namespace {

using namespace build;

// maximize x + y["a"] + y["b"] + f[<"a",1>]  s.t.  x in 0..3, x + y["a"] <= 3, y["b"] <= f[<"a",1>]
const Json kPair = R"({"type": "tuple_literal", "elements": [{"type": "string_literal", "value": "a"},
                       {"type": "number", "value": 1}]})";
const Json kTree = model(
    {R"({"type": "typed_set_external", "name": "S"})",
     R"({"type": "tuple_type", "name": "T", "fields": [{"name": "k", "type": "string"}, {"name": "n", "type": "int"}]})",
     R"({"type": "set_of_tuples_external", "name": "P", "tuple_type": "T"})", dvar("x", "int"),
     dvar_over("y", "boolean", {named("named_set_dimension", "S")}),
     dvar_over("f", "boolean", {named("named_set_dimension", "P")})},
    "maximize", bin("+", bin("+", bin("+", name("x"), at("y", {str("a")})), at("y", {str("b")})), at("f", {kPair})),
    {cmp(">=", name("x"), num(0)), cmp("<=", name("x"), num(3)),
     cmp("<=", bin("+", name("x"), at("y", {str("a")})), num(3)), cmp("<=", at("y", {str("b")}), at("f", {kPair}))});
const Json kData = R"({"S": ["a", "b"], "P": [["a", 1]]})";

Json record(const std::string& status, const std::string& objective, const std::string& solution) {
  return R"({"status": ")" + status + R"(", "objective_value": )" + objective + R"(, "solution": )" + solution + "}";
}

TEST(RecordProblem, JudgesStatusObjectiveAndTheScriptsOwnSolution) {
  host::Value tree = parse(kTree);
  ModelMeaning meaning(tree, parse(kData));
  Optimum optimum = enumerate_optimum(meaning);
  ASSERT_TRUE(optimum.feasible);
  ASSERT_EQ(optimum.objective, 5.0);
  Optimum infeasible;
  const Json good = R"({"x": 3.0, "y_a": 0.0, "y_b": 1.0, "f[('a', 1)]": 1.0, "aux_flag": 1.0})";
  struct Case {
    const char* what;
    const Optimum& expected;
    Json record;
    const char* problem_part;  // "" for agreement
  };
  const Case cases[] = {
      {"agreement, auxiliary columns ignored", optimum, record("OPTIMAL", "5.0000000001", good), ""},
      {"agreement on infeasibility", infeasible, R"({"status": "INFEASIBLE", "objective_value": null})", ""},
      {"optimum where none exists", infeasible, record("OPTIMAL", "5.0", good), "does not report infeasibility"},
      {"infeasible where an optimum exists", optimum, R"({"status": "INFEASIBLE", "objective_value": null})",
       "finds no optimum"},
      {"solver error", optimum, R"({"status": "ERROR", "objective_value": null, "message": "boom"})", "finds no optimum"},
      {"another objective", optimum, record("OPTIMAL", "6.0", good), "objectives differ"},
      {"the right objective from a wrong solution", optimum,
       record("OPTIMAL", "5.0", R"({"x": 3.0, "y_a": 1.0, "y_b": 1.0, "f[('a', 1)]": 0.0})"), "breaks 2 statement(s)"},
      {"fractional value", optimum, record("OPTIMAL", "5.0", R"({"x": 2.5, "y_a": 0.5, "y_b": 1.0, "f[('a', 1)]": 1.0})"),
       "is not integral"},
      {"column missing", optimum, record("OPTIMAL", "5.0", R"({"x": 3.0, "y_a": 0.0, "f[('a', 1)]": 1.0})"),
       "no column 'y_b'"},
      {"objective not what its solution is worth", optimum,
       record("OPTIMAL", "5.0", R"({"x": 2.0, "y_a": 0.0, "y_b": 0.0, "f[('a', 1)]": 0.0})"), "solution is worth 2"},
  };
  for (const Case& c : cases) {
    std::string problem = record_problem(meaning, c.expected, tree, parse(c.record));
    if (std::string(c.problem_part).empty()) {
      EXPECT_EQ(problem, "") << c.what;
    } else {
      EXPECT_NE(problem.find(c.problem_part), std::string::npos) << c.what << ": " << problem;
    }
  }
}

// The solver's API names a family member name[k1,k2], a member of a set of tuples by its
// fields.
TEST(RecordProblem, ReadsTheSolverApisVariableNames) {
  host::Value tree = parse(kTree);
  ModelMeaning meaning(tree, parse(kData));
  Optimum optimum = enumerate_optimum(meaning);
  const Json solution = R"({"x": 3.0, "y[a]": 0.0, "y[b]": 1.0, "f[a,1]": 1.0, "C7": 0.0})";
  EXPECT_EQ(record_problem(meaning, optimum, tree, parse(record("OPTIMAL", "5.0", solution)), Backend::SolverApi), "");
  EXPECT_NE(record_problem(meaning, optimum, tree, parse(record("OPTIMAL", "5.0", solution))).find("no column 'y_a'"),
            std::string::npos);
}

// A model at fault is judged by the back end's refusal alone: refused on the line of its
// fault, it agrees with the checker (no script is solved).
TEST(CheckCases, AModelAtFaultMustBeRefusedOnItsLine) {
  const ModelCase faulty{"faulty",
                         "range I = 1..3;\nfloat d[I] = [3, 4, 5];\ndvar int x[I] in 0..5;\nminimize sum(i in I) x[i];\n"
                         "subject to {\n  x[1] >= 1;\n  forall(i in I) x[i] >= d[i + 1];\n}\n",
                         ""};
  const std::vector<CaseVerdict> verdicts = check_cases({faulty});
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts[0].kind, CaseVerdict::Kind::Agree) << verdicts[0].text;
}

// Continuous variables are judged by their exact optimum: a strict comparison whose bound a
// variable's own bound meets leaves nothing (a shift of the row within the solver's
// tolerance would let the bound through), a supremum is met within the encodings' gap, and
// a disjunction over a continuous variable has its optimum at the end of a piece.
TEST(CheckCases, ContinuousModelsAreJudgedByTheirExactOptimum) {
  const std::vector<ModelCase> cases = {
      {"strict_row_at_a_bound", "dvar int v in 0..2;\ndvar float z in -1..2;\nminimize z;\nsubject to { z + v < -1; }\n", ""},
      {"negated_row_at_a_bound",
       "dvar int v in 0..2;\ndvar float z in -1..2;\nminimize z;\nsubject to { !(z + v >= -1); }\n", ""},
      {"supremum", "dvar float z in 0..5;\ndvar int k in 0..2;\nmaximize z + k;\nsubject to { z + 2 * k < 4.5; }\n", ""},
      {"pieces",
       "dvar float z in 0..4;\ndvar boolean b;\nminimize 3 * b - z;\n"
       "subject to { z <= 1.5 || b == 1; b == 1 => z >= 3.5; }\n",
       ""},
  };
  const std::vector<CaseVerdict> verdicts = check_cases(cases, {Backend::Matrix, Backend::SolverApi});
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    EXPECT_EQ(verdicts[k].kind, CaseVerdict::Kind::Agree) << verdicts[k].text;
    EXPECT_EQ(verdicts[k].outcomes, (std::vector<Outcome>{Outcome::Right, Outcome::Right}));
  }
}

}  // namespace
}  // namespace zolmo::exactness
