#include "frontend/data_parser.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "frontend/parse_support.h"
#include "host/convert.h"
#include "host/text.h"

namespace zolmo::frontend {

namespace {

// Data nests a few levels (a row map of lists); deeper nesting is certainly a mistake and
// would not survive as a literal in a generated script.
constexpr int kMaxDataNesting = 100;

class DataParser : TokenCursor {
 public:
  explicit DataParser(const std::vector<Token>& tokens) : TokenCursor(tokens, Language::Data) {}
  explicit DataParser(DataTokenFeed& feed) : TokenCursor(feed, Language::Data) {}

  void parse_into(DataText& data, std::unordered_map<std::string, std::size_t>& positions) {
    while (!at_end()) {
      DataEntry entry = parse_entry();
      if (positions.count(entry.name)) {
        throw SemanticError("Data for '" + entry.name + "' is given more than once.", entry.lineno);
      }
      positions.emplace(entry.name, data.entries.size());
      data.entries.push_back(std::move(entry));
    }
  }

  // The line of the item at `path` (see DataText::line_of) of the assignment ahead.
  int line_of_item(const std::vector<std::size_t>& path) {
    expect("NAME");
    expect("EQUALS");
    bool at_key = false;
    for (std::size_t position : path) {
      if (at_key) skip_key();
      at_key = check("MAP_OPEN");
      enter_item(position);
    }
    return peek().lineno;
  }

 private:
  DataEntry parse_entry() {
    DataEntry entry;
    const Token& name = tokens_[expect("NAME")];
    entry.name = name.value;
    entry.lineno = name.lineno;
    entry.index = name.index;
    expect("EQUALS");
    if (starts_range()) {
      std::int64_t low = parse_range_bound();
      expect("DOTDOT");
      std::int64_t high = parse_range_bound();
      entry.range = std::make_pair(low, high);
    } else {
      entry.braces = check("LBRACE");
      entry.value = parse_value();
    }
    expect("SEMI");
    return entry;
  }

  bool starts_range() const {
    std::size_t ahead = check("MINUS") || check("PLUS") ? 1 : 0;
    return check("NUMBER", ahead) && check("DOTDOT", ahead + 1);
  }

  std::int64_t parse_range_bound() {
    host::Value bound = parse_number();
    if (!bound.is_int()) fail_at(pos_ - 1, "range bounds must be integers");
    return bound.as_int();
  }

  host::Value parse_value() {
    NestingGuard guard(*this, kMaxDataNesting);
    if (at_end()) fail_here();
    std::string_view type = peek().type;
    if (type == "LBRACE") return parse_set();
    if (type == "LBRACKET") return parse_array();
    if (type == "MAP_OPEN") return parse_map();
    if (type == "LT") return parse_tuple();
    return parse_scalar();
  }

  host::Value parse_scalar() {
    if (check("NUMBER") || check("MINUS") || check("PLUS")) return parse_number();
    if (check("STRING_LITERAL")) return host::Value(string_literal_value(tokens_[pos_++].value));
    if (check("BOOLEAN_LITERAL")) return host::Value(tokens_[pos_++].value == "true");
    // Other tools take a bare word for a text; here a text is quoted, and a name is no value.
    if (check("NAME")) refuse_name_as_value();
    fail_here();
  }

  // `TRUE` is the truth value of other tools, in lower case here; any other word is a text
  // without its quotes.
  [[noreturn]] void refuse_name_as_value() const {
    const std::string lower = host::lower(peek().value);
    const std::string repair =
        lower == "true" || lower == "false"
            ? "write " + lower + ", in lower case."
            : "write a text in double quotes, \"" + peek().value + "\"; data cannot refer to other data.";
    fail_here("a name is no value in data Hint: " + repair);
  }

  // Whether the next token may start a value: then an item follows another without a comma.
  bool starts_value() const {
    for (std::string_view type : {"NUMBER", "MINUS", "PLUS", "STRING_LITERAL", "BOOLEAN_LITERAL", "NAME", "LBRACE",
                                  "LBRACKET", "MAP_OPEN", "LT"})
      if (check(type)) return true;
    return false;
  }

  // The end of a list, set, map or tuple. An item right after another lacks the comma that
  // separates them, which other tools let pass in lists and this language does not.
  void expect_close(std::string_view close) {
    if (!check(close) && starts_value()) {
      fail_here("expected ',' between items Hint: insert the missing ',' before this token: the items of lists, "
                "sets, maps and tuples are separated by commas.");
    }
    expect(close);
  }

  // A number with an optional sign; -0.0 keeps its sign, -0 is 0.
  host::Value parse_number() {
    bool negative = check("MINUS");
    if (negative || check("PLUS")) ++pos_;
    return number_value(tokens_[expect("NUMBER")], negative);
  }

  // Members in text order, each kept once (the first of equal members).
  host::Value parse_set() {
    expect("LBRACE");
    host::Value members = host::Value::list();
    host::Value seen = host::Value::dict();
    if (!accept("RBRACE")) {
      do {
        release_read_tokens();
        host::Value member = check("LT") ? parse_tuple() : parse_scalar();
        if (seen.as_dict().insert(member)) members.list_items().push_back(member);
      } while (accept("COMMA"));
      expect_close("RBRACE");
    }
    return members;
  }

  host::Value parse_array() {
    expect("LBRACKET");
    host::Value items = host::Value::list();
    // Unsigned numbers, the bulk of a large table, are read here without the dispatch of
    // parse_value, whose check of the nesting they pass, a run at a time.
    const bool numbers_here = nests_below(kMaxDataNesting);
    if (!accept("RBRACKET")) {
      do {
        release_read_tokens();
        const bool number = numbers_here && check("NUMBER");
        if (number && take_numbers_into(items.list_items())) continue;
        items.list_items().push_back(number ? number_value(tokens_[pos_++]) : parse_value());
      } while (accept("COMMA"));
      expect_close("RBRACKET");
    }
    return items;
  }

  host::Value parse_map() {
    expect("MAP_OPEN");
    host::Value map = host::Value::dict();
    if (!accept("MAP_CLOSE")) {
      do {
        release_read_tokens();
        if (at_end()) fail_here();
        const Token key_token = peek();  // a copy: reading the key may move the tokens
        host::Value key = check("LT") ? parse_tuple() : parse_scalar();
        if (map.as_dict().contains(key))
          throw syntax_error_at(key_token,
                                "the key " + host::repr(key) +
                                    " appears twice Hint: give each key of a map once, with the one value it stands for.",
                                Language::Data);
        expect("COLON");
        map.as_dict().set(key, parse_value());
      } while (accept("COMMA"));
      expect_close("MAP_CLOSE");
    }
    return map;
  }

  host::Value parse_tuple() {
    NestingGuard guard(*this, kMaxDataNesting);
    expect("LT");
    host::Items fields;
    // The tuples of a set have one shape: room for as many fields as the last one had is
    // one allocation where growing the list took several.
    fields.reserve(last_tuple_size_);
    do {
      fields.push_back(check("LT") ? parse_tuple() : parse_scalar());
    } while (accept("COMMA"));
    expect_close("GT");
    last_tuple_size_ = fields.size();
    // Held for the whole build, a million of them in a large set: without the spare room
    // that growing the list left, a tuple of five fields takes 80 bytes instead of 128.
    fields.shrink_to_fit();
    return host::Value::tuple(std::move(fields));
  }

  std::size_t last_tuple_size_ = 0;  // fields of the tuple read last

  // Moves from the opening of a list, set, map or tuple to its item at `position`.
  void enter_item(std::size_t position) {
    if (accept("LBRACE")) return enter_member(position);
    const bool map = check("MAP_OPEN");
    ++pos_;
    for (std::size_t k = 0; k < position; ++k) {
      release_read_tokens();
      if (map) skip_key();
      parse_value();
      expect("COMMA");
    }
  }

  // Moves to the member at `position` of the set just opened, counting the members as
  // parse_set keeps them: a repeat is no member of its own.
  void enter_member(std::size_t position) {
    host::Value seen = host::Value::dict();
    for (std::size_t members = 0;; expect("COMMA")) {
      release_read_tokens();
      const std::size_t start = pos_;
      if (seen.as_dict().insert(parse_value()) && members++ == position) {
        pos_ = start;  // a member is a scalar or a tuple: reading it dropped no token
        return;
      }
    }
  }

  void skip_key() {
    parse_value();
    expect("COLON");
  }
};

// The byte where the code point `index` of a UTF-8 text begins.
std::size_t byte_offset(std::string_view text, std::size_t index) {
  std::size_t pos = 0;
  for (; index > 0 && pos < text.size(); --index) host::next_code_point(text, pos);
  return pos;
}

}  // namespace

const DataEntry* DataText::find(const std::string& name) const {
  auto it = positions_.find(name);
  return it == positions_.end() ? nullptr : &entries[it->second];
}

// Only a fault calls for the line, so the assignment is read again, from its name on. A
// path the reading cannot follow leaves the fault at the assignment's line: placing it
// must not put another fault in its stead.
int DataText::line_of(const DataEntry& entry, const std::vector<std::size_t>& path) const {
  if (text_.empty() || path.empty()) return entry.lineno;
  try {
    DataTokenFeed feed(text_.substr(byte_offset(text_, entry.index)));
    return entry.lineno - 1 + DataParser(feed).line_of_item(path);
  } catch (const std::exception&) {
    return entry.lineno;
  }
}

namespace {

// The line a text ends on: a line break that ends the text opens no line of its own.
int last_line_of(std::string_view text) {
  const auto breaks = std::count(text.begin(), text.end(), '\n');
  const bool open_line = text.empty() || text.back() != '\n';
  return static_cast<int>(std::max<std::ptrdiff_t>(1, breaks + (open_line ? 1 : 0)));
}

// The data readers' faults stand on the data's lines; the text names the data as well, so
// that nobody looks for the line in the model.
SemanticError placed_in_data(const SemanticError& fault, const std::string& file) {
  const int line = fault.lineno().is_int() ? static_cast<int>(fault.lineno().as_int()) : 1;
  return SemanticError(host::Value(fault.message()), host::Value(), DataPlace{file, line});
}

// The first line that opens as only a model's lines do (a decision variable, the objective,
// the constraints), with its opening word: a data text that fails to read with one is most
// likely a model given in the data's place.
struct ModelLine {
  int line;
  std::string_view opening;
};
std::optional<ModelLine> first_model_line(std::string_view text) {
  int line = 1;
  for (std::size_t start = 0; start < text.size(); ++line) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view opening = host::strip(text.substr(start, end - start));
    for (std::string_view keyword : {"dvar", "dexpr", "minimize", "maximize", "subject to"}) {
      if (!opening.starts_with(keyword)) continue;
      const char after = opening.size() > keyword.size() ? opening[keyword.size()] : ' ';
      if (!std::isalnum(static_cast<unsigned char>(after)) && after != '_') return ModelLine{line, keyword};
    }
    start = end + 1;
  }
  return std::nullopt;
}

// A fault of a data text that reads like a model says so, as a model that reads like data does.
SemanticError fault_of_data_text(const SemanticError& fault, std::string_view text, const std::string& file) {
  const std::optional<ModelLine> model_line = first_model_line(text);
  if (!model_line) return placed_in_data(fault, file);
  return SemanticError(host::Value("this reads like a model, not data: '" + std::string(model_line->opening) +
                                   "' opens this line, as only a model's lines do Hint: give the model file first "
                                   "and its data file after it."),
                       host::Value(), DataPlace{file, model_line->line});
}

}  // namespace

DataText OPLDataParser::parse(const std::vector<Token>& tokens, const std::string& file) const {
  return parse(std::vector<Token>(tokens), file);
}

DataText OPLDataParser::parse(std::vector<Token>&& tokens, const std::string& file) const {
  DataText data;
  data.file = file;
  data.last_line = tokens.empty() ? 1 : tokens.back().lineno;
  drop_comments(tokens);
  try {
    DataParser(tokens).parse_into(data, data.positions_);
  } catch (const SemanticError& fault) {
    throw placed_in_data(fault, file);
  }
  return data;
}

DataText OPLDataParser::parse_text(std::string_view text, const std::string& file) const {
  DataText data;
  data.file = file;
  data.text_ = text;
  data.last_line = last_line_of(text);
  DataTokenFeed feed(text);
  try {
    try {
      DataParser(feed).parse_into(data, data.positions_);
    } catch (const SemanticError&) {
      // A fault of the lexer anywhere in the text comes first, as when the whole text is
      // tokenized before it is parsed.
      feed.drain();
      throw;
    }
  } catch (const SemanticError& fault) {
    throw fault_of_data_text(fault, text, file);
  }
  return data;
}

}  // namespace zolmo::frontend
