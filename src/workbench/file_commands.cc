// The editors' files: opening a file into an editor, saving an editor to its file or a new
// one, the working copies that solves and questions read, and New Model. A file is read
// and decoded whole before its editor changes, and written through a temporary file that
// replaces it, so a failure never leaves an editor or a file half done.
#include <filesystem>

#include "host/files.h"
#include "host/text.h"
#include "workbench/error_text.h"
#include "workbench/vivara.h"
#include "workbench/work_files.h"

namespace zolmo::workbench {

namespace {

namespace fs = std::filesystem;

// What differs between the model editor and the data editor.
struct EditorSide {
  tk::ScrolledText& editor;
  tk::Widget& frame;
  std::optional<std::string>& file;
  bool is_data;
  const char* open_label;
  const char* tab_prefix;
  const char* default_extension;
  VIVARA::FileTypes filetypes;
};

EditorSide model_side(VIVARA& w) {
  return EditorSide{.editor = w.model_text,
                    .frame = w.model_frame,
                    .file = w.model_file,
                    .is_data = false,
                    .open_label = "Open Model",
                    .tab_prefix = "Model: ",
                    .default_extension = ".mod",
                    .filetypes = {{"Model files", "*.mod"}, {"All files", "*.*"}}};
}

EditorSide data_side(VIVARA& w) {
  return EditorSide{.editor = w.data_text,
                    .frame = w.data_frame,
                    .file = w.data_file,
                    .is_data = true,
                    .open_label = "Open Data",
                    .tab_prefix = "Data: ",
                    .default_extension = ".dat",
                    .filetypes = {{"Data files", "*.dat"}, {"All files", "*.*"}}};
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool bound(const std::optional<std::string>& file) { return file && !file->empty(); }

// The file's whole text; a file that cannot be read or decoded is reported in a box, as
// the user would otherwise see nothing happen, and gives none.
std::optional<std::string> read_or_report(VIVARA& w, const std::string& path) {
  try {
    return host::read_user_text(path);
  } catch (const std::exception& error) {
    w.messagebox.showerror("Open Error", "Failed to open file: " + error_message(error));
    return std::nullopt;
  }
}

// The file is read whole before anything changes; only then may the editor's unsaved
// edits be saved or dropped for it.
void open_into(VIVARA& w, const EditorSide& side) {
  if (!w._ensure_no_active_operation(side.open_label)) return;
  std::string path = w.filedialog.askopenfilename(side.filetypes);
  if (path.empty()) return;
  std::optional<std::string> content = read_or_report(w, path);
  if (!content) return;
  if (!w._resolve_unsaved_edits(side.open_label, {&side.editor}, "Save them before opening another file?")) return;
  w.load_editor_text(side.editor, *content);
  side.file = path;
  w.mark_editor_saved(side.editor);
  w.highlight(side.editor, side.is_data);
  w._update_caret_position(side.editor);
  w.tk->call({w.editor_notebook, "tab", side.frame, "-text", side.tab_prefix + base_name(path)});
  w.tk->call({w.editor_notebook, "select", side.frame});
  w.on_tab_changed();
}

enum class SaveKind { Save, SaveAs };

EditorSide other_side(VIVARA& w, const EditorSide& side) { return side.is_data ? model_side(w) : data_side(w); }

// The other editor's file holds that editor's text: written over, the other editor would
// show a text that no file holds any more while nothing marks it unsaved, and a solve or
// an exit would take the file's new text for it.
void refuse_other_editors_file(VIVARA& w, const EditorSide& side, const std::string& path) {
  EditorSide other = other_side(w, side);
  if (!bound(other.file) || !host::same_file(path, *other.file)) return;
  const char* own = side.is_data ? "data" : "model";
  const char* others = other.is_data ? "data" : "model";
  throw host::ValueError(host::quote(path) + " is the " + others + " editor's file; saving the " + own +
                         " over it would lose the " + others + ". Save the " + own + " under another name.");
}

// Whether writing `text` over the editor's file at `path` would lose what another program
// put there since the editor last read or wrote it. A file that already holds the text
// loses nothing, nor does one that has gone; one that no longer reads as UTF-8 was
// rewritten by something else. The content decides, not the modification time: a file
// rewritten within one tick of the file system's clock keeps its time, and one touched
// without a change gets a new one. A file this editor never read or wrote has no earlier
// text to tell a change by.
bool changed_on_disk(VIVARA& w, const tk::ScrolledText& editor, const std::string& path, const std::string& text) {
  std::string on_disk;
  try {
    on_disk = host::read_text(path);
  } catch (const host::FileNotFoundError&) {
    return false;
  } catch (const host::UnicodeDecodeError&) {
    return true;
  } catch (const std::exception&) {
    return false;  // The write says what is wrong with the file.
  }
  if (on_disk == text) return false;
  auto seen = w._file_seen_by_editor.find(editor.text.path);
  return seen != w._file_seen_by_editor.end() && seen->second.path == path && seen->second.text != on_disk;
}

// Whether the file keeps a change made on disk since the editor last read or wrote it:
// asked, the user chose not to write the editor's text over it.
bool keeps_change_on_disk(VIVARA& w, const tk::ScrolledText& editor, const std::string& path,
                          const std::string& text) {
  return changed_on_disk(w, editor, path, text) &&
         !w.messagebox.askyesno("File Changed on Disk",
                                "The file " + host::quote(path) +
                                    " has changed on disk since it was opened or saved here.\n\n"
                                    "Overwrite it with the editor's text?",
                                false);
}

// The editor is bound to the path chosen only once its text is in the file: a save that
// fails leaves the binding, the tab and every file but the one it tried as they were.
// Writing over a file chosen in the dialog is the user's own choice, which the dialog
// confirms; only the editor's own file is checked for changes made elsewhere.
void save_side(VIVARA& w, const EditorSide& side, SaveKind kind) {
  std::string path = bound(side.file) ? *side.file : "";
  const bool chosen_in_dialog = kind == SaveKind::SaveAs || path.empty();
  if (chosen_in_dialog) {
    path = w.filedialog.asksaveasfilename(side.default_extension, side.filetypes, "");
    if (path.empty()) return;
  }
  refuse_other_editors_file(w, side, path);
  const std::string text = w.typed_text(side.editor);
  if (!chosen_in_dialog && keeps_change_on_disk(w, side.editor, path, text)) {
    w.status_var->set("Save cancelled: " + host::quote(path) + " keeps the change made on disk.");
    return;
  }
  host::write_text(path, text);
  side.file = path;
  w.mark_editor_saved(side.editor);
  tk::Command relabel{w.editor_notebook, "tab", side.frame, "-text", side.tab_prefix + base_name(path)};
  if (kind == SaveKind::SaveAs) {
    w.tk->call(relabel);
  } else {
    try {
      w.tk->call(relabel);
    } catch (const std::exception&) {
      // The file is saved; a tab that cannot be relabelled changes nothing about that.
    }
  }
  try {
    w._save_session();
  } catch (const std::exception&) {
    // The session file is a record kept in the background.
  }
}

std::string working_copy_path(const std::optional<std::string>& target, const std::optional<std::string>& bound_file,
                              const fs::path& folder, const char* default_name) {
  if (bound(target)) return *target;
  if (bound(bound_file)) return *bound_file;
  return (folder / default_name).string();
}

// A file that already reads as the text (as opening it would) keeps its bytes: its line
// ends, its modification time, and a line someone appended since the editor last wrote it
// cannot be lost to a write of the same text.
void write_if_changed(const std::string& path, const std::string& text) {
  try {
    if (host::read_text(path) == text) return;
  } catch (const std::exception&) {
    // Missing or unreadable: written below, which reports what is wrong.
  }
  host::write_text(path, text);
}

// Only the first tab counts as the model's; any other answer means the data editor.
bool model_tab_in_front(VIVARA& w) {
  return w.tk->call({w.editor_notebook, "index", w.tk->call({w.editor_notebook, "select"})}) == "0";
}

void report_save_failure(VIVARA& w, const std::exception& error) {
  w.messagebox.showerror("Save Error", "Failed to save file: " + error_message(error));
}

}  // namespace

std::string VIVARA::_editor_text(const tk::ScrolledText& editor) {
  std::string text = tk->call({editor.text, "get", "1.0", "end"});
  text.erase(text.find_last_not_of('\n') + 1);
  return text;
}

void VIVARA::open_model() { open_into(*this, model_side(*this)); }
void VIVARA::open_data() { open_into(*this, data_side(*this)); }
void VIVARA::save_model() { save_side(*this, model_side(*this), SaveKind::Save); }
void VIVARA::save_model_as() { save_side(*this, model_side(*this), SaveKind::SaveAs); }
void VIVARA::save_data() { save_side(*this, data_side(*this), SaveKind::Save); }
void VIVARA::save_data_as() { save_side(*this, data_side(*this), SaveKind::SaveAs); }

std::string VIVARA::typed_text(const tk::ScrolledText& editor) { return tk->call({editor.text, "get", "1.0", "end-1c"}); }

// Saves the editor in front; only when the front cannot be told are both saved. A save
// that fails is shown to the user, who would otherwise take it for saved, and writes
// nothing else.
tk::Reply VIVARA::save_current_buffer() {
  std::optional<bool> model_in_front;
  try {
    model_in_front = model_tab_in_front(*this);
  } catch (const std::exception&) {
    // Both are saved below.
  }
  try {
    if (!model_in_front || *model_in_front) save_model();
    if (!model_in_front || !*model_in_front) save_data();
  } catch (const std::exception& error) {
    report_save_failure(*this, error);
  }
  return tk::Reply::breaks();
}

tk::Reply VIVARA::save_current_buffer_as() {
  try {
    if (model_tab_in_front(*this)) {
      save_model_as();
    } else {
      save_data_as();
    }
  } catch (const std::exception& error) {
    report_save_failure(*this, error);
  }
  return tk::Reply::breaks();
}

std::optional<std::pair<std::string, std::string>> VIVARA::_write_working_copies(
    const std::optional<std::string>& model_target, const std::optional<std::string>& data_target,
    const std::string& model_text, const std::string& data_text) {
  fs::path folder = make_work_folder();
  std::string model_path = working_copy_path(model_target, model_file, folder, "temp_model.mod");
  std::string data_path = working_copy_path(data_target, data_file, folder, "temp_data.dat");
  struct WorkingCopy {
    const std::string& path;
    const std::string& text;
    const tk::ScrolledText& editor;
    bool own_file;  // the file the editor is bound to
  };
  std::vector<WorkingCopy> written;
  // An editor's own file is written only when the editor holds edits the file does not:
  // a file not edited here is solved as it stands, with whatever was added to it elsewhere.
  auto add_copy = [&](const std::string& path, const std::string& text, const std::optional<std::string>& file,
                      const tk::ScrolledText& editor) {
    bool own_file = file && path == *file;
    std::error_code unknown;
    if (own_file && !editor_modified(editor) && fs::exists(path, unknown)) return;
    written.push_back({path, text, editor, own_file});
  };
  add_copy(model_path, model_text, model_file, this->model_text);
  add_copy(data_path, data_text, data_file, this->data_text);
  // Both are asked about before either is written, so that a No writes nothing.
  for (const WorkingCopy& copy : written) {
    if (copy.own_file && keeps_change_on_disk(*this, copy.editor, copy.path, copy.text)) return std::nullopt;
  }
  for (const WorkingCopy& copy : written) {
    write_if_changed(copy.path, copy.text);
    if (copy.own_file) mark_editor_saved(copy.editor);
  }
  return std::make_pair(model_path, data_path);
}

// A solve reads an unedited editor's file from disk (see _write_working_copies); the
// editor takes that text first, so that it and the session's snapshot show what is
// solved. A file that has gone is written again from the editor; one that cannot be read
// is solved as it is, and the solve says why.
std::vector<std::string> VIVARA::_reload_unedited_files_changed_on_disk() {
  std::vector<std::string> reloaded;
  for (const EditorSide& side : {model_side(*this), data_side(*this)}) {
    if (!bound(side.file) || editor_modified(side.editor)) continue;
    std::string on_disk;
    try {
      on_disk = host::read_user_text(*side.file);
    } catch (const std::exception&) {
      continue;
    }
    if (on_disk == typed_text(side.editor)) continue;
    load_editor_text(side.editor, on_disk);
    mark_editor_saved(side.editor);
    highlight(side.editor, side.is_data);
    reloaded.push_back(*side.file);
  }
  if (!reloaded.empty()) _update_caret_position(_get_active_editor());
  return reloaded;
}

void VIVARA::_report_reloaded_files(const std::vector<std::string>& paths, const std::string& session_id) {
  for (const std::string& path : paths) {
    _append_output("Reloaded " + host::quote(path) + ": it changed on disk since it was opened or saved here.\n",
                   session_id);
  }
}

std::pair<std::optional<std::string>, std::optional<std::string>> VIVARA::_ensure_model_data_saved(
    const std::optional<std::string>& model_target, const std::optional<std::string>& data_target) {
  try {
    std::optional<std::pair<std::string, std::string>> paths =
        _write_working_copies(model_target, data_target, typed_text(model_text), typed_text(data_text));
    // Without paths the user has kept a file changed on disk, answering the question.
    if (!paths) return {std::nullopt, std::nullopt};
    return *paths;
  } catch (const std::exception& error) {
    messagebox.showerror("Save Error", "Failed to write temp files: " + error_message(error));
    return {std::nullopt, std::nullopt};
  }
}

// Asks what becomes of unsaved edits, then empties the editors and unbinds their files;
// the output sessions stay.
void VIVARA::new_model() {
  if (!_ensure_no_active_operation("New Model")) return;
  if (!_resolve_unsaved_edits("New Model", {&model_text, &data_text}, "Save them before starting a new model?")) {
    return;
  }
  load_editor_text(model_text, "");
  load_editor_text(data_text, "");
  model_file.reset();
  data_file.reset();
  mark_editor_saved(model_text);
  mark_editor_saved(data_text);
  tk->call({editor_notebook, "tab", model_frame, "-text", "Model"});
  tk->call({editor_notebook, "tab", data_frame, "-text", "Data"});
  tk->call({editor_notebook, "select", model_frame});
  highlight(model_text);
  highlight(data_text, true);
  status_var->set("New model created. Ready.");
  // The notice is the pane's alone: no session stores it.
  write_output_pane("New model created. Ready.\n");
}

void VIVARA::open_current_buffer() {
  bool model_in_front = true;
  try {
    model_in_front = model_tab_in_front(*this);
  } catch (const std::exception&) {
    // The model, as Open Model is the first of the two.
  }
  if (model_in_front) {
    open_model();
  } else {
    open_data();
  }
}

// Save goes through the editor's own Save, which asks for a path where it has none; a
// cancelled dialog or a failed write keeps the edits and stops the command.
bool VIVARA::_resolve_unsaved_edits(const std::string& title, const std::vector<const tk::ScrolledText*>& editors,
                                    const std::string& question) {
  std::vector<const tk::ScrolledText*> unsaved;
  for (const tk::ScrolledText* editor : editors) {
    if (editor_modified(*editor)) unsaved.push_back(editor);
  }
  if (unsaved.empty()) return true;
  std::string what = unsaved.size() == 2                ? "The model and the data have unsaved changes."
                     : unsaved.front() == &model_text ? "The model has unsaved changes."
                                                      : "The data has unsaved changes.";
  std::optional<bool> save = messagebox.askyesnocancel(title, what + "\n\n" + question);
  if (!save) return false;
  if (!*save) return true;
  for (const tk::ScrolledText* editor : unsaved) {
    try {
      if (editor == &model_text) {
        save_model();
      } else {
        save_data();
      }
    } catch (const std::exception& error) {
      report_save_failure(*this, error);
      return false;
    }
    if (editor_modified(*editor)) return false;
  }
  return true;
}

}  // namespace zolmo::workbench
