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
// A session's snapshot is kept, not yet saved or shown.
void VIVARA::_record_output_session_artifacts(const std::optional<std::string>& session_id,
                                              const std::optional<std::string>& model_text,
                                              const std::optional<std::string>& data_text) {
  if (!session_id || session_id->empty()) return;
  std::map<std::string, std::string>& artifacts = _output_session_artifacts[*session_id];
  if (model_text) artifacts["model_text"] = *model_text;
  if (data_text) artifacts["data_text"] = *data_text;
}
// Comparison texts: the revised text alone, until the line comparison lands.
tk::Widget VIVARA::_create_diff_preview_text(const tk::Widget& parent) {
  tk::Widget text{tk->child_path(parent, "diff")};
  tk->call({"text", text, "-wrap", "none"});
  tk->call({"pack", text, "-fill", "both", "-expand", 1});
  return text;
}
void VIVARA::_populate_diff_preview_text(const tk::Widget& text_widget, const std::string&, const std::string& revised) {
  tk->call({text_widget, "insert", "end", revised});
  tk->call({text_widget, "configure", "-state", "disabled"});
}

}  // namespace zolmo::workbench
