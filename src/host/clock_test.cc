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

TEST(Clock, OneReadingGivesTheSameSecondInEveryFormAndItsMicroseconds) {
  using namespace std::chrono;
  ClockReading reading = system_clock::from_time_t(1740834309) + microseconds(42317);  // 2025-03-01 13:05:09 UTC
  std::string id = local_time_text(reading, "%Y-%m-%d %H:%M:%S.%f");
  EXPECT_EQ(id, local_time_text(reading, "%Y-%m-%d %H:%M:%S") + ".042317");
  EXPECT_EQ(local_time_text(reading, "%%f %f"), "%f 042317");
  EXPECT_EQ(utc_isoformat(reading), "2025-03-01T13:05:09.042317+00:00");
  EXPECT_EQ(utc_isoformat(system_clock::from_time_t(1740834309)), "2025-03-01T13:05:09+00:00");
  // Before 1970 the second is the one the reading falls in.
  EXPECT_EQ(utc_isoformat(system_clock::from_time_t(0) - microseconds(1)), "1969-12-31T23:59:59.999999+00:00");
}

}  // namespace
}  // namespace zolmo::host
