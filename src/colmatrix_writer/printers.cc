// Restates expression nodes as script-language text for comment lines. Nothing is
// resolved or evaluated: the text mirrors the model as written.
#include <optional>
#include <string>
#include <string_view>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/tree_nodes.h"
#include "host/errors.h"
#include "host/text.h"

namespace zolmo {

namespace {

using tree::NodeKind;

// An item list read leniently: None (a key absent) counts as empty.
host::Items lenient_items(const Value& list) { return list.is_none() ? host::Items() : host::iteration_items(list); }

// Calls print once per item, in order, and puts the comma only between items. No items give an
// empty text, and a single item gets no trailing comma.
template <class Print>
std::string joined(const host::Items& items, Print&& print) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) text += ", ";
    text += print(items[i]);
  }
  return text;
}

// base[position] when the base's tuple type lists the field, else base['field'].
std::string field_access_text(const std::optional<Value>& tuple_types, const std::string& base, const Value& field,
                              const Value& sem_type) {
  // With Arc declared as src, dst, field dst of base a becomes a[1], while an undeclared field
  // cost falls through to a['cost']. An absent or empty type, or one that is not declared, also
  // takes the quoted form.
  if (sem_type.truthy() && tuple_types && tuple_types->is_dict()) {
    if (const Value* fields = tuple_types->as_dict().find(sem_type)) {
      std::size_t position = 0;
      for (const Value& spec : host::iteration_items(*fields)) {
        if (tree::TupleField(spec, tree::required).name() == field) return base + "[" + std::to_string(position) + "]";
        ++position;
      }
    }
  }
  return base + "['" + host::str(field) + "']";
}

}  // namespace

// Lenient printer: it reads keys without tree::required, so an absent operand or literal value
// prints as "None" instead of raising KeyError. The expression itself must still be a record.
std::string SciPyCSCCodeGenerator::_traverse_expression(const Value& expr) const {
  require_dict(expr, "expr");
  // child also takes plain values and prints them as text, whereas node recurses on whatever it
  // gets, so a bare 1 among tuple elements raises TypeError.
  auto child = [this](const Value& c) { return c.is_dict() ? _traverse_expression(c) : host::str(c); };
  auto node = [this](const Value& c) { return _traverse_expression(c); };
  const NodeKind kind = tree::node_kind(expr);
  switch (kind) {
    case NodeKind::Number: return host::str(tree::Literal(expr).value());
    case NodeKind::Name: {
      const Value name = tree::Name(expr).name();
      // A name record without a name prints as empty text, unlike a number without a value, which
      // prints "None".
      return name.is_none() ? std::string() : host::str(name);
    }
    case NodeKind::Binop: {
      const tree::Binary binop(expr);
      // The parentheses are unconditional, so nested operations keep the tree's grouping without
      // any precedence rules.
      return "(" + child(binop.left()) + " " + host::str(binop.op()) + " " + child(binop.right()) + ")";
    }
    // Adds its own pair around the operand's: the negation of a parenthesized a - b prints as
    // -(((a - b))), one pair each from the negation, the parentheses and the operation.
    case NodeKind::Uminus: return "-(" + child(tree::Unary(expr).operand()) + ")";
    case NodeKind::ParenthesizedExpression: return "(" + child(tree::Parenthesized(expr).inner()) + ")";
    case NodeKind::Conditional: {
      const tree::Conditional choice(expr);
      return "(" + child(choice.then_branch()) + " if (" + child(choice.condition()) + ") else " +
             child(choice.else_branch()) + ")";
    }
    case NodeKind::IndexedName: {
      const tree::IndexedName reference(expr);
      return host::str(reference.name()) + "[" + joined(lenient_items(reference.indices()), child) + "]";
    }
    case NodeKind::FieldAccess: {
      const tree::FieldAccess access(expr);
      const Value base = access.base();
      // A base that is no record has no type to read; the None used instead selects the quoted
      // field form.
      const Value sem_type = base.is_dict() ? tree::Node(base).sem_type() : Value();
      return field_access_text(tuple_types, child(base), access.field(), sem_type);
    }
    case NodeKind::NameReferenceIndex:
    case NodeKind::NumberLiteralIndex:
      // The literal value wins over the name: an index with value "v" and name "n" prints v here,
      // although the strict printer reads the name for a name reference. With neither present, the
      // whole record is printed.
      if (const tree::Literal literal(expr); literal.has_value()) return host::str(literal.value());
      if (const tree::NameIndex named(expr); named.has_name()) return host::str(named.name());
      return host::str(expr);
    case NodeKind::TupleLiteral: return "(" + joined(lenient_items(tree::TupleLiteral(expr).elements()), node) + ")";
    // repr adds the quotes and escapes line breaks, so a string holding one cannot split the
    // comment line it is printed in.
    case NodeKind::StringLiteral: return host::repr(tree::Literal(expr).value());
    case NodeKind::Minl:
    case NodeKind::Maxl:
      return std::string(kind == NodeKind::Minl ? "min(" : "max(") + joined(lenient_items(tree::Call(expr).args()), node) +
             ")";
    // Boolean literals, auxiliary variables and unknown kinds end here as empty text, where
    // _emit_python_expr prints something for them.
    default: return std::string();
  }
}

std::string SciPyCSCCodeGenerator::_emit_symbolic_expr(const Value& expr) const { return _traverse_expression(expr); }

// Strict printer: most kinds read their keys with tree::required, so a missing one raises
// KeyError. The result is nullopt only when the outermost node is a name or index name whose text
// is None. env replaces index names alone; a plain name is printed as written even if env binds
// it.
std::optional<std::string> SciPyCSCCodeGenerator::_emit_python_expr(const Value& expr, const Value& env) const {
  require_dict(expr, "expr");
  if (!env.is_none() && !env.is_dict())
    throw host::TypeError(std::string("Argument 'env' must be None or a dict, got ") + host::kind_name(env));
  // The recursion passes this same dictionary down, so an index name nested at any depth sees the
  // caller's bindings.
  const Value bindings = env.is_none() ? Value::dict() : env;
  // A child printed in line: a None answer prints as "None".
  auto child = [&](const Value& c) { return _emit_python_expr(c, bindings).value_or("None"); };
  auto text_or_none = [](const Value& v, const char* what) -> std::optional<std::string> {
    if (v.is_none()) return std::nullopt;
    if (!v.is_str())
      throw host::TypeError(std::string(what) + " must be text or None, got " + host::kind_name(v));
    return v.as_str();
  };
  const NodeKind kind = tree::node_kind(expr);
  switch (kind) {
    case NodeKind::Number:
    case NodeKind::NumberLiteralIndex: return host::str(tree::Literal(expr, tree::required).value());
    case NodeKind::Name: return text_or_none(tree::Name(expr, tree::required).name(), "name");
    case NodeKind::Binop: {
      const tree::Binary binop(expr, tree::required);
      // Operands are printed in separate statements because C++ does not fix the order in which
      // the parts of a + chain are evaluated. With several faulty operands, the leftmost one thus
      // decides which exception is raised.
      std::string left = child(binop.left());
      std::string op = host::str(binop.op());
      return "(" + left + " " + op + " " + child(binop.right()) + ")";
    }
    case NodeKind::Uminus: return "-(" + child(tree::Unary(expr, tree::required).operand()) + ")";
    case NodeKind::ParenthesizedExpression: return "(" + child(tree::Parenthesized(expr, tree::required).inner()) + ")";
    case NodeKind::Conditional: {
      const tree::Conditional choice(expr, tree::required);
      // Printed in the order the text reads: then, condition, else. The first fault in that order
      // is the one raised.
      std::string then_text = child(choice.then_branch());
      std::string condition = child(choice.condition());
      return "(" + then_text + " if (" + condition + ") else " + child(choice.else_branch()) + ")";
    }
    case NodeKind::IndexedName: {
      const tree::IndexedName reference(expr, tree::required);
      std::string name = host::str(reference.name());
      return name + "[" + joined(host::iteration_items(reference.indices()), child) + "]";
    }
    case NodeKind::FieldAccess: {
      const tree::FieldAccess access(expr, tree::required);
      const Value base = access.base();
      std::string base_text = child(base);
      // child(base) has already refused a base that is no record, so the type can be read here
      // without the check the lenient printer makes.
      return field_access_text(tuple_types, base_text, access.field(), tree::Node(base).sem_type());
    }
    case NodeKind::NameReferenceIndex: {
      const Value name = tree::NameIndex(expr, tree::required).name();
      // An unbound name stands for itself. A name bound to None gives nullopt, which an enclosing
      // reference prints as x[None, 2]; a binding that is neither text nor None, such as 3, raises
      // TypeError.
      const Value* bound = bindings.as_dict().find(name);
      return text_or_none(bound ? *bound : name, "index name");
    }
    case NodeKind::StringLiteral: return host::repr(tree::Literal(expr, tree::required).value());
    // Read without tree::required: a literal with no value counts as False.
    case NodeKind::BooleanLiteral: return std::string(tree::Literal(expr).value().truthy() ? "True" : "False");
    case NodeKind::Minl:
    case NodeKind::Maxl: {
      const tree::Call call(expr);
      // Unlike child, an argument whose text is None raises TypeError here instead of printing
      // "None".
      auto argument = [&](const Value& a) {
        std::optional<std::string> text = _emit_python_expr(a, bindings);
        if (!text) throw host::TypeError("sequence item: expected str instance, NoneType found");
        return *text;
      };
      // Absent args are allowed and give min() or max().
      std::string inner = call.has_args() ? joined(host::iteration_items(call.args()), argument) : std::string();
      return std::string(kind == NodeKind::Minl ? "min(" : "max(") + inner + ")";
    }
    // Kinds without a case, tuple literals among them, print as the text of the whole record.
    default: return host::str(expr);
  }
}

}  // namespace zolmo
