// Solver names as agents give them ("HiGHS ", "gurobi\n", nothing at all) made into the keys
// the front end knows. Both tool servers hold these.
#pragma once

#include <optional>
#include <string>

namespace zolmo::tool_servers {

// "Normalize solver names for compiler/backend compatibility."
// Nothing or "" gives "scipy"; otherwise the name trimmed and lower-cased, with "highs" and
// "scipy" made "scipy"; any other name comes back in that form, for the front end to judge.
std::string _normalize_solver(const std::optional<std::string>& solver);

// "Normalize solver names for solve() backend selection."
// "gurobi" when the name normalises to it, "scipy" for every other name.
std::string _solve_backend(const std::optional<std::string>& solver);

}  // namespace zolmo::tool_servers
