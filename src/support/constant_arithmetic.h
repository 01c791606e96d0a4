// The arithmetic of values known while a script is written (numbers of the model and its
// data, loop values, bounds): one definition that the checker, both generators, bound
// inference and bound estimation all call, so that a constant comes out the same number
// wherever it is folded. It is the host's arithmetic, the one the generated scripts run:
// ints (bools count as ints) stay ints under + - * and unary minus, with OverflowError
// beyond 64 bits instead of a wrap; a float operand makes a float; `/` divides as floats
// (7 / 2 is 3.5) and `//` is the integer quotient rounded down (-7 // 2 is -4).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/value.h"

namespace zolmo::constant_arithmetic {

// Each raises TypeError for an operand that is no number, ZeroDivisionError for a zero
// divisor.
host::Value add(const host::Value& a, const host::Value& b);
host::Value subtract(const host::Value& a, const host::Value& b);
host::Value multiply(const host::Value& a, const host::Value& b);
host::Value divide(const host::Value& a, const host::Value& b);
host::Value quotient(const host::Value& a, const host::Value& b);
host::Value negate(const host::Value& a);

// `a op b` for op one of + - * / //; nullopt for any other operator, which each caller
// refuses in its own words.
std::optional<host::Value> apply(std::string_view op, const host::Value& a, const host::Value& b);

// `left op right` for op one of == != < <= > >=, as the host compares: numbers by value
// (1 == 1.0 == True), texts by code points, tuples field by field. TypeError for two values
// that cannot be ordered (a number and a text), ValueError for any other operator.
bool compare(const host::Value& left, std::string_view op, const host::Value& right);
// The same between two floats, the form in which the generators hold constants they have
// already read as numbers.
bool compare(double left, std::string_view op, double right);

// The tie rule of minl and maxl: a later argument takes the place of the best so far only
// when it is strictly smaller (or larger), so of equal values the first stays
// (minl(1, 1.0) is the int 1).
enum class Extreme { Smallest, Largest };
bool replaces(const host::Value& candidate, const host::Value& best, Extreme which);
bool replaces(double candidate, double best, Extreme which);

// The one wording of a zero divisor, naming the division as the model writes it.
std::string division_by_zero_message(std::string_view division);

}  // namespace zolmo::constant_arithmetic
