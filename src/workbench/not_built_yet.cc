// Members of the window whose subsystems have not landed yet. A command tells the user in
// the status bar; a hook of the window's life does nothing. When a subsystem lands, its
// lines go from here to its own source unit.
#include "workbench/vivara.h"

namespace zolmo::workbench {

void VIVARA::report_not_built(const std::string& command_label) {
  status_var->set(command_label + " is not built yet.");
}

// Files, solving and output.
void VIVARA::new_model() { report_not_built("New Model"); }
void VIVARA::open_model() { report_not_built("Open Model"); }
void VIVARA::open_data() { report_not_built("Open Data"); }
tk::Reply VIVARA::save_current_buffer() {
  report_not_built("Save");
  return tk::Reply::breaks();
}
tk::Reply VIVARA::save_current_buffer_as() {
  report_not_built("Save As");
  return tk::Reply::breaks();
}
void VIVARA::export_model() { report_not_built("Export model"); }
void VIVARA::run_model() { report_not_built("Solve Model"); }
void VIVARA::stop_model() { report_not_built("Stop Model"); }
void VIVARA::interrupt_active_operation() { report_not_built("Interrupt"); }

// Sessions.
void VIVARA::new_session() { report_not_built("New Session"); }
void VIVARA::_on_request_select() {}
void VIVARA::_load_session() {}
void VIVARA::_save_session() {}
std::string VIVARA::_get_selected_output_session_text() { return ""; }

// Editors.
void VIVARA::_undo() { report_not_built("Undo"); }
void VIVARA::_redo() { report_not_built("Redo"); }
void VIVARA::_open_find_replace_dialog(bool) { report_not_built("Find and Replace"); }
tk::Reply VIVARA::_select_all_model() {
  report_not_built("Select All");
  return tk::Reply::breaks();
}
tk::Reply VIVARA::_select_all_data() {
  report_not_built("Select All");
  return tk::Reply::breaks();
}
void VIVARA::_setup_tag_configs() {}
void VIVARA::_update_caret_position(const tk::ScrolledText&) {}
void VIVARA::_on_text_change(const tk::ScrolledText&, bool) {}
void VIVARA::on_tab_changed() {}
void VIVARA::highlight(const tk::ScrolledText&, bool, bool) {}

// Generative operations.
void VIVARA::_genai_solve_and_explain() { report_not_built("Solve & Explain"); }
void VIVARA::_run_genai_generate(const _PromptInput&) { report_not_built("Generate Model & Data"); }
void VIVARA::_run_genai_feedback(const _PromptInput&) { report_not_built("Ask"); }
void VIVARA::_show_pending_genai_diff_preview() { report_not_built("Review"); }
void VIVARA::_apply_pending_genai_revisions() { report_not_built("Apply"); }

}  // namespace zolmo::workbench
