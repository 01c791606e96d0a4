// What a construct means in each place of a model, decided once for the front end and both
// generators: each row is accepted with one meaning on both generators, or refused at the
// construct's line with one message. A refused row names its refusal; the checker, the range
// bound reader and the generators refuse by naming it too, so the words a user reads come
// from this table alone. The exactness suite solves a model of every row through both
// generators.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/value.h"
#include "support/fault_report.h"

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
  NonlinearProduct,     // a product of two expressions over decision variables, or a quotient by one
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
// The same with the repair hint the refusal takes, for a SemanticError to carry.
std::string hinted_refusal_message(Refusal refusal, std::string_view detail = {});

// The NonlinearProduct refusal of `expression` (as the model writes it), a product of two
// forms over decision variables or, with `quotient`, a division by one, with what to write
// instead.
std::string nonlinear_term_message(std::string_view expression, bool quotient);

// The NonlinearProduct refusal of `expression`, a call of `function` (minl, maxl or sqrt)
// over decision variables, with what to write instead.
std::string nonlinear_function_message(std::string_view expression, std::string_view function);

// `text` with each field {0}, {1}, ... replaced by fields[0], fields[1], ...; a brace that
// does not open a field stays as it is.
std::string filled_template(std::string_view text, const std::vector<std::string>& fields);

// ---- the refusals on read ----
// A read outside the declared domain of what it reads and an ordering of values that have no
// order are met on the data: by the matrix generator as it builds, by the solver-API
// generator where the data alone decide the read, and by the solver-API script as it runs.
// Each is worded here once, as a template whose fields are written {0}, {1}, ...: C++ fills
// it with read_fault_message, the script carries the same templates and fills them with
// Python's str.format, so that a fault reads alike, hint included, wherever it is met.
enum class ReadFault {
  OutsideDomain,  // {0} the index values, {1} the name read, {2} the misses joined by "; "
  DomainMiss,     // {0} an index value, {1} the domain it lies outside of
  Unordered,      // {0} and {1} the kinds of the values, {2} the operator
  OtherKind,      // {0} a type without words of its own in the kinds table
  OutsideData,    // {0} the script's error, when the script cannot tell which read missed
  LoopValues,     // {0} the values of the loop variables where a division met its zero divisor
  DataDivisor,    // {0} the divisor, which the data give as 0
  DivisorPlace,   // {0} the place in the data that gives the divisor (data_place_text)
};

// The faults whose templates the script fills itself, with the names it knows them by.
const std::vector<std::pair<ReadFault, std::string_view>>& read_faults();
std::string_view read_fault_template(ReadFault fault);
std::string read_fault_message(ReadFault fault, const std::vector<std::string>& fields);

// The index value a read looks up: a truth value or a whole float as the integer it reads.
host::Value index_value(const host::Value& value);
// Whether an index value names a member of the range start..end.
bool in_range(const host::Value& value, std::int64_t start, std::int64_t end);
// How a refusal names a range domain: [1..3].
std::string range_domain(std::int64_t start, std::int64_t end);

// An index value outside its dimension's domain (a range's text, or a set's name).
struct DomainMiss {
  host::Value value;
  std::string domain;
};
// Where an index value stands with respect to one declared dimension, as far as the model
// and its data tell.
enum class Membership { Inside, Outside, Unknown };

// How a generator reads the domains of declared dimensions where it keeps the model's data:
// the bounds of a range dimension (range_index, named_range_dimension), and whether the set
// a named_set_dimension names holds an index value; nullopt where the model and its data do
// not tell. A failure either raises goes on to the caller.
struct DimensionDomains {
  std::function<std::optional<std::pair<std::int64_t, std::int64_t>>(const host::Value& dimension)> range_bounds;
  std::function<std::optional<bool>(const host::Value& set_name, const host::Value& value)> set_holds;
};
// Where `value` stands with respect to `dimension`: Unknown for a dimension of no such kind.
Membership membership(const DimensionDomains& domains, const host::Value& value, const host::Value& dimension);
// How a refusal names a dimension's domain: a set's name, a range's bounds; nullopt where the
// model and its data do not tell them.
std::optional<std::string> domain_text(const DimensionDomains& domains, const host::Value& dimension);
// The one walk over a read's index values, one per declared dimension in order: those that
// lie outside their dimension's domain, with that domain as a refusal names it.
std::vector<DomainMiss> domain_misses(const DimensionDomains& domains, const host::Items& values,
                                      const host::Items& dimensions);

// The refusal of the read name[indices] (index values as index_value gives them) whose
// values `misses` lie outside their dimensions.
std::string outside_domain_message(std::string_view name, const host::Items& indices,
                                   const std::vector<DomainMiss>& misses);

// The refusal of left / right where right is 0: `loop_values` the values of the loop
// variables there as the host prints a dict ("" outside every loop); `from_data` adds the
// hint that the data give the divisor, where to change them or leave it out (else the
// generic hint of a zero divisor). The matrix
// generator names the data's place beside the model's line; the solver-API script, whose
// refusal starts with the model's line alone, names it after the hint (DivisorPlace).
std::string zero_divisor_message(std::string_view left, std::string_view right, std::string_view loop_values,
                                 bool from_data);
// The place in the data text of the first name that `divisor` reads there; null when it
// reads nothing the data text gives.
const DataPlace* divisor_data_place(const host::Value& divisor,
                                    const std::unordered_map<std::string, DataPlace>& places);

// How a refusal names a value's kind, by the host's name of its type ("int", "str"):
// "a number", "a text", ...
const std::vector<std::pair<std::string_view, std::string_view>>& kind_words();
std::string kind_of(std::string_view type_name);
// The refusal of `left op right` between values that have no order.
std::string unordered_message(const host::Value& left, std::string_view op, const host::Value& right);

// The warning of both generators for a statement no assignment satisfies, after its line.
inline constexpr std::string_view kNeverHolds = "constraint can never hold, the model is infeasible";

}  // namespace zolmo::constructs
