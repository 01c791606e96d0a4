// The application-wide shortcuts and their handlers, the help links, the About box, and
// the one orderly way the window ends.
#include <cstdio>

#include "workbench/error_text.h"
#include "workbench/vivara.h"

namespace zolmo::workbench {

void VIVARA::_bind_shortcuts() {
  const std::pair<const char*, std::function<tk::Reply()>> shortcuts[] = {
      {"s", [this] { return save_current_buffer(); }},
      {"n", [this] { return _new_model_shortcut(); }},
      {"r", [this] { return _run_model_shortcut(); }},
      {"g", [this] { return _genai_generate_shortcut(); }},
      {"i", [this] { return _genai_feedback_shortcut(); }},
      {"e", [this] { return _genai_solve_and_explain_shortcut(); }},
      {"f", [this] { return _find_shortcut(); }},
  };
  std::vector<std::string> modifiers = {"Control"};
  if (platform_name == "darwin") modifiers.push_back("Command");
  for (const std::string& modifier : modifiers) {
    for (const auto& shortcut : shortcuts) {
      tk->bind_all("<" + modifier + "-" + shortcut.first + ">",
                   [handler = shortcut.second](const std::vector<std::string>&) { return handler(); });
    }
  }
}

tk::Reply VIVARA::_new_model_shortcut() {
  new_model();
  return tk::Reply::breaks();
}

tk::Reply VIVARA::_find_shortcut() {
  _open_find_replace_dialog(false);
  return tk::Reply::breaks();
}

tk::Reply VIVARA::_replace_shortcut() {
  _open_find_replace_dialog(true);
  return tk::Reply::breaks();
}

// While the solver child runs, the key does nothing at all.
tk::Reply VIVARA::_run_model_shortcut() {
  if (!(_solver_process && _solver_process->is_alive())) run_model();
  return tk::Reply::breaks();
}

tk::Reply VIVARA::_genai_generate_shortcut() {
  genai_generate();
  return tk::Reply::breaks();
}

tk::Reply VIVARA::_genai_feedback_shortcut() {
  genai_feedback();
  return tk::Reply::breaks();
}

tk::Reply VIVARA::_genai_solve_and_explain_shortcut() {
  _genai_solve_and_explain();
  return tk::Reply::breaks();
}

tk::Reply VIVARA::_undo_shortcut() {
  _undo();
  return tk::Reply::breaks();
}

tk::Reply VIVARA::_redo_shortcut() {
  _redo();
  return tk::Reply::breaks();
}

void VIVARA::show_about() {
  messagebox.showinfo("About Telvra", std::string("Telvra\nThe Zolmo modelling workbench\n\nVersion ") + PACKAGE_VERSION +
                                          "\n\n" + NOTICE_MARK + " " + PACKAGE_YEAR + " " + NOTICE_HOLDER);
}

void VIVARA::_open_url(const std::string& url) {
  try {
    open_browser(url);
  } catch (const std::exception& error) {
    messagebox.showerror("Open URL", "Failed to open URL:\n" + url + "\n\n" + error_kind(error));
  }
}

// Stops a solve, saves the settings and the session, and ends the event loop. Background
// threads are not waited for.
void VIVARA::_on_close() {
  _shutting_down = true;
  try {
    stop_model();
  } catch (const std::exception&) {
    // Closing goes on whatever the solve does.
  }
  _save_settings();
  try {
    _save_session();
  } catch (const std::exception&) {
    // The session file is best effort; closing goes on.
  }
  try {
    tk->call({"destroy", "."});
  } catch (...) {
    tk->quit();
    throw;
  }
  tk->quit();
}

}  // namespace zolmo::workbench
