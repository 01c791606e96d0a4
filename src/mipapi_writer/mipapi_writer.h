// The solver-API generator: turns a model tree and its data into a Python script that builds
// the model with the commercial solver's modelling API and solves it. Unlike the matrix
// generator it evaluates nothing at generation time: loops stay loops and sums stay
// generator expressions of the script, so the work grows with the model's text, not its data.
//
// The class is one unit of state shared by the subsystems below; each section of member
// functions is defined in the source unit named in its heading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/logging.h"
#include "host/value.h"
#include "mipapi_writer/data_literals.h"
#include "support/cancellation.h"
#include "support/fault_report.h"
#include "support/model_tree.h"

namespace zolmo {

using host::Value;

namespace mipapi {
// Strictness margin of the comparison and logic encodings where the sides' values lie on no
// lattice the generator can see (continuous variables).
inline constexpr double EPS = 1e-05;
// How far apart the sides of an equality the logic linearisation enforces may be.
inline constexpr double EQ_TOL = 1e-06;
// The big-M of a comparison whose sides have no finite bound the generator knows of.
inline constexpr double BIG_M_DEFAULT = 1e6;
// `text` after "Line N: " for the model's line `line`; the text alone where it has none.
std::string on_line(const Value& line, const std::string& text);
}  // namespace mipapi

// The module logger "zolmo.mipapi_writer"; the module sets no level, handler or format on it.
host::logging::Logger& mipapi_logger();

// Loop variable name -> the script text that stands for it (or, for the active loop ranges,
// the script text of its iterable), in the order the names were first bound. Maps hold a
// handful of names, so lookups scan.
class IteratorMap {
 public:
  using Binding = std::pair<std::string, std::string>;

  IteratorMap() = default;
  IteratorMap(std::initializer_list<Binding> bindings);
  const std::string* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // Binds `name`, replacing an existing binding in place.
  void set(std::string_view name, std::string text);
  bool erase(std::string_view name);
  std::size_t size() const noexcept { return bindings_.size(); }
  bool empty() const noexcept { return bindings_.empty(); }
  std::vector<Binding>::const_iterator begin() const { return bindings_.begin(); }
  std::vector<Binding>::const_iterator end() const { return bindings_.end(); }

 private:
  std::vector<Binding> bindings_;
};

// One list of auxiliary binaries that a sum of comparisons materialised in the script, kept
// by the sum node's identity and by its structural key (both maps share the entry).
struct ComparisonSumEntry {
  std::string list_name;                // "_cmp_sum_list_<n>": a list, or a map of lists when scoped
  std::optional<std::string> len_var;   // the count of an unscoped list
  std::optional<std::string> len_name;  // the map of counts of a scoped list
  std::vector<std::string> scope_vars;  // enclosing loop variables that key a scoped list
};
using ComparisonSumEntryPtr = std::shared_ptr<ComparisonSumEntry>;

// The entry of a sum node, with the node held so that no later node can take over the
// identity that keys it.
struct SumNodeEntry {
  Value node;
  ComparisonSumEntryPtr entry;
};

// The filter of a sum around the expression being written: its condition over the sum's
// own loop variables (and the variables around them).
struct ActiveFilter {
  std::vector<std::string> iterators;
  std::string condition;
};

// A translation's text form: a text unchanged, a number as the script language prints it
// (the number and boolean literal handlers return numbers, not texts).
std::string script_text(const Value& translation);

// (lower, upper) bounds of an expression; an unset side is unknown.
using BoundPair = std::pair<std::optional<double>, std::optional<double>>;

// The numbers each loop variable in sight takes (least, greatest), innermost last; none for a
// variable over members that are no numbers.
using LoopIntervals = std::vector<std::pair<std::string, std::optional<BoundPair>>>;

// What the rows that switch a comparison left op right on and off need: a big-M that relaxes
// a row over the whole range of left - right, and the margin by which left - right stays
// away from the comparison's boundary when the comparison fails (or holds strictly).
struct ComparisonSize {
  double big_m;
  double margin;
  bool on_lattice;  // the margin comes from a lattice of the values, not from EPS
  // Whether the bounds of left - right reach as far as asked. Where they do not, no big-M
  // keeps the rows exact (the default would cut off values beyond it and, at the solver's
  // integrality tolerance of 1e-5, let a row slip by 10): the comparison is switched by the
  // solver's indicator constraints instead, which it treats exactly.
  bool bounded = true;
};

// The side of left - right that a big-M must reach: the rows of a comparison that holds
// one way only (a consequent x <= 5) relax it on one side, a truth tied both ways on both.
// None: no row is relaxed by big-M (indicator constraints), only the margin is wanted.
enum class Reach { None, Above, Below, Both };

class GurobiCodeGenerator {
 public:
  using Node = Value;  // a record of the model tree (a dict with "type")

  // ---- generator state, line buffer, driver, objective, constraint loop (driver.cc) ----
  // Keeps `ast` itself and a shallow copy of `data_dict` (None: empty) extended with the
  // model's inline parameters; the caller's map is never changed.
  explicit GurobiCodeGenerator(Value ast, Value data_dict = Value());
  GurobiCodeGenerator(const GurobiCodeGenerator&) = delete;
  GurobiCodeGenerator& operator=(const GurobiCodeGenerator&) = delete;

  std::string generate_code();
  void _add_code_line_impl(const std::string& line);
  // The objective line; a feasibility model (no objective record) minimises 0.
  void _generate_objective(const Value& objective);
  void _generate_constraints(const Value& constraints);
  void _generate_single_constraint(const Node& constraint_node, const std::string& constr_name_prefix,
                                   const IteratorMap& current_iterators);
  // Writes each line of newline-separated text (the form the reification lines come in).
  void _add_code_lines(const std::string& lines);

  // ---- statement guards: faults of the model met on the data (fault_guards.cc) ----
  // The script's ModelError and _refuse, which the guards' handlers call.
  void _write_refusal_helpers();
  // Runs `write`, which writes the statement or objective `node` of the line in force, after
  // refusing with that line (SemanticError) a read that the data decide outside what it
  // reads, outside every forall loop; when an earlier statement stands in a guard, the
  // script refuses such a read instead, where it stands. Where its lines may stop on the
  // data (a read whose index may lie outside the data, an ordering of values that may be of
  // kinds without an order, a divisor that may be 0) and no enclosing guard names the same line, they stand in a try
  // whose handler refuses the model with that line.
  void _write_guarded(const Node& node, const std::function<void()>& write);
  // Notes the read name[indexes] of the node `read` for the handler of the guard in force,
  // where that read may miss.
  void _note_read(const Value& read, const std::string& name, const std::vector<std::string>& indexes);
  // Notes the division `division` (a binop node), whose divisor the script computes as
  // `divisor`, for the handler of the guard in force, where its divisor may be 0; the loop
  // variables of `current_iterators` name where it divided.
  void _note_division(const Value& division, const std::string& divisor, const IteratorMap& current_iterators);
  // Per index of a read of `name`: (its text, the script's test that it lies in its declared
  // dimension, that dimension's domain as a refusal names it), the last two None where the
  // dimension has no test.
  Value _domain_tests(const std::string& name, const std::vector<std::string>& indexes);
  // Whether some set of the model mixes members that have no order between them (numbers
  // and texts): only then can an ordering of the script's values fail.
  bool _sets_mix_kinds() const;

  // ---- declarations section and declaration lookups (declarations.cc) ----
  void _generate_declarations(const Value& declarations);
  void _decl_tuple_type(const Node& decl);
  void _decl_set_of_tuples(const Node& decl);
  void _decl_dvar(const Node& decl);
  void _decl_dvar_indexed(const Node& decl);
  void _decl_range_declaration_inline(const Node& decl);
  void _decl_range_declaration_external(const Node& decl);
  void _decl_set_declaration(const Node& decl);
  void _decl_typed_set(const Node& decl);
  void _decl_parameter_inline(const Node& decl);
  void _decl_parameter_inline_indexed(const Node& decl);
  void _decl_parameter_external(const Node& decl);
  void _decl_parameter_external_indexed(const Node& decl);
  void _decl_parameter_external_explicit(const Node& decl);
  void _decl_parameter_external_explicit_indexed(const Node& decl);
  // The first declaration named `name` (of one of `kinds`, when given); None when none is.
  Value _find_declaration_by_name(std::string_view name) const;
  Value _find_declaration_by_name(std::string_view name, std::initializer_list<tree::NodeKind> kinds) const;
  // `name` when a set of that name is declared.
  std::optional<std::string> _emit_set_name_if_declared(std::string_view name) const;
  // "range(<start>, <end> + 1)" of a declared inline range; SemanticError when there is none.
  std::string _emit_range_from_declaration(std::string_view name, const IteratorMap& current_iterators,
                                           bool symbolic);
  bool _is_data_array(std::string_view name) const;
  // One end of a range as the script writes it: its own expression, or the whole number it
  // stands for where the script's arithmetic would give a float that range() refuses.
  std::string _range_bound_text(const Value& bound, const IteratorMap& current_iterators, bool symbolic);

  // ---- data section (data_section.cc) ----
  // Writes the data dictionary into the script; sets dict_params and tuple_types.
  void _generate_data_declarations(const Value& data_dict);

  // ---- expression translator (expression_translator.cc; sums in sum_translation.cc) ----
  // The script expression of a node: a text, or for number and boolean literals the number.
  // `symbolic` asks for the text alone, to compare expressions by: conditions over decision
  // variables are written as they stand and nothing is added to the script.
  Value _traverse_expression(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic = false);
  Value _expr_number(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic);
  Value _expr_boolean_literal(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic);
  Value _expr_string_literal(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic);
  Value _expr_parenthesized_expression(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic);
  Value _expr_uminus(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic);
  Value _expr_not(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic);
  Value _expr_and(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic);
  Value _expr_or(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic);
  Value _expr_implies(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic);
  Value _expr_name(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic);
  Value _expr_field_access(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic);
  Value _expr_binop(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic);
  Value _expr_conditional(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic);
  Value _expr_minl(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic);
  Value _expr_maxl(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic);
  Value _expr_funcall(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic);
  Value _expr_indexed_name(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic);
  Value _expr_sum(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic);
  Value _expr_tuple_literal(const Node& expr_node, const IteratorMap& current_iterators, bool symbolic);
  // Whether the expression refers to a decision variable anywhere inside it (through every
  // kind's children: operands, arguments, indices, ranges, filters and bodies).
  bool _expr_depends_on_decision_var(const Value& node) const;
  // Whether `name` is declared as a decision variable or a family of them.
  bool _names_decision_variable(const Value& name) const;

  // ---- relational constraint statements and constraint names (constraints.cc) ----
  // One relational statement: an addConstr line, or for the truth of comparisons, counts of
  // true comparisons and "!=" the auxiliaries and rows that encode them.
  void _constraint_constraint(const Node& constraint_node, const std::string& constr_name_prefix,
                              const IteratorMap& current_iterators);
  // Whether the node names a decision variable declared boolean (parentheses not looked through).
  bool _is_bool_dvar_node(const Value& node) const;
  // "left op right", a strict inequality written as the non-strict one shifted by `margin`.
  std::string _gurobi_comparison_expr(const std::string& left_expr, const std::string& op,
                                      const std::string& right_expr, double margin = mipapi::EPS) const;
  // Script text of a constraint name: the active label expression (plus the suffix), else the
  // literal of prefix + suffix.
  std::string _format_name_expr(const std::string& base_prefix, const std::string& suffix = "") const;
  // The name expression of a label template: its name indexed by the current values of its
  // iterators, evaluated where the constraint is added.
  std::string _compute_label_expr(const Value& label_template) const;

  // ---- forall loops, filters and the loop scope (loops.cc) ----
  // A forall statement: its loop header, optional filter line and body statements.
  void _constraint_forall_constraint(const Node& constraint_node, const std::string& constr_name_prefix,
                                     const IteratorMap& current_iterators);
  // (loop variables, range texts) of a forall's iterators.
  std::pair<std::vector<std::string>, std::vector<std::string>> _extract_forall_loops(
      const Value& iterators, const IteratorMap& current_iterators);
  std::string _forall_range_expr(const Value& rng, const IteratorMap& current_iterators);
  // The script's iterable for one range node of a forall or a sum (`construct` names which in
  // the refusal of an unknown range kind).
  std::string _iteration_range_text(const Value& rng, const IteratorMap& current_iterators,
                                    std::string_view construct);
  // "for i in R:", or over several variables one loop that binds them in order, so that a
  // range may depend on the variables before it.
  std::string _construct_loop_header(const std::vector<std::string>& loop_vars,
                                     const std::vector<std::string>& loop_ranges) const;
  // A filter as a Python condition; ValueError when it mentions a decision variable.
  std::string _emit_index_condition(const Node& node, const IteratorMap& current_iterators);
  // Whether `node` reads a decision variable anywhere; a name `iterators` binds is none.
  bool _mentions_decision_variable(const Value& node, const IteratorMap& iterators) const;
  // The body statements of a forall, each under its name prefix and label template.
  void _emit_forall_inner_constraints(const Node& constraint_node, const std::string& constr_name_prefix,
                                      const std::vector<std::string>& loop_vars, const IteratorMap& new_iterators);
  // "(i,)", "(i, j)" or "()" over the texts the iterator map holds for the names.
  std::string _format_scope_key_expr(const std::vector<std::string>& scope_vars,
                                     const IteratorMap& current_iterators) const;
  // The condition of the filters of enclosing sums whose loop variables a loop over
  // `scope_vars` binds, joined by "and"; nullopt when there are none.
  std::optional<std::string> _scope_filter_condition(const std::vector<std::string>& scope_vars) const;
  // The enclosing loop variables in scope (not among `local_loop_vars`) and their range texts.
  std::pair<std::vector<std::string>, std::vector<std::string>> _active_scope_iterators(
      const IteratorMap& current_iterators, const std::vector<std::string>& local_loop_vars = {}) const;

  // ---- declared variable bounds (bound_estimation.cc) ----
  // The numbers of a declaration's `in lo..hi`, which reach the generator as the first
  // statements of the model; they become the variables' own bounds.
  struct DeclaredBounds {
    Value lower;  // a number
    Value upper;  // a number
  };
  // The declared bounds of variable `name`; null when it declares none, or bounds that are
  // no numbers (those stay statements).
  const DeclaredBounds* _declared_bounds(const Value& name) const;
  // Whether the statement at this position of the model's statements states declared bounds
  // that the variables carry, so that no row is written for it.
  bool _is_declared_bound_statement(std::size_t position) const;

  // ---- bound estimation (bound_estimation.cc) ----
  // Fills _collected_lbs/_collected_ubs from statements that compare one variable, scaled
  // and shifted by numbers (2*z + 1), with a number or data, and hold for every element of
  // the variable.
  void _collect_variable_bounds(const Value& constraints);
  // Narrows those bounds by what the statements imply beyond them (see
  // ImpliedVariableBounds): the hull of a disjunction over one variable, and bounds
  // propagated through the linear statements.
  void _infer_implied_bounds(const Value& constraints);
  // Warns of the coefficients of the statements that the solver stops trusting, and refuses
  // a coefficient that overflows or a right-hand side the solver reads as infinite, as far as
  // the model and its data tell their sizes while the script is written; each statement
  // (and each forall's) on its own line.
  void _check_coefficients(const Value& constraints, const Value& objective);
  // Logs a warning and keeps it for the record, once per text.
  void _warn(const std::string& text);
  // _warn on the line being written (a big-M so large that the solver's tolerances let its
  // row slip, a bound that is not known).
  void _warn_on_line(const std::string& text);
  // _warn_on_line for rows that keep a comparison's margin apart with `size`, where the
  // integrality tolerance on their 0/1 column lets them slip by that margin.
  void _warn_if_slipping_past(const ComparisonSize& size);
  BoundPair _var_bounds_safe(const Value& var_node) const;
  // Interval estimate of an expression, its loop variables in sight (_loops_in_sight) taking
  // the numbers of their domains; nullopt for a shape the estimate does not handle.
  std::optional<BoundPair> _linear_bounds_safe(const Value& node) const;
  // The value of a ground expression (numbers, scalar parameters, their arithmetic, minl and
  // maxl) as the range bounds are read; nullopt for one that reads anything else.
  std::optional<double> _ground_number(const Value& node) const;
  // Puts the loop variables of a forall's or a sum's iterators in sight, each with the
  // numbers its domain gives (read with the variables around it, for a range over them).
  void _enter_loops(const Value& iterators);
  // g such that every value the expression takes is a whole multiple of g (0: it is always
  // 0); nullopt where the values lie on no lattice the generator can see.
  std::optional<double> _value_step(const Value& node) const;
  // The range and lattice of the values of a parameter's data; null for a name that is no
  // parameter, or whose data holds other values than numbers.
  struct DataSummary {
    double lower;
    double upper;
    std::optional<double> step;  // as _value_step
    double smallest_magnitude;   // of the nonzero values; infinity when every value is 0
  };
  const DataSummary* _data_summary(const Value& name) const;
  // The same over the values a tuple field takes in the data: of every set of tuples and
  // tuple array of the base's tuple type (of any type with that field when the base's type
  // is not known).
  const DataSummary* _field_summary(const Value& field_access) const;
  // How far left - right stays from 0 where it is not 0: the step of the lattice its values
  // lie on (at most 1), EPS where they lie on none.
  double _separation_margin(const Value& left_node, const Value& right_node) const;
  // Big-M and margin of the rows that tie a truth to left op right, the big-M reaching the
  // side(s) of left - right that `reach` names; not `bounded` where the bounds do not reach.
  ComparisonSize _comparison_size(const Value& left_node, const Value& right_node, Reach reach = Reach::Both);

  // ---- truths of comparisons and connectives as binaries of the script (reification.cc) ----
  // (list accessor, length accessor) of a materialised sum of comparisons, seen from the
  // current iterators.
  std::pair<std::string, std::optional<std::string>> _comparison_sum_accessors(
      const ComparisonSumEntry& meta, const IteratorMap& current_iterators) const;
  // The lines (joined by newlines) that make the binary `aux_sym` equal to the truth of
  // `left op right`.
  std::string _emit_reify_comparison(const Value& left_node, const Value& right_node, const std::string& left_expr,
                                     const std::string& right_expr, const std::string& op,
                                     const std::string& aux_sym);
  // A 0/1 script quantity equal to the truth of a comparison inside an expression.
  std::string _reify_scoped_comparison(const Value& comp_node, const IteratorMap& current_iterators);
  // Runs `write` for code inside loops over `vars` that the script has just opened.
  void _inside_written_loops(const std::vector<std::string>& vars, const std::function<void()>& write);
  // A 0/1 script quantity equal to the truth of a boolean expression (comparisons, and, or,
  // not, implications, literals, boolean variables).
  std::string _truth_expr(const Value& node, const IteratorMap& current_iterators);

  // ---- implications (implications.cc) ----
  void _constraint_implication_constraint(const Node& constraint_node, const std::string& constr_name_prefix,
                                          const IteratorMap& current_iterators);

  // ---- instance state ----
  Value ast;
  Value data_dict;                              // dict: data name -> value
  std::vector<std::string> gurobi_code_lines;   // the script, one entry per line
  int indent_level = 0;                         // four spaces per level
  // Containers of the data section with this many entries or more are read from JSON.
  std::size_t compact_from = mipapi::kCompactEntries;
  // The compile's cancellation (cancellation.h): looked at between the script's sections,
  // declarations, data entries and statements.
  std::stop_token stop;
  std::unordered_map<std::string, std::string> gurobi_var_map;  // decision variable -> script name
  std::function<void(const std::string&)> _add_code_line;       // the line writer every section calls
  // Script text of the expression that names the constraints being written; unset or empty
  // while no label is active.
  std::optional<std::string> _active_label_name_expr;
  // Created by the sections that own them, on first use.
  std::optional<std::unordered_set<std::string>> dict_params;  // parameters the data section wrote
  std::optional<Value> tuple_types;       // dict: tuple type name -> its "fields" list
  std::optional<Value> _collected_lbs;    // dict: variable name -> collected lower bound
  std::optional<Value> _collected_ubs;    // dict: variable name -> collected upper bound
  std::optional<std::int64_t> _sum_cmp_counter;
  std::optional<std::unordered_map<std::string, ComparisonSumEntryPtr>> _comparison_sum_key_map;
  std::optional<std::unordered_map<const void*, SumNodeEntry>> _comparison_sum_meta;  // by sum node identity
  std::optional<IteratorMap> _active_iterator_ranges;  // enclosing loops and sums -> iterable text
  std::optional<std::vector<ActiveFilter>> _active_iterator_filters;  // filters of the enclosing sums
  std::optional<int> _materialized_loop_depth;         // forall loops around the current line
  std::optional<std::int64_t> _bool_aux_counter;         // names the logic linearisation's binaries
  std::optional<std::int64_t> _comparison_expr_counter;  // names reified comparisons in arithmetic
  std::optional<std::int64_t> _reify_sign_counter;       // names the side binaries of reified equalities
  std::optional<std::unordered_set<std::string>> _emitted_tuple_sets;  // sets defined by indexed dvars
  std::vector<std::string> warnings;  // the texts of the warnings given, in order, for the record
  // Whether the script tests statements over data alone where they stand: those that fail
  // add their warnings to the record as it runs.
  bool _tests_data_statements = false;
  Value _current_line;                // the line of the statement or objective being written, or None
  Value _guarded_line;                // the line the innermost guard names, or None outside every guard
  bool _guard_written = false;        // some statement written so far stands in a guard
  // The reads of that guard's statement that may miss: their nodes, and those its lines make
  // as the handler's arguments ((name, per index (text, domain test, domain)) literals), which
  // it tries.
  struct GuardedReads {
    std::unordered_set<const void*> nodes;
    std::vector<std::string> texts;
    // The same for its divisions whose divisor may be 0, each as (the division's sides as
    // the model writes them, the divisor as the script computes it, the loop variables
    // there, the words after them) literals.
    std::unordered_set<const void*> divisions;
    std::vector<std::string> division_texts;
  };
  std::optional<GuardedReads> _guarded_reads;
  // Variable of each forall loop around the statement being written -> the name of the
  // declared range or set it runs over ("" for a range written out, 1..n).
  IteratorMap _loop_domains;
  // Where each name that the data text gives stands there, for refusals of the data.
  std::unordered_map<std::string, DataPlace> data_places;
  // The forall and sum variables around the expression being written, with their numbers.
  LoopIntervals _loops_in_sight;

 private:
  // A binary equal to the truth of `node`, tied to it by `tie(binary, iterators)`: one script
  // variable where the statement is written, or inside sums outside every forall loop one
  // per combination of the sums' iterators, kept in a dictionary filled ahead of the statement.
  std::string _scoped_truth_binary(
      const Value& node, const IteratorMap& current_iterators,
      const std::function<void(const std::string& binary, const IteratorMap& iterators)>& tie);
  mutable std::unordered_map<std::string, std::shared_ptr<const DataSummary>> _data_summaries;
  // The declared bounds by variable name, and the positions of their statements.
  struct DeclaredBoundsIndex {
    std::unordered_map<std::string, DeclaredBounds> by_name;
    std::unordered_set<std::size_t> statements;
  };
  mutable std::optional<DeclaredBoundsIndex> _declared_bounds_index;
  const DeclaredBoundsIndex& declared_bounds_index() const;
  std::unordered_set<std::string> _big_m_warned;  // warnings given, each once
  mutable std::optional<bool> _mixed_sets;         // _sets_mix_kinds, once known

  // The tuple type of the declared set of tuples that iterator `name` runs over; None when
  // it runs over none.
  Value _iterator_tuple_type(const Value& name, const IteratorMap& current_iterators) const;
  // The declarations by name, for the lookups above; rebuilt when the declaration list is
  // another or has another length (the type is private to declarations.cc).
  struct DeclarationIndex;
  mutable std::shared_ptr<DeclarationIndex> _declaration_index;
  const DeclarationIndex& declaration_index() const;
};

}  // namespace zolmo
