// Members of the window whose subsystems have not landed yet. A command tells the user in
// the status bar; a hook of the window's life does nothing. When a subsystem lands, its
// lines go from here to its own source unit.
#include <chrono>
#include <cstdio>
#include <ctime>

#include "workbench/vivara.h"

namespace zolmo::workbench {

void VIVARA::report_not_built(const std::string& command_label) {
  status_var->set(command_label + " is not built yet.");
}

// Sessions. Until they land, a new output session only holds its text and is the one
// output goes to and the pane shows; nothing lists or saves it.
void VIVARA::new_session() { report_not_built("New Session"); }
std::string VIVARA::_begin_new_output_session(const std::string& header) {
  std::string id;
  do {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    std::snprintf(text + length, sizeof text - length, ".%06lld", static_cast<long long>(micros));
    id = text;
  } while (_output_sessions.contains(id));
  _output_sessions[id] = header.empty() ? "" : header + "\n";
  _current_output_session_id = id;
  _show_output_session(id);
  return id;
}
void VIVARA::_show_output_session(const std::string& session_id) {
  _viewing_output_session_id = session_id;
  tk->call({output_text.text, "configure", "-state", "normal"});
  tk->call({output_text.text, "delete", "1.0", "end"});
  tk->call({output_text.text, "insert", "end", _output_sessions[session_id]});
  tk->call({output_text.text, "see", "end"});
  tk->call({output_text.text, "configure", "-state", "disabled"});
}
void VIVARA::_on_request_select() {}
void VIVARA::_load_session() {}
void VIVARA::_save_session() {}
std::string VIVARA::_get_selected_output_session_text() { return ""; }

// Generative operations.
void VIVARA::_genai_solve_and_explain() { report_not_built("Solve & Explain"); }
void VIVARA::_run_genai_generate(const _PromptInput&) { report_not_built("Generate Model & Data"); }
void VIVARA::_run_genai_feedback(const _PromptInput&) { report_not_built("Ask"); }
void VIVARA::_show_pending_genai_diff_preview() { report_not_built("Review"); }
void VIVARA::_apply_pending_genai_revisions() { report_not_built("Apply"); }

}  // namespace zolmo::workbench
