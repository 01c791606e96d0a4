/*
 * Reduces a solver name to a front-end key, and from that key picks one of two backends.
 */
#include "tool_servers/solver_aliases.h"

#include <array>
#include <string_view>
#include <utility>

#include "host/text.h"

namespace zolmo::tool_servers {

std::string _normalize_solver(const std::optional<std::string>& solver) {
  // Tested before trimming, so "" gives "scipy" while "   " goes on and comes back as "".
  if (!solver || solver->empty()) return "scipy";
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> solver_aliases = {{
      {"highs", "scipy"},
      {"scipy", "scipy"},
      {"gurobi", "gurobi"},
  }};
  std::string normalized = host::lower(host::strip(*solver));
  for (const auto& [name, key] : solver_aliases) {
    if (normalized == name) return std::string(key);
  }
  return normalized;
}

std::string _solve_backend(const std::optional<std::string>& solver) {
  // An unknown name such as "cplex" falls to "scipy" here without an error.
  return _normalize_solver(solver) == "gurobi" ? "gurobi" : "scipy";
}

}  // namespace zolmo::tool_servers
