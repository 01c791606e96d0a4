// Positions in text as Tk counts them. Our texts are UTF-8; our lexers report code-point
// offsets, while Tk's text widget and Tcl's regexp count characters, and Tcl 8.6 stores a
// character beyond U+FFFF as two. Every conversion between these units goes through this
// unit. Address text with the "line.char" indices made here: Tk's relative form "+N chars"
// steps over such a character as one and so counts differently.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zolmo::tk {

// Number of characters Tk counts in UTF-8 text (two for a character beyond U+FFFF).
std::size_t tk_length(std::string_view utf8) noexcept;

// The byte offset at which Tk's character count `tk_chars` ends (the text's size when the
// count runs past its end).
std::size_t utf8_offset(std::string_view utf8, std::size_t tk_chars) noexcept;

// "line.char" indices of one text, which must outlive the indexer: built in one scan, then
// each position is placed by a binary search over the line starts. Positions past the end
// of the text are taken as its end.
class TextIndexer {
 public:
  explicit TextIndexer(std::string_view utf8);
  // The Tk index of the position `byte_offset` bytes into the text.
  std::string index(std::size_t byte_offset) const;
  // The Tk index of the position `code_points` code points into the text.
  std::string index_of_code_point(std::size_t code_points) const;
  // The Tk index of the position `tk_chars` of Tk's characters into the text.
  std::string index_of_char(std::size_t tk_chars) const;
  // Tk's characters before `index`, a "line.char" index as the text widget normalises it.
  std::size_t char_offset(std::string_view index) const;

  // A position as its line (from 0) and Tk's column in it.
  struct Place {
    std::size_t line = 0;
    std::size_t column = 0;
  };
  Place place(std::size_t byte_offset) const;
  Place place_of_code_point(std::size_t code_points) const;
  // The lines of the text, an empty one after a final line feed included, and the bytes of
  // one of them without its line feed.
  std::size_t line_count() const noexcept { return line_starts_.size(); }
  std::string_view line_text(std::size_t line) const;

 private:
  // Where a line starts, in each unit.
  struct Position {
    std::size_t byte = 0;
    std::size_t code_point = 0;
    std::size_t tk_char = 0;
  };
  // The start of the line after `line` (the text's end after the last line).
  const Position& next_start(std::size_t line) const;
  static std::string format(std::size_t line, std::size_t column);

  std::string_view text_;
  std::vector<Position> line_starts_;
  Position end_;
};

}  // namespace zolmo::tk
