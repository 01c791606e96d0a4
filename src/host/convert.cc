#include "host/convert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "host/errors.h"
#include "host/number_text.h"
#include "host/text.h"

namespace zolmo::host {

namespace number_text {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Decimal exponent of the leading significant digit (clamped), used only to tell an
// overflow from an underflow.
long magnitude(std::string_view text) noexcept {
  std::size_t e = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, e);
  long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view exp_text = text.substr(e + 1);
    bool negative = !exp_text.empty() && exp_text.front() == '-';
    if (!exp_text.empty() && (exp_text.front() == '-' || exp_text.front() == '+')) exp_text.remove_prefix(1);
    for (char c : exp_text) exponent = std::min(exponent * 10 + (c - '0'), 1000000000L);
    if (negative) exponent = -exponent;
  }
  std::size_t point = mantissa.find('.');
  if (point == std::string_view::npos) point = mantissa.size();
  std::size_t first = mantissa.find_first_of("123456789");
  long position = first < point ? static_cast<long>(point - first) - 1 : static_cast<long>(point) - static_cast<long>(first);
  return exponent + position;
}

// A short decimal without an exponent, digits with at most one point, read exactly: its
// digits make an integer below 2^53 and its decimals are at most 22, so both it and the
// power of ten are doubles, and their quotient, rounded once, is the nearest double to the
// decimal, as from_chars gives it. nullopt for any other text. Data files hold millions
// of such numbers.
std::optional<double> short_decimal(std::string_view text) noexcept {
  constexpr std::uint64_t kExactBelow = std::uint64_t(1) << 53;
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t units = 0;
  std::size_t point = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_digit(c)) {
      units = units * 10 + static_cast<std::uint64_t>(c - '0');
    } else if (c == '.' && point == std::string_view::npos) {
      point = i;
    } else {
      return std::nullopt;
    }
  }
  const bool has_point = point != std::string_view::npos;
  const std::size_t decimals = has_point ? text.size() - point - 1 : 0;
  if (units >= kExactBelow || text.size() == std::size_t{has_point}) return std::nullopt;
  return static_cast<double>(units) / kPowers[decimals];
}

}  // namespace

bool remove_underscores(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '_') {
      out += text[i];
    } else if (i == 0 || i + 1 == text.size() || !is_digit(text[i - 1]) || !is_digit(text[i + 1])) {
      return false;
    }
  }
  return true;
}

bool is_decimal_float(std::string_view text) noexcept {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exp_start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == exp_start) return false;
  }
  return i == text.size();
}

double decimal_to_double(std::string_view text) noexcept {
  if (const std::optional<double> exact = short_decimal(text)) return *exact;
  double value = 0.0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    return magnitude(text) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return value;
}

std::int64_t decimal_to_int(std::string_view digits, bool negative) {
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t limit = negative ? kMax + 1 : kMax;
  std::uint64_t value = 0;
  for (char c : digits) {
    auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - d) / 10) throw OverflowError("int too large to convert to a 64-bit integer");
    value = value * 10 + d;
  }
  return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

}  // namespace number_text

namespace {

bool is_ascii_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The host reads number text after turning white space of any script into a blank and
// decimal digits of any script into ASCII digits; then ASCII white space is stripped.
// False when a character can be neither.
bool host_number_text(std::string_view text, std::string& buffer, std::string_view& out) {
  std::string_view view = text;
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii) {
    buffer.clear();
    std::size_t pos = 0;
    while (pos < text.size()) {
      char32_t cp = next_code_point(text, pos);
      if (cp < 0x80) {
        buffer += static_cast<char>(cp);
      } else if (is_space(cp)) {
        buffer += ' ';
      } else if (int d = decimal_value(cp); d >= 0) {
        buffer += static_cast<char>('0' + d);
      } else {
        return false;
      }
    }
    view = buffer;
  }
  while (!view.empty() && is_ascii_space(view.front())) view.remove_prefix(1);
  while (!view.empty() && is_ascii_space(view.back())) view.remove_suffix(1);
  out = view;
  return true;
}

bool take_sign(std::string_view& text) noexcept {
  if (text.empty() || (text.front() != '-' && text.front() != '+')) return false;
  bool negative = text.front() == '-';
  text.remove_prefix(1);
  return negative;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

[[noreturn]] void overflow() { throw OverflowError("integer overflow"); }

constexpr double kTwoTo63 = 9223372036854775808.0;

// Exact comparisons of an int with a float; the int is never rounded to a double.
bool int_less_float(std::int64_t i, double d) noexcept {
  if (std::isnan(d)) return false;
  if (d >= kTwoTo63) return true;
  if (d < -kTwoTo63) return false;
  double whole = std::trunc(d);
  auto w = static_cast<std::int64_t>(whole);
  return i < w || (i == w && whole < d);
}

bool float_less_int(double d, std::int64_t i) noexcept {
  if (std::isnan(d)) return false;
  if (d >= kTwoTo63) return false;
  if (d < -kTwoTo63) return true;
  double whole = std::trunc(d);
  auto w = static_cast<std::int64_t>(whole);
  return w < i || (w == i && d < whole);
}

bool number_less(const Value& a, const Value& b) noexcept {
  if (a.is_float() && b.is_float()) return a.as_float() < b.as_float();
  if (a.is_float()) return float_less_int(a.as_float(), b.as_int());
  if (b.is_float()) return int_less_float(a.as_int(), b.as_float());
  return a.as_int() < b.as_int();
}

bool sequence_less(const Items& a, const Items& b) {
  std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (!(a[i] == b[i])) return less_than(a[i], b[i]);
  }
  return a.size() < b.size();
}

}  // namespace

std::optional<std::int64_t> parse_int(std::string_view text) {
  std::string buffer;
  std::string_view s;
  if (!host_number_text(text, buffer, s)) return std::nullopt;
  bool negative = take_sign(s);
  std::string digits;
  if (s.empty() || !number_text::remove_underscores(s, digits)) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return number_text::decimal_to_int(digits, negative);
}

std::optional<double> parse_float(std::string_view text) {
  std::string buffer;
  std::string_view s;
  if (!host_number_text(text, buffer, s)) return std::nullopt;
  bool negative = take_sign(s);
  double value;
  std::string cleaned;
  if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity")) {
    value = std::numeric_limits<double>::infinity();
  } else if (equals_ignoring_case(s, "nan")) {
    value = std::numeric_limits<double>::quiet_NaN();
  } else if (number_text::remove_underscores(s, cleaned) && number_text::is_decimal_float(cleaned)) {
    value = number_text::decimal_to_double(cleaned);
  } else {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::int64_t to_int(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::Int: return v.as_int();
    case Kind::Float: {
      double d = v.as_float();
      if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
      if (std::isinf(d)) throw OverflowError("cannot convert float infinity to integer");
      if (auto whole = integral_value(std::trunc(d))) return *whole;
      throw OverflowError("int too large to convert to a 64-bit integer");
    }
    case Kind::Str: {
      if (auto parsed = parse_int(v.as_str())) return *parsed;
      throw ValueError("invalid literal for int() with base 10: " + quote(v.as_str()));
    }
    default: break;
  }
  throw TypeError(std::string("int() argument must be a string, a bytes-like object or a real number, not '") +
                  kind_name(v) + "'");
}

double to_float(const Value& v) {
  if (v.is_number()) return v.as_number();
  if (v.is_str()) {
    if (auto parsed = parse_float(v.as_str())) return *parsed;
    throw ValueError("could not convert string to float: " + quote(v.as_str()));
  }
  throw TypeError(std::string("float() argument must be a string or a real number, not '") + kind_name(v) + "'");
}

std::int64_t checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) overflow();
  return r;
}

std::int64_t checked_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) overflow();
  return r;
}

std::int64_t checked_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) overflow();
  return r;
}

std::int64_t checked_neg(std::int64_t a) { return checked_sub(0, a); }

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  if (b == 0) throw ZeroDivisionError("integer division or modulo by zero");
  if (b == -1) return checked_neg(a);
  std::int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  if (b == 0) throw ZeroDivisionError("integer modulo by zero");
  if (b == -1) return 0;
  std::int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

// The host's float floor division, step for step, so that signs of zero and the results
// for infinities agree.
double floor_div(double a, double b) {
  if (b == 0.0) throw ZeroDivisionError("float floor division by zero");
  double mod = std::fmod(a, b);
  double div = (a - mod) / b;
  if (mod != 0.0 && ((b < 0) != (mod < 0))) div -= 1.0;
  if (div == 0.0) return std::copysign(0.0, a / b);
  double floored = std::floor(div);
  if (div - floored > 0.5) floored += 1.0;
  return floored;
}

std::optional<std::int64_t> integral_value(double d) noexcept {
  if (!(d >= -kTwoTo63 && d < kTwoTo63) || d != std::trunc(d)) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

bool less_than(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) return number_less(a, b);
  if (a.kind() == b.kind()) {
    if (a.is_str()) return a.as_str() < b.as_str();
    if (a.is_sequence()) return sequence_less(a.items(), b.items());
  }
  throw TypeError(std::string("'<' not supported between instances of '") + kind_name(a) + "' and '" +
                  kind_name(b) + "'");
}

std::uint64_t inclusive_range_length(std::int64_t lo, std::int64_t hi) noexcept {
  if (hi < lo) return 0;
  // The difference of two's-complement values is exact modulo 2^64, and hi - lo < 2^64.
  const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  return span == std::numeric_limits<std::uint64_t>::max() ? span : span + 1;
}

std::int64_t inclusive_range_count(std::int64_t lo, std::int64_t hi) noexcept {
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(inclusive_range_length(lo, hi), kLargest));
}

}  // namespace zolmo::host
