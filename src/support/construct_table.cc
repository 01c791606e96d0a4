/*
 * Tabulates which constructs are accepted, refused or refused on read in each context, and builds
 * the texts of the refusals. A refusal by form joins a fixed start to the caller's detail and may
 * gain a hint; a fault found on read fills a numbered template instead. For index faults, values
 * are first tested against their dimensions through the domains the caller supplies, and the
 * misses found are then turned into text. The tables are constant and built on first use.
 */
#include "support/construct_table.h"

#include <optional>

#include "host/convert.h"
#include "host/text.h"
#include "support/constant_arithmetic.h"
#include "support/model_tree.h"

namespace zolmo::constructs {

namespace {

using enum Context;
using enum Refusal;
constexpr Outcome kAccepted = Outcome::Accepted;
constexpr Outcome kRefused = Outcome::Refused;
// For constructs whose refusal hangs on the values met, such as a divisor that the data make zero,
// and not on the form of the expression.
constexpr Outcome kOnRead = Outcome::RefusedOnRead;

}  // namespace

// In a kRefused row the text reads on from refusal_start of the row's Refusal: BoundNotInteger
// with "n / 2 is 3.5" gives "Range bounds must be integer-valued: n / 2 is 3.5". It is empty for
// ConditionOverVariables, whose start is already a whole sentence. kAccepted and kOnRead rows name
// no Refusal, and their text just says what happens.
const std::vector<ConstructRule>& construct_table() {
  static const std::vector<ConstructRule> rows = {
      // A filter keeps a combination when it is true, drops it when false; a filter that
      // decides neither is refused, never read as either.
      {Filter, "comparison of numbers", kAccepted, "keeps the combinations where it holds"},
      {Filter, "ordering of strings", kAccepted, "code-point order of the characters"},
      {Filter, "ordering of tuple fields", kAccepted, "the fields' own order"},
      {Filter, "comparison with a tuple literal", kAccepted, "tuples equal field by field"},
      {Filter, "division of parameters", kAccepted, "division as floats"},
      {Filter, "read outside a parameter's domain", kOnRead, "refused on the statement's line"},
      {Filter, "decision variable", kRefused, "x[i] >= 1", FilterOverVariables},
      {Filter, "number", kRefused, "k + i", NotATruthValue},
      // A ground range bound is a whole number, read with the host's arithmetic wherever it is read.
      {RangeBound, "integer arithmetic of parameters", kAccepted, "checked 64-bit arithmetic"},
      {RangeBound, "division with a whole quotient", kAccepted, "the quotient (8 / 2 is 4)"},
      {RangeBound, "division with a fraction", kRefused, "n / 2 is 3.5", BoundNotInteger},
      {RangeBound, "minl, maxl and card", kAccepted, "the smallest, largest value, the number of members"},
      {RangeBound, "read of an indexed parameter", kRefused, "c[2]", BoundUnsupported},
      {RangeBound, "iterator of an enclosing loop", kAccepted, "read again for each value of the iterators it reads"},
      // A range that reads an iterator is read in whole numbers, so that every value of the
      // iterator gives whole ends.
      {RangeBound, "division over an iterator", kAccepted, "the quotient rounded down (7 / 2 is 3, -7 / 2 is -4)"},
      {RangeBound, "fraction over an iterator", kAccepted, "its whole part, cut toward zero (2.5 is 2, -2.5 is -2)"},
      {RangeBound, "named range over an iterator", kAccepted, "its upper end"},
      {RangeBound, "decision variable", kRefused, "'i': it mentions a decision variable", IteratorRange},
      // An index names one member of its dimension.
      {Index, "iterator arithmetic", kAccepted, "the member the arithmetic gives"},
      {Index, "tuple literal", kAccepted, "the member with those fields"},
      {Index, "read outside the declared domain", kOnRead, "refused on the statement's line"},
      {Index, "division", kRefused, "division", IndexKind},
      {Index, "read of an indexed parameter", kRefused, "indexed_name", IndexKind},
      {Index, "minl and maxl", kRefused, "maxl", IndexKind},
      // A coefficient is a number known when the model is compiled.
      {Coefficient, "parameter arithmetic with division", kAccepted, "division as floats"},
      {Coefficient, "division by a zero the data give", kOnRead, "refused on the statement's line"},
      {Coefficient, "conditional on parameters", kAccepted, "the branch its condition picks"},
      {Coefficient, "square root of parameters", kAccepted, "the square root of the value"},
      {Coefficient, "conditional over a decision variable", kRefused, "", ConditionOverVariables},
      {Coefficient, "number times a sum or a parenthesised form", kAccepted, "every term of the form scaled"},
      {Coefficient, "product of two forms over decision variables", kRefused, "y * sum(i in 1..2) x[i]",
       NonlinearProduct},
      {Coefficient, "division by a form over decision variables", kRefused, "x / y", NonlinearProduct},
      {Coefficient, "minl, maxl or sqrt of a form over decision variables", kRefused, "maxl(x, y)",
       NonlinearProduct},
      // Rows, objective and implications over decision variables.
      {Row, "linear comparison", kAccepted, "one row"},
      {Row, "count compared with a parameter", kAccepted, "the number of comparisons that hold"},
      {Row, "truth value as a number", kAccepted, "1 when the comparison holds, else 0"},
      {Objective, "counts and truth values", kAccepted, "the number of comparisons that hold"},
      {Coefficient, "comparison the data decide", kAccepted, "1 when it holds, else 0"},
      {Antecedent, "comparison", kAccepted, "the consequent must hold when the comparison does"},
      {Antecedent, "negation and disjunction with literals", kAccepted, "the logic of the parts"},
      {Consequent, "linear comparison", kAccepted, "holds whenever the antecedent does"},
      {Consequent, "inequality", kAccepted, "the two sides differ whenever the antecedent holds"},
      {Consequent, "truth the data decide", kAccepted, "a false one makes the antecedent fail"},
      {Consequent, "read outside the declared domain where the antecedent is false", kOnRead,
       "refused on the statement's line"},
  };
  return rows;
}

std::string_view context_name(Context context) {
  switch (context) {
    case Filter: return "filter";
    case RangeBound: return "range bound";
    case Index: return "index";
    case Coefficient: return "coefficient";
    case Row: return "row";
    case Objective: return "objective";
    case Antecedent: return "antecedent";
    case Consequent: return "consequent";
  }
  // The switch has no default, so a compiler that warns about unhandled enumerators points at a
  // Context added without a name. This return serves only a value that no case lists.
  return "";
}

// A start that expects a detail ends in a space, because refusal_message joins the two without a
// separator. A new start has to keep to that.
std::string_view refusal_start(Refusal refusal) {
  switch (refusal) {
    case None: return "";
    case FilterOverVariables: return "A filter may not reference decision variables: ";
    case ConditionOverVariables:
      return "The condition of a conditional expression may not reference decision variables: write the "
             "choice as logical constraints.";
    case NotATruthValue: return "Condition does not evaluate to boolean: ";
    case BoundNotInteger: return "Range bounds must be integer-valued: ";
    case BoundUnsupported: return "Unsupported range bound expression: ";
    case IteratorRange: return "Unsupported iterator range for ";
    case IndexKind: return "Unsupported index expression type: ";
    case NonlinearProduct: return "Unsupported nonlinear term: ";
  }
  return "";
}

// For None the start is empty, so the message is the detail alone.
std::string refusal_message(Refusal refusal, std::string_view detail) {
  std::string message(refusal_start(refusal));
  message += detail;
  return message;
}

// The text reads on from the expression, as in "Unsupported nonlinear term: maxl(x, y) takes the
// largest of ...". A name other than sqrt and minl is worded as maxl, so a further function needs
// a branch of its own.
std::string nonlinear_function_message(std::string_view expression, std::string_view function) {
  std::string message = refusal_message(NonlinearProduct, expression);
  if (function == "sqrt") {
    message += " takes the square root of an expression over decision variables, which is not linear. Hint: "
               "take square roots of data only.";
    return message;
  }
  const bool smallest = function == "minl";
  // The hint works in one direction for each function. With x = 3 and y = 5, t <= x and t <= y
  // hold t at 3 or below, and maximizing lifts it to 3, the smallest; the reversed bounds with
  // minimizing bring it down to 5, the largest. Swapping the two texts would leave t unbounded on
  // the side it is pushed to.
  message += std::string(" takes the ") + (smallest ? "smallest" : "largest") +
             " of expressions over decision variables, which is not linear. Hint: use a variable t of your own "
             "bounded by each of them, " +
             (smallest ? "t <= x and t <= y, and maximize t or require t >= k"
                       : "t >= x and t >= y, and minimize t or require t <= k") +
             ".";
  return message;
}

namespace {

// The hint a refusal's message takes; none where its words, or the advice its raiser adds,
// say what to write instead.
std::optional<Hint> refusal_hint(Refusal refusal) {
  switch (refusal) {
    case None:
    case FilterOverVariables:
    case ConditionOverVariables: return std::nullopt;
    case NotATruthValue: return Hint::NotATruthValue;
    case BoundNotInteger: return Hint::BoundNotInteger;
    case IndexKind: return Hint::IndexKind;
    case BoundUnsupported:
    case IteratorRange:
    // nonlinear_function_message and nonlinear_term_message start from refusal_message, not from
    // the hinted form, because they write a more exact hint of their own.
    case NonlinearProduct: return Hint::Unsupported;
  }
  return std::nullopt;
}

}  // namespace

// The detail is joined before the hint is asked for, so with_hint receives the finished sentence.
// For a refusal without a hint the result equals that of refusal_message.
std::string hinted_refusal_message(Refusal refusal, std::string_view detail) {
  std::string message = refusal_message(refusal, detail);
  const std::optional<Hint> hint = refusal_hint(refusal);
  return hint ? with_hint(std::move(message), *hint) : message;
}

std::string nonlinear_term_message(std::string_view expression, bool quotient) {
  std::string message = refusal_message(NonlinearProduct, expression);
  if (quotient) {
    // The hint asks for a positive y because a negative one turns the comparison round: x = -3 and
    // y = -1 give x / y = 3, which is >= 2, yet -3 >= -2 is false.
    message += " divides by an expression over decision variables, which is not linear. Hint: multiply the "
               "comparison out instead (x / y >= 2 is x >= 2 * y where y is positive).";
  } else {
    // The two implications cover both values of b: z is 0 when b is 0 and x when b is 1, which is
    // b * x without a product.
    message += " multiplies two expressions over decision variables, which is not linear. Hint: multiply "
               "decision variables only by numbers known from the data; for a boolean b times a bounded "
               "variable x, use a new variable z with b == 0 => z == 0 and b == 1 => z == x.";
  }
  return message;
}

// Replaces each {n} by fields[n] and copies the rest: "{0} not in {1}" with "7" and "[1..5]" gives
// "7 not in [1..5]". Braces without digits between them, as in "{}" or "{a}", are plain text.
// Inserted fields are not scanned again, so a brace inside a field comes out as it is.
std::string filled_template(std::string_view text, const std::vector<std::string>& fields) {
  std::string filled;
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t at = 0; at < text.size(); ++at) {
    std::size_t close = at + 1;
    if (text[at] == '{') {
      while (close < text.size() && is_digit(text[close])) ++close;
    }
    // close > at + 1 asks for at least one digit. The size test has to stand before text[close],
    // since a text that ends in "{12" leaves close at the end.
    const bool field = text[at] == '{' && close > at + 1 && close < text.size() && text[close] == '}';
    if (!field) {
      filled += text[at];
      continue;
    }
    // For "{12}" at position 0, close is 3 and the two characters between are read. fields.at
    // throws std::out_of_range when the template names a field the caller did not give.
    filled += fields.at(static_cast<std::size_t>(std::stoul(std::string(text.substr(at + 1, close - at - 1)))));
    // The loop's own increment then steps past the closing brace.
    at = close;
  }
  return filled;
}

// ---- the refusals on read ----

const std::vector<std::pair<ReadFault, std::string_view>>& read_faults() {
  // DataDivisor and DivisorPlace have a template below but no name here, so code that walks this
  // list does not meet them.
  static const std::vector<std::pair<ReadFault, std::string_view>> names = {
      {ReadFault::OutsideDomain, "outside_domain"}, {ReadFault::DomainMiss, "domain_miss"},
      {ReadFault::Unordered, "unordered"},          {ReadFault::OtherKind, "other_kind"},
      {ReadFault::OutsideData, "outside_data"},     {ReadFault::LoopValues, "loop_values"}};
  return names;
}

// No braces but the fields': the script formats these texts with str.format.
std::string_view read_fault_template(ReadFault fault) {
  // Some templates are pieces of a longer message. LoopValues, DataDivisor and DivisorPlace begin
  // with a space so that they can follow other text; filled DomainMiss texts go into field {2} of
  // OutsideDomain, and OtherKind stands for a kind inside Unordered.
  switch (fault) {
    case ReadFault::OutsideDomain:
      return "Index {0} for '{1}' is out of declared domain ({2}) Hint: every index must lie in the range or set its "
             "declaration names; where an index such as t-1 or i+1 leaves it at the first or last member, restrict "
             "the iterator with a filter, e.g. forall(t in T : t > 1).";
    case ReadFault::DomainMiss: return "{0} not in {1}";
    case ReadFault::Unordered:
      return "Cannot order {0} and {1} with {2}: values of these kinds have no order. Hint: order values of one kind "
             "only (numbers with numbers, texts with texts, tuples with tuples); values of different kinds can only "
             "be tested with == and !=.";
    case ReadFault::OtherKind: return "a value of type {0}";
    case ReadFault::OutsideData: return "A parameter or a variable is read outside its data ({0})";
    case ReadFault::LoopValues: return " for {0}";
    case ReadFault::DataDivisor:
      return " Hint: the data give the divisor 0 there: change the data, or leave such combinations out with a "
             "filter (: {0} != 0).";
    case ReadFault::DivisorPlace: return " The divisor is read from {0}.";
  }
  return "";
}

// The order of the fields is fixed by the template's numbers: Unordered, for one, takes the left
// kind, the right kind and then the operator.
std::string read_fault_message(ReadFault fault, const std::vector<std::string>& fields) {
  return filled_template(read_fault_template(fault), fields);
}

// Brings a number to the int it equals, so that True is looked up as 1 and 2.0 as 2. A float with
// a fraction, a text or a tuple comes back unchanged, and the caller still has to test the kind.
host::Value index_value(const host::Value& value) {
  if (value.is_bool()) return host::Value(static_cast<std::int64_t>(value.as_bool()));
  if (value.is_float())
    if (std::optional<std::int64_t> whole = host::integral_value(value.as_float())) return host::Value(*whole);
  return value;
}

// Both ends are members, so a range whose end lies below its start holds nothing. A value that is
// no int after index_value, such as 2.5 or a text, is outside rather than an error; the is_int
// test has to come before as_int.
bool in_range(const host::Value& value, std::int64_t start, std::int64_t end) {
  const host::Value index = index_value(value);
  return index.is_int() && start <= index.as_int() && index.as_int() <= end;
}

std::string range_domain(std::int64_t start, std::int64_t end) {
  return "[" + std::to_string(start) + ".." + std::to_string(end) + "]";
}

namespace {

// Ranges written in place and named ranges both get their ends from range_bounds, so they share
// one path in membership and domain_text.
bool is_range_dimension(const host::Value& dimension) {
  return tree::is_any(tree::node_kind(dimension), {tree::NodeKind::RangeIndex, tree::NodeKind::NamedRangeDimension});
}

}  // namespace

// Unknown means that the domains give no answer or that the dimension is neither a named set nor a
// range. It must not be read as Outside: domain_misses reports only what is surely outside.
Membership membership(const DimensionDomains& domains, const host::Value& value, const host::Value& dimension) {
  if (tree::has_kind(dimension, tree::NodeKind::NamedSetDimension)) {
    const std::optional<bool> holds = domains.set_holds(tree::Range(dimension).name(), value);
    // This asks whether there is an answer at all, not whether the answer is false; a false one
    // goes on to the next line and gives Outside.
    if (!holds) return Membership::Unknown;
    return *holds ? Membership::Inside : Membership::Outside;
  }
  if (!is_range_dimension(dimension)) return Membership::Unknown;
  const auto bounds = domains.range_bounds(dimension);
  if (!bounds) return Membership::Unknown;
  return in_range(value, bounds->first, bounds->second) ? Membership::Inside : Membership::Outside;
}

// Makes the same tests as membership. A set is shown by its name without asking for its members, a
// range by its ends and only when they are known.
std::optional<std::string> domain_text(const DimensionDomains& domains, const host::Value& dimension) {
  if (tree::has_kind(dimension, tree::NodeKind::NamedSetDimension)) return host::str(tree::Range(dimension).name());
  if (!is_range_dimension(dimension)) return std::nullopt;
  const auto bounds = domains.range_bounds(dimension);
  if (!bounds) return std::nullopt;
  return range_domain(bounds->first, bounds->second);
}

std::vector<DomainMiss> domain_misses(const DimensionDomains& domains, const host::Items& values,
                                      const host::Items& dimensions) {
  std::vector<DomainMiss> misses;
  // Values and dimensions pair up by position, and the shorter list ends the check, so a surplus
  // on either side is not reported here.
  for (std::size_t k = 0; k < values.size() && k < dimensions.size(); ++k) {
    // domain_text can be dereferenced because Outside arises only for a named set or for a range
    // with known ends, and it has a text for both. The domains are asked a second time there, so
    // they must answer alike both times, and a new dimension kind in membership needs its text in
    // domain_text too.
    if (membership(domains, values[k], dimensions[k]) == Membership::Outside)
      misses.push_back({values[k], *domain_text(domains, dimensions[k])});
  }
  return misses;
}

// Two misses are joined as "7 not in [1..5]; 0 not in [1..3]" and set in the parentheses of the
// message, after the whole index list. An empty list of misses would leave those parentheses
// empty.
std::string outside_domain_message(std::string_view name, const host::Items& indices,
                                   const std::vector<DomainMiss>& misses) {
  std::string details;
  for (const DomainMiss& miss : misses) {
    if (!details.empty()) details += "; ";
    details += read_fault_message(ReadFault::DomainMiss, {host::str(miss.value), miss.domain});
  }
  return read_fault_message(ReadFault::OutsideDomain,
                            {host::repr(host::Value::list(indices)), std::string(name), details});
}

// Built in order: the division, then " for " and the loop values if there are any, then one hint.
// from_data picks the hint: a divisor given by the data gets advice that repeats its text in a
// sample filter, any other the general one for a division by zero.
std::string zero_divisor_message(std::string_view left, std::string_view right, std::string_view loop_values,
                                 bool from_data) {
  std::string message = constant_arithmetic::division_by_zero_message(std::string(left) + " / " + std::string(right));
  if (!loop_values.empty()) message += read_fault_message(ReadFault::LoopValues, {std::string(loop_values)});
  if (from_data) return message + read_fault_message(ReadFault::DataDivisor, {std::string(right)});
  return with_hint(std::move(message), Hint::DivisionByZero);
}

// Searches the expression tree depth first and returns the first place found, or nullptr when
// nothing in it is named in places. The pointer leads into the caller's map, so it holds only as
// long as that map and its entry do.
const DataPlace* divisor_data_place(const host::Value& divisor,
                                    const std::unordered_map<std::string, DataPlace>& places) {
  if (divisor.is_list()) {
    for (const host::Value& item : divisor.items())
      if (const DataPlace* place = divisor_data_place(item, places)) return place;
    return nullptr;
  }
  // A text or number by itself refers to nothing; only a name that reference_name reads from a
  // node is looked up.
  if (!divisor.is_dict()) return nullptr;
  const host::Value name = tree::reference_name(divisor);
  if (name.is_str()) {
    auto found = places.find(name.as_str());
    // A name that is not in places does not end the search, since the node's parts may still read
    // one that is. The node's own name goes first: for c[d[i]] with both in places, c is returned.
    if (found != places.end()) return &found->second;
  }
  for (const auto& entry : divisor.as_dict())
    if (const DataPlace* place = divisor_data_place(entry.value, places)) return place;
  return nullptr;
}

const std::vector<std::pair<std::string_view, std::string_view>>& kind_words() {
  static const std::vector<std::pair<std::string_view, std::string_view>> words = {
      {"int", "a number"}, {"float", "a number"}, {"bool", "a truth value"}, {"str", "a text"}, {"tuple", "a tuple"}};
  return words;
}

// A type without words of its own falls back on its name: "list" becomes "a value of type list".
std::string kind_of(std::string_view type_name) {
  for (const auto& [type, words] : kind_words())
    if (type == type_name) return std::string(words);
  return read_fault_message(ReadFault::OtherKind, {std::string(type_name)});
}

std::string unordered_message(const host::Value& left, std::string_view op, const host::Value& right) {
  // Tuples are ordered by their first fields that differ, so those are the values without an
  // order: the host names their kinds, not the tuples'.
  const host::Value* a = &left;
  // a and b move down to fields held inside left and right. They outlive x and y, which end with
  // each turn of the loop, so items() has to hand out the tuple's own fields and not a copy.
  const host::Value* b = &right;
  // Each turn skips the equal leading fields and goes into the first pair that differs. For (1,
  // (2, 'a')) and (1, (2, 3)) the first turn reaches the inner tuples and the second 'a' and 3, so
  // the message speaks of a text and a number.
  while (a->is_tuple() && b->is_tuple()) {
    const host::Items& x = a->items();
    const host::Items& y = b->items();
    std::size_t k = 0;
    while (k < x.size() && k < y.size() && x[k] == y[k]) ++k;
    // No field differs within the shorter tuple, so there is no pair to go into and the tuples
    // themselves are named. The test also keeps x[k] and y[k] within bounds.
    if (k == x.size() || k == y.size()) break;
    a = &x[k];
    b = &y[k];
  }
  return read_fault_message(ReadFault::Unordered,
                            {kind_of(host::kind_name(*a)), kind_of(host::kind_name(*b)), std::string(op)});
}

}  // namespace zolmo::constructs
