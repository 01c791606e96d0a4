#include "support/model_tree.h"

#include <array>
#include <cstddef>

namespace zolmo::tree {

namespace {

struct KindText {
  NodeKind kind;
  std::string_view text;
};

// The one table of kinds and their "type" texts.
constexpr KindText kKindTexts[] = {
    {NodeKind::Minimize, "minimize"},
    {NodeKind::Maximize, "maximize"},
    {NodeKind::Dvar, "dvar"},
    {NodeKind::DvarIndexed, "dvar_indexed"},
    {NodeKind::ParameterInline, "parameter_inline"},
    {NodeKind::ParameterInlineIndexed, "parameter_inline_indexed"},
    {NodeKind::ParameterExternal, "parameter_external"},
    {NodeKind::ParameterExternalExplicit, "parameter_external_explicit"},
    {NodeKind::ParameterExternalIndexed, "parameter_external_indexed"},
    {NodeKind::ParameterExternalExplicitIndexed, "parameter_external_explicit_indexed"},
    {NodeKind::SetDeclaration, "set_declaration"},
    {NodeKind::TypedSet, "typed_set"},
    {NodeKind::TypedSetExternal, "typed_set_external"},
    {NodeKind::TupleType, "tuple_type"},
    {NodeKind::SetOfTuples, "set_of_tuples"},
    {NodeKind::SetOfTuplesExternal, "set_of_tuples_external"},
    {NodeKind::TupleArray, "tuple_array"},
    {NodeKind::TupleArrayExternal, "tuple_array_external"},
    {NodeKind::RangeDeclarationInline, "range_declaration_inline"},
    {NodeKind::RangeDeclarationExternal, "range_declaration_external"},
    {NodeKind::Dexpr, "dexpr"},
    {NodeKind::DexprIndexed, "dexpr_indexed"},
    {NodeKind::Set, "set"},
    {NodeKind::RangeIndex, "range_index"},
    {NodeKind::NamedRangeDimension, "named_range_dimension"},
    {NodeKind::NamedSetDimension, "named_set_dimension"},
    {NodeKind::RangeSpecifier, "range_specifier"},
    {NodeKind::NamedRange, "named_range"},
    {NodeKind::NamedSet, "named_set"},
    {NodeKind::Number, "number"},
    {NodeKind::BooleanLiteral, "boolean_literal"},
    {NodeKind::StringLiteral, "string_literal"},
    {NodeKind::Name, "name"},
    {NodeKind::IndexedName, "indexed_name"},
    {NodeKind::FieldAccess, "field_access"},
    {NodeKind::TupleLiteral, "tuple_literal"},
    {NodeKind::ParenthesizedExpression, "parenthesized_expression"},
    {NodeKind::Uminus, "uminus"},
    {NodeKind::Binop, "binop"},
    {NodeKind::Not, "not"},
    {NodeKind::And, "and"},
    {NodeKind::Or, "or"},
    {NodeKind::Implies, "implies"},
    {NodeKind::Conditional, "conditional"},
    {NodeKind::Minl, "minl"},
    {NodeKind::Maxl, "maxl"},
    {NodeKind::Sum, "sum"},
    {NodeKind::Funcall, "funcall"},
    {NodeKind::MinAgg, "min_agg"},
    {NodeKind::MaxAgg, "max_agg"},
    {NodeKind::Unaryop, "unaryop"},
    {NodeKind::NameReferenceIndex, "name_reference_index"},
    {NodeKind::NumberLiteralIndex, "number_literal_index"},
    {NodeKind::FieldAccessIndex, "field_access_index"},
    {NodeKind::Constraint, "constraint"},
    {NodeKind::ImplicationConstraint, "implication_constraint"},
    {NodeKind::ForallConstraint, "forall_constraint"},
    {NodeKind::AuxVar, "aux_var"},
    {NodeKind::IndexExpr, "index_expr"},
    {NodeKind::RangeData, "range_data"},
};

constexpr std::size_t kKindCount = static_cast<std::size_t>(NodeKind::RangeData) + 1;

// The texts by kind, and the kinds by text in an open-addressed table keyed by the host's
// hash of the text, which a text value caches: a kind is found with one hash probe.
class KindTable {
 public:
  KindTable() {
    for (const KindText& entry : kKindTexts) {
      texts_[static_cast<std::size_t>(entry.kind)] = entry.text;
      std::size_t slot = host::hash_text(entry.text) & kMask;
      while (slots_[slot].kind != NodeKind::NotARecord) slot = (slot + 1) & kMask;
      slots_[slot] = entry;
    }
  }

  NodeKind find(std::string_view text, std::size_t hash) const {
    for (std::size_t slot = hash & kMask;; slot = (slot + 1) & kMask) {
      const KindText& entry = slots_[slot];
      if (entry.kind == NodeKind::NotARecord) return NodeKind::Unknown;
      if (host::same_text(entry.text, text)) return entry.kind;
    }
  }

  std::string_view text(NodeKind kind) const { return texts_[static_cast<std::size_t>(kind)]; }

 private:
  static constexpr std::size_t kMask = 255;
  std::array<KindText, kMask + 1> slots_{};
  std::array<std::string_view, kKindCount> texts_{};
};

const KindTable& kinds() {
  static const KindTable table;
  return table;
}

// The children of each kind, in the order its record holds them.
constexpr std::string_view kObjectiveChildren[] = {key::expression};
constexpr std::string_view kDeclarationChildren[] = {key::dimensions, key::start, key::end, key::expression};
constexpr std::string_view kBoundsChildren[] = {key::start, key::end};
constexpr std::string_view kIndexedChildren[] = {key::dimensions};
constexpr std::string_view kFieldChildren[] = {key::base};
constexpr std::string_view kTupleChildren[] = {key::elements};
constexpr std::string_view kParenChildren[] = {key::expression};
constexpr std::string_view kUnaryChildren[] = {key::value};
constexpr std::string_view kBinaryChildren[] = {key::left, key::right};
constexpr std::string_view kConditionalChildren[] = {key::condition, key::then_branch, key::else_branch};
constexpr std::string_view kCallChildren[] = {key::args};
constexpr std::string_view kAggregateChildren[] = {key::iterators, key::index_constraint, key::expression};
constexpr std::string_view kImplicationChildren[] = {key::antecedent, key::consequent};
constexpr std::string_view kForallChildren[] = {key::iterators, key::index_constraint, key::constraint,
                                                key::constraints};

}  // namespace

namespace {

// A record's "type": its first key in every record the front end and the generators make, so
// that the generators, which ask a kind at every node of every row, seldom pay a look-up.
const Value* type_of(const host::Dict& record) {
  const auto first = record.begin();
  if (first != record.end() && first->key.is_str() && first->key.as_str() == key::type) return &first->value;
  return record.find(key::type);
}

}  // namespace

NodeKind node_kind(const Value& node) {
  if (!node.is_dict()) return NodeKind::NotARecord;
  const Value* type = type_of(node.as_dict());
  if (!type || !type->is_str()) return NodeKind::NotARecord;
  return kinds().find(type->as_str(), type->hash());
}

NodeKind kind_named(std::string_view type) { return kinds().find(type, host::hash_text(type)); }

std::string_view kind_text(NodeKind kind) { return kinds().text(kind); }

bool is_variable_kind(NodeKind kind) { return kind == NodeKind::Dvar || kind == NodeKind::DvarIndexed; }

bool is_parameter_kind(NodeKind kind) {
  return is_any(kind, {NodeKind::ParameterInline, NodeKind::ParameterInlineIndexed, NodeKind::ParameterExternal,
                       NodeKind::ParameterExternalExplicit, NodeKind::ParameterExternalIndexed,
                       NodeKind::ParameterExternalExplicitIndexed});
}

bool is_set_kind(NodeKind kind) {
  return is_any(kind, {NodeKind::SetDeclaration, NodeKind::TypedSet, NodeKind::TypedSetExternal,
                       NodeKind::SetOfTuples, NodeKind::SetOfTuplesExternal});
}

bool is_tuple_set_kind(NodeKind kind) { return kind == NodeKind::SetOfTuples || kind == NodeKind::SetOfTuplesExternal; }

bool is_statement_kind(NodeKind kind) {
  return is_any(kind, {NodeKind::Constraint, NodeKind::ImplicationConstraint, NodeKind::ForallConstraint});
}

bool Node::is_boolean_typed() const {
  if (!record_.is_dict()) return false;
  const Value* type = record_.as_dict().find(key::sem_type);
  return type && type->is_str() && type->as_str() == "boolean";
}

host::Items Forall::body() const {
  if (const Value* single = record().find(key::constraint)) return {*single};
  if (const Value* list = record().find(key::constraints)) return host::iteration_items(*list);
  return {};
}

Value reference_name(const Value& node) {
  switch (node_kind(node)) {
    case NodeKind::Name:
      return Name(node).name();
    case NodeKind::IndexedName:
      return IndexedName(node).name();
    default:
      return Value();
  }
}

Value bare_name(const Value& node) {
  switch (node_kind(node)) {
    case NodeKind::Name:
      return Name(node).name();
    case NodeKind::NameReferenceIndex:
      return NameIndex(node).name();
    default:
      return Value();
  }
}

std::span<const std::string_view> child_keys(NodeKind kind) {
  switch (kind) {
    case NodeKind::Minimize:
    case NodeKind::Maximize:
      return kObjectiveChildren;
    case NodeKind::Dvar:
    case NodeKind::DvarIndexed:
    case NodeKind::ParameterInline:
    case NodeKind::ParameterInlineIndexed:
    case NodeKind::ParameterExternal:
    case NodeKind::ParameterExternalExplicit:
    case NodeKind::ParameterExternalIndexed:
    case NodeKind::ParameterExternalExplicitIndexed:
    case NodeKind::SetDeclaration:
    case NodeKind::TypedSet:
    case NodeKind::TypedSetExternal:
    case NodeKind::TupleType:
    case NodeKind::SetOfTuples:
    case NodeKind::SetOfTuplesExternal:
    case NodeKind::TupleArray:
    case NodeKind::TupleArrayExternal:
    case NodeKind::RangeDeclarationInline:
    case NodeKind::RangeDeclarationExternal:
    case NodeKind::Dexpr:
    case NodeKind::DexprIndexed:
    case NodeKind::Set:
      return kDeclarationChildren;
    case NodeKind::RangeIndex:
    case NodeKind::NamedRangeDimension:
    case NodeKind::RangeSpecifier:
    case NodeKind::RangeData:
      return kBoundsChildren;
    case NodeKind::IndexedName:
      return kIndexedChildren;
    case NodeKind::FieldAccess:
    case NodeKind::FieldAccessIndex:
      return kFieldChildren;
    case NodeKind::TupleLiteral:
      return kTupleChildren;
    case NodeKind::ParenthesizedExpression:
      return kParenChildren;
    case NodeKind::Uminus:
    case NodeKind::Not:
    case NodeKind::Unaryop:
      return kUnaryChildren;
    case NodeKind::Binop:
    case NodeKind::And:
    case NodeKind::Or:
    case NodeKind::Implies:
    case NodeKind::Constraint:
      return kBinaryChildren;
    case NodeKind::Conditional:
      return kConditionalChildren;
    case NodeKind::Minl:
    case NodeKind::Maxl:
    case NodeKind::Funcall:
      return kCallChildren;
    case NodeKind::Sum:
    case NodeKind::MinAgg:
    case NodeKind::MaxAgg:
      return kAggregateChildren;
    case NodeKind::ImplicationConstraint:
      return kImplicationChildren;
    case NodeKind::ForallConstraint:
      return kForallChildren;
    default:
      return {};
  }
}

bool has_open_children(NodeKind kind) {
  return is_any(kind, {NodeKind::NotARecord, NodeKind::Unknown, NodeKind::AuxVar, NodeKind::IndexExpr});
}

}  // namespace zolmo::tree
