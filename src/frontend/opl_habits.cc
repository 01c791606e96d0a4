/*
 * Turns words and constructs that the language refuses into an explanation and a replacement to
 * write. Two constant tables hold the texts, one searched by the word's spelling and one by an
 * enumerator. A word's row goes back to the caller as a pair of texts, which habit_fault then
 * wraps around the offending token. A construct's row comes back as one finished string, its
 * placeholders filled with parts of the user's model. The lookups keep no state between calls, so
 * they can run in any order.
 */
#include "frontend/opl_habits.h"

#include <array>
#include <utility>

#include "support/construct_table.h"

namespace zolmo::frontend {

namespace {

// Serves both 'if' and 'else'. The lookup sees just the word, not what the condition tests, so the
// hint has to cover data and decision variables alike.
constexpr std::string_view kConditions =
    "put a condition on data in the filter of a forall, forall(i in I : i > 1) ..., and one on decision variables "
    "in an implication, (x[i] >= 1) => (y[i] == 1);";
// Shared by 'execute' and 'main'. The lookup doesn't know whether the block stood before or after
// the solve, so the text names a replacement for each case.
constexpr std::string_view kScripting =
    "remove the block, wherever it stands: compute values in the data file or in the initializers of declarations "
    "(float rate = total / n;), and read the solution in the results record after the solve.";
// Shared by 'union', 'inter' and 'diff': an edit here changes the hint of all three.
constexpr std::string_view kSetOperation = "give the set that results in the data, or iterate over each set in turn.";
constexpr std::string_view kArithmetic = "compute the value in the data.";

// These texts are joined into the message as they stand, without template filling, so braces such
// as {T} here are literal. Each spelling needs a row of its own, as 'constraint' and 'constraints'
// have. The count in the type must match the rows: one row too many doesn't compile, while a count
// set too high compiles and leaves blank rows at the end.
constexpr std::array<std::pair<std::string_view, OplHabit>, 22> kHabits{{
    {"and", {"the operator 'and' is written '&&'", "write x >= 1 && y <= 3;"}},
    {"or", {"the operator 'or' is written '||'", "write x >= 1 || y >= 1;"}},
    {"not", {"the operator 'not' is written '!'", "write !(x >= 1);"}},
    {"if", {"'if' is not part of the language", kConditions}},
    {"else", {"'else' is not part of the language", kConditions}},
    {"constraints", {"the constraint block opens with 'subject to'", "write the block as subject to { ... }."}},
    {"setof", {"'setof' is not part of the language", "declare a set of tuples of type T as {T} name = ...;"}},
    {"execute", {"'execute' blocks are not part of the language, named or not", kScripting}},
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
    {"ordered",
     {"'ordered' is not part of the language",
      "give each iterator its set and order them in the filter, forall(i in I, j in I : i < j)."}},
    {"constraint",
     {"constraint declarations are not part of the language",
      "drop the declaration and label the statement that makes the rows, forall(i in I) ct: x[i] >= 1; names a "
      "row for every combination."}},
    {"using",
     {"'using' is not part of the language: a model is solved by Zolmo's own back ends",
      "remove the line; the back end is chosen when solving, zolmo solve --solver highs (or gurobi)."}},
    {"infinity",
     {"'infinity' is not part of the language",
      "leave the bound out: dvar float+ x; (int+ for integers) for x in 0..infinity, dvar float x; for no bound "
      "at all, and a lower bound alone as a constraint, x >= 5;"}},
    {"maxint",
     {"'maxint' is not part of the language",
      "give the number the model needs in the data (int bigM = ...;) or write it; as a variable's upper bound, "
      "leave the bound out (dvar int+ x; for x in 0..maxint)."}},
}};

// Here a number in braces is a placeholder, while other braces, as in {int} or {Pair}, belong to
// the model syntax being shown. The numbers must agree with the field order given at each
// enumerator in the header. For {int} covers[S], the fields "covers" and "[S]" turn int {0}{1}[M]
// into int covers[S][M]. SetComprehension and NotIn use no placeholders, so they can be requested
// without fields.
constexpr std::array<std::pair<OplConstruct, OplHabit>, 14> kConstructs{{
    {OplConstruct::SetComprehension,
     {"set comprehensions {i | i in I : ...} are not part of the language",
      "give the set's members in the data ({int} S = ...; with S = {3, 4, 5}; in the data file), or filter where "
      "the set is used, forall(i in I : i > 2) ..."}},
    {OplConstruct::ArrayOfSets,
     {"arrays of sets are not part of the language",
      "give the pairs in the data, as a 0/1 parameter over the members M of the sets, int {0}{1}[M] = ...; (1 "
      "where m is in the set), to filter on ({0}[s][m] == 1), or as a set of tuples, tuple Pair { int s; int m; } "
      "{Pair} {0} = ...;"}},
    {OplConstruct::IndexedLabel,
     {"a constraint label takes no indices",
      "write the label alone, {0}: ...; inside a forall it names a row for every combination (and drop a "
      "declaration constraint {0}[...]; if the model has one)."}},
    {OplConstruct::NotIn,
     {"'not in' is not a membership test in this language",
      "give a 0/1 parameter per member in the data and filter on it being 0, forall(i in I : isIn[i] == 0) ..., "
      "or iterate over a set that holds the other members."}},
    {OplConstruct::BoundInLogic,
     {"a two-sided bound lo <= e <= hi stands only as a constraint of its own",
      "inside a logical constraint write its two comparisons joined, {0}."}},
    {OplConstruct::ComputedArray,
     {"Unsupported array declaration '{0}[{1} in ...]': a parameter is not computed from its index",
      "declare it as a dexpr over the data, {2}, which reads like a parameter, in filters too; or give its values "
      "in the data."}},
    {OplConstruct::IteratorDimension,
     {"Unsupported array declaration '{0}[{1} in ...]': a parameter's dimensions are sets or ranges alone",
      "leave the index names out, {2}"}},
    {OplConstruct::SumInitializer,
     {"Unsupported initializer for '{0}': {1} is a sum, and an initializer takes numbers and parameters",
      "declare it as a dexpr over the data, {2}, which reads like a parameter, in filters too; or give its value "
      "in the data."}},
    {OplConstruct::PositiveParameter,
     {"Unsupported parameter type '{0}': int+ and float+ are types of decision variables",
      "declare the parameter {1}, {1} {2};, with a value of 0 or more."}},
    {OplConstruct::ScalarTuple,
     {"Unsupported tuple parameter '{0}': tuples come in sets or in arrays indexed by one set",
      "give each field a parameter of its own, {1} (and read {0}_{2} where the model reads {0}.{2}), or put the "
      "tuple in a set."}},
    {OplConstruct::NestedTuple,
     {"Unsupported field type '{0}' of field '{1}' in tuple type '{2}': tuples do not nest",
      "write the fields of '{0}' in '{2}' itself, {3} in place of {0} {1};"}},
    {OplConstruct::AbsOfVariables,
     {"Unsupported function 'abs': abs({0}) of decision variables is not linear",
      "where it is minimised or bounded above (abs({0}) <= k), write a variable of your own in its place, dvar "
      "float+ t;, with t >= {0}; and t >= {1};"}},
    {OplConstruct::Prev,
     {"Unsupported function 'prev': the member before another is no function of the language",
      "over a range write {0} - 1 for it, with a filter that leaves out the range's first member (forall({0} in "
      "I : {0} > 1) for I = 1..n); over a set, give the member before in the data."}},
    {OplConstruct::Next,
     {"Unsupported function 'next': the member after another is no function of the language",
      "over a range write {0} + 1 for it, with a filter that leaves out the range's last member (forall({0} in "
      "I : {0} < n) for I = 1..n); over a set, give the member after in the data."}},
}};

}  // namespace

// The comparison is exact and case-sensitive: 'inter' doesn't match the row for 'in', and 'IF'
// finds nothing. The result holds views of string literals, so it stays valid after the call,
// whatever happens to the word passed in.
std::optional<OplHabit> opl_habit(std::string_view word) {
  for (const auto& [spelling, habit] : kHabits)
    if (spelling == word) return habit;
  // Callers take nullopt as the sign to go on: syntax_error_at then looks for a similar keyword,
  // and throw_habit_near tries the token before.
  return std::nullopt;
}

// Both texts are filled from the same list, so a number means the same part in the explanation and
// in the hint. A field may appear in one of them alone, as the label of IndexedLabel does in its
// hint.
std::string habit_message(OplConstruct construct, const std::vector<std::string>& fields) {
  // Rows are matched by the enumerator they store, not by position, so the table needn't follow
  // the order of the enum.
  for (const auto& [row, habit] : kConstructs) {
    if (row == construct) {
      return constructs::filled_template(habit.what, fields) + " Hint: " +
             constructs::filled_template(habit.instead, fields);
    }
  }
  // Reached only by an enumerator without a row, so a new one needs its row here as well. The
  // empty text matters to callers: syntax_error_at treats an empty detail as none given, and for
  // the NAME token 'not' it would then answer with the '!' row instead of the one for 'not in'.
  return "";
}

}  // namespace zolmo::frontend
