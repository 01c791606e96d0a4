/*
 * Gives a parsed model its meaning by walking its tree directly, so that statements and objective
 * can be evaluated at given variable values. Construction first resolves declarations into sets
 * and numbered variables, then records what the objective reads and expands each forall into
 * ground statements, each with its own iterator bindings. Evaluation goes through one nested class
 * with two modes: without values it records the ids of the variables met, with values it looks
 * them up by id. A variable's id is its position in the variable list and in each vector of
 * values. Errors come in two kinds: ModelFault for a fault of the model, given a line where one is
 * known, and Refusal for what this evaluator does not handle.
 */
#include "tests/exactness/model_meaning.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "host/text.h"
#include "support/tree_shapes.h"
#include "tests/exactness/model_text.h"

namespace zolmo::exactness {

using host::Items;
using host::Value;

namespace {

bool is_comparison(const std::string& op) {
  return op == "==" || op == "!=" || op == "<=" || op == ">=" || op == "<" || op == ">";
}

// Lists inside data become tuples: set members and tuple fields are compared as tuples.
Value as_member(const Value& v) {
  // A record with "elements" stands for its element list, at any depth: {"elements": ["a", 1]} and
  // ["a", 1] both become the tuple ("a", 1). Values that are no sequence pass through unchanged.
  if (v.is_dict() && v.contains("elements")) return as_member(v.at("elements"));
  if (!v.is_sequence()) return v;
  Items items;
  for (const Value& item : v.items()) items.push_back(as_member(item));
  return Value::tuple(std::move(items));
}

std::int64_t integral(double d, const std::string& what) {
  // An infinity equals its own floor, so the comparison alone would let it through to the cast.
  if (!std::isfinite(d) || d != std::floor(d)) throw Refusal(what + " is not an integer: " + host::float_repr(d));
  return static_cast<std::int64_t>(d);
}

// Runs `step` on behalf of a statement or the objective: a fault of the model found there
// without a line gets the record's line.
template <class Step>
void at_line_of(const Value& record, Step&& step) {
  // Calls nest, one per level of forall, and the innermost record with a line wins: once a fault
  // has a line, the outer calls pass it on as it is. A Refusal is not caught here and keeps its
  // text.
  try {
    step();
  } catch (const ModelFault& fault) {
    const Value line = record.get("lineno");
    // A record without an integer line leaves the fault as it is, so that an enclosing statement
    // can still supply its own line.
    if (fault.line() != 0 || !line.is_int()) throw;
    throw ModelFault(fault.what(), line.as_int());
  }
}

// Both ends belong to the range, and an end below the start gives an empty list: 2..4 has three
// members, 3..2 has none.
Value int_range(std::int64_t start, std::int64_t end) {
  Items items;
  for (std::int64_t v = start; v <= end; ++v) items.push_back(Value(v));
  return Value::list(std::move(items));
}

}  // namespace

// A family member's index is a tuple with one entry per dimension, even for a single dimension. A
// scalar variable has no index and shows its bare name.
std::string Variable::display() const {
  if (index.is_none()) return name;
  std::string text = name + "[";
  const Items& parts = index.items();
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) text += ",";
    text += value_text(parts[k]);
  }
  return text + "]";
}

// Bindings appear from the outermost iterator to the innermost, the order in which the foralls
// pushed them.
std::string GroundStatement::display() const {
  std::string text = statement_text(node);
  if (bindings.empty()) return text;
  text += "   with ";
  for (std::size_t k = 0; k < bindings.size(); ++k) {
    if (k) text += ", ";
    text += bindings[k].first + " = " + value_text(bindings[k].second);
  }
  return text;
}

// One evaluation: with `values` null it records the variables read (each counts as 0).
class ModelMeaning::Reader {
 public:
  // One of `values` and `reads` must be given: without values, each variable met is appended to
  // `reads` with no test for null. Both are kept as pointers and the model as a reference, so they
  // must outlive the reader.
  Reader(const ModelMeaning& model, const std::vector<double>* values, std::vector<int>* reads)
      : model_(model), values_(values), reads_(reads) {}

  // Numbers within `tolerance` of each other compare as equal.
  void set_tolerance(double tolerance) { tolerance_ = tolerance; }
  // Records left - right of every comparison of two numbers.
  void record_differences(std::vector<double>* differences) { differences_ = differences; }

  // Literals keep the kind the tree gives them, which lets integer arithmetic stay exact further
  // up. `b` works as a stack: sums push their iterators for the time of a term and pop them again,
  // so after a normal return the caller finds it as it was.
  Value eval(const Value& node, Bindings& b) {
    const std::string type = node_type(node);
    if (type == "number" || type == "string_literal" || type == "number_literal_index") return node.at("value");
    if (type == "boolean_literal") return Value(node.get("value").truthy());
    if (type == "name") return name_value(node.at("value").as_str(), b);
    if (type == "name_reference_index") return name_value(node.at("name").as_str(), b);
    if (type == "indexed_name") return indexed_value(node, b);
    if (type == "field_access" || type == "field_access_index") return field_value(node, b);
    if (type == "tuple_literal") return tuple_value(node, b);
    if (type == "parenthesized_expression") return eval(node.at("expression"), b);
    if (type == "uminus") return negate(eval(node.at("value"), b), node);
    if (type == "binop" || type == "constraint") return binop(node, b);
    if (type == "not") return Value(!eval(node.at("value"), b).truthy());
    if (type == "and" || type == "or" || type == "implies") return logical(type, node.at("left"), node.at("right"), b);
    if (type == "implication_constraint") return logical("implies", node.at("antecedent"), node.at("consequent"), b);
    if (type == "conditional") return conditional(node, b);
    if (type == "minl" || type == "maxl") return extremum(type == "minl", node.at("args"), b);
    // A call has a meaning here just for sqrt with one argument; another name or argument count
    // falls through to the refusal at the end.
    if (type == "funcall" && node.get("name") == Value("sqrt") && node.at("args").items().size() == 1)
      return square_root(node.at("args").items().front(), b);
    if (type == "sum") return sum(node, b);
    // An unknown node kind is refused instead of being given a default value, which would turn
    // into a wrong verdict on the model.
    throw Refusal("the checker has no meaning for node kind '" + type + "': " + expression_text(node));
  }

  double number(const Value& v, const Value& node) {
    if (v.is_number()) return v.as_number();
    throw Refusal("expected a number, got " + host::repr(v) + " from " + expression_text(node));
  }

  // Every combination of the iterators (last fastest) that passes the filter.
  void each_combination(const Value& iterators, const Value& filter, Bindings& b, const std::function<void()>& visit) {
    // With no iterators the filter is tested once and `visit` runs at most once. A filter of none
    // lets each combination through.
    each_from(iterators.items(), 0, filter, b, visit);
  }

  // Gives the id of the variable that the node names directly, seen through parentheses, or -1 for
  // other expressions, a family name without indices included. An index outside the family's
  // domain is not -1 but a ModelFault.
  int variable_id(const Value& node, Bindings& b) {
    const std::string type = node_type(node);
    if (type == "parenthesized_expression") return variable_id(node.at("expression"), b);
    if (type == "name") {
      const std::string& name = node.at("value").as_str();
      // An iterator hides a variable of the same name, as it does in name_value, so this test has
      // to come before the lookup.
      if (bound(name, b)) return -1;
      const Value* id = model_.variable_ids_.as_dict().find(name);
      return id && id->is_int() ? static_cast<int>(id->as_int()) : -1;
    }
    if (type != "indexed_name") return -1;
    const Value* family = model_.variable_ids_.as_dict().find(node.at("name").as_str());
    if (!family || !family->is_dict()) return -1;
    return family_member(*family, node, b);
  }

 private:
  // Searches from the innermost binding outward, so an inner iterator hides an outer one of the
  // same name. The pointer refers into `b` and may dangle once a binding is pushed or popped.
  static const Value* bound(const std::string& name, const Bindings& b) {
    for (auto it = b.rbegin(); it != b.rend(); ++it) {
      if (it->first == name) return &it->second;
    }
    return nullptr;
  }

  // The value is a float in both modes, so arithmetic on variables runs in double. While
  // recording, a variable read twice is appended twice; divide and ground_truth rely on the list
  // growing with each read, and reads_of removes the duplicates afterwards.
  Value variable_value(int id) {
    if (!values_) {
      reads_->push_back(id);
      return Value(0.0);
    }
    return Value((*values_)[static_cast<std::size_t>(id)]);
  }

  // Names resolve in a fixed order: iterator, then decision variable, then parameter.
  Value name_value(const std::string& name, Bindings& b) {
    if (const Value* v = bound(name, b)) return *v;
    if (const Value* id = model_.variable_ids_.as_dict().find(name)) {
      if (id->is_int()) return variable_value(static_cast<int>(id->as_int()));
      throw Refusal("indexed decision variable '" + name + "' used without indices");
    }
    return model_.parameter(name);
  }

  // Normalizes each index with as_member, since set members were normalized the same way when the
  // families were keyed; a list would otherwise miss its tuple.
  Items indices(const Value& node, Bindings& b) {
    Items out;
    for (const Value& dim : node.at("dimensions").items()) out.push_back(as_member(eval(dim, b)));
    return out;
  }

  // The key is a tuple even for one dimension, matching what declare_variables stores. A missing
  // key is the model's own fault: for x declared over 1..3, x[4] looks up (4) and finds nothing.
  int family_member(const Value& family, const Value& node, Bindings& b) {
    Value key = Value::tuple(indices(node, b));
    const Value* id = family.as_dict().find(key);
    if (!id) throw ModelFault("index outside the declared domain: " + expression_text(node) + " at " + value_text(key));
    return static_cast<int>(id->as_int());
  }

  Value indexed_value(const Value& node, Bindings& b) {
    const std::string& name = node.at("name").as_str();
    // A scalar variable's entry is an id, not a dict, so an indexed scalar is looked up as data
    // instead.
    if (const Value* family = model_.variable_ids_.as_dict().find(name); family && family->is_dict()) {
      return variable_value(family_member(*family, node, b));
    }
    return model_.parameter_entry(name, indices(node, b), expression_text(node));
  }

  // Tuples carry no field names, so the position comes from the declared type. With fields k and
  // n, field n of ("a", 1) is position 1, giving 1.
  Value field_value(const Value& node, Bindings& b) {
    const Value& base = node.at("base");
    Value tuple = as_member(eval(base, b));
    const std::string& field = node.at("field").as_str();
    std::size_t position = model_.field_position(base, field);
    if (!tuple.is_tuple() || position >= tuple.items().size()) {
      throw Refusal("field '" + field + "' of a value that is not a tuple of its type: " + expression_text(node));
    }
    return tuple.items()[position];
  }

  Value tuple_value(const Value& node, Bindings& b) {
    Items items;
    for (const Value& element : node.at("elements").items()) items.push_back(eval(element, b));
    return Value::tuple(std::move(items));
  }

  // An int is negated as an int, in keeping with the integer branch of binop; other numbers go
  // through double.
  Value negate(const Value& v, const Value& node) {
    if (v.is_int()) return Value(-v.as_int());
    return Value(-number(v, node));
  }

  // Serves arithmetic and comparisons alike, a constraint being a comparison at the top of a
  // statement. Division is taken out first because it has to look at the recorded reads between
  // its two operands.
  Value binop(const Value& node, Bindings& b) {
    const std::string& op = node.at("op").as_str();
    if (op == "/") return divide(node, b);
    Value left = eval(node.at("left"), b);
    Value right = eval(node.at("right"), b);
    if (is_comparison(op)) return Value(compare(op, left, right, node));
    // Two integers are combined in 64 bits, since a double cannot hold each integer beyond 2^53.
    // One float operand moves the whole operation to double.
    if (left.is_integral() && right.is_integral() && (op == "+" || op == "-" || op == "*")) {
      std::int64_t l = left.as_int(), r = right.as_int();
      return Value(op == "+" ? l + r : op == "-" ? l - r : l * r);
    }
    double l = number(left, node), r = number(right, node);
    if (op == "+") return Value(l + r);
    if (op == "-") return Value(l - r);
    if (op == "*") return Value(l * r);
    throw Refusal("unknown operator '" + op + "' in " + expression_text(node));
  }

  // A quotient is linear only with a constant divisor, whatever the values in play.
  Value divide(const Value& node, Bindings& b) {
    double l = number(eval(node.at("left"), b), node);
    // Reads made by the dividend must not count: x / 2 is accepted, while in 2 / x the list grows
    // during the divisor and the model is refused.
    std::size_t reads_before = reads_ ? reads_->size() : 0;
    double r = number(eval(node.at("right"), b), node);
    // This has to precede the zero test. While reads are recorded variables count as 0, so 6 / x
    // would otherwise be reported as a division by zero.
    if (reads_ && reads_->size() != reads_before) {
      throw Refusal("division by an expression of decision variables: " + expression_text(node));
    }
    if (r == 0) throw ModelFault("division by zero: " + expression_text(node));
    // The quotient is a float even when it comes out whole: 7 / 2 is 3.5 and 6 / 2 is 3.0.
    return Value(l / r);
  }

  bool compare(const std::string& op, const Value& left, const Value& right, const Value& node) {
    const bool numbers = left.is_number() && right.is_number();
    // Recorded before the operator is looked at, so == and != contribute as well, and tolerance
    // does not alter the stored difference. Comparisons of texts or tuples leave no entry.
    if (numbers && differences_) differences_->push_back(left.as_number() - right.as_number());
    // The tolerance loosens <=, >= and == but tightens <, > and !=. At 1e-6, 3.0000005 <= 3 holds
    // since the two count as equal, and 3 < 3.0000005 fails for the same reason.
    if (numbers && tolerance_ > 0) {
      const double difference = left.as_number() - right.as_number();
      return holds_within(op, difference < -tolerance_ ? -1 : difference > tolerance_ ? 1 : 0);
    }
    // Equality is settled before an order is asked for, so values of kinds that cannot be ordered
    // can still be compared with == and !=.
    if (op == "==") return left == right;
    if (op == "!=") return left != right;
    std::optional<int> c = order(left, right);
    if (!c) throw ModelFault("cannot order " + host::repr(left) + " and " + host::repr(right) + " in " + expression_text(node));
    return holds_within(op, *c);
  }

  // Whether `op` holds between two values that order as `c` (-1, 0 or 1).
  static bool holds_within(const std::string& op, int c) {
    if (op == "==") return c == 0;
    if (op == "!=") return c != 0;
    if (op == "<=") return c <= 0;
    if (op == ">=") return c >= 0;
    if (op == "<") return c < 0;
    // What remains is ">": the caller has already checked the operator with is_comparison.
    return c > 0;
  }

  // -1, 0 or 1 as the host orders two values: numbers by value, texts by code points,
  // tuples by their first differing elements; nullopt for values of kinds it cannot order.
  static std::optional<int> order(const Value& left, const Value& right) {
    if (left.is_number() && right.is_number()) {
      double l = left.as_number(), r = right.as_number();
      return l < r ? -1 : l > r ? 1 : 0;
    }
    if (left.is_str() && right.is_str()) {
      // For UTF-8 text the byte order that std::string compares by is also the code point order.
      int c = left.as_str().compare(right.as_str());
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (!left.is_tuple() || !right.is_tuple()) return std::nullopt;
    const Items& l = left.items();
    const Items& r = right.items();
    for (std::size_t k = 0; k < l.size() && k < r.size(); ++k) {
      // The first differing pair decides, even when it cannot be ordered: (1, "a") comes before
      // (2, 5), but (1, "a") and (1, 5) have no order. If one tuple is a prefix of the other, the
      // shorter comes first.
      if (l[k] != r[k]) return order(l[k], r[k]);
    }
    return l.size() < r.size() ? -1 : l.size() > r.size() ? 1 : 0;
  }

  // Both operands are always evaluated, so that the variables read never depend on values.
  Value logical(const std::string& kind, const Value& left_node, const Value& right_node, Bindings& b) {
    // A fault on the right therefore surfaces even when the left settles the result: with data for
    // 1..3 and i = 3, i == 3 or d[i + 1] > 0 still faults on d[4].
    bool left = eval(left_node, b).truthy();
    bool right = eval(right_node, b).truthy();
    if (kind == "and") return Value(left && right);
    if (kind == "or") return Value(left || right);
    return Value(!left || right);
  }

  // Just the branch taken is evaluated, so the other adds no reads and cannot fault. This keeps
  // the recorded reads valid for other values too, because the condition may not depend on
  // variables.
  Value conditional(const Value& node, Bindings& b) {
    bool taken = ground_truth(node.at("condition"), b, "a condition");
    return eval(node.at(taken ? "then" : "else"), b);
  }

  // Filters and conditions must not read decision variables: the statements they shape
  // would then change with the values. Every filter and condition is met first while the
  // reads of its statement are recorded, so the check there covers later evaluations.
  bool ground_truth(const Value& node, Bindings& b, const char* what) {
    std::size_t reads_before = reads_ ? reads_->size() : 0;
    bool truth = eval(node, b).truthy();
    if (reads_ && reads_->size() != reads_before) {
      throw Refusal(std::string(what) + " reads a decision variable: " + expression_text(node));
    }
    return truth;
  }

  // A negative argument is refused rather than allowed to become NaN, which would make later
  // comparisons meaningless.
  Value square_root(const Value& arg, Bindings& b) {
    const double v = number(eval(arg, b), arg);
    if (v < 0) throw Refusal("the square root of a negative number: " + expression_text(arg));
    return Value(std::sqrt(v));
  }

  Value extremum(bool minimum, const Value& args, Bindings& b) {
    if (args.items().empty()) throw Refusal("minl/maxl without arguments");
    double best = 0;
    // The flag lets the first argument set the start value; starting from 0 would make maxl(-3,
    // -5) come out as 0 instead of -3.
    bool first = true;
    for (const Value& arg : args.items()) {
      double v = number(eval(arg, b), arg);
      if (first || (minimum ? v < best : v > best)) best = v;
      first = false;
    }
    return Value(best);
  }

  // Keeps an integer and a double total side by side, because whether each term is integral is
  // known only after the last one. The integer total is returned if no term was otherwise, and an
  // empty sum is the integer 0.
  Value sum(const Value& node, Bindings& b) {
    double total = 0;
    bool all_integral = true;
    std::int64_t int_total = 0;
    each_combination(node.get("iterators").is_none() ? Value::list() : node.at("iterators"),
                     node.get("index_constraint"), b, [&] {
                       Value term = eval(node.at("expression"), b);
                       if (term.is_integral()) {
                         int_total += term.as_int();
                       } else {
                         all_integral = false;
                       }
                       // The conversion also refuses a term that is no number, so it runs for
                       // integral and other terms alike.
                       total += number(term, node);
                     });
    return all_integral ? Value(int_total) : Value(total);
  }

  void each_from(const Items& iterators, std::size_t k, const Value& filter, Bindings& b,
                 const std::function<void()>& visit) {
    // The filter waits until each iterator is bound, so it may mention any of them.
    if (k == iterators.size()) {
      if (filter.is_none() || ground_truth(filter, b, "a filter")) visit();
      return;
    }
    const Value& spec = iterators[k];
    // The domain is found anew under the outer bindings, so an inner range may depend on an outer
    // iterator: i in 1..3, j in 1..i gives 1 + 2 + 3 = 6 combinations.
    Value domain = model_.domain(spec.at("range"), b);
    for (const Value& member : domain.items()) {
      b.emplace_back(spec.at("iterator").as_str(), member);
      each_from(iterators, k + 1, filter, b, visit);
      // Restores the stack for the next member, which requires `visit` to leave the bindings as it
      // found them.
      b.pop_back();
    }
  }

  const ModelMeaning& model_;
  // Null means that reads are being recorded; the member functions use this as their mode switch.
  const std::vector<double>* values_;
  std::vector<int>* reads_;
  std::vector<double>* differences_ = nullptr;
  // Zero selects the exact comparison.
  double tolerance_ = 0;
};

// Missing data counts as an empty dict. Evaluating the objective and the statements here, with
// variables at 0, brings out faults such as a read outside the data already during construction.
ModelMeaning::ModelMeaning(Value tree, Value data)
    : tree_(std::move(tree)),
      data_(data.is_none() ? Value::dict() : std::move(data)),
      declarations_by_name_(Value::dict()),
      variable_ids_(Value::dict()),
      set_members_(Value::dict()) {
  // Has to come first: both the objective and the statements look up variables, sets and
  // parameters that it registers.
  read_declarations();
  const Value& objective = tree_.at("objective");
  maximize_ = objective.get("type") == Value("maximize");
  objective_expression_ = objective.at("expression");
  at_line_of(objective, [&] { objective_reads_ = reads_of(objective_expression_, {}); });
  for (const Value& statement : tree_.at("constraints").items()) {
    Bindings bindings;
    expand(statement, bindings);
  }
}

// Runs in three passes. Names are registered before anything is evaluated, so that the bound of a
// range may use a parameter declared further down.
void ModelMeaning::read_declarations() {
  const Value declarations = tree_.get("declarations");
  if (declarations.is_none()) return;
  for (const Value& decl : declarations.items()) {
    const Value name = decl.get("name");
    // The first declaration of a name is kept; later ones do not replace it here.
    if (name.is_str() && !declarations_by_name_.as_dict().contains(name)) declarations_by_name_.as_dict().set(name, decl);
  }
  // Sets and ranges first, in order: variable families are indexed by them.
  for (const Value& decl : declarations.items()) {
    const std::string type = node_type(decl);
    if (type == "range_declaration_inline" || type == "set_declaration" || type.starts_with("typed_set") ||
        type.starts_with("set_of_tuples")) {
      set_members_.as_dict().set(decl.at("name"), members_of_declaration(decl));
    }
  }
  for (const Value& decl : declarations.items()) {
    const std::string type = node_type(decl);
    if (type == "dvar" || type == "dvar_indexed") declare_variables(decl);
  }
}

Value ModelMeaning::members_of_declaration(const Value& decl) const {
  const std::string& name = decl.at("name").as_str();
  if (node_type(decl) == "range_declaration_inline") {
    return int_range(bound_of(decl.at("start"), {}), bound_of(decl.at("end"), {}));
  }
  // Members given in the data take precedence over those written in the declaration, as they do
  // for parameters.
  Value source = data_.as_dict().get(Value(name));
  if (source.is_none()) source = decl.get("value");
  if (!source.is_sequence()) throw Refusal("no members for set '" + name + "'");
  Items members;
  for (const Value& item : source.items()) members.push_back(as_member(item));
  return Value::list(std::move(members));
}

// Evaluates a bound that must be a whole number whatever the variables are. 6 / 2 gives 3.0 and is
// accepted as 3; 7 / 2 gives 3.5 and is refused, unlike in whole_bound_of, which rounds down.
std::int64_t ModelMeaning::bound_of(const Value& node, const Bindings& bindings) const {
  Bindings b = bindings;
  std::vector<int> reads;
  Reader reader(*this, nullptr, &reads);
  Value v = reader.eval(node, b);
  if (!reads.empty()) throw Refusal("a range bound reads a decision variable: " + expression_text(node));
  return integral(reader.number(v, node), "range bound " + expression_text(node));
}

namespace {

// Looks at the names in the expression, not at its value: a bound of i - i still counts as reading
// i. The answer decides which of the two bound rules domain applies.
bool reads_binding(const Value& node, const Bindings& bindings) {
  return any_record(node, [&](const Value& record) {
    return node_type(record) == "name" && std::any_of(bindings.begin(), bindings.end(), [&](const auto& binding) {
             return Value(binding.first) == record.get("value");
           });
  });
}

// A number's whole part, toward zero.
std::int64_t whole_part(const Value& v, const std::string& what) {
  // 2.7 gives 2 and -2.7 gives -2. Infinities and NaN are refused, having no whole part.
  if (v.is_integral()) return v.as_int();
  if (!v.is_float() || !std::isfinite(v.as_float())) throw Refusal(what + " is not a number: " + host::repr(v));
  return static_cast<std::int64_t>(std::trunc(v.as_float()));
}

}  // namespace

// A range whose ends read an iterator means whole numbers throughout: every number it reads
// (a literal, a parameter, an iterator's value, a named range's upper end) counts by its
// whole part, and `/` is the quotient rounded down.
std::int64_t ModelMeaning::whole_bound_of(const Value& node, const Bindings& bindings) const {
  const std::string type = node_type(node);
  const std::string shown = expression_text(node);
  const auto operand = [&](const char* key) { return whole_bound_of(node.at(key), bindings); };
  if (type == "number") return whole_part(node.at("value"), shown);
  if (type == "name") {
    const std::string& name = node.at("value").as_str();
    // The innermost iterator of a name is found first, and iterators hide declarations, the same
    // precedence as in Reader.
    for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
      if (it->first == name) return whole_part(it->second, shown);
    const Value* decl = declarations_by_name_.as_dict().find(name);
    if (decl && node_type(*decl) == "range_declaration_inline") return bound_of(decl->at("end"), {});
    return whole_part(parameter(name), shown);
  }
  if (type == "parenthesized_expression") return whole_bound_of(node.at("expression"), bindings);
  if (type == "uminus") return -operand("value");
  if (type == "minl" || type == "maxl") {
    std::vector<std::int64_t> values;
    for (const Value& arg : node.at("args").items()) values.push_back(whole_bound_of(arg, bindings));
    if (values.empty()) throw Refusal("no values in " + shown);
    return type == "minl" ? *std::min_element(values.begin(), values.end())
                          : *std::max_element(values.begin(), values.end());
  }
  if (type != "binop") throw Refusal("a range bound the checker cannot read: " + shown);
  const std::string& op = node.at("op").as_str();
  // Operands are cut to whole numbers before the operation, not after it: with p = 2.5, p * 2 is 2
  // * 2 = 4, not 5.
  const std::int64_t left = operand("left");
  const std::int64_t right = operand("right");
  if (op == "+") return left + right;
  if (op == "-") return left - right;
  if (op == "*") return left * right;
  if (op != "/") throw Refusal("unknown operator '" + op + "' in " + shown);
  if (right == 0) throw ModelFault("division by zero: " + shown);
  // C++ division rounds toward zero, so an inexact quotient of operands with different signs needs
  // one less: -7 / 2 gives -3, and since -3 * 2 is not -7 the result is -4. -6 / 2 is exact and
  // stays -3.
  const std::int64_t quotient = left / right;
  return quotient * right != left && (left < 0) != (right < 0) ? quotient - 1 : quotient;
}

Value ModelMeaning::domain(const Value& range, const Bindings& bindings) const {
  const std::string type = node_type(range);
  // The same text can mean different things by its names: with i = 3, 1..i / 2 ends at 1, while
  // 1..3 / 2 has the end 1.5 and is refused.
  if (type == "range_specifier" && reads_binding(range, bindings)) {
    return int_range(whole_bound_of(range.at("start"), bindings), whole_bound_of(range.at("end"), bindings));
  }
  if (type == "range_specifier" || type == "range_index") {
    return int_range(bound_of(range.at("start"), bindings), bound_of(range.at("end"), bindings));
  }
  if (type == "named_range" || type == "named_set" || type == "named_set_dimension" ||
      type == "named_range_dimension") {
    // Sets are filled in declaration order, so a range bound that needs the members of a set finds
    // those declared before it.
    const Value* members = set_members_.as_dict().find(range.at("name"));
    if (!members) throw Refusal("'" + range.at("name").as_str() + "' is neither a range nor a set");
    return *members;
  }
  throw Refusal("unknown domain kind '" + type + "'");
}

// The size of the list before the push becomes the new variable's id, which keeps ids and
// positions equal. The id must be taken before the variable is appended.
void ModelMeaning::declare_variables(const Value& decl) {
  const std::string& name = decl.at("name").as_str();
  const std::string var_type = decl.get("var_type").is_str() ? decl.at("var_type").as_str() : "";
  if (node_type(decl) == "dvar") {
    variable_ids_.as_dict().set(Value(name), Value(static_cast<std::int64_t>(variables_.size())));
    variables_.push_back({name, var_type, Value()});
    return;
  }
  Value family = Value::dict();
  std::vector<Value> domains;
  // Dimensions are resolved without bindings, so one dimension of a family cannot depend on
  // another.
  for (const Value& dim : decl.at("dimensions").items()) domains.push_back(domain(dim, {}));
  Items key;
  // Builds the product of the dimensions with the last one fastest: over {1, 2} and {"a", "b"} the
  // ids go to (1, "a"), (1, "b"), (2, "a"), (2, "b"). An empty dimension leaves the family without
  // members, and reading it is then a fault.
  std::function<void(std::size_t)> each = [&](std::size_t k) {
    if (k == domains.size()) {
      Value index = Value::tuple(key);
      family.as_dict().set(index, Value(static_cast<std::int64_t>(variables_.size())));
      variables_.push_back({name, var_type, index});
      return;
    }
    for (const Value& member : domains[k].items()) {
      key.push_back(member);
      each(k + 1);
      key.pop_back();
    }
  };
  each(0);
  variable_ids_.as_dict().set(Value(name), family);
}

// Data comes before a value written in the model, which counts as a default.
Value ModelMeaning::parameter(const std::string& name) const {
  if (const Value* v = data_.as_dict().find(name)) return as_member(*v);
  const Value* decl = declarations_by_name_.as_dict().find(name);
  if (decl && decl->contains("value") && node_type(*decl) == "parameter_inline") return decl->at("value");
  throw Refusal("unknown name '" + name + "'");
}

// Walks list data by position (ranges from their start, sets by member position) and map
// data by key; a map keyed by tuples takes the remaining indices at once.
Value ModelMeaning::parameter_entry(const std::string& name, const Items& idx, const std::string& shown) const {
  // For d over 1..3 with data [3, 4, 5], d[2] goes to position 1 and gives 4, while d[4] goes to
  // position 3 and is a fault. Each index steps one level deeper into the value.
  const Value* decl = declarations_by_name_.as_dict().find(name);
  Value value;
  if (const Value* v = data_.as_dict().find(name)) {
    value = *v;
  } else if (decl && decl->contains("value")) {
    value = decl->at("value");
  } else {
    throw Refusal("unknown name '" + name + "' in " + shown);
  }
  Value dims = decl ? decl->get("dimensions") : Value();
  for (std::size_t k = 0; k < idx.size(); ++k) {
    if (value.is_dict()) {
      if (const Value* entry = value.as_dict().find(idx[k])) {
        value = *entry;
        continue;
      }
      // With a map such as {("a", 1): 7}, "a" alone is no key, so the remaining indices ("a", 1)
      // are tried together. This uses them up, hence the return. A single remaining index was
      // already tried by itself.
      Value rest = Value::tuple(Items(idx.begin() + static_cast<std::ptrdiff_t>(k), idx.end()));
      const Value* entry = idx.size() - k > 1 ? value.as_dict().find(rest) : nullptr;
      if (!entry) throw ModelFault("no data entry for " + shown);
      return as_member(*entry);
    }
    if (!value.is_sequence()) throw Refusal("too many indices in " + shown);
    // Without a declared dimension the position is counted from 1.
    Value dim = dims.is_list() && k < dims.items().size() ? dims.items()[k] : Value();
    std::int64_t position = position_in(dim, idx[k], shown);
    // An index below the start of its range gives a negative position, so both ends need the test.
    if (position < 0 || position >= static_cast<std::int64_t>(value.items().size())) {
      throw ModelFault("index outside the data of " + shown);
    }
    value = value.items()[static_cast<std::size_t>(position)];
  }
  // Fewer indices than levels yield the remaining row, as a tuple.
  return as_member(value);
}

std::int64_t ModelMeaning::position_in(const Value& dim, const Value& index, const std::string& shown) const {
  const std::string type = node_type(dim);
  if (type == "named_set_dimension" || (type == "named_range_dimension" && !dim.contains("start"))) {
    const Items& members = domain(dim, {}).items();
    // A set member's position in the set is its position in the data: with S = {"a", "b"}, index
    // "b" reads entry 1.
    auto at = std::find(members.begin(), members.end(), index);
    if (at == members.end()) throw ModelFault("index outside the domain of " + shown);
    return at - members.begin();
  }
  // The result is not limited to the range here; parameter_entry checks it against the length of
  // the data.
  std::int64_t start = type.empty() ? 1 : bound_of(dim.at("start"), {});
  if (!index.is_number()) throw ModelFault("positional data indexed by " + host::repr(index) + " in " + shown);
  return integral(index.as_number(), "index in " + shown) - start;
}

// Uses the tuple type recorded on the base when there is one. Otherwise each tuple type with the
// field must have it at the same position: n in (k, n) and (m, n) is 1 in both, but n in (k, n)
// and (n, m) is ambiguous and refused.
std::size_t ModelMeaning::field_position(const Value& base, const std::string& field) const {
  std::vector<Value> candidates;
  if (Value sem = base.get("sem_type"); sem.is_str()) {
    if (const Value* t = declarations_by_name_.as_dict().find(sem)) candidates.push_back(*t);
  }
  if (candidates.empty()) {
    for (const Value& decl : tree_.at("declarations").items()) {
      if (node_type(decl) == "tuple_type") candidates.push_back(decl);
    }
  }
  std::int64_t found = -1;
  for (const Value& type : candidates) {
    const Items& fields = type.at("fields").items();
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (fields[k].at("name") != Value(field)) continue;
      if (found >= 0 && found != static_cast<std::int64_t>(k)) throw Refusal("ambiguous field '" + field + "'");
      found = static_cast<std::int64_t>(k);
    }
  }
  if (found < 0) throw Refusal("unknown field '" + field + "'");
  return static_cast<std::size_t>(found);
}

// Nested statements come back through this function, not expand_here, so that each level can put
// its own line on a fault.
void ModelMeaning::expand(const Value& statement, Bindings& bindings) {
  at_line_of(statement, [&] { expand_here(statement, bindings); });
}

void ModelMeaning::expand_here(const Value& statement, Bindings& bindings) {
  const std::string type = node_type(statement);
  if (type == "constraint" || type == "implication_constraint") {
    // The bindings are copied because the enclosing forall changes its stack for the next member.
    // Recording the reads evaluates the statement for the first time, which is where its filters
    // and conditions are checked for variables.
    statements_.push_back({statement, bindings, reads_of(statement, bindings)});
    return;
  }
  if (type != "forall_constraint") throw Refusal("unknown statement kind '" + type + "'");
  Items body;
  if (statement.contains("constraint")) {
    body.push_back(statement.at("constraint"));
  } else if (statement.contains("constraints")) {
    body = statement.at("constraints").items();
  } else {
    throw Refusal("forall without a body");
  }
  // The reader needs a place for reads, or a filter that depends on a variable would go unnoticed.
  // The ids themselves are not used, since ground_truth refuses the model at the first one.
  std::vector<int> unused;
  Reader reader(*this, nullptr, &unused);
  // The iteration pushes onto the same bindings that expand receives, so a body sees the iterators
  // of each enclosing forall. forall(i in 1..3) with two statements in its body yields six.
  reader.each_combination(statement.at("iterators"), statement.get("index_constraint"), bindings, [&] {
    for (const Value& inner : body) expand(inner, bindings);
  });
}

// Sorted and without duplicates, so x + x reads one variable; single_variable_line depends on that
// count.
std::vector<int> ModelMeaning::reads_of(const Value& node, const Bindings& bindings) const {
  std::vector<int> reads;
  Bindings b = bindings;
  Reader(*this, nullptr, &reads).eval(node, b);
  std::sort(reads.begin(), reads.end());
  reads.erase(std::unique(reads.begin(), reads.end()), reads.end());
  return reads;
}

bool ModelMeaning::holds(const GroundStatement& statement, const std::vector<double>& values, double tolerance) const {
  return evaluate(statement.node, statement.bindings, values, tolerance).truthy();
}

// Evaluated without tolerance, so comparisons inside the objective are exact.
double ModelMeaning::objective(const std::vector<double>& values) const {
  Bindings b;
  Reader reader(*this, &values, nullptr);
  return reader.number(reader.eval(objective_expression_, b), objective_expression_);
}

std::vector<double> ModelMeaning::comparison_differences(const GroundStatement& statement,
                                                         const std::vector<double>& values) const {
  return differences_of(statement.node, statement.bindings, values);
}

std::vector<double> ModelMeaning::objective_comparison_differences(const std::vector<double>& values) const {
  return differences_of(objective_expression_, {}, values);
}

// Differences come in evaluation order and include numeric comparisons made in filters and
// conditions, not just the statement's own.
std::vector<double> ModelMeaning::differences_of(const Value& node, const Bindings& bindings,
                                                 const std::vector<double>& values) const {
  std::vector<double> differences;
  Bindings b = bindings;
  Reader reader(*this, &values, nullptr);
  reader.record_differences(&differences);
  reader.eval(node, b);
  return differences;
}

Value ModelMeaning::evaluate(const Value& node, const Bindings& bindings, const std::vector<double>& values,
                             double tolerance) const {
  // Works on a copy, since sums push their iterators onto the bindings while the caller's are
  // const.
  Bindings b = bindings;
  Reader reader(*this, &values, nullptr);
  reader.set_tolerance(tolerance);
  return reader.eval(node, b);
}

// Recording mode is enough because no variable's value is wanted, just its id; reads met while
// evaluating indices are dropped.
int ModelMeaning::variable_of(const Value& node, const Bindings& bindings) const {
  Bindings b = bindings;
  std::vector<int> reads;
  return Reader(*this, nullptr, &reads).variable_id(node, b);
}

namespace {

// Numbers, names, indexed names, fields and sums joined by + - * / and unary minus: no truth
// value, whose 0/1 value would bend the line.
bool is_arithmetic(const Value& node) {
  // Judges the form alone. Products of variables such as x * y pass, so callers still have to test
  // for a straight line by evaluating at points.
  const std::string type = node_type(node);
  if (type == "number" || type == "name" || type == "indexed_name" || type == "name_reference_index" ||
      type == "field_access")
    return true;
  if (type == "parenthesized_expression") return is_arithmetic(node.at("expression"));
  if (type == "uminus") return is_arithmetic(node.at("value"));
  if (type == "sum") return is_arithmetic(node.at("expression"));
  if (type != "binop") return false;
  const std::string& op = node.at("op").as_str();
  return (op == "+" || op == "-" || op == "*" || op == "/") && is_arithmetic(node.at("left")) &&
         is_arithmetic(node.at("right"));
}

}  // namespace

// Gives slope and value at 0 of left minus right. For 2 * x + 1 <= 7 the differences at 0, 1 and 2
// are -6, -4 and -2, giving (2, -6). For x * x <= 4 they are -4, -3 and 0, whose unequal steps
// give nothing.
std::optional<std::pair<double, double>> ModelMeaning::single_variable_line(const GroundStatement& statement) const {
  const Value& node = statement.node;
  if (node_type(node) != "constraint" || statement.reads.size() != 1) return std::nullopt;
  if (!is_arithmetic(node.at("left")) || !is_arithmetic(node.at("right"))) return std::nullopt;
  std::vector<double> values(variables_.size(), 0.0);
  auto difference = [&](double v) {
    values[static_cast<std::size_t>(statement.reads[0])] = v;
    Bindings b = statement.bindings;
    Reader reader(*this, &values, nullptr);
    return reader.number(reader.eval(node.at("left"), b), node) - reader.number(reader.eval(node.at("right"), b), node);
  };
  const double at0 = difference(0), at1 = difference(1), at2 = difference(2);
  // The steps are compared exactly, so a line whose steps differ by rounding also gives nothing.
  if (at2 - at1 != at1 - at0) return std::nullopt;
  return std::pair{at1 - at0, at0};
}

// Finds the coefficients of left minus right by moving one variable at a time from 0 to 1. For 3 *
// x - y >= 2 the constant is -2 and the terms are 3 and -1. The operator is not looked at, so a
// caller passing a binop must know that it is a comparison. Terms follow ascending variable ids.
std::optional<ModelMeaning::LinearDifference> ModelMeaning::linear_difference(const Value& node,
                                                                             const Bindings& bindings) const {
  const std::string type = node_type(node);
  if ((type != "constraint" && type != "binop") || !node.contains("left") || !node.contains("right")) return std::nullopt;
  if (!is_arithmetic(node.at("left")) || !is_arithmetic(node.at("right"))) return std::nullopt;
  const std::vector<int> reads = reads_of(node, bindings);
  std::vector<double> values(variables_.size(), 0.0);
  auto difference = [&] {
    Bindings b = bindings;
    Reader reader(*this, &values, nullptr);
    return reader.number(reader.eval(node.at("left"), b), node) - reader.number(reader.eval(node.at("right"), b), node);
  };
  LinearDifference line;
  line.constant = difference();
  // A variable that cancels (x - x) is read but moves nothing.
  for (int var : reads) {
    values[static_cast<std::size_t>(var)] = 1;
    if (const double coef = difference() - line.constant; coef != 0) line.terms.emplace_back(var, coef);
    // Back to 0, so that the next probe again moves a single variable.
    values[static_cast<std::size_t>(var)] = 0;
  }
  // A line through 0 and each unit point must also meet the point of twos.
  double expected = line.constant;
  // The unit points alone miss products: x * y is 0 at the origin and at both unit points, but 4
  // at the point of twos, where 0 is expected.
  for (int var : reads) values[static_cast<std::size_t>(var)] = 2;
  for (const auto& [var, coef] : line.terms) expected += 2 * coef;
  // The margin grows with the expected value but not below 1e-9, which leaves room for rounding in
  // the sums.
  if (std::fabs(difference() - expected) > 1e-9 * std::max(1.0, std::fabs(expected))) return std::nullopt;
  return line;
}

// An expression that reads a variable is not constant even if the variable cancels, as in x - x.
// On false `value` is left untouched; a fault in the expression still throws.
bool ModelMeaning::constant_of(const Value& node, const Bindings& bindings, double& value) const {
  Bindings b = bindings;
  std::vector<int> reads;
  Reader reader(*this, nullptr, &reads);
  Value v = reader.eval(node, b);
  if (!reads.empty() || !v.is_number()) return false;
  value = v.as_number();
  return true;
}

}  // namespace zolmo::exactness
