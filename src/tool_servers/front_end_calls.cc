#include "tool_servers/front_end_calls.h"

#include <mutex>

#include "frontend/compiler.h"

namespace zolmo::tool_servers {

host::Value solve(const std::string& model_path, const std::optional<std::string>& data_path,
                  const std::string& solver) {
  static std::mutex one_run_at_a_time;
  std::lock_guard lock(one_run_at_a_time);
  return frontend::solve(model_path, data_path, solver);
}

}  // namespace zolmo::tool_servers
