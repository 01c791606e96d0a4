// The macOS class runtime as the workbench uses it: the application's name in the process
// and in its bundle, and the light or dark appearance of its windows. The messages go
// through an ObjcRuntime, bound anew from the system's library for each use; elsewhere
// than on macOS the library cannot be bound and nothing is sent.
#pragma once

#include <memory>
#include <string_view>

namespace zolmo::platform {

class ObjcRuntime {
 public:
  using Id = void*;  // an object, class or selector of the runtime; null for none
  virtual ~ObjcRuntime() = default;
  virtual Id get_class(const char* name) = 0;
  virtual Id selector(const char* name) = 0;
  // objc_msgSend in the four forms the workbench sends.
  virtual Id send(Id receiver, Id selector) = 0;
  virtual Id send_text(Id receiver, Id selector, const char* text) = 0;
  virtual Id send_object(Id receiver, Id selector, Id object) = 0;
  virtual Id send_objects(Id receiver, Id selector, Id first, Id second) = 0;
};

// The runtime of /usr/lib/libobjc.A.dylib, or null when it cannot be bound.
std::unique_ptr<ObjcRuntime> bind_objc_runtime();

// Names the process "app_name" and writes it as the main bundle's CFBundleName and
// CFBundleDisplayName (nothing of the bundle when there is no main bundle).
void name_application(ObjcRuntime& runtime, std::string_view app_name);

// Sets the application's appearance: Dark Aqua for exactly "darkly", Aqua otherwise.
void set_application_appearance(ObjcRuntime& runtime, std::string_view theme_name);

}  // namespace zolmo::platform
