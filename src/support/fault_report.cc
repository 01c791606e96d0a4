#include "support/fault_report.h"

#include <string_view>
#include <vector>

#include "host/text.h"

namespace zolmo {

namespace {

// One way a hint pattern can match: literal pieces in order, each separated from the next
// by any run of characters other than a line break (a ".*" between them).
using Alternative = std::vector<std::string_view>;

struct HintRow {
  bool anchored;  // the first piece must stand at the very start of the message
  std::vector<Alternative> alternatives;
  std::string_view hint;
};

constexpr bool kAnchored = true;
constexpr bool kAnywhere = false;

// Tried in order; the first row that matches gives the hint. Rows 6 and 11 precede the
// catch-all "Unsupported " row so that their messages get the more specific advice.
const std::vector<HintRow> kHintRows{
    {kAnchored,
     {{"Syntax error in .dat file at end of file"}},
     "Hint: the .dat file is likely missing a closing delimiter such as ';', '}', ']', or ')'. Check the most "
     "recent assignment."},
    {kAnchored,
     {{"Syntax error in .dat file at or near token"}},
     "Hint: .dat files must contain plain data assignments such as 'x = 3;', 'S = { ... };', or 'A = [ ... ];' "
     "(no 'dvar', 'param', 'minimize', or 'subject to')."},
    {kAnchored,
     {{"Syntax error at or near token"}},
     "Hint: rewrite the construct using simpler supported Zolmo syntax. In particular, avoid filtered "
     "declarations, advanced inline indexing, and OPL-only shorthand that is not part of this implementation."},
    {kAnchored,
     {{"Syntax error at end of file"}},
     "Hint: the model or data is likely missing a closing delimiter such as ';', '}', ']', or ')'. Check the most "
     "recent declaration or constraint block."},
    {kAnchored,
     {{"Illegal character in .dat file"}},
     "Hint: use plain Zolmo .dat syntax, not escaped JSON text or unsupported OPL-specific formatting."},
    {kAnchored,
     {{"Unsupported index expression type"}},
     "Hint: precompute the needed lookup table in the model/data and index it directly with iterator variables "
     "instead of indexing one indexed expression with another."},
    {kAnywhere,
     {{"Undeclared symbol"},
      {"Unknown name"},
      {"Unknown symbol"},
      {"not found in environment"},
      {"Parameter '", "' not found"},
      {"AST parameter '", "' with indices ", " not found"}},
     "Hint: declare the symbol explicitly in the model or provide matching data with the expected name and index "
     "structure."},
    {kAnywhere,
     {{"Range bounds must be integer-valued"},
      {"Index range bounds must be integer-valued"},
      {"Range bound must be integer-valued"}},
     "Hint: use integer-valued literals, parameters, or expressions for all range bounds."},
    {kAnywhere,
     {{"Range bounds must be non-negative literals"}, {"Negative literal indices are not allowed"}},
     "Hint: rewrite the index or range using non-negative bounds supported by this compiler."},
    {kAnywhere,
     {{"Type mismatch in arithmetic"}, {"Type mismatch in comparison"}},
     "Hint: make both sides type-compatible before combining them. Do not mix strings, booleans, and numeric "
     "expressions in the same arithmetic or comparison context."},
    {kAnchored,
     {{"Unsupported function"}},
     "Hint: use only the functions supported by this implementation, or precompute the value in data or an "
     "auxiliary parameter."},
    {kAnywhere,
     {{"Non-ground boolean"}, {"Condition does not evaluate to boolean"}},
     "Hint: boolean comparisons cannot be used as arithmetic values. Rewrite them as explicit constraints or "
     "binary-variable linkages."},
    {kAnywhere,
     {{"Division by zero"}},
     "Hint: guard the denominator or rewrite the expression so the divisor is guaranteed nonzero at compile "
     "time."},
    {kAnchored,
     {{"Unsupported "}},
     "Hint: rewrite this construct using the supported Zolmo subset implemented by this compiler."},
};

// Whether `pieces` occur in order within `line`, the first one at its start when anchored.
// Taking each piece at its earliest place leaves the most room for the rest.
bool pieces_match(std::string_view line, const Alternative& pieces, bool anchored) {
  std::size_t pos = 0;
  bool first = true;
  for (std::string_view piece : pieces) {
    std::size_t at = line.find(piece, pos);
    if (at == std::string_view::npos || (first && anchored && at != 0)) return false;
    pos = at + piece.size();
    first = false;
  }
  return true;
}

bool line_matches(std::string_view line, const HintRow& row) {
  for (const Alternative& pieces : row.alternatives)
    if (pieces_match(line, pieces, row.anchored)) return true;
  return false;
}

// No piece and no gap crosses a line break, so a match lies within one line; an anchored
// row can only match on the first.
bool row_matches(std::string_view message, const HintRow& row) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = message.find('\n', start);
    std::string_view line = message.substr(start, end == std::string_view::npos ? end : end - start);
    if (line_matches(line, row)) return true;
    if (row.anchored || end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// "Semantic Error (Line 3): ", "Semantic Error (Line 3; data file d.dat, line 4): ",
// "Semantic Error (data text, line 4): " or "Semantic Error: ".
std::string full_text_prefix(const host::Value& model_line, const std::optional<DataPlace>& place) {
  std::string where;
  if (model_line.truthy()) where = "Line " + host::str(model_line);
  if (place) where += (where.empty() ? "" : "; ") + data_place_text(*place);
  return where.empty() ? "Semantic Error: " : "Semantic Error (" + where + "): ";
}

}  // namespace

std::string data_place_text(const DataPlace& place) {
  std::string line = "line " + std::to_string(place.line);
  return place.file.empty() ? "data text, " + line : "data file " + place.file + ", " + line;
}

SemanticError::SemanticError(const host::Value& message, host::Value lineno)
    : SemanticError(_with_repair_hint(host::str(message)), std::move(lineno), std::nullopt) {}

SemanticError::SemanticError(const host::Value& message, host::Value model_line, DataPlace place)
    : SemanticError(_with_repair_hint(host::str(message)), std::move(model_line), std::optional(std::move(place))) {}

SemanticError::SemanticError(std::string enriched, host::Value model_line, std::optional<DataPlace> place)
    : host::Exception(full_text_prefix(model_line, place) + enriched),
      message_(std::move(enriched)),
      model_line_(model_line.truthy() ? model_line : host::Value()),
      lineno_(!model_line.truthy() && place ? host::Value(place->line) : std::move(model_line)),
      data_place_(std::move(place)) {}

std::string _with_repair_hint(const std::string& message) {
  if (message.find("Hint:") != std::string::npos) return message;
  for (const HintRow& row : kHintRows)
    if (row_matches(message, row)) return message + " " + std::string(row.hint);
  return message;
}

}  // namespace zolmo
