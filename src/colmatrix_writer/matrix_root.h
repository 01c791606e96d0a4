// Common ancestor of the matrix generators: the model tree, the data dictionary and the
// column and row vectors every matrix generator fills.
#pragma once

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/value.h"
#include "support/script_lines.h"

namespace zolmo {

// The columns' names, in column order, read and changed as a list of text values. The names
// of a declaration's columns may wait as the rule that makes them (its name and its members'
// texts) until something reads a name as a value: a large model writes its million names to
// the script straight from the rule, and never holds them as a million text objects. A read
// of any name as a value, or a name added after those that wait, makes them all first, in
// their order, so that every reader sees the list that making them at once gave.
class ColumnNameList {
 public:
  using NameBatchVisit = std::function<void(std::string_view texts, std::span<const std::size_t> ends)>;

  // The names of a declaration's columns: base_i_j for the members' texts i and j, one name
  // per combination, the last dimension varying fastest (no dimensions: the one name base_).
  struct Rule {
    std::string base;
    std::vector<std::vector<std::string>> texts;  // each dimension's members, as written in a name
    std::size_t count() const;
    // Calls `visit` with each name in order; a name's text lives until the next call.
    void for_each(const std::function<void(std::string_view)>& visit) const;
    template <class Visit>
    void each_name(Visit&& visit) const;  // for_each without a call through a function object
    // The name at `offset` from the first, written into `scratch`.
    std::string_view at(std::size_t offset, std::string& scratch) const;
  };

  ColumnNameList() = default;
  ColumnNameList(std::initializer_list<host::Value> names) : made_(names) {}
  // `count` names, each `name`.
  ColumnNameList(std::size_t count, const host::Value& name) : made_(count, name) {}

  std::size_t size() const { return made_.size() + waiting_count_; }
  bool empty() const { return size() == 0; }
  const host::Value& operator[](std::size_t i) const { return made()[i]; }
  const host::Value& at(std::size_t i) const { return made().at(i); }
  const host::Value& back() const { return made().back(); }
  const host::Value* data() const { return made().data(); }
  std::vector<host::Value>::const_iterator begin() const { return made().begin(); }
  std::vector<host::Value>::const_iterator end() const { return made().end(); }
  void push_back(host::Value name) {
    make_waiting();
    made_.push_back(std::move(name));
  }
  void reserve(std::size_t count) { made_.reserve(count > waiting_count_ ? count - waiting_count_ : 0); }

  // Adds the rule's names after all others, to be made when read.
  void add_waiting(Rule rule);
  // The name at `position`, made anew while it waits.
  host::Value name_at(std::size_t position) const;
  // The text of the name at `position` (made into `scratch` while it waits).
  std::string_view text(std::size_t position, std::string& scratch) const;
  // Calls `visit` with every name's text in order, a batch at a time (see
  // ListValues::names), making none that waits: a million names go in a few hundred calls.
  void for_each_batch(const NameBatchVisit& visit) const;

 private:
  const std::vector<host::Value>& made() const {
    if (waiting_count_ > 0) make_waiting();
    return made_;
  }
  void make_waiting() const;

  mutable std::vector<host::Value> made_;
  mutable std::vector<Rule> waiting_;
  mutable std::size_t waiting_count_ = 0;
};

class SciPyCodeGeneratorBase {
 public:
  // A false data dictionary (None or empty) is replaced by a new empty map; a true one is
  // shared with the caller.
  explicit SciPyCodeGeneratorBase(host::Value ast, host::Value data_dict = host::Value());
  virtual ~SciPyCodeGeneratorBase() = default;
  SciPyCodeGeneratorBase(const SciPyCodeGeneratorBase&) = delete;
  SciPyCodeGeneratorBase& operator=(const SciPyCodeGeneratorBase&) = delete;

  // Concrete generators return the script text; the base raises NotImplementedError.
  virtual std::string generate_code();
  // The same text handed to `sink` piece by piece, for a caller that is done with the
  // generator and writes the script out: a generator may render its longest lines straight
  // into the pieces, and hand its long lists to `lists` as values where it takes them.
  // Nothing reaches `sink` when generation fails.
  virtual void write_code(const std::function<void(std::string_view)>& sink,
                          [[maybe_unused]] ListValues* lists = nullptr) {
    sink(generate_code());
  }

  host::Value ast;
  host::Value data_dict;
  ScriptLines scipy_code_lines;
  int indent_level = 0;
  ColumnNameList var_names;  // column names (text), in column order
  // dict: column name -> position. A generator may hold back the registration of columns no
  // lookup by name has asked for yet: a large model whose rows find their columns by place
  // never asks, and the registry of its million columns is never made. Read and changed
  // through var_indices(), which registers the columns held back first.
  host::Value& var_indices() {
    if (_held_back_columns > 0) _register_held_back_columns();
    return _var_indices;
  }
  const host::Value& var_indices() const {
    if (_held_back_columns > 0) _register_held_back_columns();
    return _var_indices;
  }
  // The registry as it stands, without the columns held back.
  const host::Value& registered_var_indices() const { return _var_indices; }
  // The number of columns var_indices() holds, those held back among them.
  std::size_t column_count() const { return _var_indices.as_dict().size() + _held_back_columns; }
  std::vector<std::array<host::Value, 2>> bounds;  // [lower, upper], None for an open side
  std::vector<double> c;
  std::vector<double> b_eq;  // right-hand sides of the equality rows
  std::vector<double> b_ub;  // right-hand sides of the less-or-equal rows
  std::string results_varname = "results";
  // Absent until a later step creates them (a matrix generator leaves them unset at
  // construction).
  std::optional<std::vector<int>> integrality;
  std::optional<host::Value> tuple_types;  // dict: tuple type name -> list of field records

 protected:
  // For subclasses that set up the state themselves.
  SciPyCodeGeneratorBase() = default;
  // Registers the columns held back, in the order they were held back. The registry counts
  // them as its own all along, so that registering them changes nothing a reader can see.
  virtual void _register_held_back_columns() const {}

  mutable host::Value _var_indices;
  mutable std::size_t _held_back_columns = 0;
};

}  // namespace zolmo
