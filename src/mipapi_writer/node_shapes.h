// Model-tree records as the solver-API generator's units read them: its own shape tests
// beside the shared ones of support/tree_shapes.h, none of which fails on an unexpected
// value (a missing key reads as None and simply fails the test), and the joining of script
// texts.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "host/text.h"
#include "host/value.h"
#include "support/model_tree.h"
#include "support/tree_shapes.h"

namespace zolmo::mipapi {

using host::Value;
using tree::NodeKind;

inline bool starts_with_text(const Value& v, std::string_view prefix) {
  return v.is_str() && v.as_str().starts_with(prefix);
}

// The items of a list or tuple; none for anything else.
inline const host::Items& items_or_empty(const Value& v) {
  static const host::Items kNone;
  return v.is_sequence() ? v.items() : kNone;
}

// A comparison or "!=": a truth value wherever it stands.
inline bool is_relation(const Value& node) {
  return tree::is_any(tree::node_kind(node), {NodeKind::Binop, NodeKind::Constraint}) &&
         is_one_of(tree::Binary(node).op(), {">=", "<=", "==", ">", "<", "!="});
}

// and, or, not and implications: truths made of truths.
inline bool is_connective(const Value& node) {
  return tree::is_any(tree::node_kind(node), {NodeKind::And, NodeKind::Or, NodeKind::Not, NodeKind::Implies});
}

// The text of the bounds of a range written out ("{...}..{...}", the bound nodes printed),
// which a dimension declared over the same bounds shares; "" when either is missing.
inline std::string written_range_key(const Value& range) {
  const Value start = tree::Range(range).start();
  const Value end = tree::Range(range).end();
  if (start.is_none() || end.is_none()) return "";
  return host::repr(start) + ".." + host::repr(end);
}

// What a loop runs over, as a dimension's domain is compared with it: the name of a declared
// range or set, or the bounds of a range written out (1..n); "" for anything else.
inline std::string loop_domain(const Value& range) {
  const NodeKind kind = tree::node_kind(range);
  if (kind == NodeKind::RangeSpecifier) return written_range_key(range);
  if (!tree::is_any(kind, {NodeKind::NamedRange, NodeKind::NamedSet, NodeKind::NamedSetDimension})) return "";
  const Value name = tree::Range(range).name();
  return name.is_str() ? name.as_str() : "";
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
