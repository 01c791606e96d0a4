#include "support/solver_numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/text.h"
#include "support/fault_report.h"

namespace zolmo::solver_numbers {

namespace {

std::string number(double value) { return host::float_repr(value); }

// Ten significant digits: a separation found as the difference of two right-hand sides
// carries rounding noise that the message has no use for.
double without_noise(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return std::strtod(text, nullptr);
}

}  // namespace

std::string coefficient_warning(double value, std::string_view of) {
  const double magnitude = std::fabs(value);
  return "a coefficient of " + number(magnitude) + " in magnitude (of " + std::string(of) + ") is " +
         (magnitude < kSmallestCoefficient ? "below 1e-9, which the solver drops as zero"
                                           : "above 1e15, where the solver refuses the model as numerically unsound") +
         ". Scale the data so that the coefficients of a row stay between 1e-9 and 1e15.";
}

std::string big_m_warning(double big_m) {
  return "big-M " + number(big_m) + " is too large for the solver's tolerances: with its 0/1 column off by the " +
         "integrality tolerance of " + number(kIntegralityTolerance) + " the row it guards slips by " +
         number(big_m * kIntegralityTolerance) + ". Tighter bounds on the variables it is sized from make it smaller.";
}

bool slips_past_separation(double big_m, double separation) {
  // Relative slack: 10 * 1e-6 is 1e-5 only up to rounding, and reaches it all the same.
  return big_m < kSlippingBigM && big_m * kIntegralityTolerance >= separation * (1.0 - 1e-9);
}

std::string separation_warning(double big_m, double separation) {
  return "big-M " + number(big_m) + " is too large for the separation of " + number(without_noise(separation)) +
         " that its comparison keeps between holding and failing: with its 0/1 column off by the integrality "
         "tolerance of " + number(kIntegralityTolerance) + " the row it guards slips by " +
         number(big_m * kIntegralityTolerance) + ", and the comparison may be taken as holding where it fails or "
         "failing where it holds. Tighter bounds on the variables it is sized from make it smaller.";
}

bool infinite_to_the_solver(double value) { return std::isfinite(value) && std::fabs(value) >= kInfinite; }

std::string infinite_value_message(double value, std::string_view what) {
  // In magnitude: a generator may write a row with its sides moved, and its sign with them.
  return "Unsupported value: " + std::string(what) + " is " + number(std::fabs(value)) +
         " in magnitude, which the solver reads as infinite (1e20 or more). Hint: use a smaller value, or none "
         "where no bound is meant.";
}

std::string overflow_message(std::string_view what, double value) {
  return "Arithmetic overflow: " + std::string(what) + " is not finite (" + number(value) +
         "). Hint: scale the data or the expression so that every value and every product of values stays below "
         "about 1e308.";
}

void require_finite(double value, std::string_view what, const host::Value& line) {
  if (!std::isfinite(value)) throw SemanticError(host::Value(overflow_message(what, value)), line);
}

void require_not_infinite(double value, std::string_view what, const host::Value& line) {
  if (infinite_to_the_solver(value)) throw SemanticError(host::Value(infinite_value_message(value, what)), line);
}

}  // namespace zolmo::solver_numbers
