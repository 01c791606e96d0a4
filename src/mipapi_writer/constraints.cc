// Relational constraint statements. An ordinary comparison becomes one named addConstr line;
// the forms a comparison cannot carry as it stands (a boolean variable tied to a
// comparison's truth, a count of true comparisons, a variable tied to such a count, "!=")
// become 0/1 auxiliaries and several linear rows. Also the texts of comparisons and of
// constraint names, labels and label templates that every emitter of rows shares.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"
#include "mipapi_writer/logic_rows.h"
#include "mipapi_writer/mipapi_writer.h"
#include "mipapi_writer/node_shapes.h"
#include "support/construct_table.h"

namespace zolmo {

using namespace mipapi;

namespace {

bool is_true_literal(const Value& node) {
  if (!tree::has_kind(node, NodeKind::BooleanLiteral)) return false;
  const Value value = tree::Literal(node).value();
  return value.is_bool() && value.as_bool();
}

bool is_sum_of_comparisons(const Value& node) {
  const Value sum = unwrap_parens(node);
  return tree::has_kind(sum, NodeKind::Sum) && is_relation(unwrap_parens(tree::Aggregate(sum).body()));
}

// Counts are whole numbers: a count above k is a count of at least floor(k) + 1, a count of
// at least k one of at least ceil(k), a count below k one of at most ceil(k) - 1. An int
// bound stays an int and a float a float, so that the script shows the number's own form.
enum class CountBound { Above, AtLeast, Below };

Value whole_count_bound(const Value& k, CountBound kind) {
  if (k.is_integral()) {
    const std::int64_t n = k.as_int();
    if (kind == CountBound::Above) return Value(host::checked_add(n, 1));
    if (kind == CountBound::Below) return Value(host::checked_sub(n, 1));
    return Value(n);
  }
  if (!k.is_float()) throw host::TypeError("A count is compared with a number, not " + host::repr(k) + ".");
  const double d = k.as_float();
  if (kind == CountBound::Above) return Value(std::floor(d) + 1.0);
  if (kind == CountBound::Below) return Value(std::ceil(d) - 1.0);
  return Value(std::ceil(d));
}

// One relational statement on its way through the forms it may take, tried in a fixed order;
// a form that does not match writes nothing of its own and passes the statement on.
class RelationalStatement {
 public:
  RelationalStatement(GurobiCodeGenerator& gen, const Value& node, const std::string& prefix,
                      const IteratorMap& iterators)
      : gen_(gen), prefix_(prefix), iterators_(iterators) {
    const tree::Binary statement(node);
    op_ = statement.op();
    left_node_ = statement.left();
    right_node_ = statement.right();
    unwrap_sides();
    take_comparison_equated_with_true();
  }

  void write() {
    if (over_data_alone()) return;
    if (boolean_tied_to_comparison()) return;
    if (count_of_true_comparisons()) return;
    if (variable_tied_to_count()) return;
    if (is_text(op_, "!=")) return not_equal();
    general();
  }

 private:
  void unwrap_sides() {
    left_ = unwrap_parens(left_node_);
    right_ = unwrap_parens(right_node_);
  }

  // (comparison) == true, on either side, is the comparison itself.
  void take_comparison_equated_with_true() {
    if (!is_text(op_, "==")) return;
    Value comparison;
    if (is_true_literal(right_) && is_relation(left_)) {
      comparison = left_;
    } else if (is_true_literal(left_) && is_relation(right_)) {
      comparison = right_;
    } else {
      return;
    }
    const tree::Binary relation(comparison);
    op_ = relation.op();
    left_node_ = relation.left();
    right_node_ = relation.right();
    unwrap_sides();
  }

  std::string text_of(const Value& node) { return script_text(gen_._traverse_expression(node, iterators_)); }
  std::string name(const std::string& suffix = "") const { return gen_._format_name_expr(prefix_, suffix); }
  std::string op_text() const { return host::str(op_); }

  // n >= 2 with n from data holds or fails whatever the variables: the script tests it
  // where it is written and adds no row where it holds. Where it fails the model has no
  // solution, and a row over no variable that cannot hold tells the solver so.
  bool over_data_alone() {
    if (gen_._expr_depends_on_decision_var(left_node_) || gen_._expr_depends_on_decision_var(right_node_)) return false;
    const std::string condition = "(" + text_of(left_node_) + ") " + op_text() + " (" + text_of(right_node_) + ")";
    gen_._add_code_line("if not (" + condition + "):");
    ++gen_.indent_level;
    gen_._add_code_line("model.addConstr(gp.LinExpr() >= 1, name=" + name() + ")");
    const std::string warning = on_line(gen_._current_line, std::string(constructs::kNeverHolds));
    gen_._add_code_line("_never_held.append(" + host::repr(Value(warning)) + ")");
    --gen_.indent_level;
    gen_._tests_data_statements = true;
    return true;
  }

  // b == (x >= 3), b <= (...), (...) >= b: the comparison's truth as a 0/1 quantity, related
  // to the boolean as written.
  bool boolean_tied_to_comparison() {
    if (!is_one_of(op_, {"==", "<=", ">="})) return false;
    if (gen_._is_bool_dvar_node(left_node_) && is_relation(right_)) {
      const std::string boolean = text_of(left_node_);
      const std::string truth = gen_._truth_expr(right_, iterators_);
      gen_._add_code_line("model.addConstr(" + boolean + " " + op_text() + " " + truth + ", name=" + name() + ")");
      return true;
    }
    if (gen_._is_bool_dvar_node(right_node_) && is_relation(left_)) {
      const std::string boolean = text_of(right_node_);
      const std::string truth = gen_._truth_expr(left_, iterators_);
      gen_._add_code_line("model.addConstr(" + truth + " " + op_text() + " " + boolean + ", name=" + name() + ")");
      return true;
    }
    return false;
  }

  // The list of auxiliaries of a sum of comparisons, translating the sum first when no list
  // is recorded for it yet. A failed translation ends the statement: it may have recorded
  // its list and opened its loops already, so going on would count over a list that the
  // script never fills.
  const ComparisonSumEntry* comparison_list(const Value& sum_node) {
    if (!gen_._comparison_sum_meta) gen_._comparison_sum_meta.emplace();
    if (!gen_._comparison_sum_meta->count(sum_node.identity())) gen_._traverse_expression(sum_node, iterators_);
    const auto found = gen_._comparison_sum_meta->find(sum_node.identity());
    if (found == gen_._comparison_sum_meta->end() || !found->second.entry ||
        found->second.entry->list_name.empty()) {
      return nullptr;
    }
    return found->second.entry.get();
  }

  // sum(i in I)(x[i] >= 1) >= 3: the count of true comparisons bounded by a number.
  bool count_of_true_comparisons() {
    if (!is_one_of(op_, {">", ">=", "==", "<=", "<"})) return false;
    if (!tree::has_kind(right_node_, NodeKind::Number) || !is_sum_of_comparisons(left_node_)) return false;
    const Value sum_node = unwrap_parens(left_node_);
    const Value k = tree::Literal(right_node_).value();
    Value bound = k;
    std::string relation = ") <= ";
    if (is_text(op_, ">")) {
      bound = whole_count_bound(k, CountBound::Above);
      relation = ") >= ";
    } else if (is_text(op_, ">=")) {
      relation = ") >= ";
    } else if (is_text(op_, "==")) {
      relation = ") == ";
    } else if (is_text(op_, "<")) {
      bound = whole_count_bound(k, CountBound::Below);
    }
    const ComparisonSumEntry* meta = comparison_list(sum_node);
    if (!meta) return false;
    const std::string list = gen_._comparison_sum_accessors(*meta, iterators_).first;
    gen_._add_code_line("model.addConstr(gp.quicksum(" + list + relation + script_text(bound) + ", name=" +
                        name("_card") + ")");
    return true;
  }

  // y == (sum(i in I)(x[i] >= 1) >= 2): a binary is 1 exactly when the count reaches the
  // threshold, the list's length serving as the big-M of the second row, and y equals that
  // binary. (A boolean y is tied to the comparison before this form is tried, so y here may
  // take other values: rows over y itself would not hold it to 0 or 1.)
  bool variable_tied_to_count() {
    if (!is_text(op_, "==") || !right_node_.is_dict()) return false;
    const Value inner = unwrap_parens(right_node_);
    if (!inner.is_dict()) return false;
    const NodeKind kind = tree::node_kind(inner);
    const tree::Binary comparison(inner);
    if ((kind != NodeKind::Constraint && kind != NodeKind::Binop) || !is_one_of(comparison.op(), {">=", ">"}))
      return false;
    if (!comparison.left().is_dict() || !comparison.right().is_dict()) return false;
    const Value threshold_node = comparison.right();
    if (!tree::has_kind(threshold_node, NodeKind::Number)) return false;
    const Value sum_node = unwrap_parens(comparison.left());
    if (!tree::has_kind(sum_node, NodeKind::Sum)) return false;
    const Value k = tree::Literal(threshold_node).value();
    const Value threshold =
        whole_count_bound(k, is_text(comparison.op(), ">") ? CountBound::Above : CountBound::AtLeast);
    const ComparisonSumEntry* meta = comparison_list(sum_node);
    if (!meta || !is_variable_reference(left_node_)) return false;

    auto [list, length] = gen_._comparison_sum_accessors(*meta, iterators_);
    const std::string variable = text_of(left_node_);
    const std::string K = script_text(threshold);
    const char* form = kind == NodeKind::Binop ? " (binop)" : "";
    gen_._add_code_line(std::string("# Reified cardinality") + form + ": " + variable + " == (sum(comparisons) >= " +
                        K + ")");
    const std::string flag = new_flag("_card_flag_");
    const std::string n = length && !length->empty() ? *length : "len(" + list + ")";
    gen_._add_code_line("model.addConstr(" + K + " * " + flag + " - gp.quicksum(" + list + ") <= 0, name=" +
                        name("_reif_card1") + ")");
    gen_._add_code_line("model.addConstr(gp.quicksum(" + list + ") - (" + K + "-1) - (" + n + " - " + K + " + 1) * " +
                        flag + " <= 0, name=" + name("_reif_card2") + ")");
    gen_._add_code_line("model.addConstr(" + variable + " == " + flag + ", name=" + name("_reif_card") + ")");
    return true;
  }

  // A binary of this statement, written stem + prefix. Inside loops every pass makes one of
  // its own, bound to the same script variable; at top level it bears that name in the model.
  std::string new_flag(const std::string& stem) {
    const std::string flag = stem + prefix_;
    if (iterators_.empty()) {
      gen_._add_code_line(flag + " = model.addVar(vtype=GRB.BINARY, name=" + host::quote(flag) + ")");
    } else {
      gen_._add_code_line(flag + " = model.addVar(vtype=GRB.BINARY)");
    }
    return flag;
  }

  // A boolean variable, a truth literal, a comparison or a connective: 0 or 1.
  bool is_truth_valued(const Value& side) const {
    return gen_._is_bool_dvar_node(side) || tree::has_kind(side, NodeKind::BooleanLiteral) || is_relation(side) ||
           is_connective(side);
  }

  // Two truths differ when exactly one is 1; any other sides differ by at least the margin
  // their values keep apart, a flag choosing which side is the larger.
  void not_equal() {
    const std::string left = text_of(left_node_);
    const std::string right = text_of(right_node_);
    if (is_truth_valued(left_) && is_truth_valued(right_)) {
      gen_._add_code_line("model.addConstr(" + left + " + " + right + " == 1, name=" + name("_xor") + ")");
      return;
    }
    const std::string flag = new_flag("neq_flag_");
    const ComparisonSize size = gen_._comparison_size(left_node_, right_node_);
    const std::string big_m = host::float_repr(size.big_m);
    const std::string margin = host::float_repr(size.margin);
    if (!size.bounded) {
      // Without bounds on the sides the flag's values switch the two orders by indicators.
      gen_._add_code_line(indicator_line(gen_, flag, 0, left + " - " + right + " >= " + margin, prefix_, "_neq1"));
      gen_._add_code_line(indicator_line(gen_, flag, 1, right + " - " + left + " >= " + margin, prefix_, "_neq2"));
      return;
    }
    gen_._add_code_line("model.addConstr(" + left + " - " + right + " + " + big_m + " * " + flag + " >= " + margin +
                        ", name=" + name("_neq1") + ")");
    gen_._add_code_line("model.addConstr(" + right + " - " + left + " + " + big_m + " * (1 - " + flag + ") >= " +
                        margin + ", name=" + name("_neq2") + ")");
  }

  void general() {
    const std::string left = text_of(left_node_);
    const std::string right = text_of(right_node_);
    const std::string comparison = gen_._gurobi_comparison_expr(left, op_text(), right);
    gen_._add_code_line("model.addConstr(" + comparison + ", name=" + name() + ")");
  }

  GurobiCodeGenerator& gen_;
  const std::string& prefix_;
  const IteratorMap& iterators_;
  Value op_;
  Value left_node_;   // the sides as written
  Value right_node_;
  Value left_;        // the same sides without their enclosing parentheses
  Value right_;
};

}  // namespace

void GurobiCodeGenerator::_constraint_constraint(const Node& constraint_node, const std::string& constr_name_prefix,
                                                 const IteratorMap& current_iterators) {
  RelationalStatement(*this, constraint_node, constr_name_prefix, current_iterators).write();
}

bool GurobiCodeGenerator::_is_bool_dvar_node(const Value& node) const {
  const Value name = tree::reference_name(node);
  if (!name.is_str()) return false;
  const Value decl = _find_declaration_by_name(name.as_str());
  return decl.is_dict() && is_text(tree::Declaration(decl).var_type(), "boolean");
}

std::string GurobiCodeGenerator::_gurobi_comparison_expr(const std::string& left_expr, const std::string& op,
                                                         const std::string& right_expr, double margin) const {
  const std::string eps = host::float_repr(margin);
  if (op == ">") return left_expr + " >= (" + right_expr + ") + " + eps;
  if (op == "<") return left_expr + " <= (" + right_expr + ") - " + eps;
  return left_expr + " " + op + " " + right_expr;
}

std::string GurobiCodeGenerator::_format_name_expr(const std::string& base_prefix, const std::string& suffix) const {
  if (_active_label_name_expr && !_active_label_name_expr->empty()) {
    if (suffix.empty()) return *_active_label_name_expr;
    return "(" + *_active_label_name_expr + " + " + host::quote(suffix) + ")";
  }
  return host::quote(base_prefix + suffix);
}

std::string GurobiCodeGenerator::_compute_label_expr(const Value& label_template) const {
  if (!label_template.is_dict()) {
    throw host::TypeError(std::string("label_template must be a record, not ") + host::kind_name(label_template));
  }
  const tree::LabelTemplate label(label_template);
  const std::string base = label.has_name() ? host::repr(label.name()) : host::quote("ct");
  const Value iterators = label.iterators();
  std::vector<std::string> names;
  if (iterators.truthy()) {
    for (const Value& iterator : host::iteration_items(iterators)) {
      if (!iterator.is_str()) {
        throw host::TypeError(std::string("label_template iterators must be names, not ") + host::kind_name(iterator));
      }
      names.push_back(iterator.as_str());
    }
  }
  if (names.empty()) return base;
  // The iterators' values may hold any letters; the solver takes the name in ASCII.
  return "_name(" + base + " + '[' + ','.join(str(v) for v in [" + joined(names, ", ") + "]) + ']')";
}

}  // namespace zolmo
