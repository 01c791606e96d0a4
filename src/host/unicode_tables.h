// Character classes of the host's Unicode database, generated from the interpreter the
// scripts run in so that repr(), strip() and int() agree with it character for character.
#pragma once

#include <cstddef>

namespace zolmo::host::unicode {

struct Range {
  char32_t first;
  char32_t last;
};

// Sorted, disjoint ranges of code points for which str.isprintable() is true.
extern const Range kPrintable[];
extern const std::size_t kPrintableCount;
// Sorted, disjoint ranges of code points for which str.isspace() is true.
extern const Range kSpace[];
extern const std::size_t kSpaceCount;
// The digit zero of every run of decimal digits 0..9 (unicodedata.decimal), ascending.
extern const char32_t kDecimalZeros[];
extern const std::size_t kDecimalZeroCount;

// str.lower() of one code point, in runs: every `step`-th code point from `first` to `last`
// lowers to itself plus `delta`. Code points in no run lower to themselves, except U+0130,
// which lowers to two.
struct LowerRun {
  char32_t first;
  char32_t last;
  int delta;
  int step;
};
extern const LowerRun kLower[];
extern const std::size_t kLowerCount;
// What the final-sigma rule of str.lower() counts as cased, and skips as case-ignorable.
extern const Range kCased[];
extern const std::size_t kCasedCount;
extern const Range kCaseIgnorable[];
extern const std::size_t kCaseIgnorableCount;

}  // namespace zolmo::host::unicode
