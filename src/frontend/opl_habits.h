// Words that other OPL tools take and this language does not (`if`, `constraints`,
// `setof`, `and`, ...), each with the form to write instead: a habit brought along from another
// tool is answered with that form, not with a guess at a missing token.
#pragma once

#include <optional>
#include <string_view>

namespace zolmo::frontend {

struct OplHabit {
  std::string_view what;     // why the word is refused, e.g. "'if' is not part of the language"
  std::string_view instead;  // the hint: what to write in its place
};

// The habit a word of a model stands for, or nullopt for any other word.
std::optional<OplHabit> opl_habit(std::string_view word);

}  // namespace zolmo::frontend
