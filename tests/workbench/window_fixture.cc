#include "window_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zolmo::testing {

namespace fs = std::filesystem;

WindowTest::WindowTest() {
  folder = fs::temp_directory_path() /
           ("workbench-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(folder);
  fs::create_directories(folder / "config");
  fs::create_directories(folder / "work");
  previous_directory_ = fs::current_path();
  fs::current_path(folder / "work");
  if (const char* config_home = std::getenv("XDG_CONFIG_HOME")) previous_config_home_ = config_home;
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
}

WindowTest::~WindowTest() {
  window.reset();
  fs::current_path(previous_directory_);
  if (previous_config_home_) {
    ::setenv("XDG_CONFIG_HOME", previous_config_home_->c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  fs::remove_all(folder);
}

fs::path WindowTest::settings_path() const { return folder / "config" / "telvra" / "settings.json"; }

void WindowTest::write_settings(const std::string& content) const {
  fs::create_directories(settings_path().parent_path());
  std::ofstream(settings_path(), std::ios::binary) << content;
}

std::optional<std::string> WindowTest::read_settings() const {
  std::ifstream in(settings_path(), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

workbench::VIVARA& WindowTest::open_window(bool debug) {
  window = std::make_unique<workbench::VIVARA>(debug);
  tk_message_boxes = window->messagebox;
  auto record = [this](const char* kind) {
    return [this, kind](const std::string& title, const std::string& message) {
      messages.push_back(ShownMessage{kind, title, message});
    };
  };
  window->messagebox.showinfo = record("info");
  window->messagebox.showwarning = record("warning");
  window->messagebox.showerror = record("error");
  window->messagebox.askyesno = [this](const std::string& title, const std::string& message) {
    messages.push_back(ShownMessage{"yesno", title, message});
    return false;
  };
  window->open_browser = [this](const std::string& url) { opened_urls.push_back(url); };
  return *window;
}

void WindowTest::settle() {
  call({"update", "idletasks"});
  call({"update"});
}

void WindowTest::run_timers_for(int milliseconds) {
  std::string flag = window->tk->new_variable_name();
  call({"after", milliseconds, tk::Word::list({"set", flag, 1})});
  call({"vwait", flag});
}

void WindowTest::settle_layout() {
  // Each pass lets the geometry and the 10 ms stabilisation retries run; a chain makes at
  // most seven passes.
  for (int pass = 0; pass < 20 && !window->_initial_main_pane_ratio_applied; ++pass) run_timers_for(20);
  run_timers_for(100);
}

void WindowTest::press(const tk::Widget& widget, const std::string& sequence) {
  settle();
  call({"focus", "-force", widget});
  settle();  // the X server's answer to the focus request comes before the key
  call({"event", "generate", widget, sequence});
  settle();
}

}  // namespace zolmo::testing
