// The corpus of small models, one per constraint shape of the matrix generator, each
// solved by its generated script and compared with brute force.
#include <gtest/gtest.h>

#include "tests/exactness/harness.h"
#include "tests/exactness/verdict_expectation.h"

namespace zolmo::exactness {
namespace {

const std::vector<ModelCase>& corpus() {
  static const std::vector<ModelCase> cases = corpus_cases(ZOLMO_SOURCE_DIR "/tests/exactness/models");
  return cases;
}

// Computed once for the whole corpus, so that the scripts are solved in a few Python runs.
const std::vector<CaseVerdict>& verdicts() {
  static const std::vector<CaseVerdict> all = check_cases(corpus());
  return all;
}

class Corpus : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Corpus, ScriptAgreesWithEnumeration) {
  expect_agreement(verdicts()[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Models, Corpus, ::testing::Range<std::size_t>(0, corpus().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return corpus()[info.param].name; });

}  // namespace
}  // namespace zolmo::exactness
