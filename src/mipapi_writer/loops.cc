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
  const Value iterator_records = node.get("iterators");
  IteratorMap local_iterators = iterators;
  std::vector<std::string> clauses;
  for (const Value& record : items_or_empty(iterator_records)) {
    const std::string var = host::str(record.at("iterator"));
    clauses.push_back("for " + var + " in " + gen._forall_range_expr(record.at("range"), local_iterators));
    local_iterators.set(var, var);
  }
  const std::string body = filter_text(gen, node.get("expression"), local_iterators);
  const Value guard_node = node.get("index_constraint");
  const std::string guard = guard_node.is_none() ? "" : " if " + filter_text(gen, guard_node, local_iterators);
  return "sum((1 if (" + body + ") else 0) " + joined(clauses, " ") + guard + ")";
}

std::string filter_text(GurobiCodeGenerator& gen, const Value& node, const IteratorMap& iterators) {
  if (!node.is_dict()) return host::repr(node);
  const Value type = node.get("type");
  const auto text = [&](std::string_view key) { return filter_text(gen, node.get(key), iterators); };
  if (is_text(type, "boolean_literal")) return node.get("value").truthy() ? "True" : "False";
  if (is_text(type, "number")) return host::str(node.get("value"));
  if (is_text(type, "string_literal")) return host::repr(node.get("value"));
  if (is_text(type, "name")) return host::str(node.get("value"));
  if (is_text(type, "indexed_name")) return script_text(gen._expr_indexed_name(node, iterators, false));
  if (is_text(type, "parenthesized_expression")) return "(" + text("expression") + ")";
  if (is_text(type, "not")) return "(not (" + text("value") + "))";
  if (is_text(type, "and")) return "((" + text("left") + ") and (" + text("right") + "))";
  if (is_text(type, "or")) return "((" + text("left") + ") or (" + text("right") + "))";
  if (is_text(type, "binop")) {
    const std::string left = text("left");
    const std::string right = text("right");
    if (is_text(node.get("op"), "/")) gen._note_division(node, right, iterators);
    return "(" + left + " " + host::str(node.get("op")) + " " + right + ")";
  }
  if (is_text(type, "sum")) return counting_sum_text(gen, node, iterators);
  return script_text(gen._traverse_expression(node, iterators, true));
}

// Whether a bound reads a loop variable in sight.
bool reads_loop_variable(const Value& node, const IteratorMap& iterators) {
  return any_record(node, [&iterators](const Value& record) {
    return has_type(record, "name") && record.get("value").is_str() && iterators.contains(record.get("value").as_str());
  });
}

// A bound of a range that reads a loop variable, as the script computes it for the loop's
// values: in whole numbers, as the matrix generator reads the same bound, each number cut to
// its whole part (a literal here, a float parameter by int()) and `/` the quotient rounded
// down (//), which range() takes as it is.
std::string whole_bound_text(GurobiCodeGenerator& gen, const Value& node, const IteratorMap& iterators) {
  const Value type = node.get("type");
  const auto operand = [&](std::string_view key) { return whole_bound_text(gen, node.at(key), iterators); };
  if (is_text(type, "number")) return std::to_string(host::to_int(node.at("value")));
  if (is_text(type, "name")) {
    const std::string name = host::str(node.at("value"));
    if (const std::string* loop_variable = iterators.find(name)) return *loop_variable;
    const Value* data = gen.data_dict.as_dict().find(Value(name));
    return data && data->is_float() ? "int(" + name + ")" : name;
  }
  if (is_text(type, "binop")) {
    const std::string left = operand("left");
    const std::string right = operand("right");
    if (!is_text(node.at("op"), "/")) return "(" + left + " " + host::str(node.at("op")) + " " + right + ")";
    gen._note_division(node, right, iterators);
    return "(" + left + " // " + right + ")";
  }
  if (is_text(type, "uminus")) return "-(" + operand("value") + ")";
  if (is_text(type, "parenthesized_expression")) return "(" + operand("expression") + ")";
  if (is_one_of(type, {"minl", "maxl"})) {
    std::vector<std::string> args;
    for (const Value& arg : items_or_empty(node.get("args"))) args.push_back(whole_bound_text(gen, arg, iterators));
    return (is_text(type, "minl") ? "min(" : "max(") + joined(args, ", ") + ")";
  }
  return script_text(gen._traverse_expression(node, iterators, true));
}

}  // namespace

// ---- the forall statement ----

void GurobiCodeGenerator::_constraint_forall_constraint(const Node& constraint_node,
                                                        const std::string& constr_name_prefix,
                                                        const IteratorMap& current_iterators) {
  const Value& iterators = constraint_node.at("iterators");
  const Value index_constraint = constraint_node.get("index_constraint");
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
  for (const Value& record : host::iteration_items(iterators))
    _loop_domains.set(host::str(record.at("iterator")), loop_domain(record.at("range")));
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
    const Value& var = record.at("iterator");
    const Value& rng = record.at("range");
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
  const Value& type = rng.at("type");
  if (is_text(type, "range_specifier")) {
    const Value& start_node = rng.at("start");
    const Value& end_node = rng.at("end");
    const bool dependent =
        reads_loop_variable(start_node, current_iterators) || reads_loop_variable(end_node, current_iterators);
    const auto bound_text = [&](const Value& bound) {
      return dependent ? whole_bound_text(*this, bound, current_iterators)
                       : _range_bound_text(bound, current_iterators, true);
    };
    const std::string start = bound_text(start_node);
    return "range(" + start + ", " + bound_text(end_node) + " + 1)";
  }
  if (is_text(type, "named_range")) {
    const std::string name = host::str(rng.at("name"));
    try {
      return _emit_range_from_declaration(name, current_iterators, true);
    } catch (const SemanticError&) {
      const std::optional<std::string> set_name = _emit_set_name_if_declared(name);
      if (set_name && !set_name->empty()) return *set_name;
      throw host::ValueError("Range or set '" + name + "' not found in declarations.");
    }
  }
  if (is_one_of(type, {"named_set", "named_set_dimension"})) {
    const std::string name = host::str(rng.at("name"));
    const std::optional<std::string> set_name = _emit_set_name_if_declared(name);
    if (set_name && !set_name->empty()) return *set_name;
    throw host::ValueError("Set '" + name + "' not found in declarations.");
  }
  throw host::ValueError("Unsupported range type for " + std::string(construct) + ": " + host::str(type));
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

bool GurobiCodeGenerator::_mentions_decision_variable(const Value& node, const IteratorMap& iterators) const {
  if (node.is_sequence()) {
    for (const Value& item : node.items())
      if (_mentions_decision_variable(item, iterators)) return true;
    return false;
  }
  if (!node.is_dict()) return false;
  Value name;
  if (has_type(node, "name")) name = node.get("value");
  if (has_type(node, "indexed_name")) name = node.get("name");
  if (name.is_str() && !iterators.contains(name.as_str())) {
    const Value decl = _find_declaration_by_name(name.as_str());
    if (decl.is_dict() && is_one_of(decl.get("type"), {"dvar", "dvar_indexed"})) return true;
  }
  for (const auto& entry : node.as_dict())
    if (_mentions_decision_variable(entry.value, iterators)) return true;
  return false;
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
    if (statement.is_dict()) {
      if (const Value* label_template = statement.find("label_template"))
        _active_label_name_expr = _compute_label_expr(*label_template);
    }
    _generate_single_constraint(statement, statement_prefix, new_iterators);
  };
  if (const Value* statement = constraint_node.find("constraint")) {
    emit(*statement, body_prefix);
    return;
  }
  if (const Value* statements = constraint_node.find("constraints")) {
    std::size_t position = 0;
    for (const Value& statement : host::iteration_items(*statements))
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
