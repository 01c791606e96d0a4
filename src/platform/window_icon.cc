#include "platform/window_icon.h"

#include <cstddef>
#include <string>

namespace zolmo::platform {

// Generated from the PNG file at build time (embed_file.cmake).
extern const unsigned char kWindowIconPng[];
extern const std::size_t kWindowIconPngSize;

void set_window_icon(tk::Interp& interp, const tk::Widget& window) {
  tk::Bytes png{std::string(reinterpret_cast<const char*>(kWindowIconPng), kWindowIconPngSize)};
  std::string image = interp.call({"image", "create", "photo", "-format", "png", "-data", png});
  // The window keeps a copy of the picture, so the image itself can go at once.
  try {
    interp.call({"wm", "iconphoto", window, image});
  } catch (...) {
    interp.call({"image", "delete", image});
    throw;
  }
  interp.call({"image", "delete", image});
}

}  // namespace zolmo::platform
