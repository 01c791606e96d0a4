// Model-tree nodes as JSON text for the checker's tests: a statement reads close to the
// model line it stands for.
#pragma once

#include <initializer_list>
#include <string>

#include "host/json.h"
#include "host/value.h"

namespace zolmo::exactness::build {

using Json = std::string;

inline Json quoted(const std::string& s) { return "\"" + s + "\""; }
inline Json list(std::initializer_list<Json> items) {
  Json out = "[";
  for (const Json& item : items) out += (out.size() > 1 ? ", " : "") + item;
  return out + "]";
}

inline Json num(const std::string& literal) { return R"({"type": "number", "value": )" + literal + "}"; }
inline Json num(int v) { return num(std::to_string(v)); }
inline Json truth(bool v) {
  return R"({"type": "boolean_literal", "value": )" + Json(v ? "true" : "false") + R"(, "sem_type": "boolean"})";
}
inline Json str(const std::string& s) { return R"({"type": "string_literal", "value": )" + quoted(s) + "}"; }
inline Json name(const std::string& n) { return R"({"type": "name", "value": )" + quoted(n) + "}"; }
inline Json bool_name(const std::string& n) {
  return R"({"type": "name", "value": )" + quoted(n) + R"(, "sem_type": "boolean"})";
}
inline Json it(const std::string& n) { return R"({"type": "name_reference_index", "name": )" + quoted(n) + "}"; }
inline Json lit(int v) { return R"({"type": "number_literal_index", "value": )" + std::to_string(v) + "}"; }
inline Json at(const std::string& n, std::initializer_list<Json> dims) {
  return R"({"type": "indexed_name", "name": )" + quoted(n) + R"(, "dimensions": )" + list(dims) + "}";
}
inline Json paren(const Json& e) { return R"({"type": "parenthesized_expression", "expression": )" + e + "}"; }
inline Json bin(const std::string& op, const Json& l, const Json& r) {
  bool comparison = op != "+" && op != "-" && op != "*" && op != "/";
  return R"({"type": "binop", "op": ")" + op + R"(", "left": )" + l + R"(, "right": )" + r +
         (comparison ? R"(, "sem_type": "boolean"})" : "}");
}
inline Json cmp(const std::string& op, const Json& l, const Json& r) {
  return R"({"type": "constraint", "op": ")" + op + R"(", "left": )" + l + R"(, "right": )" + r + "}";
}
inline Json logic(const std::string& kind, const Json& l, const Json& r) {
  return R"({"type": ")" + kind + R"(", "left": )" + l + R"(, "right": )" + r + R"(, "sem_type": "boolean"})";
}
inline Json negation(const Json& e) { return R"({"type": "not", "value": )" + e + R"(, "sem_type": "boolean"})"; }
inline Json implication(const Json& a, const Json& c) {
  return R"({"type": "implication_constraint", "antecedent": )" + a + R"(, "consequent": )" + c + "}";
}
inline Json conditional(const Json& c, const Json& t, const Json& e) {
  return R"({"type": "conditional", "condition": )" + c + R"(, "then": )" + t + R"(, "else": )" + e + "}";
}
inline Json range(int start, int end) {
  return R"({"type": "range_specifier", "start": )" + num(start) + R"(, "end": )" + num(end) + "}";
}
inline Json named(const std::string& kind, const std::string& n) {
  return R"({"type": ")" + kind + R"(", "name": )" + quoted(n) + "}";
}
inline Json over(const std::string& iterator, const Json& domain) {
  return R"({"iterator": )" + quoted(iterator) + R"(, "range": )" + domain + "}";
}
inline Json sum(std::initializer_list<Json> iterators, const Json& filter, const Json& body) {
  return R"({"type": "sum", "iterators": )" + list(iterators) + R"(, "index_constraint": )" + filter +
         R"(, "expression": )" + body + "}";
}
inline Json forall(std::initializer_list<Json> iterators, const Json& filter, std::initializer_list<Json> body) {
  return R"({"type": "forall_constraint", "iterators": )" + list(iterators) + R"(, "index_constraint": )" + filter +
         R"(, "constraints": )" + list(body) + "}";
}
inline Json dvar(const std::string& n, const std::string& var_type) {
  return R"({"type": "dvar", "name": )" + quoted(n) + R"(, "var_type": )" + quoted(var_type) + "}";
}
inline Json dvar_over(const std::string& n, const std::string& var_type, std::initializer_list<Json> dims) {
  return R"({"type": "dvar_indexed", "name": )" + quoted(n) + R"(, "var_type": )" + quoted(var_type) +
         R"(, "dimensions": )" + list(dims) + "}";
}
inline Json range_dim(int start, int end) {
  return R"({"type": "range_index", "start": )" + num(start) + R"(, "end": )" + num(end) + "}";
}
inline Json model(std::initializer_list<Json> declarations, const std::string& sense, const Json& objective,
                  std::initializer_list<Json> constraints) {
  return R"({"declarations": )" + list(declarations) + R"(, "objective": {"type": ")" + sense +
         R"(", "expression": )" + objective + R"(}, "constraints": )" + list(constraints) + "}";
}

inline host::Value parse(const Json& text) { return host::json_loads(text); }

}  // namespace zolmo::exactness::build
