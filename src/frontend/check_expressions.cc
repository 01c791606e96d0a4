// Expressions: each source expression becomes the node its place calls for (a comparison is
// a "binop" in arithmetic, an atom over a boolean variable under && and ||, an index kind in
// brackets), with its type checked and references to dexprs inlined.
#include <algorithm>
#include <utility>

#include "frontend/checker_internal.h"
#include "frontend/opl_habits.h"
#include "frontend/parse_support.h"
#include "support/construct_table.h"

namespace zolmo::frontend {

using constructs::hinted_refusal_message;
using constructs::Refusal;
using constructs::refusal_message;

namespace {

// A fresh text each time: reference counts are not atomic, so no value may be shared
// between the trees of compiles that run on different threads.
Value boolean_type() { return Value("boolean"); }

// Boolean content, which a parenthesis around it carries on as its own sem_type.
bool is_boolean_node(const Value& node) {
  // An atom built by variable_test carries no sem_type, so its kind has to be tested as well;
  // without that, parentheses around `b == 1` would lose the boolean mark.
  return tree::Node(node).is_boolean_typed() || tree::has_kind(node, tree::NodeKind::Constraint);
}

// Serves both parentheses in the source and the copy of a dexpr's body, so either way boolean
// content is marked on the wrapper and not only on the node inside it.
Value parenthesised(const Value& inner) {
  Value node = record({{"type", "parenthesized_expression"}, {"expression", inner}});
  if (is_boolean_node(inner)) node.as_dict().set(Value("sem_type"), boolean_type());
  return node;
}

// Any on either side passes, so an unknown type is not refused here. Strings pair only with
// strings and tuples only with tuples; for tuples the base alone is compared, not the name of the
// tuple type.
bool comparable(const Type& a, const Type& b) {
  if (a.base == Base::Any || b.base == Base::Any) return true;
  if (numeric_compatible(a) && numeric_compatible(b)) return true;
  return a.base == b.base && (a.base == Base::String || a.base == Base::Tuple);
}

// The 0 or 1 a literal stands for in a test of a boolean variable, or -1.
int boolean_literal_value(const Expr& e) {
  if (e.kind == ExprKind::Bool) return e.literal.as_bool() ? 1 : 0;
  // Only an integer literal counts. `b == 1` gives 1, but `b == 1.0` and `b == 2` give -1 and go
  // on as ordinary comparisons.
  if (e.kind == ExprKind::Number && e.literal.is_int() && (e.literal.as_int() == 0 || e.literal.as_int() == 1)) {
    return static_cast<int>(e.literal.as_int());
  }
  return -1;
}

}  // namespace

// The one shape of a test of a boolean variable: `b` used as a truth value becomes `b == 1`, and
// `b == false` becomes `b == 0`. The caller passes the variable's plain node, not one that is
// already a test.
Value variable_test(const Value& variable, int literal) {
  return record({{"type", "constraint"},
                 {"op", "=="},
                 {"left", variable},
                 {"right", record({{"type", "number"}, {"value", Value(literal)}})}});
}

// Inlined dexprs make trees deeper and larger than their source; both stay bounded, so that
// neither this walk nor the generators' walks of the tree exhaust the stack or memory.
constexpr int kMaxTreeDepth = 2 * kMaxNesting;
// Measured against the sum of the expanded sizes of the dexprs referenced, not against nodes
// counted in the finished tree. A total of exactly this many still passes.
constexpr std::size_t kMaxInlinedNodes = 1'000'000;

// Nested expressions are converted through here and not by calling convert_node directly, so the
// depth count covers source nesting and the bodies of inlined dexprs together. A new kind of node
// must convert its operands the same way, or its nesting goes uncounted.
Converted Checker::convert(const Expr& e, Ctx ctx) {
  if (++convert_depth_ > kMaxTreeDepth) {
    fail("Unsupported expression: nested too deeply once dexprs are expanded", e.line, Hint::Unsupported);
  }
  Converted c = convert_node(e, ctx);
  --convert_depth_;
  return c;
}

// The context travels down the tree. Index selects the node types allowed in brackets and refuses
// the rest, Logical turns a bare boolean variable into a test, and Value leaves it a name. Each
// case picks the context for its operands, and has_variable is gathered on the way back up.
Converted Checker::convert_node(const Expr& e, Ctx ctx) {
  switch (e.kind) {
    case ExprKind::Number:
      return {record({{"type", ctx == Ctx::Index ? "number_literal_index" : "number"}, {"value", e.literal}}),
              {Base::Number, ""}};
    case ExprKind::String:
      return {record({{"type", "string_literal"}, {"value", e.literal}}), {Base::String, ""}};
    case ExprKind::Bool:
      if (ctx == Ctx::Index) unsupported_index("boolean_literal", e);
      return {record({{"type", "boolean_literal"}, {"value", e.literal}, {"sem_type", boolean_type()}}),
              {Base::Boolean, ""}};
    case ExprKind::Name:
      return convert_name(e, ctx);
    case ExprKind::Indexed:
      return convert_indexed(e, ctx);
    case ExprKind::Field:
      return convert_field(e, ctx);
    case ExprKind::Tuple: {
      Converted c{record({{"type", "tuple_literal"}, {"elements", Value::list()}}), {Base::Tuple, ""}};
      for (const ExprPtr& element : e.operands) {
        // Elements are plain values whatever surrounds the tuple, so a boolean variable among them
        // stays a name and does not become `b == 1`.
        Converted part = convert(*element, Ctx::Value);
        c.has_variable = c.has_variable || part.has_variable;
        tree::TupleLiteral(c.node).elements().list_items().push_back(part.node);
      }
      return c;
    }
    case ExprKind::Paren: {
      // Parentheses hand their own context on: in `(b) && c` the inner `b` still becomes the atom
      // `b == 1`, and in brackets the content still becomes an index node.
      Converted inner = convert(*e.operands[0], ctx);
      return {parenthesised(inner.node), inner.type, inner.has_variable};
    }
    case ExprKind::Negate: {
      const Expr& operand = *e.operands[0];
      // A minus directly before a literal is folded into it, keeping integer or float: `a[-1]`
      // gets a number_literal_index of -1. `-(3)` is not folded, since its operand is a
      // parenthesis, and becomes a uminus node.
      if (operand.kind == ExprKind::Number) {
        Value v = operand.literal.is_float() ? Value(-operand.literal.as_float()) : Value(-operand.literal.as_int());
        return {record({{"type", ctx == Ctx::Index ? "number_literal_index" : "number"}, {"value", v}}),
                {Base::Number, ""}};
      }
      // Negation is arithmetic, so a Logical context is lowered to Value here; otherwise a boolean
      // variable under the minus would turn into a constraint node.
      Converted inner = convert(operand, ctx == Ctx::Index ? Ctx::Index : Ctx::Value);
      if (!numeric_compatible(inner.type)) fail_arithmetic_mismatch(e, e.line);
      return {record({{"type", "uminus"}, {"value", inner.node}}), {Base::Number, ""}, inner.has_variable};
    }
    case ExprKind::Not: {
      if (ctx == Ctx::Index) unsupported_index("not", e);
      // The operand is read as a truth value, so `!b` becomes a "not" over the atom `b == 1`.
      Converted inner = convert(*e.operands[0], Ctx::Logical);
      require_boolean(inner, *e.operands[0]);
      return {record({{"type", "not"}, {"value", inner.node}, {"sem_type", boolean_type()}}), {Base::Boolean, ""},
              inner.has_variable};
    }
    case ExprKind::Binary:
      return convert_binary(e, ctx);
    case ExprKind::Conditional:
      return convert_conditional(e, ctx);
    case ExprKind::Call:
      return convert_call(e, ctx);
    case ExprKind::Aggregate:
      return convert_aggregate(e, ctx);
    case ExprKind::Chain:
    case ExprKind::Range:
    case ExprKind::ListLiteral:
    case ExprKind::SetLiteral:
      break;
  }
  // Chains, ranges and bracketed lists stand only where the parser's callers take them.
  if (e.kind == ExprKind::Chain) refuse_bound_in_logic(e);
  throw syntax_error_at(model_.tokens[e.main_token]);
}

// ---- names ----

const ScopeEntry* Checker::find_iterator(const std::string& name) const {
  // Only entries from scope_floor_ up to the ceiling are visible, and the newest wins, so an inner
  // iterator hides an outer one of the same name. The ceiling may be the largest size_t, meaning
  // no limit, hence the min. With floor 2 and three entries, only the third can be found.
  std::size_t top = std::min(scope_ceiling_, scope_.size());
  for (std::size_t i = top; i > scope_floor_; --i) {
    if (scope_[i - 1].name == name) return &scope_[i - 1];
  }
  return nullptr;
}

// Looks through the whole stack and ignores the floor and ceiling, because it is given a name as
// it stands in the built tree, not as the source spells it. The pointer leads into scope_, so it
// must not be kept across a push or a pop.
const ScopeEntry* Checker::emitted_iterator(const std::string& emitted) const {
  for (std::size_t i = scope_.size(); i > 0; --i) {
    if (scope_[i - 1].emitted == emitted) return &scope_[i - 1];
  }
  return nullptr;
}

// Names are resolved in a fixed order: visible iterators, then the iterators of the dexpr being
// inlined, then the model's symbols. is_boolean_variable follows the same order, so a change here
// has to be made there too.
Converted Checker::convert_name(const Expr& e, Ctx ctx) {
  const std::string& name = e.text;
  if (const ScopeEntry* it = find_iterator(name)) {
    // iterator_range compares this counter before and after converting each end of a range to
    // learn whether that end reads an iterator. A path that resolves an iterator without counting
    // it would make a dependent range look fixed.
    ++iterator_reads_;
    if (ctx == Ctx::Index) return {record({{"type", "name_reference_index"}, {"name", Value(it->emitted)}}), it->type};
    Value node = record({{"type", "name"}, {"value", Value(it->emitted)}});
    if (it->type.base == Base::Tuple) node.as_dict().set(Value("sem_type"), Value(it->type.tuple));
    return {node, it->type};
  }
  if (active_substitutions_ > 0) {
    // active_substitutions_ counts from 1, with 0 for no substitution, so the frame in force is
    // one below it.
    const Substitution& frame = substitutions_[active_substitutions_ - 1];
    const std::vector<std::string>& names = frame.dexpr->iterators;
    auto position = std::find(names.begin(), names.end(), name);
    if (position != names.end()) {
      // The dexpr's iterators and the reference's indices match by position. For a dexpr over i
      // and j referenced as `d[a][b+1]`, a `j` in the body is at position 1 and is replaced by
      // `b+1`, converted in the scope of the reference.
      return convert_substituted(active_substitutions_ - 1, *frame.indices[position - names.begin()], ctx);
    }
  }
  const Symbol& symbol = symbol_or_fail(name, e.line);
  Type type = element_type(symbol.element);
  switch (symbol.kind) {
    case SymbolKind::Parameter:
      if (ctx == Ctx::Index) return {record({{"type", "name_reference_index"}, {"name", Value(name)}}), type};
      return {record({{"type", "name"}, {"value", Value(name)}}), type};
    case SymbolKind::Variable: {
      if (ctx == Ctx::Index) unsupported_index("decision variable", e);
      Value node = record({{"type", "name"}, {"value", Value(name)}});
      bool boolean = symbol.element == "boolean";
      if (boolean) node.as_dict().set(Value("sem_type"), boolean_type());
      // Only under a logical operator does the bare variable become an atom. Elsewhere it stays a
      // name, and the last member of the result tells the caller that it is a boolean variable.
      if (boolean && ctx == Ctx::Logical) return {variable_test(node, 1), {Base::Boolean, ""}, true};
      return {node, type, true, boolean};
    }
    case SymbolKind::Dexpr:
      if (ctx == Ctx::Index) unsupported_index("dexpr", e);
      return inline_dexpr(symbol, e, ctx);
    case SymbolKind::Range:
      // A named range reads as a number only while the ends of an iterator's range are being
      // converted, and there only as a value, never within brackets.
      if (!reading_range_ends_ || ctx != Ctx::Value) refuse_use_as_value(e);
      // The first such read is kept, because whether it is allowed is known only once both ends
      // are converted; iterator_range then refuses it at this expression if neither end depends on
      // an iterator.
      if (!range_read_as_bound_) range_read_as_bound_ = &e;
      return {record({{"type", "name"}, {"value", Value(name)}}), {Base::Number, ""}};
    default:
      refuse_use_as_value(e);
  }
}

void Checker::refuse_use_as_value(const Expr& name) const {
  fail("Unsupported use of '" + name.text + "': it is not a value (index it, or iterate over it)", name.line,
       Hint::Unsupported);
}

Converted Checker::convert_indexed(const Expr& e, Ctx ctx) {
  const std::string& name = e.text;
  // Indices are converted in the Index context, so an indexed name directly inside brackets, as in
  // `x[a[i]]`, is refused here.
  if (ctx == Ctx::Index) unsupported_index("indexed_name", e);
  if (find_iterator(name)) fail("Unsupported indexing of iterator '" + name + "'", e.line, Hint::Unsupported);
  const Symbol& symbol = symbol_or_fail(name, e.line);
  bool indexed = symbol.kind == SymbolKind::ParameterArray || symbol.kind == SymbolKind::VariableArray ||
                 symbol.kind == SymbolKind::TupleArray || symbol.kind == SymbolKind::DexprArray;
  if (!indexed) fail("Unsupported indexing of '" + name + "': it has no dimensions", e.line, Hint::Unsupported);
  // The counts must agree before going on: the loop below reads symbol.dims by operand position,
  // and for a dexpr the substitution later reads the reference's indices by iterator position.
  if (e.operands.size() != symbol.dims.size()) {
    fail("Wrong number of indices for '" + name + "': it has " + std::to_string(symbol.dims.size()) +
             " dimension(s), " + std::to_string(e.operands.size()) + " given",
         e.line);
  }
  // A dexpr array leaves before the loop, since inline_dexpr converts the indices itself and no
  // indexed_name node is built for it.
  if (symbol.kind == SymbolKind::DexprArray) return inline_dexpr(symbol, e, ctx);
  Value dimensions = Value::list();
  for (std::size_t i = 0; i < e.operands.size(); ++i) {
    Converted index = convert(*e.operands[i], Ctx::Index);
    check_index_type(e, *e.operands[i], index.type, symbol.dims[i]);
    dimensions.list_items().push_back(index.node);
  }
  Value node = record({{"type", "indexed_name"}, {"name", Value(name)}, {"dimensions", dimensions}});
  Type type = element_type(symbol.element);
  bool variable = symbol.kind == SymbolKind::VariableArray;
  bool boolean = variable && symbol.element == "boolean";
  if (boolean) node.as_dict().set(Value("sem_type"), boolean_type());
  if (symbol.kind == SymbolKind::TupleArray) node.as_dict().set(Value("sem_type"), Value(symbol.element));
  // As for a scalar in convert_name: under a logical operator `b[i]` becomes the atom `b[i] == 1`,
  // and elsewhere it stays an indexed_name marked boolean.
  if (boolean && ctx == Ctx::Logical) return {variable_test(node, 1), {Base::Boolean, ""}, true};
  return {node, type, variable, boolean};
}

// A text never names a position over numbers, nor a number a member of a set of texts: the
// member "2" of a set of texts is not the integer 2. The two back ends would read such an
// index apart (one by the number the text spells, the other not at all).
void Checker::check_index_type(const Expr& e, const Expr& index, const Type& type, const Dimension& dim) const {
  const Base held = dim.index_type.base;
  // Only a string against a number, in either direction, is refused. Other pairs, such as a type
  // of Any or a tuple, pass this check.
  const bool mismatch = (type.base == Base::String && held == Base::Number) ||
                        (type.base == Base::Number && held == Base::String);
  if (!mismatch) return;
  const auto kind = [](Base base) { return base == Base::String ? "string" : "number"; };
  fail("Type mismatch in index: " + text(e) + ": " + text(index) + " is a " + kind(type.base) +
           ", but the dimension it indexes holds " + kind(held) + "s",
       e.line, Hint::TypeMismatch);
}

Converted Checker::convert_field(const Expr& e, Ctx ctx) {
  const Expr& base_expr = *e.operands[0];
  // The base is read as a value even when the field access stands in brackets; only the outer node
  // takes the index form. So `x[arcs[i].src]` is accepted although `x[arcs[i]]` is refused.
  Converted base = convert(base_expr, Ctx::Value);
  if (base.type.base != Base::Tuple || base.type.tuple.empty()) {
    fail("Unsupported field access '" + text(e) + "': " + text(base_expr) + " is not a tuple", e.line,
         Hint::Unsupported);
  }
  const Symbol& tuple_type = symbol_or_fail(base.type.tuple, e.line);
  for (const Value& field : tuple_type.value.items()) {
    const tree::TupleField spec(field);
    if (spec.name().as_str() != e.text) continue;
    Value node = record({{"type", ctx == Ctx::Index ? "field_access_index" : "field_access"},
                         {"base", base.node},
                         {"field", Value(e.text)}});
    // The result has the declared type of the field, so a string field used as an index is checked
    // by check_index_type like any other string.
    return {node, element_type(spec.field_type().as_str()), base.has_variable};
  }
  fail("Unknown field '" + e.text + "' of tuple type '" + base.type.tuple + "' in " + text(e), e.line);
}

// ---- operators ----

Converted Checker::convert_binary(const Expr& e, Ctx ctx) {
  const std::string& op = e.text;
  if (op == "&&" || op == "||" || op == "=>") return convert_logical(e, ctx);
  if (is_comparison_operator(op)) return convert_comparison(e, ctx);
  // Whatever is neither a logical operator nor a comparison is taken as arithmetic, and its text
  // goes unchanged into the node's "op".
  return convert_arithmetic(e, ctx);
}

Converted Checker::convert_arithmetic(const Expr& e, Ctx ctx) {
  if (ctx == Ctx::Index && e.text == "/") unsupported_index("division", e);
  // Operands never inherit Logical: in arithmetic a boolean variable has to stay a name, not
  // become a constraint.
  Ctx operand_ctx = ctx == Ctx::Index ? Ctx::Index : Ctx::Value;
  Converted left = convert(*e.operands[0], operand_ctx);
  Converted right = convert(*e.operands[1], operand_ctx);
  if (!numeric_compatible(left.type) || !numeric_compatible(right.type)) {
    fail_arithmetic_mismatch(e, e.line);
  }
  // Neither generator can write a product of two forms over decision variables as rows: one
  // refusal here, in place of a different fault from each.
  const bool product = e.text == "*" && left.has_variable && right.has_variable;
  // Only the divisor matters for a quotient: `x / 2` passes and `2 / x` is refused. For a product
  // both sides must hold a variable, so `2 * x` passes and `x * x` does not.
  const bool quotient = e.text == "/" && right.has_variable;
  if (product || quotient) fail(constructs::nonlinear_term_message(text(e), quotient), e.line);
  Value node = record({{"type", "binop"}, {"op", Value(e.text)}, {"left", left.node}, {"right", right.node}});
  return {node, {Base::Number, ""}, left.has_variable || right.has_variable};
}

Converted Checker::convert_logical(const Expr& e, Ctx ctx) {
  const char* kind = e.text == "&&" ? "and" : e.text == "||" ? "or" : "implies";
  if (ctx == Ctx::Index) unsupported_index(kind, e);
  Converted left = convert(*e.operands[0], Ctx::Logical);
  // The left side is checked before the right is converted, so when both are wrong the error names
  // the left one. For boolean variables, `b && c` becomes an "and" over the atoms `b == 1` and `c
  // == 1`.
  require_boolean(left, *e.operands[0]);
  Converted right = convert(*e.operands[1], Ctx::Logical);
  require_boolean(right, *e.operands[1]);
  Value node = record({{"type", kind}, {"left", left.node}, {"right", right.node}, {"sem_type", boolean_type()}});
  return {node, {Base::Boolean, ""}, left.has_variable || right.has_variable};
}

Converted Checker::convert_comparison(const Expr& e, Ctx ctx) {
  if (ctx == Ctx::Index) unsupported_index("comparison", e);
  // The short form is tried only where an atom is called for. As a value, for instance in a filter
  // or a conditional's condition, `b == 1` stays a binop.
  if (ctx == Ctx::Logical) {
    if (std::optional<Converted> test = boolean_atom(e)) return *test;
  }
  Converted left = convert(*e.operands[0], Ctx::Value);
  Converted right = convert(*e.operands[1], Ctx::Value);
  check_comparable(left, right, e.first_token, e.end_token, e.line);
  Value node = record({{"type", "binop"},
                       {"op", Value(e.text)},
                       {"left", left.node},
                       {"right", right.node},
                       {"sem_type", boolean_type()}});
  return {node, {Base::Boolean, ""}, left.has_variable || right.has_variable};
}

void Checker::check_comparable(const Converted& left, const Converted& right, std::size_t first, std::size_t end,
                               int line) const {
  if (!comparable(left.type, right.type))
    fail("Type mismatch in comparison: " + model_.text_of(first, end), line, Hint::TypeMismatch);
}

// `b == 1`, `b == false`, `0 == b[i]` over a boolean decision variable: the atom the
// generators encode without a comparison column.
std::optional<Converted> Checker::boolean_atom(const Expr& e) {
  // Other operators are left to the ordinary comparison, so `b != 0` becomes a binop even though
  // it says the same as `b == 1`.
  if (e.text != "==") return std::nullopt;
  // Each side is tried as the variable, with the other as the literal. For `0 == b[i]` the first
  // pass finds no literal in `b[i]` and moves on; the second takes `b[i]` with literal 0 and gives
  // the test `b[i] == 0`.
  for (int side = 0; side < 2; ++side) {
    const Expr& variable = *e.operands[side];
    int literal = boolean_literal_value(*e.operands[1 - side]);
    if (literal < 0 || !is_boolean_variable(variable)) continue;
    // Converted as a value on purpose: in the Logical context the variable would already come back
    // as `b == 1`, and the result would be a constraint inside a constraint.
    return Converted{variable_test(convert(variable, Ctx::Value).node, literal), {Base::Boolean, ""}, true};
  }
  return std::nullopt;
}

// Decides from names and symbols alone and converts nothing, so trying an atom and giving up
// leaves the counters as they were. An iterator, or an iterator of the dexpr being inlined, hides
// a variable of the same name and gives false.
bool Checker::is_boolean_variable(const Expr& e) const {
  if (e.kind != ExprKind::Name && e.kind != ExprKind::Indexed) return false;
  if (find_iterator(e.text)) return false;
  if (active_substitutions_ > 0) {
    const std::vector<std::string>& names = substitutions_[active_substitutions_ - 1].dexpr->iterators;
    if (std::find(names.begin(), names.end(), e.text) != names.end()) return false;
  }
  const Symbol* symbol = find_symbol(e.text);
  if (!symbol || symbol->element != "boolean") return false;
  return (e.kind == ExprKind::Name && symbol->kind == SymbolKind::Variable) ||
         (e.kind == ExprKind::Indexed && symbol->kind == SymbolKind::VariableArray);
}

// Only the Boolean base passes; a number is no truth value here, and neither is Any. The
// expression serves just for the text and line of the message.
void Checker::require_boolean(const Converted& c, const Expr& e) const {
  if (c.type.base != Base::Boolean) fail(hinted_refusal_message(Refusal::NotATruthValue, text(e)), e.line);
}

// Filters and conditions are evaluated while the script is written, so they may not depend
// on the solution.
Converted Checker::convert_condition(const Expr& e, Refusal over_variables, const StmtSyntax* forall) {
  // The type is tested before the variables, so a condition such as `x + 1` is refused as no truth
  // value even when x is a decision variable. The forall is used only to word the hint for a
  // filter.
  Converted c = convert(e, Ctx::Value);
  require_boolean(c, e);
  if (!c.has_variable) return c;
  if (over_variables != Refusal::FilterOverVariables) fail(refusal_message(over_variables), e.line);
  fail(refusal_message(over_variables, text(e)) +
           " Hint: a filter picks index combinations from the data before the solve; for a constraint that holds "
           "only when the condition does, write an implication: " +
           implication_for_filter(e, forall),
       e.line);
}

// What a filter over variables is meant to say, as an implication: the whole forall when
// it holds one statement, else the implication's shape.
std::string Checker::implication_for_filter(const Expr& filter, const StmtSyntax* forall) const {
  const std::string condition = "(" + text(filter) + ") => ";
  // Only a single plain statement can be rewritten in full. Without a forall, with several
  // statements or with a nested forall, the text is just the shape `(condition) => ...;`.
  if (!forall || forall->body.size() != 1 || forall->body[0].forall) return condition + "...;";
  // The span runs from the first iterator's name to the end of the last domain, which leaves the
  // filter out. `forall(i in I : b[i] == 1) x[i] <= 5` is thus suggested as `forall(i in I) (b[i]
  // == 1) => x[i] <= 5;`.
  const std::string iterators =
      model_.text_of(forall->iterators.front().name_token, forall->iterators.back().domain->end_token);
  return "forall(" + iterators + ") " + condition + text(*forall->body[0].expr) + ";";
}

Converted Checker::convert_conditional(const Expr& e, Ctx ctx) {
  if (ctx == Ctx::Index) unsupported_index("conditional", e);
  Converted condition = convert_condition(*e.operands[0], Refusal::ConditionOverVariables);
  // Both branches are read as values, even under a logical operator, so a boolean variable in a
  // branch stays a name.
  Converted then = convert(*e.operands[1], Ctx::Value);
  Converted otherwise = convert(*e.operands[2], Ctx::Value);
  // Two numeric branches give a Number. Any other pair must be comparable, for example two
  // strings, and the result then takes the type of the first branch.
  bool numeric = numeric_compatible(then.type) && numeric_compatible(otherwise.type);
  if (!numeric && !comparable(then.type, otherwise.type)) fail_arithmetic_mismatch(e, e.line);
  Value node = record(
      {{"type", "conditional"}, {"condition", condition.node}, {"then", then.node}, {"else", otherwise.node}});
  Type type = numeric ? Type{Base::Number, ""} : then.type;
  // The condition has no say here, since convert_condition refuses one that holds a variable.
  return {node, type, then.has_variable || otherwise.has_variable};
}

// `value(i)` for `value[i]`: an array is indexed with brackets.
void Checker::refuse_call_of_array(const Expr& call) const {
  std::string indexed = call.text;
  // Each argument gets its own brackets, so `value(i, j)` is suggested as `value[i][j]`.
  for (const ExprPtr& index : call.operands) indexed += "[" + text(*index) + "]";
  fail("Unsupported function '" + call.text + "': '" + call.text + "' is an array Hint: index it with brackets, " +
           indexed + ".",
       call.line);
}

// Returns normally when it has no special advice, as for an `abs` over data alone; convert_call
// then gives its general refusal.
void Checker::refuse_function_of_other_tools(const Expr& call) {
  if (call.operands.empty()) return;
  const Expr& last = *call.operands.back();
  if (call.text == "prev" || call.text == "next") {
    fail(habit_message(call.text == "prev" ? OplConstruct::Prev : OplConstruct::Next, {text(last)}), call.line);
  }
  // The argument is converted only to learn whether it holds a variable, and the node is dropped.
  // The tests on the name and the count come first, so nothing is converted for other functions.
  if (call.text != "abs" || call.operands.size() != 1 || !convert(last, Ctx::Value).has_variable) return;
  const bool alone = last.kind == ExprKind::Name || last.kind == ExprKind::Indexed || last.kind == ExprKind::Paren;
  // A compound argument needs parentheses for the minus to cover all of it: `abs(x - y)` gives
  // `-(x - y)`, while `abs(x[i])` gives `-x[i]`.
  const std::string negated = alone ? "-" + text(last) : "-(" + text(last) + ")";
  fail(habit_message(OplConstruct::AbsOfVariables, {text(last), negated}), call.line);
}

Converted Checker::convert_call(const Expr& e, Ctx ctx) {
  const std::string& name = e.text;
  // The size of the set is put in as a literal at once, which is why `card` may also stand in
  // brackets, unlike the other functions.
  if (name == "card") {
    return {record({{"type", ctx == Ctx::Index ? "number_literal_index" : "number"}, {"value", Value(card(e))}}),
            {Base::Number, ""}};
  }
  bool extremum = name == "minl" || name == "maxl";
  // Tested before the name is judged as a function, so calling an array is answered with the
  // bracket form, even for an array named like a known function such as `sqrt`.
  if (const Symbol* array = find_symbol(name); array && !array->dims.empty()) refuse_call_of_array(e);
  if (!extremum && name != "sqrt") {
    refuse_function_of_other_tools(e);
    std::string advice = name == "min" || name == "max" ? ": use " + name + "l(a, b, ...) for the " +
                                                              (name == "min" ? "smallest" : "largest") + " of values"
                                                        : "";
    fail("Unsupported function '" + name + "'" + advice, e.line, Hint::UnsupportedFunction);
  }
  if (ctx == Ctx::Index) unsupported_index(extremum ? name : "funcall", e);
  // minl and maxl take one argument or more, sqrt exactly one.
  if (e.operands.empty() || (!extremum && e.operands.size() != 1)) {
    fail("Unsupported function call '" + name + "' with " + std::to_string(e.operands.size()) + " argument(s)", e.line,
         Hint::UnsupportedFunction);
  }
  Value args = Value::list();
  bool has_variable = false;
  for (const ExprPtr& argument : e.operands) {
    Converted c = convert(*argument, Ctx::Value);
    if (!numeric_compatible(c.type)) fail_arithmetic_mismatch(e, e.line);
    has_variable = has_variable || c.has_variable;
    args.list_items().push_back(c.node);
  }
  // Neither generator can write the extremum or the root of a form as rows: one refusal
  // here, where the matrix generator refused only as it built and the solver-API script
  // failed as it ran.
  if (has_variable) fail(constructs::nonlinear_function_message(text(e), name), e.line);
  Value node = extremum ? record({{"type", Value(name)}, {"args", args}})
                        : record({{"type", "funcall"}, {"name", Value(name)}, {"args", args}});
  return {node, {Base::Number, ""}, has_variable};
}

// ---- aggregates and iterators ----

Converted Checker::convert_aggregate(const Expr& e, Ctx ctx) {
  std::string kind = e.text == "sum" ? "sum" : e.text + "_agg";
  if (ctx == Ctx::Index) unsupported_index(kind, e);
  // The size is taken before any iterator is pushed, and the pop comes only after the filter and
  // the body, since both may read the iterators. Popping to this size removes just the aggregate's
  // own entries.
  std::size_t scope_size = scope_.size();
  Value iterators = iterator_specs(e.iterators, e.line);
  Value filter = e.filter ? convert_condition(*e.filter).node : Value();
  const Expr& body_expr = *e.operands[0];
  Converted body = convert(body_expr, Ctx::Value);
  if (!numeric_compatible(body.type)) fail_arithmetic_mismatch(body_expr, body_expr.line);
  // Comes after the body has been converted and checked: a type error inside it is reported first,
  // and whether it holds a variable decides which hint is given.
  if (e.text != "sum") refuse_extremum(e, body.has_variable);
  pop_iterators(scope_size);
  Value node = record(
      {{"type", Value(kind)}, {"iterators", iterators}, {"index_constraint", filter}, {"expression", body.node}});
  return {node, {Base::Number, ""}, body.has_variable};
}

// Neither back end computes min(i in I) e or max(...): both are written another way, as
// rows over a variable of their own, or as a value of the data.
void Checker::refuse_extremum(const Expr& e, bool over_variables) const {
  const bool largest = e.text == "max";
  // The bound follows the extremum. For `max(i in I) x[i]` over variables the hint is `forall(i in
  // I) t >= x[i];` with t minimized; for `min` it is `t <= x[i]` with t maximized.
  const std::string bound = largest ? ">=" : "<=";
  const std::string aggregate = text(e);
  const std::string iterators = model_.text_of(e.iterators.front().name_token, e.iterators.back().domain->end_token);
  const std::string filter = e.filter ? " : " + text(*e.filter) : "";
  const std::string hint =
      over_variables
          ? "declare a variable t for it with forall(" + iterators + filter + ") t " + bound + " " +
                text(*e.operands[0]) + "; and " + (largest ? "minimize" : "maximize") + " t, or bound t where " +
                aggregate + " stood."
          : "give the value in the data, or write a row such as x " + bound + " " + aggregate + " as forall(" +
                iterators + filter + ") x " + bound + " " + text(*e.operands[0]) + ";";
  fail("Unsupported aggregate " + aggregate + ": neither back end computes the " + (largest ? "largest" : "smallest") +
           " value over an index set Hint: " + hint,
       e.line);
}

// The iterators stay on scope_ when this returns, so that the filter and body can see them. The
// caller must note the size of scope_ beforehand and pop back to it.
Value Checker::iterator_specs(const std::vector<IteratorSyntax>& iterators, int line) {
  Value specs = Value::list();
  for (const IteratorSyntax& it : iterators) {
    if (it.tuple_pattern) {
      fail("Unsupported tuple pattern in iterator '" + model_.text_of(it.name_token, it.domain->first_token) + "...'" +
               ": iterate with one name and read its fields, e.g. sum(a in Arcs) cost[a] * x[a.src]",
           line, Hint::Unsupported);
    }
    Type type;
    // The domain is read before its own iterator is pushed, and after the earlier ones were. In `i
    // in 1..3, j in i..3` the second range can read i, but no range can read its own iterator.
    Value range = iterator_range(*it.domain, it.name, type, line);
    push_iterator(it.name, type, whole_valued(range), line);
    // The spec takes the emitted name, which can differ from the source name inside an inlined
    // dexpr; references to the iterator use the same one.
    specs.list_items().push_back(record({{"iterator", Value(scope_.back().emitted)}, {"range", range}}));
  }
  return specs;
}

Value Checker::iterator_range(const Expr& domain, const std::string& iterator, Type& type, int line) {
  if (domain.kind == ExprKind::Range) {
    // Both fields are saved and put back because an end may itself hold an aggregate with its own
    // range, as in `1..sum(k in 1..3) c[k]`; the inner range must not overwrite what is noted for
    // the outer one.
    const bool outer_reading = std::exchange(reading_range_ends_, true);
    const Expr* outer_range_read = std::exchange(range_read_as_bound_, nullptr);
    std::size_t reads = iterator_reads_;
    Converted low = convert(*domain.operands[0], Ctx::Value);
    // Each end is measured apart, as the two may need different checks: in `i..n` only the low end
    // depends on an iterator.
    const bool low_depends = iterator_reads_ != reads;
    reads = iterator_reads_;
    Converted high = convert(*domain.operands[1], Ctx::Value);
    const bool high_depends = iterator_reads_ != reads;
    reading_range_ends_ = outer_reading;
    const Expr* range_read = std::exchange(range_read_as_bound_, outer_range_read);
    if (!numeric_compatible(low.type) || !numeric_compatible(high.type)) {
      fail_arithmetic_mismatch(domain, line);
    }
    if (low.has_variable || high.has_variable) {
      fail(hinted_refusal_message(Refusal::IteratorRange, "'" + iterator + "': it mentions a decision variable"), line);
    }
    // A range that reads an earlier iterator is read for each of its values, both ends as
    // whole numbers: an end over the iterators is checked for what it may read, a ground end
    // is read here. The ends of any other range are decided here, so that neither generator
    // meets a bound it reads otherwise.
    const bool dependent = low_depends || high_depends;
    // A range's name may stand at an end only when the other end, or this one, reads an iterator:
    // `i..R` gets past this test, while `R..5` is refused.
    if (range_read && !dependent) refuse_use_as_value(*range_read);
    // With `1..n` both ends go to bound_value. With `i..n` the low end goes to
    // check_dependent_bound and the high one to dependent_bound_value. No result is used here; the
    // range keeps the nodes as converted.
    for (const auto& [end, depends] : {std::pair{&low, low_depends}, std::pair{&high, high_depends}}) {
      if (depends) {
        check_dependent_bound(end->node, line);
      } else if (dependent) {
        dependent_bound_value(end->node, line);
      } else {
        bound_value(end->node, line);
      }
    }
    type = {Base::Number, ""};
    return record({{"type", "range_specifier"}, {"start", low.node}, {"end", high.node}});
  }
  // An iterator hides a set or range of the same name here as well, so the symbol must not be
  // looked up before this test.
  if (find_iterator(domain.text)) {
    fail("Unsupported iterator domain '" + domain.text + "': it is an iterator, not a set or a range", line,
         Hint::Unsupported);
  }
  const Symbol& symbol = symbol_or_fail(domain.text, line);
  if (symbol.kind == SymbolKind::Range) {
    type = {Base::Number, ""};
    return record({{"type", "named_range"}, {"name", Value(symbol.name)}});
  }
  if (symbol.kind != SymbolKind::Set && symbol.kind != SymbolKind::TupleSet) {
    fail("Unsupported iterator domain '" + symbol.name + "': it is neither a range nor a set", line, Hint::Unsupported);
  }
  type = element_type(symbol.element);
  return record({{"type", "named_set"}, {"name", Value(symbol.name)}});
}

// Ranges and {int} sets hold whole numbers only, which is what lets a later range's bound
// read the iterator.
bool Checker::whole_valued(const Value& range) const {
  // Any range qualifies by its kind alone. A named set needs its declaration: {int} gives true,
  // and sets of strings, floats or tuples give false.
  const tree::NodeKind kind = tree::node_kind(range);
  if (kind == tree::NodeKind::RangeSpecifier || kind == tree::NodeKind::NamedRange) return true;
  const Symbol* set = find_symbol(tree::Range(range).name().as_str());
  return set && set->kind == SymbolKind::Set && set->element == "int";
}

// Inside an inlined dexpr body the body's own iterators keep their names unless a name is
// taken where the body lands; then they are renamed, so that no index of the reference is
// captured by them.
void Checker::push_iterator(const std::string& name, Type type, bool whole, int line) {
  std::string emitted = name;
  if (inlining_ > 0) {
    // All of scope_ is searched, not just the visible part: the iterators around the reference are
    // out of the body's sight, yet a substituted index may still mention them. Both names of an
    // entry count as taken.
    auto taken = [&](const std::string& candidate) {
      if (declared_names_.count(candidate)) return true;
      return std::any_of(scope_.begin(), scope_.end(), [&](const ScopeEntry& entry) {
        return entry.name == candidate || entry.emitted == candidate;
      });
    };
    // The first free number is used: if `i` and `i_1` are taken where the body lands, its `i` is
    // emitted as `i_2`. The entry keeps the source name too, so the body's own references still
    // find it.
    for (int k = 1; taken(emitted); ++k) emitted = name + "_" + std::to_string(k);
  } else {
    check_iterator_name(name, line);
  }
  scope_.push_back({name, emitted, std::move(type), whole});
}

void Checker::pop_iterators(std::size_t scope_size) { scope_.resize(scope_size); }

// ---- dexprs ----

// A reference to a dexpr becomes a parenthesised copy of its expression, with its
// iterators standing for the reference's indices.
Converted Checker::inline_dexpr(const Symbol& dexpr, const Expr& reference, Ctx ctx) {
  // An expanded size already counts the dexprs nested in it.
  if (inlining_ == 0) inlined_nodes_ += dexpr.expanded_size;
  // Tested before the body is converted, so a model that expands too far is refused without
  // building that copy. The total adds up over references: three uses of a dexpr of size 10 count
  // as 30.
  if (inlined_nodes_ > kMaxInlinedNodes) {
    fail("Unsupported use of dexpr '" + dexpr.name + "': expanding the dexprs of the model gives more than " +
             std::to_string(kMaxInlinedNodes) + " nodes",
         reference.line, Hint::Unsupported);
  }
  // Remembers the scope size and floor at the reference, which convert_substituted needs to see
  // the same iterators again once the body has pushed its own.
  Substitution frame{&dexpr, {}, scope_.size(), scope_floor_};
  for (const ExprPtr& index : reference.operands) {
    // Converted once here just for the checks, so a bad index is refused even if the body never
    // uses it. The frame keeps the source expression and not the node, because each use in the
    // body converts it afresh for its own context.
    convert(*index, Ctx::Index);
    frame.indices.push_back(index.get());
  }
  std::size_t saved_floor = scope_floor_;
  std::size_t saved_ceiling = scope_ceiling_;
  std::size_t saved_active = active_substitutions_;
  substitutions_.push_back(frame);
  active_substitutions_ = substitutions_.size();
  // Raising the floor to the current size hides the iterators around the reference from the body.
  // With i and k on the stack the floor becomes 2, and an `i` in the body cannot mean the outer
  // one.
  scope_floor_ = scope_.size();
  // Lifts a limit that an enclosing convert_substituted may have set, since the iterators the body
  // pushes lie above it.
  scope_ceiling_ = std::numeric_limits<std::size_t>::max();
  ++inlining_;
  // The reference's context carries into the body, so a dexpr defined as a boolean variable gives
  // an atom when it is used under `&&`.
  Converted body = convert(*dexpr.decl->init, ctx);
  --inlining_;
  scope_floor_ = saved_floor;
  scope_ceiling_ = saved_ceiling;
  active_substitutions_ = saved_active;
  substitutions_.pop_back();
  Value node = parenthesised(body.node);
  inlined_dexprs_.push_back(node);
  return {node, body.type, body.has_variable};
}

// An index of a dexpr reference, converted where the reference stands: the body's own
// iterators are out of sight.
Converted Checker::convert_substituted(std::size_t frame, const Expr& index, Ctx ctx) {
  std::size_t saved_floor = scope_floor_;
  std::size_t saved_ceiling = scope_ceiling_;
  std::size_t saved_active = active_substitutions_;
  // Brings back the window of the reference: entries below outer_floor and those pushed since the
  // reference are both hidden. If the body has its own `i`, an index `i` still finds the outer
  // one.
  scope_floor_ = substitutions_[frame].outer_floor;
  scope_ceiling_ = substitutions_[frame].scope_size;
  // Frames are numbered from 0 and active_substitutions_ from 1, so this makes the frame below the
  // active one. An index written inside another dexpr's body can then have its names replaced in
  // turn; for frame 0 no substitution is left.
  active_substitutions_ = frame;
  Converted c = convert(index, ctx);
  scope_floor_ = saved_floor;
  scope_ceiling_ = saved_ceiling;
  active_substitutions_ = saved_active;
  return c;
}

void Checker::unsupported_index(const std::string& kind, const Expr& e) const {
  fail(hinted_refusal_message(Refusal::IndexKind, kind + " in " + text(e)), e.line);
}

}  // namespace zolmo::frontend
