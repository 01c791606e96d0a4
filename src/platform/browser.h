// Opening a web address in the user's browser. The address reaches the system's opener
// ("xdg-open" on Linux, "open" on macOS) as one argument of its own, never through a
// shell, so no character of it can change what runs.
#pragma once

#include <string>

namespace zolmo::platform {

// Starts the opener and returns at once. OSError (FileNotFoundError when there is no
// opener) when it cannot be started; whether a browser takes the address is not known.
void open_in_browser(const std::string& url);

}  // namespace zolmo::platform
