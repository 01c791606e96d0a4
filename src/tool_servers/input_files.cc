/*
 * Looks up relative paths before they are read, so that a missing one is reported together with
 * the working folder.
 */
#include "tool_servers/input_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "host/errors.h"
#include "host/files.h"
#include "host/text.h"

namespace zolmo::tool_servers {

void require_found(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    // A NUL in the path is the read's to refuse.
    if (path.empty() || path.starts_with('/') || path.find('\0') != std::string::npos) continue;
    struct stat info;
    // Only ENOENT counts as missing; a path refused for another reason, such as EACCES, is passed
    // over.
    if (::stat(path.c_str(), &info) == 0 || errno != ENOENT) continue;
    // With an error code, a failed lookup of the folder gives an empty name instead of throwing.
    std::error_code unknown;
    const std::string folder = std::filesystem::current_path(unknown).string();
    throw host::FileNotFoundError("[Errno 2] No such file or directory: " + host::quote(host::path_text(path)) +
                                  " (a relative path is read from the server's working folder " + host::quote(folder) +
                                  ")");
  }
}

}  // namespace zolmo::tool_servers
