// Compact forms of a script's large literals. CPython compiles a list display into a syntax
// tree node per item and holds them all until the module is compiled: a list of a million
// numbers costs it seconds and most of a gigabyte, and an exported script of a large model
// could not run where the solve itself fits. Each form here is one string constant that the
// script reads in one call, needing nothing but NumPy, which every matrix script imports,
// and the standard library: numbers and column names as their bytes, deflated and written in
// base64 (the matrices of a large model repeat themselves: a million coefficients of 1.0
// deflate to a few kilobytes, and neither the compiler nor a text reader walks them digit by
// digit), and data tables as JSON.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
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

// The imports the compact forms read with: containers JSON, the packed forms their bytes.
// Names with a leading underscore are the generator's own.
inline constexpr const char* kJsonImportLine = "import json as _json";
inline constexpr const char* kPackedImportLine = "import binascii as _binascii, zlib as _zlib";

// What a script makes of a list of packed numbers: the NumPy array its solver calls read as
// they read the list, the list itself, or an array of [lower, upper] rows with NaN for None,
// which linprog reads as it reads None.
enum class NumbersAs { Array, List, Pairs };

// Bytes deflated and appended to a text in base64 as they come, so that neither they nor
// their deflated form is ever held whole; the text may be handed on and emptied between
// writes. finish() ends the form.
class PackedBytes {
 public:
  explicit PackedBytes(std::string& text);
  ~PackedBytes();
  PackedBytes(const PackedBytes&) = delete;
  PackedBytes& operator=(const PackedBytes&) = delete;
  void write(const void* bytes, std::size_t size);
  void finish();

 private:
  struct Stream;
  void deflate_pending(bool finishing);
  void append_base64(const unsigned char* bytes, std::size_t size);
  std::string& text_;
  std::unique_ptr<Stream> stream_;
  unsigned char carry_[3] = {};  // bytes waiting for a whole group of three
  std::size_t carried_ = 0;
};

// How packed numbers are stored: little-endian float64, int64, or int32 where every integer
// fits (the indices of a matrix: half the bytes to deflate and to read).
enum class PackedNumber { Float64, Int64, Int32 };

// The text around packed bytes that makes them numbers (a writable array of float64 or int64,
// as NumPy's readers give), in the form `as` asks for.
inline constexpr std::string_view kPackedNumbersOpening = "np.frombuffer(_zlib.decompress(_binascii.a2b_base64('";
std::string packed_numbers_closing(PackedNumber stored, NumbersAs as);

// The text around the packed bytes of texts joined by line ends (UTF-8), that splits them
// again: only texts without a line end may be joined so.
inline constexpr std::string_view kPackedTextsOpening = "_zlib.decompress(_binascii.a2b_base64('";
inline constexpr std::string_view kPackedTextsClosing = "')).decode().split('\\n')";
inline constexpr char kPackedTextsJoint = '\n';
// Printable ASCII without quotes or backslashes: a text whose literal is itself in quotes.
bool is_plain_text(std::string_view text);

// The number of items of a literal display: the numbers, texts and other plain values in it
// at any depth, keys included.
std::size_t literal_items(const host::Value& v);

// The bytes of the texts of a literal display at any depth, keys included, each as often as
// it stands there.
std::size_t literal_text_bytes(const host::Value& v);

// Literals whose texts take this many bytes or more take a compact form whatever their
// items: a table keyed by pairs of long member texts writes each text in every key.
inline constexpr std::size_t kCompactTextBytes = std::size_t{1} << 20;

// Whether a literal takes its compact form where the forms start at `compact_from` items:
// from there on, or from kCompactTextBytes of texts; never with kNoCompactForms, nor for an
// empty literal.
bool takes_compact_form(const host::Value& v, std::size_t compact_from);

// A compact form in the pieces it is written in, one for each JSON text and one for each
// piece of the calls around them; joined, they are the expression. A table of a million
// tuples is held as its columns' texts only, never once more as one text.
using CompactPieces = std::vector<std::string>;

// An expression that gives a list or dict equal to `v` of the same kinds, read from JSON
// text, tuples rebuilt by zip; nullopt when the values do not survive JSON that way. Tuples
// that are values are written as JSON arrays when `value_tuples_as_lists` (the script then
// holds lists there anyway). The expression calls _json (kJsonImportLine). Texts that
// repeat (a table keyed by tuples of set members) or long ones stand once in a table at the
// head of the form, their columns written as positions in it, and dicts of dicts keyed alike
// (a table over two sets) as rows under one list of keys, where either spares much of the
// text: each member text is then written once.
std::optional<CompactPieces> compact_container(const host::Value& v, bool value_tuples_as_lists);
// The pieces as one text.
std::string compact_text(const CompactPieces& pieces);

}  // namespace zolmo
