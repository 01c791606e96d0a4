#include "support/fault_report.h"

#include <iterator>
#include <string_view>

#include "host/text.h"

namespace zolmo {

namespace {

// "Semantic Error (Line 3): ", "Semantic Error (Line 3; data file d.dat, line 4): ",
// "Semantic Error (data text, line 4): " or "Semantic Error: ".
std::string full_text_prefix(const host::Value& model_line, const std::optional<DataPlace>& place) {
  std::string where;
  if (model_line.truthy()) where = "Line " + host::str(model_line);
  if (place) where += (where.empty() ? "" : "; ") + data_place_text(*place);
  return where.empty() ? "Semantic Error: " : "Semantic Error (" + where + "): ";
}

// The hints' words, in the order of Hint.
constexpr std::string_view kHintTexts[] = {
    "Hint: the .dat file is likely missing a closing delimiter such as ';', '}', ']', or ')'. Check the most recent "
    "assignment.",
    "Hint: .dat files must contain plain data assignments such as 'x = 3;', 'S = { ... };', or 'A = [ ... ];' (no "
    "'dvar', 'param', 'minimize', or 'subject to').",
    "Hint: rewrite the construct using simpler supported Zolmo syntax. In particular, avoid filtered declarations, "
    "advanced inline indexing, and OPL-only shorthand that is not part of this implementation.",
    "Hint: the model or data is likely missing a closing delimiter such as ';', '}', ']', or ')'. Check the most "
    "recent declaration or constraint block.",
    "Hint: use plain Zolmo .dat syntax, not escaped JSON text or unsupported OPL-specific formatting.",
    "Hint: precompute the needed lookup table in the model/data and index it directly with iterator variables "
    "instead of indexing one indexed expression with another.",
    "Hint: declare the symbol explicitly in the model or provide matching data with the expected name and index "
    "structure.",
    "Hint: use integer-valued literals, parameters, or expressions for all range bounds.",
    "Hint: make both sides type-compatible before combining them. Do not mix strings, booleans, and numeric "
    "expressions in the same arithmetic or comparison context.",
    "Hint: use only the functions supported by this implementation, or precompute the value in data or an "
    "auxiliary parameter.",
    "Hint: boolean comparisons cannot be used as arithmetic values. Rewrite them as explicit constraints or "
    "binary-variable linkages.",
    "Hint: guard the denominator or rewrite the expression so the divisor is guaranteed nonzero at compile time.",
    "Hint: rewrite this construct using the supported Zolmo subset implemented by this compiler.",
};
static_assert(std::size(kHintTexts) == static_cast<std::size_t>(Hint::Unsupported) + 1);

}  // namespace

std::string data_place_text(const DataPlace& place) {
  std::string line = "line " + std::to_string(place.line);
  return place.file.empty() ? "data text, " + line : "data file " + place.file + ", " + line;
}

SemanticError::SemanticError(const host::Value& message, host::Value lineno)
    : SemanticError(host::str(message), std::move(lineno), std::nullopt) {}

SemanticError::SemanticError(const host::Value& message, host::Value model_line, DataPlace place)
    : SemanticError(host::str(message), std::move(model_line), std::optional(std::move(place))) {}

SemanticError::SemanticError(std::string message, host::Value model_line, std::optional<DataPlace> place)
    : host::Exception(full_text_prefix(model_line, place) + message),
      message_(std::move(message)),
      model_line_(model_line.truthy() ? model_line : host::Value()),
      lineno_(!model_line.truthy() && place ? host::Value(place->line) : std::move(model_line)),
      data_place_(std::move(place)) {}

std::string_view hint_text(Hint hint) { return kHintTexts[static_cast<std::size_t>(hint)]; }

std::string with_hint(std::string message, Hint hint) {
  if (message.find("Hint:") != std::string::npos) return message;
  message += ' ';
  message += hint_text(hint);
  return message;
}

}  // namespace zolmo
