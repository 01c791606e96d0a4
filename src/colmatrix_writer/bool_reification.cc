// Boolean reification: every boolean sub-expression of a logical constraint gets a 0/1
// column tied to its operands' columns by exact linear rows. Equal sub-expressions under
// equal bindings share one column through the structural cache.
#include <cstdint>
#include <utility>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/tree_nodes.h"
#include "host/errors.h"
#include "host/text.h"
#include "support/model_tree.h"

namespace zolmo {

using tree::NodeKind;

namespace {

// Maps the literal 1 to 1 and everything else to -1, so callers must have checked with
// is_number_01 that the literal is 0 or 1.
int polarity(const Value& number01) { return tree::Literal(number01).value() == Value(1) ? 1 : -1; }

// An equality record "left == right" of the kind the checker writes for tests of a 0/1
// variable.
bool is_equality_constraint(const Value& node) {
  return tree::has_kind(node, NodeKind::Constraint) && is_text(tree::Binary(node).op(), "==");
}

}  // namespace

// ---- node tests ----

bool SciPyCSCCodeGenerator::_is_bool_var_node(const Value& node) {
  return is_variable_reference(node) && tree::Node(node).is_boolean_typed();
}

// A negation counts as composite only on request. _reify_comparison asks for it, so that b == not
// E is encoded as a link between b and the column of not E.
bool SciPyCSCCodeGenerator::_is_bool_composite_node(const Value& node, bool include_not) {
  if (!tree::Node(node).is_boolean_typed()) return false;
  const NodeKind kind = tree::node_kind(node);
  return tree::is_any(kind, {NodeKind::And, NodeKind::Or, NodeKind::Binop, NodeKind::ParenthesizedExpression}) ||
         (include_not && kind == NodeKind::Not);
}

// The strict operators are left out, and a node that is no dict raises a TypeError instead of
// answering false.
bool SciPyCSCCodeGenerator::_is_linear_comparison(const Value& node) const {
  if (!node.is_dict())
    throw host::TypeError("_is_linear_comparison() argument 'node' must be dict, not " +
                          std::string(host::kind_name(node)));
  return tree::has_kind(node, NodeKind::Binop) && tree::Node(node).is_boolean_typed() &&
         is_one_of(tree::Binary(node).op(), {"<=", ">=", "==", "!="});
}

// Collects the operands of nested nodes of one type from left to right: for "and", the tree (a and
// b) and c gives a, b, c. A node of another type is a leaf, and so is a parenthesized group, which
// is not opened here.
host::Items SciPyCSCCodeGenerator::_flatten_bool(const Value& node, const std::string& target_type) const {
  if (!tree::has_kind(node, tree::kind_named(target_type))) return {node};
  host::Items leaves = _flatten_bool(tree::Binary(node).left(), target_type);
  host::Items right = _flatten_bool(tree::Binary(node).right(), target_type);
  leaves.insert(leaves.end(), right.begin(), right.end());
  return leaves;
}

bool SciPyCSCCodeGenerator::_is_bool_expr(const Value& x) {
  if (!x.is_dict()) return false;
  if (tree::Node(x).is_boolean_typed()) return true;
  const NodeKind kind = tree::node_kind(x);
  if (kind == NodeKind::BooleanLiteral) return true;
  // An equality record counts as soon as one side is a variable reference; the value on the other
  // side is not looked at here.
  if (is_equality_constraint(x) &&
      (is_variable_reference(tree::Binary(x).left()) || is_variable_reference(tree::Binary(x).right())))
    return true;
  return tree::is_any(kind, {NodeKind::And, NodeKind::Or, NodeKind::Not});
}

// ---- columns ----

std::size_t SciPyCSCCodeGenerator::_column_position(const std::string& name) const {
  return static_cast<std::size_t>(var_indices().as_dict().at(Value(name)).as_int());
}

// Turns a name without a column into an error the user can read. It has to run before
// _column_position is asked for a name that came from the model.
void SciPyCSCCodeGenerator::_require_column(const std::string& name) const {
  if (!var_indices().as_dict().contains(name))
    throw SemanticError(with_hint(
        "Unknown symbol '" + name + "' in a logical expression: it names no decision variable", Hint::UnknownName));
}

// A column can stand for a truth value only if it is marked integral and both bounds are numbers
// within 0 and 1. Bounds (0, 0) or (1, 1) pass; (0, 2) or a bound that is no number does not.
bool SciPyCSCCodeGenerator::_is_binary_column(std::size_t position) const {
  if (!integrality || position >= integrality->size() || (*integrality)[position] != 1) return false;
  if (position >= bounds.size()) return false;
  const auto& [lower, upper] = bounds[position];
  return lower.is_number() && upper.is_number() && lower.as_number() >= 0.0 && upper.as_number() <= 1.0;
}

// Adds one 0/1 column to the parallel lists of names, bounds, integrality and costs, which are all
// indexed by column position. The name goes in first, because the position is read off the new
// length: after 7 existing names the column gets position 7.
void SciPyCSCCodeGenerator::_register_binary_column(const std::string& name) {
  const Value key(name);
  var_names.push_back(key);
  var_indices().as_dict().set(key, Value(static_cast<long long>(var_names.size() - 1)));
  _note_column(key);
  bounds.push_back({Value(0), Value(1)});
  if (integrality)
    integrality->push_back(1);
  else
    integrality = std::vector<int>{1};
  // A cost list that already reaches this column is left alone, so a cost set for it earlier is
  // not shifted.
  if (c.size() < var_names.size()) c.push_back(0.0);
}

std::string SciPyCSCCodeGenerator::_new_bool_aux_var() {
  // aux_created must have been set up before the first reification; _ensure_aux_binary, by
  // contrast, creates the list itself.
  if (!aux_created) throw host::AttributeError("'SciPyCSCCodeGenerator' object has no attribute 'aux_created'");
  // The numbering restarts with every build and a model may name a column "_baux3" itself,
  // so taken numbers are skipped.
  std::size_t n = aux_created->size();
  // The count includes the columns named by _ensure_aux_binary, so the numbers can have gaps:
  // after _baux0, _baux1 and or_flag the next name tried is _baux3.
  std::string name = "_baux" + std::to_string(n);
  while (var_indices().as_dict().contains(name)) name = "_baux" + std::to_string(++n);
  _register_binary_column(name);
  aux_created->push_back(name);
  return name;
}

std::string SciPyCSCCodeGenerator::_unused_column_name(const std::string& base) {
  // Columns are only ever added, so every name below the last suffix handed out for this
  // base is taken: the search resumes there instead of walking base_1, base_2, ... again,
  // which made a count over n terms cost n * n probes.
  std::int64_t& suffix = _next_name_suffix[base];
  // For base "or_flag" the first call gives "or_flag" and the second "or_flag_1". If the model
  // already uses "or_flag", the first call moves on to "or_flag_1".
  std::string name = suffix == 0 ? base : base + "_" + std::to_string(suffix);
  while (var_indices().as_dict().contains(name)) name = base + "_" + std::to_string(++suffix);
  // The suffix is a reference into the map, so this step stores the place where the next search
  // for the same base starts.
  ++suffix;
  return name;
}

std::string SciPyCSCCodeGenerator::_ensure_aux_binary(const std::string& base_name) {
  const std::string name = _unused_column_name(base_name);
  // Named columns always get a cost entry of their own, whatever the length of c.
  const std::size_t cost_entries = c.size();
  _register_binary_column(name);
  c.resize(cost_entries + 1, 0.0);
  if (!aux_created) aux_created.emplace();
  aux_created->push_back(name);
  return name;
}

// ---- variable references ----

std::string SciPyCSCCodeGenerator::_resolved_indexed_name(const Node& part, const EvalEnv& env) {
  std::string name = _multi_indexed_var_name(
      part, env, [this](const Node& dim, const EvalEnv& e) { return _eval_index_expr(dim, e); });
  // A reference that names no element falls back to the bare name; for a variable that is
  // an index outside its domain, which is reported here rather than met later as a column
  // that does not exist.
  if (tree::has_kind(part, NodeKind::IndexedName) && !var_indices().as_dict().contains(name))
    _check_declared_domain(name, _index_values(part, env).items(), false);
  return name;
}

// Gives the column name under the current bindings. One indexed node inside a forall can thus name
// a different column in each iteration, which is why the structural keys hold this name and not
// the node.
Value SciPyCSCCodeGenerator::_var_column_name(const Node& var, const EvalEnv& env) {
  if (tree::has_kind(var, NodeKind::IndexedName)) return Value(_resolved_indexed_name(var, env));
  return tree::Name(var, tree::required).name();
}

// Reads a test of a variable against 0 or 1, written either way round, as a column and a sign: b
// == 1 gives (b, 1) and 0 == b gives (b, -1). Any other node is refused with a SemanticError.
std::pair<std::string, int> SciPyCSCCodeGenerator::_atomic_bool_var(const Node& node, const EvalEnv& env) {
  if (!node.is_dict()) throw SemanticError("Non-dict atomic boolean node");
  if (is_equality_constraint(node)) {
    const Value left = tree::Binary(node, tree::required).left();
    const Value right = tree::Binary(node, tree::required).right();
    if (is_variable_reference(left) && is_number_01(right)) return {host::str(_var_column_name(left, env)), polarity(right)};
    if (is_variable_reference(right) && is_number_01(left)) return {host::str(_var_column_name(right, env)), polarity(left)};
  }
  throw SemanticError(with_hint("Unsupported atomic boolean literal", Hint::Unsupported));
}

// ---- structural keys ----

Value SciPyCSCCodeGenerator::_identity_key(const Value& node) {
  const void* id = node.identity();
  // An address identifies a node only while that node lives, since a freed one can be given to a
  // new node. Holding the node here for as long as its key may be in use prevents such a false
  // match.
  if (id != nullptr) _identity_anchors.try_emplace(id, node);
  return Value(static_cast<long long>(reinterpret_cast<std::intptr_t>(id)));
}

// Builds the key under which a boolean expression's column is cached. Two nodes may share a key
// only if they have the same truth value under the given bindings, since the second one met is
// answered with the first one's column and gets no rows of its own. Shapes with no structural form
// here fall through to a key made of identity and bindings.
Value SciPyCSCCodeGenerator::_bool_struct_key(const Node& node_in, const EvalEnv& env) {
  // Parentheses do not change a truth value, so (E) and E get one key and one column.
  const Value node = unwrap_parens(node_in);
  if (!node.is_dict()) return Value::tuple({"lit", _frozen(node)});
  const tree::Binary binary(node);
  switch (tree::node_kind(node)) {
    case NodeKind::Constraint: {
      if (!is_text(binary.op(), "==")) break;
      const Value left = tree::Binary(node, tree::required).left();
      const Value right = tree::Binary(node, tree::required).right();
      // The column name and the number are stored in a fixed order, so b == 1 and 1 == b share the
      // key ("atom", "b", 1).
      if (is_variable_reference(left) && is_number_01(right))
        return Value::tuple({"atom", _var_column_name(left, env), tree::Literal(right).value()});
      if (is_variable_reference(right) && is_number_01(left))
        return Value::tuple({"atom", _var_column_name(right, env), tree::Literal(left).value()});
      break;
    }
    case NodeKind::BooleanLiteral:
      // This has the same form as the key in _fixed_truth_column, so a literal in the model and a
      // truth read from the data end in the same fixed column.
      return Value::tuple({"lit", Value(tree::Literal(node).value().truthy())});
    case NodeKind::Not:
      return Value::tuple({"not", _bool_struct_key(tree::Unary(node, tree::required).operand(), env)});
    case NodeKind::And:
    case NodeKind::Or: {
      Value a = _bool_struct_key(tree::Binary(node, tree::required).left(), env);
      Value b = _bool_struct_key(tree::Binary(node, tree::required).right(), env);
      // Operands are sorted by key, so a and b matches b and a. Grouping still counts: (a and b)
      // and c has another key than a and (b and c).
      if (_key_order(b, a) < 0) std::swap(a, b);
      return Value::tuple({binary.type(), Value::tuple({a, b})});
    }
    case NodeKind::Binop: {
      const Value op = binary.op();
      // Strict comparisons leave the switch here and are keyed by identity;
      // _reify_strict_comparison regains the sharing through the key of the complement.
      if (!binary.is_boolean_typed() || !is_one_of(op, {"<=", ">=", "!=", "=="})) break;
      const Value left = binary.left();
      const Value right = binary.right();
      // A link puts the variable first whichever side it stood on, so b == (p and q) and (p and q)
      // == b share one column.
      if (is_text(op, "==") && left.is_dict() && right.is_dict()) {
        if (_is_bool_var_node(left) && _is_bool_composite_node(right))
          return Value::tuple({"eq_link", _bound_key(left, env), _bool_struct_key(right, env)});
        if (_is_bool_var_node(right) && _is_bool_composite_node(left))
          return Value::tuple({"eq_link", _bound_key(right, env), _bool_struct_key(left, env)});
      }
      // Sides and operator are kept as written: x <= y and y >= x count as two different
      // comparisons.
      return Value::tuple({"cmp", op, _bound_key(left, env), _bound_key(right, env)});
    }
    default:
      break;
  }
  // Nodes keyed by identity are met again in every iteration of a forall: the bindings
  // keep one iteration's column from answering the next.
  return Value::tuple({"unknown", _identity_key(node), _env_snapshot(env)});
}

// ---- reification ----

void SciPyCSCCodeGenerator::_append_reification_row(_ConstraintBuildState& state,
                                                    std::initializer_list<std::pair<std::string, double>> coefs,
                                                    double rhs, const std::string& sense) {
  // The row is as wide as the matrix is now, so every column named in coefs must be registered
  // before this call.
  DenseRow row(var_names.size());
  for (const auto& [name, coef] : coefs) row.add(_column_position(name), coef);
  _append_sparse_row(state, row, rhs, sense);
}

void SciPyCSCCodeGenerator::_record_bool_column(_ConstraintBuildContext& ctx, const Value& sk,
                           const std::string& column) {
  ctx.subtree_var_cache.as_dict().set(sk, Value(column));
}

std::string SciPyCSCCodeGenerator::_bool_expr_var(const Node& node, const EvalEnv& env,
                                                  _ConstraintBuildContext& ctx) {
  // Callers come here when they cannot go on without a truth column; the empty answer of
  // _truth_column_if_any, which other callers may accept, becomes an error.
  if (std::optional<std::string> column = _truth_column_if_any(node, env, ctx)) return *column;
  // The refusal names the node inside the parentheses, which is what was read.
  Value refused = node;
  while (tree::has_kind(refused, NodeKind::ParenthesizedExpression)) refused = tree::Parenthesized(refused).inner();
  if (!refused.is_dict()) throw SemanticError("Invalid boolean expr node (not a dict): " + host::repr(refused));
  throw SemanticError(with_hint("Unsupported or non-resolvable boolean expression node type: " +
                                    host::str(tree::Node(refused).type()) + " (" + host::repr(refused) + ")",
                                Hint::Unsupported));
}

// Finds or builds the column that equals the node's truth value. The key is made once and passed
// as sk to the handlers, which record their column under it. An empty result means that the node
// has no truth value here, and nothing is cached for it.
std::optional<std::string> SciPyCSCCodeGenerator::_truth_column_if_any(const Node& node, const EvalEnv& env,
                                                                      _ConstraintBuildContext& ctx) {
  const Value sk = _bool_struct_key(node, env);
  // A hit returns before any row is appended, so an expression used in several constraints of one
  // build is encoded once.
  if (const Value* cached = ctx.subtree_var_cache.as_dict().find(sk)) return cached->as_str();
  if (!node.is_dict()) return std::nullopt;

  const tree::Binary binary(node);
  switch (tree::node_kind(node)) {
    case NodeKind::AuxVar:
      if (binary.is_boolean_typed()) return _reify_aux_var(node, ctx, sk);
      break;
    case NodeKind::ParenthesizedExpression:
      // The inner node has the same key as the parenthesized one, so its handler records the
      // column for both.
      return _truth_column_if_any(tree::Parenthesized(node).inner(), env, ctx);
    case NodeKind::Binop: {
      if (!binary.is_boolean_typed()) break;
      const Value op = binary.op();
      // The relation between two truth values must be tried first. It returns nothing when a side
      // is numeric or the shape belongs to a link, and only then does the comparison encoding
      // below apply.
      if (is_one_of(op, {"!=", "=="}))
        if (std::optional<std::string> z = _reify_truth_relation(node, env, ctx, sk)) return *z;
      if (is_one_of(op, {"<=", ">=", "!=", "=="})) return _reify_comparison(node, env, ctx, sk);
      if (is_one_of(op, {"<", ">"})) return _reify_strict_comparison(node, env, ctx, sk);
      break;
    }
    case NodeKind::Constraint: {
      const Value op = binary.op();
      if (is_one_of(op, {"!=", "=="}))
        if (std::optional<std::string> z = _reify_truth_relation(node, env, ctx, sk)) return *z;
      if (is_text(op, "==")) return _reify_atom(node, env, ctx, sk);
      break;
    }
    case NodeKind::Not:
      return _reify_not(node, env, ctx, sk);
    case NodeKind::And:
    case NodeKind::Or:
      return _reify_and_or(node, env, ctx, sk);
    case NodeKind::Implies:
      // No key is passed on: the implication is rewritten as a disjunction, which is cached under
      // its own structural key.
      return _reify_implication(node, env, ctx);
    case NodeKind::BooleanLiteral:
      return _reify_literal(node, ctx, sk);
    default:
      break;
  }
  // A truth the data give (a boolean parameter) is a literal here; a decision variable that
  // is no boolean has a column, but no truth value.
  if (is_variable_reference(node) && !_is_bool_var_node(node)) {
    const LinearForm value = _eval_expr(node, env);
    // With no coefficients left the value is fixed by the data, so a constant column can stand for
    // it: 0 gives the false column and any other number the true one.
    if (value.coefs.empty() && (value.constant.is_bool() || value.constant.is_number())) {
      const std::string z = _fixed_truth_column(value.constant.truthy(), ctx);
      _record_bool_column(ctx, sk, z);
      return z;
    }
  }
  return std::nullopt;
}

// The name comes with the node, so the column may exist already and is then reused as it is. A
// newly registered one is not entered in aux_created.
std::string SciPyCSCCodeGenerator::_reify_aux_var(const Node& node, _ConstraintBuildContext& ctx,
                                                  const Value& sk) {
  const std::string name = tree::AuxVar(node).name().as_str();
  if (const Value* position = var_indices().as_dict().find(name)) {
    colmatrix_logger().debug([&] {
      return "[DEBUG] aux_var node already registered: " + name + " (idx=" + host::repr(*position) + ")";
    });
  } else {
    _register_binary_column(name);
    colmatrix_logger().debug([&] {
      return "[DEBUG] Registered aux_var node: " + name + " (idx=" + std::to_string(var_names.size() - 1) + ")";
    });
  }
  _record_bool_column(ctx, sk, name);
  return name;
}

// Encodes == and != between two truth values as a parity column. It answers nothing, and adds no
// rows, when either side is no boolean expression or when an equality has a plain side.
std::optional<std::string> SciPyCSCCodeGenerator::_reify_truth_relation(const Node& node, const EvalEnv& env,
                                                                        _ConstraintBuildContext& ctx,
                                                                        const Value& sk) {
  const Value left = tree::Binary(node, tree::required).left();
  const Value right = tree::Binary(node, tree::required).right();
  if (!_is_bool_expr(left) || !_is_bool_expr(right)) return std::nullopt;
  const bool equal = is_text(tree::Binary(node).op(), "==");
  // An equality with a variable or a literal on one side is a link or a linear comparison,
  // which have encodings of their own.
  auto plain = [](const Value& side) {
    const Value inner = unwrap_parens(side);
    return is_variable_reference(inner) || tree::has_kind(inner, NodeKind::BooleanLiteral);
  };
  // Only equalities are turned away: for boolean variables a and b, a == b goes on to
  // _reify_comparison, while a != b is encoded here.
  if (equal && (plain(left) || plain(right))) return std::nullopt;
  const std::string x = _operand_truth_column(left, env, ctx);
  const std::string y = _operand_truth_column(right, env, ctx);
  const std::string z = _parity_column(x, y, equal, ctx);
  _record_bool_column(ctx, sk, z);
  return z;
}

std::string SciPyCSCCodeGenerator::_operand_truth_column(const Node& side, const EvalEnv& env,
                                                         _ConstraintBuildContext& ctx) {
  const Value node = unwrap_parens(side);
  // A boolean variable already is its own 0/1 column and needs no auxiliary one. It is handled
  // here because the switch in _truth_column_if_any has no case for a plain variable.
  if (!_is_bool_var_node(node)) return _bool_expr_var(node, env, ctx);
  const std::string column = host::str(_var_column_name(node, env));
  _require_column(column);
  return column;
}

std::string SciPyCSCCodeGenerator::_parity_column(const std::string& x, const std::string& y, bool equal,
                                                  _ConstraintBuildContext& ctx) {
  // z >= x - y, z >= y - x, z <= x + y, z <= 2 - x - y; the equality column is 1 - z.
  // Coefficients add up, so x and y may be one column (then z is 0, or 1 for equality).
  struct ParityRow {
    double z, x, y, xor_rhs, equal_rhs;
  };
  // Each row reads z, x and y coefficients against an upper limit. With x = 1 and y = 0 the first
  // row gives -z + 1 <= 0, so z is 1. For equality the sign of z flips and the limit becomes 1: z
  // + 1 <= 1, so z is 0. With x = y = 1 the last row gives z + 2 <= 2, or -z + 2 <= 1 for
  // equality, so z is 0 or 1 respectively.
  static constexpr ParityRow kRows[] = {
      {-1.0, 1.0, -1.0, 0.0, 1.0}, {-1.0, -1.0, 1.0, 0.0, 1.0}, {1.0, -1.0, -1.0, 0.0, -1.0}, {1.0, 1.0, 1.0, 2.0, 1.0}};
  const std::string z = _new_bool_aux_var();
  for (const ParityRow& r : kRows)
    _append_reification_row(ctx.state, {{z, equal ? -r.z : r.z}, {x, r.x}, {y, r.y}},
                            equal ? r.equal_rhs : r.xor_rhs, "ub");
  return z;
}

std::string SciPyCSCCodeGenerator::_reify_comparison(const Node& node, const EvalEnv& env,
                                                     _ConstraintBuildContext& ctx, const Value& sk) {
  const tree::Binary comparison(node);
  const Value left = comparison.left();
  const Value right = comparison.right();
  // Looks for b == E with a boolean variable on one side and a composite expression on the other.
  // Other comparisons, numeric ones among them, go to _comparison_truth_var below.
  if (is_text(comparison.op(), "==") && left.is_dict() && right.is_dict()) {
    std::optional<std::pair<Value, Value>> link;  // (boolean variable, boolean expression)
    if (_is_bool_var_node(left) && _is_bool_composite_node(right, true))
      link.emplace(left, right);
    else if (_is_bool_var_node(right) && _is_bool_composite_node(left, true))
      link.emplace(right, left);
    if (link) {
      // The truth of b == E, not a tie of b to E: the link may stand under not, or, xor.
      const std::string expr_var = _bool_expr_var(link->second, env, ctx);
      const std::string vname = host::str(_var_column_name(link->first, env));
      // The variable's name is checked before the parity rows are built, because these look up its
      // position.
      _require_column(vname);
      const std::string t = _parity_column(vname, expr_var, true, ctx);
      _record_bool_column(ctx, sk, t);
      return t;
    }
  }
  const std::string flag = _comparison_truth_var(node, env, ctx);
  _record_bool_column(ctx, sk, flag);
  return flag;
}

std::string SciPyCSCCodeGenerator::_reify_strict_comparison(const Node& node, const EvalEnv& env,
                                                            _ConstraintBuildContext& ctx, const Value& sk) {
  // a < b holds exactly when a >= b fails, and a > b exactly when a <= b fails.
  const Value complement = Value::dict({{"type", "binop"},
                                        {"op", is_text(tree::Binary(node).op(), "<") ? ">=" : "<="},
                                        {"left", tree::Binary(node, tree::required).left()},
                                        {"right", tree::Binary(node, tree::required).right()},
                                        {"sem_type", "boolean"}});
  // The complement is cached under its structural key and its negation by column name. A second a
  // < b under the same bindings therefore finds both and adds no rows, and a separate a >= b
  // shares the complement's column.
  const std::string column = _negation_column(_bool_expr_var(complement, env, ctx), ctx);
  _record_bool_column(ctx, sk, column);
  return column;
}

// The truth of a variable tested against 0 or 1. For a 0/1 column, b == 1 is b itself, without a
// new column, and b == 0 is its negation.
std::string SciPyCSCCodeGenerator::_reify_atom(const Node& node, const EvalEnv& env, _ConstraintBuildContext& ctx,
                                               const Value& sk) {
  const auto [vname, pol] = _atomic_bool_var(node, env);
  _require_column(vname);
  // For a variable n between 0 and 5, n == 1 must be 0 when n is 3, so n's own column cannot serve
  // as the answer. The test is rebuilt as a comparison and gets a flag of its own.
  if (!_is_binary_column(_column_position(vname))) {
    // A general integer or continuous column is no truth value of its own: test it.
    const Value test = Value::dict({{"type", "binop"},
                                    {"op", "=="},
                                    {"left", tree::Binary(node, tree::required).left()},
                                    {"right", tree::Binary(node, tree::required).right()},
                                    {"sem_type", "boolean"}});
    const std::string flag = _comparison_truth_var(test, env, ctx);
    _record_bool_column(ctx, sk, flag);
    return flag;
  }
  const std::string column = pol == 1 ? vname : _negation_column(vname, ctx);
  _record_bool_column(ctx, sk, column);
  return column;
}

// Gives the column that is 1 - column. It is cached by column name and not by expression, so
// different expressions that share a column also share its negation.
std::string SciPyCSCCodeGenerator::_negation_column(const std::string& column, _ConstraintBuildContext& ctx) {
  if (const Value* known = ctx.neg_cache.as_dict().find(column)) return known->as_str();
  const std::string z = _new_bool_aux_var();
  // An equality row, not a bound: z + column = 1 forces z to 0 when the column is 1 and to 1 when
  // it is 0.
  _append_reification_row(ctx.state, {{z, 1.0}, {column, 1.0}}, 1.0, "eq");
  ctx.neg_cache.as_dict().set(Value(column), Value(z));
  return z;
}

std::string SciPyCSCCodeGenerator::_reify_not(const Node& node, const EvalEnv& env, _ConstraintBuildContext& ctx,
                                              const Value& sk) {
  // The operand is reified first, because the negation row needs its column to exist.
  const std::string inner = _bool_expr_var(tree::Unary(node, tree::required).operand(), env, ctx);
  const std::string z = _negation_column(inner, ctx);
  ctx.subtree_var_cache.as_dict().set(sk, Value(z));
  return z;
}

std::string SciPyCSCCodeGenerator::_reify_and_or(const Node& node, const EvalEnv& env,
                                                 _ConstraintBuildContext& ctx, const Value& sk) {
  const Value left = tree::Binary(node, tree::required).left();
  const Value right = tree::Binary(node, tree::required).right();
  const std::string left_v = _bool_expr_var(left, env, ctx);
  const std::string right_v = _bool_expr_var(right, env, ctx);
  // Equal operands arrive as one column through the cache. Both a and a and a or a are simply a,
  // so no column or row is added.
  if (left_v == right_v) {
    _record_bool_column(ctx, sk, left_v);
    return left_v;
  }
  const std::string z = _new_bool_aux_var();
  // "and": z <= l, z <= r, z >= l + r - 1. "or" mirrors it: z >= l, z >= r, z <= l + r.
  const bool conjunction = tree::has_kind(node, NodeKind::And);
  // The sign turns one set of three rows into either connective. For operands 1 and 0, "and" has z
  // <= 0 from its second row, so z is 0; "or" has -z + 1 <= 0 from its first row, so z is 1.
  const double s = conjunction ? 1.0 : -1.0;
  _append_reification_row(ctx.state, {{z, s}, {left_v, -s}}, 0.0, "ub");
  _append_reification_row(ctx.state, {{z, s}, {right_v, -s}}, 0.0, "ub");
  // This row stops z from taking the opposite value freely. For "and" with both operands 1 it
  // reads -z + 2 <= 1 and forces z to 1; for "or" with both 0 it reads z <= 0.
  _append_reification_row(ctx.state, {{z, -s}, {left_v, s}, {right_v, s}}, conjunction ? 1.0 : 0.0, "ub");
  _record_bool_column(ctx, sk, z);
  return z;
}

// A truth literal inside a connective: a column fixed to its value, one per build and value.
std::string SciPyCSCCodeGenerator::_reify_literal(const Node& node, _ConstraintBuildContext& ctx, const Value& sk) {
  const std::string z = _fixed_truth_column(tree::Literal(node).value().truthy(), ctx);
  _record_bool_column(ctx, sk, z);
  return z;
}

// One column per truth value is pinned by an equality row and then reused through the cache, so
// many literals in a build cost at most two columns and two rows.
std::string SciPyCSCCodeGenerator::_fixed_truth_column(bool truth, _ConstraintBuildContext& ctx) {
  const Value key = Value::tuple({"lit", Value(truth)});
  if (const Value* known = ctx.subtree_var_cache.as_dict().find(key)) return known->as_str();
  const std::string z = _new_bool_aux_var();
  _append_reification_row(ctx.state, {{z, 1.0}}, truth ? 1.0 : 0.0, "eq");
  _record_bool_column(ctx, key, z);
  return z;
}

// Rewrites a => b as (not a) or b. With a = 1 and b = 0 both operands of the disjunction are 0 and
// so is its column; with a = 0 the negation is 1 and the result is 1 whatever b is. The new nodes
// have structural keys, so a repeated implication finds the same column.
std::string SciPyCSCCodeGenerator::_reify_implication(const Node& node, const EvalEnv& env,
                                                      _ConstraintBuildContext& ctx) {
  const tree::Binary implication(node, tree::required);
  const Value not_left = Value::dict({{"type", "not"}, {"value", implication.left()}});
  const Value lowered = Value::dict({{"type", "or"}, {"left", not_left}, {"right", implication.right()}});
  return _bool_expr_var(lowered, env, ctx);
}

// ---- dense conjunction and disjunction ----

void SciPyCSCCodeGenerator::_add_coefs_to_dense_row(DenseRow& row, const CoefMap& coefs, double sign,
                                                    bool refuse_unknown) const {
  // A key is either a column position or a column name. A position outside the row is left out in
  // both modes; refuse_unknown affects names alone. _linearize_or_disjunct sets it and _expand_and
  // does not.
  for (const CoefMap::Entry& e : coefs) {
    if (e.key.is_integral()) {
      const std::int64_t k = e.key.as_int();
      if (k >= 0 && static_cast<std::size_t>(k) < row.size()) row.add(static_cast<std::size_t>(k), sign * e.coef);
      continue;
    }
    const Value* position = var_indices().as_dict().find(e.key);
    if (position == nullptr) {
      if (refuse_unknown) throw host::KeyError(e.key);
      continue;
    }
    row.add(static_cast<std::size_t>(position->as_int()), sign * e.coef);
  }
}

// Each comparison of the conjunction becomes a row that must hold outright, with no flag columns.
// This is right only where the conjunction itself is required, not where its truth value feeds
// another expression.
void SciPyCSCCodeGenerator::_expand_and(const host::Items& comparisons, const EvalEnv& env) {
  for (const Value& comp : comparisons) {
    const tree::Binary comparison(comp, tree::required);
    const Value op = tree::Binary(comp).op();
    // Both strict halves of "!=" cannot hold at once: a conjunction has no row form for it.
    if (is_text(op, "!="))
      throw SemanticError(with_hint("Unsupported '!=' in a conjunction of comparisons", Hint::Unsupported));
    const LinearForm diff = _comparison_difference(comparison.left(), comparison.right(), env, true);
    const Value& op_text = comparison.op();
    if (!is_one_of(op_text, {"==", "<=", ">=", "<", ">"}))
      throw SemanticError(
          with_hint("Unsupported comparison operator in a conjunction: " + host::repr(op_text), Hint::Unsupported));
    // The constant of the difference moves to the right with its sign changed: x + 2 <= 5 has the
    // difference x - 3, constant -3, and so the row x <= 3.
    const double constant = diff.constant.as_number();
    const auto [rel, rhs] = _strict_as_non_strict(op_text.as_str(), -constant, _value_step(diff.coefs));
    DenseRow row(var_names.size());
    // Inequality rows are stored as upper limits, so a >= row is negated on both sides: x >= 3
    // becomes -x <= -3. The coefficient sign here and the sign of rhs below must change together.
    _add_coefs_to_dense_row(row, diff.coefs, rel == ">=" ? -1.0 : 1.0, false);
    if (rel == "==") {
      A_eq.push_back(row);
      b_eq.push_back(rhs);
    } else {
      A_ub.push_back(row);
      b_ub.push_back(rel == ">=" ? -rhs : rhs);
    }
  }
}

// Requires that at least one comparison holds. Each disjunct gets a flag that enforces it when 1,
// and a closing row asks for at least one flag. A flag at 0 says nothing about its comparison, so
// these flags are no truth values and must not be cached as such.
void SciPyCSCCodeGenerator::_linearize_or(const host::Items& comparisons, const EvalEnv& env) {
  std::vector<std::string> flags;
  for (const Value& comp : comparisons) {
    if (!is_text(tree::Binary(comp).op(), "!=")) {
      _linearize_or_disjunct(comp, env, flags);
      continue;
    }
    // x != y holds when x < y or x > y: each strict side is a disjunct with its own flag.
    for (const char* side : {"<", ">"}) {
      // The halves are made on a copy, because writing the operator into comp would change the
      // model tree for later readers.
      const Value half = comp.as_dict().copy();
      half.as_dict().set(Value("op"), Value(side));
      _linearize_or_disjunct(half, env, flags);
    }
  }
  // Without this return an empty list would give a closing row without coefficients, 0 <= -1,
  // which no solution meets.
  if (flags.empty()) return;
  // Built after the loop so that the row is wide enough for the flags made in it. For two flags it
  // reads -z1 - z2 <= -1, so at least one of them is 1.
  DenseRow closing(var_names.size());
  for (const std::string& flag : flags) closing.add(_column_position(flag), -1.0);
  A_ub.push_back(closing);
  b_ub.push_back(-1.0);
}

void SciPyCSCCodeGenerator::_linearize_or_disjunct(const Node& comp, const EvalEnv& env,
                                                   std::vector<std::string>& flags) {
  // The flag is registered before the rows are built, since both the row width and the flag's
  // position depend on it.
  const std::string z = _ensure_aux_binary("or_flag");
  flags.push_back(z);
  const double big_m = _big_m_for_comparison(comp, env);
  const LinearForm diff =
      _comparison_difference(tree::Binary(comp, tree::required).left(), tree::Binary(comp, tree::required).right(), env, false);
  const Value op = tree::Binary(comp).op();
  if (!is_one_of(op, {"==", "<=", ">=", "<", ">"}))
    throw SemanticError(
        with_hint("Unsupported comparison operator in a disjunction: " + host::repr(op), Hint::Unsupported));
  const double constant = diff.constant.as_number();
  const auto [rel, rhs] = _shifted_rhs(op.as_str(), -constant, _separation_margin(diff.coefs, constant));
  // Each row is relaxed by big_m while the flag is 0.
  auto add_row = [&](double sign, double row_rhs) {
    // Later disjuncts register more flags, so rows pushed here can be narrower than those that
    // follow.
    DenseRow row(var_names.size());
    _add_coefs_to_dense_row(row, diff.coefs, sign, true);
    row.add(_column_position(z), big_m);
    A_ub.push_back(row);
    b_ub.push_back(row_rhs);
  };
  // For x <= 4 with a big_m of 10 the row is x + 10z <= 14: flag 1 leaves x <= 4, flag 0 the loose
  // x <= 14. For x >= 4 it is -x + 10z <= 6, which is x >= 4 or x >= -6. An equality passes both
  // tests and gets both rows under one flag.
  if (rel != ">=") add_row(1.0, big_m + rhs);
  if (rel != "<=") add_row(-1.0, big_m - rhs);
}

}  // namespace zolmo
