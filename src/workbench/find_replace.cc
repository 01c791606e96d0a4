// The Find and Replace dialog: a modal window over the workbench holding the text to find,
// its replacement and two options, whose commands search and replace in the editor of the
// current page. The current match lives in that editor as its "find_match" tag, so a
// search goes on from it even after the dialog was closed and opened again.
#include <memory>
#include <optional>
#include <utility>

#include "host/text.h"
#include "tk/text_index.h"
#include "workbench/text_search.h"
#include "workbench/vivara.h"

namespace zolmo::workbench {

namespace {

// The match stands out in both themes: dark text on pale yellow, over the tokens' colours.
constexpr const char* kMatchBackground = "#ffe58f";
constexpr const char* kMatchForeground = "#212529";

// One open dialog: its widgets and options, shared by its commands, each of which reads
// the fields and options afresh when it runs.
struct FindReplaceDialog {
  explicit FindReplaceDialog(VIVARA& window)
      : self(window),
        tk(*window.tk),
        fg_var(tk, ""),
        rp_var(tk, ""),
        regex_var(tk, false),
        case_var(tk, false) {}

  VIVARA& self;
  tk::Interp& tk;
  tk::Widget dlg;
  tk::Widget find_entry;
  tk::Widget replace_entry;
  tk::StringVar fg_var;
  tk::StringVar rp_var;
  tk::BooleanVar regex_var;
  tk::BooleanVar case_var;

  std::string entry_text(const tk::Widget& entry) { return tk.call({entry, "get"}); }
  SearchPattern pattern() { return SearchPattern{entry_text(find_entry), regex_var.get(), case_var.get()}; }
  std::string text_of(const tk::ScrolledText& editor) { return tk.call({editor.text, "get", "1.0", "end-1c"}); }
  std::vector<std::string> ranges(const tk::ScrolledText& editor, const char* tag) {
    return tk.call_list({editor.text, "tag", "ranges", tag});
  }
  bool has_focus(const tk::ScrolledText& editor) { return tk.call({"focus"}) == editor.text.path; }
  void show_regex_error() { self.messagebox.showerror("Regex error", "Invalid regular expression"); }

  // The editor's text changed under a command: its status and colours follow. A failure
  // there leaves the change done.
  void report_change(const tk::ScrolledText& editor) {
    try {
      self._on_text_change(editor, &editor == &self.data_text);
    } catch (const std::exception&) {
      // The next edit refreshes them.
    }
  }

  void clear_marks(const tk::ScrolledText& editor) {
    tk.call({editor.text, "tag", "remove", "find_match", "1.0", "end"});
    tk.call({editor.text, "tag", "remove", "sel", "1.0", "end"});
  }

  // Selects and marks one match in the active editor, the caret after it and its start in
  // view; the status bar shows where the caret now stands. The keyboard focus stays where
  // it is.
  void _highlight_match(const std::string& start_idx, const std::string& end_idx) {
    const tk::ScrolledText& editor = self._get_active_editor();
    clear_marks(editor);
    tk.call({editor.text, "tag", "add", "find_match", start_idx, end_idx});
    tk.call({editor.text, "tag", "add", "sel", start_idx, end_idx});
    tk.call({editor.text, "tag", "configure", "find_match", "-background", kMatchBackground, "-foreground",
             kMatchForeground});
    tk.call({editor.text, "tag", "raise", "find_match"});
    tk.call({editor.text, "mark", "set", "insert", end_idx});
    tk.call({editor.text, "see", start_idx});
    self._update_caret_position(editor);
  }

  // Once the dialog has closed, the match no longer shows; it stays in the editor, so that
  // the next dialog's Find Next goes on after it.
  void hide_match() {
    for (const tk::ScrolledText* editor : {&self.model_text, &self.data_text}) {
      if (tk.call({"winfo", "exists", editor->text}) != "1") continue;
      tk.call({editor->text, "tag", "configure", "find_match", "-background", "", "-foreground", ""});
    }
  }

  // Every match of the text, or nothing after telling the user the pattern is invalid.
  std::optional<std::vector<CharRange>> matches_in(const SearchPattern& find, const std::string& text) {
    try {
      return find_all(tk, find, text);
    } catch (const InvalidPattern&) {
      show_regex_error();
      return std::nullopt;
    }
  }

  // From the end of the current match, else the caret of a focused editor, else the start.
  // A literal search wraps around to the start; a regular expression does not.
  tk::Reply _find_next() {
    SearchPattern find = pattern();
    if (find.text.empty()) return tk::Reply::breaks();
    const tk::ScrolledText& editor = self._get_active_editor();
    std::vector<std::string> current = ranges(editor, "find_match");
    std::string start = current.size() >= 2       ? tk.call({editor.text, "index", current[1]})
                        : has_focus(editor)       ? tk.call({editor.text, "index", "insert"})
                                                  : std::string("1.0");
    if (find.regex) {
      std::string text = text_of(editor);
      std::optional<std::vector<CharRange>> matches = matches_in(find, text);
      if (!matches) return tk::Reply::breaks();
      tk::TextIndexer indexer(text);
      std::size_t from = indexer.char_offset(start);
      for (const CharRange& match : *matches) {
        if (match.start < from) continue;
        _highlight_match(indexer.index_of_char(match.start), indexer.index_of_char(match.end));
        break;
      }
      return tk::Reply::breaks();
    }
    auto search = [&](const std::string& from, const std::string& to) {
      tk::Command command{editor.text, "search"};
      if (!find.case_sensitive) command.emplace_back("-nocase");
      command.insert(command.end(), {"--", find.text, from, to});
      return tk.call(command);
    };
    std::string found = search(start, "end");
    if (found.empty()) found = search("1.0", start);
    if (found.empty()) return tk::Reply::breaks();
    // Tk's "chars" step over a character beyond U+FFFF as one, as code points count.
    _highlight_match(found, found + "+" + std::to_string(host::code_point_count(find.text)) + "c");
    return tk::Reply::breaks();
  }

  // The last match that starts before the current match, the selection, the caret of a
  // focused editor or the start; with none, the last match of the text.
  tk::Reply _find_prev() {
    SearchPattern find = pattern();
    if (find.text.empty()) return tk::Reply::breaks();
    const tk::ScrolledText& editor = self._get_active_editor();
    std::vector<std::string> current = ranges(editor, "find_match");
    std::string start = !current.empty()                  ? current[0]
                        : !ranges(editor, "sel").empty()  ? tk.call({editor.text, "index", "sel.first"})
                        : has_focus(editor)               ? tk.call({editor.text, "index", "insert"})
                                                          : std::string("1.0");
    std::string text = text_of(editor);
    tk::TextIndexer indexer(text);
    std::size_t boundary = indexer.char_offset(start);
    std::optional<std::vector<CharRange>> matches = matches_in(find, text);
    if (!matches || matches->empty()) return tk::Reply::breaks();
    const CharRange* chosen = nullptr;
    for (const CharRange& match : *matches) {
      if (match.start >= boundary) break;
      chosen = &match;
    }
    if (!chosen) chosen = &matches->back();
    _highlight_match(indexer.index_of_char(chosen->start), indexer.index_of_char(chosen->end));
    return tk::Reply::breaks();
  }

  std::optional<std::pair<std::string, std::string>> selection(const tk::ScrolledText& editor) {
    try {
      return std::pair{tk.call({editor.text, "index", "sel.first"}), tk.call({editor.text, "index", "sel.last"})};
    } catch (const tk::TkError&) {
      return std::nullopt;
    }
  }

  // Replaces the selection, else the match Find Next selects, else the marked match; a
  // regular expression replaces its first match within that range only.
  void _replace_one() {
    const tk::ScrolledText& editor = self._get_active_editor();
    std::optional<std::pair<std::string, std::string>> target = selection(editor);
    if (!target) {
      _find_next();
      target = selection(editor);
    }
    if (!target) {
      std::vector<std::string> marked = ranges(editor, "find_match");
      if (marked.size() < 2) return;
      target = std::pair{marked[0], marked[1]};
    }
    std::string replacement = entry_text(replace_entry);
    if (regex_var.get()) {
      std::string segment = tk.call({editor.text, "get", target->first, target->second});
      try {
        replacement = substitute(tk, pattern(), segment, replacement, false);
      } catch (const InvalidPattern&) {
        show_regex_error();
        return;
      }
    }
    // Tk runs replaces that follow one another into one step of the editor's history; each
    // Replace is a step of its own, which one undo takes back.
    tk.call({editor.text, "edit", "separator"});
    tk.call({editor.text, "replace", target->first, target->second, replacement});
    clear_marks(editor);
    report_change(editor);
  }

  // Every match replaced, all in one step of the editor's history, which one undo takes
  // back. Undo leaves the caret where the last edit it takes back ended: the first match is
  // an edit of its own, made first, so that the caret comes back to it rather than to the
  // text's end; the stretch from there to the end of the last match is one more edit,
  // which takes no longer to undo for holding thousands of matches.
  void _replace_all() {
    const tk::ScrolledText& editor = self._get_active_editor();
    std::string full = text_of(editor);
    SearchPattern find = pattern();
    if (find.text.empty()) return;
    std::vector<Replacement> edits;
    try {
      edits = replacements(tk, find, full, entry_text(replace_entry));
    } catch (const InvalidPattern&) {
      show_regex_error();
      return;
    }
    if (!edits.empty()) {
      tk::TextIndexer indexer(full);
      // The rest's marks move with the text as the first match is replaced.
      tk.call({editor.text, "mark", "set", kRestStart, indexer.index_of_char(edits.front().range.end)});
      tk.call({editor.text, "mark", "set", kRestEnd, indexer.index_of_char(edits.back().range.end)});
      std::string separators = tk.call({editor.text, "cget", "-autoseparators"});
      tk.call({editor.text, "configure", "-autoseparators", 0});
      tk.call({editor.text, "edit", "separator"});
      tk.call({editor.text, "replace", indexer.index_of_char(edits.front().range.start),
               indexer.index_of_char(edits.front().range.end), edits.front().text});
      if (edits.size() > 1) tk.call({editor.text, "replace", kRestStart, kRestEnd, rest_replaced(full, edits)});
      tk.call({editor.text, "edit", "separator"});
      tk.call({editor.text, "configure", "-autoseparators", separators});
      tk.call({editor.text, "mark", "unset", kRestStart, kRestEnd});
    }
    clear_marks(editor);
    report_change(editor);
  }

  static constexpr const char* kRestStart = "replace_all_rest_start";
  static constexpr const char* kRestEnd = "replace_all_rest_end";

  // The text from the end of the first match to the end of the last, with every match
  // after the first replaced.
  static std::string rest_replaced(std::string_view text, const std::vector<Replacement>& edits) {
    std::size_t byte = 0;
    std::size_t chars = 0;
    // Byte offsets of ever later character offsets, found in one walk over the text.
    auto byte_at = [&](std::size_t char_offset) {
      byte += tk::utf8_offset(text.substr(byte), char_offset - chars);
      chars = char_offset;
      return byte;
    };
    std::string rest;
    std::size_t copied_from = byte_at(edits.front().range.end);
    for (std::size_t i = 1; i < edits.size(); ++i) {
      std::size_t start = byte_at(edits[i].range.start);
      rest.append(text.substr(copied_from, start - copied_from));
      rest += edits[i].text;
      copied_from = byte_at(edits[i].range.end);
    }
    return rest;
  }
};

// The dialog's Tcl commands keep its state alive; when the dialog goes, so do they, once
// the event that destroyed it is over.
class DialogCommands {
 public:
  DialogCommands(tk::Interp& interp, std::shared_ptr<FindReplaceDialog> dialog)
      : interp_(interp), dialog_(std::move(dialog)) {}

  std::string add(std::function<tk::Reply()> action) {
    names_.push_back(interp_.command(
        [dialog = dialog_, action = std::move(action)](const std::vector<std::string>&) { return action(); }));
    return names_.back();
  }

  void bind(const std::string& sequence, std::function<tk::Reply()> action) {
    interp_.call({"bind", dialog_->dlg, sequence, add(std::move(action))});
  }

  void forget_on_destroy() {
    tk::Interp* interp = &interp_;
    std::vector<std::string> variables = {dialog_->fg_var.name(), dialog_->rp_var.name(), dialog_->regex_var.name(),
                                          dialog_->case_var.name()};
    std::string path = dialog_->dlg.path;
    auto names = std::make_shared<std::vector<std::string>>();
    std::string on_destroy = interp_.command([interp, names, variables, path, dialog = dialog_](
                                                 const std::vector<std::string>& args) {
      if (args.empty() || args[0] != path) return tk::Reply{};
      try {
        dialog->hide_match();
      } catch (const tk::TkError&) {
        // The editors are going too.
      }
      interp->after_idle([interp, names, variables] {
        for (const std::string& name : *names) interp->forget_command(name);
        for (const std::string& variable : variables) interp->call({"unset", "-nocomplain", variable});
      });
      return tk::Reply{};
    });
    *names = names_;
    names->push_back(on_destroy);
    interp_.call({"bind", path, "<Destroy>", on_destroy + " %W"});
  }

 private:
  tk::Interp& interp_;
  std::shared_ptr<FindReplaceDialog> dialog_;
  std::vector<std::string> names_;
};

}  // namespace

// `replace` asks for the same dialog: its Replace field is always there.
void VIVARA::_open_find_replace_dialog(bool) {
  if (!_ensure_no_active_operation("Find and Replace")) return;
  auto dialog = std::make_shared<FindReplaceDialog>(*this);
  DialogCommands commands(*tk, dialog);
  tk::Widget& dlg = dialog->dlg;
  dlg = tk::Widget{tk->child_path(tk::Widget{"."}, "findreplace")};
  tk->call({"toplevel", dlg});
  tk->call({"wm", "title", dlg, "Find and Replace"});
  tk->call({"wm", "transient", dlg, "."});
  tk->call({"wm", "resizable", dlg, 0, 0});
  tk->call({"grab", "set", dlg});

  auto dlg_undo = [this] {
    _undo();
    return tk::Reply::breaks();
  };
  auto dlg_redo = [this] {
    _redo();
    return tk::Reply::breaks();
  };
  std::vector<std::string> modifiers = {"Control"};
  if (platform_name == "darwin") modifiers.push_back("Command");
  for (const std::string& modifier : modifiers) {
    commands.bind("<" + modifier + "-z>", dlg_undo);
    commands.bind("<" + modifier + "-Z>", dlg_undo);
    commands.bind("<" + modifier + "-Shift-Z>", dlg_redo);
    commands.bind("<" + modifier + "-y>", dlg_redo);
  }

  auto label = [&](const char* text, int row, const tk::Word& pady) {
    tk::Widget widget{tk->child_path(dlg, "label")};
    tk->call({"ttk::label", widget, "-text", text});
    tk->call({"grid", widget, "-row", row, "-column", 0, "-sticky", "w", "-padx", 6, "-pady", pady});
  };
  auto entry = [&](tk::Widget& widget, const tk::StringVar& variable, int row, const tk::Word& pady) {
    widget = tk::Widget{tk->child_path(dlg, "entry")};
    tk->call({"ttk::entry", widget, "-textvariable", variable, "-width", 40});
    tk->call({"grid", widget, "-row", row, "-column", 1, "-columnspan", 3, "-padx", 6, "-pady", pady});
  };
  auto check = [&](const char* text, const tk::BooleanVar& variable, int column) {
    tk::Widget widget{tk->child_path(dlg, "option")};
    tk->call({"ttk::checkbutton", widget, "-text", text, "-variable", variable});
    tk->call({"grid", widget, "-row", 2, "-column", column, "-sticky", "w", "-padx", 6});
  };
  label("Find:", 0, tk::Word::list({8, 2}));
  entry(dialog->find_entry, dialog->fg_var, 0, tk::Word::list({8, 2}));
  label("Replace:", 1, 2);
  entry(dialog->replace_entry, dialog->rp_var, 1, 2);
  check("Regex", dialog->regex_var, 1);
  check("Case sensitive", dialog->case_var, 2);

  // A key binding stops the key with "break"; a button's command must return normally.
  FindReplaceDialog* state = dialog.get();
  auto find_next = [state] { return state->_find_next(); };
  auto find_prev = [state] { return state->_find_prev(); };
  auto as_button = [](std::function<void()> action) {
    return [action = std::move(action)] {
      action();
      return tk::Reply{};
    };
  };
  tk::Widget buttons{tk->child_path(dlg, "buttons")};
  tk->call({"ttk::frame", buttons});
  tk->call({"grid", buttons, "-row", 3, "-column", 0, "-columnspan", 4, "-pady", 8});
  const std::pair<const char*, std::string> button_commands[] = {
      {"Prev", commands.add(as_button([state] { state->_find_prev(); }))},
      {"Next", commands.add(as_button([state] { state->_find_next(); }))},
      {"Replace", commands.add(as_button([state] { state->_replace_one(); }))},
      {"Replace All", commands.add(as_button([state] { state->_replace_all(); }))},
  };
  int column = 0;
  auto button = [&](const char* text, const tk::Word& command) {
    tk::Widget widget{tk->child_path(buttons, "button")};
    tk->call({"ttk::button", widget, "-text", text, "-command", command});
    tk->call({"grid", widget, "-row", 0, "-column", column++, "-padx", 4});
  };
  for (const auto& [text, command] : button_commands) button(text, command);
  button("Close", tk::Word::list({"destroy", dlg.path}));

  commands.bind("<Return>", find_next);
  commands.bind("<Shift-Return>", find_prev);
  tk->call({"bind", dlg, "<Escape>", tk::Word::list({"destroy", dlg.path})});
  commands.forget_on_destroy();
  tk->call({"focus", dialog->find_entry});
}

}  // namespace zolmo::workbench
