/*
 * Turns a host value into Python source text by walking it recursively and appending to one string
 * that the caller owns. data_literal chooses between the compact form and the plain literal; the
 * plain path runs through literal_text and append_literal into LiteralWriter. The writer carries a
 * fixed style and passes a position down the recursion, and the two together decide how tuples are
 * bracketed.
 */
#include "mipapi_writer/data_literals.h"

#include <cmath>
#include <optional>
#include <string_view>

#include "host/text.h"
#include "support/compact_literals.h"

namespace zolmo::mipapi {

namespace {

using host::Items;
using host::Kind;
using host::Value;

// Where a value stands: a key keeps its tuples; a value of the JSON style writes them as
// arrays, as a JSON writer would.
enum class Position { Key, Item };

void append_float(std::string& out, double d) {
  // The bare words nan and inf are not names Python defines, so these values are spelled as float
  // calls.
  if (std::isnan(d))
    out += "float('nan')";
  else if (std::isinf(d))
    out += d > 0 ? "float('inf')" : "float('-inf')";
  else
    host::append_float_repr(out, d);
}

// Emits exactly `digits` hex digits, highest first: 0xE9 with 4 digits uses shifts 12, 8, 4, 0 and
// gives 00e9. Higher bits would be dropped, so the caller must pick a wide enough count.
void append_hex(std::string& out, char32_t cp, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

// A JSON string, except that a character beyond the basic plane is one \U escape: the
// script's Python would read a JSON surrogate pair as two separate surrogates.
void append_json_text(std::string& out, std::string_view text) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = host::next_code_point(text, pos);
    // Each `continue` here resumes the while loop, skipping the range tests below.
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp <= 0xFFFF) {
      out += "\\u";
      append_hex(out, cp, 4);
    } else {
      out += "\\U";
      append_hex(out, cp, 8);
    }
  }
  out += '"';
}

class LiteralWriter {
 public:
  LiteralWriter(std::string& out, LiteralStyle style) : out_(out), style_(style) {}

  void write(const Value& v, Position position) {
    switch (v.kind()) {
      case Kind::Float:
        append_float(out_, v.as_float());
        return;
      case Kind::Str:
        if (style_ == LiteralStyle::Json)
          append_json_text(out_, v.as_str());
        else
          host::append_repr(out_, v);
        return;
      case Kind::Tuple:
        // In the Json style {(1, 2): (3, 4)} becomes {(1, 2): [3, 4]}; a list as key would be
        // unhashable in Python.
        write_items(v.items(), position, style_ == LiteralStyle::Python || position == Position::Key);
        return;
      case Kind::List:
        write_items(v.items(), position, false);
        return;
      case Kind::Dict:
        write_dict(v);
        return;
      default:
        host::append_repr(out_, v);
    }
  }

 private:
  void write_items(const Items& items, Position position, bool as_tuple) {
    out_ += as_tuple ? '(' : '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out_ += ", ";
      // Elements inherit the position, so a tuple nested in a key tuple stays a tuple too.
      write(items[i], position);
    }
    // Without the comma, Python reads (1) as the number 1, not a tuple.
    if (as_tuple && items.size() == 1) out_ += ',';
    out_ += as_tuple ? ')' : ']';
  }

  void write_dict(const Value& v) {
    out_ += '{';
    bool first = true;
    for (const host::Dict::Entry& entry : v.as_dict()) {
      if (!first) out_ += ", ";
      first = false;
      write(entry.key, Position::Key);
      out_ += ": ";
      write(entry.value, Position::Item);
    }
    out_ += '}';
  }

  std::string& out_;
  LiteralStyle style_;
};

}  // namespace

void append_literal(std::string& out, const Value& v, LiteralStyle style) {
  LiteralWriter(out, style).write(v, Position::Item);
}

std::string literal_text(const Value& v, LiteralStyle style) {
  std::string out;
  append_literal(out, v, style);
  return out;
}

// The text bytes are measured only when the entry count falls short of the threshold and compact
// forms are not disabled.
DataLiteral data_literal(const Value& v, LiteralStyle style, std::size_t compact_from) {
  // Long texts count too: a table keyed by pairs of long member texts holds each in every key.
  const bool large = (v.is_list() || v.is_dict()) &&
                     (v.size() >= compact_from ||
                      (compact_from != kNoCompactForms && literal_text_bytes(v) >= kCompactTextBytes));
  if (large) {
    // An empty result means no compact form was produced, and control falls through to the plain
    // literal.
    if (std::optional<CompactPieces> compact = compact_container(v, style == LiteralStyle::Json))
      return {compact_text(*compact), true};
  }
  return {literal_text(v, style), false};
}

}  // namespace zolmo::mipapi
