#include "mcp/value_json.h"

#include <limits>

#include "host/errors.h"
#include "host/json.h"
#include "host/text.h"

namespace zolmo::mcp {

namespace {

// The nesting the host's own JSON reader accepts.
constexpr int kMaxDepth = 1000;

host::Value to_value_at(const Json& json, int depth) {
  if (depth > kMaxDepth) throw host::RuntimeError("maximum recursion depth exceeded while reading a JSON document");
  switch (json.type()) {
    case Json::value_t::null: return host::Value();
    case Json::value_t::boolean: return host::Value(json.get<bool>());
    case Json::value_t::number_integer: return host::Value(json.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      auto n = json.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw host::OverflowError("int too large to convert: " + json.dump());
      }
      return host::Value(static_cast<std::int64_t>(n));
    }
    case Json::value_t::number_float: return host::Value(json.get<double>());
    case Json::value_t::string: return host::Value(json.get_ref<const std::string&>());
    case Json::value_t::array: {
      host::Items items;
      items.reserve(json.size());
      for (const Json& item : json) items.push_back(to_value_at(item, depth + 1));
      return host::Value::list(std::move(items));
    }
    case Json::value_t::object: {
      host::Value dict = host::Value::dict();
      for (const auto& [key, member] : json.items()) dict.as_dict().set(key, to_value_at(member, depth + 1));
      return dict;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded: break;
  }
  throw host::ValueError("not a JSON value");
}

std::string key_text(const host::Value& key) {
  if (key.is_str()) return key.as_str();
  if (key.is_number() || key.is_none()) return host::json_dumps(key);
  throw host::TypeError(std::string("keys must be str, int, float, bool or None, not ") + host::kind_name(key));
}

}  // namespace

host::Value to_value(const Json& json) { return to_value_at(json, 0); }

Json to_json(const host::Value& value) {
  switch (value.kind()) {
    case host::Kind::None: return nullptr;
    case host::Kind::Bool: return value.as_bool();
    case host::Kind::Int: return value.as_int();
    case host::Kind::Float: return value.as_float();
    case host::Kind::Str: return value.as_str();
    case host::Kind::Tuple:
    case host::Kind::List: {
      Json array = Json::array();
      for (const host::Value& item : value.items()) array.push_back(to_json(item));
      return array;
    }
    case host::Kind::Dict: {
      // Appended to the member vector directly: the ordered map's own insertion looks for the
      // key first, which is quadratic in a solution of a million variables. Keys that print
      // alike (1 and "1") are then both written, as json.dumps does.
      Json object = Json::object();
      auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
      members.reserve(value.size());
      for (const host::Dict::Entry& entry : value.as_dict()) members.emplace_back(key_text(entry.key), to_json(entry.value));
      return object;
    }
  }
  return nullptr;
}

}  // namespace zolmo::mcp
