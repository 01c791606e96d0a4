// The generative subcommands of `zolmo genai`: insight, list-models, list-methods,
// generate and ask, over the generative package.
#pragma once

#include <optional>

#include "host/value.h"

namespace zolmo::console_main {

// Runs the genai subcommand that the parsed arguments name and returns its exit status
// (0 success, 1 the generated model could not be solved, 3 a model listing failed, 4 a
// generation, feedback or translation failed); none when they name no genai subcommand.
std::optional<int> run_genai_command(const host::Value& args);

}  // namespace zolmo::console_main
