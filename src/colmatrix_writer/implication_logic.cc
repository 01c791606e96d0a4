// Helpers of the constraint dispatcher for implications and and/or trees: normalising the
// sides of an implication, linear forms and differences of comparison sides, flagged rows,
// consequents in "at most zero" form, relations between two binaries, and the operand
// lists, literals and conjunctions of and/or trees.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "colmatrix_writer/constraint_build.h"
#include "colmatrix_writer/tree_nodes.h"
#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"
#include "support/model_tree.h"

namespace zolmo {

namespace {

using tree::NodeKind;

constexpr double kEntryTolerance = 1e-12;

// The operator of a comparison record as a text; empty where it holds none.
std::string_view op_of(const Value& node) {
  if (!node.is_dict()) return {};
  const Value* op = node.find(tree::key::op);
  return op && op->is_str() ? std::string_view(op->as_str()) : std::string_view();
}

// A "constraint" record comparing with ==: an equality tested by an implication's side.
bool is_equality_constraint(const Value& node) {
  return tree::has_kind(node, NodeKind::Constraint) && op_of(node) == "==";
}

bool is_logic_tree(const Value& node) {
  return tree::is_any(tree::node_kind(node), {NodeKind::And, NodeKind::Or, NodeKind::Not, NodeKind::Implies});
}

// A comparison tested for equality with true becomes the plain comparison; every other side
// comes back as it is. At most one pair of parentheses around the comparison is removed.
Value unwrap_bool_eq_true(const Value& node) {
  if (!is_equality_constraint(node)) return node;
  const tree::Binary comparison(node);
  Value left = comparison.left();
  Value right = comparison.right();
  Value expr;
  if (is_boolean_literal(left, true))
    expr = right;
  else if (is_boolean_literal(right, true))
    expr = left;
  else
    return node;
  const NodeKind expr_kind = tree::node_kind(expr);
  if (expr_kind != NodeKind::ParenthesizedExpression && expr_kind != NodeKind::Binop) return node;
  Value inner = expr_kind == NodeKind::ParenthesizedExpression ? tree::Parenthesized(expr).inner() : expr;
  if (!tree::has_kind(inner, NodeKind::Binop)) return node;
  const tree::Binary binop(inner);
  return constraint_node(binop.op(), binop.left(), binop.right());
}

// The and/or/not tree an implication side states, written bare or compared with true; None
// for every other side.
Value logic_tree_of_side(const Value& side) {
  Value node = DispatchFrame::_unwrap(side);
  if (is_logic_tree(node)) return node;
  if (!is_equality_constraint(node)) return Value();
  Value left = DispatchFrame::_unwrap(tree::Binary(node).left());
  Value right = DispatchFrame::_unwrap(tree::Binary(node).right());
  if (is_logic_tree(left) && is_boolean_literal(right, true)) return left;
  if (is_boolean_literal(left, true) && is_logic_tree(right)) return right;
  return Value();
}

// An implication side that states a != comparison, as the boolean comparison whose truth
// column stands for it; None for every other side. Its two strict halves admit no one row
// each side, so the side is read through a 0/1 column as != is everywhere.
Value not_equal_of_side(const Value& side) {
  const Value node = DispatchFrame::_unwrap(side);
  if (!tree::is_any(tree::node_kind(node), {NodeKind::Constraint, NodeKind::Binop}) || op_of(node) != "!=")
    return Value();
  return Value::dict({{"type", "binop"},
                      {"op", "!="},
                      {"left", tree::Binary(node).left()},
                      {"right", tree::Binary(node).right()},
                      {"sem_type", "boolean"}});
}

// The comparison "column op 1" over a 0/1 column, in the shape implication sides have.
Value column_compared_with_one(const std::string& column, const char* op) {
  return constraint_node(op, Value::dict({{"type", "name"}, {"value", column}}),
                         Value::dict({{"type", "number"}, {"value", 1}}));
}

std::string text_of(const Value& value) { return value.is_str() ? value.as_str() : host::str(value); }

std::optional<std::int64_t> column_position(const SciPyCSCCodeGenerator& gen, const Value& name) {
  const Value* position = gen.var_indices().as_dict().find(name);
  if (!position) return std::nullopt;
  return position->as_int();
}

// Linear form of one side of an implication comparison, read as any linear expression of
// the model is read (sums, data, products with constants, negation), with each column once
// under its name.
LinearForm linear_side(DispatchFrame& frame, const Value& expr) {
  if (!expr.is_dict())
    throw SemanticError(Value(with_hint("Unsupported expression in implication linearization", Hint::Unsupported)));
  SciPyCSCCodeGenerator& gen = frame.self;
  const LinearForm form = gen._accumulate_sum_to_dict(expr, frame.env, Value(1));
  LinearForm side;
  for (const CoefMap::Entry& entry : form.coefs)
    side.coefs[gen.var_names.at(gen._coef_column(entry.key))] += entry.coef;
  side.constant = Value(form.constant.as_number());
  return side;
}

// Left minus right, the left side's columns first; entries that cancel stay at 0.0.
LinearForm difference(DispatchFrame& frame, const Value& left, const Value& right) {
  LinearForm result = linear_side(frame, left);
  const LinearForm subtracted = linear_side(frame, right);
  for (const CoefMap::Entry& entry : subtracted.coefs) result.coefs[entry.key] -= entry.coef;
  result.constant = Value(result.constant.as_number() - subtracted.constant.as_number());
  return result;
}

// The consequent comparison as a form that is at most zero when it holds; with
// `separate_strict` a strict consequent adds the form's separation margin to the constant,
// so that the form is at most zero exactly when the consequent holds strictly.
LinearForm consequent_form(DispatchFrame& frame, const Value& cons_node, const std::string& op,
                           bool separate_strict) {
  if (op == "==") throw SemanticError(Value("Equality consequent not yet supported"));
  Value left = tree::Binary(cons_node).left();
  Value right = tree::Binary(cons_node).right();
  LinearForm form;
  if (op == "<=" || op == "<")
    form = difference(frame, left, right);
  else if (op == ">=" || op == ">")
    form = difference(frame, right, left);
  else
    throw SemanticError(Value(with_hint("Unsupported consequent operator", Hint::Unsupported)));
  if (separate_strict && (op == "<" || op == ">")) {
    const double constant = form.constant.as_number();
    form.constant = Value(constant + frame.self._separation_margin(form.coefs, constant));
  }
  return form;
}

// One <= row: the coefficients on their columns plus `flag_coef`, a big-M, on the
// implication's flag; the coefficient of `big_m_key` among them (when given) is one too.
void append_flagged_row(DispatchFrame& frame, const CoefMap& coef_dict, double flag_coef, double rhs,
                        const Value& big_m_key) {
  SciPyCSCCodeGenerator& gen = frame.self;
  DenseRow row(gen.var_names.size());
  for (const CoefMap::Entry& entry : coef_dict) {
    std::optional<std::int64_t> position = column_position(gen, entry.key);
    if (!position) throw SemanticError(Value("Variable '" + text_of(entry.key) + "' not indexed"));
    const auto column = static_cast<std::size_t>(*position);
    if (!big_m_key.is_none() && entry.key == big_m_key)
      row.add_big_m(column, entry.coef);
    else
      row.add(column, entry.coef);
  }
  row.add_big_m(static_cast<std::size_t>(gen.var_indices().as_dict().at(Value(frame.flag_name)).as_int()), flag_coef);
  frame.build.append_ub_row(row, rhs);
}

// A bound of a column, as a finite number; nullopt for a missing or infinite one.
std::optional<double> finite_bound(const Value& bound) {
  if (!bound.is_number()) return std::nullopt;
  double value = bound.as_number();
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

std::optional<double> collected_bound(const std::optional<Value>& records, const std::string& column) {
  if (!records || !records->is_dict()) return std::nullopt;
  const Value* bound = records->as_dict().find(column);
  return bound ? finite_bound(*bound) : std::nullopt;
}

// The interval a column's value lies in: its declared and tightened bounds, narrowed by the
// bounds collected under its own name. Bounds collected under a base name may belong to
// another element and are not used.
DispatchFrame::Interval column_interval(SciPyCSCCodeGenerator& gen, const Value& key) {
  if (!key.is_str() || !column_position(gen, key)) return {};
  const std::string& column = key.as_str();
  std::array<Value, 2> declared = gen._infer_var_bounds(column);
  std::optional<double> lower = finite_bound(declared[0]);
  std::optional<double> upper = finite_bound(declared[1]);
  if (std::optional<double> lb = collected_bound(gen._collected_lbs, column))
    lower = lower ? std::max(*lower, *lb) : *lb;
  if (std::optional<double> ub = collected_bound(gen._collected_ubs, column))
    upper = upper ? std::min(*upper, *ub) : *ub;
  return {lower, upper};
}

// A comparison leaf of an and/or: the checker writes a comparison that stands as an
// operand of a connective either as a boolean binop or as a "constraint" record.
bool is_comparison_leaf(const SciPyCSCCodeGenerator& gen, const Value& node) {
  if (tree::has_kind(node, NodeKind::Constraint)) return is_one_of(tree::Binary(node).op(), {"<=", ">=", "==", "!="});
  return gen._is_linear_comparison(node);
}

// A leaf of an and/or tree that is a truth of another kind than a linear comparison.
bool is_truth_leaf(const Value& node) {
  const NodeKind kind = tree::node_kind(node);
  return tree::is_any(kind, {NodeKind::Not, NodeKind::Or, NodeKind::Implies, NodeKind::BooleanLiteral}) ||
         (kind == NodeKind::Binop && tree::Node(node).is_boolean_typed());
}

}  // namespace

// ---- implication sides ----

std::pair<Value, Value> DispatchFrame::_normalize_implication_nodes(const Value& ant, const Value& cons) {
  Value ant_unwrapped = unwrap_bool_eq_true(ant);
  Value cons_unwrapped = unwrap_bool_eq_true(cons);
  // An and/or/not side, or a != comparison, gets a 0/1 column equal to its truth: the
  // antecedent becomes "column == 1" and the consequent "column >= 1", so the premise is
  // never imposed.
  if (Value tree = logic_tree_of_side(ant); !tree.is_none())
    ant_unwrapped = column_compared_with_one(build._bool_expr_var(tree, env), "==");
  else if (Value unequal = not_equal_of_side(ant_unwrapped); !unequal.is_none())
    ant_unwrapped = column_compared_with_one(build._bool_expr_var(unequal, env), "==");
  if (Value tree = logic_tree_of_side(cons); !tree.is_none())
    cons_unwrapped = column_compared_with_one(build._bool_expr_var(tree, env), ">=");
  else if (Value unequal = not_equal_of_side(cons_unwrapped); !unequal.is_none())
    cons_unwrapped = column_compared_with_one(build._bool_expr_var(unequal, env), ">=");
  return {ant_unwrapped, cons_unwrapped};
}

Value DispatchFrame::_extract_var_eq_val(const Value& node, const Value& val) {
  if (!is_equality_constraint(node)) return Value();
  const Value left = tree::Binary(node, tree::required).left();
  const Value right = tree::Binary(node, tree::required).right();
  if (is_variable_reference(left) && is_number_node(right, val)) return left;
  if (is_variable_reference(right) && is_number_node(left, val)) return right;
  return Value();
}

bool DispatchFrame::_is_zero_number(const Value& n) {
  if (!tree::has_kind(n, NodeKind::Number)) return false;
  Value value = tree::Literal(n).value();
  if (!value.is_number())
    throw host::TypeError(std::string("bad operand type for abs(): '") + host::kind_name(value) + "'");
  return std::fabs(value.as_number()) < 1e-12;
}

Value DispatchFrame::_is_single_var_gt_zero(const Value& cnode) {
  if (!tree::has_kind(cnode, NodeKind::Constraint) || (op_of(cnode) != ">" && op_of(cnode) != ">=")) return Value();
  const tree::Binary comparison(cnode);
  Value left = comparison.left();
  if (is_variable_reference(left) && _is_zero_number(comparison.right())) return left;
  return Value();
}

Value DispatchFrame::_is_var_eq_one(const Value& cnode) { return _extract_var_eq_val(cnode, Value(1)); }

// ---- linear forms, differences and flagged rows ----

LinearForm DispatchFrame::_lin_eq(const Value& expr) { return linear_side(*this, expr); }
LinearForm DispatchFrame::_lin_imp(const Value& expr) { return linear_side(*this, expr); }
LinearForm DispatchFrame::_diff_eq(const Value& left, const Value& right) { return difference(*this, left, right); }
LinearForm DispatchFrame::_diff_imp(const Value& left, const Value& right) { return difference(*this, left, right); }

void DispatchFrame::_add_row(const CoefMap& coef_dict, double flag_coef, double rhs, const Value& big_m_key) {
  append_flagged_row(*this, coef_dict, flag_coef, rhs, big_m_key);
}

void DispatchFrame::_add_le(const CoefMap& coef_dict, double flag_coef, double rhs) {
  append_flagged_row(*this, coef_dict, flag_coef, rhs, Value());
}

LinearForm DispatchFrame::_emit_consequent_eq(const Value& cons_node, const std::string& op) {
  return consequent_form(*this, cons_node, op, false);
}

LinearForm DispatchFrame::_emit_consequent_imp(const Value& cons_node, const std::string& op) {
  return consequent_form(*this, cons_node, op, true);
}

// A side the implication's rows are built from has a linear form (or the rows fail first),
// so a fault here is the statement's own.
std::array<Value, 2> DispatchFrame::_bounds_expr(const Value& expr) {
  LinearForm form = _lin_imp(expr);
  const auto [lower, upper] = _form_interval(form.coefs, form.constant.as_number(),
                                             [this](const Value& key) { return column_interval(self, key); });
  return {lower ? Value(*lower) : Value(), upper ? Value(*upper) : Value()};
}

DispatchFrame::Interval DispatchFrame::_form_interval(
    const CoefMap& coefs, double constant, const std::function<Interval(const Value& key)>& column_interval) {
  std::optional<double> lower = constant;
  std::optional<double> upper = constant;
  for (const CoefMap::Entry& entry : coefs) {
    if (entry.coef == 0.0) continue;
    const auto [lb, ub] = column_interval(entry.key);
    const std::optional<double>& at_lower = entry.coef > 0 ? lb : ub;
    const std::optional<double>& at_upper = entry.coef > 0 ? ub : lb;
    if (lower) lower = at_lower ? std::optional<double>(*lower + entry.coef * *at_lower) : std::nullopt;
    if (upper) upper = at_upper ? std::optional<double>(*upper + entry.coef * *at_upper) : std::nullopt;
  }
  return {lower, upper};
}

// ---- names, relations between binaries and literals ----

std::string DispatchFrame::_var_name(const Value& node) {
  if (!tree::has_kind(node, NodeKind::IndexedName)) return text_of(tree::Name(node, tree::required).name());
  // Indices are evaluated as everywhere else in the generator, so x[i + 1] and y["a"] name
  // their element instead of falling back to the base name.
  return self._resolved_indexed_name(node, env);
}

std::string DispatchFrame::_emit_bool_relation(const std::string& lhs_var, const std::string& rhs_var) {
  const host::Dict& indices = self.var_indices().as_dict();
  auto lhs = static_cast<std::size_t>(indices.at(Value(lhs_var)).as_int());
  auto rhs = static_cast<std::size_t>(indices.at(Value(rhs_var)).as_int());
  const bool lhs_at_most_rhs = rel_op == "==" || rel_op == "<=";
  DenseRow row(self.var_names.size());
  row.set(lhs, lhs_at_most_rhs ? 1.0 : -1.0);
  row.add(rhs, lhs_at_most_rhs ? -1.0 : 1.0);
  const bool equality = rel_op == "==";
  _ConstraintBuildState& state = build.state;
  std::int64_t row_number = equality ? build.eq_row_idx : build.ub_row_idx;
  for (const auto& [column, value] : row.entries()) {
    if (std::fabs(value) <= kEntryTolerance) continue;
    (equality ? state.A_eq_rows : state.A_ub_rows).push_back(row_number);
    (equality ? state.A_eq_cols : state.A_ub_cols).push_back(static_cast<std::int64_t>(column));
    (equality ? state.A_eq_data : state.A_ub_data).push_back(value);
  }
  (equality ? state.b_eq : state.b_ub).push_back(0.0);
  state.note_row(equality, row_number, self.building, std::nullopt);
  return equality ? "eq" : "ub";
}

namespace {

// The variable and the 0/1 value of an atom v == 0/1 or 0/1 == v; nullopt for another node.
std::optional<std::pair<Value, Value>> atom_parts(const Value& atom) {
  if (!is_equality_constraint(atom)) return std::nullopt;
  const Value left = tree::Binary(atom, tree::required).left();
  const Value right = tree::Binary(atom, tree::required).right();
  if (is_variable_reference(left) && is_number_01(right)) return std::pair{left, tree::Literal(right).value()};
  if (is_number_01(left) && is_variable_reference(right)) return std::pair{right, tree::Literal(left).value()};
  return std::nullopt;
}

// The name an atom's variable reads: an indexed name's column with its indices evaluated,
// a bare name's own value.
Value atom_variable_name(DispatchFrame& frame, const Value& var_node) {
  return tree::has_kind(var_node, NodeKind::IndexedName) ? Value(frame._var_name(var_node))
                                                         : tree::Name(var_node).name();
}

}  // namespace

std::optional<std::pair<std::string, int>> DispatchFrame::_literal_if_any(const Value& atom) {
  const std::optional<std::pair<Value, Value>> parts = atom_parts(atom);
  if (!parts) return std::nullopt;
  const auto& [var_node, val] = *parts;
  const Value varname = atom_variable_name(*this, var_node);
  if (!self.var_indices().as_dict().contains(varname)) return std::nullopt;
  return std::pair<std::string, int>{text_of(varname), val == Value(1) ? 1 : -1};
}

std::pair<std::string, int> DispatchFrame::resolve_var_and_polarity(const Value& atom) {
  if (std::optional<std::pair<std::string, int>> literal = _literal_if_any(atom)) return *literal;
  if (!is_equality_constraint(atom))
    throw SemanticError(
        Value(with_hint("Unsupported atomic boolean term for SciPy AND/OR linearization", Hint::Unsupported)));
  const std::optional<std::pair<Value, Value>> parts = atom_parts(atom);
  if (!parts)
    throw SemanticError(
        Value(with_hint("Unsupported comparison in boolean linearization (expected v == 0/1)", Hint::Unsupported)));
  const Value& var_node = parts->first;
  const Value varname = atom_variable_name(*this, var_node);
  throw SemanticError(Value("Variable '" + text_of(varname) + "' not found for boolean linearization"));
}

// ---- and/or trees ----

Value DispatchFrame::_unwrap(const Value& node) { return unwrap_parens(node); }

bool DispatchFrame::is_bool_lit(const Value& node) { return tree::has_kind(node, NodeKind::BooleanLiteral); }

bool DispatchFrame::is_and_or(const Value& node) {
  return tree::is_any(tree::node_kind(node), {NodeKind::And, NodeKind::Or});
}

bool DispatchFrame::_is_comparison(const Value& node) {
  return tree::has_kind(node, NodeKind::Binop) && is_comparison_op(tree::Binary(node).op());
}

// A count of `!=` tests is a count of comparisons too: each term gets its exact truth column.
bool DispatchFrame::_sum_of_comparisons(const Value& node) {
  if (!tree::has_kind(node, NodeKind::Sum)) return false;
  const Value term = _unwrap(tree::Aggregate(node).body());
  return _is_comparison(term) || (tree::has_kind(term, NodeKind::Binop) && is_text(tree::Binary(term).op(), "!="));
}

host::Items DispatchFrame::flatten(const Value& op_node, const std::string& op_type) {
  const NodeKind op_kind = tree::kind_named(op_type);
  // Left operands are read and walked before right ones, as a left-to-right recursion would.
  struct Pending {
    Value node;
    bool right_of_node;
  };
  host::Items operands;
  std::vector<Pending> pending{{op_node, false}};
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();
    Value node = next.right_of_node ? tree::Binary(next.node, tree::required).right() : next.node;
    if (tree::has_kind(node, op_kind)) {
      Value left = tree::Binary(node, tree::required).left();
      pending.push_back({node, true});
      pending.push_back({left, false});
    } else {
      operands.push_back(node);
    }
  }
  return operands;
}

void DispatchFrame::_emit_conj(const Value& node) {
  std::vector<Value> pending{node};
  while (!pending.empty()) {
    Value leaf = _unwrap(pending.back());
    pending.pop_back();
    if (!leaf.is_dict()) continue;
    if (tree::has_kind(leaf, NodeKind::And)) {
      pending.push_back(tree::Binary(leaf).right());
      pending.push_back(tree::Binary(leaf).left());
    } else if (is_comparison_leaf(self, leaf)) {
      const tree::Binary comparison(leaf, tree::required);
      build.handle_constraint(constraint_node(comparison.op(), comparison.left(), comparison.right()), env);
    } else if (is_truth_leaf(leaf)) {
      // A negation, a disjunction, a strict comparison, a truth literal: required to hold.
      build.handle_constraint(constraint_node("==", leaf, boolean_literal(true)), env);
    } else {
      throw self._unsupported_type_error(Value("boolean leaf"), leaf);
    }
  }
}

bool DispatchFrame::_disjuncts_are_comparisons(const Value& node_or) const {
  std::vector<Value> pending{node_or};
  while (!pending.empty()) {
    Value node = _unwrap(pending.back());
    pending.pop_back();
    if (!node.is_dict()) continue;
    if (tree::is_any(tree::node_kind(node), {NodeKind::Or, NodeKind::And})) {
      pending.push_back(tree::Binary(node).right());
      pending.push_back(tree::Binary(node).left());
    } else if (!is_comparison_leaf(self, node)) {
      return false;
    }
  }
  return true;
}

std::vector<host::Items> DispatchFrame::_disjuncts(const Value& node_or) {
  std::vector<host::Items> disjuncts;
  std::vector<Value> pending{node_or};
  while (!pending.empty()) {
    Value node = _unwrap(pending.back());
    pending.pop_back();
    if (!node.is_dict()) continue;
    const NodeKind kind = tree::node_kind(node);
    if (kind == NodeKind::Or) {
      pending.push_back(tree::Binary(node).right());
      pending.push_back(tree::Binary(node).left());
      continue;
    }
    if (kind != NodeKind::And) {
      if (!is_comparison_leaf(self, node)) throw self._unsupported_type_error(Value("boolean leaf"), node);
      disjuncts.push_back({node});
      continue;
    }
    // The leaves of one conjunction, taken from a stack: right operands come out first.
    host::Items conjunction;
    std::vector<Value> stack{node};
    while (!stack.empty()) {
      Value cur = _unwrap(stack.back());
      stack.pop_back();
      if (!cur.is_dict()) continue;
      if (tree::has_kind(cur, NodeKind::And)) {
        stack.push_back(tree::Binary(cur).left());
        stack.push_back(tree::Binary(cur).right());
      } else if (is_comparison_leaf(self, cur)) {
        conjunction.push_back(cur);
      } else {
        throw self._unsupported_type_error(Value("boolean leaf"), cur);
      }
    }
    disjuncts.push_back(std::move(conjunction));
  }
  return disjuncts;
}

}  // namespace zolmo
