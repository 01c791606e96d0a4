// The constraint dispatcher: one statement of the model in, rows, auxiliary 0/1 columns,
// recorded bounds or further statements out. The statement runs through one fixed cascade
// of shape tests; each stage either finishes it or passes it on.
//
// Every encoding here must mean exactly what the model says. Three rules recur:
// - A strict comparison whose form only takes values on a lattice (integer columns with
//   coefficients that are multiples of one step, 1.5 a + 1.5 b taking multiples of 1.5) is
//   moved to the nearest lattice value beyond its bound (x < 3 becomes x <= 2, and
//   1.5 a + 1.5 b < 3 becomes 1.5 a + 1.5 b <= 1.5): HiGHS accepts a violation of 1e-6, so
//   a shift by 1e-6 would let the bound itself through. Flags and implications keep a form
//   away from zero by its separation margin, on the same lattice, or by
//   CONTINUOUS_SEPARATION off a lattice; strict rows off a lattice shift by it too.
// - An implication whose antecedent the column bounds alone decide gets no flag: the
//   consequent is posted, or nothing.
// - Shortcuts that read a column as a 0/1 value are taken only when the column is an
//   integer column within [0, 1]; otherwise the general encoding takes the statement.
// - A big-M is sized from column bounds where they are known; only where no finite bound
//   exists does it fall back to BIG_M_DEFAULT, with a warning, since the encoding may then
//   cut off solutions beyond the default.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "colmatrix_writer/constraint_build.h"
#include "colmatrix_writer/tree_nodes.h"
#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"
#include "support/constant_arithmetic.h"
#include "support/construct_table.h"
#include "support/model_tree.h"

namespace zolmo {

namespace {

using host::Items;
using tree::NodeKind;

constexpr double kNegligible = 1e-12;
// Deeper nesting of rewritten statements than this is refused instead of exhausting the stack.
constexpr int kMaxDispatchDepth = 400;

host::logging::Logger& logger() { return colmatrix_logger(); }

// The entry of a record, or None for a missing key or a value that is no record.
Value entry(const Value& node, std::string_view key) { return node.is_dict() ? node.get(key) : Value(); }

bool is_relation_op(const Value& op) { return is_comparison_op(op) || is_text(op, "!="); }

double number(const Value& v) {
  if (!v.is_number()) throw host::TypeError(std::string("must be real number, not ") + host::kind_name(v));
  return v.as_number();
}

// a - b between the constants of two linear forms, as the host subtracts them.
double difference(const Value& a, const Value& b) {
  if (!a.is_number() || !b.is_number())
    throw host::TypeError(std::string("unsupported operand type(s) for -: '") + host::kind_name(a) + "' and '" +
                          host::kind_name(b) + "'");
  return a.as_number() - b.as_number();
}

// A right-hand side within rounding noise of an integer, taken as that integer.
double snap(double v) {
  const double r = std::nearbyint(v);
  return std::fabs(v - r) <= 1e-9 * std::max(1.0, std::fabs(v)) ? r : v;
}

Value iterators_of(const Value& sum_node) {
  const Value* its = sum_node.find(tree::key::iterators);
  return its ? *its : Value::list();
}

// Warns once per statement node (a forall body is one node for all its instances), so a
// large expansion reports a fallback once rather than once per instance; the warning names
// the statement's line.
void warn_once(SciPyCSCCodeGenerator& gen, const Value& statement, const std::function<std::string()>& text) {
  thread_local std::deque<Value> warned;
  for (const Value& v : warned)
    if (v.is(statement)) return;
  warned.push_back(statement);
  if (warned.size() > 32) warned.pop_front();
  gen._warn(text(), lineno_of(statement));
}

std::string row_text(const DenseRow& row) {
  std::vector<double> dense(row.size(), 0.0);
  for (const auto& [col, v] : row.entries())
    if (col < dense.size()) dense[col] = v;
  std::string out = "[";
  for (std::size_t i = 0; i < dense.size(); ++i) {
    if (i) out += ", ";
    host::append_float_repr(out, dense[i]);
  }
  return out + "]";
}

DenseRow negated(DenseRow row) {
  row.negate();
  return row;
}

CoefMap negated(const CoefMap& coefs) {
  CoefMap out;
  for (const CoefMap::Entry& e : coefs) out.set(e.key, -e.coef);
  return out;
}

// left minus right of two linear forms: the left map with each right coefficient subtracted.
CoefMap coef_difference(const CoefMap& lhs, const CoefMap& rhs) {
  CoefMap out = lhs;
  for (const CoefMap::Entry& e : rhs) out[e.key] -= e.coef;
  return out;
}

// Keeps the generator's recursion of rewritten statements finite.
class DepthGuard {
 public:
  DepthGuard() {
    if (++depth() > kMaxDispatchDepth) {
      --depth();
      throw SemanticError(Value(with_hint("Unsupported constraint nesting: statements are nested more than " +
                                              std::to_string(kMaxDispatchDepth) + " levels deep",
                                          Hint::Unsupported)));
    }
  }
  ~DepthGuard() { --depth(); }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  static int& depth() {
    thread_local int d = 0;
    return d;
  }
};

// The operator that relates the sides once they are exchanged: a <= b is b >= a.
Value mirrored_op(const Value& op) {
  static constexpr std::pair<std::string_view, std::string_view> kMirror[] = {
      {"<=", ">="}, {">=", "<="}, {"<", ">"}, {">", "<"}};
  for (const auto& [from, to] : kMirror)
    if (is_text(op, from)) return Value(to);
  return op;
}

// What a 0/1 value compared with a literal by `op` allows.
enum class LiteralRelation { NotLiteral, Always, OnlyOne, OnlyZero, Never };

LiteralRelation relation_to_literal(const Value& op, const Value& literal) {
  double r = 0.0;
  const NodeKind kind = tree::node_kind(literal);
  const Value value = kind == NodeKind::NotARecord ? Value() : tree::Literal(literal).value();
  if (kind == NodeKind::BooleanLiteral && value.is_bool()) {
    r = value.as_bool() ? 1.0 : 0.0;
  } else if (kind == NodeKind::Number && value.is_number()) {
    r = value.as_number();
  } else {
    return LiteralRelation::NotLiteral;
  }
  if (!is_relation_op(op)) return LiteralRelation::NotLiteral;
  auto holds = [&](double t) { return constant_arithmetic::compare(t, op.as_str(), r); };
  const bool zero = holds(0.0), one = holds(1.0);
  if (zero && one) return LiteralRelation::Always;
  if (one) return LiteralRelation::OnlyOne;
  if (zero) return LiteralRelation::OnlyZero;
  return LiteralRelation::Never;
}

// A node whose value is a truth value: a comparison, a logical connective or an atom.
bool is_truth_valued(const Value& node) {
  if (tree::has_kind(node, NodeKind::Binop)) return is_relation_op(tree::Binary(node).op());
  return tree::is_any(tree::node_kind(node),
                      {NodeKind::And, NodeKind::Or, NodeKind::Not, NodeKind::Implies, NodeKind::Constraint});
}

// A truth value of the model's variables that has a 0/1 column or gets one: a comparison,
// a connective, an atom or a boolean variable. A literal is none: it fixes a truth value.
bool is_truth_operand(const Value& node) {
  const Value inner = unwrap_parens(node);
  return is_truth_valued(inner) || SciPyCSCCodeGenerator::_is_bool_var_node(inner);
}

// A truth operand that is more than a variable: it has no linear form of its own.
bool is_composite_truth(const Value& node) {
  return is_truth_operand(node) && !is_variable_reference(unwrap_parens(node));
}

// The threshold t of "count >= k" (or "> k") as the integer count needs it.
double count_threshold(const Value& k, bool strict) {
  const double kv = number(k);
  return strict ? std::floor(kv) + 1.0 : std::ceil(kv);
}

// ---- column facts the encodings depend on ----

class Columns {
 public:
  explicit Columns(SciPyCSCCodeGenerator& gen) : gen_(gen) {}

  std::size_t width() const { return gen_.var_names.size(); }

  std::optional<std::size_t> find(const std::string& name) const {
    const Value* pos = gen_.var_indices().as_dict().find(Value(name));
    if (!pos) return std::nullopt;
    return static_cast<std::size_t>(pos->as_int());
  }

  // The position of a column; a name that is no column fails as the host's map lookup does.
  std::size_t at(const std::string& name) const {
    return static_cast<std::size_t>(gen_.var_indices().as_dict().at(Value(name)).as_int());
  }

  bool is_integer(std::size_t pos) const {
    return gen_.integrality && pos < gen_.integrality->size() && (*gen_.integrality)[pos] == 1;
  }

  // Declared (and tightened) bounds of a column, a side completed from the bounds recorded
  // for that column's own name; never a bound recorded for another element.
  std::array<Value, 2> bounds(std::size_t pos, const std::string& name) const {
    std::array<Value, 2> b = pos < gen_.bounds.size() ? gen_.bounds[pos] : std::array<Value, 2>{};
    for (Value& side : b)
      if (!side.is_number()) side = Value();
    if (b[0].is_none() && gen_._collected_lbs) b[0] = numeric(gen_._collected_lbs->as_dict().get(Value(name)));
    if (b[1].is_none() && gen_._collected_ubs) b[1] = numeric(gen_._collected_ubs->as_dict().get(Value(name)));
    return b;
  }

  std::array<Value, 2> bounds_of_key(const Value& key) const {
    if (key.is_integral()) {
      const auto pos = static_cast<std::size_t>(key.as_int());
      return bounds(pos, pos < width() ? host::str(gen_.var_names[pos]) : std::string());
    }
    if (!key.is_str()) return {};
    const auto pos = find(key.as_str());
    return pos ? bounds(*pos, key.as_str()) : std::array<Value, 2>{};
  }

  // An integer column whose values are all 0 or 1.
  bool is_binary(const std::string& name) const {
    const auto pos = find(name);
    if (!pos || !is_integer(*pos)) return false;
    const auto [lb, ub] = bounds(*pos, name);
    return lb.is_number() && lb.as_number() >= 0 && ub.is_number() && ub.as_number() <= 1;
  }

  // An integer column that cannot go below zero.
  bool is_nonnegative_integer(const std::string& name) const {
    const auto pos = find(name);
    if (!pos || !is_integer(*pos)) return false;
    const Value lb = bounds(*pos, name)[0];
    return lb.is_number() && lb.as_number() >= 0;
  }

  // Upper bound of the row's activity over the column bounds, nullopt when unbounded.
  std::optional<double> activity_max(const DenseRow& row) const {
    double total = 0.0;
    for (const auto& [col, v] : row.entries()) {
      if (std::fabs(v) <= kNegligible) continue;
      const auto b = bounds(col, col < width() ? host::str(gen_.var_names[col]) : std::string());
      const Value& side = v > 0 ? b[1] : b[0];
      if (!side.is_number()) return std::nullopt;
      total += v * side.as_number();
    }
    return total;
  }

  // A 0/1 column appended after all others.
  void register_binary(const std::string& name) { gen_._register_binary_column(name); }

  // Whether a name denotes data or a parameter rather than a decision variable.
  bool names_data(const std::string& name) const {
    if (gen_.data_dict.is_dict() && gen_.data_dict.as_dict().contains(Value(name))) return true;
    const Value decl = gen_._find_decl(Value(name));
    return decl.is_dict() && !tree::is_variable_declaration(decl);
  }

 private:
  static Value numeric(const Value& v) { return v.is_number() && std::isfinite(v.as_number()) ? v : Value(); }
  SciPyCSCCodeGenerator& gen_;
};

// The row of a linear form over the columns: keys are column names or positions.
DenseRow form_row(SciPyCSCCodeGenerator& gen, const CoefMap& coefs, double sign = 1.0) {
  DenseRow row(gen.var_names.size());
  for (const CoefMap::Entry& e : coefs) row.add(gen._coef_column(e.key), sign * e.coef);
  return row;
}

// Interval of a linear form over the column bounds the encodings here read (Columns::bounds);
// each side nullopt when unbounded. The inequality implication sizes its big-M from another
// reading of the same columns (_bounds_expr, which narrows declared bounds by collected ones).
DispatchFrame::Interval form_interval(SciPyCSCCodeGenerator& gen, const CoefMap& coefs, double constant) {
  const Columns cols(gen);
  return DispatchFrame::_form_interval(coefs, constant, [&cols](const Value& key) -> DispatchFrame::Interval {
    const auto [lb, ub] = cols.bounds_of_key(key);
    auto side = [](const Value& bound) { return bound.is_number() ? std::optional(bound.as_number()) : std::nullopt; };
    return {side(lb), side(ub)};
  });
}

// Whether the interval [lo, hi] of an antecedent form d alone decides "d op 0" (op one of
// "==", ">=", ">"): true or false for every value the columns can take, nullopt when the
// values decide. Ends within rounding noise of zero count as zero: a flag that only such
// noise could switch would separate its two cases by less than the solver can see.
std::optional<bool> antecedent_by_bounds(std::string_view op, std::optional<double> lo, std::optional<double> hi) {
  const double low = lo ? snap(*lo) : -HUGE_VAL;
  const double high = hi ? snap(*hi) : HUGE_VAL;
  if (op == "==") {
    if (low == 0.0 && high == 0.0) return true;
    if (low > 0.0 || high < 0.0) return false;
  } else if (op == ">=") {
    if (low >= 0.0) return true;
    if (high < 0.0) return false;
  } else {
    if (low > 0.0) return true;
    if (high <= 0.0) return false;
  }
  return std::nullopt;
}

// Calls `row` with a comparison operator, or for "==" with "<=" and then ">=": one row per
// direction of the comparison.
void for_each_direction(const std::string& op, const std::function<void(const std::string&)>& row) {
  if (op == "==") {
    row("<=");
    row(">=");
  } else {
    row(op);
  }
}

// Ties the 0/1 column `b` to "at least t of the 0/1 columns `counted` are 1" (1 <= t <= n):
// t b <= sum, so b = 1 needs t of them, and sum <= t - 1 + (n - t + 1) b, so t of them need
// b = 1.
void store_count_threshold_rows(BuildFrame& build, std::size_t width, std::size_t b,
                                const std::vector<std::size_t>& counted, double t) {
  const double n = static_cast<double>(counted.size());
  DenseRow reached(width);
  reached.add(b, t);
  for (std::size_t z : counted) reached.add(z, -1.0);
  build.store_ub_row(reached, 0.0);
  DenseRow unreached(width);
  for (std::size_t z : counted) unreached.add(z, 1.0);
  unreached.add(b, -(n - t + 1.0));
  build.store_ub_row(unreached, t - 1.0);
}

// A statement that no assignment can satisfy: the model is infeasible, as written. The
// warning names the statement by its line; the tree's own text would tell a user nothing more.
void store_contradiction(DispatchFrame& f) {
  warn_once(f.self, f.constr, [] { return std::string(constructs::kNeverHolds); });
  f.build.store_eq_row(DenseRow(f.self.var_names.size()), 1.0);
}

// Fixes the truth value `truth` as `truth op lit` demands: its 0/1 column (made by
// `column` only then) held by one row, nothing when the relation always holds, an infeasible
// row when it never does (the reads of the truth value checked in both). False when `lit`
// is no literal.
bool fix_truth_column(DispatchFrame& f, const Value& truth, const std::function<std::string()>& column,
                      const Value& op, const Value& lit) {
  const LiteralRelation relation = relation_to_literal(op, lit);
  switch (relation) {
    case LiteralRelation::NotLiteral:
      return false;
    case LiteralRelation::Always:
      logger().debug([&] { return "[DEBUG] Skipping tautological constraint: " + host::str(f.constr); });
      f.self._check_reads(truth, f.env);
      return true;
    case LiteralRelation::Never:
      f.self._check_reads(truth, f.env);
      store_contradiction(f);
      return true;
    case LiteralRelation::OnlyOne:
    case LiteralRelation::OnlyZero:
      break;
  }
  const std::string aux = column();
  const Columns cols(f.self);
  DenseRow row(cols.width());
  row.set(cols.at(aux), 1.0);
  f.build.append_eq_row(row, relation == LiteralRelation::OnlyOne ? 1.0 : 0.0);
  return true;
}

// An and/or/not compared with a literal by any relation but ==, or a not equal to a
// number: its reified column is fixed. (The other equalities have encodings of their own
// further down.) The stages below would read the connective as a number.
bool connective_fixed_by_literal(DispatchFrame& f) {
  const Value op = tree::Binary(f.constr).op();
  const bool negation = tree::has_kind(f.left, NodeKind::Not);
  if (!negation && !f.is_and_or(f.left)) return false;
  if (is_text(op, "==") && !(negation && tree::has_kind(f.right, NodeKind::Number))) return false;
  if (relation_to_literal(op, f.right) == LiteralRelation::NotLiteral) return false;
  return fix_truth_column(f, f.left, [&f] { return f.build._bool_expr_var(f.left, f.env); }, op, f.right);
}

}  // namespace

// ---- entry and cascade ----

namespace {

// Arithmetic that no encoding reads as a truth value: numbers, references, fields,
// + - * / and negation, in parentheses or not, with no part marked boolean.
bool is_plain_arithmetic(const Value& node) {
  if (!node.is_dict() || tree::Node(node).is_boolean_typed()) return false;
  const host::Dict& record = node.as_dict();
  // Parts are looked up in place: this runs over every side of every row.
  auto part_is_plain = [&](std::string_view key) {
    const Value* part = record.find(key);
    return part && is_plain_arithmetic(*part);
  };
  switch (tree::node_kind(node)) {
    case NodeKind::Number:
    case NodeKind::Name:
    case NodeKind::IndexedName:
    case NodeKind::FieldAccess:
      return true;
    case NodeKind::Uminus:
      return part_is_plain(tree::key::value);
    case NodeKind::ParenthesizedExpression:
      return part_is_plain(tree::key::expression);
    case NodeKind::Binop: {
      const Value* op = record.find(tree::key::op);
      return op && is_one_of(*op, {"+", "-", "*", "/"}) && part_is_plain(tree::key::left) &&
             part_is_plain(tree::key::right);
    }
    default:
      return false;
  }
}

}  // namespace

const BuildFrame::PlainVerdict& DispatchFrame::_plain_verdict() {
  const void* identity = constr.identity();
  for (const BuildFrame::PlainVerdict& verdict : build.plain_verdicts)
    if (verdict.statement.identity() == identity) return verdict;
  BuildFrame::PlainVerdict& slot = build.plain_verdicts[build.next_plain_verdict];
  build.next_plain_verdict = (build.next_plain_verdict + 1) % build.plain_verdicts.size();
  const bool plain = _reads_as_plain_comparison();
  slot = {constr, plain, plain && _bounds_a_variable()};
  return slot;
}

// Of a plain comparison: whether one side is a variable alone and the other a number, the
// only statement of that kind in which _guarded_prepass records anything.
bool DispatchFrame::_bounds_a_variable() const {
  const Value l = tree::Binary(constr).left();
  const Value r = tree::Binary(constr).right();
  return (_is_var(l) && _is_num(r)) || (_is_num(l) && _is_var(r));
}

// Each stage of the cascade tests the top of a side for a truth value, a sum, a boolean
// variable, a literal or a connective, and the == stages a variable alone on a side;
// parentheses at the top would be unwrapped into the record. None of these is plain, but
// for one: a boolean variable bounding, or bounded by, arithmetic that holds no truth value.
bool DispatchFrame::_reads_as_plain_comparison() const {
  if (!constr.is_dict() || !tree::has_kind(constr, NodeKind::Constraint)) return false;
  const Value op = tree::Binary(constr).op();
  if (!is_one_of(op, {"<=", ">=", "=="})) return false;
  const Value left = tree::Binary(constr).left();
  const Value right = tree::Binary(constr).right();
  const bool boolean_left = _is_boolean_var(left);
  if (!is_text(op, "==") && boolean_left != _is_boolean_var(right))
    return _holds_no_truth_value(boolean_left ? right : left);
  for (const Value& side : {left, right}) {
    if (!_is_plain_side(side)) return false;
    if (is_text(op, "==") && is_variable_reference(side)) return false;
  }
  return true;
}

// A side that no stage of the cascade reads at its top: plain arithmetic, neither in
// parentheses nor a boolean variable.
bool DispatchFrame::_is_plain_side(const Value& side) const {
  return is_plain_arithmetic(side) && !tree::has_kind(side, NodeKind::ParenthesizedExpression) &&
         !_is_boolean_var(side);
}

// Of the other side of `b <= side` or `b >= side` with b a boolean variable: whether the
// cascade finds no truth value in it, and so leaves the statement to the general row, which
// reads b as its 0/1 column. Arithmetic holds none, and a reference none where it names a
// decision variable that is no boolean (x[s][c] <= open[s]); a reference to data may hold
// one, which the relation of two truth values reads.
bool DispatchFrame::_holds_no_truth_value(const Value& side) const {
  if (!_is_plain_side(side)) return false;
  if (!is_variable_reference(side)) return true;
  const Value name = tree::reference_name(side);
  if (!name.is_str()) return false;
  const std::vector<Value> decls = self._find_decls(name);
  return std::any_of(decls.begin(), decls.end(),
                     [](const Value& decl) { return tree::is_variable_declaration(decl); });
}

void DispatchFrame::run() {
  DepthGuard depth;
  // A statement that is no record raises TypeError, as a read by key does.
  const NodeKind kind = tree::Node(constr).record_kind();
  if (kind == NodeKind::Constraint &&
      (_is_unbound_param_node(tree::Binary(constr).left()) || _is_unbound_param_node(tree::Binary(constr).right())))
    throw SemanticError(Value("Constraint references parameter with no data provided"));

  // Most rows of a large model are plain comparisons, which every encoding below would only
  // test and pass on: they go straight to the general row.
  const BuildFrame::PlainVerdict& verdict = _plain_verdict();
  const bool plain = verdict.plain;
  const bool bounds_a_variable = verdict.bounds_a_variable;
  if (!plain && _bool_tree_vs_literal()) return;
  logger().debug([&] { return "[SciPyCSCCodeGenerator] handle_constraint: " + host::str(constr); });
  if (!plain || bounds_a_variable) _guarded_prepass();
  if (plain) {
    _read_sides();
    // No side of a plain comparison is a sum at its top.
    _general_linear_row(false);
    return;
  }
  if (_implies_vs_literal()) return;

  switch (kind) {
    case NodeKind::ImplicationConstraint:
      _handle_implication();
      return;
    case NodeKind::Constraint:
      _handle_comparison();
      return;
    case NodeKind::ForallConstraint:
      _expand_forall();
      return;
    default:
      break;
  }
  const Value type = tree::Node(constr, tree::required).type();
  logger().debug([&] { return "Unsupported constraint type: " + host::str(type); });
  // A statement the generator cannot read must not vanish from the model.
  throw host::NotImplementedError("Constraint type '" + host::str(type) +
                                  "' is not supported by the SciPy code generator.");
}

// An and/or/not tree of variable tests compared with a literal: one reified column fixed
// by one row, or nothing when the relation always holds.
bool DispatchFrame::_bool_tree_vs_literal() {
  if (!tree::has_kind(constr, NodeKind::Constraint)) return false;
  const Value op = tree::Binary(constr).op();
  if (!is_one_of(op, {"==", ">=", "<=", "!="})) return false;
  const Value tree = tree::Binary(constr).left();
  if (!_is_bool_tree(tree)) return false;
  // Only a literal: a tree equal to another truth (`!c == (z <= x)`) is no test against 0,
  // and goes on to the comparison of two truths.
  const Value lit = tree::Binary(constr).right();
  if (!tree::has_kind(lit, NodeKind::Number) && !tree::has_kind(lit, NodeKind::BooleanLiteral)) return false;
  const std::string aux = build._bool_expr_var(tree, env);
  logger().debug([&] { return "[DEBUG] Created auxiliary " + aux + " for boolean expr: " + host::str(tree); });
  const std::string& o = op.as_str();
  if (_is_tautology_bool_aux(o, lit)) {
    logger().debug([&] { return "[DEBUG] Skipping tautological constraint: " + aux + " " + o + " " + host::str(lit); });
    return true;
  }
  const Columns cols(self);
  DenseRow row(cols.width());
  row.set(cols.at(aux), 1.0);
  if (o == "==") {
    const Value* v = lit.as_dict().find(tree::key::value);
    build.append_eq_row(row, v ? host::to_float(*v) : 0.0);
    return true;
  }
  if ((o == ">=" && is_number_node(lit, Value(1))) || (o == "!=" && is_number_node(lit, Value(0)))) {
    build.append_eq_row(row, 1.0);
    return true;
  }
  return false;
}

// Registers the exclusive-or column of a != between boolean expressions and records the
// bounds that a comparison of one variable with a number states. Never finishes the
// statement; a fault it meets is the statement's own, which no later stage would mend.
void DispatchFrame::_guarded_prepass() {
  if (!tree::has_kind(constr, NodeKind::Constraint)) return;
  const Value op = tree::Binary(constr).op();
  const Value l = tree::Binary(constr).left();
  const Value r = tree::Binary(constr).right();
  if (is_text(op, "!=") && is_bool_expr(l) && is_bool_expr(r)) build._bool_expr_var(constr, env);
  if (!is_one_of(op, {">=", "<=", "=="})) return;
  const std::string& o = op.as_str();
  bool lower = o != "<=", upper = o != ">=";
  Value var, num;
  if (_is_var(l) && _is_num(r)) {
    var = l;
    num = r;
  } else if (_is_num(l) && _is_var(r)) {
    var = r;
    num = l;
    std::swap(lower, upper);
  } else {
    return;
  }
  // Only the element's own column is recorded: a bound of x[1] says nothing about x[3].
  const Value symbol(_var_name(var));
  const double val = host::to_float(tree::Literal(num, tree::required).value());
  if (lower) _tighten_lower_bound(symbol, val);
  if (upper) _tighten_upper_bound(symbol, val);
}

// An implication expression compared with a literal, on either side and in parentheses or
// not: its reified column is fixed as the operator and the literal demand.
bool DispatchFrame::_implies_vs_literal() {
  if (!tree::has_kind(constr, NodeKind::Constraint)) return false;
  Value op = tree::Binary(constr).op();
  Value expr = unwrap_parens(tree::Binary(constr).left());
  Value lit = tree::Binary(constr).right();
  if (!tree::has_kind(expr, NodeKind::Implies)) {
    expr = unwrap_parens(tree::Binary(constr).right());
    lit = tree::Binary(constr).left();
    op = mirrored_op(op);
  }
  if (!tree::has_kind(expr, NodeKind::Implies)) return false;
  return fix_truth_column(*this, expr, [&] { return build._bool_expr_var(expr, env); }, op, lit);
}

// ---- implications ----

void DispatchFrame::_handle_implication() {
  const Value ant = tree::Implication(constr, tree::required).antecedent();
  const Value cons = tree::Implication(constr, tree::required).consequent();
  const auto [ant_u, cons_u] = _normalize_implication_nodes(ant, cons);
  const Value ant_var_node = _extract_var_eq_val(ant_u, Value(1));
  const Value ant_eq_zero = _extract_var_eq_val(ant_u, Value(0));
  if (!ant_eq_zero.is_none() && tree::has_kind(cons_u, NodeKind::Constraint) &&
      _implication_zero_forms(ant_eq_zero, cons_u))
    return;
  if (_implication_positive_form(ant_u, cons_u)) return;
  // The antecedent column can stand for its own truth only when it is a 0/1 column.
  if (ant_var_node.truthy() && Columns(self).is_binary(_var_name(ant_var_node))) {
    _implication_var_eq_one(ant_var_node, cons_u);
    return;
  }
  if (!tree::has_kind(ant_u, NodeKind::Constraint) || !tree::has_kind(cons_u, NodeKind::Constraint))
    throw SemanticError(Value("Implication antecedent must be boolean var == 1 or linear constraint"));
  const Value ant_op = tree::Binary(ant_u).op();
  if (!is_comparison_op(ant_op) || !is_comparison_op(tree::Binary(cons_u).op()))
    throw SemanticError(Value(with_hint("Unsupported implication comparison operator", Hint::Unsupported)));
  if (is_text(ant_op, "=="))
    _implication_equality(ant_u, cons_u);
  else
    _implication_inequality(ant_u, cons_u);
}

// x == 0 => y <= c and x == 0 => y == 0 as one row y - M x <= c. Exact only for a
// non-negative integer x (so that x == 0 is the antecedent and x >= 1 relaxes the row) and
// for y == 0 only when y cannot go below zero; other statements take the general path.
bool DispatchFrame::_implication_zero_forms(const Value& ant_var, const Value& cons) {
  const Value op_c = tree::Binary(cons).op();
  const Value lc = tree::Binary(cons).left();
  const Value rc = tree::Binary(cons).right();
  if (!is_one_of(op_c, {"<=", "=="}) || !_is_var(lc) || !_is_num(rc)) return false;
  const Value* rc_value = rc.as_dict().find(tree::key::value);
  const double c = rc_value ? host::to_float(*rc_value) : 0.0;
  const bool at_most = is_text(op_c, "<=");
  if (!at_most && !(std::fabs(c) < 1e-12)) return false;

  const Columns cols(self);
  const std::string ant_vname = _var_name(ant_var);
  const std::string cons_vname = _var_name(lc);
  const auto cons_pos = cols.find(cons_vname);
  if (!cols.is_nonnegative_integer(ant_vname) || !cons_pos) return false;
  const auto [lb, ub] = cols.bounds(*cons_pos, cons_vname);
  if (!at_most && !(lb.is_number() && lb.as_number() >= 0)) return false;

  const double rhs = at_most ? c : 0.0;
  double big_m = BIG_M_DEFAULT;
  if (ub.is_number()) {
    // The row must leave y free up to its bound once x >= 1: M >= ub(y) - c.
    big_m = std::max(ub.as_number() > 1.0 ? ub.as_number() : 1.0, ub.as_number() - rhs);
  } else {
    warn_once(self, constr, [&] {
      return "no upper bound for " + cons_vname + "; the implication uses big-M " + host::float_repr(big_m);
    });
  }
  DenseRow row(cols.width());
  row.add(*cons_pos, 1.0);
  row.add_big_m(cols.at(ant_vname), -big_m);
  build.append_ub_row(row, rhs);
  return true;
}

// x > 0 => y == 1 (y a 0/1 column) as x - M y <= 0; x >= 0 => y == 1 needs the boundary
// x = 0 too: x - (M + e) y <= -e, with e the step of x.
bool DispatchFrame::_implication_positive_form(const Value& ant, const Value& cons) {
  const Value x_node = _is_single_var_gt_zero(ant);
  const Value y_node = _is_var_eq_one(cons);
  if (x_node.is_none() || y_node.is_none()) return false;
  const Columns cols(self);
  const std::string x_name = _var_name(x_node);
  const std::string y_name = _var_name(y_node);
  const auto x_pos = cols.find(x_name);
  const auto y_pos = cols.find(y_name);
  if (!x_pos || !y_pos) throw SemanticError(Value("Implication variables not indexed properly"));
  if (!cols.is_binary(y_name)) return false;

  Value ub = self._collected_ubs ? self._collected_ubs->as_dict().get(Value(x_name)) : Value();
  if (!ub.is_number()) ub = cols.bounds(*x_pos, x_name)[1];
  double big_m = BIG_M_DEFAULT;
  if (ub.is_number()) {
    big_m = ub.as_number();
  } else {
    warn_once(self, constr, [&] {
      return "no upper bound for " + x_name + "; the implication uses big-M " + host::float_repr(big_m);
    });
  }
  DenseRow row(cols.width());
  row.add(*x_pos, 1.0);
  CoefMap x_alone;
  x_alone.set(Value(x_name), 1.0);
  const double step = self._separation_margin(x_alone, 0.0);
  if (is_text(tree::Binary(ant).op(), ">")) {
    self._warn_if_slipping_past(big_m, step);
    row.add_big_m(*y_pos, -big_m);
    build.append_ub_row(row, 0.0);
  } else {
    self._warn_if_slipping_past(big_m + step, step);
    row.add_big_m(*y_pos, -(big_m + step));
    build.append_ub_row(row, -step);
  }
  return true;
}

// b == 1 => consequent, b a 0/1 column: one row on b's column, no flag.
void DispatchFrame::_implication_var_eq_one(const Value& ant_var_node, const Value& cons_simple) {
  const std::string ant_name = _var_name(ant_var_node);
  if (!tree::has_kind(cons_simple, NodeKind::Constraint))
    throw SemanticError(Value("Implication consequent must be a constraint"));
  const Value op_c = tree::Binary(cons_simple).op();
  const Value lc = tree::Binary(cons_simple).left();
  const Value rc = tree::Binary(cons_simple).right();
  const Value cons_var_one = _extract_var_eq_val(cons_simple, Value(1));
  const Value cons_var_zero = _extract_var_eq_val(cons_simple, Value(0));
  const bool forces_one =
      cons_var_one.truthy() || (is_one_of(op_c, {">=", "=="}) && _is_var(lc) && is_number_node(rc, Value(1)));
  const bool forces_zero =
      !forces_one &&
      (cons_var_zero.truthy() || (is_one_of(op_c, {"<=", "=="}) && _is_var(lc) && is_number_node(rc, Value(0))));
  const Columns cols(self);

  if (forces_one || forces_zero) {
    const Value& vnode =
        forces_one ? (cons_var_one.truthy() ? cons_var_one : lc) : (cons_var_zero.truthy() ? cons_var_zero : lc);
    const std::string bname = _var_name(vnode);
    // b - c <= 0 and b + c <= 1 read c as a 0/1 value; any other column takes the linear
    // form below.
    if (cols.is_binary(bname)) {
      DenseRow row(cols.width());
      row.add(cols.at(ant_name), 1.0);
      row.add(cols.at(bname), forces_one ? -1.0 : 1.0);
      build.store_ub_row(row, forces_one ? 0.0 : 1.0);
      return;
    }
  }
  if (!is_comparison_op(op_c))
    throw SemanticError(Value(with_hint("Unsupported implication consequent form", Hint::Unsupported)));

  const LinearForm lhs = self._accumulate_sum_to_dict(lc, env, Value(1));
  const LinearForm rhs = self._accumulate_sum_to_dict(rc, env, Value(1));
  const CoefMap row_coef = coef_difference(lhs.coefs, rhs.coefs);
  const double rhs_value = difference(rhs.constant, lhs.constant);
  // One row per direction (two for ==): the direction's row plus M b, relaxed by M when b = 0.
  auto relaxed_row = [&](const std::string& op) {
    DenseRow row = form_row(self, row_coef);
    auto [adjusted_op, adjusted_rhs] =
        SciPyCSCCodeGenerator::_strict_as_non_strict(op, rhs_value, self._value_step(row));
    if (adjusted_op == ">=") {
      row = negated(row);
      adjusted_rhs = -adjusted_rhs;
    }
    // With b = 0 the row must hold for every value the columns can take, and no more: a
    // larger big-M would only let the solver's tolerances slip the row where b = 1.
    double big_m = BIG_M_DEFAULT;
    if (const auto top = cols.activity_max(row)) {
      big_m = std::max(0.0, *top - adjusted_rhs);
    } else {
      warn_once(self, constr, [&] {
        return "unbounded consequent of an implication; it is relaxed by big-M " + host::float_repr(big_m);
      });
    }
    // A strict consequent holds by the distance it was moved.
    if (adjusted_op != op) self._warn_if_slipping_past(big_m, std::fabs(adjusted_rhs - rhs_value));
    row.add_big_m(cols.at(ant_name), big_m);
    build.store_ub_row(row, adjusted_rhs + big_m);
  };
  for_each_direction(op_c.as_str(), relaxed_row);
}

// d == 0 => consequent, d the antecedent difference. A flag f with f = 1 exactly when
// d = 0 enforces the consequent; f = 0 must then force d != 0, which one flag cannot
// express when d can take both signs: a side binary g picks d >= e or d <= -e.
void DispatchFrame::_implication_equality(const Value& ant_c, const Value& cons_c) {
  const LinearForm d = _diff_eq(tree::Binary(ant_c).left(), tree::Binary(ant_c).right());
  const double k = number(d.constant);
  const auto [dmin, dmax] = form_interval(self, d.coefs, k);
  if (_implication_decided(antecedent_by_bounds("==", dmin, dmax), cons_c)) return;
  const bool bounded = dmin && dmax;
  const double big_m = bounded ? std::max({std::fabs(*dmin), std::fabs(*dmax), 1.0}) : 1e6;
  if (!bounded) warn_once(self, constr, [&] { return "unbounded antecedent of an implication; it uses big-M 1000000.0"; });

  const std::string flag = _new_implication_flag();
  const CoefMap neg = negated(d.coefs);
  _add_row(d.coefs, big_m, big_m - k);
  _add_row(neg, big_m, big_m + k);

  const double step = self._separation_margin(d.coefs, k);
  const double m2 = big_m + step;
  self._warn_if_slipping_past(m2, step);
  if (bounded && *dmin >= 0) {
    _add_row(neg, -m2, -step + k);
  } else if (bounded && *dmax <= 0) {
    _add_row(d.coefs, -m2, -step - k);
  } else {
    const Value side(self._ensure_aux_binary(flag + "_side"));
    CoefMap up = neg;
    up.set(side, m2);
    _add_row(up, -m2, m2 - step + k, side);
    CoefMap down = d.coefs;
    down.set(side, -m2);
    _add_row(down, -m2, -step - k, side);
  }

  const Columns cols(self);
  // One row per direction of the consequent (two for ==), each enforced when f = 1.
  auto consequent_row = [&](const std::string& op) {
    const LinearForm cdiff = _emit_consequent_imp(cons_c, op);
    const double c_const = number(cdiff.constant);
    double m_c = 0.0;
    bool feasible = true;
    for (const CoefMap::Entry& e : cdiff.coefs) {
      const auto [lb, ub] = cols.bounds_of_key(e.key);
      if (!lb.is_number() || !ub.is_number()) {
        feasible = false;
        break;
      }
      m_c = std::max({m_c, std::fabs(e.coef * lb.as_number()), std::fabs(e.coef * ub.as_number())});
    }
    if (!feasible) m_c = BIG_M_DEFAULT;
    // With f = 0 the row must hold for every value of the consequent difference.
    if (const auto top = form_interval(self, cdiff.coefs, c_const).second) {
      m_c = std::max(m_c, *top);
    } else {
      warn_once(self, constr, [&] { return "unbounded consequent of an implication; it uses big-M 1000000.0"; });
    }
    DenseRow row(cols.width());
    for (const CoefMap::Entry& e : cdiff.coefs) row.add(cols.at(e.key.as_str()), e.coef);
    row.add_big_m(cols.at(flag), m_c);
    build.append_ub_row(row, m_c - c_const);
  };
  for_each_direction(tree::Binary(cons_c).op().as_str(), consequent_row);
}

// An inequality antecedent D >= 0 (or > 0) with flag f: f = 1 forces D >= 0, f = 0 forces
// D <= 0 for a strict antecedent and D <= -e for a non-strict one (so that the boundary
// D = 0 enforces the consequent too); f = 1 forces the consequent.
void DispatchFrame::_implication_inequality(const Value& ant_c, const Value& cons_c) {
  const std::string ant_op = tree::Binary(ant_c).op().as_str();
  LinearForm d;
  if (ant_op == ">=" || ant_op == ">")
    d = _diff_imp(tree::Binary(ant_c).left(), tree::Binary(ant_c).right());
  else if (ant_op == "<=" || ant_op == "<")
    d = _diff_imp(tree::Binary(ant_c).right(), tree::Binary(ant_c).left());
  else
    throw SemanticError(Value(with_hint("Unsupported antecedent operator", Hint::Unsupported)));

  const auto [l_lo, l_hi] = _bounds_expr(tree::Binary(ant_c).left());
  const auto [r_lo, r_hi] = _bounds_expr(tree::Binary(ant_c).right());
  // Each end of the antecedent difference from the sides' bounds it needs: one end may
  // decide the antecedent, or size its row, while the other is unknown.
  const auto difference_of = [](const Value& a, const Value& b) -> std::optional<double> {
    if (!a.is_number() || !b.is_number()) return std::nullopt;
    return a.as_number() - b.as_number();
  };
  const bool at_least = ant_op == ">=" || ant_op == ">";
  const std::optional<double> dmin = at_least ? difference_of(l_lo, r_hi) : difference_of(r_lo, l_hi);
  const std::optional<double> dmax = at_least ? difference_of(l_hi, r_lo) : difference_of(r_hi, l_lo);
  if (_implication_decided(antecedent_by_bounds(ant_op == ">" || ant_op == "<" ? ">" : ">=", dmin, dmax), cons_c))
    return;
  if (!dmin || !dmax)
    warn_once(self, constr, [&] { return "unbounded antecedent of an implication; it uses big-M 1000000.0"; });

  _new_implication_flag();
  const double m1 = std::max(-(dmin ? *dmin : -1e6), 0.0);
  const double u_a = dmax ? *dmax : 1e6;
  const double k_a = number(d.constant);
  _add_le(negated(d.coefs), m1, std::fabs(k_a) > kNegligible ? m1 + k_a : m1);
  const double step = self._separation_margin(d.coefs, k_a);
  if (ant_op == ">" || ant_op == "<") {
    self._warn_if_slipping_past(u_a, step);
    _add_le(d.coefs, -u_a, -k_a);
  } else {
    self._warn_if_slipping_past(u_a + step, step);
    _add_le(d.coefs, -(u_a + step), -k_a - step);
  }

  const auto [cl_lo, cl_hi] = _bounds_expr(tree::Binary(cons_c).left());
  const auto [cr_lo, cr_hi] = _bounds_expr(tree::Binary(cons_c).right());
  const bool consequent_bounded = cl_lo.is_number() && cl_hi.is_number() && cr_lo.is_number() && cr_hi.is_number();
  // How far left may exceed right, and right left, over the bounds of the two sides.
  const double left_over = consequent_bounded ? cl_hi.as_number() - cr_lo.as_number() : 0.0;
  const double right_over = consequent_bounded ? cr_hi.as_number() - cl_lo.as_number() : 0.0;
  // One row per direction of the consequent (two for ==), each enforced when f = 1.
  auto consequent_row = [&](const std::string& op) {
    const LinearForm cdiff = _emit_consequent_imp(cons_c, op);
    const double c_const = number(cdiff.constant);
    // How far a strict consequent was moved to hold strictly.
    const double shift = c_const - number(_emit_consequent_eq(cons_c, op).constant);
    double m_c = 1e6;
    if (consequent_bounded) {
      const bool at_most = op == "<=" || op == "<";
      // The bound must cover the strictness shift too, or f = 0 would cut the shift off.
      m_c = (at_most ? left_over : right_over) + shift;
      if (shift != 0.0) self._warn_if_slipping_past(m_c, std::fabs(shift));
    } else {
      warn_once(self, constr, [&] { return "unbounded consequent of an implication; it uses big-M 1000000.0"; });
    }
    _add_le(cdiff.coefs, m_c, m_c - c_const);
  };
  for_each_direction(tree::Binary(cons_c).op().as_str(), consequent_row);
}

bool DispatchFrame::_implication_decided(std::optional<bool> antecedent, const Value& cons_c) {
  if (!antecedent) return false;
  if (*antecedent)
    build.handle_constraint(cons_c, env);
  else
    self._check_reads(cons_c, env);
  return true;
}

std::string DispatchFrame::_new_implication_flag() {
  if (!self._impl_counter) self._impl_counter = 0;
  Columns cols(self);
  // A column of the same name keeps its place; the flag takes the next number.
  do {
    flag_name = "implication_flag_c" + std::to_string(*self._impl_counter);
    ++*self._impl_counter;
  } while (cols.find(flag_name));
  cols.register_binary(flag_name);
  return flag_name;
}

// ---- comparison statements ----

void DispatchFrame::_read_sides() {
  left = tree::Binary(constr, tree::required).left();
  right = tree::Binary(constr, tree::required).right();
  op_sym_top = tree::Binary(constr).op();
}

void DispatchFrame::_handle_comparison() {
  _read_sides();
  if (_weighted_bool_sum_stage()) return;
  _count_with_indicators();
  _bool_tied_to_count_early();
  while (tree::has_kind(left, NodeKind::ParenthesizedExpression) && tree::Parenthesized(left).inner().is_dict()) {
    left = tree::Parenthesized(left).inner();
    tree::Binary(constr).set_left(left);
  }
  if (connective_fixed_by_literal(*this)) return;
  if (_not_equal_and_negations()) return;
  if (_zero_one_equal_to_bool()) return;
  if (_bool_trees_and_relations()) return;
  if (_late_sums()) return;
  if (_and_or_fixed_to_literal()) return;
  if (_and_or_over_comparisons()) return;
  if (_truth_values_related()) return;
  _general_linear_row();
}

namespace {

// One sum term (or forall instance) per kept combination of the node's iterators, in order,
// each range read under the values bound before it. A filter that cannot be evaluated is a
// fault of the statement: keeping or dropping its combination would both guess.
void for_each_sum_term(DispatchFrame& f, const Value& sum_node, const std::function<void(const EvalEnv&)>& fn) {
  const Value filter = tree::Aggregate(sum_node).filter();
  f.self._for_each_iteration(iterators_of(sum_node), f.env, [&](const EvalEnv& env2, const Items&) {
    if (!filter.is_none() && !f.self._filter_holds(filter, env2)) return;
    fn(env2);
  });
}

// Sum of weight times boolean term compared with r: one row over the terms' 0/1 columns.
void emit_weighted_bool_sum(DispatchFrame& f, const Value& sum_node, const Value& weight_node, const Value& bool_node,
                            const std::string& op, double r) {
  std::vector<std::pair<std::size_t, double>> terms;
  for_each_sum_term(f, sum_node, [&](const EvalEnv& env2) {
    const LinearForm w = f.self._eval_expr(weight_node, env2);
    if (!w.coefs.empty() || w.constant.is_str() || w.constant.is_tuple())
      throw SemanticError(Value("Weighted boolean sums require numeric weights"));
    const double weight = host::to_float(w.constant);
    const std::string z = f.build._bool_expr_var(bool_node, env2);
    terms.emplace_back(Columns(f.self).at(z), weight);
  });
  const Columns cols(f.self);
  DenseRow row(cols.width());
  for (const auto& [col, w] : terms) row.add(col, w);
  // A sum on a lattice is strict by the lattice; otherwise by CONTINUOUS_SEPARATION (a shift
  // at the solver's tolerances would make > behave as >=).
  r = SciPyCSCCodeGenerator::_strict_as_non_strict(op, r, f.self._value_step(row)).second;
  if (op == ">=" || op == ">")
    f.build.store_ub_row(negated(row), -r);
  else if (op == "==")
    f.build.store_eq_row(row, r);
  else
    f.build.store_ub_row(row, r);
}

// Indicator columns z with z = 1 forcing the comparison and the comparison's failure
// forcing z = 0, one per kept term. They may err only at the comparison's boundary, where
// the later truth-column encoding of the same count decides.
std::vector<std::size_t> comparison_indicators(DispatchFrame& f, const Value& sum_node, const Value& inner_cmp) {
  std::vector<std::size_t> z_indices;
  for_each_sum_term(f, sum_node, [&](const EvalEnv& env2) {
    const Value comp = Value::dict({{"type", "binop"},
                                    {"op", tree::Binary(inner_cmp).op()},
                                    {"left", tree::Binary(inner_cmp).left()},
                                    {"right", tree::Binary(inner_cmp).right()},
                                    {"sem_type", "boolean"}});
    const std::string z_name = f.self._ensure_aux_binary("cmp_sum");
    const std::size_t z = Columns(f.self).at(z_name);
    z_indices.push_back(z);
    const double big_m = f.self._big_m_for_comparison(comp, env2);
    // A side that is a truth value ((z[i] >= 1) == 1) is its 0/1 column, as big-M read it.
    const LinearForm lhs = f.self._eval_number(tree::Binary(comp).left(), env2);
    const Value rnode = tree::Binary(comp).right();
    LinearForm rhs;
    if (rnode.is_dict())
      rhs = f.self._eval_number(rnode, env2);
    else
      rhs.constant = rnode.is_number() ? rnode : Value(0.0);
    const CoefMap diff = coef_difference(lhs.coefs, rhs.coefs);
    const double k = difference(lhs.constant, rhs.constant);
    const std::string op = tree::Binary(comp).op().as_str();
    // s = 1 reads the comparison as left - right >= 0, s = -1 as right - left >= 0.
    auto indicator_rows = [&](double s) {
      DenseRow holds = form_row(f.self, diff, -s);
      holds.add_big_m(z, big_m);
      f.build.store_ub_row(holds, big_m + s * k);
      DenseRow fails = form_row(f.self, diff, s);
      fails.add_big_m(z, -big_m);
      f.build.store_ub_row(fails, -s * k);
    };
    if (op == ">=" || op == ">") {
      indicator_rows(1.0);
    } else if (op == "<=" || op == "<") {
      indicator_rows(-1.0);
    } else {
      DenseRow at_most = form_row(f.self, diff, 1.0);
      at_most.add_big_m(z, big_m);
      f.build.store_ub_row(at_most, big_m - k);
      DenseRow at_least = form_row(f.self, diff, -1.0);
      at_least.add_big_m(z, big_m);
      f.build.store_ub_row(at_least, big_m + k);
    }
  });
  return z_indices;
}

}  // namespace

// sum(w * boolexpr) op constant, first attempt: finishes the statement.
bool DispatchFrame::_weighted_bool_sum_stage() {
  const auto weighted = _weighted_bool_sum_early(left);
  if (!weighted) return false;
  if (!is_comparison_op(op_sym_top)) return false;
  const LinearForm rhs = self._eval_expr(right, env);
  if (!rhs.coefs.empty()) return false;
  const auto& [sum_node, weight_node, bool_node] = *weighted;
  emit_weighted_bool_sum(*this, sum_node, weight_node, bool_node, op_sym_top.as_str(), host::to_float(rhs.constant));
  return true;
}

// sum(comparison) >= k or == k: indicator columns and a count row. Passes the statement
// on: the truth-column encoding later in the cascade takes it again.
void DispatchFrame::_count_with_indicators() {
  const auto [is_sum, inner_cmp, k_val] =
      _detect_sum_of_comparisons(left, right, op_sym_top.is_str() ? op_sym_top.as_str() : std::string());
  if (!is_sum) return;
  const std::vector<std::size_t> z = comparison_indicators(*this, _unwrap_paren(left), inner_cmp);
  DenseRow row(self.var_names.size());
  if (is_text(op_sym_top, ">=")) {
    for (std::size_t zi : z) row.add(zi, -1.0);
    build.store_ub_row(row, -number(k_val));
  } else {
    for (std::size_t zi : z) row.add(zi, 1.0);
    build.store_eq_row(row, number(k_val));
  }
}

// name == (sum(comparison) >= k): indicators and two rows tying the name to the count.
// Passes the statement on. A name that is no 0/1 column, or that names data, is left to
// the later encoding of the same shape, which handles both exactly.
void DispatchFrame::_bool_tied_to_count_early() {
  if (!is_text(op_sym_top, "==") || !tree::has_kind(left, NodeKind::Name)) return;
  const Value r_un = _unwrap_paren(right);
  if (!tree::has_kind(r_un, NodeKind::Binop) || !is_one_of(tree::Binary(r_un).op(), {">=", ">"})) return;
  const Value sum_side = _unwrap_paren(tree::Binary(r_un).left());
  const Value k_node = tree::Binary(r_un).right();
  if (!tree::has_kind(sum_side, NodeKind::Sum) || !tree::has_kind(k_node, NodeKind::Number)) return;
  const Value inner = _unwrap_paren(tree::Aggregate(sum_side).body());
  if (!_is_simple_comparison(inner)) return;
  const double t = count_threshold(tree::Literal(k_node).value(), is_text(tree::Binary(r_un).op(), ">"));

  Columns cols(self);
  const std::string b_var = host::str(tree::Name(left, tree::required).name());
  const bool exists = cols.find(b_var).has_value();
  if (exists ? !cols.is_binary(b_var) : cols.names_data(b_var)) return;

  const std::vector<std::size_t> z = comparison_indicators(*this, sum_side, inner);
  if (!exists) self._ensure_aux_binary(b_var);
  store_count_threshold_rows(build, cols.width(), cols.at(b_var), z, t);
}

// != encodings, comparisons compared with true or false, negated comparisons.
bool DispatchFrame::_not_equal_and_negations() {
  const tree::Binary record(constr);
  while (tree::has_kind(right, NodeKind::ParenthesizedExpression) && tree::Parenthesized(right).inner().is_dict()) {
    right = tree::Parenthesized(right).inner();
    record.set_right(right);
  }
  auto reread = [&] {
    left = tree::Binary(constr, tree::required).left();
    right = tree::Binary(constr, tree::required).right();
    op_sym_top = tree::Binary(constr).op();
  };
  auto is_linear_boolean_binop = [](const Value& n) {
    return tree::has_kind(n, NodeKind::Binop) && tree::Node(n).is_boolean_typed() &&
           is_one_of(tree::Binary(n).op(), {"<=", ">=", "==", "!="});
  };
  if (is_text(op_sym_top, "==") && is_boolean_literal(right, true) && is_linear_boolean_binop(left)) {
    const tree::Binary cmp(left, tree::required);
    record.set_op(cmp.op());
    record.set_left(cmp.left());
    record.set_right(cmp.right());
    reread();
  }
  if (is_text(op_sym_top, "==") && is_boolean_literal(right, false) && is_linear_boolean_binop(left)) {
    const tree::Binary cmp(left, tree::required);
    const Value wrapped = constraint_node(cmp.op(), cmp.left(), cmp.right());
    record.set_left(Value::dict({{"type", "not"}, {"value", wrapped}, {"sem_type", "boolean"}}));
    record.set_right(boolean_literal(true));
    reread();
  }
  if (is_text(op_sym_top, "!=")) {
    _encode_not_equal();
    return true;
  }
  if (is_text(op_sym_top, "==") && tree::has_kind(left, NodeKind::Not) &&
      tree::has_kind(right, NodeKind::BooleanLiteral)) {
    _rewrite_negation();
    return true;
  }
  return false;
}

void DispatchFrame::_encode_not_equal() {
  const bool left_bool = _is_boolean_var(left);
  const bool right_bool = _is_boolean_var(right);
  const Items zero_one{Value(0), Value(1)};
  const Columns cols(self);
  DenseRow row(cols.width());
  if (left_bool && right_bool) {
    // Added, not set: x != x then reads 2x = 1, which no 0/1 value satisfies.
    row.add(cols.at(_var_name(left)), 1.0);
    row.add(cols.at(_var_name(right)), 1.0);
    build.store_eq_row(row, 1.0);
    self._add_code_line("# encoded != (boolean xor)");
    return;
  }
  if ((left_bool && _is_number_literal(right, zero_one)) || (right_bool && _is_number_literal(left, zero_one))) {
    const Value& var_node = left_bool ? left : right;
    const Value& lit_node = left_bool ? right : left;
    row.set(cols.at(_var_name(var_node)), 1.0);
    build.store_eq_row(row, 1.0 - number(tree::Literal(lit_node).value()));
    self._add_code_line("# encoded != (boolean var vs literal)");
    return;
  }
  if (_truth_values_related()) return;
  const Value cmp_bin =
      Value::dict({{"type", "binop"}, {"op", "!="}, {"left", left}, {"right", right}, {"sem_type", "boolean"}});
  const std::string bvar = build._comparison_truth_var(cmp_bin, env);
  DenseRow forced(cols.width());
  forced.set(cols.at(bvar), 1.0);
  build.store_eq_row(forced, 1.0);
  self._add_code_line("# encoded != via truth var fallback");
}

// not(X) == literal: re-dispatched as the opposite comparison. The opposite of an
// inequality is written strict (not(a <= b) is a > b), so the general row applies the
// rounding that integer rows need.
void DispatchFrame::_rewrite_negation() {
  Value inner = tree::Unary(left).operand();
  while (tree::has_kind(inner, NodeKind::ParenthesizedExpression)) inner = tree::Parenthesized(inner).inner();
  if (!tree::Literal(right).value().truthy()) {
    build.handle_constraint(constraint_node("==", inner, boolean_literal(true)), env);
    return;
  }
  const Value op_in = entry(inner, tree::key::op);
  if (tree::has_kind(inner, NodeKind::Constraint) && is_one_of(op_in, {"<=", ">=", "==", "!="})) {
    if (is_text(op_in, "==")) self._add_code_line("# encoded != (NOT of ==)");
    const tree::Binary comparison(inner);
    build.handle_constraint(constraint_node(opposite_comparison_op(op_in), comparison.left(), comparison.right()), env);
    return;
  }
  build.handle_constraint(constraint_node("==", inner, boolean_literal(false)), env);
}

// A 0/1 column equal to a boolean expression; a declared boolean equal to a threshold on a
// sum of 0/1 names.
bool DispatchFrame::_zero_one_equal_to_bool() {
  const Columns cols(self);
  auto tie = [&](const std::string& var, const std::string& expr_var) {
    if (expr_var == var) return;
    DenseRow row(cols.width());
    row.add(cols.at(var), 1.0);
    row.add(cols.at(expr_var), -1.0);
    build.store_eq_row(row, 0.0);
  };
  if (is_text(op_sym_top, "==") && left.is_dict() && right.is_dict()) {
    if (_is_decl_bool_var(left)) {
      if (const auto expr_var = _try_expr(right)) {
        tie(_var_name(left), *expr_var);
        return true;
      }
    }
    if (_is_decl_bool_var(right)) {
      if (const auto expr_var = _try_expr(left)) {
        tie(_var_name(right), *expr_var);
        return true;
      }
    }
  }

  if (!is_text(tree::Binary(constr).op(), "==")) return false;
  auto is_at_least = [](const Value& n) {
    return tree::has_kind(n, NodeKind::Constraint) && is_text(tree::Binary(n).op(), ">=");
  };
  const bool var_left = _is_boolean_var(left) && is_at_least(right);
  if (!var_left && !(_is_boolean_var(right) && is_at_least(left))) return false;
  const Value& bool_side = var_left ? left : right;
  const Value& ineq = var_left ? right : left;
  const Value ineq_r = tree::Binary(ineq).right();
  if (!tree::has_kind(ineq_r, NodeKind::Number)) return false;
  const auto collected = _collect_sum(tree::Binary(ineq).left());
  if (!collected) return false;
  const auto& [names, c_off] = *collected;
  // The rows count each name once and read it as a 0/1 value; a repeated name or a column
  // that is not 0/1 leaves the statement to the later stages.
  std::size_t occurrences = 0;
  std::function<void(const Value&)> count_names = [&](const Value& n) {
    if (tree::has_kind(n, NodeKind::Name)) ++occurrences;
    if (tree::has_kind(n, NodeKind::Binop)) {
      count_names(tree::Binary(n).left());
      count_names(tree::Binary(n).right());
    }
  };
  count_names(tree::Binary(ineq).left());
  if (occurrences != names.size()) return false;
  for (const std::string& name : names)
    if (!cols.is_binary(name)) return false;

  // The count is an integer: reaching k_adj means reaching its ceiling.
  const double k_adj = std::ceil(snap(number(tree::Literal(ineq_r).value()) - number(c_off)));
  const double n = static_cast<double>(names.size());
  const std::size_t b = cols.at(_var_name(bool_side));
  DenseRow row(cols.width());
  if (k_adj <= 0 || k_adj > n) {
    row.add(b, 1.0);
    build.store_eq_row(row, k_adj <= 0 ? 1.0 : 0.0);
    return true;
  }
  std::vector<std::size_t> counted;
  for (const std::string& name : names) counted.push_back(cols.at(name));
  store_count_threshold_rows(build, cols.width(), b, counted, k_adj);
  return true;
}

// A boolean tree compared with 0/1 in either order; a declared boolean related to a
// boolean expression by ==, <= or >=.
bool DispatchFrame::_bool_trees_and_relations() {
  const Value op_sym = tree::Binary(constr).op();
  auto is_lit01 = [](const Value& n) { return _is_bool_literal(n) || _is_number_01(n); };
  if (is_one_of(op_sym, {"==", "<=", ">="}) &&
      ((_is_bool_tree(left) && is_lit01(right)) || (_is_bool_tree(right) && is_lit01(left)))) {
    std::string op = op_sym.as_str();
    if (_is_bool_tree(right)) {
      std::swap(left, right);
      op = mirrored_op(op_sym).as_str();
    }
    const Value literal = tree::Literal(right).value();
    const int target = _is_bool_literal(right) ? (literal.truthy() ? 1 : 0) : static_cast<int>(host::to_int(literal));
    const bool and_or = tree::is_any(tree::node_kind(left), {NodeKind::And, NodeKind::Or});
    std::optional<int> enforce;
    if (op == "==" && !and_or) enforce = target;
    if (op == ">=" && target == 1) enforce = 1;
    if (op == "<=" && target == 0) enforce = 0;
    if (enforce) {
      const std::string zvar = build._bool_expr_var(left, env);
      const Columns cols(self);
      DenseRow row(cols.width());
      row.set(cols.at(zvar), 1.0);
      build.store_eq_row(row, static_cast<double>(*enforce));
      return true;
    }
    // The relation always holds (tree >= 0, tree <= 1): no row, but the tree's reads stand.
    if (!(op == "==" && and_or)) {
      self._check_reads(left, env);
      return true;
    }
  }

  if (!is_one_of(tree::Binary(constr).op(), {"==", "<=", ">="})) return false;
  const bool left_is_bool = _is_boolean_var(left);
  const bool right_is_bool = _is_boolean_var(right);
  rel_op = tree::Binary(constr).op().as_str();
  if (left_is_bool == right_is_bool) return false;
  const Value& var = left_is_bool ? left : right;
  const Value& expr = left_is_bool ? right : left;
  // A number on the other side (x[s][c] <= open[s]) is left to the general row.
  const std::optional<std::string> expr_var = build._truth_column_if_any(_unwrap_paren(expr), env);
  if (!expr_var) return false;
  const std::string vname = _var_name(var);
  if (*expr_var != vname) {
    const std::string target =
        left_is_bool ? _emit_bool_relation(vname, *expr_var) : _emit_bool_relation(*expr_var, vname);
    if (target == "eq")
      ++build.eq_row_idx;
    else
      ++build.ub_row_idx;
  }
  return true;
}

// Operands without parentheses; weighted boolean sums, counts of comparisons and a variable
// equal to a count threshold against numbers.
bool DispatchFrame::_late_sums() {
  left = _unwrap(left);
  right = _unwrap(right);
  const Value op = tree::Binary(constr).op();
  const auto weighted = _weighted_bool_sum(left);
  if (is_comparison_op(op) && weighted && tree::has_kind(right, NodeKind::Number)) {
    const auto& [sum_node, weight_node, bool_node] = *weighted;
    emit_weighted_bool_sum(*this, sum_node, weight_node, bool_node, op.as_str(),
                           host::to_float(tree::Literal(right).value()));
    return true;
  }

  const Columns cols(self);
  auto truth_columns = [&](const Value& sum_node) {
    const Value comp = _unwrap(tree::Aggregate(sum_node).body());
    std::vector<std::string> z_vars;
    for_each_sum_term(*this, sum_node,
                      [&](const EvalEnv& env2) { z_vars.push_back(build._bool_expr_var(comp, env2)); });
    return z_vars;
  };

  if (is_comparison_op(op) && _sum_of_comparisons(left) && tree::has_kind(right, NodeKind::Number)) {
    const std::string& o = op.as_str();
    // The count is an integer: "> k" is ">= floor(k) + 1", "< k" is "<= ceil(k) - 1".
    const double k = SciPyCSCCodeGenerator::_strict_as_non_strict(o, number(tree::Literal(right).value()), 1.0).second;
    const std::vector<std::string> z_vars = truth_columns(left);
    DenseRow row(cols.width());
    const double coef = (o == ">=" || o == ">") ? -1.0 : 1.0;
    for (const std::string& z : z_vars) row.add(cols.at(z), coef);
    if (o == "==")
      build.store_eq_row(row, k);
    else
      build.store_ub_row(row, coef * k);
    return true;
  }

  if (!is_text(op, "==")) return false;
  if (!is_variable_reference(left) && !is_variable_reference(right)) return false;
  if (is_variable_reference(right)) std::swap(left, right);
  const Value bool_var = left;
  const Value cmp_expr = _unwrap(right);
  if (!tree::has_kind(cmp_expr, NodeKind::Binop) || !is_one_of(tree::Binary(cmp_expr).op(), {">=", ">"}) ||
      !_sum_of_comparisons(tree::Binary(cmp_expr).left()) ||
      !tree::has_kind(tree::Binary(cmp_expr).right(), NodeKind::Number))
    return false;
  const double t =
      count_threshold(tree::Literal(tree::Binary(cmp_expr).right()).value(), is_text(tree::Binary(cmp_expr).op(), ">"));
  const std::vector<std::string> z_vars = truth_columns(tree::Binary(cmp_expr).left());

  Columns writable(self);
  const std::string b_vname = _var_name(bool_var);
  std::string indicator = b_vname;
  auto fix = [&](const std::string& col, const std::string& other, double value) {
    DenseRow row(writable.width());
    row.add(writable.at(col), 1.0);
    if (!other.empty()) row.add(writable.at(other), -1.0);
    build.store_eq_row(row, value);
  };
  if (!writable.find(b_vname)) {
    if (writable.names_data(b_vname)) {
      // A data value stands for a fixed truth value: the count must match it.
      const Value v = self._eval_expr(bool_var, env).constant;
      indicator = self._ensure_aux_binary("cmp_sum");
      if (v == Value(1) || v == Value(0)) {
        fix(indicator, std::string(), v == Value(1) ? 1.0 : 0.0);
      } else {
        store_contradiction(*this);
      }
    } else {
      writable.register_binary(b_vname);
    }
  } else if (!writable.is_binary(b_vname)) {
    // The variable equals a truth value: tie it to a 0/1 indicator.
    indicator = self._ensure_aux_binary("cmp_sum");
    fix(b_vname, indicator, 0.0);
  }
  const std::size_t b = writable.at(indicator);
  std::vector<std::size_t> counted;
  for (const std::string& z : z_vars) counted.push_back(writable.at(z));
  store_count_threshold_rows(build, writable.width(), b, counted, t);
  return true;
}

// An and/or compared with == to a boolean literal: literal rows when every operand is a
// test of a 0/1 variable, then (for and, or when literals fail) the reified column fixed.
bool DispatchFrame::_and_or_fixed_to_literal() {
  const bool equality = is_text(tree::Binary(constr).op(), "==");
  // Only an equality may be read with its sides exchanged.
  if (equality && is_bool_lit(left) && is_and_or(right)) std::swap(left, right);
  if (!equality || !is_and_or(left) || !is_bool_lit(right)) return false;
  const std::string bool_op = tree::Node(left, tree::required).type().as_str();
  const bool conjunction = tree::has_kind(left, NodeKind::And);
  const Value* value = right.as_dict().find(tree::key::value);
  const bool target = value ? value->truthy() : true;

  const Columns cols(self);
  const Items operands = flatten(left, bool_op);
  std::optional<std::vector<std::pair<std::string, int>>> literals(std::in_place);
  for (const Value& atom : operands) {
    std::optional<std::pair<std::string, int>> literal = _literal_if_any(atom);
    if (!literal) {
      literals.reset();
      break;
    }
    literals->push_back(std::move(*literal));
  }
  // Fixing each literal is exact for any column; the counting rows read the columns as
  // 0/1 values and need 0/1 columns.
  if (literals && !(conjunction && target)) {
    for (const auto& lit : *literals)
      if (!cols.is_binary(lit.first)) {
        literals.reset();
        break;
      }
  }
  if (literals) {
    if (conjunction && target) {
      for (const auto& [name, polarity] : *literals) {
        DenseRow row(cols.width());
        row.add(cols.at(name), 1.0);
        build.store_eq_row(row, polarity == 1 ? 1.0 : 0.0);
      }
    } else {
      DenseRow coefs(cols.width());
      double const_shift = 0.0;
      for (const auto& [name, polarity] : *literals) {
        if (polarity == 1) {
          coefs.add(cols.at(name), 1.0);
        } else {
          coefs.add(cols.at(name), -1.0);
          const_shift += 1.0;
        }
      }
      if (conjunction) {
        build.store_ub_row(coefs, static_cast<double>(literals->size()) - 1.0 - const_shift);
      } else {
        if (target)
          build.store_ub_row(negated(coefs), const_shift - 1.0);
        else
          build.store_eq_row(coefs, -const_shift);
        return true;
      }
    }
  }
  const std::optional<std::string> expr_var = build._truth_column_if_any(left, env);
  if (!expr_var) return false;
  DenseRow row(cols.width());
  row.add(cols.at(*expr_var), 1.0);
  build.store_eq_row(row, target ? 1.0 : 0.0);
  return true;
}

// An and/or of linear comparisons compared with ==: conjuncts become statements of their
// own, disjuncts get flag columns with big-M rows and a covering row.
bool DispatchFrame::_and_or_over_comparisons() {
  // An earlier stage may have moved the and/or to the right of ==, which is symmetric.
  if (is_text(tree::Binary(constr).op(), "==") && !is_and_or(left) && is_and_or(right)) std::swap(left, right);
  const NodeKind left_kind = tree::node_kind(left);
  if (!tree::is_any(left_kind, {NodeKind::And, NodeKind::Or}) || !is_text(tree::Binary(constr).op(), "=="))
    return false;
  if (!is_boolean_literal(right, true) && !_and_or_other_target()) return true;
  if (left_kind == NodeKind::And) {
    _emit_conj(left);
  } else if (_disjuncts_are_comparisons(left)) {
    _disjunction_rows();
  } else {
    // Leaves that are truths of other kinds (strict comparisons, literals): the
    // disjunction's column, required to hold.
    const Columns cols(self);
    DenseRow row(cols.width());
    row.add(cols.at(build._bool_expr_var(left, env)), 1.0);
    build.store_eq_row(row, 1.0);
  }
  return true;
}

// The same and/or compared with anything but the literal true: 0 and false fix the
// reified column to 0, another number can never be met, and another expression is tied to
// the reified column. Answers true, encoding nothing, for a target that reads as true (1,
// or a true literal in another form).
bool DispatchFrame::_and_or_other_target() {
  const Columns cols(self);
  const bool literal = tree::has_kind(right, NodeKind::BooleanLiteral) || tree::has_kind(right, NodeKind::Number);
  if (literal) {
    const Value* v = right.as_dict().find(tree::key::value);
    const bool is_bool = tree::has_kind(right, NodeKind::BooleanLiteral);
    const bool truth = is_bool ? (v ? v->truthy() : true) : (v && *v == Value(1));
    const bool falsity = is_bool ? !truth : (v && *v == Value(0));
    if (truth) return true;
    if (!falsity) {
      store_contradiction(*this);
      return false;
    }
    const std::string z = build._bool_expr_var(left, env);
    DenseRow row(cols.width());
    row.add(cols.at(z), 1.0);
    build.store_eq_row(row, 0.0);
    return false;
  }
  const std::string z = build._bool_expr_var(left, env);
  const bool boolean_right = !_is_var(right) && (is_bool_expr(right) || tree::Node(right).is_boolean_typed());
  if (boolean_right) {
    const std::string zr = build._bool_expr_var(right, env);
    DenseRow row(cols.width());
    row.add(cols.at(z), 1.0);
    row.add(cols.at(zr), -1.0);
    build.store_eq_row(row, 0.0);
    return false;
  }
  const LinearForm form = self._accumulate_sum_to_dict(right, env, Value(1));
  DenseRow row = form_row(self, form.coefs, -1.0);
  row.add(cols.at(z), 1.0);
  build.store_eq_row(row, number(form.constant));
  return false;
}

void DispatchFrame::_disjunction_rows() {
  const std::vector<Items> disjuncts = _disjuncts(left);
  Columns cols(self);
  std::vector<std::size_t> flags;
  for (std::size_t k = 0; k < disjuncts.size(); ++k) {
    const std::string z_name = self._unused_column_name("or_flag_" + std::to_string(k));
    cols.register_binary(z_name);
    const std::size_t z = cols.at(z_name);
    flags.push_back(z);
    for (const Value& comp : disjuncts[k]) {
      const double big_m = self._big_m_for_comparison(comp, env);
      const LinearForm lhs = self._eval_expr(tree::Binary(comp, tree::required).left(), env);
      const Value right_node = tree::Binary(comp, tree::required).right();
      LinearForm rhs;
      if (right_node.is_dict())
        rhs = self._eval_expr(right_node, env);
      else
        rhs.constant = right_node.is_number() ? right_node : Value(0.0);
      const CoefMap expr = coef_difference(lhs.coefs, rhs.coefs);
      const double c = difference(lhs.constant, rhs.constant);
      const std::string op = tree::Binary(comp, tree::required).op().as_str();
      auto guarded = [&](double sign, double rhs_value) {
        DenseRow row = form_row(self, expr, sign);
        row.add_big_m(z, big_m);
        build.store_ub_row(row, rhs_value);
      };
      if (op == "<=" || op == "==") guarded(1.0, big_m - c);
      if (op == ">=" || op == "==") guarded(-1.0, big_m + c);
      if (op == "!=") {
        // With the flag at 1 the difference must leave zero by a step to one side or the
        // other; a side binary g chooses: g = 0 gives D >= e, g = 1 gives D <= -e.
        const double step = self._separation_margin(expr, c);
        const std::size_t g = cols.at(self._ensure_aux_binary(z_name + "_side"));
        DenseRow above = form_row(self, expr, -1.0);
        above.add_big_m(z, big_m);
        above.add_big_m(g, -big_m);
        build.store_ub_row(above, big_m - step + c);
        DenseRow below = form_row(self, expr, 1.0);
        below.add_big_m(z, big_m);
        below.add_big_m(g, big_m);
        build.store_ub_row(below, 2.0 * big_m - step - c);
      }
    }
  }
  if (flags.empty()) return;
  DenseRow cover(cols.width());
  for (std::size_t z : flags) cover.add(z, -1.0);
  build.store_ub_row(cover, -1.0);
}

// == is the equivalence of two truth values and != their exclusive or; the orders read
// false < true, so a <= b is a => b. Each side gets its 0/1 column and one row relates the
// two; a literal on one side fixes the other side's column. Plain variables are left to the
// general row, which is already exact over 0/1 columns.
bool DispatchFrame::_truth_values_related() {
  const Value op = tree::Binary(constr).op();
  if (!is_relation_op(op)) return false;
  auto literal = [&](const Value& side) { return relation_to_literal(op, side) != LiteralRelation::NotLiteral; };
  if (is_composite_truth(left) && literal(right))
    return fix_truth_column(*this, left, [&] { return build._operand_truth_column(left, env); }, op, right);
  if (is_composite_truth(right) && literal(left))
    return fix_truth_column(*this, right, [&] { return build._operand_truth_column(right, env); }, mirrored_op(op),
                            left);
  if (!is_truth_operand(left) || !is_truth_operand(right) || (!is_composite_truth(left) && !is_composite_truth(right)))
    return false;
  const std::string a = build._operand_truth_column(left, env);
  const std::string b = build._operand_truth_column(right, env);
  const Columns cols(self);
  DenseRow row(cols.width());
  const std::string& o = op.as_str();
  if (o == "!=") {
    row.add(cols.at(a), 1.0);
    row.add(cols.at(b), 1.0);
    build.store_eq_row(row, 1.0);
    return true;
  }
  // a - b op 0 over 0/1 values: a strict order needs a difference of one.
  row.add(cols.at(a), 1.0);
  row.add(cols.at(b), -1.0);
  const double gap = o == "<" || o == ">" ? -1.0 : 0.0;
  if (o == "==")
    build.store_eq_row(row, 0.0);
  else if (o == "<=" || o == "<")
    build.store_ub_row(row, gap);
  else
    build.store_ub_row(negated(row), gap);
  return true;
}

// The last stage: both sides as linear forms, one row.
void DispatchFrame::_general_linear_row(bool sum_side) {
  const Columns cols(self);
  DenseRow row(cols.width());
  // A sum read by place goes into the row as it is read: on the left, or on the right of a
  // side without columns; a debug trace shows both sides' maps.
  const bool traced = logger().is_enabled_for(host::logging::DEBUG);
  const auto placed_side = [&](const Value& side, double sign) -> std::optional<LinearForm> {
    if (traced || !sum_side) return std::nullopt;
    if (const std::optional<double> constant = self._placed_sum_into_row(side, env, sign, row))
      return LinearForm{CoefMap(), Value(*constant)};
    if (row.stored() > 0) row = DenseRow(cols.width());
    return std::nullopt;
  };
  // A truth value over decision variables on a side is read as its 0/1 column.
  std::optional<LinearForm> placed_left = placed_side(left, 1.0);
  const LinearForm lhs = placed_left ? std::move(*placed_left) : self._accumulate_sum_to_dict(left, env, Value(1));
  std::optional<LinearForm> placed_right =
      row.stored() == 0 && lhs.coefs.empty() ? placed_side(right, -1.0) : std::nullopt;
  const LinearForm rhs = placed_right ? std::move(*placed_right) : self._accumulate_sum_to_dict(right, env, Value(1));
  logger().debug([&] {
    return "[SciPyCSCCodeGenerator] lhs_dict: " + host::str(lhs.coefs.to_value()) +
           ", lhs_const: " + host::str(lhs.constant);
  });
  logger().debug([&] {
    return "[SciPyCSCCodeGenerator] rhs_dict: " + host::str(rhs.coefs.to_value()) +
           ", rhs_const: " + host::str(rhs.constant);
  });
  // Reading a side may have made columns (a truth value's 0/1 column).
  row.widen_to(cols.width());
  row.reserve(row.stored() + lhs.coefs.size() + rhs.coefs.size());
  auto add_terms = [&](const CoefMap& coefs, double sign, std::string_view side) {
    for (const CoefMap::Entry& e : coefs) {
      const std::size_t idx = self._coef_column(e);
      logger().debug([&] {
        return "[SciPyCSCCodeGenerator] " + std::string(side) + " vname: " + host::str(e.key) +
               ", coef: " + host::float_repr(e.coef) + ", idx: " + std::to_string(idx);
      });
      row.add(idx, sign * e.coef);
    }
  };
  add_terms(lhs.coefs, 1.0, "LHS");
  add_terms(rhs.coefs, -1.0, "RHS");
  const double rhs_value = difference(rhs.constant, lhs.constant);
  logger().debug([&] {
    return "[SciPyCSCCodeGenerator] Final constraint row: " + row_text(row) +
           ", rhs_value: " + host::float_repr(rhs_value);
  });

  // A row whose variables have all cancelled (1 >= 2, x - x >= k) is its constants' verdict:
  // one that fails makes the model infeasible, and the warning names the statement.
  const auto store = [&](bool equality, const DenseRow& stored, double bound) {
    if (stored.all_zero() && !constant_row_holds(equality, bound))
      warn_once(self, constr, [] { return std::string(constructs::kNeverHolds); });
    if (equality)
      build.append_eq_row(stored, bound);
    else
      build.append_ub_row(stored, bound);
  };
  const Value op = tree::Binary(constr, tree::required).op();
  if (is_text(op, "==")) {
    store(true, row, rhs_value);
  } else if (is_text(op, "<=")) {
    store(false, row, rhs_value);
  } else if (is_text(op, ">=")) {
    store(false, negated(row), -rhs_value);
  } else if (is_text(op, "<") || is_text(op, ">")) {
    const auto [adjusted_op, adjusted_rhs] =
        SciPyCSCCodeGenerator::_strict_as_non_strict(op.as_str(), rhs_value, self._value_step(row));
    if (adjusted_op == "<=")
      store(false, row, adjusted_rhs);
    else
      store(false, negated(row), -adjusted_rhs);
  } else {
    logger().debug([&] { return "Unsupported op: " + host::str(op); });
    throw self._unsupported_operator_error(Value("constraint"), op);
  }
}

// ---- forall ----

namespace {

// The statement of a forall's body as the record being built, while it is built.
class StatementInBuild {
 public:
  StatementInBuild(SciPyCSCCodeGenerator& generator, const Value& statement)
      : generator_(generator), outer_(std::exchange(generator.building, statement)) {}
  ~StatementInBuild() { generator_.building = std::move(outer_); }
  StatementInBuild(const StatementInBuild&) = delete;
  StatementInBuild& operator=(const StatementInBuild&) = delete;

 private:
  SciPyCSCCodeGenerator& generator_;
  Value outer_;
};

}  // namespace

void DispatchFrame::_expand_forall() {
  const tree::Forall forall(constr);
  if (forall.iterators().is_none())
    throw self._unsupported_type_error(Value("forall_constraint"), Value("missing iterators"));
  Items inner;
  if (forall.has_single_statement()) {
    inner.push_back(forall.single_statement());
  } else if (forall.has_statement_list()) {
    inner = forall.statement_list().items();
  } else {
    throw self._unsupported_type_error(Value("forall_constraint"), Value("missing constraint(s)"));
  }
  for_each_sum_term(*this, constr, [&](const EvalEnv& env2) {
    for (const Value& c : inner) {
      // A warning of the body names the statement's own line, as a fault there does.
      StatementInBuild statement(self, c);
      build.handle_constraint(c, env2);
    }
  });
}

}  // namespace zolmo
