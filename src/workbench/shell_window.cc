// The window's construction: the fixed start-up order in which the window's state, the
// stored settings and the builders of every subsystem come together.
#include <algorithm>
#include <string>

#include "genai/methods.h"
#include "host/convert.h"
#include "host/errors.h"
#include "host/text.h"
#include "platform/browser.h"
#include "platform/system.h"
#include "workbench/vivara.h"

namespace zolmo::workbench {

namespace {

VIVARA::MessageBoxes standard_message_boxes(tk::Interp& interp) {
  auto box = [&interp](const char* icon) {
    return [&interp, icon](const std::string& title, const std::string& message) {
      interp.call({"tk_messageBox", "-type", "ok", "-icon", icon, "-title", title, "-message", message});
    };
  };
  return VIVARA::MessageBoxes{
      box("info"), box("warning"), box("error"),
      [&interp](const std::string& title, const std::string& message, bool default_yes) {
        return interp.call({"tk_messageBox", "-type", "yesno", "-icon", "question", "-default",
                            default_yes ? "yes" : "no", "-title", title, "-message", message}) == "yes";
      },
      [&interp](const std::string& title, const std::string& message) -> std::optional<bool> {
        std::string answer = interp.call(
            {"tk_messageBox", "-type", "yesnocancel", "-icon", "warning", "-title", title, "-message", message});
        if (answer == "cancel") return std::nullopt;
        return answer == "yes";
      }};
}

// Tk's own dialogs take file types as a list of {description patterns} pairs.
tk::Word tk_filetypes(const VIVARA::FileTypes& filetypes) {
  std::vector<tk::Word> pairs;
  for (const auto& [description, patterns] : filetypes) pairs.push_back(tk::Word::list({description, patterns}));
  return tk::Word::list(std::move(pairs));
}

VIVARA::FileDialogs standard_file_dialogs(tk::Interp& interp) {
  return VIVARA::FileDialogs{
      [&interp](const VIVARA::FileTypes& filetypes) {
        return interp.call({"tk_getOpenFile", "-filetypes", tk_filetypes(filetypes)});
      },
      [&interp](const std::string& defaultextension, const VIVARA::FileTypes& filetypes,
                const std::string& initialfile) {
        tk::Command dialog{"tk_getSaveFile", "-defaultextension", defaultextension, "-filetypes",
                           tk_filetypes(filetypes)};
        if (!initialfile.empty()) dialog.insert(dialog.end(), {"-initialfile", initialfile});
        return interp.call(dialog);
      }};
}

// Tk's open-file dialog with several files allowed; Tk answers a list of paths, empty
// when the user cancels.
std::function<std::vector<std::string>(const std::string&, const VIVARA::FileTypes&)> standard_open_files_dialog(
    tk::Interp& interp) {
  return [&interp](const std::string& title, const VIVARA::FileTypes& filetypes) {
    return interp.call_list({"tk_getOpenFile", "-multiple", 1, "-title", title, "-filetypes", tk_filetypes(filetypes)});
  };
}

const host::Value* stored(const host::Value& settings, const char* key) { return settings.as_dict().find(key); }

// The window's own size, below its menu bar, where the screen has room for it.
constexpr int kWindowWidth = 1150;
constexpr int kWindowHeight = 700;

// The window opens at its own size where the screen has room, else at the screen's top
// left corner as large as the screen allows with the menu bar above it, so that the
// status bar and the panels' buttons are on screen; a window manager is asked to fit it
// to its work area, which leaves out the manager's panels and title bars.
void fit_window_to_screen(tk::Interp& interp, const tk::Widget& menubar) {
  interp.update_idletasks();
  int screen_width = std::stoi(interp.call({"winfo", "screenwidth", "."}));
  int screen_height = std::stoi(interp.call({"winfo", "screenheight", "."}));
  // Tk draws the menu bar with a copy of the menu, named after it.
  tk::Widget bar{".#" + menubar.path.substr(1)};
  int bar_height = interp.call({"winfo", "exists", bar}) == "1" ? std::stoi(interp.call({"winfo", "reqheight", bar})) : 0;
  int width = std::min(kWindowWidth, screen_width);
  int height = std::min(kWindowHeight, screen_height - bar_height);
  if (width == kWindowWidth && height == kWindowHeight) {
    interp.call({"wm", "geometry", ".", std::to_string(width) + "x" + std::to_string(height)});
    return;
  }
  interp.call({"wm", "geometry", ".", std::to_string(width) + "x" + std::to_string(height) + "+0+0"});
  try {
    interp.call({"wm", "attributes", ".", "-zoomed", 1});
  } catch (const tk::TkError&) {
    // A windowing system without the request keeps the size set above.
  }
}

}  // namespace

// Asked once per process: the interpreter's packages do not change while it runs.
std::function<bool()> VIVARA::commercial_solver_installed = [] {
  static const bool installed = python_module_installed(ZOLMO_PYTHON, "gurobipy");
  return installed;
};

// The commercial solver is the first choice where its module is there; elsewhere a solve
// with it could only fail, so the window starts with SciPy's HiGHS.
VIVARA::VIVARA(bool debug)
    : platform_name(platform::system_name()),
      open_browser(platform::open_in_browser),
      tk(tk::Interp::create()),
      debug(debug),
      solver(*tk, commercial_solver_installed() ? "gurobi" : "scipy"),
      theme_var(*tk, "flatly"),
      show_genai_panel_var(*tk, true),
      genai_selection_var(*tk, ""),
      genai_panel_mode_var(*tk, "generate"),
      genai_attach_output_var(*tk, false),
      genai_prompt_title_var(*tk, "Describe the optimization problem"),
      genai_submit_label_var(*tk, "Generate"),
      genai_attachment_summary_var(*tk, "No images attached"),
      genai_pending_var(*tk, ""),
      verbose_llm_var(*tk, false),
      font_size_var(*tk, 12),
      genai_method_var(*tk, std::string(genai::DEFAULT_METHOD_KEY)) {
  messagebox = standard_message_boxes(*tk);
  filedialog = standard_file_dialogs(*tk);
  askopenfilenames = standard_open_files_dialog(*tk);
  solver_child_program = default_solver_child_program();
  tk->call({"wm", "title", ".", "Telvra"});
  _configure_macos_application_identity("Telvra");
  editor_font_family = tk->call({"font", "actual", "TkFixedFont", "-family"});
  interface_font_family = tk->call({"font", "actual", "TkDefaultFont", "-family"});
  interface_button_font = "TkDefaultFont";

  _init_settings_storage();
  host::Value settings = _load_settings();
  if (!settings.is_dict()) settings = host::Value::dict();
  std::optional<std::string> desired_theme = _apply_stored_font_size_and_theme(settings);
  const host::Value* verbose = stored(settings, "verbose-llm-logs");
  verbose_llm_var.set(verbose ? verbose->truthy() : this->debug);
  font_size_var.set(current_font_size);
  for (const genai::MethodName& method : genai::METHODS) _genai_methods.emplace_back(method.label, method.key);
  const host::Value* method = stored(settings, "genai-method");
  genai_method_var.set(method && method->is_str() && !method->as_str().empty() ? method->as_str()
                                                                          : std::string(genai::DEFAULT_METHOD_KEY));
  _apply_stored_genai_selection(settings);

  style = std::make_unique<platform::ThemedStyle>(*tk, "flatly");
  _set_icon();
  _setup_menu();
  fit_window_to_screen(*tk, menubar);
  _build_genai_model_menus_async();
  _setup_panes();
  _setup_status_bar();
  _setup_tag_configs();
  _apply_theme_colors();
  if (desired_theme && *desired_theme != theme_var.get()) set_theme(*desired_theme);
  try {
    _load_session();
  } catch (const std::exception&) {
    // The session loader reports its own problems; the window opens with what it restored.
  }
  _update_caret_position(model_text);
  _bind_shortcuts();
  tk->call({"wm", "protocol", ".", "WM_DELETE_WINDOW", tk->command([this] { _on_close(); })});
  tk->after(0, [this] { _stabilize_initial_side_panel_width(); });
  tk->after_idle([this] { _start_spare_solver(); });
  tk->bind(".", "<Configure>", [this](const std::vector<std::string>& args) {
    _on_window_resize(args.at(0));
    return tk::Reply{};
  }, true, "%W");
}

VIVARA::~VIVARA() = default;

void VIVARA::mainloop() { tk->mainloop(); }

// The stored font size (the host's int() of it) and the stored theme, read as one step:
// a font size that is no integer drops the theme too. Only "flatly" and "darkly" come back.
std::optional<std::string> VIVARA::_apply_stored_font_size_and_theme(const host::Value& settings) {
  try {
    if (const host::Value* size = stored(settings, "font-size")) current_font_size = host::to_int(*size);
    const host::Value* theme = stored(settings, "theme");
    if (theme && theme->is_str() && (theme->as_str() == "flatly" || theme->as_str() == "darkly")) {
      return theme->as_str();
    }
  } catch (const host::Exception&) {
    // The font size stays as it was, and no theme is restored.
  }
  return std::nullopt;
}

// The stored model selection waits in the desired fields until model discovery can
// apply it; "provider|model" text, or the older {"provider", "model"} object.
void VIVARA::_apply_stored_genai_selection(const host::Value& settings) {
  const host::Value* selection = stored(settings, "genai-selection");
  if (!selection) return;
  std::string provider;
  std::string model;
  if (selection->is_str()) {
    const std::string& text = selection->as_str();
    std::size_t bar = text.find('|');
    if (bar == std::string::npos) return;
    provider = text.substr(0, bar);
    model = text.substr(bar + 1);
  } else if (selection->is_dict()) {
    host::Value stored_provider = selection->get("provider");
    host::Value stored_model = selection->get("model");
    if (!stored_provider.truthy() || !stored_model.truthy()) return;
    provider = host::str(stored_provider);
    model = host::str(stored_model);
  }
  if (provider.empty() || model.empty()) return;
  _desired_genai_provider = provider;
  _desired_genai_model = model;
  genai_selection_var.set(provider + "|" + model);
}

}  // namespace zolmo::workbench
