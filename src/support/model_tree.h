// The model tree: the contract between the front end, which makes it, and the two
// generators and the harness, which read it. This header is that contract. Each record of
// the tree is a host dict whose "type" names its kind (NodeKind, read through one table);
// a thin view per kind reads it, each key named once here. The tree stays the host value it
// is: messages print records with their keys in order, so the order given below is part of
// the contract too (type first, sem_type last among an expression's keys, the statement
// extras label, label_template and lineno last). model_tree_check.h holds the validator that
// the tests run over the front end's output of every model they have.
//
// Makers and readers:
//   - frontend/check_*.cc make every record (check_declarations.cc the declarations and
//     their dimensions, check_expressions.cc expressions, indices and iterator ranges,
//     check_values.cc declaration bounds, check_statements.cc the objective and statements);
//     the tree is fresh for every compile and no record occurs in it twice.
//   - colmatrix_writer/ (the matrix generator) evaluates it; it rewrites the sides and the
//     operator of statement records in place (Binary's setters) and makes records of its own
//     (aux_var, index_expr, comparisons).
//   - mipapi_writer/ (the solver-API generator) translates it into script text, without
//     changing it; it makes comparison records of its own for implications.
//   - frontend/size_guard.cc counts what it will cost, support/model_text.cc writes it back
//     in the model language, support/range_bound.cc reads the ends of ranges, and
//     tests/exactness/ reads its meaning independently of both generators.
//
// A missing key reads as None through every view: records the generators make may leave
// optional keys out, and the validator checks that the front end's records hold every key
// their kind requires. Views check nothing themselves, except a view made `required`, whose
// every read raises KeyError where the record lacks the key.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

#include "host/value.h"

namespace zolmo::tree {

using host::Value;

// ---- the kinds ----

enum class NodeKind : std::uint8_t {
  NotARecord,  // no dict, or a dict without a "type" text (a typeless record such as an IteratorSpec)
  Unknown,     // a "type" no kind below has

  // The objective's sense: {"type", "expression", "lineno"}; a model without an objective
  // gets minimize 0, without a line.
  Minimize,
  Maximize,

  // Declarations, in source order under "declarations"; every one ends with "lineno".
  Dvar,                              // name, var_type ("boolean", "int", "int+", "float", "float+")
  DvarIndexed,                       // name, var_type, dimensions
  ParameterInline,                   // name, value (the folded initializer: int, float, str or bool)
  ParameterInlineIndexed,            // name, dimensions, value (nested lists in index order)
  ParameterExternal,                 // name (int n;: its value is in the data)
  ParameterExternalExplicit,         // name (int n = ...;)
  ParameterExternalIndexed,          // name, dimensions
  ParameterExternalExplicitIndexed,  // name, dimensions
  SetDeclaration,                    // name (set S = ...;)
  TypedSet,                          // name, value (the members, a list of texts or numbers)
  TypedSetExternal,                  // name ({string} S = ...;)
  TupleType,                         // name, fields (TupleField records)
  SetOfTuples,                       // name, tuple_type, value (TupleMember records)
  SetOfTuplesExternal,               // name, tuple_type
  TupleArray,                        // name, tuple_type, index_set (one set's name), dimensions
  TupleArrayExternal,                // as TupleArray
  RangeDeclarationInline,            // name, start, end (bound expressions); also for range R = ...;
  RangeDeclarationExternal,          // never made: the front end reads external ranges from the data
  Dexpr,                             // name, expression (references to it are inlined)
  DexprIndexed,                      // name, dimensions, iterators (texts), expression
  Set,                               // never made; the tuple-set reader still takes it

  // Dimensions of declarations (under "dimensions").
  RangeIndex,           // start, end: x[1..n]
  NamedRangeDimension,  // name, start, end (copies of the range's bounds): x[R]
  NamedSetDimension,    // name: x[S] for a set of any kind

  // Iterator ranges (IteratorSpec.range).
  RangeSpecifier,  // start, end (expressions): i in 1..n
  NamedRange,      // name: i in R, R a declared range
  NamedSet,        // name: i in S, S a declared set of any kind

  // Expressions. "sem_type" is "boolean" on truth values (comparisons, connectives,
  // boolean literals, parentheses around truths, references to boolean decision variables)
  // and a tuple type's name on tuple-valued references; other expressions have none.
  Number,                   // value (int or float: the kind is kept, a sign folded in)
  BooleanLiteral,           // value (bool), sem_type
  StringLiteral,            // value (the text, escapes resolved); also an index
  Name,                     // value (the name), sem_type
  IndexedName,              // name, dimensions (one index node per position), sem_type
  FieldAccess,              // base (an expression), field (the field's name)
  TupleLiteral,             // elements (expressions); also an index
  ParenthesizedExpression,  // expression, sem_type: every source parenthesis is kept
  Uminus,                   // value (the operand)
  Binop,                    // op (+ - * / or a comparison), left, right, sem_type
  Not,                      // value (the operand), sem_type
  And,                      // left, right, sem_type
  Or,                       // left, right, sem_type
  Implies,                  // left (antecedent), right (consequent), sem_type: => inside an expression
  Conditional,              // condition, then, else
  Minl,                     // args
  Maxl,                     // args
  Sum,                      // iterators, index_constraint (the filter or None), expression (the body)
  Funcall,                  // name, args: sqrt(e) only
  MinAgg,                   // as Sum: never made (the checker refuses min/max over a set)
  MaxAgg,                   // as Sum: never made
  Unaryop,                  // op, value: never made (a negation is Uminus); the matrix generator's
                            // bounds of an expression still read a "-" over its operand

  // Index nodes (IndexedName.dimensions): beside these, StringLiteral, TupleLiteral, and
  // Binop, Uminus and ParenthesizedExpression over index nodes.
  NameReferenceIndex,  // name: an iterator or a scalar parameter
  NumberLiteralIndex,  // value (int or float)
  FieldAccessIndex,    // base, field: x[r.src]

  // Statements, in source order under "constraints" (after dvar bounds, which come first as
  // statements of the declaration's line). A Constraint is also the atom b == 0/1 over a
  // boolean decision variable inside logic, and an implication's side; there it has no
  // label, label_template or lineno.
  Constraint,             // op, left, right, label | label_template, lineno
  ImplicationConstraint,  // antecedent, consequent, label | label_template, lineno
  ForallConstraint,       // iterators, index_constraint, constraint | constraints, label | label_template, lineno

  // Records only the matrix generator makes, and a record of range data a caller may give.
  AuxVar,
  IndexExpr,
  RangeData,  // start, end
};

// The kind of `node`; NotARecord for anything that is no record with a "type" text.
NodeKind node_kind(const Value& node);
// The kind a "type" text names; Unknown for a text no kind has.
NodeKind kind_named(std::string_view type);
// The "type" text of a kind ("" for NotARecord and Unknown).
std::string_view kind_text(NodeKind kind);

inline bool is_any(NodeKind kind, std::initializer_list<NodeKind> kinds) {
  for (NodeKind k : kinds)
    if (k == kind) return true;
  return false;
}
inline bool has_kind(const Value& node, NodeKind kind) { return node_kind(node) == kind; }

bool is_variable_kind(NodeKind kind);   // dvar, dvar_indexed
bool is_parameter_kind(NodeKind kind);  // the six parameter_ kinds
bool is_set_kind(NodeKind kind);        // set_declaration, the typed sets and the sets of tuples
bool is_tuple_set_kind(NodeKind kind);  // set_of_tuples, set_of_tuples_external
bool is_statement_kind(NodeKind kind);  // constraint, implication_constraint, forall_constraint

// ---- the keys, each named once ----

namespace key {
inline constexpr std::string_view type = "type";
inline constexpr std::string_view declarations = "declarations";
inline constexpr std::string_view objective = "objective";
inline constexpr std::string_view constraints = "constraints";
inline constexpr std::string_view constraint = "constraint";
inline constexpr std::string_view name = "name";
inline constexpr std::string_view value = "value";
inline constexpr std::string_view var_type = "var_type";
inline constexpr std::string_view dimensions = "dimensions";
inline constexpr std::string_view tuple_type = "tuple_type";
inline constexpr std::string_view index_set = "index_set";
inline constexpr std::string_view fields = "fields";
inline constexpr std::string_view start = "start";
inline constexpr std::string_view end = "end";
inline constexpr std::string_view expression = "expression";
inline constexpr std::string_view iterators = "iterators";
inline constexpr std::string_view iterator = "iterator";
inline constexpr std::string_view range = "range";
inline constexpr std::string_view index_constraint = "index_constraint";
inline constexpr std::string_view op = "op";
inline constexpr std::string_view left = "left";
inline constexpr std::string_view right = "right";
inline constexpr std::string_view sem_type = "sem_type";
inline constexpr std::string_view base = "base";
inline constexpr std::string_view field = "field";
inline constexpr std::string_view elements = "elements";
inline constexpr std::string_view condition = "condition";
inline constexpr std::string_view then_branch = "then";
inline constexpr std::string_view else_branch = "else";
inline constexpr std::string_view args = "args";
inline constexpr std::string_view antecedent = "antecedent";
inline constexpr std::string_view consequent = "consequent";
inline constexpr std::string_view label = "label";
inline constexpr std::string_view label_template = "label_template";
inline constexpr std::string_view lineno = "lineno";
}  // namespace key

// ---- the views ----

// The tag of a view whose reads require their keys: for the steps that cannot go on without
// them, which report a record that lacks one as the host's read by key does.
struct Required {};
inline constexpr Required required{};

// A record of the tree, read by key. The keys every kind may carry are here: "sem_type"
// (expressions) and "lineno" (declarations, statements and the objective).
class Node {
 public:
  Node() = default;
  explicit Node(Value record) : record_(std::move(record)) {}
  Node(Value record, Required) : record_(std::move(record)), required_(true) {}

  const Value& record() const { return record_; }
  NodeKind kind() const { return node_kind(record_); }
  // The kind of what must be a record: TypeError for anything else, as a read by key raises.
  NodeKind record_kind() const {
    // A record's kind is read once, without the read that only checks it is one.
    if (record_.is_dict() && !required_) return kind();
    read(key::type);
    return kind();
  }
  // The "type" text as written (None where there is none), for messages about a kind that
  // no handler takes.
  Value type() const { return read(key::type); }
  Value sem_type() const { return read(key::sem_type); }
  // Whether the record is a truth value by its sem_type: a record holding sem_type "boolean".
  bool is_boolean_typed() const;
  Value lineno() const { return read(key::lineno); }
  bool has_lineno() const { return holds(key::lineno); }

 protected:
  // A dict is required, as the host's record reads require one.
  Value read(std::string_view key) const { return required_ ? record_.at(key) : record_.get(key); }
  bool holds(std::string_view key) const { return record_.contains(key); }
  // KeyError where the record lacks the key: for the reads that cannot go on without it.
  const Value& require(std::string_view key) const { return record_.at(key); }
  void write(std::string_view key, Value value) const { record_.as_dict().set(Value(key), std::move(value)); }

 private:
  Value record_;
  bool required_ = false;
};

// {"declarations", "objective", "constraints"}, in this order.
class ModelTree : public Node {
 public:
  using Node::Node;
  Value declarations() const { return read(key::declarations); }
  bool has_declarations() const { return holds(key::declarations); }
  Value objective() const { return read(key::objective); }
  bool has_objective() const { return holds(key::objective); }
  Value constraints() const { return read(key::constraints); }
  bool has_constraints() const { return holds(key::constraints); }
};

// minimize / maximize: the objective's sense is its kind.
class Objective : public Node {
 public:
  using Node::Node;
  Value expression() const { return read(key::expression); }
};

// Every declaration kind; which keys each holds is listed at NodeKind.
class Declaration : public Node {
 public:
  using Node::Node;
  Value name() const { return read(key::name); }
  Value var_type() const { return read(key::var_type); }
  Value dimensions() const { return read(key::dimensions); }
  bool has_dimensions() const { return holds(key::dimensions); }
  // An inline parameter's value, an inline set's members.
  Value value() const { return read(key::value); }
  bool has_value() const { return holds(key::value); }
  Value tuple_type() const { return read(key::tuple_type); }
  Value index_set() const { return read(key::index_set); }
  Value fields() const { return read(key::fields); }
  // A range's bounds.
  Value start() const { return read(key::start); }
  Value end() const { return read(key::end); }
  // A dexpr's expression and, indexed, the names of its iterators.
  Value expression() const { return read(key::expression); }
  Value iterators() const { return read(key::iterators); }
};

// A dimension of a declaration (range_index, named_range_dimension, named_set_dimension), an
// iterator's range (range_specifier, named_range, named_set), range data or the bounds of a
// range's declaration: a name or the two ends of a range, inclusive.
class Range : public Node {
 public:
  using Node::Node;
  Value name() const { return read(key::name); }
  bool has_name() const { return holds(key::name); }
  Value start() const { return read(key::start); }
  Value end() const { return read(key::end); }
  bool has_start() const { return holds(key::start); }
  bool has_end() const { return holds(key::end); }
  bool has_bounds() const { return holds(key::start) && holds(key::end); }
};

// {"iterator": name, "range": range node}, without "type": one loop of a sum or a forall,
// the first outermost.
class IteratorSpec : public Node {
 public:
  using Node::Node;
  Value iterator() const { return read(key::iterator); }
  Value range() const { return read(key::range); }
};

// number, boolean_literal, string_literal, number_literal_index.
class Literal : public Node {
 public:
  using Node::Node;
  Value value() const { return read(key::value); }
  bool has_value() const { return holds(key::value); }
};

// name: a reference by name to a declaration, an iterator or a data entry.
class Name : public Node {
 public:
  using Node::Node;
  Value name() const { return read(key::value); }
};

// name_reference_index.
class NameIndex : public Node {
 public:
  using Node::Node;
  Value name() const { return read(key::name); }
  bool has_name() const { return holds(key::name); }
};

// indexed_name: name[index]...
class IndexedName : public Node {
 public:
  using Node::Node;
  Value name() const { return read(key::name); }
  Value indices() const { return read(key::dimensions); }
  bool has_indices() const { return holds(key::dimensions); }
};

// field_access, field_access_index: base.field.
class FieldAccess : public Node {
 public:
  using Node::Node;
  Value base() const { return read(key::base); }
  Value field() const { return read(key::field); }
  bool has_field() const { return holds(key::field); }
};

// tuple_literal: <e1, e2, ...>.
class TupleLiteral : public Node {
 public:
  using Node::Node;
  Value elements() const { return read(key::elements); }
  bool has_elements() const { return holds(key::elements); }
};

// parenthesized_expression: ( inner ).
class Parenthesized : public Node {
 public:
  using Node::Node;
  Value inner() const { return read(key::expression); }
  bool has_inner() const { return holds(key::expression); }
};

// uminus, not.
class Unary : public Node {
 public:
  using Node::Node;
  Value operand() const { return read(key::value); }
  bool has_operand() const { return holds(key::value); }
};

// binop, constraint, and, or, implies: left op right (the connectives hold no op). The
// matrix generator rewrites a statement's operator and sides in place.
class Binary : public Node {
 public:
  using Node::Node;
  Value op() const { return read(key::op); }
  Value left() const { return read(key::left); }
  Value right() const { return read(key::right); }
  // Whether the record holds its operator and both sides.
  bool has_operands() const { return holds(key::op) && holds(key::left) && holds(key::right); }
  void set_op(Value op) const { write(key::op, std::move(op)); }
  void set_left(Value left) const { write(key::left, std::move(left)); }
  void set_right(Value right) const { write(key::right, std::move(right)); }
};

// conditional: (condition) ? then : else.
class Conditional : public Node {
 public:
  using Node::Node;
  Value condition() const { return read(key::condition); }
  Value then_branch() const { return read(key::then_branch); }
  Value else_branch() const { return read(key::else_branch); }
};

// funcall, minl, maxl: a function's name (funcall only) and its arguments.
class Call : public Node {
 public:
  using Node::Node;
  Value name() const { return read(key::name); }
  Value args() const { return read(key::args); }
  bool has_args() const { return holds(key::args); }
};

// sum, min_agg, max_agg: over the iterators, where the filter holds, the body.
class Aggregate : public Node {
 public:
  using Node::Node;
  Value iterators() const { return read(key::iterators); }
  bool has_iterators() const { return holds(key::iterators); }
  Value filter() const { return read(key::index_constraint); }
  Value body() const { return read(key::expression); }
};

// What every statement kind may carry last: a label at the top level or a label template
// inside a forall (never both), and the line.
class Statement : public Node {
 public:
  using Node::Node;
  Value label() const { return read(key::label); }
  bool has_label() const { return holds(key::label); }
  Value label_template() const { return read(key::label_template); }
  bool has_label_template() const { return holds(key::label_template); }
};

// implication_constraint: antecedent => consequent, each a constraint record (comparisons
// and tests of boolean variables) or an and/or/not record.
class Implication : public Statement {
 public:
  using Statement::Statement;
  Value antecedent() const { return read(key::antecedent); }
  Value consequent() const { return read(key::consequent); }
};

// forall_constraint: forall(iterators : filter) with one statement ("constraint", written
// without braces) or a list ("constraints", written with braces, whatever their number).
class Forall : public Statement {
 public:
  using Statement::Statement;
  Value iterators() const { return read(key::iterators); }
  Value filter() const { return read(key::index_constraint); }
  bool has_single_statement() const { return holds(key::constraint); }
  Value single_statement() const { return read(key::constraint); }
  bool has_statement_list() const { return holds(key::constraints); }
  Value statement_list() const { return read(key::constraints); }
  // The body's statements: the single one where there is one, else the list (none where
  // the record holds neither).
  host::Items body() const;
};

// {"name", "iterators"} without "type": the label of a statement inside foralls, named for
// each combination of the enclosing iterators (all of them, outermost first).
class LabelTemplate : public Node {
 public:
  using Node::Node;
  Value name() const { return read(key::name); }
  bool has_name() const { return holds(key::name); }
  Value iterators() const { return read(key::iterators); }
};

// {"name", "type"} of a tuple type's field, in declaration order. Its "type" is the field's
// type ("int", "float", "string", "boolean"), not a kind of the tree.
class TupleField : public Node {
 public:
  using Node::Node;
  Value name() const { return read(key::name); }
  Value field_type() const { return read(key::type); }
};

// {"elements": [field values]}: a member of an inline set of tuples; also the form of set
// data some callers give.
class TupleMember : public Node {
 public:
  using Node::Node;
  Value elements() const { return read(key::elements); }
  bool has_elements() const { return holds(key::elements); }
};

// ---- records the matrix generator makes ----

// aux_var: a column the matrix generator adds, by the name it registers it under; a truth
// column holds sem_type "boolean". The name is what the record is for: KeyError without one.
class AuxVar : public Node {
 public:
  using Node::Node;
  const Value& name() const { return require(key::name); }
};

// ---- what the kinds mean ----

// The name a variable reference reads: a name's, an indexed name's; None for any other value.
Value reference_name(const Value& node);
// The name a bare name reads, as an expression or as an index (name, name_reference_index);
// None for any other value.
Value bare_name(const Value& node);

// Whether a declaration declares decision variables.
inline bool is_variable_declaration(const Value& decl) { return is_variable_kind(node_kind(decl)); }

// The keys of a kind's children, in key order, as this header lists them: an expression's
// operands, an index's parts, a statement's sides and body, a sum's or forall's iterators,
// filter and body, a declaration's dimensions, bounds and expression. Empty for a leaf.
std::span<const std::string_view> child_keys(NodeKind kind);
// Whether the children of a record of `kind` are all its values: a typeless record, one of
// no known kind, or one the matrix generator makes.
bool has_open_children(NodeKind kind);

// Visits the records and lists right below `node`: its kind's children, every value of a
// record with open children, every item of a list or tuple.
template <class Visit>
void for_each_child(const Value& node, Visit&& visit) {
  if (node.is_sequence()) {
    for (const Value& item : node.items()) visit(item);
    return;
  }
  if (!node.is_dict()) return;
  const NodeKind kind = node_kind(node);
  if (has_open_children(kind)) {
    for (const host::Dict::Entry& entry : node.as_dict())
      if (entry.value.is_dict() || entry.value.is_sequence()) visit(entry.value);
    return;
  }
  for (std::string_view key : child_keys(kind))
    if (const Value* child = node.find(key)) visit(*child);
}

// Whether `node` mentions a decision variable: whether a reference anywhere inside it (at
// any depth, through every kind's children) reads a name for which `names_variable` holds.
// The one walk behind every such decision of the generators; each says which names denote
// its decision variables (a declaration's kind, the iterators in scope, its columns).
template <class NamesVariable>
bool mentions_variable(const Value& node, NamesVariable&& names_variable) {
  const Value name = reference_name(node);
  if (name.is_str() && names_variable(name)) return true;
  bool found = false;
  for_each_child(node, [&](const Value& child) { found = found || mentions_variable(child, names_variable); });
  return found;
}

}  // namespace zolmo::tree
