// The expression translator: every expression node of the model becomes the text of a
// Python expression of the script, by the handler named "_expr_" + the node's type.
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

struct ExpressionKind {
  std::string_view type;
  Handler handler;
};

constexpr ExpressionKind kExpressionKinds[] = {
    {"number", &GurobiCodeGenerator::_expr_number},
    {"boolean_literal", &GurobiCodeGenerator::_expr_boolean_literal},
    {"string_literal", &GurobiCodeGenerator::_expr_string_literal},
    {"parenthesized_expression", &GurobiCodeGenerator::_expr_parenthesized_expression},
    {"uminus", &GurobiCodeGenerator::_expr_uminus},
    {"not", &GurobiCodeGenerator::_expr_not},
    {"and", &GurobiCodeGenerator::_expr_and},
    {"or", &GurobiCodeGenerator::_expr_or},
    {"implies", &GurobiCodeGenerator::_expr_implies},
    {"name", &GurobiCodeGenerator::_expr_name},
    {"field_access", &GurobiCodeGenerator::_expr_field_access},
    {"binop", &GurobiCodeGenerator::_expr_binop},
    {"conditional", &GurobiCodeGenerator::_expr_conditional},
    {"minl", &GurobiCodeGenerator::_expr_minl},
    {"maxl", &GurobiCodeGenerator::_expr_maxl},
    {"funcall", &GurobiCodeGenerator::_expr_funcall},
    {"indexed_name", &GurobiCodeGenerator::_expr_indexed_name},
    {"sum", &GurobiCodeGenerator::_expr_sum},
    {"tuple_literal", &GurobiCodeGenerator::_expr_tuple_literal},
};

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
  const Value& type = expr_node.at("type");
  if (type.is_str()) {
    for (const ExpressionKind& kind : kExpressionKinds)
      if (kind.type == type.as_str()) return (this->*kind.handler)(expr_node, current_iterators, symbolic);
  }
  throw host::NotImplementedError("Expression type '" + host::str(type) +
                                  "' is not supported by the Gurobi code generator.");
}

Value GurobiCodeGenerator::_expr_number(const Node& expr_node, const IteratorMap&, bool) {
  return expr_node.at("value");
}

Value GurobiCodeGenerator::_expr_boolean_literal(const Node& expr_node, const IteratorMap&, bool) {
  return Value(expr_node.at("value").truthy() ? 1 : 0);
}

Value GurobiCodeGenerator::_expr_string_literal(const Node& expr_node, const IteratorMap&, bool) {
  return Value(host::repr(expr_node.get("value")));
}

// A tuple of the script: members of a set of tuples are tuples, and compare with it field by
// field, as the model compares them.
Value GurobiCodeGenerator::_expr_tuple_literal(const Node& expr_node, const IteratorMap& current_iterators,
                                               bool symbolic) {
  std::vector<std::string> elements;
  for (const Value& element : items_or_empty(expr_node.get("elements")))
    elements.push_back(script_text(_traverse_expression(element, current_iterators, symbolic)));
  if (elements.size() == 1) return Value("(" + elements[0] + ",)");
  return Value("(" + joined(elements, ", ") + ")");
}

Value GurobiCodeGenerator::_expr_parenthesized_expression(const Node& expr_node, const IteratorMap& current_iterators,
                                                          bool symbolic) {
  return Value("(" + script_text(_traverse_expression(expr_node.at("expression"), current_iterators, symbolic)) + ")");
}

// ---- unary and logical operators ----

Value GurobiCodeGenerator::_expr_uminus(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic) {
  return Value("-(" + script_text(_traverse_expression(expr_node.at("value"), current_iterators, symbolic)) + ")");
}

// A connective over data is a condition the script evaluates; over decision variables it has
// no truth value in the script, and stands for the binary that the logic linearisation ties
// to it. A negation is a whole operand of its own: Python's `not` binds more loosely than
// arithmetic, so `not a * x` would negate the product.
Value GurobiCodeGenerator::_expr_not(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic) {
  if (!symbolic && _expr_depends_on_decision_var(expr_node)) return Value(_truth_expr(expr_node, current_iterators));
  return Value("(not (" + script_text(_traverse_expression(expr_node.at("value"), current_iterators, symbolic)) +
               "))");
}

namespace {

// "((left) <word> (right))" over the translations of a connective's operands.
Value connective_text(GurobiCodeGenerator& gen, const Value& expr_node, const IteratorMap& current_iterators,
                      bool symbolic, const std::string& left_prefix, const char* word) {
  const std::string left = script_text(gen._traverse_expression(expr_node.at("left"), current_iterators, symbolic));
  const std::string right = script_text(gen._traverse_expression(expr_node.at("right"), current_iterators, symbolic));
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
  const std::string name = host::str(expr_node.at("value"));
  if (current_iterators.contains(name)) return Value(name);
  if (auto found = gurobi_var_map.find(name); found != gurobi_var_map.end()) return Value(found->second);
  if (symbolic || _is_data_array(name)) return Value(name);
  if (!_find_declaration_by_name(name, {"parameter_inline"}).is_none()) return Value(name);
  const Value external =
      _find_declaration_by_name(name, {"parameter_external", "parameter_external_indexed",
                                       "parameter_external_explicit", "parameter_external_explicit_indexed"});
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
  const Value& base = expr_node.at("base");
  const std::string base_text = script_text(_traverse_expression(base, current_iterators));
  const std::string field = host::str(expr_node.at("field"));
  const auto recorded = [&](const Value& type) {
    return type.truthy() && tuple_types && tuple_types->as_dict().contains(type);
  };
  Value tuple_type;
  if (base.is_dict()) {
    const Value sem_type = base.get("sem_type");
    if (recorded(sem_type)) {
      tuple_type = sem_type;
    } else if (is_text(base.get("type"), "name")) {
      tuple_type = _iterator_tuple_type(base.get("value"), current_iterators);
    }
  }
  if (recorded(tuple_type)) {
    const host::Items& fields = items_or_empty(tuple_types->as_dict().at(tuple_type));
    for (std::size_t position = 0; position < fields.size(); ++position) {
      if (host::str(fields[position].at("name")) != field) continue;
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
  const Value decl = _find_declaration_by_name(*set_name, {"set_of_tuples", "set_of_tuples_external"});
  return decl.is_none() ? Value() : decl.get("tuple_type");
}

// ---- binary operators ----

// In arithmetic a comparison stands for its truth, 0 or 1, which the reifier provides; so
// does a comparison over decision variables wherever its value is used.
Value GurobiCodeGenerator::_expr_binop(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic) {
  if (!symbolic && is_relation(expr_node) && _expr_depends_on_decision_var(expr_node))
    return Value(_reify_scoped_comparison(expr_node, current_iterators));
  const Value& op = expr_node.at("op");
  std::string left;
  std::string right;
  if (!symbolic && is_one_of(op, {"+", "-", "*", "/"})) {
    const Value& left_node = expr_node.at("left");
    const Value& right_node = expr_node.at("right");
    const auto operand = [&](const Value& node) {
      if (is_relation(unwrap_parens(node))) return _reify_scoped_comparison(node, current_iterators);
      return script_text(_traverse_expression(node, current_iterators, symbolic));
    };
    left = operand(left_node);
    right = operand(right_node);
  } else {
    left = script_text(_traverse_expression(expr_node.at("left"), current_iterators, symbolic));
    right = script_text(_traverse_expression(expr_node.at("right"), current_iterators, symbolic));
  }
  if (is_text(op, "/")) _note_division(expr_node, right, current_iterators);
  return Value("(" + left + " " + host::str(op) + " " + right + ")");
}

// ---- conditionals, minimum, maximum and function calls ----

Value GurobiCodeGenerator::_expr_conditional(const Node& expr_node, const IteratorMap& current_iterators,
                                             bool symbolic) {
  const Value condition = _traverse_expression(expr_node.at("condition"), current_iterators, symbolic);
  // Where the other branch holds decision variables, a branch of data alone is made an
  // expression of the solver: the data may pick it, and a statement whose sides are both
  // plain numbers is no constraint the solver takes.
  const bool over_variables = !symbolic && _expr_depends_on_decision_var(expr_node);
  const auto branch_text = [&](const char* key) {
    const Value& branch = expr_node.at(key);
    const std::string text = script_text(_traverse_expression(branch, current_iterators, symbolic));
    return over_variables && !_expr_depends_on_decision_var(branch) ? "gp.LinExpr(" + text + ")" : text;
  };
  const std::string then_text = branch_text("then");
  const std::string else_text = branch_text("else");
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
  const Value* args = expr_node.find("args");
  std::vector<std::string> texts;
  if (args) {
    for (const Value& arg : host::iteration_items(*args))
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
  const Value name = expr_node.get("name");
  const Value* args = expr_node.find("args");
  const host::Items arguments = args ? host::iteration_items(*args) : host::Items();
  if (is_text(name, "sqrt") && arguments.size() == 1) {
    return call_text(*this, "math.sqrt", expr_node, current_iterators, symbolic);
  }
  throw host::NotImplementedError("Unsupported function call '" + host::str(name) + "' in expression.");
}

// ---- decision-variable dependency ----

bool GurobiCodeGenerator::_expr_depends_on_decision_var(const Value& node) const {
  if (!node.is_dict()) return false;
  const Value type = node.get("type");
  const auto declared_variable = [&](const Value& name) {
    if (!name.is_str()) return false;
    const Value decl = _find_declaration_by_name(name.as_str());
    return !decl.is_none() && is_one_of(decl.get("type"), {"dvar", "dvar_indexed"});
  };
  const auto any_of = [&](std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys)
      if (_expr_depends_on_decision_var(node.get(key))) return true;
    return false;
  };
  if (is_text(type, "name")) return declared_variable(node.get("value"));
  if (is_text(type, "indexed_name")) return declared_variable(node.get("name"));
  if (is_text(type, "field_access")) return any_of({"base"});
  if (is_text(type, "parenthesized_expression")) return any_of({"expression"});
  if (is_one_of(type, {"binop", "constraint", "and", "or", "implies"})) return any_of({"left", "right"});
  if (is_one_of(type, {"not", "uminus"})) return any_of({"value"});
  if (is_text(type, "conditional")) return any_of({"condition", "then", "else"});
  if (is_one_of(type, {"sum", "min_agg", "max_agg"})) return any_of({"expression", "index_constraint"});
  if (is_text(type, "tuple_literal")) {
    for (const Value& element : items_or_empty(node.get("elements")))
      if (_expr_depends_on_decision_var(element)) return true;
  }
  return false;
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
    const Value kind = dim_expr.get("type");
    if (is_one_of(kind, {"field_access_index", "field_access"}))
      return script_text(gen_._expr_field_access(dim_expr, iterators_, symbolic_));
    if (is_text(kind, "number_literal_index")) return host::str(dim_expr.at("value"));
    if (is_text(kind, "name_reference_index")) return host::str(dim_expr.at("name"));
    if (is_text(kind, "string_literal")) return host::repr(dim_expr.at("value"));
    if (is_text(kind, "binop")) {
      // A quotient names no member: the front end's refusal, in its words.
      if (is_text(dim_expr.get("op"), "/")) throw host::ValueError(index_refusal("division"));
      const std::string left = index_text(dim_expr.at("left"));
      const std::string right = index_text(dim_expr.at("right"));
      return "(" + left + " " + host::str(dim_expr.at("op")) + " " + right + ")";
    }
    if (is_text(kind, "uminus")) return "-(" + index_text(dim_expr.at("value")) + ")";
    if (is_text(kind, "parenthesized_expression")) return "(" + index_text(dim_expr.at("expression")) + ")";
    if (is_text(kind, "tuple_literal")) return tuple_text(dim_expr.get("elements"));
    if (const Value* value = dim_expr.find("value")) return host::str(*value);
    if (const Value* name = dim_expr.find("name")) return host::str(*name);
    throw host::ValueError(index_refusal(host::str(kind)));
  }

  // "(a,)" for one element, else "(a, b)": truth values as True/False, records translated,
  // plain values as literals.
  std::string tuple_text(const Value& elements) {
    std::vector<std::string> parts;
    for (const Value& element : items_or_empty(elements)) {
      if (has_type(element, "boolean_literal")) {
        parts.push_back(element.get("value").truthy() ? "True" : "False");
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
    const host::Items& dims = items_or_empty(decl.get("dimensions"));
    if (dims.size() != 1 || !has_type(dims[0], "named_set_dimension")) return false;
    return is_tuple_set(dims[0].get("name"));
  }

  bool is_tuple_set(const Value& set_name) const {
    if (!set_name.is_str()) return false;
    const Value set_decl = gen_._find_declaration_by_name(set_name.as_str());
    return !set_decl.is_none() && is_one_of(set_decl.get("type"), {"set_of_tuples", "set_of_tuples_external"});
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
    if (has_type(dim, "named_set_dimension") && is_tuple_set(dim.get("name"))) return container + "[" + index + "]";
    if (has_type(dim, "named_set_dimension")) return container + "[" + host::str(dim.at("name")) + "_index[" + index + "]]";
    const std::string position = "((" + index + ") - " + first_value_text(dim) + ")";
    return container + "[" + position + " if " + position + " >= 0 else len(" + container + ")]";
  }

 private:
  // The first value of a range dimension as script text ("1" when the dimension gives none).
  std::string first_value_text(const Value& dim) {
    Value start;
    if (has_type(dim, "range_index") || has_type(dim, "named_range_dimension")) start = dim.get("start");
    if (start.is_none() && has_type(dim, "named_range_dimension") && dim.get("name").is_str()) {
      const Value range = gen_._find_declaration_by_name(dim.get("name").as_str(), {"range_declaration_inline"});
      if (!range.is_none()) start = range.get("start");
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
  const std::string base = host::str(expr_node.at("name"));
  const Value decl = _find_declaration_by_name(base);

  if (pieces.is_tuple_indexed(decl)) {
    const host::Items& dims = host::iteration_items(expr_node.at("dimensions"));
    if (dims.empty()) throw host::IndexError("list index out of range");
    const Value& idx = dims[0];
    const Value kind = idx.get("type");
    if (is_one_of(kind, {"name_reference_index", "name"})) {
      const Value* name = idx.find("name");
      const std::string index = host::str(name ? *name : idx.at("value"));
      _note_read(expr_node, base, {index});
      return Value(base + "[" + index + "]");
    }
    if (is_text(kind, "tuple_literal")) {
      const Value elements = idx.get("elements");
      const std::string tuple_expr = pieces.tuple_text(elements);
      std::vector<std::string> positions;
      for (const Value& element : items_or_empty(elements))
        positions.push_back("((" + pieces.element_text(element) + ") - 1)");
      _note_read(expr_node, base, {tuple_expr});
      return Value("(" + base + "[" + tuple_expr + "] if isinstance(" + base + ", dict) else " +
                   subscript_chain(base, positions) + ")");
    }
    throw host::ValueError("Unsupported index of '" + base +
                           "', which is indexed by a set of tuples: " + host::str(kind) +
                           ". Index it by an iterator over the set or by a tuple literal.");
  }

  if (gurobi_var_map.count(base)) {
    std::vector<std::string> indexes;
    for (const Value& dim : host::iteration_items(expr_node.at("dimensions"))) indexes.push_back(pieces.index_text(dim));
    _note_read(expr_node, base, indexes);
    if (indexes.size() == 1) return Value(base + "[" + indexes[0] + "]");
    return Value(base + "[(" + joined(indexes, ", ") + ")]");
  }

  if (decl.is_dict() && is_one_of(decl.get("type"), {"tuple_array", "tuple_array_external"})) {
    std::vector<std::string> indexes;
    for (const Value& dim : host::iteration_items(expr_node.at("dimensions"))) indexes.push_back(pieces.index_text(dim));
    _note_read(expr_node, base, indexes);
    return Value(subscript_chain(base, indexes));
  }

  // A parameter or other data: a dictionary (keyed by one index, by index tuples, or by the
  // first index with a row per key) or nested lists; where the data section may write either,
  // the text decides at run time.
  const host::Items dims_decl = decl.is_dict() ? items_or_empty(decl.get("dimensions")) : host::Items();
  const Value* written = expr_node.find("dimensions");
  host::Items dims_for_indexing = written ? host::iteration_items(*written) : host::Items();
  if (dims_for_indexing.size() == 1 && has_type(dims_for_indexing[0], "tuple_literal") &&
      !pieces.is_tuple_indexed(decl)) {
    dims_for_indexing = items_or_empty(dims_for_indexing[0].get("elements"));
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
