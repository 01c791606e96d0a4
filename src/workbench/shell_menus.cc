// The menu bar and the entry of the Solve menu that starts or stops a solve. Entries only
// dispatch to window operations; the accelerator texts they show bind no keys.
#include "workbench/vivara.h"

namespace zolmo::workbench {

namespace {

// The help pages the Help menu opens.
constexpr const char* kUserGuideUrl = "https://github.com/zolmo-project/zolmo/blob/main/grammars/Zolmo%20grammar.md";
constexpr const char* kExamplesUrl = "https://github.com/zolmo-project/zolmo/blob/main/examples/README.md";
constexpr const char* kProjectUrl = "https://github.com/zolmo-project/zolmo";

// The Font Size menu's entries.
constexpr std::pair<const char*, int> kFontSizes[] = {
    {"Small (10)", 10}, {"Medium (12)", 12}, {"Large (14)", 14}, {"Extra Large (16)", 16}};

constexpr const char* kSolveLabel = "Solve Model";
constexpr const char* kStopLabel = "Stop Model";

// Builds menus under one window's interpreter.
class MenuBuilder {
 public:
  explicit MenuBuilder(tk::Interp& interp) : interp_(interp) {}

  tk::Widget menu(const tk::Widget& parent, const char* stem) {
    tk::Widget menu{interp_.child_path(parent, stem)};
    interp_.call({"menu", menu, "-tearoff", 0});
    return menu;
  }
  void command(const tk::Widget& menu, const std::string& label, std::function<void()> action,
               const std::string& accelerator = "") {
    tk::Command add{menu, "add", "command", "-label", label, "-command", interp_.command(std::move(action))};
    if (!accelerator.empty()) add.insert(add.end(), {"-accelerator", accelerator});
    interp_.call(add);
  }
  void radio(const tk::Widget& menu, const std::string& label, const tk::Variable& variable, const tk::Word& value,
             std::function<void()> action) {
    interp_.call({menu, "add", "radiobutton", "-label", label, "-variable", variable, "-value", value, "-command",
                  interp_.command(std::move(action))});
  }
  void separator(const tk::Widget& menu) { interp_.call({menu, "add", "separator"}); }
  void cascade(const tk::Widget& menu, const std::string& label, const tk::Widget& submenu) {
    interp_.call({menu, "add", "cascade", "-label", label, "-menu", submenu});
  }

 private:
  tk::Interp& interp_;
};

}  // namespace

std::string VIVARA::_accel(const std::string& key) { return (platform_name == "darwin" ? "Cmd+" : "Ctrl+") + key; }

void VIVARA::_setup_menu() {
  MenuBuilder build(*tk);
  menubar = tk::Widget{".menubar"};  // the name the themes draw as a menu bar
  tk->call({"menu", menubar});

  tk::Widget file_menu = build.menu(menubar, "file");
  build.command(file_menu, "New Model", [this] { new_model(); }, _accel("N"));
  build.command(file_menu, "New Session", [this] { new_session(); });
  build.separator(file_menu);
  build.command(file_menu, "Open Model...", [this] { open_model(); });
  build.command(file_menu, "Open Data...", [this] { open_data(); });
  build.separator(file_menu);
  build.command(file_menu, "Save", [this] { save_current_buffer(); }, _accel("S"));
  build.command(file_menu, "Save As...", [this] { save_current_buffer_as(); });
  build.command(file_menu, "Export model...", [this] { export_model(); });
  build.separator(file_menu);
  build.command(file_menu, "Exit", [this] { _on_close(); });
  build.cascade(menubar, "File", file_menu);

  tk::Widget edit_menu = build.menu(menubar, "edit");
  build.command(edit_menu, "Undo", [this] { _undo(); }, _accel("Z"));
  build.command(edit_menu, "Redo", [this] { _redo(); }, "Shift+" + _accel("Z"));
  build.separator(edit_menu);
  build.command(edit_menu, "Find...", [this] { _open_find_replace_dialog(); }, _accel("F"));
  build.command(edit_menu, "Replace...", [this] { _open_find_replace_dialog(true); });
  build.cascade(menubar, "Edit", edit_menu);

  run_menu = build.menu(menubar, "solve");
  run_model_command = tk->command([this] { run_model(); });
  stop_model_command = tk->command([this] { stop_model(); });
  tk->call({run_menu, "add", "command", "-label", kSolveLabel, "-command", run_model_command, "-accelerator",
            _accel("R")});
  tk::Widget solver_menu = build.menu(run_menu, "solver");
  build.radio(solver_menu, "Gurobi", solver, "gurobi", [this] { _refresh_status_context(); });
  build.radio(solver_menu, "Scipy (HiGHS)", solver, "scipy", [this] { _refresh_status_context(); });
  build.cascade(run_menu, "Solver", solver_menu);
  build.cascade(menubar, "Solve", run_menu);

  genai_menu = build.menu(menubar, "genai");
  tk->call({genai_menu, "add", "command", "-label", "Loading models...", "-state", "disabled"});
  build.cascade(menubar, "GenAI", genai_menu);

  tk::Widget settings_menu = build.menu(menubar, "settings");
  tk::Widget font_size_menu = build.menu(settings_menu, "fontsize");
  for (auto [label, size] : kFontSizes) {
    build.radio(font_size_menu, label, font_size_var, size, _make_change_font_cmd(size));
  }
  build.cascade(settings_menu, "Font Size", font_size_menu);
  tk::Widget theme_menu = build.menu(settings_menu, "theme");
  build.radio(theme_menu, "Light (Flatly)", theme_var, "flatly", _make_theme_cmd("flatly"));
  build.radio(theme_menu, "Dark (Darkly)", theme_var, "darkly", _make_theme_cmd("darkly"));
  build.cascade(settings_menu, "Theme", theme_menu);
  build.cascade(menubar, "Settings", settings_menu);

  tk::Widget help_menu = build.menu(menubar, "help");
  build.command(help_menu, "User Guide", [this] { _open_url(kUserGuideUrl); });
  build.command(help_menu, "Examples", [this] { _open_url(kExamplesUrl); });
  build.command(help_menu, "GitHub", [this] { _open_url(kProjectUrl); });
  build.separator(help_menu);
  build.command(help_menu, "About", [this] { show_about(); });
  build.cascade(menubar, "Help", help_menu);

  tk->call({".", "configure", "-menu", menubar});
}

// The Solve/Stop entry is found by its label at every call, so an entry added above it
// does not break the switch.
std::optional<int> VIVARA::_find_run_stop_menu_index() {
  if (!run_menu.present()) return std::nullopt;
  try {
    std::string last = tk->call({run_menu, "index", "end"});
    if (last == "none") return std::nullopt;
    for (int i = 0; i <= std::stoi(last); ++i) {
      std::string label;
      try {
        label = tk->call({run_menu, "entrycget", i, "-label"});
      } catch (const tk::TkError&) {
        continue;  // a separator has no label
      }
      if (label == kSolveLabel || label == kStopLabel) return i;
    }
  } catch (const std::exception&) {
    // A menu that cannot be read has no Solve/Stop entry to offer.
  }
  return std::nullopt;
}

void VIVARA::_set_run_menu_running(bool running) {
  std::optional<int> index = _find_run_stop_menu_index();
  if (!index) return;
  if (running) {
    tk->call({run_menu, "entryconfigure", *index, "-label", kStopLabel, "-command", stop_model_command,
              "-accelerator", ""});
  } else {
    std::string accelerator = _accel("R");
    tk->call({run_menu, "entryconfigure", *index, "-label", kSolveLabel, "-command", run_model_command,
              "-accelerator", accelerator});
  }
}

}  // namespace zolmo::workbench
