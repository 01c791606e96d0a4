// The meaning of a model tree, read independently of any generator: which scalar decision
// variables it declares, which ground statements it imposes (every forall expanded), and
// whether a statement holds or what the objective is worth for one complete assignment.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/value.h"

namespace zolmo::exactness {

// The checker cannot give the model a meaning (a construct it does not know, a fault in the
// model such as an index outside its domain). The message says what and where.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A fault of the model itself, which a generator must refuse too: a read outside a domain or
// outside the data, values that cannot be ordered. `line` is the line of the statement (or
// objective) that makes the read, 0 until it is known.
class ModelFault : public Refusal {
 public:
  explicit ModelFault(const std::string& what, std::int64_t line = 0) : Refusal(what), line_(line) {}
  std::int64_t line() const { return line_; }

 private:
  std::int64_t line_;
};

// Iterator bindings of one expansion, innermost last.
using Bindings = std::vector<std::pair<std::string, host::Value>>;

// One scalar decision variable: a member of a declared family.
struct Variable {
  std::string name;      // the declared name
  std::string var_type;  // "boolean", "int", "int+", "float", "float+"
  host::Value index;     // tuple of index values; None for a scalar declaration

  // x, x[1], x[1,"a"], x[<"a",2>] as a reader of the model would write it.
  std::string display() const;
};

// A statement with its forall iterators bound: "constraint" or "implication_constraint".
struct GroundStatement {
  host::Value node;
  Bindings bindings;
  std::vector<int> reads;  // the variables whose values decide it, ascending

  std::string display() const;  // the node as the model tree has it, with the bindings
};

class ModelMeaning {
 public:
  // Reads the declarations and expands every statement; Refusal for what it cannot read.
  ModelMeaning(host::Value tree, host::Value data);

  const std::vector<Variable>& variables() const { return variables_; }
  const std::vector<GroundStatement>& statements() const { return statements_; }
  bool maximize() const { return maximize_; }
  const std::vector<int>& objective_reads() const { return objective_reads_; }

  // `values` holds one value per variable, in the order of variables(). With a `tolerance`,
  // numbers that close count as equal: a solver meets its bounds only within its own.
  bool holds(const GroundStatement& statement, const std::vector<double>& values, double tolerance = 0) const;
  double objective(const std::vector<double>& values) const;

  // left - right of every comparison of two numbers met while the statement (or the
  // objective) is evaluated, in the order met. The comparisons are the same ones whatever
  // the values, since filters and conditions read no variable and connectives evaluate both
  // sides.
  std::vector<double> comparison_differences(const GroundStatement& statement, const std::vector<double>& values) const;
  std::vector<double> objective_comparison_differences(const std::vector<double>& values) const;

  // The variable that `node` denotes when it is a plain reference to a decision variable
  // (through parentheses), else -1; index expressions are evaluated under the bindings.
  int variable_of(const host::Value& node, const Bindings& bindings) const;
  // True and the value when `node` involves no decision variable.
  bool constant_of(const host::Value& node, const Bindings& bindings, double& value) const;
  // (a, b) with left - right == a * v + b for every value v of the statement's one variable,
  // when it compares arithmetic (no truth values) that is linear in it; nullopt otherwise.
  std::optional<std::pair<double, double>> single_variable_line(const GroundStatement& statement) const;
  // The same for a comparison `node` (a statement or one inside a connective) over any
  // number of variables: (variable, coefficient) for each variable that moves it, and the
  // constant, with left - right == sum(a v) + b for every assignment.
  struct LinearDifference {
    std::vector<std::pair<int, double>> terms;
    double constant = 0;
  };
  std::optional<LinearDifference> linear_difference(const host::Value& node, const Bindings& bindings) const;

 private:
  class Reader;

  // Evaluates an expression node (or a statement) under the bindings, as a number, text,
  // truth value or tuple.
  host::Value evaluate(const host::Value& node, const Bindings& bindings, const std::vector<double>& values,
                       double tolerance = 0) const;
  std::vector<double> differences_of(const host::Value& node, const Bindings& bindings,
                                     const std::vector<double>& values) const;

  void read_declarations();
  host::Value members_of_declaration(const host::Value& decl) const;
  std::int64_t bound_of(const host::Value& node, const Bindings& bindings) const;
  // An end of a range that reads an iterator, in whole numbers under the bindings.
  std::int64_t whole_bound_of(const host::Value& node, const Bindings& bindings) const;
  host::Value domain(const host::Value& range, const Bindings& bindings) const;  // a list
  host::Value parameter(const std::string& name) const;
  host::Value parameter_entry(const std::string& name, const host::Items& idx, const std::string& shown) const;
  std::int64_t position_in(const host::Value& dim, const host::Value& index, const std::string& shown) const;
  std::size_t field_position(const host::Value& base, const std::string& field) const;
  void declare_variables(const host::Value& decl);
  // Expands a statement; a fault of the model found there carries the statement's line.
  void expand(const host::Value& statement, Bindings& bindings);
  void expand_here(const host::Value& statement, Bindings& bindings);
  std::vector<int> reads_of(const host::Value& node, const Bindings& bindings) const;

  host::Value tree_;
  host::Value data_;
  host::Value declarations_by_name_;  // dict: name -> first declaration of that name
  host::Value variable_ids_;          // dict: name -> id (scalar) or dict of index tuple -> id
  host::Value set_members_;           // dict: set or range name -> list of members
  std::vector<Variable> variables_;
  std::vector<GroundStatement> statements_;
  host::Value objective_expression_;
  std::vector<int> objective_reads_;
  bool maximize_ = false;
};

}  // namespace zolmo::exactness
