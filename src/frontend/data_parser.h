// Recursive-descent parser of data texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "frontend/lexer.h"
#include "host/value.h"

namespace zolmo::frontend {

// One assignment `name = value;` of a data text.
struct DataEntry {
  std::string name;
  int lineno = 1;
  std::size_t index = 0;  // where the name begins in the text, in code points (as Token::index)
  host::Value value;  // None for a range
  // `name = lo..hi;`: only range declarations and integer sets take it.
  std::optional<std::pair<std::int64_t, std::int64_t>> range;
  // Written as a set {...}, whose repeats are gone from `value`: no array takes it.
  bool braces = false;
};

struct DataText {
  std::vector<DataEntry> entries;  // in text order; every name once
  std::string file;                // the data file's name in messages; empty: data given as text
  // The data's last line, where a missing entry belongs; none when no data was given.
  std::optional<int> last_line;
  const DataEntry* find(const std::string& name) const;
  // The line where the item at `path` of the entry's value begins, found again in the text
  // parse_text read (the values keep no lines: large data would pay for them). Each step is
  // a position among an array's items, a set's members as the set keeps them (repeats left
  // out), a map's entries (the key's line; a next step goes into the entry's value) or a
  // tuple's fields, each step taken inside a list, set, map or tuple. The entry's line when
  // the data was parsed from tokens.
  int line_of(const DataEntry& entry, const std::vector<std::size_t>& path) const;

 private:
  friend class OPLDataParser;
  std::unordered_map<std::string, std::size_t> positions_;
  std::string_view text_;  // the text parse_text read, held by its caller while faults are placed
};

// Parses the tokens of OPLDataLexer into assignments. Values: numbers (a sign folded in),
// strings, true/false, sets {...} as lists without repeats, arrays [...] as lists, maps
// #[key: value, ...]# as dicts, tuples <...>. Raises SemanticError "Syntax error in .dat
// file ..." at its place in the data (`file`, the data file's name; empty for data given as
// text), and refuses a name assigned twice.
class OPLDataParser {
 public:
  DataText parse(const std::vector<Token>& tokens, const std::string& file = "") const;
  // The same for tokens the caller gives up: large data is parsed without a copy of them.
  DataText parse(std::vector<Token>&& tokens, const std::string& file = "") const;
  // Lexes and parses a data text together, holding only the tokens not yet read, with the
  // same result and the same faults as parsing the text's tokens. The result refers to
  // `text`, where line_of finds its items: keep the text while the result is in use.
  DataText parse_text(std::string_view text, const std::string& file = "") const;
};

}  // namespace zolmo::frontend
