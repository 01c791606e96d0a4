// The host's local clock as the system prints it into file names.
#pragma once

#include <string>

namespace zolmo::host {

// datetime.now().strftime(format): the local wall-clock time now, without time zone.
std::string local_time_text(const char* format);

}  // namespace zolmo::host
