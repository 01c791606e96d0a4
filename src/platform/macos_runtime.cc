#include "platform/macos_runtime.h"

#include <dlfcn.h>

#include <string>

namespace zolmo::platform {

namespace {

class LibobjcRuntime : public ObjcRuntime {
 public:
  static std::unique_ptr<LibobjcRuntime> bind() {
    void* library = ::dlopen("/usr/lib/libobjc.A.dylib", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    std::unique_ptr<LibobjcRuntime> runtime(new LibobjcRuntime(library));
    runtime->get_class_ = reinterpret_cast<Id (*)(const char*)>(::dlsym(library, "objc_getClass"));
    runtime->register_selector_ = reinterpret_cast<Id (*)(const char*)>(::dlsym(library, "sel_registerName"));
    runtime->message_ = ::dlsym(library, "objc_msgSend");
    if (!runtime->get_class_ || !runtime->register_selector_ || !runtime->message_) return nullptr;
    return runtime;
  }
  ~LibobjcRuntime() override { ::dlclose(library_); }

  Id get_class(const char* name) override { return get_class_(name); }
  Id selector(const char* name) override { return register_selector_(name); }
  // objc_msgSend must be called through a pointer of the exact argument types, never as a
  // variadic function (on arm64 variadic arguments travel differently).
  Id send(Id receiver, Id sel) override { return reinterpret_cast<Id (*)(Id, Id)>(message_)(receiver, sel); }
  Id send_text(Id receiver, Id sel, const char* text) override {
    return reinterpret_cast<Id (*)(Id, Id, const char*)>(message_)(receiver, sel, text);
  }
  Id send_object(Id receiver, Id sel, Id object) override {
    return reinterpret_cast<Id (*)(Id, Id, Id)>(message_)(receiver, sel, object);
  }
  Id send_objects(Id receiver, Id sel, Id first, Id second) override {
    return reinterpret_cast<Id (*)(Id, Id, Id, Id)>(message_)(receiver, sel, first, second);
  }

 private:
  explicit LibobjcRuntime(void* library) : library_(library) {}
  void* library_;
  Id (*get_class_)(const char*) = nullptr;
  Id (*register_selector_)(const char*) = nullptr;
  void* message_ = nullptr;
};

}  // namespace

std::unique_ptr<ObjcRuntime> bind_objc_runtime() { return LibobjcRuntime::bind(); }

void name_application(ObjcRuntime& runtime, std::string_view app_name) {
  ObjcRuntime::Id ns_process_info = runtime.get_class("NSProcessInfo");
  ObjcRuntime::Id ns_string = runtime.get_class("NSString");
  ObjcRuntime::Id sel_process_info = runtime.selector("processInfo");
  ObjcRuntime::Id sel_set_process_name = runtime.selector("setProcessName:");
  ObjcRuntime::Id sel_string_with_utf8 = runtime.selector("stringWithUTF8String:");
  ObjcRuntime::Id process_info = runtime.send(ns_process_info, sel_process_info);
  std::string name(app_name);
  ObjcRuntime::Id ns_app_name = runtime.send_text(ns_string, sel_string_with_utf8, name.c_str());
  runtime.send_object(process_info, sel_set_process_name, ns_app_name);

  ObjcRuntime::Id ns_bundle = runtime.get_class("NSBundle");
  ObjcRuntime::Id sel_main_bundle = runtime.selector("mainBundle");
  ObjcRuntime::Id main_bundle = runtime.send(ns_bundle, sel_main_bundle);
  if (!main_bundle) return;
  ObjcRuntime::Id sel_info_dictionary = runtime.selector("infoDictionary");
  ObjcRuntime::Id sel_set_object = runtime.selector("setObject:forKey:");
  ObjcRuntime::Id info_dict = runtime.send(main_bundle, sel_info_dictionary);
  for (const char* bundle_key : {"CFBundleName", "CFBundleDisplayName"}) {
    ObjcRuntime::Id ns_key = runtime.send_text(ns_string, sel_string_with_utf8, bundle_key);
    runtime.send_objects(info_dict, sel_set_object, ns_app_name, ns_key);
  }
}

void set_application_appearance(ObjcRuntime& runtime, std::string_view theme_name) {
  ObjcRuntime::Id ns_app_class = runtime.get_class("NSApplication");
  ObjcRuntime::Id ns_appearance_class = runtime.get_class("NSAppearance");
  ObjcRuntime::Id ns_string_class = runtime.get_class("NSString");
  if (!ns_app_class || !ns_appearance_class || !ns_string_class) return;
  ObjcRuntime::Id sel_shared_application = runtime.selector("sharedApplication");
  ObjcRuntime::Id sel_set_appearance = runtime.selector("setAppearance:");
  ObjcRuntime::Id sel_string_with_utf8 = runtime.selector("stringWithUTF8String:");
  ObjcRuntime::Id sel_appearance_named = runtime.selector("appearanceNamed:");
  ObjcRuntime::Id ns_app = runtime.send(ns_app_class, sel_shared_application);
  if (!ns_app) return;
  const char* appearance_name = theme_name == "darkly" ? "NSAppearanceNameDarkAqua" : "NSAppearanceNameAqua";
  ObjcRuntime::Id ns_appearance_name = runtime.send_text(ns_string_class, sel_string_with_utf8, appearance_name);
  if (!ns_appearance_name) return;
  ObjcRuntime::Id appearance = runtime.send_object(ns_appearance_class, sel_appearance_named, ns_appearance_name);
  runtime.send_object(ns_app, sel_set_appearance, appearance);
}

}  // namespace zolmo::platform
