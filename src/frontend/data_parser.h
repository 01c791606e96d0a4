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

 private:
  friend class OPLDataParser;
  std::unordered_map<std::string, std::size_t> positions_;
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
  // same result and the same faults as parsing the text's tokens.
  DataText parse_text(std::string_view text, const std::string& file = "") const;
};

}  // namespace zolmo::frontend
