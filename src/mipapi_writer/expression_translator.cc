// The expression translator: every expression node of the model becomes the text of a
// Python expression of the script, by the handler named "_expr_" + the text of its kind.
#include <string>
#include <string_view>
#include <vector>

#include "host/errors.h"
#include "host/text.h"
#include "mipapi_writer/mipapi_writer.h"
#include "mipapi_writer/node_shapes.h"
#include "support/construct_table.h"

namespace zolmo {

using namespace mipapi;

namespace {

using Handler = Value (GurobiCodeGenerator::*)(const Value&, const IteratorMap&, bool);

Handler expression_handler(NodeKind kind) {
  switch (kind) {
    case NodeKind::Number:
      return &GurobiCodeGenerator::_expr_number;
    case NodeKind::BooleanLiteral:
      return &GurobiCodeGenerator::_expr_boolean_literal;
    case NodeKind::StringLiteral:
      return &GurobiCodeGenerator::_expr_string_literal;
    case NodeKind::ParenthesizedExpression:
      return &GurobiCodeGenerator::_expr_parenthesized_expression;
    case NodeKind::Uminus:
      return &GurobiCodeGenerator::_expr_uminus;
    case NodeKind::Not:
      return &GurobiCodeGenerator::_expr_not;
    case NodeKind::And:
      return &GurobiCodeGenerator::_expr_and;
    case NodeKind::Or:
      return &GurobiCodeGenerator::_expr_or;
    case NodeKind::Implies:
      return &GurobiCodeGenerator::_expr_implies;
    case NodeKind::Name:
      return &GurobiCodeGenerator::_expr_name;
    case NodeKind::FieldAccess:
      return &GurobiCodeGenerator::_expr_field_access;
    case NodeKind::Binop:
      return &GurobiCodeGenerator::_expr_binop;
    case NodeKind::Conditional:
      return &GurobiCodeGenerator::_expr_conditional;
    case NodeKind::Minl:
      return &GurobiCodeGenerator::_expr_minl;
    case NodeKind::Maxl:
      return &GurobiCodeGenerator::_expr_maxl;
    case NodeKind::Funcall:
      return &GurobiCodeGenerator::_expr_funcall;
    case NodeKind::IndexedName:
      return &GurobiCodeGenerator::_expr_indexed_name;
    case NodeKind::Sum:
      return &GurobiCodeGenerator::_expr_sum;
    case NodeKind::TupleLiteral:
      return &GurobiCodeGenerator::_expr_tuple_literal;
    default:
      return nullptr;
  }
}

// "[a][b]..." after a base name.
std::string subscript_chain(const std::string& base, const std::vector<std::string>& parts) {
  std::string text = base;
  for (const std::string& part : parts) text += "[" + part + "]";
  return text;
}

}  // namespace

// ---- dispatch and literals ----

Value GurobiCodeGenerator::_traverse_expression(const Node& expr_node, const IteratorMap& current_iterators,
                                                bool symbolic) {
  if (const Handler handler = expression_handler(tree::node_kind(expr_node)))
    return (this->*handler)(expr_node, current_iterators, symbolic);
  throw host::NotImplementedError("Expression type '" + host::str(tree::Node(expr_node).type()) +
                                  "' is not supported by the Gurobi code generator.");
}

Value GurobiCodeGenerator::_expr_number(const Node& expr_node, const IteratorMap&, bool) {
  return tree::Literal(expr_node).value();
}

Value GurobiCodeGenerator::_expr_boolean_literal(const Node& expr_node, const IteratorMap&, bool) {
  return Value(tree::Literal(expr_node).value().truthy() ? 1 : 0);
}

Value GurobiCodeGenerator::_expr_string_literal(const Node& expr_node, const IteratorMap&, bool) {
  return Value(host::repr(tree::Literal(expr_node).value()));
}

// A tuple of the script: members of a set of tuples are tuples, and compare with it field by
// field, as the model compares them.
Value GurobiCodeGenerator::_expr_tuple_literal(const Node& expr_node, const IteratorMap& current_iterators,
                                               bool symbolic) {
  std::vector<std::string> elements;
  for (const Value& element : items_or_empty(tree::TupleLiteral(expr_node).elements()))
    elements.push_back(script_text(_traverse_expression(element, current_iterators, symbolic)));
  if (elements.size() == 1) return Value("(" + elements[0] + ",)");
  return Value("(" + joined(elements, ", ") + ")");
}

Value GurobiCodeGenerator::_expr_parenthesized_expression(const Node& expr_node, const IteratorMap& current_iterators,
                                                          bool symbolic) {
  return Value("(" +
               script_text(_traverse_expression(tree::Parenthesized(expr_node).inner(), current_iterators, symbolic)) +
               ")");
}

// ---- unary and logical operators ----

Value GurobiCodeGenerator::_expr_uminus(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic) {
  return Value("-(" + script_text(_traverse_expression(tree::Unary(expr_node).operand(), current_iterators, symbolic)) +
               ")");
}

// A connective over data is a condition the script evaluates; over decision variables it has
// no truth value in the script, and stands for the binary that the logic linearisation ties
// to it. A negation is a whole operand of its own: Python's `not` binds more loosely than
// arithmetic, so `not a * x` would negate the product.
Value GurobiCodeGenerator::_expr_not(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic) {
  if (!symbolic && _expr_depends_on_decision_var(expr_node)) return Value(_truth_expr(expr_node, current_iterators));
  return Value("(not (" +
               script_text(_traverse_expression(tree::Unary(expr_node).operand(), current_iterators, symbolic)) + "))");
}

namespace {

// "((left) <word> (right))" over the translations of a connective's operands.
Value connective_text(GurobiCodeGenerator& gen, const Value& expr_node, const IteratorMap& current_iterators,
                      bool symbolic, const std::string& left_prefix, const char* word) {
  const tree::Binary connective(expr_node);
  const std::string left = script_text(gen._traverse_expression(connective.left(), current_iterators, symbolic));
  const std::string right = script_text(gen._traverse_expression(connective.right(), current_iterators, symbolic));
  return Value("((" + left_prefix + left + ") " + word + " (" + right + "))");
}

}  // namespace

Value GurobiCodeGenerator::_expr_and(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic) {
  if (!symbolic && _expr_depends_on_decision_var(expr_node)) return Value(_truth_expr(expr_node, current_iterators));
  return connective_text(*this, expr_node, current_iterators, symbolic, "", "and");
}

Value GurobiCodeGenerator::_expr_or(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic) {
  if (!symbolic && _expr_depends_on_decision_var(expr_node)) return Value(_truth_expr(expr_node, current_iterators));
  return connective_text(*this, expr_node, current_iterators, symbolic, "", "or");
}

Value GurobiCodeGenerator::_expr_implies(const Node& expr_node, const IteratorMap& current_iterators,
                                         bool symbolic) {
  if (!symbolic && _expr_depends_on_decision_var(expr_node)) return Value(_truth_expr(expr_node, current_iterators));
  return connective_text(*this, expr_node, current_iterators, symbolic, "not ", "or");
}

// ---- names ----

Value GurobiCodeGenerator::_expr_name(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic) {
  const std::string name = host::str(tree::Name(expr_node).name());
  if (current_iterators.contains(name)) return Value(name);
  if (auto found = gurobi_var_map.find(name); found != gurobi_var_map.end()) return Value(found->second);
  if (symbolic || _is_data_array(name)) return Value(name);
  if (!_find_declaration_by_name(name, {NodeKind::ParameterInline}).is_none()) return Value(name);
  const Value external = _find_declaration_by_name(
      name, {NodeKind::ParameterExternal, NodeKind::ParameterExternalIndexed, NodeKind::ParameterExternalExplicit,
             NodeKind::ParameterExternalExplicitIndexed});
  if (!external.is_none()) {
    throw host::ValueError("Parameter '" + name +
                           "' is declared as external in the model but no value was provided in the data file.");
  }
  throw host::ValueError("Undeclared variable or unhandled context: " + name);
}

// ---- tuple field access ----

// A tuple value is positional when it is a member of a set of tuples and a record keyed by
// field name when it is a row of a tuple array: with the tuple type known, the script picks
// the form at run time; without it, by field name.
Value GurobiCodeGenerator::_expr_field_access(const Node& expr_node, const IteratorMap& current_iterators, bool) {
  const tree::FieldAccess access(expr_node);
  const Value base = access.base();
  const std::string base_text = script_text(_traverse_expression(base, current_iterators));
  const std::string field = host::str(access.field());
  const auto recorded = [&](const Value& type) {
    return type.truthy() && tuple_types && tuple_types->as_dict().contains(type);
  };
  Value tuple_type;
  if (base.is_dict()) {
    const Value sem_type = tree::Node(base).sem_type();
    if (recorded(sem_type)) {
      tuple_type = sem_type;
    } else if (tree::has_kind(base, NodeKind::Name)) {
      tuple_type = _iterator_tuple_type(tree::Name(base).name(), current_iterators);
    }
  }
  if (recorded(tuple_type)) {
    const host::Items& fields = items_or_empty(tuple_types->as_dict().at(tuple_type));
    for (std::size_t position = 0; position < fields.size(); ++position) {
      if (host::str(tree::TupleField(fields[position]).name()) != field) continue;
      return Value("(" + base_text + "['" + field + "'] if isinstance(" + base_text + ", dict) else " + base_text +
                   "[" + std::to_string(position) + "])");
    }
  }
  return Value(base_text + "['" + field + "']");
}

// The tuple type of the set that the iterator `name` runs over, found through the ranges of
// the loops and sums around the expression; None when it runs over no declared tuple set.
Value GurobiCodeGenerator::_iterator_tuple_type(const Value& name, const IteratorMap& current_iterators) const {
  if (!name.is_str()) return Value();
  bool in_scope = false;
  for (const IteratorMap::Binding& binding : current_iterators) in_scope = in_scope || binding.second == name.as_str();
  if (!in_scope || !_active_iterator_ranges) return Value();
  const std::string* set_name = _active_iterator_ranges->find(name.as_str());
  if (!set_name) return Value();
  const Value decl = _find_declaration_by_name(*set_name, {NodeKind::SetOfTuples, NodeKind::SetOfTuplesExternal});
  return decl.is_none() ? Value() : tree::Declaration(decl).tuple_type();
}

// ---- binary operators ----

// In arithmetic a comparison stands for its truth, 0 or 1, which the reifier provides; so
// does a comparison over decision variables wherever its value is used.
Value GurobiCodeGenerator::_expr_binop(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic) {
  if (!symbolic && is_relation(expr_node) && _expr_depends_on_decision_var(expr_node))
    return Value(_reify_scoped_comparison(expr_node, current_iterators));
  const tree::Binary binop(expr_node);
  const Value op = binop.op();
  std::string left;
  std::string right;
  if (!symbolic && is_one_of(op, {"+", "-", "*", "/"})) {
    const Value left_node = binop.left();
    const Value right_node = binop.right();
    const auto operand = [&](const Value& node) {
      if (is_relation(unwrap_parens(node))) return _reify_scoped_comparison(node, current_iterators);
      return script_text(_traverse_expression(node, current_iterators, symbolic));
    };
    left = operand(left_node);
    right = operand(right_node);
  } else {
    left = script_text(_traverse_expression(binop.left(), current_iterators, symbolic));
    right = script_text(_traverse_expression(binop.right(), current_iterators, symbolic));
  }
  if (is_text(op, "/")) _note_division(expr_node, right, current_iterators);
  return Value("(" + left + " " + host::str(op) + " " + right + ")");
}

// ---- conditionals, minimum, maximum and function calls ----

Value GurobiCodeGenerator::_expr_conditional(const Node& expr_node, const IteratorMap& current_iterators,
                                             bool symbolic) {
  const tree::Conditional choice(expr_node);
  const Value condition = _traverse_expression(choice.condition(), current_iterators, symbolic);
  // Where the other branch holds decision variables, a branch of data alone is made an
  // expression of the solver: the data may pick it, and a statement whose sides are both
  // plain numbers is no constraint the solver takes.
  const bool over_variables = !symbolic && _expr_depends_on_decision_var(expr_node);
  const auto branch_text = [&](const Value& branch) {
    const std::string text = script_text(_traverse_expression(branch, current_iterators, symbolic));
    return over_variables && !_expr_depends_on_decision_var(branch) ? "gp.LinExpr(" + text + ")" : text;
  };
  const std::string then_text = branch_text(choice.then_branch());
  const std::string else_text = branch_text(choice.else_branch());
  std::string condition_text = script_text(condition);
  // One outer pair of parentheses is dropped, as the text puts one back.
  if (condition.is_str() && condition_text.starts_with("(") && condition_text.ends_with(")")) {
    condition_text = condition_text.size() < 2 ? "" : condition_text.substr(1, condition_text.size() - 2);
  }
  // Python's conditional binds more loosely than arithmetic and comparisons: without its own
  // parentheses "a - b if c else d" and "b if c else d <= 5" would read other expressions.
  return Value("(" + then_text + " if (" + condition_text + ") else " + else_text + ")");
}

namespace {

Value call_text(GurobiCodeGenerator& gen, const char* function, const Value& expr_node,
                const IteratorMap& current_iterators, bool symbolic) {
  const tree::Call call(expr_node);
  std::vector<std::string> texts;
  if (call.has_args()) {
    for (const Value& arg : host::iteration_items(call.args()))
      texts.push_back(script_text(gen._traverse_expression(arg, current_iterators, symbolic)));
  }
  return Value(std::string(function) + "(" + joined(texts, ", ") + ")");
}

}  // namespace

Value GurobiCodeGenerator::_expr_minl(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic) {
  return call_text(*this, "min", expr_node, current_iterators, symbolic);
}

Value GurobiCodeGenerator::_expr_maxl(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic) {
  return call_text(*this, "max", expr_node, current_iterators, symbolic);
}

Value GurobiCodeGenerator::_expr_funcall(const Node& expr_node, const IteratorMap& current_iterators,
                                         bool symbolic) {
  const tree::Call call(expr_node);
  const Value name = call.name();
  const host::Items arguments = call.has_args() ? host::iteration_items(call.args()) : host::Items();
  if (is_text(name, "sqrt") && arguments.size() == 1) {
    return call_text(*this, "math.sqrt", expr_node, current_iterators, symbolic);
  }
  throw host::NotImplementedError("Unsupported function call '" + host::str(name) + "' in expression.");
}

// ---- decision-variable dependency ----

bool GurobiCodeGenerator::_names_decision_variable(const Value& name) const {
  return name.is_str() && tree::is_variable_declaration(_find_declaration_by_name(name.as_str()));
}

bool GurobiCodeGenerator::_expr_depends_on_decision_var(const Value& node) const {
  return tree::mentions_variable(node, [this](const Value& name) { return _names_decision_variable(name); });
}

bool GurobiCodeGenerator::_mentions_decision_variable(const Value& node, const IteratorMap& iterators) const {
  return tree::mentions_variable(
      node, [&](const Value& name) { return !iterators.contains(name.as_str()) && _names_decision_variable(name); });
}

// ---- indexed names ----

namespace {

std::string index_refusal(const std::string& kind) {
  return constructs::refusal_message(constructs::Refusal::IndexKind, kind);
}

// The pieces of one indexed-name translation, over that call's iterators and flag.
class IndexedName {
 public:
  IndexedName(GurobiCodeGenerator& gen, const IteratorMap& current_iterators, bool symbolic)
      : gen_(gen), iterators_(current_iterators), symbolic_(symbolic) {}

  std::string index_text(const Value& dim_expr) {
    switch (tree::node_kind(dim_expr)) {
      case NodeKind::FieldAccessIndex:
      case NodeKind::FieldAccess:
        return script_text(gen_._expr_field_access(dim_expr, iterators_, symbolic_));
      case NodeKind::NumberLiteralIndex:
        return host::str(tree::Literal(dim_expr).value());
      case NodeKind::NameReferenceIndex:
        return host::str(tree::NameIndex(dim_expr).name());
      case NodeKind::StringLiteral:
        return host::repr(tree::Literal(dim_expr).value());
      case NodeKind::Binop: {
        const tree::Binary binop(dim_expr);
        // A quotient names no member: the front end's refusal, in its words.
        if (is_text(binop.op(), "/")) throw host::ValueError(index_refusal("division"));
        const std::string left = index_text(binop.left());
        const std::string right = index_text(binop.right());
        return "(" + left + " " + host::str(binop.op()) + " " + right + ")";
      }
      case NodeKind::Uminus:
        return "-(" + index_text(tree::Unary(dim_expr).operand()) + ")";
      case NodeKind::ParenthesizedExpression:
        return "(" + index_text(tree::Parenthesized(dim_expr).inner()) + ")";
      case NodeKind::TupleLiteral:
        return tuple_text(tree::TupleLiteral(dim_expr).elements());
      default:
        break;
    }
    // Another kind names a member by its value or its name, where it holds one.
    if (tree::Literal(dim_expr).has_value()) return host::str(tree::Literal(dim_expr).value());
    if (tree::NameIndex(dim_expr).has_name()) return host::str(tree::NameIndex(dim_expr).name());
    throw host::ValueError(index_refusal(host::str(tree::Node(dim_expr).type())));
  }

  // "(a,)" for one element, else "(a, b)": truth values as True/False, records translated,
  // plain values as literals.
  std::string tuple_text(const Value& elements) {
    std::vector<std::string> parts;
    for (const Value& element : items_or_empty(elements)) {
      if (tree::has_kind(element, NodeKind::BooleanLiteral)) {
        parts.push_back(tree::Literal(element).value().truthy() ? "True" : "False");
      } else {
        parts.push_back(element_text(element));
      }
    }
    if (parts.size() == 1) return "(" + parts[0] + ",)";
    return "(" + joined(parts, ", ") + ")";
  }

  std::string element_text(const Value& element) {
    if (element.is_dict()) return script_text(gen_._traverse_expression(element, iterators_, symbolic_));
    return host::repr(element);
  }

  // Declared over exactly one set, and that set is a set of tuples.
  bool is_tuple_indexed(const Value& decl) const {
    if (!decl.is_dict()) return false;
    const host::Items& dims = items_or_empty(tree::Declaration(decl).dimensions());
    if (dims.size() != 1 || !tree::has_kind(dims[0], NodeKind::NamedSetDimension)) return false;
    return is_tuple_set(tree::Range(dims[0]).name());
  }

  bool is_tuple_set(const Value& set_name) const {
    if (!set_name.is_str()) return false;
    const Value set_decl = gen_._find_declaration_by_name(set_name.as_str());
    return !set_decl.is_none() && tree::is_tuple_set_kind(tree::node_kind(set_decl));
  }

  // `container` read at index k in the list layout of the data: at the set's position map
  // for a dimension over a named set, else at the index minus the dimension's first value.
  // An index below that value would read from the back of the list, so it reads past the
  // end instead and fails as an index beyond the end does. Data over a set of tuples is
  // always keyed by its members (the script has no position map of such a set), so a
  // member the data lacks fails as a missing key.
  std::string list_subscript(const std::string& container, const host::Items& dims_decl, std::size_t k,
                             const std::string& index) {
    const Value dim = k < dims_decl.size() ? dims_decl[k] : Value();
    if (tree::has_kind(dim, NodeKind::NamedSetDimension)) {
      const Value set = tree::Range(dim).name();
      if (is_tuple_set(set)) return container + "[" + index + "]";
      return container + "[" + host::str(set) + "_index[" + index + "]]";
    }
    const std::string position = "((" + index + ") - " + first_value_text(dim) + ")";
    return container + "[" + position + " if " + position + " >= 0 else len(" + container + ")]";
  }

 private:
  // The first value of a range dimension as script text ("1" when the dimension gives none).
  std::string first_value_text(const Value& dim) {
    const NodeKind kind = tree::node_kind(dim);
    Value start;
    if (kind == NodeKind::RangeIndex || kind == NodeKind::NamedRangeDimension) start = tree::Range(dim).start();
    if (start.is_none() && kind == NodeKind::NamedRangeDimension && tree::Range(dim).name().is_str()) {
      const Value range =
          gen_._find_declaration_by_name(tree::Range(dim).name().as_str(), {NodeKind::RangeDeclarationInline});
      if (!range.is_none()) start = tree::Declaration(range).start();
    }
    if (!start.is_dict()) return "1";
    return gen_._range_bound_text(start, IteratorMap(), true);
  }

  GurobiCodeGenerator& gen_;
  const IteratorMap& iterators_;
  bool symbolic_;
};

}  // namespace

Value GurobiCodeGenerator::_expr_indexed_name(const Node& expr_node, const IteratorMap& current_iterators,
                                              bool symbolic) {
  IndexedName pieces(*this, current_iterators, symbolic);
  const tree::IndexedName reference(expr_node);
  const std::string base = host::str(reference.name());
  const Value decl = _find_declaration_by_name(base);

  if (pieces.is_tuple_indexed(decl)) {
    const host::Items dims = host::iteration_items(reference.indices());
    if (dims.empty()) throw host::IndexError("list index out of range");
    const Value& idx = dims[0];
    const NodeKind kind = tree::node_kind(idx);
    if (kind == NodeKind::NameReferenceIndex || kind == NodeKind::Name) {
      const std::string index =
          host::str(kind == NodeKind::NameReferenceIndex ? tree::NameIndex(idx).name() : tree::Name(idx).name());
      _note_read(expr_node, base, {index});
      return Value(base + "[" + index + "]");
    }
    if (kind == NodeKind::TupleLiteral) {
      const Value elements = tree::TupleLiteral(idx).elements();
      const std::string tuple_expr = pieces.tuple_text(elements);
      std::vector<std::string> positions;
      for (const Value& element : items_or_empty(elements))
        positions.push_back("((" + pieces.element_text(element) + ") - 1)");
      _note_read(expr_node, base, {tuple_expr});
      return Value("(" + base + "[" + tuple_expr + "] if isinstance(" + base + ", dict) else " +
                   subscript_chain(base, positions) + ")");
    }
    throw host::ValueError("Unsupported index of '" + base +
                           "', which is indexed by a set of tuples: " + host::str(tree::Node(idx).type()) +
                           ". Index it by an iterator over the set or by a tuple literal.");
  }

  if (gurobi_var_map.count(base)) {
    std::vector<std::string> indexes;
    for (const Value& dim : host::iteration_items(reference.indices())) indexes.push_back(pieces.index_text(dim));
    _note_read(expr_node, base, indexes);
    if (indexes.size() == 1) return Value(base + "[" + indexes[0] + "]");
    return Value(base + "[(" + joined(indexes, ", ") + ")]");
  }

  if (tree::is_any(tree::node_kind(decl), {NodeKind::TupleArray, NodeKind::TupleArrayExternal})) {
    std::vector<std::string> indexes;
    for (const Value& dim : host::iteration_items(reference.indices())) indexes.push_back(pieces.index_text(dim));
    _note_read(expr_node, base, indexes);
    return Value(subscript_chain(base, indexes));
  }

  // A parameter or other data: a dictionary (keyed by one index, by index tuples, or by the
  // first index with a row per key) or nested lists; where the data section may write either,
  // the text decides at run time.
  const host::Items dims_decl = decl.is_dict() ? items_or_empty(tree::Declaration(decl).dimensions()) : host::Items();
  host::Items dims_for_indexing = reference.has_indices() ? host::iteration_items(reference.indices()) : host::Items();
  if (dims_for_indexing.size() == 1 && tree::has_kind(dims_for_indexing[0], NodeKind::TupleLiteral) &&
      !pieces.is_tuple_indexed(decl)) {
    dims_for_indexing = items_or_empty(tree::TupleLiteral(dims_for_indexing[0]).elements());
  }
  const Value container_val = data_dict.as_dict().get(Value(base));
  const bool is_dict_param = dict_params && dict_params->count(base) ? true : container_val.is_dict();
  bool has_tuple_keys = false;
  if (container_val.is_dict()) {
    for (const auto& entry : container_val.as_dict()) has_tuple_keys = has_tuple_keys || entry.key.is_tuple();
  }
  std::vector<std::string> raw;
  for (const Value& dim : dims_for_indexing) raw.push_back(pieces.index_text(dim));
  _note_read(expr_node, base, raw);
  const auto list_access = [&] {
    std::string text = base;
    for (std::size_t k = 0; k < dims_for_indexing.size(); ++k)
      text = pieces.list_subscript(text, dims_decl, k, pieces.index_text(dims_for_indexing[k]));
    return text;
  };
  if (is_dict_param && raw.empty()) throw host::ValueError("Parameter '" + base + "' is read without an index.");
  if (is_dict_param && (has_tuple_keys || raw.size() > 1)) {
    const std::string tuple_expr = "(" + joined(raw, ", ") + ")";
    const std::string& raw0 = raw[0];
    const std::size_t row_dim = raw.size() >= 2 ? 1 : 0;
    const std::string row_read = pieces.list_subscript(base + "[" + raw0 + "]", dims_decl, row_dim, raw[row_dim]);
    return Value("(" + base + "[" + tuple_expr + "] if isinstance(" + base + ", dict) and (" + tuple_expr + ") in " +
                 base + " else (" + row_read + " if isinstance(" + base + ", dict) and " + raw0 + " in " + base +
                 " and isinstance(" + base + "[" + raw0 + "], (list,tuple)) else " + list_access() + "))");
  }
  if (is_dict_param) {
    return Value("(" + base + "[" + raw[0] + "] if isinstance(" + base + ", dict) else " +
                 pieces.list_subscript(base, dims_decl, 0, raw[0]) + ")");
  }
  return Value(list_access());
}

}  // namespace zolmo
