// The sparse-matrix generator: turns a model tree and its data into a Python script that
// solves the model with SciPy's linprog (HiGHS) over csr_matrix rows. Every expression,
// index and iterator is evaluated here at generation time; the script only holds numbers.
//
// The class is one unit of state shared by the subsystems below; each section of member
// functions is defined in the source unit named in its heading.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "colmatrix_writer/build_records.h"
#include "host/logging.h"
#include "host/value.h"
#include "support/cancellation.h"
#include "support/fault_report.h"
#include "colmatrix_writer/matrix_root.h"

namespace zolmo {

class ExpressionEvaluator;
class BuildFrame;

// The most columns of a model with integer columns that its script solves without HiGHS's
// presolve from the start (see presolve_for in driver.cc).
inline constexpr std::size_t kMostColumnsSolvedWithoutPresolve = 1000;

// The module logger "zolmo.colmatrix_writer", given a standard-error handler the first
// time it is asked for when no handler is reachable from it.
host::logging::Logger& colmatrix_logger();

// What a name with indices denotes: a column (value = column name), or a data, inline or
// iterator value; `missing` when nothing matched and the caller asked for zero instead of
// an error.
struct LookupResult {
  bool is_column = false;
  Value value;
  bool missing = false;
  std::int64_t column = -1;  // a column's position, when the lookup met it
};

// The index evaluator a caller may hand to _multi_indexed_var_name.
using IndexEvaluator = std::function<LinearForm(const Node& dim_expr, const EvalEnv& env)>;
// The replaceable resolver behind _lookup_var_or_param.
using ParamResolver = std::function<LookupResult(const std::string& name, const host::Items* indices,
                                                 const EvalEnv& env, bool default_zero_if_missing)>;

class SciPyCSCCodeGenerator;

// The generator's own resolver, resolve_param_value_default.
struct DefaultParamResolver {
  SciPyCSCCodeGenerator* gen;
  LookupResult operator()(const std::string& name, const host::Items* indices, const EvalEnv& env,
                          bool default_zero_if_missing) const;
};

// Holds the replaceable resolver, and knows from the moment it is set whose own resolver it
// is (DefaultParamResolver): the hot paths ask at every term.
class ResolverSlot {
 public:
  ResolverSlot& operator=(ParamResolver resolver);
  LookupResult operator()(const std::string& name, const host::Items* indices, const EvalEnv& env,
                          bool default_zero_if_missing) const {
    return resolver_(name, indices, env, default_zero_if_missing);
  }
  operator const ParamResolver&() const { return resolver_; }
  explicit operator bool() const { return static_cast<bool>(resolver_); }
  friend bool operator==(const ResolverSlot& slot, std::nullptr_t) { return !slot.resolver_; }
  // The generator whose own resolver this is; nullptr for any other resolver.
  const SciPyCSCCodeGenerator* owner() const { return owner_; }

 private:
  ParamResolver resolver_;
  const SciPyCSCCodeGenerator* owner_ = nullptr;
};

// A build that would pass the generator's size limit: a range of more members than the
// limit, or more index combinations visited by loops over the whole build. `building` is
// the declaration, constraint statement or objective record being built (None before the
// first), for the caller's message. Like running out of memory it is no ordinary error of
// the host's kinds, so the build's error guards (big-M sizing, bound inference) let it pass.
class SizeLimitExceeded : public std::exception {
 public:
  SizeLimitExceeded(std::uint64_t limit, Value building);
  const char* what() const noexcept override { return text_.c_str(); }
  std::uint64_t limit() const noexcept { return limit_; }
  const Value& building() const noexcept { return building_; }

 private:
  std::uint64_t limit_;
  Value building_;
  std::string text_;
};

class SciPyCSCCodeGenerator : public SciPyCodeGeneratorBase {
 public:
  // ---- driver and script emission (driver.cc, printers.cc) ----
  explicit SciPyCSCCodeGenerator(Value ast, Value data_dict = Value(),
                                 host::logging::Logger* logger = nullptr);
  ~SciPyCSCCodeGenerator() override;
  std::string generate_code() override;
  void write_code(const std::function<void(std::string_view)>& sink, ListValues* lists = nullptr) override;

  std::string _indent() const;
  void _add_code_line(const std::string& line);
  // The same for a line the caller gives up: long lines (data) are moved, not copied.
  void _add_code_line(std::string&& line);
  // A line rendered when the script is written, at the current indentation; `group` as in
  // ScriptLines.
  void _add_rendered_line(ScriptLines::Renderer render, int group = 0);
  // The group of the column-vector lines of the declarations, which the script's final
  // column-vector lines replace.
  static constexpr int kColumnVectorLines = 1;
  SemanticError _not_found_error(const Value& what, const Value& name) const;
  SemanticError _unsupported_type_error(const Value& context, const Value& typ) const;
  SemanticError _unsupported_operator_error(const Value& context, const Value& op) const;

  std::string _traverse_expression(const Value& expr) const;
  std::string _emit_symbolic_expr(const Value& expr) const;
  // nullopt where the host's printer answers None.
  std::optional<std::string> _emit_python_expr(const Value& expr, const Value& env = Value()) const;

  // A float as script text that the script can run: the shortest round-trip form, or
  // float('inf'), float('-inf') and float('nan') for the values that have no bare literal.
  // Every number the script reads is written by these two.
  static std::string _script_float(double value);
  static void _append_script_float(std::string& out, double value);

  // Logs a warning of the generation (an encoding that may cut off solutions) and keeps its
  // text for the results record, once per text. The text begins with the line it concerns:
  // `line`, else the line of what is being built.
  void _warn(const std::string& text, const Value& line = Value());
  // _warn for the first number of a kind ("small coefficient", "big-M") that the statement
  // being built gives: every row of a large forall would repeat it.
  void _warn_number(const char* kind, const std::string& text);
  // _warn_number for a big-M on a truth's 0/1 column whose row the integrality tolerance lets
  // slip by the separation its comparison keeps between holding and failing.
  void _warn_if_slipping_past(double big_m, double separation);
  std::set<std::pair<std::string, std::string>> _numbers_warned;  // (kind, line) pairs warned of
  // The generation's warnings in order, which the script hands on in its record's "warnings".
  std::vector<std::string> warnings;
  // The script line that puts the warnings into the record named `record`; "" without any.
  std::string _warnings_line(const std::string& record) const;

  // Steps of generate_code: every line of the script, in scipy_code_lines.
  void _write_script();
  void _write_script_header();
  void _warn_of_inexact_integers();
  void _write_no_variable_verdict();
  double _constant_objective_value();
  void _complete_column_vectors();
  void _write_column_vectors();
  void _write_row_facts();
  void _write_solve_block();

  // ---- symbol resolution and column naming (symbol_resolution.cc) ----
  Value _resolve_tuple_field(const Value& tuple_type, const Value& field, const Value& tuple_val) const;
  // The two steps of _resolve_tuple_field: where `field` stands in the tuple type named
  // `tuple_type` (nullopt when either is unknown), and that field of a tuple value (a dict
  // value by the field's name; None when it has no such field).
  std::optional<std::size_t> _tuple_field_place(const Value& tuple_type, const Value& field) const;
  Value _tuple_field_at(const Value& tuple_val, const Value& field, std::size_t place) const;
  Value _resolve_tuple_index_varname(const std::string& vname);
  static Value normalize_index(const Value& idx);
  // The data of a parameter: its "<name>__map" entry when the data has one, else its own.
  const Value* _param_data(const std::string& name) const;
  // The number that map data holds under `indices`, each index a key of the map it reaches,
  // as indexed_lookup finds it; nullopt where that lookup would read otherwise (a list, a map
  // with tuple keys, a key it reads as an index text) or finds no number.
  std::optional<double> _keyed_data_number(const Value& data, std::span<const Value> indices);
  std::optional<double> _keyed_data_number(const Value& data, std::span<const Value* const> indices);
  // One step of that lookup: the entry of `map` under `index`, or nullptr.
  const Value* _keyed_data_step(const Value& map, const Value& index);
  // The step in two halves, for many keys of one map: the dict it reads keys in (nullptr for
  // none), and the entry of such a dict under `index` (nullptr for none).
  const host::Dict* _keyed_data_dict(const Value& map);
  static const Value* _keyed_data_entry(const host::Dict& dict, const Value& index);
  LookupResult _lookup_var_or_param(const std::string& name, const host::Items* indices = nullptr,
                                    const EvalEnv& env = EvalEnv(), bool default_zero_if_missing = false);
  // The saved resolver, callable directly while _resolve_param_value is replaced.
  LookupResult resolve_param_value_default(const std::string& name, const host::Items* indices,
                                           const EvalEnv& env, bool default_zero_if_missing);
  std::string _multi_indexed_var_name(const Node& expr, const EvalEnv& env,
                                      const IndexEvaluator& eval_index_expr = nullptr);
  // _multi_indexed_var_name with every index evaluated under `env`.
  std::string _resolved_indexed_name(const Node& part, const EvalEnv& env);
  // The steps of the resolution chain: a column (nullopt when the name is no column), a data
  // value, an inline parameter of the model (SemanticError when not found).
  std::optional<LookupResult> _resolve_variable(const std::string& name, const host::Items* indices);
  LookupResult _resolve_parameter(const std::string& name, const host::Items* indices, const EvalEnv& env,
                                  bool default_zero_if_missing = false);
  LookupResult _resolve_ast_parameter(const std::string& name, const host::Items* indices);
  // SemanticError, with a hint, when an index of the declared variable (or, with
  // `with_parameters`, parameter) `name` lies outside the range or set its declaration names.
  void _check_declared_domain(const std::string& name, const host::Items& indices, bool with_parameters = true);
  static std::string _format_varname(const Value& base, const host::Items& indices, bool is_tuple_indexed);
  // The underscore form of a column name: base, then "_" and the text form of each index value.
  static std::string _underscore_name(const std::string& base, const host::Items& indices);
  static Value _normalize_index_for_varname(const Value& idx);
  static bool _is_number_literal_index(const Value& dim);
  static bool _is_field_access_index(const Value& dim);
  Value _extract_tuple_index(const Node& dim, const EvalEnv& env);
  Value _extract_normal_index(const Node& dim, const EvalEnv& env);
  Value _extract_field_access_index(const Node& dim, const EvalEnv& env);
  bool _is_tuple_indexed(const Value& decl) const;
  // Lookup indexes over the columns and the data, kept up to date as columns are added
  // (the type is private to symbol_resolution.cc).
  struct ResolutionIndexes;
  std::shared_ptr<ResolutionIndexes> _resolution_indexes;

  // ---- index evaluation and iterator expansion (iterators.cc) ----
  Value _eval_index(const Value& idx, const EvalEnv& env);
  Value _eval_bound(const Node& expr);
  Value _eval_bound_dynamic(const Node& expr, const EvalEnv& env);
  std::vector<std::pair<EvalEnv, Value>> _iterate_iterators_dynamic(const Value& iterators,
                                                                     const EvalEnv& outer_env);
  // The same combinations in the same order, each handed to `visit` (the environment with
  // the iterators bound, and their values) as it is reached instead of being collected.
  using IterationVisitor = std::function<void(const EvalEnv& env, const host::Items& values)>;
  void _for_each_iteration(const Value& iterators, const EvalEnv& outer_env, const IterationVisitor& visit);
  // The domains of `iterators` under `env` where none reads a value bound before it, each as
  // _for_each_iteration computes it, up to the first empty one; nullopt where one may vary
  // or cannot be read so.
  std::optional<std::vector<host::Items>> _fixed_domains(const Value& iterators, const EvalEnv& env);
  LinearForm _eval_expr(const Node& expr, const EvalEnv& env = EvalEnv());
  // The shared evaluator, made on first use.
  ExpressionEvaluator& _evaluator();
  // What the build has made so far: columns, rows of both blocks and truth values kept. An
  // evaluation that changes it has done more than compute a form.
  std::array<std::size_t, 5> _build_mark() const;
  // A sum term of one column: a reference to a decision variable, alone or times an
  // expression without columns. Its linear form is the column times `coef` plus `constant`,
  // as eval gives it; `position` is the column's place. The terms of most sums are read so,
  // without linear forms.
  struct ColumnTerm {
    Value column;
    std::size_t position = 0;
    double coef = 1.0;
    double constant = 0.0;
  };
  // nullopt for a body of another shape, which eval must read.
  std::optional<ColumnTerm> _column_term(const Node& body, const EvalEnv& env);
  // The term of the column found, `scaled` by a factor's number as the evaluator multiplies
  // them where the body has a factor.
  ColumnTerm _column_term_from(const LookupResult& found, bool scaled, double number);
  // The column terms of one sum, term by term: each read straight from the iterators'
  // values where the body's references allow (see ExpressionEvaluator::DirectColumn), the
  // rest as _column_term reads them. Made for the sum's iterators, planned at its first term.
  struct SumTerms;
  std::optional<ColumnTerm> _sum_column_term(SumTerms& sum, const Node& body, const EvalEnv& env,
                                             const host::Items& values);
  // How far a sum was read by place: all of it, or its first `terms` terms, before a term
  // read otherwise.
  struct PlacedReading {
    bool whole = false;
    std::size_t terms = 0;
  };
  // The terms of a sum, each handed to `add` (its column's position, coefficient and
  // constant, as _column_term_from gives them) in the order of its combinations, where no
  // domain reads the values bound before it and the body is one column of a block, scaled by
  // a number of the data or not: each term's column is the sum of its iterators' places in
  // the block, which the rows of a forall share, and nothing is bound. Where a term would be
  // read otherwise, the terms before it have been added and nothing stays counted: the rest
  // are read term by term (_sum_column_term), which gives the same terms where this gives any.
  template <class AddTerm>
  PlacedReading _placed_sum_terms(const SumTerms& sum, const Node& body, const Value& iterators, const EvalEnv& env,
                                  AddTerm&& add);
  // A side of a row, `expr`, that is a sum read whole by place (_placed_sum_terms), added
  // to `row` times `sign` term by term, and its constant; nullopt where it is read
  // otherwise, or its form may be a kept one, with `row` holding a part of it, for the
  // caller to drop. Into an empty row the terms land as the row builder adds the sum's
  // coefficients (each column's terms summed in order from 0.0, then times `sign`), and the
  // other side's may follow: the rows of a large model's sums need no map of their
  // coefficients.
  std::optional<double> _placed_sum_into_row(const Node& expr, const EvalEnv& env, double sign, DenseRow& row);
  // The bodies of sums that met a term read otherwise, by identity (each held, so that no
  // other node takes its address): the other rows of their forall are read term by term
  // without trying again.
  std::unordered_map<const void*, Value> _unplaced_bodies;
  // The truth of an iterator filter, as _eval_expr gives it (and with the same faults);
  // ground arithmetic over iterators and data is read without linear forms.
  bool _filter_holds(const Node& filter, const EvalEnv& env);
  LinearForm _eval_index_expr(const Node& dim_expr, const EvalEnv& env);
  // A keyword of the script language (True, False and None included): no script name.
  static bool _is_python_keyword(std::string_view word);
  // Where a named range's bounds come from: its inline declaration, else the range record
  // the data holds under its name; None when neither exists.
  Value _named_range_source(const Value& name);
  // Bound "start" or "end" of such a source: a declared bound evaluated by _eval_bound, or
  // the record's value.
  Value _named_range_bound(const Value& source, const char* which);
  // The integers start..end in order, counted before any is made: more than `size_limit`
  // members raise SizeLimitExceeded, and a range ending at the largest integer ends there.
  host::Items _int_range(std::int64_t start, std::int64_t end);
  // Adds `count` index combinations visited by a loop; SizeLimitExceeded once the build has
  // visited a few times `size_limit` (it walks some loops more than once); RuntimeError
  // once `stop` was requested.
  void _count_iterations(std::uint64_t count = 1);

  // ---- decision-variable and type declarations (declarations.cc) ----
  void _build_variables();
  void _handle_tuple_type_declaration(const Node& decl);
  // The first declaration with that name (and type, when given); None when there is none.
  Value _find_decl(const Value& name, const Value& decl_type = Value()) const;
  std::vector<Value> _find_decls(const Value& name, const Value& decl_type = Value()) const;
  // dict: name -> declaration, for the six parameter kinds (a later one replaces an earlier).
  Value _get_param_decl_map() const;
  static bool _is_parameter_kind(const Value& type);
  // The dict a flat [key, number, key, number, ...] list stands for; None for anything else.
  static Value _convert_flat_kv_to_dict(const Value& param_data);
  void _handle_scalar_variable_declaration(const Node& decl, ColumnNameList& var_names,
                                           std::vector<std::array<Value, 2>>& bounds,
                                           std::vector<int>& integrality);
  void _handle_indexed_variable_declaration(const Node& decl, ColumnNameList& var_names,
                                            std::vector<std::array<Value, 2>>& bounds,
                                            std::vector<int>& integrality);
  void _handle_set_of_tuples_declaration(const Node& decl, const Value& data_dict);
  // Script text of the "bounds = " and "integrality = " vectors: bounds as their text forms
  // (non-finite floats as float('inf') and the like), None for an open side.
  static std::string _bounds_text(const std::vector<std::array<Value, 2>>& bounds);
  static std::string _integrality_text(const std::vector<int>& integrality);
  // The "var_names = ", "bounds = " and "integrality = " lines, rendered from the columns as
  // they stand when the script is written.
  ScriptLines::Renderer _var_names_line();
  void _add_alias_comments();
  ScriptLines::Renderer _bounds_line();
  ScriptLines::Renderer _integrality_line();
  // The declarations by name, in order, for the lookups above; rebuilt whenever the list of
  // declarations is another or has another length (the type is private to declarations.cc).
  struct DeclarationIndex;
  mutable std::shared_ptr<DeclarationIndex> _declaration_index;
  // Where _resolve_tuple_field found a field: the type's name, the field's name and the
  // type's field list, each the object it was found for and held, so that meeting the same
  // objects again means the same texts and the same list (a redeclared type has a new
  // list). Every row of a forall over a tuple set reads the same few fields.
  struct FieldPlace {
    Value type;
    Value field;
    Value fields;
    std::size_t position;
  };
  mutable std::vector<FieldPlace> _field_places;
  std::optional<std::size_t> _field_position(const Value& tuple_type, const Value& field, const Value& fields) const;
  // An indexed variable has its columns in one run of var_names, the last index varying
  // fastest, so an index tuple finds its column by arithmetic instead of by building and
  // hashing the column name. A column name joins the text forms of the indices, so the
  // block reads a set member by its text: a tuple of member texts found in the block names
  // exactly the column that the name would.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>()(text); }
  };
  struct ColumnBlock {
    std::size_t first = 0;              // position of the first column in var_names
    std::vector<std::int64_t> starts;   // range dimensions: the first member
    std::vector<std::int64_t> extents;  // the number of members of each dimension
    // Set dimensions: member text -> place in the dimension; empty for a range dimension.
    std::vector<std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>>> members;
    // Per set dimension, member texts met before and their places, by the text object's
    // address: a sum's terms and a forall's rows meet the same member objects over and over.
    struct SeenMember {
      Value text;  // held, so that no other text takes its address
      std::size_t place = 0;
    };
    mutable std::vector<std::vector<SeenMember>> seen;
    // Per set dimension, its members in place order (empty for a range dimension), and the
    // place met last: a sum's terms and a forall's rows mostly step through a dimension in
    // order, whatever the addresses of its member texts.
    std::vector<host::Items> member_values;
    mutable std::vector<std::size_t> last_place;
  };
  std::unordered_map<std::string, ColumnBlock> _column_blocks;
  // The column name of `indices` in a block, when every index lies in its dimension (an
  // integer inside a range, a member's text in a set) and var_names already holds the block.
  const Value* _block_column(const std::string& name, std::span<const Value> indices) const;
  // The same in a block found before (indices as _resolve_variable normalises them); nullptr
  // for a name without a block.
  const ColumnBlock* _column_block(const std::string& name) const;
  // The block of `name`'s columns, to be filled: a new one, or the one it replaces.
  ColumnBlock& _new_column_block(const std::string& name);
  const Value* _block_column(const ColumnBlock& block, std::span<const Value> indices) const;
  const Value* _block_column(const ColumnBlock& block, std::span<const Value* const> indices) const;
  // The place of `index` in dimension `dim` of `block`, as _block_column reads it; -1 for none.
  std::int64_t _block_place(const ColumnBlock& block, std::size_t dim, const Value& index) const;
  // The place in dimension `dim` of `block` of each member of `domain` (-1 for one that has
  // none), kept for the domains met last.
  const std::vector<std::int64_t>& _domain_places(const ColumnBlock& block, std::size_t dim,
                                                  const host::Items& domain);
  struct DomainPlaces {
    const ColumnBlock* block = nullptr;
    std::size_t dim = 0;
    host::Items domain;  // held, so that its texts keep the identities compared
    std::vector<std::int64_t> places;
  };
  std::deque<DomainPlaces> _kept_domain_places;
  // What _resolve_variable answers for a column of a block.
  LookupResult _block_column_result(const Value& column) const;
  // The column of the family `name` whose members equal `indices` as values where their
  // texts differ (a member 7.0 read as 7, or a tuple holding it); nullptr for none.
  const Value* _column_by_value(const std::string& name, std::span<const Value> indices) const;
  // By name, its family in _column_families and per dimension each member's text with
  // whole numbers as integers -> its place (no dimensions for a name of no family); made on
  // the first lookup that needs it.
  struct MemberPlacesByValue {
    std::size_t family = 0;
    std::vector<std::unordered_map<std::string, std::size_t>> dims;
  };
  mutable std::unordered_map<std::string, MemberPlacesByValue> _member_places_by_value;
  // Notes a column registered in var_indices. What column names hold before their first
  // underscore tells the lookups which flat names cannot be columns; it is trusted while
  // var_indices holds exactly the noted columns.
  void _note_column(const Value& name) { _note_columns(name, 1); }
  // The same for `count` columns whose names all begin as `name` does, up to its first
  // underscore (`name` itself among them).
  void _note_columns(const Value& name, std::size_t count);
  // False when no column name can begin as `name` does (up to its first underscore).
  bool _may_name_a_column(std::string_view name) const;
  // True when the columns noted are all the registry's (held back ones counted) and none
  // begins as `name` does: no column, registered or held back, can bear a name that does.
  bool _begins_as_no_column_does(std::string_view name) const;
  // A declaration's columns kept out of var_indices until a lookup by name asks for it:
  // positions `first` to `first + count` of the names list.
  struct HeldBackColumns {
    std::size_t first;
    std::size_t count;
  };
  mutable std::vector<HeldBackColumns> _held_back;
  // The names of the columns held back: the variable builder's working list until it hands
  // the list over to var_names.
  const ColumnNameList* _held_back_names = &var_names;
  // Whether the columns of the declaration `base` over `dims`, about to join `names`, may be
  // held back: `names` is the list the held back columns are read from, and their names must
  // differ from every other column's without the registry to tell: they begin as no other
  // column's does, and within the declaration every dimension's members have texts of their
  // own (`distinct_texts`) with no underscore, so that a name splits back into one
  // combination only.
  bool _may_hold_back_columns(const std::string& base, const std::vector<host::Items>& dims, bool distinct_texts,
                              const ColumnNameList& names) const;
  void _hold_back_columns(std::size_t first, std::size_t count);
  void _register_held_back_columns() const override;
  struct ColumnFirstParts {
    const void* registry = nullptr;  // the var_indices the parts were noted for
    std::size_t count = 0;
    std::unordered_set<std::string, TextHash, std::equal_to<>> parts;
    std::string last;  // one of parts, noted last: a declaration's columns all share one
  } _column_first_parts;
  // The columns of one declared variable from position `first` on: one per combination of
  // the index values in `dims`, the last varying fastest (a scalar has no dims).
  struct ColumnFamily {
    std::string base;
    std::size_t first = 0;
    std::vector<host::Items> dims;
  };
  std::vector<ColumnFamily> _column_families;
  // The element a model column at `position` stands for, as x['a'][2], or the name of an
  // auxiliary column (for messages).
  std::string _column_element(std::size_t position) const;
  static std::string _element_text(const std::string& base, std::span<const Value> indices);

  // ---- data declarations for the script (data_section.cc) ----
  void _generate_data_declarations(Value& data_dict);
  // A list or tuple as the tuple of its items (a map key); any other value unchanged.
  static Value _normalized_key(const Value& key);

  // ---- linear forms, sparse rows and objective (linear_forms.cc) ----
  // Objective vector `c` and constant `obj_const_offset`, with their script lines. A model
  // without an objective (a feasibility model) gets a zero objective.
  void _build_objective();
  void _accumulate_objective(const Value& expr, std::vector<double>& c);
  void _accumulate_objective_binop(const Node& expr, std::vector<double>& c);
  // Expands a sum term by term into `c`, writing its "# Symbolic objective" comment.
  void _accumulate_objective_sum(const Node& expr, std::vector<double>& c, double sign = 1.0);
  // op "+" adds, "-" subtracts, anything else (nullopt included) stores the coefficient.
  void _update_vector_from_coef_dict(const CoefMap& coef_dict, std::vector<double>& vector,
                                     const std::optional<std::string>& op = std::nullopt);
  // Column position of a coefficient key: an integer key is the position itself, a name is
  // looked up in var_indices and, failing that, read as a tuple-indexed column name.
  // Raises SemanticError when the key names no column.
  std::size_t _coef_column(const Value& key);
  // The same for an entry of a coefficient map, which keeps its position when a lookup met it.
  std::size_t _coef_column(const CoefMap::Entry& entry);
  // Stores a row in the "eq" or "ub" block of `state`: entries above 1e-12 in magnitude as
  // triplets numbered with the block's counter, the right-hand side, counter + 1.
  void _append_sparse_row(_ConstraintBuildState& state, const DenseRow& row, double rhs,
                          const std::string& sense);
  void _append_sparse_coef_row(_ConstraintBuildState& state, const CoefMap& coef_by_var, double rhs,
                               const std::string& sense);
  DenseRow _make_constraint_row(const CoefMap& coef_dict);
  // Warns, once per statement, of a coefficient that the solver stops trusting and of a
  // big-M on a 0/1 column so large that the integrality tolerance lets the row it guards slip.
  void _check_row_coefficient(std::size_t col, double coef);
  // Sets A_eq/b_eq/A_ub/b_ub from the build state, which it takes over, and writes the
  // script's matrix lines. IndexError for a triplet outside the rows or the columns.
  void _finalize_constraint_state(_ConstraintBuildState& state);
  // (coefficients, constant) of a linear expression with sums, every term times `sign`.
  LinearForm _accumulate_sum_to_dict(const Node& expr, const EvalEnv& env, const Value& sign = Value(1));
  FormShape _form_shape(const Node& expr);
  // Adds the terms of a sum node (times `sign`) into `coef_dict` and `const_ref`.
  void _accumulate_sum_expr(const Node& expr, const EvalEnv& env, CoefMap& coef_dict, double sign,
                            double& const_ref);
  // Adds a "+"/"-" binop with a sum operand; any other operator is a SemanticError.
  void _accumulate_binop_with_sum(const Node& expr, const EvalEnv& env, CoefMap& coef_dict, double sign,
                                  double& const_ref);
  // Whether a sum's filter keeps the combination bound in `env`: its constant's truth; a
  // filter that cannot be evaluated raises, as any fault of the model does.
  bool _sum_filter_holds(const Value& index_constraint, const EvalEnv& env);
  // Script list literals of the matrix lines and column vectors.
  static std::string _float_list_text(const std::vector<double>& values);
  static std::string _int_list_text(const std::vector<std::int64_t>& values);
  // A long list given as `as` asks where it takes its compact form.
  static void _append_float_list_text(ScriptText& out, const std::vector<double>& values, NumbersAs as);
  static void _append_int_list_text(ScriptText& out, const std::vector<std::int64_t>& values, NumbersAs as);
  // The matrix triplets, which only csr_matrix reads: as arrays in their compact form.
  static void _append_float_list_text(ScriptText& out, const ChunkedList<double>& values);
  static void _append_int_list_text(ScriptText& out, const ChunkedList<std::int64_t>& values);
  // `env` with the iterator values bound, and whether the sum's filter keeps them.
  std::pair<EvalEnv, bool> _should_include_sum_term(const std::vector<std::string>& loop_vars,
                                                    const host::Items& idx_tuple,
                                                    const std::set<std::string>& tuple_set_names,
                                                    const EvalEnv& env, const Value& index_constraint,
                                                    const Node& expr, const Value& eval_env = Value());

  // ---- constraint-build driver (constraint_build.cc) ----
  void _build_constraints();
  // The rows, counters and caches of the model's build, made by the first part of the build
  // that adds rows: the objective when it reads truth values over columns, else the
  // constraints.
  BuildFrame& _build_frame();
  // The 0/1 column tied by rows to the truth value `node` over columns, made in the build's
  // rows; for truth values the model reads as numbers (counts compared with expressions,
  // truth values in rows and in the objective).
  std::string _truth_value_column(const Node& node, const EvalEnv& env);
  // A linear form of a number: `node` itself, or, while the objective and the constraints
  // are built, the 0/1 column of `node` when it is a truth value over columns.
  LinearForm _eval_number(const Node& node, const EvalEnv& env = EvalEnv());
  // While the objective and the constraints are built, truth values read as numbers get
  // columns (otherwise they are faults).
  bool _truth_values_as_columns = false;
  // Reads every value a part of a statement reads under `env` and builds nothing: a part
  // that a literal or the columns' bounds decide is left out of the rows, but a read in it
  // outside the data is a fault of the model all the same.
  void _check_reads(const Node& node, const EvalEnv& env);

  // ---- boolean reification with auxiliary binaries (bool_reification.cc) ----
  bool _is_linear_comparison(const Value& node) const;
  host::Items _flatten_bool(const Value& node, const std::string& target_type) const;
  // `base` when no column bears it, else the first of base_1, base_2, ... that none bears.
  std::string _unused_column_name(const std::string& base);
  std::string _ensure_aux_binary(const std::string& base_name);
  std::string _new_bool_aux_var();
  std::pair<std::string, int> _atomic_bool_var(const Node& node, const EvalEnv& env);
  static bool _is_bool_var_node(const Value& node);
  static bool _is_bool_composite_node(const Value& node, bool include_not = false);
  Value _bool_struct_key(const Node& node, const EvalEnv& env);
  std::string _bool_expr_var(const Node& node, const EvalEnv& env, _ConstraintBuildContext& ctx);
  // The same column, or nullopt where _bool_expr_var refuses the node for being no truth
  // value it reads (a number, arithmetic, a decision variable that is no boolean): the
  // encodings ask this of a side that may be a truth value or a number.
  std::optional<std::string> _truth_column_if_any(const Node& node, const EvalEnv& env,
                                                  _ConstraintBuildContext& ctx);
  // The 0/1 column holding the truth of `side`: a boolean variable's own column, else the
  // reified column of the expression.
  std::string _operand_truth_column(const Node& side, const EvalEnv& env, _ConstraintBuildContext& ctx);
  // Dense-list forms of a conjunction and a disjunction of comparisons (A_eq/A_ub only).
  void _expand_and(const host::Items& comparisons, const EvalEnv& env = EvalEnv());
  void _linearize_or(const host::Items& comparisons, const EvalEnv& env = EvalEnv());
  // Appends a 0/1 integer column; its cost 0.0 only while c is shorter than var_names.
  void _register_binary_column(const std::string& name);

 private:
  static bool _is_bool_expr(const Value& x);
  // The node's identity as an int. The node is kept alive with the generator, so no later
  // node can take over an identity that a cache key holds.
  Value _identity_key(const Value& node);
  // Column name of a variable reference, computed indices evaluated.
  Value _var_column_name(const Node& var, const EvalEnv& env);
  // KeyError when `name` is no column.
  std::size_t _column_position(const std::string& name) const;
  // SemanticError unless `name` is a column.
  void _require_column(const std::string& name) const;
  bool _is_binary_column(std::size_t position) const;
  // One row over named columns; coefficients of a repeated column add up.
  void _append_reification_row(_ConstraintBuildState& state,
                               std::initializer_list<std::pair<std::string, double>> coefs, double rhs,
                               const std::string& sense);
  void _record_bool_column(_ConstraintBuildContext& ctx, const Value& sk,
                           const std::string& column);
  std::string _reify_aux_var(const Node& node, _ConstraintBuildContext& ctx, const Value& sk);
  // x != y and x == y between two truth values: their exclusive or and their equivalence;
  // nullopt when a side is no truth value, or for == when a side is a plain variable or a
  // literal (a link or a linear comparison).
  std::optional<std::string> _reify_truth_relation(const Node& node, const EvalEnv& env,
                                                   _ConstraintBuildContext& ctx, const Value& sk);
  std::string _reify_comparison(const Node& node, const EvalEnv& env, _ConstraintBuildContext& ctx,
                                const Value& sk);
  std::string _reify_strict_comparison(const Node& node, const EvalEnv& env, _ConstraintBuildContext& ctx,
                                       const Value& sk);
  std::string _reify_atom(const Node& node, const EvalEnv& env, _ConstraintBuildContext& ctx, const Value& sk);
  std::string _reify_not(const Node& node, const EvalEnv& env, _ConstraintBuildContext& ctx, const Value& sk);
  std::string _reify_and_or(const Node& node, const EvalEnv& env, _ConstraintBuildContext& ctx,
                            const Value& sk);
  std::string _reify_implication(const Node& node, const EvalEnv& env, _ConstraintBuildContext& ctx);
  std::string _reify_literal(const Node& node, _ConstraintBuildContext& ctx, const Value& sk);
  // A binary column fixed to `truth`, one per build and value.
  std::string _fixed_truth_column(bool truth, _ConstraintBuildContext& ctx);
  // The column holding 1 - `column`, made once per build.
  std::string _negation_column(const std::string& column, _ConstraintBuildContext& ctx);
  // A new column equal to x XOR y, or with `equal` to (x == y).
  std::string _parity_column(const std::string& x, const std::string& y, bool equal,
                             _ConstraintBuildContext& ctx);
  // Adds sign * coefficients to a dense row; names that are no column are dropped, or with
  // `refuse_unknown` raise KeyError.
  void _add_coefs_to_dense_row(DenseRow& row, const CoefMap& coefs, double sign, bool refuse_unknown) const;
  void _linearize_or_disjunct(const Node& comp, const EvalEnv& env, std::vector<std::string>& flags);

  std::unordered_map<const void*, Value> _identity_anchors;

 public:

  // ---- comparison truth variables and big-M (comparison_truth.cc) ----
  double _big_m_for_comparison(const Node& comp, const EvalEnv& env = EvalEnv());
  static std::pair<std::string, double> _strict_adjusted_rhs(const std::string& op, double rhs_value);
  // The step of the lattice a linear form's values lie on: g when every term is an integer
  // column and every coefficient a whole multiple of g (rationals with a small common
  // denominator), so the form takes only multiples of g; nullopt otherwise. Terms of at
  // most 1e-12, which no row keeps, do not count; a form without terms takes only 0 and has
  // step 1. Keys are column names or positions; a name that is no column has no lattice.
  std::optional<double> _value_step(const CoefMap& coefs) const;
  std::optional<double> _value_step(const DenseRow& row) const;
  // "form op bound" for a form of lattice `step` with "<" and ">" made non-strict: the bound
  // becomes the value nearest to it that the form takes strictly below (above) it, or
  // without a lattice moves by CONTINUOUS_SEPARATION. A bound within rounding noise of a lattice value
  // counts as that value. Other operators come back unchanged.
  static std::pair<std::string, double> _strict_as_non_strict(const std::string& op, double bound,
                                                              std::optional<double> step);
  // The least distance from zero of a nonzero value of expr_coef·x + expr_const, at most 1:
  // the form is below (above) zero exactly when it is at most -margin (at least margin).
  // CONTINUOUS_SEPARATION for a form without a lattice. The big-M values leave room for a
  // margin of 1.
  double _separation_margin(const CoefMap& expr_coef, double expr_const) const;
  // Left minus right of a comparison: a right side that is no record is a constant (a
  // number, else 0.0); sides are evaluated, or accumulated with sums.
  LinearForm _comparison_difference(const Value& left, const Value& right, const EvalEnv& env, bool accumulate);
  Value _comparison_key(const Node& node, const EvalEnv& env);
  std::string _comparison_truth_var(const Node& node, const EvalEnv& env, _ConstraintBuildContext& ctx);

 private:
  // The key of one expression part bound to `env` (shared by comparison and boolean keys).
  Value _bound_key(const Value& part, const EvalEnv& env);
  // The evaluated index values of an indexed reference.
  Value _index_values(const Node& part, const EvalEnv& env);
  // `v` itself when it can be part of a key, else a tuple holding its repr.
  static Value _frozen(const Value& v);
  // Sorted (name, repr(value)) pairs of `env`, leaving out `exclude`.
  static Value _env_snapshot(const EvalEnv& env, const std::set<std::string>& exclude = {});
  // A total order on keys that agrees with their equality: -1, 0 or 1.
  static int _key_order(const Value& a, const Value& b);
  std::optional<double> _ground_numeric_value(const Value& expr_node, const EvalEnv& env_local);
  static double _coerce_numeric(const Value& value);
  // Left minus right; constants must be numbers.
  static LinearForm _difference(const LinearForm& left, const LinearForm& right);
  std::optional<std::vector<std::string>> _sum_comparison_truth_vars(const Value& sum_node,
                                                                     const EvalEnv& env_local,
                                                                     _ConstraintBuildContext& ctx);
  std::optional<std::string> _conjunction_truth_var(const Node& node, const EvalEnv& env,
                                                    _ConstraintBuildContext& ctx, const Value& key);
  std::string _new_cmp_flag(const _ConstraintBuildContext& ctx);
  void _add_comparison_flag_rows(const std::string& op, const std::string& z_name, const CoefMap& expr_coef,
                                 double expr_const, double big_m, _ConstraintBuildContext& ctx);
  // A strict "<" or ">" as its non-strict partner with the right-hand side moved by `shift`.
  static std::pair<std::string, double> _shifted_rhs(const std::string& op, double rhs_value, double shift);
  // (lower, upper) of a column for big-M sizing, each nullopt when no finite bound is known.
  std::pair<std::optional<double>, std::optional<double>> _big_m_column_bounds(const std::string& name);
  void _warn_unbounded_column(const std::string& name);

  std::set<std::string> _big_m_warned;  // columns already reported as unbounded
  std::unordered_map<std::string, std::int64_t> _next_name_suffix;  // by base: where _unused_column_name resumes

 public:

  // ---- variable bound inference (bound_inference.cc) ----
  // Narrows `bounds` in place from constraints that compare one variable with a constant,
  // also inside forall blocks over literal ranges.
  void _tighten_bounds_from_constraints(std::vector<std::array<Value, 2>>& bounds,
                                        const ColumnNameList& var_names, const Value& var_indices,
                                        const Value& constraints);
  // Collects, for sizing big-M, the bounds the statements imply for the columns beyond
  // their column bounds (see ImpliedBounds), when a statement or the objective reads a truth
  // value and a column lacks a finite bound.
  void _infer_bounds_for_big_m(const Value& constraints);
  // (lower, upper) of a column, each None when unknown.
  std::array<Value, 2> _infer_var_bounds(const std::string& vname);
  // (lower, upper) of a linear expression node, each None when unknown.
  std::array<Value, 2> _linear_bounds_safe(const Node& node);
  // (lower, upper) implied by a variable's declared type, or (v, v) for a number node.
  std::array<Value, 2> _var_bounds_safe(const Node& node) const;

  // ---- instance state beyond the base (set up by the constructor unless noted) ----
  host::logging::Logger* logger = nullptr;
  BlockRows A_eq;  // the last build's equality rows
  BlockRows A_ub;  // the last build's less-or-equal rows
  // The last build's state, for the facts of its rows that the script's answer check reads.
  std::shared_ptr<const _ConstraintBuildState> _kept_rows;
  Value _comparison_truth_cache = Value::dict();
  Value _bool_subtree_cache = Value::dict();
  double obj_const_offset = 0.0;
  // Replaceable (the tests replace it to watch the lookups).
  ResolverSlot _resolve_param_value;
  // Whether _resolve_param_value is the generator's own resolver: then a name bound by an
  // iterator is that value, a name found in the data stays what it is through a build, and
  // a column is what _resolve_variable finds.
  bool _resolves_by_default() const { return _resolve_param_value.owner() == this; }
  // A span in which the data dictionary does not change (the objective and the constraints
  // are built from it), so that the evaluator may keep what it reads from the data.
  class FixedData {
   public:
    explicit FixedData(SciPyCSCCodeGenerator& gen) : gen_(gen) {
      if (gen_._fixed_data_depth++ == 0) ++gen_._fixed_data_span;
    }
    ~FixedData() { --gen_._fixed_data_depth; }
    FixedData(const FixedData&) = delete;
    FixedData& operator=(const FixedData&) = delete;

   private:
    SciPyCSCCodeGenerator& gen_;
  };
  int _fixed_data_depth = 0;
  std::uint64_t _fixed_data_span = 0;  // numbers the outermost spans
  std::unique_ptr<ExpressionEvaluator> _expr_evaluator;  // created on first evaluation
  std::unique_ptr<BuildFrame> _frame;                    // created by _build_frame
  std::optional<bool> _allow_symbolic_bool;              // set while constraints are built
  std::optional<std::vector<std::string>> aux_created;   // auxiliary columns of the build
  std::optional<Value> _collected_lbs;                   // dict: symbol -> collected lower bound
  std::optional<Value> _collected_ubs;                   // dict: symbol -> collected upper bound
  std::optional<std::int64_t> _impl_counter;             // numbers implication flag columns
  // The guard against builds that would not finish: the front end sets the limit from its
  // own; loops count their combinations over the whole build. `building` is the
  // declaration, statement or objective record being built, for messages about the build.
  std::uint64_t size_limit = std::numeric_limits<std::uint64_t>::max();
  // Lists and data tables of this many items or more are written in their compact forms
  // (compact_literals.h) where the script is written as text.
  std::size_t compact_from = kCompactItems;
  std::uint64_t iterations_visited = 0;
  // The compile's cancellation (cancellation.h): looked at between declarations and
  // statements, at every loop iteration and every so many expression nodes evaluated.
  std::stop_token stop;
  Value building;
  // Where the data text gives each data name, when the front end knows it: a fault that a
  // value of the data decides (a zero divisor) names that place as well as the model's line.
  std::unordered_map<std::string, DataPlace> data_places;
};

}  // namespace zolmo
