// Linear forms of expressions with sums, the sparse row store, matrix finalisation and the
// objective vector.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/constraint_build.h"
#include "colmatrix_writer/expression_evaluator.h"
#include "colmatrix_writer/tree_nodes.h"
#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"
#include "support/solver_numbers.h"

namespace zolmo {

namespace {

using tree::NodeKind;

// Row entries at or below this magnitude are not stored.
constexpr double kNegligible = 1e-12;

// The kind of an operand as the host reads it: only a record has `get`.
NodeKind kind_of_operand(const Value& operand) {
  if (!operand.is_dict())
    throw host::AttributeError("'" + std::string(host::kind_name(operand)) + "' object has no attribute 'get'");
  return tree::node_kind(operand);
}

std::size_t checked_index(std::size_t index, std::size_t size) {
  if (index >= size) throw host::IndexError("list index out of range");
  return index;
}

// A sum body comparing by one of these contributes nothing, unless truth values are read as
// numbers (as their 0/1 columns); "<=" is evaluated.
bool is_skipped_comparison(const Value& body, bool truth_values_as_columns) {
  if (truth_values_as_columns || !tree::has_kind(body, NodeKind::Binop)) return false;
  return is_one_of(tree::Binary(body).op(), {">=", "==", ">", "<", "!="});
}

// A term whose value is the text of a truth value over decision variables (a comparison
// or a connective met while constraints are built) has no linear form; dropping it would
// change the model, so it is reported.
void refuse_symbolic_truth_value(const LinearForm& form) {
  if (form.constant.is_str())
    throw SemanticError(Value(
        with_hint("Non-ground boolean expression used as a number: " + form.constant.as_str(), Hint::NotATruthValue)));
}

// Adds an evaluated form times `sign`: every coefficient, and the constant when numeric.
void add_form(CoefMap& coef_dict, double& box, const LinearForm& form, double sign) {
  refuse_symbolic_truth_value(form);
  for (const CoefMap::Entry& e : form.coefs) coef_dict.at_entry(e) += sign * e.coef;
  if (form.constant.is_number()) box += sign * form.constant.as_number();
}

// Adds a column term times `sign`: its coefficient under its column, and its constant.
void add_column_term(CoefMap& coef_dict, double& box, const Value& column, std::size_t position, double coef,
                     double constant, double sign) {
  coef_dict.at_column(column, static_cast<std::int64_t>(position)) += sign * coef;
  box += sign * constant;
}

void add_column_term(CoefMap& coef_dict, double& box, const SciPyCSCCodeGenerator::ColumnTerm& term, double sign) {
  add_column_term(coef_dict, box, term.column, term.position, term.coef, term.constant, sign);
}

// The triplet lists, right-hand sides and counter of one block of a build state.
struct Block {
  ChunkedList<std::int64_t>& rows;
  ChunkedList<std::int64_t>& cols;
  ChunkedList<double>& data;
  std::vector<double>& rhs;
  std::int64_t& next_row;
};

Block eq_block(_ConstraintBuildState& s) { return {s.A_eq_rows, s.A_eq_cols, s.A_eq_data, s.b_eq, s.eq_row_idx}; }
Block ub_block(_ConstraintBuildState& s) { return {s.A_ub_rows, s.A_ub_cols, s.A_ub_data, s.b_ub, s.ub_row_idx}; }

// IndexError unless every triplet of the block lies inside its rows and `n` columns.
void check_triplets(const Block& block, std::size_t n) {
  const std::size_t m = block.rhs.size();
  const std::size_t count = std::min({block.rows.size(), block.cols.size(), block.data.size()});
  for (std::size_t k = 0; k < count; ++k) {
    checked_index(static_cast<std::size_t>(block.rows[k]), m);
    checked_index(static_cast<std::size_t>(block.cols[k]), n);
  }
}

std::string shape_line(const char* name, std::size_t m, std::size_t n) {
  const std::string block = name;
  return "A_" + block + " = csr_matrix((A_" + block + "_data, (A_" + block + "_rows, A_" + block +
         "_cols)), shape=(" + std::to_string(m) + ", " + std::to_string(n) + ")) if len(b_" + block +
         ") > 0 else None";
}

// tuple(val) for a tuple-set iterator value.
Value as_tuple(const Value& val) {
  if (val.is_tuple()) return val;
  return Value::tuple(host::iteration_items(val));
}

// Adds (or subtracts) a whole evaluated term of the objective: its coefficients into the
// vector and its numeric constant into the offset.
void add_objective_form(SciPyCSCCodeGenerator& gen, const LinearForm& form, std::vector<double>& vec,
                        bool subtract) {
  gen._update_vector_from_coef_dict(form.coefs, vec, subtract ? "-" : "+");
  if (!form.constant.is_number()) return;
  const double constant = form.constant.as_number();
  gen.obj_const_offset += subtract ? -constant : constant;
}

}  // namespace

// ---- script literals ----

std::string SciPyCSCCodeGenerator::_float_list_text(const std::vector<double>& values) {
  std::string text;
  ScriptText out(text);
  _append_float_list_text(out, values, NumbersAs::List);
  return text;
}

std::string SciPyCSCCodeGenerator::_int_list_text(const std::vector<std::int64_t>& values) {
  std::string text;
  ScriptText out(text);
  _append_int_list_text(out, values, NumbersAs::List);
  return text;
}

namespace {

template <class T, class Visit>
void for_each_run(const std::vector<T>& values, Visit&& visit) {
  visit(values.data(), values.size());
}

template <class T, class Visit>
void for_each_run(const ChunkedList<T>& values, Visit&& visit) {
  values.for_each_run(visit);
}

void append_int(std::string& text, std::int64_t value) {
  char digits[24];
  text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

template <class List>
void append_float_list(ScriptText& out, const List& values, NumbersAs as) {
  if (ListValues* taker = out.list_values(ListValues::Kind::Floats, values.size())) {
    for_each_run(values, [taker](const double* run, std::size_t count) { taker->floats(run, count); });
    taker->close();
    return;
  }
  if (out.compacts(values.size())) {
    out.compact_numbers(values.size(), as, [&values](std::size_t i) { return double{values[i]}; });
    return;
  }
  out.list(values.size(), [&values](std::string& text, std::size_t i) {
    SciPyCSCCodeGenerator::_append_script_float(text, values[i]);
  });
}

template <class List>
void append_int_list(ScriptText& out, const List& values, NumbersAs as) {
  if (ListValues* taker = out.list_values(ListValues::Kind::Ints, values.size())) {
    for_each_run(values, [taker](const std::int64_t* run, std::size_t count) { taker->ints(run, count); });
    taker->close();
    return;
  }
  if (out.compacts(values.size()))
    out.compact_numbers(values.size(), as, [&values](std::size_t i) { return std::int64_t{values[i]}; });
  else
    out.list(values.size(), [&values](std::string& text, std::size_t i) { append_int(text, values[i]); });
}

}  // namespace

void SciPyCSCCodeGenerator::_append_float_list_text(ScriptText& out, const std::vector<double>& values,
                                                    NumbersAs as) {
  append_float_list(out, values, as);
}

void SciPyCSCCodeGenerator::_append_int_list_text(ScriptText& out, const std::vector<std::int64_t>& values,
                                                  NumbersAs as) {
  append_int_list(out, values, as);
}

void SciPyCSCCodeGenerator::_append_float_list_text(ScriptText& out, const ChunkedList<double>& values) {
  append_float_list(out, values, NumbersAs::Array);
}

void SciPyCSCCodeGenerator::_append_int_list_text(ScriptText& out, const ChunkedList<std::int64_t>& values) {
  append_int_list(out, values, NumbersAs::Array);
}

// ---- sparse row store ----

std::size_t SciPyCSCCodeGenerator::_coef_column(const Value& key) {
  if (key.is_integral()) {
    const std::int64_t position = key.as_int();
    if (position < 0) throw host::IndexError("list index out of range");
    return static_cast<std::size_t>(position);
  }
  if (const Value* position = var_indices().as_dict().find(key)) return static_cast<std::size_t>(position->as_int());
  // Only a tuple-indexed name written in another form can still denote a column; a name
  // that denotes none would silently lose its term, so it is reported.
  const Value resolved = key.is_str() ? _resolve_tuple_index_varname(key.as_str()) : Value();
  if (resolved.is_integral()) return static_cast<std::size_t>(resolved.as_int());
  throw SemanticError(
      Value(with_hint("Variable '" + host::str(key) + "' not found in environment.", Hint::UnknownName)));
}

std::size_t SciPyCSCCodeGenerator::_coef_column(const CoefMap::Entry& entry) {
  return entry.column >= 0 ? static_cast<std::size_t>(entry.column) : _coef_column(entry.key);
}

void SciPyCSCCodeGenerator::_append_sparse_row(_ConstraintBuildState& state, const DenseRow& row, double rhs,
                                               const std::string& sense) {
  if (sense != "eq" && sense != "ub") throw host::ValueError("Unsupported sparse row sense: " + sense);
  Block block = sense == "eq" ? eq_block(state) : ub_block(state);
  const std::int64_t row_position = block.next_row;
  // A value that overflowed (to infinity, or inf - inf, which is nan) has no meaning for the
  // solver, and one it reads as infinite drops the row's bound without a word.
  solver_numbers::require_finite(rhs, "the right-hand side of a constraint");
  solver_numbers::require_not_infinite(rhs, "the right-hand side of a constraint");
  double own_terms = 0.0;  // the largest magnitude of a coefficient that is no big-M
  std::vector<std::pair<std::size_t, double>> sorted;
  for (const auto& [col, coef] : row.entries_in_order(sorted)) {
    if (!std::isfinite(coef))
      solver_numbers::require_finite(coef, "the coefficient of " + _column_element(col) + " in a constraint");
    _check_row_coefficient(col, coef);
    if (!(std::fabs(coef) > kNegligible)) continue;
    block.rows.push_back(row_position);
    block.cols.push_back(static_cast<std::int64_t>(col));
    block.data.push_back(coef);
    if (!row.is_big_m(col)) own_terms = std::max(own_terms, std::fabs(coef));
  }
  block.rhs.push_back(rhs);
  block.next_row = row_position + 1;
  state.note_row(sense == "eq", row_position, building, row.has_big_m() ? std::optional(own_terms) : std::nullopt);
}

void SciPyCSCCodeGenerator::_check_row_coefficient(std::size_t col, double coef) {
  const double magnitude = std::fabs(coef);
  // Asked of every nonzero, most of which are neither near zero nor a big-M.
  if (magnitude >= solver_numbers::kSmallestCoefficient && magnitude < solver_numbers::kSlippingBigM) return;
  if (solver_numbers::untrusted_coefficient(coef))
    _warn_number(magnitude < 1.0 ? "small coefficient" : "large coefficient",
                 solver_numbers::coefficient_warning(coef, _column_element(col)));
  if (magnitude >= solver_numbers::kSlippingBigM && _is_binary_column(col))
    _warn_number("big-M", solver_numbers::big_m_warning(magnitude));
}

DenseRow SciPyCSCCodeGenerator::_make_constraint_row(const CoefMap& coef_dict) {
  DenseRow row(var_names.size());
  for (const CoefMap::Entry& e : coef_dict) row.add(checked_index(_coef_column(e), row.size()), e.coef);
  return row;
}

void SciPyCSCCodeGenerator::_append_sparse_coef_row(_ConstraintBuildState& state, const CoefMap& coef_by_var,
                                                    double rhs, const std::string& sense) {
  _append_sparse_row(state, _make_constraint_row(coef_by_var), rhs, sense);
}

// ---- matrix finalisation ----

void SciPyCSCCodeGenerator::_finalize_constraint_state(_ConstraintBuildState& state) {
  const std::size_t n = var_names.size();
  check_triplets(eq_block(state), n);
  check_triplets(ub_block(state), n);
  const auto kept = std::make_shared<const _ConstraintBuildState>(std::move(state));
  _kept_rows = kept;
  A_eq.assign(kept, true, n);
  b_eq = kept->b_eq;
  A_ub.assign(kept, false, n);
  b_ub = kept->b_ub;

  // The lines render the kept triplets when the script is written.
  auto int_list_line = [&](const char* name, const ChunkedList<std::int64_t> _ConstraintBuildState::*member) {
    _add_rendered_line([kept, name, member](ScriptText& out) {
      out += name;
      _append_int_list_text(out, (*kept).*member);
    });
  };
  auto float_list_line = [&](const char* name, const ChunkedList<double> _ConstraintBuildState::*member) {
    _add_rendered_line([kept, name, member](ScriptText& out) {
      out += name;
      _append_float_list_text(out, (*kept).*member);
    });
  };
  // The script tests the right-hand sides for truth, which a list has and an array lacks.
  auto rhs_line = [&](const char* name, const std::vector<double> _ConstraintBuildState::*member) {
    _add_rendered_line([kept, name, member](ScriptText& out) {
      out += name;
      _append_float_list_text(out, (*kept).*member, NumbersAs::List);
    });
  };
  _add_code_line("from scipy.sparse import csr_matrix");
  int_list_line("A_eq_rows = ", &_ConstraintBuildState::A_eq_rows);
  int_list_line("A_eq_cols = ", &_ConstraintBuildState::A_eq_cols);
  float_list_line("A_eq_data = ", &_ConstraintBuildState::A_eq_data);
  rhs_line("b_eq = ", &_ConstraintBuildState::b_eq);
  int_list_line("A_ub_rows = ", &_ConstraintBuildState::A_ub_rows);
  int_list_line("A_ub_cols = ", &_ConstraintBuildState::A_ub_cols);
  float_list_line("A_ub_data = ", &_ConstraintBuildState::A_ub_data);
  rhs_line("b_ub = ", &_ConstraintBuildState::b_ub);
  _add_code_line(shape_line("eq", kept->b_eq.size(), n));
  _add_code_line(shape_line("ub", kept->b_ub.size(), n));
}

// ---- linear forms of expressions with sums ----

bool SciPyCSCCodeGenerator::_sum_filter_holds(const Value& index_constraint, const EvalEnv& env) {
  return _filter_holds(index_constraint, env);
}

namespace {

// The branch _accumulate_sum_to_dict takes for a node, tested in its order.
FormShape form_shape_of(const Node& expr) {
  switch (tree::Node(expr, tree::required).record_kind()) {
    case NodeKind::Sum: return FormShape::Sum;
    case NodeKind::Binop: {
      const Value op = tree::Binary(expr).op();
      if (is_one_of(op, {"*", "/"})) return FormShape::Scaled;
      const tree::Binary sides(expr, tree::required);
      if (kind_of_operand(sides.left()) == NodeKind::Sum || kind_of_operand(sides.right()) == NodeKind::Sum)
        return FormShape::BinopWithSum;
      return is_one_of(op, {"+", "-"}) ? FormShape::PlusMinus : FormShape::Other;
    }
    case NodeKind::Uminus: return FormShape::Negation;
    case NodeKind::IndexedName: return FormShape::IndexedName;
    case NodeKind::Name: return FormShape::Name;
    case NodeKind::Number: return FormShape::Number;
    case NodeKind::ParenthesizedExpression: return FormShape::Parenthesized;
    default: return FormShape::Other;
  }
}

}  // namespace

FormShape SciPyCSCCodeGenerator::_form_shape(const Node& expr) {
  if (!expr.is_dict()) return form_shape_of(expr);
  ExpressionEvaluator& evaluator = _evaluator();
  FormShape shape = evaluator.kept_form_shape(expr);
  if (shape == FormShape::Unread) {
    shape = form_shape_of(expr);
    evaluator.keep_form_shape(expr, shape);
  }
  return shape;
}

LinearForm SciPyCSCCodeGenerator::_accumulate_sum_to_dict(const Node& expr, const EvalEnv& env,
                                                          const Value& sign_value) {
  const double sign = sign_value.as_number();
  LinearForm out;
  CoefMap& coef_dict = out.coefs;
  double box = 0.0;
  if (_truth_values_as_columns && is_truth_valued_node(expr)) {
    add_form(coef_dict, box, _eval_number(expr, env), sign);
    out.constant = Value(box);
    return out;
  }
  switch (_form_shape(expr)) {
    case FormShape::Sum: {
      ExpressionEvaluator& evaluator = _evaluator();
      auto accumulate = [&](CoefMap& coefs, double& constant) {
        coefs.reserve(evaluator.kept_sum_terms(expr));
        _accumulate_sum_expr(expr, env, coefs, sign, constant);
        evaluator.keep_sum_terms(expr, coefs.size());
      };
      // A form is kept for the sum alone, as every caller asks for it (sign 1).
      if (sign != 1.0) {
        accumulate(coef_dict, box);
        break;
      }
      return evaluator.kept_form(expr, env, ExpressionEvaluator::Walk::LinearForm, [&] {
        LinearForm sum;
        double constant = 0.0;
        accumulate(sum.coefs, constant);
        sum.constant = Value(constant);
        return sum;
      });
    }
    case FormShape::Scaled: {
      // A product or quotient of a form by a number is linear wherever a sum stands in it:
      // each operand is read as a form of its own, sums term by term.
      const tree::Binary scaled(expr, tree::required);
      const Value left = scaled.left();
      const Value right = scaled.right();
      const LinearForm l = _accumulate_sum_to_dict(left, env, Value(1));
      const LinearForm r = _accumulate_sum_to_dict(right, env, Value(1));
      ExpressionEvaluator& evaluator = _evaluator();
      add_form(coef_dict, box,
               is_text(scaled.op(), "*") ? evaluator.product(left, l, right, r)
                                           : evaluator.quotient(left, l, right, r, env),
               sign);
      break;
    }
    case FormShape::Negation:
      add_form(coef_dict, box, _accumulate_sum_to_dict(tree::Unary(expr, tree::required).operand(), env, Value(1)),
               -sign);
      break;
    case FormShape::BinopWithSum:
      _accumulate_binop_with_sum(expr, env, coef_dict, sign, box);
      break;
    case FormShape::IndexedName:
      if (const std::optional<ColumnTerm> term = _column_term(expr, env)) {
        add_column_term(coef_dict, box, *term, sign);
      } else {
        add_form(coef_dict, box, _eval_expr(expr, env), sign);
      }
      break;
    case FormShape::Name: {
      // A name that nothing defines is a fault of the model: dropping its term would change
      // the row, so the lookup's error stands.
      const Value name = tree::Name(expr).name();
      if (name.is_str()) {
        const LookupResult found = _lookup_var_or_param(name.as_str(), nullptr, env);
        if (found.is_column)
          coef_dict[found.value.is_str() ? found.value : name] += sign * 1.0;
        else if (!found.missing && found.value.is_number())
          box += sign * found.value.as_number();
      }
      break;
    }
    case FormShape::Number: {
      const tree::Literal number(expr);
      box += sign * host::to_float(number.has_value() ? number.value() : Value(0.0));
      break;
    }
    case FormShape::PlusMinus: {
      const tree::Binary terms(expr, tree::required);
      const LinearForm left = _accumulate_sum_to_dict(terms.left(), env, Value(1));
      const LinearForm right = _accumulate_sum_to_dict(terms.right(), env, Value(1));
      for (const CoefMap::Entry& e : left.coefs) coef_dict.at_entry(e) += sign * e.coef;
      const double factor = is_text(terms.op(), "+") ? 1.0 : -1.0;
      for (const CoefMap::Entry& e : right.coefs) coef_dict.at_entry(e) += (sign * factor) * e.coef;
      box += sign * (left.constant.as_float() + factor * right.constant.as_float());
      break;
    }
    case FormShape::Parenthesized: {
      const LinearForm inner = _evaluator().kept_form(expr, env, ExpressionEvaluator::Walk::LinearForm, [&] {
        return _accumulate_sum_to_dict(tree::Parenthesized(expr, tree::required).inner(), env, Value(1));
      });
      for (const CoefMap::Entry& e : inner.coefs) coef_dict.at_entry(e) += sign * e.coef;
      box += sign * inner.constant.as_float();
      break;
    }
    case FormShape::Unread:
    case FormShape::Other:
      if (const std::optional<double> field = _evaluator().field_number(expr, env)) {
        box += sign * *field;
      } else {
        add_form(coef_dict, box, _eval_number(expr, env), sign);
      }
      break;
  }
  out.constant = Value(box);
  return out;
}

// ---- sums combined with other terms ----

void SciPyCSCCodeGenerator::_accumulate_binop_with_sum(const Node& expr, const EvalEnv& env, CoefMap& coef_dict,
                                                       double sign, double& const_ref) {
  const tree::Binary binop(expr);
  const Value op = binop.op();
  const Value left = binop.left();
  const Value right = binop.right();
  const bool left_is_sum = tree::has_kind(left, NodeKind::Sum);
  const bool right_is_sum = tree::has_kind(right, NodeKind::Sum);

  auto merge = [&](const CoefMap& temp, double factor) {
    for (const CoefMap::Entry& e : temp) {
      double& slot = coef_dict.at_entry(e);
      slot = slot + (sign * factor) * e.coef;
    }
  };
  auto add_const = [&](const Value& val, double factor) {
    if (val.is_number()) const_ref = const_ref + (sign * factor) * val.as_number();
  };
  // Terms of an operand that is no sum go in under their column position.
  auto add_terms = [&](const CoefMap& coefs, double factor) {
    for (const CoefMap::Entry& e : coefs) {
      const auto column = static_cast<std::int64_t>(_coef_column(e));
      double& slot = coef_dict.at_column(Value(column), column);
      slot = slot + sign * (factor * e.coef);
    }
  };
  auto expand = [&](const Value& sum_node, CoefMap& temp, double& box) {
    _accumulate_sum_expr(sum_node, env, temp, 1.0, box);
  };
  auto require_plus_or_minus = [&] {
    if (!is_text(op, "+") && !is_text(op, "-")) throw _unsupported_operator_error(Value("binop-with-sum"), op);
  };
  const double right_factor = is_text(op, "-") ? -1.0 : 1.0;

  if (left_is_sum && right_is_sum) {
    CoefMap temp_left, temp_right;
    double left_const_box = 0.0, right_const_box = 0.0;
    expand(left, temp_left, left_const_box);
    expand(right, temp_right, right_const_box);
    require_plus_or_minus();
    merge(temp_left, 1.0);
    add_const(Value(left_const_box), 1.0);
    merge(temp_right, right_factor);
    add_const(Value(right_const_box), right_factor);
  } else if (left_is_sum) {
    CoefMap temp_left;
    double left_const_box = 0.0;
    expand(left, temp_left, left_const_box);
    const LinearForm other = _eval_number(right, env);
    require_plus_or_minus();
    merge(temp_left, 1.0);
    add_const(Value(left_const_box), 1.0);
    add_terms(other.coefs, right_factor);
    add_const(other.constant, right_factor);
  } else {
    CoefMap temp_right;
    double right_const_box = 0.0;
    expand(right, temp_right, right_const_box);
    const LinearForm other = _eval_number(left, env);
    require_plus_or_minus();
    add_terms(other.coefs, 1.0);
    add_const(other.constant, 1.0);
    merge(temp_right, right_factor);
    add_const(Value(right_const_box), right_factor);
  }
}

std::pair<EvalEnv, bool> SciPyCSCCodeGenerator::_should_include_sum_term(
    const std::vector<std::string>& loop_vars, const host::Items& idx_tuple,
    const std::set<std::string>& tuple_set_names, const EvalEnv& env, const Value& index_constraint,
    const Node& /*expr*/, const Value& /*eval_env*/) {
  EvalEnv env2 = env;
  const std::size_t count = std::min(loop_vars.size(), idx_tuple.size());
  for (std::size_t i = 0; i < count; ++i) {
    const bool tuple_valued = tuple_set_names.count(loop_vars[i]) != 0;
    env2.set(loop_vars[i], tuple_valued ? as_tuple(idx_tuple[i]) : idx_tuple[i]);
  }
  const bool include = index_constraint.is_none() || _sum_filter_holds(index_constraint, env2);
  return {std::move(env2), include};
}

// ---- sum expansion over iterators ----

namespace {

using Shape = ExpressionEvaluator::TermShape;

// The column reference and the factor of a body of that shape (None for none).
std::pair<Value, Value> term_operands(const Node& body, Shape shape) {
  switch (shape) {
    case Shape::Column: return {body, Value()};
    case Shape::FactorTimesColumn: {
      const tree::Binary product(body, tree::required);
      return {product.right(), product.left()};
    }
    case Shape::ColumnTimesFactor: {
      const tree::Binary product(body, tree::required);
      return {product.left(), product.right()};
    }
    case Shape::Other: break;
  }
  return {Value(), Value()};
}

// The column and the factor's number (1.0 for a column alone) of a body of a column shape,
// each read by its reader in the order of the operands; nullopt where a reader gives nothing.
template <class ReadFactor, class ReadColumn>
std::optional<std::pair<LookupResult, double>> read_term(Shape shape, ReadFactor&& read_factor,
                                                        ReadColumn&& read_column) {
  std::optional<double> number = 1.0;
  if (shape == Shape::FactorTimesColumn) number = read_factor();
  if (!number) return std::nullopt;
  std::optional<LookupResult> found = read_column();
  if (!found) return std::nullopt;
  if (shape == Shape::ColumnTimesFactor) number = read_factor();
  if (!number) return std::nullopt;
  return std::pair<LookupResult, double>{std::move(*found), *number};
}

}  // namespace

SciPyCSCCodeGenerator::ColumnTerm SciPyCSCCodeGenerator::_column_term_from(const LookupResult& found, bool scaled,
                                                                           double number) {
  // A reference resolved as a column names one: should its name be found nowhere, the
  // lookup's error stands rather than the term vanishing.
  ColumnTerm term;
  term.column = found.value;
  term.position = found.column >= 0 ? static_cast<std::size_t>(found.column) : _coef_column(found.value);
  if (scaled) {
    // factor * column or column * factor: the factor's number scales the coefficient 1.0
    // and the constant 0.0.
    term.coef = 1.0 * number;
    term.constant = 0.0 * number;
  }
  return term;
}

std::optional<SciPyCSCCodeGenerator::ColumnTerm> SciPyCSCCodeGenerator::_column_term(const Node& body,
                                                                                        const EvalEnv& env) {
  ExpressionEvaluator& evaluator = _evaluator();
  const Shape shape = evaluator.term_shape(body);
  // Named apart, not bound as a pair: the readers below capture them.
  const std::pair<Value, Value> operands = term_operands(body, shape);
  const Value& column = operands.first;
  const Value& factor = operands.second;
  if (column.is_none()) return std::nullopt;
  const auto read_factor = [&]() -> std::optional<double> {
    if (std::optional<double> number = evaluator.data_number(factor, env)) return number;
    const LinearForm form = _eval_expr(factor, env);
    if (!form.coefs.empty() || !form.constant.is_number()) return std::nullopt;
    return form.constant.as_number();
  };
  const auto term = read_term(shape, read_factor, [&] { return evaluator.column_reference(column, env); });
  if (!term) return std::nullopt;
  return _column_term_from(term->first, shape != Shape::Column, term->second);
}

struct SciPyCSCCodeGenerator::SumTerms {
  explicit SumTerms(const Value& iterators) {
    if (!iterators.is_list()) {
      planned = true;  // the iteration itself refuses such a sum
      return;
    }
    for (const Value& spec : iterators.items()) {
      const Value name = spec.is_dict() ? tree::IteratorSpec(spec).iterator() : Value();
      if (!name.is_str()) {
        planned = true;
        return;
      }
      names.push_back(name.as_str());
    }
  }
  std::vector<std::string> names;
  bool planned = false;
  bool direct = false;
  Shape shape = Shape::Other;
  ExpressionEvaluator::DirectColumn column;
  std::optional<ExpressionEvaluator::DirectData> factor;
};

std::optional<SciPyCSCCodeGenerator::ColumnTerm> SciPyCSCCodeGenerator::_sum_column_term(SumTerms& sum,
                                                                                            const Node& body,
                                                                                            const EvalEnv& env,
                                                                                            const host::Items& values) {
  ExpressionEvaluator& evaluator = _evaluator();
  if (!sum.planned) {
    sum.planned = true;
    sum.shape = evaluator.term_shape(body);
    const auto [column, factor] = term_operands(body, sum.shape);
    std::optional<ExpressionEvaluator::DirectColumn> direct_column;
    if (!column.is_none()) direct_column = evaluator.direct_column(column, sum.names, env);
    if (direct_column && !factor.is_none()) sum.factor = evaluator.direct_data(factor, sum.names, env);
    sum.direct = direct_column && (factor.is_none() || sum.factor);
    if (sum.direct) sum.column = std::move(*direct_column);
  }
  if (sum.direct) {
    const auto term = read_term(sum.shape, [&] { return evaluator.data_at(*sum.factor, values); },
                                [&] { return evaluator.column_at(sum.column, values); });
    if (term) return _column_term_from(term->first, sum.shape != Shape::Column, term->second);
    // What the evaluator meets at this term may change what the plan took as given: the
    // sum's other terms are read its way.
    sum.direct = false;
  }
  return _column_term(body, env);
}

const std::vector<std::int64_t>& SciPyCSCCodeGenerator::_domain_places(const ColumnBlock& block, std::size_t dim,
                                                                       const host::Items& domain) {
  for (const DomainPlaces& kept : _kept_domain_places)
    if (kept.block == &block && kept.dim == dim && host::same_items(kept.domain, domain)) return kept.places;
  DomainPlaces& made = _kept_domain_places.emplace_back();
  made.block = &block;
  made.dim = dim;
  made.domain = domain;
  made.places.reserve(domain.size());
  for (const Value& member : domain) made.places.push_back(_evaluator().block_place(block, dim, member));
  return made.places;
}

template <class AddTerm>
SciPyCSCCodeGenerator::PlacedReading SciPyCSCCodeGenerator::_placed_sum_terms(const SumTerms& sum, const Node& body,
                                                                              const Value& iterators, const EvalEnv& env,
                                                                              AddTerm&& add) {
  const PlacedReading none;
  if (sum.planned || _unplaced_bodies.contains(body.identity())) return none;
  ExpressionEvaluator& evaluator = _evaluator();
  const Shape shape = evaluator.term_shape(body);
  const auto [column, factor] = term_operands(body, shape);
  if (column.is_none()) return none;
  // A plan made without the sum's iterators bound reads the same: its indices are the
  // iterators by place, or values bound outside the sum.
  std::optional<ExpressionEvaluator::DirectColumn> plan = evaluator.direct_column(column, sum.names, env);
  if (!plan) return none;
  std::optional<ExpressionEvaluator::DirectData> data;
  if (!factor.is_none() && !(data = evaluator.direct_data(factor, sum.names, env))) return none;
  const std::optional<std::vector<host::Items>> domains = _fixed_domains(iterators, env);
  if (!domains) return none;
  const ColumnBlock& block = *plan->block;
  const std::size_t dims = plan->indices.sources.size();
  if (dims != block.extents.size()) return none;

  // Each dimension's place: fixed, or by the place of its iterator's value in the domain
  // (none for an iterator past an empty domain, whose loops reach no term).
  std::vector<std::int64_t> fixed_place(dims, 0);
  std::vector<std::size_t> iterator_of(dims, 0);
  std::vector<const std::vector<std::int64_t>*> places(dims, nullptr);
  // Kept for the domains of the last few sums: the rows of a forall share them.
  constexpr std::size_t kKeptDomains = 16;
  if (_kept_domain_places.size() > kKeptDomains) _kept_domain_places.clear();
  for (std::size_t d = 0; d < dims; ++d) {
    const ExpressionEvaluator::IndexSource& source = plan->indices.sources[d];
    if (source.place < 0) {
      fixed_place[d] = evaluator.block_place(block, d, source.fixed);
      if (fixed_place[d] < 0) return none;
    } else if (static_cast<std::size_t>(source.place) < domains->size()) {
      iterator_of[d] = static_cast<std::size_t>(source.place);
      places[d] = &_domain_places(block, d, (*domains)[iterator_of[d]]);
    }
  }

  const std::uint64_t visited_before = iterations_visited;
  PlacedReading reading;
  const std::size_t loops = domains->size();
  std::vector<std::size_t> at(loops, 0);
  host::Items values(data ? sum.names.size() : 0);
  // A factor whose last index is the innermost iterator, which its other indices do not
  // name, is read for the whole innermost loop at once.
  const auto innermost_place = static_cast<std::ptrdiff_t>(loops) - 1;
  const bool data_by_row = data && loops == sum.names.size() && !data->indices.sources.empty() &&
                           data->indices.sources.back().place == innermost_place &&
                           std::none_of(data->indices.sources.begin(), data->indices.sources.end() - 1,
                                        [&](const auto& source) { return source.place == innermost_place; });
  // A column's offset in the block is the sum of its places, each times the extents of the
  // dimensions after its own; the innermost loop moves only the places of the dimensions its
  // iterator names, the others are summed once for the whole loop.
  std::vector<std::size_t> multiplier(dims, 1);
  for (std::size_t d = dims; d-- > 1;) multiplier[d - 1] = multiplier[d] * static_cast<std::size_t>(block.extents[d]);
  const auto moved_inside = [&](std::size_t d) { return places[d] && iterator_of[d] + 1 == loops; };
  std::vector<std::size_t> inner_dims;
  for (std::size_t d = 0; d < dims; ++d)
    if (moved_inside(d)) inner_dims.push_back(d);
  // The offset of the places the outer loops fix; nullopt where one is outside the block.
  const auto outer_offset = [&]() -> std::optional<std::size_t> {
    std::size_t offset = 0;
    for (std::size_t d = 0; d < dims; ++d) {
      if (moved_inside(d)) continue;
      const std::int64_t step = places[d] ? (*places[d])[at[iterator_of[d]]] : fixed_place[d];
      if (step < 0) return std::nullopt;
      offset += static_cast<std::size_t>(step) * multiplier[d];
    }
    return offset;
  };
  // The combinations in order, the first iterator outermost; false at a term read otherwise.
  auto visit = [&](auto& self, std::size_t loop) -> bool {
    const host::Items& domain = (*domains)[loop];
    const bool innermost = loop + 1 == loops;
    const ExpressionEvaluator::DataRow* numbers = nullptr;
    std::size_t outer = 0;
    if (innermost) {
      _count_iterations(domain.size());
      if (data_by_row && !(numbers = evaluator.data_row(*data, values, domain))) return false;
      if (!domain.empty()) {
        const std::optional<std::size_t> fixed = outer_offset();
        if (!fixed) return false;
        outer = *fixed;
      }
    }
    for (std::size_t i = 0; i < domain.size(); ++i) {
      at[loop] = i;
      if (data && !numbers) values[loop] = domain[i];
      if (!innermost) {
        _count_iterations();
        if (!self(self, loop + 1)) return false;
        continue;
      }
      std::size_t offset = outer;
      for (const std::size_t d : inner_dims) {
        const std::int64_t step = (*places[d])[i];
        if (step < 0) return false;
        offset += static_cast<std::size_t>(step) * multiplier[d];
      }
      const std::size_t position = block.first + offset;
      if (position >= var_names.size()) return false;
      double coef = 1.0;
      if (data) {
        const std::optional<double> number = numbers ? (*numbers)[i] : evaluator.data_at(*data, values);
        if (!number) return false;
        coef = 1.0 * *number;
      }
      // The constant _column_term_from gives with the coefficient: 0.0 times the number.
      add(position, coef, 0.0 * coef);
      ++reading.terms;
    }
    return true;
  };
  reading.whole = loops == 0 || visit(visit, 0);
  if (!reading.whole) {
    // The loops count the combinations again as they read the rest.
    iterations_visited = visited_before;
    _unplaced_bodies.emplace(body.identity(), body);
  }
  return reading;
}

std::optional<double> SciPyCSCCodeGenerator::_placed_sum_into_row(const Node& expr, const EvalEnv& env, double sign,
                                                                  DenseRow& row) {
  // Most rows have no sum on a side: the shape, kept with the node, is asked first.
  if (_form_shape(expr) != FormShape::Sum || (_truth_values_as_columns && is_truth_valued_node(expr))) return std::nullopt;
  stop_if_requested(stop);
  ExpressionEvaluator& evaluator = _evaluator();
  if (evaluator.may_keep_form(expr, env)) return std::nullopt;
  const tree::Aggregate sum(expr, tree::required);
  const Value body = sum.body();
  if (!sum.filter().is_none() || is_skipped_comparison(body, _truth_values_as_columns)) return std::nullopt;
  const Value iterators = sum.iterators();
  row.reserve(evaluator.kept_sum_terms(expr));
  double constant = 0.0;
  const PlacedReading placed =
      _placed_sum_terms(SumTerms(iterators), body, iterators, env, [&](std::size_t position, double coef, double term_constant) {
        row.add(position, sign * coef);
        constant += term_constant;
      });
  if (!placed.whole) return std::nullopt;
  evaluator.keep_sum_terms(expr, row.stored());
  return constant;
}

void SciPyCSCCodeGenerator::_accumulate_sum_expr(const Node& expr, const EvalEnv& env, CoefMap& coef_dict,
                                                 double sign, double& const_ref) {
  const tree::Aggregate sum(expr, tree::required);
  const Value iterators = sum.iterators();
  const Value index_constraint = tree::Aggregate(expr).filter();
  const Value body = sum.body();
  // While truth values are read as numbers a comparison counts (as its 0/1 column).
  const bool skipped = is_skipped_comparison(body, _truth_values_as_columns);
  SumTerms terms(iterators);
  const PlacedReading placed =
      index_constraint.is_none() && !skipped
          ? _placed_sum_terms(terms, body, iterators, env,
                              [&](std::size_t position, double coef, double constant) {
                                add_column_term(coef_dict, const_ref, var_names[position], position, coef, constant, sign);
                              })
          : PlacedReading();
  if (placed.whole) return;
  std::size_t read_by_place = placed.terms;
  _for_each_iteration(iterators, env, [&](const EvalEnv& term_env, const host::Items& values) {
    if (read_by_place > 0) {
      --read_by_place;
      return;
    }
    if (!index_constraint.is_none() && !_sum_filter_holds(index_constraint, term_env)) return;
    if (skipped) return;
    if (const std::optional<ColumnTerm> term = _sum_column_term(terms, body, term_env, values)) {
      add_column_term(coef_dict, const_ref, *term, sign);
      return;
    }
    const LinearForm term = _eval_number(body, term_env);
    refuse_symbolic_truth_value(term);
    // A coefficient keyed by a name that is no column would lose its term: _coef_column
    // reports it instead.
    for (const CoefMap::Entry& e : term.coefs)
      coef_dict.at_column(e.key, static_cast<std::int64_t>(_coef_column(e))) += sign * e.coef;
    if (term.constant.is_number()) const_ref += sign * term.constant.as_number();
  });
}

// ---- objective vector and offset ----

void SciPyCSCCodeGenerator::_build_objective() {
  FixedData fixed_data(*this);
  _add_code_line("# Objective vector c");
  std::vector<double> vec(var_names.size(), 0.0);
  // A feasibility model has no objective record: its objective is zero.
  const Value objective = tree::ModelTree(ast).objective();
  stop_if_requested(stop);
  building = objective;
  Value sense;
  std::optional<Value> expression;
  if (!objective.is_none()) {
    const tree::Objective stated(objective, tree::required);
    sense = stated.type();
    expression = stated.expression();
  }
  obj_const_offset = 0.0;
  TruthValuesAsColumns truth_values(*this);
  if (expression)
    at_line_of(objective, [&] {
      _accumulate_objective(*expression, vec);
      // Truth values of the objective may have added columns.
      vec.resize(var_names.size(), 0.0);
      // The solver reads a cost of 1e20 or more as infinite.
      for (std::size_t col = 0; col < vec.size(); ++col) {
        if (std::isfinite(vec[col]) && !solver_numbers::infinite_to_the_solver(vec[col])) continue;
        const std::string what = "the coefficient of " + _column_element(col) + " in the objective";
        throw SemanticError(Value(std::isfinite(vec[col]) ? solver_numbers::infinite_value_message(vec[col], what)
                                                          : solver_numbers::overflow_message(what, vec[col])));
      }
      solver_numbers::require_finite(obj_const_offset, "the constant of the objective");
    });
  if (is_text(sense, "maximize"))
    for (double& v : vec) v = -v;
  c = std::move(vec);
  // Rendered when the script is written, so that it covers the columns the constraints add.
  _add_rendered_line([this](ScriptText& out) {
    out += "c = ";
    _append_float_list_text(out, c, NumbersAs::Array);
  });
  // Plus 0.0: a constant that came out as -0.0 would make an objective of 0.0 read -0.0.
  _add_code_line("objective_offset = " + _script_float(obj_const_offset + 0.0));
}

void SciPyCSCCodeGenerator::_accumulate_objective(const Value& expr, std::vector<double>& vec) {
  switch (tree::node_kind(expr)) {
    case NodeKind::Sum: _accumulate_objective_sum(expr, vec, 1.0); break;
    case NodeKind::Binop: _accumulate_objective_binop(expr, vec); break;
    default: add_objective_form(*this, _eval_number(expr), vec, false);
  }
}

void SciPyCSCCodeGenerator::_accumulate_objective_binop(const Node& expr, std::vector<double>& vec) {
  const tree::Binary binop(expr, tree::required);
  const Value op = binop.op();
  const bool additive = is_text(op, "+") || is_text(op, "-");
  if (!additive) {
    // A product or quotient (of a sum by a number, say) is one linear form.
    add_objective_form(*this, _accumulate_sum_to_dict(expr, EvalEnv()), vec, false);
    return;
  }
  const Value left = binop.left();
  const Value right = binop.right();
  const bool left_is_sum = tree::has_kind(left, NodeKind::Sum);
  const bool right_is_sum = tree::has_kind(right, NodeKind::Sum);
  const double sign = is_text(op, "+") ? 1.0 : -1.0;  // of the right operand

  if (left_is_sum && right_is_sum) {
    _accumulate_objective_sum(left, vec, 1.0);
    _accumulate_objective_sum(right, vec, sign);
  } else if (left_is_sum) {
    _accumulate_objective_sum(left, vec, 1.0);
    const LinearForm form = _eval_number(right);
    add_objective_form(*this, form, vec, sign < 0);
  } else if (right_is_sum) {
    _accumulate_objective_sum(right, vec, sign);
    add_objective_form(*this, _eval_number(left), vec, false);
  } else {
    add_objective_form(*this, _eval_number(expr), vec, false);
  }
}

void SciPyCSCCodeGenerator::_accumulate_objective_sum(const Node& expr, std::vector<double>& vec, double sign) {
  const tree::Aggregate sum(expr, tree::required);
  const Value iterators = sum.iterators();
  Value names_env = Value::dict();
  std::string clauses;
  for (const Value& spec : iterators.items()) {
    const tree::IteratorSpec loop(spec, tree::required);
    const Value name = loop.iterator();
    const std::string var = host::str(name);
    names_env.as_dict().set(name, name);
    const tree::Range range(loop.range(), tree::required);
    if (!clauses.empty()) clauses += ", ";
    if (range.record_kind() == NodeKind::RangeSpecifier) {
      const tree::Range ends(loop.range());
      clauses += var + " in range(" + _emit_symbolic_expr(ends.has_start() ? ends.start() : Value("")) + ", " +
                 _emit_symbolic_expr(ends.has_end() ? ends.end() : Value("")) + " + 1)";
    } else {
      clauses += var + " in " + host::str(range.name());
    }
  }
  const Value body = sum.body();
  const std::string body_text = _emit_python_expr(body, names_env).value_or("None");
  _add_code_line("# Symbolic objective: sum(" + body_text + " for " + clauses + ")");

  const Value index_constraint = tree::Aggregate(expr).filter();
  SumTerms terms(iterators);
  const auto add_term = [&](std::size_t position, double coef, double constant) {
    double& slot = vec[checked_index(position, vec.size())];
    slot = slot + sign * coef;
    obj_const_offset = obj_const_offset + constant * sign;
  };
  const PlacedReading placed =
      index_constraint.is_none() ? _placed_sum_terms(terms, body, iterators, EvalEnv(), add_term) : PlacedReading();
  if (placed.whole) return;
  std::size_t read_by_place = placed.terms;
  _for_each_iteration(iterators, EvalEnv(), [&](const EvalEnv& term_env, const host::Items& values) {
    if (read_by_place > 0) {
      --read_by_place;
      return;
    }
    if (!index_constraint.is_none() && !_sum_filter_holds(index_constraint, term_env)) return;
    if (const std::optional<ColumnTerm> term = _sum_column_term(terms, body, term_env, values)) {
      add_term(term->position, term->coef, term->constant);
      return;
    }
    const LinearForm term = _eval_number(body, term_env);
    refuse_symbolic_truth_value(term);
    // A truth value of the term may have added a column.
    if (vec.size() < var_names.size()) vec.resize(var_names.size(), 0.0);
    for (const CoefMap::Entry& e : term.coefs) {
      double& slot = vec[checked_index(_coef_column(e), vec.size())];
      slot = slot + sign * e.coef;
    }
    if (term.constant.is_number()) obj_const_offset = obj_const_offset + term.constant.as_number() * sign;
  });
}

void SciPyCSCCodeGenerator::_update_vector_from_coef_dict(const CoefMap& coef_dict, std::vector<double>& vector,
                                                          const std::optional<std::string>& op) {
  // A truth value read as a number may have added columns since the vector was made.
  if (vector.size() < var_names.size()) vector.resize(var_names.size(), 0.0);
  for (const CoefMap::Entry& e : coef_dict) {
    double& slot = vector[checked_index(_coef_column(e), vector.size())];
    if (op == "+")
      slot = slot + e.coef;
    else if (op == "-")
      slot = slot - e.coef;
    else
      slot = e.coef;
  }
}

}  // namespace zolmo
