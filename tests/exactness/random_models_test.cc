// Random small logical models from fixed seeds, solved by their generated scripts and
// compared with brute force. ZOLMO_RANDOM_MODELS sets how many (default 300).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/exactness/harness.h"
#include "tests/exactness/verdict_expectation.h"

namespace zolmo::exactness {
namespace {

const std::vector<ModelCase>& models() {
  static const std::vector<ModelCase> cases = seeded_cases(300, random_model);
  return cases;
}

const std::vector<CaseVerdict>& verdicts() {
  static const std::vector<CaseVerdict> all = check_cases(models());
  return all;
}

TEST(RandomModels, SameSeedSameText) {
  EXPECT_EQ(random_model(7).model_text, random_model(7).model_text);
  EXPECT_NE(random_model(7).model_text, random_model(8).model_text);
}

class RandomModel : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RandomModel, ScriptAgreesWithEnumeration) {
  expect_agreement(verdicts()[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomModel, ::testing::Range<std::size_t>(0, models().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return models()[info.param].name; });

}  // namespace
}  // namespace zolmo::exactness
