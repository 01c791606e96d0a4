// The files an agent names for a tool to read. A relative path is read from the server's
// working folder, which the client chose and the agent never sees: a file missing there is
// named with that folder.
#pragma once

#include <string>
#include <vector>

namespace zolmo::tool_servers {

// FileNotFoundError for the first relative path of `paths` (an empty one names no file)
// where nothing is found, the path as the host prints it: "[Errno 2] No such file or
// directory: 'm.dat' (a relative path is read from the server's working folder
// '/home/ada/project')". Any other fault of a path is left for its read to report.
void require_found(const std::vector<std::string>& paths);

}  // namespace zolmo::tool_servers
