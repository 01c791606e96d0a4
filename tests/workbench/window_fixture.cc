/*
 * Gives each test a workbench window in folders of its own, replaces what would wait for a person
 * with recorders and queued answers, and turns Tk's event loop until a condition holds. The
 * constructor redirects the configuration and working folders before a window exists, and the
 * destructor closes the window before undoing that. Most waiting rests on run_until, which
 * alternates between handling due events and short Tk timers. A separate group of functions reads
 * /proc to follow solver processes and threads, where a process may vanish at any moment and then
 * counts as no match.
 */
#include "window_fixture.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "host/errors.h"

namespace zolmo::testing {

namespace fs = std::filesystem;

// The seed is fixed, so each call returns the same four rows of thirty coefficients from 0 to 99.
std::pair<std::string, std::string> long_solve() {
  // over and under take up any difference between a row's sum and its target, so every choice of x
  // is feasible and the objective measures the total miss.
  const std::string model =
      "int m = ...;\nint n = ...;\nrange I = 1..m;\nrange J = 1..n;\nint a[I][J] = ...;\nint d[I] = ...;\n"
      "dvar boolean x[J];\ndvar float+ over[I];\ndvar float+ under[I];\n"
      "minimize sum(i in I) (over[i] + under[i]);\nsubject to {\n"
      "  forall(i in I) sum(j in J) a[i][j] * x[j] + under[i] - over[i] == d[i];\n}\n";
  unsigned long long seed = 12345;
  std::string rows;
  std::string halves;
  for (int i = 0; i < 4; ++i) {
    std::string row;
    long long sum = 0;
    for (int j = 0; j < 30; ++j) {
      // The seed stays below 2^31, so the product fits in 64 bits. The first step gives
      // 1406932606, hence a first coefficient of 6.
      seed = (seed * 1103515245 + 12345) % 2147483648ULL;
      sum += static_cast<long long>(seed % 100);
      row += (j ? ", " : "") + std::to_string(seed % 100);
    }
    rows += (i ? ", [" : "[") + row + "]";
    // Each target is half its row's sum, rounded down: a sum of 1501 gives 750.
    halves += (i ? ", " : "") + std::to_string(sum / 2);
  }
  return {model, "m = 4;\nn = 30;\na = [" + rows + "];\nd = [" + halves + "];\n"};
}

namespace {

// What /proc/PID/stat says of a process: its command's name, and the fields after it from
// the state on (state, parent, group, ...); none once the process has gone.
struct ProcStat {
  std::string name;
  // An object returned by proc_stat has at least three fields, so callers may read indexes 0 to 2
  // without checking.
  std::vector<std::string> fields;
};

std::optional<ProcStat> proc_stat(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const std::size_t open = line.find('(');
  // A command name may itself hold spaces and parentheses, so it runs from the first "(" to the
  // last ")": "42 (a) b) S 1 42" gives the name "a) b" and the fields S, 1, 42.
  const std::size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcStat found{line.substr(open + 1, close - open - 1), {}};
  std::istringstream rest(line.substr(close + 1));
  for (std::string field; rest >> field;) found.fields.push_back(field);
  if (found.fields.size() < 3) return std::nullopt;
  return found;
}

// The memory map lists the shared libraries a process has loaded, so the path shows up once an
// extension module from that folder is in. If the map cannot be read the text stays empty and the
// answer is false.
bool imported_highs_and_sleeps(pid_t python) {
  const std::optional<ProcStat> stat = proc_stat(python);
  if (!stat || stat->fields[0] != "S") return false;
  std::ifstream maps("/proc/" + std::to_string(python) + "/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("/scipy/optimize/_highs/") != std::string::npos;
}

}  // namespace

std::vector<Process> children_of(pid_t parent) {
  std::vector<Process> found;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes, which also keeps stoi below from throwing
    // on other names.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const std::optional<ProcStat> stat = proc_stat(pid);
    // A process that ended after the listing has no stat to read and is skipped, so the result is
    // a snapshot that may be out of date at once.
    if (stat && stat->fields[1] == std::to_string(parent)) found.push_back(Process{pid, stat->name});
  }
  return found;
}

std::vector<Process> solve_children(pid_t parent) {
  std::vector<Process> found = children_of(parent);
  // Linux cuts a command name to 15 characters, so "zolmo-solve-child" appears as
  // "zolmo-solve-chi"; a comparison with the full name would match nothing.
  std::erase_if(found, [](const Process& process) { return !process.name.starts_with("zolmo-solve"); });
  return found;
}

bool running(pid_t pid) {
  const std::optional<ProcStat> stat = proc_stat(pid);
  // A child that has exited but was not yet waited for still has a /proc entry, in state Z, so the
  // presence of an entry alone proves nothing.
  return stat && stat->fields[0] != "Z" && stat->fields[0] != "X";
}

// A solve child whose Python is not ready yet is left out, so an empty result can mean "too early"
// as well as "none".
std::vector<SolveProcesses> primed_solve_children(pid_t parent) {
  std::vector<SolveProcesses> found;
  for (const Process& child : solve_children(parent)) {
    for (const Process& python : children_of(child.pid)) {
      if (imported_highs_and_sleeps(python.pid)) found.push_back(SolveProcesses{child, python});
    }
  }
  return found;
}

bool leads_its_group(pid_t pid) {
  const std::optional<ProcStat> stat = proc_stat(pid);
  return stat && stat->fields[2] == std::to_string(pid);
}

std::size_t threads_of_this_process() {
  std::size_t count = 0;
  // /proc/self/task holds one directory for each thread of the process.
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/task")) count += entry.exists() ? 1 : 0;
  return count;
}

bool wait_for_threads(std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The count is tested before the clock, so a target already met returns true without sleeping.
  while (threads_of_this_process() > count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Taking the message empties the slot, so it is delivered once and later reads find nothing. When
// broken is set the throw comes first and the message stays in place.
std::optional<workbench::SolverMessage> FakeSolverQueue::get_nowait() {
  if (broken) throw host::ValueError("malformed solver message header");
  return std::exchange(message, std::nullopt);
}

WindowTest::WindowTest()
    : offline_providers_({{"OPENAI_API_KEY", ""},
                          {"GEMINI_API_KEY", ""},
                          {"OLLAMA_HOST", "http://127.0.0.1:" + std::to_string(closed_port())}}) {
  // The process number keeps test programs running in parallel apart, and the test's name
  // separates tests within one program.
  folder = fs::temp_directory_path() /
           ("workbench-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Clears what an earlier run with the same process number and test name may have left.
  fs::remove_all(folder);
  fs::create_directories(folder / "config");
  fs::create_directories(folder / "work");
  // The working directory belongs to the whole process, so it is saved for the destructor to put
  // back.
  previous_directory_ = fs::current_path();
  fs::current_path(folder / "work");
  if (const char* config_home = std::getenv("XDG_CONFIG_HOME")) previous_config_home_ = config_home;
  ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
}

// The order matters: the window goes while its folders and environment still stand, and the
// working directory moves out of the folder before the folder is deleted. offline_providers_ is
// destroyed after this body, so model discovery has ended by the time the provider variables
// change.
WindowTest::~WindowTest() {
  close_window();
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
  // The constructor makes only the config folder itself, so the level below it is created here.
  fs::create_directories(settings_path().parent_path());
  std::ofstream(settings_path(), std::ios::binary) << content;
}

// Nothing is returned for a file that does not exist, and an empty string for one that is empty.
std::optional<std::string> WindowTest::read_settings() const {
  std::ifstream in(settings_path(), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

workbench::VIVARA& WindowTest::open_window(bool debug) {
  // A test may call this repeatedly to imitate a restart: the previous window is closed first,
  // while the folder and its settings stay.
  close_window();
  window = std::make_unique<workbench::VIVARA>(debug);
  // Must come before the recorders are installed, or the window's own boxes would be lost.
  tk_message_boxes = window->messagebox;
  record_message_boxes();
  window->open_browser = [this](const std::string& url) { opened_urls.push_back(url); };
  // An empty path stands for a cancelled dialog. These callbacks capture the fixture, so the
  // window must not outlive it.
  auto answer = [this] {
    std::string path = dialog_answers.empty() ? "" : dialog_answers.front();
    if (!dialog_answers.empty()) dialog_answers.pop_front();
    return path;
  };
  window->filedialog.askopenfilename = [this, answer](const workbench::VIVARA::FileTypes& filetypes) {
    dialogs.push_back(ShownDialog{"open", "", filetypes, ""});
    return answer();
  };
  window->filedialog.asksaveasfilename = [this, answer](const std::string& defaultextension,
                                                        const workbench::VIVARA::FileTypes& filetypes,
                                                        const std::string& initialfile) {
    dialogs.push_back(ShownDialog{"save", defaultextension, filetypes, initialfile});
    return answer();
  };
  return *window;
}

void WindowTest::record_message_boxes() {
  // Only the pointer to kind is captured, which holds because the callers pass string literals.
  auto record = [this](const char* kind) {
    return [this, kind](const std::string& title, const std::string& message) {
      messages.push_back(ShownMessage{kind, title, message});
    };
  };
  window->messagebox.showinfo = record("info");
  window->messagebox.showwarning = record("warning");
  window->messagebox.showerror = record("error");
  window->messagebox.askyesno = [this](const std::string& title, const std::string& message, bool) {
    messages.push_back(ShownMessage{"yesno", title, message});
    bool yes = !question_answers.empty() && question_answers.front();
    if (!question_answers.empty()) question_answers.pop_front();
    return yes;
  };
  window->messagebox.askyesnocancel = [this](const std::string& title, const std::string& message) {
    messages.push_back(ShownMessage{"yesnocancel", title, message});
    // Starts empty, which means Cancel; a queued answer may be empty as well.
    std::optional<bool> answer;
    if (!three_way_answers.empty()) {
      answer = three_way_answers.front();
      three_way_answers.pop_front();
    }
    return answer;
  };
}

void WindowTest::close_window() {
  // A test that ends early (a failed assertion, an exception) may leave a run whose report
  // is still on its way: recorded, it cannot open a box that nobody answers.
  if (window) record_message_boxes();
  // Needs the window and its event loop, so it comes before the reset. Both steps accept that no
  // window is open.
  finish_model_discovery();
  window.reset();
}

void WindowTest::finish_model_discovery() {
  if (!window) return;
  // A timeout marks the test as failed but does not throw, so close_window, and with it the
  // destructor, still goes on to destroy the window.
  EXPECT_TRUE(run_until([this] { return !window->_genai_loading; })) << "model discovery never ended";
}

void WindowTest::settle() {
  call({"update", "idletasks"});
  call({"update"});
}

void WindowTest::run_timers_for(int milliseconds) {
  // A fresh variable for each wait keeps nested waits apart: vwait returns when its own flag is
  // set, not when another wait's is.
  std::string flag = window->tk->new_variable_name();
  call({"after", milliseconds, tk::Word::list({"set", flag, 1})});
  call({"vwait", flag});
}

bool WindowTest::run_until(const std::function<bool()>& done, int limit_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  settle();
  while (!done()) {
    // The limit is checked between rounds, after done has been tried, so a condition met in the
    // last round still counts and the wait may overrun by one round.
    if (std::chrono::steady_clock::now() > deadline) return false;
    run_timers_for(10);
    settle();
  }
  return true;
}

void WindowTest::settle_layout() {
  workbench::VIVARA& w = *window;
  // Laid out, and no stabilisation pass or resize pass still pending to move a sash.
  bool laid_out = run_until([&] {
    // "after info" lists the scripts still scheduled; the timer of run_until has already fired
    // when this is tested, so it does not count. The panel that can be hidden is measured only
    // while visible.
    return w._initial_main_pane_ratio_applied && call({"after", "info"}).empty() &&
           width_of(w.genai_sessions_panel) == w._side_panel_width &&
           (!w._genai_panel_visible || width_of(w.genai_panel) == w._side_panel_width);
  });
  EXPECT_TRUE(laid_out) << "the side panels never reached their width";
}

void WindowTest::press(const tk::Widget& widget, const std::string& sequence) {
  settle();
  // Tk sends key events to the widget with the focus; -force claims it even when the application
  // does not have it, as on a server without a window manager.
  call({"focus", "-force", widget});
  settle();  // the X server's answer to the focus request comes before the key
  call({"event", "generate", widget, sequence});
  settle();
}

std::string WindowTest::toplevel_titled(const std::string& title) {
  for (const std::string& child : window->tk->call_list({"winfo", "children", "."})) {
    // The class is tested first because "wm title" is an error for a window that is not a
    // toplevel.
    if (call({"winfo", "class", child}) == "Toplevel" && call({"wm", "title", child}) == title) return child;
  }
  return "";
}

std::string WindowTest::child_window(const std::string& name_part) {
  for (const std::string& child : window->tk->call_list({"winfo", "children", "."})) {
    if (call({"winfo", "class", child}) == "Toplevel" && child.find(name_part) != std::string::npos) return child;
  }
  return "";
}

std::string WindowTest::find_widget(const std::string& parent, const std::string& widget_class,
                                    const std::string& text) {
  for (const std::string& child : window->tk->call_list({"winfo", "children", parent})) {
    // The class is compared before the text because not every widget class has a -text option.
    if (call({"winfo", "class", child}) == widget_class && (text.empty() || call({child, "cget", "-text"}) == text)) {
      return child;
    }
    // The search goes depth first, so a match deep inside an early child wins over a later
    // sibling. The parent itself is not considered.
    std::string found = find_widget(child, widget_class, text);
    if (!found.empty()) return found;
  }
  return "";
}

// Call this before the method that opens the dialog, since that method blocks in its own event
// loop, and the timers set here run inside it. The poll is kept in a member so that it can
// schedule itself again; once act has run it stops.
void WindowTest::when_dialog_shown(const std::string& name_part, std::function<void(const std::string& dialog)> act) {
  dialog_poll_ = [this, name_part, act] {
    std::string dialog = child_window(name_part);
    if (!dialog.empty() && call({"grab", "current"}) == dialog &&
        call({"winfo", "ismapped", find_widget(dialog, "TButton", "OK")}) == "1") {
      try {
        act(dialog);
      } catch (...) {
        call({"destroy", dialog});
        throw;
      }
    } else {
      window->tk->after(10, dialog_poll_);
    }
  };
  window->tk->after(10, dialog_poll_);
}

std::vector<std::string> WindowTest::menu_entries(const std::string& menu) {
  std::vector<std::string> listed;
  std::string last = call({menu, "index", "end"});
  // "end" gives the last index, not a count, so "2" means entries 0 to 2. An empty menu answers
  // "none", which is tested before stoi could fail on it.
  for (int i = 0; last != "none" && i <= std::stoi(last); ++i) {
    std::string type = call({menu, "type", i});
    if (type == "tearoff") continue;
    std::string text = type;
    // Separators have no label to ask for, so their type stands alone; a command with a shortcut
    // reads like "command Save [Ctrl+S]".
    if (type != "separator") text += " " + call({menu, "entrycget", i, "-label"});
    if (type == "command") {
      std::string accelerator = call({menu, "entrycget", i, "-accelerator"});
      if (!accelerator.empty()) text += " [" + accelerator + "]";
    }
    listed.push_back(text);
  }
  return listed;
}

}  // namespace zolmo::testing
