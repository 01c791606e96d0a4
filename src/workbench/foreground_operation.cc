// The window runs one foreground operation at a time (a solve, a Generate run, an Ask
// run): its start and end, the guard that other commands ask first, the controls that
// follow it, and the interrupt.
#include "workbench/vivara.h"

namespace zolmo::workbench {

bool VIVARA::_ensure_no_active_operation(const std::string& requested_label) {
  if (!_active_operation) return true;
  std::string message =
      _active_operation->label + " is already running. Wait for it to finish before starting " + requested_label + ".";
  try {
    status_var->set(message);
  } catch (const std::exception&) {
    // The box below still tells the user.
  }
  try {
    messagebox.showinfo(requested_label, message);
  } catch (const std::exception&) {
    // The refusal stands whether or not it could be shown.
  }
  return false;
}

std::shared_ptr<_ForegroundOperation> VIVARA::_start_foreground_operation(const OperationStart& start) {
  if (!_ensure_no_active_operation(start.label)) return nullptr;
  auto operation = std::make_shared<_ForegroundOperation>();
  operation->kind = start.kind;
  operation->label = start.label;
  operation->session_id = _clear_output(start.header);
  operation->solver_choice = start.solver_choice;
  operation->model_file = start.model_file;
  operation->data_file = start.data_file;
  operation->explain_after_solve = start.explain_after_solve;
  _active_operation = operation;
  status_var->set(start.status);
  _refresh_foreground_operation_ui();
  // The session file names the running operation's session, so that a restart after the
  // workbench was killed can tell which session never finished.
  _save_session_when_idle();
  return operation;
}

// A late finish (an interrupted operation whose worker reports after a newer operation has
// started) never ends the newer one.
void VIVARA::_finish_foreground_operation(const std::shared_ptr<_ForegroundOperation>& operation) {
  if (!operation || operation != _active_operation) return;
  _active_operation = nullptr;
  _refresh_foreground_operation_ui();
  _save_session_when_idle();
}

std::string VIVARA::_clear_output(const std::string& header) { return _begin_new_output_session(header); }

void VIVARA::_show_explanation_complete() { status_var->set("GenAI: explanation complete"); }

// Until the first model discovery has delivered its map, the GenAI menu is drawn here: the
// menu builder has no models to draw it from.
void VIVARA::_refresh_foreground_operation_ui() {
  _set_editors_locked(_active_operation != nullptr);
  if (_genai_loading && _genai_provider_models.empty()) {
    try {
      tk->call({genai_menu, "delete", 0, "end"});
    } catch (const std::exception&) {
      // The loading entries are added below all the same.
    }
    try {
      tk->call({genai_menu, "add", "command", "-label", "Loading models...", "-state", "disabled"});
      if (_active_operation) {
        tk->call({genai_menu, "add", "separator"});
        tk->call({genai_menu, "add", "command", "-label", "Interrupt " + _active_operation->label, "-command",
                  genai_interrupt_command});
      }
      tk->call({menubar, "entryconfigure", "GenAI", "-state", "normal"});
    } catch (const std::exception&) {
      // A menu that cannot be drawn keeps what it has; the operation goes on.
    }
    return;
  }
  if (genai_menu.present()) _populate_genai_model_menus(_genai_provider_models);
  _refresh_genai_panel_state();
}

// A solve whose child still runs is stopped; anything else (a generative run, or a solve
// whose child has ended, as while its result is explained) is marked cancelled and ended
// at once, its worker left to drop what it still delivers.
void VIVARA::interrupt_active_operation() {
  std::shared_ptr<_ForegroundOperation> operation = _active_operation;
  if (!operation) return;
  if (operation->kind == "solve" && _solver_process && _solver_process->is_alive()) {
    stop_model();
    return;
  }
  operation->cancel_requested = true;
  _append_output("\nOperation interrupted by user.\n", operation->session_id);
  status_var->set(operation->label + " interrupted.");
  _finish_foreground_operation(operation);
}

}  // namespace zolmo::workbench
