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

// The call that hands HiGHS's answers to a model with integer columns to the script's
// check, with the column vectors and the column names (which the check names in its
// messages, reading them one at a time): the runner counts it among the lines that hand the
// column vectors over, and lets it read the names beside the solution loop.
inline constexpr std::string_view kTrustedAnswerCall = "res = _trusted_answer(";

}  // namespace zolmo
