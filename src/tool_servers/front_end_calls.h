// What the tool servers call of the compiler front end beyond compiling.
#pragma once

#include <optional>
#include <string>

#include "host/value.h"

namespace zolmo::tool_servers {

// The front end's solve ("scipy" or "gurobi"), one run at a time in this process: while a
// script runs, the runner takes over the process's termination signals and puts back what
// it found afterwards, which runs overlapping on several threads would leave taken over.
host::Value solve(const std::string& model_path, const std::optional<std::string>& data_path,
                  const std::string& solver);

}  // namespace zolmo::tool_servers
