#include "support/range_bound.h"

#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"
#include "support/construct_table.h"
#include "support/fault_report.h"
#include "support/model_text.h"

namespace zolmo::range_bound {

using host::Value;

namespace {

std::string kind_of(const Value& node) {
  const Value type = node.is_dict() ? node.get("type") : Value();
  return type.is_str() ? type.as_str() : std::string();
}

[[noreturn]] void unsupported(const Value& node) {
  throw SemanticError(Value(constructs::refusal_message(constructs::Refusal::BoundUnsupported, text(node))));
}

Value number_of_name(const Value& node, const NameLookup& names) {
  const Value name = node.get("value");
  std::optional<Value> found = name.is_str() ? names(name.as_str()) : std::nullopt;
  if (!found) unsupported(node);
  if (!found->is_number()) {
    throw SemanticError(Value("Range bounds must be numbers: '" + host::str(name) + "' is " + host::repr(*found)));
  }
  return *found;
}

Value arithmetic(const Value& node, const Value& left, const Value& right) {
  const Value op = node.get("op");
  const std::string symbol = op.is_str() ? op.as_str() : std::string();
  if (symbol == "/") {
    if (right.as_number() == 0.0) throw SemanticError(Value("Division by zero in range bound: " + text(node)));
    return Value(left.as_number() / right.as_number());
  }
  if (left.is_integral() && right.is_integral()) {
    if (symbol == "+") return Value(host::checked_add(left.as_int(), right.as_int()));
    if (symbol == "-") return Value(host::checked_sub(left.as_int(), right.as_int()));
    if (symbol == "*") return Value(host::checked_mul(left.as_int(), right.as_int()));
  } else {
    if (symbol == "+") return Value(left.as_number() + right.as_number());
    if (symbol == "-") return Value(left.as_number() - right.as_number());
    if (symbol == "*") return Value(left.as_number() * right.as_number());
  }
  unsupported(node);
}

Value negated(const Value& v) {
  if (v.is_float()) return Value(-v.as_float());
  return Value(host::checked_neg(v.as_int()));
}

Value extreme(const Value& node, const NameLookup& names, bool largest) {
  const Value args = node.get("args");
  if (!args.is_sequence() || args.items().empty()) unsupported(node);
  std::optional<Value> best;
  for (const Value& arg : args.items()) {
    Value v = value(arg, names);
    if (!best || (largest ? host::less_than(*best, v) : host::less_than(v, *best))) best = std::move(v);
  }
  return *best;
}

// Whether the lookup knows every name that value() would read in `node`.
bool names_known(const Value& node, const NameLookup& names) {
  const std::string kind = kind_of(node);
  if (kind == "name") {
    const Value name = node.get("value");
    return name.is_str() && names(name.as_str()).has_value();
  }
  if (kind == "binop") return names_known(node.get("left"), names) && names_known(node.get("right"), names);
  if (kind == "uminus") return names_known(node.get("value"), names);
  if (kind == "parenthesized_expression") return names_known(node.get("expression"), names);
  if (kind == "minl" || kind == "maxl") {
    const Value args = node.get("args");
    if (!args.is_sequence()) return true;
    for (const Value& arg : args.items())
      if (!names_known(arg, names)) return false;
  }
  return true;
}

}  // namespace

std::optional<Value> known_value(const Value& node, const NameLookup& names) {
  if (!names_known(node, names)) return std::nullopt;
  return value(node, names);
}

Value value(const Value& node, const NameLookup& names) {
  const std::string kind = kind_of(node);
  if (kind == "number") {
    const Value v = node.get("value");
    if (!v.is_number()) unsupported(node);
    return v.is_float() ? v : Value(v.as_int());
  }
  if (kind == "name") return number_of_name(node, names);
  if (kind == "binop") {
    const Value left = value(node.get("left"), names);
    return arithmetic(node, left, value(node.get("right"), names));
  }
  if (kind == "uminus") return negated(value(node.get("value"), names));
  if (kind == "parenthesized_expression") return value(node.get("expression"), names);
  if (kind == "minl" || kind == "maxl") return extreme(node, names, kind == "maxl");
  unsupported(node);
}

std::int64_t integer(const Value& node, const NameLookup& names) {
  const Value v = value(node, names);
  if (v.is_integral()) return v.as_int();
  if (std::optional<std::int64_t> whole = host::integral_value(v.as_float())) return *whole;
  throw SemanticError(
      Value(constructs::refusal_message(constructs::Refusal::BoundNotInteger, text(node) + " is " + host::repr(v))));
}

std::string text(const Value& node) {
  try {
    return model_text::expression_text(node);
  } catch (const host::Exception&) {
    return host::str(node);
  }
}

}  // namespace zolmo::range_bound
