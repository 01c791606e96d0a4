// The checker's state and its parts, shared by the source units that implement them:
// checker.cc (driver, symbols, names), check_declarations.cc, check_expressions.cc,
// check_statements.cc, check_values.cc (constants and data values).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "frontend/checker.h"
#include "support/construct_table.h"
#include "support/fault_report.h"
#include "support/model_tree.h"

namespace zolmo::frontend {

using host::Value;

// What an expression denotes, as far as the checker tells kinds apart.
enum class Base { Number, String, Boolean, Tuple, Any };

struct Type {
  Base base = Base::Number;
  std::string tuple;  // the tuple type's name for Base::Tuple ("" for a tuple literal)
};

// The type of a value of element type "int", "float", "string", "boolean", a tuple type's
// name, or "" (members of a plain `set`).
Type element_type(const std::string& element);
bool numeric_compatible(const Type& t);
// int, float, string, boolean, int+, float+: the types that are not tuple types.
bool is_scalar_type(const std::string& type);
bool is_comparison_operator(const std::string& op);

enum class SymbolKind {
  Parameter,         // scalar parameter
  ParameterArray,    // indexed parameter
  Variable,          // scalar dvar
  VariableArray,     // indexed dvar
  Set,               // set of scalars (typed or plain)
  TupleSet,          // set of tuples
  Range,
  TupleType,
  TupleArray,
  Dexpr,
  DexprArray,
};

// One resolved dimension of a declaration.
struct Dimension {
  Value record;                       // range_index, named_range_dimension or named_set_dimension
  std::optional<std::int64_t> size;   // number of positions, when the checker knows it
  std::int64_t low = 0;               // for a range: its first member
  Type index_type;                    // what an iterator over it ranges over
  Value iterator_range;               // the range node of an iterator over it
  std::string set_name;               // for a named set: its name
};

struct Symbol {
  SymbolKind kind = SymbolKind::Parameter;
  std::string name;
  int line = 1;
  const DeclSyntax* decl = nullptr;
  std::string element;            // element type (see element_type)
  Value value;                    // parameters: the value; sets: the members; tuple types: the fields
  std::int64_t low = 0;           // ranges: the bounds
  std::int64_t high = -1;
  Value start_node;               // ranges: the normalised bound nodes
  Value end_node;
  std::vector<Dimension> dims;
  std::vector<std::string> iterators;  // indexed dexprs: the iterator of each dimension
  std::size_t expanded_size = 0;  // dexprs: syntax nodes of the expression, other dexprs expanded
};

// Where an expression stands; the same source becomes different nodes in each.
enum class Ctx {
  Value,    // arithmetic operands, sums, statement sides, filters, conditions
  Logical,  // operands of &&, ||, ! and => (comparisons of boolean variables become atoms)
  Index,    // positions of an indexed name
};

struct Converted {
  Value node;
  Type type;
  bool has_variable = false;  // mentions a decision variable
  bool bool_variable = false; // is a direct reference to a boolean decision variable
};

struct ScopeEntry {
  std::string name;     // as written
  std::string emitted;  // as it appears in the tree (renamed inside inlined dexprs)
  Type type;
  bool whole = false;   // every value is a whole number (it runs over a range or an {int} set)
};

// The iterators of an indexed dexpr bound to the index expressions of one reference.
struct Substitution {
  const Symbol* dexpr;
  std::vector<const Expr*> indices;
  std::size_t scope_size;   // iterators pushed from here on belong to the dexpr's body
  std::size_t outer_floor;  // the reference's visible scope starts here
};

// A fault inside an item of a data value: `path` leads to the item from the value, as
// DataText::line_of takes it, so that the fault names the item's line.
class ItemFault : public SemanticError {
 public:
  ItemFault(const SemanticError& fault, std::size_t position) : SemanticError(fault), path{position} {}
  std::vector<std::size_t> path;
};

// Runs `check` over the items of a list (or the entries of a map) in their order: a fault
// it raises stands at the item being checked, or further inside it.
template <class Items, class Check>
void check_items(const Items& items, Check&& check) {
  std::size_t position = 0;
  try {
    for (const auto& item : items) {
      check(item);
      ++position;
    }
  } catch (ItemFault& fault) {
    fault.path.insert(fault.path.begin(), position);
    throw;
  } catch (const SemanticError& fault) {
    throw ItemFault(fault, position);
  }
}

class Checker {
 public:
  Checker(const ModelSyntax& model, const DataText& data);
  CheckedModel run();

  // ---- names and symbols (checker.cc) ----
  [[noreturn]] void fail(const std::string& message, int line) const { throw SemanticError(message, line); }
  // The same with the repair hint that faults of its kind take.
  [[noreturn]] void fail(const std::string& message, int line, Hint hint) const {
    throw SemanticError(with_hint(message, hint), line);
  }
  std::string text(const Expr& e) const { return model_.text_of(e); }
  // "Type mismatch in arithmetic: <e>" on `line`: an operand that is no number.
  [[noreturn]] void fail_arithmetic_mismatch(const Expr& e, int line) const {
    fail("Type mismatch in arithmetic: " + text(e), line, Hint::TypeMismatch);
  }
  const Symbol* find_symbol(const std::string& name) const;
  const Symbol& symbol_or_fail(const std::string& name, int line) const;
  [[noreturn]] void refuse_unknown_name(const std::string& name, int line) const;
  // Every name a misspelt one may have meant: the declarations, then the iterators in scope.
  std::vector<std::string> known_names() const;
  Symbol& add_symbol(Symbol symbol);
  void check_declared_name(const std::string& name, int line) const;
  // Whether the generated script uses the name itself (section 8 of the grammar document).
  bool is_kept_by_script(const std::string& name) const;
  void check_identifier(const std::string& name, int line) const;
  void check_iterator_name(const std::string& name, int line) const;

  // ---- declarations (check_declarations.cc) ----
  void check_declaration(const DeclSyntax& d);
  [[noreturn]] void refuse_unknown_type(const DeclSyntax& d) const;
  void check_value_declaration(const DeclSyntax& d);
  std::string text_after_type(const DeclSyntax& d) const;
  [[noreturn]] void refuse_scalar_tuple(const DeclSyntax& d, const Symbol& type) const;
  std::string fields_apart(const Symbol& tuple_type, const std::string& owner, std::string_view ending) const;
  [[noreturn]] void refuse_iterator_dimension(const DeclSyntax& d, const std::string& iterator) const;
  [[noreturn]] void refuse_field_type(const FieldSyntax& field, const DeclSyntax& tuple) const;
  void check_scalar_parameter(const DeclSyntax& d);
  void check_parameter_array(const DeclSyntax& d);
  void check_tuple_array(const DeclSyntax& d, const Symbol& tuple_type);
  void check_dvar(const DeclSyntax& d);
  void check_dexpr(const DeclSyntax& d);
  void check_set(const DeclSyntax& d);
  void check_range(const DeclSyntax& d);
  void check_tuple_type(const DeclSyntax& d);
  void add_variable_bounds(const DeclSyntax& d, const Symbol& variable);
  std::optional<Value> ground_bound(const Expr& e, const std::string& owner);
  std::vector<Dimension> resolve_dimensions(const DeclSyntax& d);
  Dimension resolve_dimension(const DimensionSyntax& dim, int line);
  static Value dimension_records(const std::vector<Dimension>& dims);
  const DataEntry* data_for(const DeclSyntax& d, bool inline_value);
  Value declaration(const std::string& type, const DeclSyntax& d);
  static Symbol symbol_of(SymbolKind kind, const DeclSyntax& d);
  void emit_declaration(Value record, const DeclSyntax& d);

  // ---- constants, bounds and data values (check_values.cc) ----
  struct Bound {
    Value node;
    std::int64_t value;
  };
  Bound normalise_bound(const Expr& e);
  std::int64_t bound_value(const Value& node, int line) const;
  // The same for a bound of a range that reads an iterator, read as whole numbers.
  std::int64_t dependent_bound_value(const Value& node, int line) const;
  void check_dependent_bound(const Value& node, int line) const;
  Value fold(const Expr& e, const std::string& owner);
  // Refuses a sum in the initializer of a scalar parameter with its dexpr; returns for a
  // sum elsewhere.
  void refuse_sum_initializer(const Expr& sum, const std::string& owner) const;
  Value fold_array(const Expr& e, const std::string& owner, const std::vector<Dimension>& dims, std::size_t level,
                   const std::string& element);
  std::int64_t card(const Expr& call);
  void check_element(const Value& v, const std::string& element, const std::string& what, int line) const;
  Value set_members(const Value& members, const std::string& element, const std::string& what, int line) const;
  void check_array_leaves(const Value& v, const std::string& element, const std::string& what, int line) const;
  Value keyed_by_tuples(const Value& list, const Symbol& set) const;
  // SemanticError when a key of map data (at `level` and below) is no member of the
  // dimension it indexes.
  void check_map_keys(const Value& values, const std::vector<Dimension>& dims, std::size_t level,
                      const std::string& owner, int line) const;
  Value external_value(const DataEntry& entry, const std::string& what) const;

  // ---- faults of the data (check_data_shapes.cc) ----
  // A fault of the data `entry` gives the declaration on `model_line`: its text names both,
  // the data by the line of the item at `path` in the entry's value (none: the entry's).
  SemanticError data_fault(const std::string& message, int model_line, const DataEntry& entry,
                           const std::vector<std::size_t>& path = {}) const;
  const DataEntry* data_entry_read_in(const Expr& e) const;
  [[noreturn]] void refuse_zero_divisor(const Expr& division) const;
  [[noreturn]] void refuse_missing_data(const std::string& message, const DeclSyntax& d) const;
  // Runs `check` over the data of the declaration on `model_line`: what it finds is a fault
  // of the data, and names the data's place beside the declaration's line (the line of the
  // item at fault, for an ItemFault).
  template <class Check>
  void check_data(int model_line, const DataEntry& entry, Check&& check) const {
    try {
      check();
    } catch (const ItemFault& fault) {
      throw data_fault(fault.message(), model_line, entry, fault.path);
    } catch (const SemanticError& fault) {
      throw data_fault(fault.message(), model_line, entry);
    }
  }
  // SemanticError when a parameter's data does not fit its dimensions: a list of the wrong
  // length, a map that leaves out an index, a single value where a list is due or the
  // reverse. Keys outside the dimensions are check_map_keys' to find, first.
  void check_data_shape(const Value& values, const std::vector<Dimension>& dims, const std::string& name) const;

  // ---- expressions (check_expressions.cc) ----
  Converted convert(const Expr& e, Ctx ctx);
  Converted convert_node(const Expr& e, Ctx ctx);
  Converted convert_name(const Expr& e, Ctx ctx);
  [[noreturn]] void refuse_use_as_value(const Expr& name) const;
  Converted convert_indexed(const Expr& e, Ctx ctx);
  // Refuses `index` of the reference `e` when it is a text over a dimension of numbers, or a
  // number over one of texts.
  void check_index_type(const Expr& e, const Expr& index, const Type& type, const Dimension& dim) const;
  Converted convert_field(const Expr& e, Ctx ctx);
  Converted convert_binary(const Expr& e, Ctx ctx);
  Converted convert_comparison(const Expr& e, Ctx ctx);
  Converted convert_logical(const Expr& e, Ctx ctx);
  Converted convert_arithmetic(const Expr& e, Ctx ctx);
  Converted convert_call(const Expr& e, Ctx ctx);
  [[noreturn]] void refuse_call_of_array(const Expr& call) const;
  // `abs`, `prev` and `next`, which other tools have, with what to write for each.
  void refuse_function_of_other_tools(const Expr& call);
  Converted convert_aggregate(const Expr& e, Ctx ctx);
  Converted convert_conditional(const Expr& e, Ctx ctx);
  // A filter's or a conditional's condition: a truth value the data decide; `over_variables`
  // refuses one that reads decision variables. `forall` is the statement a filter belongs
  // to, whose implication the refusal shows.
  Converted convert_condition(const Expr& e,
                              constructs::Refusal over_variables = constructs::Refusal::FilterOverVariables,
                              const StmtSyntax* forall = nullptr);
  std::string implication_for_filter(const Expr& filter, const StmtSyntax* forall) const;
  [[noreturn]] void refuse_extremum(const Expr& e, bool over_variables) const;
  [[noreturn]] void refuse_bound_in_logic(const Expr& chain) const;
  Converted inline_dexpr(const Symbol& dexpr, const Expr& reference, Ctx ctx);
  Converted convert_substituted(std::size_t frame, const Expr& index, Ctx ctx);
  std::optional<Converted> boolean_atom(const Expr& e);
  void check_comparable(const Converted& left, const Converted& right, std::size_t first, std::size_t end,
                        int line) const;
  Value iterator_specs(const std::vector<IteratorSyntax>& iterators, int line);
  Value iterator_range(const Expr& domain, const std::string& iterator, Type& type, int line);
  bool whole_valued(const Value& range) const;
  void push_iterator(const std::string& name, Type type, bool whole, int line);
  void pop_iterators(std::size_t scope_size);
  const ScopeEntry* find_iterator(const std::string& name) const;
  // The iterator that a name of the tree stands for, wherever it is in scope; nullptr for
  // the name of a declaration.
  const ScopeEntry* emitted_iterator(const std::string& emitted) const;
  [[noreturn]] void unsupported_index(const std::string& kind, const Expr& e) const;
  void require_boolean(const Converted& c, const Expr& e) const;
  // A statement that is no comparison nor any other condition, as `x + y;`.
  void require_constraint(const Converted& c, const Expr& e) const;
  bool is_boolean_variable(const Expr& e) const;

  // ---- statements (check_statements.cc) ----
  void check_objective();
  void check_constraints();
  void statement(const StmtSyntax& s, std::vector<Value>& out, const std::vector<std::string>& forall_iterators);
  void expression_statement(const Expr& e, const StmtSyntax& s, std::vector<Value>& out,
                            const std::vector<std::string>& forall_iterators);
  Value implication_side(const Expr& e);
  Value comparison_record(const std::string& op, const Expr& left, const Expr& right);
  void add_statement(Value record, const StmtSyntax& s, std::vector<Value>& out,
                     const std::vector<std::string>& forall_iterators);
  void add_label(Value& record, const StmtSyntax& s, const std::vector<std::string>& forall_iterators);

  const ModelSyntax& model_;
  const DataText& data_;
  std::vector<Symbol> symbols_;  // reserved up front, so pointers stay valid
  std::unordered_map<std::string, std::size_t> symbol_index_;
  std::unordered_set<std::string> declared_names_;  // every name the model declares
  const DeclSyntax* declaring_ = nullptr;            // the declaration being checked
  std::unordered_set<std::string> set_suffix_names_;  // X_index, X_data of declared sets and tuple arrays
  std::unordered_map<std::string, Value> data_values_;  // checked data, by name
  std::vector<std::string> model_data_names_;            // inline sets and tuple arrays, declaration order

  Value declarations_ = Value::list();
  std::vector<Value> bound_statements_;  // from dvar ... in lo..hi
  Value objective_;
  Value constraints_ = Value::list();

  std::vector<ScopeEntry> scope_;
  std::size_t scope_floor_ = 0;  // lookups see scope_[floor, ceiling)
  std::size_t scope_ceiling_ = std::numeric_limits<std::size_t>::max();
  std::vector<Substitution> substitutions_;
  std::size_t active_substitutions_ = 0;
  std::size_t iterator_reads_ = 0;  // names read as iterators so far: a range that reads one depends on it
  // While the ends of a range are converted, a named range read there stands for its upper
  // end, which only a range that reads an iterator takes: the first one read is kept here.
  bool reading_range_ends_ = false;
  const Expr* range_read_as_bound_ = nullptr;
  int inlining_ = 0;  // depth of dexpr bodies being inlined
  int convert_depth_ = 0;
  std::size_t inlined_nodes_ = 0;
  std::vector<Value> inlined_dexprs_;  // see CheckedModel
  int generated_iterators_ = 0;
};

// Whether `key` names a member of the dimension: an integer of a range, or a member of its
// set `set` (text, number or tuple, compared as the generators compare keys).
bool is_member_key(const Dimension& dim, const Value& key, const Symbol* set);
// The dimension as a message names it: its set or range, or lo..hi of a literal range.
std::string dimension_name(const Dimension& dim);

// A value for a message, long data cut short.
std::string shown(const Value& v);
// Members of lo..hi (0 when hi < lo); nullopt when the count does not fit.
std::optional<std::int64_t> range_size(std::int64_t low, std::int64_t high);

// The atom `variable == literal` (0 or 1) over a boolean decision variable.
Value variable_test(const Value& variable, int literal);

// A deep copy, so that no node object occurs twice in the tree.
Value deep_copy(const Value& v);
// Builders for records with keys in the given order.
Value record(std::initializer_list<std::pair<Value, Value>> entries);

}  // namespace zolmo::frontend
