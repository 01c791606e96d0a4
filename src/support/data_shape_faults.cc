#include "support/data_shape_faults.h"

#include "host/text.h"

namespace zolmo::data_shape {

std::string range_length_message(const std::string& name, std::int64_t items, const std::string& range,
                                 std::int64_t expected) {
  return "Parameter '" + name + "' has " + std::to_string(items) + " items but declared range '" + range +
         "' expects " + std::to_string(expected) + ".";
}

std::string set_length_message(const std::string& name, std::int64_t items, const std::string& set,
                               std::int64_t members) {
  return "Parameter '" + name + "' has " + std::to_string(items) + " items but declared set '" + set + "' has " +
         std::to_string(members) + " elements.";
}

std::string dimension_length_message(const std::string& name, std::int64_t length, const std::string& dimension,
                                     std::int64_t expected, std::int64_t dimension_number) {
  return "Parameter '" + name + "' data length " + std::to_string(length) + " does not match declared dimension '" +
         dimension + "' of length " + std::to_string(expected) + " at dimension " + std::to_string(dimension_number) +
         ".";
}

std::string scalar_per_key_message(const std::string& name, const std::string& dimension, const host::Value& key) {
  return "Parameter '" + name + "' declared as 1-D over '" + dimension +
         "' expects scalar values per key, but data provides an array for key " + host::repr(key) +
         ". Use scalar values (e.g., 2.0), not [2.0].";
}

std::string single_value_message(const std::string& name, const host::Items& index, const host::Value& given) {
  return "Parameter '" + name + "' expects a single value for index " + host::repr(host::Value::list(index)) +
         ", but data provides " + host::repr(given) + ".";
}

std::string scalar_for_array_message(const std::string& name, std::int64_t remaining, std::int64_t dimension_number) {
  return "Parameter '" + name + "' expected a " + std::to_string(remaining) + "D array, got scalar at dimension " +
         std::to_string(dimension_number) + ".";
}

std::string missing_entry_message(const std::string& name, const host::Items& index) {
  return "Parameter '" + name + "' has no value for index " + host::repr(host::Value::list(index)) +
         ". Hint: give the parameter's data an entry for every member of its index sets.";
}

std::size_t key_span(const host::Value& key, std::size_t remaining, const std::function<bool()>& member_here) {
  if (!key.is_tuple()) return 1;
  const std::size_t fields = key.items().size();
  if (fields < 2 || fields > remaining || member_here()) return 1;
  return fields;
}

}  // namespace zolmo::data_shape
