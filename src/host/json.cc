#include "host/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <string_view>
#include <thread>
#include <vector>

#include "host/convert.h"
#include "host/errors.h"
#include "host/number_text.h"
#include "host/text.h"

namespace zolmo::host {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, char32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// Which bytes stand for themselves in a JSON text: all but controls, '"' and '\\', and when
// every character beyond ASCII is escaped, none beyond printable ASCII either (a byte of a
// multi-byte character otherwise does).
constexpr std::array<bool, 256> bytes_written_as_is(bool ensure_ascii) {
  std::array<bool, 256> as_is{};
  for (int byte = 0x20; byte < 256; ++byte) as_is[byte] = byte != '"' && byte != '\\' && (byte < 0x7F || !ensure_ascii);
  return as_is;
}
constexpr std::array<bool, 256> kAsIsInAscii = bytes_written_as_is(true);
constexpr std::array<bool, 256> kAsIsInUtf8 = bytes_written_as_is(false);

// Entries in the order of their keys, as the host sorts them.
void sort_by_key(std::vector<const Dict::Entry*>& entries) {
  const bool all_texts = std::all_of(entries.begin(), entries.end(), [](const Dict::Entry* e) { return e->key.is_str(); });
  if (!all_texts) {
    std::stable_sort(entries.begin(), entries.end(), [](const Dict::Entry* a, const Dict::Entry* b) {
      if (a->key.is_str() && b->key.is_str()) return a->key.as_str() < b->key.as_str();
      return less_than(a->key, b->key);
    });
    return;
  }
  // A dict's texts all differ, so no order of equals is lost to an unstable sort.
  const std::vector<std::uint32_t> order =
      text_order(entries.size(), [&entries](std::size_t i) { return std::string_view(entries[i]->key.as_str()); });
  std::vector<const Dict::Entry*> sorted;
  sorted.reserve(entries.size());
  for (const std::uint32_t i : order) sorted.push_back(entries[i]);
  entries = std::move(sorted);
}

// Escapes of the characters JSON must escape, in the host's spelling.
bool append_short_escape(std::string& out, char32_t c) {
  switch (c) {
    case '"': out += "\\\""; return true;
    case '\\': out += "\\\\"; return true;
    case '\b': out += "\\b"; return true;
    case '\f': out += "\\f"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    default: return false;
  }
}

class JsonWriter {
 public:
  JsonWriter(const JsonOptions& options, std::string& out, const JsonEntries* in_place = nullptr,
             const std::function<void(std::string_view)>* sink = nullptr)
      : options_(options),
        out_(out),
        as_is_(options.ensure_ascii ? kAsIsInAscii : kAsIsInUtf8),
        in_place_(in_place),
        sink_(sink) {}

  void write(const Value& v, int level) {
    switch (v.kind()) {
      case Kind::None: out_ += "null"; return;
      case Kind::Bool: out_ += v.as_bool() ? "true" : "false"; return;
      case Kind::Int: append_str(out_, v); return;
      case Kind::Float: write_float(v.as_float()); return;
      case Kind::Str: write_text(v.as_str()); return;
      case Kind::Tuple:
      case Kind::List: write_sequence(v, level); return;
      case Kind::Dict: write_dict(v, level); return;
    }
  }

 private:
  void write_float(double d) {
    if (std::isfinite(d)) {
      append_float_repr(out_, d);
      return;
    }
    if (!options_.allow_nan) throw ValueError("Out of range float values are not JSON compliant");
    out_ += std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity";
  }

  std::size_t end_of_plain_run(std::string_view text, std::size_t from) const {
    while (from < text.size() && as_is_[static_cast<unsigned char>(text[from])]) ++from;
    return from;
  }

  void write_text(std::string_view text) {
    out_ += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
      // A run that needs no escape (all of a column name, as a rule) goes in at once.
      const std::size_t run = end_of_plain_run(text, pos);
      out_.append(text.substr(pos, run - pos));
      pos = run;
      if (pos == text.size()) break;
      char32_t c = next_code_point(text, pos);
      if (append_short_escape(out_, c)) continue;
      if (c < 0x20 || (options_.ensure_ascii && c > 0x7E)) {
        append_code_point_escape(c);
      } else {
        out_ += static_cast<char>(c);
      }
    }
    out_ += '"';
  }

  void append_code_point_escape(char32_t c) {
    if (c < 0x10000) {
      append_u_escape(out_, c);
      return;
    }
    char32_t v = c - 0x10000;
    append_u_escape(out_, 0xD800 | (v >> 10));
    append_u_escape(out_, 0xDC00 | (v & 0x3FF));
  }

  void write_sequence(const Value& v, int level) {
    const Items& items = v.items();
    if (items.empty()) {
      out_ += "[]";
      return;
    }
    enter(v);
    out_ += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      separate(i == 0, level + 1);
      write(items[i], level + 1);
    }
    close(level, ']');
  }

  void write_dict(const Value& v, int level) {
    if (in_place_ && v.identity() == in_place_->in_place_of) {
      write_given_entries(v, *in_place_, level);
      return;
    }
    const Dict& dict = v.as_dict();
    if (dict.empty()) {
      out_ += "{}";
      return;
    }
    enter(v);
    const std::size_t start = out_.size();
    if (options_.sort_keys && write_entries_in_kept_order(dict, level)) return;
    out_.resize(start);
    std::vector<const Dict::Entry*> entries;
    entries.reserve(dict.size());
    for (const Dict::Entry& e : dict) entries.push_back(&e);
    if (options_.sort_keys) sort_by_key(entries);
    out_ += '{';
    const std::string between = entry_separator(level + 1);
    for (const Dict::Entry* e : entries) write_entry(*e, e == entries.front(), between, level + 1);
    close(level, '}');
  }

  // The entries in the order the dict keeps for its keys, which saves sorting a large
  // solution's names: false, with part of the dict written, where there is none or it is
  // not the order of the keys after all (text keys, each after the one before).
  bool write_entries_in_kept_order(const Dict& dict, int level) {
    const std::vector<const Dict::Entry*> entries = dict.entries_in_kept_order();
    if (entries.empty()) return false;
    ++taking_back_;
    struct Kept {
      int& depth;
      ~Kept() { --depth; }
    } kept{taking_back_};
    const std::string between = entry_separator(level + 1);
    const Value& first_key = entries.front()->key;
    reserve_for_entries(entries.size(), first_key.is_str() ? first_key.as_str().size() : 0, between.size());
    out_ += '{';
    const std::string* before = nullptr;
    for (const Dict::Entry* e : entries) {
      if (!e->key.is_str() || (before && !(*before < e->key.as_str()))) return false;
      before = &e->key.as_str();
      write_entry(*e, e == entries.front(), between, level + 1);
    }
    close(level, '}');
    return true;
  }

  void write_given_entries(const Value& v, const JsonEntries& given, int level) {
    if (given.count == 0) {
      out_ += "{}";
      return;
    }
    enter(v);
    const std::string between = entry_separator(level + 1);
    if (sink_)
      out_.reserve(out_.size() + kPiece + kLongestEntry);
    else
      reserve_for_entries(given.count, given.key(0).size(), between.size());
    out_ += '{';
    write_given_entry(given, 0, between, level);
    if (sink_ && taking_back_ == 0 && given.count > kEntriesInABlock) {
      write_given_entries_on_threads(given, between, level);
    } else {
      for (std::size_t i = 1; i < given.count; ++i) {
        write_given_entry(given, i, between, level);
        if (out_.size() >= kPiece) hand_over_piece();
      }
    }
    close(level, '}');
  }

  void write_given_entry(const JsonEntries& given, std::size_t i, const std::string& between, int level) {
    const std::string_view key = given.key(i);
    const Value value = given.value(i);
    if (i == 0 || !write_plain_entry(between, key, value)) {
      start_entry(i == 0, between, level + 1);
      write_text_key_and_colon(key);
      write(value, level + 1);
    }
  }

  // The given entries after the first, made a block at a time on threads of their own, a
  // few blocks ahead of the sink, and handed to it in order: made on this thread, they were
  // most of a large solution's report (75 ns an entry).
  void write_given_entries_on_threads(const JsonEntries& given, const std::string& between, int level) {
    hand_over_piece();
    const auto make_block = [this, &given, &between, level](std::size_t from, std::size_t to) {
      std::string text;
      text.reserve((to - from) * (between.size() + kQuotesAndColon + given.key(from).size() + kLongestNumber));
      JsonWriter writer(options_, text, in_place_);
      writer.open_ = open_;
      for (std::size_t i = from; i < to; ++i) writer.write_given_entry(given, i, between, level);
      return text;
    };
    // Where no thread can start, a block is made when it is taken.
    constexpr auto kPolicy = std::launch::async | std::launch::deferred;
    const std::size_t ahead_most = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4) + 1;
    std::deque<std::future<std::string>> ahead;
    std::size_t next = 1;
    const auto start_next_block = [&] {
      if (next == given.count) return;
      const std::size_t to = std::min(given.count, next + kEntriesInABlock);
      ahead.push_back(std::async(kPolicy, make_block, next, to));
      next = to;
    };
    while (ahead.size() < ahead_most && next < given.count) start_next_block();
    while (!ahead.empty()) {
      const std::string block = ahead.front().get();
      ahead.pop_front();
      start_next_block();
      (*sink_)(block);
    }
  }

  // Gives the text so far to the sink, where there is one and no part of it may still be
  // taken back (see write_entries_in_kept_order).
  void hand_over_piece() {
    if (!sink_ || taking_back_ > 0) return;
    (*sink_)(out_);
    out_.clear();
  }

  // An entry after the first, `,\n    "name": 0.5`, put together in a buffer and appended at
  // once where its key needs no escape and its value is a finite float, as a solution's
  // entries are: appended piece by piece, a column's five small copies were most of the
  // report's time. False, with nothing written, otherwise.
  bool write_plain_entry(std::string_view between, std::string_view key, const Value& value) {
    char entry[kLongestEntry];
    if (!value.is_float() || between.size() + key.size() + kQuotesAndColon + kLongestNumber > sizeof entry ||
        end_of_plain_run(key, 0) != key.size())
      return false;
    const double number = value.as_float();
    if (!std::isfinite(number)) return false;
    char* at = std::copy(between.begin(), between.end(), entry);
    *at++ = '"';
    at = std::copy(key.begin(), key.end(), at);
    at = std::copy_n("\": ", 3, at);
    // Most of a solution's values are zero, written in place without the repr's own text.
    if (number == 0.0 && !std::signbit(number)) {
      at = std::copy_n("0.0", 3, at);
    } else {
      number_.clear();
      append_float_repr(number_, number);
      at = std::copy(number_.begin(), number_.end(), at);
    }
    out_.append(entry, static_cast<std::size_t>(at - entry));
    return true;
  }

  void write_entry(const Dict::Entry& e, bool first, const std::string& between, int level) {
    start_entry(first, between, level);
    if (e.key.is_str()) {
      write_text_key_and_colon(e.key.as_str());
    } else {
      write_key(e.key);
      out_ += ": ";
    }
    write(e.value, level);
  }

  void start_entry(bool first, const std::string& between, int level) {
    if (first)
      separate(true, level);
    else
      out_ += between;
  }

  // `"key": ` in one piece where the key needs no escape, as a column name does: a large
  // solution writes a million of them.
  void write_text_key_and_colon(std::string_view text) {
    char head[64];
    if (text.size() + 4 > sizeof head || end_of_plain_run(text, 0) != text.size()) {
      write_text(text);
      out_ += ": ";
      return;
    }
    head[0] = '"';
    std::memcpy(head + 1, text.data(), text.size());
    std::memcpy(head + 1 + text.size(), "\": ", 3);
    out_.append(head, text.size() + 4);
  }

  // Room for a large dict's entries at once, sized from its first key and the longest
  // number: growing the text by doubling would copy it and fault fresh pages at each step.
  // Room that stays unused is never touched.
  void reserve_for_entries(std::size_t count, std::size_t key_size, std::size_t separator_size) {
    out_.reserve(out_.size() + 2 + count * (separator_size + kQuotesAndColon + key_size + kLongestNumber));
  }

  // Keys that are not text are written as the text the host converts them to.
  void write_key(const Value& key) {
    switch (key.kind()) {
      case Kind::Str: write_text(key.as_str()); return;
      case Kind::Float: {
        out_ += '"';
        write_float(key.as_float());
        out_ += '"';
        return;
      }
      case Kind::Bool:
      case Kind::Int:
      case Kind::None: {
        out_ += '"';
        write(key, 0);
        out_ += '"';
        return;
      }
      default: break;
    }
    throw TypeError(std::string("keys must be str, int, float, bool or None, not ") + kind_name(key));
  }

  void separate(bool first, int level) {
    if (options_.indent < 0) {
      if (!first) out_ += ", ";
      return;
    }
    if (!first) out_ += ',';
    newline(level);
  }

  // What goes between two entries at `level`, made once for a whole dict.
  std::string entry_separator(int level) const {
    if (options_.indent < 0) return ", ";
    return ",\n" + std::string(static_cast<std::size_t>(options_.indent) * static_cast<std::size_t>(level), ' ');
  }

  void close(int level, char bracket) {
    if (options_.indent >= 0) newline(level);
    out_ += bracket;
    open_.pop_back();
  }

  void newline(int level) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(options_.indent) * static_cast<std::size_t>(level), ' ');
  }

  void enter(const Value& v) {
    if (std::find(open_.begin(), open_.end(), v.identity()) != open_.end()) {
      throw ValueError("Circular reference detected");
    }
    open_.push_back(v.identity());
  }

  static constexpr std::size_t kLongestNumber = 24;  // "-1.2345678901234567e-308"
  static constexpr std::size_t kQuotesAndColon = 4;
  static constexpr std::size_t kPiece = std::size_t(1) << 20;  // what a sink is given at a time
  static constexpr std::size_t kLongestEntry = 128;             // write_plain_entry's
  static constexpr std::size_t kEntriesInABlock = std::size_t(1) << 15;  // about a piece's worth

  const JsonOptions& options_;
  std::string& out_;
  std::string number_;  // a float's text, for write_plain_entry
  const std::array<bool, 256>& as_is_;
  const JsonEntries* in_place_;
  const std::function<void(std::string_view)>* sink_;
  int taking_back_ = 0;  // how many writes that may take their text back are under way
  std::vector<const void*> open_;
};

// ---- reading ----

constexpr int kMaxDepth = 1000;

bool is_json_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  Value read_document() {
    if (text_.starts_with("\xEF\xBB\xBF")) fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
    skip_space();
    Value result = read_value(0);
    skip_space();
    if (pos_ != text_.size()) fail("Extra data", pos_);
    return result;
  }

 private:
  Value read_value(int depth) {
    if (pos_ >= text_.size()) fail("Expecting value", pos_);
    char c = text_[pos_];
    switch (c) {
      case '"': return read_string();
      case '{': return read_object(depth + 1);
      case '[': return read_array(depth + 1);
      default: break;
    }
    if (take_word("null")) return Value();
    if (take_word("true")) return Value(true);
    if (take_word("false")) return Value(false);
    if (take_word("NaN")) return Value(std::numeric_limits<double>::quiet_NaN());
    if (take_word("Infinity")) return Value(std::numeric_limits<double>::infinity());
    if (take_word("-Infinity")) return Value(-std::numeric_limits<double>::infinity());
    if (c == '-' || is_digit(c)) return read_number();
    fail("Expecting value", pos_);
  }

  bool take_word(std::string_view word) {
    if (!text_.substr(pos_).starts_with(word)) return false;
    pos_ += word.size();
    return true;
  }

  Value read_number() {
    std::size_t start = pos_;
    bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) fail("Expecting value", start);
    if (text_[pos_] == '0') {
      ++pos_;
    } else {
      skip_digits();
    }
    std::size_t int_end = pos_;
    bool is_float = false;
    if (pos_ + 1 < text_.size() && text_[pos_] == '.' && is_digit(text_[pos_ + 1])) {
      ++pos_;
      skip_digits();
      is_float = true;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      std::size_t e = pos_ + 1;
      if (e < text_.size() && (text_[e] == '+' || text_[e] == '-')) ++e;
      if (e < text_.size() && is_digit(text_[e])) {
        pos_ = e;
        skip_digits();
        is_float = true;
      }
    }
    std::size_t digits_start = negative ? start + 1 : start;
    if (!is_float) return Value(number_text::decimal_to_int(text_.substr(digits_start, int_end - digits_start), negative));
    double d = number_text::decimal_to_double(text_.substr(digits_start, pos_ - digits_start));
    return Value(negative ? -d : d);
  }

  void skip_digits() {
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }

  Value read_string() {
    std::size_t begin = pos_++;
    std::string out;
    for (;;) {
      std::size_t run = pos_;
      while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\\' &&
             static_cast<unsigned char>(text_[pos_]) >= 0x20) {
        ++pos_;
      }
      out.append(text_.substr(run, pos_ - run));
      if (pos_ >= text_.size()) fail("Unterminated string starting at", begin);
      char c = text_[pos_];
      if (c == '"') break;
      if (c != '\\') fail("Invalid control character at", pos_);
      read_escape(out, begin);
    }
    ++pos_;
    return Value(std::move(out));
  }

  void read_escape(std::string& out, std::size_t begin) {
    std::size_t backslash = pos_++;
    if (pos_ >= text_.size()) fail("Unterminated string starting at", begin);
    char c = text_[pos_++];
    switch (c) {
      case '"': out += '"'; return;
      case '\\': out += '\\'; return;
      case '/': out += '/'; return;
      case 'b': out += '\b'; return;
      case 'f': out += '\f'; return;
      case 'n': out += '\n'; return;
      case 'r': out += '\r'; return;
      case 't': out += '\t'; return;
      case 'u': break;
      default: fail("Invalid \\escape", backslash);
    }
    char32_t unit = read_hex4(backslash + 1);
    if (unit >= 0xD800 && unit <= 0xDBFF && text_.substr(pos_).starts_with("\\u")) {
      std::size_t second = pos_;
      pos_ += 2;
      char32_t low = read_hex4(second + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        return;
      }
      pos_ = second;  // not a pair: the second escape is read on its own
    }
    append_utf8(out, unit);
  }

  char32_t read_hex4(std::size_t error_at) {
    if (pos_ + 4 > text_.size()) fail("Invalid \\uXXXX escape", error_at);
    char32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(text_[pos_ + static_cast<std::size_t>(i)]);
      if (h < 0) fail("Invalid \\uXXXX escape", error_at);
      unit = unit * 16 + static_cast<char32_t>(h);
    }
    pos_ += 4;
    return unit;
  }

  Value read_array(int depth) {
    if (depth > kMaxDepth) too_deep("array");
    ++pos_;
    Items items;
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return Value::list(std::move(items));
    }
    for (;;) {
      items.push_back(read_value(depth));
      skip_space();
      if (pos_ < text_.size() && text_[pos_] == ']') break;
      expect(',', "Expecting ',' delimiter");
      skip_space();
    }
    ++pos_;
    return Value::list(std::move(items));
  }

  Value read_object(int depth) {
    if (depth > kMaxDepth) too_deep("object");
    ++pos_;
    Value result = Value::dict();
    Dict& dict = result.as_dict();
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return result;
    }
    for (;;) {
      if (pos_ >= text_.size() || text_[pos_] != '"') fail("Expecting property name enclosed in double quotes", pos_);
      Value key = read_string();
      skip_space();
      expect(':', "Expecting ':' delimiter");
      skip_space();
      dict.set(key, read_value(depth));
      skip_space();
      if (pos_ < text_.size() && text_[pos_] == '}') break;
      expect(',', "Expecting ',' delimiter");
      skip_space();
    }
    ++pos_;
    return result;
  }

  void expect(char c, const char* message) {
    if (pos_ >= text_.size() || text_[pos_] != c) fail(message, pos_);
    ++pos_;
  }

  void skip_space() {
    while (pos_ < text_.size() && is_json_space(text_[pos_])) ++pos_;
  }

  [[noreturn]] void too_deep(const char* what) {
    throw RuntimeError(std::string("maximum recursion depth exceeded while decoding a JSON ") + what +
                       " from a unicode string");
  }

  // Positions are reported in characters, as the host counts them.
  [[noreturn]] void fail(const char* message, std::size_t at) {
    std::string_view before = text_.substr(0, at);
    std::size_t chars = code_point_count(before);
    std::size_t newline = before.rfind('\n');
    std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    std::size_t column =
        newline == std::string_view::npos ? chars + 1 : chars - code_point_count(before.substr(0, newline));
    throw ValueError(std::string(message) + ": line " + std::to_string(line) + " column " + std::to_string(column) +
                     " (char " + std::to_string(chars) + ")");
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string json_dumps(const Value& v, const JsonOptions& options) {
  std::string out;
  JsonWriter(options, out).write(v, 0);
  return out;
}

std::string json_dumps(const Value& v, const JsonOptions& options, const JsonEntries& in_place) {
  std::string out;
  JsonWriter(options, out, &in_place).write(v, 0);
  return out;
}

void json_dumps_streamed(const Value& v, const JsonOptions& options, const JsonEntries& in_place,
                         const std::function<void(std::string_view)>& write) {
  std::string out;
  JsonWriter(options, out, &in_place, &write).write(v, 0);
  write(out);
}

Value json_loads(std::string_view text) { return JsonReader(text).read_document(); }

}  // namespace zolmo::host
