// The Find and Replace dialog, driven through its own widgets: opening and closing, Find
// Next and Find Previous, Replace and Replace All in each mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "window_fixture.h"

namespace zolmo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Range = std::vector<std::string>;  // {start, end}; empty for none

// One open dialog, found through the window's children as a user would see it.
struct Dialog {
  std::string path;
  tk::Widget find;
  tk::Widget replace;
  std::string regex_option;  // the check buttons
  std::string case_option;
  std::vector<std::pair<std::string, std::string>> buttons;  // text, path
};

class FindReplace : public WindowTest {
 protected:
  // The window with its highlighting passes armed far ahead: the tests look at which passes
  // are pending, and a slow machine must not run one first.
  workbench::VIVARA& open_window() {
    constexpr int kNeverDueMs = 10 * 60 * 1000;
    workbench::VIVARA& w = WindowTest::open_window();
    w._highlight_debounce_ms = kNeverDueMs;
    w._highlight_validate_idle_ms = kNeverDueMs;
    return w;
  }
  Dialog open_dialog() {
    window->_open_find_replace_dialog();
    settle();
    Dialog d;
    d.path = toplevel_titled("Find and Replace");
    for (const std::string& child : window->tk->call_list({"winfo", "children", d.path})) {
      std::string kind = call({"winfo", "class", child});
      if (kind == "TEntry") {
        (d.find.present() ? d.replace : d.find) = tk::Widget{child};
      } else if (kind == "TCheckbutton") {
        (call({child, "cget", "-text"}) == "Regex" ? d.regex_option : d.case_option) = child;
      } else if (kind == "TFrame") {
        for (const std::string& button : window->tk->call_list({"winfo", "children", child})) {
          d.buttons.emplace_back(call({button, "cget", "-text"}), button);
        }
      }
    }
    return d;
  }

  void fill(const Dialog& d, const std::string& find, const std::string& replace = "", bool regex = false,
            bool case_sensitive = false) {
    for (auto [entry, text] : {std::pair{&d.find, &find}, std::pair{&d.replace, &replace}}) {
      call({*entry, "delete", 0, "end"});
      call({*entry, "insert", 0, *text});
    }
    call({"set", call({d.regex_option, "cget", "-variable"}), regex ? 1 : 0});
    call({"set", call({d.case_option, "cget", "-variable"}), case_sensitive ? 1 : 0});
  }

  void click(const Dialog& d, const std::string& text) {
    for (const auto& [label, button] : d.buttons) {
      if (label == text) call({button, "invoke"});
    }
    settle();
  }

  // The editor's text, with no match, selection or caret left from an earlier case, and
  // the keyboard focus in the dialog's Find field.
  void start(const Dialog& d, const tk::ScrolledText& editor, const std::string& text) {
    call({editor.text, "delete", "1.0", "end"});
    call({editor.text, "insert", "1.0", text});
    call({editor.text, "mark", "set", "insert", "1.0"});
    call({"focus", "-force", d.find});
    settle();
  }

  std::string text_of(const tk::ScrolledText& editor) { return call({editor.text, "get", "1.0", "end-1c"}); }
  Range ranges(const tk::ScrolledText& editor, const std::string& tag) {
    return window->tk->call_list({editor.text, "tag", "ranges", tag});
  }
  std::string pending_pass(const tk::ScrolledText& editor, const std::string& kind) {
    auto& timers = window->_highlight_after_ids[editor.text.path];
    auto found = timers.find(kind);
    if (found == timers.end()) return "";
    return window->tk->call({"after", "info"}).find(found->second) == std::string::npos ? "" : found->second;
  }
  void forget_passes() {
    for (const tk::ScrolledText* editor : {&window->model_text, &window->data_text}) {
      for (const char* kind : {"fast", "validate"}) window->_cancel_scheduled_highlight(*editor, kind);
    }
  }

  const std::vector<ShownMessage> regex_error = {{"error", "Regex error", "Invalid regular expression"}};
};

TEST_F(FindReplace, OpensEmptyAndModalFromEachEntry) {
  workbench::VIVARA& w = open_window();
  settle_layout();
  std::string edit_menu = call({w.menubar, "entrycget", "Edit", "-menu"});
  std::size_t commands_before = window->tk->call_list({"info", "commands", "::zolmo_callback*"}).size();
  const std::function<void()> openers[] = {
      [&] { call({edit_menu, "invoke", "Find..."}); },
      [&] { call({edit_menu, "invoke", "Replace..."}); },
      [&] { press(w.model_text.text, "<Control-f>"); },
  };
  for (const auto& open : openers) {
    open();
    settle();
    std::string dlg = toplevel_titled("Find and Replace");
    ASSERT_NE(dlg, "");
    std::vector<std::string> children = window->tk->call_list({"winfo", "children", dlg});
    std::vector<std::string> shown;
    for (const std::string& child : children) {
      std::string kind = call({"winfo", "class", child});
      if (kind == "TLabel" || kind == "TCheckbutton") shown.push_back(call({child, "cget", "-text"}));
      if (kind == "TCheckbutton") {
        EXPECT_EQ(call({"set", call({child, "cget", "-variable"})}), "0");
      } else if (kind == "TEntry") {
        EXPECT_EQ(call({child, "get"}), "");
      }
    }
    EXPECT_THAT(shown, ElementsAre("Find:", "Replace:", "Regex", "Case sensitive"));
    std::string focus = call({"focus", "-lastfor", dlg});
    EXPECT_EQ(call({"winfo", "class", focus}), "TEntry");
    EXPECT_THAT(call({"grid", "info", focus}), HasSubstr("-column 1 -row 0 "));
    EXPECT_EQ(call({"wm", "resizable", dlg}), "0 0");
    EXPECT_EQ(call({"wm", "transient", dlg}), ".");
    EXPECT_EQ(call({"grab", "current"}), dlg);
    Dialog d;
    d.path = dlg;
    std::string frame = children.back();
    for (const std::string& button : window->tk->call_list({"winfo", "children", frame})) {
      d.buttons.emplace_back(call({button, "cget", "-text"}), button);
    }
    std::vector<std::string> labels;
    for (const auto& [label, button] : d.buttons) labels.push_back(label);
    EXPECT_THAT(labels, ElementsAre("Prev", "Next", "Replace", "Replace All", "Close"));
    click(d, "Close");
    EXPECT_EQ(toplevel_titled("Find and Replace"), "");
    EXPECT_EQ(call({"grab", "current"}), "");
  }
  // The closed dialogs leave no command behind.
  settle();
  EXPECT_EQ(window->tk->call_list({"info", "commands", "::zolmo_callback*"}).size(), commands_before);

  // The Command forms of the undo and redo keys exist on macOS only.
  Dialog linux_dialog = open_dialog();
  EXPECT_EQ(call({"bind", linux_dialog.path, "<Command-y>"}), "");
  click(linux_dialog, "Close");
  w.platform_name = "darwin";
  Dialog mac_dialog = open_dialog();
  for (const char* key : {"<Command-z>", "<Command-Z>", "<Command-Shift-Z>", "<Command-y>", "<Control-y>"}) {
    EXPECT_NE(call({"bind", mac_dialog.path, key}), "") << key;
  }
}

TEST_F(FindReplace, StaysClosedWhileAnOperationRuns) {
  workbench::VIVARA& w = open_window();
  w._active_operation = std::make_shared<workbench::_ForegroundOperation>();
  w._active_operation->label = "Solve Model";
  press(w.model_text.text, "<Control-f>");
  const std::string message = "Solve Model is already running. Wait for it to finish before starting Find and Replace.";
  EXPECT_EQ(toplevel_titled("Find and Replace"), "");
  EXPECT_THAT(messages, ElementsAre(ShownMessage{"info", "Find and Replace", message}));
  EXPECT_EQ(status(), message);
}

// Walks of Find Next (N) and Find Previous (P), each step with the match it must mark.
TEST_F(FindReplace, FindNextAndPreviousWalkTheMatches) {
  workbench::VIVARA& w = open_window();
  Dialog d = open_dialog();
  struct Step {
    char search;
    Range match;
  };
  struct Case {
    std::string text;
    std::string find;
    bool regex;
    bool case_sensitive;
    std::vector<Step> steps;
  };
  const std::string cats = "cat cat cat";
  const Case cases[] = {
      // Literal searches wrap around both ways.
      {cats, "CAT", false, false,
       {{'N', {"1.0", "1.3"}}, {'N', {"1.4", "1.7"}}, {'N', {"1.8", "1.11"}}, {'N', {"1.0", "1.3"}}}},
      {cats, "cat", false, false,
       {{'P', {"1.8", "1.11"}}, {'P', {"1.4", "1.7"}}, {'P', {"1.0", "1.3"}}, {'P', {"1.8", "1.11"}}}},
      // A regular expression's Find Next stops at the last match.
      {cats, "c.t", true, false, {{'N', {"1.0", "1.3"}}, {'N', {"1.4", "1.7"}}, {'N', {"1.8", "1.11"}},
                                  {'N', {"1.8", "1.11"}}, {'P', {"1.4", "1.7"}}}},
      {"one cat", "cat", false, false, {{'N', {"1.4", "1.7"}}, {'N', {"1.4", "1.7"}}, {'P', {"1.4", "1.7"}}}},
      // Matches never overlap.
      {"aaaa", "aa", false, false, {{'P', {"1.2", "1.4"}}, {'P', {"1.0", "1.2"}}, {'P', {"1.2", "1.4"}}}},
      {"aaaa", "aa", false, false, {{'N', {"1.0", "1.2"}}, {'N', {"1.2", "1.4"}}, {'N', {"1.0", "1.2"}}}},
      // Case, whole words, and special characters taken literally.
      {"Cat cat", "cat", false, true, {{'N', {"1.4", "1.7"}}, {'N', {"1.4", "1.7"}}, {'P', {"1.4", "1.7"}}}},
      {"Cat cat", "cat", true, true, {{'N', {"1.4", "1.7"}}, {'P', {"1.4", "1.7"}}}},
      {"x1 x xx x", R"(\bx\b)", true, false, {{'N', {"1.3", "1.4"}}, {'N', {"1.8", "1.9"}}, {'P', {"1.3", "1.4"}}}},
      {"f(x) -n", "(", false, false, {{'N', {"1.1", "1.2"}}, {'P', {"1.1", "1.2"}}}},
      {"f(x) -n", "-n", false, true, {{'N', {"1.5", "1.7"}}, {'P', {"1.5", "1.7"}}}},
      // Characters of two, three and four UTF-8 bytes before and inside the match.
      {"\U0001F600 \u00e9 Cat", "\u00c9 cAT", false, false, {{'N', {"1.3", "1.8"}}, {'P', {"1.3", "1.8"}}}},
      {"\U0001F600 \u00e9 Cat", "\U0001F600 \u00e9", false, true, {{'N', {"1.0", "1.4"}}, {'P', {"1.0", "1.4"}}}},
      {"\u6771\u4eac\U0001F600cat", "c.t", true, true, {{'N', {"1.4", "1.7"}}, {'P', {"1.4", "1.7"}}}},
      // The text is one string: a match may span lines; anchors are the text's ends.
      {"a\nb", R"(a\sb)", true, true, {{'N', {"1.0", "2.1"}}}},
      {"x\nx", "^x", true, true, {{'N', {"1.0", "1.1"}}, {'N', {"1.0", "1.1"}}}},
      {"x\nx", "x$", true, true, {{'N', {"2.0", "2.1"}}}},
      {"a\nb", "a.b", true, true, {{'N', {}}, {'P', {}}}},
  };
  for (const Case& c : cases) {
    start(d, w.model_text, c.text);
    fill(d, c.find, "", c.regex, c.case_sensitive);
    for (const Step& step : c.steps) {
      click(d, step.search == 'N' ? "Next" : "Prev");
      EXPECT_EQ(ranges(w.model_text, "find_match"), step.match) << c.text << " / " << c.find << " " << step.search;
    }
    Range last = ranges(w.model_text, "find_match");
    EXPECT_EQ(ranges(w.model_text, "sel"), last) << c.text;
    if (!last.empty()) {
      EXPECT_EQ(call({w.model_text.text, "index", "insert"}), last[1]) << c.text;
      // The status bar follows the caret to the match.
      std::string caret = last[1];
      EXPECT_EQ(w.status_caret_var->get(),
                "Ln " + caret.substr(0, caret.find('.')) + ", Col " + caret.substr(caret.find('.') + 1))
          << c.text;
    }
    EXPECT_EQ(text_of(w.model_text), c.text);
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(FindReplace, SearchesGoOnFromTheMatchTheSelectionOrTheCaret) {
  workbench::VIVARA& w = open_window();
  Dialog d = open_dialog();
  const std::string text = "ab ab ab ab";
  // A selection made by hand: Previous looks before it, Next ignores it.
  start(d, w.model_text, text);
  fill(d, "ab");
  call({w.model_text.text, "tag", "add", "sel", "1.6", "1.8"});
  click(d, "Prev");
  EXPECT_EQ(ranges(w.model_text, "find_match"), (Range{"1.3", "1.5"}));
  call({w.model_text.text, "tag", "remove", "find_match", "1.0", "end"});
  call({w.model_text.text, "tag", "add", "sel", "1.6", "1.8"});
  click(d, "Next");
  EXPECT_EQ(ranges(w.model_text, "find_match"), (Range{"1.0", "1.2"}));
  // The caret of the focused editor.
  call({w.model_text.text, "tag", "remove", "find_match", "1.0", "end"});
  call({w.model_text.text, "mark", "set", "insert", "1.4"});
  call({"focus", "-force", w.model_text.text});
  settle();
  click(d, "Next");
  EXPECT_EQ(ranges(w.model_text, "find_match"), (Range{"1.6", "1.8"}));
  // An edit that removes the match: the next search starts afresh.
  call({w.model_text.text, "delete", "1.6", "1.8"});
  call({"focus", "-force", d.find});
  settle();
  click(d, "Next");
  EXPECT_EQ(ranges(w.model_text, "find_match"), (Range{"1.0", "1.2"}));

  // The match shows as dark text on pale yellow, over the colours of the tokens, in
  // both themes.
  for (const char* theme : {"darkly", "flatly"}) {
    w.set_theme(theme);
    click(d, "Prev");
    click(d, "Next");
    EXPECT_EQ(call({w.model_text.text, "tag", "cget", "find_match", "-background"}), "#ffe58f") << theme;
    EXPECT_EQ(call({w.model_text.text, "tag", "cget", "find_match", "-foreground"}), "#212529") << theme;
    EXPECT_EQ(window->tk->call_list({w.model_text.text, "tag", "names", "1.0"}).back(), "find_match") << theme;
  }

  // Closed (here by Escape), the dialog leaves the match unmarked but remembered: a new
  // dialog starts empty and goes on after it.
  press(d.find, "<Escape>");
  EXPECT_EQ(toplevel_titled("Find and Replace"), "");
  EXPECT_EQ(call({w.model_text.text, "tag", "cget", "find_match", "-background"}), "");
  EXPECT_EQ(call({w.model_text.text, "tag", "cget", "find_match", "-foreground"}), "");
  Dialog again = open_dialog();
  EXPECT_EQ(call({again.find, "get"}), "");
  EXPECT_EQ(ranges(w.model_text, "find_match"), (Range{"1.0", "1.2"}));
  fill(again, "ab");
  click(again, "Next");
  EXPECT_EQ(ranges(w.model_text, "find_match"), (Range{"1.3", "1.5"}));
  EXPECT_EQ(call({w.model_text.text, "tag", "cget", "find_match", "-background"}), "#ffe58f");

  // Enter runs Find Next wherever the focus is in the dialog, Shift+Enter Find Previous.
  press(again.replace, "<Return>");
  EXPECT_EQ(ranges(w.model_text, "find_match"), (Range{"1.7", "1.9"}));
  press(again.find, "<Shift-Return>");
  EXPECT_EQ(ranges(w.model_text, "find_match"), (Range{"1.3", "1.5"}));
  EXPECT_EQ(text_of(w.model_text), "ab ab  ab");

  // An empty match marks nothing and only moves the caret; an empty Find field does
  // nothing at all.
  start(again, w.model_text, "abc");
  fill(again, "x*", "", true);
  click(again, "Next");
  EXPECT_EQ(ranges(w.model_text, "find_match"), Range{});
  EXPECT_EQ(ranges(w.model_text, "sel"), Range{});
  call({w.model_text.text, "tag", "add", "find_match", "1.1", "1.2"});
  fill(again, "");
  click(again, "Next");
  click(again, "Prev");
  EXPECT_EQ(ranges(w.model_text, "find_match"), (Range{"1.1", "1.2"}));

  // The data page: the data editor is searched, the model editor's mark stays.
  call({w.editor_notebook, "select", w.data_frame});
  start(again, w.data_text, "n = 3;");
  fill(again, "3");
  click(again, "Next");
  EXPECT_EQ(ranges(w.data_text, "find_match"), (Range{"1.4", "1.5"}));
  EXPECT_EQ(ranges(w.model_text, "find_match"), (Range{"1.1", "1.2"}));

  // A pattern the engine refuses: the error box, and nothing changes.
  fill(again, "(", "", true);
  click(again, "Next");
  click(again, "Prev");
  EXPECT_EQ(messages, std::vector<ShownMessage>(2, regex_error[0]));
  EXPECT_EQ(ranges(w.data_text, "find_match"), (Range{"1.4", "1.5"}));
}

TEST_F(FindReplace, ReplaceAllInEachMode) {
  workbench::VIVARA& w = open_window();
  Dialog d = open_dialog();
  struct Case {
    std::string text;
    std::string find;
    std::string replace;
    bool regex;
    bool case_sensitive;
    std::string result;  // the text itself when the pattern is refused
    bool refused = false;
  };
  const Case cases[] = {
      {"word Word WORD", "word", "x", false, false, "x x x"},
      {"word Word WORD", "word", "x", false, true, "x Word WORD"},
      {"word Word WORD", "word", "x", true, false, "x x x"},
      {"word Word WORD", "word", "x", true, true, "x Word WORD"},
      {"a.b axb A.B", "a.b", "X", false, true, "X axb A.B"},
      {"a.b axb A.B", "a.b", "X", false, false, "X axb X"},
      {"ab", "a", R"(\1\n&)", false, true, R"(\1\n&b)"},
      {"ab", "a", R"(\1\n&)", false, false, R"(\1\n&b)"},
      {"ab AB", "(a)(b)", R"(\2\1)", true, false, "ba BA"},
      {"ab AB", "(a)(b)", R"(\3)", true, false, "ab AB", true},
      {"f(x)", "(", "[", true, true, "f(x)", true},
      {"f(x)", "(", "[", false, true, "f[x)"},
      {"aaaa\naaa", "aa", "b", false, true, "bb\nba"},
      {"aba", "a", "aa", false, true, "aabaa"},
      {"a1b22", R"(\d+)", "", true, true, "ab"},
      {"x\nx", "^x", "y", true, true, "y\nx"},
      {"a\nb", "a.b", "X", true, true, "a\nb"},
      {"left-right", R"((\w+)-(\w+))", R"(\2-\1)", true, true, "right-left"},
      // Characters of two, three and four UTF-8 bytes between the matches.
      {"\u00e9 x\u6771 \u00e9 \U0001F600 \u00e9\n\u00e9", "\u00e9", "e", false, true, "e x\u6771 e \U0001F600 e\ne"},
      {"\U0001F600a1 \u6771a22", R"(a(\d+))", R"(<\1>)", true, true, "\U0001F600<1> \u6771<22>"},
  };
  for (const Case& c : cases) {
    messages.clear();
    start(d, w.model_text, c.text);
    fill(d, c.find, c.replace, c.regex, c.case_sensitive);
    call({w.model_text.text, "tag", "add", "find_match", "1.0", "1.1"});
    forget_passes();
    click(d, "Replace All");
    EXPECT_EQ(text_of(w.model_text), c.result) << c.text << " / " << c.find << " -> " << c.replace;
    if (c.refused) {
      EXPECT_EQ(messages, regex_error) << c.find << " -> " << c.replace;
      EXPECT_EQ(ranges(w.model_text, "find_match"), (Range{"1.0", "1.1"}));
      EXPECT_EQ(pending_pass(w.model_text, "validate"), "");
    } else {
      EXPECT_TRUE(messages.empty()) << c.find;
      EXPECT_EQ(ranges(w.model_text, "find_match"), Range{});
      EXPECT_NE(pending_pass(w.model_text, "validate"), "") << c.find;
    }
  }

  // One undo takes the whole replacement back, and leaves the caret at the first match,
  // not at the end of the text; one redo does it all again.
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += i == 3 || i == 150 ? "x = a;\n" : "y = 1;\n";
  start(d, w.model_text, lines);
  fill(d, "a", "bb");
  click(d, "Replace All");
  EXPECT_EQ(text_of(w.model_text).find(" a;"), std::string::npos);
  w._undo();
  EXPECT_EQ(text_of(w.model_text), lines);
  EXPECT_EQ(call({w.model_text.text, "index", "insert"}), "4.5");
  w._redo();
  EXPECT_EQ(text_of(w.model_text).find(" a;"), std::string::npos);
  w._undo();
  EXPECT_EQ(text_of(w.model_text), lines);

  // An empty Find field changes nothing and reports nothing.
  call({w.model_text.text, "tag", "add", "sel", "1.0", "1.1"});
  forget_passes();
  fill(d, "", "x");
  click(d, "Replace All");
  EXPECT_EQ(ranges(w.model_text, "sel"), (Range{"1.0", "1.1"}));
  EXPECT_EQ(pending_pass(w.model_text, "validate"), "");

  // The data page: the data editor, reported as data.
  call({w.editor_notebook, "select", w.data_frame});
  start(d, w.data_text, "n = 1; m = 1;");
  fill(d, "1", "2");
  click(d, "Replace All");
  EXPECT_EQ(text_of(w.data_text), "n = 2; m = 2;");
  EXPECT_NE(pending_pass(w.data_text, "fast"), "");

  // Locked editors keep their text; the marks still go and the change is still reported.
  w._set_editors_locked(true);
  call({w.data_text.text, "tag", "add", "find_match", "1.0", "1.1"});
  forget_passes();
  click(d, "Replace All");
  EXPECT_EQ(text_of(w.data_text), "n = 2; m = 2;");
  EXPECT_EQ(ranges(w.data_text, "find_match"), Range{});
  EXPECT_NE(pending_pass(w.data_text, "fast"), "");
}

TEST_F(FindReplace, ReplaceReplacesTheCurrentMatch) {
  workbench::VIVARA& w = open_window();
  Dialog d = open_dialog();
  struct Case {
    std::string text;
    Range selected;  // by hand; none: Replace finds the match itself
    std::string find;
    std::string replace;
    bool regex;
    bool case_sensitive;
    std::string result;
  };
  const Case cases[] = {
      // The selection is replaced whatever it holds.
      {"foo", {"1.0", "1.3"}, "bar", "baz", false, false, "baz"},
      {"ab12cd34", {"1.0", "1.8"}, R"(\d+)", "#", true, false, "ab#cd34"},
      {"left-right", {"1.0", "1.10"}, R"((\w+)-(\w+))", R"(\2-\1)", true, false, "right-left"},
      {"x", {"1.0", "1.1"}, "x", R"(\1)", false, false, R"(\1)"},
      {"xyz", {"1.0", "1.3"}, R"(\d)", "#", true, false, "xyz"},
      {"ABC", {"1.0", "1.3"}, "abc", "x", true, false, "x"},
      {"ABC", {"1.0", "1.3"}, "abc", "x", true, true, "ABC"},
      {"xy", {"1.0", "1.2"}, "", ">", true, false, ">xy"},
      {"x y", {"1.0", "1.1"}, "x", "", false, false, " y"},
      // Nothing selected: Find Next selects the match, which is replaced at once.
      {"a b a", {}, "a", "c", false, false, "c b a"},
      // The pattern applies to the selected text alone, where a look-ahead fails.
      {"ab", {}, "a(?=b)", "x", true, false, "ab"},
  };
  for (const Case& c : cases) {
    start(d, w.model_text, c.text);
    fill(d, c.find, c.replace, c.regex, c.case_sensitive);
    if (!c.selected.empty()) {
      call({w.model_text.text, "tag", "add", "sel", c.selected[0], c.selected[1]});
    }
    forget_passes();
    click(d, "Replace");
    EXPECT_EQ(text_of(w.model_text), c.result) << c.text << " / " << c.find << " -> " << c.replace;
    EXPECT_EQ(ranges(w.model_text, "sel"), Range{}) << c.text;
    EXPECT_EQ(ranges(w.model_text, "find_match"), Range{}) << c.text;
    EXPECT_NE(pending_pass(w.model_text, "validate"), "") << c.text;
  }
  EXPECT_TRUE(messages.empty());

  // Each Replace is a step of the editor's history of its own: undo takes them back one
  // at a time, newest first.
  start(d, w.model_text, "a a a");
  call({w.model_text.text, "edit", "reset"});
  fill(d, "a", "b");
  click(d, "Replace");
  click(d, "Replace");
  EXPECT_EQ(text_of(w.model_text), "b b a");
  for (const char* undone : {"b a a", "a a a"}) {
    w._undo();
    EXPECT_EQ(text_of(w.model_text), undone);
  }

  // Nothing selected, the Find field emptied: the marked match is replaced.
  start(d, w.model_text, "one two");
  call({w.model_text.text, "tag", "add", "find_match", "1.4", "1.7"});
  fill(d, "", "2");
  click(d, "Replace");
  EXPECT_EQ(text_of(w.model_text), "one 2");
  // Nothing selected, nothing marked, nothing found: nothing happens.
  forget_passes();
  click(d, "Replace");
  EXPECT_EQ(text_of(w.model_text), "one 2");
  EXPECT_EQ(pending_pass(w.model_text, "validate"), "");

  // A refused pattern or template: the error box, and the text, selection and mark stay.
  for (const auto& [find, replace] : {std::pair{"(", "x"}, std::pair{"(a)", R"(\3)"}}) {
    messages.clear();
    start(d, w.model_text, "abc");
    call({w.model_text.text, "tag", "add", "sel", "1.0", "1.1"});
    call({w.model_text.text, "tag", "add", "find_match", "1.0", "1.1"});
    fill(d, find, replace, true);
    click(d, "Replace");
    EXPECT_EQ(messages, regex_error) << find;
    EXPECT_EQ(text_of(w.model_text), "abc");
    EXPECT_EQ(ranges(w.model_text, "sel"), (Range{"1.0", "1.1"}));
    EXPECT_EQ(ranges(w.model_text, "find_match"), (Range{"1.0", "1.1"}));
  }
}

}  // namespace
}  // namespace zolmo::testing
