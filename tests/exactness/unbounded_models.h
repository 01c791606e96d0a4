// Random models over integer variables declared without bounds, which only the models' own
// rows bound, read by reified comparisons, disjunctions, implications, counts of truths and
// truths used as numbers: where the generators find no bound their encodings fall back to a
// default big-M or to indicator constraints, whose answers the scripts must check.
#pragma once

#include <cstdint>

#include "tests/exactness/random_models.h"

namespace zolmo::exactness {

ModelCase random_unbounded_model(std::uint64_t seed);

}  // namespace zolmo::exactness
