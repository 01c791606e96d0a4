// Implication statements. A side built of and/or/not becomes an auxiliary binary and the
// implication one row between the two binaries; a boolean variable compared with 0 or 1
// switches the other side as an indicator constraint; every other implication gets a flag
// binary that is 1 exactly when the antecedent holds, and the consequent's rows bind while
// the flag is 1. Margins and big-M come from the bounds of each comparison's sides.
#include <optional>
#include <string>
#include <string_view>

#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"
#include "mipapi_writer/logic_rows.h"
#include "mipapi_writer/mipapi_writer.h"
#include "mipapi_writer/node_shapes.h"

namespace zolmo {

using namespace mipapi;

namespace {

// One side of an implication taken apart: operand nodes, operator, the operands' script
// expressions (a text, or the number of a literal), and the margin that separates its
// sides where they differ.
struct ComparisonSplit {
  Value left;
  Value right;
  std::string op;
  Value left_expr;
  Value right_expr;
  double margin = 0;

  std::string left_text() const { return script_text(left_expr); }
  std::string right_text() const { return script_text(right_expr); }
};

// A number's value; a number record without one counts as 0.
Value number_value(const Value& node) {
  const Value value = tree::Literal(node).value();
  return value.is_none() ? Value(0) : value;
}

bool is_true_literal_or_one(const Value& node) {
  if (tree::has_kind(node, NodeKind::Number)) return host::to_float(number_value(node)) == 1.0;
  if (!tree::has_kind(node, NodeKind::BooleanLiteral)) return false;
  const Value value = tree::Literal(node).value();
  return value.is_bool() && value.as_bool();
}

// The state of one implication statement, shared by the steps that write it.
class ImplicationScope {
 public:
  ImplicationScope(GurobiCodeGenerator& self, const std::string& constr_name_prefix,
                   const IteratorMap& current_iterators)
      : self_(self), prefix_(constr_name_prefix), iterators_(current_iterators) {}

  void write(const Value& constraint_node) {
    if (!self_._bool_aux_counter) self_._bool_aux_counter = 0;
    const tree::Implication implication(constraint_node);
    const Value antecedent_node = implication.antecedent();
    const Value consequent_node = implication.consequent();
    if (is_composite_boolean(antecedent_node) || is_composite_boolean(consequent_node) ||
        is_other_truth(antecedent_node) || is_other_truth(consequent_node) ||
        is_decided_by_values(antecedent_node) || is_decided_by_values(consequent_node)) {
      const std::string ant_bin = _boolean_expr_to_binary(antecedent_node, iterators_);
      const std::string cons_bin = _boolean_expr_to_binary(consequent_node, iterators_);
      add("model.addConstr(" + ant_bin + " <= " + cons_bin + ", name=" + name("_impl_bin") + ")");
      return;
    }
    // A boolean dexpr stands for its expression in parentheses: the comparison inside is the side.
    const Value antecedent = wrap_boolean_literal_as_constraint(unwrap_parens(antecedent_node));
    const Value consequent = wrap_boolean_literal_as_constraint(unwrap_parens(consequent_node));
    const ComparisonSplit ant = extract_linear_constraint(antecedent);
    const ComparisonSplit cons = extract_linear_constraint(consequent);
    if (indicator_contrapositive(ant, cons)) return;
    if (indicator_on_binary_antecedent(ant, cons)) return;
    flag_path(ant, cons);
  }

  // An and/or/not side, in parentheses or compared with a truth literal.
  bool is_composite_boolean(const Value& node) const {
    if (!node.is_dict()) return false;
    const NodeKind kind = tree::node_kind(node);
    if (kind == NodeKind::ParenthesizedExpression) return is_composite_boolean(tree::Parenthesized(node).inner());
    if (is_logic_kind(kind)) return true;
    const tree::Binary comparison(node);
    if (kind != NodeKind::Constraint || !is_text(comparison.op(), "==") || !comparison.left().is_dict()) return false;
    return connective_tested(comparison);
  }

  // and, or, not: the connectives a side may be built of.
  static bool is_logic_kind(NodeKind kind) {
    return kind == NodeKind::And || kind == NodeKind::Or || kind == NodeKind::Not;
  }

  // connective == literal (or a side that is no record): the connective's truth, or its negation.
  static bool connective_tested(const tree::Binary& comparison) {
    const Value right = comparison.right();
    return is_logic_kind(tree::node_kind(comparison.left())) &&
           (!right.is_dict() || tree::has_kind(right, NodeKind::BooleanLiteral));
  }

  // A side that is a truth but no comparison: an implication (a => b => x <= 1 reads
  // a => (b => x <= 1)) or a boolean variable standing alone.
  bool is_other_truth(const Value& node) const {
    const Value side = unwrap_parens(node);
    return tree::has_kind(side, NodeKind::Implies) || self_._is_bool_dvar_node(side);
  }

  // A comparison that reads no decision variable: the script's values decide it (texts
  // included, which no row can hold), so it becomes a binary fixed to its truth.
  bool is_decided_by_values(const Value& node) const {
    const Value side = unwrap_parens(node);
    return is_relation(side) && !self_._expr_depends_on_decision_var(side);
  }

  // A new binary of the script, numbered across every implication of the generator.
  std::string _new_bool_aux(const std::string& prefix) {
    const std::int64_t number = ++*self_._bool_aux_counter;
    const std::string aux = prefix + "_b" + std::to_string(number) + "_" + prefix_;
    add(aux + " = model.addVar(vtype=GRB.BINARY, name='" + aux + "')");
    return aux;
  }

  void _bind_comparison_to_binary(const std::string& binvar, const Value& comp_node) {
    const ComparisonSplit split = extract_linear_constraint(comp_node);
    if (!is_one_of(Value(split.op), {">=", ">", "<=", "<", "==", "!="})) {
      throw host::ValueError("Unsupported comparison operator in boolean linearization: " + split.op);
    }
    for (const std::string& line : comparison_tie(self_, split.left, split.right, split.left_text(),
                                                  split.right_text(), split.op, binvar, prefix_)
                                       .lines)
      add(line);
  }

  // A binary equal to the truth of a boolean side, with the rows that tie it.
  std::string _boolean_expr_to_binary(const Value& node, const IteratorMap& iterators) {
    Value current = node;
    const tree::Binary comparison(current);
    if (tree::has_kind(current, NodeKind::Constraint) &&
        is_one_of(comparison.op(), {"==", "<", ">", "<=", ">=", "!="})) {
      // A connective compared with a truth literal is that connective, or its negation.
      const Value left = comparison.left();
      const Value right = comparison.right();
      if (is_text(comparison.op(), "==") && connective_tested(comparison)) {
        const bool negated = tree::has_kind(right, NodeKind::BooleanLiteral) && !tree::Literal(right).value().truthy();
        const std::string truth = _boolean_expr_to_binary(left, iterators);
        return negated ? negation(truth) : truth;
      }
      current = Value::dict({{"type", "binop"},
                             {"op", comparison.op()},
                             {"left", left},
                             {"right", right},
                             {"sem_type", "boolean"}});
    }
    const tree::Node side(current);
    const NodeKind kind = side.kind();
    if (kind == NodeKind::ParenthesizedExpression)
      return _boolean_expr_to_binary(tree::Parenthesized(current).inner(), iterators);
    const bool relation = kind == NodeKind::Constraint || kind == NodeKind::Binop;
    if (relation && is_decided_by_values(current)) {
      const std::string aux = _new_bool_aux("lit");
      const std::string truth = self_._emit_index_condition(current, iterators);
      add(logic_row(self_, aux + " == (1 if (" + truth + ") else 0)", prefix_, "_lit_" + aux));
      return aux;
    }
    if (relation && side.is_boolean_typed()) {
      const std::string aux = _new_bool_aux("cmp");
      _bind_comparison_to_binary(aux, current);
      return aux;
    }
    if (kind == NodeKind::Not) return negation(_boolean_expr_to_binary(tree::Unary(current).operand(), iterators));
    if (kind == NodeKind::And || kind == NodeKind::Or) {
      const std::string left = _boolean_expr_to_binary(tree::Binary(current).left(), iterators);
      const std::string right = _boolean_expr_to_binary(tree::Binary(current).right(), iterators);
      const std::string connective(tree::kind_text(kind));
      const std::string aux = _new_bool_aux(connective);
      write_connective_rows(self_, connective, aux, left, right, prefix_);
      return aux;
    }
    if (kind == NodeKind::BooleanLiteral) {
      const std::string aux = _new_bool_aux("lit");
      add(logic_row(self_, aux + " == " + (tree::Literal(current).value().truthy() ? "1" : "0"), prefix_,
                    "_lit_" + aux));
      return aux;
    }
    // An implication or a boolean variable is a truth the expression translator already
    // makes a 0/1 quantity of.
    if (is_other_truth(current)) return self_._truth_expr(current, iterators);
    throw host::ValueError("Unsupported boolean expression type for auxiliary binary: " + host::str(side.type()));
  }

  // A bare truth literal as a side: the literal compared with true.
  static Value wrap_boolean_literal_as_constraint(const Value& node) {
    if (!tree::has_kind(node, NodeKind::BooleanLiteral)) return node;
    return Value::dict({{"type", "constraint"},
                        {"op", "=="},
                        {"left", node},
                        {"right", Value::dict({{"type", "boolean_literal"}, {"value", true}, {"sem_type", "boolean"}})}});
  }

  // The operands are taken as written: one that is itself a truth, as in (y >= 1) == 0,
  // stays that truth, which the expression translator makes a 0/1 binary of.
  ComparisonSplit extract_linear_constraint(const Value& node) {
    ComparisonSplit split;
    const NodeKind kind = tree::node_kind(node);
    if (kind != NodeKind::Constraint && kind != NodeKind::Binop) {
      throw host::ValueError("Implication constraints must be between constraints or binops.");
    }
    const tree::Binary comparison(node);
    split.left = comparison.left();
    split.right = comparison.right();
    split.op = host::str(comparison.op());
    split.left_expr = self_._traverse_expression(split.left, iterators_);
    split.right_expr = self_._traverse_expression(split.right, iterators_);
    split.margin = self_._separation_margin(split.left, split.right);
    return split;
  }

  bool is_binary_var(const Value& node) const { return self_._is_bool_dvar_node(node); }

 private:
  void add(const std::string& line) { self_._add_code_line(line); }
  std::string name(const std::string& suffix) const { return self_._format_name_expr(prefix_, suffix); }

  // The binary of a negation: 1 exactly when `truth` is 0.
  std::string negation(const std::string& truth) {
    const std::string aux = _new_bool_aux("not");
    add(logic_row(self_, aux + " + " + truth + " == 1", prefix_, "_notlink_" + aux));
    return aux;
  }

  // x > n => b == 1 and x >= n => b == 1, written as their contrapositives: b at 0 keeps x
  // at most n, or below n by the antecedent's margin.
  bool indicator_contrapositive(const ComparisonSplit& ant, const ComparisonSplit& cons) {
    const auto consequent_sets_binary = [&] {
      return cons.op == "==" && is_binary_var(cons.left) && is_true_literal_or_one(cons.right);
    };
    if (ant.op == ">" && tree::has_kind(ant.right, NodeKind::Number) && consequent_sets_binary()) {
      add("model.addGenConstrIndicator(" + cons.left_text() + ", 0, " + ant.left_text() + " <= " + ant.right_text() +
          ", name=" + name("_indicator_contra") + ")");
      return true;
    }
    if (ant.op == ">=" && tree::has_kind(ant.right, NodeKind::Number) && consequent_sets_binary()) {
      std::string bound;
      try {
        bound = host::float_repr(host::to_float(number_value(ant.right)) - ant.margin);
      } catch (const host::Exception&) {
        bound = "(" + ant.right_text() + " - " + host::float_repr(ant.margin) + ")";
      }
      add("model.addGenConstrIndicator(" + cons.left_text() + ", 0, " + ant.left_text() + " <= " + bound +
          ", name=" + name("_indicator_contra_ge") + ")");
      return true;
    }
    return false;
  }

  // b == 1 => x <= y and its kin: the binary switches the consequent itself.
  bool indicator_on_binary_antecedent(const ComparisonSplit& ant, const ComparisonSplit& cons) {
    if (!is_one_of(Value(ant.op), {"==", ">=", "<="}) || !is_binary_var(ant.left)) return false;
    double rhs_val;
    try {
      if (!ant.right.is_dict() || !tree::Literal(ant.right).has_value()) return false;
      rhs_val = host::to_float(tree::Literal(ant.right).value());
    } catch (const host::Exception&) {
      return false;
    }
    int binval;
    if (ant.op == "==" && (rhs_val == 0.0 || rhs_val == 1.0)) {
      binval = static_cast<int>(rhs_val);
    } else if (ant.op == ">=" && rhs_val == 1.0) {
      binval = 1;
    } else if (ant.op == "<=" && rhs_val == 0.0) {
      binval = 0;
    } else {
      return false;
    }
    if (!is_one_of(Value(cons.op), {"==", ">=", "<=", ">", "<"})) return false;
    if (!cons.left_expr.is_str() || !cons.right_expr.is_str()) return false;
    const std::string indicator_expr =
        self_._gurobi_comparison_expr(cons.left_text(), cons.op, cons.right_text(), cons.margin);
    add("model.addGenConstrIndicator(" + ant.left_text() + ", " + std::to_string(binval) + ", " + indicator_expr +
        ", name=" + name("_indicator") + ")");
    return true;
  }

  // A binary of this implication, named at the top level; inside loops every pass makes one
  // of its own under the same script name.
  std::string declare_binary(const std::string& stem, const std::string& comment) {
    const std::string var = stem + prefix_;
    if (!iterators_.empty()) {
      add(var + " = model.addVar(vtype=GRB.BINARY)  # " + comment + " (auto-named inside loop)");
    } else {
      add(var + " = model.addVar(vtype=GRB.BINARY, name='" + var + "')  # " + comment);
    }
    return var;
  }

  // The rows of the flag path switch the sides' comparisons with big-M.
  void flag_path(const ComparisonSplit& ant, const ComparisonSplit& cons) {
    // Only (un)equal antecedents are linked by big-M rows, both ways; the others by indicators.
    const ComparisonSize ant_size = self_._comparison_size(
        ant.left, ant.right, ant.op == "==" || ant.op == "!=" ? Reach::Both : Reach::None);
    // The consequent's rows relax it on the side it bounds.
    const Reach cons_reach = cons.op == "<=" || cons.op == "<"   ? Reach::Above
                             : cons.op == ">=" || cons.op == ">" ? Reach::Below
                                                                 : Reach::Both;
    const ComparisonSize cons_size = self_._comparison_size(cons.left, cons.right, cons_reach);
    const std::string flag = declare_binary("implication_flag_", "1 if antecedent true");
    link_antecedent(ant, ant_size, flag);
    write_consequent(cons, cons_size, flag);
  }

  // The flag is 1 exactly when the antecedent holds: the ordering operators by a pair of
  // indicator constraints, an equality by big-M rows in both directions.
  void link_antecedent(const ComparisonSplit& ant, const ComparisonSize& size, const std::string& flag) {
    const std::string T = host::float_repr(EQ_TOL);
    const std::string eps = host::float_repr(EPS);
    const std::string m = host::float_repr(size.margin);
    // Without a lattice the flag-0 side keeps twice the tolerance of the flag-1 side away.
    const std::string gap = host::float_repr(size.on_lattice ? size.margin : 2 * EPS);
    const std::string diff = "(" + ant.left_text() + " - " + ant.right_text() + ")";
    const auto indicator = [&](const char* value, const std::string& condition, const std::string& suffix) {
      add("model.addGenConstrIndicator(" + flag + ", " + value + ", " + diff + " " + condition + ", name=" +
          name(suffix) + ")");
    };
    if (ant.op == ">=") {
      indicator("1", ">= -" + eps, "_ant_ge_ind1");
      indicator("0", "<= -" + gap, "_ant_ge_ind0");
    } else if (ant.op == ">") {
      indicator("1", ">= " + m, "_ant_gt_ind1");
      indicator("0", "<= 0.0", "_ant_gt_ind0");
    } else if (ant.op == "<=") {
      indicator("1", "<= " + eps, "_ant_le_ind1");
      indicator("0", ">= " + gap, "_ant_le_ind0");
    } else if (ant.op == "<") {
      indicator("1", "<= -" + m, "_ant_lt_ind1");
      indicator("0", ">= 0.0", "_ant_lt_ind0");
    } else if ((ant.op == "==" || ant.op == "!=") && !size.bounded) {
      // Without bounds on the difference the flag's values switch the sides by indicators:
      // equal sides lie within the tolerance, unequal ones the margin apart on the side one
      // of two sign binaries picks.
      const bool equality = ant.op == "==";
      const std::string role = equality ? "_ant_eq" : "_ant_ne";
      const char* equal_value = equality ? "1" : "0";
      indicator(equal_value, "<= " + T, role + "_ind1");
      indicator(equal_value, ">= -" + T, role + "_ind2");
      sides_apart(diff, equality ? "(1 - " + flag + ")" : flag, role, size.margin, "implication_sign_");
    } else if (ant.op == "==" || ant.op == "!=") {
      // The rows tie `equal` to the sides being equal: the flag itself, or for "!=" its
      // complement.
      const bool equality = ant.op == "==";
      const std::string equal = equality ? flag : "(1 - " + flag + ")";
      const std::string unequal = equality ? "(1 - " + flag + ")" : flag;
      const std::string role = equality ? "_ant_eq" : "_ant_ne";
      self_._warn_if_slipping_past(size);
      const std::string M = host::float_repr(size.big_m);
      const std::string off = M + " * " + unequal;
      add("model.addConstr(" + diff + " <= " + T + " + " + off + ", name=" + name(role + "1") + ")");
      add("model.addConstr(-" + diff + " <= " + T + " + " + off + ", name=" + name(role + "2") + ")");
      add("model.addConstr(" + diff + " >= -" + T + " - " + off + ", name=" + name(role + "3") + ")");
      add("model.addConstr(-" + diff + " >= -" + T + " - " + off + ", name=" + name(role + "4") + ")");
      // Sides that differ leave `equal` at 0: the sign binary picks the side they differ on.
      const std::string sign = declare_binary("implication_sign_", "which side an unequal antecedent lies on");
      add("model.addConstr(" + diff + " >= " + m + " - " + M + " * " + equal + " - " + M + " * (1 - " + sign +
          "), name=" + name(role + "5") + ")");
      add("model.addConstr(" + diff + " <= -" + m + " + " + M + " * " + equal + " + " + M + " * " + sign +
          ", name=" + name(role + "6") + ")");
    } else {
      throw host::ValueError("Unsupported antecedent operator in implication: " + ant.op);
    }
  }

  // The difference `diff` at least `margin` away from 0, on the side one of two new sign
  // binaries picks, where `unequal` (a 0/1 quantity) is 1; neither binary where it is 0.
  // The binaries are named `stem` and `stem` + "below_", then the implication's prefix.
  void sides_apart(const std::string& diff, const std::string& unequal, const std::string& role, double margin,
                   const std::string& stem) {
    const std::string m = host::float_repr(margin);
    const std::string above = declare_binary(stem, "the side above of an unequal comparison");
    const std::string below = declare_binary(stem + "below_", "the side below of an unequal comparison");
    add("model.addConstr(" + above + " + " + below + " == " + unequal + ", name=" + name(role + "_sides") + ")");
    add(indicator_line(self_, above, 1, diff + " >= " + m, prefix_, role + "_above"));
    add(indicator_line(self_, below, 1, diff + " <= -" + m, prefix_, role + "_below"));
  }

  // The consequent by indicators on the flag, for a difference without finite bounds.
  void indicated_consequent(const ComparisonSplit& cons, const std::string& flag) {
    const std::string diff = "(" + cons.left_text() + " - " + cons.right_text() + ")";
    const std::string m = host::float_repr(cons.margin);
    const std::string T = host::float_repr(EQ_TOL);
    const auto indicator = [&](const std::string& condition, const std::string& suffix) {
      add(indicator_line(self_, flag, 1, diff + " " + condition, prefix_, suffix));
    };
    if (cons.op == "==") {
      indicator("<= " + T, "_cons_eq1");
      indicator(">= -" + T, "_cons_eq2");
    } else if (cons.op == ">=") {
      indicator(">= 0", "_cons_ge");
    } else if (cons.op == ">") {
      indicator(">= " + m, "_cons_gt");
    } else if (cons.op == "<=") {
      indicator("<= 0", "_cons_le");
    } else if (cons.op == "<") {
      indicator("<= -" + m, "_cons_lt");
    } else if (cons.op == "!=") {
      sides_apart(diff, flag, "_cons_ne", cons.margin, "implication_sign_ne_");
    } else {
      throw host::ValueError("Unsupported consequent operator in implication: " + cons.op);
    }
  }

  // The consequent's rows, relaxed by big-M while the flag is 0.
  void write_consequent(const ComparisonSplit& cons, const ComparisonSize& size, const std::string& flag) {
    if (!size.bounded) return indicated_consequent(cons, flag);
    const std::string L = cons.left_text();
    const std::string R = cons.right_text();
    const std::string M = host::float_repr(size.big_m);
    const std::string m = host::float_repr(size.margin);
    const std::string off = M + " * (1 - " + flag + ")";
    const auto row = [&](const std::string& body, const std::string& suffix) {
      add("model.addConstr(" + body + ", name=" + name(suffix) + ")");
    };
    // Strict and unequal consequents hold by the margin.
    if (cons.op == ">" || cons.op == "<" || cons.op == "!=") self_._warn_if_slipping_past(size);
    if (cons.op == "==") {
      const std::string T = host::float_repr(EQ_TOL);
      row(L + " - " + R + " <= " + T + " + " + off, "_cons_eq1");
      row(R + " - " + L + " <= " + T + " + " + off, "_cons_eq2");
      row(L + " - " + R + " >= -" + T + " - " + off, "_cons_eq3");
      row(R + " - " + L + " >= -" + T + " - " + off, "_cons_eq4");
    } else if (cons.op == ">=") {
      row(L + " - " + R + " >= -" + off, "_cons_ge");
    } else if (cons.op == ">") {
      row(L + " - " + R + " >= " + m + " - " + off, "_cons_gt");
    } else if (cons.op == "<=") {
      row(L + " - " + R + " <= " + off, "_cons_le");
    } else if (cons.op == "<") {
      row(L + " - " + R + " <= -" + m + " + " + off, "_cons_lt");
    } else if (cons.op == "!=") {
      // Unequal sides lie the margin apart on one side or the other: a sign binary picks it.
      const std::string sign = declare_binary("implication_sign_ne_", "which side an unequal consequent lies on");
      row(L + " - " + R + " >= " + m + " - " + off + " - " + M + " * (1 - " + sign + ")", "_cons_ne1");
      row(L + " - " + R + " <= -" + m + " + " + off + " + " + M + " * " + sign, "_cons_ne2");
    } else {
      throw host::ValueError("Unsupported consequent operator in implication: " + cons.op);
    }
  }

  GurobiCodeGenerator& self_;
  const std::string& prefix_;
  const IteratorMap& iterators_;
};

}  // namespace

void GurobiCodeGenerator::_constraint_implication_constraint(const Node& constraint_node,
                                                             const std::string& constr_name_prefix,
                                                             const IteratorMap& current_iterators) {
  ImplicationScope(*this, constr_name_prefix, current_iterators).write(constraint_node);
}

}  // namespace zolmo
