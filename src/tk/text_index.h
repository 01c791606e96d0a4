// Positions in text as Tk counts them. Our texts are UTF-8 and our lexers and regular
// expressions report byte offsets, while Tk's text widget counts characters, and Tcl 8.6
// stores a character beyond U+FFFF as two. Every conversion between the two goes through
// this unit. Address text with the "line.char" indices made here: Tk's relative form
// "+N chars" steps over such a character as one and so counts differently.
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

// "line.char" indices of one text: built once, then each byte offset is placed by a
// search over the line starts.
class TextIndexer {
 public:
  explicit TextIndexer(std::string_view utf8);
  // The Tk index of the position at `byte_offset` (clamped to the text's end).
  std::string index(std::size_t byte_offset) const;

 private:
  std::string_view text_;
  std::vector<std::size_t> line_starts_;
};

}  // namespace zolmo::tk
