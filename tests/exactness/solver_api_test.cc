// The corpus and the random models solved through the solver-API generator's scripts (with
// the test stand-in of the solver's module) and compared with brute force, as the matrix
// back end is; and the models of forms only that generator writes (implications between
// connectives).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/exactness/harness.h"
#include "tests/exactness/verdict_expectation.h"

namespace zolmo::exactness {
namespace {

const std::vector<ModelCase>& cases() {
  static const std::vector<ModelCase> all = [] {
    std::vector<ModelCase> out = corpus_cases(ZOLMO_SOURCE_DIR "/tests/exactness/models");
    for (ModelCase& own : corpus_cases(ZOLMO_SOURCE_DIR "/tests/exactness/solver_api_models")) {
      own.name = "solver_api_" + own.name;
      out.push_back(std::move(own));
    }
    for (ModelCase& random : seeded_cases(300, random_model)) out.push_back(std::move(random));
    return out;
  }();
  return all;
}

const std::vector<CaseVerdict>& verdicts() {
  static const std::vector<CaseVerdict> all = check_cases(cases(), {Backend::SolverApi});
  return all;
}

class SolverApiScript : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SolverApiScript, AgreesWithEnumeration) {
  expect_agreement(verdicts()[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Models, SolverApiScript, ::testing::Range<std::size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return cases()[info.param].name; });

}  // namespace
}  // namespace zolmo::exactness
