// Variable bound inference: the pass that narrows column bounds from constraints comparing
// one variable with a constant, and the interval answers used to size big-M constants.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/constraint_build.h"
#include "colmatrix_writer/tree_nodes.h"
#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"
#include "support/constant_arithmetic.h"
#include "support/solver_numbers.h"

namespace zolmo {

namespace {

using Interval = std::array<Value, 2>;
using tree::NodeKind;

// The statements of a forall's body; nullopt where it holds none.
std::optional<host::Items> body_statements(const tree::Forall& forall) {
  if (!forall.has_single_statement() && forall.statement_list().is_none()) return std::nullopt;
  return forall.body();
}

const Interval kUnknown{Value(), Value()};

void require_record(const Value& node, const char* what) {
  if (!node.is_dict())
    throw host::TypeError(std::string(what) + " must be a dict, not " + host::kind_name(node));
}

std::size_t checked_index(const Value& position, std::size_t size) {
  const std::int64_t p = position.as_int();
  if (p < 0 || static_cast<std::size_t>(p) >= size) throw host::IndexError("list index out of range");
  return static_cast<std::size_t>(p);
}

// The entry of a collected-bound map; None when the map or the entry is missing.
Value collected_bound(const std::optional<Value>& map, const Value& key) {
  return map ? map->as_dict().get(key) : Value();
}

// The part before the first underscore of a name of the form letter, letters and digits,
// then nothing or an underscore and anything (as the pattern ^([A-Za-z][A-Za-z0-9]*)(?:_.*)?$).
std::optional<std::string> leading_name_part(std::string_view name) {
  auto letter = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); };
  auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  if (name.empty() || !letter(name[0])) return std::nullopt;
  std::size_t end = 1;
  while (end < name.size() && (letter(name[end]) || digit(name[end]))) ++end;
  const std::string_view rest = name.substr(end);
  // "$" also matches before one final line break; "." matches anything but a line break.
  const bool matches = rest.empty() || rest == "\n" ||
                       (rest[0] == '_' && [&] {
                         const std::size_t line_break = rest.find('\n', 1);
                         return line_break == std::string_view::npos || line_break == rest.size() - 1;
                       }());
  if (!matches) return std::nullopt;
  return std::string(name.substr(0, end));
}

// One run of the tightening pass over the model's statements: working copies of the lower
// and upper sides, and the handlers of the statement kinds.
class TighteningPass {
 public:
  TighteningPass(SciPyCSCCodeGenerator& gen, const std::vector<Interval>& bounds, const Value& var_indices)
      : gen_(gen), var_indices_(var_indices), bounds_(bounds) {}

  // A fault that ends the pass is the statement's own: it carries the statement's line.
  void tighten_constraint(const Value& constr, const EvalEnv& env) {
    const NodeKind kind = tree::Node(constr, tree::required).record_kind();
    at_line_of(constr, [&] {
      if (kind == NodeKind::Constraint)
        tighten_simple_constraint(constr, env);
      else if (kind == NodeKind::ForallConstraint)
        tighten_forall_constraint(constr, env);
    });
  }

  void write_back(std::vector<Interval>& bounds) const {
    for (const auto& [position, interval] : tightened_) bounds[position] = interval;
  }

 private:
  // A row over a single column bounds it: one variable on the left compared with a
  // constant on the right, or any other linear row whose terms cancel to one column.
  void tighten_simple_constraint(const Value& constr, const EvalEnv& env) {
    const tree::Binary statement(constr, tree::required);
    const Value left = statement.left();
    const Value right = statement.right();
    const NodeKind kind = tree::Node(left, tree::required).record_kind();
    const std::optional<double> rhs_val =
        tree::is_any(kind, {NodeKind::Name, NodeKind::IndexedName}) ? constant_of(right, env) : std::nullopt;
    if (!rhs_val) {
      tighten_single_column(constr, env);
      return;
    }
    if (kind == NodeKind::Name) {
      update_bounds(column_of(tree::Name(left, tree::required).name()), statement.op(), rhs_val);
    } else if (kind == NodeKind::IndexedName) {
      try {
        const std::string name = gen_._resolved_indexed_name(left, env);
        update_bounds(column_of(Value(name)), statement.op(), rhs_val);
        return;
      } catch (const host::Exception&) {
      }
      tighten_by_lookup(constr, left, env, rhs_val);
    }
  }

  // a*x + c op 0 from the two sides of a row without sums (a sum rarely has one term): x op
  // -c/a, the direction turned for a negative a. Any other row bounds nothing.
  void tighten_single_column(const Value& constr, const EvalEnv& env) {
    const tree::Binary statement(constr, tree::required);
    const Value op = statement.op();
    if (!is_one_of(op, {"<=", ">=", "=="})) return;
    const Value left = statement.left();
    const Value right = statement.right();
    if (!may_bound_one_column(constr)) return;
    try {
      const LinearForm l = gen_._eval_expr(left, env);
      const LinearForm r = gen_._eval_expr(right, env);
      if (!l.constant.is_number() || !r.constant.is_number()) return;
      CoefMap coefs = l.coefs;
      for (const CoefMap::Entry& e : r.coefs) coefs.at_entry(e) -= e.coef;
      std::optional<std::size_t> column;
      double a = 0.0;
      for (const CoefMap::Entry& e : coefs) {
        if (e.coef == 0.0) continue;
        const std::size_t position = gen_._coef_column(e);
        if (column && *column != position) return;
        column = position;
        a += e.coef;
      }
      if (!column || a == 0.0 || *column >= bounds_.size()) return;
      const double bound = -(l.constant.as_number() - r.constant.as_number()) / a;
      if (!std::isfinite(bound)) return;
      update_bounds(column, a > 0 ? op : mirrored(op), bound);
    } catch (const host::Exception&) {
    }
  }

  // Whether a row of the statement can lie over one column: it holds no sum, and at most one
  // reference to a decision variable or one that recurs and may cancel (z + x - x). Two
  // references that only the data could make one (x[l.first] + x[l.second]) are passed over:
  // finding those would evaluate every row of a large model once more. Read once per
  // statement.
  bool may_bound_one_column(const Value& constr) {
    const auto [known, fresh] = one_column_.try_emplace(constr.identity(), false);
    if (!fresh) return known->second;
    const tree::Binary statement(constr, tree::required);
    const Value left = statement.left();
    const Value right = statement.right();
    if (has_sum(left) || has_sum(right)) return false;
    std::vector<std::string> references;
    variable_references(left, references);
    variable_references(right, references);
    std::sort(references.begin(), references.end());
    const bool recurs = std::adjacent_find(references.begin(), references.end()) != references.end();
    const std::size_t distinct =
        static_cast<std::size_t>(std::unique(references.begin(), references.end()) - references.begin());
    return known->second = distinct <= 1 || recurs;
  }

  // The text of every reference to a decision variable in `node`.
  void variable_references(const Value& node, std::vector<std::string>& out) const {
    any_record(node, [&](const Value& record) {
      if (!is_variable_reference(record)) return false;
      const Value decl = gen_._find_decl(tree::reference_name(record));
      if (tree::is_variable_declaration(decl)) out.push_back(host::repr(record));
      return false;
    });
  }

  static Value mirrored(const Value& op) {
    if (is_text(op, "<=")) return Value(">=");
    if (is_text(op, ">=")) return Value("<=");
    return op;
  }

  static bool has_sum(const Value& node) {
    if (tree::has_kind(node, NodeKind::Sum)) return true;
    if (!node.is_dict()) return false;
    for (const host::Dict::Entry& entry : node.as_dict())
      if ((entry.value.is_dict() && has_sum(entry.value)) || (entry.value.is_list() && list_has_sum(entry.value)))
        return true;
    return false;
  }

  static bool list_has_sum(const Value& list) {
    for (const Value& item : list.items())
      if (has_sum(item)) return true;
    return false;
  }

  // The right side's value when it mentions no decision variable and is a number.
  std::optional<double> constant_of(const Value& right, const EvalEnv& env) {
    try {
      const LinearForm form = gen_._eval_expr(right, env);
      if (form.coefs.empty() && form.constant.is_number()) return form.constant.as_number();
    } catch (const host::Exception&) {
    }
    return std::nullopt;
  }

  // Resolves an indexed reference from its index values when its column name could not
  // be formed.
  void tighten_by_lookup(const Value& constr, const Value& left, const EvalEnv& env,
                         const std::optional<double>& rhs_val) {
    host::Items indices;
    const tree::IndexedName reference(left, tree::required);
    const Value dims = reference.indices();
    for (const Value& dim : dims.items()) {
      Value index;
      switch (tree::Node(dim, tree::required).record_kind()) {
        case NodeKind::NameReferenceIndex: {
          const Value name = tree::NameIndex(dim, tree::required).name();
          const Value* bound = name.is_str() ? env.find(name.as_str()) : nullptr;
          if (bound) index = *bound;
          break;
        }
        case NodeKind::NumberLiteralIndex: index = tree::Literal(dim, tree::required).value(); break;
        default: index = gen_._eval_index_expr(dim, env).constant;
      }
      if (index.is_float())
        if (const auto whole = host::integral_value(index.as_float())) index = Value(*whole);
      indices.push_back(std::move(index));
    }
    const Value base = reference.name();
    if (!base.is_str()) throw host::TypeError(std::string("name must be a str, not ") + host::kind_name(base));
    const LookupResult found = gen_._lookup_var_or_param(base.as_str(), &indices, env);
    if (found.is_column && found.value.is_str())
      update_bounds(column_of(found.value), tree::Binary(constr, tree::required).op(), rhs_val);
  }

  // Runs the block's statements under every combination of its iterators that its filter
  // keeps, as the build expands it: over sets of texts, numbers or tuples and over ranges
  // whatever their bounds, so that a bound a statement gives each element (x[c] <= cap[c])
  // is the column bound of that element. A filter that cannot be evaluated is the
  // statement's fault, as in the build.
  void tighten_forall_constraint(const Value& constr, const EvalEnv& env) {
    const tree::Forall forall(constr);
    const Value iterators = forall.iterators();
    if (!iterators.truthy()) return;
    const Value filter = forall.filter();
    const std::optional<host::Items> statements = body_statements(forall);
    if (!statements) return;
    gen_._for_each_iteration(iterators, env, [&](const EvalEnv& combination, const host::Items&) {
      if (!filter.is_none() && !gen_._filter_holds(filter, combination)) return;
      for (const Value& statement : *statements) tighten_constraint(statement, combination);
    });
  }

  std::optional<std::size_t> column_of(const Value& name) const {
    // The generator's own registry is asked through the generator, which registers the
    // columns it holds back first.
    const Value& registry = var_indices_.is(gen_.registered_var_indices()) ? gen_.var_indices() : var_indices_;
    const Value* position = registry.as_dict().find(name);
    if (!position) return std::nullopt;
    return checked_index(*position, bounds_.size());
  }

  // A lower side only rises and an upper side only falls; an equality does both, so that
  // it can never widen a declared domain (a contradictory pair makes the model infeasible).
  void update_bounds(std::optional<std::size_t> idx, const Value& op, const std::optional<double>& val) {
    if (!idx || !val) return;
    // The solver would read such a bound as none at all: the build refuses the row that
    // states it, in the order of the statements.
    if (solver_numbers::infinite_to_the_solver(*val)) return;
    const Value v(*val);
    const bool raises_lower = is_text(op, ">=") || is_text(op, "==");
    const bool lowers_upper = is_text(op, "<=") || is_text(op, "==");
    if (!raises_lower && !lowers_upper) return;
    Interval& bounds = tightened_.try_emplace(*idx, bounds_[*idx]).first->second;
    if (raises_lower) {
      Value& lower = bounds[0];
      if (lower.is_none() || host::less_than(lower, v)) lower = v;
    }
    if (lowers_upper) {
      Value& upper = bounds[1];
      if (upper.is_none() || host::less_than(v, upper)) upper = v;
    }
  }

  SciPyCSCCodeGenerator& gen_;
  const Value& var_indices_;
  // The bounds as the pass found them, and those it has tightened so far by position: most
  // columns of a large model are never tightened, and a copy of all their bounds was the
  // pass's largest cost.
  const std::vector<Interval>& bounds_;
  std::unordered_map<std::size_t, Interval> tightened_;
  std::unordered_map<const void*, bool> one_column_;  // may_bound_one_column, by statement
};

// The passes of bound propagation over the model's own rows: HiGHS's presolve does the
// same with the rows it is handed, but big-M is sized before that, at generation.
constexpr int kPropagationRounds = 5;
// A bound beyond this magnitude sizes no big-M that the solver's tolerances could keep
// exact; it is not worth the rounding noise it carries.
constexpr double kLargestImpliedBound = 1e12;

bool finite_number(const Value& v) { return v.is_number() && std::isfinite(v.as_number()); }

// Whether a statement or an objective reads a truth value over variables anywhere: a
// comparison inside an expression, a connective, a negation, an implication or an
// inequality "!=", which the encodings give big-M rows.
bool reads_truth_values(const Value& node) {
  return any_record(node, [](const Value& record) {
    switch (tree::node_kind(record)) {
      case NodeKind::Or:
      case NodeKind::And:
      case NodeKind::Not:
      case NodeKind::Implies:
      case NodeKind::ImplicationConstraint: return true;
      case NodeKind::Binop: {
        const Value op = tree::Binary(record).op();
        return is_comparison_op(op) || is_text(op, "!=");
      }
      case NodeKind::Constraint: return is_text(tree::Binary(record).op(), "!=");
      default: return false;
    }
  });
}

// The bounds that the model's own statements imply for its columns, found before any big-M
// is sized so that fewer comparisons fall back to the default: a disjunction of comparisons
// of one variable with numbers bounds it by the hull of its disjuncts (A == 1 || A == 0
// gives 0..1; y <= 1 || y >= 3 bounds nothing above), and every linear row of the model
// bounds each of its columns by the activity of its other terms (from sum(i) y[i] <= k and
// y >= 0, y[i] <= k), over a few rounds. The declared bounds stay the column bounds: these
// are the generator's knowledge for sizing, which only rows the model states as such imply.
class ImpliedBounds {
 public:
  ImpliedBounds(SciPyCSCCodeGenerator& gen, const std::vector<Interval>& bounds, const std::vector<int>& integrality)
      : gen_(gen), integer_(integrality) {
    for (const Interval& side : bounds) {
      lower_.push_back(finite_number(side[0]) ? side[0].as_number() : -kInfinity);
      upper_.push_back(finite_number(side[1]) ? side[1].as_number() : kInfinity);
    }
    declared_lower_ = lower_;
    declared_upper_ = upper_;
  }

  // Reads one statement under `env`: a forall under every combination its filter keeps.
  void read(const Value& constr, const EvalEnv& env) {
    const NodeKind kind = tree::Node(constr, tree::required).record_kind();
    if (kind == NodeKind::ForallConstraint) {
      const tree::Forall forall(constr);
      const Value iterators = forall.iterators();
      const Value filter = forall.filter();
      const std::optional<host::Items> statements = body_statements(forall);
      if (!iterators.truthy() || !statements) return;
      gen_._for_each_iteration(iterators, env, [&](const EvalEnv& combination, const host::Items&) {
        if (!filter.is_none() && !gen_._filter_holds(filter, combination)) return;
        for (const Value& statement : *statements) read(statement, combination);
      });
      return;
    }
    if (kind != NodeKind::Constraint) return;
    const tree::Binary statement(constr, tree::required);
    const Value op = statement.op();
    const Value left = statement.left();
    const Value right = statement.right();
    if (is_text(op, "==") && is_boolean_literal(right, true) && tree::has_kind(unwrap_parens(left), NodeKind::Or)) {
      read_disjunction(unwrap_parens(left), env);
    } else if (is_one_of(op, {"<=", ">=", "==", "<", ">"}) && is_linear(constr)) {
      read_row(op, left, right, env);
    }
  }

  // Tightens the bounds by the rows, round after round, until a round changes none.
  void propagate() {
    for (int round = 0; round < kPropagationRounds; ++round) {
      bool changed = false;
      for (const Row& row : rows_) changed = propagate_row(row.terms, row.rhs) | changed;
      if (!changed) return;
    }
  }

  // Each side tighter than the declared one, as the bound collected for the column's name.
  void write_to(host::Dict& lowers, host::Dict& uppers) const {
    for (std::size_t k = 0; k < lower_.size(); ++k) {
      if (lower_[k] > declared_lower_[k]) tighten(lowers, gen_.var_names[k], lower_[k], true);
      if (upper_[k] < declared_upper_[k]) tighten(uppers, gen_.var_names[k], upper_[k], false);
    }
  }

 private:
  static constexpr double kInfinity = std::numeric_limits<double>::infinity();
  using Terms = std::vector<std::pair<std::size_t, double>>;
  // sum(terms) <= rhs
  struct Row {
    Terms terms;
    double rhs;
  };

  static void tighten(host::Dict& collected, const Value& name, double value, bool lower) {
    const Value* current = collected.find(name);
    if (current && finite_number(*current) && (lower ? current->as_number() >= value : current->as_number() <= value))
      return;
    collected.set(name, Value(value));
  }

  // A statement whose sides are arithmetic without truth values: its rows are the model's.
  bool is_linear(const Value& constr) {
    const auto [known, fresh] = linear_.try_emplace(constr.identity(), false);
    if (fresh) {
      const tree::Binary statement(constr, tree::required);
      known->second = !reads_truth_values(statement.left()) && !reads_truth_values(statement.right());
    }
    return known->second;
  }

  // left - right as terms by column and a constant; nullopt where it is no linear form of
  // numbers (or its reading fails, which the build reports in its place).
  std::optional<std::pair<Terms, double>> difference(const Value& left, const Value& right, const EvalEnv& env,
                                                     bool accumulate) {
    try {
      const LinearForm diff = gen_._comparison_difference(left, right, env, accumulate);
      if (!diff.constant.is_number()) return std::nullopt;
      Terms terms;
      for (const CoefMap::Entry& e : diff.coefs) {
        if (e.coef == 0.0) continue;
        const std::size_t column = gen_._coef_column(e);
        if (column >= lower_.size() || !std::isfinite(e.coef)) return std::nullopt;
        terms.emplace_back(column, e.coef);
      }
      return std::pair{std::move(terms), diff.constant.as_number()};
    } catch (const host::Exception&) {
      return std::nullopt;
    }
  }

  void read_row(const Value& op, const Value& left, const Value& right, const EvalEnv& env) {
    std::optional<std::pair<Terms, double>> diff = difference(left, right, env, true);
    if (!diff || diff->first.empty()) return;
    auto& [terms, constant] = *diff;
    // left - right <= 0 reads terms <= -constant; >= turns every sign.
    if (!is_one_of(op, {">=", ">"})) rows_.push_back({terms, -constant});
    if (!is_one_of(op, {"<=", "<"})) {
      for (auto& term : terms) term.second = -term.second;
      rows_.push_back({std::move(terms), constant});
    }
  }

  // The interval of each column that one comparison of it with a number allows: a*x + k op 0.
  std::optional<std::pair<std::size_t, std::pair<double, double>>> comparison_interval(const Value& comp,
                                                                                        const EvalEnv& env) {
    if (!is_boolean_comparison(comp)) return std::nullopt;
    const tree::Binary comparison(comp, tree::required);
    const std::optional<std::pair<Terms, double>> diff = difference(comparison.left(), comparison.right(), env, false);
    if (!diff || diff->first.size() != 1) return std::nullopt;
    const auto [column, a] = diff->first.front();
    const double at = -diff->second / a;
    const std::string op = host::str(comparison.op());
    // x op at, the direction turned for a negative a; a strict side is closed, which bounds
    // no less than the comparison.
    const bool below = a > 0 ? (op == "<=" || op == "<") : (op == ">=" || op == ">");
    if (op == "==") return std::pair{column, std::pair{at, at}};
    return std::pair{column, below ? std::pair{-kInfinity, at} : std::pair{at, kInfinity}};
  }

  void read_disjunction(const Value& or_node, const EvalEnv& env) {
    const std::vector<Value> disjuncts = connective_operands(or_node, "or");
    // Per disjunct, the interval each column is confined to by its conjuncts.
    std::vector<std::unordered_map<std::size_t, std::pair<double, double>>> confined;
    for (const Value& disjunct : disjuncts) {
      const std::vector<Value> conjuncts = connective_operands(disjunct, "and");
      auto& intervals = confined.emplace_back();
      for (const Value& conjunct : conjuncts) {
        const auto found = comparison_interval(unwrap_parens(conjunct), env);
        if (!found) continue;
        auto [place, fresh] = intervals.try_emplace(found->first, found->second);
        if (!fresh) {
          place->second.first = std::max(place->second.first, found->second.first);
          place->second.second = std::min(place->second.second, found->second.second);
        }
      }
    }
    for (const auto& [column, ignored] : confined.front()) {
      double low = kInfinity;
      double high = -kInfinity;
      for (const auto& intervals : confined) {
        const auto place = intervals.find(column);
        low = std::min(low, place == intervals.end() ? -kInfinity : place->second.first);
        high = std::max(high, place == intervals.end() ? kInfinity : place->second.second);
      }
      narrow(column, low, true);
      narrow(column, high, false);
    }
  }

  // Narrows one side of a column to `value`, an integer column's to the whole number
  // within rounding noise inside it; answers whether it moved.
  bool narrow(std::size_t column, double value, bool lower) {
    if (!std::isfinite(value) || std::fabs(value) > kLargestImpliedBound) return false;
    const double noise = 1e-9 * std::max(1.0, std::fabs(value));
    if (column < integer_.size() && integer_[column] == 1)
      value = lower ? std::ceil(value - noise) : std::floor(value + noise);
    else
      value = lower ? value - noise : value + noise;
    double& side = lower ? lower_[column] : upper_[column];
    if (lower ? value <= side : value >= side) return false;
    side = value;
    return true;
  }

  // From sum(a_j x_j) <= b and the least value of every term but one, a bound on that one.
  bool propagate_row(const Terms& terms, double rhs) {
    double least = 0.0;
    std::size_t unbounded = 0;
    std::size_t open_term = 0;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      const auto [column, a] = terms[t];
      const double side = a > 0 ? lower_[column] : upper_[column];
      if (std::isinf(side)) {
        ++unbounded;
        open_term = t;
      } else {
        least += a * side;
      }
    }
    if (unbounded > 1) return false;
    bool changed = false;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      const auto [column, a] = terms[t];
      const double side = a > 0 ? lower_[column] : upper_[column];
      if (unbounded == 1 && t != open_term) continue;
      const double rest = unbounded == 1 ? least : least - a * side;
      changed = narrow(column, (rhs - rest) / a, a < 0) | changed;
    }
    return changed;
  }

  SciPyCSCCodeGenerator& gen_;
  const std::vector<int>& integer_;
  std::vector<double> lower_;
  std::vector<double> upper_;
  std::vector<double> declared_lower_;
  std::vector<double> declared_upper_;
  std::vector<Row> rows_;
  std::unordered_map<const void*, bool> linear_;  // is_linear, by statement
};

}  // namespace

void SciPyCSCCodeGenerator::_tighten_bounds_from_constraints(std::vector<Interval>& bounds,
                                                             const ColumnNameList& /*var_names*/,
                                                             const Value& var_indices, const Value& constraints) {
  require_record(var_indices, "var_indices");
  if (!constraints.is_list())
    throw host::TypeError(std::string("constraints must be a list, not ") + host::kind_name(constraints));
  TighteningPass pass(*this, bounds, var_indices);
  // The pass reads the data without changing it, as the build after it does: what the
  // evaluator keeps of its rows (a dexpr read in each) holds through the pass.
  FixedData fixed_data(*this);
  for (const Value& constr : constraints.items()) {
    stop_if_requested(stop);
    building = constr;
    // A fault of the statement (a read outside the data, a filter without a truth value)
    // ends only its bounds: the build reports it, in the order of the statements, after
    // any fault of the objective and of the statements before it.
    try {
      pass.tighten_constraint(constr, EvalEnv());
    } catch (const SemanticError&) {
    }
  }
  pass.write_back(bounds);
}

void SciPyCSCCodeGenerator::_infer_bounds_for_big_m(const Value& constraints) {
  const bool open_column = std::any_of(bounds.begin(), bounds.end(), [](const Interval& side) {
    return !finite_number(side[0]) || !finite_number(side[1]);
  });
  if (!open_column || !constraints.is_list()) return;
  if (!reads_truth_values(constraints) && !reads_truth_values(tree::ModelTree(ast).objective())) return;
  ImpliedBounds implied(*this, bounds, *integrality);
  TruthValuesAsColumns no_columns(*this, false);
  // The loops read here are the build's own again: they count against the size limit once.
  const std::uint64_t visited = iterations_visited;
  for (const Value& constr : constraints.items()) {
    building = constr;
    // A fault of the statement (a filter that cannot be evaluated) is the build's to
    // report, in the order of the statements: here it only ends the statement's bounds.
    try {
      implied.read(constr, EvalEnv());
    } catch (const host::Exception&) {
    }
  }
  building = Value();
  iterations_visited = visited;
  implied.propagate();
  if (!_collected_lbs) {
    _collected_lbs = Value::dict();
    _collected_ubs = Value::dict();
  }
  implied.write_to(_collected_lbs->as_dict(), _collected_ubs->as_dict());
}

Interval SciPyCSCCodeGenerator::_var_bounds_safe(const Node& node) const {
  require_record(node, "node");
  if (tree::has_kind(node, NodeKind::Number)) {
    const tree::Literal number(node);
    const double v = host::to_float(number.has_value() ? number.value() : Value(0));
    return {Value(v), Value(v)};
  }
  if (!is_variable_reference(node)) return kUnknown;
  const Value name = tree::reference_name(node);
  const Value declarations = tree::ModelTree(ast).declarations();
  if (declarations.is_none()) return kUnknown;
  for (const Value& decl : declarations.items()) {
    const tree::Declaration declaration(decl);
    if (declaration.name() != name) continue;
    if (!tree::is_variable_kind(declaration.kind())) continue;
    const Value var_type = declaration.var_type();
    if (is_text(var_type, "boolean")) return {Value(0.0), Value(1.0)};
    if (is_text(var_type, "int+") || is_text(var_type, "float+")) return {Value(0.0), Value()};
    if (is_text(var_type, "int") || is_text(var_type, "float")) return kUnknown;
  }
  return kUnknown;
}

Interval SciPyCSCCodeGenerator::_linear_bounds_safe(const Node& node) {
  require_record(node, "node");
  const NodeKind kind = tree::node_kind(node);
  if (kind == NodeKind::Number) return _var_bounds_safe(node);

  if (is_variable_reference(node)) {
    Value vname;
    if (kind == NodeKind::Name) {
      vname = tree::Name(node).name();
    } else {
      try {
        vname = Value(_multi_indexed_var_name(node, EvalEnv()));
      } catch (const host::Exception&) {
        vname = tree::IndexedName(node).name();
      }
    }
    if (!_collected_lbs) return _var_bounds_safe(node);
    Value lb = collected_bound(_collected_lbs, vname);
    Value ub = collected_bound(_collected_ubs, vname);
    if (lb.is_none() && ub.is_none() && kind == NodeKind::IndexedName) {
      const Value base_sym = tree::IndexedName(node).name();
      lb = collected_bound(_collected_lbs, base_sym);
      ub = collected_bound(_collected_ubs, base_sym);
    }
    if (lb.is_none() && ub.is_none()) return _var_bounds_safe(node);
    const auto [tlb, tub] = _var_bounds_safe(node);
    if (!tlb.is_none() && (lb.is_none() || host::less_than(lb, tlb))) lb = tlb;
    if (!tub.is_none() && (ub.is_none() || host::less_than(tub, ub))) ub = tub;
    return {lb, ub};
  }

  // Only a "unaryop" "-" is negated here, not a uminus: big-M sizing reads what it always read.
  if (kind == NodeKind::Unaryop && is_text(tree::Binary(node).op(), "-")) {
    const Value operand = tree::Unary(node).operand();
    if (!operand.is_dict()) return kUnknown;
    const auto [low, high] = _linear_bounds_safe(operand);
    if (low.is_none() || high.is_none()) return kUnknown;
    return {constant_arithmetic::negate(high), constant_arithmetic::negate(low)};
  }

  if (kind != NodeKind::Binop) return kUnknown;
  const tree::Binary binop(node);
  const Value op = binop.op();
  const Value left = binop.left();
  const Value right = binop.right();
  if (!left.is_dict() || !right.is_dict()) return kUnknown;
  if (is_text(op, "+") || is_text(op, "-")) {
    const auto [lL, lU] = _linear_bounds_safe(left);
    const auto [rL, rU] = _linear_bounds_safe(right);
    if (lL.is_none() || lU.is_none() || rL.is_none() || rU.is_none()) return kUnknown;
    if (is_text(op, "+")) return {constant_arithmetic::add(lL, rL), constant_arithmetic::add(lU, rU)};
    return {constant_arithmetic::subtract(lL, rU), constant_arithmetic::subtract(lU, rL)};
  }
  if (!is_text(op, "*")) return kUnknown;
  // A constant times a variable, bounded by the variable's declared type alone.
  const Value* constant_node = nullptr;
  const Value* variable = nullptr;
  if (tree::has_kind(left, NodeKind::Number) && is_variable_reference(right)) {
    constant_node = &left;
    variable = &right;
  } else if (tree::has_kind(right, NodeKind::Number) && is_variable_reference(left)) {
    constant_node = &right;
    variable = &left;
  } else {
    return kUnknown;
  }
  const tree::Literal constant(*constant_node);
  const double factor = host::to_float(constant.has_value() ? constant.value() : Value(0));
  const auto [vL, vU] = _var_bounds_safe(*variable);
  if (vL.is_none() || vU.is_none()) return kUnknown;
  const double low = factor * vL.as_number();
  const double high = factor * vU.as_number();
  if (factor >= 0) return {Value(low), Value(high)};
  return {Value(high), Value(low)};
}

Interval SciPyCSCCodeGenerator::_infer_var_bounds(const std::string& vname) {
  const Value name(vname);
  if (const Value* position = var_indices().is_dict() ? var_indices().as_dict().find(name) : nullptr) {
    try {
      return bounds[checked_index(*position, bounds.size())];
    } catch (const host::Exception&) {
    }
  }
  auto collected_pair = [&](const Value& key) -> std::optional<Interval> {
    Interval pair{collected_bound(_collected_lbs, key), collected_bound(_collected_ubs, key)};
    if (pair[0].is_none() && pair[1].is_none()) return std::nullopt;
    return pair;
  };
  if (auto found = collected_pair(name)) return *found;
  if (const auto base = leading_name_part(vname))
    if (auto found = collected_pair(Value(*base))) return *found;
  return kUnknown;
}

}  // namespace zolmo
