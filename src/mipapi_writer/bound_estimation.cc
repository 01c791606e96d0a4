// Bound estimation for the logic linearisation: what the declarations and the simple
// constraints of a model tell about the range of a decision variable, interval estimates of
// expressions, and the lattice their values lie on. The big-M constants and the margins of
// the rows that switch comparisons on and off are sized from them when the script is
// written, so every estimate must hold in every solution of the model: where none can be
// made it is unknown, never a guess, since a big-M too small cuts feasible solutions off
// without a word.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"
#include "mipapi_writer/data_section.h"
#include "mipapi_writer/mipapi_writer.h"
#include "mipapi_writer/node_shapes.h"
#include "support/model_text.h"
#include "support/range_bound.h"
#include "support/record_pool.h"
#include "support/solver_numbers.h"

namespace zolmo {

using namespace mipapi;

namespace {

// Values computed from decimal data carry rounding errors far below this (relative) size;
// a value that close to a lattice point is taken as lying on it.
constexpr double kRoundingNoise = 1e-9;
// The largest common denominator looked for: data with up to three decimals.
constexpr std::int64_t kMaxDenominator = 1000;

std::optional<std::int64_t> near_integer(double x) {
  const double r = std::nearbyint(x);
  if (!(std::fabs(r) < 0x1p53) || std::fabs(x - r) > kRoundingNoise * std::max(1.0, std::fabs(x))) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(r);
}

// The largest g of which every value added is a whole multiple (0 while only zeros were
// added), found through the smallest common denominator, at most kMaxDenominator, that makes
// every value whole. Past that denominator there is no lattice to speak of.
class Lattice {
 public:
  void add(double value) {
    if (lost_) return;
    if (!std::isfinite(value)) {
      lost_ = true;
      return;
    }
    std::int64_t factor = 1;
    while (!near_integer(value * static_cast<double>(denominator_ * factor))) {
      if (denominator_ * ++factor > kMaxDenominator) {
        lost_ = true;
        return;
      }
    }
    denominator_ *= factor;
    numerator_ = std::gcd(numerator_ * factor, *near_integer(value * static_cast<double>(denominator_)));
  }

  std::optional<double> step() const {
    if (lost_) return std::nullopt;
    return static_cast<double>(numerator_) / static_cast<double>(denominator_);
  }

 private:
  std::int64_t denominator_ = 1;
  std::int64_t numerator_ = 0;
  bool lost_ = false;
};

std::optional<double> lattice_of(double value) {
  Lattice lattice;
  lattice.add(value);
  return lattice.step();
}

// The lattice a sum or difference of two lattice values lies on.
std::optional<double> common_step(const std::optional<double>& a, const std::optional<double>& b) {
  if (!a || !b) return std::nullopt;
  Lattice lattice;
  lattice.add(*a);
  lattice.add(*b);
  return lattice.step();
}

bool is_known(const BoundPair& bounds) { return bounds.first && bounds.second; }


// One element of an indexed variable written with literal indices (`x[1]`, `x["a"][2]`):
// the variable's name and the indices' values, the key its own bounds are kept under.
std::optional<Value> element_key(const Value& reference) {
  if (!tree::has_kind(reference, NodeKind::IndexedName)) return std::nullopt;
  host::Items parts{tree::IndexedName(reference).name()};
  for (const Value& index : items_or_empty(tree::IndexedName(reference).indices())) {
    if (!tree::has_kind(index, NodeKind::NumberLiteralIndex) && !tree::has_kind(index, NodeKind::StringLiteral))
      return std::nullopt;
    parts.push_back(tree::Literal(index).value());
  }
  return Value::tuple(std::move(parts));
}

// Two bounds that both hold: the tighter one.
std::optional<double> tighter(const std::optional<double>& a, const std::optional<double>& b, bool lower) {
  if (!a || !b) return a ? a : b;
  return lower ? std::max(*a, *b) : std::min(*a, *b);
}

void keep_loosest(Value& bounds, const Value& key, double value, bool lower) {
  const Value* stored = bounds.as_dict().find(key);
  if (!stored || (lower ? value < stored->as_number() : value > stored->as_number()))
    bounds.as_dict().set(key, Value(value));
}

std::optional<double> collected(const std::optional<Value>& bounds, const Value& key) {
  if (!bounds) return std::nullopt;
  const Value* stored = bounds->as_dict().find(key);
  if (!stored || stored->is_none()) return std::nullopt;
  return stored->as_number();
}

double number_value(const Value& number_node) {
  const Value value = tree::Literal(number_node).value();
  return host::to_float(value.is_none() ? Value(0) : value);
}

bool is_decision_variable(const Value& decl) {
  return tree::is_variable_declaration(decl);
}

// coefficient * reference + constant: a side over one decision variable, scaled and shifted
// by numbers (2*z, -z, z/2 + 1, (3 - z)).
struct SingleVariable {
  Value reference;
  double coefficient = 1;
  double constant = 0;
};

std::optional<SingleVariable> single_variable(const Value& node,
                                              const std::function<bool(const Value&)>& is_variable) {
  if (is_variable(node)) return SingleVariable{node, 1, 0};
  if (tree::has_kind(node, NodeKind::ParenthesizedExpression))
    return single_variable(tree::Parenthesized(node).inner(), is_variable);
  const auto scaled = [](std::optional<SingleVariable> side, double factor) -> std::optional<SingleVariable> {
    if (!side || factor == 0 || !std::isfinite(factor)) return std::nullopt;
    side->coefficient *= factor;
    side->constant *= factor;
    return side;
  };
  if (tree::has_kind(node, NodeKind::Uminus))
    return scaled(single_variable(tree::Unary(node).operand(), is_variable), -1);
  if (!tree::has_kind(node, NodeKind::Binop)) return std::nullopt;
  const Value op = tree::Binary(node).op();
  const Value left = tree::Binary(node).left();
  const Value right = tree::Binary(node).right();
  if (is_text(op, "*")) {
    if (tree::has_kind(left, NodeKind::Number)) return scaled(single_variable(right, is_variable), number_value(left));
    if (tree::has_kind(right, NodeKind::Number)) return scaled(single_variable(left, is_variable), number_value(right));
  } else if (is_text(op, "/") && tree::has_kind(right, NodeKind::Number)) {
    const double divisor = number_value(right);
    if (divisor != 0) return scaled(single_variable(left, is_variable), 1 / divisor);
  } else if (is_one_of(op, {"+", "-"})) {
    const double sign = is_text(op, "-") ? -1 : 1;
    if (tree::has_kind(right, NodeKind::Number)) {
      std::optional<SingleVariable> side = single_variable(left, is_variable);
      if (side) side->constant += sign * number_value(right);
      return side;
    }
    if (tree::has_kind(left, NodeKind::Number)) {
      std::optional<SingleVariable> side = scaled(single_variable(right, is_variable), sign);
      if (side) side->constant += number_value(left);
      return side;
    }
  }
  return std::nullopt;
}

// The value of a ground expression (numbers, scalar parameters, their arithmetic, minl and
// maxl), read with the arithmetic the front end and both generators read range bounds with;
// nullopt for one that reads anything else (a decision variable, a loop variable, an indexed
// read).
std::optional<double> folded(const GurobiCodeGenerator& gen, const Value& node) {
  if (!tree::is_any(tree::Node(node).record_kind(),
                    {NodeKind::Name, NodeKind::Binop, NodeKind::Uminus, NodeKind::ParenthesizedExpression,
                     NodeKind::Minl, NodeKind::Maxl}))
    return std::nullopt;
  const range_bound::NameLookup parameters = [&gen](const std::string& name) -> std::optional<Value> {
    const Value decl = gen._find_declaration_by_name(name);
    if (!tree::is_parameter_kind(tree::node_kind(decl))) return std::nullopt;
    if (const Value* data = gen.data_dict.as_dict().find(Value(name))) return *data;
    if (tree::Declaration(decl).has_value()) return tree::Declaration(decl).value();
    return std::nullopt;
  };
  try {
    const double value = range_bound::value(node, parameters).as_number();
    if (std::isfinite(value)) return value;
  } catch (const host::Exception&) {
  }
  return std::nullopt;
}

// The foralls around a statement that the bound collection walks into.
struct ForallScope {
  std::vector<std::pair<std::string, Value>> iterators;  // loop variable -> its range node
  LoopIntervals loops;                                   // loop variable -> the numbers it takes
  bool filtered = false;
};

// Whether the loops `iterators` (loop variable, range), unfiltered unless `filtered`, reach
// every element of the variable `var_node` refers to, each loop variable indexing one of its
// dimensions in full; a scalar is reached outside every loop.
bool covers_every_element(const GurobiCodeGenerator& gen, const Value& var_node,
                          const std::vector<std::pair<std::string, Value>>& iterators, bool filtered);

// Whether a forall range runs over exactly the values of a declared dimension.
bool range_covers_dimension(const Value& rng, const Value& dim) {
  if (tree::has_kind(dim, NodeKind::NamedRangeDimension))
    return tree::has_kind(rng, NodeKind::NamedRange) && tree::Range(rng).name() == tree::Range(dim).name();
  if (tree::has_kind(dim, NodeKind::NamedSetDimension)) {
    return (tree::has_kind(rng, NodeKind::NamedSet) || tree::has_kind(rng, NodeKind::NamedRange)) &&
           tree::Range(rng).name() == tree::Range(dim).name();
  }
  return tree::has_kind(dim, NodeKind::RangeIndex) && tree::has_kind(rng, NodeKind::RangeSpecifier) &&
         tree::Range(rng).start() == tree::Range(dim).start() && tree::Range(rng).end() == tree::Range(dim).end();
}

bool covers_every_element(const GurobiCodeGenerator& gen, const Value& var_node,
                          const std::vector<std::pair<std::string, Value>>& iterators, bool filtered) {
  if (tree::has_kind(var_node, NodeKind::Name)) return iterators.empty();
  if (filtered) return false;
  const Value name = tree::IndexedName(var_node).name();
  const Value decl = name.is_str() ? gen._find_declaration_by_name(name.as_str()) : Value();
  if (!tree::has_kind(decl, NodeKind::DvarIndexed)) return false;
  const host::Items& dims = items_or_empty(tree::Declaration(decl).dimensions());
  const host::Items& indices = items_or_empty(tree::IndexedName(var_node).indices());
  if (indices.size() != dims.size() || indices.size() != iterators.size()) return false;
  std::vector<bool> used(iterators.size(), false);
  for (std::size_t k = 0; k < indices.size(); ++k) {
    const Value index =
        tree::has_kind(indices[k], NodeKind::NameReferenceIndex) ? tree::NameIndex(indices[k]).name() : Value();
    bool matched = false;
    for (std::size_t j = 0; j < iterators.size() && !matched; ++j) {
      if (used[j] || !is_text(index, iterators[j].first)) continue;
      if (!range_covers_dimension(iterators[j].second, dims[k])) return false;
      used[j] = matched = true;
    }
    if (!matched) return false;
  }
  return true;
}

// Interval estimates, one node at a time; `loops` bounds the loop variables in sight.
class IntervalEstimate {
 public:
  explicit IntervalEstimate(const GurobiCodeGenerator& gen, const LoopIntervals* loops = nullptr)
      : gen_(gen), loops_(loops) {}

  std::optional<BoundPair> of(const Value& n) const {
    if (!n.is_dict()) return std::nullopt;
    const NodeKind kind = tree::Node(n).record_kind();
    if (const std::optional<BoundPair>* loop = loop_interval(n)) return *loop;
    if (is_variable_reference(n)) {
      if (const GurobiCodeGenerator::DataSummary* data = gen_._data_summary(tree::reference_name(n)))
        return BoundPair{data->lower, data->upper};
      return variable(n);
    }
    if (const std::optional<double> value = folded(gen_, n)) return BoundPair{*value, *value};
    // A truth stands for 0 or 1 wherever it is used as a number.
    if (is_relation(n) || is_connective(n)) return BoundPair{0.0, 1.0};
    switch (kind) {
      case NodeKind::Number: {
        const double v = number_value(n);
        return BoundPair{v, v};
      }
      case NodeKind::BooleanLiteral: {
        const double v = tree::Literal(n).value().truthy() ? 1.0 : 0.0;
        return BoundPair{v, v};
      }
      case NodeKind::Binop:
        return binop(n);
      case NodeKind::ParenthesizedExpression:
        return of(tree::Parenthesized(n).inner());
      case NodeKind::Uminus: {
        const std::optional<BoundPair> inner = of(tree::Unary(n).operand());
        if (!inner) return std::nullopt;
        return BoundPair{negated(inner->second), negated(inner->first)};
      }
      case NodeKind::Sum:
        return sum(n);
      case NodeKind::Minl:
      case NodeKind::Maxl:
        return extreme(items_or_empty(tree::Call(n).args()), kind == NodeKind::Maxl);
      case NodeKind::Conditional:
        // Whichever branch the condition picks, the value lies within both branches' bounds.
        return extreme({tree::Conditional(n).then_branch(), tree::Conditional(n).else_branch()}, std::nullopt);
      case NodeKind::FieldAccess:
        if (const GurobiCodeGenerator::DataSummary* data = gen_._field_summary(n))
          return BoundPair{data->lower, data->upper};
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }

  // Declared bounds narrowed by those collected from simple constraints.
  BoundPair variable(const Value& n) const {
    const BoundPair declared = gen_._var_bounds_safe(n);
    if (!gen_._collected_lbs) return declared;
    const Value key = tree::reference_name(n);
    std::optional<double> lb = collected(gen_._collected_lbs, key);
    std::optional<double> ub = collected(gen_._collected_ubs, key);
    if (const std::optional<Value> element = element_key(n)) {
      lb = tighter(lb, collected(gen_._collected_lbs, *element), true);
      ub = tighter(ub, collected(gen_._collected_ubs, *element), false);
    }
    const BoundPair combined{tighter(declared.first, lb, true), tighter(declared.second, ub, false)};
    if (combined.first || combined.second) return combined;
    return declared;
  }

  // The least and the greatest number a loop over `rng` binds; none for a loop over
  // members that are no numbers, or one the generator cannot read. A range over the loop
  // variables in sight (`j in i..i + 1`) runs within the least start and the greatest end
  // they give. A loop over no values binds its variable to none: any bounds hold, and none
  // is worth a warning.
  std::optional<BoundPair> loop_values(const Value& rng) const {
    static const BoundPair kNoValues{0.0, 0.0};
    if (const std::optional<std::pair<std::int64_t, std::int64_t>> ends = integer_ends(rng)) {
      if (ends->second < ends->first) return kNoValues;
      return BoundPair{static_cast<double>(ends->first), static_cast<double>(ends->second)};
    }
    if (tree::has_kind(rng, NodeKind::RangeSpecifier) && reads_loop_in_sight(rng)) {
      const std::optional<WholeInterval> start = whole_interval(tree::Range(rng).start());
      const std::optional<WholeInterval> end = whole_interval(tree::Range(rng).end());
      if (!start || !end) return std::nullopt;
      return BoundPair{start->first, end->second};
    }
    if (tree::has_kind(rng, NodeKind::RangeSpecifier)) {
      const std::optional<BoundPair> start = of(tree::Range(rng).start());
      const std::optional<BoundPair> end = of(tree::Range(rng).end());
      if (!start || !end || !start->first || !end->second) return std::nullopt;
      return BoundPair{start->first, end->second};
    }
    if (!tree::has_kind(rng, NodeKind::NamedSet)) return std::nullopt;
    const Value members = TupleSetHelper::get_tuple_set(tree::Range(rng).name(), gen_.ast, gen_.data_dict);
    if (members.is_sequence() && members.items().empty() && is_given_set(tree::Range(rng).name())) return kNoValues;
    std::optional<BoundPair> values;
    for (const Value& member : items_or_empty(members)) {
      if (!member.is_number()) return std::nullopt;
      const double v = member.as_number();
      values = values ? BoundPair{std::min(*values->first, v), std::max(*values->second, v)} : BoundPair{v, v};
    }
    return values;
  }

 private:
  static std::optional<double> negated(const std::optional<double>& v) {
    if (!v) return std::nullopt;
    return -*v;
  }

  static bool is_zero(const BoundPair& bounds) { return bounds.first == 0.0 && bounds.second == 0.0; }

  static BoundPair scaled(double factor, const BoundPair& base) {
    if (!is_known(base)) return {};
    if (factor >= 0) return {factor * *base.first, factor * *base.second};
    return {factor * *base.second, factor * *base.first};
  }

  // The bounds of the smallest (or largest) of the values, or with `largest` unset of either
  // one of them.
  std::optional<BoundPair> extreme(const host::Items& values, std::optional<bool> largest) const {
    std::optional<BoundPair> bounds;
    for (const Value& value : values) {
      const std::optional<BoundPair> one = of(value);
      if (!one) return std::nullopt;
      if (!is_known(*one)) return BoundPair{};
      if (!bounds) {
        bounds = one;
        continue;
      }
      const bool low_wins = largest.value_or(false) ? *one->first > *bounds->first : *one->first < *bounds->first;
      const bool high_wins = largest.value_or(true) ? *one->second > *bounds->second : *one->second < *bounds->second;
      if (low_wins) bounds->first = one->first;
      if (high_wins) bounds->second = one->second;
    }
    return bounds;
  }

  std::optional<BoundPair> binop(const Value& n) const {
    const Value op = tree::Binary(n).op();
    const Value left = tree::Binary(n).left();
    const Value right = tree::Binary(n).right();
    const std::optional<BoundPair> lb = of(left);
    const std::optional<BoundPair> rb = of(right);
    if (!lb || !rb) return std::nullopt;
    const bool all_known = is_known(*lb) && is_known(*rb);
    if (is_text(op, "+")) {
      if (!all_known) return BoundPair{};
      return BoundPair{*lb->first + *rb->first, *lb->second + *rb->second};
    }
    if (is_text(op, "-")) {
      if (!all_known) return BoundPair{};
      return BoundPair{*lb->first - *rb->second, *lb->second - *rb->first};
    }
    if (is_text(op, "*")) {
      // A factor of 0 (a coefficient the data set to 0) makes the product 0, whatever bounds
      // the other factor lacks.
      if (is_zero(*lb) || is_zero(*rb)) return BoundPair{0.0, 0.0};
      if (tree::has_kind(left, NodeKind::Number)) return scaled(number_value(left), *rb);
      if (tree::has_kind(right, NodeKind::Number)) return scaled(number_value(right), *lb);
      // A factor read from data: the product of the two intervals holds whatever the values.
      if (!all_known) return std::nullopt;
      const double corners[] = {*lb->first * *rb->first, *lb->first * *rb->second, *lb->second * *rb->first,
                                *lb->second * *rb->second};
      return BoundPair{*std::min_element(std::begin(corners), std::end(corners)),
                       *std::max_element(std::begin(corners), std::end(corners))};
    }
    // A divisor the data fix: the quotient scales the dividend.
    if (is_text(op, "/") && rb->first && rb->first == rb->second) {
      const double divisor = *rb->first;
      if (divisor == 0.0) return std::nullopt;
      return scaled(1.0 / divisor, *lb);
    }
    return std::nullopt;
  }

  // The body's bounds times the number of terms. A filter may leave out any of them, and a
  // range that reads a loop variable (`i in j..j + 1`, or an earlier iterator of the sum)
  // holds at most as many values as lie between the least start and the greatest end: the
  // sum then lies between 0 and that many terms.
  std::optional<BoundPair> sum(const Value& n) const {
    const tree::Aggregate sum(n);
    const std::optional<BoundPair> inner = of(sum.body());
    if (!inner) return std::nullopt;
    if (!inner->first && !inner->second) return BoundPair{};
    double card = 1;
    bool every_term = sum.filter().is_none();
    LoopIntervals loops = loops_ ? *loops_ : LoopIntervals{};
    const Value iterators = sum.iterators();
    for (const Value& it : host::iteration_items(iterators.is_none() ? Value::list() : iterators)) {
      const IntervalEstimate within(gen_, &loops);
      const Value& rng = tree::IteratorSpec(it).range();
      const std::optional<BoundPair> values = within.loop_values(rng);
      std::optional<std::int64_t> size = within.range_size(rng);
      if (!size) {
        size = most_values(rng, values);
        every_term = false;
      }
      if (!size) return BoundPair{};
      card *= static_cast<double>(*size);
      if (tree::IteratorSpec(it).iterator().is_str())
        loops.emplace_back(tree::IteratorSpec(it).iterator().as_str(), values);
    }
    // An end the body lacks the sum lacks too; the other still holds (terms of at least 0
    // add up to at least 0).
    BoundPair bounds;
    if (inner->first) bounds.first = every_term ? *inner->first * card : std::min(0.0, *inner->first * card);
    if (inner->second) bounds.second = every_term ? *inner->second * card : std::max(0.0, *inner->second * card);
    return bounds;
  }

  // The most values a range written with loop variables can hold, from the least start to
  // the greatest end they give (`values`, as loop_values reads them; each end widened to a
  // whole number, as a range reads its ends as integers); none for another range or where
  // either end is unknown.
  static std::optional<std::int64_t> most_values(const Value& rng, const std::optional<BoundPair>& values) {
    if (!tree::has_kind(rng, NodeKind::RangeSpecifier)) return std::nullopt;
    if (!values || !values->first || !values->second) return std::nullopt;
    constexpr double kMostCounted = 0x1p53;
    const double count = std::ceil(*values->second) - std::floor(*values->first) + 1;
    if (!(count < kMostCounted)) return std::nullopt;
    return static_cast<std::int64_t>(std::max(0.0, count));
  }

  // The number of values of a range or set, as far as the generator can tell from the model
  // and its data (0 for an empty set); none for an empty range or one it cannot count.
  std::optional<std::int64_t> range_size(const Value& rng) const {
    if (const std::optional<std::pair<std::int64_t, std::int64_t>> bounds = integer_ends(rng)) {
      if (bounds->second < bounds->first) return std::nullopt;
      return bounds->second - bounds->first + 1;
    }
    // Sets of tuples are kept as records once the data section has run: read their members
    // as the rest of the generator does.
    if (tree::has_kind(rng, NodeKind::NamedSet) || tree::has_kind(rng, NodeKind::NamedRange)) {
      const Value members = TupleSetHelper::get_tuple_set(tree::Range(rng).name(), gen_.ast, gen_.data_dict);
      if (members.is_sequence() && (!members.items().empty() || is_given_set(tree::Range(rng).name())))
        return static_cast<std::int64_t>(members.items().size());
    }
    return std::nullopt;
  }

  // Whether `name` is a set whose members the model or the data give: none of them then
  // means an empty set, not an unknown one.
  bool is_given_set(const Value& name) const {
    if (!name.is_str()) return false;
    const Value decl = gen_._find_declaration_by_name(
        name.as_str(), {NodeKind::SetOfTuples, NodeKind::SetOfTuplesExternal, NodeKind::TypedSet,
                        NodeKind::TypedSetExternal, NodeKind::SetDeclaration});
    return decl.is_dict() && (tree::Declaration(decl).has_value() || gen_.data_dict.as_dict().contains(name));
  }

  // The first and last integer of a range written out or declared in the model; none for
  // any other loop domain.
  std::optional<std::pair<std::int64_t, std::int64_t>> integer_ends(const Value& rng) const {
    if (tree::has_kind(rng, NodeKind::RangeSpecifier))
      return range_bounds(tree::Range(rng, tree::required).start(), tree::Range(rng, tree::required).end());
    if (tree::has_kind(rng, NodeKind::NamedRange) && tree::Range(rng).name().is_str()) {
      const Value decl =
          gen_._find_declaration_by_name(tree::Range(rng).name().as_str(), {NodeKind::RangeDeclarationInline});
      if (!decl.is_none()) return range_bounds(tree::Range(decl).start(), tree::Range(decl).end());
      const Value data = gen_.data_dict.as_dict().get(tree::Range(rng).name());
      if (tree::has_kind(data, NodeKind::RangeData) && tree::Range(data).start().is_integral() &&
          tree::Range(data).end().is_integral())
        return std::pair(tree::Range(data).start().as_int(), tree::Range(data).end().as_int());
    }
    return std::nullopt;
  }

  // A loop variable in sight: its values' interval, or unknown for one over no numbers.
  const std::optional<BoundPair>* loop_interval(const Value& n) const {
    if (!loops_ || !tree::has_kind(n, NodeKind::Name)) return nullptr;
    const Value reference = tree::Name(n).name();
    if (!reference.is_str()) return nullptr;
    const std::string& name = reference.as_str();
    for (auto it = loops_->rbegin(); it != loops_->rend(); ++it)
      if (it->first == name) return &it->second;
    return nullptr;
  }

  bool reads_loop_in_sight(const Value& node) const {
    return any_record(node, [this](const Value& record) { return loop_interval(record) != nullptr; });
  }

  // The least and the greatest value of an end of a range over loop variables, read as the
  // script reads it: in whole numbers, each number cut toward zero, `/` rounded down (both
  // monotone, so the cuts of an interval's ends bound the cut values); none where the end
  // reads a value whose interval is unknown, or divides by an interval holding 0.
  using WholeInterval = std::pair<double, double>;
  std::optional<WholeInterval> whole_interval(const Value& n) const {
    const NodeKind kind = tree::Node(n).record_kind();
    if (kind == NodeKind::Number) {
      const double v = std::trunc(number_value(n));
      return WholeInterval{v, v};
    }
    if (const std::optional<BoundPair>* loop = loop_interval(n)) {
      if (!*loop || !(*loop)->first || !(*loop)->second) return std::nullopt;
      return WholeInterval{std::trunc(*(*loop)->first), std::trunc(*(*loop)->second)};
    }
    if (kind == NodeKind::Name && tree::Name(n).name().is_str()) {
      if (const std::optional<double> value = folded(gen_, n)) return WholeInterval{std::trunc(*value), std::trunc(*value)};
      const Value decl =
          gen_._find_declaration_by_name(tree::Name(n).name().as_str(), {NodeKind::RangeDeclarationInline});
      const auto ends =
          decl.is_none() ? std::nullopt : range_bounds(tree::Range(decl).start(), tree::Range(decl).end());
      if (!ends) return std::nullopt;
      return WholeInterval{static_cast<double>(ends->second), static_cast<double>(ends->second)};
    }
    if (kind == NodeKind::ParenthesizedExpression) return whole_interval(tree::Parenthesized(n).inner());
    if (kind == NodeKind::Uminus) {
      const std::optional<WholeInterval> inner = whole_interval(tree::Unary(n).operand());
      if (!inner) return std::nullopt;
      return WholeInterval{-inner->second, -inner->first};
    }
    if (tree::is_any(kind, {NodeKind::Minl, NodeKind::Maxl})) {
      std::optional<WholeInterval> bounds;
      const bool largest = kind == NodeKind::Maxl;
      for (const Value& arg : items_or_empty(tree::Call(n).args())) {
        const std::optional<WholeInterval> one = whole_interval(arg);
        if (!one) return std::nullopt;
        if (!bounds) {
          bounds = one;
        } else if (largest) {
          bounds = WholeInterval{std::max(bounds->first, one->first), std::max(bounds->second, one->second)};
        } else {
          bounds = WholeInterval{std::min(bounds->first, one->first), std::min(bounds->second, one->second)};
        }
      }
      return bounds;
    }
    if (kind != NodeKind::Binop) return std::nullopt;
    const std::optional<WholeInterval> left = whole_interval(tree::Binary(n).left());
    const std::optional<WholeInterval> right = whole_interval(tree::Binary(n).right());
    if (!left || !right) return std::nullopt;
    const Value op = tree::Binary(n).op();
    if (is_text(op, "+")) return WholeInterval{left->first + right->first, left->second + right->second};
    if (is_text(op, "-")) return WholeInterval{left->first - right->second, left->second - right->first};
    const bool quotient = is_text(op, "/");
    if (!quotient && !is_text(op, "*")) return std::nullopt;
    if (quotient && right->first <= 0 && right->second >= 0) return std::nullopt;
    double corners[4];
    std::size_t k = 0;
    for (double l : {left->first, left->second})
      for (double r : {right->first, right->second}) corners[k++] = quotient ? l / r : l * r;
    const auto [low, high] = std::minmax_element(std::begin(corners), std::end(corners));
    if (quotient) return WholeInterval{std::floor(*low), std::floor(*high)};
    return WholeInterval{*low, *high};
  }

  // Literal bounds count from their whole parts; others are evaluated over the data.
  std::optional<std::pair<std::int64_t, std::int64_t>> range_bounds(const Value& start, const Value& end) const {
    try {
      if (tree::has_kind(start, NodeKind::Number) && tree::has_kind(end, NodeKind::Number)) {
        return std::pair(host::to_int(Value(number_value(start))), host::to_int(Value(number_value(end))));
      }
      return std::pair(DataSection::eval_expr(start, gen_.data_dict),
                       DataSection::eval_expr(end, gen_.data_dict));
    } catch (const host::Exception&) {
      return std::nullopt;
    }
  }

  const GurobiCodeGenerator& gen_;
  const LoopIntervals* loops_;
};

// Adds the loop variables of `iterators` to `loops`, each with the numbers it takes.
void enter_loops(const GurobiCodeGenerator& gen, const Value& iterators, LoopIntervals& loops) {
  for (const Value& it : items_or_empty(iterators)) {
    if (!it.is_dict() || !tree::IteratorSpec(it).iterator().is_str()) continue;
    const std::optional<BoundPair> values = IntervalEstimate(gen, &loops).loop_values(tree::IteratorSpec(it).range());
    loops.emplace_back(tree::IteratorSpec(it).iterator().as_str(), values);
  }
}

}  // namespace

void GurobiCodeGenerator::_enter_loops(const Value& iterators) { enter_loops(*this, iterators, _loops_in_sight); }

namespace {

// The scope inside the forall `node`, which stands in `scope`.
ForallScope forall_scope(const GurobiCodeGenerator& gen, const Value& node, const ForallScope& scope) {
  ForallScope inner = scope;
  const tree::Forall forall(node);
  inner.filtered = inner.filtered || !forall.filter().is_none();
  for (const Value& it : items_or_empty(forall.iterators()))
    if (it.is_dict() && tree::IteratorSpec(it).iterator().is_str())
      inner.iterators.emplace_back(tree::IteratorSpec(it).iterator().as_str(), tree::IteratorSpec(it).range());
  enter_loops(gen, forall.iterators(), inner.loops);
  return inner;
}

// The least and the greatest value of an expression without decision variables (a number,
// data read by the loop variables, arithmetic of them, a tuple field, a loop variable
// itself) over the loops of `scope`; none for another expression or unknown ends.
std::optional<std::pair<double, double>> constant_values(const GurobiCodeGenerator& gen, const Value& node,
                                                         const ForallScope& scope) {
  if (tree::has_kind(node, NodeKind::Number)) {
    const double value = host::to_float(tree::Literal(node).value());
    return std::pair(value, value);
  }
  IteratorMap loop_names;
  for (const auto& [name, values] : scope.loops) loop_names.set(name, name);
  if (gen._mentions_decision_variable(node, loop_names)) return std::nullopt;
  const IntervalEstimate estimate(gen, &scope.loops);
  const std::optional<BoundPair> bounds = estimate.of(node);
  if (!bounds || !is_known(*bounds) || !std::isfinite(*bounds->first) || !std::isfinite(*bounds->second))
    return std::nullopt;
  return std::pair(*bounds->first, *bounds->second);
}

}  // namespace

// ---- declared bounds ----

namespace {

// The declared variable of a bound statement `x >= lo` or `x <= hi` with operator `op`; None
// when the statement has another form.
Value bounded_variable(const Value& statement, std::string_view op) {
  if (!tree::has_kind(statement, NodeKind::Constraint) || !is_text(tree::Binary(statement).op(), op)) return Value();
  const Value left = tree::Binary(statement).left();
  return is_variable_reference(left) ? left : Value();
}

// Whether `reference` indexes its variable by exactly these loop variables, in their order.
bool indexed_by(const Value& reference, const host::Items& iterators) {
  const host::Items& indices = items_or_empty(tree::IndexedName(reference).indices());
  if (!tree::has_kind(reference, NodeKind::IndexedName) || indices.size() != iterators.size()) return false;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    if (!tree::has_kind(indices[k], NodeKind::NameReferenceIndex) || !iterators[k].is_dict() ||
        tree::NameIndex(indices[k]).name() != tree::IteratorSpec(iterators[k]).iterator())
      return false;
  }
  return true;
}

}  // namespace

// The front end states `dvar ... in lo..hi` as the statements x >= lo and x <= hi (in a forall
// over the declaration's own iterators for an array), on the declaration's line, ahead of
// every statement of the model; the walk stops at the first statement of another form.
const GurobiCodeGenerator::DeclaredBoundsIndex& GurobiCodeGenerator::declared_bounds_index() const {
  if (_declared_bounds_index) return *_declared_bounds_index;
  DeclaredBoundsIndex index;
  const host::Items& statements = items_or_empty(ast.is_dict() ? tree::ModelTree(ast).constraints() : Value());
  // The pair of statements `lower`, `upper` of a declaration of the given type; a declaration
  // whose bounds are numbers is entered in the index.
  const auto take_pair = [&](const Value& lower, const Value& upper, const Value& lineno, NodeKind decl_kind,
                             const std::function<bool(const Value&)>& reference_fits) {
    const Value low_var = bounded_variable(lower, ">=");
    const Value high_var = bounded_variable(upper, "<=");
    if (low_var.is_none() || high_var.is_none() || low_var != high_var || !reference_fits(low_var)) return false;
    if (tree::Node(lower).lineno() != lineno || tree::Node(upper).lineno() != lineno) return false;
    const Value name = tree::reference_name(low_var);
    const Value decl = name.is_str() ? _find_declaration_by_name(name.as_str()) : Value();
    if (!tree::has_kind(decl, decl_kind) || tree::Node(decl).lineno() != lineno) return false;
    const Value low = tree::Binary(lower).right();
    const Value high = tree::Binary(upper).right();
    if (tree::has_kind(low, NodeKind::Number) && tree::has_kind(high, NodeKind::Number))
      index.by_name.emplace(name.as_str(), DeclaredBounds{tree::Literal(low).value(), tree::Literal(high).value()});
    return true;
  };
  std::size_t k = 0;
  while (k < statements.size()) {
    const Value& statement = statements[k];
    if (tree::has_kind(statement, NodeKind::Constraint) && k + 1 < statements.size()) {
      const std::size_t before = index.by_name.size();
      if (!take_pair(statement, statements[k + 1], tree::Node(statement).lineno(), NodeKind::Dvar,
                     [](const Value& reference) { return tree::has_kind(reference, NodeKind::Name); }))
        break;
      if (index.by_name.size() > before) index.statements.insert({k, k + 1});
      k += 2;
      continue;
    }
    const tree::Forall forall(statement);
    const host::Items& body = items_or_empty(forall.statement_list());
    const host::Items& iterators = items_or_empty(forall.iterators());
    if (!tree::has_kind(statement, NodeKind::ForallConstraint) || !forall.filter().is_none() ||
        body.size() != 2 || iterators.empty())
      break;
    const std::size_t before = index.by_name.size();
    if (!take_pair(body[0], body[1], tree::Node(statement).lineno(), NodeKind::DvarIndexed,
                   [&](const Value& reference) { return indexed_by(reference, iterators); }))
      break;
    if (index.by_name.size() > before) index.statements.insert(k);
    ++k;
  }
  _declared_bounds_index = std::move(index);
  return *_declared_bounds_index;
}

const GurobiCodeGenerator::DeclaredBounds* GurobiCodeGenerator::_declared_bounds(const Value& name) const {
  if (!name.is_str()) return nullptr;
  const DeclaredBoundsIndex& index = declared_bounds_index();
  const auto found = index.by_name.find(name.as_str());
  return found == index.by_name.end() ? nullptr : &found->second;
}

bool GurobiCodeGenerator::_is_declared_bound_statement(std::size_t position) const {
  return declared_bounds_index().statements.count(position) != 0;
}

// ---- bounds collected from simple constraints ----

// A bound is collected under the variable's name only where it holds for every element: a
// scalar's bound at the top level, an array's in foralls without filters whose loop
// variables index it in full. One element's bound kept under the name would size the big-M
// of the other elements too small: a bound of one element written with literal indices at
// the top level is kept under that element. A bound read from data is its loosest value.
void GurobiCodeGenerator::_collect_variable_bounds(const Value& constraints) {
  if (!_collected_lbs) {
    _collected_lbs = Value::dict();
    _collected_ubs = Value::dict();
  }
  const auto covers_variable = [&](const Value& var_node, const ForallScope& scope) {
    return covers_every_element(*this, var_node, scope.iterators, scope.filtered);
  };
  // coefficient * variable + constant op [lower, upper]: the variable's bounds where the
  // constant side may take any value of its range.
  const auto record_bound = [&](const SingleVariable& side, const Value& key, const std::string& op, double lower,
                                double upper) {
    // The statement holds coefficient * variable within [from_lower, from_upper].
    const double c = side.coefficient;
    const double from_lower = (lower - side.constant) / c;
    const double from_upper = (upper - side.constant) / c;
    const bool has_lower = op != "<=";
    const bool has_upper = op != ">=";
    if (c > 0) {
      if (has_lower) keep_loosest(*_collected_lbs, key, from_lower, true);
      if (has_upper) keep_loosest(*_collected_ubs, key, from_upper, false);
    } else {
      if (has_upper) keep_loosest(*_collected_lbs, key, from_upper, true);
      if (has_lower) keep_loosest(*_collected_ubs, key, from_lower, false);
    }
  };
  // A bound that holds for every element is kept under the variable's name; one stated for
  // a single element at the top level (`x[1] <= 300`), which always holds, under that element.
  const auto record_bound_of = [&](const SingleVariable& side, const std::string& op, double lower, double upper,
                                   const ForallScope& scope) {
    if (covers_variable(side.reference, scope))
      return record_bound(side, tree::reference_name(side.reference), op, lower, upper);
    if (!scope.iterators.empty()) return;
    if (const std::optional<Value> element = element_key(side.reference))
      record_bound(side, *element, op, lower, upper);
  };
  // An expression without decision variables (a number, data read by the loop variables,
  // arithmetic of them, a tuple field, a loop variable itself): the least value it takes
  // bounds from below, the greatest from above, so that a bound that differs from element to
  // element (x[c] <= cap[c], x[i] >= i) bounds every element by its loosest value.
  const auto constant_range = [&](const Value& node, const ForallScope& scope) {
    return constant_values(*this, node, scope);
  };
  const auto walk = [&](const auto& self, const Value& node, const ForallScope& scope) -> void {
    if (!node.is_dict()) return;
    const NodeKind kind = tree::Node(node).record_kind();
    if (kind == NodeKind::Constraint) {
      const Value op = tree::Binary(node).op();
      if (!is_one_of(op, {">=", "<=", "=="})) return;
      const Value left = tree::Binary(node).left();
      const Value right = tree::Binary(node).right();
      if (!left.is_dict() || !right.is_dict()) return;
      const std::string op_text = op.as_str();
      // A constant that does not read as a number leaves the statement out.
      try {
        const auto is_variable = [&](const Value& side) {
          return is_variable_reference(side) && !constant_range(side, scope);
        };
        if (const auto range = constant_range(right, scope)) {
          if (const std::optional<SingleVariable> side = single_variable(left, is_variable))
            record_bound_of(*side, op_text, range->first, range->second, scope);
        } else if (const auto mirrored_range = constant_range(left, scope)) {
          const std::string mirrored = op_text == ">=" ? "<=" : op_text == "<=" ? ">=" : op_text;
          if (const std::optional<SingleVariable> side = single_variable(right, is_variable))
            record_bound_of(*side, mirrored, mirrored_range->first, mirrored_range->second, scope);
        }
      } catch (const host::Exception&) {
      }
    } else if (kind == NodeKind::ForallConstraint) {
      const ForallScope inner = forall_scope(*this, node, scope);
      for (const Value& statement : tree::Forall(node).body()) self(self, statement, inner);
    }
  };
  for (const Value& statement : host::iteration_items(constraints)) walk(walk, statement, ForallScope());
}

// ---- declared bounds, data and interval estimates ----

// The type's bounds narrowed by those the declaration states.
BoundPair GurobiCodeGenerator::_var_bounds_safe(const Value& var_node) const {
  if (!is_variable_reference(var_node)) return {};
  const Value name = tree::reference_name(var_node);
  if (!name.is_str()) return {};
  const Value decl = _find_declaration_by_name(name.as_str());
  if (!decl.is_dict()) return {};
  const Value var_type = tree::Declaration(decl).var_type();
  BoundPair bounds;
  if (is_text(var_type, "boolean")) bounds = {0.0, 1.0};
  if (is_text(var_type, "int+") || is_text(var_type, "float+")) bounds = {0.0, std::nullopt};
  if (const DeclaredBounds* declared = _declared_bounds(name)) {
    const double low = declared->lower.as_number();
    const double high = declared->upper.as_number();
    bounds.first = bounds.first ? std::max(*bounds.first, low) : low;
    bounds.second = bounds.second ? std::min(*bounds.second, high) : high;
  }
  return bounds;
}

namespace {

// The range and lattice of every number in the values; null when one of them holds
// something else, or when they hold no number at all.
std::shared_ptr<GurobiCodeGenerator::DataSummary> summary_of(const std::vector<Value>& values) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  auto summary = std::make_shared<GurobiCodeGenerator::DataSummary>(
      GurobiCodeGenerator::DataSummary{kInfinity, -kInfinity, std::nullopt, kInfinity});
  Lattice lattice;
  bool numeric = true;
  const auto visit = [&](const auto& self, const Value& v) -> void {
    if (!numeric) return;
    if (v.is_number()) {
      const double x = v.as_number();
      summary->lower = std::min(summary->lower, x);
      summary->upper = std::max(summary->upper, x);
      if (x != 0.0) summary->smallest_magnitude = std::min(summary->smallest_magnitude, std::fabs(x));
      lattice.add(x);
    } else if (v.is_sequence()) {
      for (const Value& item : v.items()) self(self, item);
    } else if (v.is_dict()) {
      for (const auto& entry : v.as_dict()) self(self, entry.value);
    } else {
      numeric = false;
    }
  };
  for (const Value& v : values) visit(visit, v);
  summary->step = lattice.step();
  if (!numeric || !std::isfinite(summary->lower) || !std::isfinite(summary->upper)) return nullptr;
  return summary;
}

// Field `position` of a member of a set of tuples or a row of a tuple array, held as a
// sequence or as a record by position or by field name.
std::optional<Value> field_of(const Value& row, std::size_t position, const Value& field) {
  if (row.is_sequence()) {
    if (position < row.items().size()) return row.items()[position];
    return std::nullopt;
  }
  if (!row.is_dict()) return std::nullopt;
  if (const Value* value = row.as_dict().find(Value(static_cast<std::int64_t>(position)))) return *value;
  if (const Value* value = row.as_dict().find(field)) return *value;
  return std::nullopt;
}

}  // namespace

const GurobiCodeGenerator::DataSummary* GurobiCodeGenerator::_data_summary(const Value& name) const {
  if (!name.is_str()) return nullptr;
  if (const auto found = _data_summaries.find(name.as_str()); found != _data_summaries.end())
    return found->second.get();
  std::shared_ptr<DataSummary> summary;
  // Inline arrays keep their values in their declarations; everything else is in the data.
  const Value decl = _find_declaration_by_name(name.as_str());
  const Value* data = data_dict.as_dict().find(name);
  const Value inline_value = decl.is_dict() ? tree::Declaration(decl).value() : Value();
  if (!data && decl.is_dict() && tree::Declaration(decl).has_value()) data = &inline_value;
  if (tree::is_parameter_kind(tree::node_kind(decl)) && data) summary = summary_of({*data});
  return (_data_summaries[name.as_str()] = summary).get();
}

const GurobiCodeGenerator::DataSummary* GurobiCodeGenerator::_field_summary(const Value& field_access) const {
  const Value field = tree::FieldAccess(field_access).field();
  const Value base = tree::FieldAccess(field_access).base();
  const Value base_type = base.is_dict() ? tree::Node(base).sem_type() : Value();
  if (!field.is_str()) return nullptr;
  // A key no parameter name can take: names hold no dots.
  const std::string key = "." + (base_type.is_str() ? base_type.as_str() : std::string()) + "." + field.as_str();
  if (const auto found = _data_summaries.find(key); found != _data_summaries.end()) return found->second.get();
  std::vector<Value> values;
  bool complete = true;
  bool typed_collection = false;
  for (const Value& decl : items_or_empty(ast.is_dict() ? tree::ModelTree(ast).declarations() : Value())) {
    const NodeKind kind = tree::Node(decl).record_kind();
    const bool set = tree::is_any(kind, {NodeKind::SetOfTuples, NodeKind::SetOfTuplesExternal});
    if (!set && !tree::is_any(kind, {NodeKind::TupleArray, NodeKind::TupleArrayExternal})) continue;
    const Value tuple_type = tree::Declaration(decl).tuple_type();
    if (base_type.is_str() && tuple_type != base_type) continue;
    const Value type_decl =
        tuple_type.is_str() ? _find_declaration_by_name(tuple_type.as_str(), {NodeKind::TupleType}) : Value();
    const host::Items& fields = items_or_empty(tree::Declaration(type_decl).fields());
    std::size_t position = 0;
    while (position < fields.size() &&
           !(fields[position].is_dict() && tree::TupleField(fields[position]).name() == field))
      ++position;
    if (position == fields.size()) continue;
    typed_collection = true;
    const Value rows = set ? TupleSetHelper::get_tuple_set(tree::Declaration(decl).name(), ast, data_dict)
                           : data_dict.as_dict().get(tree::Declaration(decl).name());
    for (const Value& row : items_or_empty(rows)) {
      const std::optional<Value> value = field_of(row, position, field);
      if (value) {
        values.push_back(*value);
      } else {
        complete = false;
      }
    }
  }
  std::shared_ptr<DataSummary> summary = complete && !values.empty() ? summary_of(values) : nullptr;
  // Where every set and array that holds the field is empty, no row ever reads it: any bounds
  // hold, and none is worth a warning.
  if (complete && values.empty() && typed_collection)
    summary = std::make_shared<DataSummary>(DataSummary{0, 0, 0.0, std::numeric_limits<double>::infinity()});
  return (_data_summaries[key] = summary).get();
}

std::optional<double> GurobiCodeGenerator::_ground_number(const Value& node) const {
  if (tree::has_kind(node, NodeKind::Number)) return number_value(node);
  return folded(*this, node);
}

std::optional<BoundPair> GurobiCodeGenerator::_linear_bounds_safe(const Value& node) const {
  const IntervalEstimate estimate(*this, &_loops_in_sight);
  if (is_variable_reference(node) && _collected_lbs) {
    const BoundPair pair = estimate.variable(node);
    if (pair.first || pair.second) return pair;
  }
  return estimate.of(node);
}

// ---- lattices, big-M and margins ----

std::optional<double> GurobiCodeGenerator::_value_step(const Value& node) const {
  if (!node.is_dict()) return std::nullopt;
  if (!is_variable_reference(node))
    if (const std::optional<double> value = folded(*this, node)) return lattice_of(*value);
  const NodeKind kind = tree::Node(node).record_kind();
  if (kind == NodeKind::Number) {
    return lattice_of(number_value(node));
  }
  // The value is one of the arguments, or of the branches.
  if (tree::is_any(kind, {NodeKind::Minl, NodeKind::Maxl, NodeKind::Conditional})) {
    const host::Items parts = kind == NodeKind::Conditional ? host::Items{tree::Conditional(node).then_branch(),
                                                                          tree::Conditional(node).else_branch()}
                                                            : items_or_empty(tree::Call(node).args());
    if (parts.empty()) return std::nullopt;
    std::optional<double> step = _value_step(parts.front());
    for (std::size_t k = 1; k < parts.size(); ++k) step = common_step(step, _value_step(parts[k]));
    return step;
  }
  // Truths are 0 or 1.
  if (kind == NodeKind::BooleanLiteral || is_relation(node) || is_connective(node)) return 1.0;
  if (is_variable_reference(node)) {
    const Value name = tree::reference_name(node);
    const Value decl = name.is_str() ? _find_declaration_by_name(name.as_str()) : Value();
    if (is_decision_variable(decl)) {
      if (is_one_of(tree::Declaration(decl).var_type(), {"int", "int+", "boolean"})) return 1.0;
      return std::nullopt;
    }
    if (const DataSummary* data = _data_summary(name)) return data->step;
    return std::nullopt;
  }
  if (kind == NodeKind::FieldAccess) {
    if (const DataSummary* data = _field_summary(node)) return data->step;
    return std::nullopt;
  }
  if (kind == NodeKind::ParenthesizedExpression) return _value_step(tree::Parenthesized(node).inner());
  if (kind == NodeKind::Uminus) return _value_step(tree::Unary(node).operand());
  if (kind == NodeKind::Sum) return _value_step(tree::Aggregate(node).body());
  if (kind == NodeKind::Binop) {
    const Value op = tree::Binary(node).op();
    const std::optional<double> left = _value_step(tree::Binary(node).left());
    if (is_text(op, "/")) {
      const Value divisor_node = tree::Binary(node).right();
      const std::optional<double> divisor = tree::has_kind(divisor_node, NodeKind::Number)
                                                ? std::optional(number_value(divisor_node))
                                                : folded(*this, divisor_node);
      if (!left || !divisor || *divisor == 0.0) return std::nullopt;
      return lattice_of(*left / std::fabs(*divisor));
    }
    const std::optional<double> right = _value_step(tree::Binary(node).right());
    if (is_one_of(op, {"+", "-"})) return common_step(left, right);
    // Multiples of g times multiples of h are multiples of g * h.
    if (is_text(op, "*") && left && right) return lattice_of(*left * *right);
  }
  return std::nullopt;
}

namespace {

// Values on a lattice of step g differ by at least g where they differ at all; 1 keeps the
// rows' coefficients modest. Off a lattice only a margin at the solver's own tolerance is
// left, and values that close to the boundary are taken as lying on it.
double margin_of(const std::optional<double>& step) { return !step ? EPS : *step == 0.0 ? 1.0 : std::min(*step, 1.0); }

}  // namespace

double GurobiCodeGenerator::_separation_margin(const Value& left_node, const Value& right_node) const {
  return margin_of(common_step(_value_step(left_node), _value_step(right_node)));
}

// ---- coefficients the solver cannot trust ----

namespace {

// How large the values of an expression without decision variables are, as far as the model
// and its data tell while the script is written: the value itself when it is known now
// (numbers and scalar parameters), else the least nonzero and the greatest magnitude it may
// take, each unknown where nothing tells.
struct Magnitude {
  std::optional<double> value;
  std::optional<double> smallest;
  std::optional<double> largest;

  static Magnitude of(double v) {
    return {v, v != 0.0 ? std::fabs(v) : std::numeric_limits<double>::infinity(), std::fabs(v)};
  }
};

std::optional<double> product_of(const std::optional<double>& a, const std::optional<double>& b) {
  if (!a || !b) return std::nullopt;
  return *a * *b;
}

// The coefficients of the decision variables in a linear expression: the least nonzero and
// the greatest magnitude among them, the variable each belongs to, and whether every one is
// known now.
struct Coefficients {
  bool any = false;
  std::optional<double> smallest;
  std::optional<double> largest;
  std::string smallest_of;
  std::string largest_of;
  bool exact = true;

  static Coefficients of_variable(const std::string& text) { return {true, 1.0, 1.0, text, text, true}; }

  void join(const Coefficients& other) {
    if (!other.any) return;
    if (!any) {
      *this = other;
      return;
    }
    exact = exact && other.exact;
    if (!smallest || !other.smallest) {
      smallest.reset();
    } else if (*other.smallest < *smallest) {
      smallest = other.smallest;
      smallest_of = other.smallest_of;
    }
    if (!largest || !other.largest) {
      largest.reset();
    } else if (*other.largest > *largest) {
      largest = other.largest;
      largest_of = other.largest_of;
    }
  }
};

// Reads the coefficients of every statement and of the objective from the bottom up, as the
// matrix generator's evaluator forms them, so that an overflow is found at the same product.
class CoefficientCheck {
 public:
  explicit CoefficientCheck(GurobiCodeGenerator& gen) : gen_(gen) {}

  void statement(const Value& node, LoopIntervals& loops) {
    if (!node.is_dict()) return;
    const NodeKind kind = tree::Node(node).record_kind();
    if (kind == NodeKind::ForallConstraint) {
      const std::size_t depth = loops.size();
      const tree::Forall forall(node);
      push_loops(forall.iterators(), loops);
      for (const Value& inner : items_or_empty(forall.statement_list())) statement(inner, loops);
      if (forall.has_single_statement()) statement(forall.single_statement(), loops);
      loops.resize(depth);
      return;
    }
    line_ = tree::Node(node).lineno();
    if (kind == NodeKind::ImplicationConstraint) {
      truth(tree::Implication(node).antecedent(), loops);
      truth(tree::Implication(node).consequent(), loops);
      return;
    }
    truth(node, loops);
  }

  // Coefficients only: a cost is no row of the solver's matrix. A cost known now that the
  // matrix back end's solver would read as infinite is refused here too.
  void objective(const Value& record, LoopIntervals& loops) {
    line_ = tree::Node(record).lineno();
    const Coefficients costs = coefficients(tree::Objective(record).expression(), loops);
    if (costs.any && costs.exact && costs.largest) {
      solver_numbers::require_not_infinite(*costs.largest, "the coefficient of " + costs.largest_of + " in the objective",
                                           line_);
    }
  }

 private:
  // A truth value: the sides of each comparison in it are rows, or parts of rows.
  void truth(const Value& node, LoopIntervals& loops) {
    if (!node.is_dict()) return;
    const NodeKind kind = tree::Node(node).record_kind();
    switch (kind) {
      case NodeKind::ParenthesizedExpression:
        return truth(tree::Parenthesized(node).inner(), loops);
      case NodeKind::Not:
        return truth(tree::Unary(node).operand(), loops);
      case NodeKind::And:
      case NodeKind::Or:
      case NodeKind::Implies:
        truth(tree::Binary(node).left(), loops);
        truth(tree::Binary(node).right(), loops);
        return;
      default:
        break;
    }
    if (!is_relation(node)) return;
    const Value left = tree::Binary(node).left();
    const Value right = tree::Binary(node).right();
    if (is_relation(unwrap_parens(left)) || is_connective(unwrap_parens(left))) truth(left, loops);
    if (is_relation(unwrap_parens(right)) || is_connective(unwrap_parens(right))) truth(right, loops);
    Coefficients row = coefficients(left, loops);
    row.join(coefficients(right, loops));
    warn(row);
    right_hand_side(left, right, loops);
    right_hand_side(right, left, loops);
  }

  // A side without decision variables, known now, is the row's right-hand side when the other
  // side holds them.
  void right_hand_side(const Value& side, const Value& other, const LoopIntervals& loops) {
    if (mentions_variable(side, loops) || !mentions_variable(other, loops)) return;
    const std::optional<double> value = magnitude(side, loops).value;
    if (value) solver_numbers::require_not_infinite(*value, "the right-hand side of a constraint", line_);
  }

  // An infinite end is no coefficient: the smallest of none but zeros, or a largest that
  // only an estimate over the data, never a value known now, lets overflow.
  void warn(const Coefficients& row) {
    if (!row.any) return;
    if (row.smallest && std::isfinite(*row.smallest) && solver_numbers::untrusted_coefficient(*row.smallest))
      warn_once("small coefficient", solver_numbers::coefficient_warning(*row.smallest, row.smallest_of));
    if (row.largest && std::isfinite(*row.largest) && solver_numbers::untrusted_coefficient(*row.largest))
      warn_once("large coefficient", solver_numbers::coefficient_warning(*row.largest, row.largest_of));
  }

  // Every row of a forall would repeat the warning: one per statement and kind.
  void warn_once(const char* kind, const std::string& text) {
    if (warned_.emplace(kind, host::str(line_)).second)
      gen_._warn(on_line(line_, text));
  }

  bool mentions_variable(const Value& node, const LoopIntervals& loops) const {
    IteratorMap loop_names;
    for (const auto& [name, values] : loops) loop_names.set(name, name);
    return gen_._mentions_decision_variable(node, loop_names);
  }

  void push_loops(const Value& iterators, LoopIntervals& loops) const { enter_loops(gen_, iterators, loops); }

  Coefficients coefficients(const Value& node, LoopIntervals& loops) const {
    if (!node.is_dict()) return {};
    const NodeKind kind = tree::Node(node).record_kind();
    if (is_variable_reference(node)) {
      if (!mentions_variable(node, loops)) return {};
      return Coefficients::of_variable(model_text::expression_text(node));
    }
    switch (kind) {
      case NodeKind::ParenthesizedExpression:
        return coefficients(tree::Parenthesized(node).inner(), loops);
      case NodeKind::Uminus:
        return coefficients(tree::Unary(node).operand(), loops);
      case NodeKind::Sum: {
        const std::size_t depth = loops.size();
        const tree::Aggregate sum(node);
        push_loops(sum.iterators(), loops);
        Coefficients body = coefficients(sum.body(), loops);
        loops.resize(depth);
        return body;
      }
      case NodeKind::Conditional: {
        Coefficients either = coefficients(tree::Conditional(node).then_branch(), loops);
        either.join(coefficients(tree::Conditional(node).else_branch(), loops));
        either.exact = false;
        return either;
      }
      case NodeKind::Binop:
        return binop_coefficients(node, loops);
      default:
        return {};
    }
  }

  Coefficients binop_coefficients(const Value& node, LoopIntervals& loops) const {
    const Value op = tree::Binary(node).op();
    const Value left = tree::Binary(node).left();
    const Value right = tree::Binary(node).right();
    if (is_one_of(op, {"+", "-"})) {
      Coefficients both = coefficients(left, loops);
      both.join(coefficients(right, loops));
      return both;
    }
    const Coefficients l = coefficients(left, loops);
    const Coefficients r = coefficients(right, loops);
    if (is_text(op, "*") && l.any != r.any)
      return scaled(l.any ? l : r, magnitude(l.any ? right : left, loops), node);
    if (is_text(op, "/") && l.any && !r.any) return scaled(l, reciprocal(magnitude(right, loops)), node);
    return {};
  }

  // The coefficients times a factor; a product of known numbers that leaves the
  // floating-point numbers is refused at the node where it does.
  Coefficients scaled(Coefficients c, const Magnitude& factor, const Value& node) const {
    c.exact = c.exact && factor.value.has_value();
    c.smallest = product_of(c.smallest, factor.smallest);
    c.largest = product_of(c.largest, factor.largest);
    if (c.exact && c.largest && !std::isfinite(*c.largest))
      solver_numbers::require_finite(*c.largest, "a coefficient in " + model_text::expression_text(node), line_);
    return c;
  }

  static Magnitude reciprocal(const Magnitude& m) {
    if (m.value) return *m.value == 0.0 ? Magnitude{} : Magnitude::of(1.0 / *m.value);
    Magnitude r;
    if (m.largest && *m.largest > 0.0) r.smallest = 1.0 / *m.largest;
    if (m.smallest && *m.smallest > 0.0) r.largest = 1.0 / *m.smallest;
    return r;
  }

  Magnitude magnitude(const Value& node, const LoopIntervals& loops) const {
    if (!node.is_dict()) return {};
    const NodeKind kind = tree::Node(node).record_kind();
    if (kind == NodeKind::Number) return Magnitude::of(number_value(node));
    if (kind == NodeKind::BooleanLiteral) return Magnitude::of(tree::Literal(node).value().truthy() ? 1.0 : 0.0);
    if (kind == NodeKind::ParenthesizedExpression) return magnitude(tree::Parenthesized(node).inner(), loops);
    if (kind == NodeKind::Uminus) {
      Magnitude m = magnitude(tree::Unary(node).operand(), loops);
      if (m.value) m.value = -*m.value;
      return m;
    }
    if (kind == NodeKind::Name && tree::Name(node).name().is_str()) {
      for (auto it = loops.rbegin(); it != loops.rend(); ++it)
        if (it->first == tree::Name(node).name().as_str()) return interval_magnitude(it->second);
      const Value* scalar = gen_.data_dict.as_dict().find(tree::Name(node).name());
      if (scalar && scalar->is_number()) return Magnitude::of(scalar->as_number());
    }
    if (is_variable_reference(node)) return summary_magnitude(gen_._data_summary(tree::reference_name(node)));
    if (kind == NodeKind::FieldAccess) return summary_magnitude(gen_._field_summary(node));
    if (kind == NodeKind::Conditional) {
      const Magnitude a = magnitude(tree::Conditional(node).then_branch(), loops);
      const Magnitude b = magnitude(tree::Conditional(node).else_branch(), loops);
      Magnitude either;
      if (a.smallest && b.smallest) either.smallest = std::min(*a.smallest, *b.smallest);
      if (a.largest && b.largest) either.largest = std::max(*a.largest, *b.largest);
      return either;
    }
    if (kind != NodeKind::Binop) return {};
    const Value op = tree::Binary(node).op();
    const Magnitude a = magnitude(tree::Binary(node).left(), loops);
    const Magnitude b = magnitude(tree::Binary(node).right(), loops);
    if (a.value && b.value) {
      if (is_text(op, "+")) return Magnitude::of(*a.value + *b.value);
      if (is_text(op, "-")) return Magnitude::of(*a.value - *b.value);
      if (is_text(op, "*")) return Magnitude::of(*a.value * *b.value);
      if (is_text(op, "/") && *b.value != 0.0) return Magnitude::of(*a.value / *b.value);
      return {};
    }
    Magnitude m;
    if (is_one_of(op, {"+", "-"})) {
      if (a.largest && b.largest) m.largest = *a.largest + *b.largest;
    } else if (is_text(op, "*")) {
      m.smallest = product_of(a.smallest, b.smallest);
      m.largest = product_of(a.largest, b.largest);
    } else if (is_text(op, "/")) {
      const Magnitude inverse = reciprocal(b);
      m.smallest = product_of(a.smallest, inverse.smallest);
      m.largest = product_of(a.largest, inverse.largest);
    }
    return m;
  }

  static Magnitude interval_magnitude(const std::optional<BoundPair>& values) {
    if (!values || !is_known(*values)) return {};
    const double low = *values->first;
    const double high = *values->second;
    if (low == high) return Magnitude::of(low);
    Magnitude m;
    m.largest = std::max(std::fabs(low), std::fabs(high));
    if (low > 0.0) m.smallest = low;
    if (high < 0.0) m.smallest = -high;
    return m;
  }

  static Magnitude summary_magnitude(const GurobiCodeGenerator::DataSummary* data) {
    if (!data) return {};
    return {std::nullopt, data->smallest_magnitude, std::max(std::fabs(data->lower), std::fabs(data->upper))};
  }

  GurobiCodeGenerator& gen_;
  Value line_;  // of the statement or objective being read
  std::set<std::pair<std::string, std::string>> warned_;  // (kind, line): each warned of once
};

}  // namespace

void GurobiCodeGenerator::_check_coefficients(const Value& constraints, const Value& objective) {
  CoefficientCheck check(*this);
  LoopIntervals loops;
  for (const Value& statement : host::iteration_items(constraints)) check.statement(statement, loops);
  if (objective.is_dict()) check.objective(objective, loops);
}

std::string mipapi::on_line(const Value& line, const std::string& text) {
  return line.truthy() ? "Line " + host::str(line) + ": " + text : text;
}

void GurobiCodeGenerator::_warn_on_line(const std::string& text) { _warn(on_line(_current_line, text)); }

void GurobiCodeGenerator::_warn_if_slipping_past(const ComparisonSize& size) {
  if (solver_numbers::slips_past_separation(size.big_m, size.margin))
    _warn_on_line(solver_numbers::separation_warning(size.big_m, size.margin));
}

void GurobiCodeGenerator::_warn(const std::string& text) {
  if (!_big_m_warned.insert(text).second) return;
  mipapi_logger().warning(text);
  warnings.push_back(text);
}

namespace {

// left - right as a sum of terms, each reference (a variable, a data read, a loop variable)
// once with its factors added up, and what cannot be taken apart as a term of its own. A
// reference that cancels (x - x, x + k on both sides) then adds no bounds, known or not; a
// factor of 0 the intervals already read as 0.
class DifferenceTerms {
 public:
  DifferenceTerms(const GurobiCodeGenerator& gen, const Value& left, const Value& right) : gen_(gen) {
    add(left, 1.0);
    add(right, -1.0);
  }

  // Whether a reference met twice makes these bounds other than the sides'.
  bool merges() const { return merges_; }

  // The difference as a constant plus (node, factor) terms: each variable reference once,
  // then every part that cannot be taken apart (a sum, a product of data and a variable).
  double constant() const { return constant_; }
  std::vector<std::pair<Value, double>> terms() const {
    std::vector<std::pair<Value, double>> out;
    for (const Term& term : references_) out.emplace_back(term.node, term.factor);
    for (const Term& term : others_) out.emplace_back(term.node, term.factor);
    return out;
  }

  // The least and the greatest value of the difference, where known.
  std::pair<std::optional<double>, std::optional<double>> bounds() const {
    std::optional<double> low = constant_;
    std::optional<double> high = constant_;
    const auto widen = [&](const Value& node, double factor) {
      if (factor == 0.0) return;
      const std::optional<BoundPair> b = gen_._linear_bounds_safe(node);
      const std::optional<double> least = b ? (factor > 0 ? b->first : b->second) : std::nullopt;
      const std::optional<double> most = b ? (factor > 0 ? b->second : b->first) : std::nullopt;
      low = low && least ? std::optional<double>(*low + factor * *least) : std::nullopt;
      high = high && most ? std::optional<double>(*high + factor * *most) : std::nullopt;
    };
    for (const Term& term : references_) widen(term.node, term.factor);
    for (const Term& term : others_) widen(term.node, term.factor);
    return {low, high};
  }

 private:
  struct Term {
    Value node;
    double factor = 0;
    std::string text;
  };

  std::optional<double> ground(const Value& node) const {
    if (tree::has_kind(node, NodeKind::Number)) return number_value(node);
    return folded(gen_, node);
  }

  void add(const Value& node, double factor) {
    if (factor == 0.0) return;
    if (const std::optional<double> value = ground(node)) {
      constant_ += factor * *value;
      return;
    }
    const NodeKind kind = tree::Node(node).record_kind();
    if (kind == NodeKind::ParenthesizedExpression) return add(tree::Parenthesized(node).inner(), factor);
    if (kind == NodeKind::Uminus) return add(tree::Unary(node).operand(), -factor);
    if (kind == NodeKind::Binop) {
      const Value op = tree::Binary(node).op();
      const Value left = tree::Binary(node).left();
      const Value right = tree::Binary(node).right();
      if (is_one_of(op, {"+", "-"})) {
        add(left, factor);
        return add(right, is_text(op, "-") ? -factor : factor);
      }
      if (is_text(op, "*")) {
        if (const std::optional<double> value = ground(left)) return add(right, factor * *value);
        if (const std::optional<double> value = ground(right)) return add(left, factor * *value);
      }
      if (is_text(op, "/"))
        if (const std::optional<double> value = ground(right); value && *value != 0.0) return add(left, factor / *value);
    }
    if (!is_variable_reference(node)) {
      others_.push_back({node, factor, {}});
      return;
    }
    std::string text = model_text::expression_text(node);
    for (Term& term : references_) {
      if (term.text != text) continue;
      term.factor += factor;
      merges_ = true;
      return;
    }
    references_.push_back({node, factor, std::move(text)});
  }

  const GurobiCodeGenerator& gen_;
  double constant_ = 0;
  std::vector<Term> references_;
  std::vector<Term> others_;
  bool merges_ = false;
};

}  // namespace

namespace {

// The passes over the model's rows: HiGHS's presolve does the same with the rows it is handed,
// but big-M is sized before that, when the script is written.
constexpr int kPropagationRounds = 5;
// A bound beyond this magnitude sizes no big-M that the solver's tolerances could keep exact.
constexpr double kLargestImpliedBound = 1e12;

// Whether an expression reads a truth value over variables: a comparison, a connective or a
// negation inside it.
bool reads_truths(const Value& node) {
  if (node.is_sequence()) {
    for (const Value& item : node.items())
      if (reads_truths(item)) return true;
    return false;
  }
  if (!node.is_dict()) return false;
  if (is_relation(node) || is_connective(node)) return true;
  for (const host::Dict::Entry& entry : node.as_dict())
    if (reads_truths(entry.value)) return true;
  return false;
}

// The bounds the model's own statements imply for its variables, beyond those collected from
// statements over one variable, so that fewer comparisons lack finite bounds: a disjunction
// of comparisons of one variable with numbers bounds it by the hull of its disjuncts
// (A[i] == 1 || A[i] == 0 gives 0..1; y <= 1 || y >= 3 bounds nothing above), and every
// linear statement bounds each variable in it by the least values of its other terms (from
// sum(i in I) y[i] <= k and y >= 0, y[i] <= k), over a few rounds. As the collected bounds,
// a bound is kept under the variable's name only where it holds for every element: the
// statement's loops (a sum's among them) index the variable in full, unfiltered.
class ImpliedVariableBounds {
 public:
  explicit ImpliedVariableBounds(GurobiCodeGenerator& gen) : gen_(gen) {}

  void run(const Value& constraints) {
    for (int round = 0; round < kPropagationRounds; ++round) {
      moved_ = false;
      for (const Value& statement : host::iteration_items(constraints)) read(statement, ForallScope());
      if (!moved_) return;
    }
  }

 private:
  void read(const Value& node, const ForallScope& scope) {
    if (!node.is_dict()) return;
    if (tree::has_kind(node, NodeKind::ForallConstraint)) {
      const ForallScope inner = forall_scope(gen_, node, scope);
      for (const Value& statement : tree::Forall(node).body()) read(statement, inner);
      return;
    }
    if (!tree::has_kind(node, NodeKind::Constraint)) return;
    const Value left = tree::Binary(node).left();
    const Value right = tree::Binary(node).right();
    const std::string op = host::str(tree::Binary(node).op());
    // A fault the statement reads is the script's to report where it stands.
    try {
      if (op == "==" && is_boolean_literal_true(right) && tree::has_kind(unwrap_parens(left), NodeKind::Or)) {
        disjunction(unwrap_parens(left), scope);
      } else if (is_one_of(Value(op), {"<=", ">=", "==", "<", ">"}) && !reads_truths(left) && !reads_truths(right)) {
        // left - right <= 0, and right - left <= 0 for the other direction.
        if (op != ">=" && op != ">") row(DifferenceTerms(gen_, left, right), scope);
        if (op != "<=" && op != "<") row(DifferenceTerms(gen_, right, left), scope);
      }
    } catch (const host::Exception&) {
    }
  }

  // The end of `bounds` where factor times the value is least; NaN where unknown.
  static double least_of(const std::optional<BoundPair>& bounds, double factor) {
    if (!bounds) return std::numeric_limits<double>::quiet_NaN();
    const std::optional<double>& end = factor > 0 ? bounds->first : bounds->second;
    return end ? *end : std::numeric_limits<double>::quiet_NaN();
  }

  static bool is_boolean_literal_true(const Value& node) {
    return tree::has_kind(node, NodeKind::BooleanLiteral) && tree::Literal(node).value().truthy();
  }

  bool is_variable(const Value& node, const ForallScope& scope) const {
    return is_variable_reference(node) && !constant_values(gen_, node, scope);
  }

  // reference -> its interval, for one comparison of a variable with numbers.
  std::optional<std::pair<Value, BoundPair>> compared_variable(const Value& comparison, const ForallScope& scope) {
    if (!is_relation(comparison) || is_text(tree::Binary(comparison).op(), "!=")) return std::nullopt;
    std::string op = host::str(tree::Binary(comparison).op());
    Value variable_side = tree::Binary(comparison).left();
    std::optional<std::pair<double, double>> values = constant_values(gen_, tree::Binary(comparison).right(), scope);
    if (!values) {
      variable_side = tree::Binary(comparison).right();
      values = constant_values(gen_, tree::Binary(comparison).left(), scope);
      op = op == "<=" ? ">=" : op == ">=" ? "<=" : op == "<" ? ">" : op == ">" ? "<" : op;
    }
    const auto variable = [&](const Value& side) { return is_variable(side, scope); };
    const std::optional<SingleVariable> side = values ? single_variable(variable_side, variable) : std::nullopt;
    if (!side) return std::nullopt;
    // coefficient * x + constant op [low, high]: a strict side is closed, which bounds no less.
    const double c = side->coefficient;
    const std::optional<double> from_low = (values->first - side->constant) / c;
    const std::optional<double> from_high = (values->second - side->constant) / c;
    BoundPair interval;
    if (op != ">=" && op != ">") (c > 0 ? interval.second : interval.first) = from_high;
    if (op != "<=" && op != "<") (c > 0 ? interval.first : interval.second) = from_low;
    return std::pair{side->reference, interval};
  }

  void disjunction(const Value& or_node, const ForallScope& scope) {
    const std::vector<Value> disjuncts = connective_operands(or_node, "or");
    // Per disjunct, the interval each variable reference (by its text) is confined to.
    std::vector<std::map<std::string, std::pair<Value, BoundPair>>> confined;
    for (const Value& disjunct : disjuncts) {
      const std::vector<Value> conjuncts = connective_operands(disjunct, "and");
      auto& intervals = confined.emplace_back();
      for (const Value& conjunct : conjuncts) {
        const auto found = compared_variable(conjunct, scope);
        if (!found) continue;
        auto [place, fresh] = intervals.try_emplace(model_text::expression_text(found->first), *found);
        if (!fresh) {
          BoundPair& kept = place->second.second;
          kept = {tighter(kept.first, found->second.first, true), tighter(kept.second, found->second.second, false)};
        }
      }
    }
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    for (const auto& [text, first] : confined.front()) {
      double low = kInfinity;
      double high = -kInfinity;
      for (const auto& intervals : confined) {
        const auto place = intervals.find(text);
        const BoundPair interval = place == intervals.end() ? BoundPair{} : place->second.second;
        low = std::min(low, interval.first.value_or(-kInfinity));
        high = std::max(high, interval.second.value_or(kInfinity));
      }
      narrow(first.first, scope, low, high);
    }
  }

  // terms <= 0: each variable's bound from the least values of the other terms.
  void row(const DifferenceTerms& difference, const ForallScope& scope) {
    const std::vector<std::pair<Value, double>> terms = difference.terms();
    std::vector<double> least;  // of each term times its factor; not finite where unknown
    std::size_t unknown = 0;
    const IntervalEstimate estimate(gen_, &scope.loops);
    for (const auto& [node, factor] : terms) {
      const double end = least_of(estimate.of(node), factor);
      least.push_back(factor * end);
      if (!std::isfinite(least.back())) ++unknown;
    }
    double known = difference.constant();
    for (const double value : least)
      if (std::isfinite(value)) known += value;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      const bool own_unknown = !std::isfinite(least[t]);
      if (unknown > (own_unknown ? 1 : 0)) continue;
      // factor * term <= -(the rest's least values)
      const double room = -(known - (own_unknown ? 0.0 : least[t]));
      bound_term(terms[t].first, terms[t].second, room, scope);
    }
  }

  // factor * node <= room: a bound of the variable it refers to, alone or in a sum's body.
  void bound_term(const Value& node, double factor, double room, const ForallScope& scope) {
    const auto variable = [&](const Value& side) { return is_variable(side, scope); };
    if (is_variable_reference(node)) return bound_side(SingleVariable{node, factor, 0}, room, scope);
    const tree::Aggregate sum(node);
    if (!tree::has_kind(node, NodeKind::Sum) || !sum.filter().is_none()) return;
    const std::optional<SingleVariable> body = single_variable(sum.body(), variable);
    if (!body) return;
    // Every other term of the sum is at least the body's least value.
    ForallScope inner = scope;
    for (const Value& it : items_or_empty(sum.iterators()))
      if (it.is_dict() && tree::IteratorSpec(it).iterator().is_str())
        inner.iterators.emplace_back(tree::IteratorSpec(it).iterator().as_str(), tree::IteratorSpec(it).range());
    enter_loops(gen_, sum.iterators(), inner.loops);
    const double one_least = least_of(IntervalEstimate(gen_, &inner.loops).of(sum.body()), factor);
    const double all_least = least_of(IntervalEstimate(gen_, &scope.loops).of(node), factor);
    if (!std::isfinite(one_least) || !std::isfinite(all_least)) return;
    const double others = factor * (all_least - one_least);
    bound_side(SingleVariable{body->reference, factor * body->coefficient, factor * body->constant}, room - others,
               inner);
  }

  // coefficient * x + constant <= room.
  void bound_side(const SingleVariable& side, double room, const ForallScope& scope) {
    if (side.coefficient == 0.0) return;
    const double at = (room - side.constant) / side.coefficient;
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    if (side.coefficient > 0)
      narrow(side.reference, scope, -kInfinity, at);
    else
      narrow(side.reference, scope, at, kInfinity);
  }

  // Keeps the tighter of each side under the key the scope allows.
  void narrow(const Value& reference, const ForallScope& scope, double low, double high) {
    std::optional<Value> key;
    if (covers_every_element(gen_, reference, scope.iterators, scope.filtered))
      key = tree::reference_name(reference);
    else if (scope.iterators.empty())
      key = element_key(reference);
    if (!key) return;
    const Value name = tree::reference_name(reference);
    const Value decl = name.is_str() ? gen_._find_declaration_by_name(name.as_str()) : Value();
    if (!is_decision_variable(decl)) return;
    const bool integer = is_one_of(tree::Declaration(decl).var_type(), {"int", "int+", "boolean"});
    const auto whole = [&](double value, bool lower) {
      const double noise = 1e-9 * std::max(1.0, std::fabs(value));
      if (integer) return lower ? std::ceil(value - noise) : std::floor(value + noise);
      return lower ? value - noise : value + noise;
    };
    const BoundPair current = IntervalEstimate(gen_, &scope.loops).variable(reference);
    if (std::isfinite(low) && std::fabs(low) <= kLargestImpliedBound) {
      const double value = whole(low, true);
      if (!current.first || value > *current.first) keep(*gen_._collected_lbs, *key, value);
    }
    if (std::isfinite(high) && std::fabs(high) <= kLargestImpliedBound) {
      const double value = whole(high, false);
      if (!current.second || value < *current.second) keep(*gen_._collected_ubs, *key, value);
    }
  }

  void keep(Value& bounds, const Value& key, double value) {
    bounds.as_dict().set(key, Value(value));
    moved_ = true;
  }

  GurobiCodeGenerator& gen_;
  bool moved_ = false;
};

}  // namespace

void GurobiCodeGenerator::_infer_implied_bounds(const Value& constraints) {
  if (!_collected_lbs) {
    _collected_lbs = Value::dict();
    _collected_ubs = Value::dict();
  }
  ImpliedVariableBounds(*this).run(constraints);
}

ComparisonSize GurobiCodeGenerator::_comparison_size(const Value& left_node, const Value& right_node, Reach reach) {
  const std::optional<double> step = common_step(_value_step(left_node), _value_step(right_node));
  const bool on_lattice = step.has_value();
  const double margin = margin_of(step);
  if (reach == Reach::None) return {BIG_M_DEFAULT, margin, on_lattice};
  // The least and the greatest value of left - right, where known.
  std::optional<double> lowest;
  std::optional<double> highest;
  if (const DifferenceTerms terms(*this, left_node, right_node); terms.merges()) {
    std::tie(lowest, highest) = terms.bounds();
  } else {
    const std::optional<BoundPair> left = _linear_bounds_safe(left_node);
    const std::optional<BoundPair> right = _linear_bounds_safe(right_node);
    if (left && right && left->first && right->second) lowest = *left->first - *right->second;
    if (left && right && left->second && right->first) highest = *left->second - *right->first;
  }
  std::optional<double> span;
  if (reach == Reach::Above && highest) span = std::fabs(*highest);
  if (reach == Reach::Below && lowest) span = std::fabs(*lowest);
  if (reach == Reach::Both && lowest && highest) span = std::max(std::fabs(*lowest), std::fabs(*highest));
  // The row that keeps the margin when relaxed must still admit the far end of the range.
  if (span && std::isfinite(*span)) {
    const double big_m = *span + margin;
    if (big_m >= solver_numbers::kSlippingBigM) _warn_on_line(solver_numbers::big_m_warning(big_m));
    return {big_m, margin, on_lattice};
  }
  return {BIG_M_DEFAULT, margin, on_lattice, false};
}

}  // namespace zolmo
