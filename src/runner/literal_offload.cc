#include "runner/literal_offload.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <unordered_map>
#include <vector>

#include "host/errors.h"
#include "host/files.h"
#include "host/json.h"
#include "host/literal.h"
#include "host/number_text.h"
#include "host/text.h"
#include "host/value.h"
#include "support/solution_loop.h"

namespace zolmo::runner {

namespace {

namespace fs = std::filesystem;
using host::Value;

// The generator's matrix triplets and column vectors. Its scripts read them only as
// arguments of csr_matrix and linprog, which convert a list and an array of the same dtype
// alike, so these may be loaded as arrays when the script reads them nowhere else.
constexpr std::string_view kArrayNames[] = {"A_eq_rows", "A_eq_cols", "A_eq_data", "A_ub_rows",  "A_ub_cols",
                                            "A_ub_data", "c",         "bounds",    "integrality"};
constexpr std::size_t kArrayNameCount = std::size(kArrayNames);
// The statements that hand those vectors over, as the generator starts them.
constexpr std::string_view kHandoverStarts[] = {"A_eq = csr_matrix(", "A_ub = csr_matrix(", "res = linprog(",
                                                kTrustedAnswerCall};

// What the runner's version has in place of the matrix script's solution loop
// (kSolutionLoop), the loop's other lines left empty.
constexpr std::string_view kSolutionCall = "solution = _offload_solution(var_names, res.x, _shown)";
// The one statement besides the loop that may name the loop's dict: storing it in the
// results record.
constexpr std::string_view kSolutionStore = "['solution'] = solution";
// How often the loop itself names the dict.
constexpr std::size_t kSolutionLoopReads = 2;

// Names through which a script reaches its variables by their text: where one appears, no
// literal counts as unread.
constexpr std::string_view kNamespaceAccess[] = {"globals", "locals", "vars", "eval", "exec", "dir",
                                                 "_getframe", "currentframe", "f_globals", "f_locals"};

// The runner's helpers for tagged JSON, column names and the solution, defined by the
// prologue in a namespace of their own: the script's globals hold the model's names, which
// may be those of built-ins the helpers call (a parameter `type` or `open`). The names are
// mapped from their files and read one at a time, as the loop's prints need them; the
// solution is printed as the loop prints it (names through the script's own _shown, which
// only a name with a character to escape needs), and stands for the loop's dict (the runner
// writes its values alone, or the dict when it lands elsewhere). Anything but a float64
// vector as long as the names takes the loop as it was. Every JSON object of a tagged file
// is a tuple {"t": items} or a dict {"d": [[key, value], ...]}, so the hook sees nothing
// else.
constexpr const char* kHelpers = R"PY(import mmap as _offload_mmap
def _offload_untag(pairs):
    return tuple(pairs[0][1]) if pairs[0][0] == 't' else dict(pairs[0][1])
class _OffloadNames:
    def __init__(self, texts, starts):
        self.starts = _offload_np.memmap(starts, dtype=_offload_np.int64, mode='r')
        with open(texts, 'rb') as f:
            size = _offload_path.Path(texts).stat().st_size
            self.texts = _offload_mmap.mmap(f.fileno(), 0, access=_offload_mmap.ACCESS_READ) if size else b''
    def __len__(self):
        return len(self.starts) - 1
    def __getitem__(self, i):
        n = len(self.starts) - 1
        if i < 0:
            i += n
        if not 0 <= i < n:
            raise IndexError('list index out of range')
        return self.texts[self.starts[i]:self.starts[i + 1]].decode()
class _OffloadSolution:
    def __init__(self, names, x):
        self.names = names
        self.x = x
    def _offload_dict(self):
        names, x = self.names, self.x
        return {names[i]: x[i] for i in range(len(x))}
def _offload_mapped(path, dtype):
    try:
        if _offload_path.Path(path).stat().st_size:
            return _offload_np.memmap(path, dtype=dtype, mode='c')
    except (OSError, ValueError):
        pass
    return _offload_np.fromfile(path, dtype=dtype)
def _offload_csr(data, rows, cols, shape):
    from scipy.sparse import csr_matrix
    n_rows, n_cols = shape
    if (len(rows) and len(rows) == len(cols) == len(data) and rows.dtype == _offload_np.int64
            and cols.dtype == _offload_np.int64 and data.dtype == _offload_np.float64 and n_rows * n_cols < 2 ** 62
            and rows[0] >= 0 and rows[-1] < n_rows and cols.min() >= 0 and cols.max() < n_cols):
        places = rows * n_cols + cols
        if (places[1:] > places[:-1]).all():
            starts = _offload_np.zeros(n_rows + 1, dtype=_offload_np.int64)
            _offload_np.cumsum(_offload_np.bincount(rows, minlength=n_rows), out=starts[1:])
            return csr_matrix((data, cols, starts), shape=shape)
    return csr_matrix((data, (rows, cols)), shape=shape)
def _offload_solution(names, x, _shown):
    if type(x) is not _offload_np.ndarray or x.ndim != 1 or x.dtype != _offload_np.float64 or len(x) != len(names):
        solution = {}
        for i, name in enumerate(names):
            solution[name] = x[i]
            if abs(x[i]) > 1e-8:
                print(f'{_shown(name)}: {x[i]}')
        return solution
    shown = _offload_np.flatnonzero(_offload_np.abs(x) > 1e-8)
    if len(shown):
        text = '\n'.join([f'{names[i]}: {x[i]}' for i in shown])
        if not text.replace('\n', '').isprintable():
            text = '\n'.join([f'{_shown(names[i])}: {x[i]}' for i in shown])
        print(text)
    return _OffloadSolution(names, x)
)PY";

// Written once, in front of the first line that needs it; it calls exec through the module
// of built-ins, which no model name rebinds.
const std::string& prologue() {
  static const std::string text =
      "import builtins as _offload_builtins, numpy as _offload_np, json as _offload_json, pathlib as _offload_path; "
      "_offload_helpers = {'_offload_np': _offload_np, '_offload_path': _offload_path}; _offload_builtins.exec(" +
      host::repr(Value(kHelpers)) +
      ", _offload_helpers); _offload_untag, _OffloadNames, _offload_solution, _offload_csr, _offload_mapped = "
      "_offload_helpers['_offload_untag'], _offload_helpers['_OffloadNames'], _offload_helpers['_offload_solution'], "
      "_offload_helpers['_offload_csr'], _offload_helpers['_offload_mapped']; ";
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

// r, u, b, f and their two-letter combinations, in either case.
bool is_string_prefix(std::string_view word) {
  if (word.empty() || word.size() > 2) return false;
  std::string lower;
  for (char c : word) lower += static_cast<char>(c | 0x20);
  for (std::string_view prefix : {"r", "u", "b", "f", "br", "rb", "fr", "rf"})
    if (lower == prefix) return true;
  return false;
}

// The part of Python's tokenizer that tells where statements start: strings (triple-quoted
// ones, and single-quoted ones joined by a backslash, span lines), brackets and explicit
// line joins. Passes the names it meets outside strings and comments to `on_name`, and the
// words inside f-strings, whose replacement fields are code.
class LineLexer {
 public:
  // No statement is open: the next line starts one.
  bool between_statements() const { return depth_ == 0 && !string_ && !joined_; }

  template <class OnName>
  void scan(std::string_view line, OnName&& on_name) {
    joined_ = false;
    const std::size_t n = line.size();
    std::size_t i = string_ ? scan_string(line, 0, on_name) : 0;
    while (i < n) {
      const char ch = line[i];
      if (ch == '#') return;
      if (ch == '\\') {
        joined_ = i + 1 == n;
        ++i;
      } else if (ch == '\'' || ch == '"') {
        i = open_string(line, i, false, on_name);
      } else if (is_name_start(ch)) {
        const std::size_t end = name_end(line, i);
        const std::string_view word = line.substr(i, end - i);
        if (end < n && (line[end] == '\'' || line[end] == '"') && is_string_prefix(word)) {
          i = open_string(line, end, word.find_first_of("fF") != std::string_view::npos, on_name);
        } else {
          on_name(word);
          i = end;
        }
      } else if (is_digit(ch)) {
        // A number's letters (1e5, 0x1f, 2j) are no names.
        while (i < n && (is_name_char(line[i]) || line[i] == '.')) ++i;
      } else {
        if (ch == '(' || ch == '[' || ch == '{') ++depth_;
        if ((ch == ')' || ch == ']' || ch == '}') && depth_ > 0) --depth_;
        ++i;
      }
    }
  }

 private:
  struct OpenString {
    char quote;
    bool triple;
    bool formatted;
  };

  static std::size_t name_end(std::string_view line, std::size_t i) {
    while (i < line.size() && is_name_char(line[i])) ++i;
    return i;
  }

  template <class OnName>
  std::size_t open_string(std::string_view line, std::size_t quote_at, bool formatted, OnName& on_name) {
    const char quote = line[quote_at];
    const bool triple = line.substr(quote_at, 3) == std::string(3, quote);
    string_ = OpenString{quote, triple, formatted};
    return scan_string(line, quote_at + (triple ? 3 : 1), on_name);
  }

  // The position after the open string's closing quote, or the line's end with the string
  // still open (triple-quoted, or joined by a final backslash) or given up (a single-quoted
  // string cannot end its line).
  template <class OnName>
  std::size_t scan_string(std::string_view line, std::size_t i, OnName& on_name) {
    const OpenString open = *string_;
    const std::size_t n = line.size();
    while (i < n) {
      const char ch = line[i];
      if (ch == '\\') {
        if (i + 1 == n) return n;
        i += 2;
      } else if (ch == open.quote && (!open.triple || line.substr(i, 3) == std::string(3, ch))) {
        string_.reset();
        return i + (open.triple ? 3 : 1);
      } else if (open.formatted && is_name_start(ch)) {
        const std::size_t end = name_end(line, i);
        on_name(line.substr(i, end - i));
        i = end;
      } else {
        ++i;
      }
    }
    if (!open.triple) string_.reset();
    return n;
  }

  int depth_ = 0;
  std::optional<OpenString> string_;
  bool joined_ = false;
};

// Where the value of "name = value" starts, or 0 when `line` is no such assignment. The
// name there is stored, not read.
std::size_t assigned_value_start(std::string_view line) {
  if (line.empty() || !is_name_start(line[0])) return 0;
  std::size_t end = 1;
  while (end < line.size() && is_name_char(line[end])) ++end;
  return line.substr(end, 3) == " = " ? end + 3 : 0;
}

// A display ([...], {...} or (...)) worth a file.
bool is_large_display(std::string_view value, std::size_t min_literal) {
  return !value.empty() && std::string_view("[{(").find(value[0]) != std::string_view::npos &&
         value.size() >= min_literal;
}

bool is_comment_line(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t\f");
  return first != std::string_view::npos && line[first] == '#';
}

bool is_handover(std::string_view line) {
  const std::string_view code = host::lstrip(line);
  for (std::string_view start : kHandoverStarts)
    if (code.starts_with(start)) return true;
  return false;
}

std::optional<std::size_t> array_name_index(std::string_view word) {
  for (std::size_t k = 0; k < kArrayNameCount; ++k)
    if (word == kArrayNames[k]) return k;
  return std::nullopt;
}

// ---- reading literals ----

// Decimal ints of up to 18 digits cannot overflow an int64.
constexpr std::size_t kSafeIntDigits = 18;
// Integers of up to 15 digits are exact doubles, and so are the powers of ten up to 1e22.
constexpr std::size_t kExactDigits = 15;
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Reads the literal forms a generated script spells its large values in, fast and without
// host values: lists of plain numbers, lists of [lower, upper] pairs, and literals JSON can
// spell (lists, dicts with text keys, text, numbers, True, False, None) turned into JSON
// text. Each reader takes the whole literal or nothing; what they refuse goes to the host's
// literal reader.
class LiteralScanner {
 public:
  struct Number {
    std::string_view text;  // as spelled
    bool is_float = false;
    std::int64_t integer = 0;
    double real = 0.0;
  };

  explicit LiteralScanner(std::string_view text) : text_(text) {}

  // [n, n, ...] of plain ints and floats, each handed to `put`, which may refuse it.
  template <class Put>
  bool number_list(Put&& put) {
    return list([&] {
      Number n;
      return number(n) && put(n);
    });
  }

  // [[lower, upper], ...] of plain numbers and None, each side handed to `put`, None as NaN.
  template <class Put>
  bool bound_pairs(Put&& put) {
    return list([&] {
      std::size_t count = 0;
      const bool ok = list([&] {
        Number n;
        if (take_word("None"))
          n.real = std::numeric_limits<double>::quiet_NaN();
        else if (!number(n))
          return false;
        put(n.real);
        return ++count <= 2;
      });
      return ok && count == 2;
    });
  }

  // [text, text, ...] of texts written without escapes or control characters, each handed
  // to `put` as it stands between its quotes.
  template <class Put>
  bool plain_text_list(Put&& put) {
    return list([&] {
      skip_spaces();
      if (pos_ >= text_.size() || (text_[pos_] != '\'' && text_[pos_] != '"')) return false;
      const char quote = text_[pos_];
      const std::size_t from = pos_ + 1;
      std::size_t end = from;
      for (; end < text_.size() && text_[end] != quote; ++end) {
        if (text_[end] == '\\' || static_cast<unsigned char>(text_[end]) < 0x20) return false;
      }
      if (end >= text_.size()) return false;
      pos_ = end + 1;
      if (!at_value_end()) return false;
      put(text_.substr(from, end - from));
      return true;
    });
  }

  // The literal as JSON text that json.loads reads into an equal value of the same kinds.
  bool json(std::string& out) { return json_value(out) && at_end(); }

  // Only spaces may follow the literal.
  bool at_end() {
    skip_spaces();
    return pos_ == text_.size();
  }

 private:

  void skip_spaces() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  bool take(char c) {
    skip_spaces();
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // `c` at pos_, without spaces before it.
  bool take_here(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool take_word(std::string_view word) {
    skip_spaces();
    if (text_.substr(pos_, word.size()) != word) return false;
    const std::size_t end = pos_ + word.size();
    if (end < text_.size() && is_name_char(text_[end])) return false;
    pos_ = end;
    return true;
  }

  // "[" item ("," item)* [","] "]", the whole of the literal when at the top.
  template <class Item>
  bool list(Item&& item) {
    const bool top = pos_ == 0;
    if (!take('[')) return false;
    for (;;) {
      skip_spaces();
      if (take_here(']')) break;
      if (!item()) return false;
      skip_spaces();
      if (take_here(',')) continue;
      if (take_here(']')) break;
      return false;
    }
    return !top || at_end();
  }

  // A plain number at pos_: an optional minus, digits with an optional point and exponent,
  // followed by no name character or point (1j, 1_0 and 1.2.3 are no plain numbers).
  bool number(Number& n) {
    const std::size_t size = text_.size();
    const std::size_t start = pos_;
    std::size_t i = pos_;
    const bool negative = i < size && text_[i] == '-';
    if (negative) ++i;
    std::uint64_t mantissa = 0;  // wraps beyond 19 digits, where it is not used
    std::size_t whole = 0;
    std::size_t fraction = 0;
    for (; i < size && is_digit(text_[i]); ++i, ++whole) mantissa = mantissa * 10 + (text_[i] - '0');
    n.is_float = false;
    if (i < size && text_[i] == '.') {
      n.is_float = true;
      for (++i; i < size && is_digit(text_[i]); ++i, ++fraction) mantissa = mantissa * 10 + (text_[i] - '0');
    }
    bool exponent = false;
    if (i < size && (text_[i] == 'e' || text_[i] == 'E')) {
      n.is_float = exponent = true;
      ++i;
      if (i < size && (text_[i] == '+' || text_[i] == '-')) ++i;
      while (i < size && is_digit(text_[i])) ++i;
    }
    if (i < size && (is_name_char(text_[i]) || text_[i] == '.')) return false;
    n.text = text_.substr(start, i - start);
    pos_ = i;
    const std::string_view digits = n.text.substr(negative ? 1 : 0);
    if (!n.is_float) {
      if (whole == 0 || (whole > 1 && digits[0] == '0')) return false;
      if (whole <= kSafeIntDigits) {
        n.integer = negative ? -static_cast<std::int64_t>(mantissa) : static_cast<std::int64_t>(mantissa);
      } else {
        try {
          n.integer = host::number_text::decimal_to_int(digits, negative);
        } catch (const host::OverflowError&) {
          return false;
        }
      }
      n.real = static_cast<double>(n.integer);
      return true;
    }
    // Most floats of a script have few digits and no exponent: the digits as an integer and
    // the power of ten below them are both exact doubles, so one division, correctly
    // rounded, gives the double nearest to the text. Other floats go to the host's reader.
    const std::size_t count = whole + fraction;
    if (!exponent && count > 0 && count <= kExactDigits && fraction < std::size(kExactPowersOfTen)) {
      n.real = static_cast<double>(mantissa) / kExactPowersOfTen[fraction];
    } else if (host::number_text::is_decimal_float(digits)) {
      n.real = host::number_text::decimal_to_double(digits);
    } else {
      return false;
    }
    if (negative) n.real = -n.real;
    return true;
  }

  bool json_value(std::string& out) {
    skip_spaces();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '[') return json_list(out);
    if (c == '{') return json_dict(out);
    if (c == '\'' || c == '"') return json_string(out);
    if (c == '-' || is_digit(c)) return json_number(out);
    for (auto [word, json] : {std::pair{"True", "true"}, {"False", "false"}, {"None", "null"}}) {
      if (take_word(word)) {
        out += json;
        return true;
      }
    }
    return false;
  }

  bool json_list(std::string& out) {
    return json_items('[', ']', out, [this](std::string& text) { return json_value(text); });
  }

  bool json_dict(std::string& out) {
    return json_items('{', '}', out, [this](std::string& text) {
      skip_spaces();
      if (pos_ >= text_.size() || (text_[pos_] != '\'' && text_[pos_] != '"')) return false;
      if (!json_string(text) || !take(':')) return false;
      text += ": ";
      return json_value(text);
    });
  }

  // The items of a list or dict between `open` and `close`, separated by commas, a trailing
  // comma allowed; `item` reads one.
  template <class ReadItem>
  bool json_items(char open, char close, std::string& out, ReadItem&& item) {
    take(open);
    out += open;
    bool first = true;
    while (!take(close)) {
      if (!first && !take(',')) return false;
      if (!first && take(close)) break;
      if (!first) out += ", ";
      first = false;
      if (!item(out)) return false;
    }
    out += close;
    return true;
  }

  // A text without escapes or control characters is copied between double quotes; any
  // other goes through the host's readers of literals and writers of JSON.
  bool json_string(std::string& out) {
    const char quote = text_[pos_];
    std::size_t end = pos_ + 1;
    bool plain = true;
    for (; end < text_.size() && text_[end] != quote; ++end) {
      const char ch = text_[end];
      if (ch == '\\') {
        plain = false;
        ++end;
      } else if (static_cast<unsigned char>(ch) < 0x20 || ch == '"') {
        plain = false;
      }
    }
    if (end >= text_.size()) return false;
    const std::string_view literal = text_.substr(pos_, end + 1 - pos_);
    if (plain) {
      out.append("\"").append(literal.substr(1, literal.size() - 2)).append("\"");
    } else {
      try {
        out += host::json_dumps(host::literal_eval(literal));
      } catch (const host::Exception&) {
        return false;
      }
    }
    pos_ = end + 1;
    return at_value_end();
  }

  bool json_number(std::string& out) {
    Number n;
    if (!number(n) || !is_json_number(n.text)) return false;
    out += n.text;
    return true;
  }

  // JSON's numbers are a subset of the script's: no leading zeros, digits on both sides of
  // a point.
  static bool is_json_number(std::string_view text) {
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    auto digits = [&] {
      const std::size_t from = i;
      while (i < text.size() && is_digit(text[i])) ++i;
      return i - from;
    };
    const std::size_t first = i;
    const std::size_t whole = digits();
    if (whole == 0 || (whole > 1 && text[first] == '0')) return false;
    if (i < text.size() && text[i] == '.') {
      ++i;
      if (digits() == 0) return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
      if (digits() == 0) return false;
    }
    return i == text.size();
  }

  // Adjacent texts join into one in the script ('a' 'b'); JSON has no such form.
  bool at_value_end() {
    skip_spaces();
    return pos_ == text_.size() || std::string_view(",:]}").find(text_[pos_]) != std::string_view::npos;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Any tuple, or any dict key other than text: JSON alone would give lists and text keys.
bool needs_tags(const Value& v) {
  if (v.is_tuple()) return true;
  if (v.is_list()) {
    for (const Value& item : v.items())
      if (needs_tags(item)) return true;
  }
  if (v.is_dict()) {
    for (const host::Dict::Entry& e : v.as_dict())
      if (!e.key.is_str() || needs_tags(e.value)) return true;
  }
  return false;
}

// JSON of a host value; with `tagged`, tuples as {"t": items} and dicts as
// {"d": [[key, value], ...]}.
void append_json(std::string& out, const Value& v, bool tagged) {
  auto append_items = [&](const host::Items& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out += ", ";
      append_json(out, items[i], tagged);
    }
    out += ']';
  };
  if (v.is_list()) {
    append_items(v.items());
  } else if (v.is_tuple()) {
    out += "{\"t\": ";
    append_items(v.items());
    out += '}';
  } else if (v.is_dict()) {
    out += tagged ? "{\"d\": [" : "{";
    bool first = true;
    for (const host::Dict::Entry& e : v.as_dict()) {
      if (!first) out += ", ";
      first = false;
      out += tagged ? "[" : "";
      append_json(out, e.key, tagged);
      out += tagged ? ", " : ": ";
      append_json(out, e.value, tagged);
      out += tagged ? "]" : "";
    }
    out += tagged ? "]}" : "}";
  } else {
    out += host::json_dumps(v);
  }
}

// ---- files and loads ----

// Writes a file's chunks on a thread of its own, in the order handed over, while the next
// ones are made: copying the hundreds of megabytes of a model with millions of columns into
// the file system's cache takes the kernel a tenth of a second. The first write that fails
// is kept, and the chunks after it are dropped.
class ChunkWriter {
 public:
  explicit ChunkWriter(int fd) : fd_(fd), thread_([this] { write_chunks(); }) {}
  ~ChunkWriter() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_one();
  }
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // Takes the bytes of `chunk`, which comes back empty to be filled again; 0, or the errno
  // of a write that failed.
  int hand_over(std::string& chunk) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return pending_.size() < kInFlight || failure_; });
    if (failure_) return failure_;
    std::string next;
    if (!spares_.empty()) {
      next = std::move(spares_.back());
      spares_.pop_back();
    }
    pending_.push_back(std::exchange(chunk, std::move(next)));
    ready_.notify_one();
    return 0;
  }
  // Waits for every chunk handed over; 0, or the errno of the first write that failed.
  int wait() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return (pending_.empty() && !writing_) || failure_; });
    return failure_;
  }

 private:
  // Enough to keep the thread busy, little against a chunk's worth of file.
  static constexpr std::size_t kInFlight = 4;

  void write_chunks() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      if (pending_.empty()) return;
      std::string chunk = std::move(pending_.front());
      pending_.pop_front();
      writing_ = true;
      lock.unlock();
      const int failure = host::write_all(fd_, chunk);
      chunk.clear();
      lock.lock();
      writing_ = false;
      if (failure && !failure_) failure_ = failure;
      if (failure_) pending_.clear();
      spares_.push_back(std::move(chunk));
      room_.notify_all();
    }
  }

  const int fd_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a chunk to write, or the end
  std::condition_variable room_;   // a chunk written
  std::deque<std::string> pending_;
  std::vector<std::string> spares_;
  bool writing_ = false;
  bool stopping_ = false;
  int failure_ = 0;
  std::jthread thread_;  // last: it starts once the rest is in place, and is joined first
};

// A file written through a buffer, created with the first bytes that leave the buffer, so
// that a reader that gives up early leaves no file behind. A file of more than one buffer
// is written on a thread of its own (ChunkWriter). A write that fails (a full disk, a file
// size limit) stops the run with the next buffer, saying why.
class BinaryFile {
 public:
  explicit BinaryFile(fs::path path) : path_(std::move(path)) { buffer_.reserve(kChunk); }
  BinaryFile(BinaryFile&& other) noexcept
      : path_(std::move(other.path_)),
        fd_(std::exchange(other.fd_, -1)),
        buffer_(std::move(other.buffer_)),
        written_(other.written_),
        writer_(std::move(other.writer_)) {}
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;
  BinaryFile& operator=(BinaryFile&&) = delete;
  ~BinaryFile() {
    writer_.reset();
    if (fd_ >= 0) ::close(fd_);
  }

  template <class T>
  void put(T value) {
    put_bytes({reinterpret_cast<const char*>(&value), sizeof value});
  }
  template <class T>
  void put_all(const T* values, std::size_t count) {
    put_bytes({reinterpret_cast<const char*>(values), count * sizeof *values});
  }
  void put_bytes(std::string_view bytes) {
    written_ += bytes.size();
    // A piece of a chunk or more (a million column names) goes out as it is, not copied.
    if (bytes.size() >= kChunk) {
      flush();
      wait_for_writer();
      write_out(bytes);
      return;
    }
    buffer_.append(bytes);
    if (buffer_.size() >= kChunk) flush();
  }
  std::size_t written() const { return written_; }
  const fs::path& path() const { return path_; }
  void finish() {
    if (writer_) {
      flush();
      wait_for_writer();
      writer_.reset();
    }
    write_out(buffer_);
    buffer_.clear();
    if (fd_ < 0) open();
    if (::close(std::exchange(fd_, -1)) != 0) raise_unwritable(errno);
  }

 private:
  static constexpr std::size_t kChunk = 1 << 20;

  void open() {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) raise_unwritable(errno);
  }
  // Hands the buffer to the writer, started with the first one.
  void flush() {
    if (buffer_.empty()) return;
    if (!writer_) {
      if (fd_ < 0) open();
      writer_ = std::make_unique<ChunkWriter>(fd_);
    }
    if (int failure = writer_->hand_over(buffer_)) raise_unwritable(failure);
    buffer_.reserve(kChunk);
  }
  void wait_for_writer() {
    if (!writer_) return;
    if (int failure = writer_->wait()) raise_unwritable(failure);
  }
  void write_out(std::string_view bytes) {
    if (bytes.empty()) return;
    if (fd_ < 0) open();
    if (int failure = host::write_all(fd_, bytes)) raise_unwritable(failure);
  }
  [[noreturn]] void raise_unwritable(int error) const {
    throw host::RuntimeError("Cannot write the script's data to " + path_.string() + ": " + std::strerror(error));
  }

  fs::path path_;
  int fd_ = -1;
  std::string buffer_;
  std::size_t written_ = 0;
  std::unique_ptr<ChunkWriter> writer_;
};

// A literal written to a file, and how to read it back. Column names take two files: the
// texts, and where each starts.
struct Offload {
  enum class Form : std::uint8_t { Ints, Floats, MixedNumbers, BoundPairs, Json, TaggedJson, Names };
  Form form;
  fs::path path;
  fs::path starts;  // Names
};

// Column names written to their two files as they come: the texts joined, and where each
// begins (a first 0 included). A million names would otherwise grow a text and a list in
// memory, copied at every doubling, only to be written out at the end.
class NamesFiles {
 public:
  NamesFiles(fs::path texts, fs::path starts) : texts_(std::move(texts)), starts_(std::move(starts)) {
    starts_.put(std::int64_t{0});
  }
  // The next names, the i-th ending at ends[i] in `texts`.
  void add(std::string_view texts, std::span<const std::size_t> ends) {
    const auto before = static_cast<std::int64_t>(texts_.written());
    texts_.put_bytes(texts);
    starts_scratch_.resize(ends.size());
    for (std::size_t i = 0; i < ends.size(); ++i) starts_scratch_[i] = before + static_cast<std::int64_t>(ends[i]);
    starts_.put_all(starts_scratch_.data(), starts_scratch_.size());
  }
  Offload finish() {
    texts_.finish();
    starts_.finish();
    return Offload{Offload::Form::Names, texts_.path(), starts_.path()};
  }

 private:
  BinaryFile texts_;
  BinaryFile starts_;
  std::vector<std::int64_t> starts_scratch_;
};

// Writes the files of one script and spells the loads that read them.
class Offloader {
 public:
  explicit Offloader(const fs::path& dir) : dir_(dir) {}

  // The file of `literal`, or nullopt when it stays in the text. `name` "bounds" is read as
  // [lower, upper] pairs first.
  std::optional<Offload> offload(std::string_view name, std::string_view literal) {
    if (std::optional<Offload> numbers = number_list_offload(literal)) return numbers;
    if (name == "bounds") {
      const fs::path path = next_path(".bin");
      BinaryFile file(path);
      if (LiteralScanner(literal).bound_pairs([&](double side) { file.put(side); }) && file.written()) {
        file.finish();
        return Offload{Offload::Form::BoundPairs, path, {}};
      }
    }
    return json_offload(literal);
  }

  // A file for a list handed over as values.
  fs::path list_path() { return next_path(".bin"); }

  // The files of column names, written as the names come.
  NamesFiles names_files() {
    fs::path texts = next_path(".names");
    return NamesFiles(std::move(texts), next_path(".starts"));
  }

  // The files of column names, already read from their literal.
  Offload names_offload(const ColumnNames& names) {
    NamesFiles files = names_files();
    for (std::size_t i = 0; i < names.size(); ++i) files.add(names[i], std::array{names[i].size()});
    return files.finish();
  }

  // The expression that loads `file` as the literal's value, or as an array when
  // `as_array`. A mix of ints and floats and [lower, upper] pairs are arrays only: as a
  // list they are read again from `literal`, through JSON. Pairs handed over as values have
  // no literal: their list is the array's, each NaN back to the None it stands for (and
  // whole bounds as floats; the generator's scripts read their bounds as an array only).
  // Column names load as an object that reads one name at a time when `as_array`, else as
  // the list.
  // An array, which only csr_matrix and the solver's calls read (each converting it once), is
  // mapped from its file rather than read: a read copied its tens of megabytes into memory
  // the kernel cleared for them first. An empty file, or one the file system cannot map, is
  // read as before.
  std::optional<std::string> load(const Offload& file, std::string_view literal, bool as_array) {
    const auto array = [&file, as_array](const char* dtype) {
      if (!as_array) return array_load(file.path, dtype) + ".tolist()";
      return "_offload_mapped(" + path_text(file.path) + ", _offload_np." + dtype + ")";
    };
    switch (file.form) {
      case Offload::Form::Ints:
        return array("int64");
      case Offload::Form::Floats:
        return array("float64");
      case Offload::Form::MixedNumbers:
        if (as_array) return array("float64");
        break;
      case Offload::Form::BoundPairs: {
        if (as_array) return array("float64") + ".reshape(-1, 2)";
        const std::string pairs = array_load(file.path, "float64") + ".reshape(-1, 2)";
        if (literal.empty()) return "[[None if _b != _b else _b for _b in _pair] for _pair in " + pairs + ".tolist()]";
        break;
      }
      case Offload::Form::Json:
      case Offload::Form::TaggedJson:
        return json_load(file);
      case Offload::Form::Names: {
        const std::string names = "_OffloadNames(" + path_text(file.path) + ", " + path_text(file.starts) + ")";
        return as_array ? names : "list(" + names + ")";
      }
    }
    const std::optional<Offload> json = json_offload(literal);
    if (!json) return std::nullopt;
    return json_load(*json);
  }

 private:
  std::optional<Offload> json_offload(std::string_view literal) {
    std::string text;
    text.reserve(literal.size());
    if (LiteralScanner(literal).json(text)) return Offload{Offload::Form::Json, write(text, ".json"), {}};
    Value value;
    try {
      value = host::literal_eval(literal);
    } catch (const host::Exception&) {
      return std::nullopt;
    }
    const bool tagged = needs_tags(value);
    text.clear();
    append_json(text, value, tagged);
    return Offload{tagged ? Offload::Form::TaggedJson : Offload::Form::Json, write(text, ".json"), {}};
  }

  static std::string json_load(const Offload& file) {
    return "_offload_json.loads(_offload_path.Path(" + path_text(file.path) + ").read_bytes()" +
           (file.form == Offload::Form::TaggedJson ? ", object_pairs_hook=_offload_untag)" : ")");
  }

  static std::string array_load(const fs::path& path, const char* dtype) {
    return "_offload_np.fromfile(" + path_text(path) + ", dtype=_offload_np." + dtype + ")";
  }

  static std::string path_text(const fs::path& path) { return host::repr(Value(path.string())); }

  fs::path next_path(const char* extension) { return dir_ / ("literal-" + std::to_string(++count_) + extension); }

  fs::path write(std::string_view bytes, const char* extension) {
    const fs::path path = next_path(extension);
    BinaryFile file(path);
    file.put_bytes(bytes);
    file.finish();
    return path;
  }

  // A list of plain numbers is read as ints until a float turns up, then read again as
  // floats: most lists are one or the other, and neither needs a copy in memory.
  std::optional<Offload> number_list_offload(std::string_view literal) {
    const fs::path path = next_path(".bin");
    bool only_ints = true;
    {
      BinaryFile file(path);
      const bool read = LiteralScanner(literal).number_list([&](const LiteralScanner::Number& n) {
        if (n.is_float) return only_ints = false;
        file.put(n.integer);
        return true;
      });
      if (read) {
        file.finish();
        // An empty list converts to float64, as NumPy converts [].
        return Offload{file.written() ? Offload::Form::Ints : Offload::Form::Floats, path, {}};
      }
    }
    if (only_ints) return std::nullopt;
    BinaryFile file(path);
    bool any_int = false;
    if (!LiteralScanner(literal).number_list([&](const LiteralScanner::Number& n) {
          any_int = any_int || !n.is_float;
          file.put(n.real);
          return true;
        }))
      return std::nullopt;
    file.finish();
    return Offload{any_int ? Offload::Form::MixedNumbers : Offload::Form::Floats, path, {}};
  }

  fs::path dir_;
  std::size_t count_ = 0;
};

// ---- the script's lines ----

// How often a name appears in the script's code (the targets of top-level assignments
// aside), and how often outside the statements that hand the generator's vectors over.
struct NameReads {
  std::size_t anywhere = 0;
  std::size_t outside_handover = 0;
  std::size_t in_answer_check = 0;  // in the call of the script's answer check
};

// A large literal of the script, written to a file when its line arrived.
struct OffloadedLine {
  std::string name;
  std::size_t line_start;  // in the text without literals
  std::size_t literal_at;  // where its load goes
  std::optional<Offload> file;  // none yet for a literal that waits for the script's end
  std::string literal;  // kept for the forms that are read again as a list, and while it waits
  std::function<std::string()> render;  // of a literal that waits unwritten
};

// The solution loop, where it lies in the text without literals.
struct SolutionLoop {
  std::size_t matched = 0;  // lines of the loop in progress
  std::string indent;
  std::size_t candidate_start = 0;
  std::size_t start = 0;  // of the loop found, after its indentation
  std::size_t end = 0;    // after its last line's text
  std::size_t found = 0;
  std::size_t index_reads = 0;  // of the loop's variables, up to its end
};

// A change to the text without literals: [begin, end) replaced by `text`, and the prologue
// in front of `prologue_at` when the change needs it and none came before.
struct Edit {
  std::size_t begin;
  std::size_t end;
  std::size_t prologue_at;
  std::string text;
  bool needs_prologue;
  bool loads_array = false;  // the literal of `name` becomes a NumPy array
  std::string name = {};
};

bool is_identifier(std::string_view word) {
  return !word.empty() && is_name_start(word[0]) && std::all_of(word.begin(), word.end(), is_name_char);
}

// The call in the loop's place, on as many lines as the loop, so that every line keeps its
// number.
std::string solution_call_lines() {
  return std::string(kSolutionCall) + std::string(std::size(kSolutionLoop) - 1, '\n');
}

// "record['solution'] = solution"
bool stores_solution(std::string_view code) {
  return code.ends_with(kSolutionStore) && is_identifier(code.substr(0, code.size() - kSolutionStore.size()));
}

}  // namespace

// The script's lines as they arrive, with what the runner's version needs to know of them;
// long lists may arrive as values, each the literal of the line in progress.
class LiteralOffloader::Lines : public ListValues {
 public:
  Lines(const fs::path& dir, std::size_t min_literal) : offloader_(dir), min_literal_(min_literal) {}

  // A list is taken as values where its text would have been offloaded: the whole value of
  // a top-level "name = " line, long enough; column names only as var_names.
  bool open(Kind kind, std::size_t count) override {
    if (list_ || listed_ || !lexer_.between_statements() || pending_.empty() ||
        assigned_value_start(pending_) != pending_.size() || count * kLeastItemChars < min_literal_) {
      return false;
    }
    if (kind == Kind::Names && pending_ != "var_names = ") return false;
    if (kind == Kind::BoundPairs && pending_ != "bounds = ") return false;
    list_.emplace(kind, count, pending_.size());
    if (kind == Kind::Names)
      list_->names.emplace(offloader_.names_files());
    else
      list_->file.emplace(offloader_.list_path());
    return true;
  }
  void ints(const std::int64_t* values, std::size_t count) override { list_->file->put_all(values, count); }
  void floats(const double* values, std::size_t count) override { list_->file->put_all(values, count); }
  void names(std::string_view texts, std::span<const std::size_t> ends) override { list_->names->add(texts, ends); }
  void close() override {
    OpenList& list = *list_;
    if (list.kind == Kind::Names) {
      listed_ = list.names->finish();
      columns_.emplace(listed_->path, listed_->starts);
    } else {
      list.file->finish();
      // No items read as float64, as NumPy converts [].
      const bool ints = list.kind == Kind::Ints && list.count > 0;
      const Offload::Form form = list.kind == Kind::BoundPairs ? Offload::Form::BoundPairs
                                 : ints                        ? Offload::Form::Ints
                                                               : Offload::Form::Floats;
      listed_ = Offload{form, list.file->path(), {}};
    }
    listed_line_size_ = list.line_size;
    list_.reset();
  }
  bool drops_comments() const override { return true; }
  void free_after_hand_over(std::shared_ptr<void> builder) override { builders_.push_back(std::move(builder)); }

  // Taken where the literal's text would have waited for the script's end (see may_wait):
  // a large literal naming nothing, the whole value of a top-level "name = " line.
  bool defer(std::size_t least_size, std::function<std::string()> literal) override {
    if (list_ || listed_ || deferred_ || !lexer_.between_statements() || pending_.empty() ||
        assigned_value_start(pending_) != pending_.size() || least_size < min_literal_) {
      return false;
    }
    const std::string_view target = std::string_view(pending_).substr(0, pending_.size() - 3);
    if (array_name_index(target) || target == "var_names") return false;
    const std::size_t line_start = out_.size();
    offloaded_.push_back({std::string(target), line_start, line_start + pending_.size(), std::nullopt, {},
                          std::move(literal)});
    out_.append(pending_);
    release_pending();
    deferred_ = true;
    return true;
  }

  void add(std::string_view piece) {
    for (std::size_t end; (end = piece.find('\n')) != std::string_view::npos; piece.remove_prefix(end + 1)) {
      if (pending_.empty() && end == 0 && takes_blank_lines_alike()) {
        // A run of empty lines (a large model's dropped comments) is taken at once.
        const std::size_t run = std::min(piece.find_first_not_of('\n'), piece.size());
        blank_lines(run);
        end = run - 1;
      } else if (pending_.empty()) {
        line(piece.substr(0, end), true);
      } else {
        pending_.append(piece.substr(0, end));
        line(pending_, true);
        release_pending();
      }
    }
    pending_.append(piece);
  }

  OffloadedScript finish() {
    if (!pending_.empty()) line(pending_, false);
    release_pending();
    const bool by_column = hands_solution_back_by_column();
    std::vector<Edit> edits;
    for (const OffloadedLine& entry : offloaded_) edits.push_back(load_edit(entry, by_column));
    add_compressed_row_calls(edits);
    if (by_column) edits.push_back({loop_.start, loop_.end, loop_.start, solution_call_lines(), true});
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    OffloadedScript script;
    script.text = apply(edits);
    if (by_column) script.solution_columns = std::move(columns_);
    script.builders = std::move(builders_);
    end_blank_run();
    script.blank_runs = std::move(blank_runs_);
    return script;
  }

 private:
  static constexpr std::size_t kPendingKept = 1 << 20;

  void release_pending() {
    if (pending_.capacity() > kPendingKept) {
      std::string().swap(pending_);
    } else {
      pending_.clear();
    }
  }

  void line(std::string_view text, bool ends_line) {
    ++line_number_;
    if (listed_) {
      end_blank_run();
      listed_line(text, ends_line);
      return;
    }
    if (deferred_) {
      end_blank_run();
      if (!text.empty()) throw host::RuntimeError("A literal handed over to wait did not end its line");
      deferred_ = false;
      if (ends_line) out_ += '\n';
      return;
    }
    const std::size_t line_start = out_.size();
    const bool fresh = lexer_.between_statements();
    // A large model's dropped comments leave a blank line each: a million of them. A blank
    // line reads no name and breaks the solution loop's run of lines, nothing else.
    if (fresh && text.empty()) {
      loop_.matched = 0;
      blank_line(ends_line);
      return;
    }
    if (fresh && is_comment_line(text)) {
      blank_line(ends_line);
      return;
    }
    end_blank_run();
    const std::size_t start = fresh ? assigned_value_start(text) : 0;
    const std::string_view target = text.substr(0, start ? start - 3 : 0);
    const std::string_view value = text.substr(start);
    if (start && offloaded(text, target, value, line_start)) {
      if (ends_line) out_ += '\n';
      return;
    }
    out_.append(text);
    const bool handover = fresh && is_handover(text);
    if (handover) note_compressible_call(text, line_start);
    const bool answer_check = fresh && host::lstrip(text).starts_with(kTrustedAnswerCall);
    lexer_.scan(value, [this, handover, answer_check](std::string_view word) { note_read(word, handover, answer_check); });
    if (stores_solution(host::lstrip(text))) ++solution_stores_;
    note_solution_loop(text, fresh, line_start);
    if (ends_line) out_ += '\n';
  }

  // Whether each empty line that comes next is a blank line between statements (see line),
  // which changes nothing that decides how the next is taken.
  bool takes_blank_lines_alike() const { return !listed_ && !deferred_ && lexer_.between_statements(); }

  // `count` empty lines, each ended, as line takes them one by one.
  void blank_lines(std::size_t count) {
    loop_.matched = 0;
    extend_blank_run(line_number_ + 1, count);
    line_number_ += count;
  }

  // A blank line between statements, which extends the run of them in progress.
  void blank_line(bool ends_line) {
    if (ends_line) extend_blank_run(line_number_, 1);
  }

  // `count` blank lines from line `first` on, each ended.
  void extend_blank_run(std::size_t first, std::size_t count) {
    out_.append(count, '\n');
    if (blank_run_count_ == 0) blank_run_first_ = first;
    blank_run_count_ += count;
  }

  void end_blank_run() {
    if (blank_run_count_ >= kLongBlankRun) {
      if (!blank_runs_.empty()) blank_runs_ += ' ';
      blank_runs_ += std::to_string(blank_run_first_) + ':' + std::to_string(blank_run_count_);
    }
    blank_run_count_ = 0;
  }

  // The line whose list came as values: "target = " and the file written.
  void listed_line(std::string_view text, bool ends_line) {
    if (text.size() != listed_line_size_) throw host::RuntimeError("A list handed over as values did not end its line");
    const std::size_t line_start = out_.size();
    const std::string_view target = text.substr(0, text.size() - 3);
    if (target == "var_names") ++column_name_assignments_;
    offloaded_.push_back({std::string(target), line_start, line_start + text.size(), std::move(*listed_), {}, {}});
    listed_.reset();
    out_.append(text);
    if (ends_line) out_ += '\n';
  }

  // Writes the literal of "target = value" to a file when it is large (the column names
  // too are read when small); false when the line stays as it is.
  bool offloaded(std::string_view text, std::string_view target, std::string_view value, std::size_t line_start) {
    const bool large = is_large_display(value, min_literal_);
    std::optional<Offload> file;
    if (target == "var_names") {
      ++column_name_assignments_;
      ColumnNames names;
      if (LiteralScanner(value).plain_text_list([&names](std::string_view name) { names.push_back(name); })) {
        if (large) {
          file = offloader_.names_offload(names);
          columns_.emplace(file->path, file->starts);
        } else {
          columns_.emplace(std::move(names));
        }
      }
    }
    if (!large) return false;
    if (!file && may_wait(target, value)) {
      offloaded_.push_back({std::string(target), line_start, line_start + (text.size() - value.size()), std::nullopt,
                            std::string(value), {}});
      out_.append(text.substr(0, text.size() - value.size()));
      return true;
    }
    if (!file) file = offloader_.offload(target, value);
    if (!file) return false;
    const bool read_again = file->form == Offload::Form::MixedNumbers || file->form == Offload::Form::BoundPairs;
    offloaded_.push_back({std::string(target), line_start, line_start + (text.size() - value.size()),
                          std::move(*file), read_again ? std::string(value) : std::string(), {}});
    out_.append(text.substr(0, text.size() - value.size()));
    return true;
  }

  // Whether the literal of `target` waits for the script's end, where the script's reads
  // tell whether it is needed at all (a data table the matrices never read is neither
  // converted nor written). The generator's vectors and names are read or needed at once.
  // Only a whole literal without names waits, so that one left as text after all holds no
  // read the other lines' decisions missed.
  bool may_wait(std::string_view target, std::string_view value) const {
    if (array_name_index(target) || target == "var_names") return false;
    LineLexer probe = lexer_;
    bool names = false;
    probe.scan(value, [&names](std::string_view word) {
      if (word != "True" && word != "False" && word != "None") names = true;
    });
    return !names && probe.between_statements();
  }

  void note_read(std::string_view word, bool handover, bool answer_check) {
    NameReads& reads = reads_[std::string(word)];
    ++reads.anywhere;
    if (!handover) ++reads.outside_handover;
    if (answer_check) ++reads.in_answer_check;
    for (std::string_view access : kNamespaceAccess) {
      if (word == access) namespace_access_ = true;
    }
  }

  std::size_t reads_of(const char* name) const {
    auto found = reads_.find(name);
    return found == reads_.end() ? 0 : found->second.anywhere;
  }

  // Follows the lines of the solution loop; the line's text is already in out_.
  void note_solution_loop(std::string_view text, bool fresh, std::size_t line_start) {
    auto is_loop_line = [&](std::size_t k) {
      return fresh && text.starts_with(loop_.indent) && text.substr(loop_.indent.size()) == kSolutionLoop[k];
    };
    if (loop_.matched > 0) {
      if (is_loop_line(loop_.matched)) {
        if (++loop_.matched < std::size(kSolutionLoop)) return;
        loop_.matched = 0;
        ++loop_.found;
        loop_.start = loop_.candidate_start;
        loop_.end = line_start + text.size();
        loop_.index_reads = reads_of("i") + reads_of("name");
        return;
      }
      loop_.matched = 0;
    }
    if (!fresh || !text.ends_with(kSolutionLoop[0])) return;
    const std::string_view indent = text.substr(0, text.size() - kSolutionLoop[0].size());
    if (indent.find_first_not_of(' ') != std::string_view::npos) return;
    loop_.matched = 1;
    loop_.indent = indent;
    loop_.candidate_start = line_start + indent.size();
  }

  // The loop found once, its column names a plain list assigned once, and nothing but the
  // loop and the answer check (which reads names one at a time, as the loader's object
  // gives them) reading the names, the loop's variables after it, or the dict but the loop
  // and the one statement that stores it in the record.
  bool hands_solution_back_by_column() const {
    const auto names = reads_.find("var_names");
    const std::size_t checked = names == reads_.end() ? 0 : names->second.in_answer_check;
    return loop_.found == 1 && columns_ && column_name_assignments_ == 1 && !namespace_access_ &&
           reads_of("var_names") == 1 + checked && reads_of("solution") == kSolutionLoopReads + 1 &&
           solution_stores_ == 1 && reads_of("i") + reads_of("name") == loop_.index_reads;
  }

  Edit load_edit(const OffloadedLine& entry, bool by_column) {
    Edit edit{entry.literal_at, entry.literal_at, entry.line_start, "None", false};
    auto found = reads_.find(entry.name);
    const NameReads reads = found == reads_.end() ? NameReads{} : found->second;
    if (reads.anywhere == 0 && !namespace_access_) return edit;
    const std::string rendered = entry.render ? entry.render() : std::string();
    const std::string& literal = entry.render ? rendered : entry.literal;
    const std::optional<Offload> file = entry.file ? entry.file : offloader_.offload(entry.name, literal);
    if (!file) {
      edit.text = literal;
      return edit;
    }
    const std::optional<std::size_t> k = array_name_index(entry.name);
    const bool as_array = file->form == Offload::Form::Names ? by_column : k && reads.outside_handover == 0;
    if (std::optional<std::string> load = offloader_.load(*file, literal, as_array)) {
      edit.text = std::move(*load);
      edit.needs_prologue = true;
      edit.loads_array = as_array;
      edit.name = entry.name;
    } else {
      edit.text = literal;
    }
    return edit;
  }

  // A block's csr_matrix call whose triplets all come as arrays becomes a call of the
  // prologue's _offload_csr: rows built one after another, each with its columns in
  // increasing order, are the compressed rows as they stand, and csr_matrix takes them so
  // without converting coordinates (a fifth of a second at eight million nonzeros); any
  // other triplets go through csr_matrix's conversion as before.
  void add_compressed_row_calls(std::vector<Edit>& edits) const {
    for (const CompressibleCall& call : compressible_calls_) {
      const std::string block(call.block);
      const auto as_array = [&edits](const std::string& name) {
        return std::any_of(edits.begin(), edits.end(), [&name](const Edit& e) { return e.loads_array && e.name == name; });
      };
      if (!as_array(block + "_data") || !as_array(block + "_rows") || !as_array(block + "_cols")) continue;
      edits.push_back({call.begin, call.end, call.begin,
                       "_offload_csr(" + block + "_data, " + block + "_rows, " + block + "_cols, shape=", true});
    }
  }

  // A matrix block's csr_matrix call as the generator writes it, up to its shape.
  static std::string csr_call_start(std::string_view block) {
    const std::string b(block);
    return "csr_matrix((" + b + "_data, (" + b + "_rows, " + b + "_cols)), shape=";
  }

  void note_compressible_call(std::string_view text, std::size_t line_start) {
    const std::string_view code = host::lstrip(text);
    for (std::string_view block : {"A_eq", "A_ub"}) {
      const std::string assignment = std::string(block) + " = ";
      const std::string call = csr_call_start(block);
      if (!code.starts_with(assignment) || code.substr(assignment.size(), call.size()) != call) continue;
      const std::size_t begin = line_start + static_cast<std::size_t>(code.data() - text.data()) + assignment.size();
      compressible_calls_.push_back({block, begin, begin + call.size()});
    }
  }

  std::string apply(const std::vector<Edit>& edits) const {
    std::string text;
    std::size_t pos = 0;
    bool prologue_written = false;
    for (const Edit& edit : edits) {
      if (edit.needs_prologue && !prologue_written) {
        text.append(out_, pos, edit.prologue_at - pos).append(prologue());
        pos = edit.prologue_at;
        prologue_written = true;
      }
      text.append(out_, pos, edit.begin - pos).append(edit.text);
      pos = edit.end;
    }
    return text.append(out_, pos);
  }

  // A list arriving as values, written to its file as it comes.
  struct OpenList {
    OpenList(Kind kind, std::size_t count, std::size_t line_size) : kind(kind), count(count), line_size(line_size) {}
    Kind kind;
    std::size_t count;
    std::size_t line_size;  // of its line's text before it
    std::optional<BinaryFile> file;   // all kinds but Names
    std::optional<NamesFiles> names;  // Names
  };
  // The shortest text of an item of a list and its separator ("0, ").
  static constexpr std::size_t kLeastItemChars = 3;

  Offloader offloader_;
  std::size_t min_literal_;
  std::optional<OpenList> list_;
  std::optional<Offload> listed_;  // the file of the line in progress, once its list closed
  std::size_t listed_line_size_ = 0;
  bool deferred_ = false;  // the line in progress ended with a literal taken to wait
  std::string pending_;  // the line in progress
  LineLexer lexer_;
  std::string out_;  // the text without the offloaded literals
  std::vector<OffloadedLine> offloaded_;
  std::unordered_map<std::string, NameReads> reads_;
  bool namespace_access_ = false;
  std::optional<SolutionColumns> columns_;
  std::vector<std::shared_ptr<void>> builders_;
  std::size_t column_name_assignments_ = 0;
  std::size_t solution_stores_ = 0;
  SolutionLoop loop_;
  struct CompressibleCall {
    std::string_view block;  // "A_eq" or "A_ub"
    std::size_t begin, end;  // of "csr_matrix(...shape=" in out_
  };
  std::vector<CompressibleCall> compressible_calls_;
  std::size_t line_number_ = 0;  // of the line in progress, from 1
  std::size_t blank_run_first_ = 0;
  std::size_t blank_run_count_ = 0;
  std::string blank_runs_;
};

ColumnNames ColumnNames::mapped(const fs::path& texts, const fs::path& starts) {
  ColumnNames names;
  // The run's own files, as large as the model's names make them.
  constexpr std::uint64_t kAnySize = std::numeric_limits<std::uint64_t>::max();
  names.mapped_text_ = std::make_shared<const host::MappedFile>(texts.string(), kAnySize);
  names.mapped_starts_ = std::make_shared<const host::MappedFile>(starts.string(), kAnySize);
  const std::span<const std::uint64_t> offsets = names.starts();
  const bool as_written = names.mapped_starts_->bytes().size() % sizeof(std::uint64_t) == 0 && !offsets.empty() &&
                          offsets.front() == 0 && offsets.back() == names.text().size() &&
                          std::is_sorted(offsets.begin(), offsets.end());
  if (!as_written) throw host::RuntimeError("The script's column names were changed while it ran: " + starts.string());
  return names;
}

ColumnNames SolutionColumns::names() const { return held_ ? *held_ : ColumnNames::mapped(texts_, starts_); }

LiteralOffloader::LiteralOffloader(const fs::path& dir, std::size_t min_literal)
    : lines_(std::make_unique<Lines>(dir, min_literal)) {}

LiteralOffloader::~LiteralOffloader() = default;

void LiteralOffloader::add(std::string_view piece) { lines_->add(piece); }

OffloadedScript LiteralOffloader::finish() { return lines_->finish(); }

ListValues& LiteralOffloader::lists() { return *lines_; }

std::string offload_literals(std::string_view script_text, const fs::path& dir, std::size_t min_literal) {
  LiteralOffloader offloader(dir, min_literal);
  offloader.add(script_text);
  return offloader.finish().text;
}

}  // namespace zolmo::runner
