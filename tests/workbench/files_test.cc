// The editors' files: open, save and save-as round trips, the working copies of the two
// editors, New Model, and the export of each generator's script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "frontend/compiler.h"
#include "window_fixture.h"

namespace zolmo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using host::Value;
using workbench::VIVARA;

const VIVARA::FileTypes kModelTypes = {{"Model files", "*.mod"}, {"All files", "*.*"}};
const VIVARA::FileTypes kDataTypes = {{"Data files", "*.dat"}, {"All files", "*.*"}};

// Solvable by both generators: no loops.
const std::string kSmallModel =
    "dvar float+ x;\ndvar float+ y;\nmaximize 3*x + 2*y;\nsubject to {\n  x + y <= 4;\n  x + 3*y <= 6;\n}\n";

std::string example(const std::string& name) {
  std::ifstream in(std::string(ZOLMO_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Files : public WindowTest {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = (folder / name).string();
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  std::string text_of(const tk::ScrolledText& editor) { return call({editor.text, "get", "1.0", "end-1c"}); }
  void set_text(const tk::ScrolledText& editor, const std::string& text) {
    call({editor.text, "delete", "1.0", "end"});
    call({editor.text, "insert", "1.0", text});
  }
  std::string tab(const tk::Widget& frame) { return call({window->editor_notebook, "tab", frame, "-text"}); }
  bool in_front(const tk::Widget& frame) { return call({window->editor_notebook, "select"}) == frame.path; }
};

TEST_F(Files, OpenReadsTheWholeFileIntoItsEditorAndBindsIt) {
  VIVARA& w = open_window();
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"crlf.mod", "int n = 3;\r\ndvar float x;\rminimize x;\r\n", "int n = 3;\ndvar float x;\nminimize x;\n"},
      {"sp\u00e4ce \u6771\u4eac.mod", "// \u00fc \u6771\u4eac \U0001F600\n", "// \u00fc \u6771\u4eac \U0001F600\n"},
      {"bom.mod", "\xEF\xBB\xBFx", "\uFEFFx"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    set_text(w.model_text, "old text");
    three_way_answers = {false};  // the old text is discarded
    dialog_answers.push_back(write(std::string("in/") + c.name, c.bytes));
    w.open_model();
    EXPECT_EQ(text_of(w.model_text), c.text) << c.name;
    EXPECT_EQ(w.model_file, (folder / "in" / c.name).string());
    EXPECT_EQ(tab(w.model_frame), std::string("Model: ") + c.name);
    EXPECT_TRUE(in_front(w.model_frame));
  }
  EXPECT_EQ(dialogs.back().kind, "open");
  EXPECT_EQ(dialogs.back().filetypes, kModelTypes);

  // The data side leaves the model side alone, and brings its own tab to the front.
  dialog_answers.push_back(write("in/d.dat", "cost = 3;\r\n"));
  w.open_data();
  EXPECT_EQ(text_of(w.data_text), "cost = 3;\n");
  EXPECT_EQ(w.data_file, (folder / "in/d.dat").string());
  EXPECT_EQ(tab(w.data_frame), "Data: d.dat");
  EXPECT_TRUE(in_front(w.data_frame));
  EXPECT_EQ(dialogs.back().filetypes, kDataTypes);
  EXPECT_EQ(tab(w.model_frame), "Model: empty");
}

// Nothing changes until the file has been read and decoded whole: a bad file leaves the
// editor with its text and its file, so a later solve cannot write emptiness over that file.
// A box says why, for nothing else in the window would.
TEST_F(Files, AFileThatCannotBeReadLeavesTheEditorAsItWasAndSaysWhy) {
  VIVARA& w = open_window();
  std::string bound = write("kept.mod", "");
  w.model_file = bound;
  set_text(w.model_text, "my model");
  call({w.editor_notebook, "tab", w.model_frame, "-text", "Model: kept.mod"});
  struct Case {
    std::string path;
    std::string says;
  };
  const Case cases[] = {
      {write("latin1.mod", "caf\xe9;\n"), "(line 1 of '" + (folder / "latin1.mod").string() +
                                               "'; save the file as UTF-8)"},
      {(folder / "missing.mod").string(), "No such file or directory"},
      {folder.string(), "Is a directory"},
  };
  for (const Case& c : cases) {
    messages.clear();
    dialog_answers.push_back(c.path);
    w.open_model();
    ASSERT_EQ(messages.size(), 1u) << c.path;
    EXPECT_EQ(messages[0].kind, "error") << c.path;
    EXPECT_EQ(messages[0].title, "Open Error") << c.path;
    EXPECT_THAT(messages[0].message, AllOf(StartsWith("Failed to open file: "), HasSubstr(c.says)));
  }
  messages.clear();
  w.open_model();  // cancelled
  EXPECT_EQ(text_of(w.model_text), "my model");
  EXPECT_EQ(w.model_file, bound);
  EXPECT_EQ(tab(w.model_frame), "Model: kept.mod");
  EXPECT_TRUE(messages.empty());
}

TEST_F(Files, SaveAndSaveAsWriteTheEditorsText) {
  VIVARA& w = open_window();
  struct Case {
    const char* what;
    void (VIVARA::*save)();
    bool data;
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      // Every save writes the text as typed, its trailing line breaks too.
      {"model save", &VIVARA::save_model, false, "x;\n\n", "x;\n\n"},
      {"model save as", &VIVARA::save_model_as, false, "x;\n\n", "x;\n\n"},
      {"data save", &VIVARA::save_data, true, "a = 1;\n", "a = 1;\n"},
      {"data save as", &VIVARA::save_data_as, true, "a = 1;\n\n", "a = 1;\n\n"},
      {"only line breaks", &VIVARA::save_model_as, false, "\n\n", "\n\n"},
      {"trailing blanks", &VIVARA::save_data, true, "a = 1;\n  ", "a = 1;\n  "},
      {"non-ASCII", &VIVARA::save_model, false, "// \u00e9t\u00e9 \u6771\u4eac", "// \u00e9t\u00e9 \u6771\u4eac"},
      {"empty", &VIVARA::save_data_as, true, "", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    w.model_file.reset();
    w.data_file.reset();
    const tk::ScrolledText& editor = c.data ? w.data_text : w.model_text;
    set_text(editor, c.text);
    std::string path = (folder / ("saved" + std::to_string(++n))).string();
    dialog_answers.push_back(path);
    (w.*c.save)();
    EXPECT_EQ(read(path), c.written) << c.what;
    EXPECT_EQ(c.data ? w.data_file : w.model_file, path) << c.what;
    EXPECT_EQ(tab(c.data ? w.data_frame : w.model_frame),
              (c.data ? "Data: saved" : "Model: saved") + std::to_string(n));
    EXPECT_EQ(text_of(editor), c.text) << "the editor keeps its text";
    EXPECT_EQ(dialogs.back().defaultextension, c.data ? ".dat" : ".mod");
    EXPECT_EQ(dialogs.back().filetypes, c.data ? kDataTypes : kModelTypes);
  }

  // Bound: Save asks nothing; Save As asks, and a cancel keeps binding and file.
  std::size_t asked = dialogs.size();
  std::string bound = *w.data_file;
  set_text(w.data_text, "b = 2;");
  w.save_data();
  EXPECT_EQ(dialogs.size(), asked);
  EXPECT_EQ(read(bound), "b = 2;");
  set_text(w.data_text, "c = 3;");
  w.save_data_as();
  EXPECT_EQ(dialogs.size(), asked + 1);
  EXPECT_EQ(w.data_file, bound);
  EXPECT_EQ(read(bound), "b = 2;");
}

TEST_F(Files, SaveActsOnTheEditorInFront) {
  VIVARA& w = open_window();
  w.model_file = write("m.mod", "old model");
  w.data_file = write("d.dat", "old data");
  set_text(w.model_text, "new model");
  set_text(w.data_text, "new data");
  EXPECT_TRUE(w.save_current_buffer().stop);
  EXPECT_EQ(read(*w.model_file), "new model");
  EXPECT_EQ(read(*w.data_file), "old data");
  call({w.editor_notebook, "select", w.data_frame});
  press(w.data_text.text, "<Control-s>");
  EXPECT_EQ(read(*w.data_file), "new data");

  // Save As with the data in front asks for a data file; a cancel is no failure.
  EXPECT_TRUE(w.save_current_buffer_as().stop);
  EXPECT_EQ(dialogs.back().defaultextension, ".dat");
  EXPECT_TRUE(messages.empty());
}

// A save that fails is shown (the tab label is otherwise the only sign of a save, and the
// user would take the work for saved), and changes nothing: the editor keeps its file and
// its label, and no other file is written. A save over the file of the other editor is
// refused, or that editor would show a text no file holds while nothing marks it unsaved.
TEST_F(Files, ASaveThatFailsIsShownAndChangesNothing) {
  enum class Target { Unwritable, OtherEditorsFile, OtherEditorsFileSpelledOtherwise };
  struct Case {
    const char* what;
    bool data_in_front;
    bool bound_to_unwritable;  // else unbound or bound to a good file, saved under the target
    tk::Reply (VIVARA::*command)();
    Target target = Target::Unwritable;
  };
  const Case cases[] = {
      {"model: save as", false, false, &VIVARA::save_current_buffer_as},
      {"model: save of a bound file that cannot be written", false, true, &VIVARA::save_current_buffer},
      {"data: save as", true, false, &VIVARA::save_current_buffer_as},
      {"data: save of a bound file that cannot be written", true, true, &VIVARA::save_current_buffer},
      {"data: save as onto the model's file", true, false, &VIVARA::save_current_buffer_as, Target::OtherEditorsFile},
      {"model: save as onto the data's file", false, false, &VIVARA::save_current_buffer_as,
       Target::OtherEditorsFile},
      {"data: save as onto the model's file by another path", true, false, &VIVARA::save_current_buffer_as,
       Target::OtherEditorsFileSpelledOtherwise},
  };
  for (const Case& c : cases) {
    VIVARA& w = open_window();
    messages.clear();
    std::string unwritable = (folder / "no such folder" / (c.data_in_front ? "d.dat" : "m.mod")).string();
    std::string model_file = write("m.mod", "old model");
    std::string data_file = write("d.dat", "old data");
    dialog_answers = {model_file, data_file};
    w.open_model();
    w.open_data();
    set_text(w.model_text, "new model");
    set_text(w.data_text, "new data");
    const tk::Widget& frame = c.data_in_front ? w.data_frame : w.model_frame;
    std::optional<std::string>& file = c.data_in_front ? w.data_file : w.model_file;
    if (c.bound_to_unwritable) file = unwritable;
    std::optional<std::string> bound_before = file;
    std::string label_before = tab(frame);
    call({w.editor_notebook, "select", frame});
    std::string others_name = c.data_in_front ? "m.mod" : "d.dat";
    std::string target = c.target == Target::Unwritable         ? unwritable
                         : c.target == Target::OtherEditorsFile ? (folder / others_name).string()
                                                                : (folder / "." / others_name).string();
    std::string failure =
        c.target == Target::Unwritable
            ? "[Errno 2] No such file or directory: '" + unwritable + "'"
            : "'" + target + "' is the " + (c.data_in_front ? "model" : "data") + " editor's file; saving the " +
                  (c.data_in_front ? "data over it would lose the model. Save the data"
                                   : "model over it would lose the data. Save the model") +
                  " under another name.";
    dialog_answers = {target};
    EXPECT_TRUE((w.*c.command)().stop) << c.what;
    ASSERT_EQ(messages.size(), 1u) << c.what;
    EXPECT_EQ(messages[0], (ShownMessage{"error", "Save Error", "Failed to save file: " + failure})) << c.what;
    EXPECT_EQ(file, bound_before) << c.what;
    EXPECT_EQ(tab(frame), label_before) << c.what;
    EXPECT_TRUE(w.editor_modified(c.data_in_front ? w.data_text : w.model_text)) << c.what;
    EXPECT_EQ(read(model_file), "old model") << c.what;
    EXPECT_EQ(read(data_file), "old data") << c.what;
    // The next Save goes where the editor was bound, never to the path that failed.
    if (!c.bound_to_unwritable) {
      w.save_current_buffer();
      EXPECT_EQ(read(c.data_in_front ? data_file : model_file), c.data_in_front ? "new data" : "new model") << c.what;
      EXPECT_EQ(read(c.data_in_front ? model_file : data_file), c.data_in_front ? "old model" : "old data") << c.what;
    }
    close_window();
  }
}

// Exit, New Model and Open drop the text of the editors; unsaved edits are saved,
// discarded or kept as the user answers, and a save that does not happen keeps them.
TEST_F(Files, UnsavedEditsAreSavedDiscardedOrKeptBeforeACommandDropsThem) {
  enum class Command { Exit, NewModel, OpenModel, OpenData };
  struct Case {
    const char* what;
    Command command;
    bool model_edited;
    bool data_edited;
    bool model_bound;
    std::optional<bool> answer;        // Yes saves, No discards, none cancels
    const char* save_dialog_answer;    // where a save of the unbound model goes ("": cancelled)
    std::string question;              // "": none asked
    bool goes_on;
    std::string model_file_after;      // what m.mod holds afterwards
  };
  const std::string model_unsaved = "The model has unsaved changes.\n\n";
  const Case cases[] = {
      {"exit without edits", Command::Exit, false, false, true, std::nullopt, "", "", true, "old model\n"},
      {"exit, cancelled", Command::Exit, true, false, true, std::nullopt, "",
       model_unsaved + "Save them before closing?", false, "old model\n"},
      {"exit, both discarded", Command::Exit, true, true, true, false, "",
       "The model and the data have unsaved changes.\n\nSave them before closing?", true, "old model\n"},
      {"exit, saved", Command::Exit, true, false, true, true, "", model_unsaved + "Save them before closing?", true,
       "edited model\n"},
      {"new model, saved", Command::NewModel, true, false, true, true, "",
       model_unsaved + "Save them before starting a new model?", true, "edited model\n"},
      {"new model, cancelled", Command::NewModel, true, false, true, std::nullopt, "",
       model_unsaved + "Save them before starting a new model?", false, "old model\n"},
      {"new model, unbound model saved where asked", Command::NewModel, true, false, false, true, "new.mod",
       model_unsaved + "Save them before starting a new model?", true, "old model\n"},
      {"new model, unbound model whose save is cancelled", Command::NewModel, true, false, false, true, "",
       model_unsaved + "Save them before starting a new model?", false, "old model\n"},
      {"open model, discarded", Command::OpenModel, true, false, true, false, "",
       model_unsaved + "Save them before opening another file?", true, "old model\n"},
      {"open model, cancelled", Command::OpenModel, true, false, true, std::nullopt, "",
       model_unsaved + "Save them before opening another file?", false, "old model\n"},
      {"open data: the model's edits do not count", Command::OpenData, true, false, true, std::nullopt, "", "", true,
       "old model\n"},
  };
  for (const Case& c : cases) {
    fs::remove(folder / "work" / ".zolmo_session");  // each window starts without the last one's files
    VIVARA& w = open_window();
    messages.clear();
    std::string model_file = write("m.mod", "old model\n");
    fs::remove(folder / "new.mod");
    if (c.model_bound) {
      dialog_answers = {model_file};
      w.open_model();
    }
    if (c.model_edited) set_text(w.model_text, "edited model\n");
    if (c.data_edited) set_text(w.data_text, "edited data\n");
    std::string other = write(c.command == Command::OpenData ? "other.dat" : "other.mod", "other\n");
    dialog_answers.clear();
    if (c.command == Command::OpenModel || c.command == Command::OpenData) dialog_answers.push_back(other);
    if (!c.model_bound) dialog_answers.push_back(*c.save_dialog_answer ? (folder / c.save_dialog_answer).string() : "");
    if (c.answer) three_way_answers = {c.answer};
    const std::string before = text_of(w.model_text);
    switch (c.command) {
      case Command::Exit:
        w._on_close();
        break;
      case Command::NewModel:
        w.new_model();
        break;
      case Command::OpenModel:
        w.open_model();
        break;
      case Command::OpenData:
        w.open_data();
        break;
    }
    std::vector<ShownMessage> questions = messages;
    std::erase_if(questions, [](const ShownMessage& m) { return m.kind != "yesnocancel"; });
    if (c.question.empty()) {
      EXPECT_THAT(questions, ::testing::IsEmpty()) << c.what;
    } else {
      const char* titles[] = {"Exit", "New Model", "Open Model", "Open Data"};
      EXPECT_THAT(questions, ElementsAre(ShownMessage{"yesnocancel", titles[static_cast<int>(c.command)], c.question}))
          << c.what;
    }
    bool went_on = c.command == Command::Exit       ? w._shutting_down
                   : c.command == Command::OpenData ? text_of(w.data_text) == "other\n"
                                                    : text_of(w.model_text) != before;
    EXPECT_EQ(went_on, c.goes_on) << c.what;
    EXPECT_EQ(read(model_file), c.model_file_after) << c.what;
    if (*c.save_dialog_answer) {
      EXPECT_EQ(read((folder / c.save_dialog_answer).string()), "edited model\n") << c.what;
    }
    if (!c.goes_on) {
      EXPECT_EQ(text_of(w.model_text), before) << c.what;
      EXPECT_TRUE(w.editor_modified(w.model_text)) << c.what;
    }
    close_window();
  }
}

// The tab of an editor with unsaved edits shows a dot, until the text is in its file.
TEST_F(Files, ATabShowsWhileItsEditorHoldsUnsavedEdits) {
  VIVARA& w = open_window();
  auto marked = [&](const tk::Widget& frame) {
    settle();
    return !call({w.editor_notebook, "tab", frame, "-image"}).empty();
  };
  EXPECT_FALSE(marked(w.model_frame));
  press(w.model_text.text, "<Key-x>");
  EXPECT_TRUE(marked(w.model_frame));
  EXPECT_FALSE(marked(w.data_frame));
  EXPECT_EQ(tab(w.model_frame), "Model");  // the label itself stays as it was
  dialog_answers = {(folder / "x.mod").string()};
  w.save_model();
  EXPECT_FALSE(marked(w.model_frame));
  set_text(w.data_text, "a = 1;");
  EXPECT_TRUE(marked(w.data_frame));
  dialog_answers = {write("d.dat", "b = 2;")};
  three_way_answers = {false};  // the typed data is discarded
  w.open_data();
  EXPECT_FALSE(marked(w.data_frame));
  set_text(w.data_text, "c = 3;");
  three_way_answers = {false};
  w.new_model();
  EXPECT_FALSE(marked(w.model_frame));
  EXPECT_FALSE(marked(w.data_frame));
}

TEST_F(Files, WorkingCopiesGoToTheirTargetTheBoundFileOrTheWorkFolder) {
  VIVARA& w = open_window();
  set_text(w.model_text, "x\n\n\n");
  auto [model, data] = w._ensure_model_data_saved();
  EXPECT_EQ(model, (folder / "work/tmp/temp_model.mod").string());
  EXPECT_EQ(data, (folder / "work/tmp/temp_data.dat").string());
  EXPECT_EQ(read(*model), "x\n\n\n");
  EXPECT_EQ(read(*data), "");

  std::string bound = write("bound.mod", "old");
  w.model_file = bound;
  set_text(w.data_text, "a = 1;\n");
  std::tie(model, data) = w._ensure_model_data_saved();
  EXPECT_EQ(model, bound);
  EXPECT_EQ(read(bound), "x\n\n\n");
  EXPECT_EQ(read(*data), "a = 1;\n");

  std::string target = (folder / "target.dat").string();
  std::tie(model, data) = w._ensure_model_data_saved("", target);
  EXPECT_EQ(model, bound);  // an empty target is no target
  EXPECT_EQ(data, target);
  EXPECT_EQ(w.model_file, bound);
  EXPECT_FALSE(w.data_file);

  // A work folder that cannot be made: one box, no paths, nothing bound.
  w.model_file.reset();
  fs::remove_all("tmp");
  write("work/tmp", "a file where the folder should be");
  EXPECT_EQ(w._ensure_model_data_saved(), std::make_pair(std::optional<std::string>(), std::optional<std::string>()));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, "Save Error");
  EXPECT_THAT(messages[0].message, StartsWith("Failed to write temp files: [Errno "));
  EXPECT_FALSE(w.model_file || w.data_file);
}

// A solve writes an editor's text to its file only when the user has edited it, and then
// as typed: an unedited file keeps its bytes (its line ends, and a line someone added
// since it was opened), and the solve reads it as it is. The editor of a file changed so
// takes its text first, so that the editor and the session's snapshot show what was
// solved, and the output says so.
TEST_F(Files, ASolveWritesOnlyEditedFilesAndThemAsTyped) {
  VIVARA& w = open_window();
  std::string model = example("diet.mod");
  std::string model_crlf = std::regex_replace(model, std::regex("\n"), "\r\n");
  std::string model_file = write("diet.mod", model_crlf);
  std::string data_file = write("diet.dat", example("diet.dat"));
  dialog_answers = {model_file, data_file};
  w.open_model();
  w.open_data();
  std::ofstream(data_file, std::ios::binary | std::ios::app) << "// noted after opening\n";
  const std::string data_on_disk = read(data_file);
  w.solver.set("scipy");
  std::string session;
  auto solve = [&] {
    w.run_model();
    session = w._current_output_session_id.value_or("");
    EXPECT_TRUE(run_until([&] { return w._active_operation == nullptr; }, 120000));
    return w._output_sessions[session];
  };
  const std::string output = solve();
  EXPECT_THAT(output, HasSubstr("\nStatus: OPTIMAL\nObjective: 68.2\n"));
  EXPECT_EQ(read(model_file), model_crlf);
  EXPECT_EQ(read(data_file), data_on_disk);
  EXPECT_EQ(text_of(w.data_text), data_on_disk);
  EXPECT_FALSE(w.editor_modified(w.data_text));
  EXPECT_THAT(output,
              HasSubstr("\nReloaded '" + data_file + "': it changed on disk since it was opened or saved here.\n"));
  EXPECT_THAT(output, Not(HasSubstr("Reloaded '" + model_file)));  // its line ends alone differ
  std::string snapshot = data_on_disk;
  snapshot.erase(snapshot.find_last_not_of('\n') + 1);
  EXPECT_EQ(w._get_output_session_artifacts(session)["data_text"], snapshot);

  call({w.model_text.text, "insert", "end-1c", "// tuned\n\n"});
  EXPECT_TRUE(w.editor_modified(w.model_text));
  EXPECT_THAT(solve(), HasSubstr("\nStatus: OPTIMAL\n"));
  EXPECT_EQ(read(model_file), model + "// tuned\n\n");
  EXPECT_FALSE(w.editor_modified(w.model_text));
  EXPECT_EQ(read(data_file), data_on_disk);
}

// A write over an editor's own file that another program changed since the editor last
// read or wrote it asks first, and a No writes nothing at all: the editor keeps its text
// and its unsaved mark, and a solve does not start. A file that holds the editor's text,
// or again the text the editor last saw there, or that has gone, loses nothing to the
// write; a file chosen in Save As's dialog is the user's own choice.
TEST_F(Files, AWriteOverAFileChangedOnDiskAsksFirst) {
  enum class Command { Save, SaveAs, Solve };
  enum class OnDisk { Changed, EditorsText, RewrittenAsItWas, Deleted };
  struct Case {
    const char* what;
    Command command;
    bool data;  // the file that changes on disk is the data editor's, else the model's
    bool edited;
    OnDisk on_disk;
    bool yes;  // the answer, when asked
    bool asked;
  };
  const Case cases[] = {
      {"save, kept", Command::Save, false, true, OnDisk::Changed, false, true},
      {"save, overwritten", Command::Save, false, true, OnDisk::Changed, true, true},
      {"save of an unedited editor, kept", Command::Save, true, false, OnDisk::Changed, false, true},
      {"save over the editor's own text", Command::Save, false, true, OnDisk::EditorsText, false, false},
      {"save over the text it had, written again", Command::Save, true, true, OnDisk::RewrittenAsItWas, false, false},
      {"save over a deleted file", Command::Save, false, true, OnDisk::Deleted, false, false},
      {"save as onto the editor's own file", Command::SaveAs, false, true, OnDisk::Changed, false, false},
      {"solve, the data kept, the edited model unwritten too", Command::Solve, true, true, OnDisk::Changed, false,
       true},
      {"solve, overwritten", Command::Solve, false, true, OnDisk::Changed, true, true},
  };
  auto opened = [](bool data) { return data ? std::string("// data\n") : kSmallModel; };
  auto edited = [&](bool data) { return opened(data) + "// edited here\n"; };
  for (const Case& c : cases) {
    fs::remove(folder / "work" / ".zolmo_session");  // each window starts without the last one's files
    VIVARA& w = open_window();
    messages.clear();
    question_answers = {c.yes};
    const std::string model_file = write("m.mod", opened(false));
    const std::string data_file = write("d.dat", opened(true));
    dialog_answers = {model_file, data_file};
    w.open_model();
    w.open_data();
    const tk::ScrolledText& editor = c.data ? w.data_text : w.model_text;
    const tk::ScrolledText& other = c.data ? w.model_text : w.data_text;
    const std::string path = c.data ? data_file : model_file;
    const std::string other_path = c.data ? model_file : data_file;
    if (c.edited) set_text(editor, edited(c.data));
    set_text(other, edited(!c.data));
    const std::string text = text_of(editor);
    std::string on_disk = opened(c.data) + "// changed elsewhere\n";
    switch (c.on_disk) {
      case OnDisk::Changed:
        break;
      case OnDisk::EditorsText:
        on_disk = text;
        break;
      case OnDisk::RewrittenAsItWas:
        on_disk = opened(c.data);
        break;
      case OnDisk::Deleted:
        on_disk.clear();
        break;
    }
    if (c.on_disk == OnDisk::Deleted) {
      fs::remove(path);
    } else {
      write(fs::path(path).filename().string(), on_disk);
    }

    std::string session;
    switch (c.command) {
      case Command::Save:
        c.data ? w.save_data() : w.save_model();
        break;
      case Command::SaveAs:
        dialog_answers = {path};
        c.data ? w.save_data_as() : w.save_model_as();
        break;
      case Command::Solve:
        w.solver.set("scipy");
        w.run_model();
        session = w._current_output_session_id.value_or("");
        EXPECT_TRUE(run_until([&] { return w._active_operation == nullptr; }, 120000)) << c.what;
        break;
    }

    std::vector<ShownMessage> questions = messages;
    std::erase_if(questions, [](const ShownMessage& m) { return m.kind != "yesno"; });
    if (c.asked) {
      EXPECT_THAT(questions, ElementsAre(ShownMessage{"yesno", "File Changed on Disk",
                                                      "The file '" + path +
                                                          "' has changed on disk since it was opened or saved "
                                                          "here.\n\nOverwrite it with the editor's text?"}))
          << c.what;
    } else {
      EXPECT_THAT(questions, ::testing::IsEmpty()) << c.what;
    }
    const bool written = !c.asked || c.yes;
    EXPECT_EQ(read(path), written ? text : on_disk) << c.what;
    EXPECT_EQ(text_of(editor), text) << c.what;
    EXPECT_EQ(w.editor_modified(editor), c.edited && !written) << c.what;
    const bool other_written = c.command == Command::Solve && written;
    EXPECT_EQ(read(other_path), other_written ? edited(!c.data) : opened(!c.data)) << c.what;
    if (!written) {
      EXPECT_THAT(status(), StartsWith(c.command == Command::Solve ? "Solve cancelled: " : "Save cancelled: "))
          << c.what;
    }
    if (c.command == Command::Solve) {
      EXPECT_EQ(w._output_sessions[session].find("\nStatus: OPTIMAL\n") != std::string::npos, written) << c.what;
    }
    close_window();
  }
}

TEST_F(Files, NewModelEmptiesTheEditorsAndUnbindsTheirFiles) {
  VIVARA& w = open_window();
  std::string session = w._clear_output("Export model...");
  dialog_answers = {write("m.mod", "dvar float x;"), write("d.dat", "a = 1;")};
  w.open_model();
  w.open_data();
  w.new_model();
  EXPECT_EQ(text_of(w.model_text), "");
  EXPECT_EQ(text_of(w.data_text), "");
  EXPECT_FALSE(w.model_file || w.data_file);
  EXPECT_EQ(tab(w.model_frame), "Model");
  EXPECT_EQ(tab(w.data_frame), "Data");
  EXPECT_TRUE(in_front(w.model_frame));
  EXPECT_EQ(status(), "New model created. Ready.");
  EXPECT_EQ(text_of(w.output_text), "New model created. Ready.\n");
  EXPECT_EQ(w._output_sessions[session], "Export model...\n");  // the notice is the pane's alone
}

// A text the program loads is where the editor's history begins. Each loader runs on an
// editor with typed history of its own and puts the caret, and the status bar's caret
// position, at the loaded text's start; then undo is pressed until nothing changes: the
// editor still holds what was loaded, and a save leaves the file that was loaded as it was.
TEST_F(Files, UndoNeverReachesPastATextTheProgramLoaded) {
  const std::string repro = write("repro.mod", example("diet.mod"));
  const std::string knapsack = write("knapsack.mod", example("knapsack.mod"));
  struct Loader {
    const char* what;
    std::function<void(VIVARA&)> load;
    std::string loaded;                // what the model editor holds afterwards
    std::optional<std::string> saved;  // the file a save writes, which must keep its bytes
  };
  const Loader loaders[] = {
      {"Open", [&](VIVARA& w) {
         dialog_answers = {repro};
         w.open_model();
       }, example("diet.mod"), repro},
      {"Open twice", [&](VIVARA& w) {
         dialog_answers = {repro, knapsack};
         w.open_model();
         w.open_model();
       }, example("knapsack.mod"), knapsack},
      {"New Model", [&](VIVARA& w) {
         dialog_answers = {repro};
         w.open_model();
         w.new_model();
       }, "", std::nullopt},
      {"Restore", [&](VIVARA& w) {
         std::string session = w._clear_output("Solve: Solving model...");
         w._record_output_session_artifacts(session, "int restored = 1;", "");
         question_answers = {true};
         w._restore_session_model();
       }, "int restored = 1;", std::nullopt},
      {"Apply revisions", [&](VIVARA& w) {
         w._set_pending_genai_revisions(Value::dict({{"revised_model", "int revised = 2;\n"}, {"model_path", repro}}));
         w._apply_pending_genai_revisions();
       }, "int revised = 2;\n", std::nullopt},
  };
  for (const Loader& loader : loaders) {
    VIVARA& w = open_window();
    set_text(w.model_text, "typed ");
    call({w.model_text.text, "edit", "separator"});
    call({w.model_text.text, "insert", "end", "more"});
    three_way_answers = {false};  // the typed text is dropped
    w.status_caret_var->set("Ln 9, Col 9");
    loader.load(w);
    EXPECT_EQ(w.status_caret_var->get(), "Ln 1, Col 0") << loader.what;
    for (int presses = 0; presses < 10; ++presses) w._undo();
    EXPECT_EQ(text_of(w.model_text), loader.loaded) << loader.what;
    std::optional<std::string> saved = loader.saved ? loader.saved : w.model_file;
    ASSERT_TRUE(saved || !w.model_file) << loader.what;
    std::string before = saved ? read(*saved) : "";
    w.save_current_buffer();
    if (saved) {
      EXPECT_EQ(read(*saved), before) << loader.what;
    }
    close_window();
  }
}

// The editors a restarted window reopens from the session file start their history there.
TEST_F(Files, UndoNeverReachesPastTheFilesReopenedAtStartUp) {
  const std::string model = write("kept.mod", example("diet.mod"));
  VIVARA& first = open_window();
  dialog_answers = {model};
  first.open_model();
  first._save_session();
  close_window();
  VIVARA& w = open_window();
  for (int presses = 0; presses < 10; ++presses) w._undo();
  EXPECT_EQ(text_of(w.model_text), example("diet.mod"));
  EXPECT_FALSE(w.editor_modified(w.model_text));
  w.save_current_buffer();
  EXPECT_EQ(read(model), example("diet.mod"));
}

class Export : public Files {};

// Each generator's script, less its last line (the one that stores the results record).
TEST_F(Export, WritesEachGeneratorsScriptWithoutItsLastLine) {
  VIVARA& w = open_window();
  set_text(w.model_text, kSmallModel + "\n\n");
  for (const std::string solver : {"scipy", "gurobi"}) {
    w.solver.set(solver);
    std::string path = (folder / ("out_" + solver + ".py")).string();
    dialog_answers.push_back(path);
    w.export_model();
    std::string script = frontend::OPLCompiler().compile_model(kSmallModel, std::nullopt, solver).code;
    script.erase(script.find_last_not_of('\n') + 1);
    std::size_t last_break = script.rfind('\n');
    EXPECT_THAT(script.substr(last_break + 1), HasSubstr("results_container['" + solver + "_output']")) << solver;
    EXPECT_EQ(read(path), script.substr(0, last_break)) << solver;
    EXPECT_EQ(status(), "Exported model to " + path);
    EXPECT_EQ(text_of(w.output_text), "Export model...\n");
    EXPECT_EQ(dialogs.back().defaultextension, ".py");
    EXPECT_EQ(dialogs.back().filetypes, (VIVARA::FileTypes{{"Python files", "*.py"}, {"All files", "*.*"}}));
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(Export, ProposesANameFromTheModelFileAndTheSolver) {
  VIVARA& w = open_window();
  set_text(w.model_text, kSmallModel);
  struct Case {
    std::optional<std::string> model_file;
    const char* solver;
    const char* proposed;
  };
  const Case cases[] = {
      {std::nullopt, "gurobi", "model_gurobi.py"},
      {std::nullopt, "scipy", "model_scipy.py"},
      {"", "scipy", "model_scipy.py"},
      {"/models/plan.final.mod", "gurobi", "plan.final_gurobi.py"},
      {"plan", "scipy", "plan_scipy.py"},
      {"dir/.mod", "scipy", ".mod_scipy.py"},
      {"a..mod", "gurobi", "a._gurobi.py"},
  };
  for (const Case& c : cases) {
    w.model_file = c.model_file;
    w.solver.set(c.solver);
    w.export_model();  // cancelled at the dialog
    EXPECT_EQ(dialogs.back().initialfile, c.proposed) << c.model_file.value_or("(none)");
  }
  EXPECT_EQ(status(), "Ready");
}

TEST_F(Export, ReportsEachFailureWhereTheUserLooks) {
  VIVARA& w = open_window();
  set_text(w.model_text, "  \n\n");
  w.export_model();
  EXPECT_THAT(messages, ElementsAre(ShownMessage{"warning", "Export model", "Model editor is empty."}));
  EXPECT_EQ(text_of(w.output_text), "Export model...\n");
  EXPECT_TRUE(dialogs.empty());
  EXPECT_EQ(status(), "Ready");

  messages.clear();
  set_text(w.model_text, "dvar float x;\nminimize y;\n");
  w.export_model();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, "Export model");
  EXPECT_THAT(messages[0].message, StartsWith("Export failed:\nSemanticError: "));
  std::string detail = messages[0].message.substr(std::string("Export failed:\n").size());
  EXPECT_EQ(status(), "Error: Export failed: " + detail);
  EXPECT_THAT(text_of(w.output_text), StartsWith("Export model...\n\nExport failed:\n" + detail + "\n\nTraceback"));
  EXPECT_TRUE(dialogs.empty());

  messages.clear();
  set_text(w.model_text, kSmallModel);
  std::string unwritable = (folder / "no such folder" / "m.py").string();
  dialog_answers.push_back(unwritable);
  w.export_model();
  detail = "FileNotFoundError: [Errno 2] No such file or directory: '" + unwritable + "'";
  EXPECT_THAT(messages, ElementsAre(ShownMessage{"error", "Export model", "Unexpected error:\n" + detail}));
  EXPECT_EQ(status(), "Export failed: " + detail);
  EXPECT_THAT(text_of(w.output_text), StartsWith("Export model...\n\nUnexpected export error:\n" + detail + "\n\n"));
}

}  // namespace
}  // namespace zolmo::testing
