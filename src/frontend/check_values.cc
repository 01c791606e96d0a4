// Values the checker computes itself: declaration bounds, folded initializers, and the
// data values it checks against their declarations.
#include <algorithm>
#include <cmath>

#include "frontend/checker_internal.h"
#include "frontend/opl_habits.h"
#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"
#include "support/constant_arithmetic.h"
#include "support/construct_table.h"
#include "support/data_shape_faults.h"
#include "support/range_bound.h"

namespace zolmo::frontend {

using constructs::hinted_refusal_message;
using constructs::Refusal;

namespace {

// Number node with no line of its own; bounds use it for literals, folded counts and the 0 on the
// left of a rewritten negation.
Value number_node(const Value& v) { return record({{"type", "number"}, {"value", v}}); }

// An empty element name means that no type was declared, and check_element then takes an int, a
// float or a string. A name other than the four built-in ones is read as a tuple type, so the
// branches here must stay in step with those of check_element.
std::string described(const std::string& element) {
  if (element.empty()) return "a number or a string";
  if (element == "int" || element == "float" || element == "string" || element == "boolean") return element;
  return "a tuple of type " + element;
}

// Booleans count as numbers here, so fold lets them into arithmetic and into minl and maxl.
// Strings and tuples do not.
bool is_number(const Value& v) { return v.is_int() || v.is_float() || v.is_bool(); }

// A whole number with a decimal point for an int: most often the result of '/', which
// gives a float whatever its operands.
std::string int_hint(const std::string& element, const Value& v) {
  if (element != "int" || !v.is_float()) return "";
  const double x = v.as_number();
  // Below 2^53 a double holds every whole number exactly, so the cast in the hint loses nothing.
  // 3.0 gets the hint to write 3; 2.5 gets none, an infinity stops at the first test, and a NaN
  // stops at the second because it differs from itself.
  if (std::fabs(x) >= 9007199254740992.0 || std::trunc(x) != x) return "";
  return " Hint: an int is written without a decimal point ('/' gives a float whatever its operands): write " +
         host::repr(Value(static_cast<std::int64_t>(x))) + ", or declare the name float.";
}

}  // namespace

std::string shown(const Value& v) {
  std::string text = host::repr(v);
  // 57 characters and the three dots make 60, so a long set or tuple cannot swamp the message that
  // quotes it.
  return text.size() > 60 ? text.substr(0, 57) + "..." : text;
}

// The count includes both ends, so 2..5 gives 4. The result is empty when the count does not fit a
// signed 64-bit integer: 0 up to the largest int64 has one position too many. Callers must handle
// that case before they use the size.
std::optional<std::int64_t> range_size(std::int64_t low, std::int64_t high) {
  const std::uint64_t size = host::inclusive_range_length(low, high);
  if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(size);
}

// ---- declaration bounds ----

Checker::Bound Checker::normalise_bound(const Expr& e) {
  // A bound is returned in two forms built side by side: a node, which keeps the names of its
  // parameters, and the whole number it stands for. With n = 5, `2 * n` gives a product node that
  // still reads n, and the value 10. Parentheses add no node, since the nesting of the tree
  // already carries the grouping.
  auto unsupported = [&]() -> Bound { fail(hinted_refusal_message(Refusal::BoundUnsupported, text(e)), e.line); };
  try {
    switch (e.kind) {
      case ExprKind::Number:
        if (!e.literal.is_int()) fail(hinted_refusal_message(Refusal::BoundNotInteger, text(e)), e.line);
        return {number_node(e.literal), e.literal.as_int()};
      case ExprKind::Negate: {
        const Expr& operand = *e.operands[0];
        // A negated literal becomes one negative number node, so -3 is the number -3 and not a
        // subtraction.
        if (operand.kind == ExprKind::Number) {
          if (!operand.literal.is_int()) fail(hinted_refusal_message(Refusal::BoundNotInteger, text(e)), e.line);
          std::int64_t v = host::checked_neg(operand.literal.as_int());
          return {number_node(Value(v)), v};
        }
        Bound inner = normalise_bound(operand);
        // Any other negation is written as a subtraction from 0: with n = 4, `-n` becomes the node
        // 0 - n with the value -4. The value is negated with a check, because the smallest int64
        // has no positive counterpart.
        Value node = record({{"type", "binop"}, {"op", "-"}, {"left", number_node(Value(0))}, {"right", inner.node}});
        return {node, host::checked_neg(inner.value)};
      }
      case ExprKind::Paren:
        return normalise_bound(*e.operands[0]);
      case ExprKind::Name: {
        const Symbol& symbol = symbol_or_fail(e.text, e.line);
        if (symbol.kind != SymbolKind::Parameter) return unsupported();
        // The type has to be settled before the value is read as an int below; a float parameter
        // is refused even when its value happens to be whole.
        if (symbol.element != "int") {
          fail(hinted_refusal_message(Refusal::BoundNotInteger,
                                      "'" + e.text + "' is a " + symbol.element + " parameter"),
               e.line);
        }
        return {record({{"type", "name"}, {"value", e.text}}), symbol.value.as_int()};
      }
      case ExprKind::Binary: {
        if (e.text != "+" && e.text != "-" && e.text != "*" && e.text != "/") return unsupported();
        Bound left = normalise_bound(*e.operands[0]);
        Bound right = normalise_bound(*e.operands[1]);
        Value node = record({{"type", "binop"}, {"op", e.text}, {"left", left.node}, {"right", right.node}});
        // The value is read back from the finished node and not combined from left.value and
        // right.value, so a single evaluator decides what each operator gives, '/' included.
        // Overflow in that step is reported by read_bound, not by the handler below.
        return {node, bound_value(node, e.line)};
      }
      case ExprKind::Call:
        if (e.text != "card") return unsupported();
        {
          // The count replaces the call, so the node holds a plain number and no longer mentions
          // the set or range.
          std::int64_t count = card(e);
          return {number_node(Value(count)), count};
        }
      default:
        return unsupported();
    }
  } catch (const host::OverflowError&) {
    // Each recursive call has its own handler, so the message names the innermost expression that
    // overflowed and not the whole bound around it.
    fail(hinted_refusal_message(Refusal::BoundUnsupported, text(e) + " overflows"), e.line);
  }
}

namespace {

// A bound read with `read` (the host's arithmetic, or whole numbers), on the line of its
// range: the names it may use are the parameters, whose values the checker holds, and the
// named ranges, which stand for their upper ends.
template <class Read>
std::int64_t read_bound(const Checker& checker, const Value& node, int line, Read read) {
  try {
    return read(node, [&checker](const std::string& name) -> std::optional<Value> {
      // An iterator hides a parameter or range of the same name. It has no single value, so the
      // lookup gives nothing for it, and it is left to the reader to deal with a name that has no
      // value.
      const Symbol* symbol = checker.find_iterator(name) ? nullptr : checker.find_symbol(name);
      if (symbol && symbol->kind == SymbolKind::Parameter) return symbol->value;
      if (symbol && symbol->kind == SymbolKind::Range) return Value(symbol->high);
      return std::nullopt;
    });
  } catch (const SemanticError& fault) {
    // The reader knows nothing of source lines; its message is raised again here so that the error
    // carries the line of the range.
    checker.fail(fault.message(), line);
  } catch (const host::OverflowError&) {
    checker.fail(hinted_refusal_message(Refusal::BoundUnsupported, range_bound::text(node) + " overflows"), line);
  }
}

}  // namespace

// For a bound with one value for the whole model. It shares name lookup and error reporting with
// dependent_bound_value; the two differ only in the reader they pass.
std::int64_t Checker::bound_value(const Value& node, int line) const {
  return read_bound(*this, node, line, range_bound::integer);
}

std::int64_t Checker::dependent_bound_value(const Value& node, int line) const {
  return read_bound(*this, node, line, range_bound::dependent_integer);
}

// A bound that reads an iterator has a value for each of the iterator's values, read by the
// matrix generator as it walks the loops and by the solver-API script as its loops run, so no
// single value can be checked here. Both read it as whole numbers: each number cut to its
// whole part, `/` the quotient rounded down. What it reads must be a number for every value:
// literals, int and float parameters, named ranges, and iterators over ranges or {int} sets.
void Checker::check_dependent_bound(const Value& node, int line) const {
  const auto not_whole = [&](const std::string& what) {
    fail(hinted_refusal_message(Refusal::BoundNotInteger, what), line);
  };
  switch (tree::node_kind(node)) {
    case tree::NodeKind::Number:
      // Called only for the errors it raises; the value itself is dropped.
      dependent_bound_value(node, line);
      return;
    case tree::NodeKind::Name: {
      const std::string& name = tree::Name(node).name().as_str();
      // Iterators are looked up before symbols, so an iterator that shares its name with a string
      // parameter is judged as the iterator. The node carries the emitted name, while the message
      // quotes the name held in the scope entry.
      if (const ScopeEntry* entry = emitted_iterator(name)) {
        if (!entry->whole) {
          not_whole("'" + entry->name + "' takes values that need not be whole numbers (iterate over a range or an " +
                    "{int} set)");
        }
      } else if (const Symbol* symbol = find_symbol(name);
                 symbol && symbol->kind == SymbolKind::Parameter && symbol->element != "int" &&
                 symbol->element != "float") {
        not_whole("'" + name + "' is a " + symbol->element + " parameter");
      }
      return;
    }
    case tree::NodeKind::Binop:
      // A combination passes when each of its parts does. Nothing is computed, so `i + n` needs
      // only a whole-valued i and a numeric n.
      check_dependent_bound(tree::Binary(node).left(), line);
      check_dependent_bound(tree::Binary(node).right(), line);
      return;
    case tree::NodeKind::Uminus:
      check_dependent_bound(tree::Unary(node).operand(), line);
      return;
    case tree::NodeKind::ParenthesizedExpression:
      check_dependent_bound(tree::Parenthesized(node).inner(), line);
      return;
    case tree::NodeKind::Minl:
    case tree::NodeKind::Maxl:
      for (const Value& arg : tree::Call(node).args().items()) check_dependent_bound(arg, line);
      return;
    default:
      fail(hinted_refusal_message(Refusal::BoundUnsupported, range_bound::text(node)), line);
  }
}

std::int64_t Checker::card(const Expr& call) {
  const Symbol* symbol = nullptr;
  // Only a bare name can be counted. An iterator hides a set of the same name, and the symbol then
  // stays null, which leads to the refusal at the end.
  if (call.operands.size() == 1 && call.operands[0]->kind == ExprKind::Name && !find_iterator(call.operands[0]->text)) {
    symbol = find_symbol(call.operands[0]->text);
  }
  if (symbol && (symbol->kind == SymbolKind::Set || symbol->kind == SymbolKind::TupleSet)) {
    return static_cast<std::int64_t>(symbol->value.items().size());
  }
  // A range is counted from its ends, so 1..5 gives 5. A range too long for an int64 yields no
  // size and ends in the same refusal as an argument that is no set or range.
  std::optional<std::int64_t> size = symbol && symbol->kind == SymbolKind::Range
                                         ? range_size(symbol->low, symbol->high)
                                         : std::nullopt;
  if (size) return *size;
  fail("Unsupported function call 'card': its argument must be the name of a set or range", call.line,
       Hint::UnsupportedFunction);
}

// ---- initializers ----

// The first name `e` reads that the data text gives.
const DataEntry* Checker::data_entry_read_in(const Expr& e) const {
  if (e.kind == ExprKind::Name || e.kind == ExprKind::Indexed) {
    // The name itself is tried before its operands, and operands from left to right. In `k * n`,
    // where only n comes from the data, k is passed over and the entry of n is returned; the
    // result is null when the data give none of the names.
    if (const DataEntry* entry = data_.find(e.text)) return entry;
  }
  for (const ExprPtr& operand : e.operands)
    if (const DataEntry* entry = data_entry_read_in(*operand)) return entry;
  return nullptr;
}

// A zero divisor the data give names the data's place too, where the value is to change.
void Checker::refuse_zero_divisor(const Expr& division) const {
  const std::string message = constant_arithmetic::division_by_zero_message(text(division));
  // Only the divisor is searched: a dividend that comes from the data has no part in the fault and
  // must not be named as the place to change.
  const DataEntry* entry = data_entry_read_in(*division.operands[1]);
  if (!entry) fail(message, division.line, Hint::DivisionByZero);
  throw data_fault(message + " Hint: the data give the divisor 0: change the data.", division.line, *entry);
}

// `float total = sum(i in I) a[i];`: an initializer is folded to a number, while a dexpr over
// the data stands for the sum wherever it is read.
void Checker::refuse_sum_initializer(const Expr& sum, const std::string& owner) const {
  const DeclSyntax* d = declaring_;
  // The rewrite is offered only for a single int, float or boolean value. Otherwise this returns
  // normally, and fold goes on to its general refusal, so the caller must not assume that it
  // throws.
  const bool scalar = d && d->kind == DeclKind::Value && d->dims.empty() && d->init &&
                      (d->type == "int" || d->type == "float" || d->type == "boolean");
  if (!scalar) return;
  // The suggestion repeats the whole initializer and not just the sum, so for `2 * sum(i in I)
  // a[i]` the factor 2 is kept.
  const std::string dexpr = "dexpr " + d->type + " " + owner + " = " + text(*d->init) + ";";
  fail(habit_message(OplConstruct::SumInitializer, {owner, text(sum), dexpr}), sum.line);
}

// Computes an initializer bottom-up, each operand folded before the operator that uses it. The
// owner is the name being declared and serves only the messages, which is why it is passed
// unchanged through the recursion.
Value Checker::fold(const Expr& e, const std::string& owner) {
  // Refused with the repair given, or else with the general hint.
  auto unsupported = [&](const std::string& repair = "") -> Value {
    const std::string message = "Unsupported initializer for '" + owner + "': " + text(e);
    if (repair.empty()) fail(message, e.line, Hint::Unsupported);
    fail(message + " Hint: " + repair, e.line);
  };
  // Wraps every operand of arithmetic, minl and maxl, so that a string or tuple is refused as a
  // type mismatch before it reaches constant_arithmetic.
  auto numeric = [&](const Value& v) {
    if (!is_number(v)) fail_arithmetic_mismatch(e, e.line);
    return v;
  };
  try {
    switch (e.kind) {
      case ExprKind::Number:
      case ExprKind::String:
      case ExprKind::Bool:
        return e.literal;
      case ExprKind::Paren:
        return fold(*e.operands[0], owner);
      case ExprKind::Negate:
        return constant_arithmetic::negate(numeric(fold(*e.operands[0], owner)));
      case ExprKind::Name: {
        const Symbol& symbol = symbol_or_fail(e.text, e.line);
        if (symbol.kind != SymbolKind::Parameter) return unsupported();
        return symbol.value;
      }
      case ExprKind::Tuple: {
        host::Items fields;
        for (const ExprPtr& operand : e.operands) fields.push_back(fold(*operand, owner));
        return Value::tuple(std::move(fields));
      }
      case ExprKind::Binary: {
        if (e.text != "+" && e.text != "-" && e.text != "*" && e.text != "/") return unsupported();
        Value left = numeric(fold(*e.operands[0], owner));
        Value right = numeric(fold(*e.operands[1], owner));
        // The zero test must come before the division. With it and the operator test above, apply
        // receives one of four known operators and a nonzero divisor, and its optional result is
        // dereferenced without a further check.
        if (e.text == "/" && right.as_number() == 0) refuse_zero_divisor(e);
        Value result = *constant_arithmetic::apply(e.text, left, right);
        // Whole-number overflow arrives as an exception, but float overflow only yields an
        // infinity: 1e308 * 10 would pass silently without this test.
        if (result.is_float() && !std::isfinite(result.as_float())) {
          fail("Unsupported initializer for '" + owner + "': " + text(e) + " is not a finite number", e.line,
               Hint::Unsupported);
        }
        return result;
      }
      case ExprKind::Call: {
        if (e.text == "card") return Value(card(e));
        if (e.text != "minl" && e.text != "maxl") {
          return unsupported("an inline value calls minl, maxl and card only; give '" + owner +
                             "' its value in the data, or write the number.");
        }
        // The search below starts from the first operand, so an empty call has nothing to start
        // from.
        if (e.operands.empty()) return unsupported();
        const auto which = e.text == "minl" ? constant_arithmetic::Extreme::Smallest
                                            : constant_arithmetic::Extreme::Largest;
        Value best = numeric(fold(*e.operands[0], owner));
        for (std::size_t i = 1; i < e.operands.size(); ++i) {
          Value v = numeric(fold(*e.operands[i], owner));
          // The winning operand is kept as it is, with its own type: minl(2, 3.5) is the int 2,
          // not 2.0.
          if (constant_arithmetic::replaces(v, best, which)) best = v;
        }
        return best;
      }
      case ExprKind::Aggregate:
        // This throws when it has a rewrite to offer and otherwise returns, so the general refusal
        // after it is still needed.
        if (e.text == "sum") refuse_sum_initializer(e, owner);
        return unsupported();
      default:
        return unsupported();
    }
  } catch (const host::OverflowError&) {
    fail("Unsupported initializer for '" + owner + "': " + text(e) + " overflows", e.line, Hint::Unsupported);
  }
}

Value Checker::fold_array(const Expr& e, const std::string& owner, const std::vector<Dimension>& dims,
                          std::size_t level, const std::string& element) {
  // Each level of nesting uses up one dimension. For sizes 2 and 3, [[1,2,3],[4,5,6]] is checked
  // against 2 at level 0, each row against 3 at level 1, and the numbers are folded at level 2.
  if (level == dims.size()) {
    Value v = fold(e, owner);
    check_element(v, element, "initializer of '" + owner + "'", e.line);
    return v;
  }
  if (e.kind != ExprKind::ListLiteral) {
    fail("Unsupported initializer for '" + owner + "': dimension " + std::to_string(level + 1) +
             " takes a list [...], not " + text(e),
         e.line, Hint::Unsupported);
  }
  // A dimension whose size is not known accepts a list of any length; only a known size is
  // compared.
  std::optional<std::int64_t> size = dims[level].size;
  if (size && static_cast<std::int64_t>(e.operands.size()) != *size) {
    fail("Parameter '" + owner + "' has " + std::to_string(e.operands.size()) + " items but dimension " +
             std::to_string(level + 1) + " has " + std::to_string(*size) + " positions Hint: give one value per "
             "position.",
         e.line);
  }
  Value items = Value::list();
  for (const ExprPtr& operand : e.operands) {
    items.list_items().push_back(fold_array(*operand, owner, dims, level + 1, element));
  }
  return items;
}

// ---- data values ----

void Checker::check_element(const Value& v, const std::string& element, const std::string& what, int line) const {
  bool ok = false;
  if (element == "int") {
    ok = v.is_int();
  } else if (element == "float") {
    // An int is accepted where a float is declared, and it is not converted: the check leaves the
    // value as the data gave it.
    ok = v.is_int() || v.is_float();
  } else if (element == "string") {
    ok = v.is_str();
  } else if (element == "boolean") {
    // The numbers 0 and 1 are accepted as booleans, and they too keep their int form.
    ok = v.is_bool() || (v.is_int() && (v.as_int() == 0 || v.as_int() == 1));
  } else if (element.empty()) {
    ok = v.is_int() || v.is_float() || v.is_str();
  } else {
    const Symbol& tuple_type = symbol_or_fail(element, line);
    const host::Items& fields = tuple_type.value.items();
    // The lengths are compared before the fields are walked, which keeps fields[i++] within range.
    // A tuple of the wrong length is reported whole, while a wrong field is reported by the nested
    // call with its own expected type.
    ok = v.is_tuple() && v.items().size() == fields.size();
    if (ok) {
      std::size_t i = 0;
      // The index i pairs each value with its declared field, which relies on check_items visiting
      // the values in order, once each.
      check_items(v.items(), [&](const Value& field) {
        check_element(field, tree::TupleField(fields[i++]).field_type().as_str(), what, line);
      });
    }
  }
  if (!ok) {
    fail("Type mismatch in " + what + ": expected " + described(element) + ", got " + shown(v) + int_hint(element, v),
         line);
  }
}

Value Checker::set_members(const Value& members, const std::string& element, const std::string& what,
                           int line) const {
  if (!members.is_list())
    fail("Unsupported " + what + ": a set takes {...}, not " + shown(members), line, Hint::Unsupported);
  Value unique = Value::list();
  Value seen = Value::dict();
  // Sized once: a set of a million tuples otherwise copies its table as it grows.
  seen.as_dict().reserve(members.items().size());
  unique.list_items().reserve(members.items().size());
  check_items(members.items(), [&](const Value& member) {
    check_element(member, element, what, line);
    // The dict only answers whether a member is new; the list keeps the order of first appearance.
    // {3, 1, 3, 2} becomes 3, 1, 2.
    if (seen.as_dict().insert(member)) unique.list_items().push_back(member);
  });
  return unique;
}

// Checks the type of the values and not the shape around them: lists and maps may nest to any
// depth here, and an empty one passes.
void Checker::check_array_leaves(const Value& v, const std::string& element, const std::string& what,
                                 int line) const {
  if (v.is_list()) {
    // A row of numbers, the bulk of a large table, passes without a call for each number.
    const host::Items& items = v.items();
    using Test = bool (*)(const Value&);
    const Test number = element == "float" ? Test([](const Value& item) { return item.is_int() || item.is_float(); })
                        : element == "int" ? Test([](const Value& item) { return item.is_int(); })
                                           : nullptr;
    // A single item that fails the test sends the whole row down the slower path, so that the
    // error can name the exact value. A list of rows fails it too and is then walked row by row.
    if (number && std::all_of(items.begin(), items.end(), number)) return;
    check_items(v.items(), [&](const Value& item) { check_array_leaves(item, element, what, line); });
  } else if (v.is_dict()) {
    check_items(v.as_dict(), [&](const auto& entry) { check_array_leaves(entry.value, element, what, line); });
  } else {
    check_element(v, element, what, line);
  }
}

// Data of a parameter over one tuple set, given by position (as many values as members),
// keyed by the set's members.
Value Checker::keyed_by_tuples(const Value& list, const Symbol& set) const {
  // The list must hold at least as many values as the set has members, since it is read by the
  // members' positions; the caller has to make sure of that. Members <1,2> and <1,3> with the data
  // [10, 20] give 10 under <1,2> and 20 under <1,3>.
  const host::Items& members = set.value.items();
  Value map = Value::dict();
  for (std::size_t i = 0; i < members.size(); ++i) map.as_dict().set(members[i], list.items()[i]);
  return map;
}

// With a set, the key must equal one of its members; a null set means that the dimension is a
// range and the key must be an int within it.
bool is_member_key(const Dimension& dim, const Value& key, const Symbol* set) {
  if (set) {
    for (const Value& member : set->value.items())
      if (member == key) return true;
    return false;
  }
  if (!key.is_int() || !dim.size) return false;
  // Compares the offset from the low end with the size. For low 3 and size 4, the key 6 has offset
  // 3 and belongs, while 7 has offset 4 and does not.
  return key.as_int() >= dim.low && key.as_int() - dim.low < *dim.size;
}

std::string dimension_name(const Dimension& dim) {
  const Value name = tree::Range(dim.record).name();
  if (name.is_str()) return name.as_str();
  // A range without a name is written by its ends: low 1 and size 5 give 1..5.
  return std::to_string(dim.low) + ".." + std::to_string(dim.low + dim.size.value_or(0) - 1);
}

namespace {

// The dimension as the key check names it: its set or range quoted, a literal range bare.
std::string dimension_text(const Dimension& dim) {
  return tree::Range(dim.record).name().is_str() ? "'" + dimension_name(dim) + "'" : dimension_name(dim);
}

}  // namespace

// A key outside the index set would be read by nothing: the value the data means for it
// would silently be lost, so the data is refused with its key. A tuple key that is no
// member of its position's set stands for the indices of as many positions.
void Checker::check_map_keys(const Value& values, const std::vector<Dimension>& dims, std::size_t level,
                             const std::string& owner, int line) const {
  // Past the last dimension only the values themselves remain, and they have no keys to check.
  if (level >= dims.size()) return;
  // A list gives its values by position, so this level has no keys; maps may still follow in the
  // levels below.
  if (values.is_list()) {
    check_items(values.items(), [&](const Value& item) { check_map_keys(item, dims, level + 1, owner, line); });
    return;
  }
  if (!values.is_dict()) return;
  auto set_of = [&](const Dimension& dim) { return dim.set_name.empty() ? nullptr : find_symbol(dim.set_name); };
  auto member_of = [&](std::size_t position, const Value& key) {
    const Dimension& dim = dims[position];
    if (is_member_key(dim, key, set_of(dim))) return;
    fail("Data for '" + owner + "' has the key " + shown(key) + ", which is not a member of " + dimension_text(dim) +
             ". Hint: every key of a #[...]# map must be a member of the set or range its position is indexed "
             "by; correct the key, or add the member to the set.",
         line);
  };
  check_items(values.as_dict(), [&](const auto& entry) {
    const Value& key = entry.key;
    // Asks how many positions this one key covers, at most the dimensions left. Over two ranges,
    // <1,2> covers two: 1 is checked against the first and 2 against the second. Over a set of
    // tuples that contains <1,2>, the same key is one member and covers one position.
    const std::size_t positions = data_shape::key_span(
        key, dims.size() - level, [&] { return is_member_key(dims[level], key, set_of(dims[level])); });
    if (positions > 1) {
      for (std::size_t k = 0; k < positions; ++k) member_of(level + k, key.items()[k]);
    } else {
      member_of(level, key);
    }
    // Moves on by as many dimensions as the key covered; adding just one after a tuple key would
    // check the inner keys against the wrong set.
    check_map_keys(entry.value, dims, level + positions, owner, line);
  });
}

Value Checker::external_value(const DataEntry& entry, const std::string& what) const {
  if (entry.range) {
    fail("Unsupported data for " + what + ": lo..hi is data only for a range or a set of numbers", entry.lineno,
         Hint::Unsupported);
  }
  return entry.value;
}

}  // namespace zolmo::frontend
