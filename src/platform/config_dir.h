// The per-user configuration directory of an application, where the platform's convention
// puts it: $XDG_CONFIG_HOME/<name> (else ~/.config/<name>) on Linux, and
// ~/Library/Application Support/<name> on macOS. Nothing is created here.
#pragma once

#include <string>
#include <string_view>

namespace zolmo::platform {

// OSError when neither the environment nor the user database names a home directory.
std::string user_config_dir(std::string_view app_name);

}  // namespace zolmo::platform
