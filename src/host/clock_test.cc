#include "host/clock.h"

#include <gtest/gtest.h>

#include <regex>

namespace zolmo::host {
namespace {

TEST(Clock, LocalTimeIsPrintedInTheFormatGiven) {
  EXPECT_TRUE(std::regex_match(local_time_text("%Y-%m-%d_%H-%M-%S"),
                               std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)")));
  EXPECT_EQ(local_time_text("100%% at noon"), "100% at noon");
}

}  // namespace
}  // namespace zolmo::host
