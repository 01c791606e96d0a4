#include "support/compact_literals.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>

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
