// The matrix generator reads most terms of a sum straight from the values of its iterators,
// and many references through lookups of its own; with a resolver of the test's own in the
// generator's place, every term is read as the evaluator reads it instead. The examples,
// the corpus, models made for the cases that the direct reading must hand back to the
// evaluator, and a sample of random data models must give the same script, or the same
// fault, both ways.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "colmatrix_writer/colmatrix_writer.h"
#include "frontend/compiler.h"
#include "colmatrix_writer/matrix_select.h"
#include "tests/exactness/harness.h"
#include "tests/exactness/random_models.h"

namespace zolmo::exactness {
namespace {

constexpr std::size_t kRandomSample = 400;

// The matrix script of `c`, or the fault that stops it; `evaluated`: every term read as the
// evaluator reads it.
std::string matrix_script(const ModelCase& c, bool evaluated) {
  try {
    const std::optional<std::string_view> data =
        c.data_text.empty() ? std::nullopt : std::optional<std::string_view>(c.data_text);
    frontend::CheckedModel checked = frontend::OPLCompiler().check(c.model_text, data);
    std::unique_ptr<SciPyCSCCodeGenerator> generator =
        SciPyCodeGenerator(std::move(checked.tree), std::move(checked.data), host::Value("csc"));
    generator->data_places = std::move(checked.data_places);
    if (evaluated) {
      const ParamResolver own = generator->_resolve_param_value;
      generator->_resolve_param_value = [own](const std::string& name, const host::Items* indices, const EvalEnv& env,
                                              bool zero_if_missing) { return own(name, indices, env, zero_if_missing); };
    }
    return generator->generate_code();
  } catch (const std::exception& e) {
    return std::string("fault: ") + e.what();
  }
}

void expect_same_scripts(const std::vector<ModelCase>& cases) {
  for (const ModelCase& c : cases) EXPECT_EQ(matrix_script(c, false), matrix_script(c, true)) << c.name;
}

TEST(DirectTerms, ExamplesAndCorpusModels) {
  expect_same_scripts(corpus_cases(ZOLMO_SOURCE_DIR "/examples"));
  expect_same_scripts(corpus_cases(ZOLMO_SOURCE_DIR "/tests/exactness/models"));
}

// Indices in another order than the iterators, a factor after its column, an index bound
// outside the sum and iterators over a set of tuples, read directly; member texts that the
// reading takes for integers, and sums that run past a variable's or a parameter's domain
// partway, handed back to the evaluator, which refuses them.
TEST(DirectTerms, TermsReadDirectlyAndTermsHandedBack) {
  struct Case {
    ModelCase model;
    bool compiles;
  };
  const std::vector<Case> cases = {
      {{"reordered", R"({string} P = {"a", "b"};
{string} M = {"x", "y", "z"};
float cost[P][M] = [[1, 2, 3], [4, 5, 6]];
dvar float+ ship[P][M];
minimize sum(m in M, p in P) ship[p][m] * cost[p][m];
subject to {
  forall(p in P) sum(m in M) ship[p][m] >= 1;
  forall(m in M) sum(p in P) cost[p][m] * ship[p][m] <= 10;
}
)", ""}, true},
      {{"tuples", R"(tuple Arc { string src; string dst; }
{Arc} Arcs = {<"a", "b">, <"b", "c">};
float cost[Arcs] = [2, 3];
dvar float+ flow[Arcs];
minimize sum(e in Arcs) cost[e] * flow[e];
subject to { sum(e in Arcs) flow[e] >= 1; }
)", ""}, true},
      {{"integer texts", R"({string} S = {"1", "2", "10"};
float w[S] = [1, 2, 3];
dvar float+ y[S];
minimize sum(s in S) w[s] * y[s];
subject to { sum(s in S) y[s] >= 2; }
)", ""}, true},
      {{"past a variable's domain", R"(dvar float+ x[1..3];
minimize sum(i in 1..4) x[i];
subject to { sum(i in 1..3) x[i] >= 1; }
)", ""}, false},
      {{"past a parameter's domain", R"(float w[1..3] = [1, 2, 3];
dvar float+ x[1..4];
minimize sum(i in 1..4) w[i] * x[i];
subject to { sum(i in 1..4) x[i] >= 1; }
)", ""}, false},
  };
  for (const Case& c : cases) {
    const std::string direct = matrix_script(c.model, false);
    EXPECT_EQ(direct, matrix_script(c.model, true)) << c.model.name;
    EXPECT_EQ(!direct.starts_with("fault: "), c.compiles) << c.model.name << ": " << direct;
  }
}

TEST(DirectTerms, RandomDataModels) {
  std::vector<ModelCase> sample;
  for (std::uint64_t seed = 1; seed <= kRandomSample; ++seed) sample.push_back(random_data_model(seed));
  expect_same_scripts(sample);
}

}  // namespace
}  // namespace zolmo::exactness
