// Common ancestor of the matrix generators: the model tree, the data dictionary and the
// column and row vectors every matrix generator fills.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/value.h"
#include "support/script_lines.h"

namespace zolmo {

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
  std::vector<host::Value> var_names;  // column names (text), in column order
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
