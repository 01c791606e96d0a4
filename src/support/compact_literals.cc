#include "support/compact_literals.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <unordered_map>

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

// The characters a text takes in the JSON text of a column, with its separator.
std::size_t json_text_size(const std::string& text) {
  return (is_plain_text(text) ? text.size() + 2 : host::json_dumps(Value(text)).size()) + 2;
}

std::size_t digit_count(std::size_t n) {
  std::size_t digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

// One compact form being written. Its texts may stand in a table of their own, written once
// at its head, which its columns of texts refer to by position: a table keyed by pairs of
// long member texts, or rows keyed alike, would otherwise write each text in every key.
class CompactWriter {
 public:
  explicit CompactWriter(bool value_tuples_as_lists) : value_tuples_as_lists_(value_tuples_as_lists) {}

  std::optional<CompactPieces> container(const Value& v) {
    CompactPieces pieces;
    if (v.is_list()) {
      if (v.items().empty() || !items_expression(v.items(), value_tuples_as_lists_, pieces)) return std::nullopt;
      // One JSON text or one table's column is a list already.
      if (pieces.size() > 1 && pieces.front() == "zip(") {
        pieces.insert(pieces.begin(), "list(");
        pieces.emplace_back(")");
      }
      return with_table(std::move(pieces));
    }
    if (!v.is_dict() || v.as_dict().size() == 0) return std::nullopt;
    Items keys, values;
    keys.reserve(v.as_dict().size());
    values.reserve(v.as_dict().size());
    for (const host::Dict::Entry& entry : v.as_dict()) {
      keys.push_back(entry.key);
      values.push_back(entry.value);
    }
    // The values first: rows keyed by the dict's own keys (a table over one set twice) put
    // those texts in the table, where the keys then find them.
    CompactPieces value_pieces;
    if (!rows_keyed_alike(keys, values, value_pieces) && !items_expression(values, value_tuples_as_lists_, value_pieces))
      return std::nullopt;
    pieces.emplace_back("dict(zip(");
    if (!items_expression(keys, false, pieces)) return std::nullopt;
    pieces.emplace_back(", ");
    pieces.insert(pieces.end(), std::make_move_iterator(value_pieces.begin()), std::make_move_iterator(value_pieces.end()));
    pieces.emplace_back("))");
    return with_table(std::move(pieces));
  }

 private:
  // Appends to `out` the pieces of an expression yielding `items` in order: one JSON text
  // (or a column of the table) when every item survives JSON, else, when all are tuples of
  // one length, the zip of one such expression per position; false when neither applies
  // (what it appended is then no form).
  bool items_expression(const Items& items, bool tuples_as_lists, CompactPieces& out) {
    if (all_survive_json(items, kWholeItem, tuples_as_lists)) {
      out.push_back(column(items, kWholeItem));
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
        out.push_back(column(items, k));
        continue;
      }
      // A position that holds tuples itself is zipped in turn.
      Items field;
      field.reserve(items.size());
      for (const Value& item : items) field.push_back(item.items()[k]);
      if (!items_expression(field, tuples_as_lists, out)) return false;
    }
    out.emplace_back(")");
    return true;
  }

  // The items (or one field of each), all JSON-faithful: their JSON text, or, for texts
  // that the table spares many bytes (or that are `shared` with a column to come), their
  // positions in it.
  std::string column(const Items& items, std::size_t field, bool shared = false) {
    if (std::optional<std::string> positions = table_positions(items, field, shared)) return *positions;
    return json_reading(items, field);
  }

  // "[_t[_k] for _k in _json.loads('[...]')]" of the texts' positions, the new texts added
  // to the table; nullopt unless every item is a text and the positions with the new texts
  // take kTableSaving bytes fewer than the texts themselves (any fewer without new texts),
  // or the texts are `shared`.
  std::optional<std::string> table_positions(const Items& items, std::size_t field, bool shared) {
    // The keys of a large table share their member text objects: each object is measured
    // and looked up once.
    struct Met {
      std::size_t size = 0;
      std::size_t place = 0;
    };
    std::unordered_map<const void*, Met> met;
    std::unordered_map<std::string_view, std::size_t> added;
    Items new_texts;
    std::size_t as_texts = 0;
    std::size_t as_positions = 0;
    for (const Value& item : items) {
      const Value& text = item_part(item, field);
      if (!text.is_str()) return std::nullopt;
      auto [found, first] = met.try_emplace(text.identity());
      Met& seen = found->second;
      if (first) {
        seen.size = json_text_size(text.as_str());
        if (auto known = places_.find(text.as_str()); known != places_.end()) {
          seen.place = known->second;
        } else {
          auto [fresh, is_new] = added.try_emplace(text.as_str(), texts_.size() + new_texts.size());
          if (is_new) {
            new_texts.push_back(text);
            as_positions += seen.size;
          }
          seen.place = fresh->second;
        }
      }
      as_texts += seen.size;
      as_positions += digit_count(seen.place) + 2;
    }
    // Texts the table holds already cost their positions alone.
    if (!shared && as_positions + (new_texts.empty() ? 0 : kTableSaving) > as_texts) return std::nullopt;
    for (const Value& text : new_texts) {
      // The key views the text object, which the table holds as long as the writer lives.
      places_.emplace(text.as_str(), texts_.size());
      texts_.push_back(text);
    }
    std::string positions = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) positions += ", ";
      positions += std::to_string(met.at(item_part(items[i], field).identity()).place);
    }
    positions += ']';
    std::string out = "[_t[_k] for _k in _json.loads(";
    host::append_quoted(out, positions);
    out += ")]";
    return out;
  }

  // The values of a dict when they are dicts with one sequence of keys, each written once,
  // that a JSON text of the dicts would repeat for kTableSaving bytes or more:
  // "(lambda _k: [dict(zip(_k, _r)) for _r in _json.loads('[[...], ...]')])(KEYS)". Keys
  // that are the dict's own `outer_keys` go into the table.
  bool rows_keyed_alike(const Items& outer_keys, const Items& values, CompactPieces& out) {
    if (values.size() < 2 || !values.front().is_dict() || values.front().as_dict().size() == 0) return false;
    const Items first_keys = values.front().as_dict().keys();
    std::size_t key_bytes = 0;
    for (const Value& key : first_keys) {
      if (!key.is_str()) return false;
      key_bytes += json_text_size(key.as_str());
    }
    if (key_bytes * (values.size() - 1) < kTableSaving) return false;
    Items rows;
    rows.reserve(values.size());
    for (const Value& value : values) {
      if (!value.is_dict() || value.as_dict().size() != first_keys.size()) return false;
      Items cells;
      cells.reserve(first_keys.size());
      std::size_t k = 0;
      for (const host::Dict::Entry& entry : value.as_dict()) {
        const Value& key = first_keys[k++];
        if (!(entry.key.kind() == key.kind() && entry.key == key)) return false;
        if (!survives_json(entry.value, value_tuples_as_lists_)) return false;
        cells.push_back(entry.value);
      }
      rows.push_back(Value::list(std::move(cells)));
    }
    out.emplace_back("(lambda _k: [dict(zip(_k, _r)) for _r in ");
    out.push_back(json_reading(rows));
    out.emplace_back("])(");
    out.push_back(column(first_keys, kWholeItem, first_keys == outer_keys));
    out.emplace_back(")");
    return true;
  }

  // The pieces, preceded by the table where texts went into it.
  CompactPieces with_table(CompactPieces pieces) const {
    if (texts_.empty()) return pieces;
    pieces.insert(pieces.begin(), "(lambda _t: ");
    pieces.emplace_back(")(");
    pieces.push_back(json_reading(texts_));
    pieces.emplace_back(")");
    return pieces;
  }

  // A column of texts takes the table when that spares at least this many bytes: below,
  // the texts as they are read as fast and stay readable in the script.
  static constexpr std::size_t kTableSaving = std::size_t{1} << 16;

  bool value_tuples_as_lists_;
  Items texts_;  // the table, each text once, in the order first met
  std::unordered_map<std::string_view, std::size_t> places_;  // text -> its place in the table
};

}  // namespace

// ---- packed bytes ----

namespace {

void append_base64_group(std::string& text, const unsigned char* bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::uint32_t bits = (std::uint32_t(bytes[0]) << 16) | (std::uint32_t(bytes[1]) << 8) | bytes[2];
  const char digits[4] = {kDigits[bits >> 18], kDigits[(bits >> 12) & 63], kDigits[(bits >> 6) & 63], kDigits[bits & 63]};
  text.append(digits, 4);
}

}  // namespace

struct PackedBytes::Stream {
  z_stream z{};
  unsigned char out[1 << 16];
};

PackedBytes::PackedBytes(std::string& text) : text_(text), stream_(std::make_unique<Stream>()) {
  // The fastest level: the long runs of a matrix (coefficients of 1.0, a row index repeated
  // along its row) deflate as well at it, and the rest is not worth the time of a higher one.
  if (deflateInit(&stream_->z, Z_BEST_SPEED) != Z_OK) throw std::bad_alloc();
}

PackedBytes::~PackedBytes() { deflateEnd(&stream_->z); }

void PackedBytes::write(const void* bytes, std::size_t size) {
  z_stream& z = stream_->z;
  z.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
  while (size > 0) {
    const auto part = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    z.avail_in = part;
    size -= part;
    deflate_pending(false);
  }
}

void PackedBytes::finish() {
  stream_->z.avail_in = 0;
  deflate_pending(true);
  if (carried_ > 0) {
    std::fill(carry_ + carried_, carry_ + 3, 0);
    append_base64_group(text_, carry_);
    // One byte left over is two digits and two pads, two bytes three digits and a pad.
    std::fill(text_.end() - static_cast<std::ptrdiff_t>(3 - carried_), text_.end(), '=');
    carried_ = 0;
  }
}

// Deflates what is given and appends the output, until the input is taken (and, when
// finishing, the stream is ended).
void PackedBytes::deflate_pending(bool finishing) {
  z_stream& z = stream_->z;
  for (;;) {
    z.next_out = stream_->out;
    z.avail_out = sizeof stream_->out;
    const int status = deflate(&z, finishing ? Z_FINISH : Z_NO_FLUSH);
    if (status == Z_STREAM_ERROR) throw std::logic_error("deflate: stream error");
    append_base64(stream_->out, sizeof stream_->out - z.avail_out);
    if (finishing ? status == Z_STREAM_END : z.avail_in == 0 && z.avail_out != 0) return;
  }
}

void PackedBytes::append_base64(const unsigned char* bytes, std::size_t size) {
  // A group begun by the bytes before is completed first.
  while (size > 0 && carried_ > 0) {
    carry_[carried_++] = *bytes++;
    --size;
    if (carried_ == 3) {
      append_base64_group(text_, carry_);
      carried_ = 0;
    }
  }
  text_.reserve(text_.size() + size / 3 * 4);
  for (; size >= 3; bytes += 3, size -= 3) append_base64_group(text_, bytes);
  for (; size > 0; --size) carry_[carried_++] = *bytes++;
}

std::string packed_numbers_closing(PackedNumber stored, NumbersAs as) {
  std::string out = stored == PackedNumber::Float64 ? "')), dtype='<f8')"
                    : stored == PackedNumber::Int64 ? "')), dtype='<i8')"
                                                    : "')), dtype='<i4')";
  // frombuffer's array is a view of the bytes, which cannot be written; a copy can, as the
  // arrays of NumPy's readers can. Integers stored in four bytes become int64 all the same.
  if (as == NumbersAs::List)
    out += ".tolist()";
  else
    out += stored == PackedNumber::Int32 ? ".astype(np.int64)" : ".copy()";
  if (as == NumbersAs::Pairs) out += ".reshape(-1, 2)";
  return out;
}

namespace {

// The bytes of a plain text, by byte: a large model's million column names are each read
// through this table.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0x20; c <= 0x7e; ++c) table[c] = c != '\'' && c != '"' && c != '\\';
  return table;
}();

}  // namespace

bool is_plain_text(std::string_view text) {
  for (char c : text)
    if (!kPlainBytes[static_cast<unsigned char>(c)]) return false;
  return true;
}

namespace {

// The sum of `leaf` over the plain values of a literal display at any depth, keys included.
template <class Leaf>
std::size_t sum_over_items(const Value& v, const Leaf& leaf) {
  switch (v.kind()) {
    case Kind::List:
    case Kind::Tuple: {
      std::size_t sum = 0;
      for (const Value& item : v.items()) sum += sum_over_items(item, leaf);
      return sum;
    }
    case Kind::Dict: {
      std::size_t sum = 0;
      for (const host::Dict::Entry& entry : v.as_dict())
        sum += sum_over_items(entry.key, leaf) + sum_over_items(entry.value, leaf);
      return sum;
    }
    default:
      return leaf(v);
  }
}

}  // namespace

std::size_t literal_items(const Value& v) {
  return sum_over_items(v, [](const Value&) { return std::size_t{1}; });
}

std::size_t literal_text_bytes(const Value& v) {
  return sum_over_items(v, [](const Value& item) { return item.is_str() ? item.as_str().size() : 0; });
}

std::optional<CompactPieces> compact_container(const Value& v, bool value_tuples_as_lists) {
  return CompactWriter(value_tuples_as_lists).container(v);
}

bool takes_compact_form(const Value& v, std::size_t compact_from) {
  if (compact_from == kNoCompactForms) return false;
  const std::size_t items = literal_items(v);
  return items > 0 && (items >= compact_from || literal_text_bytes(v) >= kCompactTextBytes);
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
