// Shape tests on model-tree records that both generators use: whether a value is a given
// text or one of several, a record's parentheses looked through, a search of a subtree, the
// operands of a chain of one connective. A value of an unexpected kind (a missing key reads
// as None) simply fails the test. Kinds are read as tree::NodeKind (support/model_tree.h).
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "host/value.h"
#include "support/model_tree.h"

namespace zolmo {

inline bool is_text(const host::Value& v, std::string_view text) { return v.is_str() && v.as_str() == text; }

inline bool is_one_of(const host::Value& v, std::initializer_list<std::string_view> texts) {
  if (!v.is_str()) return false;
  for (std::string_view text : texts)
    if (v.as_str() == text) return true;
  return false;
}

// A "name" or "indexed_name" record.
inline bool is_variable_reference(const host::Value& v) {
  return tree::is_any(tree::node_kind(v), {tree::NodeKind::Name, tree::NodeKind::IndexedName});
}

// `node` with every enclosing "parenthesized_expression" removed (a wrapper without an
// "expression" gives None); any other value comes back unchanged.
inline host::Value unwrap_parens(const host::Value& node) {
  host::Value current = node;
  while (tree::has_kind(current, tree::NodeKind::ParenthesizedExpression))
    current = tree::Parenthesized(current).inner();
  return current;
}

// Whether `test` holds for a record in `node`: `node` itself or any record inside it, through
// lists, tuples and records, searched until one is found.
template <class Test>
bool any_record(const host::Value& node, Test&& test) {
  if (node.is_sequence()) {
    for (const host::Value& item : node.items())
      if (any_record(item, test)) return true;
    return false;
  }
  if (!node.is_dict()) return false;
  if (test(node)) return true;
  for (const host::Dict::Entry& entry : node.as_dict())
    if (any_record(entry.value, test)) return true;
  return false;
}

// The operands of a tree of one connective `kind` (Or, And), left to right, each without
// its parentheses: (a || (b)) || c gives a, b, c; any other node is its own one operand.
inline std::vector<host::Value> connective_operands(const host::Value& node, tree::NodeKind kind) {
  std::vector<host::Value> operands;
  std::vector<host::Value> pending{node};
  while (!pending.empty()) {
    const host::Value inner = unwrap_parens(pending.back());
    pending.pop_back();
    if (tree::has_kind(inner, kind)) {
      const tree::Binary connective(inner);
      pending.push_back(connective.right());
      pending.push_back(connective.left());
    } else {
      operands.push_back(inner);
    }
  }
  return operands;
}
// The same with the connective named by its text ("or", "and"), as the matrix generator names it.
inline std::vector<host::Value> connective_operands(const host::Value& node, std::string_view kind) {
  return connective_operands(node, tree::kind_named(kind));
}

}  // namespace zolmo
