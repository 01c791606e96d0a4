#include "host/clock.h"

#include <cstdio>
#include <ctime>

namespace zolmo::host {

namespace {

int microseconds_of(ClockReading reading) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(reading.time_since_epoch()).count() % 1000000;
  return static_cast<int>(micros < 0 ? micros + 1000000 : micros);
}

// strftime of a broken-down time, with the host's "%f" (which strftime lacks) put in first;
// "%%f" stays the literal text "%f".
std::string formatted(const std::tm& time, const char* format, int microseconds) {
  std::string pattern;
  for (const char* c = format; *c; ++c) {
    if (c[0] == '%' && c[1] == 'f') {
      char digits[8];
      std::snprintf(digits, sizeof digits, "%06d", microseconds);
      pattern += digits;
      ++c;
    } else if (c[0] == '%' && c[1] == '%') {
      pattern += "%%";
      ++c;
    } else {
      pattern += *c;
    }
  }
  char text[256];
  std::size_t length = std::strftime(text, sizeof text, pattern.c_str(), &time);
  return std::string(text, length);
}

// The whole second of the reading: time_t rounds towards zero, the host towards the past.
std::time_t seconds_of(ClockReading reading) {
  return static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(reading.time_since_epoch()).count());
}

}  // namespace

std::string local_time_text(const char* format) { return local_time_text(std::chrono::system_clock::now(), format); }

std::string local_time_text(ClockReading reading, const char* format) {
  std::time_t seconds = seconds_of(reading);
  std::tm local{};
  localtime_r(&seconds, &local);
  return formatted(local, format, microseconds_of(reading));
}

std::string utc_isoformat(ClockReading reading) {
  std::time_t seconds = seconds_of(reading);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  int micros = microseconds_of(reading);
  return formatted(utc, micros ? "%Y-%m-%dT%H:%M:%S.%f+00:00" : "%Y-%m-%dT%H:%M:%S+00:00", micros);
}

}  // namespace zolmo::host
