#include "frontend/opl_habits.h"

#include <array>
#include <utility>

namespace zolmo::frontend {

namespace {

constexpr std::string_view kConditions =
    "put a condition on data in the filter of a forall, forall(i in I : i > 1) ..., and one on decision variables "
    "in an implication, (x[i] >= 1) => (y[i] == 1);";
constexpr std::string_view kScripting =
    "compute values in the data file or in the initializers of declarations (float rate = total / n;).";
constexpr std::string_view kSetOperation = "give the set that results in the data, or iterate over each set in turn.";
constexpr std::string_view kArithmetic = "compute the value in the data.";

constexpr std::array<std::pair<std::string_view, OplHabit>, 17> kHabits{{
    {"and", {"the operator 'and' is written '&&'", "write x >= 1 && y <= 3;"}},
    {"or", {"the operator 'or' is written '||'", "write x >= 1 || y >= 1;"}},
    {"not", {"the operator 'not' is written '!'", "write !(x >= 1);"}},
    {"if", {"'if' is not part of the language", kConditions}},
    {"else", {"'else' is not part of the language", kConditions}},
    {"constraints", {"the constraint block opens with 'subject to'", "write the block as subject to { ... }."}},
    {"setof", {"'setof' is not part of the language", "declare a set of tuples of type T as {T} name = ...;"}},
    {"execute", {"'execute' blocks are not part of the language", kScripting}},
    {"main", {"'main' blocks are not part of the language", kScripting}},
    {"union", {"set operations are not part of the language", kSetOperation}},
    {"inter", {"set operations are not part of the language", kSetOperation}},
    {"diff", {"set operations are not part of the language", kSetOperation}},
    {"mod", {"'mod' is not part of the language", kArithmetic}},
    {"div", {"'div' is not part of the language", kArithmetic}},
    {"piecewise",
     {"piecewise-linear functions are not part of the language",
      "write the pieces as rows of a convex function, forall(k in K) t >= a[k] * x + b[k];, or with binary "
      "variables and implications."}},
    {"in",
     {"'in' is not a membership test in this language",
      "iterate over the set itself, forall(i in A) ..., or filter on a 0/1 parameter given per member, isIn[i] == 1."}},
    {"key", {"'key' fields are not part of the language", "drop 'key' and declare the field alone, as int id;"}},
}};

}  // namespace

std::optional<OplHabit> opl_habit(std::string_view word) {
  for (const auto& [spelling, habit] : kHabits)
    if (spelling == word) return habit;
  return std::nullopt;
}

}  // namespace zolmo::frontend
