// Evaluates one expression node of the model tree into a linear form, dispatching on the
// node's kind. Columns, data and declarations are read from the generator that owns it at
// the moment they are needed; its only state of its own is an index of set members.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "colmatrix_writer/build_records.h"
#include "colmatrix_writer/colmatrix_writer.h"
#include "host/logging.h"
#include "support/fault_report.h"
#include "support/model_tree.h"

namespace zolmo {

class SciPyCSCCodeGenerator;

class ExpressionEvaluator {
 public:
  using Handler = LinearForm (ExpressionEvaluator::*)(const Node& expr, const EvalEnv& env);

  explicit ExpressionEvaluator(SciPyCSCCodeGenerator& parent);
  ~ExpressionEvaluator();

  // Entry: every node kind reaches its handler from here, and every handler's result is
  // checked here (integer and boolean constants leave as floats).
  LinearForm eval(const Node& expr, const EvalEnv& env = EvalEnv());
  LinearForm _handle_literal_fallback(tree::NodeKind kind, const Node& expr, const EvalEnv& env);
  Node _rewrite_implies(const Node& expr) const;
  // The handler of a kind (_eval_ and its text), or nullptr for a kind eval reads otherwise.
  static Handler _get_handler(tree::NodeKind kind);
  // The value eval gives a ground arithmetic or logical expression over numbers, iterators
  // and numeric data (filters such as `k - i >= 1 && k - i <= n`), computed without linear
  // forms; nullopt for anything else, which eval itself must read (and while debug tracing
  // is on, so that the trace stays whole).
  std::optional<double> ground_number(const Node& expr, const EvalEnv& env);
  // The column that an indexed reference to a decision variable names under `env`, as eval
  // finds it (its form is that column with coefficient 1.0 and the constant 0.0); nullopt
  // for any other node or outcome, which eval must read.
  std::optional<LookupResult> column_reference(const Node& expr, const EvalEnv& env);
  // How a sum's body reads as a column term: a column reference alone, a column times a
  // factor, a factor times a column (the factor no truth value), or Other: any other body,
  // which eval must read. The shape is the tree's alone, kept for every term while the data
  // stay fixed.
  enum class TermShape : std::uint8_t { Other, Column, ColumnTimesFactor, FactorTimesColumn };
  TermShape term_shape(const Node& body);
  // The generator's reading of a node as a linear form, kept with the node: the walk meets
  // the same few nodes in every row of a forall.
  FormShape kept_form_shape(const Node& expr);
  void keep_form_shape(const Node& expr, FormShape shape);
  // The number of terms a sum's last form held, kept with the node (0 before the first):
  // the next row of a forall makes room for as many.
  std::size_t kept_sum_terms(const Node& expr);
  void keep_sum_terms(const Node& expr, std::size_t terms);
  // The number that an indexed reference to a parameter's map data gives under `env`, as
  // eval finds it, while the data stays fixed; nullopt for any other node or outcome (a
  // missing entry, a value that is no number, a name that may be a column's), which eval
  // must read. The factors of a large model's sums (cost[p][m] in cost[p][m] * ship[p][m])
  // are read so.
  std::optional<double> data_number(const Node& expr, const EvalEnv& env);
  // column_reference and data_number for the terms of one sum, read from the values of its
  // iterators without their bindings: each index of the reference is the value of one of
  // the sum's iterators (by its place among them) or a value bound outside the sum.
  struct IndexSource {
    std::ptrdiff_t place = -1;  // among the sum's iterators; -1: `fixed`
    Value fixed;
  };
  struct DirectIndices {
    std::vector<IndexSource> sources;
    std::vector<Value> scratch;  // an index read from its value, one per index
  };
  struct DirectColumn {
    const SciPyCSCCodeGenerator::ColumnBlock* block = nullptr;
    DirectIndices indices;
  };
  struct DirectData {
    Value data_map;
    DirectIndices indices;
    std::size_t columns = 0;  // the number of columns its name was checked against
    // The entry of data_map under the first index last met, for the terms that share it.
    bool row_read = false;
    bool row_found = false;
    Value row_key;
    Value row;
  };
  // Made at one term of a sum whose iterators are `names`, bound in `env`, while the data
  // stay fixed; nullopt where an index is no plain name or the reference is read otherwise.
  std::optional<DirectColumn> direct_column(const Node& expr, std::span<const std::string> names, const EvalEnv& env);
  std::optional<DirectData> direct_data(const Node& expr, std::span<const std::string> names, const EvalEnv& env);
  // What column_reference and data_number answer at the term whose iterators hold `values`;
  // nullopt where they would read further, which the caller leaves to them.
  std::optional<LookupResult> column_at(DirectColumn& plan, const host::Items& values);
  std::optional<double> data_at(DirectData& plan, const host::Items& values);
  // The place in dimension `dim` of `block` that column_at reads for an index taking
  // `value`; -1 where it reads none.
  std::int64_t block_place(const SciPyCSCCodeGenerator::ColumnBlock& block, std::size_t dim, const Value& value);
  // What data_at reads for each member of `domain` taken by the plan's last index, the others
  // holding what they hold in `values`, nullopt at a member it reads none; nullptr where its
  // other indices lead to no entry. Kept for the rows met last: a forall's rows share them.
  using DataRow = std::vector<std::optional<double>>;
  const DataRow* data_row(DirectData& plan, const host::Items& values, const host::Items& domain);
  // The number a field of a loop name's tuple holds under `env`, as eval reads it (l.weight
  // in a row over a set of tuples); nullopt for any other node or outcome, which eval must
  // read.
  std::optional<double> field_number(const Node& expr, const EvalEnv& env);

  // The linear form of a parenthesised expression (every inlined dexpr is one) or a sum
  // under `env`: `compute`'s, or the copy of the form it gave for the same values of the
  // iterators the expression reads, in the same reading (`walk`: eval's or the linear-form
  // walk's, each with the flags that change how it reads a node), within one span of fixed
  // data. A dexpr read in every row of a forall that binds other iterators is so evaluated
  // once per value of its own. Forms are kept only where reuse may come: the expression reads
  // fewer of the iterators than those that vary where it stands; only forms whose computing
  // made nothing (no column, row or truth value), which a later use would otherwise lack; and
  // no more than kKeptTerms terms in all.
  enum class Walk : std::uint8_t { Eval, LinearForm };
  LinearForm kept_form(const Node& expr, const EvalEnv& env, Walk walk, const std::function<LinearForm()>& compute);
  // Whether kept_form may answer for `expr` under `env` with a form it keeps, instead of
  // computing it afresh.
  bool may_keep_form(const Node& expr, const EvalEnv& env);

  // An operand of arithmetic: eval's form, except that a truth value over columns is the
  // 0/1 column the build ties to it while truth values are read as numbers.
  LinearForm _eval_operand(const Node& node, const EvalEnv& env);

  // Literals, names, conditionals.
  static Value _extract_index_value(const Value& idx);
  LinearForm _eval_number(const Node& expr, const EvalEnv& env);
  LinearForm _eval_boolean_literal(const Node& expr, const EvalEnv& env);
  LinearForm _eval_parenthesized_expression(const Node& expr, const EvalEnv& env);
  LinearForm _eval_tuple_literal(const Node& expr, const EvalEnv& env);
  LinearForm _eval_name(const Node& expr, const EvalEnv& env);
  LinearForm _eval_name_reference_index(const Node& expr, const EvalEnv& env);
  LinearForm _eval_conditional(const Node& expr, const EvalEnv& env);

  // Indexed names, tuple keys and fields.
  LinearForm _eval_indexed_name(const Node& expr, const EvalEnv& env);
  LinearForm _eval_index_expr(const Node& dim_expr, const EvalEnv& env);
  LinearForm _handle_tuple_indexed(const Node& expr, const host::Items& indices);
  LinearForm _eval_field_access(const Node& expr, const EvalEnv& env);
  const Value* _bound_tuple(const Value& name, const EvalEnv& env, std::size_t& binding) const;
  // A field's place in its tuple type, found once per span of fixed data (at every use
  // outside one): each row of a forall over a tuple set reads the same field.
  struct KeptPlace {
    std::uint64_t span = 0;
    std::optional<std::size_t> place;
  };
  Value _bound_tuple_field(const Value& name, const Value& sem_type, const Value& field, const EvalEnv& env,
                           std::size_t& binding, KeptPlace& kept) const;
  // What a field access of a loop's tuple reads (loop None for any other node).
  struct FieldShape {
    Value loop;
    Value sem_type;
    Value field;
    std::size_t binding = 0;  // where the loop was last bound
    KeptPlace kept;
  };
  static FieldShape _field_shape(const Node& expr);
  LinearForm _resolve_tuple_field_access_by_index(const Node& base, const Value& field, const Value& tuple_val);
  std::optional<std::string> _find_tuple_type_for_iterator(const Value& iterator_name);

  // Arithmetic, comparisons and logic.
  LinearForm _eval_binop(const Node& expr, const EvalEnv& env);
  LinearForm _handle_binop_add(const Node& left, const Node& right, const EvalEnv& env);
  LinearForm _handle_binop_sub(const Node& left, const Node& right, const EvalEnv& env);
  LinearForm _handle_binop_mul(const Node& left, const Node& right, const EvalEnv& env);
  LinearForm _handle_binop_div(const Node& left, const Node& right, const EvalEnv& env);
  SemanticError division_by_zero(const Node& left, const Node& right, const EvalEnv& env) const;
  // The product and the quotient of two operands' forms, `left` and `right` being their
  // nodes: a form scaled by a number (a text or tuple operand gives symbolic text). A
  // product of two forms over columns, or a quotient by one, is refused in the checker's
  // words, quoting the operands; a zero divisor names the combination `env` binds.
  LinearForm product(const Node& left, const LinearForm& l, const Node& right, const LinearForm& r) const;
  LinearForm quotient(const Node& left, const LinearForm& l, const Node& right, const LinearForm& r,
                      const EvalEnv& env) const;
  LinearForm _handle_binop_cmp(const Node& left, const Node& right, const std::string& op, const EvalEnv& env);
  LinearForm _eval_uminus(const Node& expr, const EvalEnv& env);
  LinearForm _eval_not(const Node& expr, const EvalEnv& env);
  LinearForm _eval_and(const Node& expr, const EvalEnv& env);
  LinearForm _eval_or(const Node& expr, const EvalEnv& env);
  LinearForm _eval_minl(const Node& expr, const EvalEnv& env);
  LinearForm _eval_maxl(const Node& expr, const EvalEnv& env);
  LinearForm _eval_funcall(const Node& expr, const EvalEnv& env);

  // Sums over iterator combinations.
  LinearForm _eval_sum(const Node& expr, const EvalEnv& env);
  // The sum's form, its terms evaluated one by one.
  LinearForm _sum_form(const Node& expr, const EvalEnv& env);
  bool _sum_index_constraint_satisfied(const Node& expr, const EvalEnv& env2);

  SciPyCSCCodeGenerator& parent;

 private:
  struct KeptDataRow {
    std::uint64_t span = 0;  // of fixed data, within which the row's entries stay as read
    Value row;               // held, so that its address stays its own
    host::Items domain;      // held, so that its texts keep the identities compared
    DataRow numbers;
  };
  std::deque<KeptDataRow> _kept_data_rows;
  LinearForm _eval_equality(const Node& left, const Node& right, const EvalEnv& env);
  LinearForm _eval_boolean_inequality(const Node& left, const Node& right, const EvalEnv& env);
  LinearForm _eval_additive(const Node& left, const Node& right, bool subtract, const EvalEnv& env);
  LinearForm _eval_list_extreme(const Node& expr, const EvalEnv& env, bool smallest);
  LinearForm _eval_connective(const Node& expr, const EvalEnv& env, bool conjunction);
  // The value of an index written as a name; `binding`, when given, is where the name was
  // bound the last time and is tried first.
  Value _index_name_value(const Value& name, const EvalEnv& env, std::size_t* binding = nullptr) const;
  bool _allow_symbolic_bool() const;
  // `form`, the result of `left op right`, unless a coefficient left the floating-point
  // numbers: that is refused as an overflow, quoting the expression.
  LinearForm _finite_coefficients(LinearForm form, const Node& left, std::string_view op, const Node& right) const;

  // The nodes met once per iterator combination (a sum's filter and body, their indices) are
  // read once into compiled forms, which evaluate without walking the tree and give what
  // the walk gives; a node of another shape keeps a form that runs the walk.
  struct GroundForm;
  struct IndexForm;
  struct Compiled;
  Compiled& _compiled(const Node& node);
  static std::unique_ptr<GroundForm> _compile_ground(const Value& expr);
  static IndexForm _compile_index(const Value& dim);
  std::optional<double> _run_ground(const GroundForm& form, const EvalEnv& env);
  std::optional<double> _ground_name(const GroundForm& form, const EvalEnv& env);
  Value _run_index(const IndexForm& form, const EvalEnv& env);
  // The index values of an indexed name node, its dimensions evaluated in order.
  host::Items _indices_of(const Node& expr, const EvalEnv& env);
  // The same, held without a heap allocation for up to four dimensions: the references of a
  // large model's sums are read millions of times.
  using IndexValues = FewInPlace<Value, 4>;
  void _read_indices(const Node& expr, const EvalEnv& env, IndexValues& out);
  void _read_indices(Compiled& compiled, const Node& expr, const EvalEnv& env, IndexValues& out);
  std::shared_ptr<const std::vector<IndexForm>> _dimensions(Compiled& compiled, const Node& expr);
  // A reference of more indices than kMostDirect is left to the evaluator.
  static constexpr std::size_t kMostDirect = 8;
  std::optional<DirectIndices> _direct_indices(Compiled& compiled, const Node& expr, std::span<const std::string> names,
                                               const EvalEnv& env);
  // The indices of a direct reference at the term whose iterators hold `values`: pointers
  // into `values`, its fixed values or its scratch.
  struct IndexPointers {
    std::array<const Value*, kMostDirect> at;
    std::size_t count = 0;
    std::span<const Value* const> view() const { return {at.data(), count}; }
  };
  static IndexPointers _direct_index_values(DirectIndices& indices, const host::Items& values);
  bool _looks_up_fixed_data(const Node& expr) const;
  // The data map data_number reads `expr` through in this span, its name checked against the
  // columns as they stand; None where data_number leaves the node to eval.
  Value _data_map_now(Compiled& compiled, const Node& expr);
  bool _refers_to_variables(const Node& expr) const;
  // The compiled form of `expr` with whether it refers to decision variables (and their
  // block) read for the current span of fixed data.
  Compiled& _reference(const Node& expr);
  // The data map through which eval reads the indexed reference `expr` and nothing else: a
  // parameter's map data, declared over no tuple set, whose name has no block of columns;
  // None for any other node.
  Value _data_map_read_alone(const Node& expr) const;
  std::unordered_map<const void*, std::unique_ptr<Compiled>> compiled_;
  // The forms last asked for: a sum's filter and body take turns at every term, and a
  // term such as cost[p][m] * ship[p][m] asks for three.
  std::array<std::pair<const void*, Compiled*>, 4> recent_{};

  // The kept forms of one node: the words of its tree (every name it may read, sorted), and
  // its forms by the values of the iterators of `env` it reads.
  struct KeptNode {
    Value node;  // held, so that no later node takes its address
    std::vector<std::string> words;
    Value places;  // key -> index into forms; None until a form is kept
    std::vector<LinearForm> forms;
  };
  KeptNode& _kept_node(const Node& expr);
  // Kept forms of the current span of fixed data, and their terms in all, at most
  // kKeptTerms: a few hundred megabytes, what the triplets of a large model's rows take.
  static constexpr std::size_t kKeptTerms = std::size_t{1} << 22;
  std::unordered_map<const void*, KeptNode> kept_nodes_;
  std::size_t kept_terms_ = 0;
  std::uint64_t kept_span_ = 0;
  // The kept forms being computed, innermost last: the iterators each reads, and those bound
  // where it stands. Inside one, the iterators that vary are those it reads and those bound
  // inside it.
  struct Computing {
    std::vector<std::string> reads;
    std::vector<std::string> bound;
  };
  std::vector<Computing> computing_;
  // The kept forms of `expr` where kept_form may keep or reuse one under `env`, with the
  // iterators of `env` it reads put in `read`; nullptr where it computes the form afresh.
  using KeptReads = std::vector<std::pair<std::string_view, const Value*>>;
  KeptNode* _keeping(const Node& expr, const EvalEnv& env, KeptReads& read);

  host::logging::Logger& log_;
  // Right operands of + and - chains being evaluated, innermost chain last.
  struct PendingOperand {
    const Value* right;
    bool subtract;
  };
  std::vector<PendingOperand> pending_operands_;
  // Field accesses in progress up the current chain of calls: while one is, a handler may
  // hand a record up as its constant.
  int field_access_depth_ = 0;
  std::uint32_t evaluations_until_stop_check_ = kEvaluationsBetweenStopChecks;
};

}  // namespace zolmo
