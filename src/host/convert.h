// The host's numeric conversions and integer arithmetic: int() and float() of values and
// text, floor division, and 64-bit arithmetic that raises OverflowError instead of wrapping.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/value.h"

namespace zolmo::host {

// int(v): int unchanged, bool 0/1, float truncated toward zero (OverflowError for inf or
// out of range, ValueError for nan), text as parse_int; TypeError for anything else.
std::int64_t to_int(const Value& v);
// float(v): numbers converted, text as parse_float; TypeError for anything else.
double to_float(const Value& v);

// int(text): surrounding white space, one sign, digits with single underscores between
// digits; nullopt when the host would raise ValueError. OverflowError beyond 64 bits.
std::optional<std::int64_t> parse_int(std::string_view text);
// float(text): as parse_int plus fraction, exponent, inf/infinity/nan in any case.
std::optional<double> parse_float(std::string_view text);

std::int64_t checked_add(std::int64_t a, std::int64_t b);
std::int64_t checked_sub(std::int64_t a, std::int64_t b);
std::int64_t checked_mul(std::int64_t a, std::int64_t b);
std::int64_t checked_neg(std::int64_t a);
// a // b rounding toward minus infinity; ZeroDivisionError for b == 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b);
double floor_div(double a, double b);
std::int64_t floor_mod(std::int64_t a, std::int64_t b);

// Members of the inclusive range lo..hi, 0 when hi < lo. Exact for every pair but the whole
// 64-bit span, whose 2^64 members count as the largest 64-bit number.
std::uint64_t inclusive_range_length(std::int64_t lo, std::int64_t hi) noexcept;
// The same as a signed count, to compare with the length of a list: more members than the
// largest signed 64-bit number count as that number.
std::int64_t inclusive_range_count(std::int64_t lo, std::int64_t hi) noexcept;

// A whole-number float as int (-0.0 gives 0); nullopt when not integral or out of range.
std::optional<std::int64_t> integral_value(double d) noexcept;

// The host's `<` between two values (numbers with numbers, text with text, tuples and
// lists element-wise); TypeError for other pairs.
bool less_than(const Value& a, const Value& b);

}  // namespace zolmo::host
