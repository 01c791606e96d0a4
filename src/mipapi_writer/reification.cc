// Truths as binaries of the script: a comparison, a connective or an implication that stands
// where the model uses its truth as a number (inside arithmetic, in a sum that counts, as a
// side of a relation) becomes a binary tied to it by rows that hold it to 1 exactly when the
// truth holds, in both directions, with big-M and margins sized from the bounds of the sides.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/errors.h"
#include "host/text.h"
#include "mipapi_writer/attribute_scope.h"
#include "mipapi_writer/logic_rows.h"
#include "mipapi_writer/mipapi_writer.h"
#include "mipapi_writer/node_shapes.h"

namespace zolmo {

using namespace mipapi;

namespace mipapi {

std::string logic_row(const GurobiCodeGenerator& gen, const std::string& body, const std::string& name_base,
                      const std::string& suffix) {
  return "model.addConstr(" + body + ", name=" + gen._format_name_expr(name_base, suffix) + " )";
}

std::string indicator_line(const GurobiCodeGenerator& gen, const std::string& binary, int value,
                           const std::string& condition, const std::string& name_base, const std::string& suffix) {
  return "model.addGenConstrIndicator(" + binary + ", " + std::to_string(value) + ", " + condition +
         ", name=" + gen._format_name_expr(name_base, suffix) + ")";
}

namespace {

// The same tie by indicator constraints, for a difference without finite bounds: each
// value of the binary switches on the side it stands for; where the sides differ, one of
// two sign binaries (which sum to the binary's "unequal" value) picks the side they differ on.
void indicator_tie(GurobiCodeGenerator& gen, ComparisonTie& tie, const std::string& d, const std::string& op,
                   const std::string& z, const std::string& name_base,
                   const std::function<std::string()>& sign_binary) {
  const std::string m = host::float_repr(tie.size.margin);
  const std::string T = host::float_repr(EQ_TOL);
  const auto indicator = [&](const std::string& binary, int value, const std::string& condition,
                             const std::string& role) {
    tie.lines.push_back(indicator_line(gen, binary, value, d + " " + condition, name_base, "_reify_" + role + "_" + z));
  };
  if (op == ">=") {
    indicator(z, 1, ">= 0", "ge1");
    indicator(z, 0, "<= -" + m, "ge2");
  } else if (op == ">") {
    indicator(z, 1, ">= " + m, "gt1");
    indicator(z, 0, "<= 0", "gt2");
  } else if (op == "<=") {
    indicator(z, 1, "<= 0", "le1");
    indicator(z, 0, ">= " + m, "le2");
  } else if (op == "<") {
    indicator(z, 1, "<= -" + m, "lt1");
    indicator(z, 0, ">= 0", "lt2");
  } else {
    // == holds at z = 1 and != at z = 0: the sides then lie within the tolerance.
    const bool equality = op == "==";
    const int equal = equality ? 1 : 0;
    const std::string role = equality ? "eq" : "ne";
    indicator(z, equal, "<= " + T, role + "1");
    indicator(z, equal, ">= -" + T, role + "2");
    const std::string above = sign_binary();
    const std::string below = sign_binary();
    const std::string unequal = equality ? "1 - " + z : z;
    tie.lines.push_back(logic_row(gen, above + " + " + below + " == " + unequal, name_base, "_reify_" + role + "3_" + z));
    indicator(above, 1, ">= " + m, role + "4");
    indicator(below, 1, "<= -" + m, role + "5");
  }
}

}  // namespace

ComparisonTie comparison_tie(GurobiCodeGenerator& gen, const Value& left_node, const Value& right_node,
                             const std::string& left_expr, const std::string& right_expr, const std::string& op,
                             const std::string& binary, const std::string& name_base) {
  ComparisonTie tie{gen._comparison_size(left_node, right_node), {}};
  // Every tie keeps the margin on the side where the comparison fails.
  if (tie.size.bounded) gen._warn_if_slipping_past(tie.size);
  const std::string M = host::float_repr(tie.size.big_m);
  const std::string m = host::float_repr(tie.size.margin);
  const std::string T = host::float_repr(EQ_TOL);
  const std::string d = left_expr + " - " + right_expr;
  const std::string& z = binary;
  const auto row = [&](const std::string& body, const std::string& role) {
    tie.lines.push_back(logic_row(gen, body, name_base, "_reify_" + role + "_" + z));
  };
  // Telling equal sides from unequal ones needs a side: the sign binary picks left - right
  // >= m or <= -m where the sides differ.
  const auto sign_binary = [&] {
    if (!gen._reify_sign_counter) gen._reify_sign_counter = 0;
    const std::string sign = "_reify_sign_" + std::to_string(++*gen._reify_sign_counter);
    tie.lines.push_back(sign + " = model.addVar(vtype=GRB.BINARY)");
    return sign;
  };
  const bool compares = is_one_of(Value(op), {">=", ">", "<=", "<", "==", "!="});
  if (compares && !tie.size.bounded) {
    indicator_tie(gen, tie, d, op, z, name_base, sign_binary);
    return tie;
  }
  if (op == ">=") {
    row(d + " >= 0 - " + M + " * (1 - " + z + ")", "ge1");
    row(d + " <= -" + m + " + " + M + " * " + z, "ge2");
  } else if (op == ">") {
    row(d + " >= " + m + " - " + M + " * (1 - " + z + ")", "gt1");
    row(d + " <= 0 + " + M + " * " + z, "gt2");
  } else if (op == "<=") {
    row(d + " <= 0 + " + M + " * (1 - " + z + ")", "le1");
    row(d + " >= " + m + " - " + M + " * " + z, "le2");
  } else if (op == "<") {
    row(d + " <= -" + m + " + " + M + " * (1 - " + z + ")", "lt1");
    row(d + " >= 0 - " + M + " * " + z, "lt2");
  } else if (op == "==") {
    const std::string r = right_expr + " - " + left_expr;
    row(d + " <= " + T + " + " + M + " * (1 - " + z + ")", "eq1");
    row(r + " <= " + T + " + " + M + " * (1 - " + z + ")", "eq2");
    row(d + " >= -" + T + " - " + M + " * (1 - " + z + ")", "eq3");
    row(r + " >= -" + T + " - " + M + " * (1 - " + z + ")", "eq4");
    const std::string s = sign_binary();
    row(d + " >= " + m + " - " + M + " * " + z + " - " + M + " * (1 - " + s + ")", "eq5");
    row(d + " <= -" + m + " + " + M + " * " + z + " + " + M + " * " + s, "eq6");
  } else if (op == "!=") {
    row(d + " <= 0 + " + M + " * " + z, "ne1");
    row(d + " >= 0 - " + M + " * " + z, "ne2");
    const std::string s = sign_binary();
    row(d + " >= " + m + " - " + M + " * (1 - " + z + ") - " + M + " * (1 - " + s + ")", "ne3");
    row(d + " <= -" + m + " + " + M + " * (1 - " + z + ") + " + M + " * " + s, "ne4");
  } else {
    row(z + " == 0", "unk");
  }
  return tie;
}

void write_connective_rows(GurobiCodeGenerator& gen, std::string_view kind, const std::string& binary,
                           const std::string& left, const std::string& right, const std::string& name_base) {
  const std::string& a = binary;
  const auto row = [&](const std::string& body, const std::string& role) {
    gen._add_code_line(logic_row(gen, body, name_base, role + a));
  };
  if (kind == "and") {
    row(a + " <= " + left, "_and1_");
    row(a + " <= " + right, "_and2_");
    row(a + " >= " + left + " + " + right + " - 1", "_and3_");
  } else {
    row(a + " >= " + left, "_or1_");
    row(a + " >= " + right, "_or2_");
    row(a + " <= " + left + " + " + right, "_or3_");
  }
}

}  // namespace mipapi

namespace {

bool is_zero_or_one_literal(const Value& node, bool& value) {
  if (tree::has_kind(node, NodeKind::BooleanLiteral)) {
    value = tree::Literal(node).value().truthy();
    return true;
  }
  if (!tree::has_kind(node, NodeKind::Number)) return false;
  const Value v = tree::Literal(node).value();
  if (v != Value(0) && v != Value(1)) return false;
  value = v == Value(1);
  return true;
}

}  // namespace

std::pair<std::string, std::optional<std::string>> GurobiCodeGenerator::_comparison_sum_accessors(
    const ComparisonSumEntry& meta, const IteratorMap& current_iterators) const {
  if (meta.scope_vars.empty()) return {meta.list_name, meta.len_var};
  const std::string key = _format_scope_key_expr(meta.scope_vars, current_iterators);
  std::optional<std::string> len;
  if (meta.len_name && !meta.len_name->empty()) len = *meta.len_name + "[" + key + "]";
  return {meta.list_name + "[" + key + "]", len};
}

std::string GurobiCodeGenerator::_emit_reify_comparison(const Value& left_node, const Value& right_node,
                                                        const std::string& left_expr, const std::string& right_expr,
                                                        const std::string& op, const std::string& aux_sym) {
  const ComparisonTie tie = comparison_tie(*this, left_node, right_node, left_expr, right_expr, op, aux_sym, "aux");
  std::string text = "# Reify (" + left_expr + " " + op + " " + right_expr + ") -> " + aux_sym +
                     (tie.size.bounded ? " with M=" + host::float_repr(tie.size.big_m) : " by indicator constraints");
  for (const std::string& line : tie.lines) text += "\n" + line;
  return text;
}

std::string GurobiCodeGenerator::_scoped_truth_binary(
    const Value& node, const IteratorMap& current_iterators,
    const std::function<void(const std::string& binary, const IteratorMap& iterators)>& tie) {
  if (!_comparison_expr_counter) _comparison_expr_counter = 0;
  const std::string name = "_cmp_expr_" + std::to_string(++*_comparison_expr_counter);
  mipapi_logger().debug([&] { return "[GurobiCodeGen] truth binary " + name + " for " + host::repr(node); });
  // The variables of the forall loops the script has opened hold their values where the
  // binary is made; only the sums' own variables need a loop of their own.
  std::vector<std::string> opened_loops;
  for (const IteratorMap::Binding& binding : _loop_domains) opened_loops.push_back(binding.first);
  auto [scope_vars, scope_ranges] = _active_scope_iterators(current_iterators, opened_loops);
  if (scope_vars.empty()) {
    _add_code_line(name + " = model.addVar(vtype=GRB.BINARY)");
    tie(name, current_iterators);
    return name;
  }

  // Inside sums no statement can stand where the truth is used: one binary per combination
  // of the sums' iterators is made ahead of the statement.
  _add_code_line(name + " = {}");
  _add_code_line(_construct_loop_header(scope_vars, scope_ranges));
  ++indent_level;
  const std::optional<std::string> scope_filter = _scope_filter_condition(scope_vars);
  if (scope_filter) {
    _add_code_line("if " + *scope_filter + ":");
    ++indent_level;
  }
  IteratorMap scope_iterators;
  for (const std::string& var : scope_vars) scope_iterators.set(var, var);
  const std::string entry = name + "[" + _format_scope_key_expr(scope_vars, scope_iterators) + "]";
  _add_code_line(entry + " = model.addVar(vtype=GRB.BINARY)");
  _inside_written_loops(scope_vars, [&] { tie(entry, scope_iterators); });
  if (scope_filter) --indent_level;
  --indent_level;
  return name + "[" + _format_scope_key_expr(scope_vars, current_iterators) + "]";
}

// Inside loops the script has opened their variables hold one pass's values: they are no
// longer enclosing scopes for which what is made there (the binary of a condition, the list
// of a sum of comparisons) needs loops of its own, and a list made there holds one pass's
// terms, which no equal sum elsewhere may take for its own.
void GurobiCodeGenerator::_inside_written_loops(const std::vector<std::string>& vars,
                                                const std::function<void()>& write) {
  IteratorMap without_vars = _active_iterator_ranges.value_or(IteratorMap());
  AttributeScope ranges_scope(_active_iterator_ranges, std::optional<IteratorMap>(without_vars));
  for (const std::string& var : vars) without_vars.erase(var);
  _active_iterator_ranges = std::move(without_vars);
  AttributeScope depth_scope(_materialized_loop_depth, std::optional<int>(_materialized_loop_depth.value_or(0)));
  _materialized_loop_depth = *depth_scope.kept() + 1;
  write();
}

std::string GurobiCodeGenerator::_reify_scoped_comparison(const Value& comp_node,
                                                          const IteratorMap& current_iterators) {
  const Value node = unwrap_parens(comp_node);
  if (!is_relation(node)) return script_text(_traverse_expression(node, current_iterators));
  if (!_expr_depends_on_decision_var(node)) return "(1 if (" + _emit_index_condition(node, current_iterators) + ") else 0)";
  const tree::Binary comparison(node);
  if (is_one_of(comparison.op(), {"==", "!="})) {
    // A boolean variable tested against 0 or 1 is its own truth or its complement.
    bool literal = false;
    const Value left = comparison.left();
    const Value right = comparison.right();
    const Value* variable = _is_bool_dvar_node(left) && is_zero_or_one_literal(right, literal) ? &left
                            : _is_bool_dvar_node(right) && is_zero_or_one_literal(left, literal) ? &right
                                                                                               : nullptr;
    if (variable) {
      const std::string text = script_text(_traverse_expression(*variable, current_iterators));
      return literal == is_text(comparison.op(), "==") ? text : "(1 - " + text + ")";
    }
  }
  const Value left_node = comparison.left();
  const Value right_node = comparison.right();
  const std::string op = host::str(comparison.op());
  return _scoped_truth_binary(node, current_iterators, [&](const std::string& binary, const IteratorMap& iterators) {
    const std::string left = script_text(_traverse_expression(left_node, iterators));
    const std::string right = script_text(_traverse_expression(right_node, iterators));
    _add_code_lines(_emit_reify_comparison(left_node, right_node, left, right, op, binary));
  });
}

std::string GurobiCodeGenerator::_truth_expr(const Value& node, const IteratorMap& current_iterators) {
  const Value n = unwrap_parens(node);
  const NodeKind kind = tree::node_kind(n);
  if (kind == NodeKind::BooleanLiteral) return tree::Literal(n).value().truthy() ? "1" : "0";
  if (!_expr_depends_on_decision_var(n)) {
    if (is_relation(n) || is_connective(n)) {
      return "(1 if (" + _emit_index_condition(n, current_iterators) + ") else 0)";
    }
    return script_text(_traverse_expression(n, current_iterators));
  }
  if (_is_bool_dvar_node(n)) return script_text(_traverse_expression(n, current_iterators));
  if (is_relation(n)) return _reify_scoped_comparison(n, current_iterators);
  if (kind == NodeKind::Not) return "(1 - " + _truth_expr(tree::Unary(n).operand(), current_iterators) + ")";
  if (kind == NodeKind::And || kind == NodeKind::Or || kind == NodeKind::Implies) {
    return _scoped_truth_binary(n, current_iterators, [&](const std::string& binary, const IteratorMap& iterators) {
      std::string left = _truth_expr(tree::Binary(n).left(), iterators);
      const std::string right = _truth_expr(tree::Binary(n).right(), iterators);
      // An implication holds where its antecedent fails or its consequent holds.
      if (kind == NodeKind::Implies) left = "(1 - " + left + ")";
      write_connective_rows(*this, kind == NodeKind::And ? "and" : "or", binary, left, right, "aux");
    });
  }
  throw host::ValueError("Unsupported boolean expression type for auxiliary binary: " +
                         host::str(n.is_dict() ? tree::Node(n).type() : Value()));
}

}  // namespace zolmo
