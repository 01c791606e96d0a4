// Random models over integer variables declared without bounds, which only their own rows
// bound, solved by both generators' scripts (the solver-API one on the stand-in module) and
// compared with brute force over the values those rows allow: no script may answer OPTIMAL
// with another objective. ZOLMO_RANDOM_MODELS sets how many (default 150).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/exactness/harness.h"
#include "tests/exactness/unbounded_models.h"
#include "tests/exactness/verdict_expectation.h"

namespace zolmo::exactness {
namespace {

const std::vector<ModelCase>& models() {
  static const std::vector<ModelCase> cases = seeded_cases(150, random_unbounded_model);
  return cases;
}

const std::vector<CaseVerdict>& verdicts() {
  static const std::vector<CaseVerdict> all = check_cases(models(), {Backend::Matrix, Backend::SolverApi});
  return all;
}

TEST(UnboundedModels, SameSeedSameText) {
  EXPECT_EQ(random_unbounded_model(7).model_text, random_unbounded_model(7).model_text);
  EXPECT_NE(random_unbounded_model(7).model_text, random_unbounded_model(8).model_text);
}

class UnboundedModel : public ::testing::TestWithParam<std::size_t> {};

TEST_P(UnboundedModel, BothBackEndsAgreeWithEnumeration) { expect_agreement(verdicts()[GetParam()]); }

INSTANTIATE_TEST_SUITE_P(Seeds, UnboundedModel, ::testing::Range<std::size_t>(0, models().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return models()[info.param].name; });

}  // namespace
}  // namespace zolmo::exactness
