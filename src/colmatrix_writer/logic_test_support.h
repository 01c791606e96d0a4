// Test helpers for logical constraints: node builders, a small model with a build
// context, and checks of a build's rows by enumerating every assignment of small integer
// columns, so that a reified column is shown to equal its expression without a solver.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/test_support.h"
#include "host/text.h"

namespace zolmo::testing {

// The value of every column in one assignment, looked up by column name.
class Assignment {
 public:
  Assignment(const SciPyCSCCodeGenerator& gen, const std::vector<double>& values) : gen_(gen), values_(values) {}
  double operator[](const std::string& name) const {
    return values_.at(static_cast<std::size_t>(gen_.var_indices().as_dict().at(Value(name)).as_int()));
  }

 private:
  const SciPyCSCCodeGenerator& gen_;
  const std::vector<double>& values_;
};

using Truth = std::function<bool(const Assignment&)>;

// Rows as lists of (column, coefficient) with their right-hand sides.
class RowSet {
 public:
  using Row = std::vector<std::pair<std::size_t, double>>;

  explicit RowSet(const _ConstraintBuildState& state) {
    gather(eq_, b_eq_, state.A_eq_rows, state.A_eq_cols, state.A_eq_data, state.b_eq);
    gather(ub_, b_ub_, state.A_ub_rows, state.A_ub_cols, state.A_ub_data, state.b_ub);
  }
  RowSet(const BlockRows& a_eq, const std::vector<double>& b_eq, const BlockRows& a_ub,
         const std::vector<double>& b_ub)
      : b_eq_(b_eq), b_ub_(b_ub) {
    for (std::size_t r = 0; r < a_eq.size(); ++r) eq_.push_back(a_eq[r].entries());
    for (std::size_t r = 0; r < a_ub.size(); ++r) ub_.push_back(a_ub[r].entries());
  }

  // Within HiGHS's default feasibility tolerance, as the solver would accept the point.
  bool satisfied(const std::vector<double>& x) const {
    constexpr double kTolerance = 1e-6;
    for (std::size_t r = 0; r < eq_.size(); ++r)
      if (std::fabs(dot(eq_[r], x) - b_eq_[r]) > kTolerance) return false;
    for (std::size_t r = 0; r < ub_.size(); ++r)
      if (dot(ub_[r], x) > b_ub_[r] + kTolerance) return false;
    return true;
  }

 private:
  static void gather(std::vector<Row>& rows, std::vector<double>& rhs, const ChunkedList<std::int64_t>& r,
                     const ChunkedList<std::int64_t>& c, const ChunkedList<double>& v, const std::vector<double>& b) {
    rows.assign(b.size(), {});
    rhs = b;
    for (std::size_t k = 0; k < r.size(); ++k)
      rows.at(static_cast<std::size_t>(r[k])).emplace_back(static_cast<std::size_t>(c[k]), v[k]);
  }
  static double dot(const Row& row, const std::vector<double>& x) {
    double sum = 0.0;
    for (const auto& [col, coef] : row) sum += coef * x.at(col);
    return sum;
  }

  std::vector<Row> eq_, ub_;
  std::vector<double> b_eq_, b_ub_;
};

// Every integer value a column may take within its bounds (which must be finite).
inline std::vector<double> column_domain(const SciPyCSCCodeGenerator& gen, std::size_t col) {
  const auto& [lower, upper] = gen.bounds.at(col);
  std::vector<double> values;
  for (double v = lower.as_number(); v <= upper.as_number(); v += 1.0) values.push_back(v);
  return values;
}

// Calls `visit` with every assignment of the columns [0, base) and the columns after them
// (all of them integer columns with finite bounds), the first `base` varying slowest.
inline void for_each_assignment(const SciPyCSCCodeGenerator& gen, std::size_t base,
                                const std::function<void(const std::vector<double>&, bool new_base)>& visit) {
  const std::size_t n = gen.var_names.size();
  std::vector<std::vector<double>> domains;
  for (std::size_t col = 0; col < n; ++col) domains.push_back(column_domain(gen, col));
  std::vector<std::size_t> at(n, 0);
  std::vector<double> x(n);
  while (true) {
    for (std::size_t col = 0; col < n; ++col) x[col] = domains[col].at(at[col]);
    bool new_base = true;
    for (std::size_t col = base; col < n; ++col) new_base = new_base && at[col] == 0;
    visit(x, new_base);
    std::size_t i = n;
    while (i > 0 && ++at[i - 1] == domains[i - 1].size()) at[--i] = 0;
    if (i == 0) return;
  }
}

inline std::string describe(const SciPyCSCCodeGenerator& gen, const std::vector<double>& x, std::size_t count) {
  std::string text;
  for (std::size_t col = 0; col < count; ++col)
    text += host::str(gen.var_names[col]) + "=" + host::float_repr(x[col]) + " ";
  return text;
}

// For every assignment of the model columns [0, base), exactly one assignment of the
// auxiliary columns satisfies `rows`, and in it every checked column holds the truth value
// of its expression.
inline void expect_exact(const SciPyCSCCodeGenerator& gen, const RowSet& rows, std::size_t base,
                         const std::vector<std::pair<std::string, Truth>>& checks) {
  std::vector<double> base_values;
  int feasible = 0;
  auto finish_base = [&] {
    EXPECT_EQ(feasible, 1) << "auxiliary solutions for " << describe(gen, base_values, base);
  };
  bool first = true;
  for_each_assignment(gen, base, [&](const std::vector<double>& x, bool new_base) {
    if (new_base) {
      if (!first) finish_base();
      first = false;
      base_values.assign(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(base));
      feasible = 0;
    }
    if (!rows.satisfied(x)) return;
    ++feasible;
    const Assignment a(gen, x);
    for (const auto& [column, truth] : checks)
      EXPECT_EQ(a[column], truth(a) ? 1.0 : 0.0) << column << " at " << describe(gen, x, gen.var_names.size());
  });
  finish_base();
}

// The model columns [0, base) admit an assignment of the later columns that satisfies
// `rows` exactly when `holds` is true.
inline void expect_feasible_exactly_when(const SciPyCSCCodeGenerator& gen, const RowSet& rows, std::size_t base,
                                         const Truth& holds) {
  std::vector<double> base_values;
  bool any = false;
  bool first = true;
  auto finish_base = [&] {
    const Assignment a(gen, base_values);
    EXPECT_EQ(any, holds(a)) << describe(gen, base_values, base);
  };
  for_each_assignment(gen, base, [&](const std::vector<double>& x, bool new_base) {
    if (new_base) {
      if (!first) finish_base();
      first = false;
      base_values = x;
      any = false;
    }
    any = any || rows.satisfied(x);
  });
  finish_base();
}

// JSON text of model-tree nodes, as the front end writes them.
namespace nodes {

inline std::string num(int v) { return R"({"type":"number","value":)" + std::to_string(v) + "}"; }
// A number written as its JSON text, such as "1.5".
inline std::string real(const char* text) { return std::string(R"({"type":"number","value":)") + text + "}"; }
inline std::string ref(const std::string& name) { return R"({"type":"name","value":")" + name + R"("})"; }
inline std::string bref(const std::string& name) {
  return R"({"type":"name","value":")" + name + R"(","sem_type":"boolean"})";
}
inline std::string at(const std::string& iterator) {
  return R"({"type":"name_reference_index","name":")" + iterator + R"("})";
}
inline std::string literal_index(int v) {
  return R"({"type":"number_literal_index","value":)" + std::to_string(v) + "}";
}
inline std::string indexed(const std::string& name, const std::string& index, bool boolean = false) {
  return R"({"type":"indexed_name","name":")" + name + R"(","dimensions":[)" + index + "]" +
         (boolean ? R"(,"sem_type":"boolean"})" : "}");
}
inline std::string atom(const std::string& var, int value) {
  return R"({"type":"constraint","op":"==","left":)" + var + R"(,"right":)" + num(value) + "}";
}
inline std::string arith(const std::string& op, const std::string& l, const std::string& r) {
  return R"({"type":"binop","op":")" + op + R"(","left":)" + l + R"(,"right":)" + r + "}";
}
inline std::string cmp(const std::string& op, const std::string& l, const std::string& r) {
  return R"({"type":"binop","op":")" + op + R"(","left":)" + l + R"(,"right":)" + r + R"(,"sem_type":"boolean"})";
}
inline std::string both(const std::string& l, const std::string& r) {
  return R"({"type":"and","left":)" + l + R"(,"right":)" + r + R"(,"sem_type":"boolean"})";
}
inline std::string either(const std::string& l, const std::string& r) {
  return R"({"type":"or","left":)" + l + R"(,"right":)" + r + R"(,"sem_type":"boolean"})";
}
inline std::string negate(const std::string& v) {
  return R"({"type":"not","value":)" + v + R"(,"sem_type":"boolean"})";
}
inline std::string implies(const std::string& l, const std::string& r) {
  return R"({"type":"implies","left":)" + l + R"(,"right":)" + r + R"(,"sem_type":"boolean"})";
}
inline std::string paren(const std::string& e) {
  return R"({"type":"parenthesized_expression","expression":)" + e + R"(,"sem_type":"boolean"})";
}
// The "!=" of two boolean expressions as a logical atom writes it.
inline std::string differ(const std::string& l, const std::string& r) {
  return R"({"type":"constraint","op":"!=","left":)" + l + R"(,"right":)" + r + "}";
}

}  // namespace nodes

// A generator over declared columns with the context of one constraint build. Integer
// columns are bounded to 0..top, so that every assignment can be enumerated.
class LogicModel {
 public:
  static constexpr const char* kDeclarations =
      R"([{"type":"dvar","name":"b","var_type":"boolean"},{"type":"dvar","name":"c","var_type":"boolean"},
          {"type":"dvar","name":"x","var_type":"int"},{"type":"dvar","name":"y","var_type":"int"}])";

  explicit LogicModel(const std::string& declarations = kDeclarations, const std::string& data = "{}")
      : gen(tree(R"({"declarations":)" + declarations +
                 R"(,"objective":{"type":"minimize","expression":{"type":"number","value":0}},"constraints":[]})"),
            tree(data)) {}

  void build(int top = 3) {
    gen._build_variables();
    for (std::size_t col = 0; col < gen.var_names.size(); ++col)
      if (!gen.bounds[col][1].is_number()) gen.bounds[col] = {Value(0), Value(top)};
    gen.c.assign(gen.var_names.size(), 0.0);
    gen.aux_created.emplace();
    base = gen.var_names.size();
  }

  std::string reify(const std::string& json, const EvalEnv& env = EvalEnv()) {
    return gen._bool_expr_var(keep(json), env, ctx);
  }
  std::string truth_var(const std::string& json, const EvalEnv& env = EvalEnv()) {
    return gen._comparison_truth_var(keep(json), env, ctx);
  }
  // The node is held for the whole test, as a model tree holds its nodes.
  Value keep(const std::string& json) { return kept.emplace_back(tree(json)); }

  std::string column(const std::string& indexed_json, const EvalEnv& env = EvalEnv()) {
    return gen._multi_indexed_var_name(tree(indexed_json), env);
  }
  void expect_exact(const std::vector<std::pair<std::string, Truth>>& checks) const {
    testing::expect_exact(gen, RowSet(state), base, checks);
  }

  SciPyCSCCodeGenerator gen;
  _ConstraintBuildState state;
  _ConstraintBuildContext ctx{state, gen._comparison_truth_cache, gen._bool_subtree_cache};
  std::size_t base = 0;
  std::vector<Value> kept;
};

inline EvalEnv env_of(std::initializer_list<std::pair<const char*, Value>> bindings) {
  EvalEnv env;
  for (const auto& [name, value] : bindings) env.set(name, value);
  return env;
}

}  // namespace zolmo::testing
