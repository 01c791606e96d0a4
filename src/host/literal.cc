/*
 * Turns the text of one literal into a Value by recursive descent over a single byte cursor. Each
 * call builds its own reader, whose top level handles a bare comma-separated tuple. Signs are
 * dealt with first, then the next character picks a number, text, name or bracketed container, and
 * containers come back to the same step for their items with a greater depth. Reading stops at the
 * first mistake, with an error built from where the cursor stands then.
 */
#include "host/literal.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "host/convert.h"
#include "host/errors.h"
#include "host/number_text.h"
#include "host/text.h"

namespace zolmo::host {

namespace {

// The host's parser refuses deeper nesting of brackets, so literals never need more.
constexpr int kMaxDepth = 200;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
// Bytes from 0x80 up count as name characters, so a UTF-8 letter stays within its word. The cast
// is needed because plain char may be signed.
bool is_name_start(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_name_char(char c) noexcept { return is_name_start(c) || is_digit(c); }

// Returns -1 both for a character that is no digit and for a digit too large for the base: '8' in
// base 8 gives -1, 'f' in base 16 gives 15.
int digit_in_base(char c, int base) noexcept {
  int d = -1;
  if (c >= '0' && c <= '9') d = c - '0';
  if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  return d < base ? d : -1;
}

// A parsed literal. Only a plain number constant may take a sign: -(1) is a literal,
// -(-1), -True and -(1,) are not.
struct Parsed {
  Value value;
  // Set only for an unsigned number; parentheses around a single item pass it on, which is how
  // -(1) is accepted.
  bool number = false;
};

class LiteralReader {
 public:
  explicit LiteralReader(std::string_view text) : text_(text) {}

  Value read() {
    skip_space();
    Parsed first = expression(0);
    skip_space();
    if (at_end()) return first.value;
    if (peek() != ',') fail();
    // A comma outside brackets makes a tuple: "1, 2" gives two items and "1," gives one, since a
    // comma may end the text.
    Items items{first.value};
    while (take(',')) {
      skip_space();
      if (at_end()) break;
      items.push_back(expression(0).value);
      skip_space();
    }
    if (!at_end()) fail();
    return Value::tuple(std::move(items));
  }

 private:
  Parsed expression(int depth) {
    skip_space();
    if (at_end()) fail();
    char sign = peek();
    if (sign != '-' && sign != '+') return primary(depth);
    ++pos_;
    skip_space();
    bool negative = sign == '-';
    // A signed number is read as one, so that the most negative int reads.
    if (starts_number()) return {number(negative), false};
    // Reached with a sign but no number directly after it, as in -(5). A second sign is refused by
    // primary(), so --1 fails.
    Parsed operand = primary(depth);
    if (!operand.number) fail();
    if (!negative) return {operand.value, false};
    if (operand.value.is_int()) return {Value(checked_neg(operand.value.as_int())), false};
    return {Value(-operand.value.as_float()), false};
  }

  // A dot counts only with a digit after it, so ".5" starts a number and "." alone does not.
  bool starts_number() const noexcept {
    if (at_end()) return false;
    char c = peek();
    return is_digit(c) || (c == '.' && pos_ + 1 < text_.size() && is_digit(text_[pos_ + 1]));
  }

  Parsed primary(int depth) {
    if (at_end()) fail();
    char c = peek();
    if (starts_number()) return {number(false), true};
    // Tested before names, because the prefix in r'x' would otherwise be read as a word.
    if (c == '"' || c == '\'' || string_prefix_length() > 0) return {strings(), false};
    if (is_name_start(c)) return {name(), false};
    // Only brackets add depth, and the outermost is entered at 0, so 200 nested brackets are read
    // and the 201st fails.
    if (depth >= kMaxDepth) fail();
    if (c == '(') return parenthesized(depth + 1);
    if (c == '[') return {list(depth + 1), false};
    if (c == '{') return {dict(depth + 1), false};
    fail();
  }

  // ---- containers ----

  Parsed parenthesized(int depth) {
    ++pos_;
    skip_space();
    if (take(')')) return {Value::tuple({}), false};
    Parsed first = expression(depth);
    skip_space();
    // Parentheses without a comma only group: (1) is the number itself, while (1,) goes on to
    // become a tuple.
    if (take(')')) return first;
    if (peek_is(',')) {
      Items items = items_until(')', depth, {first.value});
      return {Value::tuple(std::move(items)), false};
    }
    fail();
  }

  Value list(int depth) {
    ++pos_;
    skip_space();
    if (take(']')) return Value::list();
    Items first{expression(depth).value};
    skip_space();
    if (take(']')) return Value::list(std::move(first));
    if (!peek_is(',')) fail();
    return Value::list(items_until(']', depth, std::move(first)));
  }

  // After the first item, at its comma: the remaining items with an optional trailing
  // comma, through `closer`.
  Items items_until(char closer, int depth, Items items) {
    while (take(',')) {
      skip_space();
      // Leaves the closer for the check after the loop, which also catches a missing comma or the
      // end of the text. [1,] passes, but [1,,] fails when the second comma is read as an item.
      if (peek_is(closer)) break;
      items.push_back(expression(depth).value);
      skip_space();
    }
    if (!take(closer)) fail();
    return items;
  }

  Value dict(int depth) {
    ++pos_;
    Value result = Value::dict();
    Dict& entries = result.as_dict();
    skip_space();
    while (!take('}')) {
      Value key = expression(depth).value;
      skip_space();
      // The colon is required, so a set such as {1} is refused here.
      if (!take(':')) fail();
      entries.set(key, expression(depth).value);
      skip_space();
      // After a pair comes a comma or the closing brace, which the loop condition consumes; this
      // also lets a trailing comma through.
      if (take(',')) {
        skip_space();
      } else if (!peek_is('}')) {
        fail();
      }
    }
    return result;
  }

  // ---- names and numbers ----

  Value name() {
    std::size_t start = pos_;
    while (!at_end() && is_name_char(peek())) ++pos_;
    std::string_view word = text_.substr(start, pos_ - start);
    if (word == "True") return Value(true);
    if (word == "False") return Value(false);
    if (word == "None") return Value();
    // Goes back to the start of the word so that the error quotes it whole.
    pos_ = start;
    fail();
  }

  Value number(bool negative) {
    if (peek() == '0' && pos_ + 1 < text_.size()) {
      // Setting bit 0x20 folds upper case to lower, so 0X1F reads like 0x1f.
      char prefix = static_cast<char>(text_[pos_ + 1] | 0x20);
      if (prefix == 'x') return based_int(16, negative);
      if (prefix == 'o') return based_int(8, negative);
      if (prefix == 'b') return based_int(2, negative);
    }
    std::size_t start = pos_;
    bool is_float = false;
    // The scan is loose about digits and underscores; the spelling is checked once its whole
    // extent is known.
    skip_digit_part();
    if (take('.')) {
      is_float = true;
      skip_digit_part();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      skip_digit_part();
    }
    std::string_view spelled = text_.substr(start, pos_ - start);
    if (!at_end() && is_name_char(peek())) fail();  // 1j (complex), 1abc
    std::string cleaned;
    if (!number_text::remove_underscores(spelled, cleaned)) fail();
    if (is_float) {
      if (!number_text::is_decimal_float(cleaned)) fail();
      double d = number_text::decimal_to_double(cleaned);
      return Value(negative ? -d : d);
    }
    // Leading zeros are allowed only in a spelling of zero.
    if (cleaned.size() > 1 && cleaned[0] == '0' && cleaned.find_first_not_of('0') != std::string::npos) fail();
    return Value(number_text::decimal_to_int(cleaned, negative));
  }

  void skip_digit_part() {
    while (!at_end() && (is_digit(peek()) || peek() == '_')) ++pos_;
  }

  // 0x1f, 0o17, 0b101, with an underscore allowed before any digit.
  Value based_int(int base, bool negative) {
    pos_ += 2;
    // A negative number may have a magnitude one larger, 9223372036854775808, than a positive one.
    const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    std::uint64_t value = 0;
    bool any = false;
    while (!at_end()) {
      if (peek() == '_') ++pos_;
      if (at_end()) fail();
      int d = digit_in_base(peek(), base);
      if (d < 0) {
        // An underscore must be followed by a digit, so 0x1_ and 0x1__2 both fail.
        if (text_[pos_ - 1] == '_') fail();
        break;
      }
      // Tests value * base + d against the limit without computing it, as the product could wrap.
      // For 0x8000000000000000 the last step has value 2^59 against a bound of 2^59 - 1 and
      // throws; with a minus sign the bound is 2^59 and it passes.
      if (value > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
        throw OverflowError("int too large to convert to a 64-bit integer");
      }
      value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
      any = true;
      ++pos_;
    }
    if (!any || (!at_end() && is_name_char(peek()))) fail();
    // Negating while unsigned avoids signed overflow: 2^63 stays 2^63 and converts to the smallest
    // int64.
    return Value(static_cast<std::int64_t>(negative ? 0 - value : value));
  }

  // ---- text ----

  // Length of a u/r prefix (any case) directly followed by a quote; 0 when there is none.
  // Bytes and f-strings are not literals of this host's values.
  std::size_t string_prefix_length() const {
    // Looks at two letters at most. A pair such as rb before a quote matches no accepted prefix,
    // so it is then read as a name and refused.
    std::size_t n = 0;
    while (pos_ + n < text_.size() && n < 2 && is_name_start(text_[pos_ + n])) ++n;
    if (n == 0 || pos_ + n >= text_.size()) return 0;
    char after = text_[pos_ + n];
    if (after != '\'' && after != '"') return 0;
    std::string_view prefix = text_.substr(pos_, n);
    for (std::string_view ok : {"r", "u", "R", "U"}) {
      if (prefix == ok) return n;
    }
    return 0;
  }

  // Adjacent string literals form one text.
  Value strings() {
    std::string out;
    do {
      // Each piece has its own prefix and quotes, so a raw text may be joined to one with escapes.
      one_string(out);
      skip_space();
    } while (!at_end() && (peek() == '"' || peek() == '\'' || string_prefix_length() > 0));
    return Value(std::move(out));
  }

  void one_string(std::string& out) {
    std::size_t prefix = string_prefix_length();
    bool raw = prefix > 0 && (text_[pos_] | 0x20) == 'r';
    pos_ += prefix;
    char q = peek();
    bool triple = text_.substr(pos_).starts_with(std::string(3, q));
    pos_ += triple ? 3 : 1;
    for (;;) {
      if (at_end()) fail();
      char c = peek();
      // Within triple quotes, one or two quotes in a row are content unless a third follows.
      if (c == q && (!triple || text_.substr(pos_).starts_with(std::string(3, q)))) {
        pos_ += triple ? 3 : 1;
        return;
      }
      if (c == '\n' && !triple) fail();
      ++pos_;
      if (c != '\\') {
        out += c;
      } else if (raw) {
        // A raw text keeps the backslash and the character after it, so the quote in r'\'' does
        // not close the text.
        out += '\\';
        if (at_end()) fail();
        out += text_[pos_++];
      } else {
        escape(out);
      }
    }
  }

  void escape(std::string& out) {
    if (at_end()) fail();
    char c = text_[pos_++];
    switch (c) {
      // A backslash at a line end joins the lines and adds nothing.
      case '\n': return;
      case '\\': out += '\\'; return;
      case '\'': out += '\''; return;
      case '"': out += '"'; return;
      case 'a': out += '\a'; return;
      case 'b': out += '\b'; return;
      case 'f': out += '\f'; return;
      case 'n': out += '\n'; return;
      case 'r': out += '\r'; return;
      case 't': out += '\t'; return;
      case 'v': out += '\v'; return;
      // The digits name a code point, not a byte: \xe9 adds the two UTF-8 bytes C3 A9.
      case 'x': append_utf8(out, hex_code(2)); return;
      case 'u': append_utf8(out, hex_code(4)); return;
      case 'U': append_utf8(out, hex_code(8)); return;
      default: break;
    }
    if (c >= '0' && c <= '7') {
      char32_t code = static_cast<char32_t>(c - '0');
      // Takes up to three octal digits in all: \101 gives 1, 8, then 65, the letter A.
      for (int i = 0; i < 2 && !at_end() && peek() >= '0' && peek() <= '7'; ++i) {
        code = code * 8 + static_cast<char32_t>(text_[pos_++] - '0');
      }
      append_utf8(out, code);
      return;
    }
    if (c == 'N') fail();  // named characters need the Unicode name table
    // An unknown escape keeps its backslash, so '\q' holds two characters.
    out += '\\';
    out += c;
  }

  // Needs exactly this many digits. Eight fill 32 bits at most, so the range check sees the true
  // value.
  char32_t hex_code(int digits) {
    char32_t code = 0;
    for (int i = 0; i < digits; ++i) {
      int d = at_end() ? -1 : digit_in_base(peek(), 16);
      if (d < 0) fail();
      code = code * 16 + static_cast<char32_t>(d);
      ++pos_;
    }
    if (code > 0x10FFFF) fail();
    return code;
  }

  // ---- scanning ----

  bool at_end() const noexcept { return pos_ >= text_.size(); }
  // Has no bounds check; callers must know that the text has not ended.
  char peek() const noexcept { return text_[pos_]; }
  bool peek_is(char c) const noexcept { return !at_end() && peek() == c; }
  // Moves only on a match and skips no blanks, so callers skip them first.
  bool take(char c) noexcept {
    if (!peek_is(c)) return false;
    ++pos_;
    return true;
  }

  // Blanks, line ends, comments and backslash continuations.
  void skip_space() {
    while (!at_end()) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        ++pos_;
      } else if (c == '#') {
        while (!at_end() && peek() != '\n') ++pos_;
      } else if (c == '\\' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') {
        pos_ += 2;
      } else {
        return;
      }
    }
  }

  [[noreturn]] void fail() const {
    // The line is counted from 1, and the quoted rest is cut at 20 bytes or the line end,
    // whichever comes first.
    std::size_t at = std::min(pos_, text_.size());
    std::string_view before = text_.substr(0, at);
    auto line = std::count(before.begin(), before.end(), '\n') + 1;
    std::string_view rest = text_.substr(at, 20);
    rest = rest.substr(0, rest.find('\n'));
    throw ValueError("malformed node or string on line " + std::to_string(line) + ": " + quote(rest));
  }

  // A view, so the caller's text must outlive the reader.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Value literal_eval(std::string_view text) { return LiteralReader(text).read(); }

}  // namespace zolmo::host
