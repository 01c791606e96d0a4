/*
 * Converts between byte offsets, code points and Tk's characters by reading the lead byte of each
 * UTF-8 sequence. The indexer's constructor scans the text once and records every line start in
 * all three units; later queries find the line by binary search and then work out the column
 * within that line alone. Lines are counted from 0 inside and from 1 in the index strings.
 */
#include "tk/text_index.h"

#include <algorithm>
#include <charconv>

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

// The last line whose start, read by `unit`, is at or before `offset`.
template <class Unit>
std::size_t line_at(const auto& starts, std::size_t offset, Unit unit) {
  auto after = std::upper_bound(starts.begin(), starts.end(), offset,
                                [unit](std::size_t value, const auto& start) { return value < start.*unit; });
  return static_cast<std::size_t>(after - starts.begin()) - 1;
}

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

// A count that ends in the middle of a two-unit character takes in the whole of it: for an "a" and
// an emoji, `tk_chars` 2 gives byte 5.
std::size_t utf8_offset(std::string_view utf8, std::size_t tk_chars) noexcept {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < utf8.size() && count < tk_chars) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    count += tk_units(lead);
    i += sequence_length(lead);
  }
  // A sequence cut short at the end of the text makes the last step overshoot its size.
  return std::min(i, utf8.size());
}

TextIndexer::TextIndexer(std::string_view utf8) : text_(utf8), line_starts_{Position{}} {
  Position at;
  while (at.byte < utf8.size()) {
    auto lead = static_cast<unsigned char>(utf8[at.byte]);
    at.byte = std::min(at.byte + sequence_length(lead), utf8.size());
    at.code_point += 1;
    at.tk_char += tk_units(lead);
    // Recorded after the line feed has been counted, so the feed belongs to the line it ends, and
    // "ab\n" has a second, empty line starting at byte 3.
    if (lead == '\n') line_starts_.push_back(at);
  }
  end_ = at;
}

const TextIndexer::Position& TextIndexer::next_start(std::size_t line) const {
  return line + 1 < line_starts_.size() ? line_starts_[line + 1] : end_;
}

std::string TextIndexer::format(std::size_t line, std::size_t column) {
  return std::to_string(line + 1) + "." + std::to_string(column);
}

TextIndexer::Place TextIndexer::place(std::size_t byte_offset) const {
  byte_offset = std::min(byte_offset, end_.byte);
  std::size_t line = line_at(line_starts_, byte_offset, &Position::byte);
  const Position& start = line_starts_[line];
  const Position& next = next_start(line);
  // Equal spans in bytes and Tk's characters mean plain one-byte text, whose column is a
  // subtraction; other lines are counted from their start.
  bool one_byte_each = next.byte - start.byte == next.tk_char - start.tk_char;
  std::size_t column = one_byte_each ? byte_offset - start.byte
                                     : tk_length(text_.substr(start.byte, byte_offset - start.byte));
  return {line, column};
}

std::string TextIndexer::index(std::size_t byte_offset) const {
  Place at = place(byte_offset);
  return format(at.line, at.column);
}

TextIndexer::Place TextIndexer::place_of_code_point(std::size_t code_points) const {
  code_points = std::min(code_points, end_.code_point);
  std::size_t line = line_at(line_starts_, code_points, &Position::code_point);
  const Position& start = line_starts_[line];
  const Position& next = next_start(line);
  if (next.code_point - start.code_point == next.tk_char - start.tk_char) {
    return {line, code_points - start.code_point};  // no character of the line counts twice
  }
  std::size_t byte = start.byte;
  std::size_t column = 0;
  for (std::size_t seen = start.code_point; seen < code_points && byte < text_.size(); ++seen) {
    auto lead = static_cast<unsigned char>(text_[byte]);
    column += tk_units(lead);
    byte += sequence_length(lead);
  }
  return {line, column};
}

std::string TextIndexer::index_of_code_point(std::size_t code_points) const {
  Place at = place_of_code_point(code_points);
  return format(at.line, at.column);
}

std::string_view TextIndexer::line_text(std::size_t line) const {
  // A line number past the last one throws std::out_of_range here, before next_start is asked.
  std::size_t begin = line_starts_.at(line).byte;
  std::size_t end = next_start(line).byte;
  if (end > begin && text_[end - 1] == '\n') --end;
  return text_.substr(begin, end - begin);
}

std::string TextIndexer::index_of_char(std::size_t tk_chars) const {
  tk_chars = std::min(tk_chars, end_.tk_char);
  std::size_t line = line_at(line_starts_, tk_chars, &Position::tk_char);
  return format(line, tk_chars - line_starts_[line].tk_char);
}

std::size_t TextIndexer::char_offset(std::string_view index) const {
  std::size_t line = 1;
  std::size_t column = 0;
  std::size_t point = index.find('.');
  std::from_chars(index.data(), index.data() + std::min(point, index.size()), line);
  if (point != std::string_view::npos) std::from_chars(index.data() + point + 1, index.data() + index.size(), column);
  if (line == 0) return 0;
  if (line > line_starts_.size()) return end_.tk_char;
  std::size_t line_end = next_start(line - 1).tk_char;
  // A column past its line stops at the start of the next: in "ab\ncd", "1.9" gives 3.
  return std::min(line_starts_[line - 1].tk_char + column, line_end);
}

}  // namespace zolmo::tk
