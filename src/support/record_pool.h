// Members of a named set, usually a set of tuples, from the data or else from the set's
// declaration, with nested lists and tuple records turned into tuples so that members
// compare and hash as keys.
#pragma once

#include "host/value.h"

namespace zolmo {

struct TupleSetHelper {
  // A new list of members; the stored value itself when the data holds a value that is not
  // a map, list or tuple; a new empty list when nothing supplies the set.
  static host::Value get_tuple_set(const host::Value& set_name, const host::Value& ast,
                                   const host::Value& data_dict);
  static host::Value _to_tuple_recursive(const host::Value& val);
};

}  // namespace zolmo
