/*
 * Builds the errors whose text is derived: a key's repr, or an errno's number and system message,
 * followed by the quoted path if there is one.
 */
#include "host/errors.h"

#include <cerrno>
#include <cstring>

#include "host/text.h"

namespace zolmo::host {

KeyError::KeyError(const Value& key) : LookupError(repr(key)), key_(key) {}

void raise_os_error(int error_number, const std::string& path) {
  std::string text = "[Errno " + std::to_string(error_number) + "] " + std::strerror(error_number);
  if (!path.empty()) text += ": " + quote(path);
  if (error_number == ENOENT) throw FileNotFoundError(text);
  throw OSError(text);
}

}  // namespace zolmo::host
