// A workbench window for a test: its own configuration folder (XDG_CONFIG_HOME) and
// working folder, the window built on the test program's virtual display, message boxes
// and the browser answered by the test, and ways to let the event loop run without
// waiting on the clock.
#pragma once

#include <sys/types.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../genai/fake_provider.h"
#include "virtual_display.h"
#include "workbench/vivara.h"

namespace zolmo::testing {

struct ShownMessage {
  std::string kind;  // "info", "warning", "error" or "yesno"
  std::string title;
  std::string message;
  friend bool operator==(const ShownMessage&, const ShownMessage&) = default;
};

// A file dialog the window opened: "open" or "save", with the options it was given.
struct ShownDialog {
  std::string kind;
  std::string defaultextension;
  workbench::VIVARA::FileTypes filetypes;
  std::string initialfile;
};

// A solve's child as the test says it is, counting the stop requests it gets.
struct FakeSolverProcess : workbench::SolverProcess {
  bool alive = true;
  int terminated = 0;
  bool is_alive() override { return alive; }
  void terminate() override {
    ++terminated;
    alive = false;
  }
  void kill() override { alive = false; }
  void join(double) override {}
};

// A solve's channel holding what the test puts in it; `broken` makes reading it fail.
struct FakeSolverQueue : workbench::SolverQueue {
  std::optional<workbench::SolverMessage> message;
  bool broken = false;
  bool closed = false;
  std::optional<workbench::SolverMessage> get_nowait() override;
  bool busy() override { return false; }
  void close() override { closed = true; }
};

// A market-split problem: few constraints, thirty binaries, an optimum that branch and
// bound needs a very long time to prove. Its model and data keep a solve's Python busy
// for as long as a test needs.
std::pair<std::string, std::string> long_solve();

// A process as /proc lists it.
struct Process {
  pid_t pid;
  std::string name;
};
// The processes whose parent is `parent`.
std::vector<Process> children_of(pid_t parent);
// The solve children (zolmo-solve-child) of `parent`.
std::vector<Process> solve_children(pid_t parent);
// Present and neither a zombie nor dead.
bool running(pid_t pid);
// A solve's child with the Python it started.
struct SolveProcesses {
  Process child;
  Process python;
};
// The solve children of `parent` whose Python has imported SciPy's solvers and sleeps
// (waiting for its script, or in a solve that waits), each with that Python.
std::vector<SolveProcesses> primed_solve_children(pid_t parent);
// Whether `pid` leads a process group of its own.
bool leads_its_group(pid_t pid);
// The threads of the test program, the main one included.
std::size_t threads_of_this_process();
// Waits, without turning any event loop, until the test program has at most `count`
// threads; false when it still has more after a bound only a hung thread reaches.
bool wait_for_threads(std::size_t count);

class WindowTest : public DisplayTest {
 protected:
  WindowTest();
  ~WindowTest() override;

  // The settings file the window reads and writes.
  std::filesystem::path settings_path() const;
  void write_settings(const std::string& content) const;
  std::optional<std::string> read_settings() const;

  // Builds the window; its message boxes, file dialogs and browser are recorded, not
  // shown. File dialogs take their answers from `dialog_answers` in turn, and cancel once
  // none is left. Model discovery asks the providers the environment names: none that
  // answers, unless the test points them at a fake provider first.
  workbench::VIVARA& open_window(bool debug = false);
  void close_window();
  // Runs the event loop until the window's model discovery has delivered its result. A
  // window goes only after that, so that no listing still reads the environment a test
  // changes next.
  void finish_model_discovery();

  // Runs everything the event loop has due now, idle work included.
  void settle();
  // Lets the event loop run for `milliseconds` of Tk's own timer order: every timer due
  // earlier runs first.
  void run_timers_for(int milliseconds);
  // Runs the event loop until `done` holds; false when it still does not after `limit_ms`,
  // a bound that only a hung or broken window reaches.
  bool run_until(const std::function<bool()>& done, int limit_ms = 30000);
  // Runs the event loop until the side panels have their start-up width and the start-up
  // passes that place them are over.
  void settle_layout();

  // A Tcl command on the window's interpreter.
  std::string call(const tk::Command& command) { return window->tk->call(command); }
  int width_of(const tk::Widget& widget) { return std::stoi(call({"winfo", "width", widget})); }
  std::string status() { return window->status_var->get(); }

  // Delivers a key press through Tk's event system to `widget`, which gets the focus.
  void press(const tk::Widget& widget, const std::string& sequence);

  // The path of the window's child window titled `title`, or "" when there is none.
  std::string toplevel_titled(const std::string& title);
  // The path of the window's child window whose name holds `name_part`, or "".
  std::string child_window(const std::string& name_part);
  // The first widget under `parent` of Tk class `widget_class` (and with `text`, if given).
  std::string find_widget(const std::string& parent, const std::string& widget_class, const std::string& text = "");
  // Once the modal dialog named with `name_part` is laid out on screen with its OK button
  // and holds the grab, runs `act` on it; the dialog method called next waits meanwhile.
  // A failing `act` closes the dialog, so that the method returns and the test reports it.
  void when_dialog_shown(const std::string& name_part, std::function<void(const std::string& dialog)> act);
  // Answers of the yes/no questions the window asks, in turn; "no" once none is left.
  std::deque<bool> question_answers;
  // Answers of the yes/no/cancel questions (save unsaved edits?), in turn: true is Yes,
  // false No, none Cancel; Cancel once none is left.
  std::deque<std::optional<bool>> three_way_answers;

  // One entry per line as the menu reports it: "command Label [Ctrl+X]", "separator",
  // "cascade Label", "radiobutton Label", "checkbutton Label". A tear-off entry (the menu
  // bar has one, which the bar never shows) is left out.
  std::vector<std::string> menu_entries(const std::string& menu);

  std::filesystem::path folder;
  std::unique_ptr<workbench::VIVARA> window;
  std::vector<ShownMessage> messages;
  workbench::VIVARA::MessageBoxes tk_message_boxes;  // the window's own, shown by Tk
  std::vector<std::string> opened_urls;
  std::vector<ShownDialog> dialogs;
  std::deque<std::string> dialog_answers;

 private:
  // Points the window's message boxes at `messages` and the answer queues above.
  void record_message_boxes();
  // No key for OpenAI or Gemini, and nothing listening where Ollama is looked for.
  ScopedEnvironment offline_providers_;
  std::function<void()> dialog_poll_;
  std::filesystem::path previous_directory_;
  std::optional<std::string> previous_config_home_;
};

}  // namespace zolmo::testing
