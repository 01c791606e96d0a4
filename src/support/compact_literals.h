// Compact forms of a script's large literals. CPython compiles a list display into a syntax
// tree node per item and holds them all until the module is compiled: a list of a million
// numbers costs it seconds and most of a gigabyte, and an exported script of a large model
// could not run where the solve itself fits. Each form here is one string constant that the
// script reads in one call (NumPy's text reader, str.split, json.loads), needing nothing but
// NumPy, which every matrix script imports, and the standard library.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/value.h"

namespace zolmo {

// Lists and tables of an exported matrix script with this many items or more are written in
// a compact form.
inline constexpr std::size_t kCompactItems = 10000;
// No compact forms at all.
inline constexpr std::size_t kNoCompactForms = std::numeric_limits<std::size_t>::max();

// The name under which the compact forms of containers read JSON; names with a leading
// underscore are the generator's own.
inline constexpr const char* kJsonImportLine = "import json as _json";

// What a script makes of a list of numbers read from text: the NumPy array its solver calls
// read as they read the list, the list itself, or an array of [lower, upper] rows with NaN
// for None, which linprog reads as it reads None.
enum class NumbersAs { Array, List, Pairs };

// The text around numbers separated by single spaces: "np.fromstring('" and "', sep=' ')",
// with the dtype of int64 or float64 and whatever makes the array the value `as` asks for.
std::string compact_numbers_opening();
std::string compact_numbers_closing(bool ints, NumbersAs as);
// A float as NumPy's text reader reads it back exactly: its repr, or nan, inf, -inf.
void append_compact_float(std::string& out, double d);

// Texts joined by a line end and split again: the opening quote, the joint and the closing
// quote with the split. Only texts the joint cannot occur in, written as they stand between
// the quotes, may be joined so (see is_plain_text).
inline constexpr std::string_view kCompactTextsOpening = "'";
inline constexpr std::string_view kCompactTextsJoint = "\\n";
inline constexpr std::string_view kCompactTextsClosing = "'.split('\\n')";
// Printable ASCII without quotes or backslashes: a text whose literal is itself in quotes.
bool is_plain_text(std::string_view text);

// The number of items of a literal display: the numbers, texts and other plain values in it
// at any depth, keys included.
std::size_t literal_items(const host::Value& v);

// A compact form in the pieces it is written in, one for each JSON text and one for each
// piece of the calls around them; joined, they are the expression. A table of a million
// tuples is held as its columns' texts only, never once more as one text.
using CompactPieces = std::vector<std::string>;

// An expression that gives a list or dict equal to `v` of the same kinds, read from JSON
// text, tuples rebuilt by zip; nullopt when the values do not survive JSON that way. Tuples
// that are values are written as JSON arrays when `value_tuples_as_lists` (the script then
// holds lists there anyway). The expression calls _json (kJsonImportLine).
std::optional<CompactPieces> compact_container(const host::Value& v, bool value_tuples_as_lists);
// The pieces as one text.
std::string compact_text(const CompactPieces& pieces);

}  // namespace zolmo
