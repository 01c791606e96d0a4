// Where the tool servers write the files an agent names: only under the folders the client
// lists as its roots (the protocol's roots) or, when it lists none, under the server's
// working folder, and never over an existing file that is not a model or data text. An
// agent's path ("../up.mod", an absolute path to someone's notes) is checked where the write
// would land, after every link on the way, before anything is asked of a provider; the
// write itself then goes from the descriptor of the root it lands in, following no link
// under it, so that a folder swapped for a link out of the root meanwhile (by another
// process, at any moment) fails the write instead of taking it out.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/files.h"
#include "mcp/tool.h"

namespace zolmo::tool_servers {

// One folder a write may land in.
struct WriteRoot {
  std::string path;  // its real path
  // Held open since the area was found; none when it could not be opened then (a root that
  // does not exist), which a write into it tries again.
  std::shared_ptr<const host::Folder> folder;
};

// The folders a write may land in.
struct WriteArea {
  std::vector<WriteRoot> roots;
  bool from_roots = false;  // false: the working folder, as the client lists no roots
};

// The client's roots that name local folders ("file:" URIs), each opened, or the working
// folder when it lists none. The errors of asking the client (it answered with an error,
// it did not answer in time, the call was cancelled meanwhile).
WriteArea write_area(const mcp::CallContext& call);

// OSError naming `parameter`, the path and why, when a write through `path` would land
// outside `area`, or would replace an existing file whose name does not end in ".mod" or
// ".dat". A folder in the path's place is left for the write to refuse.
void check_write_place(std::string_view parameter, const std::string& path, const WriteArea& area);

// Writes `text`, the whole file or nothing, through `path` where check_write_place lets it
// land: reached from its root's descriptor, with no link under the root followed (see
// host::Folder). The errors of check_write_place, of the write (a missing folder, a folder
// in the path's place), and OSError "Refusing to write ...: a symbolic link is in its way"
// when a link appeared on the way since the path was followed.
void write_in_area(std::string_view parameter, const std::string& path, const std::string& text,
                   const WriteArea& area);
// Whether something is where a write through `path` lands, reached as write_in_area reaches
// it; false where it would not land in `area`.
bool exists_in_area(const std::string& path, const WriteArea& area);
// Removes what is where a write through `path` lands, reached as write_in_area reaches it;
// quietly nothing where it would not land in `area` or cannot be removed.
void remove_in_area(const std::string& path, const WriteArea& area);

// The local path of a "file:" URI ("file:///home/a%20b" is "/home/a b"); nullopt for any
// other URI, one naming another machine, and one whose path holds a NUL.
std::optional<std::string> local_path(std::string_view uri);

}  // namespace zolmo::tool_servers
