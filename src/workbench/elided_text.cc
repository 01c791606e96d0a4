#include "workbench/elided_text.h"

#include <algorithm>
#include <numeric>

#include "host/text.h"

namespace zolmo::workbench {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

}  // namespace

std::string elide(const std::string& text, int width, const TextWidth& width_of) {
  if (width_of(text) <= width) return text;
  // The byte offsets at which a character ends, in order; a longer start is never narrower.
  std::vector<std::size_t> ends;
  for (std::size_t at = 0; at < text.size();) {
    at += std::max<std::size_t>(1, host::utf8_sequence_length(text, at));
    ends.push_back(std::min(at, text.size()));
  }
  auto fits = [&](std::size_t end) { return width_of(text.substr(0, end) + std::string(kEllipsis)) <= width; };
  auto first_too_wide = std::partition_point(ends.begin(), ends.end(), fits);
  if (first_too_wide == ends.begin()) return std::string(kEllipsis);
  return text.substr(0, *std::prev(first_too_wide)) + std::string(kEllipsis);
}

std::vector<std::string> fit_row(const std::vector<std::string>& texts, int room, const TextWidth& width_of) {
  std::vector<int> widths;
  for (const std::string& text : texts) widths.push_back(width_of(text));
  if (std::accumulate(widths.begin(), widths.end(), 0) <= room) return texts;
  // The limit: the narrow texts keep their widths, the rest share what is left equally.
  std::vector<int> ascending = widths;
  std::sort(ascending.begin(), ascending.end());
  int left = room;
  int limit = 0;
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    int share = left / static_cast<int>(ascending.size() - i);
    if (ascending[i] > share) {
      limit = share;
      break;
    }
    left -= ascending[i];
  }
  std::vector<std::string> fitted;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    fitted.push_back(widths[i] <= limit ? texts[i] : elide(texts[i], limit, width_of));
  }
  return fitted;
}

}  // namespace zolmo::workbench
