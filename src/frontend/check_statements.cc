// The objective and the constraint statements. Every statement becomes one of the three
// statement kinds the generators know: a comparison, an implication, or a forall block;
// conjunctions, two-sided bounds and negated comparisons are rewritten into them.
#include "frontend/checker_internal.h"
#include "frontend/opl_habits.h"
#include "frontend/parse_support.h"
#include "support/tree_shapes.h"

namespace zolmo::frontend {

namespace {

const Expr& without_parentheses(const Expr& e) {
  const Expr* inner = &e;
  while (inner->kind == ExprKind::Paren) inner = inner->operands[0].get();
  return *inner;
}

bool is_comparison(const Expr& e) { return e.kind == ExprKind::Binary && is_comparison_operator(e.text); }

std::string complement(const std::string& op) {
  if (op == "<=") return ">";
  if (op == ">") return "<=";
  if (op == ">=") return "<";
  if (op == "<") return ">=";
  if (op == "==") return "!=";
  return "==";
}

// `c ? x >= 3 : x >= 1`: a choice between constraints, where `?:` chooses between values.
bool chooses_between_conditions(const Expr& e) {
  if (e.kind != ExprKind::Conditional) return false;
  for (std::size_t branch : {1, 2}) {
    const Expr& side = without_parentheses(*e.operands[branch]);
    if (is_comparison(side) || side.kind == ExprKind::Chain || side.kind == ExprKind::Not) return true;
  }
  return false;
}

Value true_literal() { return record({{"type", "boolean_literal"}, {"value", true}, {"sem_type", "boolean"}}); }

}  // namespace

void Checker::check_objective() {
  if (!model_.objective) {
    // A model without an objective is a feasibility problem: minimise nothing.
    objective_ = record({{"type", "minimize"}, {"expression", record({{"type", "number"}, {"value", 0}})}});
    return;
  }
  const Expr& e = *model_.objective->expr;
  Converted c = convert(e, Ctx::Value);
  if (!numeric_compatible(c.type))
    fail("Type mismatch in arithmetic: the objective " + text(e) + " is not numeric", e.line, Hint::TypeMismatch);
  objective_ =
      record({{"type", Value(model_.objective->sense)}, {"expression", c.node}, {"lineno", model_.objective->line}});
}

void Checker::check_constraints() {
  std::vector<Value> out;
  for (const StmtSyntax& s : model_.constraints) statement(s, out, {});
  for (Value& s : out) constraints_.list_items().push_back(std::move(s));
}

void Checker::statement(const StmtSyntax& s, std::vector<Value>& out,
                        const std::vector<std::string>& forall_iterators) {
  if (!s.forall) return expression_statement(*s.expr, s, out, forall_iterators);
  std::size_t scope_size = scope_.size();
  Value iterators = iterator_specs(s.iterators, s.line);
  std::vector<std::string> names = forall_iterators;
  for (std::size_t i = scope_size; i < scope_.size(); ++i) names.push_back(scope_[i].emitted);
  Value filter = s.filter ? convert_condition(*s.filter, constructs::Refusal::FilterOverVariables, &s).node : Value();
  std::vector<Value> body;
  for (const StmtSyntax& child : s.body) statement(child, body, names);
  pop_iterators(scope_size);
  Value rec = record({{"type", "forall_constraint"}, {"iterators", iterators}, {"index_constraint", filter}});
  if (!s.braced && body.size() == 1) {
    rec.as_dict().set(Value("constraint"), body[0]);
  } else {
    rec.as_dict().set(Value("constraints"), Value::list(std::move(body)));
  }
  add_label(rec, s, forall_iterators);
  rec.as_dict().set(Value("lineno"), Value(s.line));
  out.push_back(rec);
}

void Checker::expression_statement(const Expr& written, const StmtSyntax& s, std::vector<Value>& out,
                                   const std::vector<std::string>& forall_iterators) {
  const Expr& e = without_parentheses(written);
  auto add = [&](Value rec) { add_statement(std::move(rec), s, out, forall_iterators); };
  if (e.kind == ExprKind::Binary && e.text == "&&") {
    expression_statement(*e.operands[0], s, out, forall_iterators);
    expression_statement(*e.operands[1], s, out, forall_iterators);
    return;
  }
  if (e.kind == ExprKind::Binary && e.text == "=>") {
    Value antecedent = implication_side(*e.operands[0]);
    Value consequent = implication_side(*e.operands[1]);
    return add(record({{"type", "implication_constraint"}, {"antecedent", antecedent}, {"consequent", consequent}}));
  }
  if (is_comparison(e)) return add(comparison_record(e.text, *e.operands[0], *e.operands[1]));
  if (e.kind == ExprKind::Chain) {
    add(comparison_record(e.chain_ops[0], *e.operands[0], *e.operands[1]));
    return add(comparison_record(e.chain_ops[1], *e.operands[1], *e.operands[2]));
  }
  if (e.kind == ExprKind::Not) {
    const Expr& inner = without_parentheses(*e.operands[0]);
    if (is_comparison(inner)) return add(comparison_record(complement(inner.text), *inner.operands[0], *inner.operands[1]));
    if (is_boolean_variable(inner)) return add(variable_test(convert(inner, Ctx::Value).node, 0));
  }
  if (is_boolean_variable(e)) return add(variable_test(convert(e, Ctx::Value).node, 1));
  Converted c = convert(e, Ctx::Logical);
  require_constraint(c, e);
  add(record({{"type", "constraint"}, {"op", "=="}, {"left", c.node}, {"right", true_literal()}}));
}

void Checker::require_constraint(const Converted& c, const Expr& e) const {
  if (c.type.base == Base::Boolean) return;
  const Expr& written = without_parentheses(e);
  if (chooses_between_conditions(written)) {
    const std::string condition = text(*written.operands[0]);
    fail(constructs::refusal_message(constructs::Refusal::NotATruthValue, text(e)) +
             " Hint: '?:' chooses between values, not between constraints; write each case as an implication: (" +
             condition + ") => " + text(*written.operands[1]) + "; !(" + condition + ") => " +
             text(*written.operands[2]) + ";",
         e.line);
  }
  fail(constructs::refusal_message(constructs::Refusal::NotATruthValue, text(e)) +
           " Hint: a constraint compares two sides, as in " + text(e) + " <= 10;",
       e.line);
}

// A side of an implication: a comparison or a test of a boolean variable becomes a
// "constraint" record; a combination of them stays a logical node.
Value Checker::implication_side(const Expr& written) {
  const Expr& e = without_parentheses(written);
  if (is_comparison(e)) return comparison_record(e.text, *e.operands[0], *e.operands[1]);
  if (e.kind == ExprKind::Chain) refuse_bound_in_logic(e);
  const Expr* variable = &e;
  int literal = 1;
  if (e.kind == ExprKind::Not) {
    variable = &without_parentheses(*e.operands[0]);
    literal = 0;
  }
  if (is_boolean_variable(*variable)) return variable_test(convert(*variable, Ctx::Value).node, literal);
  Converted c = convert(e, Ctx::Logical);
  require_boolean(c, e);
  // A boolean dexpr that is a comparison is that comparison, as if written here: without
  // the parentheses its inlining put around it, which the side as written does not show.
  Value side = unwrap_parens(c.node);
  // A truth the data give (a boolean parameter) is tested for its value, as b == true is.
  if (is_variable_reference(side))
    return record({{"type", "constraint"}, {"op", "=="}, {"left", side}, {"right", true_literal()}});
  const tree::Binary binop(side);
  const Value op = tree::has_kind(side, tree::NodeKind::Binop) ? binop.op() : Value();
  if (op.is_str() && is_comparison_operator(op.as_str())) {
    return record({{"type", "constraint"}, {"op", op}, {"left", binop.left()}, {"right", binop.right()}});
  }
  return side;
}

// `b == 1 => 0 <= x <= 5;`: a two-sided bound is a statement of its own; inside logic its
// two comparisons are written out, the middle term first in each.
void Checker::refuse_bound_in_logic(const Expr& chain) const {
  auto mirrored = [](const std::string& op) {
    return op == "<=" ? ">=" : op == "<" ? ">" : op == ">=" ? "<=" : "<";
  };
  const std::string middle = text(*chain.operands[1]);
  const std::string comparisons = "(" + middle + " " + mirrored(chain.chain_ops[0]) + " " + text(*chain.operands[0]) +
                                  " && " + middle + " " + chain.chain_ops[1] + " " + text(*chain.operands[2]) + ")";
  throw syntax_error_at(model_.tokens[chain.main_token], habit_message(OplConstruct::BoundInLogic, {comparisons}));
}

Value Checker::comparison_record(const std::string& op, const Expr& left, const Expr& right) {
  Converted l = convert(left, Ctx::Value);
  Converted r = convert(right, Ctx::Value);
  check_comparable(l, r, left.first_token, right.end_token, left.line);
  return record({{"type", "constraint"}, {"op", Value(op)}, {"left", l.node}, {"right", r.node}});
}

void Checker::add_statement(Value rec, const StmtSyntax& s, std::vector<Value>& out,
                            const std::vector<std::string>& forall_iterators) {
  add_label(rec, s, forall_iterators);
  rec.as_dict().set(Value("lineno"), Value(s.line));
  out.push_back(std::move(rec));
}

// A statement's label, a forall's as a comparison's: at the top level its name; inside a
// forall a name for each combination of the enclosing iterators.
void Checker::add_label(Value& rec, const StmtSyntax& s, const std::vector<std::string>& forall_iterators) {
  if (s.label.empty()) return;
  check_identifier(s.label, s.line);
  if (forall_iterators.empty()) {
    rec.as_dict().set(Value("label"), Value(s.label));
    return;
  }
  Value iterators = Value::list();
  for (const std::string& name : forall_iterators) iterators.list_items().push_back(Value(name));
  rec.as_dict().set(Value("label_template"), record({{"name", Value(s.label)}, {"iterators", iterators}}));
}

}  // namespace zolmo::frontend
