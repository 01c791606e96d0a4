// Number spelling shared by int() and float() of text, the literal reader and the JSON
// reader, so that all of them round and overflow alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zolmo::host::number_text {

// Copies `text` without its underscores; false when an underscore does not stand between
// two ASCII digits (the only place the host allows one).
bool remove_underscores(std::string_view text, std::string& out);
// True for ASCII digits with an optional point and an optional exponent ("12", "1.5e-3",
// ".5", "5."), with at least one digit before the exponent; no sign.
bool is_decimal_float(std::string_view text) noexcept;
// The double nearest to an is_decimal_float() text; inf beyond the largest double and 0.0
// below the smallest, as the host reads them.
double decimal_to_double(std::string_view text) noexcept;
// ASCII digits as an int, negated when `negative`; OverflowError beyond 64 bits.
std::int64_t decimal_to_int(std::string_view digits, bool negative);

}  // namespace zolmo::host::number_text
