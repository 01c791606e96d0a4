// Model-tree records as the solver-API generator's units read them: shape tests that never
// fail on an unexpected value (a missing key reads as None and simply fails the test), and
// the joining of script texts.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "host/value.h"

namespace zolmo::mipapi {

using host::Value;

inline bool is_text(const Value& v, std::string_view text) { return v.is_str() && v.as_str() == text; }

inline bool is_one_of(const Value& v, std::initializer_list<std::string_view> texts) {
  if (!v.is_str()) return false;
  for (std::string_view text : texts)
    if (v.as_str() == text) return true;
  return false;
}

inline bool starts_with_text(const Value& v, std::string_view prefix) {
  return v.is_str() && v.as_str().starts_with(prefix);
}

// Whether `v` is a record whose "type" is `type`.
inline bool has_type(const Value& v, std::string_view type) { return v.is_dict() && is_text(v.get("type"), type); }

inline bool is_variable_reference(const Value& v) { return has_type(v, "name") || has_type(v, "indexed_name"); }

// The items of a list or tuple; none for anything else.
inline const host::Items& items_or_empty(const Value& v) {
  static const host::Items kNone;
  return v.is_sequence() ? v.items() : kNone;
}

// `node` without its enclosing parentheses (a wrapper without "expression" gives None).
inline Value unwrap_paren(Value node) {
  while (has_type(node, "parenthesized_expression")) node = node.get("expression");
  return node;
}

// A comparison or "!=": a truth value wherever it stands.
inline bool is_relation(const Value& node) {
  return node.is_dict() && is_one_of(node.get("type"), {"binop", "constraint"}) &&
         is_one_of(node.get("op"), {">=", "<=", "==", ">", "<", "!="});
}

// and, or, not and implications: truths made of truths.
inline bool is_connective(const Value& node) {
  return node.is_dict() && is_one_of(node.get("type"), {"and", "or", "not", "implies"});
}

inline std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) text += separator;
    text += parts[k];
  }
  return text;
}

}  // namespace zolmo::mipapi
