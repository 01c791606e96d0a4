// Every construct the solver-API generator writes, solved through the stand-in of the
// solver's module and compared with the matrix generator's script for the same texts: the
// same status and, for an optimum, the same objective.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "frontend/compiler.h"
#include "host/text.h"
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
  return exactness::solve_in_one_run(scripts, true, backend);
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
  const std::vector<Value> records = exactness::solve_in_one_run(scripts, true, Backend::SolverApi);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].model.name);
    EXPECT_EQ(records[k].get("status"), Value("OPTIMAL")) << host::repr(records[k]);
    EXPECT_EQ(records[k].get("objective_value"), Value(cases[k].objective)) << host::repr(records[k]);
  }
}

// A list of data read below the first index of its range: the position would read from
// the back of the list, so the script stops there instead of solving another model.
TEST(SolverApiScripts, AnIndexBelowItsRangeStopsTheScript) {
  const Model model{"index_below_range", R"(float p[1..3] = [1, 2, 3];
dvar float+ x[1..3];
minimize sum(i in 1..3) x[i];
subject to {
  forall(i in 1..3) x[i] >= p[i - 1];
}
)",
                    nullptr};
  const std::vector<Value> records =
      exactness::solve_in_one_run({script_for(model, "gurobi")}, true, Backend::SolverApi);
  EXPECT_EQ(records[0].get("status"), Value("SCRIPT_ERROR")) << host::repr(records[0]);
  EXPECT_EQ(records[0].get("message"), Value("IndexError: list index out of range")) << host::repr(records[0]);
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
      {"m = gp.Model()\nb = m.addVar(vtype=GRB.BINARY)\nx = m.addVar()\n"
       "m.addGenConstrIndicator(b, 1, x <= 1, name='cap')\nm.optimize()\n",
       "GurobiError: gurobipy stand-in: indicator constraint 'cap' is over an expression without finite bounds; "
       "not implemented"},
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
  const std::vector<Value> records = exactness::solve_in_one_run(scripts, true, Backend::SolverApi);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_EQ(records[k].get("status"), Value("SCRIPT_ERROR")) << cases[k].script;
    EXPECT_EQ(records[k].get("message"), Value(cases[k].message)) << cases[k].script;
  }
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
  };
  std::vector<std::string> scripts;
  for (const Case& c : cases) {
    scripts.push_back(std::string("import gurobipy as gp\nfrom gurobipy import GRB\nm = gp.Model()\n"
                                  "b = m.addVar(vtype=GRB.BINARY)\nx = m.addVar(vtype=GRB.INTEGER, lb=0, ub=5)\n") +
                      c.indicators + "\nm.setObjective(" + c.objective +
                      ")\nm.optimize()\nresults_container['gurobi_output'] = {'objective_value': m.ObjVal}\n");
  }
  const std::vector<Value> records = exactness::solve_in_one_run(scripts, true, Backend::SolverApi);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_EQ(records[k].get("objective_value"), Value(cases[k].optimum)) << cases[k].indicators << host::repr(records[k]);
  }
}

}  // namespace
}  // namespace zolmo
