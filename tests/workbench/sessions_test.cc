// Output sessions in the window: how a session opens (label, row, snapshot, the pane), which
// session the list's selection and the context menu name, restoring a snapshot, the
// short-text dialog and relabelling, deleting a session and New Session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "session_fixture.h"

namespace zolmo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using workbench::VIVARA;

// A header gets its label from its beginning, after trimming and lower-casing: "  SOLVE: x"
// becomes "solve: x" and yields "Solve", while "Run solve: later" has the word further in and
// falls back to "Session". The GenAI headers are told apart by the text after the colon and its
// space, so "genai:generating", which lacks the space, gets the general "GenAI" label.
TEST(SessionLabels, FollowTheStartOfTheTrimmedLowerCasedHeader) {
  const std::pair<const char*, const char*> cases[] = {
      {"Solve: Solving model...", "Solve"},
      {"  SOLVE: x", "Solve"},
      {"GenAI: Generating model and data...", "Generate"},
      {"GenAI: Requesting feedback...", "Ask"},
      {"Export model...", "Export"},
      {"genai: something else", "GenAI"},
      {"genai:generating", "GenAI"},
      {"", "Session"},
      {" \t ", "Session"},
      {"Run solve: later", "Session"},
  };
  // The header is printed with a failure, since the label alone would not tell which of the rows
  // that share "GenAI" or "Session" broke.
  for (const auto& [header, label] : cases) EXPECT_EQ(VIVARA::_label_for_output_session(header), label) << header;
}

// A row text is the time stamp, a bullet and the label, with " (n)" added from 2 upwards when
// another session holds the same text. The session named by `exclude` is left out of the
// comparison, so a session being relabelled does not collide with itself.
TEST_F(Sessions, RowTextsAreUniqueWithTheLowestFreeNumber) {
  VIVARA& w = open_window();
  const std::string base = "2025-03-01 14:05:09 \u2022 Solve";
  struct Case {
    std::map<std::string, std::string> displays;
    std::optional<std::string> exclude;
    std::string expected;
  };
  // With "a" on the plain text and "b" on "(3)", the first free number is 2, so the search does
  // not simply go on from the highest number. The last case shows that texts are compared exactly:
  // a different letter case or one extra space at the end leaves the plain text free.
  const Case cases[] = {
      {{}, std::nullopt, base},
      {{{"a", base}}, std::nullopt, base + " (2)"},
      {{{"a", base}, {"b", base + " (2)"}}, std::nullopt, base + " (3)"},
      {{{"a", base}, {"b", base + " (3)"}}, std::nullopt, base + " (2)"},  // a gap is filled
      {{{"a", base}, {"b", base + " (2)"}}, "b", base + " (2)"},           // its own name is free
      {{{"a", base + " (2)"}}, "a", base},                                  // a lower number came free
      {{{"a", base}}, "no such id", base + " (2)"},
      {{{"a", "2025-03-01 14:05:09 \u2022 solve"}, {"b", base + " "}}, std::nullopt, base},
  };
  for (const Case& c : cases) {
    // Replacing the map is enough to set up a case, without any sessions or list rows, because the
    // taken texts are looked up in this map.
    w._output_session_display = c.displays;
    EXPECT_EQ(w._make_output_session_display("2025-03-01 14:05:09", "Solve", c.exclude), c.expected);
  }
}

TEST_F(Sessions, SnapshotRecordsAreReplacedByChangedCopies) {
  VIVARA& w = open_window();
  // Without a session id, be it null or empty, there is nothing to file the record under, so the
  // call must leave the map empty instead of adding an entry under "".
  w._record_output_session_artifacts(std::nullopt, "m", "d");
  w._record_output_session_artifacts("", "m", "d");
  EXPECT_THAT(w._output_session_artifacts, IsEmpty());
  w._record_output_session_artifacts("s", "model");
  // The unset marker means "leave this text as it is", whereas an empty string is a text to be
  // stored. The record therefore keeps "model" from the call before and gains an empty data text.
  w._record_output_session_artifacts("s", workbench::_SESSION_ARTIFACT_UNSET, "");
  EXPECT_EQ(w._get_output_session_artifacts("s"), (Record{{"model_text", "model"}, {"data_text", ""}}));
  w._record_output_session_artifacts("new");  // an empty record: no snapshot
  // The key is present although its record is empty. Code that wants to know whether a snapshot
  // exists must look into the record, as finding the id in the map does not settle it.
  EXPECT_TRUE(w._output_session_artifacts.contains("new"));
  EXPECT_THAT(w._get_output_session_artifacts("new"), IsEmpty());
  Record copy = w._get_output_session_artifacts("s");
  copy["model_text"] = "changed";
  EXPECT_EQ(w._get_output_session_artifacts("s").at("model_text"), "model");
  // An unknown id and a null id both give an empty record, the same answer as for a session
  // without a snapshot, so callers need one check for all three.
  EXPECT_THAT(w._get_output_session_artifacts("unknown"), IsEmpty());
  EXPECT_THAT(w._get_output_session_artifacts(std::nullopt), IsEmpty());
}

TEST_F(Sessions, ABegunSessionIsListedFirstSnapshottedCurrentAndShown) {
  VIVARA& w = open_window();
  set_editors("dvar float x;\n\n", "n = 3;  \n\n");
  std::string solve = w._begin_new_output_session("Solve: Solving model...");
  // The id starts with the 19 characters of the time stamp, such as "2025-03-01 14:05:09", and has
  // 7 more behind them. The stored time stamp and the start of the row text are both that prefix.
  EXPECT_EQ(solve.size(), 26u);
  EXPECT_EQ(w._output_session_timestamp[solve], solve.substr(0, 19));
  EXPECT_EQ(w._output_session_display[solve], solve.substr(0, 19) + " \u2022 Solve");
  EXPECT_EQ(w._output_session_label[solve], "Solve");
  EXPECT_EQ(w._output_sessions[solve], "Solve: Solving model...\n");
  // The snapshot drops the line ends at the end of each editor, including the one the text widget
  // adds, but keeps other white space: "n = 3;  \n\n" is stored as "n = 3;  " with its two spaces.
  EXPECT_EQ(w._get_output_session_artifacts(solve), (Record{{"model_text", "dvar float x;"}, {"data_text", "n = 3;  "}}));

  // Editors that hold nothing but line ends give a snapshot of two empty texts. Both keys are
  // still there, which sets it apart from an empty record.
  set_editors("", "\n\n");
  std::string plain = w._begin_new_output_session();
  // A header of blanks counts as a header for the text, which becomes the three blanks and a line
  // end, whereas the session begun without a header starts with no text at all.
  std::string blanks = w._begin_new_output_session("   ");
  EXPECT_EQ(w._output_sessions[plain], "");
  EXPECT_EQ(w._output_session_label[plain], "Session");
  EXPECT_EQ(w._get_output_session_artifacts(plain), (Record{{"model_text", ""}, {"data_text", ""}}));
  EXPECT_EQ(w._output_sessions[blanks], "   \n");
  // The id list runs newest first, in the same order as the rows, and this is what lets a row
  // number be used as an index into it.
  EXPECT_THAT(w._output_session_ids, ElementsAre(blanks, plain, solve));
  EXPECT_EQ(rows(), (std::vector<std::string>{w._output_session_display[blanks], w._output_session_display[plain],
                                              w._output_session_display[solve]}));
  EXPECT_THAT(selected_rows(), ElementsAre("0"));
  EXPECT_EQ(call({w.request_listbox, "index", "active"}), "0");
  EXPECT_EQ(pane(), "   \n");
  EXPECT_EQ(w._current_output_session_id, blanks);
  EXPECT_EQ(w._viewing_output_session_id, blanks);
  // Same second, same label: the row texts stay apart.
  std::set<std::string> displays;
  // Equal texts would merge in the set, so a size of 3 proves that the three sessions have
  // different row texts even if they began within one second.
  for (const auto& [id, display] : w._output_session_display) displays.insert(display);
  EXPECT_EQ(displays.size(), 3u);

  // Selecting an older row shows it; output of the current session keeps to its store
  // until that session is shown again.
  select_row(2);
  // Two ids are kept apart here: the viewed session is what the pane shows, and the current one is
  // where new output goes. Selecting a row moves the first and leaves the second alone.
  EXPECT_EQ(w._viewing_output_session_id, solve);
  EXPECT_EQ(w._current_output_session_id, blanks);
  EXPECT_EQ(pane(), "Solve: Solving model...\n");
  // The line goes to the store of `blanks`, the current session, while the pane shows `solve` and
  // must stay unchanged. Showing `blanks` again fills the pane from its store, which by then holds
  // "   \n" followed by "more\n".
  w._append_output("more\n");
  EXPECT_EQ(pane(), "Solve: Solving model...\n");
  w._show_output_session(blanks);
  EXPECT_EQ(pane(), "   \nmore\n");
  // The pane must be read-only again after it has been refilled, or the user could type into the
  // output.
  EXPECT_EQ(call({w.output_text.text, "cget", "-state"}), "disabled");
  w._show_output_session("an id with no text");
  EXPECT_EQ(pane(), "");
  EXPECT_EQ(w._viewing_output_session_id, "an id with no text");
  // Showing a session makes it current as well when there is no current one, and an empty id
  // counts as none. While another session is current, showing leaves it so, as the steps above
  // check.
  w._current_output_session_id = "";
  w._show_output_session(solve);
  EXPECT_EQ(w._current_output_session_id, solve);
}

TEST_F(Sessions, TheSelectedSessionIsTheSelectedRowElseTheLastRightClickedOne) {
  VIVARA& w = open_window();
  EXPECT_EQ(w._get_selected_request_session_id(), std::nullopt);
  EXPECT_EQ(w._get_selected_output_session_text(), "");
  // With five sessions the valid rows are 0 to 4, and `ids[n]` belongs to row n.
  std::vector<std::string> ids = begin_sessions(5);  // newest first
  struct Case {
    std::optional<int> selected;
    std::optional<int> right_clicked;
    std::optional<std::string> expected;
  };
  // The selection wins over the right-clicked row, which counts when nothing is selected.
  // Right-clicked row 5 lies one past the last session and must give no id instead of reading
  // beyond the list.
  const Case cases[] = {
      {2, 0, ids[2]},
      {std::nullopt, 3, ids[3]},
      {std::nullopt, 5, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    call({w.request_listbox, "selection", "clear", 0, "end"});
    if (c.selected) call({w.request_listbox, "selection", "set", *c.selected});
    // The index is set directly, without a click, because a real right click would also select the
    // row and hide the fallback.
    w._last_request_popup_index = c.right_clicked;
    EXPECT_EQ(w._get_selected_request_session_id(), c.expected);
  }
  // A selected row past the sessions names none, whatever was right-clicked.
  call({w.request_listbox, "insert", "end", "a row of no session"});
  // The added row has index 5, for which there is no session id. Right-clicked row 0 would name a
  // session, so a null answer proves that a selection out of range does not fall through to it.
  call({w.request_listbox, "selection", "set", 5});
  w._last_request_popup_index = 0;
  EXPECT_EQ(w._get_selected_request_session_id(), std::nullopt);

  // The text attached to an Ask: the selected session's, else the viewed, else the
  // current one, without white space at its end.
  w._output_sessions[ids[1]] = "  result\n\n  ";
  // White space is cut from the end alone: "  result\n\n  " becomes "  result" and keeps its
  // leading blanks.
  call({w.request_listbox, "selection", "clear", 0, "end"});
  call({w.request_listbox, "selection", "set", 1});
  EXPECT_EQ(w._get_selected_output_session_text(), "  result");
  // Row 1 is still selected but its session now has no text. The answer is empty, because a
  // selected session settles the choice even when it has nothing to offer.
  w._output_sessions.erase(ids[1]);
  EXPECT_EQ(w._get_selected_output_session_text(), "");
  call({w.request_listbox, "selection", "clear", 0, "end"});
  w._output_sessions[ids[0]] = "current\n";
  // Row 0 still counts as right-clicked from above, and its session holds "current". The answer
  // "Session 4" therefore shows that this lookup passes over the right-clicked row and goes from
  // the selection straight to the viewed session.
  w._viewing_output_session_id = ids[4];
  EXPECT_EQ(w._get_selected_output_session_text(), "Session 4");
  // With no viewed session either, the current one is left. That is `ids[0]`, the session begun
  // last.
  w._viewing_output_session_id.reset();
  EXPECT_EQ(w._get_selected_output_session_text(), "current");
}

TEST_F(Sessions, RestorePutsTheSnapshotBackAfterAYes) {
  VIVARA& w = open_window();
  set_editors("current model", "current data");
  w.model_file = "m.mod";
  w.data_file = "d.dat";
  // Both editors are marked as saved so that the restore asks its plain yes/no question. Unsaved
  // edits would bring up the three-way question, which has a test of its own.
  w.mark_editor_saved(w.model_text);
  w.mark_editor_saved(w.data_text);
  std::string id = w._begin_new_output_session("Solve: Solving model...");
  select_row(0);

  w._restore_session_model();  // answered No
  EXPECT_EQ(editor(w.model_text), "current model\n");
  EXPECT_EQ(w.model_file, "m.mod");

  w._output_session_artifacts[id] = Record{{"model_text", "old model"}};
  // The snapshot holds the model alone, so the data editor, its file and its tab title must stay
  // as they are. The model loses its file name, because the restored text is no longer the content
  // of m.mod, and its tab says where the text came from.
  question_answers = {true};
  w._restore_session_model();
  EXPECT_EQ(messages.back(), (ShownMessage{"yesno", "Restore Model", "Restore the selected model/data pair into the editors?"}));
  EXPECT_EQ(editor(w.model_text), "old model\n");
  EXPECT_EQ(w.model_file, std::nullopt);
  EXPECT_EQ(call({w.editor_notebook, "tab", w.model_frame, "-text"}), "Model: session snapshot");
  EXPECT_EQ(editor(w.data_text), "current data\n");
  EXPECT_EQ(w.data_file, "d.dat");
  EXPECT_EQ(call({w.editor_notebook, "tab", w.data_frame, "-text"}), "Data");
  EXPECT_EQ(status(), "Model restored from session");

  w._output_session_artifacts[id] = Record{{"data_text", ""}};
  // An empty data text is a real part of the snapshot, unlike a missing one: the editor is
  // emptied. The "\n" that remains is the line end a text widget holds at all times.
  question_answers = {true};
  w._restore_session_model();
  EXPECT_EQ(editor(w.data_text), "\n");
  EXPECT_EQ(call({w.editor_notebook, "tab", w.data_frame, "-text"}), "Data: session snapshot");

  // While an operation runs the editors are read-only: the restore is refused, not
  // reported as done.
  set_editors("edited", "edited data");
  // The editors are filled before this call because they are read-only while the operation runs.
  auto operation = w._start_foreground_operation(
      {.kind = "solve", .label = "Solve Model", .header = "Solve: Solving model...", .status = "Solving model..."});
  // The operation has begun a session of its own on row 0, which moves the session under test down
  // to row 1.
  select_row(1);
  messages.clear();
  question_answers = {true};
  w._restore_session_model();
  EXPECT_THAT(messages, ElementsAre(ShownMessage{"info", "Restore Model",
                                                 "Solve Model is already running. Wait for it to finish before "
                                                 "starting Restore Model."}));
  // The snapshot's data text is empty, so a restore that went through would have left just "\n"
  // here.
  EXPECT_EQ(editor(w.data_text), "edited data\n");
  EXPECT_NE(status(), "Model restored from session");
  // The operation has to end first, or the next restore would be refused for the running operation
  // and not reach the check for a snapshot.
  w._finish_foreground_operation(operation);

  w._output_session_artifacts[id] = Record{};
  messages.clear();
  // An empty record is reported in an info box and no question is asked, although a Yes is still
  // waiting to be used.
  w._restore_session_model();
  EXPECT_THAT(messages, ElementsAre(ShownMessage{"info", "Models", kNoSnapshot}));
}

// The snapshot would replace edits that no file and no snapshot holds: they are saved,
// discarded or kept, as before Open. Only the editors the snapshot replaces count.
TEST_F(Sessions, RestoreAsksWhatBecomesOfUnsavedEditsItWouldReplace) {
  const std::string model_unsaved = "The model has unsaved changes.\n\n";
  const std::string both_unsaved = "The model and the data have unsaved changes.\n\n";
  const std::string question = "Save them before the session's model/data pair replaces them?";
  // This question is expected when no edited text would be lost. It stands in place of the
  // three-way question, so the user sees one box in either case.
  const ShownMessage plain_question{"yesno", "Restore Model", "Restore the selected model/data pair into the editors?"};
  struct Case {
    const char* what;
    bool model_edited;
    bool data_edited;
    Record snapshot;
    std::optional<bool> save;  // the answer: Yes saves, No discards, none cancels
    std::string asked;         // the three-way question, or empty for the plain one (answered Yes)
    bool restored;
    std::string model_file_after;
  };
  // In the last case the edited data are not part of the snapshot, so nothing would be lost and
  // the plain question comes. The null in its `save` column is then not used as an answer.
  const Case cases[] = {
      {"model edited, discarded", true, false, {{"model_text", "old model"}, {"data_text", "old data"}}, false,
       model_unsaved + question, true, "model on disk"},
      {"model edited, cancelled", true, false, {{"model_text", "old model"}}, std::nullopt, model_unsaved + question,
       false, "model on disk"},
      {"model edited, saved", true, false, {{"model_text", "old model"}}, true, model_unsaved + question, true,
       "edited model"},
      {"both edited", true, true, {{"model_text", "old model"}, {"data_text", "old data"}}, false,
       both_unsaved + question, true, "model on disk"},
      {"data edited, the snapshot holds the model alone", false, true, {{"model_text", "old model"}}, std::nullopt,
       "", true, "model on disk"},
  };
  for (const Case& c : cases) {
    VIVARA& w = open_window();
    std::string model_path = (folder / "m.mod").string();
    // The file is written anew for each case, because the case that saves overwrites it. Its
    // content afterwards tells a save, "edited model", from a discard or a cancel, which leave
    // "model on disk".
    std::ofstream(model_path, std::ios::binary) << "model on disk";
    w.model_file = model_path;
    set_editors("edited model", "edited data");
    // Filling the editors leaves both with unsaved changes, so the case's flags are produced by
    // marking as saved the ones that should count as unedited.
    if (!c.model_edited) w.mark_editor_saved(w.model_text);
    if (!c.data_edited) w.mark_editor_saved(w.data_text);
    std::string id = w._begin_new_output_session("Solve: Solving model...");
    w._output_session_artifacts[id] = c.snapshot;
    select_row(0);
    messages.clear();
    // An answer is prepared for both kinds of question, and the recorded message then shows which
    // of them was asked.
    three_way_answers = {c.save};
    question_answers = {true};
    w._restore_session_model();
    // This has to be an assertion that stops the test, since the next lines read `messages[0]`. A
    // count of one also shows that the plain question does not follow the three-way one.
    ASSERT_EQ(messages.size(), 1u) << c.what;
    ShownMessage asked = c.asked.empty() ? plain_question : ShownMessage{"yesnocancel", "Restore Model", c.asked};
    EXPECT_EQ(messages[0], asked) << c.what;
    EXPECT_EQ(editor(w.model_text), c.restored ? "old model\n" : "edited model\n") << c.what;
    // The editor gives up its file after any restore, even when the edits were first saved to that
    // file. A cancel keeps both the edits and the file name.
    EXPECT_EQ(w.model_file, c.restored ? std::nullopt : std::optional(model_path)) << c.what;
    std::ifstream saved(model_path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), c.model_file_after) << c.what;
    close_window();
  }
}

class ContextMenu : public Sessions {
 protected:
  // A right click at height `y` of the list, as the X server delivers it.
  void right_click(int y) {
    // The list works out the row from `-x` and `-y`, which are relative to the widget, while
    // `-rootx` and `-rooty` are screen positions.
    call({"event", "generate", window->request_listbox, "<Button-3>", "-x", 10, "-y", y, "-rootx", 300, "-rooty", 300});
    settle();
    EXPECT_EQ(call({"winfo", "ismapped", window->request_context_menu}), "1");
    EXPECT_EQ(call({"grab", "current"}), "");
    // The menu is taken down so that the next click starts without one on screen. The check above
    // makes sure that the open menu holds no grab.
    call({window->request_context_menu, "unpost"});
  }
  int row_y(int row) {
    // Tk's `bbox` answers x, y, width and height, so `box[1]` is the top edge of the row and 2
    // pixels more lie inside it. The answer is empty for a row that is not on screen, so the row
    // must be visible and the layout settled before this is called.
    std::vector<std::string> box = window->tk->call_list({window->request_listbox, "bbox", row});
    return std::stoi(box[1]) + 2;
  }
};

TEST_F(ContextMenu, SelectsTheRowUnderThePointerAndOffersSnapshotCommandsOnlyWithASnapshot) {
  VIVARA& w = open_window();
  settle_layout();
  right_click(5);  // an empty list
  // With no rows there is nothing to remember, but the menu still opens, with its three snapshot
  // commands disabled and the other two left enabled.
  EXPECT_EQ(w._last_request_popup_index, std::nullopt);
  EXPECT_EQ(menu_entries(w.request_context_menu.path),
            (std::vector<std::string>{"command Preview", "command Diff", "command Restore", "separator",
                                      "command Change label", "command Delete entry"}));
  EXPECT_EQ(entry_states(), (std::vector<std::string>{"disabled", "disabled", "disabled", "normal", "normal"}));

  std::vector<std::string> ids = begin_sessions(3);
  select_row(0);
  struct Case {
    std::optional<Record> record;
    const char* state;
  };
  // What counts is whether the record holds a text, not whether that text has any content: no
  // record and an empty record disable the commands, while two empty texts enable them.
  const Case cases[] = {
      {std::nullopt, "disabled"},
      {Record{}, "disabled"},
      {Record{{"data_text", "d"}}, "normal"},
      {Record{{"model_text", "m"}}, "normal"},
      {Record{{"model_text", ""}, {"data_text", ""}}, "normal"},
  };
  for (const Case& c : cases) {
    // Erasing first makes the case without a value stand for a session with no record. Otherwise
    // it could find one from an earlier step, such as the snapshot taken when the session began.
    w._output_session_artifacts.erase(ids[1]);
    if (c.record) w._output_session_artifacts[ids[1]] = *c.record;
    right_click(row_y(1));
    EXPECT_THAT(selected_rows(), ElementsAre("1"));
    EXPECT_EQ(call({w.request_listbox, "index", "active"}), "1");
    EXPECT_EQ(w._last_request_popup_index, 1);
    EXPECT_EQ(entry_states(), (std::vector<std::string>{c.state, c.state, c.state, "normal", "normal"}));
    // Five commands and one separator make 6. Checking this after each click shows that opening
    // the menu again does not add its entries a second time.
    EXPECT_EQ(menu_entries(w.request_context_menu.path).size(), 6u);
  }
  // The right-click shows nothing new: the pane stays on the session it showed.
  EXPECT_EQ(w._viewing_output_session_id, ids[0]);
  EXPECT_EQ(pane(), "Session 0\n");

  // Below the last row: the last row.
  right_click(row_y(2) + 200);
  // The click was 200 pixels below the last row, and it must choose row 2 as if it had hit it.
  EXPECT_THAT(selected_rows(), ElementsAre("2"));
  EXPECT_EQ(w._last_request_popup_index, 2);

  // The menu's commands act on the right-clicked session.
  question_answers = {true};
  // The click above selected row 2, so its session is the one deleted and the first two remain.
  call({w.request_context_menu, "invoke", "Delete entry"});
  EXPECT_THAT(w._output_session_ids, ElementsAre(ids[0], ids[1]));
}

class ShortTextDialog : public Sessions {
 protected:
  std::string entry_of(const std::string& dialog) { return find_widget(dialog, "TEntry"); }
};

TEST_F(ShortTextDialog, AnswersTheEntryUntouchedOnOkAndNoneOtherwise) {
  VIVARA& w = open_window();
  settle_layout();
  struct Case {
    std::string initial;
    std::string typed;  // typed over the selected initial text
    std::string how;
    std::optional<std::string> answer;
  };
  const std::string long_text(60, 'x');
  // The dialog hands back what was typed as it stands, even blanks at the ends or 60 characters
  // when the prompt names 50. Trimming and the length limit belong to the relabelling that calls
  // it. An empty answer given with Return differs from the null of a cancelled dialog.
  const Case cases[] = {
      {"Solve", "", "OK", "Solve"},
      {"Solve", "  padded  ", "OK", "  padded  "},
      {"Solve", long_text, "OK", long_text},
      {"", "", "<Return>", ""},
      {"Solve", "Mine", "Cancel", std::nullopt},
      {"Solve", "Mine", "<Escape>", std::nullopt},
      {"Solve", "Mine", "window manager", std::nullopt},
  };
  for (const Case& c : cases) {
    // The handler must be registered before the dialog opens, because `_ask_short_text` does not
    // return until the dialog has been answered.
    when_dialog_shown("shorttext", [&](const std::string& dialog) {
      std::string entry = entry_of(dialog);
      EXPECT_EQ(call({"wm", "title", dialog}), "Change label");
      EXPECT_EQ(call({"wm", "resizable", dialog}), "0 0");
      EXPECT_EQ(call({"focus", "-lastfor", dialog}), entry);  // the keyboard goes there once the dialog has it
      EXPECT_EQ(call({entry, "get"}), c.initial);
      // The initial text comes selected so that typing replaces it. An empty entry has nothing to
      // select, hence "0".
      EXPECT_EQ(call({entry, "selection", "present"}), c.initial.empty() ? "0" : "1");
      // `sel.first` is an error in Tk when nothing is selected. The case with an empty initial
      // text types nothing and so skips this step.
      if (!c.typed.empty()) {
        call({entry, "delete", "sel.first", "sel.last"});
        call({entry, "insert", "insert", c.typed});
      }
      // The keys are pressed on the button of opposite meaning, Return on Cancel and Escape on OK,
      // so a key that merely worked the focused button would give the wrong answer.
      if (c.how == "OK" || c.how == "Cancel") {
        call({find_widget(dialog, "TButton", c.how), "invoke"});
      } else if (c.how == "window manager") {
        display().request_close(call({"wm", "frame", dialog}));
      } else {
        // The keys are the dialog's own: they act wherever its focus is.
        press(tk::Widget{find_widget(dialog, "TButton", c.how == "<Return>" ? "Cancel" : "OK")}, c.how);
      }
    });
    EXPECT_EQ(w._ask_short_text("Change label", "Enter a short label (max 50 characters):", c.initial), c.answer)
        << c.how << " " << c.typed;
    // Every way out must destroy the dialog and release its grab, or the main window would stay
    // blocked.
    EXPECT_EQ(child_window("shorttext"), "");
    EXPECT_EQ(call({"grab", "current"}), "");
  }
}

TEST_F(ShortTextDialog, RelabellingChecksTheTrimmedLabelAndKeepsRowTextsApart) {
  VIVARA& w = open_window();
  settle_layout();
  // Two sessions of the same second: "Solve" and "Export".
  std::vector<std::string> ids = begin_sessions(2);
  const std::string second = "2025-03-01 14:05:09";
  // The time stamps, labels and row texts are overwritten with one fixed second, which makes the
  // expected rows exact and lets the two sessions collide. The list is then rebuilt from the same
  // texts so that it agrees with the maps.
  w._output_session_timestamp = {{ids[0], second}, {ids[1], second}};
  w._output_session_label = {{ids[0], "Export"}, {ids[1], "Solve"}};
  w._output_session_display = {{ids[0], second + " \u2022 Export"}, {ids[1], second + " \u2022 Solve"}};
  call({w.request_listbox, "delete", 0, "end"});
  call({w.request_listbox, "insert", "end", w._output_session_display[ids[0]], w._output_session_display[ids[1]]});
  std::string viewed = pane();

  struct Case {
    std::string typed;
    std::optional<std::string> error;  // the error box's message, when refused
    std::string label;                  // the label afterwards
    std::string row;                    // row 0 afterwards
  };
  const std::string fifty(50, 'L');
  // The cases build on each other, as a refused label leaves what the case before it stored.
  // "Solve" is taken by row 1, so the row gets " (2)" while the label stays plain. Trimming comes
  // before the checks: 50 letters between two blanks pass, and 60 blanks are refused as empty, not
  // as too long.
  const Case cases[] = {
      {"Solve", std::nullopt, "Solve", second + " \u2022 Solve (2)"},
      {" " + fifty + " ", std::nullopt, fifty, second + " \u2022 " + fifty},
      {fifty + "L", "The session label cannot exceed 50 characters.", fifty, second + " \u2022 " + fifty},
      {std::string(60, ' '), "The session label cannot be empty.", fifty, second + " \u2022 " + fifty},
      {"Mine", std::nullopt, "Mine", second + " \u2022 Mine"},
  };
  for (const Case& c : cases) {
    select_row(0);
    messages.clear();
    when_dialog_shown("shorttext", [&](const std::string& dialog) {
      std::string entry = find_widget(dialog, "TEntry");
      // The entry offers the stored label, not the row text: after the first case it holds "Solve"
      // although the row reads "Solve (2)".
      EXPECT_EQ(call({entry, "get"}), w._output_session_label[ids[0]]);
      call({entry, "delete", 0, "end"});
      call({entry, "insert", 0, c.typed});
      call({find_widget(dialog, "TButton", "OK"), "invoke"});
    });
    w._rename_selected_request();
    if (c.error) {
      EXPECT_THAT(messages, ElementsAre(ShownMessage{"error", "Change label", *c.error})) << c.typed;
    } else {
      EXPECT_THAT(messages, IsEmpty()) << c.typed;
    }
    EXPECT_EQ(w._output_session_label[ids[0]], c.label);
    EXPECT_EQ(w._output_session_display[ids[0]], c.row);
    EXPECT_EQ(rows(), (std::vector<std::string>{c.row, second + " \u2022 Solve"}));
    // The changed row must still be selected afterwards, since the list's selection is what names
    // the session for the next command.
    EXPECT_THAT(selected_rows(), ElementsAre("0"));
  }
  EXPECT_EQ(pane(), viewed);
  // A new label is saved to the session file under the session's id, without waiting for further
  // output.
  EXPECT_THAT(read_session_file(), ::testing::HasSubstr("\"" + ids[0] + "\": \"Mine\""));

  // Without a stored label the dialog offers the row text after the time stamp; Cancel
  // changes nothing.
  w._output_session_label.erase(ids[1]);
  w._output_session_display[ids[1]] = second + " \u2022 Solve (3)";
  select_row(1);
  when_dialog_shown("shorttext", [&](const std::string& dialog) {
    EXPECT_EQ(call({find_widget(dialog, "TEntry"), "get"}), "Solve (3)");
    call({find_widget(dialog, "TButton", "Cancel"), "invoke"});
  });
  w._rename_selected_request();
  // `contains` is used because reading with `[]` would itself add an empty label. The text that
  // was offered must not be stored on Cancel.
  EXPECT_FALSE(w._output_session_label.contains(ids[1]));
}

class Deleting : public Sessions {};

TEST_F(Deleting, MovesTheListAndThePaneToTheNeighbour) {
  VIVARA& w = open_window();
  std::vector<std::string> ids = begin_sessions(4);  // rows 0..3, row 0 current
  w._delete_selected_request();                     // asked, answered No
  EXPECT_THAT(messages, ElementsAre(ShownMessage{"yesno", "Delete Session", "Delete the selected session?"}));
  EXPECT_EQ(w._output_session_ids.size(), 4u);

  // A middle row: the next older session takes its place, selected, active and shown.
  select_row(0);
  select_row(1);
  question_answers = {true};
  w._delete_selected_request();
  EXPECT_THAT(w._output_session_ids, ElementsAre(ids[0], ids[2], ids[3]));
  // These four maps have the same type and can share a loop; the snapshots are checked on their
  // own. An entry left behind in any of them would belong to a session that no longer has a row.
  for (const auto* map : {&w._output_sessions, &w._output_session_display, &w._output_session_label,
                          &w._output_session_timestamp}) {
    EXPECT_FALSE(map->contains(ids[1]));
  }
  EXPECT_FALSE(w._output_session_artifacts.contains(ids[1]));
  EXPECT_EQ(rows(), (std::vector<std::string>{w._output_session_display[ids[0]], w._output_session_display[ids[2]],
                                              w._output_session_display[ids[3]]}));
  EXPECT_THAT(selected_rows(), ElementsAre("1"));
  EXPECT_EQ(call({w.request_listbox, "index", "active"}), "1");
  EXPECT_EQ(w._viewing_output_session_id, ids[2]);
  EXPECT_EQ(pane(), "Session 2\n");
  EXPECT_EQ(status(), "Session deleted.");

  // The last row, chosen by a right-click with nothing selected: the new last row.
  call({w.request_listbox, "selection", "clear", 0, "end"});
  // Row 2 is the last of three here. With nothing selected, the right-clicked index names the
  // session to delete, and since no later row can move up, the selection goes to the new last row,
  // 1.
  w._last_request_popup_index = 2;
  question_answers = {true};
  w._delete_selected_request();
  EXPECT_THAT(w._output_session_ids, ElementsAre(ids[0], ids[2]));
  EXPECT_THAT(selected_rows(), ElementsAre("1"));
  EXPECT_EQ(w._last_request_popup_index, 2);

  // The current session: the neighbour shown becomes current.
  select_row(0);
  // Row 0 is the current session, the one new output goes to. Its deletion has to hand that role
  // to the neighbour, or output would go to a session that is gone.
  question_answers = {true};
  w._delete_selected_request();
  EXPECT_EQ(w._current_output_session_id, ids[2]);
  EXPECT_EQ(w._viewing_output_session_id, ids[2]);
  EXPECT_THAT(read_session_file(), ::testing::Not(::testing::HasSubstr(ids[0])));

  // The only session: an empty list and pane, and no write of the file.
  select_row(0);
  // The file is read just before the deletion to be compared afterwards: emptying the list this
  // way leaves the last saved content in place.
  std::string saved = read_session_file();
  question_answers = {true};
  w._delete_selected_request();
  EXPECT_THAT(rows(), IsEmpty());
  EXPECT_EQ(pane(), "");
  EXPECT_EQ(call({w.output_text.text, "cget", "-state"}), "disabled");
  EXPECT_EQ(w._viewing_output_session_id, std::nullopt);
  EXPECT_EQ(read_session_file(), saved);

  // Nothing selected or right-clicked: nothing is asked.
  messages.clear();
  // Index 2 is still remembered from the deletion by right-click above, so it is cleared to make
  // the case one of no choice at all.
  w._last_request_popup_index.reset();
  w._delete_selected_request();
  EXPECT_THAT(messages, IsEmpty());
}

// The questions whose Yes deletes (a session, the whole history) are Tk's own boxes with
// No as their default: Return, pressed without a look, deletes nothing.
TEST_F(Deleting, TheQuestionsThatDeleteAnswerNoToReturn) {
  VIVARA& w = open_window();
  begin_sessions(2);
  select_row(0);
  // From here on the window asks through Tk's real message boxes in place of the recorded ones,
  // because the default button is a property of the real box.
  w.messagebox = tk_message_boxes;
  const std::string box = ".__tk__messagebox";
  const std::function<void()> questions[] = {[&] { w._delete_selected_request(); }, [&] { w.new_session(); }};
  for (const auto& ask : questions) {
    std::string focused;
    // The box blocks its caller, so the answer has to come from a timer. The function puts itself
    // off by 10 ms until the No button is on screen and the focus is inside the box, as a Return
    // sent earlier would miss it.
    std::function<void()> answer = [&] {
      if (call({"winfo", "exists", box + ".no"}) == "1" && call({"winfo", "ismapped", box + ".no"}) == "1" &&
          call({"focus"}).starts_with(box)) {
        focused = call({"focus"});
        call({"event", "generate", focused, "<Key-Return>"});
      } else {
        w.tk->after(10, answer);
      }
    };
    // The timer is set before the question is asked, because `ask()` does not return until the box
    // is answered. That also keeps `answer` and `focused`, which the callback uses by reference,
    // alive while it runs.
    w.tk->after(10, answer);
    ask();
    // The focus was noted before Return was sent, as the box is gone by now. Both sessions must
    // still be there after either question.
    EXPECT_EQ(focused, box + ".no");
    EXPECT_EQ(w._output_session_ids.size(), 2u);
  }
}

TEST_F(Deleting, RefusesTheSessionOfTheRunningOperation) {
  VIVARA& w = open_window();
  begin_sessions(1);
  auto operation = w._start_foreground_operation(
      {.kind = "genai-feedback", .label = "Ask", .header = "GenAI: Requesting feedback...", .status = "Asking"});
  select_row(0);
  // The refusal comes before any question, so this Yes is not used up and serves the second
  // deletion below.
  question_answers = {true};
  w._delete_selected_request();
  EXPECT_THAT(messages, ElementsAre(ShownMessage{"info", "Delete Session",
                                                 "The active output session cannot be deleted while its operation "
                                                 "is running."}));
  // One session was begun by hand and one by the operation, which is on row 0 as the newest. The
  // refusal leaves both.
  EXPECT_EQ(w._output_session_ids.size(), 2u);
  select_row(1);  // any other session goes
  w._delete_selected_request();
  EXPECT_THAT(w._output_session_ids, ElementsAre(operation->session_id));
  w._finish_foreground_operation(operation);
}

TEST_F(Sessions, NewSessionClearsEditorsHistoryAndFileAfterAYes) {
  VIVARA& w = open_window();
  set_editors("dvar float x;", "n = 1;");
  w.model_file = "a.mod";
  w.data_file = "b.dat";
  // The tab title is changed and the data tab brought to the front so that the later checks can
  // see both being reset.
  call({w.editor_notebook, "tab", w.model_frame, "-text", "Model: a.mod"});
  call({w.editor_notebook, "select", w.data_frame});
  begin_sessions(2);
  // The file must be there at this point, or its absence at the end would prove nothing.
  ASSERT_TRUE(std::filesystem::exists(session_file()));

  auto operation = w._start_foreground_operation(
      {.kind = "genai-feedback", .label = "Ask", .header = "GenAI: Requesting feedback...", .status = "Asking"});
  // While an operation runs, New Session is refused with an info box. The prepared Yes must still
  // be waiting afterwards, which shows that no question was put.
  question_answers = {true};
  w.new_session();
  EXPECT_EQ(messages.back().title, "New Session");
  EXPECT_EQ(messages.back().kind, "info");
  EXPECT_THAT(question_answers, ElementsAre(true));  // nothing was asked
  EXPECT_EQ(w._output_session_ids.size(), 3u);
  w._finish_foreground_operation(operation);
  // The unused Yes is thrown away so that the next question is answered No.
  question_answers.clear();

  w.new_session();  // answered No
  EXPECT_EQ(messages.back(), (ShownMessage{"yesno", "New Session",
                                           "Are you sure you want to proceed? This will clear the current editors "
                                           "and session history."}));
  EXPECT_EQ(w._output_session_ids.size(), 3u);

  // Output still due to be saved must not bring the file back.
  w._append_output("late\n");
  // A leftover temporary file next to the session file is neither removed nor a cause of a logged
  // error.
  std::ofstream(session_file().string() + ".tmp") << "left over";
  LogCapture log;
  question_answers = {true};
  w.new_session();
  // Letting pending work run here gives the save due for "late" its chance to happen before the
  // file is looked for.
  settle();
  EXPECT_EQ(editor(w.model_text), "\n");
  EXPECT_EQ(editor(w.data_text), "\n");
  EXPECT_EQ(w.model_file, std::nullopt);
  EXPECT_EQ(w.data_file, std::nullopt);
  EXPECT_EQ(call({w.editor_notebook, "tab", w.model_frame, "-text"}), "Model");
  EXPECT_EQ(call({w.editor_notebook, "tab", w.data_frame, "-text"}), "Data");
  EXPECT_EQ(call({w.editor_notebook, "select"}), w.model_frame.path);
  EXPECT_THAT(w._output_sessions, IsEmpty());
  EXPECT_THAT(w._output_session_ids, IsEmpty());
  EXPECT_THAT(w._output_session_display, IsEmpty());
  EXPECT_THAT(w._output_session_label, IsEmpty());
  EXPECT_THAT(w._output_session_timestamp, IsEmpty());
  EXPECT_THAT(w._output_session_artifacts, IsEmpty());
  EXPECT_EQ(w._current_output_session_id, std::nullopt);
  EXPECT_EQ(w._viewing_output_session_id, std::nullopt);
  EXPECT_THAT(rows(), IsEmpty());
  // The pane shows this line although no session exists: the text belongs to no stored session, as
  // the empty maps above confirm.
  EXPECT_EQ(pane(), "Session cleared.\n");
  EXPECT_EQ(status(), "Session cleared.");
  EXPECT_EQ(w.status_caret_var->get(), "Ln 1, Col 0");
  EXPECT_FALSE(std::filesystem::exists(session_file()));
  EXPECT_TRUE(std::filesystem::exists(session_file().string() + ".tmp"));
  EXPECT_THAT(log.messages(), IsEmpty());

  // The cleared editors start a history of their own: undo cannot bring the old text back.
  w._undo();
  // Were the clearing itself an undo step, this undo would bring back "dvar float x;" in an editor
  // that no longer has its file.
  EXPECT_EQ(editor(w.model_text), "\n");
  EXPECT_EQ(w.model_file, std::nullopt);

  // A session file that cannot be removed is logged, and the clearing goes on.
  std::filesystem::create_directories(session_file() / "inside");
  // The session file's path is now a directory with another one inside. A plain remove fails on a
  // directory that is not empty, which produces the error without touching permissions.
  begin_sessions(1);
  log.clear();  // the session could not be saved over the directory either
  question_answers = {true};
  w.new_session();
  // Exactly one error is expected, and the history and the status line must come out as after a
  // clean removal.
  EXPECT_THAT(log.messages(), ElementsAre("Failed to remove .zolmo_session file during new_session"));
  EXPECT_THAT(w._output_session_ids, IsEmpty());
  EXPECT_EQ(status(), "Session cleared.");
}

}  // namespace
}  // namespace zolmo::testing
