// One fixed model for every row of the construct table, through both back ends: an accepted
// row must be solved as enumeration solves it by both, a refused row refused on its line, by
// the checker with the row's refusal and the words the row records or, for a read outside the
// data, by the matrix generator as it builds and by the solver-API script as it runs.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>

#include "frontend/compiler.h"
#include "host/text.h"
#include "support/construct_table.h"
#include "support/fault_report.h"
#include "tests/exactness/batch_solver.h"
#include "tests/exactness/harness.h"
#include "tests/exactness/verdict_expectation.h"

namespace zolmo::exactness {
namespace {

using constructs::Context;
using constructs::ConstructRule;
using constructs::Outcome;
using constructs::Refusal;

struct RowModel {
  RowModel(std::string model_text, std::string data_text = "", int refusal_line = 0)
      : model(std::move(model_text)), data(std::move(data_text)), line(refusal_line) {}
  std::string model;
  std::string data;
  int line;  // a refused row: the line its refusal names
};

using RowKey = std::pair<Context, std::string>;

const std::map<RowKey, RowModel>& row_models() {
  static const std::map<RowKey, RowModel> models = {
      {{Context::Filter, "comparison of numbers"},
       {"int k = 2;\ndvar int x[1..4] in 0..3;\nmaximize sum(i in 1..4 : i * 2 >= k + 3) x[i];\n"
        "subject to { forall(i in 1..4 : i != k) x[i] <= i; }\n"}},
      {{Context::Filter, "ordering of strings"},
       {"{string} S = {\"b\", \"a\", \"c\"};\ndvar int y[S][S] in 0..2;\nminimize sum(a in S, b in S) y[a][b];\n"
        "subject to { forall(a in S, b in S : a < b) y[a][b] >= 1; }\n"}},
      {{Context::Filter, "ordering of tuple fields"},
       {"tuple R { string name; int w; }\n{R} Rs = {<\"a\", 1>, <\"c\", 2>, <\"b\", 3>};\n"
        "dvar int x[Rs] in 0..1;\nmaximize sum(r in Rs : r.name <= \"b\") r.w * x[r];\n"}},
      {{Context::Filter, "comparison with a tuple literal"},
       {"tuple P { string a; int b; }\n{P} Ps = {<\"a\", 1>, <\"b\", 2>, <\"a\", 2>, <\"c\", 1>};\n"
        "dvar int x[Ps] in 0..1;\nmaximize sum(p in Ps : p != <\"a\", 1>) x[p];\n"
        "subject to {\n  forall(p in Ps : p == <\"b\", 2>) x[p] <= 0;\n"
        "  sum(p in Ps : p != <\"c\", 1>) x[p] <= 1;\n}\n"}},
      {{Context::Filter, "division of parameters"},
       {"float c[1..4] = [1, 3, 5, 2];\ndvar int x[1..4] in 0..2;\n"
        "maximize sum(i in 1..4 : c[i] / 2 >= 1) x[i] - sum(i in 1..4 : c[i] / 2 < 1) x[i];\n"}},
      {{Context::Filter, "read outside a parameter's domain"},
       {"range T = 2..3;\nstring lab[T] = [\"a\", \"z\"];\ndvar int x in 0..5;\nmaximize x;\n"
        "subject to {\n  forall(i in T : lab[i] < lab[i + 1]) x <= 0;\n}\n",
        "", 6}},
      {{Context::Filter, "decision variable"},
       {"dvar int x[1..2] in 0..3;\nmaximize sum(i in 1..2) x[i];\nsubject to {\n"
        "  forall(i in 1..2 : x[i] >= 1) x[i] <= 2;\n}\n",
        "", 4}},
      {{Context::Filter, "number"},
       {"int k = 2;\ndvar int x[1..2] in 0..3;\nmaximize sum(i in 1..2 : k + i) x[i];\n", "", 3}},
      {{Context::RangeBound, "integer arithmetic of parameters"},
       {"int n = ...;\ndvar int x[1..6] in 0..1;\nmaximize sum(i in 2..n - 1) x[i] - sum(i in n..6) x[i];\n",
        "n = 5;\n"}},
      {{Context::RangeBound, "division with a whole quotient"},
       {"int n = ...;\nrange H = 1..n / 2;\nfloat w[n / 4..n / 2] = [1, -2, 3];\ndvar int x[1..8] in 0..1;\n"
        "maximize sum(i in 1..n / 2) x[i] + sum(h in H) x[h + 4] + sum(i in n / 4..n / 2) w[i] * x[i];\n"
        "subject to { forall(i in 1..n / 4) x[i] <= 0; }\n",
        "n = 8;\n"}},
      {{Context::RangeBound, "division with a fraction"},
       {"int n = ...;\ndvar int x[1..8] in 0..1;\nmaximize sum(i in 1..n / 2) x[i];\n", "n = 7;\n", 3}},
      {{Context::RangeBound, "minl, maxl and card"},
       {"{string} S = {\"a\", \"b\", \"c\"};\nint n = 5;\ndvar int x[1..6] in 0..1;\n"
        "maximize sum(i in minl(2, n)..maxl(card(S), 4)) x[i];\n"}},
      {{Context::RangeBound, "read of an indexed parameter"},
       {"int c[1..2] = [2, 3];\ndvar int x[1..4] in 0..1;\nmaximize sum(i in 1..c[2]) x[i];\n", "", 3}},
      {{Context::RangeBound, "iterator of an enclosing loop"},
       {"int n = 3;\ndvar int x[1..3][1..3] in 0..1;\n"
        "maximize sum(i in 1..n, j in i..n) x[i][j] - sum(i in 1..n, j in 1..i - 1) x[i][j];\nsubject to {\n"
        "  forall(i in 1..n) sum(j in i + 1..n : j != 2) x[i][j] <= 1;\n"
        "  forall(i in 1..n, j in 1..n - i + 1 : i < j) x[i][j] + x[j][i] <= 1;\n}\n"}},
      {{Context::RangeBound, "division over an iterator"},
       {"int n = 7;\ndvar int x[-2..3] in 0..1;\nmaximize sum(i in -3..3, j in i / 2..n / 3) x[j];\n"
        "subject to {\n  forall(i in -3..-2, j in i / 2..i / 2) x[j] <= 0;\n"
        "  forall(i in 1..3) sum(j in 1..(i + 1) / 2) x[j] <= i - 1;\n}\n"}},
      {{Context::RangeBound, "fraction over an iterator"},
       {"float h = 1.5;\ndvar int x[-2..4] in 0..1;\n"
        "maximize sum(i in -1..2, j in maxl(-2.5, i * h - 1)..i + 2.5) x[j];\n"
        "subject to {\n  sum(j in -2..4) x[j] <= 3;\n  forall(i in 1..2, j in i - 0.5..i * h) x[j + 1] <= 0;\n}\n"}},
      {{Context::RangeBound, "named range over an iterator"},
       {"int n = 3;\nrange R = 1..n;\ndvar int x[1..4] in 0..2;\nmaximize sum(j in 1..4) x[j];\nsubject to {\n"
        "  forall(i in 1..2, j in i..R) x[j] <= i;\n  forall(i in 1..1, j in R + i..R + 1) x[j] <= 0;\n}\n"}},
      {{Context::RangeBound, "decision variable"},
       {"dvar int y in 0..3;\ndvar int x[1..3] in 0..1;\nmaximize sum(i in 1..y) x[i];\n", "", 3}},
      {{Context::Index, "iterator arithmetic"},
       {"dvar int x[1..4] in 0..2;\nmaximize sum(i in 1..4) i * x[i];\nsubject to {\n"
        "  forall(i in 1..3) x[i] + x[i + 1] <= 2;\n}\n"}},
      {{Context::Index, "tuple literal"},
       {"tuple P { string a; int b; }\n{P} Ps = {<\"a\", 1>, <\"b\", 2>};\ndvar int x[Ps] in 0..3;\n"
        "maximize x[<\"a\", 1>] + 2 * x[<\"b\", 2>];\nsubject to { x[<\"a\", 1>] + x[<\"b\", 2>] <= 4; }\n"}},
      {{Context::Index, "read outside the declared domain"},
       {"float d[1..3] = [1, 2, 3];\ndvar int x[1..3] in 0..2;\nmaximize sum(i in 1..3) x[i];\nsubject to {\n"
        "  forall(i in 1..3) x[i] <= d[i + 1];\n}\n",
        "", 5}},
      {{Context::Index, "division"}, {"dvar int x[1..2] in 0..1;\nmaximize x[4 / 2];\n", "", 2}},
      {{Context::Index, "read of an indexed parameter"},
       {"int c[1..2] = [2, 1];\ndvar int x[1..2] in 0..1;\nmaximize x[c[1]];\n", "", 3}},
      {{Context::Index, "minl and maxl"},
       {"dvar int x[1..4] in 0..1;\nmaximize x[maxl(3, 4)];\n", "", 2}},
      {{Context::Coefficient, "conditional over a decision variable"},
       {"dvar int x in 0..3;\ndvar int y in 0..3;\nmaximize y;\nsubject to {\n"
        "  y <= (x >= 1 ? 2 : 0);\n}\n",
        "", 5}},
      {{Context::Coefficient, "parameter arithmetic with division"},
       {"float c[1..3] = [3, 1, 4];\nint n = 2;\ndvar int x[1..3] in 0..2;\n"
        "maximize sum(i in 1..3) (c[i] / n - 1) * x[i];\n"}},
      {{Context::Coefficient, "division by a zero the data give"},
       {"float c[1..3] = ...;\ndvar int x[1..3] in 0..2;\nmaximize sum(i in 1..3) x[i];\nsubject to {\n"
        "  forall(i in 1..3) x[i] <= 6 / c[i];\n}\n",
        "c = [3, 0, 2];", 5}},
      {{Context::Coefficient, "conditional on parameters"},
       {"int n = 3;\nstring s = \"m\";\ndvar int x in 0..3;\ndvar int y in 0..3;\n"
        "maximize (n > 2 ? 2 : -1) * x + (s < \"c\" ? 1 : -1) * y;\n"}},
      {{Context::Coefficient, "square root of parameters"},
       {"float d[1..3] = [4, 9, 2.25];\ndvar int x[1..3] in 0..3;\n"
        "maximize sum(i in 1..3) sqrt(d[i]) * x[i] + sqrt(d[1] + 5);\nsubject to {\n"
        "  sum(i in 1..3) x[i] <= 4;\n  forall(i in 1..3 : sqrt(d[i]) > 2) x[i] <= sqrt(d[1]) - 1;\n}\n"}},
      {{Context::Coefficient, "number times a sum or a parenthesised form"},
       {"int k = 2;\nfloat f[1..2] = [0.5, 0.25];\ndvar int x[1..3] in 0..3;\ndvar boolean b;\n"
        "maximize 2 * sum(i in 1..3) x[i] - (sum(i in 1..3) i * x[i]) / 2 + b;\nsubject to {\n"
        "  k * sum(i in 1..3) x[i] <= 10;\n  -(sum(i in 2..3) x[i]) >= -3;\n"
        "  forall(j in 1..2) f[j] * sum(i in 1..3) x[i] <= x[j] + 1;\n"
        "  b == 1 => (k + 1) * (x[1] + 2 * sum(i in 2..3) x[i]) <= 9;\n}\n"}},
      {{Context::Coefficient, "product of two forms over decision variables"},
       {"dvar int y in 0..3;\ndvar int x[1..2] in 0..1;\nmaximize y;\nsubject to {\n"
        "  y * sum(i in 1..2) x[i] <= 2;\n}\n",
        "", 5}},
      {{Context::Coefficient, "division by a form over decision variables"},
       {"dvar int x in 0..3;\ndvar int y in 1..3;\nmaximize x;\nsubject to {\n  x / y >= 1;\n}\n", "", 5}},
      {{Context::Coefficient, "minl, maxl or sqrt of a form over decision variables"},
       {"dvar float x in 0..3;\ndvar float y in 0..3;\nminimize x + y;\nsubject to {\n  maxl(x, y) >= 1;\n}\n",
        "", 5}},
      {{Context::Row, "linear comparison"},
       {"dvar int x in 0..4;\ndvar int y in 0..4;\nmaximize x + 2 * y;\nsubject to { x + y <= 5; 2 * x - y >= 1; }\n"}},
      {{Context::Row, "count compared with a parameter"},
       {"int k = 2;\ndvar int x[1..3] in 0..2;\nminimize sum(i in 1..3) x[i];\n"
        "subject to { sum(i in 1..3) (x[i] >= 1) >= k; }\n"}},
      {{Context::Row, "truth value as a number"},
       {"dvar int x[1..2] in 0..3;\ndvar int y[1..2] in 0..3;\nmaximize sum(j in 1..2) (y[j] - x[j]);\n"
        "subject to { forall(j in 1..2) y[j] <= 3 - 2 * (x[j] >= 2); }\n"}},
      {{Context::Objective, "counts and truth values"},
       {"dvar int x[1..3] in 0..3;\nmaximize sum(i in 1..3) (x[i] >= 2) - sum(i in 1..3) x[i] + (x[1] <= 0);\n"}},
      {{Context::Coefficient, "comparison the data decide"},
       {"{string} S = {\"a\", \"b\", \"c\"};\ndvar int x[S] in 0..3;\nmaximize sum(s in S) x[s];\n"
        "subject to {\n  sum(s in S) (s != \"a\") * x[s] <= 2;\n  sum(s in S) (0 <= -2) * x[s] + x[\"a\"] <= 1;\n}\n"}},
      {{Context::Antecedent, "comparison"},
       {"dvar int x in 0..3;\ndvar int y in 0..3;\nmaximize x + y;\nsubject to { x >= 1 => y <= 1; }\n"}},
      {{Context::Antecedent, "negation and disjunction with literals"},
       {"dvar int x in 0..3;\ndvar int y in 0..3;\ndvar int z in 0..3;\nmaximize x + y + z;\n"
        "subject to { (!(x <= 1) || false) => (y + z <= 2 && !(y == z)); }\n"}},
      {{Context::Consequent, "linear comparison"},
       {"dvar boolean b;\ndvar int x in 0..4;\nmaximize x + 3 * b;\nsubject to { b == 1 => x <= 2; }\n"}},
      {{Context::Consequent, "truth the data decide"},
       {"dvar int x in 0..4;\ndvar int y in 0..4;\nmaximize x + y;\nsubject to {\n  x >= 3 => (2 > 3);\n"
        "  y != 2 => false;\n  x + y >= 1 => (1 < 2);\n}\n"}},
      {{Context::Consequent, "read outside the declared domain where the antecedent is false"},
       {"{string} S = {\"a\", \"b\"};\ndvar int x[S] in 0..2;\nmaximize sum(s in S) x[s];\nsubject to {\n"
        "  forall(s in S) 3 <= 2 => x[s] + x[\"ba\"] >= 1;\n}\n",
        "", 5}},
      {{Context::Consequent, "inequality"},
       {"dvar boolean b;\ndvar int x in 0..4;\nmaximize x + b;\nsubject to { b == 1 => x != 4; }\n"}},
  };
  return models;
}

std::string row_name(const ConstructRule& row) {
  return std::string(constructs::context_name(row.context)) + ": " + std::string(row.construct);
}

const RowModel& model_of(const ConstructRule& row) {
  return row_models().at({row.context, std::string(row.construct)});
}

ModelCase case_of(const ConstructRule& row) {
  const RowModel& m = model_of(row);
  return {row_name(row), m.model, m.data};
}

// The line a refusal names, 0 for none.
std::int64_t refusal_line(const SemanticError& e) { return e.lineno().is_int() ? e.lineno().as_int() : 0; }

TEST(ConstructTable, EveryRowHasAModel) {
  for (const ConstructRule& row : constructs::construct_table()) {
    EXPECT_TRUE(row_models().count({row.context, std::string(row.construct)})) << row_name(row);
  }
  EXPECT_EQ(row_models().size(), constructs::construct_table().size()) << "a model for a row the table lacks";
}

// Accepted rows: both back ends agree with enumeration, all rows in one batch.
TEST(ConstructTable, AcceptedRowsMeanTheSameOnBothBackEnds) {
  std::vector<ModelCase> cases;
  for (const ConstructRule& row : constructs::construct_table())
    if (row.outcome == Outcome::Accepted) cases.push_back(case_of(row));
  const std::vector<CaseVerdict> verdicts = check_cases(cases, {Backend::Matrix, Backend::SolverApi});
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    if (verdicts[k].kind == CaseVerdict::Kind::Mismatch) ADD_FAILURE() << verdicts[k].text;
  }
}

// A row is refused exactly when it names a refusal, and every refusal is some row's.
TEST(ConstructTable, RefusedRowsNameTheirRefusal) {
  std::set<Refusal> named;
  for (const ConstructRule& row : constructs::construct_table()) {
    EXPECT_EQ(row.outcome == Outcome::Refused, row.refusal != Refusal::None) << row_name(row);
    named.insert(row.refusal);
  }
  for (Refusal refusal : {Refusal::FilterOverVariables, Refusal::NotATruthValue, Refusal::BoundNotInteger,
                          Refusal::BoundUnsupported, Refusal::IteratorRange, Refusal::IndexKind,
                          Refusal::NonlinearProduct}) {
    EXPECT_TRUE(named.count(refusal)) << constructs::refusal_start(refusal);
  }
}

// Rows the checker refuses: the checker itself refuses the row's model with the row's
// refusal and the words the row records, on the row's line, and compiling for either back
// end gives that same refusal.
TEST(ConstructTable, RefusedRowsAreRefusedOnTheirLineWithOneMessage) {
  for (const ConstructRule& row : constructs::construct_table()) {
    if (row.outcome != Outcome::Refused) continue;
    SCOPED_TRACE(row_name(row));
    const RowModel& m = model_of(row);
    std::optional<std::string_view> data = m.data.empty() ? std::nullopt : std::optional<std::string_view>(m.data);
    const auto refusal = [&](const std::function<void()>& compile) -> std::optional<SemanticError> {
      try {
        compile();
      } catch (const SemanticError& e) {
        return e;
      }
      return std::nullopt;
    };
    const std::optional<SemanticError> checked = refusal([&] { frontend::OPLCompiler().check(m.model, data); });
    ASSERT_TRUE(checked) << "the checker accepts the model";
    EXPECT_EQ(refusal_line(*checked), m.line) << checked->what();
    EXPECT_TRUE(checked->message().starts_with(constructs::refusal_message(row.refusal, row.meaning)))
        << checked->message();
    for (const char* solver : {"scipy", "gurobi"}) {
      const std::optional<SemanticError> compiled =
          refusal([&] { frontend::OPLCompiler().compile_model(m.model, data, solver); });
      ASSERT_TRUE(compiled) << solver << " accepts the model";
      EXPECT_EQ(compiled->message(), checked->message()) << solver;
      EXPECT_EQ(refusal_line(*compiled), m.line) << solver;
    }
  }
}

// Rows whose fault the data decides: the matrix generator refuses as it builds, the
// solver-API script stops as it runs, both on the statement's line.
TEST(ConstructTable, ReadsOutsideTheDataAreRefusedOnTheirLineByBoth) {
  std::vector<std::string> scripts;
  std::vector<const ConstructRule*> rows;
  for (const ConstructRule& row : constructs::construct_table()) {
    if (row.outcome != Outcome::RefusedOnRead) continue;
    SCOPED_TRACE(row_name(row));
    const RowModel& m = model_of(row);
    std::optional<std::string_view> data = m.data.empty() ? std::nullopt : std::optional<std::string_view>(m.data);
    try {
      frontend::OPLCompiler().compile_model(m.model, data, "scipy");
      ADD_FAILURE() << "the matrix generator accepts the model";
    } catch (const SemanticError& e) {
      EXPECT_EQ(refusal_line(e), m.line) << e.what();
    }
    scripts.push_back(frontend::OPLCompiler().compile_model(m.model, data, "gurobi").code);
    rows.push_back(&row);
  }
  const std::vector<host::Value> records = solve_in_one_run(scripts, Backend::SolverApi);
  const std::regex refusal("^ModelError: Line (\\d+): ");
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(row_name(*rows[k]));
    const host::Value message = records[k].is_dict() ? records[k].get("message") : host::Value();
    std::smatch found;
    const std::string text = message.is_str() ? message.as_str() : host::str(records[k]);
    ASSERT_TRUE(std::regex_search(text, found, refusal)) << text;
    EXPECT_EQ(std::stoi(found[1]), model_of(*rows[k]).line) << text;
  }
}

}  // namespace
}  // namespace zolmo::exactness
