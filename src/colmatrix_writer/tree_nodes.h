// Model-tree records as the generator's units all read and write them: shape tests (whether
// a value is a given text, what kind of record a node is, the node inside its parentheses)
// and the records the dispatcher rewrites statements into. A value of an unexpected kind (a
// missing key reads as None) simply fails a test; only require_dict raises.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "colmatrix_writer/build_records.h"
#include "host/errors.h"
#include "host/text.h"
#include "support/fault_report.h"
#include "support/tree_shapes.h"

namespace zolmo {

// TypeError "Argument '<argument>' must be [None or ]a dict, got <kind>" unless `value` is a
// record (or, with `none_allowed`, None).
inline void require_dict(const Value& value, const char* argument, bool none_allowed = false) {
  if (value.is_dict() || (none_allowed && value.is_none())) return;
  throw host::TypeError(std::string("Argument '") + argument + "' must be " + (none_allowed ? "None or " : "") +
                        "a dict, got " + host::kind_name(value));
}

// A "number" record whose value equals `value` (1 and 1.0 alike).
inline bool is_number_node(const Value& v, const Value& value) {
  return tree::has_kind(v, tree::NodeKind::Number) && tree::Literal(v).value() == value;
}

// A "boolean_literal" whose value is the truth value `value` itself (1 does not count).
inline bool is_boolean_literal(const Value& v, bool value) {
  if (!tree::has_kind(v, tree::NodeKind::BooleanLiteral)) return false;
  const Value literal = tree::Literal(v).value();
  return literal.is_bool() && literal.as_bool() == value;
}

// A "number" record whose value is 0 or 1 (a bool value counts, as in the host).
inline bool is_number_01(const Value& v) {
  if (!tree::has_kind(v, tree::NodeKind::Number)) return false;
  const Value value = tree::Literal(v).value();
  return value == Value(0) || value == Value(1);
}

// A set stored in the data as {"elements": [...]} stands for its elements; any other value
// stands for itself.
inline Value stored_set_members(const Value& stored) {
  return stored.is_dict() && tree::TupleMember(stored).has_elements() ? tree::TupleMember(stored).elements() : stored;
}

// The operators of a comparison, "!=" aside.
inline bool is_comparison_op(const Value& op) { return is_one_of(op, {">=", "<=", "==", ">", "<"}); }

// A comparison that is a truth value: a "binop" with a comparison operator and the
// "sem_type" "boolean".
inline bool is_boolean_comparison(const Value& v) {
  if (!tree::has_kind(v, tree::NodeKind::Binop)) return false;
  const tree::Binary comparison(v);
  return is_comparison_op(comparison.op()) && comparison.is_boolean_typed();
}

// A comparison, a connective or a negation (in parentheses or not): a truth value.
inline bool is_truth_valued_node(const Value& node) {
  const Value inner = unwrap_parens(node);
  const tree::NodeKind kind = tree::node_kind(inner);
  if (kind == tree::NodeKind::Binop) return tree::Node(inner).is_boolean_typed();
  return tree::is_any(kind, {tree::NodeKind::Not, tree::NodeKind::And, tree::NodeKind::Or, tree::NodeKind::Implies});
}

// The operator of the comparison that holds exactly when `left op right` fails (the opposite
// of <= is >); None for an operator that compares nothing.
inline Value opposite_comparison_op(const Value& op) {
  static constexpr std::pair<std::string_view, std::string_view> kOpposite[] = {
      {"<=", ">"}, {">=", "<"}, {"<", ">="}, {">", "<="}, {"==", "!="}, {"!=", "=="}};
  for (const auto& [from, to] : kOpposite)
    if (is_text(op, from)) return Value(to);
  return Value();
}

// The statement `left op right`.
inline Value constraint_node(const Value& op, const Value& left, const Value& right) {
  return Value::dict({{"type", "constraint"}, {"op", op}, {"left", left}, {"right", right}});
}

inline Value boolean_literal(bool value) {
  return Value::dict({{"type", "boolean_literal"}, {"value", value}, {"sem_type", "boolean"}});
}

// The line a statement, declaration or objective record was written on; None for records
// the generator makes itself.
inline Value lineno_of(const Value& record) { return record.is_dict() ? tree::Node(record).lineno() : Value(); }

// Runs `step` on behalf of `record`: a fault of the model raised without a line gets the
// record's line, so the user learns where it is; one that names a place in the data keeps
// it beside the line. An integer overflow of the model's own arithmetic (an index or a range
// at the edge of 64 bits) is such a fault too.
template <class Step>
decltype(auto) at_line_of(const Value& record, Step&& step) {
  try {
    return step();
  } catch (const SemanticError& fault) {
    const Value line = lineno_of(record);
    if (fault.model_line().truthy() || !line.truthy()) throw;
    if (fault.data_place()) throw SemanticError(Value(fault.message()), line, *fault.data_place());
    throw SemanticError(Value(fault.message()), line);
  } catch (const host::OverflowError& overflow) {
    throw SemanticError(Value("Integer out of range: " + std::string(overflow.what()) +
                              ". Hint: keep index and range arithmetic within the 64-bit integer range "
                              "-9223372036854775808..9223372036854775807."),
                        lineno_of(record));
  }
}

}  // namespace zolmo
