// The matrix script's solution loop: the dict of the solution by column name, built from
// var_names and res.x, its nonzero values printed. The generator writes these lines and the
// runner recognises them to put its vectorised hand-back in their place; both read them
// here, so that a change to the loop cannot silently turn the hand-back off.
#pragma once

#include <string_view>

namespace zolmo {

// The loop's lines below the indentation of its first line.
inline constexpr std::string_view kSolutionLoop[] = {
    "solution = {}",
    "for i, name in enumerate(var_names):",
    "    solution[name] = res.x[i]",
    "    if abs(res.x[i]) > 1e-8:",
    "        print(f'{_shown(name)}: {res.x[i]}')",
};

}  // namespace zolmo
