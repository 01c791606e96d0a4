#include "host/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/errors.h"
#include "host/text.h"

namespace zolmo::host {

namespace {

std::string hex_byte(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", byte);
  return text;
}

// The host's decoding message, then where the bad bytes are and what to do about them.
[[noreturn]] void raise_decode_error(const std::string& bytes, std::size_t start, std::size_t end,
                                     const std::string& reason, const std::string& path) {
  std::string where = end - start == 1 ? "byte " + hex_byte(static_cast<unsigned char>(bytes[start])) +
                                             " in position " + std::to_string(start)
                                       : "bytes in position " + std::to_string(start) + "-" + std::to_string(end - 1);
  auto line = 1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(start), '\n');
  throw ValueError("'utf-8' codec can't decode " + where + ": " + reason + " (line " + std::to_string(line) +
                   " of " + quote(path) + "; save the file as UTF-8)");
}

// The range the second byte of a sequence must fall in, which rules out overlong forms,
// surrogates and code points beyond U+10FFFF.
std::pair<unsigned char, unsigned char> second_byte_range(unsigned char lead) {
  if (lead == 0xE0) return {0xA0, 0xBF};
  if (lead == 0xED) return {0x80, 0x9F};
  if (lead == 0xF0) return {0x90, 0xBF};
  if (lead == 0xF4) return {0x80, 0x8F};
  return {0x80, 0xBF};
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// ValueError at the first byte sequence that is not UTF-8, with the host's reasons.
void check_utf8(const std::string& bytes, const std::string& path) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = sequence_length(lead);
    if (length == 0) raise_decode_error(bytes, i, i + 1, "invalid start byte", path);
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= bytes.size()) raise_decode_error(bytes, i, bytes.size(), "unexpected end of data", path);
      auto byte = static_cast<unsigned char>(bytes[i + k]);
      auto [low, high] = k == 1 ? second_byte_range(lead) : std::pair<unsigned char, unsigned char>{0x80, 0xBF};
      if (byte < low || byte > high) raise_decode_error(bytes, i, i + k, "invalid continuation byte", path);
    }
    i += length;
  }
}

std::string read_all(int fd, const std::string& path) {
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return bytes;
    } else if (errno != EINTR) {
      raise_os_error(errno, path);
    }
  }
}

}  // namespace

void raise_os_error(int error_number, const std::string& path) {
  std::string text = "[Errno " + std::to_string(error_number) + "] " + std::strerror(error_number);
  if (!path.empty()) text += ": " + quote(path);
  if (error_number == ENOENT) throw FileNotFoundError(text);
  throw OSError(text);
}

std::string read_text_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) raise_os_error(errno, path);
  std::string bytes;
  try {
    bytes = read_all(fd, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  check_utf8(bytes, path);
  return universal_newlines(std::move(bytes));
}

}  // namespace zolmo::host
