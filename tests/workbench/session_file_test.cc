// The session file .zolmo_session: its exact layout, a failed write, a burst of output
// saved once and whole, the history through a restart of the window after real solves,
// and what the window takes from damaged or hand-edited files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "host/json.h"
#include "session_fixture.h"

namespace zolmo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using workbench::VIVARA;

namespace fs = std::filesystem;

class SessionFile : public Sessions {
 protected:
  // The file as written, with the time of the write replaced by SAVED_AT once it was
  // checked to be an ISO 8601 UTC time.
  std::string saved_document() {
    std::string text = read_session_file();
    std::smatch at;
    EXPECT_TRUE(std::regex_search(text, at, std::regex(R"re("saved_at": "(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)")re")))
        << text;
    return at.empty() ? text : text.replace(at.position(1), at.length(1), "SAVED_AT");
  }
};

TEST_F(SessionFile, IsWrittenInItsExactLayoutThroughATemporaryFile) {
  VIVARA& w = open_window();
  const std::string a = "2025-03-01 14:05:09.000001", b = "2025-03-01 14:05:09.042317";
  w._output_sessions = {
      {a, "Solve: Solving model...\nquote \" backslash \\ tab\t bell\x07 \u00e9 \u6771\u4eac \U0001F600\n"}, {b, ""}};
  w._output_session_ids = {b, a};
  w._output_session_display = {{a, "2025-03-01 14:05:09 \u2022 Solve"}, {b, "2025-03-01 14:05:09 \u2022 Solve (2)"}};
  w._output_session_label = {{a, "Solve"}, {b, "Solve"}};
  w._output_session_timestamp = {{a, "2025-03-01 14:05:09"}, {b, "2025-03-01 14:05:09"}};
  w._output_session_artifacts = {{a, {{"data_text", ""}, {"model_text", "dvar float x;"}}}, {b, {}}};
  w._current_output_session_id = b;
  w._viewing_output_session_id.reset();
  w.model_file = "models/a b.mod";
  w.data_file.reset();
  write_session_file("an older document");
  w._save_session();
  EXPECT_EQ(saved_document(), R"json({
  "output_sessions": {
    "2025-03-01 14:05:09.000001": "Solve: Solving model...\nquote \" backslash \\ tab\t bell\u0007 é 東京 😀\n",
    "2025-03-01 14:05:09.042317": ""
  },
  "output_session_ids": [
    "2025-03-01 14:05:09.042317",
    "2025-03-01 14:05:09.000001"
  ],
  "output_session_display": {
    "2025-03-01 14:05:09.000001": "2025-03-01 14:05:09 • Solve",
    "2025-03-01 14:05:09.042317": "2025-03-01 14:05:09 • Solve (2)"
  },
  "output_session_label": {
    "2025-03-01 14:05:09.000001": "Solve",
    "2025-03-01 14:05:09.042317": "Solve"
  },
  "output_session_timestamp": {
    "2025-03-01 14:05:09.000001": "2025-03-01 14:05:09",
    "2025-03-01 14:05:09.042317": "2025-03-01 14:05:09"
  },
  "output_session_artifacts": {
    "2025-03-01 14:05:09.000001": {
      "model_text": "dvar float x;",
      "data_text": ""
    },
    "2025-03-01 14:05:09.042317": {}
  },
  "current_output_session_id": "2025-03-01 14:05:09.042317",
  "viewing_output_session_id": null,
  "active_output_session_id": null,
  "model_file": "models/a b.mod",
  "data_file": null,
  "saved_at": "SAVED_AT"
})json");
  EXPECT_FALSE(fs::exists(session_file().string() + ".tmp"));

  // With no sessions: empty members, the saved file's path.
  w._output_sessions.clear();
  w._output_session_ids.clear();
  w._output_session_display.clear();
  w._output_session_label.clear();
  w._output_session_timestamp.clear();
  w._output_session_artifacts.clear();
  w._current_output_session_id.reset();
  w._save_session();
  EXPECT_THAT(saved_document(), ::testing::StartsWith("{\n  \"output_sessions\": {},\n  \"output_session_ids\": [],\n"));
}

TEST_F(SessionFile, AFailedWriteIsLoggedAndLeavesTheOldFile) {
  VIVARA& w = open_window();
  w._begin_new_output_session("Solve: Solving model...");
  std::string before = read_session_file();
  fs::create_directories(session_file().string() + ".tmp");  // where the new document would go
  LogCapture log;
  w._append_output("more\n");
  settle();
  w._begin_new_output_session("Export model...");
  EXPECT_EQ(read_session_file(), before);
  ASSERT_FALSE(log.messages().empty());
  for (const std::string& message : log.messages()) EXPECT_EQ(message, "Failed to save .zolmo_session");
  EXPECT_EQ(w._output_session_ids.size(), 2u);
  EXPECT_EQ(status(), "Ready");  // nothing is shown to the user
}

// A folder in the file's place takes no save: nothing is written, not even the temporary
// file, and the folder stays as it is.
TEST_F(SessionFile, AFolderInItsPlaceTakesNoSaveAndKeepsWhatItHolds) {
  fs::create_directory(session_file());
  std::ofstream(session_file() / "notes.txt") << "the user's own";
  VIVARA& w = open_window();
  LogCapture log;
  w._begin_new_output_session("Solve: Solving model...");
  w._append_output("more\n");
  settle();
  EXPECT_THAT(log.messages(), ::testing::Each(std::string("Failed to save .zolmo_session")));
  EXPECT_FALSE(log.messages().empty());
  EXPECT_FALSE(fs::exists(session_file().string() + ".tmp"));
  EXPECT_TRUE(fs::is_directory(session_file()));
  EXPECT_EQ(read_file((session_file() / "notes.txt").string()), "the user's own");
}

// A window killed while it moved a save into place leaves that save's new file beside the
// temporary one; the next window clears it when it starts. Only such files are removed,
// and only those of processes that no longer run (or of the starting window's own): a
// window that runs beside it may be saving right then.
TEST_F(SessionFile, LeftoversOfAWindowKilledWhileItSavedAreClearedAtStart) {
  pid_t ended = 0;
  {
    TestChild child({"true"});
    child.wait();
    ended = child.pid();
  }
  TestChild running({"sleep", "600"});
  const fs::path work = folder / "work";
  auto leftover = [&](pid_t pid, const std::string& number) {
    return "..zolmo_session.tmp.tmp-" + std::to_string(pid) + "-" + number;
  };
  const std::vector<std::string> cleared = {leftover(ended, "0"), leftover(::getpid(), "1")};
  const std::vector<std::string> kept = {leftover(running.pid(), "0"), leftover(ended, "x"),
                                         "..zolmo_session.tmp.tmp-" + std::to_string(ended), ".notes.tmp-1-0",
                                         ".zolmo_session.tmp"};
  for (const std::vector<std::string>* names : {&cleared, &kept}) {
    for (const std::string& name : *names) std::ofstream(work / name) << "{\"output_sessions\": ";
  }
  fs::create_directory(work / leftover(ended, "2"));
  open_window();
  for (const std::string& name : cleared) EXPECT_FALSE(fs::exists(work / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::is_regular_file(work / name)) << name;
  EXPECT_TRUE(fs::is_directory(work / leftover(ended, "2")));
}

// Appends arrive line by line; the file is written once the loop has handled them, and
// then holds every line.
TEST_F(SessionFile, ABurstOfOutputIsSavedOnceAndWhole) {
  VIVARA& w = open_window();
  std::string id = w._begin_new_output_session("Solve: Solving model...");
  std::string before = read_session_file();
  std::string expected = "Solve: Solving model...\n";
  for (int i = 0; i < 5000; ++i) {
    std::string line = "progress line " + std::to_string(i) + " \u2022 \"quoted\"\n";
    w._append_output(line);
    expected += line;
  }
  EXPECT_EQ(read_session_file(), before);
  settle();
  host::Value saved = host::json_loads(read_session_file());
  EXPECT_EQ(saved.at("output_sessions").at(id).as_str(), expected);
  EXPECT_EQ(pane(), expected);
  EXPECT_EQ(saved.at("viewing_output_session_id").as_str(), id);
}

TEST_F(SessionFile, TheHistoryOfSolvesComesBackAfterARestart) {
  VIVARA& w = open_window();
  set_editors(example("diet.mod"), example("diet.dat"));
  dialog_answers = {(folder / "work" / "diet.mod").string(), (folder / "work" / "diet.dat").string()};
  w.save_model();
  w.save_data();
  w.solver.set("scipy");
  for (int solve = 0; solve < 2; ++solve) {
    w.run_model();
    ASSERT_TRUE(run_until([&] { return w._active_operation == nullptr; }, 120000));
  }
  std::string export_session = w._begin_new_output_session("Export model...");
  ASSERT_EQ(w._output_session_ids.size(), 3u);
  std::string first_solve = w._output_session_ids[2];
  EXPECT_THAT(w._output_sessions[first_solve], ::testing::HasSubstr("Status: OPTIMAL"));
  select_row(2);
  when_dialog_shown("shorttext", [&](const std::string& dialog) {
    call({find_widget(dialog, "TEntry"), "delete", 0, "end"});
    call({find_widget(dialog, "TEntry"), "insert", 0, "Diet, first run"});
    call({find_widget(dialog, "TButton", "OK"), "invoke"});
  });
  w._rename_selected_request();
  select_row(1);
  question_answers = {true};
  w._delete_selected_request();  // the second solve; the first one takes its row and is shown

  auto sessions = w._output_sessions;
  auto ids = w._output_session_ids;
  auto displays = w._output_session_display;
  auto labels = w._output_session_label;
  auto timestamps = w._output_session_timestamp;
  auto artifacts = w._output_session_artifacts;
  std::vector<std::string> listed = rows();
  w._on_close();
  close_window();

  VIVARA& again = open_window();
  EXPECT_EQ(again._output_sessions, sessions);
  EXPECT_EQ(again._output_session_ids, ids);
  EXPECT_EQ(again._output_session_display, displays);
  EXPECT_EQ(again._output_session_label, labels);
  EXPECT_EQ(again._output_session_timestamp, timestamps);
  EXPECT_EQ(again._output_session_artifacts, artifacts);
  EXPECT_THAT(ids, ElementsAre(export_session, first_solve));
  EXPECT_EQ(labels[first_solve], "Diet, first run");
  EXPECT_EQ(rows(), listed);
  EXPECT_THAT(selected_rows(), ElementsAre("1"));
  EXPECT_EQ(again._viewing_output_session_id, first_solve);
  EXPECT_EQ(again._current_output_session_id, export_session);
  EXPECT_EQ(pane(), sessions[first_solve]);
  EXPECT_EQ(again.model_file, (folder / "work" / "diet.mod").string());
  // The file as saved, its last line break kept by the solves, then the one Tk adds.
  EXPECT_EQ(editor(again.model_text), example("diet.mod") + "\n");
  EXPECT_EQ(call({again.editor_notebook, "tab", again.model_frame, "-text"}), "Model: diet.mod");
  EXPECT_EQ(call({again.editor_notebook, "tab", again.data_frame, "-text"}), "Data: diet.dat");
  EXPECT_EQ(artifacts[first_solve].at("model_text") + "\n", example("diet.mod"));
}

// Files that cannot be taken over at all leave the window as it opens without one. A
// damaged file is moved aside whole, so that the next save cannot put an empty history in
// its place unseen, and the output pane says where it went.
TEST_F(SessionFile, UnreadableFilesLeaveTheWindowAsItWasAndAreKept) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::vector<std::string> logged;
    bool kept;                     // moved aside: only an ordinary file is a damaged session file
    std::string reason;            // how the pane's notice begins to explain it
    std::string notice = "";       // what the pane says of a file not kept
  };
  const std::string read_failure = "Failed to read .zolmo_session";
  const std::string unreadable = "it could not be read (";
  const Case cases[] = {
      {"no file", [] {}, {}, false, ""},
      {"an empty file", [&] { write_session_file(""); }, {read_failure}, true, unreadable + "ValueError: "},
      {"no JSON", [&] { write_session_file("{\"output_sessions\": "); }, {read_failure}, true,
       unreadable + "ValueError: "},
      {"no UTF-8", [&] { write_session_file("{\"output_sessions\": {\"a\": \"\xff\"}}"); }, {read_failure}, true,
       unreadable + "UnicodeDecodeError: "},
      {"a folder", [&] { fs::create_directory(session_file()); }, {read_failure}, false, "",
       "The session file .zolmo_session is a folder: no session history can be kept while it is there.\n"},
      {"a named pipe, which no one writes", [&] { ASSERT_EQ(mkfifo(session_file().c_str(), 0600), 0); }, {read_failure},
       false, ""},
      {"a link to a device without end", [&] { fs::create_symlink("/dev/zero", session_file()); }, {read_failure},
       false, ""},
      {"a file beyond the limit of a read",
       [&] {
         write_session_file("");
         fs::resize_file(session_file(), (std::uintmax_t{1} << 30) + 1);  // sparse: nothing is written
       },
       {read_failure}, true, unreadable},
      {"an array", [&] { write_session_file("[1, 2]"); }, {"Failed to restore session state from .zolmo_session"}, true,
       "it could not be restored (TypeError: "},
  };
  for (const Case& c : cases) {
    fs::remove_all(session_file());
    fs::remove_all(session_file().string() + ".bad");
    c.make();
    // Only an ordinary file of the tests' own size is read here: a pipe or a device would
    // never end a read.
    const bool ordinary = fs::is_regular_file(session_file());
    const std::uintmax_t size = ordinary ? fs::file_size(session_file()) : 0;
    const std::string bytes = ordinary && size < 4096 ? read_session_file() : "";
    LogCapture log;
    VIVARA& w = open_window();
    EXPECT_EQ(log.messages(), c.logged) << c.what;
    EXPECT_THAT(w._output_session_ids, IsEmpty()) << c.what;
    EXPECT_THAT(rows(), IsEmpty()) << c.what;
    EXPECT_EQ(w._viewing_output_session_id, std::nullopt) << c.what;
    const std::string kept = session_file().string() + ".bad";
    if (c.kept) {
      EXPECT_FALSE(fs::exists(session_file())) << c.what;
      ASSERT_TRUE(fs::is_regular_file(kept)) << c.what;
      EXPECT_EQ(fs::file_size(kept), size) << c.what;
      if (size < 4096) {
        std::ifstream in(kept, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes) << c.what;
      }
      EXPECT_THAT(pane(), ::testing::StartsWith("The session file .zolmo_session was damaged: " + c.reason)) << c.what;
      EXPECT_THAT(pane(), ::testing::EndsWith("It was kept as .zolmo_session.bad; a new session file will be written.\n"))
          << c.what;
      // The next save writes a new file beside it.
      w._begin_new_output_session("Solve: Solving model...");
      EXPECT_TRUE(fs::is_regular_file(session_file())) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(kept)) << c.what;
      EXPECT_EQ(pane(), c.notice) << c.what;
    }
    close_window();
  }

  // A file kept earlier is never replaced: the next one takes the next free name.
  fs::remove(session_file().string() + ".bad");
  write_session_file("first damage");
  open_window();
  close_window();
  write_session_file("second damage");
  VIVARA& w = open_window();
  std::ifstream first(session_file().string() + ".bad", std::ios::binary);
  std::ifstream second(session_file().string() + ".bad_1", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), "first damage");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(second), {}), "second damage");
  EXPECT_THAT(pane(), ::testing::HasSubstr("It was kept as .zolmo_session.bad_1;"));
  EXPECT_EQ(w._output_session_ids.size(), 0u);
}

// Members of the wrong kind read as empty and entries of the wrong kind are dropped; all
// that is sound comes back, and the window works on. The file itself is kept aside, for
// what was dropped would be gone with the next save.
TEST_F(SessionFile, AHandEditedFileGivesWhatIsSoundInIt) {
  write_session_file(R"json({
    "output_sessions": {"a": "text of a\n", "b": 7, "c": "text of c"},
    "output_session_ids": ["a", 5, "b", null, "c"],
    "output_session_display": {"a": "2024-05-06 14:03:27 • Solve (2)", "b": ["x"], "c": "no bullet here"},
    "output_session_label": 3,
    "output_session_timestamp": {"c": ""},
    "output_session_artifacts": {"a": {"model_text": null, "data_text": 5, "other": "x"}, "b": "text", "c": {}},
    "current_output_session_id": 42,
    "viewing_output_session_id": "b",
    "model_file": ["not", "a", "path"],
    "data_file": false,
    "something_new": 1
  })json");
  const std::string original = read_session_file();
  LogCapture log;
  VIVARA& w = open_window();
  EXPECT_THAT(log.messages(), IsEmpty());
  EXPECT_GT(log.warnings(), 0u);
  std::ifstream kept(session_file().string() + ".bad", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), original);
  EXPECT_THAT(w._output_session_ids, ElementsAre("a", "b", "c"));
  EXPECT_EQ(w._output_sessions, (std::map<std::string, std::string>{{"a", "text of a\n"}, {"c", "text of c"}}));
  EXPECT_EQ(w._output_session_artifacts,
            (std::map<std::string, Record>{{"a", {{"model_text", ""}, {"data_text", "5"}}}, {"c", {}}}));
  EXPECT_EQ(w._output_session_timestamp,
            (std::map<std::string, std::string>{{"a", "2024-05-06 14:03:27"}, {"b", "b"}, {"c", ""}}));
  EXPECT_EQ(w._output_session_label,
            (std::map<std::string, std::string>{{"a", "Solve (2)"}, {"b", "b"}, {"c", "no bullet here"}}));
  EXPECT_EQ(rows(), (std::vector<std::string>{"2024-05-06 14:03:27 \u2022 Solve (2)", "b", "no bullet here"}));
  EXPECT_THAT(selected_rows(), ElementsAre("1"));
  EXPECT_EQ(w._viewing_output_session_id, "b");
  EXPECT_EQ(w._current_output_session_id, "b");
  EXPECT_EQ(pane(),
            "The session file .zolmo_session was damaged: parts of it could not be used: output_sessions (entries "
            "that are not text), output_session_ids (ids that are not text), output_session_display (entries that "
            "are not text), output_session_label (not an object), output_session_artifacts (records that are not "
            "objects), current_output_session_id (not text), model_file (not text).\n"
            "It was kept as .zolmo_session.bad; a new session file will be written.\n");
  EXPECT_EQ(w.model_file, std::nullopt);
  EXPECT_EQ(call({w.editor_notebook, "tab", w.model_frame, "-text"}), "Model");

  // The window works on with what it took over.
  w._append_output("appended\n", "a");
  select_row(0);
  EXPECT_EQ(pane(), "text of a\nappended\n");
  std::string id = w._begin_new_output_session("Solve: Solving model...");
  EXPECT_THAT(w._output_session_ids, ElementsAre(id, "a", "b", "c"));
  host::Value saved = host::json_loads(read_session_file());
  EXPECT_EQ(saved.at("output_session_label").at("b").as_str(), "b");
}

// Editor files that are no regular files (a named pipe would hold the start-up until someone
// wrote to it) unbind their editors, and the rest of the file comes back.
TEST_F(SessionFile, EditorFilesThatAreNotRegularFilesAreLeftOut) {
  ASSERT_EQ(mkfifo((folder / "work" / "pipe.mod").c_str(), 0600), 0);
  write_session_file(R"json({"output_session_ids": ["a"], "model_file": "pipe.mod", "data_file": "/dev/zero"})json");
  LogCapture log;
  VIVARA& w = open_window();
  EXPECT_THAT(log.messages(), IsEmpty());
  EXPECT_EQ(rows(), std::vector<std::string>{"a"});
  EXPECT_EQ(w.model_file, std::nullopt);
  EXPECT_EQ(w.data_file, std::nullopt);
  EXPECT_EQ(editor(w.model_text), "\n");
  EXPECT_EQ(call({w.editor_notebook, "tab", w.model_frame, "-text"}), "Model");
}

// An editor's file that is there but cannot be read is named in the output pane, or the
// user would find the editor empty without a word why; one that has gone is left out
// silently, as the user moved or deleted it.
TEST_F(SessionFile, AnEditorFileThatCannotBeReopenedIsNamedInThePane) {
  std::ofstream(folder / "work" / "latin1.mod", std::ios::binary) << "dvar float x; // caf\xe9\n";
  write_session_file(R"json({"output_sessions": {"a": "text of a"}, "output_session_ids": ["a"],
                             "model_file": "latin1.mod", "data_file": "gone.dat"})json");
  LogCapture log;
  VIVARA& w = open_window();
  EXPECT_THAT(log.messages(), IsEmpty());
  EXPECT_EQ(pane(),
            "text of a\nThe model file 'latin1.mod' could not be reopened: UnicodeDecodeError: 'utf-8' codec can't "
            "decode byte 0xe9 in position 20: invalid continuation byte (line 1 of 'latin1.mod'; save the file as "
            "UTF-8).\n");
  EXPECT_EQ(w._output_sessions.at("a"), "text of a");
  EXPECT_EQ(w.model_file, std::nullopt);
  EXPECT_EQ(w.data_file, std::nullopt);
  EXPECT_EQ(editor(w.model_text), "\n");
  EXPECT_EQ(call({w.editor_notebook, "tab", w.model_frame, "-text"}), "Model");
}

// Every window in a folder writes the one session file whole from what it holds. A save
// keeps the sessions another window saved there, except those this window deleted, so that
// the window closed last does not drop the history of the others.
TEST_F(SessionFile, ASaveKeepsWhatOtherWindowsSavedButNotWhatItDeleted) {
  const std::string older = "2000-01-02 03:04:05.000006";
  const std::string newer = "2999-01-02 03:04:05.000006";
  // Another window's save: the history it holds, newest first, each session of its own
  // with a full record.
  auto other_window_saves = [&](const std::vector<std::string>& ids) {
    host::Value document = host::Value::dict();
    host::Value listed = host::Value::list();
    for (const char* member : {"output_sessions", "output_session_display", "output_session_label",
                               "output_session_timestamp", "output_session_artifacts"}) {
      document.as_dict().set(member, host::Value::dict());
    }
    for (const std::string& id : ids) {
      listed.list_items().push_back(id);
      document.at("output_sessions").as_dict().set(id, "output of " + id);
      document.at("output_session_display").as_dict().set(id, id.substr(0, 19) + " \u2022 Generate");
      document.at("output_session_label").as_dict().set(id, "Generate");
      document.at("output_session_timestamp").as_dict().set(id, id.substr(0, 19));
      document.at("output_session_artifacts").as_dict().set(id, host::Value::dict({{"model_text", "model of " + id}}));
    }
    document.as_dict().set("output_session_ids", listed);
    write_session_file(host::json_dumps(document, {.indent = 2, .ensure_ascii = false}));
  };
  auto saved_ids = [&] {
    std::vector<std::string> ids;
    host::Value document = host::json_loads(read_session_file());
    for (const host::Value& id : document.at("output_session_ids").items()) ids.push_back(id.as_str());
    return ids;
  };
  VIVARA& w = open_window();
  std::vector<std::string> own = begin_sessions(2);

  // Kept with every record, each listed by when it began; this window's own stay as it
  // holds them, and its list shows its own alone.
  other_window_saves({newer, own[0], own[1], older});
  w._save_session();
  EXPECT_EQ(saved_ids(), (std::vector<std::string>{newer, own[0], own[1], older}));
  host::Value saved = host::json_loads(read_session_file());
  EXPECT_EQ(saved.at("output_sessions").at(newer).as_str(), "output of " + newer);
  EXPECT_EQ(saved.at("output_sessions").at(own[0]).as_str(), w._output_sessions.at(own[0]));
  EXPECT_EQ(saved.at("output_session_display").at(older).as_str(), "2000-01-02 03:04:05 \u2022 Generate");
  EXPECT_EQ(saved.at("output_session_label").at(older).as_str(), "Generate");
  EXPECT_EQ(saved.at("output_session_timestamp").at(older).as_str(), "2000-01-02 03:04:05");
  EXPECT_EQ(saved.at("output_session_artifacts").at(older).at("model_text").as_str(), "model of " + older);
  EXPECT_EQ(w._output_session_ids, own);
  // The next save keeps them too, though no other window wrote since.
  w._save_session();
  EXPECT_EQ(saved_ids(), (std::vector<std::string>{newer, own[0], own[1], older}));

  // A session this window deleted does not come back from the other window's file.
  other_window_saves({newer, own[0], own[1], older});
  select_row(1);
  question_answers = {true};
  w._delete_selected_request();
  EXPECT_EQ(saved_ids(), (std::vector<std::string>{newer, own[0], older}));

  // Nor do those New Session cleared.
  question_answers = {true};
  w.new_session();
  other_window_saves({newer, own[0], older});
  std::string fresh = w._begin_new_output_session("Solve: Solving model...");
  EXPECT_EQ(saved_ids(), (std::vector<std::string>{newer, fresh, older}));
}

TEST_F(SessionFile, TheViewedSessionAndTheEditorsFilesComeBack) {
  std::ofstream(folder / "work" / "plan.dat", std::ios::binary) << "n = 3;\r\nm = 4;\r\n";
  write_session_file(R"json({
    "output_sessions": {"x": "viewed but not listed"},
    "output_session_ids": ["a", "b", "a"],
    "output_session_label": {"a": ""},
    "viewing_output_session_id": "x",
    "model_file": "gone.mod",
    "data_file": "plan.dat"
  })json");
  LogCapture log;
  VIVARA& w = open_window();
  EXPECT_THAT(log.messages(), IsEmpty());
  EXPECT_EQ(rows(), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_THAT(selected_rows(), ElementsAre("0"));
  EXPECT_EQ(pane(), "viewed but not listed");
  EXPECT_EQ(w._viewing_output_session_id, "x");
  EXPECT_EQ(w._current_output_session_id, "x");
  EXPECT_EQ(w._output_session_label.at("a"), "");  // a stored label stays, even empty
  EXPECT_EQ(w.model_file, std::nullopt);
  EXPECT_EQ(editor(w.model_text), "\n");
  EXPECT_EQ(call({w.editor_notebook, "tab", w.model_frame, "-text"}), "Model");
  EXPECT_EQ(w.data_file, "plan.dat");
  EXPECT_EQ(editor(w.data_text), "n = 3;\nm = 4;\n\n");
  EXPECT_EQ(call({w.editor_notebook, "tab", w.data_frame, "-text"}), "Data: plan.dat");
  close_window();

  // A viewed id listed twice selects its first row.
  write_session_file(R"json({"output_session_ids": ["a", "b", "b"], "viewing_output_session_id": "b"})json");
  open_window();
  EXPECT_THAT(selected_rows(), ElementsAre("1"));
}

}  // namespace
}  // namespace zolmo::testing
