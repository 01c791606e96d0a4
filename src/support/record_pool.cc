#include "support/record_pool.h"

#include "host/errors.h"
#include "host/text.h"

namespace zolmo {

namespace {

host::Items converted_members(const host::Value& members) {
  host::Items out;
  for (const host::Value& member : host::iteration_items(members))
    out.push_back(TupleSetHelper::_to_tuple_recursive(member));
  return out;
}

// The members of a set record: its "elements", else its "value"; nullptr when it has neither.
const host::Value* member_source(const host::Value& record) {
  if (const host::Value* elements = record.find("elements")) return elements;
  return record.find("value");
}

bool is_set_declaration_type(const host::Value& type) {
  return type == host::Value("set") || type == host::Value("set_of_tuples") ||
         type == host::Value("set_of_tuples_external");
}

const host::Value& require_dict(const host::Value& v, const char* what) {
  if (!v.is_dict())
    throw host::AttributeError("'" + std::string(host::kind_name(v)) + "' object has no attribute '" + what + "'");
  return v;
}

}  // namespace

host::Value TupleSetHelper::get_tuple_set(const host::Value& set_name, const host::Value& ast,
                                          const host::Value& data_dict) {
  if (!data_dict.is_dict())
    throw host::TypeError("argument of type '" + std::string(host::kind_name(data_dict)) + "' is not iterable");
  if (const host::Value* stored = data_dict.as_dict().find(set_name)) {
    if (stored->is_dict()) {
      if (const host::Value* members = member_source(*stored)) return host::Value::list(converted_members(*members));
    } else if (stored->is_sequence()) {
      return host::Value::list(converted_members(*stored));
    } else {
      return *stored;
    }
  }
  if (const host::Value* declarations = require_dict(ast, "get").find("declarations")) {
    for (const host::Value& decl : host::iteration_items(*declarations)) {
      if (require_dict(decl, "get").get("name") != set_name || !is_set_declaration_type(decl.get("type"))) continue;
      if (const host::Value* members = member_source(decl)) return host::Value::list(converted_members(*members));
    }
  }
  return host::Value::list();
}

host::Value TupleSetHelper::_to_tuple_recursive(const host::Value& val) {
  if (val.is_dict()) {
    const host::Value* elements = val.find("elements");
    if (!elements) return val;
    return host::Value::tuple(converted_members(*elements));
  }
  if (val.is_sequence()) return host::Value::tuple(converted_members(val));
  return val;
}

}  // namespace zolmo
