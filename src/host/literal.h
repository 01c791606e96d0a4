// Reads the literal notation that repr() writes, as ast.literal_eval would: numbers (with
// unary minus and plus), text with escapes, True/False/None, tuples, lists, dicts, and
// parentheses ((5) is 5). Never evaluates anything else.
#pragma once

#include <string_view>

#include "host/value.h"

namespace zolmo::host {

// ValueError ("malformed node or string") for anything that is not a literal; as in the
// host, TypeError for an unhashable dict key. OverflowError for an int beyond 64 bits.
Value literal_eval(std::string_view text);

}  // namespace zolmo::host
