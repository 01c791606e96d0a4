// The numbers a model hands its solver, as HiGHS (the matrix scripts' solver) trusts them by
// its own default options, and the words both generators use when a number falls outside
// that trust: a warning that names the number, or a refusal of one the solver would read as
// infinite or that is not a number at all.
#pragma once

#include <cmath>
#include <string>
#include <string_view>

#include "host/value.h"

namespace zolmo::solver_numbers {

// An integer column within this of a whole number counts as whole (mip_feasibility_tolerance).
inline constexpr double kIntegralityTolerance = 1e-6;
// A nonzero coefficient of a row below this in magnitude is dropped as zero (small_matrix_value).
inline constexpr double kSmallestCoefficient = 1e-9;
// A coefficient of a row above this in magnitude makes the model an error (large_matrix_value).
inline constexpr double kLargestCoefficient = 1e15;
// A bound, a right-hand side or a cost of this magnitude or more is infinite (infinite_bound,
// infinite_cost): a finite value there would silently lose its meaning.
inline constexpr double kInfinite = 1e20;
// A big-M of this size or more lets the row it guards slip by a whole unit while its 0/1
// column is off by no more than the integrality tolerance.
inline constexpr double kSlippingBigM = 1.0 / kIntegralityTolerance;

// Whether a coefficient of a row lies where the solver stops trusting it: nonzero below
// kSmallestCoefficient or above kLargestCoefficient in magnitude. Asked of every nonzero.
inline bool untrusted_coefficient(double value) {
  const double magnitude = std::fabs(value);
  return (magnitude != 0.0 && magnitude < kSmallestCoefficient) || magnitude > kLargestCoefficient;
}

// The warning about such a coefficient, `of` naming what it multiplies ("x[2]"), without the
// line that the generator puts before it.
std::string coefficient_warning(double value, std::string_view of);

// The warning about a big-M of kSlippingBigM or more, without its line.
std::string big_m_warning(double big_m);

// Whether a big-M below kSlippingBigM on the 0/1 column of a truth still lets its row slip,
// while that column is off by no more than the integrality tolerance, by the separation the
// comparison keeps between holding and failing (1e-5 over continuous variables): the
// comparison may then read true where it fails, or false where it holds.
bool slips_past_separation(double big_m, double separation);

// The warning about such a big-M, without its line.
std::string separation_warning(double big_m, double separation);

// Whether a finite bound, right-hand side or cost is one the solver reads as infinite.
bool infinite_to_the_solver(double value);

// The refusal of such a value; `what` names it ("the upper bound of x", "the right-hand side
// of a constraint").
std::string infinite_value_message(double value, std::string_view what);

// The refusal of arithmetic that leaves the floating-point numbers; `what` names the value
// ("the coefficient of x in 1e+308 * 10 * x").
std::string overflow_message(std::string_view what, double value);

// SemanticError with overflow_message unless `value` is finite, on `line` when given.
void require_finite(double value, std::string_view what, const host::Value& line = host::Value());

// SemanticError with infinite_value_message when the solver reads `value` as infinite, on
// `line` when given.
void require_not_infinite(double value, std::string_view what, const host::Value& line = host::Value());

}  // namespace zolmo::solver_numbers
