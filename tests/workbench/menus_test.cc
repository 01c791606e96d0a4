// The menu bar (every entry present and wired), the Solve/Stop entry, accelerator texts,
// and the shortcuts delivered as real key events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "window_fixture.h"

namespace zolmo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Tk takes the label as an entry index and matches it against the entries' labels from the top;
// the result is the widget path of the menu that cascade opens. Passing that path back in as
// `menu` goes one level deeper, as with bar, "Settings", "Font Size". An entry that is not a
// cascade has no -menu option, so asking for one is a Tcl error.
std::string submenu(workbench::VIVARA& w, const std::string& menu, const std::string& label) {
  return w.tk->call({menu, "entrycget", label, "-menu"});
}

std::string help_menu(workbench::VIVARA& w) { return submenu(w, w.menubar.path, "Help"); }

class Menus : public WindowTest {};

// Each string holds an entry's type, its label and, in brackets, its accelerator; a separator has
// only its type. ElementsAre fixes the order and the number of entries as well, so an entry added
// to or moved in one of these menus has to be changed here too.
TEST_F(Menus, HoldEveryEntryWithItsAccelerator) {
  workbench::VIVARA& w = open_window();
  const std::string bar = w.menubar.path;
  EXPECT_THAT(menu_entries(bar), ElementsAre("cascade File", "cascade Edit", "cascade Solve", "cascade GenAI",
                                           "cascade Settings", "cascade Help"));
  EXPECT_THAT(menu_entries(submenu(w, bar, "File")),
              ElementsAre("command New Model [Ctrl+N]", "command New Session", "separator", "command Open Model...",
                          "command Open Data...", "separator", "command Save [Ctrl+S]", "command Save As...",
                          "command Export model...", "separator", "command Exit"));
  EXPECT_THAT(menu_entries(submenu(w, bar, "Edit")),
              ElementsAre("command Undo [Ctrl+Z]", "command Redo [Shift+Ctrl+Z]", "separator",
                          "command Find... [Ctrl+F]", "command Replace..."));
  // The cascade must open the very widget the window keeps in run_menu: the Solve/Stop switch
  // relabels its entry through that member, and on another menu the change would not show in the
  // bar.
  EXPECT_EQ(submenu(w, bar, "Solve"), w.run_menu.path);
  EXPECT_THAT(menu_entries(w.run_menu.path), ElementsAre("command Solve Model [Ctrl+R]", "cascade Solver"));
  EXPECT_THAT(menu_entries(submenu(w, w.run_menu.path, "Solver")),
              ElementsAre("radiobutton Gurobi", "radiobutton Scipy (HiGHS)"));
  EXPECT_EQ(submenu(w, bar, "GenAI"), w.genai_menu.path);
  // A freshly opened window has only a disabled placeholder here, which cannot be chosen.
  EXPECT_THAT(menu_entries(w.genai_menu.path), ElementsAre("command Loading models..."));
  EXPECT_EQ(call({w.genai_menu, "entrycget", 0, "-state"}), "disabled");
  std::string settings = submenu(w, bar, "Settings");
  EXPECT_THAT(menu_entries(settings), ElementsAre("cascade Font Size", "cascade Theme"));
  EXPECT_THAT(menu_entries(submenu(w, settings, "Font Size")),
              ElementsAre("radiobutton Small (10)", "radiobutton Medium (12)", "radiobutton Large (14)",
                          "radiobutton Extra Large (16)"));
  EXPECT_THAT(menu_entries(submenu(w, settings, "Theme")),
              ElementsAre("radiobutton Light (Flatly)", "radiobutton Dark (Darkly)"));
  EXPECT_THAT(menu_entries(submenu(w, bar, "Help")),
              ElementsAre("command User Guide", "command Examples", "command GitHub", "separator", "command About"));
  // No menu but the bar itself has a tear-off entry.
  for (const std::string& menu : {submenu(w, bar, "File"), w.run_menu.path, w.genai_menu.path, settings}) {
    // A tear-off entry would take index 0 and push the others down by one, while these tests
    // address the first real entry of the solve and GenAI menus as 0.
    EXPECT_EQ(call({menu, "cget", "-tearoff"}), "0");
  }
}

// Invoking each command entry reaches its window operation.
TEST_F(Menus, EveryCommandEntryIsWired) {
  workbench::VIVARA& w = open_window();
  const std::string bar = w.menubar.path;
  // The file commands reach their dialogs and questions (cancelled here) and their effects.
  std::string file = submenu(w, bar, "File");
  call({file, "invoke", "New Session"});
  EXPECT_THAT(messages, ElementsAre(ShownMessage{"yesno", "New Session",
                                                 "Are you sure you want to proceed? This will clear the current "
                                                 "editors and session history."}));
  messages.clear();
  // The fixture records each dialog in the order it was asked for, so the joined kinds check order
  // and kind at once. Save asks for a name just as Save As does: both open dialogs were cancelled,
  // so no file has been chosen.
  for (const char* entry : {"Open Model...", "Open Data...", "Save", "Save As..."}) call({file, "invoke", entry});
  ASSERT_EQ(dialogs.size(), 4u);
  EXPECT_EQ(dialogs[0].kind + dialogs[1].kind + dialogs[2].kind + dialogs[3].kind, "openopensavesave");
  call({file, "invoke", "New Model"});
  EXPECT_EQ(status(), "New model created. Ready.");
  // New Model has left the editor empty, so the export stops at a warning. As messages was cleared
  // before the file dialogs, the single expected message also shows that New Model asked nothing
  // about an unchanged editor.
  call({file, "invoke", "Export model..."});
  EXPECT_THAT(messages, ElementsAre(ShownMessage{"warning", "Export model", "Model editor is empty."}));
  messages.clear();

  std::string edit = submenu(w, bar, "Edit");
  // One step there and back: "x" is undone to "" and redone to "x". The redone text stays in the
  // editor on purpose, because Exit below needs an unsaved change to ask about.
  call({w.model_text.text, "insert", "end", "x"});
  call({edit, "invoke", "Undo"});
  EXPECT_EQ(call({w.model_text.text, "get", "1.0", "end-1c"}), "");
  call({edit, "invoke", "Redo"});
  EXPECT_EQ(call({w.model_text.text, "get", "1.0", "end-1c"}), "x");
  for (const char* entry : {"Find...", "Replace..."}) {
    call({edit, "invoke", entry});
    std::string dialog = toplevel_titled("Find and Replace");
    ASSERT_NE(dialog, "") << entry;
    // Both entries open a dialog with the same title. If the one from Find... stayed open, the
    // lookup after Replace... would find it and pass even when that entry did nothing.
    call({"destroy", dialog});
  }

  std::string help = submenu(w, bar, "Help");
  for (const char* link : {"User Guide", "Examples", "GitHub"}) call({help, "invoke", link});
  ASSERT_EQ(opened_urls.size(), 3u);
  EXPECT_THAT(opened_urls[0], HasSubstr("grammar"));
  EXPECT_THAT(opened_urls[1], HasSubstr("examples"));
  EXPECT_EQ(opened_urls[2], "https://github.com/zolmo-project/zolmo");
  call({help, "invoke", "About"});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, "About Telvra");
  EXPECT_THAT(messages[0].message, HasSubstr("Version 0.1.0"));
  EXPECT_THAT(messages[0].message, HasSubstr("\u00a9 2025 The Zolmo developers"));

  // Invoking the radiobutton sets the variable and runs its command: the solver variable holds the
  // short key "scipy", the status bar the display name. Going back to Gurobi shows that the status
  // text follows each change.
  call({submenu(w, w.run_menu.path, "Solver"), "invoke", "Scipy (HiGHS)"});
  EXPECT_EQ(w.solver.get(), "scipy");
  EXPECT_EQ(w.status_solver_var->get(), "Solver: SciPy");
  call({submenu(w, w.run_menu.path, "Solver"), "invoke", "Gurobi"});
  EXPECT_EQ(w.status_solver_var->get(), "Solver: Gurobi");

  three_way_answers = {false};  // the "x" typed above is discarded
  call({submenu(w, bar, "File"), "invoke", "Exit"});
  // The About message is still the first in the list, hence back(). The answer false means "No":
  // the window goes on closing without saving, and the settings read below were written on the way
  // out.
  EXPECT_EQ(messages.back().kind, "yesnocancel");
  EXPECT_TRUE(w._shutting_down);
  EXPECT_THAT(read_settings().value(), HasSubstr("\"theme\": \"flatly\""));
}

TEST_F(Menus, HelpLinkFailuresNameTheErrorKind) {
  workbench::VIVARA& w = open_window();
  // The replaced opener throws, and _open_url has to turn that into an error box. The box gives
  // the URL and the bare class name, neither the namespace nor the exception's own text with its
  // errno.
  w.open_browser = [](const std::string&) { throw host::FileNotFoundError("[Errno 2] No such file: 'xdg-open'"); };
  w._open_url("https://example.org/guide");
  EXPECT_THAT(messages, ElementsAre(ShownMessage{"error", "Open URL",
                                                 "Failed to open URL:\nhttps://example.org/guide\n\nFileNotFoundError"}));
}

// The About box as Tk shows it: the real message box, answered by pressing its button.
TEST_F(Menus, TheAboutBoxIsARealMessageBox) {
  workbench::VIVARA& w = open_window();
  w.messagebox = tk_message_boxes;
  std::string shown;
  const std::string box = ".__tk__messagebox";
  // The box is modal: invoking About returns only after a button is pressed, so the answer must be
  // scheduled beforehand and runs from the box's own event loop. Until the OK button is mapped,
  // the function schedules itself again every 10 ms; it is a std::function because a lambda cannot
  // name itself. Title and text are read before the press, since the press destroys the box.
  std::function<void()> answer = [&] {
    if (call({"winfo", "exists", box + ".ok"}) == "1" && call({"winfo", "ismapped", box + ".ok"}) == "1") {
      shown = call({"wm", "title", box}) + "|" + call({box + ".msg", "cget", "-text"});
      call({box + ".ok", "invoke"});
    } else {
      w.tk->after(10, answer);
    }
  };
  w.tk->after(10, answer);
  call({help_menu(w), "invoke", "About"});
  EXPECT_EQ(shown, "About Telvra|Telvra\nThe Zolmo modelling workbench\n\nVersion 0.1.0\n\n\u00a9 2025 The Zolmo developers");
}

TEST_F(Menus, TheSolveEntrySwitchesBetweenSolveAndStop) {
  workbench::VIVARA& w = open_window();
  EXPECT_EQ(w._find_run_stop_menu_index(), 0);
  w._set_run_menu_running(true);
  // The repeated call must still find the entry, now labelled "Stop Model", and leave it as it is.
  w._set_run_menu_running(true);
  EXPECT_EQ(call({w.run_menu, "entrycget", 0, "-label"}), "Stop Model");
  EXPECT_EQ(call({w.run_menu, "entrycget", 0, "-accelerator"}), "");
  call({w.run_menu, "invoke", 0});  // a stop with nothing running puts the entry back
  EXPECT_EQ(call({w.run_menu, "entrycget", 0, "-label"}), "Solve Model");
  EXPECT_EQ(w._find_run_stop_menu_index(), 0);

  // An entry added above is passed over; the entry is found by its label.
  call({w.run_menu, "insert", 0, "separator"});
  call({w.run_menu, "insert", 0, "command", "-label", "Solve model"});  // another case: no match
  w._set_run_menu_running(false);
  // Both insertions went in at 0, so the order is now "Solve model", separator, "Solve Model": the
  // exact, case-sensitive label is at index 2.
  EXPECT_EQ(w._find_run_stop_menu_index(), 2);
  EXPECT_EQ(call({w.run_menu, "entrycget", 2, "-label"}), "Solve Model");
  EXPECT_EQ(call({w.run_menu, "entrycget", 2, "-accelerator"}), "Ctrl+R");
  // The platform is read on each call, so setting the entry again is enough to change its
  // accelerator.
  w.platform_name = "darwin";
  w._set_run_menu_running(false);
  EXPECT_EQ(call({w.run_menu, "entrycget", 2, "-accelerator"}), "Cmd+R");

  w.run_menu = tk::Widget{};  // as before the menus are built
  EXPECT_EQ(w._find_run_stop_menu_index(), std::nullopt);
  // With no menu there is no index to work on; the call must return without an error, which would
  // fail the test.
  w._set_run_menu_running(true);
}

TEST_F(Menus, AcceleratorTextsFollowThePlatform) {
  workbench::VIVARA& w = open_window();
  // The platform must equal "darwin" exactly, so "Darwin" gets Ctrl. The key is appended as given:
  // "r" stays lower case, and an empty key leaves "Ctrl+".
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"linux", "R", "Ctrl+R"}, {"darwin", "R", "Cmd+R"}, {"Darwin", "R", "Ctrl+R"},
      {"win32", "R", "Ctrl+R"}, {"linux", "r", "Ctrl+r"}, {"linux", "", "Ctrl+"},
      {"darwin", "F5", "Cmd+F5"},
  };
  for (auto [platform, key, text] : cases) {
    w.platform_name = platform;
    EXPECT_EQ(w._accel(key), text);
  }
}

class Shortcuts : public WindowTest {};

// Each key press travels through Tk's event system from the focused editor to the
// application-wide binding, which runs its command.
TEST_F(Shortcuts, ReachTheirCommandsFromAnyWidget) {
  workbench::VIVARA& w = open_window();
  const std::pair<const char*, const char*> cases[] = {
      {"<Control-n>", "New model created. Ready."},
      {"<Control-s>", "Ready"},  // the save dialog, cancelled
      {"<Control-r>", "Solving model..."},
      {"<Control-e>", "Solving model..."},
  };
  // The status bar's text after the key, and every text it was given meanwhile: a solve the
  // key starts may have ended, and shown its verdict, by the time the key press is handled.
  const std::string& status_name = w.status_message_var->name();
  // The trace appends every value written to the variable to a global Tcl list. Tcl passes three
  // arguments to a trace command, which `args` takes up, and the names need their leading ::
  // because apply runs in a scope of its own.
  call({"trace", "add", "variable", status_name, "write",
        "apply {args {lappend ::shortcut_statuses [set ::" + status_name + "]}}"});
  for (const tk::Widget* focus : {&w.model_text.text, &w.output_text.text, &w.request_listbox}) {
    for (auto [sequence, expected] : cases) {
      // Blanking the status keeps the "Solving model..." of <Control-r> from passing for that of
      // <Control-e>. The list is emptied afterwards, so that it starts without the blank write.
      w.status_var->set("");
      call({"set", "::shortcut_statuses", ""});
      press(*focus, sequence);
      std::vector<std::string> shown = window->tk->call_list({"set", "::shortcut_statuses"});
      shown.push_back(status());
      EXPECT_THAT(shown, ::testing::Contains(expected)) << sequence;
      w.stop_model();  // the solve the key started ends before the next key
    }
  }
  // One save dialog for each of the three focused widgets; no other key opened one.
  EXPECT_EQ(dialogs.size(), 3u);
}

TEST_F(Shortcuts, OpenTheAssistantPanelInEitherMode) {
  workbench::VIVARA& w = open_window();
  settle();
  // Hidden first, so the key has to show the panel and not merely switch its mode. <Control-g>
  // below then meets an open panel and has to change it from "ask" to "generate".
  w._set_genai_panel_visible(false);
  press(w.model_text.text, "<Control-i>");
  EXPECT_TRUE(w._genai_panel_visible);
  EXPECT_EQ(w.genai_panel_mode_var.get(), "ask");
  EXPECT_EQ(w.genai_prompt_title_var.get(), "Ask about the current model and data");
  EXPECT_EQ(w.genai_submit_label_var.get(), "Ask");
  EXPECT_EQ(call({"focus"}), w.genai_prompt_text.text.path);
  EXPECT_EQ(call({"winfo", "manager", w.genai_attach_output_check}), "grid");
  press(w.model_text.text, "<Control-g>");
  EXPECT_EQ(w.genai_panel_mode_var.get(), "generate");
  EXPECT_EQ(w.genai_submit_label_var.get(), "Generate");
  // An empty manager means the check button is no longer laid out: attaching the output is offered
  // only in "ask" mode.
  EXPECT_EQ(call({"winfo", "manager", w.genai_attach_output_check}), "");
}

TEST_F(Shortcuts, SolveDoesNothingWhileTheSolverChildRuns) {
  workbench::VIVARA& w = open_window();
  auto child = std::make_shared<FakeSolverProcess>();
  // The fake stands in for a running child. While it is alive the key is ignored silently, without
  // a message box; a recorded process alone does not block the key, it must also be alive.
  w._solver_process = child;
  w.status_var->set("Solving model...");
  press(w.model_text.text, "<Control-r>");
  EXPECT_EQ(status(), "Solving model...");
  EXPECT_TRUE(messages.empty());
  child->alive = false;  // ended but still recorded: the key goes through
  press(w.model_text.text, "<Control-r>");
  EXPECT_EQ(status(), "Solving model...");
  w.stop_model();
}

// Undo and redo are bound on each editor and stop the key there: the text widget's own
// undo does not act on the same key press, so one press takes one step.
TEST_F(Shortcuts, UndoAndRedoBelongToTheEditors) {
  workbench::VIVARA& w = open_window();
  for (const tk::ScrolledText* editor : {&w.model_text, &w.data_text}) {
    // An editor on an unselected tab is not mapped and could not take the key press, so its tab is
    // brought forward first.
    call({w.editor_notebook, "select", editor == &w.model_text ? w.model_frame : w.data_frame});
    for (const char* typed : {"x", "y"}) {
      call({editor->text, "insert", "end", typed});
      // The separator ends an undo step after each letter. Without it both inserts could form one
      // step, and a single undo would take "xy" to "" instead of "x".
      call({editor->text, "edit", "separator"});
    }
    press(editor->text, "<Control-z>");
    EXPECT_EQ(call({editor->text, "get", "1.0", "end-1c"}), "x");
    // Tk tells the keysyms Z and z apart, so each form needs its own binding. Each round goes from
    // "x" to "" by undo and back to "x" by redo, which leaves the same start for the next.
    for (const char* redo : {"<Control-Shift-Z>", "<Control-Shift-z>"}) {
      press(editor->text, "<Control-z>");
      press(editor->text, redo);
      EXPECT_EQ(call({editor->text, "get", "1.0", "end-1c"}), "x") << redo;
    }
  }
  EXPECT_EQ(call({"bind", w.model_text.text, "<Command-z>"}), "");
}

TEST_F(Shortcuts, CommandFormsAreBoundOnMacOSOnly) {
  workbench::VIVARA& w = open_window();
  EXPECT_EQ(call({"bind", "all", "<Command-s>"}), "");
  w.platform_name = "darwin";
  // Bindings are made for the platform named at the time of the call, so they have to be made
  // again after the change. `bind` without a script returns the bound script, or an empty string
  // where there is none; the Control forms must remain beside the Command ones.
  w._bind_shortcuts();
  for (const char* key : {"s", "n", "r", "g", "i", "e", "f", "o"}) {
    EXPECT_NE(call({"bind", "all", std::string("<Command-") + key + ">"}), "") << key;
    EXPECT_NE(call({"bind", "all", std::string("<Control-") + key + ">"}), "") << key;
  }
  // The handlers themselves take no event and consume the key.
  EXPECT_TRUE(w._replace_shortcut().stop);
  EXPECT_NE(toplevel_titled("Find and Replace"), "");
}

}  // namespace
}  // namespace zolmo::testing
