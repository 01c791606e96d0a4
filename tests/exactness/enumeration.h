// The true optimum of a small model, found by trying every assignment of its integer
// decision variables (with each statement checked as soon as its variables are set) and, for
// each, settling its continuous variables exactly: where the statements over one of them
// change truth, and which of the pieces between hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/exactness/model_meaning.h"

namespace zolmo::exactness {

struct Domain {
  std::int64_t low = 0;
  std::int64_t high = -1;  // empty when high < low
  // A continuous variable is not enumerated: it takes any value from `lower` to `upper`.
  bool continuous = false;
  double lower = 0;
  double upper = 0;
};

struct Optimum {
  bool feasible = false;
  double objective = 0;
  std::vector<double> witness;  // an optimal assignment, in the order of variables()
  // Over continuous variables the optimum is a supremum that a strict comparison may keep
  // any solution from reaching (maximize x with x < 3 is 3): a script comes within the gap
  // its encoding keeps.
  bool continuous = false;
};

constexpr std::uint64_t kDefaultMaxAssignments = std::uint64_t{1} << 22;

// Finite domains from the declared types (boolean: 0..1, int+ and float+: from 0), the
// statements that bound one variable by a constant (declared bounds arrive as such
// statements), and what the linear rows and the disjunctions of linear comparisons over
// more variables imply, propagated until it settles. A continuous variable pinned to one whole value is searched as that value;
// any other one is continuous over its bounds. Refusal for a variable left unbounded, or
// more assignments of the integer variables than `max_assignments`; an empty domain is
// returned as it is (the model is infeasible).
std::vector<Domain> variable_domains(const ModelMeaning& model, std::uint64_t max_assignments);

// Refusal, besides, for a model it cannot settle exactly: a statement over two continuous
// variables, an objective that reads a truth value of one or is not linear in it, a value
// where a statement changes truth that a double does not hold exactly.
Optimum enumerate_optimum(const ModelMeaning& model, std::uint64_t max_assignments = kDefaultMaxAssignments);

// "x = 1, y[2] = 0, ..." for every variable.
std::string assignment_text(const ModelMeaning& model, const std::vector<double>& values);

}  // namespace zolmo::exactness
