// What a construct means in each place of a model, decided once for the front end and both
// generators: each row is accepted with one meaning on both generators, or refused at the
// construct's line with one message. A refused row names its refusal; the checker, the range
// bound reader and the generators refuse by naming it too, so the words a user reads come
// from this table alone. The exactness suite solves a model of every row through both
// generators.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zolmo::constructs {

// The places a construct may stand in.
enum class Context { Filter, RangeBound, Index, Coefficient, Row, Objective, Antecedent, Consequent };

// Refused: by the checker, with one message for both generators. RefusedOnRead: a fault the
// data decides (a read outside a domain), refused on the statement's line by the matrix
// generator as it builds and by the solver-API script as it runs.
enum class Outcome { Accepted, Refused, RefusedOnRead };

// The refusals the table's rows record, each with the words its message starts with.
enum class Refusal {
  None,                 // an accepted row, or one the data decides
  FilterOverVariables,  // a filter that reads decision variables
  ConditionOverVariables,  // a conditional expression whose condition reads decision variables
  NotATruthValue,       // a filter, a condition or a connective's operand that is no truth value
  BoundNotInteger,      // a range bound that is no whole number
  BoundUnsupported,     // a range bound outside the operators and names a bound may use
  IteratorRange,        // an iterator's range that the loop cannot know before it starts
  IndexKind,            // an index that does not name a member by itself
};

// One construct in one context. `meaning` says what an accepted construct means; for a
// refused one, the words its message gives after the refusal's start.
struct ConstructRule {
  Context context;
  std::string_view construct;
  Outcome outcome;
  std::string_view meaning;
  Refusal refusal = Refusal::None;
};

const std::vector<ConstructRule>& construct_table();

std::string_view context_name(Context context);

// The words every message of `refusal` starts with.
std::string_view refusal_start(Refusal refusal);

// A message of `refusal`: its start, then what the refused construct is.
std::string refusal_message(Refusal refusal, std::string_view detail = {});

}  // namespace zolmo::constructs
