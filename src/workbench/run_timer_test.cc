#include <gtest/gtest.h>

#include "workbench/workbench.h"

namespace zolmo::workbench {
namespace {

TEST(ElapsedText, DropsTheFractionAndLetsHoursGrow) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "00:00:00"},       {59.9, "00:00:59"}, {60.0, "00:01:00"},     {3725.0, "01:02:05"},
      {360000.0, "100:00:00"}, {-5.0, "00:00:00"}, {86399.99, "23:59:59"},
  };
  for (auto [seconds, text] : cases) EXPECT_EQ(elapsed_text(seconds), text) << seconds;
}

}  // namespace
}  // namespace zolmo::workbench
