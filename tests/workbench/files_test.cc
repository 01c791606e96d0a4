// The editors' files: open, save and save-as round trips, the working copies of the two
// editors, New Model, and the export of each generator's script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "frontend/compiler.h"
#include "window_fixture.h"

namespace zolmo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using workbench::VIVARA;

const VIVARA::FileTypes kModelTypes = {{"Model files", "*.mod"}, {"All files", "*.*"}};
const VIVARA::FileTypes kDataTypes = {{"Data files", "*.dat"}, {"All files", "*.*"}};

// Solvable by both generators: no loops.
const std::string kSmallModel =
    "dvar float+ x;\ndvar float+ y;\nmaximize 3*x + 2*y;\nsubject to {\n  x + y <= 4;\n  x + 3*y <= 6;\n}\n";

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
TEST_F(Files, AFileThatCannotBeReadLeavesTheEditorAsItWas) {
  VIVARA& w = open_window();
  std::string bound = write("kept.mod", "");
  w.model_file = bound;
  set_text(w.model_text, "my model");
  call({w.editor_notebook, "tab", w.model_frame, "-text", "Model: kept.mod"});
  dialog_answers.push_back(write("latin1.mod", "caf\xe9;\n"));
  EXPECT_THROW(w.open_model(), host::ValueError);
  dialog_answers.push_back((folder / "missing.mod").string());
  EXPECT_THROW(w.open_model(), host::FileNotFoundError);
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
      // Save of the model keeps trailing line breaks; every other save drops them.
      {"model save", &VIVARA::save_model, false, "x;\n\n", "x;\n\n"},
      {"model save as", &VIVARA::save_model_as, false, "x;\n\n", "x;"},
      {"data save", &VIVARA::save_data, true, "a = 1;\n\n", "a = 1;"},
      {"data save as", &VIVARA::save_data_as, true, "a = 1;\n\n", "a = 1;"},
      {"only line breaks", &VIVARA::save_model_as, false, "\n\n", ""},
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

// A save that fails is shown: the tab label is otherwise the only sign of a save, and the
// user would take the work for saved.
TEST_F(Files, ASaveThatFailsIsShown) {
  VIVARA& w = open_window();
  std::string unwritable = (folder / "no such folder" / "m.mod").string();
  dialog_answers.push_back(unwritable);
  EXPECT_TRUE(w.save_current_buffer_as().stop);
  EXPECT_THAT(messages, ElementsAre(ShownMessage{
                            "error", "Save Error",
                            "Failed to save file: [Errno 2] No such file or directory: '" + unwritable + "'"}));
  EXPECT_EQ(w.model_file, unwritable);  // the path chosen stays bound
  EXPECT_EQ(tab(w.model_frame), "Model");

  // Save with the data in front: the data save fails, the model is saved, the data fails
  // again, and that failure is shown.
  messages.clear();
  w.model_file = write("m.mod", "");
  set_text(w.model_text, "saved anyway");
  w.data_file = (folder / "no such folder" / "d.dat").string();
  call({w.editor_notebook, "select", w.data_frame});
  EXPECT_TRUE(w.save_current_buffer().stop);
  EXPECT_EQ(read(*w.model_file), "saved anyway");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_THAT(messages[0].message, HasSubstr("d.dat"));
}

TEST_F(Files, WorkingCopiesGoToTheirTargetTheBoundFileOrTheWorkFolder) {
  VIVARA& w = open_window();
  set_text(w.model_text, "x\n\n\n");
  auto [model, data] = w._ensure_model_data_saved();
  EXPECT_EQ(model, (folder / "work/tmp/temp_model.mod").string());
  EXPECT_EQ(data, (folder / "work/tmp/temp_data.dat").string());
  EXPECT_EQ(read(*model), "x");
  EXPECT_EQ(read(*data), "");

  std::string bound = write("bound.mod", "old");
  w.model_file = bound;
  set_text(w.data_text, "a = 1;\n");
  std::tie(model, data) = w._ensure_model_data_saved();
  EXPECT_EQ(model, bound);
  EXPECT_EQ(read(bound), "x");
  EXPECT_EQ(read(*data), "a = 1;");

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
