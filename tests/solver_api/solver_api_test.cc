// Every construct the solver-API generator writes, solved through the stand-in of the
// solver's module and compared with the matrix generator's script for the same texts: the
// same status and, for an optimum, the same objective.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "frontend/compiler.h"
#include "runner/script_runner.h"
#include "host/errors.h"
#include "host/text.h"
#include "support/construct_table.h"
#include "support/fault_report.h"
#include "tests/exactness/batch_solver.h"

namespace zolmo {
namespace {

using exactness::Backend;
using host::Value;

struct Model {
  const char* name;
  const char* model;
  const char* data;  // nullptr: no data file
};

const Model kModels[] = {
    {"sums_over_ranges_sets_and_filters", R"(int n = 4;
range I = 1..n;
{string} S = {"a", "b", "c"};
float w[I] = [3, 1, 4, 1.5];
dvar int+ x[I];
dvar float+ y[S];
dvar int z[I][S];
maximize sum(i in I : i != 2) w[i] * x[i] + sum(s in S) y[s] - sum(i in I, s in S) z[i][s];
subject to {
  cap: sum(i in I) x[i] + sum(s in S) y[s] <= 7.5;
  sum(i in I, j in I : j >= i) x[j] <= 12;
  sum(i in I, s in S) z[i][s] >= -2;
  sum(i in I, s in S) z[i][s] <= 0;
  y["b"] <= 0.5;
}
)",
     nullptr},
    {"declared_bounds_and_data", R"(int n = ...;
range I = 1..n;
float cost[I] = ...;
float budget = ...;
dvar float x in 0..10;
dvar int y in -3..3;
dvar boolean pick[I];
minimize sum(i in I) cost[i] * pick[i] - x - y;
subject to {
  sum(i in I) cost[i] * pick[i] + x <= budget;
  sum(i in I) pick[i] >= 2;
}
)",
     "n = 3;\ncost = [4, 2.5, 6];\nbudget = 12;\n"},
    {"range_from_zero", R"(range T = 0..3;
float demand[T] = [5, 0, 2, 7];
dvar float+ make[T];
minimize sum(t in T) (t + 1) * make[t];
subject to {
  sum(t in T) make[t] >= sum(t in T) demand[t];
  make[0] <= demand[0];
  make[3] >= demand[3];
}
)",
     nullptr},
    {"counts_of_comparisons", R"(range I = 1..5;
float target[I] = [1, 2, 3, 4, 5];
dvar int+ x[I];
minimize sum(i in I) x[i];
subject to {
  sum(i in I)(x[i] >= target[i]) >= 3;
  sum(i in I)(x[i] <= 2) <= 3;
  sum(i in I) x[i] <= 20;
}
)",
     nullptr},
    {"weighted_comparisons", R"(range I = 1..3;
int w[I] = [2, 3, 4];
dvar int x[I];
dvar int+ y;
minimize sum(i in I) x[i] + y;
subject to {
  sum(i in I) w[i] * (x[i] >= 2) >= 5;
  sum(i in I) 2 * (x[i] >= y + 1) <= 4;
  sum(i in I) x[i] >= -1;
  sum(i in I) x[i] <= 9;
  x[1] >= 0;
  x[2] >= 0;
  x[3] >= 0;
  x[1] <= 3;
  x[2] <= 3;
  x[3] <= 3;
  y <= 2;
}
)",
     nullptr},
    {"data_min_max_and_conditionals", R"(float b = 2;
int k = 3;
dvar float+ x;
minimize x;
subject to {
  x >= maxl(b, 1.5) - minl(k, 10) + ((k > 2) ? 4 : 0);
}
)",
     nullptr},
    {"inline_array_over_a_set", R"({string} S = {"p", "q"};
float price[S] = [3, 5];
dvar int+ buy[S];
maximize sum(s in S) price[s] * buy[s];
subject to {
  sum(s in S) buy[s] <= 4;
  buy["p"] <= 1;
}
)",
     nullptr},
    {"rows_with_conditional_and_sum_sides", R"(int k = 3;
dvar int x in 0..10;
dvar int y in 0..10;
minimize x + y;
subject to {
  x >= ((k > 2) ? 2 : 0) + 1;
  y != x + 1;
  y >= x;
  x + y != 7;
}
)",
     nullptr},
    {"foralls_over_sets_and_ranges_with_filters", R"({string} S = {"a", "b", "c"};
float cap[S] = [2, 1.5, 3];
range T = 0..2;
dvar float+ flow[S][T];
maximize sum(s in S, t in T) flow[s][t];
subject to {
  forall(s in S) forall(t in T : t >= 1) flow[s][t] <= cap[s] / t;
  forall(s in S, t in T : t == 0 && cap[s] > 1.5) flow[s][t] <= 0.5;
  forall(s in S, t in T : t == 0 && cap[s] <= 1.5) flow[s][t] <= 0;
  forall(t in T) total: sum(s in S) flow[s][t] <= 4;
}
)",
     nullptr},
    {"feasibility_model", R"(dvar int x;
subject to {
  x >= 3;
  x <= 4;
}
)",
     nullptr},
    {"infeasible_model", R"(dvar int+ x;
minimize x;
subject to {
  x <= 2;
  x >= 3;
}
)",
     nullptr},
    {"unbounded_model", R"(dvar float x;
maximize x;
subject to {
  x >= 1;
}
)",
     nullptr},
};

std::string script_for(const Model& m, const char* solver) {
  std::optional<std::string_view> data;
  if (m.data) data = m.data;
  return frontend::OPLCompiler().compile_model(m.model, data, solver).code;
}

std::vector<Value> solved(const char* solver, Backend backend) {
  std::vector<std::string> scripts;
  for (const Model& m : kModels) scripts.push_back(script_for(m, solver));
  return exactness::solve_in_one_run(scripts, backend);
}

// Constructs the matrix generator does not write, against their known optimum.
TEST(SolverApiScripts, ConstructsOnlyThisGeneratorWritesSolveToTheirKnownOptimum) {
  struct Known {
    Model model;
    double objective;
  };
  const Known cases[] = {
      {{"square_root_of_data", "float a = 9;\ndvar float+ x;\nminimize x;\nsubject to { x >= sqrt(a); }\n", nullptr},
       3.0},
      // A count inside a sum: a list of binaries per outer member, keyed by it.
      {{"count_inside_a_sum", R"({string} C = ...;
range I = 1..3;
dvar boolean y[I][C];
dvar int+ z;
maximize sum(i in I, c in C) y[i][c] - z;
subject to {
  sum(i in I) sum(c in C) (y[i][c] >= 1) <= 4;
  -z >= -3;
  z >= 1;
}
)",
        "C = {\"u\", \"v\"};\n"},
       3.0},
  };
  std::vector<std::string> scripts;
  for (const Known& c : cases) scripts.push_back(script_for(c.model, "gurobi"));
  const std::vector<Value> records = exactness::solve_in_one_run(scripts, Backend::SolverApi);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].model.name);
    EXPECT_EQ(records[k].get("status"), Value("OPTIMAL")) << host::repr(records[k]);
    EXPECT_EQ(records[k].get("objective_value"), Value(cases[k].objective)) << host::repr(records[k]);
  }
}

// The whole script of a small model, run as written: its record holds the optimum, every
// variable's value under the name the solver gives it, and the status.
TEST(SolverApiScripts, ASmallModelsScriptLeavesItsOptimumAndEveryValueByName) {
  const Model small{"small", R"(range I = 1..3;
dvar int+ x[I];
dvar boolean b;
maximize sum(i in I) (i + 1) * x[i] - b;
subject to {
  cap: sum(i in I) x[i] <= 4 + b;
  x[2] >= 1;
}
)",
                    nullptr};
  const Value record = exactness::solve_in_one_run({script_for(small, "gurobi")}, Backend::SolverApi).at(0);
  ASSERT_TRUE(record.is_dict()) << host::repr(record);
  EXPECT_EQ(record.get("status"), Value("OPTIMAL"));
  EXPECT_EQ(record.get("objective_value"), Value(18.0));
  EXPECT_EQ(host::repr(record.get("solution")), "{'x[1]': 0.0, 'x[2]': 1.0, 'x[3]': 4.0, 'b': 1.0}");
}

// Models against their optimum worked out by hand: the status each record must carry and,
// for an optimum, its objective.
struct Known {
  Model model;
  const char* status;
  double objective;
};

std::vector<Value> solved_known(const std::vector<Known>& cases) {
  std::vector<std::string> scripts;
  for (const Known& c : cases) scripts.push_back(script_for(c.model, "gurobi"));
  const std::vector<Value> records = exactness::solve_in_one_run(scripts, Backend::SolverApi);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].model.name);
    EXPECT_EQ(records[k].get("status"), Value(cases[k].status)) << host::repr(records[k]) << "\n" << scripts[k];
    if (std::string(cases[k].status) == "OPTIMAL") {
      const Value objective = records[k].get("objective_value");
      EXPECT_TRUE(objective.is_number() && std::fabs(objective.as_number() - cases[k].objective) <= 1e-9)
          << host::repr(records[k]);
    }
  }
  return records;
}

// A truth inside a filtered sum has a binary only where the filters of its sum and of the
// sums around it let a term in: a term outside them may read what does not exist (x[4]).
TEST(SolverApiScripts, TruthsInFilteredSumsFollowTheFilters) {
  solved_known({
      {{"in_a_row", R"(range R = 1..3;
dvar int x[R] in 0..2;
minimize sum(i in R) x[i];
subject to { sum(i in 1..3 : i <= 2) 2 * (x[i + 1] >= 1) >= 4; }
)",
        nullptr},
       "OPTIMAL",
       2},
      {{"in_the_objective", R"(range R = 1..3;
dvar int x[R] in 0..2;
maximize sum(i in 1..3 : i <= 2) 3 * (x[i + 1] >= 1) - sum(i in R) x[i];
subject to { x[1] <= 1; }
)",
        nullptr},
       "OPTIMAL",
       4},
      {{"counted_under_an_enclosing_filter", R"(range R = 1..3;
dvar int x[R] in 0..2;
minimize sum(i in R) x[i];
subject to { sum(i in 1..3 : i <= 2) sum(j in 1..2) (x[i + 1] >= j) >= 3; }
)",
        nullptr},
       "OPTIMAL",
       3},
  });
}

// A statement over data alone holds or fails whatever the variables: no row where it holds,
// no solution where it fails, as the matrix script reports it. A sum over data is a number,
// also as a factor of a variable.
TEST(SolverApiScripts, StatementsOverDataAloneHoldOrLeaveNoSolution) {
  const std::vector<Known> cases = {
      {{"holds", "int n = 3;\ndvar int+ x;\nminimize x;\nsubject to { n >= 2; x >= 1; }\n", nullptr}, "OPTIMAL", 1},
      {{"fails", "int n = 1;\ndvar int+ x;\nminimize x;\nsubject to { n >= 2; x >= 1; }\n", nullptr}, "INFEASIBLE", 0},
      {{"holds_in_a_loop", R"(range I = 1..3;
float d[I] = [1, 2, 3];
dvar float+ x[I];
minimize sum(i in I) x[i];
subject to { forall(i in I) d[i] >= 1; forall(i in I) x[i] >= d[i]; }
)",
        nullptr},
       "OPTIMAL",
       6},
      {{"fails_in_one_pass", R"(range I = 1..3;
float d[I] = [1, 2, 3];
dvar float+ x[I];
minimize sum(i in I) x[i];
subject to { forall(i in I) d[i] != 2; forall(i in I) x[i] >= d[i]; }
)",
        nullptr},
       "INFEASIBLE",
       0},
      {{"a_sum_of_data_fails", R"(range I = 1..3;
float d[I] = [1, 2, 3];
dvar float+ x[I];
minimize sum(i in I) x[i];
subject to { sum(i in I) d[i] >= 7; forall(i in I) x[i] >= d[i]; }
)",
        nullptr},
       "INFEASIBLE",
       0},
      {{"a_sum_of_data_as_a_factor", R"(range I = 1..3;
float d[I] = [1, 2, 3];
dvar float+ x[I];
minimize sum(j in I) (d[j] + sum(i in I : i < j) d[i]) * x[j];
subject to { sum(i in I) d[i] >= 6; forall(i in I) x[i] >= 1; }
)",
        nullptr},
       "OPTIMAL",
       1 + (2 + 1) + (3 + 3)},
  };
  const std::vector<Value> solver_api = solved_known(cases);
  std::vector<std::string> matrix_scripts;
  for (const Known& c : cases) matrix_scripts.push_back(script_for(c.model, "scipy"));
  const std::vector<Value> matrix = exactness::solve_in_one_run(matrix_scripts, Backend::Matrix);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].model.name);
    EXPECT_EQ(matrix[k].get("status"), Value(cases[k].status)) << host::repr(matrix[k]);
    // Both records name the statement that fails, once however often its loop fails.
    const bool fails = std::string(cases[k].status) == "INFEASIBLE";
    for (const Value& record : {matrix[k], solver_api[k]}) {
      const Value warnings = record.get("warnings");
      if (!fails) {
        EXPECT_TRUE(warnings.is_none()) << host::repr(record);
        continue;
      }
      const std::string line = cases[k].model.name == std::string("fails") ? "Line 4: " : "Line 5: ";
      EXPECT_EQ(host::repr(warnings), host::repr(Value::list({Value(line + std::string(constructs::kNeverHolds))})))
          << host::repr(record);
    }
  }
}

// Big-M comes from what the model states: declared bounds (over a set of tuples too), rows
// over one variable, the data of tuple fields. Where none is known the record says so, in
// the model's own words and line.
TEST(SolverApiScripts, BigMComesFromTheBoundsTheModelStates) {
  const std::vector<Known> cases = {
      {{"a_row_over_one_variable", R"(dvar float z;
dvar boolean f;
maximize z - f;
subject to {
  2 * z <= 6000;
  f == 1 => z <= 5;
}
)",
        nullptr},
       "OPTIMAL",
       3000},
      {{"declared_bounds_over_a_set_of_tuples", R"(tuple Op { string name; int dur; }
{Op} Ops = {<"a", 2>, <"b", 3>};
int H = 10;
dvar int start[Ops] in 0..H;
minimize sum(o in Ops) start[o];
subject to {
  forall(a in Ops, b in Ops : a.name < b.name) {
    start[a] <= start[b] => start[a] + a.dur <= start[b];
    start[b] <= start[a] => start[b] + b.dur <= start[a];
  }
}
)",
        nullptr},
       "OPTIMAL",
       2},
      {{"no_bound_known", R"(dvar float z;
dvar boolean f;
maximize f;
subject to {
  f == 1 => z >= -5;
}
)",
        nullptr},
       "OPTIMAL",
       1},
      // A factor the data decide (1 here) is a number, not an unknown: a big-M of a million
      // would let the solver's integrality tolerance hold b at 1 while the comparison fails.
      {{"a_factor_the_data_decide", R"({int} T = {1, 2};
int H = 1;
float cap[T] = [4, 6];
float m0 = 1;
dvar boolean x[T];
dvar boolean b;
minimize b;
subject to {
  b == ((sum(i in T : m0 < cap[i] / 2) minl(H, card(T)) * x[i]) + -2 <= -2);
  sum(i in T) x[i] >= 1;
  b == 1;
}
)",
        nullptr},
       "INFEASIBLE",
       0},
      // A factor the data set to 0 leaves nothing unbounded: the comparison always holds.
      {{"a_factor_the_data_set_to_zero", R"(float c = 0;
dvar float x;
dvar int y in 0..5;
minimize y;
subject to {
  y >= (c * x >= 0);
}
)",
        nullptr},
       "OPTIMAL",
       1},
      // A variable that cancels out of a comparison brings no unknown bounds either: the
      // comparison is the constant left, which holds (x - x >= 0) or fails (x + k != x + 3).
      {{"a_variable_that_cancels", R"(int k = 3;
dvar float x;
dvar float+ w;
dvar int y in 0..5;
minimize y;
subject to {
  y >= (x - x >= 0);
  y >= 2 => w + k != w + 3;
}
)",
        nullptr},
       "OPTIMAL",
       1},
      // A row over one member bounds that member: the fallback of a million would cut x[1]
      // off at 1000049 (a lower bound alike, on a member named by a text).
      {{"rows_over_one_member", R"({string} S = {"a", "b"};
dvar int+ x[1..2];
dvar float y[S];
dvar boolean b;
dvar boolean c;
maximize x[1] + x[2] - y["a"] + c;
subject to {
  x[1] <= 3000000;
  x[2] <= 3;
  b == (x[1] >= 50);
  y["a"] >= -2000000;
  y["a"] <= 0;
  y["b"] == 0;
  c == (y["a"] <= -50);
}
)",
        nullptr},
       "OPTIMAL",
       3000000 + 3 + 2000000 + 1},
  };
  const std::vector<Value> records = solved_known(cases);
  // The last case's bounds of millions are exact, and warned of as too large for the solver.
  for (std::size_t k = 0; k + 1 < records.size(); ++k)
    EXPECT_FALSE(records[k].contains("warnings")) << host::repr(records[k]);
  EXPECT_EQ(script_for(cases[3].model, "gurobi").find("1000000.0"), std::string::npos);
  // Where no bound is known, indicator constraints switch the comparison, which the solver
  // treats exactly: no big-M of a million, nothing to warn of.
  const std::string unbounded = script_for(cases[2].model, "gurobi");
  EXPECT_EQ(unbounded.find("1000000.0"), std::string::npos) << unbounded;
  EXPECT_NE(unbounded.find("model.addGenConstrIndicator("), std::string::npos) << unbounded;
}

// A comparison keeps 1e-5 between holding and failing over continuous variables: a 0/1
// column off by the integrality tolerance of 1e-6 times a big-M of 10 or more covers that
// separation, and the comparison may be read either way. Both back ends warn of such a
// big-M with the line, each of the big-M its own rows use; rows that keep no separation (a
// non-strict consequent) and comparisons over whole numbers, separated by 1, are left alone.
TEST(SolverApiScripts, ABigMThatCoversTheSeparationOfAComparisonIsWarnedOf) {
  const std::string header = "dvar float x in -20..20;\ndvar int k in -20..20;\ndvar boolean f;\n";
  struct Case {
    std::string body;
    const char* matrix_big_m;  // as the warning gives it; "" for no warning
    const char* solver_api_big_m;
  };
  const Case cases[] = {
      {"maximize 2 * (x > 0) - 1;\nsubject to {\n  x <= 0;\n}\n", "21.0", "20.00001"},
      {"maximize 2 * (x / 4 > 0) - 1;\nsubject to {\n  x <= 0;\n}\n", "", ""},
      {"maximize 2 * (k > 0) - 1;\nsubject to {\n  k <= 0;\n}\n", "", ""},
      {"maximize f;\nsubject to {\n  f == 1 => x > 0;\n}\n", "20.00001", "20.00001"},
      {"maximize f;\nsubject to {\n  f == 1 => x <= 0;\n}\n", "", ""},
      {"maximize f;\nsubject to {\n  (x == 1) => k <= 2;\n}\n", "21.00001", "21.00001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const int line = c.body.starts_with("maximize 2") ? 4 : 6;
    for (const auto& [solver, big_m] : {std::pair("scipy", c.matrix_big_m), std::pair("gurobi", c.solver_api_big_m)}) {
      ::testing::internal::CaptureStderr();
      const std::string script = frontend::OPLCompiler().compile_model(header + c.body, std::nullopt, solver).code;
      ::testing::internal::GetCapturedStderr();
      const bool warned = script.find("too large for the separation") != std::string::npos;
      EXPECT_EQ(warned, *big_m != '\0') << solver << "\n" << script;
      if (!warned) continue;
      const std::string warning = "Line " + std::to_string(line) + ": big-M " + big_m +
                                  " is too large for the separation of 1e-05 that its comparison keeps between "
                                  "holding and failing: with its 0/1 column off by the integrality tolerance of 1e-06 "
                                  "the row it guards slips by ";
      EXPECT_NE(script.find(warning), std::string::npos) << solver << "\n" << script;
    }
  }
}

// The solver keeps names in ASCII: members of other letters, and a backslash, are escaped so
// that names stay different; the record names the variables as the model writes them.
TEST(SolverApiScripts, NamesReachTheSolverInAsciiAndTheRecordAsTheModelWritesThem) {
  // Z\u00fcrich, Z\\xfcrich (a backslash and the letters x, f, c) and Gen\u00e8ve.
  const Model model{"members_beyond_ascii",
                    "{string} C = {\"Z\xc3\xbcrich\", \"Z\\\\xfcrich\", \"Gen\xc3\xa8ve\"};\n"
                    "dvar int+ x[C];\nmaximize sum(c in C) x[c];\nsubject to { forall(c in C) cap: x[c] <= 2; }\n",
                    nullptr};
  const std::string reading_names =
      "\nresults_container['gurobi_output']['names'] = [c.ConstrName for c in model.getConstrs()] + "
      "[v.VarName for v in model.getVars()]\n";
  const Value record =
      exactness::solve_in_one_run({script_for(model, "gurobi") + reading_names}, Backend::SolverApi).at(0);
  ASSERT_EQ(record.get("status"), Value("OPTIMAL")) << host::repr(record);
  EXPECT_EQ(record.get("objective_value"), Value(6.0));
  EXPECT_EQ(host::repr(record.get("names")),
            R"(['cap[Z\\xfcrich]', 'cap[Z\\\\xfcrich]', 'cap[Gen\\xe8ve]', 'x[Z\\xfcrich]', 'x[Z\\\\xfcrich]', )"
            R"('x[Gen\\xe8ve]'])");
  EXPECT_EQ(host::repr(record.get("solution")),
            "{'x[Z\xc3\xbcrich]': 2.0, 'x[Z\\\\xfcrich]': 2.0, 'x[Gen\xc3\xa8ve]': 2.0}");
  // Members whose texts join into one name would leave one value for two variables in the
  // record: the script refuses the model on the declaration's line instead.
  const Model joined_names[] = {
      {"members_holding_commas",
       "{string} S = {\"a\", \"a,b\", \"c\", \"b,c\"};\ndvar float+ x[S][S];\n"
       "minimize sum(s in S, t in S) x[s][t];\nsubject to { x[\"a\"][\"b,c\"] >= 1; x[\"a,b\"][\"c\"] >= 2; }\n",
       nullptr},
      {"a_number_and_its_text", "set U = {1, \"1\"};\ndvar float+ y[U];\nminimize sum(u in U) y[u];\nsubject to {}\n",
       nullptr},
  };
  const std::vector<Value> refused = exactness::solve_in_one_run(
      {script_for(joined_names[0], "gurobi"), script_for(joined_names[1], "gurobi")}, Backend::SolverApi);
  const char* const shared[] = {
      "ModelError: Line 2: Unsupported variable names: x['a']['b,c'] and x['a,b']['c'] would share the name "
      "'x[a,b,c]'. Hint: rename the set members so that joining a variable's indices with ',' tells them apart.",
      "ModelError: Line 2: Unsupported variable names: y[1] and y['1'] would share the name 'y[1]'. Hint: rename the "
      "set members so that joining a variable's indices with ',' tells them apart."};
  for (std::size_t k = 0; k < std::size(shared); ++k) {
    EXPECT_EQ(refused[k].get("status"), Value("SCRIPT_ERROR")) << host::repr(refused[k]);
    EXPECT_EQ(refused[k].get("message"), Value(shared[k])) << host::repr(refused[k]);
  }
  // A model without integer variables has no gap: the record says so and stays whole.
  const Model lp_model{"lp", "dvar float+ x;\nminimize x;\nsubject to { x >= 1.5; }\n", nullptr};
  const Value lp = exactness::solve_in_one_run({script_for(lp_model, "gurobi")}, Backend::SolverApi).at(0);
  EXPECT_EQ(lp.get("status"), Value("OPTIMAL")) << host::repr(lp);
  EXPECT_EQ(lp.get("stats").get("MIPGap"), Value()) << host::repr(lp);
}

// b == 1 => x != 4: unequal sides lie a step apart on the side a binary picks; an unequal
// antecedent holds exactly where its sides differ.
TEST(SolverApiScripts, UnequalSidesOfImplications) {
  solved_known({
      {{"an_unequal_antecedent", R"(dvar int x in 0..3;
dvar boolean b;
minimize 3 * b + x;
subject to { x != 2 => b == 1; x >= 1; }
)",
        nullptr},
       "OPTIMAL",
       2},
      {{"held", R"(dvar int x in 0..10;
dvar boolean b;
maximize 10 * b - x;
subject to { b == 1 => x != 0; }
)",
        nullptr},
       "OPTIMAL",
       9},
      {{"over_a_continuous_side", R"(dvar float y in 0..10;
dvar boolean b;
maximize 5 * b - y;
subject to { b == 1 => y != 0; y <= 4; }
)",
        nullptr},
       "OPTIMAL",
       5 - 1e-5},
  });
}

// A tuple written in the model is a tuple of the script: members of a set of tuples compare
// with it field by field.
TEST(SolverApiScripts, TupleLiteralsCompareFieldByField) {
  solved_known({
      {{"a_filter_against_a_tuple", R"(tuple T { string n; int w; }
{T} P = {<"a", 1>, <"b", 2>};
dvar int x[P] in 0..2;
maximize sum(p in P) x[p];
subject to { forall(p in P : p < <"b", 0>) x[p] <= 1; }
)",
        nullptr},
       "OPTIMAL",
       3},
  });
}

// The matrix generator's refusal of a model at fault (a SemanticError without a line when it
// writes the script).
SemanticError matrix_refusal(const Model& m) {
  try {
    script_for(m, "scipy");
  } catch (const SemanticError& e) {
    EXPECT_NE(e.message().find(" Hint: "), std::string::npos) << e.message();
    return e;
  }
  return SemanticError(Value("(the matrix generator wrote the script)"));
}

// A read or a divisor that the data alone decide and every solve makes is refused by the
// solver-API generator as it writes the script, in the matrix generator's words, line and
// place in the data.
TEST(SolverApiScripts, AFaultTheDataDecideIsRefusedWhenWrittenInTheMatrixGeneratorsWords) {
  const Model models[] = {{"an_index_past_the_range", R"(range T = 1..2;
int c[T] = [4, 5];
int n = 2;
dvar int x in 0..10;
maximize x;
subject to {
  x >= 1;
  x <= c[n + 1];
}
)",
                           nullptr},
                          {"a_text_that_is_no_member", R"({string} SA = {"a", "b"};
float p[SA] = [1, 2];
dvar int x[SA] in 0..5;
maximize sum(a in SA) x[a];
subject to {
  x["a"] <= p["zz"] + 2;
}
)",
                           nullptr},
                          {"a_divisor_of_zero", R"(int e = ...;
dvar float x in 0..10;
minimize x;
subject to {
  x >= 2 / (e * 3);
}
)",
                           "e = 0;"}};
  for (const Model& m : models) {
    SCOPED_TRACE(m.name);
    const SemanticError matrix = matrix_refusal(m);
    try {
      script_for(m, "gurobi");
      ADD_FAILURE() << "the solver-API generator wrote the script";
    } catch (const SemanticError& e) {
      EXPECT_EQ(std::string(e.what()), std::string(matrix.what()));
      EXPECT_EQ(e.lineno(), matrix.lineno());
      EXPECT_TRUE(e.lineno().truthy());
    }
  }
}

// The script reads the data where it runs: a read outside a parameter's data, a variable
// family's or a tuple array's indices, and an ordering of values without an order, stop it
// with the line of the statement being built and the words of the matrix generator's refusal
// of the same model, hint included: one fault, one message on both back ends.
TEST(SolverApiScripts, AFaultOfTheDataRefusesTheModelOnItsLine) {
  struct Refused {
    Model model;
    const char* message;
  };
  const char* const reads = "range I = 1..3;\nfloat d[I] = [3, 4, 5];\ndvar int x[I] in 0..5;\n";
  const std::string in_body = std::string(reads) + "dvar int y[I] in 0..1;\nminimize sum(i in I) x[i];\nsubject to {\n"
                              "  forall(i in I) y[i] == 1;\n  forall(i in I) x[i] >= d[i + 1] * y[i];\n}\n";
  const std::string objective = std::string(reads) + "minimize sum(i in I)\n  d[i + 1] * x[i];\nsubject to {\n"
                                "  forall(i in I) x[i] >= 1;\n}\n";
  const std::string inner_line = std::string(reads) + "dvar boolean b[I];\nminimize sum(i in I) x[i];\n"
                                 "subject to {\n  forall(i in I) {\n    x[i] >= 1;\n    b[i] == 1 =>\n"
                                 "      x[i] >= d[i + 1];\n  }\n}\n";
  const std::string nested_filter = std::string(reads) + "minimize sum(i in I) x[i];\nsubject to {\n"
                                    "  forall(i in I)\n    forall(j in I :\n        d[j + 1] >= 0)\n"
                                    "      x[i] >= 1;\n}\n";
  const std::string in_a_sum = std::string(reads) + "minimize sum(i in I) x[i];\nsubject to {\n"
                               "  sum(i in I) d[i + 1] * x[i] >= 1;\n}\n";
  const std::string in_a_count = std::string(reads) + "minimize sum(i in I) x[i];\nsubject to {\n"
                                 "  sum(i in I) (x[i] >= d[i + 1]) >= 1;\n}\n";
  const std::string a_variable = std::string(reads) + "minimize sum(i in I) x[i];\nsubject to {\n"
                                 "  forall(i in I) x[i + 1] >= 1;\n}\n";
  const std::string fault_before_ground = std::string(reads) + "minimize sum(i in I) x[i];\nsubject to {\n"
                                          "  forall(i in I) x[i] >= d[i + 1];\n  x[1] <= d[0];\n}\n";
  const std::string ground_after_guard = std::string(reads) + "minimize sum(i in I) x[i];\nsubject to {\n"
                                         "  forall(i in I : i < 3) x[i] >= d[i + 1];\n  x[1] <= d[0];\n}\n";
  const Refused cases[] = {
      {{"a_member_of_another_set", R"({string} A = {"a1", "a2"};
{string} B = {"b1", "b2"};
float d[B] = [3, 4];
dvar int x[A] in 0..5;
minimize sum(a in A) x[a];
subject to {
  forall(a in A : d[a] >= 1) x[a] >= 1;
}
)",
        nullptr},
       "ModelError: Line 7: Index ['a1'] for 'd' is out of declared domain (a1 not in B)"},
      {{"past_the_last_index_times_a_variable", in_body.c_str(), nullptr},
       "ModelError: Line 8: Index [4] for 'd' is out of declared domain (4 not in [1..3])"},
      {{"in_the_objective", objective.c_str(), nullptr},
       "ModelError: Line 4: Index [4] for 'd' is out of declared domain (4 not in [1..3])"},
      // The line of the innermost statement: an implication inside a forall's body.
      {{"in_a_body_statement", inner_line.c_str(), nullptr},
       "ModelError: Line 9: Index [4] for 'd' is out of declared domain (4 not in [1..3])"},
      {{"in_the_filter_of_an_inner_forall", nested_filter.c_str(), nullptr},
       "ModelError: Line 7: Index [4] for 'd' is out of declared domain (4 not in [1..3])"},
      // Reads inside a sum and a count are found in the frame of the sum's loop.
      {{"in_a_sum", in_a_sum.c_str(), nullptr},
       "ModelError: Line 6: Index [4] for 'd' is out of declared domain (4 not in [1..3])"},
      {{"in_a_count_of_comparisons", in_a_count.c_str(), nullptr},
       "ModelError: Line 6: Index [4] for 'd' is out of declared domain (4 not in [1..3])"},
      {{"a_variable_past_its_range", a_variable.c_str(), nullptr},
       "ModelError: Line 6: Index [4] for 'x' is out of declared domain (4 not in [1..3])"},
      {{"two_indices", R"(range I = 1..3;
{string} S = {"a", "b"};
float e[I][S] = [[1, 2], [3, 4], [5, 6]];
dvar int x[I] in 0..5;
minimize sum(i in I) x[i];
subject to {
  forall(i in I, s in S) x[i] >= e[i + 1][s];
}
)",
        nullptr},
       "ModelError: Line 7: Index [4, 'a'] for 'e' is out of declared domain (4 not in [1..3])"},
      {{"a_member_of_another_set_of_tuples", R"(tuple T { string n; int w; }
{T} P = {<"a", 1>, <"b", 2>};
{T} Q = {<"c", 1>};
float c[P] = [1, 2];
dvar int x[Q] in 0..5;
minimize sum(q in Q) x[q];
subject to {
  forall(q in Q) x[q] >= c[q];
}
)",
        nullptr},
       "ModelError: Line 8: Index [('c', 1)] for 'c' is out of declared domain (('c', 1) not in P)"},
      // A list of data read below the first index of its range would read from the back of
      // the list: it reads past the end instead, and the test of the index against the range
      // ties the miss to its read.
      {{"a_list_below_its_range", R"(float p[1..3] = [1, 2, 3];
dvar float+ x[1..3];
minimize sum(i in 1..3) x[i];
subject to {
  forall(i in 1..3) x[i] >= p[i - 1];
}
)",
        nullptr},
       "ModelError: Line 5: Index [0] for 'p' is out of declared domain (0 not in [1..3])"},
      {{"members_of_kinds_without_an_order", R"(set U = {1, "a"};
dvar int x in 0..5;
minimize x;
subject to {
  x >= 0;
  forall(u in U, w in U : u < w) x >= 1;
}
)",
        nullptr},
       "ModelError: Line 6: Cannot order a number and a text with <: values of these kinds have no order."},
      {{"an_ordering_in_a_conditional", R"(set U = {1, "a"};
dvar int x in 0..5;
minimize x;
subject to {
  forall(u in U) x >= (u <= "b" ? 1 : 0);
}
)",
        nullptr},
       "ModelError: Line 5: Cannot order a number and a text with <=: values of these kinds have no order."},
      {{"a_column_past_a_table_over_tuples", R"(tuple T { string n; int w; }
{T} PA = {<"a", 1>, <"b", 2>};
int r[PA, 1..2] = [[1, 2], [3, 4]];
dvar int x[PA] in 0..5;
maximize sum(a in PA) x[a];
subject to {
  forall(a in PA) x[a] <= r[a, 3] + 2;
}
)",
        nullptr},
       "ModelError: Line 7: Index [('a', 1), 3] for 'r' is out of declared domain (3 not in [1..2])"},
      {{"a_tuple_array_by_a_member_of_another_set", R"(tuple R { string a; int b; }
{string} S = {"s1", "s2"};
{string} O = {"o1"};
R arr[S] = [<"p", 1>, <"q", 2>];
dvar int x in 0..5;
maximize x;
subject to {
  forall(o in O) x <= arr[o].b;
}
)",
        nullptr},
       "ModelError: Line 8: Index ['o1'] for 'arr' is out of declared domain (o1 not in S)"},
      // A read the data decide, after a statement that may stop the script first: the first
      // fault met stops both back ends.
      {{"a_fault_before_a_read_the_data_decide", fault_before_ground.c_str(), nullptr},
       "ModelError: Line 6: Index [4] for 'd' is out of declared domain (4 not in [1..3])"},
      {{"a_read_the_data_decide_after_a_guard", ground_after_guard.c_str(), nullptr},
       "ModelError: Line 7: Index [0] for 'd' is out of declared domain (0 not in [1..3])"},
  };
  std::vector<std::string> scripts;
  for (const Refused& c : cases) scripts.push_back(script_for(c.model, "gurobi"));
  const std::vector<Value> records = exactness::solve_in_one_run(scripts, Backend::SolverApi);
  // The text before the hint, which the matrix generator's refusal gives too.
  const auto before_hint = [](const Value& message) {
    const std::string text = message.is_str() ? message.as_str() : host::repr(message);
    return text.substr(0, text.find(" Hint: "));
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].model.name);
    EXPECT_EQ(records[k].get("status"), Value("SCRIPT_ERROR")) << host::repr(records[k]) << "\n" << scripts[k];
    EXPECT_EQ(before_hint(records[k].get("message")), cases[k].message) << host::repr(records[k]) << "\n" << scripts[k];
    const SemanticError matrix = matrix_refusal(cases[k].model);
    EXPECT_EQ(records[k].get("message"),
              Value("ModelError: Line " + host::str(matrix.lineno()) + ": " + matrix.message()));
  }
  // The runner reports the refusal as the script's error, by the last line of its traceback.
  const std::string stand_in =
      "import sys\nsys.path.insert(0, " + host::repr(Value(ZOLMO_SOURCE_DIR "/tests/solver_api")) + ")\n";
  try {
    runner::run_script(stand_in + scripts[1]);
    ADD_FAILURE() << "the script ran to its end";
  } catch (const host::RuntimeError& e) {
    EXPECT_EQ(before_hint(Value(std::string(e.what()))),
              "The script failed: ModelError: Line 8: Index [4] for 'd' is out of declared domain (4 not in [1..3])");
  }
}

// A divisor the data or the loop variables give as 0 where the script divides stops it with
// the statement's line and the matrix generator's refusal, the values of the loop variables
// and the hint included; where the data give the divisor, the place the matrix generator
// names beside the line follows the message.
TEST(SolverApiScripts, AZeroDivisorStopsTheScriptInTheMatrixGeneratorsWords) {
  struct Refused {
    Model model;
    const char* data_place;  // "" where the divisor reads no data of the data text
  };
  const char* const header = "int d[1..3] = ...;\nint e = ...;\ndvar float x[1..3] in 0..10;\n";
  const std::string in_a_forall = std::string(header) + "minimize sum(i in 1..3) x[i];\nsubject to {\n"
                                  "  forall(i in 1..3) x[i] >= 1 / d[i];\n}\n";
  const std::string in_the_objective = std::string(header) + "minimize sum(i in 1..3)\n  x[i] / d[i];\n";
  const std::string in_a_count = std::string(header) + "minimize sum(i in 1..3) x[i];\nsubject to {\n"
                                 "  sum(i in 1..3) (x[i] >= 6 / d[i]) >= 1;\n}\n";
  const std::string in_a_filter = std::string(header) + "minimize sum(i in 1..3) x[i];\nsubject to {\n"
                                  "  forall(i in 1..3 : 6 / d[i] > 1) x[i] >= 1;\n}\n";
  const std::string loop_variables = std::string(header) + "minimize sum(i in 1..3) x[i];\nsubject to {\n"
                                     "  forall(i in 1..3) x[i] >= sum(j in 1..2) 1 / (i - j);\n}\n";
  const std::string after_a_guard = std::string(header) + "minimize sum(i in 1..3) x[i];\nsubject to {\n"
                                    "  forall(i in 1..3 : i != 2) x[i] >= 1 / d[i];\n  x[1] >= 1 / e;\n}\n";
  const char* const data = "d = [1, 0, 2];\ne = 0;";
  const Refused cases[] = {
      {{"in_a_forall", in_a_forall.c_str(), data}, "data text, line 1"},
      {{"in_the_objective", in_the_objective.c_str(), data}, "data text, line 1"},
      {{"in_a_count_of_comparisons", in_a_count.c_str(), data}, "data text, line 1"},
      {{"in_a_filter", in_a_filter.c_str(), data}, "data text, line 1"},
      {{"over_loop_variables", loop_variables.c_str(), data}, ""},
      // A divisor the data decide, after a statement that may stop the script first.
      {{"a_divisor_the_data_decide_after_a_guard", after_a_guard.c_str(), data}, "data text, line 2"},
  };
  std::vector<std::string> scripts;
  for (const Refused& c : cases) scripts.push_back(script_for(c.model, "gurobi"));
  const std::vector<Value> records = exactness::solve_in_one_run(scripts, Backend::SolverApi);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].model.name);
    const SemanticError matrix = matrix_refusal(cases[k].model);
    const std::string place = cases[k].data_place;
    EXPECT_EQ(matrix.data_place() ? data_place_text(*matrix.data_place()) : "", place);
    std::string expected = "ModelError: Line " + host::str(matrix.model_line()) + ": " + matrix.message();
    if (!place.empty()) expected += " The divisor is read from " + place + ".";
    EXPECT_EQ(records[k].get("message"), Value(expected)) << host::repr(records[k]) << "\n" << scripts[k];
  }
}

// Statements that may meet such a fault but do not: the guards leave the model as it is. An
// error of another kind in a guarded statement is the script's own and passes unchanged.
TEST(SolverApiScripts, StatementsInGuardsKeepTheirResult) {
  const std::vector<Value> records = solved_known({
      {{"reads_kept_inside_the_data_by_filters", R"(range I = 1..3;
float d[I] = [3, 4, 5];
dvar int x[I] in 0..5;
dvar int y[I] in 0..1;
minimize sum(i in I : i > 1) d[i - 1] * x[i] + sum(i in I) x[i];
subject to {
  forall(i in I) y[i] == 1;
  forall(i in I : i < 3) x[i] >= d[i + 1] * y[i] - 2;
  sum(i in I : i < 3) (x[i] >= d[i + 1] - 1) >= 1;
}
)",
        nullptr},
       "OPTIMAL",
       15},
      {{"members_of_kinds_without_an_order_only_compared_for_equality", R"(set U = {1, "a"};
dvar int x in 0..5;
minimize x;
subject to {
  forall(u in U, w in U : u == w) x >= 1;
}
)",
        nullptr},
       "OPTIMAL",
       1},
  });
  const Model any{"any", "dvar int+ x;\nminimize x;\nsubject to { x >= 1; }\n", nullptr};
  const std::string own_fault = "\ntry:\n    len(5)\nexcept _MODEL_FAULTS as _fault:\n    _refuse(_fault, 3)\n";
  const Value record =
      exactness::solve_in_one_run({script_for(any, "gurobi") + own_fault}, Backend::SolverApi).at(0);
  EXPECT_EQ(record.get("message"), Value("TypeError: object of type 'int' has no len()")) << host::repr(record);
}

TEST(SolverApiScripts, ReachTheMatrixScriptsStatusAndObjective) {
  const std::vector<Value> matrix = solved("scipy", Backend::Matrix);
  const std::vector<Value> solver_api = solved("gurobi", Backend::SolverApi);
  for (std::size_t k = 0; k < std::size(kModels); ++k) {
    SCOPED_TRACE(kModels[k].name);
    ASSERT_TRUE(matrix[k].is_dict()) << host::repr(matrix[k]);
    ASSERT_TRUE(solver_api[k].is_dict()) << host::repr(solver_api[k]) << "\n" << script_for(kModels[k], "gurobi");
    EXPECT_EQ(solver_api[k].get("status"), matrix[k].get("status"))
        << host::repr(solver_api[k]) << "\n" << host::repr(matrix[k]);
    if (solver_api[k].get("status") != Value("OPTIMAL")) continue;
    const Value mine = solver_api[k].get("objective_value");
    const Value theirs = matrix[k].get("objective_value");
    ASSERT_TRUE(mine.is_number() && theirs.is_number()) << host::repr(solver_api[k]) << host::repr(matrix[k]);
    EXPECT_NEAR(mine.as_number(), theirs.as_number(), 1e-6);
  }
}

// A script that needs more of the solver's API than the stand-in has must fail, naming what
// is missing, never be solved another way.
TEST(SolverApiStandIn, RefusesWhatItDoesNotImplement) {
  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"m = gp.Model()\nx = m.addVar()\nm.addGenConstrIndicator(x, 1, x >= 1)\n",
       "GurobiError: gurobipy stand-in: an indicator constraint needs a binary variable, got a continuous one"},
      {"m = gp.Model()\nx = m.addVar()\nm.addConstr(x * x <= 1)\n",
       "GurobiError: gurobipy stand-in: only linear expressions are implemented (a product of variables)"},
      {"print(GRB.SOS_TYPE1)\n", "AttributeError: gurobipy stand-in: GRB.SOS_TYPE1 is not implemented"},
      {"m = gp.Model()\nm.setParam('TimeLimit', 5)\n",
       "AttributeError: gurobipy stand-in: parameter 'TimeLimit' is not implemented"},
      {"m = gp.Model()\nx = m.addVar()\nm.addConstr(2 <= 3)\n",
       "GurobiError: gurobipy stand-in: addConstr needs a comparison of expressions, got bool"},
      {"m = gp.Model()\nx = m.addVar()\nflag = not (x >= 1)\n",
       "GurobiError: gurobipy stand-in: a constraint has no truth value"},
      {"m = gp.Model()\nx = m.addVar()\nprint(m.addConstr(x >= 1, name='low').Slack)\n",
       "AttributeError: gurobipy stand-in: Constr.Slack is not implemented"},
  };
  std::vector<std::string> scripts;
  for (const Case& c : cases) scripts.push_back(std::string("import gurobipy as gp\nfrom gurobipy import GRB\n") + c.script);
  const std::vector<Value> records = exactness::solve_in_one_run(scripts, Backend::SolverApi);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_EQ(records[k].get("status"), Value("SCRIPT_ERROR")) << cases[k].script;
    EXPECT_EQ(records[k].get("message"), Value(cases[k].message)) << cases[k].script;
  }
}

// What the real module refuses, by its documentation, the stand-in refuses with the
// module's own error class and error number (10003: invalid argument, 10005: data not
// available), so that a script relying on it fails here as it would there.
TEST(SolverApiStandIn, RefusesWhatTheModuleRefusesWithItsOwnError) {
  struct Case {
    const char* calls;
    int error_number;
  };
  const Case cases[] = {
      // Names are stored as ASCII strings.
      {"gp.Model('Z\xc3\xbcrich')", 10003},
      {"m.addVar(name='x[Z\xc3\xbcrich]')", 10003},
      {"m.addVars(['Z\xc3\xbcrich'], name='x')", 10003},
      {"m.addConstr(x >= 1, name='cap[Z\xc3\xbcrich]')", 10003},
      {"b = m.addVar(vtype=GRB.BINARY)\nm.addGenConstrIndicator(b, 1, x <= 1, name='on[Z\xc3\xbcrich]')", 10003},
      // An attribute that has no value: the gap of a model without integer variables, the
      // objective and a variable's value without a solution.
      {"m.optimize()\nm.MIPGap", 10005},
      {"m.addConstr(x <= -1)\nm.optimize()\nm.ObjVal", 10005},
      {"m.addConstr(x <= -1)\nm.optimize()\nx.X", 10005},
      // A constraint is a comparison with one operator; an indicator switches on a binary at
      // 0 or 1.
      {"m.addConstr(2 <= 3)", 10003},
      {"m.addConstr(0 <= x <= 1)", 10003},
      {"m.addGenConstrIndicator(x, 1, x >= 1)", 10003},
      {"b = m.addVar(vtype=GRB.BINARY)\nm.addGenConstrIndicator(b, 2, x >= 1)", 10003},
  };
  std::vector<std::string> scripts;
  for (const Case& c : cases) {
    std::string calls;
    for (char ch : std::string(c.calls)) calls += ch == '\n' ? std::string("\n    ") : std::string(1, ch);
    scripts.push_back("import gurobipy as gp\nfrom gurobipy import GRB\n"
                      "m = gp.Model()\nx = m.addVar(ub=5)\ntry:\n    " +
                      calls +
                      "\n    results_container['gurobi_output'] = {'errno': 'none'}\n"
                      "except gp.GurobiError as error:\n"
                      "    results_container['gurobi_output'] = {'errno': error.errno}\n");
  }
  const std::vector<Value> records = exactness::solve_in_one_run(scripts, Backend::SolverApi);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_EQ(records[k].get("errno"), Value(cases[k].error_number))
        << cases[k].calls << "\n" << host::repr(records[k]);
  }
}

// quicksum adds into one expression in place: it must give what adding the items one by one
// with + gives (variables met again merged, numbers into the constant), over any iterable.
TEST(SolverApiStandIn, QuicksumGivesWhatAddingTheItemsGives) {
  const std::string script = R"(import gurobipy as gp
m = gp.Model()
x = m.addVar(name='x')
y = m.addVar(name='y')
items = [x, 2 * y + 1, 3, -x, 0.5 * x - y, gp.LinExpr(), y / 4]
chained = gp.LinExpr()
for item in items:
    chained = chained + item
summed = gp.quicksum(item for item in items)
empty = gp.quicksum(())
results_container['gurobi_output'] = {
    'summed': (summed.terms, summed.constant), 'chained': (chained.terms, chained.constant),
    'empty': (empty.terms, empty.constant), 'items_kept': (items[1].terms, items[1].constant)}
)";
  const Value record = exactness::solve_in_one_run({script}, Backend::SolverApi).at(0);
  EXPECT_EQ(host::repr(record.get("summed")), "({0: 0.5, 1: 1.25}, 4.0)") << host::repr(record);
  EXPECT_EQ(record.get("summed"), record.get("chained"));
  EXPECT_EQ(host::repr(record.get("empty")), "({}, 0.0)");
  // The items themselves are left as they were.
  EXPECT_EQ(host::repr(record.get("items_kept")), "({1: 2.0}, 1.0)");
}

// The stand-in has no indicator constraints of its own: the rows it makes of one must hold
// the comparison exactly when the binary takes the switching value, and nothing otherwise.
TEST(SolverApiStandIn, IndicatorConstraintsHoldExactlyAtTheirSwitchingValue) {
  struct Case {
    const char* indicators;
    const char* objective;
    double optimum;
  };
  const Case cases[] = {
      // b = 1 caps x at 2 (worth 2 + 4), b = 0 leaves x its bound 5.
      {"m.addGenConstrIndicator(b, 1, x <= 2)", "x + 4 * b, GRB.MAXIMIZE", 6},
      {"m.addGenConstrIndicator(b, 1, x <= 2)", "x + 2 * b, GRB.MAXIMIZE", 5},
      {"m.addGenConstrIndicator(b, 0, x >= 4)", "x + 5 * b, GRB.MINIMIZE", 4},
      {"m.addGenConstrIndicator(b, 1, x == 3)\nm.addGenConstrIndicator(b, 0, x <= 1)", "x + 3 * b, GRB.MAXIMIZE", 6},
      {"m.addGenConstrIndicator(b, 0, 2 * x - 3 <= -1)", "x - 4 * b, GRB.MAXIMIZE", 1},
      // Over a comparison without finite bounds (y has none above): b = 0 keeps y at 4 or
      // more, b = 1 costs 5.
      {"m.addGenConstrIndicator(b, 0, y >= 4)", "y + 5 * b, GRB.MINIMIZE", 4},
      {"m.addGenConstrIndicator(b, 1, y - x >= 3)\nm.addConstr(b >= 1)", "y + x, GRB.MINIMIZE", 3},
  };
  std::vector<std::string> scripts;
  for (const Case& c : cases) {
    scripts.push_back(std::string("import gurobipy as gp\nfrom gurobipy import GRB\nm = gp.Model()\n"
                                  "b = m.addVar(vtype=GRB.BINARY)\nx = m.addVar(vtype=GRB.INTEGER, lb=0, ub=5)\n"
                                  "y = m.addVar(vtype=GRB.INTEGER)\n") +
                      c.indicators + "\nm.setObjective(" + c.objective +
                      ")\nm.optimize()\nresults_container['gurobi_output'] = {'objective_value': m.ObjVal}\n");
  }
  const std::vector<Value> records = exactness::solve_in_one_run(scripts, Backend::SolverApi);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_EQ(records[k].get("objective_value"), Value(cases[k].optimum)) << cases[k].indicators << host::repr(records[k]);
  }
}

// MIPGap is the relative gap the solve ended with, as HiGHS reports it: a knapsack of forty
// items that HiGHS stops within its default gap of 1e-4, solved by the stand-in and by milp
// directly, gives the same gap, above 0.
TEST(SolverApiStandIn, TheGapIsTheOneTheSolveEndedWith) {
  const std::string script = R"PY(import random
import numpy as np
from scipy.optimize import milp, LinearConstraint, Bounds
import gurobipy as gp
from gurobipy import GRB
r = random.Random(0)
w = [r.randint(1000, 9999) for _ in range(40)]
v = [wi + r.randint(-50, 50) for wi in w]
cap = sum(w) // 2
m = gp.Model()
take = [m.addVar(vtype=GRB.BINARY) for _ in w]
m.addConstr(gp.quicksum(wi * t for wi, t in zip(w, take)) <= cap)
m.setObjective(gp.quicksum(vi * t for vi, t in zip(v, take)), GRB.MAXIMIZE)
m.optimize()
direct = milp(-np.array(v, dtype=float), integrality=np.ones(len(w)), bounds=Bounds(0, 1),
              constraints=[LinearConstraint(np.array([w], dtype=float), -np.inf, cap)])
results_container['gurobi_output'] = {'gap': m.MIPGap, 'direct': direct.mip_gap}
)PY";
  const Value record = exactness::solve_in_one_run({script}, Backend::SolverApi).at(0);
  EXPECT_EQ(record.get("gap"), record.get("direct")) << host::repr(record);
  EXPECT_GT(record.get("gap").as_number(), 0.0) << host::repr(record);
  EXPECT_LE(record.get("gap").as_number(), 1e-4) << host::repr(record);
}

}  // namespace
}  // namespace zolmo
