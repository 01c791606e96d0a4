#include "tool_servers/write_area.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "host/errors.h"
#include "host/files.h"
#include "host/text.h"

namespace zolmo::tool_servers {

namespace {

namespace fs = std::filesystem;

// The names of the texts the tools write; any other existing file is someone else's.
constexpr std::string_view kModelExtension = ".mod";
constexpr std::string_view kDataExtension = ".dat";

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::string real_folder(const std::string& path) {
  std::error_code failed;
  fs::path real = fs::weakly_canonical(fs::absolute(path), failed);
  if (failed) host::raise_os_error(failed.value(), path);
  return real.string();
}

// The folder at `path`, opened now. A root that cannot be opened (one that does not exist
// yet) is kept by its path, for a write into it to try again.
WriteRoot opened_root(const std::string& path) {
  try {
    auto folder = std::make_shared<const host::Folder>(path);
    return {folder->path(), std::move(folder)};
  } catch (const host::OSError&) {
    return {real_folder(path), nullptr};
  }
}

bool lies_in(const std::string& place, const std::string& folder) {
  return folder == "/" || place == folder || (place.starts_with(folder) && place[folder.size()] == '/');
}

std::string quoted_list(const std::vector<WriteRoot>& roots) {
  std::string text;
  for (const WriteRoot& root : roots) text += (text.empty() ? "" : ", ") + host::quote(root.path);
  return text;
}

std::string area_text(const WriteArea& area) {
  if (area.from_roots) return "the client's roots (" + quoted_list(area.roots) + ")";
  return "the server's working folder " + host::quote(area.roots.front().path) + " (the client lists no roots)";
}

bool is_model_or_data_name(const std::string& place) {
  return place.ends_with(kModelExtension) || place.ends_with(kDataExtension);
}

// The root a place lies in, or none.
const WriteRoot* root_holding(const std::string& place, const WriteArea& area) {
  auto root =
      std::find_if(area.roots.begin(), area.roots.end(), [&](const WriteRoot& r) { return lies_in(place, r.path); });
  return root == area.roots.end() ? nullptr : &*root;
}

// The path of `place` under `folder`, which holds it; empty for the folder itself.
std::string path_under(const std::string& place, const std::string& folder) {
  if (place == folder) return "";
  return place.substr(folder == "/" ? 1 : folder.size() + 1);
}

// Where a write through a path lands: the root holding it, and the path under that root.
struct Landing {
  const WriteRoot& root;
  std::string relative;
};

// The root's folder, opened now if it could not be before; the error of the write through
// `shown` when it still cannot be (a root that does not exist is a missing folder).
std::shared_ptr<const host::Folder> held_folder(const WriteRoot& root, const std::string& shown) {
  if (root.folder) return root.folder;
  try {
    return std::make_shared<const host::Folder>(root.path);
  } catch (const host::OSError&) {
    host::check_writable(shown);
    throw;
  }
}

// Where a write through `path` lands in `area`, refused as check_write_place says.
Landing landing(std::string_view parameter, const std::string& path, const WriteArea& area) {
  const std::string place = host::write_destination(path);
  const std::string named = std::string(parameter) + " " + host::quote(path);
  const WriteRoot* root = root_holding(place, area);
  if (!root) throw host::OSError(named + " would be written to " + host::quote(place) + ", outside " + area_text(area));
  struct stat existing;
  if (::stat(place.c_str(), &existing) == 0 && !S_ISDIR(existing.st_mode) &&
      (!S_ISREG(existing.st_mode) || !is_model_or_data_name(place))) {
    throw host::OSError(named + " would replace " + host::quote(place) +
                        ", an existing file that is not a model (.mod) or data (.dat) text; name a new file instead");
  }
  return {*root, path_under(place, root->path)};
}

// For a look or a removal, which fail quietly: the root's folder where a write through
// `path` lands and the path under it; none where the path cannot be followed, or lands
// outside `area` or in a root that cannot be opened.
std::optional<std::pair<std::shared_ptr<const host::Folder>, std::string>> reached(const std::string& path,
                                                                                   const WriteArea& area) {
  try {
    const std::string place = host::write_destination(path);
    const WriteRoot* root = root_holding(place, area);
    if (!root) return std::nullopt;
    return std::pair{held_folder(*root, path), path_under(place, root->path)};
  } catch (const host::Exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> local_path(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size() || !equals_ignoring_case(uri.substr(0, kScheme.size()), kScheme)) return std::nullopt;
  uri.remove_prefix(kScheme.size());
  const std::size_t slash = uri.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = uri.substr(0, slash);
  if (!host.empty() && !equals_ignoring_case(host, "localhost")) return std::nullopt;
  std::string path = percent_decoded(uri.substr(slash, uri.find_first_of("?#") - slash));
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

WriteArea write_area(const mcp::CallContext& call) {
  WriteArea area;
  if (std::optional<std::vector<std::string>> uris = call.client_roots()) {
    for (const std::string& uri : *uris) {
      if (std::optional<std::string> path = local_path(uri)) area.roots.push_back(opened_root(*path));
    }
  }
  area.from_roots = !area.roots.empty();
  if (!area.from_roots) area.roots.push_back(opened_root(fs::current_path().string()));
  return area;
}

void check_write_place(std::string_view parameter, const std::string& path, const WriteArea& area) {
  landing(parameter, path, area);
}

void write_in_area(std::string_view parameter, const std::string& path, const std::string& text,
                   const WriteArea& area) {
  const Landing at = landing(parameter, path, area);
  // The root itself is a folder, as a write to any folder finds.
  if (at.relative.empty()) host::raise_os_error(EISDIR, path);
  held_folder(at.root, path)->write_text(at.relative, text, path);
}

bool exists_in_area(const std::string& path, const WriteArea& area) {
  const auto at = reached(path, area);
  return at && (at->second.empty() || at->first->holds(at->second));
}

void remove_in_area(const std::string& path, const WriteArea& area) {
  const auto at = reached(path, area);
  if (at && !at->second.empty()) at->first->remove(at->second);
}

}  // namespace zolmo::tool_servers
