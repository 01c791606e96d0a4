// Lines of the matrix script that the generator writes and the runner recognises; both read
// them here, so that a change to a line cannot silently turn the runner's handling off.
#pragma once

#include <string_view>

namespace zolmo {

// The solution loop: the dict of the solution by column name, built from var_names and res.x,
// its nonzero values printed. The runner puts its vectorised hand-back in its place. These
// are the loop's lines below the indentation of its first line.
inline constexpr std::string_view kSolutionLoop[] = {
    "solution = {}",
    "for i, name in enumerate(var_names):",
    "    solution[name] = res.x[i]",
    "    if abs(res.x[i]) > 1e-8:",
    "        print(f'{_shown(name)}: {res.x[i]}')",
};

// The test after the first solve of a large model with integer columns: the model is solved once
// more without presolve when HiGHS called it infeasible or gave up (status 2 or 4), or
// answered "optimal" with an integer column at a fractional value. HiGHS's presolve, as
// SciPy 1.10 ships it, now and then does either; the fractional answer comes for models that
// have no integer solution at all. The test reads the integrality vector as linprog does, a
// list or an array alike, so the runner counts it among the lines that hand the column
// vectors over.
inline constexpr std::string_view kSecondSolveCondition =
    "if res.status in (2, 4) or (res.status == 0 and "
    "np.any(np.abs(res.x - np.round(res.x))[np.asarray(integrality) == 1] > 1e-05)):";

}  // namespace zolmo
