// The true optimum of a small integer model, found by trying every assignment of its
// decision variables (with each statement checked as soon as its variables are set).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/exactness/model_meaning.h"

namespace zolmo::exactness {

struct Domain {
  std::int64_t low = 0;
  std::int64_t high = -1;  // empty when high < low
};

struct Optimum {
  bool feasible = false;
  double objective = 0;
  std::vector<double> witness;  // an optimal assignment, in the order of variables()
};

constexpr std::uint64_t kDefaultMaxAssignments = std::uint64_t{1} << 22;

// Finite domains from the declared types (boolean: 0..1, int+ and float+: from 0) and the
// statements that bound one variable by a constant (declared bounds arrive as such
// statements). A continuous variable is searched only where its bounds pin it to one whole
// value. Refusal for any other continuous variable, a variable left unbounded, or more
// assignments than `max_assignments`; an empty domain is returned as it is (the model is
// infeasible).
std::vector<Domain> variable_domains(const ModelMeaning& model, std::uint64_t max_assignments);

Optimum enumerate_optimum(const ModelMeaning& model, std::uint64_t max_assignments = kDefaultMaxAssignments);

// "x = 1, y[2] = 0, ..." for every variable.
std::string assignment_text(const ModelMeaning& model, const std::vector<double>& values);

}  // namespace zolmo::exactness
