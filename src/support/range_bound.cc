#include "support/range_bound.h"

#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"
#include "support/constant_arithmetic.h"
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
  throw SemanticError(Value(constructs::hinted_refusal_message(constructs::Refusal::BoundUnsupported, text(node))));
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
  if (symbol != "+" && symbol != "-" && symbol != "*" && symbol != "/") unsupported(node);
  try {
    return *constant_arithmetic::apply(symbol, left, right);
  } catch (const host::ZeroDivisionError&) {
    throw SemanticError(
        Value(with_hint(constant_arithmetic::division_by_zero_message(text(node)), Hint::DivisionByZero)));
  }
}

Value extreme(const Value& node, const NameLookup& names, constant_arithmetic::Extreme which) {
  const Value args = node.get("args");
  if (!args.is_sequence() || args.items().empty()) unsupported(node);
  std::optional<Value> best;
  for (const Value& arg : args.items()) {
    Value v = value(arg, names);
    if (!best || constant_arithmetic::replaces(v, *best, which)) best = std::move(v);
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
  if (kind == "uminus") return constant_arithmetic::negate(value(node.get("value"), names));
  if (kind == "parenthesized_expression") return value(node.get("expression"), names);
  if (kind == "minl") return extreme(node, names, constant_arithmetic::Extreme::Smallest);
  if (kind == "maxl") return extreme(node, names, constant_arithmetic::Extreme::Largest);
  unsupported(node);
}

std::int64_t integer(const Value& node, const NameLookup& names) {
  const Value v = value(node, names);
  if (v.is_integral()) return v.as_int();
  if (std::optional<std::int64_t> whole = host::integral_value(v.as_float())) return *whole;
  throw SemanticError(Value(
      constructs::hinted_refusal_message(constructs::Refusal::BoundNotInteger, text(node) + " is " + host::repr(v))));
}

std::string text(const Value& node) {
  try {
    return model_text::expression_text(node);
  } catch (const host::Exception&) {
    return host::str(node);
  }
}

}  // namespace zolmo::range_bound
