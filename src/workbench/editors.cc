// The editor area: a notebook with the model and data editors, their key bindings, the
// active editor, select all, undo and redo, locking during an operation, the schedule that
// re-highlights an editor once typing pauses, and the caret and syntax status.
#include <algorithm>
#include <charconv>

#include "host/errors.h"
#include "workbench/editor_syntax.h"
#include "workbench/vivara.h"

namespace zolmo::workbench {

namespace {

tk::Reply select_all(tk::Interp& interp, const tk::ScrolledText& editor) {
  interp.call({editor.text, "tag", "add", "sel", "1.0", "end"});
  interp.call({editor.text, "mark", "set", "insert", "1.0"});
  interp.call({editor.text, "see", "insert"});
  return tk::Reply::breaks();
}

// Undo or redo (`verb`) in the active editor. An empty history is no fault; the editor is
// reported changed either way.
void step_history(VIVARA& window, const char* verb) {
  const tk::ScrolledText& editor = window._get_active_text_widget();
  try {
    window.tk->call({editor.text, "edit", verb});
  } catch (const tk::TkError&) {
    // Nothing to undo or redo.
  }
  window._on_text_change(editor, &editor == &window.data_text);
}

int to_int(std::string_view digits) {
  int value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    throw host::ValueError("invalid literal for int() with base 10: '" + std::string(digits) + "'");
  }
  return value;
}

// The dot a tab shows while its editor holds unsaved edits: a disc of 8 pixels in a
// colour that stands out from the tabs of both themes.
std::string make_dot_image(tk::Interp& interp) {
  constexpr int kSize = 8;
  std::string image = interp.call({"image", "create", "photo", "-width", kSize, "-height", kSize});
  for (int row = 0; row < kSize; ++row) {
    double y = row + 0.5 - kSize / 2.0;
    int half = 0;
    while ((half + 0.5) * (half + 0.5) + y * y <= (kSize / 2.0) * (kSize / 2.0)) ++half;
    if (half > 0) interp.call({image, "put", "#e8590c", "-to", kSize / 2 - half, row, kSize / 2 + half, row + 1});
  }
  return image;
}

// The line of a "line.char" index.
int line_of(std::string_view index) { return to_int(index.substr(0, index.find('.'))); }

// Every line the ranges of the tag cover, range by range.
std::vector<int> tagged_lines(tk::Interp& interp, const tk::Widget& text, const char* tag) {
  std::vector<std::string> ranges = interp.call_list({text, "tag", "ranges", tag});
  std::vector<int> lines;
  for (std::size_t i = 0; i + 1 < ranges.size(); i += 2) {
    for (int line = line_of(ranges[i]); line <= line_of(ranges[i + 1]); ++line) lines.push_back(line);
  }
  return lines;
}

// The syntax text for an error on `line`: the recorded message when it names that line.
std::string syntax_text(const std::optional<std::string>& last_error, int line) {
  std::string line_words = "line " + std::to_string(line);
  if (last_error && !last_error->empty() && last_error->find(line_words) != std::string::npos) {
    return _strip_hint(last_error).value_or("");
  }
  return "Syntax Error on line " + std::to_string(line);
}

}  // namespace

void VIVARA::_setup_editors(const tk::Widget& parent) {
  tk::Widget area{tk->child_path(parent, "editors")};
  tk->call({"ttk::frame", area, "-relief", "flat", "-borderwidth", 0});
  tk->call({parent, "add", area, "-stretch", "always"});
  editor_notebook = tk::Widget{tk->child_path(area, "notebook")};
  tk->call({"ttk::notebook", editor_notebook, "-style", "Editor.TNotebook"});
  tk->call({"pack", editor_notebook, "-fill", "both", "-expand", 1});

  auto build_page = [this](tk::Widget& page, tk::ScrolledText& editor) {
    page = tk::Widget{tk->child_path(editor_notebook, "page")};
    tk->call({"ttk::frame", page, "-style", "Editor.TFrame"});
    editor = tk::ScrolledText::create(*tk, page,
                                      {"-wrap", "none", "-undo", 1, "-font",
                                       tk::Word::list({editor_font_family, current_font_size}), "-bg", "#ffffff",
                                       "-fg", "#212529", "-insertbackground", "#212529", "-relief", "flat", "-bd", 0});
    _replace_scrolled_text_vbar(editor);
    // Model lines are not wrapped: a long one is reached by the scrollbar below the text.
    editor.hbar = tk::Widget{tk->child_path(editor.frame, "hbar")};
    tk->call({"ttk::scrollbar", editor.hbar, "-orient", "horizontal", "-command",
              tk::Word::list({editor.text.path, "xview"})});
    tk->call({"grid", editor.hbar, "-row", tk::ScrolledText::kHbarRow, "-column", tk::ScrolledText::kTextColumn,
              "-sticky", "ew"});
    tk->call({editor.text, "configure", "-xscrollcommand", tk::Word::list({editor.hbar.path, "set"})});
    tk->call({"pack", editor.frame, "-fill", "both", "-expand", 1, "-padx", 5, "-pady", 5});
  };
  // Every key release or left-button release hands the editor to the highlighting
  // schedule, whether or not the text changed; the event goes on. A key or button press
  // may change the text before that (the text's own bindings come after these): a pass
  // that read it earlier no longer applies.
  auto bind_changes = [this](const tk::ScrolledText& editor, bool is_data) {
    auto changed = tk::without_arguments([this, &editor, is_data] { _on_text_change(editor, is_data); });
    tk->bind(editor.text, "<KeyRelease>", changed);
    tk->bind(editor.text, "<ButtonRelease-1>", changed);
    auto pressed = tk::without_arguments([this, &editor] { note_text_change(editor); });
    tk->bind(editor.text, "<KeyPress>", pressed);
    tk->bind(editor.text, "<ButtonPress>", pressed);
  };
  auto breaking = [](std::function<tk::Reply()> handler) {
    return [handler = std::move(handler)](const std::vector<std::string>&) { return handler(); };
  };

  build_page(model_frame, model_text);
  bind_changes(model_text, false);
  tk->bind(model_text.text, "<Control-Key-a>", breaking([this] { return _select_all_model(); }));
  build_page(data_frame, data_text);
  bind_changes(data_text, true);
  tk->bind(data_text.text, "<Control-Key-a>", breaking([this] { return _select_all_data(); }));

  std::vector<std::pair<std::string, std::function<tk::Reply()>>> undo_keys = {
      {"<Control-z>", [this] { return _undo_shortcut(); }},
      {"<Control-Shift-Z>", [this] { return _redo_shortcut(); }},
      {"<Control-Shift-z>", [this] { return _redo_shortcut(); }},
      {"<Control-y>", [this] { return _redo_shortcut(); }}};
  std::vector<std::pair<std::string, std::function<tk::Reply()>>> command_undo_keys = {
      {"<Command-z>", [this] { return _undo_shortcut(); }},
      {"<Command-Shift-Z>", [this] { return _redo_shortcut(); }}};
  for (const tk::ScrolledText* editor : {&model_text, &data_text}) {
    for (const auto& [sequence, handler] : undo_keys) tk->bind(editor->text, sequence, breaking(handler));
  }
  if (platform_name == "darwin") {
    for (const tk::ScrolledText* editor : {&model_text, &data_text}) {
      for (const auto& [sequence, handler] : command_undo_keys) tk->bind(editor->text, sequence, breaking(handler));
    }
  }

  tk->call({editor_notebook, "add", model_frame, "-text", "Model"});
  tk->call({editor_notebook, "add", data_frame, "-text", "Data"});
  modified_tab_image = make_dot_image(*tk);
  for (const tk::ScrolledText* editor : {&model_text, &data_text}) {
    tk->bind(editor->text, "<<Modified>>", tk::without_arguments([this, editor] { show_editor_modified(*editor); }));
  }
  tk->bind(editor_notebook, "<<NotebookTabChanged>>", tk::without_arguments([this] { on_tab_changed(); }));
  editor_frame = area;
}

// Pages are told apart by position, never by their titles, which name the open files.
const tk::ScrolledText& VIVARA::editor_of_current_page() {
  std::string page = tk->call({editor_notebook, "select"});
  return tk->call({editor_notebook, "index", page}) == "0" ? model_text : data_text;
}

const tk::ScrolledText& VIVARA::_get_active_editor() {
  try {
    return editor_of_current_page();
  } catch (const std::exception&) {
    return model_text;
  }
}

// The editor holding the keyboard focus, else the one of the current page: undo and redo
// act where the user types.
const tk::ScrolledText& VIVARA::_get_active_text_widget() {
  std::string focus;
  try {
    focus = tk->call({"focus"});
  } catch (const std::exception&) {
    // No focus to go by.
  }
  if (!focus.empty() && focus == model_text.text.path) return model_text;
  if (!focus.empty() && focus == data_text.text.path) return data_text;
  return editor_of_current_page();
}

// The page shown gets a full pass at once, so its syntax status is fresh, not 800 ms old.
void VIVARA::on_tab_changed() {
  const tk::ScrolledText& editor = editor_of_current_page();
  tk->call({"focus", editor.text});
  highlight(editor, &editor == &data_text);
  _update_caret_position(editor);
}

tk::Reply VIVARA::_select_all_model() { return select_all(*tk, model_text); }

tk::Reply VIVARA::_select_all_data() { return select_all(*tk, data_text); }

void VIVARA::_undo() { step_history(*this, "undo"); }

void VIVARA::_redo() { step_history(*this, "redo"); }

// While a foreground operation runs, the texts it works from stay as they were given.
void VIVARA::_set_editors_locked(bool locked) {
  const char* state = locked ? "disabled" : "normal";
  for (const tk::ScrolledText* editor : {&model_text, &data_text}) {
    if (!editor->text.present()) continue;
    try {
      if (tk->call({editor->text, "cget", "-state"}) != state) tk->call({editor->text, "configure", "-state", state});
    } catch (const std::exception&) {
      // The other editor is still handled.
    }
  }
}

void VIVARA::load_editor_text(const tk::ScrolledText& editor, const std::string& text) {
  forget_painted_colours(editor);
  tk->call({editor.text, "delete", "1.0", "end"});
  tk->call({editor.text, "insert", "end", text});
  tk->call({editor.text, "edit", "reset"});
  tk->call({editor.text, "mark", "set", "insert", "1.0"});
  tk->call({editor.text, "see", "1.0"});
  if (&_get_active_editor() == &editor) _update_caret_position(editor);
}

void VIVARA::_highlight_both_editors() {
  highlight(model_text, false);
  highlight(data_text, true);
  _update_caret_position(_get_active_editor());
}

bool VIVARA::editor_modified(const tk::ScrolledText& editor) {
  return tk->call({editor.text, "edit", "modified"}) == "1";
}

// Every place that clears the flag has just read or written the editor's file, or left the
// editor without one: the text is the file's as this editor last saw it.
void VIVARA::mark_editor_saved(const tk::ScrolledText& editor) {
  tk->call({editor.text, "edit", "modified", 0});
  const std::optional<std::string>& file = &editor == &data_text ? data_file : model_file;
  if (file && !file->empty()) {
    _file_seen_by_editor[editor.text.path] = {*file, typed_text(editor)};
  } else {
    _file_seen_by_editor.erase(editor.text.path);
  }
  show_editor_modified(editor);
}

void VIVARA::show_editor_modified(const tk::ScrolledText& editor) {
  if (!editor_notebook.present()) return;
  const tk::Widget& page = &editor == &data_text ? data_frame : model_frame;
  bool modified = editor_modified(editor);
  tk->call({editor_notebook, "tab", page, "-image", modified ? modified_tab_image : "", "-compound", "right"});
}

void VIVARA::_on_text_change(const tk::ScrolledText& text_widget, bool is_data) {
  note_text_change(text_widget);
  _cancel_colouring(text_widget);
  _update_caret_position(text_widget);
  _schedule_highlight(text_widget, is_data);
}

// A trailing debounce per editor: every change re-arms the editor's passes, so each runs
// once, its delay after the last change. Only the data editor has a quick pass: the model
// editor's colours come from the lexer, which only the checking pass runs.
void VIVARA::_schedule_highlight(const tk::ScrolledText& text_widget, bool is_data) {
  if (_shutting_down) return;
  _cancel_scheduled_highlight(text_widget, "fast");
  _cancel_scheduled_highlight(text_widget, "validate");
  const tk::ScrolledText* editor = &text_widget;
  auto arm = [this, editor, is_data](const char* kind, int delay, bool validate) {
    std::string id = tk->after(delay, [this, editor, is_data, validate] {
      _run_scheduled_highlight(*editor, is_data, validate);
    });
    _highlight_after_ids[editor->text.path][kind] = id;
  };
  if (is_data) arm("fast", _highlight_debounce_ms, false);
  arm("validate", _highlight_validate_idle_ms, true);
}

void VIVARA::_cancel_scheduled_highlight(const tk::ScrolledText& text_widget, const std::string& kind) {
  auto editor = _highlight_after_ids.find(text_widget.text.path);
  if (editor == _highlight_after_ids.end()) return;
  auto entry = editor->second.find(kind);
  if (entry == editor->second.end()) return;
  std::string id = entry->second;
  editor->second.erase(entry);
  if (id.empty()) return;
  try {
    tk->after_cancel(id);
  } catch (const std::exception&) {
    // A timer that cannot be cancelled has run already.
  }
}

void VIVARA::_run_scheduled_highlight(const tk::ScrolledText& text_widget, bool is_data, bool validate) {
  if (_shutting_down) return;
  try {
    if (tk->call({"winfo", "exists", text_widget.text}) != "1") return;
  } catch (const std::exception&) {
    return;
  }
  highlight(text_widget, is_data, validate);
  try {
    if (&editor_of_current_page() == &text_widget) _update_caret_position(text_widget);
  } catch (const std::exception&) {
    // The status waits for the next change or page switch.
  }
}

// While the text has an error, the status names it wherever the caret stands: the error
// under the caret, else the first one of the text.
void VIVARA::_update_caret_position(const tk::ScrolledText& text_widget) {
  if (tk->call({"winfo", "exists", text_widget.text}) != "1") {
    status_syntax_var->set("Syntax OK");
    status_caret_var->set("Ln 1, Col 0");
    return;
  }
  try {
    std::string caret = tk->call({text_widget.text, "index", "insert"});
    std::size_t point = caret.find('.');
    int caret_line = point == std::string::npos ? 1 : to_int(std::string_view(caret).substr(0, point));
    int caret_col = point == std::string::npos ? 0 : to_int(std::string_view(caret).substr(point + 1));
    std::vector<int> error_lines = tagged_lines(*tk, text_widget.text, "ERROR");
    auto recorded = _last_syntax_error_by_widget.find(text_widget.text.path);
    std::optional<std::string> last_error =
        recorded == _last_syntax_error_by_widget.end() ? std::nullopt : recorded->second;
    std::string error_msg;
    if (!error_lines.empty()) {
      bool caret_on_error = std::find(error_lines.begin(), error_lines.end(), caret_line) != error_lines.end();
      error_msg = syntax_text(last_error, caret_on_error ? caret_line : error_lines.front());
    }
    status_caret_var->set("Ln " + std::to_string(caret_line) + ", Col " + std::to_string(caret_col));
    _refresh_status_context();
    status_syntax_var->set(error_msg.empty() ? "Syntax OK" : error_msg);
  } catch (const tk::TkError&) {
    status_syntax_var->set("Syntax OK");
    status_caret_var->set("Ln 1, Col 0");
  } catch (const std::exception& error) {
    status_syntax_var->set("Status error");
    status_caret_var->set("Ln ?, Col ?");
    status_var->set(std::string("Error updating status: ") + error.what());
  }
}

}  // namespace zolmo::workbench
