// Forall statements as loops of the script: loop variables and the texts of their ranges,
// loop headers, filters, the body statements with their names and labels, and the record of
// the loops in force that makes auxiliaries inside loops one per combination of loop values.
// Nothing is unrolled here: iterator values exist only when the script runs, so the work and
// the text of a loop do not grow with its ranges.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"
#include "mipapi_writer/attribute_scope.h"
#include "mipapi_writer/mipapi_writer.h"
#include "mipapi_writer/node_shapes.h"
#include "support/construct_table.h"
#include "support/fault_report.h"
#include "support/model_text.h"

namespace zolmo {

using namespace mipapi;

namespace {

// The filter printer: the kinds filters are built from are printed here, every other kind by
// the expression translator with names taken as written.
std::string filter_text(GurobiCodeGenerator& gen, const Value& node, const IteratorMap& iterators);

// sum(k in K : g) b inside a filter counts the combinations for which its body holds.
std::string counting_sum_text(GurobiCodeGenerator& gen, const Value& node, const IteratorMap& iterators) {
  const tree::Aggregate sum(node);
  IteratorMap local_iterators = iterators;
  std::vector<std::string> clauses;
  for (const Value& record : items_or_empty(sum.iterators())) {
    const tree::IteratorSpec spec(record);
    const std::string var = host::str(spec.iterator());
    clauses.push_back("for " + var + " in " + gen._forall_range_expr(spec.range(), local_iterators));
    local_iterators.set(var, var);
  }
  const std::string body = filter_text(gen, sum.body(), local_iterators);
  const Value guard_node = sum.filter();
  const std::string guard = guard_node.is_none() ? "" : " if " + filter_text(gen, guard_node, local_iterators);
  return "sum((1 if (" + body + ") else 0) " + joined(clauses, " ") + guard + ")";
}

std::string filter_text(GurobiCodeGenerator& gen, const Value& node, const IteratorMap& iterators) {
  if (!node.is_dict()) return host::repr(node);
  const auto text = [&](const Value& part) { return filter_text(gen, part, iterators); };
  switch (tree::node_kind(node)) {
    case NodeKind::BooleanLiteral:
      return tree::Literal(node).value().truthy() ? "True" : "False";
    case NodeKind::Number:
      return host::str(tree::Literal(node).value());
    case NodeKind::StringLiteral:
      return host::repr(tree::Literal(node).value());
    case NodeKind::Name:
      return host::str(tree::Name(node).name());
    case NodeKind::IndexedName:
      return script_text(gen._expr_indexed_name(node, iterators, false));
    case NodeKind::ParenthesizedExpression:
      return "(" + text(tree::Parenthesized(node).inner()) + ")";
    case NodeKind::Not:
      return "(not (" + text(tree::Unary(node).operand()) + "))";
    case NodeKind::And:
      return "((" + text(tree::Binary(node).left()) + ") and (" + text(tree::Binary(node).right()) + "))";
    case NodeKind::Or:
      return "((" + text(tree::Binary(node).left()) + ") or (" + text(tree::Binary(node).right()) + "))";
    case NodeKind::Binop: {
      const tree::Binary binop(node);
      const std::string left = text(binop.left());
      const std::string right = text(binop.right());
      if (is_text(binop.op(), "/")) gen._note_division(node, right, iterators);
      return "(" + left + " " + host::str(binop.op()) + " " + right + ")";
    }
    case NodeKind::Sum:
      return counting_sum_text(gen, node, iterators);
    default:
      return script_text(gen._traverse_expression(node, iterators, true));
  }
}

// Whether a bound reads a loop variable in sight.
bool reads_loop_variable(const Value& node, const IteratorMap& iterators) {
  return any_record(node, [&iterators](const Value& record) {
    if (!tree::has_kind(record, NodeKind::Name)) return false;
    const Value name = tree::Name(record).name();
    return name.is_str() && iterators.contains(name.as_str());
  });
}

// A bound of a range that reads a loop variable, as the script computes it for the loop's
// values: in whole numbers, as the matrix generator reads the same bound, each number cut to
// its whole part (a literal here, a float parameter by int()) and `/` the quotient rounded
// down (//), which range() takes as it is.
std::string whole_bound_text(GurobiCodeGenerator& gen, const Value& node, const IteratorMap& iterators) {
  const auto operand = [&](const Value& part) { return whole_bound_text(gen, part, iterators); };
  const NodeKind kind = tree::node_kind(node);
  switch (kind) {
    case NodeKind::Number:
      return std::to_string(host::to_int(tree::Literal(node).value()));
    case NodeKind::Name: {
      const std::string name = host::str(tree::Name(node).name());
      if (const std::string* loop_variable = iterators.find(name)) return *loop_variable;
      const Value* data = gen.data_dict.as_dict().find(Value(name));
      return data && data->is_float() ? "int(" + name + ")" : name;
    }
    case NodeKind::Binop: {
      const tree::Binary binop(node);
      const std::string left = operand(binop.left());
      const std::string right = operand(binop.right());
      if (!is_text(binop.op(), "/")) return "(" + left + " " + host::str(binop.op()) + " " + right + ")";
      gen._note_division(node, right, iterators);
      return "(" + left + " // " + right + ")";
    }
    case NodeKind::Uminus:
      return "-(" + operand(tree::Unary(node).operand()) + ")";
    case NodeKind::ParenthesizedExpression:
      return "(" + operand(tree::Parenthesized(node).inner()) + ")";
    case NodeKind::Minl:
    case NodeKind::Maxl: {
      std::vector<std::string> args;
      for (const Value& arg : items_or_empty(tree::Call(node).args())) args.push_back(operand(arg));
      return (kind == NodeKind::Minl ? "min(" : "max(") + joined(args, ", ") + ")";
    }
    default:
      return script_text(gen._traverse_expression(node, iterators, true));
  }
}

}  // namespace

// ---- the forall statement ----

void GurobiCodeGenerator::_constraint_forall_constraint(const Node& constraint_node,
                                                        const std::string& constr_name_prefix,
                                                        const IteratorMap& current_iterators) {
  const tree::Forall forall(constraint_node);
  const Value iterators = forall.iterators();
  const Value index_constraint = forall.filter();
  const auto [loop_vars, loop_ranges] = _extract_forall_loops(iterators, current_iterators);
  if (loop_vars.empty()) throw host::ValueError("A forall needs at least one iterator.");
  _add_code_line(_construct_loop_header(loop_vars, loop_ranges));
  ++indent_level;

  IteratorMap new_iterators = current_iterators;
  for (const std::string& var : loop_vars) new_iterators.set(var, var);
  IteratorMap body_ranges = _active_iterator_ranges.value_or(IteratorMap());
  AttributeScope ranges_scope(_active_iterator_ranges, std::optional<IteratorMap>(body_ranges));
  for (std::size_t k = 0; k < loop_vars.size(); ++k) body_ranges.set(loop_vars[k], loop_ranges[k]);
  _active_iterator_ranges = std::move(body_ranges);
  AttributeScope domains_scope(_loop_domains);
  for (const Value& record : host::iteration_items(iterators)) {
    const tree::IteratorSpec spec(record);
    _loop_domains.set(host::str(spec.iterator()), loop_domain(spec.range()));
  }
  AttributeScope loops_scope(_loops_in_sight);
  _enter_loops(iterators);

  const bool filtered = !index_constraint.is_none();
  if (filtered) {
    _add_code_line("if " + _emit_index_condition(index_constraint, new_iterators) + ":");
    ++indent_level;
  }
  {
    AttributeScope depth_scope(_materialized_loop_depth, std::optional<int>(_materialized_loop_depth.value_or(0)));
    _materialized_loop_depth = *depth_scope.kept() + 1;
    _emit_forall_inner_constraints(constraint_node, constr_name_prefix, loop_vars, new_iterators);
  }
  if (filtered) --indent_level;
  --indent_level;
}

// ---- loop variables and range texts ----

std::pair<std::vector<std::string>, std::vector<std::string>> GurobiCodeGenerator::_extract_forall_loops(
    const Value& iterators, const IteratorMap& current_iterators) {
  std::pair<std::vector<std::string>, std::vector<std::string>> loops;
  // Each range sees the variables before it, which the loop header binds first.
  IteratorMap in_sight = current_iterators;
  for (const Value& record : host::iteration_items(iterators)) {
    const tree::IteratorSpec spec(record);
    const Value var = spec.iterator();
    const Value rng = spec.range();
    loops.first.push_back(host::str(var));
    loops.second.push_back(_forall_range_expr(rng, in_sight));
    in_sight.set(host::str(var), host::str(var));
  }
  return loops;
}

std::string GurobiCodeGenerator::_forall_range_expr(const Value& rng, const IteratorMap& current_iterators) {
  return _iteration_range_text(rng, current_iterators, "forall");
}

// A bound is printed as the script's own expression (a name as the script's variable), and
// the inclusive end of the model becomes the exclusive end of Python's range. Both ends of a
// range that reads a loop variable are read in whole numbers, the model's meaning of them.
std::string GurobiCodeGenerator::_iteration_range_text(const Value& rng, const IteratorMap& current_iterators,
                                                       std::string_view construct) {
  const tree::Range range(rng);
  const NodeKind kind = range.kind();
  if (kind == NodeKind::RangeSpecifier) {
    const Value start_node = range.start();
    const Value end_node = range.end();
    const bool dependent =
        reads_loop_variable(start_node, current_iterators) || reads_loop_variable(end_node, current_iterators);
    const auto bound_text = [&](const Value& bound) {
      return dependent ? whole_bound_text(*this, bound, current_iterators)
                       : _range_bound_text(bound, current_iterators, true);
    };
    const std::string start = bound_text(start_node);
    return "range(" + start + ", " + bound_text(end_node) + " + 1)";
  }
  if (kind == NodeKind::NamedRange) {
    const std::string name = host::str(range.name());
    try {
      return _emit_range_from_declaration(name, current_iterators, true);
    } catch (const SemanticError&) {
      const std::optional<std::string> set_name = _emit_set_name_if_declared(name);
      if (set_name && !set_name->empty()) return *set_name;
      throw host::ValueError("Range or set '" + name + "' not found in declarations.");
    }
  }
  if (kind == NodeKind::NamedSet || kind == NodeKind::NamedSetDimension) {
    const std::string name = host::str(range.name());
    const std::optional<std::string> set_name = _emit_set_name_if_declared(name);
    if (set_name && !set_name->empty()) return *set_name;
    throw host::ValueError("Set '" + name + "' not found in declarations.");
  }
  throw host::ValueError("Unsupported range type for " + std::string(construct) + ": " + host::str(range.type()));
}

// One loop level whatever the number of variables. The variables are bound one after the
// other, each range read once the variables before it hold their values: a product of the
// ranges would read them all before the loop binds anything, so a range over an earlier
// variable would fail or silently take that name's value from an earlier loop.
std::string GurobiCodeGenerator::_construct_loop_header(const std::vector<std::string>& loop_vars,
                                                       const std::vector<std::string>& loop_ranges) const {
  if (loop_vars.size() == 1) return "for " + loop_vars[0] + " in " + loop_ranges[0] + ":";
  std::string clauses;
  for (std::size_t k = 0; k < loop_vars.size(); ++k) clauses += " for " + loop_vars[k] + " in " + loop_ranges[k];
  const std::string targets = joined(loop_vars, ", ");
  return "for " + targets + " in ((" + targets + ")" + clauses + "):";
}

// ---- filters ----

std::string GurobiCodeGenerator::_emit_index_condition(const Node& node, const IteratorMap& current_iterators) {
  // The script evaluates filters as Python conditions, and a solver variable has no truth
  // value there.
  if (_mentions_decision_variable(node, current_iterators)) {
    throw host::ValueError(
        constructs::refusal_message(constructs::Refusal::FilterOverVariables, model_text::expression_text(node)));
  }
  return filter_text(*this, node, current_iterators);
}

// ---- forall bodies ----

// A body statement is named after the forall's prefix and loop variable names (and its
// position in a body list); a label template of its own names it instead, whatever label
// encloses it.
void GurobiCodeGenerator::_emit_forall_inner_constraints(const Node& constraint_node,
                                                         const std::string& constr_name_prefix,
                                                         const std::vector<std::string>& loop_vars,
                                                         const IteratorMap& new_iterators) {
  const std::string body_prefix = constr_name_prefix + "_" + joined(loop_vars, "_");
  const auto emit = [&](const Value& statement, const std::string& statement_prefix) {
    AttributeScope label_scope(_active_label_name_expr);
    if (statement.is_dict() && tree::Statement(statement).has_label_template())
      _active_label_name_expr = _compute_label_expr(tree::Statement(statement).label_template());
    _generate_single_constraint(statement, statement_prefix, new_iterators);
  };
  const tree::Forall forall(constraint_node);
  if (forall.has_single_statement()) {
    emit(forall.single_statement(), body_prefix);
    return;
  }
  if (forall.has_statement_list()) {
    std::size_t position = 0;
    for (const Value& statement : host::iteration_items(forall.statement_list()))
      emit(statement, body_prefix + "_" + std::to_string(position++));
    return;
  }
  throw host::ValueError("Forall constraint node missing 'constraint' or 'constraints' key.");
}

// ---- the loops in force ----

std::string GurobiCodeGenerator::_format_scope_key_expr(const std::vector<std::string>& scope_vars,
                                                        const IteratorMap& current_iterators) const {
  std::vector<std::string> texts;
  for (const std::string& name : scope_vars) {
    const std::string* text = current_iterators.find(name);
    texts.push_back(text ? *text : name);
  }
  if (texts.size() == 1) return "(" + texts[0] + ",)";
  return "(" + joined(texts, ", ") + ")";
}

std::optional<std::string> GurobiCodeGenerator::_scope_filter_condition(
    const std::vector<std::string>& scope_vars) const {
  if (!_active_iterator_filters) return std::nullopt;
  std::vector<std::string> conditions;
  for (const ActiveFilter& filter : *_active_iterator_filters) {
    bool bound = true;
    for (const std::string& name : filter.iterators)
      bound = bound && std::find(scope_vars.begin(), scope_vars.end(), name) != scope_vars.end();
    if (bound) conditions.push_back(filter.condition);
  }
  if (conditions.empty()) return std::nullopt;
  return joined(conditions, " and ");
}

std::pair<std::vector<std::string>, std::vector<std::string>> GurobiCodeGenerator::_active_scope_iterators(
    const IteratorMap& current_iterators, const std::vector<std::string>& local_loop_vars) const {
  std::pair<std::vector<std::string>, std::vector<std::string>> scope;
  if (!_active_iterator_ranges) return scope;
  for (const IteratorMap::Binding& binding : *_active_iterator_ranges) {
    bool local = false;
    for (const std::string& name : local_loop_vars) local = local || name == binding.first;
    if (local || !current_iterators.contains(binding.first)) continue;
    scope.first.push_back(binding.first);
    scope.second.push_back(binding.second);
  }
  return scope;
}

}  // namespace zolmo
