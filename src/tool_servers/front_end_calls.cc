/*
 * Reserves budget for a call's files, then hands the solve to the front end with one stop token
 * for both compile and run.
 */
#include "tool_servers/front_end_calls.h"

#include "frontend/compiler.h"
#include "tool_servers/file_budget.h"

namespace zolmo::tool_servers {

host::Value solve(const std::string& model_path, const std::optional<std::string>& data_path,
                  const std::string& solver, std::stop_token stop, const std::optional<std::string>& data_name) {
  // The named local keeps the share until the solve has returned or thrown.
  const FileBudget::Share files = file_budget().reserve({model_path, data_path.value_or("")});
  runner::RunOptions options;
  // Copied here because the token is moved below.
  options.stop = stop;
  frontend::CompileOptions compile_options;
  compile_options.data_file = data_name;
  compile_options.stop = std::move(stop);
  return frontend::solve(model_path, data_path, solver, options, compile_options);
}

}  // namespace zolmo::tool_servers
