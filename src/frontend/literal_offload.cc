#include "frontend/literal_offload.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <vector>

#include "host/errors.h"
#include "host/json.h"
#include "host/literal.h"
#include "host/text.h"
#include "host/value.h"

namespace zolmo::frontend {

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
constexpr std::string_view kHandoverStarts[] = {"A_eq = csr_matrix(", "A_ub = csr_matrix(", "res = linprog("};

// Written once, in front of the first load. Every JSON object of a tagged file is a tuple
// {"t": items} or a dict {"d": [[key, value], ...]}, so the hook sees nothing else.
constexpr const char* kPrologue =
    "import numpy as _offload_np, json as _offload_json, pathlib as _offload_path; "
    "_offload_untag = lambda pairs: tuple(pairs[0][1]) if pairs[0][0] == 't' else dict(pairs[0][1]); ";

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

enum class LineKind : std::uint8_t { Code, Comment, Assignment };

struct Line {
  std::string_view text;  // without its line end
  bool ends_line;         // a '\n' follows
  LineKind kind;
  std::size_t literal_at;  // Assignment: where the literal starts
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

// Writes the files of one script and spells the loads that read them.
class Offloader {
 public:
  explicit Offloader(const fs::path& dir) : dir_(dir) {}

  // The expression that gives `name` the value of `literal`, or nullopt to keep the literal.
  std::optional<std::string> load(std::string_view name, std::string_view literal, bool as_array) {
    Value value;
    try {
      value = host::literal_eval(literal);
    } catch (const host::Exception&) {
      return std::nullopt;
    }
    if (value.is_list()) {
      if (std::optional<std::string> numbers = number_list_load(value.items(), as_array)) return numbers;
      if (as_array && name == "bounds") {
        if (std::optional<std::string> pairs = bound_pairs_load(value.items())) return pairs;
      }
    }
    return json_load(value);
  }

 private:
  // Ints alone load as int64 and floats alone as float64, back into a list unless
  // `as_array`. A mix is a float64 array, as NumPy converts it, but only JSON keeps its
  // kinds in a list.
  std::optional<std::string> number_list_load(const host::Items& items, bool as_array) {
    bool ints = true;
    bool floats = true;
    for (const Value& v : items) {
      if (v.is_int())
        floats = false;
      else if (v.is_float())
        ints = false;
      else
        return std::nullopt;
    }
    if (!ints && !floats && !as_array) return std::nullopt;
    if (items.empty()) ints = false;  // NumPy's dtype of an empty list
    std::string load;
    if (ints) {
      std::vector<std::int64_t> values;
      values.reserve(items.size());
      for (const Value& v : items) values.push_back(v.as_int());
      load = array_load(bytes_of(values), "int64");
    } else {
      std::vector<double> values;
      values.reserve(items.size());
      for (const Value& v : items) values.push_back(v.as_number());
      load = array_load(bytes_of(values), "float64");
    }
    return as_array ? load : load + ".tolist()";
  }

  // [[lower, upper], ...] of numbers and None as linprog reads them: n x 2 floats, NaN for
  // None.
  std::optional<std::string> bound_pairs_load(const host::Items& items) {
    if (items.empty()) return std::nullopt;
    std::vector<double> values;
    values.reserve(2 * items.size());
    for (const Value& pair : items) {
      if (!pair.is_list() || pair.items().size() != 2) return std::nullopt;
      for (const Value& side : pair.items()) {
        if (side.is_none())
          values.push_back(std::numeric_limits<double>::quiet_NaN());
        else if (side.is_int() || side.is_float())
          values.push_back(side.as_number());
        else
          return std::nullopt;
      }
    }
    return array_load(bytes_of(values), "float64") + ".reshape(-1, 2)";
  }

  std::string json_load(const Value& value) {
    const bool tagged = needs_tags(value);
    std::string text;
    append_json(text, value, tagged);
    return "_offload_json.loads(_offload_path.Path(" + path_text(write(text, ".json")) + ").read_bytes()" +
           (tagged ? ", object_pairs_hook=_offload_untag)" : ")");
  }

  std::string array_load(std::string_view bytes, const char* dtype) {
    return "_offload_np.fromfile(" + path_text(write(bytes, ".bin")) + ", dtype=_offload_np." + dtype + ")";
  }

  template <class T>
  static std::string_view bytes_of(const std::vector<T>& values) {
    return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)};
  }

  static std::string path_text(const fs::path& path) { return host::repr(Value(path.string())); }

  fs::path write(std::string_view bytes, const char* extension) {
    const fs::path path = dir_ / ("literal-" + std::to_string(++count_) + extension);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw host::RuntimeError("Cannot write the script's data to " + path.string());
    return path;
  }

  fs::path dir_;
  std::size_t count_ = 0;
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find('\n', begin);
    const bool ends_line = end != std::string_view::npos;
    const std::size_t stop = ends_line ? end : text.size();
    lines.push_back({text.substr(begin, stop - begin), ends_line, LineKind::Code, 0});
    begin = stop + 1;
  }
  return lines;
}

// Sorts the lines into code, comments and literal assignments, and finds which array names
// the script reads outside the statements that hand them over.
std::vector<Line> classify(std::string_view text, std::size_t min_literal, bool (&read_elsewhere)[kArrayNameCount]) {
  std::vector<Line> lines = split_lines(text);
  LineLexer lexer;
  for (Line& line : lines) {
    const bool fresh = lexer.between_statements();
    const std::string_view code = host::lstrip(line.text);
    if (fresh && code.starts_with("#")) {
      line.kind = LineKind::Comment;
      continue;
    }
    const std::size_t start = fresh ? assigned_value_start(line.text) : 0;
    const bool handover = fresh && is_handover(line.text);
    lexer.scan(line.text.substr(start), [&](std::string_view word) {
      if (std::optional<std::size_t> k = array_name_index(word); k && !handover) read_elsewhere[*k] = true;
    });
    if (start && is_large_display(line.text.substr(start), min_literal) && lexer.between_statements()) {
      line.kind = LineKind::Assignment;
      line.literal_at = start;
    }
  }
  return lines;
}

}  // namespace

std::string offload_literals(std::string_view script_text, const fs::path& dir, std::size_t min_literal) {
  bool read_elsewhere[kArrayNameCount] = {};
  const std::vector<Line> lines = classify(script_text, min_literal, read_elsewhere);
  Offloader offloader(dir);
  bool prologue_written = false;
  std::string out;
  for (const Line& line : lines) {
    if (line.kind == LineKind::Code) out += line.text;
    if (line.kind == LineKind::Assignment) {
      const std::string_view name = line.text.substr(0, line.literal_at - 3);
      const std::optional<std::size_t> k = array_name_index(name);
      const std::optional<std::string> load =
          offloader.load(name, line.text.substr(line.literal_at), k && !read_elsewhere[*k]);
      if (load) {
        if (!prologue_written) out += kPrologue;
        prologue_written = true;
        out.append(name).append(" = ").append(*load);
      } else {
        out += line.text;
      }
    }
    if (line.ends_line) out += '\n';
  }
  return out;
}

}  // namespace zolmo::frontend
