#include "host/text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "host/unicode_tables.h"

namespace zolmo::host {

namespace {

bool in_ranges(const unicode::Range* table, std::size_t count, char32_t cp) noexcept {
  const unicode::Range* end = table + count;
  const unicode::Range* it =
      std::upper_bound(table, end, cp, [](char32_t c, const unicode::Range& r) { return c < r.first; });
  return it != table && cp <= (it - 1)->last;
}

void append_hex(std::string& out, char32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void append_int(std::string& out, std::int64_t i) {
  char buf[24];
  const char* end = std::to_chars(buf, buf + sizeof buf, i).ptr;
  out.append(buf, static_cast<std::size_t>(end - buf));
}

// Python's choice: single quotes unless the text holds ' and no ".
char quote_for(std::string_view text) noexcept {
  bool single = text.find('\'') != std::string_view::npos;
  bool dbl = text.find('"') != std::string_view::npos;
  return single && !dbl ? '"' : '\'';
}

void append_escaped(std::string& out, char32_t cp, char quote_char) {
  switch (cp) {
    case '\\': out += "\\\\"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    default: break;
  }
  if (cp == static_cast<char32_t>(quote_char)) {
    out += '\\';
    out += quote_char;
  } else if (cp < 0x7F && cp >= 0x20) {
    out += static_cast<char>(cp);
  } else if (cp >= 0x80 && is_printable(cp)) {
    append_utf8(out, cp);
  } else if (cp <= 0xFF) {
    out += "\\x";
    append_hex(out, cp, 2);
  } else if (cp <= 0xFFFF) {
    out += "\\u";
    append_hex(out, cp, 4);
  } else {
    out += "\\U";
    append_hex(out, cp, 8);
  }
}

// Writes repr() of nested values; containers being written are remembered so that a
// container holding itself prints as [...] like the host's instead of recursing forever.
class ReprWriter {
 public:
  explicit ReprWriter(std::string& out) : out_(out) {}

  void write(const Value& v) {
    switch (v.kind()) {
      case Kind::None: out_ += "None"; return;
      case Kind::Bool: out_ += v.as_bool() ? "True" : "False"; return;
      case Kind::Int: append_int(out_, v.as_int()); return;
      case Kind::Float: append_float_repr(out_, v.as_float()); return;
      case Kind::Str: append_quoted(out_, v.as_str()); return;
      case Kind::Tuple:
      case Kind::List:
      case Kind::Dict: write_container(v); return;
    }
  }

  void write_list(const Items& items) {
    out_ += '[';
    write_items(items);
    out_ += ']';
  }

 private:
  void write_container(const Value& v) {
    const char* brackets = v.is_tuple() ? "()" : v.is_list() ? "[]" : "{}";
    if (std::find(open_.begin(), open_.end(), v.identity()) != open_.end()) {
      out_ += brackets[0];
      out_ += "...";
      out_ += brackets[1];
      return;
    }
    open_.push_back(v.identity());
    out_ += brackets[0];
    if (v.is_dict()) {
      write_entries(v.as_dict());
    } else {
      write_items(v.items());
      if (v.is_tuple() && v.items().size() == 1) out_ += ',';
    }
    out_ += brackets[1];
    open_.pop_back();
  }

  void write_items(const Items& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out_ += ", ";
      write(items[i]);
    }
  }

  void write_entries(const Dict& dict) {
    bool first = true;
    for (const Dict::Entry& e : dict) {
      if (!first) out_ += ", ";
      first = false;
      write(e.key);
      out_ += ": ";
      write(e.value);
    }
  }

  std::string& out_;
  std::vector<const void*> open_;
};

}  // namespace

void append_repr(std::string& out, const Value& v) { ReprWriter(out).write(v); }

void append_list_repr(std::string& out, const Items& items) { ReprWriter(out).write_list(items); }

void append_str(std::string& out, const Value& v) {
  if (v.is_str()) {
    out += v.as_str();
  } else {
    append_repr(out, v);
  }
}

std::string repr(const Value& v) {
  std::string out;
  append_repr(out, v);
  return out;
}

std::string str(const Value& v) { return v.is_str() ? v.as_str() : repr(v); }

namespace {

// The characters of `value` in decimal, its sign among them.
std::size_t digit_count(std::int64_t value) {
  char digits[24];
  return static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
}

std::size_t float_repr_length(double d);

// The length of a scalar's repr(), or nullopt for a container.
std::optional<std::size_t> scalar_repr_length(const Value& v, std::string& scratch) {
  switch (v.kind()) {
    case Kind::None: return 4;
    case Kind::Bool: return v.as_bool() ? 4 : 5;
    case Kind::Int: return digit_count(v.as_int());
    case Kind::Float: return float_repr_length(v.as_float());
    case Kind::Str:
      scratch.clear();
      append_quoted(scratch, v.as_str());
      return scratch.size();
    case Kind::Tuple:
    case Kind::List:
    case Kind::Dict: break;
  }
  return std::nullopt;
}

}  // namespace

std::size_t repr_length(const Value& v) {
  std::string scratch;
  if (const std::optional<std::size_t> length = scalar_repr_length(v, scratch)) return *length;
  if (!v.is_tuple()) return repr(v).size();
  // "(a, b)", and "(a,)" for one item.
  const Items& items = v.items();
  std::size_t total = items.size() == 1 ? 3 : 2 + (items.empty() ? 0 : 2 * (items.size() - 1));
  for (const Value& item : items) {
    const std::optional<std::size_t> length = scalar_repr_length(item, scratch);
    if (!length) return repr(v).size();
    total += *length;
  }
  return total;
}

namespace {

// Data and coefficients are mostly short decimals (14.6, 0.25), whose shortest digits are
// found with a few multiplications instead of the general search. When units / 10^k is the
// double itself, those k decimals read back to it; the fewest such k gives the fewest digits,
// and below 2^50 units no neighbour (units +- 1) reads back to it as well, so the digits are
// the host's. nullopt for any other double.
struct ShortDecimal {
  char digits[24];
  std::size_t count;     // of digits
  std::size_t decimals;  // the last `decimals` digits follow the point
};

std::optional<ShortDecimal> short_decimal(double magnitude) {
  static constexpr double kScale[] = {1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
  constexpr double kMostUnits = 0x1p50;
  if (!(magnitude >= 1e-4) || magnitude >= kMostUnits / kScale[0]) return std::nullopt;
  for (std::size_t k = 0; k < std::size(kScale); ++k) {
    const double units = std::nearbyint(magnitude * kScale[k]);
    if (units >= kMostUnits) return std::nullopt;
    if (units / kScale[k] != magnitude) continue;
    ShortDecimal decimal;
    decimal.count = static_cast<std::size_t>(
        std::to_chars(decimal.digits, decimal.digits + sizeof decimal.digits, static_cast<std::int64_t>(units)).ptr -
        decimal.digits);
    decimal.decimals = k + 1;
    return decimal;
  }
  return std::nullopt;
}

// Appends nothing and returns false where `d` is no short decimal.
bool append_short_decimal(std::string& out, double d) {
  const std::optional<ShortDecimal> decimal = short_decimal(std::fabs(d));
  if (!decimal) return false;
  const auto& [digits, count, decimals] = *decimal;
  if (d < 0) out += '-';
  if (count > decimals) {
    out.append(digits, count - decimals);
    out += '.';
    out.append(digits + count - decimals, decimals);
  } else {
    out += "0.";
    out.append(decimals - count, '0');
    out.append(digits, count);
  }
  return true;
}

// Whether `d` is written as its integer digits and ".0".
bool is_written_whole(double d) { return std::fabs(d) < 0x1p53 && d == std::trunc(d); }

// The length of append_float_repr's text, counted without writing it for the doubles most
// data hold: the size guard measures every number of a large model's data.
std::size_t float_repr_length(double d) {
  if (d != 0.0 && std::isfinite(d)) {
    const std::size_t sign = d < 0 ? 1 : 0;
    if (is_written_whole(d)) return sign + digit_count(static_cast<std::int64_t>(std::fabs(d))) + 2;
    if (const std::optional<ShortDecimal> decimal = short_decimal(std::fabs(d)))
      return sign + (decimal->count > decimal->decimals ? decimal->count + 1 : decimal->decimals + 2);
  }
  std::string text;
  append_float_repr(text, d);
  return text.size();
}

}  // namespace

// Shortest round-trip digits from to_chars, laid out as the host does: positional when
// the decimal exponent is in [-4, 16), else d.ddde+XX.
void append_float_repr(std::string& out, double d) {
  // Most of a large solution's values are zero.
  if (d == 0.0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  if (std::isnan(d)) {
    out += "nan";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
    return;
  }
  // Every integer below 2^53 is a double of its own, so its shortest form is its digits.
  if (is_written_whole(d)) {
    if (std::signbit(d)) out += '-';
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(std::fabs(d))).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
    out += ".0";
    return;
  }
  if (append_short_decimal(out, d)) return;
  char buf[32];
  char* end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  char digits[24];
  std::size_t count = 0;
  for (char c : mantissa) {
    if (c != '.') digits[count++] = c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 2);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (sci[e + 1] == '-') exponent = -exponent;

  if (exponent >= -4 && exponent < 16) {
    int point = exponent + 1;
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out.append(digits, count);
    } else if (static_cast<std::size_t>(point) >= count) {
      out.append(digits, count);
      out.append(static_cast<std::size_t>(point) - count, '0');
      out += ".0";
    } else {
      out.append(digits, static_cast<std::size_t>(point));
      out += '.';
      out.append(digits + point, count - static_cast<std::size_t>(point));
    }
    return;
  }
  out += digits[0];
  if (count > 1) {
    out += '.';
    out.append(digits + 1, count - 1);
  }
  out += exponent < 0 ? "e-" : "e+";
  int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) out += '0';
  append_int(out, magnitude);
}

std::string float_repr(double d) {
  std::string out;
  append_float_repr(out, d);
  return out;
}

void append_quoted(std::string& out, std::string_view text) {
  // Printable ASCII without quotes or backslashes (most names and members) stands as it is.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~' && c != '\\' && c != '\''; })) {
    out += '\'';
    out += text;
    out += '\'';
    return;
  }
  char quote_char = quote_for(text);
  out += quote_char;
  std::size_t pos = 0;
  while (pos < text.size()) {
    append_escaped(out, next_code_point(text, pos), quote_char);
  }
  out += quote_char;
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

const char* kind_name(const Value& v) noexcept {
  switch (v.kind()) {
    case Kind::None: return "NoneType";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::Str: return "str";
    case Kind::Tuple: return "tuple";
    case Kind::List: return "list";
    case Kind::Dict: return "dict";
  }
  return "object";
}

std::string type_text(const Value& v) { return std::string("<class '") + kind_name(v) + "'>"; }

// ---- UTF-8 ----

char32_t next_code_point(std::string_view utf8, std::size_t& pos) noexcept {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t extra;
  char32_t cp;
  char32_t smallest;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, cp = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, cp = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, cp = lead & 0x07, smallest = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + extra >= utf8.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i <= extra; ++i) {
    unsigned char c = byte(pos + i);
    if ((c & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < smallest || cp > 0x10FFFF) {
    ++pos;
    return 0xFFFD;
  }
  pos += extra + 1;
  return cp;
}

std::size_t code_point_count(std::string_view utf8) noexcept {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    if (static_cast<unsigned char>(utf8[pos]) < 0x80) {
      ++pos;
    } else {
      next_code_point(utf8, pos);
    }
    ++count;
  }
  return count;
}

std::u32string decode_utf8(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) out += next_code_point(utf8, pos);
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

// ---- character classes ----

bool is_printable(char32_t cp) noexcept {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  return in_ranges(unicode::kPrintable, unicode::kPrintableCount, cp);
}

bool is_space(char32_t cp) noexcept { return in_ranges(unicode::kSpace, unicode::kSpaceCount, cp); }

int decimal_value(char32_t cp) noexcept {
  if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
  const char32_t* zeros = unicode::kDecimalZeros;
  const char32_t* end = zeros + unicode::kDecimalZeroCount;
  const char32_t* it = std::upper_bound(zeros, end, cp);
  if (it == zeros || cp - *(it - 1) > 9) return -1;
  return static_cast<int>(cp - *(it - 1));
}

std::string_view lstrip(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!is_space(next_code_point(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view rstrip(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t after = start;
    char32_t cp = next_code_point(text, after);
    if (after != end || !is_space(cp)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view strip(std::string_view text) noexcept { return rstrip(lstrip(text)); }

namespace {

char32_t lower_code_point(char32_t cp) noexcept {
  const unicode::LowerRun* end = unicode::kLower + unicode::kLowerCount;
  const unicode::LowerRun* it =
      std::upper_bound(unicode::kLower, end, cp, [](char32_t c, const unicode::LowerRun& r) { return c < r.first; });
  if (it == unicode::kLower) return cp;
  const unicode::LowerRun& run = *(it - 1);
  if (cp > run.last || (cp - run.first) % static_cast<char32_t>(run.step) != 0) return cp;
  return static_cast<char32_t>(static_cast<std::int64_t>(cp) + run.delta);
}

// Whether the capital sigma at `i` ends a word: a cased character before it and none after
// it, case-ignorable characters skipped on both sides.
bool is_final_sigma(std::u32string_view text, std::size_t i) noexcept {
  auto ignorable = [](char32_t c) { return in_ranges(unicode::kCaseIgnorable, unicode::kCaseIgnorableCount, c); };
  auto cased = [](char32_t c) { return in_ranges(unicode::kCased, unicode::kCasedCount, c); };
  std::size_t before = i;
  while (before > 0 && ignorable(text[before - 1])) --before;
  if (before == 0 || !cased(text[before - 1])) return false;
  std::size_t after = i + 1;
  while (after < text.size() && ignorable(text[after])) ++after;
  return after == text.size() || !cased(text[after]);
}

}  // namespace

std::string lower(std::string_view text) {
  constexpr char32_t kCapitalDottedI = 0x130;
  constexpr char32_t kCapitalSigma = 0x3A3;
  std::u32string code_points = decode_utf8(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    char32_t cp = code_points[i];
    if (cp == kCapitalDottedI) {
      out += "i\u0307";
    } else if (cp == kCapitalSigma && is_final_sigma(code_points, i)) {
      out += "\u03c2";
    } else {
      append_utf8(out, lower_code_point(cp));
    }
  }
  return out;
}

std::string universal_newlines(std::string text) {
  std::size_t first = text.find('\r');
  if (first == std::string::npos) return text;
  // In place: the text only shrinks, so writing never overtakes reading.
  std::size_t out = first;
  for (std::size_t i = first; i < text.size(); ++i) {
    if (text[i] != '\r') {
      text[out++] = text[i];
      continue;
    }
    text[out++] = '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  text.resize(out);
  return text;
}

namespace {

// The length of the line end starting at `pos`, 0 when none starts there.
std::size_t line_end_length(std::string_view text, std::size_t pos) noexcept {
  switch (static_cast<unsigned char>(text[pos])) {
    case '\r':
      return pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
    case '\n': case '\v': case '\f': case 0x1C: case 0x1D: case 0x1E:
      return 1;
    case 0xC2:  // NEL
      return text.substr(pos, 2) == "\xC2\x85" ? 2 : 0;
    case 0xE2:  // LINE SEPARATOR, PARAGRAPH SEPARATOR
      return text.substr(pos, 3) == "\xE2\x80\xA8" || text.substr(pos, 3) == "\xE2\x80\xA9" ? 3 : 0;
    default:
      return 0;
  }
}

}  // namespace

std::vector<std::string_view> splitlines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end_length = line_end_length(text, pos);
    if (end_length == 0) {
      ++pos;
      continue;
    }
    lines.push_back(text.substr(start, pos - start));
    pos += end_length;
    start = pos;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) noexcept {
  auto byte = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(text[i]); };
  unsigned lead = byte(pos);
  if (lead < 0x80) return 1;
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || pos + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
  }
  unsigned second = byte(pos + 1);
  if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
  if (lead == 0xED && second >= 0xA0) return 0;  // surrogate
  if (lead == 0xF0 && second < 0x90) return 0;   // overlong
  if (lead == 0xF4 && second >= 0x90) return 0;  // beyond U+10FFFF
  return length;
}

std::string escape_unprintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = utf8_sequence_length(text, pos);
    if (length == 0) {
      out += "\\x";
      append_hex(out, static_cast<unsigned char>(text[pos]), 2);
      ++pos;
      continue;
    }
    std::size_t start = pos;
    char32_t cp = next_code_point(text, pos);
    if (is_printable(cp))
      out.append(text.substr(start, length));
    else
      append_escaped(out, cp, '\'');  // the quote is printable, so it never reaches here
  }
  return out;
}

namespace {

// Eight bytes of `text` from `at` on, zero past its end, as a number that orders as the bytes
// do.
std::uint64_t ordered_word(std::string_view text, std::size_t at) {
  if constexpr (std::endian::native == std::endian::little) {
    if (at + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + at, 8);
      return __builtin_bswap64(word);
    }
  }
  unsigned char bytes[8] = {};
  if (at < text.size()) std::memcpy(bytes, text.data() + at, std::min<std::size_t>(8, text.size() - at));
  std::uint64_t word = 0;
  for (unsigned char byte : bytes) word = (word << 8) | byte;
  return word;
}

}  // namespace

std::vector<std::uint32_t> text_order(std::size_t count, const std::function<std::string_view(std::size_t)>& text_at) {
  // Texts, a solution's million column names among them, are sorted by their first sixteen
  // bytes held beside each place, so that most comparisons read no text; texts whose first
  // sixteen bytes agree are compared whole.
  struct Keyed {
    std::uint64_t first;
    std::uint64_t second;
    std::uint32_t place;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view text = text_at(i);
    keyed.push_back({ordered_word(text, 0), ordered_word(text, 8), static_cast<std::uint32_t>(i)});
  }
  std::sort(keyed.begin(), keyed.end(), [&text_at](const Keyed& a, const Keyed& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.second != b.second) return a.second < b.second;
    return text_at(a.place) < text_at(b.place);
  });
  std::vector<std::uint32_t> order;
  order.reserve(count);
  for (const Keyed& k : keyed) order.push_back(k.place);
  return order;
}

}  // namespace zolmo::host
