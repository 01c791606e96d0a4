// The one reading of a range's ends (`1..n`, `2..n/2`, `1..maxl(a, b)`), shared by the
// front end and both generators, so that a bound means the same number wherever it is read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/value.h"

namespace zolmo::range_bound {

// The value a bare name in a bound stands for (a parameter's value, an iterator's, the
// upper end of a named range); nullopt when the name stands for nothing here.
using NameLookup = std::function<std::optional<host::Value>(const std::string& name)>;

// The number a bound node denotes, with the host's arithmetic: integers stay integers under
// + - * and unary minus (OverflowError beyond 64 bits), `/` divides as floats (7 / 2 is 3.5),
// minl/maxl keep the first of equal values. Nodes: number, name, binop (+ - * /), uminus,
// parenthesized_expression, minl, maxl. Anything else, a name the lookup does not know or
// whose value is no number, and a zero divisor raise SemanticError (without a line).
host::Value value(const host::Value& node, const NameLookup& names);

// value() of a bound whose every name the lookup knows; nullopt when a name is unknown to it
// (an iterator of a loop that only a script runs), which leaves the bound to be read later.
std::optional<host::Value> known_value(const host::Value& node, const NameLookup& names);

// value() as a whole number: an integer, or a float without a fraction; a fraction
// ("Range bounds must be integer-valued: n / 2 is 3.5") raises SemanticError.
std::int64_t integer(const host::Value& node, const NameLookup& names);

// The integer a bound of a range that reads an earlier iterator stands for, read anew for
// each value of that iterator: each number it reads (a literal, a parameter, an iterator's
// value, a named range's upper end) counts as its whole part cut toward zero (2.5 is 2,
// -2.5 is -2) before any arithmetic, and `/` is the integer quotient rounded down (7 / 2 is
// 3, -7 / 2 is -4), so that every value of the iterator gives a whole number. The nodes, the
// names and the faults are value()'s; a number too large for 64 bits raises OverflowError.
std::int64_t dependent_integer(const host::Value& node, const NameLookup& names);

// The bound as the model writes it (`n / 2`), for messages.
std::string text(const host::Value& node);

}  // namespace zolmo::range_bound
