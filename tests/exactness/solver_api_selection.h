// The models whose scripts the solver-API back end of the harness solves while that
// generator is being built: the ones whose every construct its built parts write.
#pragma once

#include <string>

#include "host/value.h"

namespace zolmo::exactness {

// "" when the solver-API generator of this build writes everything the model tree needs;
// otherwise the first construct it cannot write yet, with the part that will write it. Each
// part, once built, removes its clauses here, and the back end then solves those models too.
std::string solver_api_gap(const host::Value& tree);

}  // namespace zolmo::exactness
