// Logic linearisation as far as the expression translator and the constraint statements
// need it: an inequality's truth as a binary of the script, tied to it by big-M rows sized
// from the bounds of the two sides, the bounds of a "!=", and the accessors of the binaries
// that a sum of comparisons collects. The truth of an equality is refused until its rows
// hold the binary to 1 when the sides are equal.
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"
#include "mipapi_writer/attribute_scope.h"
#include "mipapi_writer/mipapi_writer.h"
#include "mipapi_writer/node_shapes.h"

namespace zolmo {

using namespace mipapi;

namespace {

// Used unchanged as M when an end of either side's interval is unknown; the extra unit is added
// only to an M computed from bounds.
constexpr double kBigMDefault = 1e6;
// Replaces a computed M of zero, which arises when both sides are the same fixed number, before
// the extra unit is added.
constexpr double kBigMFloor = 1e-9;

// The base name of a variable reference: every element of an indexed variable shares it.
Value reference_key(const Value& node) { return has_type(node, "name") ? node.get("value") : node.get("name"); }

// Widens the stored bound and never tightens it, because one key stands for every element of an
// indexed variable. With x[1] <= 4 and x[2] <= 9 the upper bound kept for x is 9, whichever comes
// first. The caller must have created the dictionary, since it is dereferenced unchecked.
void keep_loosest(std::optional<Value>& bounds, const Value& key, double value, bool lower) {
  const Value* stored = bounds->as_dict().find(key);
  if (!stored || (lower ? value < stored->as_number() : value > stored->as_number()))
    bounds->as_dict().set(key, Value(value));
}

// An absent dictionary, a missing key and a stored none all read as "no bound", so callers test
// only the optional.
std::optional<double> collected(const std::optional<Value>& bounds, const Value& key) {
  if (!bounds) return std::nullopt;
  const Value* stored = bounds->as_dict().find(key);
  if (!stored || stored->is_none()) return std::nullopt;
  return stored->as_number();
}

}  // namespace

// ---- bounds collected from simple constraints ----

void GurobiCodeGenerator::_collect_variable_bounds(const Value& constraints) {
  // Both dictionaries are created together, which is why other methods test only _collected_lbs. A
  // later call adds to what is already there, and the loosest value across all calls is the one
  // that stays.
  if (!_collected_lbs) {
    _collected_lbs = Value::dict();
    _collected_ubs = Value::dict();
  }
  const auto record_bound = [&](const Value& var_node, const std::string& op, double value) {
    const Value key = reference_key(var_node);
    // An equality counts as a bound on both sides: x == 3 records 3 as lower and as upper.
    if (op == ">=" || op == "==") keep_loosest(_collected_lbs, key, value, true);
    if (op == "<=" || op == "==") keep_loosest(_collected_ubs, key, value, false);
  };
  // Only plain comparisons and the bodies of forall statements are visited. A statement of another
  // type is not descended into, so a comparison that holds only under some condition there leaves
  // no bound.
  const auto walk = [&](const auto& self, const Value& node) -> void {
    if (!node.is_dict()) return;
    const Value type = node.get("type");
    if (is_text(type, "constraint")) {
      const Value op = node.get("op");
      // Strict and unequal comparisons record nothing; x < 5 leaves the upper bound of x as it
      // was.
      if (!(is_text(op, ">=") || is_text(op, "<=") || is_text(op, "=="))) return;
      const Value left = node.get("left");
      const Value right = node.get("right");
      if (!left.is_dict() || !right.is_dict()) return;
      const std::string op_text = op.as_str();
      // A constant that does not read as a number leaves the statement out.
      try {
        if (has_type(right, "number") && is_variable_reference(left)) {
          record_bound(left, op_text, host::to_float(right.at("value")));
        } else if (has_type(left, "number") && is_variable_reference(right)) {
          // The comparison is turned round so that the variable reads as the left side: 5 >= x is
          // recorded as x <= 5. An equality stays as it is.
          const std::string mirrored = op_text == ">=" ? "<=" : op_text == "<=" ? ">=" : op_text;
          record_bound(right, mirrored, host::to_float(left.at("value")));
        }
      } catch (const host::Exception&) {
      }
    } else if (is_text(type, "forall_constraint")) {
      // The body may be stored under either key, and both are read. Loop ranges play no part,
      // because only a bound given as a number literal is recorded and that is the same on every
      // pass.
      if (const Value* body = node.find("constraint")) self(self, *body);
      if (const Value* body = node.find("constraints"))
        for (const Value& statement : host::iteration_items(*body)) self(self, statement);
    }
  };
  for (const Value& statement : host::iteration_items(constraints)) walk(walk, statement);
}

// ---- interval bounds ----

BoundPair GurobiCodeGenerator::_var_bounds_safe(const Value& var_node) const {
  // Works from the declared type alone: boolean gives [0, 1], int+ and float+ give a lower end of
  // 0 with an open upper end, and everything else, including a name without a declaration, gives
  // two open ends.
  if (!is_variable_reference(var_node)) return {};
  const Value name = reference_key(var_node);
  if (!name.is_str()) return {};
  const Value decl = _find_declaration_by_name(name.as_str());
  if (!decl.is_dict()) return {};
  const Value var_type = decl.get("var_type");
  if (is_text(var_type, "boolean")) return {0.0, 1.0};
  if (is_text(var_type, "int+") || is_text(var_type, "float+")) return {0.0, std::nullopt};
  return {};
}

// Two results mean "unknown" in different ways: nullopt says the expression has a shape that is
// not estimated, while a pair with empty ends says the shape is understood but its range is not
// bounded. A nullopt operand makes the whole binop or sum nullopt. Callers have to check both the
// optional and its ends.
std::optional<BoundPair> GurobiCodeGenerator::_linear_bounds_safe(const Value& node) const {
  const auto variable_bounds = [&](const Value& n) -> BoundPair {
    const BoundPair declared = _var_bounds_safe(n);
    if (!_collected_lbs) return declared;
    const Value key = reference_key(n);
    const std::optional<double> lb = collected(_collected_lbs, key);
    const std::optional<double> ub = collected(_collected_ubs, key);
    BoundPair combined;
    // The tighter of the declared and the collected end is taken, and an end known from one source
    // only is used as it is. For an int+ variable with a recorded upper bound of 7 and lower bound
    // of -2 the result is [0, 7].
    combined.first = !declared.first ? lb : !lb ? declared.first : (*declared.first > *lb ? declared.first : lb);
    combined.second = !declared.second ? ub : !ub ? declared.second : (*declared.second < *ub ? declared.second : ub);
    if (combined.first || combined.second) return combined;
    return declared;
  };
  const auto number_value = [](const Value& n) { return host::to_float(n.get("value").is_none() ? Value(0) : n.get("value")); };
  const auto estimate = [&](const auto& self, const Value& n) -> std::optional<BoundPair> {
    if (!n.is_dict()) return std::nullopt;
    if (is_variable_reference(n)) return variable_bounds(n);
    if (has_type(n, "number")) {
      const double v = number_value(n);
      return BoundPair{v, v};
    }
    if (has_type(n, "binop")) {
      const Value op = n.get("op");
      const Value left = n.get("left");
      const Value right = n.get("right");
      const std::optional<BoundPair> lb = self(self, left);
      const std::optional<BoundPair> rb = self(self, right);
      if (!lb || !rb) return std::nullopt;
      // Sums and differences need all four ends; a single open end makes both ends of the result
      // unknown, even where one of them could be worked out.
      const bool all_known = lb->first && lb->second && rb->first && rb->second;
      if (is_text(op, "+")) {
        if (!all_known) return BoundPair{};
        return BoundPair{*lb->first + *rb->first, *lb->second + *rb->second};
      }
      if (is_text(op, "-")) {
        if (!all_known) return BoundPair{};
        // The smallest difference pairs the left low end with the right high end: [0, 10] minus
        // [2, 3] gives [-3, 8].
        return BoundPair{*lb->first - *rb->second, *lb->second - *rb->first};
      }
      if (is_text(op, "*")) {
        double coef;
        BoundPair base;
        // Only a product with a number literal as a direct operand is estimated; any other product
        // ends as nullopt.
        if (has_type(left, "number")) {
          coef = number_value(left);
          base = *rb;
        } else if (has_type(right, "number")) {
          coef = number_value(right);
          base = *lb;
        } else {
          return std::nullopt;
        }
        if (!base.first || !base.second) return BoundPair{};
        if (coef >= 0) return BoundPair{coef * *base.first, coef * *base.second};
        // A negative coefficient swaps the ends so that the lower one stays first: -2 times [1, 4]
        // gives [-8, -2].
        return BoundPair{coef * *base.second, coef * *base.first};
      }
      return std::nullopt;
    }
    if (has_type(n, "sum")) {
      const std::optional<BoundPair> inner = self(self, n.get("expression"));
      if (!inner) return std::nullopt;
      if (!inner->first || !inner->second) return BoundPair{};
      // Counts the passes as the product of the iterator range lengths, both ends included. An
      // inner range of [0, 10] over 1..3 and 1..2 has 6 passes and gives [0, 60]. Any iterator
      // that is not a range between two number literals, or whose range is empty, makes the bounds
      // unknown.
      double card = 1;
      const Value iterators = n.get("iterators");
      for (const Value& it : host::iteration_items(iterators.is_none() ? Value::list() : iterators)) {
        const Value& rng = it.at("range");
        if (!has_type(rng, "range_specifier")) return BoundPair{};
        const Value& s = rng.at("start");
        const Value& e = rng.at("end");
        if (!has_type(s, "number") || !has_type(e, "number")) return BoundPair{};
        // A bound without a whole-number reading makes the count unknown.
        try {
          const std::int64_t a = host::to_int(Value(number_value(s)));
          const std::int64_t b = host::to_int(Value(number_value(e)));
          if (b < a) return BoundPair{};
          card *= static_cast<double>(b - a + 1);
        } catch (const host::Exception&) {
          return BoundPair{};
        }
      }
      return BoundPair{*inner->first * card, *inner->second * card};
    }
    return std::nullopt;
  };
  if (is_variable_reference(node) && _collected_lbs) {
    const BoundPair pair = variable_bounds(node);
    if (pair.first || pair.second) return pair;
  }
  return estimate(estimate, node);
}

// ---- reified comparisons ----

std::pair<std::string, std::optional<std::string>> GurobiCodeGenerator::_comparison_sum_accessors(
    const ComparisonSumEntry& meta, const IteratorMap& current_iterators) const {
  // Without scope variables the names are used bare. Otherwise both the list and its length are
  // looked up under the same key, built from the caller's iterators, and the length stays empty
  // when no length name was recorded.
  if (meta.scope_vars.empty()) return {meta.list_name, meta.len_var};
  const std::string key = _format_scope_key_expr(meta.scope_vars, current_iterators);
  std::optional<std::string> len;
  if (meta.len_name && !meta.len_name->empty()) len = *meta.len_name + "[" + key + "]";
  return {meta.list_name + "[" + key + "]", len};
}

std::string GurobiCodeGenerator::_emit_reify_comparison(const Value& left_node, const Value& right_node,
                                                        const std::string& left_expr, const std::string& right_expr,
                                                        const std::string& op, const std::string& aux_sym) const {
  // Rows of an equality that hold the sides together only when the binary is 1 leave it free
  // to be 0 when they are equal, which a count or a tie could exploit.
  if (op != ">=" && op != ">" && op != "<=" && op != "<") {
    throw host::NotImplementedError("The truth of '" + op + "' is not in this build of the Gurobi code generator yet.");
  }
  const std::optional<BoundPair> lb = _linear_bounds_safe(left_node);
  const std::optional<BoundPair> rb = _linear_bounds_safe(right_node);
  double big_m = kBigMDefault;
  if (lb && rb && lb->first && lb->second && rb->first && rb->second) {
    // M is the larger of the two extreme distances between the sides. For a left side in [0, 10]
    // and a right side in [2, 3] these are |0 - 3| = 3 and |10 - 2| = 8, so M becomes 8, and 9
    // after the extra unit.
    big_m = std::fabs(*lb->first - *rb->second);
    if (std::fabs(*lb->second - *rb->first) > big_m) big_m = std::fabs(*lb->second - *rb->first);
    if (kBigMFloor > big_m) big_m = kBigMFloor;
    // An inequality's false side is held EPS away from the true one: M must span that margin
    // too, or the binary could not take the value the bounds' extreme needs. One unit does,
    // and keeps whole coefficients whole.
    big_m += 1.0;
  }
  const std::string M = host::float_repr(big_m);
  const std::string eps = host::float_repr(mipapi::EPS);
  const std::string& L = left_expr;
  const std::string& R = right_expr;
  const std::string& z = aux_sym;
  const auto row = [&](const std::string& a, const std::string& b, const std::string& relation,
                       const std::string& stem) {
    return "model.addConstr(" + a + " - " + b + " " + relation + ", name=" + _format_name_expr("aux", stem + z) +
           " )";
  };
  // The result is one text of several lines, a script comment followed by two rows, so it has to
  // be written with _add_code_lines.
  std::string text = "# Reify (" + L + " " + op + " " + R + ") -> " + z + " with M=" + M;
  const auto add = [&](const std::string& line) { text += "\n" + line; };
  // In each branch the first row binds when the binary is 1 and the second when it is 0, while M
  // relaxes the other. For ">=" with equal sides, the second row would need 0 <= -EPS if the
  // binary were 0, so the binary is forced to 1. The strict forms put EPS on the true side
  // instead, so there equal sides force 0.
  if (op == ">=") {
    add(row(L, R, ">= 0 - " + M + " * (1 - " + z + ")", "_reify_ge1_"));
    add(row(L, R, "<= -" + eps + " + " + M + " * " + z, "_reify_ge2_"));
  } else if (op == ">") {
    add(row(L, R, ">= " + eps + " - " + M + " * (1 - " + z + ")", "_reify_gt1_"));
    add(row(L, R, "<= 0 + " + M + " * " + z, "_reify_gt2_"));
  } else if (op == "<=") {
    add(row(L, R, "<= 0 + " + M + " * (1 - " + z + ")", "_reify_le1_"));
    add(row(L, R, ">= " + eps + " - " + M + " * " + z, "_reify_le2_"));
  } else {
    add(row(L, R, "<= -" + eps + " + " + M + " * (1 - " + z + ")", "_reify_lt1_"));
    add(row(L, R, ">= 0 - " + M + " * " + z, "_reify_lt2_"));
  }
  return text;
}

// Returns script text that stands for the comparison's truth inside a larger expression, writing
// the variable and rows it depends on first. The caller must therefore add its own line only after
// this call.
std::string GurobiCodeGenerator::_reify_scoped_comparison(const Value& comp_node,
                                                          const IteratorMap& current_iterators) {
  const Value node = unwrap_paren(comp_node);
  if (!is_comparison(node)) return script_text(_traverse_expression(node, current_iterators));
  // With no decision variable the script can settle the truth itself, so a plain 0 or 1 is written
  // and no binary is added to the model.
  if (!_expr_depends_on_decision_var(node)) return "(1 if (" + _emit_index_condition(node, current_iterators) + ") else 0)";

  if (!_comparison_expr_counter) _comparison_expr_counter = 0;
  const std::string name = "_cmp_expr_" + std::to_string(++*_comparison_expr_counter);
  auto [scope_vars, scope_ranges] = _active_scope_iterators(current_iterators);
  const Value& left_node = node.at("left");
  const Value& right_node = node.at("right");
  const std::string op = host::str(node.at("op"));
  const auto write_reification = [&](const std::string& target, const IteratorMap& iterators) {
    const std::string left = script_text(_traverse_expression(left_node, iterators));
    const std::string right = script_text(_traverse_expression(right_node, iterators));
    _add_code_lines(_emit_reify_comparison(left_node, right_node, left, right, op, target));
  };
  // One plain variable is enough when no iterator is in scope or when the lines already land
  // inside a written loop, where each pass assigns the name afresh.
  if (scope_vars.empty() || _materialized_loop_depth.value_or(0) > 0) {
    _add_code_line(name + " = model.addVar(vtype=GRB.BINARY)");
    write_reification(name, current_iterators);
    return name;
  }

  // Here the iterators have no loop around this point yet, so a dictionary with one binary per key
  // is filled by a loop of its own, ahead of the expression that reads it.
  _add_code_line(name + " = {}");
  const std::string header = _construct_loop_header(scope_vars, scope_ranges);
  _add_code_line(header);
  ++indent_level;
  IteratorMap scope_iterators;
  // Each scope variable maps to itself, so keys and operands inside the loop refer to that loop's
  // own variables.
  for (const std::string& var : scope_vars) scope_iterators.set(var, var);
  const std::string entry = name + "[" + _format_scope_key_expr(scope_vars, scope_iterators) + "]";
  _add_code_line(entry + " = model.addVar(vtype=GRB.BINARY)");
  {
    // The operands are read inside the loop just written: its variables are no longer
    // enclosing scopes of anything translated there.
    IteratorMap without_scope = _active_iterator_ranges.value_or(IteratorMap());
    AttributeScope ranges_scope(_active_iterator_ranges, std::optional<IteratorMap>(without_scope));
    for (const std::string& var : scope_vars) without_scope.erase(var);
    _active_iterator_ranges = std::move(without_scope);
    write_reification(entry, scope_iterators);
  }
  --indent_level;
  // The lookup uses the caller's iterator map rather than the identity map, since this text is
  // placed outside the loop. Both keys follow the order of scope_vars, which they must share for
  // the lookup to find its entry.
  return name + "[" + _format_scope_key_expr(scope_vars, current_iterators) + "]";
}

}  // namespace zolmo
