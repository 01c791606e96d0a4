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

// How a bound's numbers combine: as the host computes (a ground bound, checked to come out
// whole), or as whole numbers throughout (a bound that reads an iterator).
enum class Reading { Host, Whole };

Value evaluate(const Value& node, const NameLookup& names, Reading reading);

// A number as the reading takes it: unchanged, or its whole part.
Value read_number(const Value& v, Reading reading) {
  return reading == Reading::Whole ? Value(host::to_int(v)) : v.is_float() ? v : Value(v.as_int());
}

Value number_of_name(const Value& node, const NameLookup& names, Reading reading) {
  const Value name = node.get("value");
  std::optional<Value> found = name.is_str() ? names(name.as_str()) : std::nullopt;
  if (!found) unsupported(node);
  if (!found->is_number()) {
    throw SemanticError(Value("Range bounds must be numbers: '" + host::str(name) + "' is " + host::repr(*found)));
  }
  return read_number(*found, reading);
}

Value arithmetic(const Value& node, const Value& left, const Value& right, Reading reading) {
  const Value op = node.get("op");
  const std::string symbol = op.is_str() ? op.as_str() : std::string();
  if (symbol != "+" && symbol != "-" && symbol != "*" && symbol != "/") unsupported(node);
  try {
    return *constant_arithmetic::apply(symbol == "/" && reading == Reading::Whole ? "//" : symbol, left, right);
  } catch (const host::ZeroDivisionError&) {
    throw SemanticError(
        Value(with_hint(constant_arithmetic::division_by_zero_message(text(node)), Hint::DivisionByZero)));
  }
}

Value extreme(const Value& node, const NameLookup& names, constant_arithmetic::Extreme which, Reading reading) {
  const Value args = node.get("args");
  if (!args.is_sequence() || args.items().empty()) unsupported(node);
  std::optional<Value> best;
  for (const Value& arg : args.items()) {
    Value v = evaluate(arg, names, reading);
    if (!best || constant_arithmetic::replaces(v, *best, which)) best = std::move(v);
  }
  return *best;
}

Value evaluate(const Value& node, const NameLookup& names, Reading reading) {
  const std::string kind = kind_of(node);
  if (kind == "number") {
    const Value v = node.get("value");
    if (!v.is_number()) unsupported(node);
    return read_number(v, reading);
  }
  if (kind == "name") return number_of_name(node, names, reading);
  if (kind == "binop") {
    const Value left = evaluate(node.get("left"), names, reading);
    return arithmetic(node, left, evaluate(node.get("right"), names, reading), reading);
  }
  if (kind == "uminus") return constant_arithmetic::negate(evaluate(node.get("value"), names, reading));
  if (kind == "parenthesized_expression") return evaluate(node.get("expression"), names, reading);
  if (kind == "minl") return extreme(node, names, constant_arithmetic::Extreme::Smallest, reading);
  if (kind == "maxl") return extreme(node, names, constant_arithmetic::Extreme::Largest, reading);
  unsupported(node);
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

Value value(const Value& node, const NameLookup& names) { return evaluate(node, names, Reading::Host); }

std::int64_t integer(const Value& node, const NameLookup& names) {
  const Value v = value(node, names);
  if (v.is_integral()) return v.as_int();
  if (std::optional<std::int64_t> whole = host::integral_value(v.as_float())) return *whole;
  throw SemanticError(Value(
      constructs::hinted_refusal_message(constructs::Refusal::BoundNotInteger, text(node) + " is " + host::repr(v))));
}

std::int64_t dependent_integer(const Value& node, const NameLookup& names) {
  return evaluate(node, names, Reading::Whole).as_int();
}

std::string text(const Value& node) {
  try {
    return model_text::expression_text(node);
  } catch (const host::Exception&) {
    return host::str(node);
  }
}

}  // namespace zolmo::range_bound
