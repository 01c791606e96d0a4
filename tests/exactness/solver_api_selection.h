// The models whose scripts the solver-API back end of the harness solves: those whose every
// statement that generator writes exactly. The rest wait for the logic linearisation
// (implications, the truth of equalities) or use forms it does not write at all.
#pragma once

#include <string>

#include "host/value.h"

namespace zolmo::exactness {

// "" when the solver-API generator of this build writes everything the model tree needs;
// otherwise the first construct it cannot write exactly, with the part that will write it or
// the note that it writes no such form. Each part, once built, removes its clauses here, and
// the back end then solves those models too.
std::string solver_api_gap(const host::Value& tree);

}  // namespace zolmo::exactness
