/*
 * Walks a model tree from its root and collects every departure from the contract it meets as a
 * line of text, instead of stopping at the first. Each record is checked in the role its parent
 * gives it: accepts() says whether its kind may stand there, rules_of() gives its keys,
 * record_keys() compares them, and slot() goes down into the values, which leads back to node()
 * for child records. meaning() then checks what a table of keys cannot express. The walk shares
 * the current path, which prefixes each fault, and the set of containers already met, so one
 * ContractCheck serves one tree.
 */
#include "support/model_tree_check.h"

#include <string_view>
#include <unordered_set>
#include <utility>

#include "host/text.h"
#include "support/model_tree.h"

namespace zolmo::tree {

namespace {

// Where a record stands, which decides the kinds it may have and the roles of its children.
enum class Role {
  Declaration,
  Dimension,
  IteratorRange,
  Expression,
  Index,
  Bound,  // a range's end in a declaration or a dimension: numbers, names and arithmetic
  Statement,
  Objective,
  Same,  // a child in its parent's role (the operands of arithmetic in an index or a bound)
};

// What a key holds.
enum class Slot {
  Text,
  Int,
  Bool,
  Number,         // int or float, no bool
  Data,           // a value of the data: anything but a record
  Child,          // a record in the key's role
  ChildOrNone,    // the same, or None (a filter)
  Children,       // a list of records in the key's role
  Iterators,      // a non-empty list of IteratorSpec records
  Texts,          // a list of texts
  Fields,         // a non-empty list of TupleField records
  Members,        // a list of TupleMember records
  LabelTemplate,  // a LabelTemplate record
};

// One row of a record's key table; the row's position in its Rules is the key's place in the
// order. `required` false allows the key to be absent, but a key that is present is still checked.
// `role` counts only for the slots that hold child records.
struct KeyRule {
  std::string_view key;
  Slot slot;
  bool required = true;
  Role role = Role::Expression;
};

using Rules = std::vector<KeyRule>;

// An operator that is no text fails this test and is_arithmetic() alike, so meaning() reports it
// as a fault and as_str() is not reached.
bool is_comparison(const Value& op) {
  if (!op.is_str()) return false;
  const std::string& text = op.as_str();
  return text == "==" || text == "!=" || text == "<" || text == ">" || text == "<=" || text == ">=";
}

bool is_arithmetic(const Value& op) {
  if (!op.is_str()) return false;
  const std::string& text = op.as_str();
  return text == "+" || text == "-" || text == "*" || text == "/";
}

// The kinds allowed depend on the role alone. A new kind must be listed here and given its keys in
// rules_of() or declaration_rules(); with only the first, its keys would be reported as
// unexpected.
bool accepts(Role role, NodeKind kind) {
  switch (role) {
    case Role::Declaration:
      return is_variable_kind(kind) || is_parameter_kind(kind) || is_set_kind(kind) ||
             is_any(kind, {NodeKind::TupleType, NodeKind::TupleArray, NodeKind::TupleArrayExternal,
                           NodeKind::RangeDeclarationInline, NodeKind::Dexpr, NodeKind::DexprIndexed});
    case Role::Dimension:
      return is_any(kind, {NodeKind::RangeIndex, NodeKind::NamedRangeDimension, NodeKind::NamedSetDimension});
    case Role::IteratorRange:
      return is_any(kind, {NodeKind::RangeSpecifier, NodeKind::NamedRange, NodeKind::NamedSet});
    // Constraint stands here as well as among the statements, so the role, not the kind, tells
    // whether such a record carries a label and a line.
    case Role::Expression:
      return is_any(kind, {NodeKind::Number, NodeKind::BooleanLiteral, NodeKind::StringLiteral, NodeKind::Name,
                           NodeKind::IndexedName, NodeKind::FieldAccess, NodeKind::TupleLiteral,
                           NodeKind::ParenthesizedExpression, NodeKind::Uminus, NodeKind::Binop, NodeKind::Not,
                           NodeKind::And, NodeKind::Or, NodeKind::Implies, NodeKind::Conditional, NodeKind::Minl,
                           NodeKind::Maxl, NodeKind::Sum, NodeKind::Funcall, NodeKind::Constraint});
    case Role::Index:
      return is_any(kind, {NodeKind::NameReferenceIndex, NodeKind::NumberLiteralIndex, NodeKind::StringLiteral,
                           NodeKind::FieldAccessIndex, NodeKind::TupleLiteral, NodeKind::Binop, NodeKind::Uminus,
                           NodeKind::ParenthesizedExpression});
    case Role::Bound:
      return is_any(kind, {NodeKind::Number, NodeKind::Name, NodeKind::Binop});
    case Role::Statement:
      return is_statement_kind(kind);
    case Role::Objective:
      return kind == NodeKind::Minimize || kind == NodeKind::Maximize;
    // node() replaces Same by the parent's role before any child is visited, so a record is not
    // tested against it.
    case Role::Same:
      return false;
  }
  return false;
}

// The statement extras, last in every statement record.
void add_statement_extras(Rules& rules, Role role) {
  if (role != Role::Statement) return;
  rules.push_back({key::label, Slot::Text, false});
  rules.push_back({key::label_template, Slot::LabelTemplate, false});
  rules.push_back({key::lineno, Slot::Int});
}

// The order of the push_back calls is the order demanded of the keys: `name` first, `lineno` last,
// the kind's own keys between. An indexed dvar must therefore read name, var_type, dimensions,
// lineno.
Rules declaration_rules(NodeKind kind) {
  const KeyRule name{key::name, Slot::Text};
  const KeyRule dimensions{key::dimensions, Slot::Children, true, Role::Dimension};
  Rules rules{name};
  switch (kind) {
    case NodeKind::Dvar:
      rules.push_back({key::var_type, Slot::Text});
      break;
    case NodeKind::DvarIndexed:
      rules.push_back({key::var_type, Slot::Text});
      rules.push_back(dimensions);
      break;
    case NodeKind::ParameterInline:
      rules.push_back({key::value, Slot::Data});
      break;
    case NodeKind::ParameterInlineIndexed:
      rules.push_back(dimensions);
      rules.push_back({key::value, Slot::Data});
      break;
    case NodeKind::ParameterExternalIndexed:
    case NodeKind::ParameterExternalExplicitIndexed:
      rules.push_back(dimensions);
      break;
    case NodeKind::TypedSet:
      rules.push_back({key::value, Slot::Data});
      break;
    case NodeKind::TupleType:
      rules.push_back({key::fields, Slot::Fields});
      break;
    case NodeKind::SetOfTuples:
      rules.push_back({key::tuple_type, Slot::Text});
      rules.push_back({key::value, Slot::Members});
      break;
    case NodeKind::SetOfTuplesExternal:
      rules.push_back({key::tuple_type, Slot::Text});
      break;
    case NodeKind::TupleArray:
    case NodeKind::TupleArrayExternal:
      rules.push_back({key::tuple_type, Slot::Text});
      rules.push_back({key::index_set, Slot::Text});
      rules.push_back(dimensions);
      break;
    case NodeKind::RangeDeclarationInline:
      rules.push_back({key::start, Slot::Child, true, Role::Bound});
      rules.push_back({key::end, Slot::Child, true, Role::Bound});
      break;
    case NodeKind::Dexpr:
      rules.push_back({key::expression, Slot::Child});
      break;
    case NodeKind::DexprIndexed:
      rules.push_back(dimensions);
      rules.push_back({key::iterators, Slot::Texts});
      rules.push_back({key::expression, Slot::Child});
      break;
    // The other kinds accepted as declarations hold just a name and a line.
    default:
      break;
  }
  rules.push_back({key::lineno, Slot::Int});
  return rules;
}

// The keys of a record of `kind` standing in `role`, in their order.
Rules rules_of(NodeKind kind, Role role) {
  // Both rows are for the same key: optional where the type may be left out, required for records
  // that are truth values. That the text then says 'boolean' is left to meaning().
  const KeyRule sem_type{key::sem_type, Slot::Text, false};
  const KeyRule boolean{key::sem_type, Slot::Text};
  // The ends of a dimension's range are held to the narrow Bound kinds, while those of an
  // iterator's range may be any expression. RangeIndex and RangeSpecifier can share one case below
  // because the role makes this difference.
  const KeyRule bounds_start{key::start, Slot::Child, true, role == Role::Dimension ? Role::Bound : Role::Expression};
  const KeyRule bounds_end{key::end, Slot::Child, true, bounds_start.role};
  // Declarations must leave here, since the switch below has no rows for them.
  if (role == Role::Declaration) return declaration_rules(kind);
  switch (kind) {
    case NodeKind::Minimize:
    case NodeKind::Maximize:
      // The line is optional for an objective, unlike in statements and declarations.
      return {{key::expression, Slot::Child}, {key::lineno, Slot::Int, false}};
    case NodeKind::RangeIndex:
    case NodeKind::RangeSpecifier:
      return {bounds_start, bounds_end};
    case NodeKind::NamedRangeDimension:
      return {{key::name, Slot::Text}, bounds_start, bounds_end};
    case NodeKind::NamedSetDimension:
    case NodeKind::NamedRange:
    case NodeKind::NamedSet:
    case NodeKind::NameReferenceIndex:
      return {{key::name, Slot::Text}};
    case NodeKind::Number:
    case NodeKind::NumberLiteralIndex:
      return {{key::value, Slot::Number}};
    case NodeKind::BooleanLiteral:
      return {{key::value, Slot::Bool}, boolean};
    case NodeKind::StringLiteral:
      return {{key::value, Slot::Text}};
    case NodeKind::Name:
      return {{key::value, Slot::Text}, sem_type};
    case NodeKind::IndexedName:
      // The subscripts change role: inside them a plain name must be a NameReferenceIndex, and a
      // Name record is refused.
      return {{key::name, Slot::Text}, {key::dimensions, Slot::Children, true, Role::Index}, sem_type};
    case NodeKind::FieldAccess:
    // The base falls back to the default Expression role even when the access itself stands in an
    // index. The elements of a tuple literal do the same.
    case NodeKind::FieldAccessIndex:
      return {{key::base, Slot::Child}, {key::field, Slot::Text}};
    case NodeKind::TupleLiteral:
      return {{key::elements, Slot::Children}};
    // Same keeps the role through brackets, signs and arithmetic. In the subscript (i + 1) the
    // operands are still in the Index role, so i is a NameReferenceIndex and 1 a
    // NumberLiteralIndex.
    case NodeKind::ParenthesizedExpression:
      return {{key::expression, Slot::Child, true, Role::Same}, sem_type};
    case NodeKind::Uminus:
      return {{key::value, Slot::Child, true, Role::Same}};
    case NodeKind::Not:
      return {{key::value, Slot::Child}, boolean};
    case NodeKind::Binop:
      return {{key::op, Slot::Text},
              {key::left, Slot::Child, true, Role::Same},
              {key::right, Slot::Child, true, Role::Same},
              sem_type};
    case NodeKind::And:
    case NodeKind::Or:
    case NodeKind::Implies:
      return {{key::left, Slot::Child}, {key::right, Slot::Child}, boolean};
    case NodeKind::Conditional:
      return {{key::condition, Slot::Child}, {key::then_branch, Slot::Child}, {key::else_branch, Slot::Child}};
    case NodeKind::Minl:
    case NodeKind::Maxl:
      return {{key::args, Slot::Children}};
    case NodeKind::Funcall:
      return {{key::name, Slot::Text}, {key::args, Slot::Children}};
    case NodeKind::Sum:
      return {{key::iterators, Slot::Iterators}, {key::index_constraint, Slot::ChildOrNone},
              {key::expression, Slot::Child}};
    case NodeKind::Constraint: {
      Rules rules{{key::op, Slot::Text}, {key::left, Slot::Child}, {key::right, Slot::Child}};
      add_statement_extras(rules, role);
      return rules;
    }
    case NodeKind::ImplicationConstraint: {
      Rules rules{{key::antecedent, Slot::Child}, {key::consequent, Slot::Child}};
      add_statement_extras(rules, role);
      return rules;
    }
    // Both body keys are optional here because a row cannot say "one of these two"; meaning()
    // demands exactly one.
    case NodeKind::ForallConstraint: {
      Rules rules{{key::iterators, Slot::Iterators},
                  {key::index_constraint, Slot::ChildOrNone},
                  {key::constraint, Slot::Child, false, Role::Statement},
                  {key::constraints, Slot::Children, false, Role::Statement}};
      add_statement_extras(rules, role);
      return rules;
    }
    // With no rows, record_keys() reports each key other than 'type' as unexpected.
    default:
      return {};
  }
}

class ContractCheck {
 public:
  // In the order the walk finds them: the faults inside a record's values come before the keys
  // that record lacks.
  std::vector<std::string> faults;

  // The root has no 'type' key, so it goes straight to record_keys() and not through node(). A
  // root that is no record ends the check with a single fault.
  void model(const Value& tree) {
    if (!tree.is_dict()) return fault("the tree is no record");
    record_keys(tree, {{key::declarations, Slot::Children, true, Role::Declaration},
                       {key::objective, Slot::Child, true, Role::Objective},
                       {key::constraints, Slot::Children, true, Role::Statement}});
  }

 private:
  // The path is empty only at the root, which is then called "tree".
  void fault(const std::string& what) { faults.push_back((path_.empty() ? "tree" : path_) + ": " + what); }

  // Runs `check` with `step` added to the path.
  template <class Check>
  void at(const std::string& step, Check&& check) {
    const std::size_t length = path_.size();
    path_ += step;
    check();
    path_.resize(length);
  }

  // Whether the container `v` is met for the first time: no record or list occurs twice.
  bool first_sight(const Value& v) {
    if (seen_.insert(v.identity()).second) return true;
    fault("the same " + std::string(host::kind_name(v)) + " occurs twice in the tree");
    return false;
  }

  // The keys of `record` against `rules`: each of them in the rules' order, every required
  // one present, each value as its slot says.
  void record_keys(const Value& record, const Rules& rules, bool typed = false) {
    std::vector<bool> present(rules.size(), false);
    // The position of the previous known key, not the highest so far, so one misplaced key gives
    // one fault. For a binop with keys right, op, left the positions are 2, 0, 1: op is reported
    // as 0 < 2, then left passes as 1 > 0.
    std::size_t last = 0;
    bool first = true;
    for (const host::Dict::Entry& entry : record.as_dict()) {
      // A key that is no text is shown in its literal form, so it can be named in the fault.
      const std::string key = entry.key.is_str() ? entry.key.as_str() : host::repr(entry.key);
      if (typed && first && key != key::type) fault("'type' is not the first key");
      first = false;
      // Skipped wherever it stands, so a misplaced 'type' is reported for its place only and not
      // as unexpected too.
      if (typed && key == key::type) continue;
      std::size_t position = 0;
      while (position < rules.size() && rules[position].key != key) ++position;
      // An unknown key leaves `last` alone, so it does not disturb the order check of the keys
      // after it.
      if (position == rules.size()) {
        fault("unexpected key '" + key + "'");
        continue;
      }
      if (position < last) fault("key '" + key + "' out of order");
      last = position;
      present[position] = true;
      // The root's keys go without a dot, which gives "objective.expression" and not
      // ".objective.expression".
      at(path_.empty() ? key : "." + key, [&] { slot(entry.value, rules[position]); });
    }
    // Done after the loop because only then is it known what is missing. The path is back at the
    // record itself, which is where the fault belongs.
    for (std::size_t k = 0; k < rules.size(); ++k)
      if (rules[k].required && !present[k]) fault("no key '" + std::string(rules[k].key) + "'");
  }

  // Checks one value against its row; the path already ends in the value's key or position.
  void slot(const Value& v, const KeyRule& rule) {
    switch (rule.slot) {
      case Slot::Text:
        if (!v.is_str()) fault("a text expected, got " + host::repr(v));
        return;
      case Slot::Int:
        if (!v.is_int()) fault("an int expected, got " + host::repr(v));
        return;
      case Slot::Bool:
        if (!v.is_bool()) fault("a bool expected, got " + host::repr(v));
        return;
      case Slot::Number:
        if (!v.is_int() && !v.is_float()) fault("a number expected, got " + host::repr(v));
        return;
      case Slot::Data:
        return data(v);
      case Slot::ChildOrNone:
        if (v.is_none()) return;
        [[fallthrough]];
      case Slot::Child:
        return node(v, rule.role);
      case Slot::Children:
        return list(v, [&](const Value& item) { node(item, rule.role); });
      case Slot::Iterators:
        // Only emptiness is reported here; a value that is no list is left to list(), so it gives
        // one fault.
        if (v.is_list() && v.items().empty()) fault("no iterators");
        return list(v, [&](const Value& item) { typeless(item, iterator_spec_rules()); });
      case Slot::Texts:
        // slot() reads only the slot and the role of a row, so the key given here plays no part.
        return list(v, [&](const Value& item) { slot(item, {"", Slot::Text}); });
      case Slot::Fields:
        if (v.is_list() && v.items().empty()) fault("no fields");
        // 'type' is an ordinary text key of a tuple field, standing after 'name'. typeless()
        // matches it against the rows, where a typed check would skip it.
        return list(v, [&](const Value& item) { typeless(item, {{key::name, Slot::Text}, {key::type, Slot::Text}}); });
      case Slot::Members:
        return list(v, [&](const Value& item) { typeless(item, {{key::elements, Slot::Data}}); });
      case Slot::LabelTemplate:
        return typeless(v, {{key::name, Slot::Text}, {key::iterators, Slot::Texts}});
    }
  }

  static const Rules& iterator_spec_rules() {
    static const Rules rules{{key::iterator, Slot::Text}, {key::range, Slot::Child, true, Role::IteratorRange}};
    return rules;
  }

  // Hands each element to `item` with its position, from [0], on the path. An empty list passes;
  // slots that need an element test for it beforehand.
  template <class Item>
  void list(const Value& v, Item&& item) {
    if (!v.is_list()) return fault("a list expected, got " + host::repr(v));
    if (!first_sight(v)) return;
    std::size_t position = 0;
    for (const Value& element : v.items()) at("[" + std::to_string(position++) + "]", [&] { item(element); });
  }

  // Searches nested sequences to any depth for records. The path is not extended, so a record deep
  // inside is reported at the key that holds the data. Repetition is checked for lists but not for
  // other sequences.
  void data(const Value& v) {
    if (v.is_dict()) return fault("a record among data values");
    if (v.is_sequence()) {
      if (v.is_list() && !first_sight(v)) return;
      for (const Value& item : v.items()) data(item);
    }
  }

  void typeless(const Value& v, const Rules& rules) {
    if (!v.is_dict()) return fault("a record expected, got " + host::repr(v));
    if (!first_sight(v)) return;
    record_keys(v, rules);
  }

  // The checks run from coarse to fine, and each of the first three ends the visit: without an
  // acceptable kind there are no fitting rules, and checking the keys would only add misleading
  // faults.
  void node(const Value& v, Role role) {
    if (!v.is_dict()) return fault("a record expected, got " + host::repr(v));
    if (!first_sight(v)) return;
    const NodeKind kind = node_kind(v);
    if (!accepts(role, kind)) {
      const Value type = Node(v).type();
      return fault("no record of kind " + (type.is_none() ? std::string("None") : host::repr(type)) +
                   " may stand here");
    }
    // A copy of the record's own, because the loop below writes the actual role over Same.
    Rules rules = rules_of(kind, role);
    for (KeyRule& rule : rules)
      if (rule.role == Role::Same) rule.role = role;
    record_keys(v, rules, true);
    meaning(v, kind, role);
  }

  // What the keys must say beyond their shapes.
  void meaning(const Value& v, NodeKind kind, Role role) {
    if (kind == NodeKind::Binop) {
      const Binary binop(v);
      // The type must agree with the operator in both directions: `<` without 'boolean' is a
      // fault, and so is `+` with it. Comparisons are further barred from indexes and bounds.
      const bool comparison = is_comparison(binop.op());
      if (!comparison && !is_arithmetic(binop.op())) fault("binop with operator " + host::repr(binop.op()));
      if (comparison && role != Role::Expression) fault("a comparison outside an expression");
      if (comparison != binop.is_boolean_typed()) fault("a binop is boolean exactly when it compares");
    }
    if (kind == NodeKind::Constraint && !is_comparison(Binary(v).op()))
      fault("constraint with operator " + host::repr(Binary(v).op()));
    if (is_any(kind, {NodeKind::BooleanLiteral, NodeKind::Not, NodeKind::And, NodeKind::Or, NodeKind::Implies}) &&
        !Node(v).is_boolean_typed())
      fault("a truth value without sem_type 'boolean'");
    if (kind == NodeKind::ForallConstraint) {
      const Forall forall(v);
      // Equal answers mean that both keys are present or that neither is.
      if (forall.has_single_statement() == forall.has_statement_list())
        fault("a forall holds either 'constraint' or 'constraints'");
    }
    // The role is tested too because a constraint inside an expression may not have either key,
    // which record_keys() has reported already.
    if (is_statement_kind(kind) && role == Role::Statement) {
      const Statement statement(v);
      if (statement.has_label() && statement.has_label_template()) fault("both a label and a label template");
    }
  }

  std::string path_;
  // Identities of the records and lists met so far in the whole tree; they are compared and never
  // followed.
  std::unordered_set<const void*> seen_;
};

}  // namespace

std::vector<std::string> contract_faults(const host::Value& tree) {
  ContractCheck check;
  check.model(tree);
  // The move is written out because `faults` is a member of a local object, which a plain return
  // would copy.
  return std::move(check.faults);
}

}  // namespace zolmo::tree
