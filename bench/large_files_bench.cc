// Large files in the workbench editors, run by hand on a display (bench/large_files.py runs
// it beside another build's):
//   xvfb-run -a build/large_files_bench [MEGABYTES]
// Writes a model and a data file of MEGABYTES each (default 5), and for each opens it as a
// user does (Open Model, Open Data) and then types one key in the middle of the view. A
// heartbeat timer, due every 2 ms, takes the window's pulse meanwhile: the longest gap
// between two of its beats is the longest the window was held, unable to take a key press
// or draw itself. Prints one JSON object: for each file its size, the time from the
// command's start to the first picture of the file in the editor ("painted", the end of the
// idle pass that draws it), the longest stall from the command until every pass it started
// is over ("open_stall"), how long that took ("settled"), and the same two for the key.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "workbench/vivara.h"

namespace {

using Clock = std::chrono::steady_clock;
using zolmo::workbench::VIVARA;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// A model of blocks of declarations and constraints, about `bytes` long.
std::string large_model(std::size_t bytes) {
  std::string decls, objective = "minimize\n", constraints = "subject to {\n";
  for (int i = 0; decls.size() + objective.size() + constraints.size() < bytes; ++i) {
    std::string n = std::to_string(i);
    decls += "// Block " + n + ": capacity of depot " + n + "\n";
    decls += "range R" + n + " = 1..4;\nfloat cost" + n + "[R" + n + "] = [1.5, 2.25, 3, 4.75];\n";
    decls += "dvar float+ x" + n + "[R" + n + "];\n";
    objective += std::string(i == 0 ? "  " : "  + ") + "sum(j in R" + n + ") cost" + n + "[j] * x" + n + "[j]\n";
    constraints += "  forall(j in R" + n + ")\n    cap" + n + ": x" + n + "[j] <= 10 + j;\n";
    constraints += "  lim" + n + ": sum(j in R" + n + ") x" + n + "[j] >= 2;\n";
  }
  return decls + objective + "  ;\n" + constraints + "}\n";
}

// A data file as programs write them: a matrix of rows of 200 numbers, about `bytes` long.
std::string large_data(std::size_t bytes) {
  std::string data = "columns = 200;\ncost = [\n";
  for (int row = 0; data.size() < bytes; ++row) {
    data += "  [";
    for (int column = 0; column < 200; ++column) {
      data += (column ? ", " : "") + std::to_string((row * 7919 + column * 104729) % 10000) + "." +
              std::to_string(column % 10);
    }
    data += "],\n";
  }
  return data + "];\n";
}

// The window's heartbeat: a timer due every 2 ms records the longest gap between beats.
class Heartbeat {
 public:
  explicit Heartbeat(zolmo::tk::Interp& tk) : tk_(tk) { beat(); }
  void restart() {
    longest_ = 0;
    last_ = Clock::now();
  }
  double longest() const { return longest_; }

 private:
  void beat() {
    auto now = Clock::now();
    longest_ = std::max(longest_, ms_between(last_, now));
    last_ = now;
    tk_.after(2, [this] { beat(); });
  }
  zolmo::tk::Interp& tk_;
  double longest_ = 0;
  Clock::time_point last_ = Clock::now();
};

// Runs the event loop until nothing but the heartbeat has been due for kQuietMs (a pass
// that works on a thread of its own has nothing due meanwhile, and takes less), or for
// `limit_ms` at most; the time from `start` to the beginning of that quiet time.
constexpr double kQuietMs = 2000;
double run_until_settled(VIVARA& w, Clock::time_point start, double limit_ms = 60000) {
  std::string flag = w.tk->new_variable_name();
  std::optional<Clock::time_point> quiet_since;
  std::function<void()> look = [&] {
    auto now = Clock::now();
    if (w.tk->call_list({"after", "info"}).size() > 1) {
      quiet_since.reset();
    } else if (!quiet_since) {
      quiet_since = now;
    }
    if ((quiet_since && ms_between(*quiet_since, now) > kQuietMs) || ms_between(start, now) > limit_ms) {
      w.tk->set_variable(flag, 1);
    } else {
      w.tk->after(20, look);
    }
  };
  w.tk->after(20, look);
  w.tk->call({"vwait", flag});
  return ms_between(start, quiet_since.value_or(Clock::now()));
}

struct Figures {
  double painted = 0;
  double open_stall = 0;
  double open_settled = 0;
  double key_stall = 0;
  double key_settled = 0;
};

// Opens `path` through `open` (the window's command, its dialog answered with the path),
// then types a key in the middle of the view.
Figures measure(VIVARA& w, Heartbeat& heart, const std::string& path, const zolmo::tk::ScrolledText& editor,
                const std::function<void()>& open) {
  Figures figures;
  w.filedialog.askopenfilename = [path](const VIVARA::FileTypes&) { return path; };
  std::string flag = w.tk->new_variable_name();
  Clock::time_point start;
  // The command runs from the event loop, as a click on the menu does.
  w.tk->after(0, [&] {
    heart.restart();
    start = Clock::now();
    open();
    w.tk->after_idle([&] {
      figures.painted = ms_between(start, Clock::now());
      w.tk->set_variable(flag, 1);
    });
  });
  w.tk->call({"vwait", flag});
  figures.open_settled = run_until_settled(w, start);
  figures.open_stall = heart.longest();

  w.tk->call({"focus", "-force", editor.text});
  w.tk->update();
  int middle = std::stoi(w.tk->call({"winfo", "height", editor.text})) / 2;
  w.tk->call({editor.text, "mark", "set", "insert", "@40," + std::to_string(middle)});
  w.tk->after(0, [&] {
    heart.restart();
    start = Clock::now();
    w.tk->call({"event", "generate", editor.text, "<KeyPress>", "-keysym", "x"});
    w.tk->call({"event", "generate", editor.text, "<KeyRelease>", "-keysym", "x"});
  });
  figures.key_settled = run_until_settled(w, Clock::now());
  figures.key_stall = heart.longest();
  return figures;
}

void print(const char* name, std::size_t bytes, const Figures& f, bool last) {
  std::printf(
      "\"%s\": {\"megabytes\": %.1f, \"painted\": %.1f, \"open_stall\": %.1f, \"open_settled\": %.0f, "
      "\"key_stall\": %.1f, \"key_settled\": %.0f}%s\n",
      name, bytes / 1e6, f.painted, f.open_stall, f.open_settled, f.key_stall, f.key_settled, last ? "" : ",");
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 5;
  const auto bytes = static_cast<std::size_t>(megabytes * 1e6);
  std::filesystem::path scratch = std::filesystem::temp_directory_path() / "zolmo-large-files-bench";
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch / "config");
  ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
  std::filesystem::current_path(scratch);
  const std::string model = large_model(bytes), data = large_data(bytes);
  std::ofstream(scratch / "large.mod") << model;
  std::ofstream(scratch / "large.dat") << data;

  VIVARA w;
  w.messagebox.askyesnocancel = [](const std::string&, const std::string&) { return std::optional<bool>(false); };
  w.tk->update();
  Heartbeat heart(*w.tk);
  Figures model_figures = measure(w, heart, (scratch / "large.mod").string(), w.model_text, [&] { w.open_model(); });
  Figures data_figures = measure(w, heart, (scratch / "large.dat").string(), w.data_text, [&] { w.open_data(); });
  std::printf("{\n");
  print("model", model.size(), model_figures, false);
  print("data", data.size(), data_figures, true);
  std::printf("}\n");
  std::filesystem::current_path("/");
  std::filesystem::remove_all(scratch);
  return 0;
}
