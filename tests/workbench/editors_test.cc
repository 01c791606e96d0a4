// The model and data editors: the notebook, the active editor, select all, undo and redo,
// locking, the highlighting passes and their schedule, and the caret and syntax status.
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "window_fixture.h"

namespace zolmo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// One range a tag is expected to cover exactly.
struct Tagged {
  std::string tag;
  std::string start;
  std::string end;
};

class Editors : public WindowTest {
 protected:
  void set_text(const tk::ScrolledText& editor, const std::string& text) {
    call({editor.text, "delete", "1.0", "end"});
    call({editor.text, "insert", "1.0", text});
  }
  std::string text_of(const tk::ScrolledText& editor) { return call({editor.text, "get", "1.0", "end-1c"}); }
  std::vector<std::string> ranges(const tk::ScrolledText& editor, const std::string& tag) {
    return window->tk->call_list({editor.text, "tag", "ranges", tag});
  }
  void show_page(const tk::Widget& page) {
    call({window->editor_notebook, "select", page});
    settle();
  }
  // The timer of a scheduled pass, "" when none is recorded.
  std::string timer(const tk::ScrolledText& editor, const std::string& kind) {
    auto editor_timers = window->_highlight_after_ids.find(editor.text.path);
    if (editor_timers == window->_highlight_after_ids.end()) return "";
    auto found = editor_timers->second.find(kind);
    return found == editor_timers->second.end() ? "" : found->second;
  }
  bool pending(const std::string& timer_id) {
    return !timer_id.empty() && window->tk->call({"after", "info"}).find(timer_id) != std::string::npos;
  }
  // Types a change into the editor (a key release after the text is set, on the editor's
  // page) and waits for the editor's checking pass to have run.
  void type_and_wait(const tk::ScrolledText& editor, const std::string& text) {
    show_page(&editor == &window->model_text ? window->model_frame : window->data_frame);
    set_text(editor, text);
    std::string before = timer(editor, "validate");
    press(editor.text, "<KeyRelease>");
    std::string checking = timer(editor, "validate");
    ASSERT_NE(checking, before);
    ASSERT_TRUE(run_until([&] { return !pending(checking); }));
  }
  void expect_tagged(const tk::ScrolledText& editor, const std::vector<Tagged>& expected, const std::string& text) {
    for (const Tagged& t : expected) {
      EXPECT_EQ(window->tk->call_list({editor.text, "tag", "nextrange", t.tag, t.start}),
                (std::vector<std::string>{t.start, t.end}))
          << t.tag << " at " << t.start << " in: " << text;
    }
  }
};

TEST_F(Editors, TheNotebookHoldsTheModelThenTheData) {
  write_settings(R"({"font-size": 14})");
  workbench::VIVARA& w = open_window();
  EXPECT_EQ(window->tk->call_list({w.editor_notebook, "tabs"}),
            (std::vector<std::string>{w.model_frame.path, w.data_frame.path}));
  EXPECT_EQ(call({w.editor_notebook, "tab", 0, "-text"}), "Model");
  EXPECT_EQ(call({w.editor_notebook, "tab", 1, "-text"}), "Data");
  EXPECT_EQ(call({w.editor_notebook, "select"}), w.model_frame.path);
  for (const tk::ScrolledText* editor : {&w.model_text, &w.data_text}) {
    EXPECT_EQ(text_of(*editor), "");
    EXPECT_EQ(call({editor->text, "cget", "-wrap"}), "none");
    EXPECT_EQ(call({editor->text, "cget", "-undo"}), "1");
    EXPECT_EQ(window->tk->call_list({editor->text, "cget", "-font"}),
              (std::vector<std::string>{w.editor_font_family, "14"}));
  }
}

TEST_F(Editors, TheActiveEditorFollowsThePageOrTheFocus) {
  workbench::VIVARA& w = open_window();
  // No focus anywhere: the page in front.
  EXPECT_EQ(call({"focus"}), "");
  EXPECT_EQ(&w._get_active_text_widget(), &w.model_text);
  // The data page in front and the focus in the Find and Replace dialog.
  show_page(w.data_frame);
  w._open_find_replace_dialog();
  settle();
  std::string dialog = toplevel_titled("Find and Replace");
  call({"focus", "-force", call({"focus", "-lastfor", dialog})});
  settle();
  ASSERT_THAT(call({"focus"}), StartsWith(dialog));
  EXPECT_EQ(&w._get_active_text_widget(), &w.data_text);
  EXPECT_EQ(&w._get_active_editor(), &w.data_text);
  // The focus in the model editor decides for undo and redo, the page for the dialog's
  // commands; a notebook that cannot answer leaves the model editor to the dialog.
  call({"destroy", dialog});
  call({"focus", "-force", w.data_text.text});
  settle();
  EXPECT_EQ(&w._get_active_text_widget(), &w.data_text);
  tk::Widget notebook = w.editor_notebook;
  w.editor_notebook = tk::Widget{".gone"};
  EXPECT_EQ(&w._get_active_editor(), &w.model_text);
  EXPECT_EQ(&w._get_active_text_widget(), &w.data_text);
  call({"focus", "-force", "."});
  settle();
  EXPECT_THROW(w._get_active_text_widget(), tk::TkError);
  EXPECT_THROW(w.on_tab_changed(), tk::TkError);
  w.editor_notebook = notebook;
}

// A page change checks the editor shown at once: its fault is marked and reported without
// waiting for a scheduled pass.
TEST_F(Editors, ShowingAPageChecksItsEditorAtOnce) {
  workbench::VIVARA& w = open_window();
  set_text(w.data_text, "n = 3;\nm = ;\n");
  show_page(w.data_frame);
  EXPECT_EQ(call({"focus"}), w.data_text.text.path);
  EXPECT_EQ(ranges(w.data_text, "ERROR"), (std::vector<std::string>{"2.0", "2.5"}));
  EXPECT_THAT(w.status_syntax_var->get(), StartsWith("Parser Error on line 2: "));
  EXPECT_EQ(text_of(w.data_text), "n = 3;\nm = ;\n");
  show_page(w.model_frame);
  EXPECT_EQ(call({"focus"}), w.model_text.text.path);
  EXPECT_EQ(w.status_syntax_var->get(), "Syntax OK");
}

TEST_F(Editors, SelectAllSelectsFromTheStart) {
  workbench::VIVARA& w = open_window();
  std::string lines;
  for (int i = 1; i <= 200; ++i) lines += "int n" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  set_text(w.model_text, lines);
  call({w.model_text.text, "mark", "set", "insert", "end"});
  call({w.model_text.text, "see", "end"});
  call({w.data_text.text, "insert", "1.0", "x = 1;"});
  call({w.data_text.text, "mark", "set", "insert", "1.3"});
  press(w.model_text.text, "<Control-a>");
  EXPECT_EQ(ranges(w.model_text, "sel"), (std::vector<std::string>{"1.0", "202.0"}));
  EXPECT_EQ(call({w.model_text.text, "index", "insert"}), "1.0");
  EXPECT_EQ(window->tk->call_list({w.model_text.text, "yview"}).front(), "0.0");
  EXPECT_EQ(text_of(w.model_text), lines);  // the text widget's own Control-a did not run
  EXPECT_TRUE(w._select_all_data().stop);
  EXPECT_EQ(call({w.model_text.text, "index", "insert"}), "1.0");
  EXPECT_EQ(call({w.data_text.text, "index", "insert"}), "1.0");
}

// Undo and redo act on the editor that has the focus, else on the page in front, and
// report the change even when there was nothing to undo.
TEST_F(Editors, UndoAndRedoReportTheChange) {
  workbench::VIVARA& w = open_window();
  w._undo();  // an empty history
  EXPECT_TRUE(pending(timer(w.model_text, "validate")));
  EXPECT_EQ(timer(w.model_text, "fast"), "");
  EXPECT_TRUE(messages.empty());

  show_page(w.data_frame);
  for (const char* typed : {"a", "b"}) {
    call({w.data_text.text, "insert", "end", typed});
    call({w.data_text.text, "edit", "separator"});
  }
  w._open_find_replace_dialog();
  std::string dialog = toplevel_titled("Find and Replace");
  settle();
  tk::Widget find_field{call({"focus", "-lastfor", dialog})};
  ASSERT_EQ(call({"winfo", "class", find_field}), "TEntry");
  const std::pair<const char*, const char*> keys[] = {
      {"<Control-z>", "a"}, {"<Control-y>", "ab"}, {"<Control-z>", "a"}, {"<Control-Shift-Z>", "ab"}};
  for (auto [key, text] : keys) {
    press(find_field, key);
    EXPECT_EQ(text_of(w.data_text), text) << key;
  }
  // Control with an upper-case Z (Caps Lock) undoes too; a generated key cannot carry the
  // lock, so the binding is looked at.
  EXPECT_NE(call({"bind", dialog, "<Control-Z>"}), "");
  EXPECT_TRUE(pending(timer(w.data_text, "fast")));
  EXPECT_EQ(text_of(w.model_text), "");
  call({"destroy", dialog});
}

TEST_F(Editors, LockedEditorsTakeNoEdits) {
  workbench::VIVARA& w = open_window();
  set_text(w.model_text, "int n = 3;");
  w._set_editors_locked(true);
  w._set_editors_locked(true);
  for (const tk::ScrolledText* editor : {&w.model_text, &w.data_text}) {
    EXPECT_EQ(call({editor->text, "cget", "-state"}), "disabled");
  }
  press(w.model_text.text, "<KeyPress-x>");
  EXPECT_EQ(text_of(w.model_text), "int n = 3;");
  press(w.model_text.text, "<Control-a>");  // a selection is no edit
  EXPECT_EQ(ranges(w.model_text, "sel"), (std::vector<std::string>{"1.0", "2.0"}));

  w._set_editors_locked(false);
  call({w.model_text.text, "tag", "remove", "sel", "1.0", "end"});
  call({w.model_text.text, "mark", "set", "insert", "end"});
  press(w.model_text.text, "<KeyPress-x>");
  EXPECT_EQ(text_of(w.model_text), "int n = 3;x");
}

// Colours of typed text: a table of snippets with the ranges each tag must cover, in Tk's
// indices, so that characters of two, three and four UTF-8 bytes prove the conversion.
TEST_F(Editors, TypedTextGetsItsColours) {
  workbench::VIVARA& w = open_window();
  w._highlight_debounce_ms = 1;  // the schedule itself is tested below
  w._highlight_validate_idle_ms = 1;
  struct Case {
    bool data;
    std::string text;
    std::vector<Tagged> tagged;
    std::vector<std::string> untagged;  // tags with no range at all
  };
  const Case cases[] = {
      {false,
       "dvar float+ x[1..3];",
       {{"DVAR", "1.0", "1.4"}, {"FLOAT_POS", "1.5", "1.11"}, {"NAME", "1.12", "1.13"}, {"NUMBER", "1.14", "1.15"},
        {"DOTDOT", "1.15", "1.17"}, {"NUMBER", "1.17", "1.18"}},
       {"FLOAT", "UMINUS"}},
      {false,
       "// Z\u00fcrich \u6771\u4eac\nint n = -3;",
       {{"COMMENT", "1.0", "1.12"}, {"INT", "2.0", "2.3"}, {"NAME", "2.4", "2.5"}, {"UMINUS", "2.8", "2.9"},
        {"NUMBER", "2.9", "2.10"}},
       {"ERROR"}},
      {false,
       "/* \U0001F600 */ maximize x - y;",
       {{"COMMENT", "1.0", "1.8"}, {"MAXIMIZE", "1.9", "1.17"}, {"NAME", "1.18", "1.19"}, {"NAME", "1.22", "1.23"}},
       {"UMINUS"}},
      {false,
       "string s = \"\u00e9\";\nsubject to {\n  c: x <= 3;\n}",
       {{"STRING", "1.0", "1.6"}, {"STRING_LITERAL", "1.11", "1.14"}, {"SUBJECT_TO", "2.0", "2.10"},
        {"LE", "3.7", "3.9"}},
       {}},
      {true,
       "param n = 3; // set true",
       {{"PARAM", "1.0", "1.5"}, {"NUMBER", "1.10", "1.11"}, {"SET", "1.16", "1.19"}, {"BOOLEAN", "1.20", "1.24"}},
       {"NAME"}},
      {true,
       "x1 = 1.2.3; subset = false; Param myparam param_x = 3.14;",
       {{"NUMBER", "1.1", "1.2"}, {"NUMBER", "1.5", "1.8"}, {"NUMBER", "1.9", "1.10"}, {"BOOLEAN", "1.21", "1.26"},
        {"NUMBER", "1.52", "1.56"}},
       {"SET", "PARAM"}},
      {true,
       "\U0001F600 = \u0663; e = 1e3; d = -5.;",
       {{"NUMBER", "1.5", "1.6"}, {"NUMBER", "1.12", "1.13"}, {"NUMBER", "1.14", "1.15"}, {"NUMBER", "1.22", "1.23"}},
       {}},
  };
  for (const Case& c : cases) {
    const tk::ScrolledText& editor = c.data ? w.data_text : w.model_text;
    type_and_wait(editor, c.text);
    expect_tagged(editor, c.tagged, c.text);
    for (const std::string& tag : c.untagged) EXPECT_EQ(ranges(editor, tag), std::vector<std::string>{}) << tag;
  }
  // Digits inside a quoted string of the data are part of a name, not a number.
  type_and_wait(w.data_text, "s = {\"P1\", \"x\\\"2\"}; n = 3;");
  EXPECT_EQ(ranges(w.data_text, "NUMBER"), (std::vector<std::string>{"1.24", "1.25"}));
}

// The window's shortcuts act in every editor in place of the text classes' own bindings,
// which would insert a tab (Ctrl+I), open a line (Ctrl+O), delete to the line's end
// (Ctrl+K), paste (Ctrl+Y) or move the caret: no key changes the text it is pressed in.
TEST_F(Editors, ShortcutsLeaveTheTextTheyArePressedInAsItWas) {
  workbench::VIVARA& w = open_window();
  w.solver_child_program = (folder / "no-such-program").string();  // a solve ends at once
  call({"clipboard", "clear"});
  call({"clipboard", "append", "PASTED"});
  std::size_t dialogs_before = 0;
  std::size_t messages_before = 0;
  std::size_t sessions_before = 0;
  // A solve opens a session of its own (and ends at once here, its child missing).
  auto solved = [&] { return w._output_session_ids.size() > sessions_before && !w._active_operation; };
  struct Key {
    const char* sequence;
    std::function<bool()> acted;
  };
  const Key keys[] = {
      {"<Control-s>", [&] { return dialogs.size() > dialogs_before && dialogs.back().kind == "save"; }},
      {"<Control-o>", [&] { return dialogs.size() > dialogs_before && dialogs.back().kind == "open"; }},
      {"<Control-n>", [&] { return messages.size() > messages_before && messages.back().kind == "yesnocancel"; }},
      {"<Control-r>", solved},
      {"<Control-g>", [&] { return w.genai_panel_mode_var.get() == "generate" && call({"focus"}) == w.genai_prompt_text.text.path; }},
      {"<Control-i>", [&] { return w.genai_panel_mode_var.get() == "ask" && call({"focus"}) == w.genai_prompt_text.text.path; }},
      {"<Control-e>", solved},
      {"<Control-f>", [&] { return !toplevel_titled("Find and Replace").empty(); }},
      {"<Control-k>", [] { return true; }},
      {"<Control-y>", [] { return true; }},
  };
  const std::string text = "first line\nsecond line";
  for (const tk::ScrolledText* editor : {&w.model_text, &w.data_text, &w.genai_prompt_text}) {
    for (const Key& key : keys) {
      w.model_file.reset();
      w.data_file.reset();
      w.genai_panel_mode_var.set(std::string(key.sequence) == "<Control-g>" ? "ask" : "generate");
      w.status_var->set("");
      for (const tk::ScrolledText* each : {&w.model_text, &w.data_text, &w.genai_prompt_text}) set_text(*each, text);
      show_page(editor == &w.data_text ? w.data_frame : w.model_frame);
      call({editor->text, "mark", "set", "insert", "1.4"});
      dialogs_before = dialogs.size();
      messages_before = messages.size();
      sessions_before = w._output_session_ids.size();
      press(editor->text, key.sequence);
      EXPECT_TRUE(key.acted()) << key.sequence << " in " << editor->text.path;
      for (const tk::ScrolledText* each : {&w.model_text, &w.data_text, &w.genai_prompt_text}) {
        EXPECT_EQ(text_of(*each), text) << key.sequence << " in " << editor->text.path;
      }
      EXPECT_EQ(call({editor->text, "index", "insert"}), "1.4") << key.sequence << " in " << editor->text.path;
      if (std::string dialog = toplevel_titled("Find and Replace"); !dialog.empty()) call({"destroy", dialog});
    }
  }
}

// While a modal dialog holds the grab, the shortcuts rest; Escape closes the dialog.
TEST_F(Editors, ShortcutsRestWhileADialogIsOpen) {
  workbench::VIVARA& w = open_window();
  set_text(w.model_text, "first line");
  w._open_find_replace_dialog();
  settle();
  std::string dialog = toplevel_titled("Find and Replace");
  tk::Widget find_field{call({"focus", "-lastfor", dialog})};
  std::size_t sessions = w._output_sessions.size();
  for (const char* key : {"<Control-r>", "<Control-n>", "<Control-e>", "<Control-f>", "<Control-s>"}) {
    press(find_field, key);
    EXPECT_EQ(w._output_sessions.size(), sessions) << key;
    EXPECT_FALSE(w._active_operation) << key;
    EXPECT_TRUE(messages.empty()) << key;
    EXPECT_TRUE(dialogs.empty()) << key;
  }
  EXPECT_EQ(text_of(w.model_text), "first line");
  press(find_field, "<Escape>");
  EXPECT_EQ(toplevel_titled("Find and Replace"), "");
}

TEST_F(Editors, ACheckMarksTheFirstFaultAndTheStatusNamesIt) {
  workbench::VIVARA& w = open_window();
  w._highlight_validate_idle_ms = 1;
  // A parser fault: the line is marked, the tokens keep their colours, and the status bar
  // shows the message without its hint, wherever the caret stands.
  type_and_wait(w.model_text, "int n = 3;\nint m = ;\n");
  EXPECT_EQ(ranges(w.model_text, "ERROR"), (std::vector<std::string>{"2.0", "2.9"}));
  expect_tagged(w.model_text, {{"INT", "1.0", "1.3"}, {"INT", "2.0", "2.3"}}, "parser fault");
  std::string recorded = w._last_syntax_error_by_widget.at(w.model_text.text.path).value();
  EXPECT_THAT(recorded, StartsWith("Parser Error on line 2: Syntax error at or near token"));
  EXPECT_THAT(recorded, HasSubstr(" Hint:"));
  EXPECT_EQ(w._last_syntax_error, recorded);
  EXPECT_EQ(w.status_syntax_var->get(), recorded.substr(0, recorded.find(" Hint:")));

  // A lexer fault: no colours at all, and no parse.
  type_and_wait(w.model_text, "int n = 3;\nfloat f @ 2;");
  EXPECT_EQ(ranges(w.model_text, "ERROR"), (std::vector<std::string>{"2.0", "2.12"}));
  EXPECT_EQ(ranges(w.model_text, "INT"), std::vector<std::string>{});
  EXPECT_EQ(w.status_syntax_var->get(), "Lexer Error on line 2: Illegal character '@'");

  type_and_wait(w.model_text, "int n = 3;");
  EXPECT_EQ(ranges(w.model_text, "ERROR"), std::vector<std::string>{});
  EXPECT_EQ(w._last_syntax_error_by_widget.at(w.model_text.text.path), std::nullopt);
  EXPECT_EQ(w.status_syntax_var->get(), "Syntax OK");

  // A model pass without the check changes nothing; a quick data pass drops the data
  // editor's mark and message until the next check finds the fault again.
  set_text(w.model_text, "int n = ;");
  w.highlight(w.model_text, false, true);
  w.highlight(w.model_text, false, false);
  EXPECT_EQ(ranges(w.model_text, "ERROR"), (std::vector<std::string>{"1.0", "1.9"}));
  set_text(w.data_text, "n = ;");
  w.highlight(w.data_text, true);
  EXPECT_EQ(ranges(w.data_text, "ERROR"), (std::vector<std::string>{"1.0", "1.5"}));
  w.highlight(w.data_text, true, false);
  EXPECT_EQ(ranges(w.data_text, "ERROR"), std::vector<std::string>{});
  EXPECT_EQ(w._last_syntax_error_by_widget.at(w.data_text.text.path), std::nullopt);
  EXPECT_EQ(w._last_syntax_error, std::nullopt);
  EXPECT_THAT(w._last_syntax_error_by_widget.at(w.model_text.text.path).value(), StartsWith("Parser Error on line 1"));
}

// A long text is coloured in slices: the lines in view at once, the rest when the event
// loop is idle. No slice cuts a range, an edit drops what is left, and a pass after an
// edit repaints only the lines that changed.
TEST_F(Editors, ALongTextIsColouredInSlicesFromTheView) {
  workbench::VIVARA& w = open_window();
  settle_layout();
  std::string text;
  for (int i = 1; i <= 1500; ++i) {
    if (i == 600) {
      text += "/* a comment\n";
    } else if (i == 800) {
      text += "   ends here */\n";
    } else {
      text += "int a" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    }
  }
  set_text(w.model_text, text);
  call({w.model_text.text, "see", "1200.0"});
  settle();
  auto coloured = [&](int line) {
    return window->tk->call_list({w.model_text.text, "tag", "nextrange", "INT", std::to_string(line) + ".0",
                                  std::to_string(line) + ".end"}) != std::vector<std::string>{};
  };
  w.highlight(w.model_text);
  EXPECT_TRUE(coloured(1200));
  EXPECT_FALSE(coloured(1));
  EXPECT_FALSE(w._colouring_after_ids.empty());
  settle();
  EXPECT_TRUE(w._colouring_after_ids.empty());
  EXPECT_EQ(ranges(w.model_text, "INT").size(), 2u * 1299);
  EXPECT_EQ(ranges(w.model_text, "COMMENT"), (std::vector<std::string>{"600.0", "800.15"}));

  // A pass repaints only the lines whose text or colours changed: the others keep the tags
  // Tk moved along with their text (a tag taken off one of them behind the pass's back
  // stays off), however far the lines moved.
  call({w.model_text.text, "tag", "remove", "INT", "1200.0", "1201.0"});
  call({w.model_text.text, "insert", "1.0", "int first = 0;\n"});
  w.highlight(w.model_text);
  EXPECT_TRUE(w._colouring_after_ids.empty());
  EXPECT_TRUE(coloured(1));
  EXPECT_FALSE(coloured(1201));
  EXPECT_EQ(ranges(w.model_text, "INT").size(), 2u * 1299);
  EXPECT_EQ(ranges(w.model_text, "COMMENT"), (std::vector<std::string>{"601.0", "801.15"}));

  // A text the editor takes whole is painted anew; a change before the idle slices run
  // drops them, and the next pass paints what is left.
  w.load_editor_text(w.model_text, text);
  call({w.model_text.text, "see", "1200.0"});
  settle();
  w.highlight(w.model_text);
  EXPECT_FALSE(w._colouring_after_ids.empty());
  w._on_text_change(w.model_text, false);
  EXPECT_TRUE(w._colouring_after_ids.empty());
  EXPECT_FALSE(coloured(2));
  w.highlight(w.model_text);
  settle();
  EXPECT_EQ(ranges(w.model_text, "INT").size(), 2u * 1299);
}

// A long text is read a slice at a time and worked out on a thread of its own: the pass
// returns at once, the window answers meanwhile, and the fault's mark, the status and the
// colours come when the pass is done. A change meanwhile makes the pass give way, and a
// pass asked for meanwhile runs after it.
TEST_F(Editors, ALongTextIsCheckedOnAThreadOfItsOwn) {
  workbench::VIVARA& w = open_window();
  settle_layout();
  auto model_with_fault_at = [](int fault) {
    std::string text;
    for (int i = 1; i <= 6000; ++i) text += i == fault ? "int broken = ;\n" : "int a" + std::to_string(i) + " = 1;\n";
    return text;
  };
  const workbench::VIVARA::EditorColouring& state = w._editor_colouring[w.model_text.text.path];
  auto pass_done = [&] { return !state.pass_running && w._colouring_after_ids.empty(); };
  set_text(w.model_text, model_with_fault_at(5000));
  w.highlight(w.model_text);
  EXPECT_TRUE(state.pass_running);
  EXPECT_EQ(ranges(w.model_text, "ERROR"), std::vector<std::string>{});
  ASSERT_TRUE(run_until(pass_done));
  EXPECT_EQ(ranges(w.model_text, "ERROR"), (std::vector<std::string>{"5000.0", "5000.14"}));
  EXPECT_EQ(ranges(w.model_text, "INT").size(), 2u * 6000);
  EXPECT_THAT(w.status_syntax_var->get(), StartsWith("Parser Error on line 5000: "));

  // A line typed at the top while the pass works: the pass's finding no longer fits the
  // text and gives way; the change's own pass marks the fault where it now is.
  w.highlight(w.model_text);
  call({w.model_text.text, "insert", "1.0", "\n"});
  w._on_text_change(w.model_text, false);
  ASSERT_TRUE(run_until(pass_done));
  EXPECT_EQ(ranges(w.model_text, "ERROR"), (std::vector<std::string>{"5001.0", "5001.14"}));

  // The fault mended while a pass works, and a pass asked for then: it runs once the
  // first is done, on the text as it is.
  w.highlight(w.model_text);
  set_text(w.model_text, model_with_fault_at(0));
  w._on_text_change(w.model_text, false);
  w.highlight(w.model_text);
  ASSERT_TRUE(run_until(pass_done));
  EXPECT_EQ(ranges(w.model_text, "ERROR"), std::vector<std::string>{});
  EXPECT_EQ(w.status_syntax_var->get(), "Syntax OK");
}

// A data line of thousands of values, as programs write them, is coloured up to a column
// only: Tk's text widget slows with the square of the ranges on one line. Lines below it
// keep their colours.
TEST_F(Editors, ALongLineIsColouredUpToAColumn) {
  workbench::VIVARA& w = open_window();
  std::string values;
  for (int i = 1; i <= 5000; ++i) values += (i > 1 ? ", " : "") + std::to_string(i);
  set_text(w.data_text, "v = [" + values + "];\nn = 5;\n");
  w.highlight(w.data_text, true);
  settle();
  const std::vector<std::string> numbers = ranges(w.data_text, "NUMBER");
  ASSERT_FALSE(numbers.empty());
  for (std::size_t i = 0; i < numbers.size(); i += 2) {
    const std::string& start = numbers[i];
    if (start.starts_with("1.")) {
      EXPECT_LT(std::stoul(start.substr(2)), 1000u) << start;
    }
  }
  EXPECT_EQ(numbers.back(), "2.5") << "the next line keeps its colours";
}

// The syntax field names an error wherever the caret stands: the error line under the
// caret, else the first one; the recorded message only when it names that line.
TEST_F(Editors, TheStatusNamesTheErrorUnderTheCaretOrTheFirstOne) {
  workbench::VIVARA& w = open_window();
  std::string lines;
  for (int i = 1; i <= 12; ++i) lines += "line" + std::to_string(i) + "\n";
  set_text(w.model_text, lines);
  struct Case {
    std::vector<std::pair<std::string, std::string>> errors;
    std::optional<std::string> message;
    std::string caret;
    std::string caret_text;
    std::string syntax_text;
  };
  const Case cases[] = {
      {{}, std::nullopt, "3.4", "Ln 3, Col 4", "Syntax OK"},
      {{{"7.0", "7.end"}}, "Parser Error on line 7: bad Hint: fix it", "7.2", "Ln 7, Col 2", "Parser Error on line 7: bad"},
      {{{"7.0", "7.end"}}, "Parser Error on line 7: bad Hint: fix it", "2.0", "Ln 2, Col 0", "Parser Error on line 7: bad"},
      {{{"7.0", "7.end"}}, std::nullopt, "2.0", "Ln 2, Col 0", "Syntax Error on line 7"},
      {{{"7.0", "7.end"}}, "Lexer Error on line 4: x", "7.0", "Ln 7, Col 0", "Syntax Error on line 7"},
      {{{"3.0", "3.end"}, {"9.0", "9.end"}}, "Lexer Error on line 3: x", "9.1", "Ln 9, Col 1", "Syntax Error on line 9"},
      {{{"3.0", "3.end"}, {"9.0", "9.end"}}, "Lexer Error on line 3: x", "5.1", "Ln 5, Col 1", "Lexer Error on line 3: x"},
      {{{"4.0", "6.2"}}, "Lexer Error on line 5: x", "5.0", "Ln 5, Col 0", "Lexer Error on line 5: x"},
      {{}, "Lexer Error on line 12: x", "1.0", "Ln 1, Col 0", "Syntax OK"},  // a message, no marked line
      {{{"1.0", "1.end"}}, "Lexer Error on line 12: x", "1.0", "Ln 1, Col 0", "Lexer Error on line 12: x"},
  };
  for (const Case& c : cases) {
    call({w.model_text.text, "tag", "remove", "ERROR", "1.0", "end"});
    for (const auto& [start, end] : c.errors) call({w.model_text.text, "tag", "add", "ERROR", start, end});
    w._last_syntax_error_by_widget[w.model_text.text.path] = c.message;
    call({w.model_text.text, "mark", "set", "insert", c.caret});
    w._update_caret_position(w.model_text);
    EXPECT_EQ(w.status_caret_var->get(), c.caret_text) << c.caret;
    EXPECT_EQ(w.status_syntax_var->get(), c.syntax_text) << c.caret << " " << c.message.value_or("<none>");
  }
  // The data editor's message never shows for the model editor.
  w._last_syntax_error_by_widget[w.model_text.text.path] = std::nullopt;
  w._last_syntax_error_by_widget[w.data_text.text.path] = "Parser Error on line 1: data";
  w._update_caret_position(w.model_text);
  EXPECT_EQ(w.status_syntax_var->get(), "Syntax Error on line 1");

  // An editor that is gone, and a widget that is no text (Tk's error), read as fresh.
  w.status_caret_var->set("Ln 9, Col 9");
  w._update_caret_position(tk::ScrolledText{{}, tk::Widget{".gone"}, {}, {}});
  EXPECT_EQ(w.status_caret_var->get(), "Ln 1, Col 0");
  EXPECT_EQ(w.status_syntax_var->get(), "Syntax OK");
  w.status_caret_var->set("Ln 9, Col 9");
  w._update_caret_position(tk::ScrolledText{{}, w.editor_notebook, {}, {}});
  EXPECT_EQ(w.status_caret_var->get(), "Ln 1, Col 0");
  EXPECT_EQ(w.status_syntax_var->get(), "Syntax OK");
  EXPECT_EQ(status(), "Ready");
}

// Each change re-arms the editor's passes; the data editor has a quick pass and a checking
// pass, the model editor only the checking one, and the two editors' passes are
// independent. Delays are set so that Tk's timer order alone decides what has run.
TEST_F(Editors, PassesWaitForAPauseInTyping) {
  workbench::VIVARA& w = open_window();
  settle();  // the start-up's own page-change pass
  w._highlight_debounce_ms = 0;
  w._highlight_validate_idle_ms = 60 * 60 * 1000;  // never reached by the test
  set_text(w.data_text, "n = 7 7;");
  w.highlight(w.data_text, true);
  ASSERT_EQ(ranges(w.data_text, "ERROR"), (std::vector<std::string>{"1.0", "1.8"}));
  w._on_text_change(w.data_text, true);
  std::string quick = timer(w.data_text, "fast");
  std::string checking = timer(w.data_text, "validate");
  EXPECT_TRUE(pending(quick) && pending(checking));
  w._on_text_change(w.data_text, true);  // a second change cancels and re-arms both
  EXPECT_FALSE(pending(quick) || pending(checking));
  quick = timer(w.data_text, "fast");
  checking = timer(w.data_text, "validate");
  EXPECT_TRUE(pending(quick) && pending(checking));

  set_text(w.model_text, "int n = 3;");
  w._on_text_change(w.model_text, false);
  EXPECT_EQ(timer(w.model_text, "fast"), "");
  EXPECT_TRUE(pending(timer(w.model_text, "validate")));
  w.status_caret_var->set("unchanged");
  ASSERT_TRUE(run_until([&] { return !pending(quick); }));
  // The quick pass coloured the data text without checking it, and left the status of the
  // model page in front alone; the checking passes still wait.
  EXPECT_EQ(ranges(w.data_text, "ERROR"), std::vector<std::string>{});
  EXPECT_EQ(ranges(w.data_text, "NUMBER"), (std::vector<std::string>{"1.4", "1.5", "1.6", "1.7"}));
  EXPECT_EQ(w.status_caret_var->get(), "unchanged");
  EXPECT_TRUE(pending(checking));
  EXPECT_EQ(ranges(w.model_text, "INT"), std::vector<std::string>{});

  // Re-arming after a pass has run cancels its spent timer without harm.
  w._on_text_change(w.data_text, true);
  EXPECT_NE(timer(w.data_text, "fast"), quick);

  // Closing: a change still refreshes the caret but arms nothing, and a pass already armed
  // does nothing when it fires.
  show_page(w.data_frame);
  call({w.data_text.text, "tag", "remove", "NUMBER", "1.0", "end"});
  w._on_text_change(w.data_text, true);
  quick = timer(w.data_text, "fast");
  w._shutting_down = true;
  call({w.data_text.text, "mark", "set", "insert", "1.2"});
  w._on_text_change(w.data_text, true);
  EXPECT_EQ(w.status_caret_var->get(), "Ln 1, Col 2");
  EXPECT_EQ(timer(w.data_text, "fast"), quick);
  ASSERT_TRUE(run_until([&] { return !pending(quick); }));
  EXPECT_EQ(ranges(w.data_text, "NUMBER"), std::vector<std::string>{});
  // A pass for an editor that is gone does nothing.
  w._shutting_down = false;
  w._run_scheduled_highlight(tk::ScrolledText{{}, tk::Widget{".gone"}, {}, {}}, true, true);
}

// A highlighted model with a fault and a match found by Find and Replace, in both themes,
// for people to look at: with the dialog open, and after it has closed.
TEST_F(Editors, Screenshots) {
  workbench::VIVARA& w = open_window();
  std::ifstream in(std::string(ZOLMO_SOURCE_DIR) + "/examples/production_planning.mod");
  std::stringstream model;
  model << in.rdbuf();
  std::string text = model.str();
  text.replace(text.find("int nbPeriods = ...;"), 20, "// P\u00e9riodes d\u2019\u00e9t\u00e9 (\u03a9 \u2264 12)\nint nbPeriods = ..;");
  set_text(w.model_text, text);
  call({w.model_text.text, "mark", "set", "insert", "5.17"});
  w.on_tab_changed();
  settle_layout();
  std::filesystem::create_directories(ZOLMO_SCREENSHOT_DIR);
  for (const char* theme : {"flatly", "darkly"}) {
    w.set_theme(theme);
    call({w.model_text.text, "mark", "set", "insert", "1.0"});
    // The Find and Replace dialog over it, with a search and its options filled in.
    w._open_find_replace_dialog();
    settle();
    std::string dialog = toplevel_titled("Find and Replace");
    std::vector<std::string> entries;
    for (const std::string& child : window->tk->call_list({"winfo", "children", dialog})) {
      std::string kind = call({"winfo", "class", child});
      if (kind == "TEntry") entries.push_back(child);
      if (kind == "TCheckbutton" && call({child, "cget", "-text"}) == "Regex") call({child, "invoke"});
    }
    call({entries.at(0), "insert", 0, R"(\bnbPeriods\b)"});
    call({entries.at(1), "insert", 0, "periods"});
    press(tk::Widget{entries.at(0)}, "<Return>");
    ASSERT_FALSE(ranges(w.model_text, "find_match").empty());
    call({"wm", "geometry", dialog, "+620+470"});  // clear of the match, for the window's picture
    settle_layout();
    std::string path = std::string(ZOLMO_SCREENSHOT_DIR) + "/editors-" + theme + ".png";
    display().save_png(display().find_window("Telvra"), path);
    EXPECT_GT(std::filesystem::file_size(path), 10000u);
    std::string dialog_path = std::string(ZOLMO_SCREENSHOT_DIR) + "/find-replace-" + theme + ".png";
    display().save_png(display().find_window("Find and Replace"), dialog_path);
    press(tk::Widget{entries.at(0)}, "<Escape>");
    settle_layout();
    path = std::string(ZOLMO_SCREENSHOT_DIR) + "/editors-find-closed-" + theme + ".png";
    display().save_png(display().find_window("Telvra"), path);
    EXPECT_GT(std::filesystem::file_size(path), 10000u);
  }
}

}  // namespace
}  // namespace zolmo::testing
