#include "tests/exactness/enumeration.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "host/text.h"
#include "tests/exactness/model_text.h"

namespace zolmo::exactness {

namespace {

constexpr double kUnbounded = std::numeric_limits<double>::infinity();

// The bounds one variable is known to lie in. An integral variable rounds them inward; a
// continuous one can only be searched when they pin it to one whole value.
struct Bounds {
  bool integral = true;
  double low = -kUnbounded;
  double high = kUnbounded;

  void at_least(double v) { low = std::max(low, integral ? std::ceil(v) : v); }
  void at_most(double v) { high = std::min(high, integral ? std::floor(v) : v); }
};

std::string mirrored(const std::string& op) {
  if (op == "<=") return ">=";
  if (op == ">=") return "<=";
  if (op == "<") return ">";
  if (op == ">") return "<";
  return op;
}

// Integer variables turn strict bounds into the next integer inside. A strict bound of a
// continuous variable narrows nothing here; its statement is still checked on every value.
void apply_bound(Bounds& bounds, const std::string& op, double c) {
  if (op == ">=") bounds.at_least(c);
  if (op == ">" && bounds.integral) bounds.at_least(std::floor(c) + 1);
  if (op == "<=") bounds.at_most(c);
  if (op == "<" && bounds.integral) bounds.at_most(std::ceil(c) - 1);
  if (op == "==") {
    bounds.at_least(c);
    bounds.at_most(c);
  }
}

// `x op c` or `c op x` with x one variable and c free of variables, or any comparison whose
// sides are linear in its one variable (a x + b op 0).
void collect_bound(const ModelMeaning& model, const GroundStatement& statement, std::vector<Bounds>& bounds) {
  const host::Value& node = statement.node;
  if (node.get("type") != host::Value("constraint") || statement.reads.size() != 1) return;
  const std::string& op = node.at("op").as_str();
  if (op == "!=") return;
  double c = 0;
  if (int var = model.variable_of(node.at("left"), statement.bindings);
      var >= 0 && model.constant_of(node.at("right"), statement.bindings, c)) {
    apply_bound(bounds[static_cast<std::size_t>(var)], op, c);
  } else if (int var2 = model.variable_of(node.at("right"), statement.bindings);
             var2 >= 0 && model.constant_of(node.at("left"), statement.bindings, c)) {
    apply_bound(bounds[static_cast<std::size_t>(var2)], mirrored(op), c);
  } else if (const auto line = model.single_variable_line(statement); line && line->first != 0) {
    const auto [a, b] = *line;
    apply_bound(bounds[static_cast<std::size_t>(statement.reads[0])], a > 0 ? op : mirrored(op), -b / a);
  }
}

// What the statements over more than one variable imply for each variable's bounds, so that
// a variable declared without bounds is searched over the values the model's rows allow:
// every linear row bounds each of its variables by the least values of its other terms, and
// a disjunction of linear comparisons bounds each variable its disjuncts all confine by the
// hull of what they allow. Rounds repeat until no bound moves; a bound found so is one the
// model implies, and every assignment searched is still checked against every statement.
class ImpliedDomains {
 public:
  ImpliedDomains(const ModelMeaning& model, std::vector<Bounds>& bounds) : model_(model), bounds_(bounds) {
    for (const GroundStatement& s : model.statements()) read(s);
  }

  void propagate() {
    for (int round = 0; round < kMaxRounds; ++round) {
      bool moved = false;
      for (const Row& row : rows_) moved = narrow_by_row(row) | moved;
      for (const Disjunction& d : disjunctions_) moved = narrow_by_hull(d) | moved;
      if (!moved) return;
    }
  }

 private:
  static constexpr int kMaxRounds = 100;
  // sum(a v) + constant <= 0
  struct Row {
    std::vector<std::pair<int, double>> terms;
    double constant = 0;
  };
  // Each disjunct's conjuncts as rows.
  struct Disjunction {
    std::vector<std::vector<Row>> disjuncts;
  };

  // The rows of `left op right` over its variables; none for another comparison.
  std::vector<Row> rows_of(const host::Value& node, const Bindings& bindings) const {
    const std::string op = node.get("op").is_str() ? node.at("op").as_str() : "";
    if (op != "<=" && op != ">=" && op != "==" && op != "<" && op != ">") return {};
    const std::optional<ModelMeaning::LinearDifference> line = model_.linear_difference(node, bindings);
    if (!line || line->terms.empty()) return {};
    std::vector<Row> rows;
    // A strict comparison bounds no less than its closure.
    if (op != ">=" && op != ">") rows.push_back({line->terms, line->constant});
    if (op != "<=" && op != "<") {
      Row turned{line->terms, -line->constant};
      for (auto& term : turned.terms) term.second = -term.second;
      rows.push_back(std::move(turned));
    }
    return rows;
  }

  static host::Value unwrapped(host::Value node) {
    while (node.get("type") == host::Value("parenthesized_expression")) node = node.at("expression");
    return node;
  }

  static void flatten(const host::Value& node, const char* kind, std::vector<host::Value>& out) {
    const host::Value inner = unwrapped(node);
    if (inner.get("type") == host::Value(kind)) {
      flatten(inner.at("left"), kind, out);
      flatten(inner.at("right"), kind, out);
    } else {
      out.push_back(inner);
    }
  }

  void read(const GroundStatement& s) {
    const host::Value& node = s.node;
    if (node.get("type") != host::Value("constraint")) return;
    const host::Value right = node.at("right");
    const host::Value left = unwrapped(node.at("left"));
    if (left.get("type") == host::Value("or") && right.get("type") == host::Value("boolean_literal") &&
        right.get("value").truthy() && node.at("op") == host::Value("==")) {
      std::vector<host::Value> disjuncts;
      flatten(left, "or", disjuncts);
      Disjunction d;
      for (const host::Value& disjunct : disjuncts) {
        std::vector<host::Value> conjuncts;
        flatten(disjunct, "and", conjuncts);
        std::vector<Row>& rows = d.disjuncts.emplace_back();
        for (const host::Value& conjunct : conjuncts)
          for (Row& row : rows_of(conjunct, s.bindings)) rows.push_back(std::move(row));
      }
      disjunctions_.push_back(std::move(d));
      return;
    }
    if (s.reads.size() < 2) return;
    for (Row& row : rows_of(node, s.bindings)) rows_.push_back(std::move(row));
  }

  // The least value of a * v over the bounds.
  double least(int var, double a) const {
    const Bounds& b = bounds_[static_cast<std::size_t>(var)];
    return a > 0 ? a * b.low : a * b.high;
  }

  // The interval `row` confines each of its variables to, the others within their bounds.
  std::vector<std::pair<int, std::pair<double, double>>> confined(const Row& row) const {
    std::size_t open = 0;
    double known = row.constant;
    for (const auto& [var, a] : row.terms) {
      const double m = least(var, a);
      if (std::isinf(m)) ++open; else known += m;
    }
    std::vector<std::pair<int, std::pair<double, double>>> out;
    for (const auto& [var, a] : row.terms) {
      const double m = least(var, a);
      if (open > (std::isinf(m) ? 1u : 0u)) continue;
      const double at = -(known - (std::isinf(m) ? 0.0 : m)) / a;
      out.push_back({var, a > 0 ? std::pair{-kUnbounded, at} : std::pair{at, kUnbounded}});
    }
    return out;
  }

  // Rounding noise of the rows' arithmetic must not cut a whole value off an integral
  // variable. A continuous variable is only given a side it lacks, widened to a whole
  // number: its search meets every value where a statement changes truth on its own.
  bool narrow(int var, double low, double high) {
    Bounds& b = bounds_[static_cast<std::size_t>(var)];
    const double was_low = b.low, was_high = b.high;
    const auto noise = [](double v) { return 1e-9 * std::max(1.0, std::fabs(v)); };
    if (b.integral) {
      if (std::isfinite(low)) b.at_least(low - noise(low));
      if (std::isfinite(high)) b.at_most(high + noise(high));
    } else {
      if (std::isfinite(low) && std::isinf(b.low)) b.at_least(std::floor(low - noise(low)));
      if (std::isfinite(high) && std::isinf(b.high)) b.at_most(std::ceil(high + noise(high)));
    }
    return b.low != was_low || b.high != was_high;
  }

  bool narrow_by_row(const Row& row) {
    bool moved = false;
    for (const auto& [var, interval] : confined(row)) moved = narrow(var, interval.first, interval.second) | moved;
    return moved;
  }

  bool narrow_by_hull(const Disjunction& d) {
    std::vector<std::map<int, std::pair<double, double>>> allowed;
    for (const std::vector<Row>& rows : d.disjuncts) {
      std::map<int, std::pair<double, double>>& intervals = allowed.emplace_back();
      for (const Row& row : rows) {
        for (const auto& [var, interval] : confined(row)) {
          auto [place, fresh] = intervals.try_emplace(var, interval);
          if (!fresh)
            place->second = {std::max(place->second.first, interval.first), std::min(place->second.second, interval.second)};
        }
      }
    }
    bool moved = false;
    for (const auto& [var, ignored] : allowed.front()) {
      double low = kUnbounded, high = -kUnbounded;
      for (const auto& intervals : allowed) {
        const auto place = intervals.find(var);
        const std::pair<double, double> interval = place == intervals.end() ? std::pair{-kUnbounded, kUnbounded}
                                                                              : place->second;
        if (interval.first > interval.second) continue;  // a disjunct that cannot hold allows nothing
        low = std::min(low, interval.first);
        high = std::max(high, interval.second);
      }
      if (low <= high) moved = narrow(var, low, high) | moved;
    }
    return moved;
  }

  const ModelMeaning& model_;
  std::vector<Bounds>& bounds_;
  std::vector<Row> rows_;
  std::vector<Disjunction> disjunctions_;
};

Bounds declared_bounds(const Variable& v) {
  Bounds b;
  b.integral = v.var_type == "boolean" || v.var_type.starts_with("int");
  if (v.var_type == "boolean") {
    b.low = 0;
    b.high = 1;
  } else if (v.var_type.ends_with("+")) {
    b.low = 0;
  }
  return b;
}

// The values of one continuous variable, with the integers assigned, that the statements over
// it allow. Each statement compares numbers; a comparison's difference is linear in the
// variable between the values where the comparisons nested in it change truth, and an
// innermost one is linear throughout. So the values where some comparison changes truth are
// found from the innermost out: between two values known so far, two samples give each
// difference's line and its zero. Once no new value turns up, every difference keeps one
// sign between neighbouring values, and the statements hold or fail on a whole piece.
class ContinuousVariable {
 public:
  ContinuousVariable(const ModelMeaning& model, std::size_t variable, const Domain& domain,
                     std::vector<const GroundStatement*> statements)
      : model_(model), variable_(variable), domain_(domain), statements_(std::move(statements)) {}

  std::size_t variable() const { return variable_; }

  // The value in the closure of the allowed values that makes `gain` times the value
  // largest, with `values` holding the integers; nullopt when no value is allowed.
  std::optional<double> best(std::vector<double> values, double gain) const {
    const std::vector<double> points = change_points(values);
    std::optional<double> best;
    auto offer = [&](double x) {
      if (!best || gain * x > gain * *best) best = x;
    };
    for (std::size_t k = 0; k < points.size(); ++k) {
      if (allowed(values, points[k])) offer(points[k]);
      // A piece that holds reaches both its ends, whether or not they hold themselves.
      if (k + 1 < points.size() && allowed(values, middle(points[k], points[k + 1]))) {
        offer(points[k]);
        offer(points[k + 1]);
      }
    }
    return best;
  }

 private:
  static constexpr int kMaxRounds = 64;
  // Differences of the model's numbers (whole numbers, halves) that are not zero are far
  // larger than this; one this small is a zero that rounding missed.
  static constexpr double kRoundingNoise = 1e-9;

  static double middle(double u, double v) { return u + (v - u) / 2; }

  std::string shown() const { return model_.variables()[variable_].display(); }

  bool allowed(std::vector<double>& values, double x) const {
    values[variable_] = x;
    for (const GroundStatement* s : statements_)
      if (!model_.holds(*s, values)) return false;
    return true;
  }

  // The differences of every statement's comparisons, in one list.
  std::vector<double> differences(std::vector<double>& values, double x) const {
    values[variable_] = x;
    std::vector<double> all;
    for (const GroundStatement* s : statements_) {
      const std::vector<double> own = model_.comparison_differences(*s, values);
      all.insert(all.end(), own.begin(), own.end());
    }
    return all;
  }

  std::vector<double> change_points(std::vector<double>& values) const {
    std::vector<double> points = {domain_.lower};
    if (domain_.upper > domain_.lower) points.push_back(domain_.upper);
    for (int round = 0;; ++round) {
      if (round == kMaxRounds) throw Refusal("the statements over " + shown() + " change truth too often to settle");
      std::vector<double> found;
      for (std::size_t k = 0; k + 1 < points.size(); ++k) zeros_between(values, points[k], points[k + 1], found);
      if (found.empty()) break;
      points.insert(points.end(), found.begin(), found.end());
      std::sort(points.begin(), points.end());
      points.erase(std::unique(points.begin(), points.end()), points.end());
    }
    check_exact(values, points);
    return points;
  }

  void zeros_between(std::vector<double>& values, double u, double v, std::vector<double>& found) const {
    const double t1 = u + (v - u) / 4, t2 = v - (v - u) / 4;
    const std::vector<double> d1 = differences(values, t1);
    const std::vector<double> d2 = differences(values, t2);
    if (d1.size() != d2.size()) throw Refusal("the statements over " + shown() + " compare different numbers");
    for (std::size_t k = 0; k < d1.size(); ++k) {
      if (d1[k] == d2[k]) continue;
      // The run over the rise first: both are whole multiples of the line's slope, so the
      // ratio and the zero come out exact for the slopes of halves and whole numbers.
      const double zero = t1 - d1[k] * ((t2 - t1) / (d2[k] - d1[k]));
      // A zero within rounding of a point already known is that point.
      if (zero - u > kRoundingNoise && v - zero > kRoundingNoise) found.push_back(zero);
    }
  }

  // A comparison that all but vanishes at a point where truth may change (a zero found
  // between samples, a bound read from a statement) must vanish exactly: otherwise the
  // point, rounded to a double, lies beside the value where its truth changes, and whether
  // the statements hold there is not known. A comparison of a nested truth value may jump
  // at the point instead, by far more than rounding.
  void check_exact(std::vector<double>& values, const std::vector<double>& points) const {
    for (const double point : points) {
      for (const double difference : differences(values, point)) {
        if (difference != 0 && std::fabs(difference) <= kRoundingNoise) {
          throw Refusal("a statement over " + shown() + " changes truth near " + number_text(point) +
                        ", a value that a double does not hold exactly");
        }
      }
    }
  }

  const ModelMeaning& model_;
  std::size_t variable_;
  Domain domain_;
  std::vector<const GroundStatement*> statements_;
};

class Search {
 public:
  Search(const ModelMeaning& model, std::vector<Domain> domains) : model_(model), domains_(std::move(domains)) {
    checks_.resize(domains_.size());
    std::vector<std::vector<const GroundStatement*>> over_continuous(domains_.size());
    for (const GroundStatement& s : model.statements()) {
      std::vector<int> continuous;
      for (int v : s.reads)
        if (domains_[static_cast<std::size_t>(v)].continuous) continuous.push_back(v);
      if (continuous.size() > 1) {
        throw Refusal("the statement " + s.display() + " reads more than one continuous variable");
      } else if (continuous.size() == 1) {
        over_continuous[static_cast<std::size_t>(continuous[0])].push_back(&s);
      } else if (s.reads.empty()) {
        constants_.push_back(&s);
      } else {
        checks_[static_cast<std::size_t>(s.reads.back())].push_back(&s);
      }
    }
    for (std::size_t k = 0; k < domains_.size(); ++k)
      if (domains_[k].continuous) continuous_.emplace_back(model, k, domains_[k], std::move(over_continuous[k]));
    values_.assign(domains_.size(), 0.0);
  }

  Optimum run() {
    best_.continuous = !continuous_.empty();
    for (const Domain& d : domains_) {
      if (d.continuous ? d.upper < d.lower : d.high < d.low) return best_;
    }
    for (const GroundStatement* s : constants_) {
      if (!model_.holds(*s, values_)) return best_;
    }
    assign(0);
    return best_;
  }

 private:
  void assign(std::size_t k) {
    if (k == domains_.size()) return continuous_.empty() ? consider(values_) : settle_continuous();
    if (domains_[k].continuous) return assign(k + 1);
    for (std::int64_t v = domains_[k].low; v <= domains_[k].high; ++v) {
      values_[k] = static_cast<double>(v);
      if (checks_hold(k)) assign(k + 1);
    }
  }

  bool checks_hold(std::size_t k) const {
    for (const GroundStatement* s : checks_[k]) {
      if (!model_.holds(*s, values_)) return false;
    }
    return true;
  }

  void consider(const std::vector<double>& values) {
    double objective = model_.objective(values);
    bool better = !best_.feasible || (model_.maximize() ? objective > best_.objective : objective < best_.objective);
    if (!better) return;
    best_.feasible = true;
    best_.objective = objective;
    best_.witness = values;
  }

  // With the integers assigned, each continuous variable is read by statements of its own,
  // and the objective is linear in it: each is settled alone, at its best value.
  void settle_continuous() {
    std::vector<double> point = values_;
    for (const ContinuousVariable& c : continuous_) {
      const double gain = objective_slope(c.variable());
      const std::optional<double> best = c.best(values_, model_.maximize() ? gain : -gain);
      if (!best) return;
      point[c.variable()] = *best;
    }
    double separate = model_.objective(values_);
    for (const ContinuousVariable& c : continuous_) separate += objective_slope(c.variable()) * point[c.variable()];
    if (std::fabs(model_.objective(point) - separate) > 1e-9 * (1 + std::fabs(separate))) {
      throw Refusal("the objective is not a sum of one linear term for each continuous variable");
    }
    consider(point);
  }

  // The objective's rate of change in the continuous variable `k`, the others at 0; Refusal
  // when it reads a truth value of the variable or is not linear in it.
  double objective_slope(std::size_t k) const {
    std::vector<double> values = values_;
    auto at = [&](double x) {
      values[k] = x;
      return model_.objective(values);
    };
    auto comparisons_at = [&](double x) {
      values[k] = x;
      return model_.objective_comparison_differences(values);
    };
    const std::string shown = model_.variables()[k].display();
    const double lower = domains_[k].lower, upper = domains_[k].upper;
    const std::vector<double> at_lower = comparisons_at(lower);
    if (at_lower != comparisons_at(upper) || at_lower != comparisons_at(lower + (upper - lower) / 2)) {
      throw Refusal("the objective reads a truth value of the continuous variable " + shown);
    }
    const double at0 = at(0), at1 = at(1), at2 = at(2);
    if (at2 - at1 != at1 - at0) throw Refusal("the objective is not linear in the continuous variable " + shown);
    return at1 - at0;
  }

  const ModelMeaning& model_;
  std::vector<Domain> domains_;
  std::vector<std::vector<const GroundStatement*>> checks_;  // by the last variable each reads
  std::vector<ContinuousVariable> continuous_;
  std::vector<const GroundStatement*> constants_;
  std::vector<double> values_;
  Optimum best_;
};

}  // namespace

std::vector<Domain> variable_domains(const ModelMeaning& model, std::uint64_t max_assignments) {
  std::vector<Bounds> bounds;
  for (const Variable& v : model.variables()) bounds.push_back(declared_bounds(v));
  for (const GroundStatement& s : model.statements()) collect_bound(model, s, bounds);
  ImpliedDomains(model, bounds).propagate();
  std::vector<Domain> domains;
  double assignments = 1;
  bool empty = false;
  for (std::size_t k = 0; k < bounds.size(); ++k) {
    const Bounds& b = bounds[k];
    const std::string shown = model.variables()[k].display();
    if (b.low == -kUnbounded || b.high == kUnbounded) throw Refusal("variable " + shown + " has no finite bounds");
    if (!b.integral && !(b.low == b.high && b.low == std::floor(b.low))) {
      domains.push_back({0, 0, true, b.low, b.high});
      empty = empty || b.high < b.low;
      continue;
    }
    // Propagation can leave finite bounds far beyond any integer type: they are counted as floats, and
    // a range that no integer type holds is never cast (a model with an empty domain has no assignment,
    // so an empty domain stands in for it there).
    constexpr double kLargestCast = 4e18;
    if (b.high < b.low) {
      empty = true;
      domains.emplace_back();
      continue;
    }
    assignments *= b.high - b.low + 1;
    if (std::fabs(b.low) >= kLargestCast || std::fabs(b.high) >= kLargestCast) {
      domains.emplace_back();
      continue;
    }
    domains.push_back({static_cast<std::int64_t>(b.low), static_cast<std::int64_t>(b.high)});
  }
  if (!empty && assignments > static_cast<double>(max_assignments)) {
    throw Refusal("the model has " + host::float_repr(assignments) + " assignments, more than the limit of " +
                  std::to_string(max_assignments));
  }
  return domains;
}

Optimum enumerate_optimum(const ModelMeaning& model, std::uint64_t max_assignments) {
  return Search(model, variable_domains(model, max_assignments)).run();
}

std::string assignment_text(const ModelMeaning& model, const std::vector<double>& values) {
  std::string text;
  for (std::size_t k = 0; k < values.size() && k < model.variables().size(); ++k) {
    if (k) text += ", ";
    text += model.variables()[k].display() + " = " + number_text(values[k]);
  }
  return text;
}

}  // namespace zolmo::exactness
