// Which operating system runs the program, named as the host names it ("darwin" for
// macOS, "linux" for Linux). The workbench asks at every use; the answer is fixed when
// the program is built.
#pragma once

#include <string>

namespace zolmo::platform {

inline std::string system_name() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

}  // namespace zolmo::platform
