// Random models over every declaration and data shape, solved by both generators' scripts
// (the solver-API one on the stand-in module) and compared with brute force: each back end
// must agree with enumeration, and a model at fault must be refused by both on its line.
// ZOLMO_RANDOM_MODELS sets how many (default 100; build/exactness_sample counts thousands).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/exactness/harness.h"
#include "tests/exactness/verdict_expectation.h"

namespace zolmo::exactness {
namespace {

const std::vector<ModelCase>& models() {
  static const std::vector<ModelCase> cases = seeded_cases(100, random_data_model);
  return cases;
}

const std::vector<CaseVerdict>& verdicts() {
  static const std::vector<CaseVerdict> all = check_cases(models(), {Backend::Matrix, Backend::SolverApi});
  return all;
}

TEST(RandomDataModels, SameSeedSameTexts) {
  EXPECT_EQ(random_data_model(7).model_text, random_data_model(7).model_text);
  EXPECT_EQ(random_data_model(7).data_text, random_data_model(7).data_text);
  EXPECT_NE(random_data_model(7).model_text, random_data_model(8).model_text);
}

class RandomDataModel : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RandomDataModel, BothBackEndsAgreeWithEnumeration) {
  expect_agreement(verdicts()[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomDataModel, ::testing::Range<std::size_t>(0, models().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return models()[info.param].name; });

}  // namespace
}  // namespace zolmo::exactness
