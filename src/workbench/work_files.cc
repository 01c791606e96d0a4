/*
 * Makes the folder for work files and does the text work behind their names. Only make_work_folder
 * touches the disk; the other functions turn one string into new ones and share no state. Stamp
 * stripping counts code points, not bytes, so a name is decoded first.
 */
#include "workbench/work_files.h"

#include <cerrno>
#include <optional>
#include <system_error>

#include "host/errors.h"
#include "host/text.h"

namespace zolmo::workbench {

namespace fs = std::filesystem;

namespace {

// "_YYYY-MM-DD_HH?MM?SS": the 20 code points of a stamp, "?" being "-" or "_".
constexpr std::size_t kStampLength = 20;

bool is_digit(char32_t c) { return host::decimal_value(c) >= 0; }

// Needs at + 20 <= text.size(), which the caller must ensure, since nothing here checks it.
bool stamp_at(const std::u32string& text, std::size_t at) {
  static constexpr char32_t kShape[] = U"_DDDD-DD-DD_DD?DD?DD";
  for (std::size_t i = 0; i < kStampLength; ++i) {
    char32_t c = text[at + i];
    switch (kShape[i]) {
      case U'D':
        if (!is_digit(c)) return false;
        break;
      case U'?':
        if (c != U'-' && c != U'_') return false;
        break;
      default:
        if (c != kShape[i]) return false;
    }
  }
  return true;
}

}  // namespace

fs::path make_work_folder() {
  std::error_code failed;
  fs::path folder = fs::current_path(failed) / "tmp";
  if (failed) host::raise_os_error(failed.value(), ".");
  fs::create_directories(folder, failed);
  if (failed) host::raise_os_error(failed.value(), folder.string());
  if (!fs::is_directory(folder, failed)) host::raise_os_error(EEXIST, folder.string());
  return folder;
}

std::string file_safe_timestamp(std::string_view display_timestamp) {
  std::string safe(display_timestamp);
  for (char& c : safe) {
    if (c == ':') c = '-';
    if (c == ' ') c = '_';
  }
  return safe;
}

std::pair<std::string, std::string> split_extension(std::string_view path) {
  // Without a slash rfind gives npos, and adding 1 wraps it to 0, which keeps the whole string.
  std::string_view name = path.substr(path.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  // A first non-dot at or after the last dot means only dots precede that dot: in "..mod" this is
  // 2 >= 1, so there is no split.
  if (dot == std::string_view::npos || name.find_first_not_of('.') >= dot) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

// The stamp can only end the stem or stand right before a counter; the two forms never
// both fit one stem, since the stamp's fixed hyphens cannot fall on a counter's digits.
std::string _strip_ts_suffix(std::string_view name) {
  std::u32string text = host::decode_utf8(name);
  auto prefix_before_stamp_ending_at = [&](std::size_t end) -> std::optional<std::string> {
    // Asking for more than a stamp's length keeps the prefix non-empty and the subtraction from
    // wrapping.
    if (end <= kStampLength || !stamp_at(text, end - kStampLength)) return std::nullopt;
    return host::encode_utf8(std::u32string_view(text).substr(0, end - kStampLength));
  };
  if (auto prefix = prefix_before_stamp_ending_at(text.size())) return *prefix;
  std::size_t counter = text.size();
  while (counter > 0 && is_digit(text[counter - 1])) --counter;
  // For "plan_2024-04-30_09-15-02_3" counter stops at 25 and the stamp is sought ending at 24,
  // which leaves "plan".
  if (counter < text.size() && counter > 0 && text[counter - 1] == U'_') {
    if (auto prefix = prefix_before_stamp_ending_at(counter - 1)) return *prefix;
  }
  return std::string(name);
}

}  // namespace zolmo::workbench
