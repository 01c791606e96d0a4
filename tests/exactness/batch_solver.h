// Many generated scripts solved in one Python run: starting Python and importing SciPy
// costs far more than solving a small model.
#pragma once

#include <string>
#include <vector>

#include "host/value.h"

namespace zolmo::exactness {

// Whose scripts are solved: the matrix generator's (linprog with HiGHS) or the solver-API
// generator's (through the test stand-in of the solver's module, over milp with HiGHS).
enum class Backend { Matrix, SolverApi };

// Our name of the generator ("matrix", "solver-API"), and the names the system fixes for
// it: the front end's solver key ("scipy", "gurobi") and the key of the script's results
// record ("scipy_output", "gurobi_output").
const char* backend_name(Backend backend);
const char* solver_key(Backend backend);
const char* record_key(Backend backend);

// The results record each script leaves in results_container (under record_key(backend);
// None when it leaves none), in the order of `scripts`. Each script runs in a namespace of its own with
// its printing discarded; a script that raises gives {"status": "SCRIPT_ERROR", "message":
// "<kind>: <text>"}. Raises what runner::run_script raises when the run itself fails.
std::vector<host::Value> solve_in_one_run(const std::vector<std::string>& scripts, Backend backend = Backend::Matrix);

}  // namespace zolmo::exactness
