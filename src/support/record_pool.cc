#include "support/record_pool.h"

#include <optional>

#include "host/errors.h"
#include "host/text.h"
#include "support/model_tree.h"

namespace zolmo {

namespace {

host::Items converted_members(const host::Value& members) {
  host::Items storage;
  const host::Items& items = host::iteration_items(members, storage);
  host::Items out;
  out.reserve(items.size());
  for (const host::Value& member : items) out.push_back(TupleSetHelper::_to_tuple_recursive(member));
  return out;
}

// A tuple of scalars is its own conversion.
bool is_flat_tuple(const host::Value& val) {
  if (!val.is_tuple()) return false;
  for (const host::Value& item : val.items())
    if (item.is_dict() || item.is_sequence()) return false;
  return true;
}

// The members of a set record (set data or a set's declaration): its "elements", else its
// "value"; none when it has neither.
std::optional<host::Value> member_source(const host::Value& record) {
  const tree::TupleMember members(record);
  if (members.has_elements()) return members.elements();
  const tree::Declaration decl(record);
  if (decl.has_value()) return decl.value();
  return std::nullopt;
}

bool is_set_declaration(const host::Value& decl) {
  const tree::NodeKind kind = tree::node_kind(decl);
  return kind == tree::NodeKind::Set || tree::is_tuple_set_kind(kind);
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
      if (const std::optional<host::Value> members = member_source(*stored))
        return host::Value::list(converted_members(*members));
    } else if (stored->is_sequence()) {
      return host::Value::list(converted_members(*stored));
    } else {
      return *stored;
    }
  }
  const tree::ModelTree model(require_dict(ast, "get"));
  if (model.has_declarations()) {
    for (const host::Value& decl : host::iteration_items(model.declarations())) {
      if (tree::Declaration(require_dict(decl, "get")).name() != set_name || !is_set_declaration(decl)) continue;
      if (const std::optional<host::Value> members = member_source(decl))
        return host::Value::list(converted_members(*members));
    }
  }
  return host::Value::list();
}

host::Value TupleSetHelper::_to_tuple_recursive(const host::Value& val) {
  if (val.is_dict()) {
    const tree::TupleMember member(val);
    if (!member.has_elements()) return val;
    return host::Value::tuple(converted_members(member.elements()));
  }
  // Tuples never change, so a member that is already a tuple of scalars is shared rather
  // than copied: a set of a million tuples is read whole by every loop over it.
  if (is_flat_tuple(val)) return val;
  if (val.is_sequence()) return host::Value::tuple(converted_members(val));
  return val;
}

}  // namespace zolmo
