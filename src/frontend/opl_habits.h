// Words and constructs that other OPL tools take and this language does not (`if`,
// `constraints`, `setof`, `and`, a set comprehension, a constraint label with indices, ...),
// each with the form to write instead: a habit brought along from another tool is answered
// with that form, not with a guess at a missing token.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolmo::frontend {

struct OplHabit {
  std::string_view what;     // why it is refused, e.g. "'if' is not part of the language"
  std::string_view instead;  // the hint: what to write in its place
};

// The habit a word of a model stands for, or nullopt for any other word.
std::optional<OplHabit> opl_habit(std::string_view word);

// The constructs of other tools that no word of their own gives away, named where the
// front end meets them. The fields of each row's texts, {0}, {1}, ..., are the parts of the
// model the message quotes, in the order given here.
enum class OplConstruct {
  SetComprehension,   // {i | i in I : i > 2}
  ArrayOfSets,        // {int} covers[S] = ...;  {0} the name, {1} its dimensions ("[S]")
  IndexedLabel,       // ct[i]: x[i] >= 1;  {0} the label
  NotIn,              // <n, s> not in Qualified
  BoundInLogic,       // b == 1 => 0 <= x <= 5;  {0} the bound as two comparisons
  ComputedArray,      // float c[i in I] = i * 2;  {0} the name, {1} the iterator, {2} the dexpr
  IteratorDimension,  // float c[i in I] = ...;  {0} the name, {1} the iterator, {2} the declaration over sets
  SumInitializer,     // float total = sum(i in I) a[i];  {0} the name, {1} the sum, {2} the dexpr
  PositiveParameter,  // int+ n = 3;  {0} the type, {1} it without '+', {2} what follows the type
  ScalarTuple,        // P p = <1, 2>;  {0} the name, {1} a parameter per field, {2} the first field
  NestedTuple,        // tuple Q { P p; }  {0} the field's type, {1} the field, {2} the tuple, {3} P's fields
  AbsOfVariables,     // abs(x - y)  {0} the argument, {1} its negation
  Prev,               // prev(I, i)  {0} the member
  Next,               // next(I, i)  {0} the member
};

// The message of `construct`: what it is, " Hint: " and what to write instead, the fields
// filled with `fields`.
std::string habit_message(OplConstruct construct, const std::vector<std::string>& fields = {});

}  // namespace zolmo::frontend
