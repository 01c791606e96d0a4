// Comparison truth variables: a linear comparison inside a logical expression becomes a
// 0/1 flag column tied to it in both directions by big-M rows, with big-M sized from the
// bounds known for its columns. Flags are shared through structural comparison keys.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/tree_nodes.h"
#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"

namespace zolmo {

namespace {

using tree::NodeKind;

int sign_of(long double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// Kinds that have no order between them sort by kind, so every pair of keys is ordered.
int kind_rank(const Value& v) {
  if (v.is_none()) return 0;
  if (v.is_number()) return 1;
  if (v.is_str()) return 2;
  return v.is_tuple() ? 3 : 4;
}

int number_order(const Value& a, const Value& b) {
  if (a.is_integral() && b.is_integral()) return sign_of(static_cast<long double>(a.as_int()) - b.as_int());
  // long double holds every 64-bit integer exactly, so ints and floats compare by value.
  const long double x = a.is_integral() ? static_cast<long double>(a.as_int()) : a.as_number();
  const long double y = b.is_integral() ? static_cast<long double>(b.as_int()) : b.as_number();
  if (std::isnan(x) || std::isnan(y)) return std::isnan(x) == std::isnan(y) ? 0 : (std::isnan(x) ? 1 : -1);
  return sign_of(x - y);
}

bool finite_number(const Value& v) { return v.is_number() && std::isfinite(v.as_number()); }

// Coefficients and bounds computed from decimal data carry rounding errors far below this
// (relative) size; values that close to a lattice are taken as lying on it.
constexpr double kRoundingNoise = 1e-9;
// The largest common denominator looked for: data with up to three decimals.
constexpr std::int64_t kMaxDenominator = 1000;
// Terms this small are dropped from every row, so they do not move its values.
constexpr double kNegligible = 1e-12;

// The integer `x` lies within rounding noise of; nullopt for none or one beyond exact doubles.
std::optional<std::int64_t> near_integer(double x) {
  const double r = std::nearbyint(x);
  if (!(std::fabs(r) < 0x1p53) || std::fabs(x - r) > kRoundingNoise * std::fabs(x)) return std::nullopt;
  return static_cast<std::int64_t>(r);
}

// `x` moved onto the integer it lies within rounding noise of, else unchanged.
double snapped(double x) {
  const double r = std::nearbyint(x);
  return std::fabs(x - r) <= kRoundingNoise * std::max(1.0, std::fabs(x)) ? r : x;
}

// The largest g such that every coefficient is a whole multiple of g, found through the
// smallest denominator D (at most kMaxDenominator) that makes every coefficient times D an
// integer: g is the gcd of those integers over D. nullopt when no such D exists.
std::optional<double> lattice_step(const std::vector<double>& coefs) {
  std::int64_t denominator = 1;
  for (const double c : coefs) {
    // The lcm of the denominators so far and this coefficient's own.
    std::int64_t factor = 1;
    while (!near_integer(c * static_cast<double>(denominator * factor)))
      if (denominator * ++factor > kMaxDenominator) return std::nullopt;
    denominator *= factor;
  }
  std::int64_t numerator = 0;
  for (const double c : coefs) {
    const std::optional<std::int64_t> multiple = near_integer(c * static_cast<double>(denominator));
    if (!multiple) return std::nullopt;
    numerator = std::gcd(numerator, *multiple);
  }
  if (numerator == 0) return 1.0;
  return static_cast<double>(numerator) / static_cast<double>(denominator);
}

}  // namespace

// ---- keys ----

int SciPyCSCCodeGenerator::_key_order(const Value& a, const Value& b) {
  const int ra = kind_rank(a);
  const int rb = kind_rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 0:
      return 0;
    case 1:
      return number_order(a, b);
    case 2:
      return sign_of(a.as_str().compare(b.as_str()));
    case 3: {
      const host::Items& x = a.items();
      const host::Items& y = b.items();
      for (std::size_t i = 0; i < x.size() && i < y.size(); ++i)
        if (const int order = _key_order(x[i], y[i]); order != 0) return order;
      return sign_of(static_cast<long double>(x.size()) - static_cast<long double>(y.size()));
    }
    default:
      return sign_of(host::repr(a).compare(host::repr(b)));
  }
}

Value SciPyCSCCodeGenerator::_frozen(const Value& v) {
  return v.is_hashable() ? v : Value::tuple({"unhashable", host::repr(v)});
}

Value SciPyCSCCodeGenerator::_env_snapshot(const EvalEnv& env, const std::set<std::string>& exclude) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [name, value] : env)
    if (!exclude.contains(name)) pairs.emplace_back(name, host::repr(value));
  std::sort(pairs.begin(), pairs.end());
  host::Items items;
  items.reserve(pairs.size());
  for (auto& [name, text] : pairs) items.push_back(Value::tuple({Value(std::move(name)), Value(std::move(text))}));
  return Value::tuple(std::move(items));
}

Value SciPyCSCCodeGenerator::_index_values(const Node& part, const EvalEnv& env) {
  host::Items values;
  const Value dims = tree::IndexedName(part).indices();
  if (dims.is_sequence())
    for (const Value& dim : dims.items())
      values.push_back(_frozen(tree::has_kind(dim, NodeKind::NumberLiteralIndex) ? tree::Literal(dim).value()
                                                                                 : _eval_index_expr(dim, env).constant));
  return Value::tuple(std::move(values));
}

Value SciPyCSCCodeGenerator::_bound_key(const Value& part_in, const EvalEnv& env) {
  const Value part = unwrap_parens(part_in);
  if (!part.is_dict()) return Value::tuple({"lit", _frozen(part)});
  const Value type = tree::Node(part).type();
  switch (tree::node_kind(part)) {
    case NodeKind::IndexedName:
      // The index values are part of the key: a reference that resolves to no column (data,
      // or an index out of range) would otherwise key alike for every index.
      try {
        const std::string name = _resolved_indexed_name(part, env);
        return Value::tuple({"indexed", Value(name), _index_values(part, env)});
      } catch (const host::Exception&) {
        const tree::IndexedName reference(part);
        return Value::tuple({"indexed_raw", _frozen(reference.name()), host::str(reference.indices()),
                             _env_snapshot(env)});
      }
    case NodeKind::Name: {
      const Value id = tree::Name(part).name();
      const Value* bound = id.is_str() ? env.find(id.as_str()) : nullptr;
      return Value::tuple({"name", _frozen(bound ? *bound : id)});
    }
    case NodeKind::Number:
    case NodeKind::StringLiteral:
    case NodeKind::BooleanLiteral: return Value::tuple({type, _frozen(tree::Literal(part).value())});
    case NodeKind::Binop: {
      const tree::Binary binop(part);
      return Value::tuple({"binop", _frozen(binop.op()), _bound_key(binop.left(), env), _bound_key(binop.right(), env)});
    }
    case NodeKind::Sum: {
      const tree::Aggregate sum(part);
      std::set<std::string> local_iterators;
      const Value iterators = sum.iterators();
      if (iterators.is_sequence())
        for (const Value& it : iterators.items())
          if (const Value name = it.is_dict() ? tree::IteratorSpec(it).iterator() : Value(); name.truthy())
            local_iterators.insert(host::str(name));
      return Value::tuple({"sum", host::str(iterators), _env_snapshot(env, local_iterators),
                           _bound_key(sum.body(), env), _bound_key(sum.filter(), env)});
    }
    default:
      // Other kinds are keyed by their text, which holds no binding: the bindings come along.
      return Value::tuple({_frozen(type), host::str(part), _env_snapshot(env)});
  }
}

Value SciPyCSCCodeGenerator::_comparison_key(const Node& node, const EvalEnv& env) {
  const tree::Binary comparison(node);
  const Value op = comparison.op();
  Value first = _bound_key(comparison.left(), env);
  Value second = _bound_key(comparison.right(), env);
  if (is_one_of(op, {"==", "!="}) && _key_order(second, first) < 0) std::swap(first, second);
  return Value::tuple({"cmp", op, first, second});
}

// ---- operand tests ----

std::optional<double> SciPyCSCCodeGenerator::_ground_numeric_value(const Value& expr_node,
                                                                   const EvalEnv& env_local) {
  const LinearForm form = _eval_expr(expr_node, env_local);
  if (!form.coefs.empty()) return std::nullopt;
  if (form.constant.is_number()) return form.constant.as_number();
  return std::nullopt;
}

double SciPyCSCCodeGenerator::_coerce_numeric(const Value& value) {
  if (value.is_number()) return value.as_number();
  if (value.is_str()) {
    if (const std::optional<double> parsed = host::parse_float(value.as_str())) return *parsed;
    throw SemanticError("Non-numeric term '" + value.as_str() + "' in linear comparison; cannot linearize");
  }
  throw SemanticError(
      with_hint("Unsupported constant type " + host::type_text(value) + " in linear comparison", Hint::Unsupported));
}

LinearForm SciPyCSCCodeGenerator::_difference(const LinearForm& left, const LinearForm& right) {
  LinearForm diff{left.coefs, Value(left.constant.as_number() - right.constant.as_number())};
  for (const CoefMap::Entry& e : right.coefs) diff.coefs[e.key] -= e.coef;
  return diff;
}

LinearForm SciPyCSCCodeGenerator::_comparison_difference(const Value& left, const Value& right,
                                                         const EvalEnv& env, bool accumulate) {
  auto evaluate = [&](const Value& side) {
    return accumulate ? _accumulate_sum_to_dict(side, env, Value(1)) : _eval_number(side, env);
  };
  const LinearForm left_form = evaluate(left);
  if (right.is_dict()) return _difference(left_form, evaluate(right));
  return _difference(left_form, LinearForm{{}, Value(right.is_number() ? right.as_number() : 0.0)});
}

// ---- big-M ----

std::pair<std::optional<double>, std::optional<double>> SciPyCSCCodeGenerator::_big_m_column_bounds(
    const std::string& name) {
  const std::array<Value, 2> declared = _infer_var_bounds(name);
  auto side = [&](const Value& declared_side, const std::optional<Value>& collected) -> std::optional<double> {
    if (finite_number(declared_side)) return declared_side.as_number();
    if (collected && collected->is_dict())
      if (const Value* found = collected->as_dict().find(name); found && finite_number(*found))
        return found->as_number();
    return std::nullopt;
  };
  return {side(declared[0], _collected_lbs), side(declared[1], _collected_ubs)};
}

void SciPyCSCCodeGenerator::_warn_unbounded_column(const std::string& name) {
  if (!_big_m_warned.insert(name).second) return;
  _warn("No finite bound is known for column '" + name + "': reified comparisons over it use big-M " +
        host::float_repr(BIG_M_DEFAULT) + ", which cuts off values beyond it. Declare bounds to make them exact.");
}

// The comparison's rows are built from the same difference, so a fault reading it is the
// statement's own, raised here first.
double SciPyCSCCodeGenerator::_big_m_for_comparison(const Node& comp, const EvalEnv& env) {
  const tree::Binary comparison(comp);
  const LinearForm diff = _comparison_difference(comparison.left(), comparison.right(), env, false);
  double f_min = diff.constant.as_number();
  double f_max = f_min;
  bool unbounded = false;
  for (const CoefMap::Entry& e : diff.coefs) {
    if (e.coef == 0.0) continue;  // a cancelled column does not move the difference
    const std::string name = host::str(e.key);
    const auto [lower, upper] = _big_m_column_bounds(name);
    const std::optional<double>& at_min = e.coef > 0 ? lower : upper;
    const std::optional<double>& at_max = e.coef > 0 ? upper : lower;
    if (at_min) f_min += e.coef * *at_min;
    if (at_max) f_max += e.coef * *at_max;
    if (!at_min || !at_max) {
      unbounded = true;
      _warn_unbounded_column(name);
    }
  }
  const double sized = std::max(1.0, std::max({std::fabs(f_min), std::fabs(f_max), f_max - f_min}) + 1.0);
  const double big_m = unbounded ? std::max(BIG_M_DEFAULT, sized) : sized;
  _warn_if_slipping_past(big_m, _separation_margin(diff.coefs, diff.constant.as_number()));
  return big_m;
}

std::pair<std::string, double> SciPyCSCCodeGenerator::_shifted_rhs(const std::string& op, double rhs_value,
                                                                   double shift) {
  if (op == ">") return {">=", rhs_value + shift};
  if (op == "<") return {"<=", rhs_value - shift};
  return {op, rhs_value};
}

std::optional<double> SciPyCSCCodeGenerator::_value_step(const DenseRow& row) const {
  std::vector<double> coefs;
  for (const auto& [col, coef] : row.entries()) {
    if (!(std::fabs(coef) > kNegligible)) continue;
    if (!integrality || col >= integrality->size() || (*integrality)[col] != 1) return std::nullopt;
    coefs.push_back(std::fabs(coef));
  }
  return lattice_step(coefs);
}

std::optional<double> SciPyCSCCodeGenerator::_value_step(const CoefMap& coefs) const {
  DenseRow row(var_names.size());
  for (const CoefMap::Entry& e : coefs) {
    if (!(std::fabs(e.coef) > kNegligible)) continue;
    if (e.key.is_integral() && e.key.as_int() >= 0) {
      row.add(static_cast<std::size_t>(e.key.as_int()), e.coef);
      continue;
    }
    const Value* position = e.key.is_str() ? var_indices().as_dict().find(e.key) : nullptr;
    if (position == nullptr) return std::nullopt;
    row.add(static_cast<std::size_t>(position->as_int()), e.coef);
  }
  return _value_step(row);
}

std::pair<std::string, double> SciPyCSCCodeGenerator::_strict_as_non_strict(const std::string& op, double bound,
                                                                            std::optional<double> step) {
  if (!step) return _strict_adjusted_rhs(op, bound);
  const double units = snapped(bound / *step);
  if (op == "<") return {"<=", (std::ceil(units) - 1.0) * *step};
  if (op == ">") return {">=", (std::floor(units) + 1.0) * *step};
  return {op, bound};
}

double SciPyCSCCodeGenerator::_separation_margin(const CoefMap& expr_coef, double expr_const) const {
  const std::optional<double> step = _value_step(expr_coef);
  if (!step) return CONTINUOUS_SEPARATION;
  // The form is below zero when its terms are below -expr_const, above it when they are above.
  const double below = -expr_const - _strict_as_non_strict("<", -expr_const, step).second;
  const double above = _strict_as_non_strict(">", -expr_const, step).second + expr_const;
  return std::min({below, above, 1.0});
}

std::pair<std::string, double> SciPyCSCCodeGenerator::_strict_adjusted_rhs(const std::string& op,
                                                                           double rhs_value) {
  return _shifted_rhs(op, rhs_value, CONTINUOUS_SEPARATION);
}

// ---- truth flags ----

std::string SciPyCSCCodeGenerator::_new_cmp_flag(const _ConstraintBuildContext& ctx) {
  // Numbered by the cache size; a model column may bear the name already.
  std::size_t n = ctx.comparison_truth_cache.as_dict().size();
  std::string name = "cmp_flag_" + std::to_string(n);
  while (var_indices().as_dict().contains(name)) name = "cmp_flag_" + std::to_string(++n);
  _register_binary_column(name);
  return name;
}

void SciPyCSCCodeGenerator::_add_comparison_flag_rows(const std::string& op, const std::string& z_name,
                                                      const CoefMap& expr_coef, double expr_const, double big_m,
                                                      _ConstraintBuildContext& ctx) {
  // Rows read sign * (left - right) + the listed flag terms, each a big-M, <= rhs.
  auto add_ub = [&](double sign, std::initializer_list<std::pair<std::string, double>> flags, double rhs) {
    CoefMap form;
    for (const CoefMap::Entry& e : expr_coef) form[e.key] = sign * e.coef;
    DenseRow row = _make_constraint_row(form);
    for (const auto& [name, coef] : flags) row.add_big_m(_column_position(name), coef);
    _append_sparse_row(ctx.state, row, rhs, "ub");
  };
  const double m = big_m;
  const double c0 = expr_const;
  // A flag of 0 keeps d at least `margin` away from what the comparison allows; a margin of
  // 1e-6 would sit at the solver's own feasibility tolerance where d lies on a lattice.
  const double margin = _separation_margin(expr_coef, expr_const);
  if (op == "<=") {
    add_ub(1.0, {{z_name, m}}, m - c0);         // z = 1: d <= 0
    add_ub(-1.0, {{z_name, -m}}, c0 - margin);  // z = 0: d >= margin
    return;
  }
  if (op == ">=") {
    add_ub(-1.0, {{z_name, m}}, m + c0);        // z = 1: d >= 0
    add_ub(1.0, {{z_name, -m}}, -c0 - margin);  // z = 0: d <= -margin
    return;
  }
  // Telling d == 0 from d != 0 needs a side: w picks d >= margin or d <= -margin and is 0
  // whenever d == 0, so every column of the encoding has exactly one value.
  const std::string w = _ensure_aux_binary(z_name + "_sign");
  if (op == "==") {
    add_ub(1.0, {{z_name, m}}, m - c0);                     // z = 1: d <= 0
    add_ub(-1.0, {{z_name, m}}, m + c0);                    // z = 1: d >= 0
    add_ub(-1.0, {{z_name, -m}, {w, m}}, m - margin + c0);  // z = 0, w = 1: d >= margin
    add_ub(1.0, {{z_name, -m}, {w, -m}}, -margin - c0);     // z = 0, w = 0: d <= -margin
    _append_reification_row(ctx.state, {{w, 1.0}, {z_name, 1.0}}, 1.0, "ub");
    return;
  }
  add_ub(1.0, {{z_name, -m}}, -c0);                            // z = 0: d <= 0
  add_ub(-1.0, {{z_name, -m}}, c0);                            // z = 0: d >= 0
  add_ub(-1.0, {{z_name, m}, {w, m}}, 2.0 * m - margin + c0);  // z = 1, w = 1: d >= margin
  add_ub(1.0, {{z_name, m}, {w, -m}}, m - margin - c0);        // z = 1, w = 0: d <= -margin
  _append_reification_row(ctx.state, {{w, 1.0}, {z_name, -1.0}}, 0.0, "ub");
}

std::optional<std::vector<std::string>> SciPyCSCCodeGenerator::_sum_comparison_truth_vars(
    const Value& sum_node, const EvalEnv& env_local, _ConstraintBuildContext& ctx) {
  const Value sum = unwrap_parens(sum_node);
  if (!tree::has_kind(sum, NodeKind::Sum)) return std::nullopt;
  const tree::Aggregate aggregate(sum);
  const Value inner_cmp = unwrap_parens(aggregate.body());
  const tree::Binary comparison(inner_cmp);
  // Only comparisons with a flag of their own: a strict one is the negation of its
  // complement's flag, which the general reading of the sum makes.
  if (!is_boolean_comparison(inner_cmp) || is_one_of(comparison.op(), {"<", ">"})) return std::nullopt;
  const Value iterators = aggregate.has_iterators() ? aggregate.iterators() : Value::list();
  std::vector<std::string> z_names;
  const Value filter = aggregate.filter();
  _for_each_iteration(iterators, env_local, [&](const EvalEnv& env2, const host::Items&) {
    if (!filter.is_none() && !_filter_holds(filter, env2)) return;
    const Value comp_inst = Value::dict({{"type", "binop"},
                                         {"op", comparison.op()},
                                         {"left", comparison.left()},
                                         {"right", comparison.right()},
                                         {"sem_type", "boolean"}});
    z_names.push_back(_comparison_truth_var(comp_inst, env2, ctx));
  });
  return z_names;
}

std::optional<std::string> SciPyCSCCodeGenerator::_conjunction_truth_var(const Node& node, const EvalEnv& env,
                                                                         _ConstraintBuildContext& ctx,
                                                                         const Value& key) {
  const tree::Binary equality(node);
  const auto left_truths = _sum_comparison_truth_vars(equality.left(), env, ctx);
  const auto right_truths = _sum_comparison_truth_vars(equality.right(), env, ctx);
  if (!left_truths && !right_truths) return std::nullopt;
  const std::vector<std::string>& z_names = left_truths ? *left_truths : *right_truths;
  const std::optional<double> count = _ground_numeric_value(left_truths ? equality.right() : equality.left(), env);
  const double n = static_cast<double>(z_names.size());
  if (!count || !(std::fabs(*count - n) < 1e-12)) return std::nullopt;

  // The sum of n truth values equals n exactly when all hold: b <= z for each z, and
  // sum(z) - b <= n - 1.
  const std::string bname = _new_cmp_flag(ctx);
  for (const std::string& z : z_names) _append_reification_row(ctx.state, {{bname, 1.0}, {z, -1.0}}, 0.0, "ub");
  DenseRow row(var_names.size());
  for (const std::string& z : z_names) row.add(_column_position(z), 1.0);
  row.add(_column_position(bname), -1.0);
  _append_sparse_row(ctx.state, row, n - 1.0, "ub");
  ctx.comparison_truth_cache.as_dict().set(key, Value(bname));
  _add_code_line("# comparison truth var for conjunction of sum-comparisons");
  return bname;
}

std::string SciPyCSCCodeGenerator::_comparison_truth_var(const Node& node, const EvalEnv& env,
                                                         _ConstraintBuildContext& ctx) {
  const tree::Binary comparison(node);
  if (!tree::has_kind(node, NodeKind::Binop) || !comparison.is_boolean_typed() ||
      !is_one_of(comparison.op(), {"<=", ">=", "!=", "=="}))
    throw SemanticError("Not a supported comparison binop for truth var");
  const Value key = _comparison_key(node, env);
  if (const Value* cached = ctx.comparison_truth_cache.as_dict().find(key)) return cached->as_str();
  const std::string op = comparison.op().as_str();
  if (op == "==")
    if (std::optional<std::string> conjunction = _conjunction_truth_var(node, env, ctx, key)) return *conjunction;

  const tree::Binary sides(node, tree::required);
  LinearForm lhs = _eval_number(sides.left(), env);
  LinearForm rhs = _eval_number(sides.right(), env);
  if (lhs.coefs.empty() && rhs.coefs.empty()) {
    // Decided by values of the model (texts compare by code points, which have no linear
    // form): a column fixed to the truth.
    const LinearForm truth = _eval_expr(node, env);
    if (truth.coefs.empty() && truth.constant.is_number()) {
      const std::string fixed = _fixed_truth_column(truth.constant.as_number() != 0.0, ctx);
      ctx.comparison_truth_cache.as_dict().set(key, Value(fixed));
      return fixed;
    }
  }
  lhs.constant = Value(_coerce_numeric(lhs.constant));
  rhs.constant = Value(_coerce_numeric(rhs.constant));
  const LinearForm diff = _difference(lhs, rhs);

  const std::string z_name = _new_cmp_flag(ctx);
  const double big_m = _big_m_for_comparison(node, env);
  _add_comparison_flag_rows(op, z_name, diff.coefs, diff.constant.as_number(), big_m, ctx);
  ctx.comparison_truth_cache.as_dict().set(key, Value(z_name));
  _add_code_line("# comparison truth var for " + op);
  return z_name;
}

}  // namespace zolmo
