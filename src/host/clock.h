// The host's clock as the system prints it: local wall-clock times without a time zone
// (file names, session names) and UTC times in ISO 8601 form (records of when a file was
// written).
#pragma once

#include <chrono>
#include <string>

namespace zolmo::host {

using ClockReading = std::chrono::system_clock::time_point;

// datetime.now().strftime(format): the local wall-clock time now, without time zone.
std::string local_time_text(const char* format);
// The same of one reading of the clock; "%f" prints its microseconds as six digits.
std::string local_time_text(ClockReading reading, const char* format);
// datetime.now(timezone.utc).isoformat() of one reading: "2025-03-01T13:05:09.042317+00:00",
// the point and the microseconds left out when they are zero.
std::string utc_isoformat(ClockReading reading);

}  // namespace zolmo::host
