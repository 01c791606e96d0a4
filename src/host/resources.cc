#include "host/resources.h"

#include <filesystem>
#include <system_error>

#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>
#endif

namespace zolmo::host {

namespace {

namespace fs = std::filesystem;

// The folder of the running program; empty when the system cannot say.
fs::path program_folder() {
  std::error_code error;
#if defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size);
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  fs::path program = fs::canonical(buffer.data(), error);
#else
  fs::path program = fs::read_symlink("/proc/self/exe", error);
#endif
  return error ? fs::path() : program.parent_path();
}

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

std::string resource_path(std::string_view relative) {
  fs::path beside_program = program_folder() / relative;
  if (is_file(beside_program)) return beside_program.string();
  fs::path in_sources = fs::path(ZOLMO_SOURCE_DIR) / relative;
  if (is_file(in_sources)) return in_sources.string();
  return beside_program.string();
}

}  // namespace zolmo::host
