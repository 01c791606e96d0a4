// How a parameter's data that does not fit its declared dimensions is reported: one wording
// for the front end, which checks the data before generation, and for both generators,
// which check what reaches them by other roads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "host/value.h"

namespace zolmo::data_shape {

// A list of the wrong length for a parameter of one dimension, over a range (its name, or
// lo..hi when the declaration writes it): "Parameter 'p' has 3 items but declared range 'R'
// expects 4."
std::string range_length_message(const std::string& name, std::int64_t items, const std::string& range,
                                 std::int64_t expected);
// The same over a set: "Parameter 'p' has 3 items but declared set 'S' has 4 elements."
std::string set_length_message(const std::string& name, std::int64_t items, const std::string& set,
                               std::int64_t members);
// A list of the wrong length at `dimension` (from 1) of a parameter of several dimensions:
// "Parameter 'p' data length 2 does not match declared dimension 'R' of length 3 at
// dimension 2."
std::string dimension_length_message(const std::string& name, std::int64_t length, const std::string& dimension,
                                     std::int64_t expected, std::int64_t dimension_number);
// A list or a map for a key of a map over one named set or range:
// "Parameter 'cost' declared as 1-D over 'Cities' expects scalar values per key, but data
// provides an array for key 'Rome'. Use scalar values (e.g., 2.0), not [2.0]."
std::string scalar_per_key_message(const std::string& name, const std::string& dimension, const host::Value& key);
// A single value expected where the data holds a list or a map:
// "Parameter 'p' expects a single value for index ['a'], but data provides [1, 2]."
std::string single_value_message(const std::string& name, const host::Items& index, const host::Value& given);
// A single value where `remaining` more dimensions are declared, at `dimension` (from 1):
// "Parameter 'p' expected a 2D array, got scalar at dimension 1."
std::string scalar_for_array_message(const std::string& name, std::int64_t remaining, std::int64_t dimension_number);
// A map that leaves out an index of the declared dimensions, one value per dimension:
// "Parameter 'd' has no value for index [2]. Hint: ..."
std::string missing_entry_message(const std::string& name, const host::Items& index);

// How many dimensions a key of a map indexes, from the dimension the map is keyed by on
// (`remaining` of them from there): a tuple of two or more fields that is no member of that
// dimension (`member_here` tells, asked only then) indexes one dimension per field where
// there are as many; any other key, a one-field tuple too, indexes that dimension alone.
// Whether each field is a member of the dimension it indexes is the checker's to refuse.
std::size_t key_span(const host::Value& key, std::size_t remaining, const std::function<bool()>& member_here);

}  // namespace zolmo::data_shape
