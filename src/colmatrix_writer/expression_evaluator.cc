#include "colmatrix_writer/expression_evaluator.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/tree_nodes.h"
#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"
#include "support/constant_arithmetic.h"
#include "support/construct_table.h"
#include "support/data_shape_faults.h"
#include "support/model_text.h"
#include "support/solver_numbers.h"
#include "support/tree_words.h"
#include "support/record_pool.h"

namespace zolmo {

namespace {

using host::logging::DEBUG;
using tree::NodeKind;


bool is_text_or_tuple(const Value& v) { return v.is_str() || v.is_tuple(); }

LinearForm constant_form(Value constant) {
  LinearForm form;
  form.constant = std::move(constant);
  return form;
}

LinearForm truth_form(bool truth) { return constant_form(Value(truth ? 1.0 : 0.0)); }

LinearForm column_form(const Value& column, std::int64_t position = -1) {
  LinearForm form;
  form.coefs.at_column(column.is_str() ? column : Value(host::str(column)), position) = 1.0;
  return form;
}

// Text form of a linear form as the host prints the pair: ({'x': 1.0}, 2.0).
std::string form_text(const LinearForm& form) {
  return host::str(Value::tuple({form.coefs.to_value(), form.constant}));
}

std::string binary_text(const Value& left, std::string_view op, const Value& right) {
  return "(" + host::str(left) + ") " + std::string(op) + " (" + host::str(right) + ")";
}

// A handler result of a shape no caller can use: raised as a model fault, which its
// statement's line then places.
[[noreturn]] void reject_result(std::string_view t, const std::string& what) {
  throw SemanticError(Value("ExpressionEvaluator.eval: handler for type '" + std::string(t) + "' returned " + what));
}

// An integral float index is the integer of the same value (2.0 addresses what 2 does).
Value whole_number(const Value& v) {
  if (v.is_float())
    if (std::optional<std::int64_t> whole = host::integral_value(v.as_float())) return Value(*whole);
  return v;
}

// Most index texts are member names, and a text that begins with a letter spells no integer.
bool begins_with_a_letter(const std::string& text) {
  return !text.empty() && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
}

// A text spelling an integer is that integer; any other text stays as it is.
Value text_to_int(Value v) {
  if (begins_with_a_letter(v.as_str())) return v;
  try {
    if (std::optional<std::int64_t> parsed = host::parse_int(v.as_str())) return Value(*parsed);
  } catch (const host::Exception&) {
  }
  return v;
}

// The index a name found in the data (or bound nowhere) gives.
Value index_value_of(Value value) {
  if (value.is_float()) return whole_number(value);
  if (value.is_str()) return text_to_int(std::move(value));
  return value;
}

// The index an iterator's value gives is its whole_number: a member of a set of texts stays
// its text, also one that spells an integer. "02" and "2" are two members, and the data and
// columns over the set are keyed by the texts. (The lookups still read a text over a range
// as the number it spells, which only a member of a plain set that mixes texts and numbers
// gets past the checker to ask.) Here without a copy where the index is the value.
const Value& index_of_bound(const Value& bound, Value& scratch) {
  if (!bound.is_float()) return bound;
  scratch = whole_number(bound);
  return scratch;
}

const Value& held(const Value& v) { return v; }
const Value& held(const Value* v) { return *v; }

// Whether a column's indices are looked up as they are: _resolve_variable reads booleans and
// whole floats as integers first.
template <class Index>
bool read_as_they_are(std::span<Index> indices) {
  return std::none_of(indices.begin(), indices.end(), [](const auto& index) {
    const Value& v = held(index);
    return v.is_bool() || v.is_float();
  });
}

// Whether two index values look up the same entry of a map.
bool same_key(const Value& a, const Value& b) {
  return a.kind() == b.kind() && (a.identity() ? a.identity() == b.identity() : a == b);
}

Value index_arithmetic(const Value& left, const Value& op, const Value& right, const SciPyCSCCodeGenerator& gen) {
  if (!left.is_integral() || !right.is_integral())
    return Value("(" + host::str(left) + " " + host::str(op) + " " + host::str(right) + ")");
  if (is_text(op, "/")) {
    throw SemanticError(Value(constructs::hinted_refusal_message(constructs::Refusal::IndexKind, "division")));
  }
  if (is_text(op, "+") || is_text(op, "-") || is_text(op, "*")) return *constant_arithmetic::apply(op.as_str(), left, right);
  throw gen._unsupported_operator_error(Value("index"), op);
}

enum class BinopKind { Add, Subtract, Multiply, Divide, Equal, NotEqual, Order, Other };

// The operator of a binop, read once per node evaluated; "Order" stands for < > <= >=.
BinopKind binop_kind(const Value& op) {
  if (!op.is_str()) return BinopKind::Other;
  const std::string& text = op.as_str();
  if (text.size() == 1) {
    switch (text[0]) {
      case '+': return BinopKind::Add;
      case '-': return BinopKind::Subtract;
      case '*': return BinopKind::Multiply;
      case '/': return BinopKind::Divide;
      case '<':
      case '>': return BinopKind::Order;
      default: return BinopKind::Other;
    }
  }
  if (text.size() != 2 || text[1] != '=') return BinopKind::Other;
  switch (text[0]) {
    case '=': return BinopKind::Equal;
    case '!': return BinopKind::NotEqual;
    case '<':
    case '>': return BinopKind::Order;
    default: return BinopKind::Other;
  }
}

// A boolean literal, or a comparison or logical binop as the front end marks them.
bool is_bool_expr(const Value& e) {
  switch (tree::node_kind(e)) {
    case NodeKind::BooleanLiteral: return true;
    case NodeKind::Binop: return tree::Node(e).is_boolean_typed();
    default: return false;
  }
}

// Whether the value of `node` is built from a truth value: the truth itself, or arithmetic,
// a sum or a conditional branch over one ((y >= 1) + (z >= 1)). Over decision variables its
// constant is the symbolic text of those truths, never a text of the data.
bool carries_truth_value(const Value& node) {
  if (!node.is_dict()) return false;
  if (is_truth_valued_node(node)) return true;
  switch (tree::node_kind(node)) {
    case NodeKind::Binop: {
      const tree::Binary binop(node);
      return carries_truth_value(binop.left()) || carries_truth_value(binop.right());
    }
    case NodeKind::Uminus: return carries_truth_value(tree::Unary(node).operand());
    case NodeKind::ParenthesizedExpression: return carries_truth_value(tree::Parenthesized(node).inner());
    case NodeKind::Sum: return carries_truth_value(tree::Aggregate(node).body());
    case NodeKind::Conditional: {
      const tree::Conditional choice(node);
      return carries_truth_value(choice.then_branch()) || carries_truth_value(choice.else_branch());
    }
    default: return false;
  }
}

// A constant that is a value of the model (a number, a text, a tuple), not the symbolic
// text of a truth value over decision variables: texts and tuples compare by value.
bool is_known_value(const Node& node, const Value& constant) {
  if (constant.is_number()) return true;
  return (constant.is_str() || constant.is_tuple()) && !carries_truth_value(node);
}

// `left op right` between two values of the model as the host compares them: texts by code
// points, tuples field by field. Values of kinds that cannot be ordered (a number and a
// text) are a fault of the model; they are never equal.
bool values_compare(const Value& left, std::string_view op, const Value& right) {
  try {
    return constant_arithmetic::compare(left, op, right);
  } catch (const host::TypeError&) {
    throw SemanticError(Value(constructs::unordered_message(left, op, right)));
  } catch (const host::ValueError&) {
    throw SemanticError(Value(with_hint("Unsupported operator in binop: " + std::string(op), Hint::Unsupported)));
  }
}

// An operand whose value is not known while the script is written: it carries columns, or it
// is built from a comparison or connective over columns, which evaluates to symbolic text.
bool is_undecided(const Node& node, const LinearForm& form) {
  return !form.coefs.empty() || (form.constant.is_str() && carries_truth_value(node));
}

// The name a field access reads its tuple from when its base is a plain "name" node; None
// for any other base.
Value loop_name_of(const Value& base) {
  if (!tree::has_kind(base, NodeKind::Name)) return Value();
  Value name = tree::Name(base).name();
  return name.is_str() ? name : Value();
}

bool is_additive_binop(const Value& node) {
  if (!tree::has_kind(node, NodeKind::Binop)) return false;
  return is_one_of(tree::Binary(node).op(), {"+", "-"});
}

// One step of a sum or difference: the coefficients of `right` merged into those of `left`,
// and the constants combined, as symbolic text when either is a text or a tuple.
LinearForm combine_additive(LinearForm left, const LinearForm& right, bool subtract) {
  for (const CoefMap::Entry& entry : right.coefs) {
    double& coef = left.coefs.at_entry(entry);
    coef = subtract ? coef - entry.coef : coef + entry.coef;
  }
  if (is_text_or_tuple(left.constant) || is_text_or_tuple(right.constant)) {
    left.constant = Value(binary_text(left.constant, subtract ? "-" : "+", right.constant));
  } else {
    const double l = host::to_float(left.constant);
    const double r = host::to_float(right.constant);
    left.constant = Value(subtract ? l - r : l + r);
  }
  return left;
}

LinearForm scaled(const CoefMap& coefs, double factor, double constant) {
  LinearForm form;
  for (const CoefMap::Entry& entry : coefs) form.coefs.at_entry(entry) = entry.coef * factor;
  form.constant = Value(constant);
  return form;
}

// The running constant of a sum: a float until a term brings text or a tuple, then symbolic
// text. The text's opening parentheses are counted and written once at the end, so a long
// symbolic sum costs time linear in its length.
class SumConstant {
 public:
  void add(const Value& term) {
    if (is_text_ || is_text_or_tuple(term)) {
      if (!is_text_) {
        tail_ = host::float_repr(number_);
        is_text_ = true;
      }
      ++opens_;
      tail_ += ") + (";
      host::append_str(tail_, term);
      tail_ += ')';
    } else if (term.is_number()) {
      number_ += term.as_number();
    }
  }
  Value value() const { return is_text_ ? Value(std::string(opens_, '(') + tail_) : Value(number_); }

 private:
  bool is_text_ = false;
  double number_ = 0.0;
  std::string tail_;
  std::size_t opens_ = 0;
};

}  // namespace

ExpressionEvaluator::ExpressionEvaluator(SciPyCSCCodeGenerator& parent_in)
    : parent(parent_in), log_(colmatrix_logger()) {}

// ---- entry and dispatch ----

LinearForm ExpressionEvaluator::eval(const Node& expr, const EvalEnv& env) {
  require_dict(expr, "expr");
  if (--evaluations_until_stop_check_ == 0) {
    evaluations_until_stop_check_ = kEvaluationsBetweenStopChecks;
    stop_if_requested(parent.stop);
  }
  const bool debug = log_.is_enabled_for(DEBUG);
  if (debug)
    log_.debug("[EVAL_ENTRY] type=" + host::str(tree::Node(expr).type()) + ", expr=" + host::str(expr) +
               ", env=" + host::str(env.to_value()));
  const NodeKind kind = tree::node_kind(expr);
  if (kind == NodeKind::NotARecord)
    throw parent._unsupported_type_error(Value("expr"), Value("missing or non-string 'type'"));
  if (kind == NodeKind::Implies) return eval(_rewrite_implies(expr), env);
  // A comparison written as a statement record (an atom b == 1 inside a connective) is a
  // truth value like any comparison: ground it is true or false, over decision variables it
  // is symbolic while constraints are built and a fault before. Read as the number 0, it
  // would let a stage drop it, or the bound pass take b == (a == 0 || c == 0) for b == 0.
  if (kind == NodeKind::Constraint) return _eval_binop(expr, env);
  Handler handler = _get_handler(kind);
  if (!handler) return _handle_literal_fallback(kind, expr, env);
  const std::string_view t = tree::kind_text(kind);

  LinearForm result = (this->*handler)(expr, env);
  if (debug) {
    const std::string text = form_text(result);
    log_.debug("[EVAL] Handler for type '" + std::string(t) + "' returned: " + text + " (type: <class 'tuple'>)");
    log_.debug("[EVAL] Handler for type '" + std::string(t) + "' returned tuple: coef=" + host::str(result.coefs.to_value()) +
               ", val=" + host::str(result.constant) + " (type(val): " + host::type_text(result.constant) + ")");
  }
  switch (result.constant.kind()) {
    case host::Kind::Int:
    case host::Kind::Bool:
      result.constant = Value(result.constant.as_number());
      return result;
    case host::Kind::Float:
    case host::Kind::Str:
    case host::Kind::Tuple:
      return result;
    case host::Kind::Dict:
      if (field_access_depth_ > 0) return result;
      reject_result(t, "tuple with dict value: " + form_text(result) + ", which is not allowed by type signature.");
    default:
      reject_result(t, "non-tuple result: " + form_text(result));
  }
}

LinearForm ExpressionEvaluator::_eval_operand(const Node& node, const EvalEnv& env) {
  if (!parent._truth_values_as_columns || !node.is_dict() || !is_truth_valued_node(node)) return eval(node, env);
  LinearForm form;
  {
    // Decided by its operands, the truth value is a number; else it is read as symbolic text.
    struct Symbolic {
      SciPyCSCCodeGenerator& gen;
      std::optional<bool> saved;
      ~Symbolic() { gen._allow_symbolic_bool = saved; }
    } symbolic{parent, parent._allow_symbolic_bool};
    parent._allow_symbolic_bool = true;
    form = eval(node, env);
  }
  if (!is_undecided(node, form)) return form;
  return column_form(Value(parent._truth_value_column(node, env)));
}

namespace {

std::optional<double> compared(BinopKind kind, std::string_view op, double l, double r) {
  switch (kind) {
    case BinopKind::Equal:
    case BinopKind::NotEqual:
    case BinopKind::Order: return constant_arithmetic::compare(l, op, r) ? 1.0 : 0.0;
    default: return std::nullopt;
  }
}

}  // namespace

// ---- compiled forms ----

// The shape of ground_number's walk over one node: numbers, names, and not, unary minus,
// and, or and binops over them; Never where the walk answers None.
struct ExpressionEvaluator::GroundForm {
  enum class Kind : std::uint8_t { Never, Number, Name, Not, Negate, Connective, Binop };
  Kind kind = Kind::Never;
  double number = 0.0;
  std::string name;
  // Name: where its binding was last met, and its data value as read in span `read_span`.
  mutable std::size_t binding = 0;
  mutable std::uint64_t read_span = 0;
  mutable double read_value = 0.0;
  bool conjunction = false;
  BinopKind op = BinopKind::Other;
  std::string op_text;
  std::unique_ptr<GroundForm> left;
  std::unique_ptr<GroundForm> right;
};

// The shape of _eval_index_expr's walk over one dimension; General runs the walk itself.
struct ExpressionEvaluator::IndexForm {
  enum class Kind : std::uint8_t { General, Literal, IndexName, RawName, Binop, Negate, Field };
  Kind kind = Kind::General;
  Value node;      // General and Field: the node
  Value value;     // Literal: the value; IndexName, RawName, Field: the name
  Value op;        // Binop: the operator
  Value field;     // Field: the field's name
  Value sem_type;  // Field: the tuple type its base is marked with
  std::vector<IndexForm> operands;
  mutable std::size_t binding = 0;  // IndexName, Field: where the name was last bound
  mutable KeptPlace kept;           // Field
};

struct ExpressionEvaluator::Compiled {
  Value node;  // held, so that no later node takes its address
  std::unique_ptr<GroundForm> ground;
  std::shared_ptr<const std::vector<IndexForm>> dimensions;  // of an indexed name
  // Of an indexed name, read once per span of fixed data (when 0, at every use): whether it
  // refers to a declaration of decision variables, and their range block.
  std::uint64_t reference_span = 0;
  bool variable = false;
  const SciPyCSCCodeGenerator::ColumnBlock* block = nullptr;
  // Of a sum's body, read once per span of fixed data (never outside one).
  std::uint64_t term_span = 0;
  TermShape term_shape = TermShape::Other;
  // Of an indexed name, read once per span of fixed data (never outside one): the data map
  // it is read through alone (None when it is not), and the number of columns for which its
  // name was found to begin no column's (npos when not yet asked).
  std::uint64_t data_span = 0;
  Value data_map;
  std::size_t data_columns = std::string::npos;
  // Of a field access, read once per span of fixed data (never outside one).
  std::uint64_t field_span = 0;
  FieldShape field_shape;
  FormShape form_shape = FormShape::Unread;  // the tree's alone
  std::size_t sum_terms = 0;  // of a sum: the terms of its last form
};

namespace {

// Forms are kept per node; past this many a build makes its nodes on the fly, and the forms
// start over.
constexpr std::size_t kCompiledLimit = 1 << 16;

}  // namespace

// The form of ground_number's walk over `expr`.
std::unique_ptr<ExpressionEvaluator::GroundForm> ExpressionEvaluator::_compile_ground(const Value& expr) {
  using Form = ExpressionEvaluator::GroundForm;
  auto form = std::make_unique<Form>();
  const NodeKind kind = tree::node_kind(expr);
  switch (kind) {
    case NodeKind::Number: {
      const Value value = tree::Literal(expr).value();
      if (value.is_number()) {
        form->kind = Form::Kind::Number;
        form->number = value.as_number();
      }
      break;
    }
    case NodeKind::Name: {
      const Value name = tree::Name(expr).name();
      if (name.is_str()) {
        form->kind = Form::Kind::Name;
        form->name = name.as_str();
      }
      break;
    }
    case NodeKind::ParenthesizedExpression: return _compile_ground(tree::Parenthesized(expr).inner());
    case NodeKind::Not:
    case NodeKind::Uminus:
      form->kind = kind == NodeKind::Not ? Form::Kind::Not : Form::Kind::Negate;
      form->left = _compile_ground(tree::Unary(expr).operand());
      break;
    case NodeKind::And:
    case NodeKind::Or:
    case NodeKind::Binop: {
      const tree::Binary binary(expr);
      form->kind = kind == NodeKind::Binop ? Form::Kind::Binop : Form::Kind::Connective;
      form->conjunction = kind == NodeKind::And;
      form->left = _compile_ground(binary.left());
      form->right = _compile_ground(binary.right());
      const Value op = binary.op();
      if (op.is_str()) {
        form->op = binop_kind(op);
        form->op_text = op.as_str();
      }
      break;
    }
    default: break;
  }
  return form;
}

// The form of _eval_index_expr's walk over `dim`.
ExpressionEvaluator::IndexForm ExpressionEvaluator::_compile_index(const Value& dim) {
  using Form = ExpressionEvaluator::IndexForm;
  Form form;
  form.node = dim;
  if (!dim.is_dict()) return form;
  auto set = [&](Form::Kind kind, Value value) {
    form.kind = kind;
    form.value = std::move(value);
    return form;
  };
  switch (tree::node_kind(dim)) {
    case NodeKind::FieldAccessIndex:
    case NodeKind::FieldAccess: {
      // A field of a loop name's tuple, read through the base's tuple type.
      const tree::FieldAccess access(dim);
      const Value base = access.base();
      Value name = loop_name_of(base);
      if (name.is_none() || !access.has_field()) return form;
      form.sem_type = tree::Node(base).sem_type();
      if (!form.sem_type.truthy()) return form;
      form.field = access.field();
      return set(Form::Kind::Field, std::move(name));
    }
    case NodeKind::NumberLiteralIndex: {
      const tree::Literal literal(dim);
      return literal.has_value() ? set(Form::Kind::Literal, whole_number(literal.value())) : form;
    }
    case NodeKind::NameReferenceIndex: return set(Form::Kind::IndexName, tree::NameIndex(dim).name());
    case NodeKind::Name: return set(Form::Kind::IndexName, tree::Name(dim).name());
    case NodeKind::StringLiteral: return set(Form::Kind::Literal, tree::Literal(dim).value());
    case NodeKind::Binop: {
      const tree::Binary binop(dim);
      if (!binop.has_operands()) return form;
      form.kind = Form::Kind::Binop;
      form.op = binop.op();
      form.operands = {_compile_index(binop.left()), _compile_index(binop.right())};
      return form;
    }
    case NodeKind::Uminus: {
      const tree::Unary negation(dim);
      if (!negation.has_operand()) return form;
      form.kind = Form::Kind::Negate;
      form.operands = {_compile_index(negation.operand())};
      return form;
    }
    case NodeKind::ParenthesizedExpression: {
      const tree::Parenthesized parens(dim);
      return parens.has_inner() ? _compile_index(parens.inner()) : form;
    }
    case NodeKind::Minl:
    case NodeKind::Maxl:
    case NodeKind::TupleLiteral: return form;
    default: break;
  }
  // Records of other kinds are read as _eval_index_expr reads them: by a value or a name.
  if (const tree::Literal literal(dim); literal.has_value()) return set(Form::Kind::Literal, whole_number(literal.value()));
  if (const tree::NameIndex named(dim); named.has_name()) return set(Form::Kind::RawName, named.name());
  return form;
}

ExpressionEvaluator::~ExpressionEvaluator() = default;

ExpressionEvaluator::Compiled& ExpressionEvaluator::_compiled(const Node& node) {
  const void* identity = node.identity();
  for (const auto& [id, compiled] : recent_)
    if (id == identity) return *compiled;
  std::unique_ptr<Compiled>& slot = compiled_[identity];
  if (!slot) {
    if (compiled_.size() > kCompiledLimit) {
      compiled_.clear();
      recent_ = {};
      return _compiled(node);
    }
    slot = std::make_unique<Compiled>();
    slot->node = node;
  }
  std::copy_backward(recent_.begin(), recent_.end() - 1, recent_.end());
  recent_[0] = {identity, slot.get()};
  return *slot;
}

std::optional<double> ExpressionEvaluator::ground_number(const Node& expr, const EvalEnv& env) {
  if (!expr.is_dict() || log_.is_enabled_for(DEBUG)) return std::nullopt;
  Compiled& compiled = _compiled(expr);
  if (!compiled.ground) compiled.ground = _compile_ground(expr);
  return _run_ground(*compiled.ground, env);
}

std::optional<double> ExpressionEvaluator::_run_ground(const GroundForm& form, const EvalEnv& env) {
  switch (form.kind) {
    case GroundForm::Kind::Never: return std::nullopt;
    case GroundForm::Kind::Number: return form.number;
    case GroundForm::Kind::Name: return _ground_name(form, env);
    case GroundForm::Kind::Not:
    case GroundForm::Kind::Negate: {
      const std::optional<double> value = _run_ground(*form.left, env);
      if (!value) return std::nullopt;
      if (form.kind == GroundForm::Kind::Not) return *value != 0.0 ? 0.0 : 1.0;
      return -*value;
    }
    case GroundForm::Kind::Connective:
    case GroundForm::Kind::Binop: break;
  }
  const std::optional<double> l = _run_ground(*form.left, env);
  if (!l) return std::nullopt;
  const std::optional<double> r = _run_ground(*form.right, env);
  if (!r) return std::nullopt;
  if (form.kind == GroundForm::Kind::Connective)
    return (form.conjunction ? (*l != 0.0 && *r != 0.0) : (*l != 0.0 || *r != 0.0)) ? 1.0 : 0.0;
  switch (form.op) {
    case BinopKind::Add: return *l + *r;
    case BinopKind::Subtract: return *l - *r;
    case BinopKind::Multiply: return *l * *r;
    default: return compared(form.op, form.op_text, *l, *r);
  }
}

std::optional<double> ExpressionEvaluator::_ground_name(const GroundForm& form, const EvalEnv& env) {
  const bool keep = parent._fixed_data_depth > 0 && parent._resolves_by_default();
  if (keep) {
    if (const Value* bound = env.find(form.name, form.binding)) {
      if (!bound->is_number()) return std::nullopt;
      return bound->as_number();
    }
    if (form.read_span == parent._fixed_data_span) return form.read_value;
  }
  const LookupResult found = parent._lookup_var_or_param(form.name, nullptr, env);
  if (found.is_column || found.missing || !found.value.is_number()) return std::nullopt;
  if (keep) {
    form.read_span = parent._fixed_data_span;
    form.read_value = found.value.as_number();
  }
  return found.value.as_number();
}

Value ExpressionEvaluator::_run_index(const IndexForm& form, const EvalEnv& env) {
  switch (form.kind) {
    case IndexForm::Kind::General: return _eval_index_expr(form.node, env).constant;
    case IndexForm::Kind::Literal: return form.value;
    case IndexForm::Kind::IndexName: return _index_name_value(form.value, env, &form.binding);
    case IndexForm::Kind::RawName: {
      const Value* bound = form.value.is_str() ? env.find(form.value.as_str()) : nullptr;
      return whole_number(bound ? *bound : form.value);
    }
    case IndexForm::Kind::Binop: {
      const Value left = _run_index(form.operands[0], env);
      const Value right = _run_index(form.operands[1], env);
      return index_arithmetic(left, form.op, right, parent);
    }
    case IndexForm::Kind::Negate: {
      const Value v = _run_index(form.operands[0], env);
      if (v.is_str()) return Value("-(" + v.as_str() + ")");
      return constant_arithmetic::negate(whole_number(v));
    }
    case IndexForm::Kind::Field: {
      const Value member = _bound_tuple_field(form.value, form.sem_type, form.field, env, form.binding, form.kept);
      return member.is_none() ? _eval_index_expr(form.node, env).constant : whole_number(member);
    }
  }
  return _eval_index_expr(form.node, env).constant;
}

void ExpressionEvaluator::_read_indices(const Node& expr, const EvalEnv& env, IndexValues& out) {
  _read_indices(_compiled(expr), expr, env, out);
}

std::shared_ptr<const std::vector<ExpressionEvaluator::IndexForm>> ExpressionEvaluator::_dimensions(Compiled& compiled,
                                                                                                 const Node& expr) {
  if (!compiled.dimensions) {
    std::vector<IndexForm> forms;
    for (const Value& dim : host::iteration_items(tree::IndexedName(expr, tree::required).indices())) forms.push_back(_compile_index(dim));
    compiled.dimensions = std::make_shared<const std::vector<IndexForm>>(std::move(forms));
  }
  return compiled.dimensions;
}

void ExpressionEvaluator::_read_indices(Compiled& compiled, const Node& expr, const EvalEnv& env, IndexValues& out) {
  // Held, as evaluating a dimension may start the forms over.
  const std::shared_ptr<const std::vector<IndexForm>> dimensions = _dimensions(compiled, expr);
  for (const IndexForm& dim : *dimensions) out.push_back(_run_index(dim, env));
}

std::optional<ExpressionEvaluator::DirectIndices> ExpressionEvaluator::_direct_indices(
    Compiled& compiled, const Node& expr, std::span<const std::string> names, const EvalEnv& env) {
  const std::shared_ptr<const std::vector<IndexForm>> dimensions = _dimensions(compiled, expr);
  if (dimensions->size() > kMostDirect) return std::nullopt;
  DirectIndices indices;
  for (const IndexForm& dim : *dimensions) {
    if (dim.kind != IndexForm::Kind::IndexName || !dim.value.is_str()) return std::nullopt;
    IndexSource source;
    // Of iterators that share a name, the innermost is the one bound at each term.
    for (std::size_t k = names.size(); k-- > 0 && source.place < 0;)
      if (names[k] == dim.value.as_str()) source.place = static_cast<std::ptrdiff_t>(k);
    if (source.place < 0) {
      // Bound outside the sum, the name holds one value for all its terms; a name bound
      // nowhere is looked up in the data, which is left to the evaluator.
      const Value* bound = env.find(dim.value.as_str());
      if (!bound) return std::nullopt;
      source.fixed = whole_number(*bound);
    }
    indices.sources.push_back(std::move(source));
  }
  indices.scratch.resize(indices.sources.size());
  return indices;
}

ExpressionEvaluator::IndexPointers ExpressionEvaluator::_direct_index_values(DirectIndices& indices,
                                                                          const host::Items& values) {
  IndexPointers out;
  for (std::size_t d = 0; d < indices.sources.size(); ++d) {
    const IndexSource& source = indices.sources[d];
    out.at[d] = source.place < 0
                    ? &source.fixed
                    : &index_of_bound(values[static_cast<std::size_t>(source.place)], indices.scratch[d]);
  }
  out.count = indices.sources.size();
  return out;
}

host::Items ExpressionEvaluator::_indices_of(const Node& expr, const EvalEnv& env) {
  IndexValues values;
  _read_indices(expr, env, values);
  const std::span<const Value> view = values.view();
  return host::Items(view.begin(), view.end());
}

// Whether `expr` is an indexed name that eval reads through _resolve_variable first: its
// declaration is neither over a set of tuples nor of a parameter.
bool ExpressionEvaluator::_refers_to_variables(const Node& expr) const {
  if (!tree::has_kind(expr, NodeKind::IndexedName)) return false;
  const tree::IndexedName reference(expr);
  const Value name = reference.name();
  if (!reference.has_indices() || !name.is_str()) return false;
  const Value decl = parent._find_decl(name);
  if (decl.is_none() || parent._is_tuple_indexed(decl)) return false;
  return !tree::is_parameter_kind(tree::node_kind(decl));
}

ExpressionEvaluator::Compiled& ExpressionEvaluator::_reference(const Node& expr) {
  Compiled& compiled = _compiled(expr);
  const std::uint64_t span = parent._fixed_data_depth > 0 ? parent._fixed_data_span : 0;
  if (span == 0 || compiled.reference_span != span) {
    compiled.variable = _refers_to_variables(expr);
    compiled.block = compiled.variable ? parent._column_block(tree::IndexedName(expr, tree::required).name().as_str()) : nullptr;
    compiled.reference_span = span;
  }
  return compiled;
}

FormShape ExpressionEvaluator::kept_form_shape(const Node& expr) {
  return _compiled(expr).form_shape;
}

void ExpressionEvaluator::keep_form_shape(const Node& expr, FormShape shape) { _compiled(expr).form_shape = shape; }

std::size_t ExpressionEvaluator::kept_sum_terms(const Node& expr) { return _compiled(expr).sum_terms; }

void ExpressionEvaluator::keep_sum_terms(const Node& expr, std::size_t terms) { _compiled(expr).sum_terms = terms; }

ExpressionEvaluator::TermShape ExpressionEvaluator::term_shape(const Node& body) {
  // The reads the shape leads to answer for debugging and for other ways of resolving names
  // as eval does: the shape itself does not depend on them.
  if (!body.is_dict()) return TermShape::Other;
  const bool fixed = parent._fixed_data_depth > 0;
  if (fixed)
    if (const Compiled& known = _compiled(body); known.term_span == parent._fixed_data_span) return known.term_shape;
  TermShape shape = TermShape::Other;
  try {
    // Each form is asked for in turn: asking for one may start the forms over.
    const tree::Binary product(body);
    const Value left = product.left();
    const Value right = product.right();
    if (_reference(body).variable) {
      shape = TermShape::Column;
    } else if (tree::has_kind(body, NodeKind::Binop) && is_text(product.op(), "*") && left.is_dict() &&
               right.is_dict()) {
      if (_reference(left).variable) {
        if (!is_truth_valued_node(right)) shape = TermShape::ColumnTimesFactor;
      } else if (_reference(right).variable && !is_truth_valued_node(left)) {
        shape = TermShape::FactorTimesColumn;
      }
    }
  } catch (const host::Exception&) {
    shape = TermShape::Other;  // eval meets the same fault and reports it
  }
  if (fixed) {
    Compiled& compiled = _compiled(body);
    compiled.term_span = parent._fixed_data_span;
    compiled.term_shape = shape;
  }
  return shape;
}

std::optional<LookupResult> ExpressionEvaluator::column_reference(const Node& expr, const EvalEnv& env) {
  if (!expr.is_dict() || log_.is_enabled_for(DEBUG) || !parent._resolves_by_default()) return std::nullopt;
  try {
    Compiled& compiled = _reference(expr);
    if (!compiled.variable) return std::nullopt;
    // Read before the indices, whose evaluation may start the forms over.
    const SciPyCSCCodeGenerator::ColumnBlock* block = compiled.block;
    IndexValues values;
    _read_indices(compiled, expr, env, values);
    const std::span<const Value> indices = values.view();
    if (block && read_as_they_are(indices))
      if (const Value* column = parent._block_column(*block, indices))
        return parent._block_column_result(*column);
    const host::Items listed(indices.begin(), indices.end());
    return parent._resolve_variable(tree::IndexedName(expr, tree::required).name().as_str(), &listed);
  } catch (const host::Exception&) {
    // eval meets the same fault and reports it.
    return std::nullopt;
  }
}

Value ExpressionEvaluator::_data_map_read_alone(const Node& expr) const {
  if (!tree::has_kind(expr, NodeKind::IndexedName)) return Value();
  const tree::IndexedName reference(expr);
  const Value name = reference.name();
  if (!reference.has_indices() || !name.is_str() || parent._column_block(name.as_str())) return Value();
  const Value decl = parent._find_decl(name);
  if (!decl.is_dict() || parent._is_tuple_indexed(decl) || !tree::is_parameter_kind(tree::node_kind(decl)))
    return Value();
  const Value* data = parent._param_data(name.as_str());
  return data && data->is_dict() ? *data : Value();
}

std::optional<double> ExpressionEvaluator::data_number(const Node& expr, const EvalEnv& env) {
  if (!_looks_up_fixed_data(expr)) return std::nullopt;
  try {
    Compiled& compiled = _compiled(expr);
    // Held, as reading the indices may start the forms over.
    const Value data_map = _data_map_now(compiled, expr);
    if (data_map.is_none()) return std::nullopt;
    IndexValues values;
    _read_indices(compiled, expr, env, values);
    return parent._keyed_data_number(data_map, values.view());
  } catch (const host::Exception&) {
    // eval meets the same fault and reports it.
    return std::nullopt;
  }
}

Value ExpressionEvaluator::_data_map_now(Compiled& compiled, const Node& expr) {
  if (compiled.data_span != parent._fixed_data_span) {
    compiled.data_map = _data_map_read_alone(expr);
    compiled.data_span = parent._fixed_data_span;
    compiled.data_columns = std::string::npos;
  }
  if (compiled.data_map.is_none()) return Value();
  // eval tries the name as a column's first; columns may be added within the span.
  const std::size_t columns = parent.column_count();
  if (compiled.data_columns != columns) {
    if (parent._may_name_a_column(tree::IndexedName(expr, tree::required).name().as_str())) return Value();
    compiled.data_columns = columns;
  }
  return compiled.data_map;
}

// Whether the evaluator's own lookups may read `expr`: while the data stay fixed, with the
// generator's own resolver, and not while a debug trace is to stay whole.
bool ExpressionEvaluator::_looks_up_fixed_data(const Node& expr) const {
  return expr.is_dict() && !log_.is_enabled_for(DEBUG) && parent._resolves_by_default() && parent._fixed_data_depth > 0;
}

std::optional<ExpressionEvaluator::DirectColumn> ExpressionEvaluator::direct_column(const Node& expr,
                                                                                   std::span<const std::string> names,
                                                                                   const EvalEnv& env) {
  if (!_looks_up_fixed_data(expr)) return std::nullopt;
  try {
    Compiled& compiled = _reference(expr);
    if (!compiled.variable || !compiled.block) return std::nullopt;
    const SciPyCSCCodeGenerator::ColumnBlock* block = compiled.block;
    std::optional<DirectIndices> indices = _direct_indices(compiled, expr, names, env);
    if (!indices) return std::nullopt;
    return DirectColumn{block, std::move(*indices)};
  } catch (const host::Exception&) {
    return std::nullopt;
  }
}

std::optional<ExpressionEvaluator::DirectData> ExpressionEvaluator::direct_data(const Node& expr,
                                                                               std::span<const std::string> names,
                                                                               const EvalEnv& env) {
  if (!_looks_up_fixed_data(expr)) return std::nullopt;
  try {
    Compiled& compiled = _compiled(expr);
    Value data_map = _data_map_now(compiled, expr);
    if (data_map.is_none()) return std::nullopt;
    std::optional<DirectIndices> indices = _direct_indices(compiled, expr, names, env);
    if (!indices) return std::nullopt;
    DirectData plan;
    plan.data_map = std::move(data_map);
    plan.indices = std::move(*indices);
    plan.columns = parent.column_count();
    return plan;
  } catch (const host::Exception&) {
    return std::nullopt;
  }
}

std::optional<LookupResult> ExpressionEvaluator::column_at(DirectColumn& plan, const host::Items& values) {
  try {
    const IndexPointers indices = _direct_index_values(plan.indices, values);
    if (!read_as_they_are(indices.view())) return std::nullopt;
    if (const Value* column = parent._block_column(*plan.block, indices.view()))
      return parent._block_column_result(*column);
  } catch (const host::Exception&) {
  }
  return std::nullopt;
}

const ExpressionEvaluator::DataRow* ExpressionEvaluator::data_row(DirectData& plan, const host::Items& values,
                                                                  const host::Items& domain) {
  // A column added since the plan was made may share the data's name.
  if (parent.column_count() != plan.columns || plan.indices.sources.empty()) return nullptr;
  try {
    // The last index is read below for each member; the others lead to the row.
    const IndexPointers keys = _direct_index_values(plan.indices, values);
    const Value* row = &plan.data_map;
    for (std::size_t d = 0; d + 1 < keys.count; ++d)
      if (!(row = parent._keyed_data_step(*row, *keys.at[d]))) return nullptr;
    for (const KeptDataRow& kept : _kept_data_rows)
      if (kept.span == parent._fixed_data_span && kept.row.is(*row) && host::same_items(kept.domain, domain))
        return &kept.numbers;
    constexpr std::size_t kKeptRows = 16;
    if (_kept_data_rows.size() >= kKeptRows) _kept_data_rows.pop_front();
    KeptDataRow& made = _kept_data_rows.emplace_back();
    made.span = parent._fixed_data_span;
    made.row = *row;
    made.domain = domain;
    made.numbers.reserve(domain.size());
    const host::Dict* dict = parent._keyed_data_dict(*row);
    if (!dict) {
      made.numbers.assign(domain.size(), std::nullopt);
      return &made.numbers;
    }
    // A table of the data lists a row's entries in the order of the domain's members: the
    // entry beside a member whose key is that member itself is its entry, found without a
    // lookup.
    host::Dict::const_iterator beside = dict->begin();
    Value scratch;
    for (const Value& member : domain) {
      const Value& index = index_of_bound(member, scratch);
      const bool in_step = beside != dict->end() && beside->key.is(index);
      const Value* entry = in_step ? &beside->value : parent._keyed_data_entry(*dict, index);
      made.numbers.push_back(entry && entry->is_number() ? std::optional(entry->as_number()) : std::nullopt);
      if (beside != dict->end()) ++beside;
    }
    return &made.numbers;
  } catch (const host::Exception&) {
    return nullptr;
  }
}

std::int64_t ExpressionEvaluator::block_place(const SciPyCSCCodeGenerator::ColumnBlock& block, std::size_t dim,
                                              const Value& value) {
  Value scratch;
  const Value& index = index_of_bound(value, scratch);
  if (index.is_bool() || index.is_float()) return -1;
  try {
    return parent._block_place(block, dim, index);
  } catch (const host::Exception&) {
    return -1;
  }
}

std::optional<double> ExpressionEvaluator::data_at(DirectData& plan, const host::Items& values) {
  // A column added since the plan was made may share the data's name.
  if (parent.column_count() != plan.columns) return std::nullopt;
  try {
    const IndexPointers indices = _direct_index_values(plan.indices, values);
    const std::span<const Value* const> keys = indices.view();
    if (keys.size() < 2) return parent._keyed_data_number(plan.data_map, keys);
    // Terms in a row mostly share their first index (every m of cost[p][m] for one p): its
    // entry is looked up once for all of them.
    if (!plan.row_read || !same_key(plan.row_key, *keys[0])) {
      const Value* row = parent._keyed_data_step(plan.data_map, *keys[0]);
      plan.row_key = *keys[0];
      plan.row = row ? *row : Value();
      plan.row_found = row != nullptr;
      plan.row_read = true;
    }
    if (!plan.row_found) return std::nullopt;
    return parent._keyed_data_number(plan.row, keys.subspan(1));
  } catch (const host::Exception&) {
    return std::nullopt;
  }
}

LinearForm ExpressionEvaluator::_handle_literal_fallback(NodeKind kind, const Node& expr, const EvalEnv& env) {
  require_dict(expr, "expr");
  switch (kind) {
    case NodeKind::NumberLiteralIndex:
    case NodeKind::StringLiteral: return constant_form(tree::Literal(expr, tree::required).value());
    case NodeKind::BooleanLiteral: return _eval_boolean_literal(expr, env);
    case NodeKind::Conditional: return _eval_conditional(expr, env);
    case NodeKind::TupleLiteral: return _eval_tuple_literal(expr, env);
    default:
      throw host::NotImplementedError("Expression type '" + host::str(tree::Node(expr).type()) +
                                      "' is not supported by the SciPy code generator.");
  }
}

Node ExpressionEvaluator::_rewrite_implies(const Node& expr) const {
  require_dict(expr, "expr");
  const tree::Binary implication(expr, tree::required);
  return Value::dict({{"type", "or"},
                      {"left", Value::dict({{"type", "not"}, {"value", implication.left()}})},
                      {"right", implication.right()}});
}

ExpressionEvaluator::Handler ExpressionEvaluator::_get_handler(NodeKind kind) {
  switch (kind) {
    case NodeKind::Binop: return &ExpressionEvaluator::_eval_binop;
    case NodeKind::Name: return &ExpressionEvaluator::_eval_name;
    case NodeKind::IndexedName: return &ExpressionEvaluator::_eval_indexed_name;
    case NodeKind::Number: return &ExpressionEvaluator::_eval_number;
    case NodeKind::Sum: return &ExpressionEvaluator::_eval_sum;
    case NodeKind::ParenthesizedExpression: return &ExpressionEvaluator::_eval_parenthesized_expression;
    case NodeKind::And: return &ExpressionEvaluator::_eval_and;
    case NodeKind::Or: return &ExpressionEvaluator::_eval_or;
    case NodeKind::Not: return &ExpressionEvaluator::_eval_not;
    case NodeKind::Uminus: return &ExpressionEvaluator::_eval_uminus;
    case NodeKind::FieldAccess: return &ExpressionEvaluator::_eval_field_access;
    case NodeKind::BooleanLiteral: return &ExpressionEvaluator::_eval_boolean_literal;
    case NodeKind::TupleLiteral: return &ExpressionEvaluator::_eval_tuple_literal;
    case NodeKind::NameReferenceIndex: return &ExpressionEvaluator::_eval_name_reference_index;
    case NodeKind::Conditional: return &ExpressionEvaluator::_eval_conditional;
    case NodeKind::IndexExpr: return &ExpressionEvaluator::_eval_index_expr;
    case NodeKind::Minl: return &ExpressionEvaluator::_eval_minl;
    case NodeKind::Maxl: return &ExpressionEvaluator::_eval_maxl;
    case NodeKind::Funcall: return &ExpressionEvaluator::_eval_funcall;
    default: return nullptr;
  }
}

bool ExpressionEvaluator::_allow_symbolic_bool() const { return parent._allow_symbolic_bool.value_or(false); }

// ---- literals, names and conditionals ----

Value ExpressionEvaluator::_extract_index_value(const Value& idx) {
  if (idx.is_tuple() && idx.items().size() == 2 && idx.items()[0].is_dict()) return idx.items()[1];
  return idx;
}

LinearForm ExpressionEvaluator::_eval_number(const Node& expr, const EvalEnv&) {
  require_dict(expr, "expr");
  return constant_form(tree::Literal(expr, tree::required).value());
}

LinearForm ExpressionEvaluator::_eval_boolean_literal(const Node& expr, const EvalEnv&) {
  require_dict(expr, "expr");
  return truth_form(tree::Literal(expr).value().truthy());
}

LinearForm ExpressionEvaluator::_eval_parenthesized_expression(const Node& expr, const EvalEnv& env) {
  require_dict(expr, "expr");
  return kept_form(expr, env, Walk::Eval, [&] { return eval(tree::Parenthesized(expr, tree::required).inner(), env); });
}

ExpressionEvaluator::KeptNode& ExpressionEvaluator::_kept_node(const Node& expr) {
  if (kept_span_ != parent._fixed_data_span) {
    kept_nodes_.clear();
    kept_terms_ = 0;
    kept_span_ = parent._fixed_data_span;
  }
  auto [found, is_new] = kept_nodes_.try_emplace(expr.identity());
  KeptNode& kept = found->second;
  if (is_new) {
    kept.node = expr;
    // A kept node inside gives the words kept for it: nested dexprs are read once each.
    kept.words = tree_words(expr, [this](const Value& record) -> const std::vector<std::string>* {
      return tree::is_any(tree::node_kind(record), {NodeKind::ParenthesizedExpression, NodeKind::Sum})
                 ? &_kept_node(record).words
                 : nullptr;
    });
  }
  return kept;
}

ExpressionEvaluator::KeptNode* ExpressionEvaluator::_keeping(const Node& expr, const EvalEnv& env, KeptReads& read) {
  // Outside a loop nothing varies; outside a span of fixed data, or with another resolver, a
  // name may read differently at the next use; a debug trace shows every evaluation.
  if (env.empty() || parent._fixed_data_depth == 0 || !parent._resolves_by_default() || log_.is_enabled_for(DEBUG))
    return nullptr;
  KeptNode& kept = _kept_node(expr);
  // The iterators it reads, by name; and those that vary where it stands: all of `env`, or
  // inside a kept form being computed, the iterators that form reads and those bound since.
  const Computing* around = computing_.empty() ? nullptr : &computing_.back();
  std::size_t varying = around ? around->reads.size() : 0;
  for (const EvalEnv::Binding& binding : env) {
    if (has_word(kept.words, binding.first)) read.emplace_back(binding.first, &binding.second);
    if (!around || std::find(around->bound.begin(), around->bound.end(), binding.first) == around->bound.end())
      ++varying;
  }
  return read.size() < varying ? &kept : nullptr;
}

bool ExpressionEvaluator::may_keep_form(const Node& expr, const EvalEnv& env) {
  KeptReads read;
  return _keeping(expr, env, read) != nullptr;
}

LinearForm ExpressionEvaluator::kept_form(const Node& expr, const EvalEnv& env, Walk walk,
                                          const std::function<LinearForm()>& compute) {
  // A dexpr's expansion of thousands of nodes may be walked without eval's own looks.
  stop_if_requested(parent.stop);
  KeptReads read;
  KeptNode* const keeping = _keeping(expr, env, read);
  if (!keeping) return compute();
  KeptNode& kept = *keeping;
  std::sort(read.begin(), read.end());
  host::Items key = {Value(static_cast<std::int64_t>(walk)), Value(parent._truth_values_as_columns),
                     parent._allow_symbolic_bool ? Value(*parent._allow_symbolic_bool) : Value(),
                     Value(field_access_depth_ > 0)};
  for (const auto& [name, value] : read) key.push_back(*value);
  const Value key_value = Value::tuple(std::move(key));
  if (kept.places.is_none()) kept.places = Value::dict();
  if (const Value* place = kept.places.as_dict().find(key_value)) return kept.forms[place->as_int()];

  Computing computing;
  for (const auto& [name, value] : read) computing.reads.emplace_back(name);
  for (const EvalEnv::Binding& binding : env) computing.bound.push_back(binding.first);
  computing_.push_back(std::move(computing));
  struct Pop {
    std::vector<Computing>& stack;
    ~Pop() { stack.pop_back(); }
  } pop{computing_};
  const auto made_before = parent._build_mark();
  LinearForm form = compute();
  // The map's entries stay in place while `compute` adds its own.
  if (form.constant.is_float() && parent._build_mark() == made_before && kept_terms_ + form.coefs.size() <= kKeptTerms) {
    kept_terms_ += form.coefs.size() + 1;
    kept.places.as_dict().set(key_value, Value(static_cast<std::int64_t>(kept.forms.size())));
    kept.forms.push_back(form);
  }
  return form;
}

LinearForm ExpressionEvaluator::_eval_tuple_literal(const Node& expr, const EvalEnv& env) {
  require_dict(expr, "expr");
  auto to_tuple_recursive = [&](auto& self, const Value& e) -> Value {
    if (!e.is_dict()) return e;
    switch (tree::node_kind(e)) {
      case NodeKind::TupleLiteral: {
        host::Items nested;
        for (const Value& item : host::iteration_items(tree::TupleLiteral(e, tree::required).elements()))
          nested.push_back(self(self, item));
        return Value::tuple(std::move(nested));
      }
      case NodeKind::BooleanLiteral: return Value(tree::Literal(e).value().truthy());
      default: break;
    }
    Value constant = eval(e, env).constant;
    if (constant.is_number() || is_text_or_tuple(constant)) return constant;
    throw SemanticError(Value("Tuple element evaluated to unsupported type: " + host::type_text(constant)));
  };
  host::Items members;
  for (const Value& element : host::iteration_items(tree::TupleLiteral(expr, tree::required).elements()))
    members.push_back(to_tuple_recursive(to_tuple_recursive, element));
  return constant_form(Value::tuple(std::move(members)));
}

LinearForm ExpressionEvaluator::_eval_name(const Node& expr, const EvalEnv& env) {
  require_dict(expr, "expr");
  const Value name = tree::Name(expr, tree::required).name();
  if (!name.is_str()) throw host::TypeError(std::string("name must be a str, got ") + host::kind_name(name));
  LookupResult found = parent._lookup_var_or_param(name.as_str(), nullptr, env);
  if (found.is_column) return column_form(found.value, found.column);
  if (found.missing)
    throw SemanticError(Value("Unresolved name '" + name.as_str() + "' in expression (missing parameter or variable)"));
  return constant_form(found.value);
}

LinearForm ExpressionEvaluator::_eval_name_reference_index(const Node& expr, const EvalEnv& env) {
  require_dict(expr, "expr");
  const std::string name = host::str(tree::NameIndex(expr).name());
  const Value* bound = env.find(name);
  const Value value = bound ? *bound : Value(name);
  if (value.is_number()) return constant_form(Value(value.as_number()));
  return constant_form(Value(host::str(value)));
}

LinearForm ExpressionEvaluator::_eval_conditional(const Node& expr, const EvalEnv& env) {
  require_dict(expr, "expr");
  const tree::Conditional choice(expr, tree::required);
  const Value condition_node = choice.condition();
  LinearForm condition = eval(condition_node, env);
  // A comparison over columns has no truth value while the script is written, also when it
  // comes back as symbolic text during the constraint build: the front end's refusal of such
  // a condition, in its words.
  if (is_undecided(condition_node, condition))
    throw SemanticError(Value(constructs::refusal_message(constructs::Refusal::ConditionOverVariables)));
  // The branch stands where the conditional stands: a truth value there is read as a number
  // when the conditional is, as if it were written in its place.
  return _eval_operand(condition.constant.truthy() ? choice.then_branch() : choice.else_branch(), env);
}

// ---- indexed names, tuple keys and fields ----

LinearForm ExpressionEvaluator::_eval_indexed_name(const Node& expr, const EvalEnv& env) {
  require_dict(expr, "expr");
  const Value name = tree::IndexedName(expr, tree::required).name();
  const host::Items indices = _indices_of(expr, env);

  const Value decl = parent._find_decl(name);
  if (!decl.is_none() && parent._is_tuple_indexed(decl)) return _handle_tuple_indexed(expr, indices);

  if (!name.is_str()) throw host::TypeError(std::string("name must be a str, got ") + host::kind_name(name));
  LookupResult found;
  try {
    found = parent._lookup_var_or_param(name.as_str(), &indices, env);
  } catch (const SemanticError&) {
    // A read the data cannot answer is a fault wherever it stands, also in a sum or as a
    // factor of a column; an index outside the declared domain is named as such.
    parent._check_declared_domain(name.as_str(), indices);
    if (decl.is_none() || !tree::is_parameter_kind(tree::node_kind(decl))) throw;
    throw SemanticError(Value(data_shape::missing_entry_message(name.as_str(), indices)));
  }
  if (found.is_column) return column_form(found.value, found.column);
  if (!found.missing) {
    const Value& value = found.value;
    if (value.is_number()) return constant_form(Value(value.as_number()));
    if (value.is_str() || value.is_dict()) return constant_form(value);
    throw SemanticError(Value("Expected float, str, or dict for parameter value, got " + host::type_text(value) +
                              ": " + host::str(value)));
  }
  // The flat name evaluates the indices once more; they were just evaluated the same way, so
  // that can only fail where the first evaluation already did, and only a miss needs it.
  const std::string flat_name = parent._resolved_indexed_name(expr, env);
  const bool all_integer = std::all_of(indices.begin(), indices.end(), [](const Value& v) { return v.is_integral(); });
  if (all_integer) {
    parent._check_declared_domain(name.as_str(), indices);
    throw parent._not_found_error(Value("indexed variable or parameter"), Value(flat_name));
  }
  return column_form(Value(flat_name));
}

Value ExpressionEvaluator::_index_name_value(const Value& name, const EvalEnv& env, std::size_t* binding) const {
  const Value* bound = !name.is_str() ? nullptr : binding ? env.find(name.as_str(), *binding) : env.find(name.as_str());
  return bound ? whole_number(*bound) : index_value_of(parent.data_dict.as_dict().get(name, name));
}

LinearForm ExpressionEvaluator::_eval_index_expr(const Node& dim_expr, const EvalEnv& env) {
  require_dict(dim_expr, "dim_expr");
  const NodeKind kind = tree::node_kind(dim_expr);
  switch (kind) {
    case NodeKind::FieldAccessIndex:
    case NodeKind::FieldAccess: {
      LinearForm field = _eval_field_access(dim_expr, env);
      field.constant = whole_number(field.constant);
      return field;
    }
    case NodeKind::NumberLiteralIndex: return constant_form(whole_number(tree::Literal(dim_expr, tree::required).value()));
    case NodeKind::NameReferenceIndex: return constant_form(_index_name_value(tree::NameIndex(dim_expr).name(), env));
    case NodeKind::Name: return constant_form(_index_name_value(tree::Name(dim_expr).name(), env));
    case NodeKind::StringLiteral: return constant_form(tree::Literal(dim_expr).value());
    case NodeKind::Binop: {
      const tree::Binary binop(dim_expr, tree::required);
      const Value left = _eval_index_expr(binop.left(), env).constant;
      const Value right = _eval_index_expr(binop.right(), env).constant;
      return constant_form(index_arithmetic(left, binop.op(), right, parent));
    }
    case NodeKind::Uminus: {
      const Value v = _eval_index_expr(tree::Unary(dim_expr, tree::required).operand(), env).constant;
      if (v.is_str()) return constant_form(Value("-(" + v.as_str() + ")"));
      return constant_form(constant_arithmetic::negate(whole_number(v)));
    }
    case NodeKind::ParenthesizedExpression: return _eval_index_expr(tree::Parenthesized(dim_expr, tree::required).inner(), env);
    case NodeKind::Minl:
    case NodeKind::Maxl: {
      LinearForm extreme = kind == NodeKind::Minl ? _eval_minl(dim_expr, env) : _eval_maxl(dim_expr, env);
      return constant_form(whole_number(extreme.constant));
    }
    case NodeKind::TupleLiteral: {
      auto to_tuple_recursive = [&](auto& self, const Value& e) -> Value {
        if (!e.is_dict()) return e;
        if (tree::has_kind(e, NodeKind::TupleLiteral)) {
          host::Items nested;
          for (const Value& item : host::iteration_items(tree::TupleLiteral(e, tree::required).elements()))
            nested.push_back(self(self, item));
          return Value::tuple(std::move(nested));
        }
        return _eval_index_expr(e, env).constant;
      };
      return constant_form(to_tuple_recursive(to_tuple_recursive, dim_expr));
    }
    default: break;
  }
  // Records of other kinds are read by a value or a name.
  if (const tree::Literal literal(dim_expr); literal.has_value()) return constant_form(whole_number(literal.value()));
  if (const tree::NameIndex named(dim_expr); named.has_name()) {
    const Value name = named.name();
    const Value* bound = name.is_str() ? env.find(name.as_str()) : nullptr;
    return constant_form(whole_number(bound ? *bound : name));
  }
  throw SemanticError(Value(
      constructs::hinted_refusal_message(constructs::Refusal::IndexKind, host::str(tree::Node(dim_expr).type()))));
}

LinearForm ExpressionEvaluator::_handle_tuple_indexed(const Node& expr, const host::Items& indices) {
  require_dict(expr, "expr");
  if (indices.empty()) throw host::IndexError("list index out of range");
  const Value name = tree::IndexedName(expr, tree::required).name();
  const Value tuple_key = _extract_index_value(indices[0]);
  const host::Dict& columns = parent.var_indices().as_dict();
  const std::string vname_tuple = host::str(name) + "[" + host::repr(tuple_key) + "]";
  if (columns.contains(Value(vname_tuple))) return column_form(Value(vname_tuple));

  const Value* param_data = name.is_str() ? parent._param_data(name.as_str()) : parent.data_dict.as_dict().find(name);
  if (param_data && param_data->is_dict())
    if (const Value* value = param_data->as_dict().find(tuple_key)) return constant_form(*value);

  for (const Value& decl : parent._find_decls(name, Value(tree::kind_text(NodeKind::ParameterInlineIndexed)))) {
    const tree::Declaration declaration(decl);
    const Value declared = declaration.dimensions();
    if (!declared.truthy()) continue;
    const host::Items dims = host::iteration_items(declared);
    if (dims.size() != 1 || !tree::has_kind(dims[0], NodeKind::NamedSetDimension)) continue;
    const Value members = TupleSetHelper::get_tuple_set(tree::Range(dims[0]).name(), parent.ast, parent.data_dict);
    if (!members.truthy()) continue;
    std::optional<std::size_t> position;
    const host::Items listed = host::iteration_items(members);
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const Value member = listed[i].is_tuple() ? listed[i] : Value::tuple({listed[i]});
      if (member == tuple_key) {
        position = i;
        break;
      }
    }
    if (!position) continue;
    const Value values = declaration.value();
    if (values.is_list() && values.items().size() > *position) return constant_form(values.items()[*position]);
  }

  const Value vname_str(host::str(name) + "[" + host::str(tuple_key) + "]");
  if (columns.contains(vname_str)) return column_form(vname_str);
  if (name.is_str()) {
    if (const Value* column = parent._column_by_value(name.as_str(), {&tuple_key, 1})) return column_form(*column);
    parent._check_declared_domain(name.as_str(), {tuple_key});
  }
  throw parent._not_found_error(Value("tuple-indexed variable or parameter"), Value(vname_tuple));
}

// The tuple `name` is bound to, which is what eval gives for a "name" node that resolves by
// default; nullptr for any other outcome, which eval must read (and while debug tracing is
// on, so that the trace stays whole). Every row of a forall over a tuple set reads its
// fields through this.
const Value* ExpressionEvaluator::_bound_tuple(const Value& name, const EvalEnv& env, std::size_t& binding) const {
  if (log_.is_enabled_for(DEBUG) || !parent._resolves_by_default()) return nullptr;
  const Value* bound = env.find(name.as_str(), binding);
  return bound && bound->is_tuple() ? bound : nullptr;
}

// The field of the tuple `name` is bound to, read through the base's tuple type as
// _eval_field_access reads it; None for any other outcome, which that walk must read.
Value ExpressionEvaluator::_bound_tuple_field(const Value& name, const Value& sem_type, const Value& field,
                                              const EvalEnv& env, std::size_t& binding, KeptPlace& kept) const {
  const Value* tuple = _bound_tuple(name, env, binding);
  if (!tuple || !sem_type.truthy()) return Value();
  if (parent._fixed_data_depth == 0) return parent._resolve_tuple_field(sem_type, field, *tuple);
  if (kept.span != parent._fixed_data_span) {
    kept.span = parent._fixed_data_span;
    kept.place = parent._tuple_field_place(sem_type, field);
  }
  return kept.place ? parent._tuple_field_at(*tuple, field, *kept.place) : Value();
}

ExpressionEvaluator::FieldShape ExpressionEvaluator::_field_shape(const Node& expr) {
  FieldShape shape;
  if (!tree::has_kind(expr, NodeKind::FieldAccess)) return shape;
  const tree::FieldAccess access(expr);
  const Value base = access.base();
  Value name = loop_name_of(base);
  if (name.is_none() || !access.has_field()) return shape;
  shape.loop = std::move(name);
  shape.sem_type = tree::Node(base).sem_type();
  shape.field = access.field();
  return shape;
}

std::optional<double> ExpressionEvaluator::field_number(const Node& expr, const EvalEnv& env) {
  if (!expr.is_dict()) return std::nullopt;
  FieldShape read_now;
  FieldShape* shape = &read_now;
  if (parent._fixed_data_depth > 0) {
    Compiled& compiled = _compiled(expr);
    if (compiled.field_span != parent._fixed_data_span) {
      compiled.field_span = parent._fixed_data_span;
      compiled.field_shape = _field_shape(expr);
    }
    shape = &compiled.field_shape;
  } else {
    read_now = _field_shape(expr);
  }
  if (shape->loop.is_none()) return std::nullopt;
  const Value member = _bound_tuple_field(shape->loop, shape->sem_type, shape->field, env, shape->binding, shape->kept);
  if (!member.is_number()) return std::nullopt;
  return member.as_number();
}

LinearForm ExpressionEvaluator::_eval_field_access(const Node& expr, const EvalEnv& env) {
  require_dict(expr, "expr");
  struct InProgress {
    int& depth;
    explicit InProgress(int& d) : depth(d) { ++depth; }
    ~InProgress() { --depth; }
  } in_progress(field_access_depth_);

  const tree::FieldAccess access(expr, tree::required);
  const Value base = access.base();
  const Value field = access.field();
  log_.debug([&] {
    return "[_eval_field_access] base expr: " + host::str(base) + ", field: " + host::str(field) +
           ", env: " + host::str(env.to_value());
  });
  LinearForm result;
  std::size_t binding = 0;
  const Value name = loop_name_of(base);
  if (const Value* tuple = name.is_none() ? nullptr : _bound_tuple(name, env, binding))
    result.constant = *tuple;
  else
    result = eval(base, env);
  log_.debug([&] { return "[_eval_field_access] eval(base) result: " + form_text(result); });
  const Value& base_val = result.constant;
  log_.debug([&] {
    return "[_eval_field_access] base_val: " + host::str(base_val) + " (type: " + host::type_text(base_val) + ")";
  });

  const Value sem_type = tree::Node(base).sem_type();
  if (sem_type.truthy()) {
    Value val = parent._resolve_tuple_field(sem_type, field, base_val);
    log_.debug([&] { return "[_eval_field_access] _resolve_tuple_field result: " + host::str(val); });
    if (!val.is_none()) return constant_form(val);
  }
  if (base_val.is_dict()) {
    if (const Value* value = base_val.as_dict().find(field)) {
      log_.debug([&] {
        return "[_eval_field_access] Returning field from dict: " + host::str(field) + " -> " + host::str(*value);
      });
      return constant_form(*value);
    }
  }
  const std::string base_str = tree::has_kind(base, NodeKind::Name) ? host::str(tree::Name(base).name()) : host::str(base);
  const std::string fallback = base_str + "['" + host::str(field) + "']";
  log_.debug([&] { return "[_eval_field_access] Fallback to string field access: " + fallback; });
  return constant_form(Value(fallback));
}

LinearForm ExpressionEvaluator::_resolve_tuple_field_access_by_index(const Node& base, const Value& field,
                                                                     const Value& tuple_val) {
  require_dict(base, "base");
  if (!field.is_str()) throw host::TypeError(std::string("Argument 'field' must be a str, got ") + host::kind_name(field));
  if (!tuple_val.is_tuple())
    throw host::TypeError(std::string("Argument 'tuple_val' must be a tuple, got ") + host::kind_name(tuple_val));
  const Value iterator = tree::Name(base).name();
  const std::optional<std::string> type_name = _find_tuple_type_for_iterator(iterator);
  const host::Dict* types = parent.tuple_types && parent.tuple_types->is_dict() ? &parent.tuple_types->as_dict() : nullptr;
  const host::Items& members = tuple_val.items();
  auto element_at = [&](std::size_t position) {
    if (position >= members.size()) throw host::IndexError("tuple index out of range");
    return constant_form(members[position]);
  };

  if (type_name && !type_name->empty() && types && types->contains(Value(*type_name))) {
    std::size_t position = 0;
    for (const Value& spec : host::iteration_items(types->at(Value(*type_name)))) {
      if (tree::TupleField(spec, tree::required).name() == field) return element_at(position);
      ++position;
    }
    throw parent._not_found_error(Value("tuple field"), Value(field.as_str() + " in tuple type " + *type_name +
                                                               " for value " + host::str(iterator)));
  }
  if (types) {
    for (const host::Dict::Entry& type : *types) {
      const host::Items specs = host::iteration_items(type.value);
      if (specs.size() != members.size()) continue;
      for (std::size_t position = 0; position < specs.size(); ++position)
        if (tree::TupleField(specs[position], tree::required).name() == field) return element_at(position);
    }
  }
  throw parent._not_found_error(Value("tuple field"),
                                Value(field.as_str() + " in tuple types for value " + host::str(iterator)));
}

std::optional<std::string> ExpressionEvaluator::_find_tuple_type_for_iterator(const Value& iterator_name) {
  if (!iterator_name.is_str())
    throw host::TypeError(std::string("Argument 'iterator_name' must be a str, got ") + host::kind_name(iterator_name));
  const Value& ast = parent.ast;
  if (!ast.is_dict()) return std::nullopt;
  const Value declarations = tree::ModelTree(ast).declarations();
  const host::Dict& data = parent.data_dict.as_dict();

  // The tuple type of the set an iterator of a sum node ranges over; nullopt when this sum
  // node does not settle it.
  auto iterator_type = [&](const Value& sum) -> std::optional<Value> {
    const Value iterators = tree::Aggregate(sum).iterators();
    if (iterators.is_none()) return std::nullopt;
    for (const Value& it : host::iteration_items(iterators)) {
      const tree::IteratorSpec spec(it, tree::required);
      if (spec.iterator() != iterator_name) continue;
      const tree::Range range(spec.range(), tree::required);
      if (range.record_kind() != NodeKind::NamedRange) continue;
      const Value set_name = range.name();
      if (!declarations.is_none()) {
        for (const Value& decl : host::iteration_items(declarations)) {
          const tree::Declaration declaration(decl);
          if (declaration.kind() == NodeKind::SetOfTuples && declaration.name() == set_name)
            return declaration.tuple_type();
        }
      }
      const Value stored = data.get(set_name);
      // Set data a caller gives may carry its tuple type beside the members.
      if (stored.is_dict() && stored.contains(tree::key::tuple_type)) return stored.at(tree::key::tuple_type);
    }
    return std::nullopt;
  };
  auto search_expr = [&](auto& self, const Value& expr) -> Value {
    if (expr.is_dict()) {
      if (tree::has_kind(expr, NodeKind::Sum))
        if (std::optional<Value> found = iterator_type(expr)) return *found;
      for (const auto& entry : expr.as_dict()) {
        Value res = self(self, entry.value);
        if (res.truthy()) return res;
      }
    } else if (expr.is_list()) {
      for (const Value& item : expr.items()) {
        Value res = self(self, item);
        if (res.truthy()) return res;
      }
    }
    return Value();
  };
  const tree::ModelTree model(ast);
  for (const Value& part : {model.objective(), model.constraints()}) {
    Value res = search_expr(search_expr, part);
    if (!res.truthy()) continue;
    if (!res.is_str()) throw host::TypeError(std::string("tuple type name must be a str, got ") + host::kind_name(res));
    return res.as_str();
  }
  return std::nullopt;
}

// ---- arithmetic, comparisons and logic ----

LinearForm ExpressionEvaluator::_eval_binop(const Node& expr, const EvalEnv& env) {
  require_dict(expr, "expr");
  const tree::Binary binop(expr, tree::required);
  const Value left = binop.left();
  const Value right = binop.right();
  const Value op = binop.op();
  switch (binop_kind(op)) {
    case BinopKind::NotEqual:
      if (is_bool_expr(left) && is_bool_expr(right)) return _eval_boolean_inequality(left, right, env);
      return _handle_binop_cmp(left, right, op.as_str(), env);
    case BinopKind::Equal: return _eval_equality(left, right, env);
    case BinopKind::Add: return _handle_binop_add(left, right, env);
    case BinopKind::Subtract: return _handle_binop_sub(left, right, env);
    case BinopKind::Multiply: return _handle_binop_mul(left, right, env);
    case BinopKind::Divide: return _handle_binop_div(left, right, env);
    case BinopKind::Order: return _handle_binop_cmp(left, right, op.as_str(), env);
    case BinopKind::Other: break;
  }
  throw parent._unsupported_operator_error(Value("binop"), op);
}

// Two truth values differ. Known operands decide it here; over columns it needs an auxiliary
// column tied to both operands by rows, which only the constraint encodings can add, so the
// evaluator answers with symbolic text like any other undecided comparison.
LinearForm ExpressionEvaluator::_eval_boolean_inequality(const Node& left, const Node& right, const EvalEnv& env) {
  LinearForm l = eval(left, env);
  LinearForm r = eval(right, env);
  if (is_undecided(left, l) || is_undecided(right, r)) {
    if (!_allow_symbolic_bool())
      throw SemanticError(
          Value(with_hint("Non-ground boolean comparison outside constraint build context", Hint::NotATruthValue)));
    return constant_form(Value(binary_text(l.constant, "!=", r.constant)));
  }
  return truth_form(l.constant.truthy() != r.constant.truthy());
}

LinearForm ExpressionEvaluator::_eval_equality(const Node& left, const Node& right, const EvalEnv& env) {
  LinearForm l = eval(left, env);
  LinearForm r = eval(right, env);
  // A bare iterator name compares by its bound value, unconverted.
  auto operand_value = [&env](const Node& node, const Value& constant) {
    if (tree::has_kind(node, NodeKind::Name)) {
      const Value key = tree::Name(node).name();
      if (key.is_str())
        if (const Value* bound = env.find(key.as_str())) return *bound;
    }
    return constant;
  };
  const Value lv = operand_value(left, l.constant);
  const Value rv = operand_value(right, r.constant);
  const bool undecided = is_undecided(left, l) || is_undecided(right, r);
  // Over decision variables the truth is not known while the script is written. Texts and
  // tuples of the model are known values and compare by value.
  if (undecided && !_allow_symbolic_bool())
    throw SemanticError(
        Value(with_hint("Non-ground boolean == outside constraint build context", Hint::NotATruthValue)));
  if (undecided) return constant_form(Value(binary_text(lv, "==", rv)));
  auto comparable = [](const Value& v) { return v.is_number() || v.is_str() || v.is_tuple(); };
  const bool equal = comparable(lv) && comparable(rv) ? lv == rv : host::str(lv) == host::str(rv);
  return constant_form(Value(equal));
}

LinearForm ExpressionEvaluator::_handle_binop_add(const Node& left, const Node& right, const EvalEnv& env) {
  return _eval_additive(left, right, false, env);
}

LinearForm ExpressionEvaluator::_handle_binop_sub(const Node& left, const Node& right, const EvalEnv& env) {
  return _eval_additive(left, right, true, env);
}

// The left spine of a chain of + and - is walked in a loop, so a long written-out sum
// needs no stack per term; operands are evaluated in the same order as the nested form.
LinearForm ExpressionEvaluator::_eval_additive(const Node& left, const Node& right, bool subtract,
                                               const EvalEnv& env) {
  require_dict(left, "left");
  require_dict(right, "right");
  // The right operands wait on a stack shared by the nested calls, each call above the
  // entries of its callers, so that no call allocates a list of its own.
  const std::size_t base = pending_operands_.size();
  struct Unwind {
    std::vector<PendingOperand>& stack;
    std::size_t base;
    ~Unwind() { stack.resize(base); }
  } unwind{pending_operands_, base};
  pending_operands_.push_back({&right, subtract});
  const Value* leftmost = &left;
  while (is_additive_binop(*leftmost)) {
    const Value& inner_left = leftmost->at("left");
    const Value& inner_right = leftmost->at("right");
    require_dict(inner_left, "left");
    require_dict(inner_right, "right");
    pending_operands_.push_back({&inner_right, is_text(leftmost->at("op"), "-")});
    leftmost = &inner_left;
  }
  LinearForm total = _eval_operand(*leftmost, env);
  for (std::size_t i = pending_operands_.size(); i > base; --i) {
    const PendingOperand operand = pending_operands_[i - 1];
    total = combine_additive(std::move(total), _eval_operand(*operand.right, env), operand.subtract);
  }
  return total;
}

LinearForm ExpressionEvaluator::_handle_binop_mul(const Node& left, const Node& right, const EvalEnv& env) {
  require_dict(left, "left");
  require_dict(right, "right");
  LinearForm l = _eval_operand(left, env);
  LinearForm r = _eval_operand(right, env);
  return product(left, l, right, r);
}

LinearForm ExpressionEvaluator::_handle_binop_div(const Node& left, const Node& right, const EvalEnv& env) {
  require_dict(left, "left");
  require_dict(right, "right");
  LinearForm l = _eval_operand(left, env);
  LinearForm r = eval(right, env);
  return quotient(left, l, right, r, env);
}

namespace {

// `left op right` as the model writes it, as the solver-API generator quotes the same node.
std::string operation_text(const Node& left, std::string_view op, const Node& right) {
  return model_text::expression_text(
      Value::dict({{"type", "binop"}, {"op", Value(std::string(op))}, {"left", left}, {"right", right}}));
}

// The refusal of a product of two forms over columns, or of a quotient by one, in the
// checker's words.
SemanticError nonlinear_term(const Node& left, std::string_view op, const Node& right) {
  return SemanticError(Value(constructs::nonlinear_term_message(operation_text(left, op, right), op == "/")));
}

}  // namespace

LinearForm ExpressionEvaluator::_finite_coefficients(LinearForm form, const Node& left, std::string_view op,
                                                     const Node& right) const {
  for (const CoefMap::Entry& entry : form.coefs)
    if (!std::isfinite(entry.coef))
      solver_numbers::require_finite(std::fabs(entry.coef), "a coefficient in " + operation_text(left, op, right));
  return form;
}

LinearForm ExpressionEvaluator::product(const Node& left, const LinearForm& l, const Node& right,
                                        const LinearForm& r) const {
  if (is_text_or_tuple(l.constant) || is_text_or_tuple(r.constant))
    return constant_form(Value(binary_text(l.constant, "*", r.constant)));
  if (!l.coefs.empty() && !r.coefs.empty()) throw nonlinear_term(left, "*", right);
  if (!l.coefs.empty()) {
    const double rc = host::to_float(r.constant);
    return _finite_coefficients(scaled(l.coefs, rc, host::to_float(l.constant) * rc), left, "*", right);
  }
  if (!r.coefs.empty()) {
    const double lc = host::to_float(l.constant);
    return _finite_coefficients(scaled(r.coefs, lc, host::to_float(r.constant) * lc), left, "*", right);
  }
  return constant_form(Value(host::to_float(l.constant) * host::to_float(r.constant)));
}

// A divisor of zero that the data give is a fault of the data as much as of the line that
// divides: the message names both, and the combination of the loop that met it.
SemanticError ExpressionEvaluator::division_by_zero(const Node& left, const Node& right, const EvalEnv& env) const {
  const DataPlace* place = constructs::divisor_data_place(right, parent.data_places);
  const std::string message =
      constructs::zero_divisor_message(model_text::expression_text(left), model_text::expression_text(right),
                                       env.empty() ? "" : host::str(env.to_value()), place != nullptr);
  if (!place) return SemanticError(Value(message));
  return SemanticError(Value(message), Value(), *place);
}

// Division multiplies by the reciprocal, for coefficients and constant alike.
LinearForm ExpressionEvaluator::quotient(const Node& left, const LinearForm& l, const Node& right,
                                         const LinearForm& r, const EvalEnv& env) const {
  if (is_text_or_tuple(l.constant) || is_text_or_tuple(r.constant))
    return constant_form(Value(binary_text(l.constant, "/", r.constant)));
  if (!r.coefs.empty()) throw nonlinear_term(left, "/", right);
  double rc = 0.0;
  try {
    rc = host::to_float(r.constant);
  } catch (const host::Exception&) {
    throw parent._unsupported_type_error(Value("division"), Value("non-numeric divisor"));
  }
  if (std::abs(rc) < 1e-12) throw division_by_zero(left, right, env);
  const double inv = 1.0 / rc;
  return _finite_coefficients(scaled(l.coefs, inv, host::to_float(l.constant) * inv), left, "/", right);
}

LinearForm ExpressionEvaluator::_handle_binop_cmp(const Node& left, const Node& right, const std::string& op,
                                                  const EvalEnv& env) {
  require_dict(left, "left");
  require_dict(right, "right");
  LinearForm l = eval(left, env);
  LinearForm r = eval(right, env);
  const Value& lc = l.constant;
  const Value& rc = r.constant;
  const bool not_equal = op.size() == 2 && op[0] == '!' && op[1] == '=';
  // Texts of the data differ or not; the symbolic text of an undecided truth is no such text.
  if (lc.is_str() && rc.is_str() && not_equal && is_known_value(left, lc) && is_known_value(right, rc))
    return truth_form(lc.as_str() != rc.as_str());
  if (l.coefs.empty() && r.coefs.empty() && is_known_value(left, lc) && is_known_value(right, rc) &&
      (is_text_or_tuple(lc) || is_text_or_tuple(rc)))
    return truth_form(values_compare(lc, op, rc));
  const bool symbolic = !l.coefs.empty() || !r.coefs.empty() || is_text_or_tuple(lc) || is_text_or_tuple(rc);
  if (symbolic) {
    if (!_allow_symbolic_bool())
      throw SemanticError(
          Value(with_hint("Non-ground boolean comparison outside constraint build context", Hint::NotATruthValue)));
    return constant_form(Value(binary_text(lc, op, rc)));
  }
  if (not_equal) return truth_form(lc.is_number() && rc.is_number() ? lc != rc : lc.truthy() != rc.truthy());
  // The order operators by their first character and whether "=" follows.
  const bool ordered = (op.size() == 1 || (op.size() == 2 && op[1] == '=')) && (op[0] == '<' || op[0] == '>');
  if (!ordered) throw parent._unsupported_operator_error(Value("binop"), Value(op));
  if (!lc.is_number() || !rc.is_number()) {
    if (!_allow_symbolic_bool()) throw SemanticError(Value("Non-numeric comparison outside constraint build context"));
    return constant_form(Value(binary_text(lc, op, rc)));
  }
  const double a = host::to_float(lc);
  const double b = host::to_float(rc);
  const bool or_equal = op.size() == 2;
  if (op[0] == '<') return truth_form(or_equal ? a <= b : a < b);
  return truth_form(or_equal ? a >= b : a > b);
}

LinearForm ExpressionEvaluator::_eval_uminus(const Node& expr, const EvalEnv& env) {
  require_dict(expr, "expr");
  LinearForm operand = _eval_operand(tree::Unary(expr, tree::required).operand(), env);
  if (is_text_or_tuple(operand.constant)) {
    LinearForm negated = scaled(operand.coefs, -1.0, 0.0);
    negated.constant = Value("-(" + host::str(operand.constant) + ")");
    return negated;
  }
  return scaled(operand.coefs, -1.0, -host::to_float(operand.constant));
}

LinearForm ExpressionEvaluator::_eval_not(const Node& expr, const EvalEnv& env) {
  require_dict(expr, "expr");
  LinearForm operand = eval(tree::Unary(expr, tree::required).operand(), env);
  if (!operand.coefs.empty() || operand.constant.is_str()) {
    if (!_allow_symbolic_bool())
      throw SemanticError(
          Value(with_hint("Non-ground boolean NOT outside constraint build context", Hint::NotATruthValue)));
    return constant_form(Value("!(" + host::str(operand.constant) + ")"));
  }
  return truth_form(!operand.constant.truthy());
}

LinearForm ExpressionEvaluator::_eval_and(const Node& expr, const EvalEnv& env) {
  return _eval_connective(expr, env, true);
}

LinearForm ExpressionEvaluator::_eval_or(const Node& expr, const EvalEnv& env) {
  return _eval_connective(expr, env, false);
}

// Both operands are always evaluated, left first, so a fault on either side is reported.
LinearForm ExpressionEvaluator::_eval_connective(const Node& expr, const EvalEnv& env, bool conjunction) {
  require_dict(expr, "expr");
  const tree::Binary connective(expr, tree::required);
  LinearForm l = eval(connective.left(), env);
  LinearForm r = eval(connective.right(), env);
  if (!l.coefs.empty() || !r.coefs.empty() || l.constant.is_str() || r.constant.is_str()) {
    if (!_allow_symbolic_bool())
      throw SemanticError(Value(with_hint(
          std::string("Non-ground boolean ") + (conjunction ? "AND" : "OR") + " outside constraint build context",
          Hint::NotATruthValue)));
    return constant_form(Value(binary_text(l.constant, conjunction ? "&&" : "||", r.constant)));
  }
  if (conjunction) return truth_form(l.constant.truthy() && r.constant.truthy());
  return truth_form(l.constant.truthy() || r.constant.truthy());
}

LinearForm ExpressionEvaluator::_eval_minl(const Node& expr, const EvalEnv& env) {
  return _eval_list_extreme(expr, env, true);
}

LinearForm ExpressionEvaluator::_eval_maxl(const Node& expr, const EvalEnv& env) {
  return _eval_list_extreme(expr, env, false);
}

// The smallest (or largest) of ground numeric arguments; ties go to the earliest argument.
LinearForm ExpressionEvaluator::_eval_list_extreme(const Node& expr, const EvalEnv& env, bool smallest) {
  require_dict(expr, "expr");
  const auto which = smallest ? constant_arithmetic::Extreme::Smallest : constant_arithmetic::Extreme::Largest;
  const std::string function = smallest ? "minl" : "maxl";
  std::optional<double> best;
  if (const tree::Call call(expr); call.has_args()) {
    for (const Value& arg : host::iteration_items(call.args())) {
      LinearForm form = eval(arg, env);
      if (!form.coefs.empty()) throw SemanticError(Value("Non-ground argument in " + function + "()"));
      const Value& v = form.constant;
      double number = 0.0;
      if (v.is_number()) {
        number = v.as_number();
      } else if (v.is_str()) {
        std::optional<double> parsed = host::parse_float(v.as_str());
        if (!parsed) throw SemanticError(Value("Non-numeric argument '" + v.as_str() + "' in " + function + "()"));
        number = *parsed;
      } else {
        throw SemanticError(Value(
            with_hint("Unsupported argument type in " + function + "(): " + host::type_text(v), Hint::Unsupported)));
      }
      if (!best || constant_arithmetic::replaces(number, *best, which)) best = number;
    }
  }
  if (!best) throw SemanticError(Value(function + "() requires at least one argument"));
  return constant_form(Value(*best));
}

// The square root of one argument the data decide, the one function call the language has;
// the solver-API script computes the same with math.sqrt. Any other call is no node this
// generator knows.
LinearForm ExpressionEvaluator::_eval_funcall(const Node& expr, const EvalEnv& env) {
  require_dict(expr, "expr");
  const tree::Call function(expr);
  const Value args = function.args();
  const bool square_root = function.name() == Value("sqrt") && args.is_list() && args.items().size() == 1;
  if (!square_root) return _handle_literal_fallback(NodeKind::Funcall, expr, env);
  const LinearForm argument = eval(args.items().front(), env);
  // The call's text only for a refusal: a sum over a large set takes a root per term.
  const auto call = [&expr] { return model_text::expression_text(expr); };
  if (!argument.coefs.empty()) throw SemanticError(Value(constructs::nonlinear_function_message(call(), "sqrt")));
  if (!argument.constant.is_number())
    throw SemanticError(Value(with_hint("Unsupported argument type in " + call() + ": " +
                                            host::type_text(argument.constant),
                                        Hint::TypeMismatch)));
  const double number = argument.constant.as_number();
  if (number < 0) {
    throw SemanticError(Value("Square root of a negative number in " + call() + ": the argument is " +
                              model_text::number_text(number) +
                              ". Hint: a number below zero has no square root; check the data it is read from."));
  }
  return constant_form(Value(std::sqrt(number)));
}

// ---- sums ----

LinearForm ExpressionEvaluator::_eval_sum(const Node& expr, const EvalEnv& env) {
  require_dict(expr, "expr");
  return kept_form(expr, env, Walk::Eval, [&] { return _sum_form(expr, env); });
}

LinearForm ExpressionEvaluator::_sum_form(const Node& expr, const EvalEnv& env) {
  LinearForm total;
  SumConstant constant;
  const tree::Aggregate sum(expr, tree::required);
  const Value body = sum.body();
  parent._for_each_iteration(sum.iterators(), env, [&](const EvalEnv& env2, const host::Items&) {
    if (!_sum_index_constraint_satisfied(expr, env2)) return;
    const LinearForm term = _eval_operand(body, env2);
    for (const CoefMap::Entry& entry : term.coefs) total.coefs.at_entry(entry) += entry.coef;
    constant.add(term.constant);
  });
  total.constant = constant.value();
  return total;
}

bool ExpressionEvaluator::_sum_index_constraint_satisfied(const Node& expr, const EvalEnv& env2) {
  require_dict(expr, "expr");
  const Value filter = tree::Aggregate(expr).filter();
  if (filter.is_none()) return true;
  return parent._filter_holds(filter, env2);
}

}  // namespace zolmo
