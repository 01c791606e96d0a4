#include "platform/config_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/errors.h"
#include "host/text.h"
#include "platform/system.h"

namespace zolmo::platform {

namespace {

std::string home_directory() {
  if (const char* home = std::getenv("HOME")) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  throw host::OSError("cannot find the home directory");
}

}  // namespace

std::string user_config_dir(std::string_view app_name) {
  if (system_name() == "darwin") return home_directory() + "/Library/Application Support/" + std::string(app_name);
  const char* configured = std::getenv("XDG_CONFIG_HOME");
  std::string base = configured && !host::strip(configured).empty() ? configured : home_directory() + "/.config";
  return base + "/" + std::string(app_name);
}

}  // namespace zolmo::platform
