// The constraint emitter as far as this build goes: linear comparisons written as they
// stand, and the name and scope texts that the expression translator shares with it.
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/text.h"
#include "mipapi_writer/mipapi_writer.h"
#include "mipapi_writer/node_shapes.h"

namespace zolmo {

using namespace mipapi;

void GurobiCodeGenerator::_constraint_constraint(const Node& constraint_node, const std::string& constr_name_prefix,
                                                 const IteratorMap& current_iterators) {
  const Value& op = constraint_node.at("op");
  const Value& left_node = constraint_node.at("left");
  const Value& right_node = constraint_node.at("right");
  if (!is_one_of(op, {"==", "<=", ">="})) {
    throw host::NotImplementedError("Constraint operator '" + host::str(op) +
                                    "' is not in this build of the Gurobi code generator yet.");
  }
  const std::string left = script_text(_traverse_expression(left_node, current_iterators));
  const std::string right = script_text(_traverse_expression(right_node, current_iterators));
  _add_code_line("model.addConstr(" + left + " " + op.as_str() + " " + right +
                 ", name=" + _format_name_expr(constr_name_prefix) + ")");
}

std::string GurobiCodeGenerator::_format_name_expr(const std::string& base_prefix, const std::string& suffix) const {
  if (_active_label_name_expr && !_active_label_name_expr->empty()) {
    if (suffix.empty()) return *_active_label_name_expr;
    return "(" + *_active_label_name_expr + " + " + host::quote(suffix) + ")";
  }
  return host::quote(base_prefix + suffix);
}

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

std::string GurobiCodeGenerator::_emit_index_condition(const Node& node, const IteratorMap& current_iterators) {
  if (has_type(node, "binop")) {
    const std::string left = _emit_index_condition(node.at("left"), current_iterators);
    const std::string right = _emit_index_condition(node.at("right"), current_iterators);
    return "(" + left + " " + host::str(node.at("op")) + " " + right + ")";
  }
  if (has_type(node, "indexed_name")) return script_text(_expr_indexed_name(node, current_iterators, false));
  return script_text(_traverse_expression(node, current_iterators, true));
}

std::string GurobiCodeGenerator::_construct_loop_header(const std::vector<std::string>& loop_vars,
                                                       const std::vector<std::string>& loop_ranges) {
  if (loop_vars.size() == 1) return "for " + loop_vars[0] + " in " + loop_ranges[0] + ":";
  _add_code_line("import itertools  # needed for multi-index forall");
  return "for " + joined(loop_vars, ", ") + " in itertools.product(" + joined(loop_ranges, ", ") + "):";
}

}  // namespace zolmo
