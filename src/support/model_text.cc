#include "support/model_text.h"

#include <cmath>

#include "host/text.h"
#include "support/model_tree.h"

namespace zolmo::model_text {

using host::Value;

namespace {

using tree::NodeKind;

// Binding strength of a node as an operand; loosest first.
int strength(const Value& node) {
  switch (tree::node_kind(node)) {
    case NodeKind::Implies:
    case NodeKind::ImplicationConstraint:
      return 1;
    case NodeKind::Or:
      return 2;
    case NodeKind::And:
      return 3;
    case NodeKind::Constraint:
      return 4;
    case NodeKind::Binop: {
      const std::string& op = tree::Binary(node).op().as_str();
      if (op == "+" || op == "-") return 5;
      if (op == "*" || op == "/") return 6;
      return 4;
    }
    case NodeKind::Conditional:
      return 0;
    default:
      return 8;
  }
}

std::string operand(const Value& node, int parent, bool right_side) {
  int own = strength(node);
  std::string text = expression_text(node);
  bool wrap = own < parent || (right_side && own == parent && own != 1);
  return wrap ? "(" + text + ")" : text;
}

std::string binary(const Value& node, const Value& left, const std::string& op, const Value& right) {
  int own = strength(node);
  return operand(left, own, false) + " " + op + " " + operand(right, own, true);
}

std::string joined(const Value& list, const std::string& separator) {
  std::string text;
  for (const Value& item : list.items()) {
    if (!text.empty()) text += separator;
    text += expression_text(item);
  }
  return text;
}

std::string string_literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string domain_text(const tree::Range& range) {
  if (range.has_name()) return range.name().as_str();
  return expression_text(range.start()) + ".." + expression_text(range.end());
}

// "i in I, j in 1..n : filter" of a sum's or a forall's iterators and filter.
std::string iterators_text(const Value& iterators, const Value& filter) {
  std::string text;
  if (iterators.is_list()) {
    for (const Value& item : iterators.items()) {
      const tree::IteratorSpec spec(item);
      if (!text.empty()) text += ", ";
      text += spec.iterator().as_str() + " in " + domain_text(tree::Range(spec.range()));
    }
  }
  if (!filter.is_none()) text += " : " + expression_text(filter);
  return text;
}

}  // namespace

std::string node_type(const Value& node) {
  const Value type = tree::node_kind(node) == NodeKind::NotARecord ? Value() : tree::Node(node).type();
  return type.is_str() ? type.as_str() : "";
}

std::string number_text(double v) {
  bool whole = v == std::floor(v) && std::fabs(v) < 1e15;
  return whole ? std::to_string(static_cast<long long>(v)) : host::float_repr(v);
}

std::string value_text(const Value& v) {
  if (v.is_str()) return string_literal(v.as_str());
  if (v.is_float()) return host::float_repr(v.as_float());
  if (v.is_bool()) return v.as_bool() ? "true" : "false";
  if (v.is_sequence()) {
    std::string text = "<";
    for (std::size_t k = 0; k < v.items().size(); ++k) text += (k ? "," : "") + value_text(v.items()[k]);
    return text + ">";
  }
  return host::str(v);
}

std::string expression_text(const Value& node) {
  const NodeKind kind = tree::node_kind(node);
  switch (kind) {
    case NodeKind::Number:
    case NodeKind::NumberLiteralIndex:
    case NodeKind::StringLiteral:
    case NodeKind::BooleanLiteral:
      return value_text(tree::Literal(node).value());
    case NodeKind::Name:
      return tree::Name(node).name().as_str();
    case NodeKind::NameReferenceIndex:
      return tree::NameIndex(node).name().as_str();
    case NodeKind::IndexedName: {
      const tree::IndexedName reference(node);
      return reference.name().as_str() + "[" + joined(reference.indices(), ",") + "]";
    }
    case NodeKind::FieldAccess:
    case NodeKind::FieldAccessIndex: {
      const tree::FieldAccess access(node);
      return expression_text(access.base()) + "." + access.field().as_str();
    }
    case NodeKind::TupleLiteral:
      return "<" + joined(tree::TupleLiteral(node).elements(), ",") + ">";
    case NodeKind::ParenthesizedExpression:
      return "(" + expression_text(tree::Parenthesized(node).inner()) + ")";
    case NodeKind::Uminus:
      return "-" + operand(tree::Unary(node).operand(), 7, false);
    case NodeKind::Not:
      return "!" + operand(tree::Unary(node).operand(), 7, false);
    case NodeKind::Binop:
    case NodeKind::Constraint: {
      const tree::Binary relation(node);
      return binary(node, relation.left(), relation.op().as_str(), relation.right());
    }
    case NodeKind::And:
      return binary(node, tree::Binary(node).left(), "&&", tree::Binary(node).right());
    case NodeKind::Or:
      return binary(node, tree::Binary(node).left(), "||", tree::Binary(node).right());
    case NodeKind::Implies:
      return binary(node, tree::Binary(node).left(), "=>", tree::Binary(node).right());
    case NodeKind::ImplicationConstraint: {
      const tree::Implication implication(node);
      return binary(node, implication.antecedent(), "=>", implication.consequent());
    }
    case NodeKind::Conditional: {
      const tree::Conditional choice(node);
      return "(" + expression_text(choice.condition()) + ") ? " + expression_text(choice.then_branch()) + " : " +
             expression_text(choice.else_branch());
    }
    case NodeKind::Minl:
    case NodeKind::Maxl:
      return std::string(tree::kind_text(kind)) + "(" + joined(tree::Call(node).args(), ", ") + ")";
    case NodeKind::Funcall: {
      const tree::Call call(node);
      return call.name().as_str() + "(" + joined(call.args(), ", ") + ")";
    }
    case NodeKind::Sum:
    case NodeKind::MinAgg:
    case NodeKind::MaxAgg: {
      const tree::Aggregate aggregate(node);
      const char* name = kind == NodeKind::Sum ? "sum" : kind == NodeKind::MinAgg ? "min" : "max";
      return std::string(name) + "(" + iterators_text(aggregate.iterators(), aggregate.filter()) + ") " +
             operand(aggregate.body(), 7, false);
    }
    default:
      return host::str(node);
  }
}

std::string statement_text(const Value& node) {
  if (!tree::has_kind(node, NodeKind::ForallConstraint)) return expression_text(node) + ";";
  const tree::Forall forall(node);
  std::string head = "forall(" + iterators_text(forall.iterators(), forall.filter()) + ") ";
  if (forall.has_single_statement()) return head + statement_text(forall.single_statement());
  std::string body;
  for (const Value& inner : forall.statement_list().items()) body += " " + statement_text(inner);
  return head + "{" + body + " }";
}

}  // namespace zolmo::model_text
