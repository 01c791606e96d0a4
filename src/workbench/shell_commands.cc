// The application-wide shortcuts and their handlers, the help links, the About box, and
// the one orderly way the window ends.
#include <cstdio>

#include "workbench/error_text.h"
#include "workbench/vivara.h"

namespace zolmo::workbench {

namespace {

// The classes whose widgets take typed text. Their own bindings of Control letters, and
// the virtual events Tk names by Control letters (the caret's moves, Paste by Control-y),
// act before the window's shortcuts: inserting a tab (i), opening a line (o), deleting to
// the line's end (k), moving the caret (e, f, n), pasting (y).
constexpr const char* kTextClasses[] = {"Text", "Entry", "TEntry", "Spinbox", "TSpinbox", "TCombobox"};
constexpr const char* kEditingLetters = "ky";

// Whether `sequence` is `modifier` with one of `letters` (either case, Caps Lock or not).
bool is_control_letter(const std::string& sequence, const std::string& modifier, const std::string& letters) {
  for (char letter : letters) {
    for (char shown : {letter, static_cast<char>(letter - 'a' + 'A')}) {
      for (const char* lock : {"", "Lock-"}) {
        if (sequence == "<" + modifier + "-" + lock + "Key-" + shown + ">") return true;
      }
    }
  }
  return false;
}

// Takes `letters` with `modifier` away from the text classes' bindings and from every
// virtual event, so that such a key reaches the window's shortcut, or, for a letter
// without one, does nothing (the classes ignore other Control keys).
void clear_class_bindings(tk::Interp& interp, const std::string& modifier, const std::string& letters) {
  for (const char* widget_class : kTextClasses) {
    for (const std::string& sequence : interp.call_list({"bind", widget_class})) {
      if (is_control_letter(sequence, modifier, letters)) interp.call({"bind", widget_class, sequence, ""});
    }
  }
  for (const std::string& event : interp.call_list({"event", "info"})) {
    for (const std::string& sequence : interp.call_list({"event", "info", event})) {
      if (is_control_letter(sequence, modifier, letters)) interp.call({"event", "delete", event, sequence});
    }
  }
}

}  // namespace

// The shortcuts win over the text classes' own bindings in every widget, and rest while a
// modal dialog holds the grab: a solve must not start behind an open question.
void VIVARA::_bind_shortcuts() {
  const std::pair<char, std::function<tk::Reply()>> shortcuts[] = {
      {'s', [this] { return save_current_buffer(); }},
      {'n', [this] { return _new_model_shortcut(); }},
      {'r', [this] { return _run_model_shortcut(); }},
      {'g', [this] { return _genai_generate_shortcut(); }},
      {'i', [this] { return _genai_feedback_shortcut(); }},
      {'e', [this] { return _genai_solve_and_explain_shortcut(); }},
      {'f', [this] { return _find_shortcut(); }},
      {'o', [this] { return _open_shortcut(); }},
  };
  std::vector<std::string> modifiers = {"Control"};
  if (platform_name == "darwin") modifiers.push_back("Command");
  std::string letters = kEditingLetters;
  for (const auto& shortcut : shortcuts) letters += shortcut.first;
  for (const std::string& modifier : modifiers) {
    clear_class_bindings(*tk, modifier, letters);
    for (const auto& shortcut : shortcuts) {
      tk->bind_all("<" + modifier + "-" + shortcut.first + ">",
                   [this, handler = shortcut.second](const std::vector<std::string>&) {
                     if (!tk->call({"grab", "current"}).empty()) return tk::Reply::breaks();
                     return handler();
                   });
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

tk::Reply VIVARA::_open_shortcut() {
  open_current_buffer();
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

// Asks before a running operation is given up and what becomes of unsaved edits; then
// interrupts the operation (its session says so, rather than that it is still running),
// stops a solve, saves the settings and the session, and ends the event loop. Background
// threads are not waited for.
void VIVARA::_on_close() {
  if (_active_operation && !messagebox.askyesno("Exit", _active_operation->label +
                                                            " is still running.\n\nStop it and close the window?",
                                                false)) {
    return;
  }
  if (!_resolve_unsaved_edits("Exit", {&model_text, &data_text}, "Save them before closing?")) return;
  _shutting_down = true;
  try {
    interrupt_active_operation();
    stop_model();
  } catch (const std::exception&) {
    // Closing goes on whatever the operation does.
  }
  _dismiss_spare_solver();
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
