// The edge between the protocol's JSON documents and the host values the tools speak. Only
// the protocol's own units include this header: nlohmann-json is heavy to compile.
#pragma once

#include <nlohmann/json.hpp>

#include "host/value.h"

namespace zolmo::mcp {

// Objects keep their members in document order, as host dicts do.
using Json = nlohmann::ordered_json;

// null, booleans, numbers, text, arrays as lists and objects as dicts. RuntimeError for a
// document nested deeper than the host's JSON reader takes (deeper ones would exhaust the
// stack); OverflowError for an integer beyond 64 bits.
host::Value to_value(const Json& json);

// Tuples and lists as arrays; dict keys that are numbers, booleans or None become the text
// json.dumps writes for them, other keys are a TypeError as there. Floats that are not
// finite are written as null.
Json to_json(const host::Value& value);

}  // namespace zolmo::mcp
