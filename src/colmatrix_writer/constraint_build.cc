// The constraint-build driver: one build state and context per build, the row appenders
// that keep the shared row counters in step, finalisation, and the node predicates and
// bound collection of the dispatcher.
#include "colmatrix_writer/constraint_build.h"
#include "colmatrix_writer/tree_nodes.h"

#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"
#include "support/constant_arithmetic.h"
#include "support/model_tree.h"

namespace zolmo {

using tree::NodeKind;

namespace {

// A truth value by its node kind: a comparison, a connective, a negation, an implication.
bool is_truth_node(const Value& node) {
  switch (tree::node_kind(node)) {
    case NodeKind::Binop:
      return tree::Node(node).is_boolean_typed();
    case NodeKind::Constraint:
    case NodeKind::Not:
    case NodeKind::And:
    case NodeKind::Or:
    case NodeKind::Implies:
      return true;
    default:
      return false;
  }
}

// The name a variable reference reads by its kind: a name's value, an indexed name's name.
Value referenced_name(NodeKind kind, const Value& node) {
  return kind == NodeKind::Name ? tree::Name(node).name() : tree::IndexedName(node).name();
}

// A record of the kinds that read decision variables whatever their operands: a column of
// the generator's own, and the iterations, whose bodies read iterators not bound here.
bool always_reads_variables(NodeKind kind) {
  return tree::is_any(kind, {NodeKind::AuxVar, NodeKind::Sum, NodeKind::MinAgg, NodeKind::MaxAgg,
                             NodeKind::ForallConstraint});
}

// Whether `name` denotes a decision variable here: not an iterator bound in `env`, and a
// column or a declared decision variable (an unknown name counts as one: it is not folded).
bool names_variable(SciPyCSCCodeGenerator& gen, const Value& name, const EvalEnv& env) {
  if (!name.is_str()) return true;
  if (env.find(name.as_str())) return false;
  if (gen.var_indices().as_dict().contains(name)) return true;
  const Value decl = gen._find_decl(name);
  if (decl.is_none()) return !gen.data_dict.as_dict().contains(name);
  return tree::is_variable_declaration(decl);
}

// Whether `node` reads a declared decision variable anywhere.
bool reads_decision_variable(const SciPyCSCCodeGenerator& gen, const Value& node) {
  return tree::mentions_variable(
      node, [&gen](const Value& name) { return tree::is_variable_declaration(gen._find_decl(name)); });
}

Value copy_of(const Value& record) {
  Value copy = Value::dict();
  for (const host::Dict::Entry& entry : record.as_dict()) copy.as_dict().set(entry.key, entry.value);
  return copy;
}

// `node` with every truth value that reads no decision variable (texts or numbers of the
// model compared, connectives of such) replaced by its literal, as the evaluator decides
// it. Every encoding of connectives, comparisons of truth values and implications takes
// literals, while a compared text has no linear form. Sums and other iterations are left
// as they are: their bodies name iterators not bound here.
struct Folded {
  Value node;
  bool reads_variables = false;
};

Folded fold_decided_truths(SciPyCSCCodeGenerator& gen, const Value& node, const EvalEnv& env, bool top) {
  if (node.is_list()) {
    Folded out{node, false};
    for (std::size_t k = 0; k < node.items().size(); ++k) {
      Folded item = fold_decided_truths(gen, node.items()[k], env, false);
      out.reads_variables = out.reads_variables || item.reads_variables;
      if (item.node.identity() == node.items()[k].identity()) continue;
      if (out.node.identity() == node.identity()) out.node = Value::list(node.items());
      out.node.list_items()[k] = std::move(item.node);
    }
    return out;
  }
  if (!node.is_dict()) return {node, false};
  const NodeKind kind = tree::node_kind(node);
  if (always_reads_variables(kind)) return {node, true};
  if (kind == NodeKind::Name) return {node, names_variable(gen, referenced_name(kind, node), env)};
  Folded out{node, kind == NodeKind::IndexedName && names_variable(gen, referenced_name(kind, node), env)};
  for (const host::Dict::Entry& entry : node.as_dict()) {
    if (!entry.value.is_dict() && !entry.value.is_list()) continue;
    Folded child = fold_decided_truths(gen, entry.value, env, false);
    out.reads_variables = out.reads_variables || child.reads_variables;
    if (child.node.identity() == entry.value.identity()) continue;
    if (out.node.identity() == node.identity()) out.node = copy_of(node);
    out.node.as_dict().set(entry.key, std::move(child.node));
  }
  if (top || out.reads_variables || !is_truth_node(node)) return out;
  LinearForm truth;
  try {
    truth = gen._eval_expr(out.node, env);
  } catch (const host::NotImplementedError&) {
    return out;
  }
  if (!truth.coefs.empty() || !truth.constant.is_number()) return out;
  return {boolean_literal(truth.constant.as_number() != 0.0), false};
}

// What folding can meet in a statement, read once from its records: a statement without a
// truth value below its top folds to itself, and reads a decision variable where one of the
// names it holds denotes one, or where it holds an auxiliary column or an iteration. Every
// row of a forall hands its statement here, so the plan of the last statement is kept.
void read_fold_plan(const Value& node, bool top, FoldPlan& plan) {
  if (node.is_list()) {
    for (const Value& item : node.items()) read_fold_plan(item, false, plan);
    return;
  }
  if (!node.is_dict()) return;
  const NodeKind kind = tree::node_kind(node);
  if (always_reads_variables(kind)) {
    plan.always_reads = true;
    return;
  }
  if (kind == NodeKind::Name) {
    plan.names.push_back(referenced_name(kind, node));
    return;
  }
  if (kind == NodeKind::IndexedName) plan.names.push_back(referenced_name(kind, node));
  if (!top && is_truth_node(node)) plan.inner_truths = true;
  for (const host::Dict::Entry& entry : node.as_dict())
    if (entry.value.is_dict() || entry.value.is_list()) read_fold_plan(entry.value, false, plan);
}

// fold_decided_truths of a whole statement, through the plan where it shows there is
// nothing to fold.
Folded fold_statement(SciPyCSCCodeGenerator& gen, FoldPlan& plan, const Value& constr, const EvalEnv& env) {
  if (!constr.identity() || plan.statement.identity() != constr.identity()) {
    plan = FoldPlan();
    plan.statement = constr;
    read_fold_plan(constr, true, plan);
  }
  if (plan.inner_truths) return fold_decided_truths(gen, constr, env, true);
  bool reads = plan.always_reads;
  for (std::size_t k = 0; k < plan.names.size() && !reads; ++k) reads = names_variable(gen, plan.names[k], env);
  return {constr, reads};
}

bool is_literal(const Value& node) { return tree::has_kind(node, NodeKind::BooleanLiteral); }

// A side of an implication as a statement of its own: a comparison as it is or, required
// to fail, the opposite comparison; any other truth value required to hold or to fail.
Value as_statement(const Value& side, bool holds) {
  if (tree::Node(side).record_kind() != NodeKind::Constraint)
    return constraint_node("==", side, boolean_literal(holds));
  if (holds) return side;
  const tree::Binary comparison(side);
  const Value opposite = opposite_comparison_op(comparison.op());
  if (!opposite.is_none()) return constraint_node(opposite, comparison.left(), comparison.right());
  return constraint_node("==", side, boolean_literal(false));
}

// The statement as the dispatcher gets it: decided truth values folded into literals; a
// statement that they decide alone becomes `true == <its truth>`, and an implication
// with a decided side its consequent, the negation of its antecedent or nothing.
Value decided_statement(SciPyCSCCodeGenerator& gen, FoldPlan& plan, const Value& constr, const EvalEnv& env) {
  const Folded folded = fold_statement(gen, plan, constr, env);
  const Value& node = folded.node;
  const NodeKind kind = tree::node_kind(node);
  // Made only where a decided implication needs it: every row of a forall passes here.
  const auto always = [] { return constraint_node("==", boolean_literal(true), boolean_literal(true)); };
  if (kind == NodeKind::Constraint && !folded.reads_variables) {
    const LinearForm truth = gen._eval_expr(node, env);
    if (truth.coefs.empty() && truth.constant.is_number())
      return constraint_node("==", boolean_literal(true), boolean_literal(truth.constant.as_number() != 0.0));
  }
  if (kind != NodeKind::ImplicationConstraint) return node;
  const Value antecedent = tree::Implication(node, tree::required).antecedent();
  const Value consequent = tree::Implication(node, tree::required).consequent();
  if (is_literal(antecedent)) {
    if (tree::Literal(antecedent).value().truthy()) return as_statement(consequent, true);
    gen._check_reads(consequent, env);
    return always();
  }
  if (is_literal(consequent)) {
    if (!tree::Literal(consequent).value().truthy()) return as_statement(antecedent, false);
    gen._check_reads(antecedent, env);
    return always();
  }
  return node;
}

}  // namespace

// ---- build frame ----

BuildFrame::BuildFrame(SciPyCSCCodeGenerator& gen)
    : self(gen),
      ctx{state, gen._comparison_truth_cache, gen._bool_subtree_cache},
      eq_row_idx(state.eq_row_idx),
      ub_row_idx(state.ub_row_idx) {}

void BuildFrame::append_eq_row(const DenseRow& row, double rhs) {
  self._append_sparse_row(state, row, rhs, "eq");
}

void BuildFrame::append_ub_row(const DenseRow& row, double rhs) {
  self._append_sparse_row(state, row, rhs, "ub");
}

void BuildFrame::append_ub_coef_row(const CoefMap& row_coef_dict, double rhs) {
  self._append_sparse_coef_row(state, row_coef_dict, rhs, "ub");
}

// A direct store is numbered from the same counter as the appenders, so it is one.
void BuildFrame::store_eq_row(const DenseRow& row, double rhs) { append_eq_row(row, rhs); }
void BuildFrame::store_ub_row(const DenseRow& row, double rhs) { append_ub_row(row, rhs); }

std::string BuildFrame::_bool_expr_var(const Node& node, const EvalEnv& env) {
  return self._bool_expr_var(node, env, ctx);
}

std::optional<std::string> BuildFrame::_truth_column_if_any(const Node& node, const EvalEnv& env) {
  return self._truth_column_if_any(node, env, ctx);
}

std::string BuildFrame::_comparison_truth_var(const Node& node, const EvalEnv& env) {
  return self._comparison_truth_var(node, env, ctx);
}

std::string BuildFrame::_operand_truth_column(const Node& side, const EvalEnv& env) {
  return self._operand_truth_column(side, env, ctx);
}

void BuildFrame::handle_constraint(const Node& constr, const EvalEnv& env) {
  at_line_of(constr, [&] {
    const Value decided = decided_statement(self, fold_plan, constr, env);
    DispatchFrame frame(*this, decided, env);
    frame.run();
  });
}

// ---- the build ----

namespace {

// Restores the symbolic-boolean switch when the constraint loop ends, however it ends.
class SymbolicBoolScope {
 public:
  explicit SymbolicBoolScope(SciPyCSCCodeGenerator& gen)
      : gen_(gen), prev_sym_(gen._allow_symbolic_bool.value_or(false)) {
    gen_._allow_symbolic_bool = true;
  }
  ~SymbolicBoolScope() { gen_._allow_symbolic_bool = prev_sym_; }
  SymbolicBoolScope(const SymbolicBoolScope&) = delete;
  SymbolicBoolScope& operator=(const SymbolicBoolScope&) = delete;

 private:
  SciPyCSCCodeGenerator& gen_;
  bool prev_sym_;
};

}  // namespace

TruthValuesAsColumns::TruthValuesAsColumns(SciPyCSCCodeGenerator& gen, bool on)
    : gen_(gen), prev_(gen._truth_values_as_columns) {
  gen_._truth_values_as_columns = on;
}

TruthValuesAsColumns::~TruthValuesAsColumns() { gen_._truth_values_as_columns = prev_; }

void SciPyCSCCodeGenerator::_check_reads(const Node& node, const EvalEnv& env) {
  if (tree::has_kind(node, NodeKind::ImplicationConstraint)) {
    _check_reads(tree::Implication(node, tree::required).antecedent(), env);
    _check_reads(tree::Implication(node, tree::required).consequent(), env);
    return;
  }
  SymbolicBoolScope symbolic(*this);
  TruthValuesAsColumns no_columns(*this, false);
  _eval_expr(node, env);
}

std::array<std::size_t, 5> SciPyCSCCodeGenerator::_build_mark() const {
  const auto rows = [this](std::int64_t _ConstraintBuildState::*counter) {
    return _frame ? static_cast<std::size_t>(_frame->state.*counter) : 0;
  };
  return {var_names.size(), rows(&_ConstraintBuildState::eq_row_idx), rows(&_ConstraintBuildState::ub_row_idx),
          _comparison_truth_cache.as_dict().size(), _bool_subtree_cache.as_dict().size()};
}

BuildFrame& SciPyCSCCodeGenerator::_build_frame() {
  if (_frame) return *_frame;
  _frame = std::make_unique<BuildFrame>(*this);
  if (!_collected_lbs) {
    _collected_lbs = Value::dict();
    _collected_ubs = Value::dict();
  }
  aux_created.emplace();
  return *_frame;
}

std::string SciPyCSCCodeGenerator::_truth_value_column(const Node& node, const EvalEnv& env) {
  BuildFrame& frame = _build_frame();
  SymbolicBoolScope symbolic(*this);
  return frame._operand_truth_column(node, env);
}

void SciPyCSCCodeGenerator::_build_constraints() {
  _add_code_line("# Constraints (sparse)");
  colmatrix_logger().debug("[SciPyCSCCodeGenerator] Entering _build_constraints");
  BuildFrame& frame = _build_frame();
  {
    SymbolicBoolScope symbolic(*this);
    FixedData fixed_data(*this);
    TruthValuesAsColumns truth_values(*this);
    const Value statements = tree::ModelTree(ast, tree::required).constraints();
    for (const Value& constr : statements.items()) {
      stop_if_requested(stop);
      building = constr;
      frame.handle_constraint(constr, EvalEnv());
    }
  }
  _finalize_constraint_state(frame.state);
  // The objective vector covers the auxiliary columns of the build.
  c.resize(var_names.size(), 0.0);
}

// ---- dispatcher frame: node predicates and bound collection ----

DispatchFrame::DispatchFrame(BuildFrame& build_frame, const Node& constraint, const EvalEnv& environment)
    : build(build_frame), self(build_frame.self), constr(constraint), env(environment) {}

bool DispatchFrame::_is_unbound_param_node(const Value& node) const {
  const NodeKind kind = tree::node_kind(node);
  if (kind != NodeKind::Name && kind != NodeKind::IndexedName) return false;
  const Value name = referenced_name(kind, node);
  if (name.is_none()) return false;
  const Value decl = self._find_decl(name);
  if (decl.is_none()) return false;
  const NodeKind decl_kind = tree::node_kind(decl);
  if (!tree::is_parameter_kind(decl_kind)) return false;
  const bool inline_kind = tree::is_any(decl_kind, {NodeKind::ParameterInline, NodeKind::ParameterInlineIndexed});
  if (inline_kind && !tree::Declaration(decl).value().is_none()) return false;
  const Value* data = self.data_dict.as_dict().find(name);
  return data == nullptr || data->is_none();
}

Value DispatchFrame::_unwrap_paren(const Value& n) { return unwrap_parens(n); }

bool DispatchFrame::_is_simple_comparison(const Value& n) { return is_boolean_comparison(unwrap_parens(n)); }

std::tuple<bool, Value, Value> DispatchFrame::_detect_sum_of_comparisons(const Value& left, const Value& right,
                                                                         const std::string& op_sym_top) {
  const Value sum = _unwrap_paren(left);
  const Value count = _unwrap_paren(right);
  if (!tree::has_kind(sum, NodeKind::Sum) || !tree::has_kind(count, NodeKind::Number) ||
      (op_sym_top != ">=" && op_sym_top != "=="))
    return {false, Value(), Value()};
  const Value inner_cmp = _unwrap_paren(tree::Aggregate(sum).body());
  if (!_is_simple_comparison(inner_cmp)) return {false, Value(), Value()};
  return {true, inner_cmp, tree::Literal(count).value()};
}

namespace {

// The generator's collected-bound map; the constraint build creates both maps before any
// dispatcher runs.
Value& collected(std::optional<Value>& map, const char* name) {
  if (!map) throw host::AttributeError(std::string("'SciPyCSCCodeGenerator' object has no attribute '") + name + "'");
  return *map;
}

}  // namespace

void DispatchFrame::_tighten_lower_bound(const Value& symbol, double val) {
  host::Dict& lbs = collected(self._collected_lbs, "_collected_lbs").as_dict();
  const Value current = lbs.get(symbol, Value(-std::numeric_limits<double>::infinity()));
  lbs.set(symbol, host::less_than(current, Value(val)) ? Value(val) : current);
}

void DispatchFrame::_tighten_upper_bound(const Value& symbol, double val) {
  host::Dict& ubs = collected(self._collected_ubs, "_collected_ubs").as_dict();
  const Value current = ubs.get(symbol, Value(std::numeric_limits<double>::infinity()));
  ubs.set(symbol, host::less_than(Value(val), current) ? Value(val) : current);
}

void DispatchFrame::_tighten_bounds(const Value& symbol, double val) {
  _tighten_lower_bound(symbol, val);
  _tighten_upper_bound(symbol, val);
}

bool DispatchFrame::_is_bool_tree(const Value& node) const {
  if (!node.is_dict()) return false;
  switch (tree::node_kind(node)) {
    case NodeKind::And:
    case NodeKind::Or:
      return _is_bool_tree(tree::Binary(node).left()) && _is_bool_tree(tree::Binary(node).right());
    case NodeKind::Not:
      return _is_bool_tree(tree::Unary(node).operand());
    default:
      break;
  }
  return _is_atomic_bool(node);
}

bool DispatchFrame::_is_atomic_bool(const Value& node) const {
  if (!tree::has_kind(node, NodeKind::Constraint) || !is_text(tree::Binary(node).op(), "==")) return false;
  const Value left = tree::Binary(node).left();
  const Value right = tree::Binary(node).right();
  if (_is_var(left) && _is_number_01(right)) return true;
  return _is_var(right) && _is_number_01(left);
}

bool DispatchFrame::_is_tautology_bool_aux(const std::string& op, const Value& r) {
  if (!tree::has_kind(r, NodeKind::Number)) return false;
  const Value value = tree::Literal(r).value();
  if (op == ">=") return value == Value(0);
  if (op == "<=") return value == Value(1);
  return false;
}

bool DispatchFrame::is_bool_expr(const Value& e) {
  const tree::Binary binary(e);
  switch (tree::node_kind(e)) {
    case NodeKind::BooleanLiteral:
    case NodeKind::And:
    case NodeKind::Or:
    case NodeKind::Not:
      return true;
    case NodeKind::Binop:
      return tree::Node(e).is_boolean_typed();
    case NodeKind::Constraint:
      return is_text(binary.op(), "==") &&
             (is_variable_reference(binary.left()) || is_variable_reference(binary.right()));
    default:
      return false;
  }
}

bool DispatchFrame::_is_var(const Value& n) { return is_variable_reference(n); }

bool DispatchFrame::_is_num(const Value& n) { return tree::has_kind(n, NodeKind::Number); }

bool DispatchFrame::_is_composite_boolean(const Value& expr_node) {
  return expr_node.is_dict() && !is_variable_reference(expr_node);
}

std::optional<std::tuple<Value, Value, Value>> DispatchFrame::weighted_bool_parts(const Value& sum_node) const {
  if (!tree::has_kind(sum_node, NodeKind::Sum)) return std::nullopt;
  const Value inner = _unwrap_paren(tree::Aggregate(sum_node).body());
  if (!tree::has_kind(inner, NodeKind::Binop) || !is_text(tree::Binary(inner).op(), "*")) return std::nullopt;
  const Value left = tree::Binary(inner).left();
  const Value right = tree::Binary(inner).right();
  for (const auto& [weight, candidate] : {std::pair{left, right}, std::pair{right, left}}) {
    const Value boolean = _unwrap_paren(candidate);
    // A weight over decision variables makes the truth value a factor of a column: a truth
    // value decided by the data alone ((s != "a") * x[s]), which the linear row reads.
    if (tree::Node(boolean).is_boolean_typed() && _is_composite_boolean(boolean) && !reads_decision_variable(self, weight))
      return std::tuple<Value, Value, Value>{sum_node, weight, boolean};
  }
  return std::nullopt;
}

std::optional<std::tuple<Value, Value, Value>> DispatchFrame::_weighted_bool_sum_early(const Value& node) const {
  return weighted_bool_parts(_unwrap_paren(node));
}

std::optional<std::tuple<Value, Value, Value>> DispatchFrame::_weighted_bool_sum(const Value& node) const {
  return weighted_bool_parts(node);
}

bool DispatchFrame::_is_boolean_var(const Value& node) const {
  if (!is_variable_reference(node)) return false;
  const Value name = referenced_name(tree::node_kind(node), node);
  if (!name.is_str()) return false;
  for (const Value& decl : self._find_decls(name)) {
    if (!tree::is_variable_declaration(decl)) continue;
    if (is_text(tree::Declaration(decl).var_type(), "boolean")) return true;
  }
  return false;
}

bool DispatchFrame::_is_number_literal(const Value& node, const host::Items& vals) const {
  if (!tree::has_kind(node, NodeKind::Number)) return false;
  const Value value = tree::Literal(node).value();
  for (const Value& candidate : vals)
    if (value == candidate) return true;
  return false;
}

bool DispatchFrame::_is_bool_literal(const Value& node) { return tree::has_kind(node, NodeKind::BooleanLiteral); }

bool DispatchFrame::_is_number_01(const Value& node) { return is_number_01(node); }

bool DispatchFrame::_is_decl_bool_var(const Value& node) {
  if (!is_variable_reference(node)) return false;
  const Value column = tree::has_kind(node, NodeKind::IndexedName) ? Value(self._multi_indexed_var_name(node, env))
                                                                   : tree::Name(node).name();
  const Value* position = self.var_indices().as_dict().find(column);
  if (!position) return false;
  const std::size_t p = static_cast<std::size_t>(position->as_int());
  if (!self.integrality || p >= self.integrality->size() || (*self.integrality)[p] != 1) return false;
  if (p >= self.bounds.size()) return false;
  const std::array<Value, 2>& pair = self.bounds[p];
  return pair[0] == Value(0) && (pair[1] == Value(1) || pair[1].is_none());
}

// A side the reification cannot read as a truth value is left to the later stages; a fault
// met inside one it reads stands.
std::optional<std::string> DispatchFrame::_try_expr(const Value& node) { return build._truth_column_if_any(node, env); }

std::optional<std::pair<std::set<std::string>, Value>> DispatchFrame::_collect_sum(const Value& node) const {
  const NodeKind kind = tree::node_kind(node);
  if (kind == NodeKind::Name && _is_boolean_var(node))
    return std::pair{std::set<std::string>{tree::Name(node, tree::required).name().as_str()}, Value(0)};
  if (kind == NodeKind::Binop && is_text(tree::Binary(node).op(), "+")) {
    const auto left = _collect_sum(tree::Binary(node, tree::required).left());
    const auto right = _collect_sum(tree::Binary(node, tree::required).right());
    if (!left || !right) return std::nullopt;
    std::set<std::string> names = left->first;
    names.insert(right->first.begin(), right->first.end());
    return std::pair{std::move(names), constant_arithmetic::add(left->second, right->second)};
  }
  if (kind == NodeKind::Number) {
    const tree::Literal number(node);
    return std::pair{std::set<std::string>{}, number.has_value() ? number.value() : Value(0)};
  }
  return std::nullopt;
}

}  // namespace zolmo
