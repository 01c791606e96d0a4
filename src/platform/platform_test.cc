#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/errors.h"
#include "platform/browser.h"
#include "platform/config_dir.h"
#include "platform/macos_runtime.h"
#include "platform/themes.h"
#include "platform/window_icon.h"
#include "virtual_display.h"

namespace zolmo::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Sets an environment variable for one scope (nullptr unsets it).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

fs::path fresh_dir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(ConfigDir, FollowsXdgThenHome) {
  ScopedEnv home("HOME", "/home/ada");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(user_config_dir("telvra"), "/cfg/telvra");
  }
  for (const char* unset_or_blank : {static_cast<const char*>(nullptr), "", "  "}) {
    ScopedEnv xdg("XDG_CONFIG_HOME", unset_or_blank);
    EXPECT_EQ(user_config_dir("telvra"), "/home/ada/.config/telvra");
  }
}

// A stand-in opener on PATH that records each argument on a line of its own.
TEST(Browser, TheAddressIsOneArgumentAndNoShellReadsIt) {
  fs::path dir = fresh_dir("browser");
  fs::path record = dir / "argv.txt";
  {
    std::ofstream opener(dir / "xdg-open");
    opener << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record.string() << ".part'; done\n"
           << "mv '" << record.string() << ".part' '" << record.string() << "'\n";
  }
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
  ScopedEnv path("PATH", (dir.string() + ":/usr/bin:/bin").c_str());
  const std::string url = "https://example.org/a?b=1&c=$(touch pwned);touch 'also' `touch third`";
  open_in_browser(url);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(record);
  std::stringstream recorded;
  recorded << in.rdbuf();
  EXPECT_EQ(recorded.str(), url + "\n");
  EXPECT_FALSE(fs::exists("pwned") || fs::exists("also") || fs::exists("third"));

  ScopedEnv no_opener("PATH", dir.string().c_str());
  fs::remove(dir / "xdg-open");
  EXPECT_THROW(open_in_browser(url), host::FileNotFoundError);
  fs::remove_all(dir);
}

// Records the messages sent. Each answer is a distinct object named after the class, the
// selector or the text it came from, or null for the entries listed in null_answers.
class RecordingRuntime : public ObjcRuntime {
 public:
  std::vector<std::string> log;
  std::vector<std::string> null_answers;

  Id get_class(const char* name) override { return answer(std::string("class ") + name, name); }
  Id selector(const char* name) override { return answer(std::string("sel ") + name, name); }
  Id send(Id receiver, Id sel) override { return answer(message(receiver, sel, ""), name_of(sel)); }
  Id send_text(Id receiver, Id sel, const char* text) override {
    return answer(message(receiver, sel, std::string(" \"") + text + "\""), text);
  }
  Id send_object(Id receiver, Id sel, Id object) override {
    return answer(message(receiver, sel, " " + name_of(object)), name_of(sel));
  }
  Id send_objects(Id receiver, Id sel, Id first, Id second) override {
    return answer(message(receiver, sel, " " + name_of(first) + " " + name_of(second)), name_of(sel));
  }

 private:
  std::string message(Id receiver, Id sel, const std::string& args) {
    return "[" + name_of(receiver) + " " + name_of(sel) + args + "]";
  }
  Id answer(const std::string& entry, const std::string& name) {
    log.push_back(entry);
    if (std::find(null_answers.begin(), null_answers.end(), entry) != null_answers.end()) return nullptr;
    names_.push_back(name);
    return reinterpret_cast<Id>(names_.size());
  }
  std::string name_of(Id id) {
    auto index = reinterpret_cast<std::size_t>(id);
    return index == 0 ? "nil" : names_.at(index - 1);
  }
  std::vector<std::string> names_;
};

TEST(MacosRuntime, NamesTheProcessAndBothBundleKeys) {
  RecordingRuntime runtime;
  name_application(runtime, "Telvra");
  EXPECT_THAT(runtime.log,
              ElementsAre("class NSProcessInfo", "class NSString", "sel processInfo", "sel setProcessName:",
                          "sel stringWithUTF8String:", "[NSProcessInfo processInfo]",
                          "[NSString stringWithUTF8String: \"Telvra\"]", "[processInfo setProcessName: Telvra]",
                          "class NSBundle", "sel mainBundle", "[NSBundle mainBundle]", "sel infoDictionary",
                          "sel setObject:forKey:", "[mainBundle infoDictionary]",
                          "[NSString stringWithUTF8String: \"CFBundleName\"]",
                          "[infoDictionary setObject:forKey: Telvra CFBundleName]",
                          "[NSString stringWithUTF8String: \"CFBundleDisplayName\"]",
                          "[infoDictionary setObject:forKey: Telvra CFBundleDisplayName]"));

  RecordingRuntime without_bundle;
  without_bundle.null_answers = {"[NSBundle mainBundle]"};
  name_application(without_bundle, "Telvra");
  EXPECT_EQ(without_bundle.log.back(), "[NSBundle mainBundle]");
}

TEST(MacosRuntime, AppearanceFollowsTheThemeName) {
  for (auto [theme, appearance] : std::vector<std::pair<std::string, std::string>>{
           {"darkly", "NSAppearanceNameDarkAqua"},
           {"flatly", "NSAppearanceNameAqua"},
           {"Darkly", "NSAppearanceNameAqua"},
           {"", "NSAppearanceNameAqua"}}) {
    RecordingRuntime runtime;
    set_application_appearance(runtime, theme);
    EXPECT_THAT(runtime.log, ::testing::Contains("[NSString stringWithUTF8String: \"" + appearance + "\"]"));
    EXPECT_EQ(runtime.log.back(), "[sharedApplication setAppearance: appearanceNamed:]") << theme;
  }
  // A missing class or application object stops before anything is set.
  for (const char* missing : {"class NSAppearance", "[NSApplication sharedApplication]"}) {
    RecordingRuntime runtime;
    runtime.null_answers = {missing};
    set_application_appearance(runtime, "darkly");
    EXPECT_THAT(runtime.log, ::testing::Not(::testing::Contains(::testing::HasSubstr("setAppearance: "))));
  }
}

TEST(MacosRuntime, IsNotBoundElsewhere) {
#if !defined(__APPLE__)
  EXPECT_EQ(bind_objc_runtime(), nullptr);
#endif
}

class ThemeTest : public testing::DisplayTest {
 protected:
  std::unique_ptr<tk::Interp> interp = tk::Interp::create();
  std::string lookup(const char* style, const char* option) {
    return interp->call({"ttk::style", "lookup", style, option});
  }
};

TEST_F(ThemeTest, BothThemesExistAndSwitchTheWholeLook) {
  interp->call({"menu", ".menubar"});
  interp->call({"menu", ".menubar.file", "-tearoff", 0});
  ThemedStyle style(*interp, "flatly");
  EXPECT_EQ(style.theme_in_use(), "flatly");
  EXPECT_EQ(lookup(".", "-background"), light_palette().root_bg);
  EXPECT_EQ(interp->call({".menubar", "cget", "-background"}), light_palette().root_bg);
  EXPECT_EQ(interp->call({".menubar.file", "cget", "-background"}), light_palette().sidebar_bg);

  style.theme_use("darkly");
  EXPECT_EQ(style.theme_in_use(), "darkly");
  EXPECT_EQ(lookup(".", "-background"), dark_palette().root_bg);
  EXPECT_EQ(lookup("TEntry", "-fieldbackground"), dark_palette().editor_bg);
  EXPECT_EQ(interp->call({".menubar", "cget", "-background"}), dark_palette().root_bg);
  EXPECT_EQ(interp->call({".menubar.file", "cget", "-background"}), dark_palette().sidebar_bg);
  // Menus made later take the look from the option database.
  interp->call({"menu", ".menubar.later"});
  EXPECT_EQ(interp->call({".menubar.later", "cget", "-foreground"}), dark_palette().editor_fg);
  EXPECT_EQ(interp->call({".menubar.later", "cget", "-background"}), dark_palette().sidebar_bg);

  style.theme_use("flatly");
  EXPECT_EQ(lookup(".", "-background"), light_palette().root_bg);
  EXPECT_THROW(style.theme_use("solar"), tk::TkError);
  EXPECT_EQ(&palette_for("darkly"), &dark_palette());
  EXPECT_EQ(&palette_for("Darkly"), &light_palette());
}

TEST_F(ThemeTest, TheIconIsSetAndItsImageFreed) {
  std::string images = interp->call({"image", "names"});
  set_window_icon(*interp, tk::Widget{"."});
  EXPECT_EQ(interp->call({"image", "names"}), images);
}

}  // namespace
}  // namespace zolmo::platform
