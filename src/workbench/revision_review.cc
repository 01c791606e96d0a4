// Revisions proposed by an Ask run. They wait as one pending record, shown by the bar of
// the generative panel and by the review window, which sets each revised text beside the
// editor's text; applying them writes new files in the work folder and loads them into the
// editors. Nothing reaches the editors or the user's files before the user applies.
#include <tuple>
#include <vector>

#include "host/clock.h"
#include "host/errors.h"
#include "host/files.h"
#include "host/text.h"
#include "workbench/vivara.h"
#include "workbench/work_files.h"

namespace zolmo::workbench {

namespace {

// A text of the pending record: a missing entry, None and any other false value give
// `fallback`; text stands as it is, anything else in its text form.
std::string record_text(const host::Value& record, std::string_view key, const std::string& fallback = "") {
  const host::Value* value = record.find(key);
  if (!value || !value->truthy()) return fallback;
  return host::str(*value);
}

bool is_pending(const std::optional<host::Value>& record) { return record && record->truthy(); }

// Writes `text` under the first free name "<stem>_<stamp><extension>" in `folder`, numbered
// "_1", "_2", ... while taken; the name is claimed before the write, so that no other window
// writes there meanwhile, and given back when the write fails. The name written.
std::string write_revision(const std::filesystem::path& folder, const std::string& stem, const std::string& stamp,
                           const std::string& extension, const std::string& text) {
  const std::vector<std::string> claimed = host::claim_free_names((folder / (stem + "_" + stamp)).string(), {extension});
  try {
    host::write_text(claimed.front(), text);
  } catch (...) {
    host::release_unwritten(claimed);
    throw;
  }
  return claimed.front();
}

}  // namespace

void VIVARA::_set_pending_genai_revisions(const host::Value& pending) {
  if (!pending.is_dict()) {
    throw host::TypeError(std::string("pending revisions must be a dict, not ") + host::kind_name(pending));
  }
  _genai_pending_revisions = pending;
  std::string parts;
  for (const char* part : {"model", "data"}) {
    if (!pending.get(std::string("revised_") + part).truthy()) continue;
    parts += (parts.empty() ? "" : " and ") + std::string(part);
  }
  genai_pending_var.set("Pending revised " + parts + " from Ask");
  if (genai_pending_frame.present()) tk->call({"grid", genai_pending_frame});
  _reserve_genai_panel_height();
  _show_pending_genai_diff_preview();
}

void VIVARA::_clear_pending_genai_revisions() {
  _genai_pending_revisions.reset();
  genai_pending_var.set("");
  if (genai_pending_frame.present()) tk->call({"grid", "remove", genai_pending_frame});
  _reserve_genai_panel_height();
  _close_pending_genai_diff_preview();
}

// Forgets the review window before destroying it, so that nothing reaches it while it goes.
void VIVARA::_close_pending_genai_diff_preview() {
  tk::Widget window = _genai_diff_preview_window;
  _genai_diff_preview_window = tk::Widget{};
  _genai_diff_preview_notebook = tk::Widget{};
  _genai_diff_preview_texts.clear();
  if (!window.present()) return;
  try {
    if (tk->call({"winfo", "exists", window}) == "1") tk->call({"destroy", window});
  } catch (const std::exception&) {
    // A window that is already going needs nothing more.
  }
}

// The review window is built once per pending record and only hidden when the user closes
// it; each showing rebuilds its tabs from the record. The review is an aid: a failure to
// show it is not reported, and the revisions stay pending.
void VIVARA::_show_pending_genai_diff_preview() {
  if (!is_pending(_genai_pending_revisions)) return;
  try {
    bool reusable = _genai_diff_preview_window.present() &&
                    tk->call({"winfo", "exists", _genai_diff_preview_window}) == "1";
    if (!reusable) {
      tk::Widget window{tk->child_path(tk::Widget{"."}, "review")};
      tk->call({"toplevel", window});
      tk::Widget notebook{tk->child_path(window, "tabs")};
      try {
        tk::Word hide = tk::Word::list({"wm", "withdraw", window.path});
        tk->call({"wm", "title", window, "Review Ask Changes"});
        tk->call({"wm", "geometry", window, "980x700"});
        tk->call({"wm", "transient", window, "."});
        tk->call({"grid", "rowconfigure", window, 0, "-weight", 1});
        tk->call({"grid", "columnconfigure", window, 0, "-weight", 1});
        tk->call({"ttk::notebook", notebook});
        tk->call({"grid", notebook, "-row", 0, "-column", 0, "-sticky", "nsew", "-padx", 10, "-pady",
                  tk::Word::list({10, 8})});
        tk::Widget footer{tk->child_path(window, "footer")};
        tk->call({"ttk::frame", footer});
        tk->call({"grid", footer, "-row", 1, "-column", 0, "-sticky", "ew", "-padx", 10, "-pady",
                  tk::Word::list({0, 10})});
        tk->call({"grid", "columnconfigure", footer, 0, "-weight", 1});
        tk::Widget close{tk->child_path(footer, "close")};
        tk->call({"ttk::button", close, "-text", "Close", "-command", hide});
        tk->call({"grid", close, "-row", 0, "-column", 1});
        if (review_apply_command_.empty()) {
          review_apply_command_ = tk->command([this] { _apply_pending_genai_revisions(); });
        }
        tk::Widget apply{tk->child_path(footer, "apply")};
        tk->call({"ttk::button", apply, "-text", "Apply revisions", "-command", review_apply_command_});
        tk->call({"grid", apply, "-row", 0, "-column", 2, "-padx", tk::Word::list({6, 0})});
        tk->call({"wm", "protocol", window, "WM_DELETE_WINDOW", hide});
        tk->call({"bind", window, "<Escape>", hide});
      } catch (...) {
        // A window half built is not kept: the next showing builds a whole one.
        tk->call({"destroy", window});
        throw;
      }
      _genai_diff_preview_window = window;
      _genai_diff_preview_notebook = notebook;
      _genai_diff_preview_texts.clear();
    }

    const tk::Widget& notebook = _genai_diff_preview_notebook;
    for (const std::string& tab : tk->call_list({notebook, "tabs"})) {
      tk->call({notebook, "forget", tab});
      tk->call({"destroy", tab});
    }
    _genai_diff_preview_texts.clear();
    const host::Value& record = *_genai_pending_revisions;
    struct Tab {
      const char* key;
      const char* title;
      std::string current;
      std::string revised;
    };
    const Tab tabs[] = {
        {"model", "Model", record_text(record, "current_model"), record_text(record, "revised_model")},
        {"data", "Data", record_text(record, "current_data"), record_text(record, "revised_data")},
    };
    for (const Tab& tab : tabs) {
      if (tab.revised.empty()) continue;
      tk::Widget page{tk->child_path(notebook, tab.key)};
      tk->call({"ttk::frame", page, "-padding", tk::Word::list({0, 0, 0, 0})});
      tk::Widget text = _create_diff_preview_text(page);
      _populate_diff_preview_text(text, tab.current, tab.revised);
      tk->call({notebook, "add", page, "-text", tab.title});
      _genai_diff_preview_texts[tab.key] = text;
    }
    try {
      tk->call({"wm", "deiconify", _genai_diff_preview_window});
      tk->call({"raise", _genai_diff_preview_window});
      tk->call({"focus", "-force", _genai_diff_preview_window});
    } catch (const std::exception&) {
      // The window shows its new tabs wherever it is.
    }
  } catch (const std::exception&) {
    // Not shown this time; the revisions stay pending and "Review" can try again.
  }
}

// Writes the revised texts as new files in the work folder (never over an existing file),
// then makes them the editors' texts and files. The Ask session keeps its snapshot of the
// editors as they were when the question was asked. A stem loses the time stamp an earlier run
// gave it, so names never grow. The editors are locked while an operation runs and would
// silently keep their texts, so applying waits until no operation runs.
void VIVARA::_apply_pending_genai_revisions() {
  if (!is_pending(_genai_pending_revisions)) return;
  if (!_ensure_no_active_operation("Apply revisions")) return;
  const host::Value record = *_genai_pending_revisions;
  const std::string revised_model = record_text(record, "revised_model");
  const std::string revised_data = record_text(record, "revised_data");
  // A revision replaces its editor's text: what was typed there after the question (the
  // record holds the text the question was about) is saved first or given up knowingly.
  std::vector<const tk::ScrolledText*> typed_since;
  for (const auto& [editor, revised, asked] : {std::tuple{&model_text, &revised_model, "current_model"},
                                               std::tuple{&data_text, &revised_data, "current_data"}}) {
    const host::Value* asked_about = record.find(asked);
    if (revised->empty() || !asked_about) continue;
    if (tk->call({editor->text, "get", "1.0", "end"}) != host::str(*asked_about)) typed_since.push_back(editor);
  }
  if (!_resolve_unsaved_edits("Apply revisions", typed_since, "Save them before the revisions replace them?")) return;
  const std::string model_path = record_text(record, "model_path", model_file.value_or(""));
  const std::string data_path = record_text(record, "data_path", data_file.value_or(""));
  std::string safe_ts = record_text(record, "safe_ts");
  if (safe_ts.empty()) safe_ts = host::local_time_text("%Y-%m-%d_%H-%M-%S");
  const bool had_data_file = record.get("had_data_file").truthy();
  const host::Value stored_session = record.get("session_id");
  const std::optional<std::string> session_id =
      stored_session.is_none() ? std::nullopt : std::optional<std::string>(host::str(stored_session));

  std::filesystem::path folder = make_work_folder();
  auto [model_stem, model_extension] = split_extension(model_path);
  model_stem = _strip_ts_suffix(model_stem);
  std::string model_tgt = write_revision(folder, model_stem, safe_ts, model_extension.empty() ? ".mod" : model_extension,
                                         revised_model.empty() ? typed_text(model_text) : revised_model);
  std::optional<std::string> data_tgt;
  if (!revised_data.empty()) {
    auto [data_stem, data_extension] =
        had_data_file ? split_extension(data_path) : std::make_pair(model_stem, std::string(".dat"));
    data_tgt = write_revision(folder, _strip_ts_suffix(data_stem), safe_ts,
                              data_extension.empty() ? ".dat" : data_extension, revised_data);
  }

  if (!revised_model.empty()) load_editor_text(model_text, revised_model);
  if (!revised_data.empty()) load_editor_text(data_text, revised_data);
  model_file = model_tgt;
  mark_editor_saved(model_text);
  if (data_tgt) {
    data_file = data_tgt;
    mark_editor_saved(data_text);
  }
  _retitle_editor_tab(model_frame, "Model: ", model_file);
  if (data_tgt) _retitle_editor_tab(data_frame, "Data: ", data_file);
  _highlight_both_editors();
  _append_output("\nRevisions applied to editors.\n", session_id);
  status_var->set("GenAI: revisions applied");
  _clear_pending_genai_revisions();
  save_session_best_effort();
}

}  // namespace zolmo::workbench
