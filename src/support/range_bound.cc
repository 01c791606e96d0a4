/*
 * Computes the number a range's end stands for by one recursive walk, evaluate(), over its
 * expression. A Reading passed down unchanged through the walk decides how literals and names are
 * taken and what `/` means; value(), integer() and known_value() use Host, dependent_integer()
 * uses Whole. Names are resolved only through the caller's lookup. Nodes that cannot be read,
 * values that are no numbers and zero divisors end in a SemanticError that quotes the model's
 * text, while an overflow passes through as the host raises it.
 */
#include "support/range_bound.h"

#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"
#include "support/constant_arithmetic.h"
#include "support/construct_table.h"
#include "support/fault_report.h"
#include "support/model_tree.h"
#include "support/model_text.h"

namespace zolmo::range_bound {

using host::Value;

namespace {

using tree::NodeKind;

// Being noreturn, it lets callers go on without a return, as number_of_name() does when it uses
// `found` after the test.
[[noreturn]] void unsupported(const Value& node) {
  throw SemanticError(Value(constructs::hinted_refusal_message(constructs::Refusal::BoundUnsupported, text(node))));
}

// How a bound's numbers combine: as the host computes (a ground bound, checked to come out
// whole), or as whole numbers throughout (a bound that reads an iterator).
enum class Reading { Host, Whole };

// Declared ahead because extreme() and evaluate() call each other.
Value evaluate(const Value& node, const NameLookup& names, Reading reading);

// A number as the reading takes it: unchanged, or its whole part.
Value read_number(const Value& v, Reading reading) {
  // Under Host a float is kept and any other number becomes a plain integer.
  return reading == Reading::Whole ? Value(host::to_int(v)) : v.is_float() ? v : Value(v.as_int());
}

Value number_of_name(const Value& node, const NameLookup& names, Reading reading) {
  const Value name = tree::Name(node).name();
  // A name that is no text is treated like one the lookup does not know. A known name with a value
  // such as 'a' gets its own message below.
  std::optional<Value> found = name.is_str() ? names(name.as_str()) : std::nullopt;
  if (!found) unsupported(node);
  if (!found->is_number()) {
    throw SemanticError(Value("Range bounds must be numbers: '" + host::str(name) + "' is " + host::repr(*found)));
  }
  return read_number(*found, reading);
}

Value arithmetic(const Value& node, const Value& left, const Value& right, Reading reading) {
  const Value op = tree::Binary(node).op();
  const std::string symbol = op.is_str() ? op.as_str() : std::string();
  // Tested before `/` is turned into `//`, so a `//` in the node itself is refused like `%`.
  if (symbol != "+" && symbol != "-" && symbol != "*" && symbol != "/") unsupported(node);
  try {
    // For 7 and 2 the Host reading gives 3.5 and the Whole reading 3; for -7 and 2 they give -3.5
    // and -4.
    return *constant_arithmetic::apply(symbol == "/" && reading == Reading::Whole ? "//" : symbol, left, right);
  } catch (const host::ZeroDivisionError&) {
    throw SemanticError(
        Value(with_hint(constant_arithmetic::division_by_zero_message(text(node)), Hint::DivisionByZero)));
  }
}

Value extreme(const Value& node, const NameLookup& names, constant_arithmetic::Extreme which, Reading reading) {
  const Value args = tree::Call(node).args();
  // An empty list has no extreme; refusing it here also guarantees that `best` is set at the end.
  if (!args.is_sequence() || args.items().empty()) unsupported(node);
  std::optional<Value> best;
  for (const Value& arg : args.items()) {
    Value v = evaluate(arg, names, reading);
    // A later value must win to replace the first, so maxl(4.0, 4) stays the float 4.0.
    if (!best || constant_arithmetic::replaces(v, *best, which)) best = std::move(v);
  }
  return *best;
}

Value evaluate(const Value& node, const NameLookup& names, Reading reading) {
  switch (tree::node_kind(node)) {
    case NodeKind::Number: {
      const Value v = tree::Literal(node).value();
      if (!v.is_number()) unsupported(node);
      return read_number(v, reading);
    }
    case NodeKind::Name:
      return number_of_name(node, names, reading);
    case NodeKind::Binop: {
      const tree::Binary binop(node);
      // Evaluated in its own statement because C++ leaves the order of arguments open; this way a
      // fault in the left operand is the one reported.
      const Value left = evaluate(binop.left(), names, reading);
      return arithmetic(node, left, evaluate(binop.right(), names, reading), reading);
    }
    case NodeKind::Uminus:
      // The operand is complete before its sign changes: in the Whole reading -(7 / 2) is -3,
      // while (-7) / 2 is -4.
      return constant_arithmetic::negate(evaluate(tree::Unary(node).operand(), names, reading));
    case NodeKind::ParenthesizedExpression:
      return evaluate(tree::Parenthesized(node).inner(), names, reading);
    case NodeKind::Minl:
      return extreme(node, names, constant_arithmetic::Extreme::Smallest, reading);
    case NodeKind::Maxl:
      return extreme(node, names, constant_arithmetic::Extreme::Largest, reading);
    default:
      unsupported(node);
  }
}

// Whether the lookup knows every name that value() would read in `node`.
bool names_known(const Value& node, const NameLookup& names) {
  switch (tree::node_kind(node)) {
    case NodeKind::Name: {
      const Value name = tree::Name(node).name();
      return name.is_str() && names(name.as_str()).has_value();
    }
    case NodeKind::Binop:
      return names_known(tree::Binary(node).left(), names) && names_known(tree::Binary(node).right(), names);
    case NodeKind::Uminus:
      return names_known(tree::Unary(node).operand(), names);
    case NodeKind::ParenthesizedExpression:
      return names_known(tree::Parenthesized(node).inner(), names);
    case NodeKind::Minl:
    case NodeKind::Maxl: {
      const Value args = tree::Call(node).args();
      if (!args.is_sequence()) return true;
      for (const Value& arg : args.items())
        if (!names_known(arg, names)) return false;
      return true;
    }
    // Other nodes count as known, so an unsupported one is reported by value() at once and not put
    // off as unknown.
    default:
      return true;
  }
}

}  // namespace

// The lookup is asked twice for a name, here and in value(), so it must give the same answer both
// times.
std::optional<Value> known_value(const Value& node, const NameLookup& names) {
  if (!names_known(node, names)) return std::nullopt;
  return value(node, names);
}

Value value(const Value& node, const NameLookup& names) { return evaluate(node, names, Reading::Host); }

std::int64_t integer(const Value& node, const NameLookup& names) {
  const Value v = value(node, names);
  if (v.is_integral()) return v.as_int();
  // A float with a whole value is accepted: 8 / 2 gives 4.0 and so 4, while 7 / 2 gives 3.5 and is
  // refused.
  if (std::optional<std::int64_t> whole = host::integral_value(v.as_float())) return *whole;
  throw SemanticError(Value(
      constructs::hinted_refusal_message(constructs::Refusal::BoundNotInteger, text(node) + " is " + host::repr(v))));
}

std::int64_t dependent_integer(const Value& node, const NameLookup& names) {
  // No test for a fraction is needed: numbers are cut on reading and the operators keep them
  // whole. n * 3 / 2 with n = 7 is 21 // 2, which is 10.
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
