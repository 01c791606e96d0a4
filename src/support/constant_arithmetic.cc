/*
 * Folds two host values into one, or orders them, checking kinds before any arithmetic. Each
 * binary operation refuses operands that are no numbers, then takes a checked integer path when
 * both are integral and a floating-point path otherwise, except division, which has only the
 * latter. The operator-text functions dispatch to these or to the host's equality and ordering,
 * and nothing is kept between calls.
 */
#include "support/constant_arithmetic.h"

#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"

namespace zolmo::constant_arithmetic {

using host::Value;

namespace {

// Has to run before as_int or as_number is asked of an operand. The error names both kinds even
// when one operand alone is at fault.
void require_numbers(const Value& a, const Value& b, std::string_view op) {
  if (!a.is_number() || !b.is_number())
    throw host::TypeError("unsupported operand type(s) for " + std::string(op) + ": '" + host::kind_name(a) +
                          "' and '" + host::kind_name(b) + "'");
}

// One float operand is enough to leave the integer path: 2 + 2.5 is added through as_number and
// gives 4.5.
bool both_integral(const Value& a, const Value& b) { return a.is_integral() && b.is_integral(); }

}  // namespace

Value add(const Value& a, const Value& b) {
  require_numbers(a, b, "+");
  if (both_integral(a, b)) return Value(host::checked_add(a.as_int(), b.as_int()));
  return Value(a.as_number() + b.as_number());
}

Value subtract(const Value& a, const Value& b) {
  require_numbers(a, b, "-");
  if (both_integral(a, b)) return Value(host::checked_sub(a.as_int(), b.as_int()));
  return Value(a.as_number() - b.as_number());
}

Value multiply(const Value& a, const Value& b) {
  require_numbers(a, b, "*");
  if (both_integral(a, b)) return Value(host::checked_mul(a.as_int(), b.as_int()));
  return Value(a.as_number() * b.as_number());
}

Value divide(const Value& a, const Value& b) {
  require_numbers(a, b, "/");
  // Compared as a float, so that 0, 0.0 and -0.0 all stop here; a C++ floating-point division
  // would go on to an infinity or a NaN.
  if (b.as_number() == 0.0) throw host::ZeroDivisionError("division by zero");
  return Value(a.as_number() / b.as_number());
}

Value quotient(const Value& a, const Value& b) {
  require_numbers(a, b, "//");
  // A zero divisor is left to host::floor_div on both paths.
  if (both_integral(a, b)) return Value(host::floor_div(a.as_int(), b.as_int()));
  return Value(host::floor_div(a.as_number(), b.as_number()));
}

Value negate(const Value& a) {
  // The negation is checked because the least 64-bit int has no positive counterpart.
  if (a.is_integral()) return Value(host::checked_neg(a.as_int()));
  if (a.is_float()) return Value(-a.as_float());
  throw host::TypeError("bad operand type for unary -: '" + std::string(host::kind_name(a)) + "'");
}

std::optional<Value> apply(std::string_view op, const Value& a, const Value& b) {
  if (op == "+") return add(a, b);
  if (op == "-") return subtract(a, b);
  if (op == "*") return multiply(a, b);
  if (op == "/") return divide(a, b);
  if (op == "//") return quotient(a, b);
  return std::nullopt;
}

bool compare(const Value& left, std::string_view op, const Value& right) {
  if (op == "==") return left == right;
  if (op == "!=") return left != right;
  if (op == "<") return host::less_than(left, right);
  if (op == ">") return host::less_than(right, left);
  // Equal values answer here without less_than, which is asked, and may raise, only for unequal
  // ones.
  if (op == "<=") return left == right || host::less_than(left, right);
  if (op == ">=") return left == right || host::less_than(right, left);
  throw host::ValueError("no comparison " + std::string(op));
}

// With a NaN on either side only != holds, by the C++ rules for floats.
bool compare(double left, std::string_view op, double right) {
  if (op == "==") return left == right;
  if (op == "!=") return left != right;
  if (op == "<") return left < right;
  if (op == ">") return left > right;
  if (op == "<=") return left <= right;
  if (op == ">=") return left >= right;
  throw host::ValueError("no comparison " + std::string(op));
}

bool replaces(const Value& candidate, const Value& best, Extreme which) {
  // Largest swaps the arguments instead of negating less_than, since a negation would let a later
  // equal value win.
  return which == Extreme::Smallest ? host::less_than(candidate, best) : host::less_than(best, candidate);
}

bool replaces(double candidate, double best, Extreme which) {
  return which == Extreme::Smallest ? candidate < best : candidate > best;
}

std::string division_by_zero_message(std::string_view division) {
  return "Division by zero in " + std::string(division);
}

}  // namespace zolmo::constant_arithmetic
