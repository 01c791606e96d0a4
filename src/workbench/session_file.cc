// The session file .zolmo_session in the working directory: the whole session store, the
// current and viewed sessions and the editors' files as one JSON document, rewritten whole
// after each change (with the sessions that other windows in the folder saved there) and
// read back once when the window opens. It is a record kept in the background: its
// failures go to the log, and only what would lose its history unseen (a damaged file, a
// folder in its place) is said in the output pane when the window opens.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include "host/clock.h"
#include "host/errors.h"
#include "host/files.h"
#include "host/json.h"
#include "host/logging.h"
#include "host/text.h"
#include "workbench/error_text.h"
#include "workbench/vivara.h"

namespace zolmo::workbench {

namespace {

namespace fs = std::filesystem;

using TextMap = std::map<std::string, std::string>;

constexpr const char* kSessionFileName = ".zolmo_session";
constexpr const char* kBullet = " \u2022 ";

host::Value text_or_null(const std::optional<std::string>& text) { return text ? host::Value(*text) : host::Value(); }

host::Value object_of(const TextMap& texts) {
  host::Value object = host::Value::dict();
  for (const auto& [key, text] : texts) object.as_dict().set(key, text);
  return object;
}

// The model before the data, as every snapshot records them.
host::Value snapshot_object(const VIVARA::SessionArtifacts& record) {
  host::Value texts = host::Value::dict();
  for (const char* key : {"model_text", "data_text"}) {
    if (auto text = record.find(key); text != record.end()) texts.as_dict().set(key, text->second);
  }
  return texts;
}

// The document's members in the order a reader of the file finds them.
host::Value session_document(const VIVARA& w) {
  host::Value ids = host::Value::list();
  for (const std::string& id : w._output_session_ids) ids.list_items().push_back(id);
  host::Value artifacts = host::Value::dict();
  for (const auto& [id, record] : w._output_session_artifacts) artifacts.as_dict().set(id, snapshot_object(record));
  host::Value document = host::Value::dict();
  host::Dict& members = document.as_dict();
  members.set("output_sessions", object_of(w._output_sessions));
  members.set("output_session_ids", ids);
  members.set("output_session_display", object_of(w._output_session_display));
  members.set("output_session_label", object_of(w._output_session_label));
  members.set("output_session_timestamp", object_of(w._output_session_timestamp));
  members.set("output_session_artifacts", artifacts);
  members.set("current_output_session_id", text_or_null(w._current_output_session_id));
  members.set("viewing_output_session_id", text_or_null(w._viewing_output_session_id));
  members.set("active_output_session_id",
              w._active_operation ? host::Value(w._active_operation->session_id) : host::Value());
  members.set("model_file", text_or_null(w.model_file));
  members.set("data_file", text_or_null(w.data_file));
  members.set("saved_at", host::utc_isoformat(std::chrono::system_clock::now()));
  return document;
}

// The temporary file takes the old file's place in one step, so that a reader finds the
// old document or the new one, never part of one. A failed move is tried once more after
// the old file is gone.
void replace_with(const std::string& temporary, const std::string& path) {
  if (std::rename(temporary.c_str(), path.c_str()) == 0) return;
  std::error_code ignored;
  if (fs::exists(path, ignored)) fs::remove(path, ignored);
  if (std::rename(temporary.c_str(), path.c_str()) != 0) host::raise_os_error(errno, temporary);
}

// The document read back, and what of it could not be taken over: a hand-edited file gives
// what is sound in it, and the parts left out are named.
struct SavedDocument {
  const host::Dict& members;
  std::vector<std::string> ignored;

  void ignore(const char* member, const char* why) {
    host::logging::get_logger("zolmo.workbench")
        .warning(std::string("Ignored \"") + member + "\" of " + kSessionFileName + ": " + why);
    ignored.push_back(std::string(member) + " (" + why + ")");
  }

  // A member that holds nothing (absent, null, false, zero, empty) reads as empty; one of
  // the wrong kind too, and is ignored.
  const host::Value* member(const char* key, bool (host::Value::*kind)() const noexcept, const char* kind_name) {
    const host::Value* found = members.find(key);
    if (!found || !found->truthy()) return nullptr;
    if (!(found->*kind)()) {
      ignore(key, kind_name);
      return nullptr;
    }
    return found;
  }

  TextMap texts(const char* key) {
    TextMap texts;
    const host::Value* found = member(key, &host::Value::is_dict, "not an object");
    if (!found) return texts;
    bool dropped = false;
    for (const auto& [id, value] : found->as_dict()) {
      if (value.is_str()) {
        texts.emplace(id.as_str(), value.as_str());
      } else {
        dropped = true;
      }
    }
    if (dropped) ignore(key, "entries that are not text");
    return texts;
  }

  std::vector<std::string> ids() {
    std::vector<std::string> ids;
    const host::Value* found = member("output_session_ids", &host::Value::is_list, "not an array");
    if (!found) return ids;
    for (const host::Value& id : found->items()) {
      if (id.is_str()) ids.push_back(id.as_str());
    }
    if (ids.size() != found->items().size()) ignore("output_session_ids", "ids that are not text");
    return ids;
  }

  // Only the two snapshot texts are kept, each as text; a record that is no object is
  // dropped.
  std::map<std::string, VIVARA::SessionArtifacts> artifacts() {
    std::map<std::string, VIVARA::SessionArtifacts> artifacts;
    const host::Value* found = member("output_session_artifacts", &host::Value::is_dict, "not an object");
    if (!found) return artifacts;
    bool dropped = false;
    for (const auto& [id, artifact] : found->as_dict()) {
      if (!artifact.is_dict()) {
        dropped = true;
        continue;
      }
      VIVARA::SessionArtifacts record;
      for (const char* key : {"model_text", "data_text"}) {
        if (const host::Value* text = artifact.as_dict().find(key)) record[key] = text->truthy() ? host::str(*text) : "";
      }
      artifacts[id.as_str()] = std::move(record);
    }
    if (dropped) ignore("output_session_artifacts", "records that are not objects");
    return artifacts;
  }

  std::optional<std::string> text(const char* key) {
    const host::Value* found = member(key, &host::Value::is_str, "not text");
    return found ? std::optional<std::string>(found->as_str()) : std::nullopt;
  }
};

// The stamp of the file at `path`, none when nothing is there.
std::optional<VIVARA::FileStamp> stamp_of(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return VIVARA::FileStamp{.device = static_cast<std::uintmax_t>(info.st_dev),
                           .inode = static_cast<std::uintmax_t>(info.st_ino),
                           .size = static_cast<std::uintmax_t>(info.st_size),
                           .modified_seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec),
                           .modified_nanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

bool holds_session(const VIVARA& w, const std::string& id) {
  return w._output_sessions.contains(id) ||
         std::find(w._output_session_ids.begin(), w._output_session_ids.end(), id) != w._output_session_ids.end();
}

// Ids are the times the sessions began, and the list runs newest first.
void list_by_age(host::Items& ids, const std::string& id) {
  auto older = std::find_if(ids.begin(), ids.end(), [&](const host::Value& listed) { return listed.as_str() < id; });
  ids.insert(older, id);
}

// Each window writes the session file whole from what it holds, so the window that saved
// last would drop what the others saved. The sessions of the file on disk that this window
// neither holds nor deleted are written back with its own; whether there were any. A file
// as this window last wrote it with its own sessions alone holds none; one that cannot be
// read holds none that could be kept.
bool keep_other_windows_sessions(host::Dict& members, const VIVARA& w, const std::string& path) {
  if (w._session_file_written && stamp_of(path) == w._session_file_written) return false;
  host::Value on_disk;
  try {
    on_disk = host::json_loads(host::read_text(path));
  } catch (const std::exception&) {
    return false;
  }
  if (!on_disk.is_dict()) return false;
  SavedDocument saved{on_disk.as_dict(), {}};
  std::map<std::string, TextMap> texts;
  for (const char* key : {"output_sessions", "output_session_display", "output_session_label",
                          "output_session_timestamp"}) {
    texts[key] = saved.texts(key);
  }
  std::map<std::string, VIVARA::SessionArtifacts> snapshots = saved.artifacts();
  std::set<std::string> kept;
  for (const std::string& id : saved.ids()) {
    if (holds_session(w, id) || w._deleted_output_session_ids.contains(id) || !kept.insert(id).second) continue;
    list_by_age(members.at("output_session_ids").list_items(), id);
    for (const auto& [key, entries] : texts) {
      if (auto entry = entries.find(id); entry != entries.end()) members.at(key).as_dict().set(id, entry->second);
    }
    if (auto snapshot = snapshots.find(id); snapshot != snapshots.end()) {
      members.at("output_session_artifacts").as_dict().set(id, snapshot_object(snapshot->second));
    }
  }
  return !kept.empty();
}

// A session file the window could not take over whole would be replaced by what the
// window holds at its next save: it is moved aside first, under a name nothing else uses,
// so that its bytes stay for the user to look at or mend. The name moved to, or none.
std::optional<std::string> set_aside(const std::string& path) {
  const std::string failure = "Failed to keep the damaged " + std::string(kSessionFileName);
  const std::string where = "moving the session file aside";
  std::vector<std::string> kept;
  try {
    kept = host::claim_free_names(path + ".bad", {""});
  } catch (const std::exception& error) {
    log_failure(failure, where, error);
    return std::nullopt;
  }
  // The rename puts the damaged file in the place of the empty one claimed, in one step.
  std::error_code failed;
  fs::rename(path, kept.front(), failed);
  if (failed) {
    host::release_unwritten(kept);
    log_failure(failure, where, host::OSError(failed.message()));
    return std::nullopt;
  }
  return kept.front();
}

std::string file_name_part(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

// Taken anew at every use: the file belongs to the directory the workbench runs in. A
// working directory that cannot be found leaves the bare name, which then fails where it
// is used.
std::string VIVARA::_session_file_path() {
  std::error_code failed;
  fs::path folder = fs::current_path(failed);
  return failed ? std::string(kSessionFileName) : (folder / kSessionFileName).string();
}

void VIVARA::cancel_pending_session_save() {
  if (!_session_save_after_id) return;
  tk->after_cancel(*_session_save_after_id);
  _session_save_after_id.reset();
}

// A save still due for earlier output is this one. A folder in the file's place would
// refuse the move: nothing is written then. A temporary file that could not take the
// file's place is removed, so that a failed save leaves nothing behind.
void VIVARA::_save_session() {
  cancel_pending_session_save();
  std::optional<std::string> written;  // the temporary file, once it holds the document
  try {
    std::string path = _session_file_path();
    std::error_code unknown;
    if (fs::is_directory(path, unknown)) host::raise_os_error(EISDIR, path);
    std::string temporary = path + ".tmp";
    host::Value document = session_document(*this);
    bool others_kept = keep_other_windows_sessions(document.as_dict(), *this, path);
    host::write_text(temporary, host::json_dumps(document, {.indent = 2, .ensure_ascii = false}));
    written = temporary;
    replace_with(temporary, path);
    _session_file_written = others_kept ? std::nullopt : stamp_of(path);
  } catch (const std::exception& error) {
    log_failure("Failed to save .zolmo_session", "saving the session file", error);
    if (written) ::unlink(written->c_str());
  }
}

// Output arrives line by line; writing the whole store for each line would make a long run
// as slow as its history is large. The one write after the burst holds every line.
void VIVARA::_save_session_when_idle() {
  if (_session_save_after_id) return;
  _session_save_after_id = tk->after_idle([this] {
    _session_save_after_id.reset();
    _save_session();
  });
}

// A file that cannot be taken over whole is moved aside, and the output pane says so:
// otherwise the next save would replace it, and the history in it would be lost unseen.
void VIVARA::_load_session() {
  std::string path;
  host::Value document;
  try {
    path = _session_file_path();
    // A window killed while it moved a save into place left that save's new file: no
    // write of this window is under way yet.
    host::remove_stale_replacements(path + ".tmp");
    if (!host::path_exists(path)) return;
    document = host::json_loads(host::read_text(path));
  } catch (const std::exception& error) {
    log_failure("Failed to read .zolmo_session", "reading the session file", error);
    report_damaged_session_file(path, "it could not be read (" + error_detail(error) + ")");
    return;
  }
  std::vector<std::string> ignored;
  try {
    if (!document.is_dict()) throw host::TypeError("the session file holds " + host::type_text(document) + ", not an object");
    ignored = restore_session_state(document.as_dict());
  } catch (const std::exception& error) {
    log_failure("Failed to restore session state from .zolmo_session", "restoring the session file", error);
    report_damaged_session_file(path, "it could not be restored (" + error_detail(error) + ")");
    return;
  }
  if (!ignored.empty()) {
    std::string parts;
    for (const std::string& part : ignored) parts += (parts.empty() ? "" : ", ") + part;
    report_damaged_session_file(path, "parts of it could not be used: " + parts);
  }
  // The note is saved at once: a window ended the same way again must not add it twice.
  if (end_interrupted_session(document.as_dict())) save_session_best_effort();
}

// A workbench that ended without closing (killed, or its machine stopped) left the session
// of its running operation as it stood: "Solving model..." and nothing after. That session
// is ended with a note, so that it does not read as running.
bool VIVARA::end_interrupted_session(const host::Dict& members) {
  const host::Value* active = members.find("active_output_session_id");
  if (!active || !active->is_str()) return false;
  auto session = _output_sessions.find(active->as_str());
  if (session == _output_sessions.end()) return false;
  std::string note = "\nThe workbench ended before this operation finished.\n";
  session->second += note;
  if (_viewing_output_session_id == session->first && output_pane_exists()) {
    show_in_output_pane(note, PaneView::FollowEnd);
  }
  return true;
}

// Only an ordinary file is a damaged session file; anything else at its name is no
// history of ours to keep. A folder there, though, refuses every save: the user is told
// that no history is kept.
void VIVARA::report_damaged_session_file(const std::string& path, const std::string& what) {
  std::error_code unknown;
  if (fs::is_directory(path, unknown)) {
    show_start_up_notice("The session file " + std::string(kSessionFileName) +
                         " is a folder: no session history can be kept while it is there.\n");
    return;
  }
  if (!fs::is_regular_file(path, unknown)) return;
  std::optional<std::string> kept = set_aside(path);
  std::string notice = "The session file " + std::string(kSessionFileName) + " was damaged: " + what + ".\n";
  notice += kept ? "It was kept as " + file_name_part(*kept) + "; a new session file will be written.\n"
                 : "It could not be kept aside and will be replaced at the next save.\n";
  show_start_up_notice(notice);
}

// The notice is the pane's alone, on a line of its own: no session holds it.
void VIVARA::show_start_up_notice(const std::string& notice) {
  if (!output_pane_exists()) return;
  show_in_output_pane((output_pane_ends_a_line() ? "" : "\n") + notice, PaneView::FollowEnd);
}

// Each widget step stands alone: a list that cannot be filled still lets the output pane
// and the editors come back.
std::vector<std::string> VIVARA::restore_session_state(const host::Dict& members) {
  SavedDocument saved{members, {}};
  _output_sessions = saved.texts("output_sessions");
  _output_session_ids = saved.ids();
  _output_session_display = saved.texts("output_session_display");
  _output_session_label = saved.texts("output_session_label");
  _output_session_timestamp = saved.texts("output_session_timestamp");
  _output_session_artifacts = saved.artifacts();
  if (std::optional<std::string> current = saved.text("current_output_session_id")) {
    _current_output_session_id = current;
  }
  if (std::optional<std::string> viewing = saved.text("viewing_output_session_id")) {
    _viewing_output_session_id = viewing;
  }
  complete_session_names();
  try {
    fill_request_list();
  } catch (const std::exception&) {
    // The rows inserted so far stay; the pane and the editors still come back.
  }
  if (output_pane_exists()) {
    try {
      show_restored_session();
    } catch (const std::exception&) {
      // The pane keeps what it could show; the editors still come back.
    }
  }
  try {
    reopen_editor_file(saved.text("model_file"), model_file, model_text);
    reopen_editor_file(saved.text("data_file"), data_file, data_text);
    if (editor_notebook.present()) caption_editor_tabs();
  } catch (const std::exception&) {
    // The editors keep what they hold.
  }
  return saved.ignored;
}

// Files written before labels and time stamps were stored, or edited by hand, still name
// every session: both come out of its row text, "time stamp • label".
void VIVARA::complete_session_names() {
  for (const std::string& id : _output_session_ids) {
    auto display_entry = _output_session_display.find(id);
    const std::string& display = display_entry == _output_session_display.end() ? id : display_entry->second;
    std::size_t bullet = display.find(kBullet);
    if (!_output_session_timestamp.contains(id)) {
      _output_session_timestamp[id] = bullet == std::string::npos ? display : display.substr(0, bullet);
    }
    if (!_output_session_label.contains(id)) {
      std::string prefix = _output_session_timestamp[id] + kBullet;
      std::string label = display;
      if (prefix != kBullet && display.starts_with(prefix)) {
        label = display.substr(prefix.size());
      } else if (bullet != std::string::npos) {
        label = display.substr(bullet + std::string_view(kBullet).size());
      }
      _output_session_label[id] = label;
    }
  }
}

void VIVARA::fill_request_list() {
  if (!request_listbox.present()) return;
  tk->call({request_listbox, "delete", 0, "end"});
  for (const std::string& id : _output_session_ids) {
    auto display = _output_session_display.find(id);
    tk->call({request_listbox, "insert", "end", display == _output_session_display.end() ? id : display->second});
  }
  if (_output_session_ids.empty()) return;
  auto viewed = std::find(_output_session_ids.begin(), _output_session_ids.end(),
                          _viewing_output_session_id.value_or(""));
  long long row = viewed == _output_session_ids.end() ? 0 : viewed - _output_session_ids.begin();
  tk->call({request_listbox, "selection", "clear", 0, "end"});
  tk->call({request_listbox, "selection", "set", row});
  tk->call({request_listbox, "activate", row});
}

// The viewed session, else the newest; nothing is shown when there is neither.
void VIVARA::show_restored_session() {
  std::optional<std::string> session_id = _viewing_output_session_id;
  if (!session_id || session_id->empty()) {
    if (_output_session_ids.empty()) return;
    session_id = _output_session_ids.front();
  }
  if (!_current_output_session_id || _current_output_session_id->empty()) _current_output_session_id = session_id;
  _viewing_output_session_id = session_id;
  auto stored = _output_sessions.find(*session_id);
  write_output_pane(stored == _output_sessions.end() ? "" : stored->second);
}

// A file that has gone or cannot be read unbinds its editor, which keeps its text. One that
// has gone was moved or deleted by the user; one that is there but cannot be read is named
// in the output pane, or the user would find the editor empty without a word why.
void VIVARA::reopen_editor_file(const std::optional<std::string>& saved_path, std::optional<std::string>& file,
                                const tk::ScrolledText& editor) {
  if (!saved_path) return;
  file = saved_path;
  try {
    std::string content = host::read_user_text(*saved_path);
    load_editor_text(editor, content);
    mark_editor_saved(editor);
  } catch (const host::FileNotFoundError&) {
    file.reset();
  } catch (const std::exception& error) {
    file.reset();
    const char* which = &editor == &model_text ? "model" : "data";
    show_start_up_notice(std::string("The ") + which + " file " + host::quote(*saved_path) +
                         " could not be reopened: " + error_detail(error) + ".\n");
  }
}

void VIVARA::caption_editor_tabs() {
  try {
    tk->call({editor_notebook, "tab", model_frame, "-text",
              model_file && !model_file->empty() ? "Model: " + file_name_part(*model_file) : "Model"});
  } catch (const std::exception&) {
    // The data tab is captioned all the same.
  }
  try {
    tk->call({editor_notebook, "tab", data_frame, "-text",
              data_file && !data_file->empty() ? "Data: " + file_name_part(*data_file) : "Data"});
  } catch (const std::exception&) {
    // Keeps its caption.
  }
}

}  // namespace zolmo::workbench
