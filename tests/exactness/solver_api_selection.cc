#include "tests/exactness/solver_api_selection.h"

#include <set>
#include <string_view>

#include "host/text.h"

namespace zolmo::exactness {

namespace {

using host::Value;

bool is_text(const Value& v, std::string_view text) { return v.is_str() && v.as_str() == text; }

bool is_one_of(const Value& v, std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts)
    if (is_text(v, text)) return true;
  return false;
}

Value unwrapped(Value node) {
  while (node.is_dict() && is_text(node.get("type"), "parenthesized_expression")) node = node.get("expression");
  return node;
}

bool is_relation(const Value& node) {
  return node.is_dict() && is_one_of(node.get("type"), {"binop", "constraint"}) &&
         is_one_of(node.get("op"), {"==", "!=", "<=", ">=", "<", ">"});
}

bool is_literal(const Value& node, bool value) {
  return node.is_dict() && is_text(node.get("type"), "boolean_literal") && node.get("value") == Value(value);
}

class Selection {
 public:
  explicit Selection(const Value& tree) {
    for (const Value& decl : tree.at("declarations").items()) {
      if (is_one_of(decl.get("type"), {"dvar", "dvar_indexed"}) && is_text(decl.get("var_type"), "boolean"))
        booleans_.insert(decl.at("name").as_str());
    }
  }

  // What the solver-API generator of this build cannot write exactly in this statement, or "".
  std::string statement_gap(const Value& statement) const {
    const Value type = statement.get("type");
    if (is_text(type, "forall_constraint")) {
      if (const Value* body = statement.find("constraint")) return statement_gap(*body);
      for (const Value& inner : statement.at("constraints").items()) {
        if (std::string gap = statement_gap(inner); !gap.empty()) return gap;
      }
      return "";
    }
    if (is_text(type, "implication_constraint")) return "an implication (logic linearisation)";
    if (!is_text(type, "constraint")) return "a " + host::str(type) + " statement (not written by this generator)";
    const Value left = unwrapped(statement.get("left"));
    const Value right = unwrapped(statement.get("right"));
    if (is_literal(left, false) || is_literal(right, false) ||
        ((is_literal(left, true) || is_literal(right, true)) && !is_relation(left) && !is_relation(right))) {
      return "and/or/not as a statement, or a truth equated with false (logic linearisation)";
    }
    if ((is_relation(left) || is_relation(right)) && !truth_is_tied_to_a_boolean(statement, left, right)) {
      return "a comparison's truth related to something other than a boolean variable (logic "
             "linearisation)";
    }
    if (holds_connective(statement)) return "a connective or implication inside a statement (logic linearisation)";
    if (holds_equality_truth(statement.get("left")) || holds_equality_truth(statement.get("right"))) {
      return "the truth of an equality or '!=' inside an expression (logic linearisation)";
    }
    return "";
  }

 private:
  static Value variable_name(const Value& node) {
    const Value type = node.is_dict() ? node.get("type") : Value();
    return is_text(type, "name") ? node.get("value") : is_text(type, "indexed_name") ? node.get("name") : Value();
  }

  static bool is_variable(const Value& node) { return variable_name(node).is_str(); }

  bool is_boolean_variable(const Value& node) const {
    const Value name = variable_name(node);
    return name.is_str() && booleans_.count(name.as_str());
  }

  // (comparison) == true; a boolean variable related by ==, <= or >= to a comparison; a
  // variable equal to a count of true comparisons reaching a number.
  bool truth_is_tied_to_a_boolean(const Value& statement, const Value& left, const Value& right) const {
    const Value op = statement.get("op");
    if (is_text(op, "==") && (is_literal(left, true) || is_literal(right, true))) return true;
    if (!is_one_of(op, {"==", "<=", ">="})) return false;
    if ((is_relation(right) && is_boolean_variable(statement.get("left"))) ||
        (is_relation(left) && is_boolean_variable(statement.get("right")))) {
      return true;
    }
    const Value count = unwrapped(right.get("left"));
    return is_text(op, "==") && is_variable(statement.get("left")) && is_one_of(right.get("op"), {">=", ">"}) &&
           is_text(right.get("right").get("type"), "number") && is_text(count.get("type"), "sum") &&
           is_relation(unwrapped(count.get("expression")));
  }

  // An equality or "!=" whose truth is counted, weighted or tied: its exact encoding belongs to
  // the logic linearisation. Filters and conditions are over data and are written as they stand.
  static bool holds_equality_truth(const Value& node) {
    if (node.is_sequence()) {
      for (const Value& item : node.items())
        if (holds_equality_truth(item)) return true;
      return false;
    }
    if (!node.is_dict()) return false;
    if (is_relation(node) && is_one_of(node.get("op"), {"==", "!="})) return true;
    for (const auto& entry : node.as_dict()) {
      if (is_one_of(entry.key, {"index_constraint", "condition"})) continue;
      if (holds_equality_truth(entry.value)) return true;
    }
    return false;
  }

  // A truth built with !, &&, || or => anywhere in the statement.
  static bool holds_connective(const Value& node) {
    if (node.is_sequence()) {
      for (const Value& item : node.items())
        if (holds_connective(item)) return true;
      return false;
    }
    if (!node.is_dict()) return false;
    if (is_one_of(node.get("type"), {"not", "and", "or", "implies"})) return true;
    for (const auto& entry : node.as_dict()) {
      if (holds_connective(entry.value)) return true;
    }
    return false;
  }

  std::set<std::string> booleans_;
};

}  // namespace

std::string solver_api_gap(const Value& tree) {
  const Selection selection(tree);
  for (const Value& statement : tree.at("constraints").items()) {
    if (std::string gap = selection.statement_gap(statement); !gap.empty()) return gap;
  }
  return "";
}

}  // namespace zolmo::exactness
