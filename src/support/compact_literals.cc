#include "support/compact_literals.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "host/json.h"
#include "host/text.h"

namespace zolmo {

namespace {

using host::Items;
using host::Kind;
using host::Value;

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

// Stands for a whole item where a field of a tuple may be meant.
constexpr std::size_t kWholeItem = static_cast<std::size_t>(-1);

const Value& item_part(const Value& item, std::size_t field) {
  return field == kWholeItem ? item : item.items()[field];
}

// The JSON text of `v` as json.loads reads it back; numbers and plain texts, most of a large
// table, are written here without a string of their own each.
void append_json(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Int: {
      char digits[24];
      out.append(digits, std::to_chars(digits, digits + sizeof digits, v.as_int()).ptr);
      return;
    }
    case Kind::Float:
      if (!std::isfinite(v.as_float())) break;
      host::append_float_repr(out, v.as_float());
      return;
    case Kind::Str:
      if (!is_plain_text(v.as_str())) break;
      out += '"';
      out += v.as_str();
      out += '"';
      return;
    default:
      break;
  }
  out += host::json_dumps(v);
}

// "_json.loads('[...]')" of the items, or of one field of each.
std::string json_reading(const Items& items, std::size_t field = kWholeItem) {
  std::string json = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) json += ", ";
    append_json(json, item_part(items[i], field));
  }
  json += ']';
  std::string out = "_json.loads(";
  out.reserve(out.size() + json.size() + json.size() / 8 + 3);
  host::append_quoted(out, json);
  out += ')';
  return out;
}

bool all_survive_json(const Items& items, std::size_t field, bool tuples_as_lists) {
  return std::all_of(items.begin(), items.end(),
                     [&](const Value& item) { return survives_json(item_part(item, field), tuples_as_lists); });
}

// Appends to `out` the pieces of an expression yielding `items` in order: one JSON text when
// every item survives JSON, else, when all are tuples of one length, the zip of one such
// expression per position; false when neither applies (what it appended is then no form).
bool items_expression(const Items& items, bool tuples_as_lists, CompactPieces& out) {
  if (all_survive_json(items, kWholeItem, tuples_as_lists)) {
    out.push_back(json_reading(items));
    return true;
  }
  const std::size_t width = items.front().is_tuple() ? items.front().items().size() : 0;
  if (width == 0) return false;
  for (const Value& item : items)
    if (!item.is_tuple() || item.items().size() != width) return false;
  out.emplace_back("zip(");
  for (std::size_t k = 0; k < width; ++k) {
    if (k) out.emplace_back(", ");
    if (all_survive_json(items, k, tuples_as_lists)) {
      out.push_back(json_reading(items, k));
      continue;
    }
    // A position that holds tuples itself is zipped in turn.
    Items column;
    column.reserve(items.size());
    for (const Value& item : items) column.push_back(item.items()[k]);
    if (!items_expression(column, tuples_as_lists, out)) return false;
  }
  out.emplace_back(")");
  return true;
}

}  // namespace

std::string compact_numbers_opening() { return "np.fromstring('"; }

std::string compact_numbers_closing(bool ints, NumbersAs as) {
  std::string out = ints ? "', dtype=np.int64, sep=' ')" : "', sep=' ')";
  if (as == NumbersAs::List) out += ".tolist()";
  if (as == NumbersAs::Pairs) out += ".reshape(-1, 2)";
  return out;
}

void append_compact_float(std::string& out, double d) {
  if (std::isnan(d))
    out += "nan";
  else if (std::isinf(d))
    out += d > 0 ? "inf" : "-inf";
  else
    host::append_float_repr(out, d);
}

bool is_plain_text(std::string_view text) {
  for (char c : text)
    if (c < 0x20 || c > 0x7e || c == '\'' || c == '"' || c == '\\') return false;
  return true;
}

std::size_t literal_items(const Value& v) {
  switch (v.kind()) {
    case Kind::List:
    case Kind::Tuple: {
      std::size_t count = 0;
      for (const Value& item : v.items()) count += literal_items(item);
      return count;
    }
    case Kind::Dict: {
      std::size_t count = 0;
      for (const host::Dict::Entry& entry : v.as_dict()) count += literal_items(entry.key) + literal_items(entry.value);
      return count;
    }
    default:
      return 1;
  }
}

std::optional<CompactPieces> compact_container(const Value& v, bool value_tuples_as_lists) {
  CompactPieces pieces;
  if (v.is_list()) {
    if (v.items().empty() || !items_expression(v.items(), value_tuples_as_lists, pieces)) return std::nullopt;
    if (pieces.size() == 1) return pieces;  // one JSON text, a list already
    pieces.insert(pieces.begin(), "list(");
    pieces.emplace_back(")");
    return pieces;
  }
  if (!v.is_dict() || v.as_dict().size() == 0) return std::nullopt;
  Items keys, values;
  keys.reserve(v.as_dict().size());
  values.reserve(v.as_dict().size());
  for (const host::Dict::Entry& entry : v.as_dict()) {
    keys.push_back(entry.key);
    values.push_back(entry.value);
  }
  pieces.emplace_back("dict(zip(");
  if (!items_expression(keys, false, pieces)) return std::nullopt;
  pieces.emplace_back(", ");
  if (!items_expression(values, value_tuples_as_lists, pieces)) return std::nullopt;
  pieces.emplace_back("))");
  return pieces;
}

std::string compact_text(const CompactPieces& pieces) {
  std::size_t size = 0;
  for (const std::string& piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  for (const std::string& piece : pieces) out += piece;
  return out;
}

}  // namespace zolmo
