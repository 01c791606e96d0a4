// What the tool servers call of the compiler front end beyond compiling.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "host/value.h"

namespace zolmo::tool_servers {

// The front end's solve ("scipy" or "gurobi"). Solves on several threads run side by side:
// each run's child and its handling of termination signals are its own. Once `stop` is
// requested the compile or the run ends at once, the run's child's processes with it. Faults of the data name
// the data file by its path, or by `data_name` when given (empty: data given as text). The
// files hold their share of the server's file budget while they are solved (MemoryError when
// they do not fit in it).
host::Value solve(const std::string& model_path, const std::optional<std::string>& data_path,
                  const std::string& solver, std::stop_token stop = {},
                  const std::optional<std::string>& data_name = std::nullopt);

}  // namespace zolmo::tool_servers
