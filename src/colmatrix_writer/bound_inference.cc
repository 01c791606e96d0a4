// Variable bound inference: the pass that narrows column bounds from constraints comparing
// one variable with a constant, and the interval answers used to size big-M constants.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/tree_nodes.h"
#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"
#include "support/constant_arithmetic.h"
#include "support/solver_numbers.h"

namespace zolmo {

namespace {

using Interval = std::array<Value, 2>;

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
      : gen_(gen), var_indices_(var_indices.as_dict()), bounds_(bounds) {}

  // A fault that ends the pass is the statement's own: it carries the statement's line.
  void tighten_constraint(const Value& constr, const EvalEnv& env) {
    const Value& type = constr.at("type");
    at_line_of(constr, [&] {
      if (is_text(type, "constraint"))
        tighten_simple_constraint(constr, env);
      else if (is_text(type, "forall_constraint"))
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
    const Value& left = constr.at("left");
    const Value& right = constr.at("right");
    const Value& type = left.at("type");
    const std::optional<double> rhs_val =
        is_text(type, "name") || is_text(type, "indexed_name") ? constant_of(right, env) : std::nullopt;
    if (!rhs_val) {
      tighten_single_column(constr, env);
      return;
    }
    if (is_text(type, "name")) {
      update_bounds(column_of(left.at("value")), constr.at("op"), rhs_val);
    } else if (is_text(type, "indexed_name")) {
      try {
        const std::string name = gen_._resolved_indexed_name(left, env);
        update_bounds(column_of(Value(name)), constr.at("op"), rhs_val);
        return;
      } catch (const host::Exception&) {
      }
      tighten_by_lookup(constr, left, env, rhs_val);
    }
  }

  // a*x + c op 0 from the two sides of a row without sums (a sum rarely has one term): x op
  // -c/a, the direction turned for a negative a. Any other row bounds nothing.
  void tighten_single_column(const Value& constr, const EvalEnv& env) {
    const Value& op = constr.at("op");
    if (!is_one_of(op, {"<=", ">=", "=="})) return;
    const Value& left = constr.at("left");
    const Value& right = constr.at("right");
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
    const Value& left = constr.at("left");
    const Value& right = constr.at("right");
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
      const Value decl = gen_._find_decl(has_type(record, "name") ? record.get("value") : record.get("name"));
      if (decl.is_dict() && is_one_of(decl.get("type"), {"dvar", "dvar_indexed"})) out.push_back(host::repr(record));
      return false;
    });
  }

  static Value mirrored(const Value& op) {
    if (is_text(op, "<=")) return Value(">=");
    if (is_text(op, ">=")) return Value("<=");
    return op;
  }

  static bool has_sum(const Value& node) {
    if (has_type(node, "sum")) return true;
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
    for (const Value& dim : left.at("dimensions").items()) {
      const Value& kind = dim.at("type");
      Value index;
      if (is_text(kind, "name_reference_index")) {
        const Value& name = dim.at("name");
        const Value* bound = name.is_str() ? env.find(name.as_str()) : nullptr;
        if (bound) index = *bound;
      } else if (is_text(kind, "number_literal_index")) {
        index = dim.at("value");
      } else {
        index = gen_._eval_index_expr(dim, env).constant;
      }
      if (index.is_float())
        if (const auto whole = host::integral_value(index.as_float())) index = Value(*whole);
      indices.push_back(std::move(index));
    }
    const Value& base = left.at("name");
    if (!base.is_str()) throw host::TypeError(std::string("name must be a str, not ") + host::kind_name(base));
    const LookupResult found = gen_._lookup_var_or_param(base.as_str(), &indices, env);
    if (found.is_column && found.value.is_str()) update_bounds(column_of(found.value), constr.at("op"), rhs_val);
  }

  // Runs the block's statements under every combination of its iterators that its filter
  // keeps, as the build expands it: over sets of texts, numbers or tuples and over ranges
  // whatever their bounds, so that a bound a statement gives each element (x[c] <= cap[c])
  // is the column bound of that element. A filter that cannot be evaluated is the
  // statement's fault, as in the build.
  void tighten_forall_constraint(const Value& constr, const EvalEnv& env) {
    const Value iterators = constr.get("iterators");
    if (!iterators.truthy()) return;
    const Value filter = constr.get("index_constraint");
    const Value* single = constr.find("constraint");
    const Value statements = single ? Value::list({*single}) : constr.get("constraints");
    if (statements.is_none()) return;
    gen_._for_each_iteration(iterators, env, [&](const EvalEnv& combination, const host::Items&) {
      if (!filter.is_none() && !gen_._filter_holds(filter, combination)) return;
      for (const Value& statement : statements.items()) tighten_constraint(statement, combination);
    });
  }

  std::optional<std::size_t> column_of(const Value& name) const {
    const Value* position = var_indices_.find(name);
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
  const host::Dict& var_indices_;
  // The bounds as the pass found them, and those it has tightened so far by position: most
  // columns of a large model are never tightened, and a copy of all their bounds was the
  // pass's largest cost.
  const std::vector<Interval>& bounds_;
  std::unordered_map<std::size_t, Interval> tightened_;
  std::unordered_map<const void*, bool> one_column_;  // may_bound_one_column, by statement
};

}  // namespace

void SciPyCSCCodeGenerator::_tighten_bounds_from_constraints(std::vector<Interval>& bounds,
                                                             const std::vector<Value>& /*var_names*/,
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

Interval SciPyCSCCodeGenerator::_var_bounds_safe(const Node& node) const {
  require_record(node, "node");
  const Value type = node.get("type");
  if (is_text(type, "number")) {
    const Value* value = node.find("value");
    const double v = host::to_float(value ? *value : Value(0));
    return {Value(v), Value(v)};
  }
  if (!is_text(type, "name") && !is_text(type, "indexed_name")) return kUnknown;
  const Value name = is_text(type, "name") ? node.get("value") : node.get("name");
  const Value declarations = ast.get("declarations");
  if (declarations.is_none()) return kUnknown;
  for (const Value& decl : declarations.items()) {
    if (decl.get("name") != name) continue;
    const Value decl_type = decl.get("type");
    if (!is_text(decl_type, "dvar") && !is_text(decl_type, "dvar_indexed")) continue;
    const Value var_type = decl.get("var_type");
    if (is_text(var_type, "boolean")) return {Value(0.0), Value(1.0)};
    if (is_text(var_type, "int+") || is_text(var_type, "float+")) return {Value(0.0), Value()};
    if (is_text(var_type, "int") || is_text(var_type, "float")) return kUnknown;
  }
  return kUnknown;
}

Interval SciPyCSCCodeGenerator::_linear_bounds_safe(const Node& node) {
  require_record(node, "node");
  const Value type = node.get("type");
  if (is_text(type, "number")) return _var_bounds_safe(node);

  if (is_variable_reference(node)) {
    Value vname;
    if (is_text(type, "name")) {
      vname = node.get("value");
    } else {
      try {
        vname = Value(_multi_indexed_var_name(node, EvalEnv()));
      } catch (const host::Exception&) {
        vname = node.get("name");
      }
    }
    if (!_collected_lbs) return _var_bounds_safe(node);
    Value lb = collected_bound(_collected_lbs, vname);
    Value ub = collected_bound(_collected_ubs, vname);
    if (lb.is_none() && ub.is_none() && is_text(type, "indexed_name")) {
      const Value base_sym = node.get("name");
      lb = collected_bound(_collected_lbs, base_sym);
      ub = collected_bound(_collected_ubs, base_sym);
    }
    if (lb.is_none() && ub.is_none()) return _var_bounds_safe(node);
    const auto [tlb, tub] = _var_bounds_safe(node);
    if (!tlb.is_none() && (lb.is_none() || host::less_than(lb, tlb))) lb = tlb;
    if (!tub.is_none() && (ub.is_none() || host::less_than(tub, ub))) ub = tub;
    return {lb, ub};
  }

  if (is_text(type, "unaryop") && is_text(node.get("op"), "-")) {
    const Value operand = node.get("value");
    if (!operand.is_dict()) return kUnknown;
    const auto [low, high] = _linear_bounds_safe(operand);
    if (low.is_none() || high.is_none()) return kUnknown;
    return {constant_arithmetic::negate(high), constant_arithmetic::negate(low)};
  }

  if (!is_text(type, "binop")) return kUnknown;
  const Value op = node.get("op");
  const Value left = node.get("left");
  const Value right = node.get("right");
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
  if (has_type(left, "number") && is_variable_reference(right)) {
    constant_node = &left;
    variable = &right;
  } else if (has_type(right, "number") && is_variable_reference(left)) {
    constant_node = &right;
    variable = &left;
  } else {
    return kUnknown;
  }
  const Value* raw = constant_node->find("value");
  const double factor = host::to_float(raw ? *raw : Value(0));
  const auto [vL, vU] = _var_bounds_safe(*variable);
  if (vL.is_none() || vU.is_none()) return kUnknown;
  const double low = factor * vL.as_number();
  const double high = factor * vU.as_number();
  if (factor >= 0) return {Value(low), Value(high)};
  return {Value(high), Value(low)};
}

Interval SciPyCSCCodeGenerator::_infer_var_bounds(const std::string& vname) {
  const Value name(vname);
  if (const Value* position = var_indices.is_dict() ? var_indices.as_dict().find(name) : nullptr) {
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
