// json.dumps and json.loads as the host writes and reads JSON.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "host/value.h"

namespace zolmo::host {

struct JsonOptions {
  int indent = -1;             // -1: one line with ", " and ": " separators
  bool sort_keys = false;
  bool ensure_ascii = true;    // non-ASCII as \uXXXX (surrogate pairs above the BMP)
  bool allow_nan = true;       // NaN, Infinity, -Infinity; ValueError when false
  // Values JSON cannot hold are written as their str(). Every Value kind is one JSON can
  // hold (dict keys are not values here, as in the host), so this changes no output.
  bool default_str = false;
};

// Tuples are written as arrays; keys that are numbers, booleans or None become text as
// the host converts them. TypeError for values JSON cannot hold unless default_str.
std::string json_dumps(const Value& v, const JsonOptions& options = {});

// A dict written from its entries as they are asked for, for a dict too large to build
// first (a large solution by column name): the dict whose identity is `in_place_of` is
// written as if it held these `count` entries, keys that are texts given in the order the
// dict would keep them (with sort_keys, the order of the texts, all different). Streamed,
// a large count has `key` and `value` called from several threads at once, so the values
// given must share no container or text with any other (numbers, None, texts of their own).
struct JsonEntries {
  const void* in_place_of = nullptr;
  std::size_t count = 0;
  std::function<std::string_view(std::size_t)> key;
  std::function<Value(std::size_t)> value;
};
std::string json_dumps(const Value& v, const JsonOptions& options, const JsonEntries& in_place);
// The same text handed to `write` in pieces as it is made, so that a report of a hundred
// megabytes is never held whole: the given entries' text goes out a megabyte at a time.
// What `write` was given before an exception stays given.
void json_dumps_streamed(const Value& v, const JsonOptions& options, const JsonEntries& in_place,
                         const std::function<void(std::string_view)>& write);
// ValueError with the host's message form on malformed input. Objects become dicts in
// document order (a repeated key keeps its first position and takes the last value).
// OverflowError for an integer beyond 64 bits.
Value json_loads(std::string_view text);

}  // namespace zolmo::host
