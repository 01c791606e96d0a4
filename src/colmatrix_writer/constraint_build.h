// The frames of one constraint build. `_build_constraints` owns a BuildFrame (the sparse
// state, the row appenders and the shared row counters); every call of handle_constraint
// gets a DispatchFrame holding that call's constraint and environment and the helpers
// that classify and encode it.
//
// Sections of DispatchFrame are defined in the source unit named in their heading.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "colmatrix_writer/build_records.h"
#include "colmatrix_writer/colmatrix_writer.h"

namespace zolmo {

// What folding the truths the data decide can meet in one statement (see constraint_build.cc).
struct FoldPlan {
  Value statement;  // held, so that no other record takes its address while the plan stands
  bool inner_truths = false;
  bool always_reads = false;
  std::vector<Value> names;
};

// State of one _build_constraints call (constraint_build.cc).
class BuildFrame {
 public:
  explicit BuildFrame(SciPyCSCCodeGenerator& gen);
  BuildFrame(const BuildFrame&) = delete;
  BuildFrame& operator=(const BuildFrame&) = delete;

  // Appends one dense row to the equality or less-or-equal block, numbering it with the
  // block's counter.
  void append_eq_row(const DenseRow& row, double rhs);
  void append_ub_row(const DenseRow& row, double rhs);
  // A less-or-equal row given as coefficients by column name or position.
  void append_ub_coef_row(const CoefMap& row_coef_dict, double rhs);
  // The generator's reification and truth columns.
  std::string _bool_expr_var(const Node& node, const EvalEnv& env);
  std::optional<std::string> _truth_column_if_any(const Node& node, const EvalEnv& env);
  std::string _comparison_truth_var(const Node& node, const EvalEnv& env);
  std::string _operand_truth_column(const Node& side, const EvalEnv& env);
  // Direct row store into a block (entries with magnitude above 1e-12, column order);
  // advances the block's counter.
  void store_eq_row(const DenseRow& row, double rhs);
  void store_ub_row(const DenseRow& row, double rhs);

  void handle_constraint(const Node& constr, const EvalEnv& env);

  SciPyCSCCodeGenerator& self;
  _ConstraintBuildState state;
  _ConstraintBuildContext ctx;
  // The state's own row counters: rows the dispatcher stores itself and rows the
  // generator's methods append, also while building a truth column inside another, are
  // numbered from one counter per block, so no two rows share a number.
  std::int64_t& eq_row_idx;
  std::int64_t& ub_row_idx;

  // Whether a statement is a plain comparison (DispatchFrame::_plain_verdict), and
  // whether it compares a variable alone with a number (whose bound the prepass records),
  // for the last few statements met: a forall hands the same records over for every row.
  // Each record is held, so that no other record takes its address while its verdict stands.
  struct PlainVerdict {
    Value statement;
    bool plain = false;
    bool bounds_a_variable = false;
  };
  std::array<PlainVerdict, 4> plain_verdicts;
  std::size_t next_plain_verdict = 0;

 private:
  FoldPlan fold_plan;
};

// Marks the span in which truth values read as numbers get 0/1 columns (the objective and
// the constraints), or with `on` false one in which they get none, restoring what held
// before when it ends.
class TruthValuesAsColumns {
 public:
  explicit TruthValuesAsColumns(SciPyCSCCodeGenerator& gen, bool on = true);
  ~TruthValuesAsColumns();
  TruthValuesAsColumns(const TruthValuesAsColumns&) = delete;
  TruthValuesAsColumns& operator=(const TruthValuesAsColumns&) = delete;

 private:
  SciPyCSCCodeGenerator& gen_;
  bool prev_;
};

// One call of handle_constraint: the constraint, its environment and the nested helpers.
class DispatchFrame {
 public:
  DispatchFrame(BuildFrame& build, const Node& constr, const EvalEnv& env);

  // ---- dispatcher body (constraint_dispatcher.cc) ----
  void run();

  // Stages of the cascade, in the order run() tries them. A stage that answers true has
  // finished the statement.
  bool _bool_tree_vs_literal();
  void _guarded_prepass();
  bool _implies_vs_literal();
  void _handle_implication();
  bool _implication_zero_forms(const Value& ant_var, const Value& cons);
  bool _implication_positive_form(const Value& ant, const Value& cons);
  void _implication_var_eq_one(const Value& ant_var_node, const Value& cons_simple);
  void _implication_equality(const Value& ant_c, const Value& cons_c);
  void _implication_inequality(const Value& ant_c, const Value& cons_c);
  // An antecedent that the bounds alone decide (`antecedent` not nullopt) needs no flag: a
  // true one posts the consequent as a statement, a false one nothing. Answers whether it
  // was decided.
  bool _implication_decided(std::optional<bool> antecedent, const Value& cons_c);
  // Registers the next "implication_flag_c<N>" column and makes it the current flag_name.
  std::string _new_implication_flag();
  void _handle_comparison();
  // A comparison by <=, >= or == of plain arithmetic: numbers, references that are no truth
  // values, fields, + - * / and negation, parentheses only inside a side, and no variable
  // alone on a side of ==; or by <= or >= between a boolean variable and such arithmetic
  // that holds no truth value. No stage before the general row reads such a statement, so
  // the verdict, taken once for a forall's body, sends every row there.
  const BuildFrame::PlainVerdict& _plain_verdict();
  bool _reads_as_plain_comparison() const;
  bool _is_plain_side(const Value& side) const;
  bool _holds_no_truth_value(const Value& side) const;
  bool _bounds_a_variable() const;
  void _read_sides();
  bool _weighted_bool_sum_stage();
  void _count_with_indicators();
  void _bool_tied_to_count_early();
  bool _not_equal_and_negations();
  void _encode_not_equal();
  void _rewrite_negation();
  bool _zero_one_equal_to_bool();
  bool _bool_trees_and_relations();
  bool _late_sums();
  bool _and_or_fixed_to_literal();
  bool _and_or_over_comparisons();
  bool _and_or_other_target();
  // Two truth values related by a comparison, or one compared with a literal.
  bool _truth_values_related();
  void _disjunction_rows();
  // `sum_side` false: neither side is a sum (which the row may take as the sum is read).
  void _general_linear_row(bool sum_side = true);
  void _expand_forall();

  // The operands and operator of a "constraint" statement as the chain rewrites them.
  Value left;
  Value right;
  Value op_sym_top;

  // ---- node predicates and bound collection (constraint_build.cc) ----
  bool _is_unbound_param_node(const Value& node) const;
  static Value _unwrap_paren(const Value& n);
  static bool _is_simple_comparison(const Value& n);
  // (found, comparison, count)
  std::tuple<bool, Value, Value> _detect_sum_of_comparisons(const Value& left, const Value& right, const std::string& op_sym_top);
  void _tighten_lower_bound(const Value& symbol, double val);
  void _tighten_upper_bound(const Value& symbol, double val);
  void _tighten_bounds(const Value& symbol, double val);
  bool _is_bool_tree(const Value& node) const;
  bool _is_atomic_bool(const Value& node) const;
  static bool _is_tautology_bool_aux(const std::string& op, const Value& r);
  static bool is_bool_expr(const Value& e);
  static bool _is_var(const Value& n);
  static bool _is_num(const Value& n);
  // (sum node, weight node, boolean term node), or nullopt.
  std::optional<std::tuple<Value, Value, Value>> _weighted_bool_sum_early(const Value& node) const;
  std::optional<std::tuple<Value, Value, Value>> _weighted_bool_sum(const Value& node) const;
  bool _is_boolean_var(const Value& node) const;
  bool _is_number_literal(const Value& node, const host::Items& vals) const;
  static bool _is_bool_literal(const Value& node);
  static bool _is_number_01(const Value& node);
  bool _is_decl_bool_var(const Value& node);
  std::optional<std::string> _try_expr(const Value& node);
  // (referenced names, constant), or nullopt for shapes other than names, numbers and "+".
  std::optional<std::pair<std::set<std::string>, Value>> _collect_sum(const Value& node) const;
  // A sum whose body multiplies a weight without decision variables by a composite
  // boolean: (the sum, the weight, the boolean with its parentheses removed).
  std::optional<std::tuple<Value, Value, Value>> weighted_bool_parts(const Value& sum_node) const;
  // A boolean that is more than a plain variable reference.
  static bool _is_composite_boolean(const Value& expr_node);

  // ---- implication and logic helpers (implication_logic.cc) ----
  // The implication's sides with comparisons tested against true unwrapped. An and/or/not
  // side (bare or compared with true) is reified: the antecedent becomes "z == 1" and the
  // consequent "w >= 1" over the new 0/1 columns, so no premise is ever imposed by itself.
  std::pair<Value, Value> _normalize_implication_nodes(const Value& ant, const Value& cons);
  // Variable-value shapes: the variable node itself, or None.
  static Value _extract_var_eq_val(const Value& node, const Value& val);
  static bool _is_zero_number(const Value& n);
  static Value _is_single_var_gt_zero(const Value& cnode);
  static Value _is_var_eq_one(const Value& cnode);
  // Linear forms of implication sides (names as columns, numbers, parentheses, + and -) and
  // differences left minus right; the _eq and _imp names serve the two implication paths.
  LinearForm _lin_eq(const Value& expr);
  LinearForm _lin_imp(const Value& expr);
  LinearForm _diff_eq(const Value& left, const Value& right);
  LinearForm _diff_imp(const Value& left, const Value& right);
  // Appends one <= row: coef_dict on its columns plus flag_coef, a big-M, on the column
  // `flag_name` (and the entry of `big_m_key` in coef_dict, when given, is another big-M);
  // SemanticError "Variable '...' not indexed" for a name that is no column.
  void _add_row(const CoefMap& coef_dict, double flag_coef, double rhs, const Value& big_m_key = Value());
  void _add_le(const CoefMap& coef_dict, double flag_coef, double rhs);
  // The consequent as a form that is at most 0 when it holds; for "<" and ">" the _imp
  // copy adds the form's separation margin to the constant, so that it is at most 0 exactly
  // when the consequent holds strictly, and the _eq copy adds nothing.
  LinearForm _emit_consequent_eq(const Value& cons_node, const std::string& op);
  LinearForm _emit_consequent_imp(const Value& cons_node, const std::string& op);
  // Interval of an implication side from the bounds of the columns it names (declared,
  // tightened, and collected under the column's own name); (None, None) when the side is
  // no linear form, a None end where a column is unbounded.
  std::array<Value, 2> _bounds_expr(const Value& expr);
  // (lower, upper) of a value, each nullopt when unknown.
  using Interval = std::pair<std::optional<double>, std::optional<double>>;
  // Interval of coefs·x + constant with every column x in `column_interval(key)`; a side is
  // nullopt when a column it needs is unbounded there. A cancelled (zero) coefficient does
  // not move the form, whatever its column's bounds.
  static Interval _form_interval(const CoefMap& coefs, double constant,
                                 const std::function<Interval(const Value& key)>& column_interval);
  // Column name of a variable node, with its indices evaluated.
  std::string _var_name(const Value& node);
  // Writes the row relating two 0/1 columns by `rel_op` straight into the build's lists and
  // returns "eq" or "ub"; the caller advances that block's counter.
  std::string _emit_bool_relation(const std::string& lhs_var, const std::string& rhs_var);
  static Value _unwrap(const Value& node);
  static bool is_bool_lit(const Value& node);
  static bool is_and_or(const Value& node);
  static bool _is_comparison(const Value& node);
  static bool _sum_of_comparisons(const Value& node);
  static host::Items flatten(const Value& op_node, const std::string& op_type);
  // (column, 1) for "v == 1", (column, -1) for "v == 0"; SemanticError for other atoms.
  std::pair<std::string, int> resolve_var_and_polarity(const Value& atom);
  // The same, or nullopt for an atom of another shape or over a name that is no column.
  std::optional<std::pair<std::string, int>> _literal_if_any(const Value& atom);
  // Hands every conjunct of an and-tree to the dispatcher as a constraint of its own.
  void _emit_conj(const Value& node);
  // An or-tree as a list of conjunctions of linear comparisons.
  std::vector<host::Items> _disjuncts(const Value& node_or);
  // Whether every leaf of an and/or tree is a linear comparison, as _disjuncts needs.
  bool _disjuncts_are_comparisons(const Value& node_or) const;

  BuildFrame& build;
  SciPyCSCCodeGenerator& self;
  Node constr;
  EvalEnv env;
  // Frame variables that the implication and relation helpers read.
  std::string flag_name;
  std::string rel_op;
};

}  // namespace zolmo
