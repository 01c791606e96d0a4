// The output-session store: each operation opens a session that collects its output, is
// named by the time it began and a label, and keeps a snapshot of the two editors; the
// output pane shows one session at a time; the list's selection names the session the
// context menu acts on, whose snapshot can be put back into the editors.
#include <array>
#include <chrono>
#include <set>
#include <string_view>

#include "host/clock.h"
#include "host/text.h"
#include "workbench/vivara.h"

namespace zolmo::workbench {

namespace {

bool given(const std::optional<std::string>& id) { return id && !id->empty(); }

// The snapshot replaces the editors it holds a text for. Edits of those that no file holds
// would be lost with their text, which no snapshot keeps: they are saved, discarded or kept
// as before Open. Without any, a plain confirmation does.
bool confirm_restore(VIVARA& w, bool has_model, bool has_data) {
  std::vector<const tk::ScrolledText*> replaced;
  if (has_model) replaced.push_back(&w.model_text);
  if (has_data) replaced.push_back(&w.data_text);
  for (const tk::ScrolledText* editor : replaced) {
    if (w.editor_modified(*editor)) {
      return w._resolve_unsaved_edits("Restore Model", replaced,
                                      "Save them before the session's model/data pair replaces them?");
    }
  }
  return w.messagebox.askyesno("Restore Model", "Restore the selected model/data pair into the editors?", true);
}

}  // namespace

// One clock reading names the session twice: to the second in its row, to the microsecond
// as its id. A reading that repeats an id already held is taken again, so that ids stay
// unique however fast sessions open.
std::string VIVARA::_begin_new_output_session(const std::string& header) {
  std::string label = _label_for_output_session(header);
  std::string timestamp;
  std::string session_id;
  do {
    host::ClockReading reading = std::chrono::system_clock::now();
    timestamp = host::local_time_text(reading, "%Y-%m-%d %H:%M:%S");
    session_id = host::local_time_text(reading, "%Y-%m-%d %H:%M:%S.%f");
  } while (_output_sessions.contains(session_id) || _output_session_display.contains(session_id));
  std::string display = _make_output_session_display(timestamp, label);
  _output_sessions[session_id] = header.empty() ? "" : header + "\n";
  _output_session_display[session_id] = display;
  _output_session_label[session_id] = label;
  _output_session_timestamp[session_id] = timestamp;
  _output_session_artifacts.try_emplace(session_id);
  _snapshot_output_session_artifacts(session_id);
  _output_session_ids.insert(_output_session_ids.begin(), session_id);
  if (request_listbox.present()) {
    try {
      tk->call({request_listbox, "insert", 0, display});
      tk->call({request_listbox, "selection", "clear", 0, "end"});
      tk->call({request_listbox, "selection", "set", 0});
      tk->call({request_listbox, "activate", 0});
    } catch (const std::exception&) {
      // The session is stored all the same; the list shows it when next filled.
    }
  }
  _current_output_session_id = session_id;
  _viewing_output_session_id = session_id;
  _show_output_session(session_id);
  try {
    _save_session();
  } catch (const std::exception&) {
    // The session file is a record kept in the background.
  }
  return session_id;
}

// The texts as they go into files: without the line feeds at their end.
void VIVARA::_snapshot_output_session_artifacts(const std::optional<std::string>& session_id) {
  if (!given(session_id) || !model_text.text.present() || !data_text.text.present()) return;
  _record_output_session_artifacts(session_id, _editor_text(model_text), _editor_text(data_text));
}

// The record is replaced by a changed copy, never changed in place: a reader's copy stays
// what it read.
void VIVARA::_record_output_session_artifacts(const std::optional<std::string>& session_id,
                                              const std::optional<std::string>& model_text,
                                              const std::optional<std::string>& data_text) {
  if (!given(session_id)) return;
  SessionArtifacts record = _get_output_session_artifacts(session_id);
  if (model_text) record["model_text"] = *model_text;
  if (data_text) record["data_text"] = *data_text;
  _output_session_artifacts[*session_id] = std::move(record);
}

VIVARA::SessionArtifacts VIVARA::_get_output_session_artifacts(const std::optional<std::string>& session_id) {
  if (!given(session_id)) return {};
  auto found = _output_session_artifacts.find(*session_id);
  return found == _output_session_artifacts.end() ? SessionArtifacts{} : found->second;
}

// The longer prefixes come first: "genai:" alone would take every generative header.
std::string VIVARA::_label_for_output_session(const std::string& header) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 5> kLabels{{
      {"genai: generating", "Generate"},
      {"genai: requesting feedback", "Ask"},
      {"solve:", "Solve"},
      {"export model", "Export"},
      {"genai:", "GenAI"},
  }};
  std::string lowered = host::lower(host::strip(header));
  for (const auto& [prefix, label] : kLabels) {
    if (lowered.starts_with(prefix)) return label;
  }
  return "Session";
}

// Rows must differ so that the user can tell sessions apart: a row text another session
// shows gets the lowest free number from 2 on.
std::string VIVARA::_make_output_session_display(const std::string& timestamp, const std::string& label,
                                                 const std::optional<std::string>& exclude_session_id) {
  std::string base = timestamp + " \u2022 " + label;
  std::set<std::string_view> taken;
  for (const auto& [session_id, display] : _output_session_display) {
    if (session_id != exclude_session_id) taken.insert(display);
  }
  if (!taken.contains(base)) return base;
  for (long long n = 2;; ++n) {
    std::string candidate = base + " (" + std::to_string(n) + ")";
    if (!taken.contains(candidate)) return candidate;
  }
}

void VIVARA::_show_output_session(const std::string& session_id) {
  if (output_pane_exists()) {
    auto stored = _output_sessions.find(session_id);
    write_output_pane(stored == _output_sessions.end() ? "" : stored->second);
  }
  _viewing_output_session_id = session_id;
  if (!given(_current_output_session_id)) _current_output_session_id = session_id;
  try {
    _save_session();
  } catch (const std::exception&) {
    // Showing does not depend on the record kept in the background.
  }
}

std::optional<int> VIVARA::first_selected_row(const tk::Widget& list) {
  std::vector<std::string> selected = tk->call_list({list, "curselection"});
  if (selected.empty()) return std::nullopt;
  return std::stoi(selected.front());
}

std::optional<std::string> VIVARA::session_at_row(std::optional<int> row) {
  if (!row || *row < 0 || *row >= static_cast<long long>(_output_session_ids.size())) return std::nullopt;
  return _output_session_ids[*row];
}

void VIVARA::_on_request_select() {
  try {
    if (std::optional<std::string> session_id = session_at_row(first_selected_row(request_listbox))) {
      _viewing_output_session_id = session_id;
      _show_output_session(*session_id);
    }
  } catch (const std::exception&) {
    // A selection that names no session shows nothing new.
  }
}

std::optional<int> VIVARA::selected_request_row() {
  if (std::optional<int> selected = first_selected_row(request_listbox)) return selected;
  return _last_request_popup_index;
}

// A selected row wins over the remembered right-click, even when it names no session.
std::optional<std::string> VIVARA::_get_selected_request_session_id() {
  std::optional<int> row;
  try {
    row = selected_request_row();
  } catch (const std::exception&) {
    row = _last_request_popup_index;  // no list to read
  }
  return session_at_row(row);
}

// The right-clicked row plays no part here: an Ask attaches what the user has selected or
// is looking at.
std::string VIVARA::_get_selected_output_session_text() {
  std::optional<std::string> session_id;
  if (request_listbox.present()) {
    try {
      session_id = session_at_row(first_selected_row(request_listbox));
    } catch (const std::exception&) {
      // Falls back to the viewed session.
    }
  }
  if (!given(session_id)) session_id = _viewing_output_session_id;
  if (!given(session_id)) session_id = _current_output_session_id;
  if (!given(session_id)) return "";
  auto stored = _output_sessions.find(*session_id);
  return stored == _output_sessions.end() ? "" : std::string(host::rstrip(stored->second));
}

// A session without a selection has no snapshot either: one message serves both.
std::optional<VIVARA::SessionArtifacts> VIVARA::selected_snapshot() {
  SessionArtifacts artifacts = _get_output_session_artifacts(_get_selected_request_session_id());
  if (artifacts.contains("model_text") || artifacts.contains("data_text")) return artifacts;
  messagebox.showinfo("Models", "No saved model/data pair is associated with the selected session.");
  return std::nullopt;
}

// Refused while an operation runs: its editors are read-only then, so the snapshot could
// not go in while the tabs and the status would say it had.
void VIVARA::_restore_session_model() {
  std::optional<SessionArtifacts> artifacts = selected_snapshot();
  if (!artifacts) return;
  auto model_snapshot = artifacts->find("model_text");
  auto data_snapshot = artifacts->find("data_text");
  bool has_model = model_snapshot != artifacts->end();
  bool has_data = data_snapshot != artifacts->end();
  if (!_ensure_no_active_operation("Restore Model")) return;
  if (!confirm_restore(*this, has_model, has_data)) return;
  if (has_model) {
    load_editor_text(model_text, model_snapshot->second);
    model_file.reset();
  }
  if (has_data) {
    load_editor_text(data_text, data_snapshot->second);
    data_file.reset();
  }
  if (has_model) tk->call({editor_notebook, "tab", model_frame, "-text", "Model: session snapshot"});
  if (has_data) tk->call({editor_notebook, "tab", data_frame, "-text", "Data: session snapshot"});
  highlight(model_text, false);
  highlight(data_text, true);
  status_var->set("Model restored from session");
}

}  // namespace zolmo::workbench
