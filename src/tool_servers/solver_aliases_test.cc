/*
 * Checks both functions on the same inputs, since the backend is chosen from the normalised name.
 */
#include "tool_servers/solver_aliases.h"

#include <gtest/gtest.h>

namespace zolmo::tool_servers {
namespace {

TEST(SolverAliases, NormaliseForTheCompilerAndPickABackend) {
  struct Row {
    std::optional<std::string> solver;
    const char* normalized;
    const char* backend;
  };
  // Blanks normalise to "" and "cplex" stays unknown, yet both give the backend "scipy". U+0130
  // lower-cases to two code points, "i" and a combining dot, so the text grows by one.
  const Row rows[] = {
      {std::nullopt, "scipy", "scipy"},
      {"", "scipy", "scipy"},
      {"highs", "scipy", "scipy"},
      {" HiGHS ", "scipy", "scipy"},
      {"SciPy", "scipy", "scipy"},
      {"gurobi", "gurobi", "gurobi"},
      {"Gurobi\n", "gurobi", "gurobi"},
      {"\tGUROBI", "gurobi", "gurobi"},
      {"\u3000gurobi\u2028", "gurobi", "gurobi"},  // Unicode white space
      {"   ", "", "scipy"},
      {" CPLEX ", "cplex", "scipy"},
      {"\u0130BM", "i\u0307bm", "scipy"},  // the host's full lower-case mapping
  };
  for (const Row& row : rows) {
    EXPECT_EQ(_normalize_solver(row.solver), row.normalized) << row.solver.value_or("None");
    EXPECT_EQ(_solve_backend(row.solver), row.backend) << row.solver.value_or("None");
  }
}

}  // namespace
}  // namespace zolmo::tool_servers
