#include "mipapi_writer/data_literals.h"

#include <cmath>
#include <optional>
#include <string_view>

#include "host/json.h"
#include "host/text.h"

namespace zolmo::mipapi {

namespace {

using host::Items;
using host::Kind;
using host::Value;

// Where a value stands: a key keeps its tuples; a value of the JSON style writes them as
// arrays, as a JSON writer would.
enum class Position { Key, Item };

void append_float(std::string& out, double d) {
  if (std::isnan(d))
    out += "float('nan')";
  else if (std::isinf(d))
    out += d > 0 ? "float('inf')" : "float('-inf')";
  else
    host::append_float_repr(out, d);
}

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
      write(items[i], position);
    }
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

// ---- the compact form ----

// Whether JSON text decodes to a value equal to `v` of the same kinds: tuples become lists
// and map keys texts, so a tuple counts only where the literal writes it as a list anyway.
bool survives_json(const Value& v, bool tuples_as_lists) {
  switch (v.kind()) {
    case Kind::Tuple:
      if (!tuples_as_lists) return false;
      [[fallthrough]];
    case Kind::List:
      for (const Value& item : v.items())
        if (!survives_json(item, tuples_as_lists)) return false;
      return true;
    case Kind::Dict:
      for (const host::Dict::Entry& entry : v.as_dict())
        if (!entry.key.is_str() || !survives_json(entry.value, tuples_as_lists)) return false;
      return true;
    default:
      return true;
  }
}

std::string json_reading(const Items& items) {
  std::string out = "_json.loads(";
  host::append_quoted(out, host::json_dumps(Value::list(items)));
  out += ')';
  return out;
}

// An expression yielding `items` in order: one JSON text when every item survives JSON, else,
// when all are tuples of one length, the zip of one such expression per position; nullopt
// when neither applies.
std::optional<std::string> items_expression(const Items& items, bool tuples_as_lists) {
  bool all_survive = true;
  for (const Value& item : items) {
    if (!survives_json(item, tuples_as_lists)) {
      all_survive = false;
      break;
    }
  }
  if (all_survive) return json_reading(items);
  const std::size_t width = items.front().is_tuple() ? items.front().items().size() : 0;
  if (width == 0) return std::nullopt;
  for (const Value& item : items)
    if (!item.is_tuple() || item.items().size() != width) return std::nullopt;
  std::string out = "zip(";
  for (std::size_t k = 0; k < width; ++k) {
    Items column;
    column.reserve(items.size());
    for (const Value& item : items) column.push_back(item.items()[k]);
    std::optional<std::string> part = items_expression(column, tuples_as_lists);
    if (!part) return std::nullopt;
    out += (k ? ", " : "") + *part;
  }
  return out + ")";
}

std::optional<std::string> compact_form(const Value& v, LiteralStyle style) {
  const bool value_tuples_as_lists = style == LiteralStyle::Json;
  if (v.is_list()) {
    std::optional<std::string> items = items_expression(v.items(), value_tuples_as_lists);
    if (!items || items->starts_with("_json.")) return items;
    return "list(" + *items + ")";
  }
  if (!v.is_dict()) return std::nullopt;
  Items keys, values;
  keys.reserve(v.as_dict().size());
  values.reserve(v.as_dict().size());
  for (const host::Dict::Entry& entry : v.as_dict()) {
    keys.push_back(entry.key);
    values.push_back(entry.value);
  }
  std::optional<std::string> key_items = items_expression(keys, false);
  if (!key_items) return std::nullopt;
  std::optional<std::string> value_items = items_expression(values, value_tuples_as_lists);
  if (!value_items) return std::nullopt;
  return "dict(zip(" + *key_items + ", " + *value_items + "))";
}

}  // namespace

void append_literal(std::string& out, const Value& v, LiteralStyle style) {
  LiteralWriter(out, style).write(v, Position::Item);
}

std::string literal_text(const Value& v, LiteralStyle style) {
  std::string out;
  append_literal(out, v, style);
  return out;
}

DataLiteral data_literal(const Value& v, LiteralStyle style) {
  const bool large = (v.is_list() || v.is_dict()) && v.size() >= kCompactEntries;
  if (large) {
    if (std::optional<std::string> compact = compact_form(v, style)) return {std::move(*compact), true};
  }
  return {literal_text(v, style), false};
}

}  // namespace zolmo::mipapi
