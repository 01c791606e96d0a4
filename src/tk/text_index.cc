#include "tk/text_index.h"

#include <algorithm>

namespace zolmo::tk {

namespace {

// Byte length of the UTF-8 sequence that starts with `lead`; a stray byte counts as one.
std::size_t sequence_length(unsigned char lead) noexcept {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Tk's characters in the sequence starting with `lead`.
std::size_t tk_units(unsigned char lead) noexcept { return lead >= 0xF0 ? 2 : 1; }

}  // namespace

std::size_t tk_length(std::string_view utf8) noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    count += tk_units(lead);
    i += sequence_length(lead);
  }
  return count;
}

std::size_t utf8_offset(std::string_view utf8, std::size_t tk_chars) noexcept {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < utf8.size() && count < tk_chars) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    count += tk_units(lead);
    i += sequence_length(lead);
  }
  return std::min(i, utf8.size());
}

TextIndexer::TextIndexer(std::string_view utf8) : text_(utf8), line_starts_{0} {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\n') line_starts_.push_back(i + 1);
  }
}

std::string TextIndexer::index(std::size_t byte_offset) const {
  byte_offset = std::min(byte_offset, text_.size());
  auto after = std::upper_bound(line_starts_.begin(), line_starts_.end(), byte_offset);
  std::size_t line = static_cast<std::size_t>(after - line_starts_.begin());
  std::size_t start = line_starts_[line - 1];
  std::size_t column = tk_length(text_.substr(start, byte_offset - start));
  return std::to_string(line) + "." + std::to_string(column);
}

}  // namespace zolmo::tk
