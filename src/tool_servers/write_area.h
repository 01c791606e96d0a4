// Where the tool servers write the files an agent names: only under the folders the client
// lists as its roots (the protocol's roots) or, when it lists none, under the server's
// working folder, and never over an existing file that is not a model or data text. An
// agent's path ("../up.mod", an absolute path to someone's notes) is checked where the write
// would land, after every link on the way, before anything is asked of a provider.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/tool.h"

namespace zolmo::tool_servers {

// The folders a write may land in, each as its real path.
struct WriteArea {
  std::vector<std::string> folders;
  bool from_roots = false;  // false: the working folder, as the client lists no roots
};

// The client's roots that name local folders ("file:" URIs), or the working folder when it
// lists none. The errors of asking the client (it answered with an error, the call was
// cancelled meanwhile).
WriteArea write_area(const mcp::CallContext& call);

// OSError naming `parameter`, the path and why, when a write through `path` would land
// outside `area`, or would replace an existing file whose name does not end in ".mod" or
// ".dat". A folder in the path's place is left for the write to refuse.
void check_write_place(std::string_view parameter, const std::string& path, const WriteArea& area);

// The local path of a "file:" URI ("file:///home/a%20b" is "/home/a b"); nullopt for any
// other URI, one naming another machine, and one whose path holds a NUL.
std::optional<std::string> local_path(std::string_view uri);

}  // namespace zolmo::tool_servers
