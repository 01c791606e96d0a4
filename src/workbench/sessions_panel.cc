// The sessions panel at the lower right: the list of output sessions in a thin inset frame,
// its context menu, and the commands on one session (relabel, delete) or on all of them
// (New Session).
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "host/errors.h"
#include "host/files.h"
#include "host/text.h"
#include "workbench/error_text.h"
#include "workbench/vivara.h"

namespace zolmo::workbench {

namespace {

constexpr std::size_t kLongestLabel = 50;

// A step of a clearing that must not stop the steps after it.
template <class Step>
void best_effort(Step&& step) {
  try {
    step();
  } catch (const std::exception&) {
    // The next step runs all the same.
  }
}

}  // namespace

void VIVARA::_setup_sessions_panel(const tk::Widget& parent) {
  tk::Widget panel{tk->child_path(parent, "sessions")};
  tk->call({"ttk::frame", panel, "-style", "Sidebar.TFrame", "-width", 300, "-padding", 0});
  tk->call({parent, "add", panel, "-minsize", 180});
  tk->call({"pack", "propagate", panel, 0});
  tk->call({"grid", "columnconfigure", panel, 0, "-weight", 1});
  tk->call({"grid", "rowconfigure", panel, 0, "-weight", 1});
  genai_sessions_panel = panel;

  sessions_surface = tk::Widget{tk->child_path(panel, "surface")};
  tk->call({"frame", sessions_surface, "-bd", 0, "-highlightthickness", 1});
  tk->call({"grid", sessions_surface, "-row", 0, "-column", 0, "-sticky", "nsew", "-padx", 5, "-pady", 5});
  tk->call({"grid", "columnconfigure", sessions_surface, 0, "-weight", 1});
  tk->call({"grid", "rowconfigure", sessions_surface, 0, "-weight", 1});
  request_listbox = tk::Widget{tk->child_path(sessions_surface, "requests")};
  tk->call({"listbox", request_listbox, "-exportselection", 0, "-height", 10, "-activestyle", "none"});
  tk::Widget request_scroll{tk->child_path(sessions_surface, "scroll")};
  tk->call({"ttk::scrollbar", request_scroll, "-orient", "vertical", "-command",
            tk::Word::list({request_listbox.path, "yview"})});
  tk->call({request_listbox, "configure", "-yscrollcommand", tk::Word::list({request_scroll.path, "set"})});
  tk->call({"grid", request_listbox, "-row", 0, "-column", 0, "-sticky", "nsew"});
  tk->call({"grid", request_scroll, "-row", 0, "-column", 1, "-sticky", "ns"});
  _bind_autohide_vertical_scrollbar(request_listbox, request_scroll);
  tk->bind(request_listbox, "<<ListboxSelect>>", tk::without_arguments([this] { _on_request_select(); }));

  request_context_menu = tk::Widget{tk->child_path(tk::Widget{"."}, "sessionmenu")};
  tk->call({"menu", request_context_menu, "-tearoff", 0});
  request_menu_entries_ = {
      {"Preview", tk->command([this] { _show_session_model_preview(); }), true},
      {"Diff", tk->command([this] { _show_session_model_diff(); }), true},
      {"Restore", tk->command([this] { _restore_session_model(); }), true},
      {"", "", false},
      {"Change label", tk->command([this] { _rename_selected_request(); }), false},
      {"Delete entry", tk->command([this] { _delete_selected_request(); }), false},
  };
  auto right_click = [this](const std::vector<std::string>& fields) {
    _on_request_right_click(PointerEvent::from_fields(fields));
    return tk::Reply{};
  };
  tk->bind(request_listbox, "<Button-3>", right_click, false, PointerEvent::kFields);
  if (platform_name == "darwin") {
    tk->bind(request_listbox, "<Button-2>", right_click, false, PointerEvent::kFields);
    tk->bind(request_listbox, "<Control-Button-1>", right_click, false, PointerEvent::kFields);
  }

  _clear_pending_genai_revisions();
  _refresh_genai_panel_state();
}

// The right-click selects the row under the pointer (or the last row below them) without
// showing it: the output pane stays on what it showed.
void VIVARA::_on_request_right_click(const PointerEvent& event) {
  popup_context_menu(request_context_menu, event, [&] {
    int row = std::stoi(tk->call({request_listbox, "nearest", event.y}));
    tk->call({request_listbox, "selection", "clear", 0, "end"});
    if (row >= 0) {
      tk->call({request_listbox, "selection", "set", row});
      tk->call({request_listbox, "activate", row});
      _last_request_popup_index = row;
    } else {
      _last_request_popup_index.reset();
    }
    _populate_request_context_menu(_get_selected_request_session_id());
  });
}

// Rebuilt on every right-click: the snapshot commands are offered only for a session whose
// snapshot holds a model or data text, even an empty one.
void VIVARA::_populate_request_context_menu(const std::optional<std::string>& session_id) {
  try {
    tk->call({request_context_menu, "delete", 0, "end"});
  } catch (const std::exception&) {
    // The entries are added all the same.
  }
  SessionArtifacts artifacts = _get_output_session_artifacts(session_id);
  bool has_artifacts = artifacts.contains("model_text") || artifacts.contains("data_text");
  for (const RequestMenuEntry& entry : request_menu_entries_) {
    if (entry.command.empty()) {
      tk->call({request_context_menu, "add", "separator"});
    } else if (entry.needs_snapshot) {
      tk->call({request_context_menu, "add", "command", "-label", entry.label, "-command", entry.command, "-state",
                has_artifacts ? "normal" : "disabled"});
    } else {
      tk->call({request_context_menu, "add", "command", "-label", entry.label, "-command", entry.command});
    }
  }
}

// The answer is what the entry holds when OK is chosen, untrimmed; none after Cancel,
// Escape or the window manager's close. Checking it is the caller's work.
std::optional<std::string> VIVARA::_ask_short_text(const std::string& title, const std::string& prompt,
                                                   const std::string& initial_text) {
  tk::Widget dlg{tk->child_path(tk::Widget{"."}, "shorttext")};
  std::vector<std::string> commands;
  // However the call ends, the dialog goes with its grab (the application would ignore all
  // input otherwise), and its commands with it.
  struct Closing {
    tk::Interp& tk;
    const tk::Widget& dlg;
    std::vector<std::string>& commands;
    ~Closing() {
      try {
        if (tk.call({"winfo", "exists", dlg}) == "1") tk.call({"destroy", dlg});
      } catch (...) {
        // A dialog already going needs nothing more.
      }
      for (const std::string& command : commands) tk.forget_command(command);
    }
  } closing{*tk, dlg, commands};
  auto command = [&](std::function<void()> action) {
    commands.push_back(tk->command(std::move(action)));
    return commands.back();
  };

  tk->call({"toplevel", dlg});
  tk->call({"wm", "title", dlg, title});
  tk->call({"wm", "transient", dlg, "."});
  // Tk grabs only a window on screen: the grab is set once the dialog is mapped.
  tk->bind(dlg, "<Map>", [this, dlg](const std::vector<std::string>& fields) {
    try {
      if (fields.at(0) == dlg.path) tk->call({"grab", "set", dlg});
    } catch (const tk::TkError&) {
      // Another application holds the pointer: the dialog works without the grab.
    }
    return tk::Reply{};
  }, false, "%W");
  tk->call({"wm", "resizable", dlg, 0, 0});
  tk::Widget frame{tk->child_path(dlg, "frame")};
  tk->call({"ttk::frame", frame, "-padding", 12});
  tk->call({"grid", frame, "-row", 0, "-column", 0, "-sticky", "nsew"});
  tk->call({"grid", "columnconfigure", dlg, 0, "-weight", 1});
  tk->call({"grid", "rowconfigure", dlg, 0, "-weight", 1});
  tk->call({"grid", "columnconfigure", frame, 0, "-weight", 1});
  tk::Widget label{tk->child_path(frame, "prompt")};
  tk->call({"ttk::label", label, "-text", prompt, "-anchor", "w", "-style", "TLabel"});
  tk->call({"grid", label, "-row", 0, "-column", 0, "-sticky", "ew", "-pady", tk::Word::list({0, 6})});
  tk::StringVar text_var(*tk, initial_text);
  tk::Widget entry{tk->child_path(frame, "entry")};
  tk->call({"ttk::entry", entry, "-textvariable", text_var, "-width", 48});
  tk->call({"grid", entry, "-row", 1, "-column", 0, "-sticky", "ew"});
  tk->call({"focus", entry});
  tk->call({entry, "selection", "range", 0, "end"});
  tk::Widget buttons{tk->child_path(frame, "buttons")};
  tk->call({"ttk::frame", buttons});
  tk->call({"grid", buttons, "-row", 2, "-column", 0, "-sticky", "e", "-pady", tk::Word::list({10, 0})});

  std::optional<std::string> result;
  std::string on_ok = command([&] {
    result = text_var.get();
    tk->call({"destroy", dlg});
  });
  std::string on_cancel = command([&] {
    result.reset();
    tk->call({"destroy", dlg});
  });
  tk::Widget ok_button{tk->child_path(buttons, "ok")};
  tk->call({"ttk::button", ok_button, "-text", "OK", "-command", on_ok});
  tk::Widget cancel_button{tk->child_path(buttons, "cancel")};
  tk->call({"ttk::button", cancel_button, "-text", "Cancel", "-command", on_cancel});
  tk->call({"grid", cancel_button, "-row", 0, "-column", 1, "-padx", tk::Word::list({6, 0})});
  tk->call({"grid", ok_button, "-row", 0, "-column", 0});
  tk->call({"bind", dlg, "<Return>", on_ok});
  tk->call({"bind", dlg, "<Escape>", on_cancel});
  tk->call({"tkwait", "window", dlg});
  return result;
}

// The dialog offers the label the session has: the stored one, else what its row shows
// after the time stamp.
void VIVARA::_rename_selected_request() {
  std::optional<std::string> session_id = _get_selected_request_session_id();
  if (!session_id || session_id->empty()) return;
  auto stored_timestamp = _output_session_timestamp.find(*session_id);
  std::string timestamp = stored_timestamp == _output_session_timestamp.end() ? *session_id : stored_timestamp->second;
  auto stored_label = _output_session_label.find(*session_id);
  auto stored_display = _output_session_display.find(*session_id);
  std::string display = stored_display == _output_session_display.end() ? "" : stored_display->second;
  std::string current = "Session";
  if (stored_label != _output_session_label.end() && !stored_label->second.empty()) {
    current = stored_label->second;
  } else if (display.starts_with(timestamp + " \u2022 ")) {
    current = display.substr(timestamp.size() + std::string_view(" \u2022 ").size());
  } else if (!display.empty()) {
    current = display;
  }

  std::optional<std::string> answer =
      _ask_short_text("Change label", "Enter a short label (max 50 characters):", current);
  if (!answer) return;
  std::string label(host::strip(*answer));
  if (label.empty()) {
    messagebox.showerror("Change label", "The session label cannot be empty.");
    return;
  }
  if (host::code_point_count(label) > kLongestLabel) {
    messagebox.showerror("Change label", "The session label cannot exceed 50 characters.");
    return;
  }
  std::string new_display = _make_output_session_display(timestamp, label, session_id);
  _output_session_label[*session_id] = label;
  _output_session_display[*session_id] = new_display;
  auto listed = std::find(_output_session_ids.begin(), _output_session_ids.end(), *session_id);
  if (listed == _output_session_ids.end()) return;
  long long row = listed - _output_session_ids.begin();
  best_effort([&] {
    tk->call({request_listbox, "delete", row});
    tk->call({request_listbox, "insert", row, new_display});
    tk->call({request_listbox, "selection", "clear", 0, "end"});
    tk->call({request_listbox, "selection", "set", row});
    tk->call({request_listbox, "activate", row});
  });
  best_effort([&] { _save_session(); });
}

// The list moves on to the session that takes the deleted one's row (the next older one),
// or the new last row, and shows it.
void VIVARA::_delete_selected_request() {
  try {
    std::optional<int> row = selected_request_row();
    std::optional<std::string> session_id = session_at_row(row);
    if (!session_id) return;
    if (_active_operation && _active_operation->session_id == *session_id) {
      best_effort([&] {
        messagebox.showinfo("Delete Session",
                            "The active output session cannot be deleted while its operation is running.");
      });
      return;
    }
    if (!messagebox.askyesno("Delete Session", "Delete the selected session?", false)) return;
    _deleted_output_session_ids.insert(*session_id);
    _output_session_ids.erase(_output_session_ids.begin() + *row);
    _output_sessions.erase(*session_id);
    _output_session_display.erase(*session_id);
    _output_session_label.erase(*session_id);
    _output_session_timestamp.erase(*session_id);
    _output_session_artifacts.erase(*session_id);
    if (_current_output_session_id == session_id) _current_output_session_id.reset();
    if (_viewing_output_session_id == session_id) _viewing_output_session_id.reset();
    best_effort([&] { tk->call({request_listbox, "delete", *row}); });
    int rows_left = std::stoi(tk->call({request_listbox, "size"}));
    if (rows_left > 0) {
      int next = std::min(*row, rows_left - 1);
      tk->call({request_listbox, "selection", "clear", 0, "end"});
      tk->call({request_listbox, "selection", "set", next});
      tk->call({request_listbox, "activate", next});
      const std::string next_id = _output_session_ids.at(next);
      _viewing_output_session_id = next_id;
      _show_output_session(next_id);
    } else {
      _viewing_output_session_id.reset();
      if (output_pane_exists()) write_output_pane("");
    }
    status_var->set("Session deleted.");
  } catch (const std::exception&) {
    // What was removed stays removed; the deletion ends where it failed.
  }
}

// The file goes too, and no new one is written: a workbench started now begins afresh. A
// save still due for earlier output would bring the file back, so it is dropped.
void VIVARA::new_session() {
  if (!_ensure_no_active_operation("New Session")) return;
  if (!messagebox.askyesno("New Session",
                           "Are you sure you want to proceed? This will clear the current editors and session history.",
                           false)) {
    return;
  }
  try {
    best_effort([&] { load_editor_text(model_text, ""); });
    best_effort([&] { load_editor_text(data_text, ""); });
    model_file.reset();
    data_file.reset();
    best_effort([&] {
      mark_editor_saved(model_text);
      mark_editor_saved(data_text);
    });
    best_effort([&] {
      tk->call({editor_notebook, "tab", model_frame, "-text", "Model"});
      tk->call({editor_notebook, "tab", data_frame, "-text", "Data"});
      tk->call({editor_notebook, "select", model_frame});
    });
    best_effort([&] {
      highlight(model_text, false);
      highlight(data_text, true);
      _update_caret_position(model_text);
    });
    for (const auto& [id, output] : _output_sessions) _deleted_output_session_ids.insert(id);
    _deleted_output_session_ids.insert(_output_session_ids.begin(), _output_session_ids.end());
    _output_sessions.clear();
    _output_session_ids.clear();
    _output_session_display.clear();
    _output_session_label.clear();
    _output_session_timestamp.clear();
    _output_session_artifacts.clear();
    _current_output_session_id.reset();
    _viewing_output_session_id.reset();
    cancel_pending_session_save();
    try {
      std::string path = _session_file_path();
      if (host::path_exists(path)) {
        std::error_code failed;
        std::filesystem::remove(path, failed);
        if (failed) host::raise_os_error(failed.value(), path);
      }
    } catch (const std::exception& error) {
      log_failure("Failed to remove .zolmo_session file during new_session", "removing the session file", error);
    }
    if (request_listbox.present()) best_effort([&] { tk->call({request_listbox, "delete", 0, "end"}); });
    best_effort([&] {
      if (output_pane_exists()) write_output_pane("Session cleared.\n");
    });
    best_effort([&] { status_var->set("Session cleared."); });
  } catch (const std::exception& error) {
    log_failure("Error while creating new session", "clearing the session", error);
    best_effort([&] { messagebox.showerror("Session Error", "Failed to clear session: " + error_message(error)); });
  }
}

}  // namespace zolmo::workbench
