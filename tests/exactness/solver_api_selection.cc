#include "tests/exactness/solver_api_selection.h"

#include <string_view>

#include "host/text.h"

namespace zolmo::exactness {

namespace {

using host::Value;

bool is_text(const Value& v, std::string_view text) { return v.is_str() && v.as_str() == text; }

Value unwrapped(Value node) {
  while (node.is_dict() && is_text(node.get("type"), "parenthesized_expression")) node = node.get("expression");
  return node;
}

bool is_truth(const Value& node) {
  const Value type = node.is_dict() ? node.get("type") : Value();
  if (is_text(type, "boolean_literal")) return true;
  const Value op = node.is_dict() ? node.get("op") : Value();
  for (const char* comparison : {"==", "!=", "<=", ">=", "<", ">"})
    if ((is_text(type, "binop") || is_text(type, "constraint")) && is_text(op, comparison)) return true;
  return false;
}

// Declarations whose script lines the data section writes (sets of tuples, tuple arrays, the
// position maps of the sets that index parameters).
std::string declaration_gap(const Value& decl) {
  const Value type = decl.get("type");
  for (const char* kind : {"set_of_tuples", "set_of_tuples_external", "tuple_array", "tuple_array_external"}) {
    if (is_text(type, kind)) return std::string("a ") + kind + " declaration (data section)";
  }
  if (!type.is_str() || !type.as_str().starts_with("parameter_")) return "";
  const Value dims = decl.get("dimensions");
  if (!dims.is_sequence()) return "";
  for (const Value& dim : dims.items()) {
    if (is_text(dim.get("type"), "named_set_dimension")) return "a parameter indexed by a set (data section)";
  }
  return "";
}

// An equality or "!=" inside an expression: counted or weighted truths whose exact encoding
// belongs to the logic linearisation.
bool holds_equality_truth(const Value& node) {
  if (node.is_sequence()) {
    for (const Value& item : node.items())
      if (holds_equality_truth(item)) return true;
    return false;
  }
  if (!node.is_dict()) return false;
  const Value type = node.get("type");
  const Value op = node.get("op");
  if ((is_text(type, "binop") || is_text(type, "constraint")) && (is_text(op, "==") || is_text(op, "!="))) return true;
  for (const auto& entry : node.as_dict())
    if (holds_equality_truth(entry.value)) return true;
  return false;
}

// Statements beyond linear comparisons written as they stand.
std::string statement_gap(const Value& statement) {
  const Value type = statement.get("type");
  if (!is_text(type, "constraint")) return "a " + host::str(type) + " statement (constraint emitter and logic)";
  const Value op = statement.get("op");
  if (!(is_text(op, "==") || is_text(op, "<=") || is_text(op, ">="))) {
    return "a statement with '" + host::str(op) + "' (constraint emitter)";
  }
  if (is_truth(unwrapped(statement.get("left"))) || is_truth(unwrapped(statement.get("right")))) {
    return "a comparison related to a truth value (constraint emitter)";
  }
  if (holds_equality_truth(statement.get("left")) || holds_equality_truth(statement.get("right"))) {
    return "the truth of an equality or '!=' inside an expression (logic linearisation)";
  }
  return "";
}

}  // namespace

std::string solver_api_gap(const Value& tree) {
  for (const Value& decl : tree.at("declarations").items()) {
    if (std::string gap = declaration_gap(decl); !gap.empty()) return gap;
  }
  for (const Value& statement : tree.at("constraints").items()) {
    if (std::string gap = statement_gap(statement); !gap.empty()) return gap;
  }
  return "";
}

}  // namespace zolmo::exactness
