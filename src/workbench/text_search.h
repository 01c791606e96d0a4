// Searching and replacing in editor texts, with Tcl's own regular-expression engine called
// through argument vectors. One dialect serves every search of the workbench: Tcl's
// advanced regular expressions, with `\b` and `\B` taken as a word boundary and its
// opposite (as most dialects read them), and with a dot or a negated bracket expression
// never matching a line break. A replacement template holds group references `\1` to `\9`
// and `\g<0>` to `\g<9>` (0: the whole match), the escapes `\\`, `\n`, `\t`, `\r`, `\f`,
// `\v`, `\a` and `\b`; a backslash before any other letter or digit is invalid, before
// anything else it stands for itself, and every other character is literal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/errors.h"
#include "tk/interp.h"

namespace zolmo::workbench {

// What is searched for: a regular expression or a literal text, with or without telling
// upper and lower case apart.
struct SearchPattern {
  std::string text;
  bool regex = false;
  bool case_sensitive = false;
};

// A match from `start` to `end` (exclusive), counted in Tk's characters of the text.
struct CharRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const CharRange&, const CharRange&) = default;
};

// A pattern or a replacement template the engine rejects.
class InvalidPattern : public host::ValueError {
 public:
  using ValueError::ValueError;
};

// Every non-overlapping match in `text`, from left to right.
std::vector<CharRange> find_all(tk::Interp& interp, const SearchPattern& pattern, std::string_view text);

// One match and the text that takes its place.
struct Replacement {
  CharRange range;
  std::string text;
  friend bool operator==(const Replacement&, const Replacement&) = default;
};

// Every non-overlapping match in `text`, from left to right, each with its replacement:
// `replacement` read as a template for a regular expression, literally for a literal text.
std::vector<Replacement> replacements(tk::Interp& interp, const SearchPattern& pattern, std::string_view text,
                                      std::string_view replacement);

// `text` with its first match, or every match, replaced: by `replacement` read as a
// template for a regular expression, literally for a literal text. Replaced text is never
// searched again.
std::string substitute(tk::Interp& interp, const SearchPattern& pattern, std::string_view text,
                       std::string_view replacement, bool every);

}  // namespace zolmo::workbench
