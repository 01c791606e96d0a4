#include "tool_servers/write_area.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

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

bool lies_in(const std::string& place, const std::string& folder) {
  return folder == "/" || place == folder || (place.starts_with(folder) && place[folder.size()] == '/');
}

std::string quoted_list(const std::vector<std::string>& folders) {
  std::string text;
  for (const std::string& folder : folders) text += (text.empty() ? "" : ", ") + host::quote(folder);
  return text;
}

std::string area_text(const WriteArea& area) {
  if (area.from_roots) return "the client's roots (" + quoted_list(area.folders) + ")";
  return "the server's working folder " + host::quote(area.folders.front()) + " (the client lists no roots)";
}

bool is_model_or_data_name(const std::string& place) {
  return place.ends_with(kModelExtension) || place.ends_with(kDataExtension);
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
      if (std::optional<std::string> path = local_path(uri)) area.folders.push_back(real_folder(*path));
    }
  }
  area.from_roots = !area.folders.empty();
  if (!area.from_roots) area.folders.push_back(real_folder(fs::current_path().string()));
  return area;
}

void check_write_place(std::string_view parameter, const std::string& path, const WriteArea& area) {
  const std::string place = host::write_destination(path);
  const std::string named = std::string(parameter) + " " + host::quote(path);
  if (std::none_of(area.folders.begin(), area.folders.end(), [&](const std::string& f) { return lies_in(place, f); })) {
    throw host::OSError(named + " would be written to " + host::quote(place) + ", outside " + area_text(area));
  }
  struct stat existing;
  if (::stat(place.c_str(), &existing) != 0 || S_ISDIR(existing.st_mode)) return;
  if (!S_ISREG(existing.st_mode) || !is_model_or_data_name(place)) {
    throw host::OSError(named + " would replace " + host::quote(place) +
                        ", an existing file that is not a model (.mod) or data (.dat) text; name a new file instead");
  }
}

}  // namespace zolmo::tool_servers
