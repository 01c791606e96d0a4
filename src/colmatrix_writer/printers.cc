// Restates expression nodes as script-language text for comment lines. Nothing is
// resolved or evaluated: the text mirrors the model as written.
#include <optional>
#include <string>
#include <string_view>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/tree_nodes.h"
#include "host/errors.h"
#include "host/text.h"

namespace zolmo {

namespace {


// An item list read leniently: absent or None counts as empty.
host::Items lenient_items(const Value& node, std::string_view key) {
  Value list = node.get(key);
  return list.is_none() ? host::Items() : host::iteration_items(list);
}

template <class Print>
std::string joined(const host::Items& items, Print&& print) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) text += ", ";
    text += print(items[i]);
  }
  return text;
}

// base[position] when the base's tuple type lists the field, else base['field'].
std::string field_access_text(const std::optional<Value>& tuple_types, const std::string& base, const Value& field,
                              const Value& sem_type) {
  if (sem_type.truthy() && tuple_types && tuple_types->is_dict()) {
    if (const Value* fields = tuple_types->as_dict().find(sem_type)) {
      std::size_t position = 0;
      for (const Value& spec : host::iteration_items(*fields)) {
        if (spec.at("name") == field) return base + "[" + std::to_string(position) + "]";
        ++position;
      }
    }
  }
  return base + "['" + host::str(field) + "']";
}

}  // namespace

std::string SciPyCSCCodeGenerator::_traverse_expression(const Value& expr) const {
  require_dict(expr, "expr");
  auto child = [this](const Value& c) { return c.is_dict() ? _traverse_expression(c) : host::str(c); };
  auto node = [this](const Value& c) { return _traverse_expression(c); };
  const Value type = expr.get("type");
  if (is_text(type, "number")) return host::str(expr.get("value"));
  if (is_text(type, "name")) {
    Value name = expr.get("value");
    return name.is_none() ? std::string() : host::str(name);
  }
  if (is_text(type, "binop"))
    return "(" + child(expr.get("left")) + " " + host::str(expr.get("op")) + " " + child(expr.get("right")) + ")";
  if (is_text(type, "uminus")) return "-(" + child(expr.get("value")) + ")";
  if (is_text(type, "parenthesized_expression")) return "(" + child(expr.get("expression")) + ")";
  if (is_text(type, "conditional"))
    return "(" + child(expr.get("then")) + " if (" + child(expr.get("condition")) + ") else " +
           child(expr.get("else")) + ")";
  if (is_text(type, "indexed_name"))
    return host::str(expr.get("name")) + "[" + joined(lenient_items(expr, "dimensions"), child) + "]";
  if (is_text(type, "field_access")) {
    const Value base = expr.get("base");
    const Value sem_type = base.is_dict() ? base.get("sem_type") : Value();
    return field_access_text(tuple_types, child(base), expr.get("field"), sem_type);
  }
  if (is_text(type, "name_reference_index") || is_text(type, "number_literal_index")) {
    if (const Value* value = expr.find("value")) return host::str(*value);
    if (const Value* name = expr.find("name")) return host::str(*name);
    return host::str(expr);
  }
  if (is_text(type, "tuple_literal")) return "(" + joined(lenient_items(expr, "elements"), node) + ")";
  if (is_text(type, "string_literal")) return host::repr(expr.get("value"));
  if (is_text(type, "minl") || is_text(type, "maxl"))
    return std::string(is_text(type, "minl") ? "min(" : "max(") + joined(lenient_items(expr, "args"), node) + ")";
  return std::string();
}

std::string SciPyCSCCodeGenerator::_emit_symbolic_expr(const Value& expr) const { return _traverse_expression(expr); }

std::optional<std::string> SciPyCSCCodeGenerator::_emit_python_expr(const Value& expr, const Value& env) const {
  require_dict(expr, "expr");
  if (!env.is_none() && !env.is_dict())
    throw host::TypeError(std::string("Argument 'env' must be None or a dict, got ") + host::kind_name(env));
  const Value bindings = env.is_none() ? Value::dict() : env;
  // A child printed in line: a None answer prints as "None".
  auto child = [&](const Value& c) { return _emit_python_expr(c, bindings).value_or("None"); };
  auto text_or_none = [](const Value& v, const char* what) -> std::optional<std::string> {
    if (v.is_none()) return std::nullopt;
    if (!v.is_str())
      throw host::TypeError(std::string(what) + " must be text or None, got " + host::kind_name(v));
    return v.as_str();
  };
  const Value type = expr.get("type");
  if (is_text(type, "number")) return host::str(expr.at("value"));
  if (is_text(type, "name")) return text_or_none(expr.at("value"), "name");
  if (is_text(type, "binop")) {
    std::string left = child(expr.at("left"));
    std::string op = host::str(expr.at("op"));
    return "(" + left + " " + op + " " + child(expr.at("right")) + ")";
  }
  if (is_text(type, "uminus")) return "-(" + child(expr.at("value")) + ")";
  if (is_text(type, "parenthesized_expression")) return "(" + child(expr.at("expression")) + ")";
  if (is_text(type, "conditional")) {
    std::string then_text = child(expr.at("then"));
    std::string condition = child(expr.at("condition"));
    return "(" + then_text + " if (" + condition + ") else " + child(expr.at("else")) + ")";
  }
  if (is_text(type, "indexed_name")) {
    std::string name = host::str(expr.at("name"));
    return name + "[" + joined(host::iteration_items(expr.at("dimensions")), child) + "]";
  }
  if (is_text(type, "field_access")) {
    const Value& base = expr.at("base");
    std::string base_text = child(base);
    const Value& field = expr.at("field");
    return field_access_text(tuple_types, base_text, field, base.get("sem_type"));
  }
  if (is_text(type, "name_reference_index")) {
    const Value& name = expr.at("name");
    const Value* bound = bindings.as_dict().find(name);
    return text_or_none(bound ? *bound : name, "index name");
  }
  if (is_text(type, "number_literal_index")) return host::str(expr.at("value"));
  if (is_text(type, "string_literal")) return host::repr(expr.at("value"));
  if (is_text(type, "boolean_literal")) return std::string(expr.get("value").truthy() ? "True" : "False");
  if (is_text(type, "minl") || is_text(type, "maxl")) {
    const Value* args = expr.find("args");
    auto argument = [&](const Value& a) {
      std::optional<std::string> text = _emit_python_expr(a, bindings);
      if (!text) throw host::TypeError("sequence item: expected str instance, NoneType found");
      return *text;
    };
    std::string inner = args ? joined(host::iteration_items(*args), argument) : std::string();
    return std::string(is_text(type, "minl") ? "min(" : "max(") + inner + ")";
  }
  return host::str(expr);
}

}  // namespace zolmo
