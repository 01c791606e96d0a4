// VIVARA, the workbench window: one Tk root window holding the model and data editors,
// the output pane, the generative-assistant panel and the sessions panel, with its menus,
// shortcuts, status bar and settings. Each concern of the window has a group of members
// below, defined in the source units its comments name, and new members join their own
// concern's group. Every member runs on the window's thread (the Tk main thread).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/value.h"
#include "platform/themes.h"
#include "tk/interp.h"
#include "tk/scrolled_text.h"
#include "tk/variables.h"
#include "workbench/solver_channel.h"
#include "workbench/workbench.h"

namespace zolmo::genai {
class MethodModule;
}

namespace zolmo::workbench {

struct SolveReport;

// What a generative request carries: the prompt text, or, with images attached, the record
// {"text": prompt, "images": [{"path": image file}, ...]}.
using _PromptInput = host::Value;
// The text alone when no image is attached, else the record.
_PromptInput make_prompt_input(const std::string& text, const std::vector<std::string>& image_paths);
// The models each provider offers, by provider key, in the order model discovery asks them.
using ProviderModels = std::vector<std::pair<std::string, std::vector<std::string>>>;

class VIVARA {
 public:
  // Builds the whole window (shell_window.cc); TkError when no window can be opened.
  explicit VIVARA(bool debug = false);
  ~VIVARA();
  VIVARA(const VIVARA&) = delete;
  VIVARA& operator=(const VIVARA&) = delete;

  // Runs the event loop until the window is closed.
  void mainloop();

  // ---- Replaceable services (the platform's; tests put their own in place) ----
  // The host's platform name, read at every use ("darwin" on macOS).
  std::string platform_name;
  // Opens an address in the system's browser; raises when that cannot be asked.
  std::function<void(const std::string& url)> open_browser;
  // Tk's modal message boxes, owned by the main window.
  struct MessageBoxes {
    std::function<void(const std::string& title, const std::string& message)> showinfo;
    std::function<void(const std::string& title, const std::string& message)> showwarning;
    std::function<void(const std::string& title, const std::string& message)> showerror;
    // Yes or No; `default_yes` names the answer Return gives (No for questions whose Yes
    // deletes something).
    std::function<bool(const std::string& title, const std::string& message, bool default_yes)> askyesno;
    // Yes, No, or none for Cancel (also Escape and the window manager's close).
    std::function<std::optional<bool>(const std::string& title, const std::string& message)> askyesnocancel;
  };
  MessageBoxes messagebox;
  // Tk's file dialogs, owned by the main window; each gives the chosen path, or the empty
  // text when the user cancels. File types are (description, patterns) pairs.
  using FileTypes = std::vector<std::pair<std::string, std::string>>;
  struct FileDialogs {
    std::function<std::string(const FileTypes& filetypes)> askopenfilename;
    std::function<std::string(const std::string& defaultextension, const FileTypes& filetypes,
                              const std::string& initialfile)>
        asksaveasfilename;
  };
  FileDialogs filedialog;
  // Tk's open-file dialog in its multiple-selection form; the chosen paths, none when the
  // user cancels.
  std::function<std::vector<std::string>(const std::string& title, const FileTypes& filetypes)> askopenfilenames;
  // The program a solve runs in (the workbench's own, beside its programs).
  std::string solver_child_program;
  // Whether the commercial solver's Python module can be imported (asked of the solves'
  // interpreter once per process), to choose the solver a window starts with.
  static std::function<bool()> commercial_solver_installed;

  // A mouse click: the pointer in the widget's pixels and on the screen.
  struct PointerEvent {
    int x = 0;
    int y = 0;
    int x_root = 0;
    int y_root = 0;
    // The binding fields that carry them, and the click read back from those fields.
    static constexpr const char* kFields = "%x %y %X %Y";
    static PointerEvent from_fields(const std::vector<std::string>& fields);
  };

  // ---- Application shell ----
  // The interpreter of this root window.
  std::unique_ptr<tk::Interp> tk;

  bool debug;
  std::optional<std::string> model_file;
  std::optional<std::string> data_file;
  long long current_font_size = 12;
  std::string editor_font_family;
  std::string interface_font_family;
  std::string interface_button_font;
  tk::StringVar solver;
  tk::StringVar theme_var;
  tk::BooleanVar show_genai_panel_var;
  std::shared_ptr<SolverProcess> _solver_process;
  std::shared_ptr<SolverQueue> _solver_queue;
  std::optional<SolverChild> _spare_solver;
  std::string _spare_solver_program;  // the solver_child_program the spare runs
  std::string _current_solver_choice = "gurobi";
  std::optional<double> _run_started_at;  // seconds since the epoch
  std::optional<std::string> _run_timer_after_id;
  bool _initial_main_pane_ratio_applied = false;
  int _initial_genai_panel_width = 300;
  int _side_panel_width = 300;
  bool _genai_panel_visible = true;
  std::optional<std::string> _panel_resize_after_id;
  tk::Widget _genai_diff_preview_window;
  tk::Widget _genai_diff_preview_notebook;
  std::map<std::string, tk::Widget> _genai_diff_preview_texts;
  int _highlight_debounce_ms = 150;
  int _highlight_validate_idle_ms = 800;
  std::map<std::string, std::map<std::string, std::string>> _highlight_after_ids;  // editor -> kind -> timer
  std::map<std::string, std::optional<std::string>> _last_syntax_error_by_widget;
  tk::StringVar genai_selection_var;
  std::optional<std::string> genai_provider;
  std::optional<std::string> genai_model;
  ProviderModels _genai_provider_models;
  bool _genai_loading = false;
  tk::StringVar genai_panel_mode_var;
  tk::BooleanVar genai_attach_output_var;
  tk::StringVar genai_prompt_title_var;
  tk::StringVar genai_submit_label_var;
  tk::StringVar genai_attachment_summary_var;
  tk::StringVar genai_pending_var;
  std::vector<std::string> _genai_attachment_paths;
  std::optional<host::Value> _genai_pending_revisions;
  std::map<std::string, std::string> _output_sessions;
  std::vector<std::string> _output_session_ids;
  std::map<std::string, std::string> _output_session_display;
  std::map<std::string, std::string> _output_session_label;
  std::map<std::string, std::string> _output_session_timestamp;
  std::map<std::string, std::map<std::string, std::string>> _output_session_artifacts;
  std::optional<std::string> _current_output_session_id;
  std::optional<std::string> _viewing_output_session_id;
  std::shared_ptr<_ForegroundOperation> _active_operation;
  tk::BooleanVar verbose_llm_var;
  tk::IntVar font_size_var;
  std::vector<std::pair<std::string, std::string>> _genai_methods;  // (label, key)
  tk::StringVar genai_method_var;
  std::optional<std::string> _desired_genai_provider;
  std::optional<std::string> _desired_genai_model;
  std::unique_ptr<platform::ThemedStyle> style;
  std::optional<std::string> _config_path;
  bool _shutting_down = false;

  // Settings file (shell_settings.cc).
  void _init_settings_storage();
  host::Value _load_settings();
  void _save_settings();

  // Menu bar, accelerators and the Solve/Stop entry (shell_menus.cc).
  tk::Widget menubar;
  tk::Widget run_menu;
  tk::Widget genai_menu;
  std::string run_model_command;  // the Tcl commands of the Solve/Stop entry's two states
  std::string stop_model_command;
  void _setup_menu();
  std::optional<int> _find_run_stop_menu_index();
  void _set_run_menu_running(bool running);
  std::string _accel(const std::string& key);

  // Panes and the shared side-panel width (shell_panes.cc).
  tk::Widget editor_output_paned;
  tk::Widget top_row_paned;
  tk::Widget bottom_row_paned;
  void _setup_panes();
  void _on_main_paned_configure();
  void _apply_initial_main_pane_ratio();
  void _stabilize_initial_side_panel_width(int attempts = 6);
  void _place_side_panel_width(const tk::Widget& paned, int side_width);
  void _sync_side_panel_width(int side_width);
  void _sync_side_panel_width_from_top();
  void _sync_side_panel_width_from_bottom();
  void _on_window_resize(const std::optional<std::string>& event_widget);
  void _apply_panel_resize_sync();

  // Status bar (shell_status_bar.cc).
  std::optional<tk::StringVar> status_message_var;
  std::optional<tk::StringVar> status_syntax_var;
  std::optional<tk::StringVar> status_caret_var;
  std::optional<tk::StringVar> status_solver_var;
  std::optional<tk::StringVar> status_genai_var;
  std::optional<tk::StringVar> status_runtime_var;
  std::optional<_StatusVarProxy> status_var;
  tk::Widget status_bar;
  std::vector<tk::Widget> status_bar_labels;
  void _setup_status_bar();
  void _set_status_message(const std::string& message);
  void _refresh_status_context();
  // The six variables in the segments' order.
  std::array<const tk::StringVar*, 6> status_segment_vars() const;
  // Shows each segment's text, cut where the row would not fit the bar.
  void fit_status_bar();

  // Shortcuts, help links, About box and closing (shell_commands.cc). The handlers return
  // "break": the key press goes no further.
  void _bind_shortcuts();
  tk::Reply _new_model_shortcut();
  tk::Reply _find_shortcut();
  tk::Reply _replace_shortcut();
  tk::Reply _run_model_shortcut();
  tk::Reply _genai_generate_shortcut();
  tk::Reply _genai_feedback_shortcut();
  tk::Reply _genai_solve_and_explain_shortcut();
  tk::Reply _undo_shortcut();
  tk::Reply _redo_shortcut();
  tk::Reply _open_shortcut();
  void show_about();
  void _open_url(const std::string& url);
  void _on_close();

  // ---- Workbench appearance (appearance.cc) ----
  void _configure_macos_application_identity(const std::string& app_name);
  void _apply_macos_theme_appearance(const std::string& theme_name);
  void _set_icon();
  void set_theme(const std::string& theme_name);
  platform::TtkLayout _strip_focus_from_ttk_layout(const platform::TtkLayout& layout);
  struct ScrollbarColors {
    std::string thumb_bg;
    std::string active_bg;
    std::string trough_bg;
    std::string border_color;
  };
  void _configure_tk_scrollbar(const tk::Widget& scrollbar, const ScrollbarColors& colors);
  void _replace_scrolled_text_vbar(tk::ScrolledText& text_widget);
  void _bind_autohide_vertical_scrollbar(const tk::Widget& widget, const tk::Widget& scrollbar,
                                         std::function<void()> on_toggle = nullptr);
  void _apply_theme_colors();
  void _change_font_size(long long size);
  std::function<void()> _make_change_font_cmd(long long size);
  std::function<void()> _make_theme_cmd(const std::string& theme);

  // ---- Editors ----
  // An editor is the very member model_text or data_text; the path of its text widget
  // names it in the maps above. The notebook, the editors and their commands, locking, the highlighting schedule and
  // the caret and syntax status (editors.cc).
  tk::Widget editor_frame;
  tk::Widget editor_notebook;
  tk::Widget model_frame;
  tk::Widget data_frame;
  tk::ScrolledText model_text;
  tk::ScrolledText data_text;
  void _setup_editors(const tk::Widget& parent);
  const tk::ScrolledText& _get_active_editor();
  const tk::ScrolledText& _get_active_text_widget();
  void on_tab_changed();
  tk::Reply _select_all_model();
  tk::Reply _select_all_data();
  void _undo();
  void _redo();
  void _set_editors_locked(bool locked);
  // Puts a text the program loads (a file, a snapshot, a generated model, an empty new
  // model) in place of the editor's whole text. The loaded text is where the editor's undo
  // history begins: undo never brings back what the editor held before, which a save
  // would then write over the loaded file. The caret stands at the text's start, and the
  // status bar says so when the editor is in front.
  void load_editor_text(const tk::ScrolledText& editor, const std::string& text);
  // Whether the editor holds edits that no file holds: Tk's modified flag, which every
  // change of the text sets and which is cleared where the text and its file agree. Its
  // tab shows a dot meanwhile.
  bool editor_modified(const tk::ScrolledText& editor);
  // Clears the flag, and remembers the text as what the editor's file holds now.
  void mark_editor_saved(const tk::ScrolledText& editor);
  void show_editor_modified(const tk::ScrolledText& editor);
  std::string modified_tab_image;
  void _on_text_change(const tk::ScrolledText& text_widget, bool is_data = false);
  void _schedule_highlight(const tk::ScrolledText& text_widget, bool is_data);
  void _cancel_scheduled_highlight(const tk::ScrolledText& text_widget, const std::string& kind);
  void _run_scheduled_highlight(const tk::ScrolledText& text_widget, bool is_data, bool validate);
  void _update_caret_position(const tk::ScrolledText& text_widget);
  // After both editors took new texts: their colours and error marks, then the status bar's
  // syntax line of the editor in use, which the loads read before the marks were made.
  void _highlight_both_editors();
  // The colouring and checking pass and the editors' tags (highlighting.cc).
  std::optional<std::string> _last_syntax_error;  // of the latest pass over either editor
  // The colours of a pass over a long text that wait for the event loop to be idle: the
  // timer of the next slice, per editor.
  std::map<std::string, std::string> _colouring_after_ids;
  void _cancel_colouring(const tk::ScrolledText& text_widget);
  // Per editor: the changes of its text so far, what each line's colour tags were painted
  // from (0 where nobody knows), and the pass that works on a thread of its own, with the
  // kind of pass asked for while it runs (true: a checking one).
  struct EditorColouring {
    std::uint64_t revision = 0;
    std::vector<std::uint64_t> painted;
    bool pass_running = false;
    std::uint64_t running_revision = 0;
    bool running_validate = false;
    std::optional<bool> waiting;
  };
  std::map<std::string, EditorColouring> _editor_colouring;
  struct PassResult;
  void apply_pass(const tk::ScrolledText& text_widget, const std::shared_ptr<const PassResult>& result);
  void finish_background_pass(const tk::ScrolledText& text_widget, bool is_data, std::uint64_t revision,
                              const std::shared_ptr<const PassResult>& result);
  // The text is about to change or has changed: a pass that read it before gives way.
  void note_text_change(const tk::ScrolledText& text_widget);
  // The editor took a new text whole: no line's tags are known to be right.
  void forget_painted_colours(const tk::ScrolledText& text_widget);
  void highlight(const tk::ScrolledText& text_widget, bool is_data = false, bool validate = true);
  void _setup_tag_configs();
  // The token tags and "ERROR" of both editors in the shades of the theme of this name.
  void colour_editor_tags(const std::string& theme_name);
  // The Find and Replace dialog and its commands (find_replace.cc).
  void _open_find_replace_dialog(bool replace = false);

  // ---- Files, solving and output ----
  // The output pane (output_pane.cc): every text an operation prints goes to an output
  // session through _append_output, and shows while that session is viewed.
  tk::Widget output_frame;
  tk::ScrolledText output_text;
  void _setup_output(const tk::Widget& parent);
  void _append_output(const std::string& text, const std::optional<std::string>& session_id = std::nullopt);
  // How the pane's view follows text that goes in: to the pane's end, not at all, or just
  // far enough that the text's first line shows.
  enum class PaneView { FollowEnd, Keep, ShowStart };
  // Adds the text to its session (as _append_output chooses it) and, while that session
  // is viewed, to the pane; the session file is left for the caller to save.
  void record_output(const std::string& text, const std::optional<std::string>& session_id, PaneView view);
  // Text on its way into the pane, oldest first, and the timer of its next slice.
  struct PanePiece {
    std::string text;
    std::size_t done = 0;  // bytes already in the pane
    PaneView view = PaneView::FollowEnd;
    std::string start;  // the pane's index where a ShowStart text begins, until it shows
  };
  std::deque<PanePiece> _pane_pending;
  std::optional<std::string> _pane_feed_after_id;
  // Puts the text at the pane's end, in slices when it is long.
  void show_in_output_pane(const std::string& text, PaneView view);
  void feed_output_pane();
  // Whether the pane's text, with what is still on its way, ends a line (or is empty).
  bool output_pane_ends_a_line();

  // The one foreground operation (foreground_operation.cc). Records are compared by
  // identity; workers keep reading theirs after it has left the slot.
  struct OperationStart {
    std::string kind;
    std::string label;
    std::string header;
    std::string status;
    std::optional<std::string> solver_choice = std::nullopt;
    std::optional<std::string> model_file = std::nullopt;
    std::optional<std::string> data_file = std::nullopt;
    bool explain_after_solve = false;
  };
  std::shared_ptr<_ForegroundOperation> _start_foreground_operation(const OperationStart& start);
  void _finish_foreground_operation(const std::shared_ptr<_ForegroundOperation>& operation);
  std::string _clear_output(const std::string& header = "");
  bool _ensure_no_active_operation(const std::string& requested_label);
  void _refresh_foreground_operation_ui();
  void interrupt_active_operation();
  void _show_explanation_complete();

  // The run timer of a solve (run_timer.cc): the status bar shows only the elapsed time.
  void _start_run_timer();
  void _tick_run_timer();
  void _stop_run_timer();

  // Solve launch and stop (solve_launch.cc). An empty override counts as none.
  void run_model(bool explain_after_solve = false, const std::optional<std::string>& model_file_override = std::nullopt,
                 const std::optional<std::string>& data_file_override = std::nullopt);
  void stop_model();
  void _cleanup_solver_ipc();
  // The next solve's child, started ahead so that its Python has started and imported
  // NumPy and SciPy by the time a solve comes; none while it cannot be started. A solve
  // takes it and starts the next one; closing the window lets it go.
  void _start_spare_solver();
  void _dismiss_spare_solver();
  // The spare when it can still take `request` (else a child started now), with the request.
  SolverChild _hand_solve(const SolveRequest& request);

  // The solve's outcome (solve_results.cc): each poll chain serves the one channel it was
  // started with.
  void _poll_solver(const std::shared_ptr<_ForegroundOperation>& operation,
                    const std::shared_ptr<SolverQueue>& channel);
  // Starts the explanation of a successful solve that asks for one (true: the worker
  // ends the operation), or notes in its session why there is none.
  bool _explain_solution(const std::shared_ptr<_ForegroundOperation>& operation, host::Value results);
  // Writes the report of a results record into its session; `then` runs once all of it
  // is written. A long solution goes in slices (write_report_slice), between which the
  // event loop runs.
  void _display_solve_results(const host::Value& results, const std::optional<std::string>& session_id = std::nullopt,
                              const std::optional<std::string>& solver_choice = std::nullopt,
                              std::function<void()> then = nullptr);
  void write_report_slice(const std::shared_ptr<SolveReport>& report);

  // Files of the editors (file_commands.cc). Saves raise the error of writing the file;
  // files are replaced whole, through a temporary file beside them.
  // The editor's whole text without its trailing line feeds, as snapshots record it.
  std::string _editor_text(const tk::ScrolledText& editor);
  // The editor's text as typed, without the line feed Tk keeps after it: what goes into
  // files.
  std::string typed_text(const tk::ScrolledText& editor);
  // The text of an editor's file when the editor last read or wrote it, with the file's
  // path, by editor: what tells a change another program made to the file since.
  struct FileSeen {
    std::string path;
    std::string text;
  };
  std::map<std::string, FileSeen> _file_seen_by_editor;
  // Writes the two texts to the first of: the target, the file the editor is bound to,
  // the default copy in the work folder "tmp" (created); returns the two paths. A file
  // that already holds its text is left untouched, and so is an editor's own file while
  // the editor holds no unsaved edits. None, with nothing written, when an editor's own
  // file changed on disk since the editor last read or wrote it and the user keeps it.
  std::optional<std::pair<std::string, std::string>> _write_working_copies(
      const std::optional<std::string>& model_target, const std::optional<std::string>& data_target,
      const std::string& model_text, const std::string& data_text);
  // Puts the text of its file into each editor without unsaved edits whose file another
  // program changed since; the paths of the files reloaded.
  std::vector<std::string> _reload_unedited_files_changed_on_disk();
  // Says in an operation's output which files a command reloaded before it started.
  void _report_reloaded_files(const std::vector<std::string>& paths, const std::string& session_id);
  // Before a command drops the unsaved edits of `editors`, asks whether to save them:
  // true to go on (saved, or discarded), false when the user keeps editing or a save did
  // not happen. `question` ends the message ("Save them before closing?").
  bool _resolve_unsaved_edits(const std::string& title, const std::vector<const tk::ScrolledText*>& editors,
                              const std::string& question);
  void open_model();
  void open_data();
  void save_model();
  void save_model_as();
  void save_data();
  void save_data_as();
  tk::Reply save_current_buffer();
  tk::Reply save_current_buffer_as();
  // Open Model or Open Data, for the editor in front.
  void open_current_buffer();
  std::pair<std::optional<std::string>, std::optional<std::string>> _ensure_model_data_saved(
      const std::optional<std::string>& model_target = std::nullopt,
      const std::optional<std::string>& data_target = std::nullopt);
  void new_model();

  // Script export (script_export.cc).
  void export_model();

  // ---- Sessions ----
  // Every operation writes into an output session of its own; the sessions are the fields
  // _output_sessions to _viewing_output_session_id above, listed newest first.
  // The store: opening a session, its snapshot of the editors, its label and row text,
  // showing it, the selected session and restoring its snapshot (session_store.cc).
  using SessionArtifacts = std::map<std::string, std::string>;  // "model_text", "data_text"
  std::string _begin_new_output_session(const std::string& header = "");
  void _snapshot_output_session_artifacts(const std::optional<std::string>& session_id);
  // A text left out keeps the record's entry as it is (or absent).
  void _record_output_session_artifacts(const std::optional<std::string>& session_id,
                                        const std::optional<std::string>& model_text = _SESSION_ARTIFACT_UNSET,
                                        const std::optional<std::string>& data_text = _SESSION_ARTIFACT_UNSET);
  SessionArtifacts _get_output_session_artifacts(const std::optional<std::string>& session_id);
  static std::string _label_for_output_session(const std::string& header);
  std::string _make_output_session_display(const std::string& timestamp, const std::string& label,
                                           const std::optional<std::string>& exclude_session_id = std::nullopt);
  void _show_output_session(const std::string& session_id);
  void _on_request_select();
  std::optional<std::string> _get_selected_request_session_id();
  std::string _get_selected_output_session_text();
  void _restore_session_model();

  // The session file .zolmo_session in the working directory (session_file.cc). Output
  // appended in a burst is saved once the event loop has handled the burst.
  std::optional<std::string> _session_save_after_id;
  // Every window in a folder writes the one session file. A save keeps the sessions that
  // other windows saved there, except those this window deleted (Delete entry, New
  // Session), which a save must not bring back.
  std::set<std::string> _deleted_output_session_ids;
  // One write of the session file: a file that another window has replaced since differs
  // in at least one of these.
  struct FileStamp {
    std::uintmax_t device = 0;
    std::uintmax_t inode = 0;
    std::uintmax_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
  };
  // The session file as this window last wrote it, when it held this window's sessions
  // alone: while it is so, no other window's sessions are there to keep.
  std::optional<FileStamp> _session_file_written;
  std::string _session_file_path();
  void _save_session();
  void _save_session_when_idle();
  void _load_session();

  // The sessions panel, its context menu and the commands on the list (sessions_panel.cc).
  tk::Widget genai_sessions_panel;
  tk::Widget sessions_surface;
  tk::Widget request_listbox;
  tk::Widget request_context_menu;
  std::optional<int> _last_request_popup_index;  // the row of the last right-click
  void _setup_sessions_panel(const tk::Widget& parent);
  void _on_request_right_click(const PointerEvent& event);
  void _populate_request_context_menu(const std::optional<std::string>& session_id);
  std::optional<std::string> _ask_short_text(const std::string& title, const std::string& prompt,
                                             const std::string& initial_text = "");
  void _rename_selected_request();
  void _delete_selected_request();
  void new_session();

  // The snapshot preview and diff windows and their text views (snapshot_views.cc).
  void _show_session_model_preview();
  void _show_session_model_diff();
  tk::Widget _create_diff_preview_text(const tk::Widget& parent);
  void _configure_diff_preview_tags(const tk::Widget& text_widget);
  void _populate_diff_preview_text(const tk::Widget& text_widget, const std::string& original,
                                   const std::string& revised);

  // ---- Generative panel ----
  // Construction, mode, state refresh, mode-row alignment and visibility (genai_panel.cc).
  tk::Widget genai_panel;
  tk::Widget genai_mode_frame;
  tk::Widget genai_generate_mode_button;
  tk::Widget genai_ask_mode_button;
  tk::ScrolledText genai_prompt_text;
  tk::Widget genai_attach_output_check;
  tk::Widget genai_attachment_listbox;
  tk::Widget genai_attachment_menu;
  tk::Widget genai_pending_frame;
  tk::Widget genai_pending_label;
  tk::Widget genai_preview_button;
  tk::Widget genai_apply_button;
  tk::Widget genai_dismiss_button;
  tk::Widget genai_submit_button;
  std::string genai_submit_command;  // the submit button's two commands
  std::string genai_interrupt_command;
  void _setup_genai_panel(const tk::Widget& parent);
  void _toggle_genai_panel_visibility();
  void _set_genai_panel_visible(bool visible);
  void _set_genai_panel_mode(const std::string& mode);
  void _open_genai_panel(const std::string& mode, const std::string& initial_text = "");
  void _refresh_genai_mode_buttons();
  void _refresh_genai_panel_state();
  void _sync_genai_mode_width();
  void _on_genai_prompt_configure();
  // Keeps the prompt at three lines at least, and the room the panel then needs in the
  // top row; measured once the layout Tk does when idle is done.
  void _reserve_genai_panel_height();
  bool _panel_height_pending = false;
  void genai_generate();
  void genai_feedback();

  // The composer: submitting a request, the prompt input, the attached images and their
  // context menu (genai_composer.cc).
  void _submit_genai_request();
  tk::Reply _submit_genai_from_event();
  std::optional<_PromptInput> _collect_genai_prompt_input();
  _PromptInput _append_output_to_prompt_input(const _PromptInput& prompt_input, const std::string& session_output);
  void _clear_genai_composer();
  void _genai_add_images();
  void _genai_remove_selected_image();
  void _genai_clear_images();
  void _refresh_genai_attachment_list();
  void _on_genai_attachment_right_click(const PointerEvent& event);

  // The GenAI menu: model discovery, the provider submenus, the method and model selection
  // (genai_menu.cc).
  std::map<std::string, tk::Widget> _genai_provider_submenus;
  void _build_genai_model_menus_async();
  void _populate_genai_model_menus(const ProviderModels& provider_models);
  std::function<void()> _make_select_model_cmd(const std::string& provider_key, const std::string& model_name);
  std::function<void()> _make_select_genai_method_cmd(const std::string& key);
  void _on_select_genai_method(const std::string& method_key);
  void _on_select_genai_model(const std::string& provider_key, const std::string& model_name);
  std::string _label_for_method(const std::string& key);

  // The window's modal prompt dialogs (prompt_dialogs.cc): the answer, none when cancelled.
  std::optional<std::string> _ask_multiline(const std::string& title, const std::string& prompt,
                                            const std::string& initial_text = "");
  std::optional<_PromptInput> _ask_prompt_with_images(const std::string& title, const std::string& prompt,
                                                      const std::string& initial_text = "");

  // ---- Generative operations and revision review ----
  // The Generate and Ask runs, from their launch through the worker thread that calls the
  // generative package to the callbacks that bring its results back; the choice of the
  // method module, the echo of a request, and Solve & Explain (genai_runs.cc).
  void _run_genai_generate(const _PromptInput& prompt_input);
  void _run_genai_feedback(const _PromptInput& prompt_input);
  // The selected method's module, or the default method's when that one cannot be loaded.
  const genai::MethodModule& _import_selected_genai_module();
  // The block that opens a request's output session: the label, the prompt, its images.
  static std::string _format_prompt_for_output(const std::string& label, const _PromptInput& prompt_input);
  void _genai_solve_and_explain();
  // Titles the editor page `frame` "<prefix><file name>" ("Model: plan.mod").
  void _retitle_editor_tab(const tk::Widget& frame, const std::string& prefix,
                           const std::optional<std::string>& file);
  // Saves the session file; a failure leaves the operation that asks for it as done.
  void save_session_best_effort();
  // The revisions an Ask run proposes: staged, reviewed side by side with the editors and
  // applied as new files in the work folder (revision_review.cc).
  void _set_pending_genai_revisions(const host::Value& pending);
  void _clear_pending_genai_revisions();
  void _close_pending_genai_diff_preview();
  void _show_pending_genai_diff_preview();
  void _apply_pending_genai_revisions();

 private:
  // The output pane: whether it exists still, and its whole text replaced (output_pane.cc).
  bool output_pane_exists();
  void write_output_pane(const std::string& text);
  // The first selected row of a list, and the session on a row of the sessions list.
  std::optional<int> first_selected_row(const tk::Widget& list);
  std::optional<std::string> session_at_row(std::optional<int> row);
  // The row the session commands act on: the first selected one, else the one last
  // right-clicked. Tk's error when the list cannot be read.
  std::optional<int> selected_request_row();
  // The snapshot of the session the context menu acts on, or nothing after telling the
  // user that the session has none (session_store.cc).
  std::optional<SessionArtifacts> selected_snapshot();
  // The entries of the sessions' context menu, in order; one without a command is the
  // separator (sessions_panel.cc).
  struct RequestMenuEntry {
    std::string label;
    std::string command;
    bool needs_snapshot;
  };
  std::vector<RequestMenuEntry> request_menu_entries_;
  void cancel_pending_session_save();
  // The steps of taking a session file's document over (session_file.cc).
  // What could not be taken over, named for the user; empty when everything could.
  std::vector<std::string> restore_session_state(const host::Dict& members);
  // Moves a session file that could not be taken over whole aside and says so in the
  // output pane; `what` says what was wrong with it.
  void report_damaged_session_file(const std::string& path, const std::string& what);
  // What the window found wrong while it opened, in the output pane after what it shows.
  void show_start_up_notice(const std::string& notice);
  // Ends with a note the session whose operation the document says was running; true
  // when there was one.
  bool end_interrupted_session(const host::Dict& members);
  void complete_session_names();
  void fill_request_list();
  void show_restored_session();
  void reopen_editor_file(const std::optional<std::string>& saved_path, std::optional<std::string>& file,
                          const tk::ScrolledText& editor);
  void caption_editor_tabs();
  // A window showing a session's snapshot texts, a tab for each the record holds; `fill`
  // puts one text into its tab's view (snapshot_views.cc).
  void open_snapshot_window(const std::string& title, const SessionArtifacts& artifacts,
                            const std::function<void(const tk::Widget& view, const std::string& label,
                                                     const std::string& snapshot)>& fill);
  // The editor of the notebook's current page; Tk's errors pass (editors.cc).
  const tk::ScrolledText& editor_of_current_page();
  // The text a prompt area holds, without the white space at its end (genai_composer.cc).
  std::string prompt_text_of(const tk::Widget& text);
  // Asks for image files and appends those not in `paths` yet; false when none was chosen.
  bool attach_chosen_images(std::vector<std::string>& paths);
  // Posts a context menu at the click once `prepare` has set its entries; the menu's grab
  // is released however either ends, or the application would ignore all input.
  void popup_context_menu(const tk::Widget& menu, const PointerEvent& event, const std::function<void()>& prepare);
  // The Tcl command of a GenAI menu entry's action, made once and kept across rebuilds of
  // the menu: a rebuild can run inside a command of the menu it replaces (genai_menu.cc).
  std::string genai_menu_command(const std::string& kind, const std::string& key,
                                 const std::function<std::function<void()>()>& make_action);
  std::map<std::pair<std::string, std::string>, std::string> genai_menu_commands_;
  // Settles the model selection against the models a rebuild of the GenAI menu lists.
  void settle_genai_model_selection(const ProviderModels& provider_models);
  void use_genai_model(const std::string& provider_key, const std::string& model_name, bool remember);
  void colour_editing_text(const tk::ScrolledText& text, const platform::Palette& palette);
  void colour_list(const tk::Widget& list, const platform::Palette& palette);
  // Whether a provider and a model are chosen; when not, the user is told so (genai_runs.cc).
  bool genai_model_chosen_or_warn();
  // The Tcl command of the review window's "Apply revisions", made once (revision_review.cc).
  std::string review_apply_command_;
  // The constructor's guarded steps and the settings it applies (shell_window.cc).
  std::optional<std::string> _apply_stored_font_size_and_theme(const host::Value& settings);
  void _apply_stored_genai_selection(const host::Value& settings);
};

}  // namespace zolmo::workbench
