// The generative runs end to end against the fake provider: Generate loading its pair into
// the editors, Ask staging revisions, the review window, applying revisions, interrupts,
// failures, verbose logs, the choice of the method, and Solve & Explain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "child_processes/start_refusal.h"
#include "genai/method_module.h"
#include "host/errors.h"
#include "host/logging.h"
#include "host/text.h"
#include "window_fixture.h"

namespace zolmo::testing {
namespace {

namespace fs = std::filesystem;
using host::Value;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using workbench::VIVARA;

const std::string kStamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}";
const std::string kRevisedModel =
    "float cost = ...;\ndvar float+ x;\nminimize cost * x;\nsubject to {\n  x >= 3;\n}\n";
const std::string kRevisedData = "cost = 4;\n";

Value failing_reply() { return Value::dict({{"status", 500}, {"body", Value::dict({{"error", "overloaded"}})}}); }

// Keeps the records one logger receives, as the host's handlers see them.
struct RecordingHandler : host::logging::Handler {
  std::vector<std::string> lines;
  void emit(const host::logging::Record& record) override { lines.push_back(format(record)); }
};

class GenerativeRuns : public WindowTest {
 protected:
  // Points the providers at a fake whose OpenAI chat answers with `replies` in turn.
  void openai_answers(std::vector<Value> replies) {
    environment_.reset();
    fake_.reset();
    fake_.emplace(Value::dict({{"openai", Value::dict({{"chat", Value::list(std::move(replies))}})}}));
    environment_.emplace(fake_->environment());
  }

  // A window whose model discovery is over, with OpenAI's "fake-model" chosen.
  VIVARA& open_ready() {
    VIVARA& w = open_window();
    finish_model_discovery();
    w.genai_provider = "openai";
    w.genai_model = "fake-model";
    return w;
  }

  void set_text(const tk::ScrolledText& widget, const std::string& text) {
    call({widget.text, "delete", "1.0", "end"});
    call({widget.text, "insert", "1.0", text});
  }
  // The text as an editor holds it after reading it: no unsaved edits for Generate to ask about.
  void set_saved_text(const tk::ScrolledText& widget, const std::string& text) {
    set_text(widget, text);
    window->mark_editor_saved(widget);
  }
  std::string text_of(const tk::ScrolledText& widget) { return call({widget.text, "get", "1.0", "end-1c"}); }
  std::string tab_title(const tk::Widget& frame) { return call({window->editor_notebook, "tab", frame, "-text"}); }
  std::string session(const std::shared_ptr<workbench::_ForegroundOperation>& operation) {
    return window->_output_sessions[operation->session_id];
  }

  // Sends the composer's prompt in `mode` and returns the run's operation.
  std::shared_ptr<workbench::_ForegroundOperation> submit(const std::string& mode, const std::string& prompt) {
    window->_set_genai_panel_mode(mode);
    set_text(window->genai_prompt_text, prompt);
    window->_submit_genai_request();
    return window->_active_operation;
  }
  // A run's end; callers wrap it in ASSERT_NO_FATAL_FAILURE, so that a run that never
  // started (no operation to read) ends the test.
  void finish(const std::shared_ptr<workbench::_ForegroundOperation>& operation) {
    ASSERT_TRUE(operation);
    ASSERT_TRUE(run_until([&] { return window->_active_operation != operation; })) << "the run never ended";
  }

  // The chat requests the fake provider got, in order (model discovery asks it too).
  std::vector<Value> chat_requests() {
    std::vector<Value> chats;
    for (const Value& request : fake_->requests()) {
      if (request.get("endpoint").as_str() == "chat") chats.push_back(request);
    }
    return chats;
  }

  // What a comparison view shows for `original` against `revised`: a review tab must show
  // the same for the editor's text and its revision.
  std::string comparison_of(const std::string& original, const std::string& revised) {
    tk::Widget page{".comparison"};
    call({"ttk::frame", page});
    tk::Widget view = window->_create_diff_preview_text(page);
    window->_populate_diff_preview_text(view, original, revised);
    std::string shown = call({view, "get", "1.0", "end-1c"});
    call({"destroy", page});
    return shown;
  }
  std::string review_text(const std::string& key) {
    return call({window->_genai_diff_preview_texts.at(key), "get", "1.0", "end-1c"});
  }

  fs::path work_folder() { return fs::current_path() / "tmp"; }
  std::vector<std::string> files_in_work_folder() {
    std::vector<std::string> names;
    if (!fs::exists(work_folder())) return names;
    for (const auto& entry : fs::directory_iterator(work_folder())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::optional<FakeProvider> fake_;
  std::optional<ScopedEnvironment> environment_;
};

TEST_F(GenerativeRuns, GenerateLoadsTheGeneratedPairIntoTheEditorsAndTheSession) {
  openai_answers({text_reply(model_reply(kGoodModel, kGoodData))});
  VIVARA& w = open_ready();
  set_saved_text(w.model_text, "old model");
  auto operation = submit("generate", "  Buy at least two units as cheaply as possible.  ");
  ASSERT_TRUE(operation);
  EXPECT_EQ(operation->kind, "genai-generate");
  EXPECT_EQ(operation->label, "Generate Model & Data");
  EXPECT_EQ(status(), "GenAI: generating with openai \u2022 fake-model \u2022 method=Vortiq ...");
  EXPECT_EQ(call({w.model_text.text, "cget", "-state"}), "disabled");
  EXPECT_EQ(w.genai_submit_label_var.get(), "Interrupt");
  ASSERT_NO_FATAL_FAILURE(finish(operation));

  std::string text = session(operation);
  EXPECT_THAT(text, StartsWith("GenAI: Generating model and data...\n\nPrompt:\n"
                               "Buy at least two units as cheaply as possible.\n\n"
                               "Round 1 of 5 begins.\nPlanning the formulation (OpenAI fake-model)\n"));
  EXPECT_THAT(text, EndsWith("Round 1 of 5: the model compiles.\n\nGenAI: Generation complete.\n\nAssessment:\n"
                             "The model compiles after 1 round (OpenAI fake-model, method Vortiq).\n"));
  EXPECT_EQ(text_of(w.model_text), kGoodModel);
  EXPECT_EQ(text_of(w.data_text), kGoodData);
  ASSERT_TRUE(w.model_file && w.data_file);
  fs::path model(*w.model_file);
  EXPECT_EQ(model.parent_path(), work_folder());
  EXPECT_THAT(model.filename().string(), MatchesRegex("gen_zolmo_" + kStamp + "\\.mod"));
  EXPECT_EQ(*w.data_file, (work_folder() / model.stem()).string() + ".dat");
  EXPECT_EQ(read_file(*w.model_file), kGoodModel);
  EXPECT_EQ(tab_title(w.model_frame), "Model: " + model.filename().string());
  EXPECT_EQ(tab_title(w.data_frame), "Data: " + model.stem().string() + ".dat");
  // The session keeps the editors as the run found them, and the generated pair is where
  // the editors' history begins.
  EXPECT_EQ(w._output_session_artifacts[operation->session_id],
            (std::map<std::string, std::string>{{"data_text", ""}, {"model_text", "old model"}}));
  w._undo();
  EXPECT_EQ(text_of(w.model_text), kGoodModel);
  EXPECT_EQ(status(), "GenAI: generation complete");
  EXPECT_EQ(text_of(w.genai_prompt_text), "");
  EXPECT_EQ(call({w.model_text.text, "cget", "-state"}), "normal");
  EXPECT_EQ(w.genai_submit_label_var.get(), "Generate");
  EXPECT_TRUE(messages.empty());
  std::vector<Value> requests = chat_requests();
  ASSERT_FALSE(requests.empty());
  for (const Value& request : requests) EXPECT_EQ(request.get("body").get("model").as_str(), "fake-model");
  EXPECT_THAT(request_text(requests[0]), HasSubstr("Buy at least two units as cheaply as possible."));
}

// The generated pair replaces both editors' texts, so Generate asks first about edits no
// file holds, as Open and New Model do: Cancel keeps them and starts nothing, Yes saves them
// (through the save dialog where an editor has no file), No gives them up to the run.
TEST_F(GenerativeRuns, GenerateAsksBeforeTheGeneratedPairReplacesUnsavedEdits) {
  openai_answers({text_reply(model_reply(kGoodModel, kGoodData))});
  VIVARA& w = open_ready();
  const std::string question = "\n\nSave them before the generated model and data replace them?";
  set_text(w.model_text, "typed model");
  three_way_answers = {std::nullopt};
  EXPECT_FALSE(submit("generate", "A prompt"));
  EXPECT_THAT(messages, ElementsAre(ShownMessage{"yesnocancel", "Generate Model & Data",
                                                 "The model has unsaved changes." + question}));
  EXPECT_EQ(text_of(w.model_text), "typed model");
  EXPECT_EQ(text_of(w.genai_prompt_text), "A prompt");
  EXPECT_TRUE(chat_requests().empty());

  set_text(w.data_text, "typed data");
  messages.clear();
  three_way_answers = {true};
  const fs::path kept_model = fs::current_path() / "mine.mod";
  const fs::path kept_data = fs::current_path() / "mine.dat";
  dialog_answers = {kept_model.string(), kept_data.string()};
  ASSERT_NO_FATAL_FAILURE(finish(submit("generate", "A prompt")));
  EXPECT_THAT(messages, ElementsAre(ShownMessage{"yesnocancel", "Generate Model & Data",
                                                 "The model and the data have unsaved changes." + question}));
  EXPECT_EQ(read_file(kept_model), "typed model");
  EXPECT_EQ(read_file(kept_data), "typed data");
  EXPECT_EQ(text_of(w.model_text), kGoodModel);

  set_text(w.data_text, "typed again");
  messages.clear();
  three_way_answers = {false};
  ASSERT_NO_FATAL_FAILURE(finish(submit("generate", "A prompt")));
  EXPECT_THAT(messages, ElementsAre(ShownMessage{"yesnocancel", "Generate Model & Data",
                                                 "The data has unsaved changes." + question}));
  EXPECT_EQ(text_of(w.data_text), kGoodData);
  EXPECT_EQ(read_file(kept_data), "typed data");

  messages.clear();
  ASSERT_NO_FATAL_FAILURE(finish(submit("generate", "A prompt")));
  EXPECT_TRUE(messages.empty()) << "a generated pair is saved as it comes";
}

// A generation whose model never compiles still loads its last attempt: the status bar's
// syntax line names the fault the editor marks, not the text the editor held before.
TEST_F(GenerativeRuns, AGeneratedModelThatDoesNotCompileShowsItsFaultInTheStatusBar) {
  openai_answers({text_reply(model_reply("dvar float+ x\nmaximize x;\n", ""))});
  VIVARA& w = open_ready();
  auto operation = submit("generate", "Buy two units.");
  ASSERT_NO_FATAL_FAILURE(finish(operation));
  EXPECT_EQ(text_of(w.model_text), "dvar float+ x\nmaximize x;\n");
  EXPECT_THAT(w.status_syntax_var->get(), HasSubstr("missing ';'"));
}

// A failed run ends its operation before the box shows; Generate's box names the kind of
// failure, Ask's gives its text; both write the text to the run's session.
TEST_F(GenerativeRuns, AFailedRunIsReportedInABoxTheSessionAndTheStatusBar) {
  openai_answers({failing_reply()});
  VIVARA& w = open_ready();
  set_saved_text(w.model_text, kGoodModel);
  for (const char* mode : {"generate", "ask"}) {
    messages.clear();
    auto operation = submit(mode, "A question");
    ASSERT_NO_FATAL_FAILURE(finish(operation));
    const std::string failure = "OpenAI answered HTTP 500: overloaded";
    EXPECT_THAT(session(operation), EndsWith("\nGenAI Error: " + failure + "\n")) << mode;
    std::string box = std::string(mode) == "generate" ? "RuntimeError" : failure;
    EXPECT_THAT(messages, ElementsAre(ShownMessage{"error", "GenAI Error", box})) << mode;
    EXPECT_EQ(status(), "GenAI: error");
    EXPECT_EQ(w._active_operation, nullptr);
    EXPECT_EQ(text_of(w.model_text), kGoodModel);
    EXPECT_EQ(text_of(w.genai_prompt_text), "A question") << "the prompt stays for another try";
    if (std::string(mode) == "generate") {
      EXPECT_EQ(files_in_work_folder(), std::vector<std::string>{}) << "the names claimed for it are given back";
    }
  }
  // A work folder that cannot be made fails the run the same way, before any request.
  fs::remove_all(work_folder());
  std::ofstream("tmp") << "not a folder";
  messages.clear();
  auto operation = submit("generate", "A prompt");
  ASSERT_NO_FATAL_FAILURE(finish(operation));
  EXPECT_THAT(messages, ElementsAre(ShownMessage{"error", "GenAI Error", "OSError"}));
  EXPECT_THAT(session(operation), HasSubstr("\nGenAI Error: [Errno "));
  EXPECT_THAT(session(operation), EndsWith("/work/tmp'\n"));
  EXPECT_EQ(chat_requests().size(), 2u);
}

// An interrupt ends the operation at once; the worker runs on and drops its progress and
// its results, which reach neither the editors nor the session.
TEST_F(GenerativeRuns, AnInterruptedRunDeliversNothing) {
  openai_answers({text_reply(model_reply(kGoodModel, kGoodData))});
  VIVARA& w = open_ready();
  set_saved_text(w.model_text, "kept");
  auto operation = submit("generate", "A prompt");
  ASSERT_TRUE(operation);
  w.interrupt_active_operation();
  EXPECT_EQ(w._active_operation, nullptr);
  EXPECT_EQ(status(), "Generate Model & Data interrupted.");
  const std::string interrupted = session(operation);
  EXPECT_THAT(interrupted, EndsWith("\nPrompt:\nA prompt\n\n\nOperation interrupted by user.\n"));
  // The backend still writes its pair, which stays in the work folder. The names are
  // claimed as empty files before the backend is asked: only written files show the end.
  ASSERT_TRUE(run_until([&] {
    std::vector<std::string> files = files_in_work_folder();
    return files.size() == 2 && files[0].ends_with(".dat") && files[1].ends_with(".mod") &&
           fs::file_size(work_folder() / files[0]) > 0 && fs::file_size(work_folder() / files[1]) > 0;
  }));
  settle();
  EXPECT_EQ(session(operation), interrupted);
  EXPECT_EQ(text_of(w.model_text), "kept");
  EXPECT_FALSE(w.model_file);
  EXPECT_EQ(status(), "Generate Model & Data interrupted.");
  EXPECT_EQ(text_of(w.genai_prompt_text), "A prompt");
  EXPECT_TRUE(messages.empty());
}

// With verbose logs on, the method's log records join the progress for the length of the
// call; afterwards its logger has the handlers and the level it had before.
TEST_F(GenerativeRuns, VerboseLogsForwardTheMethodsRecordsOnlyWhileTheCallRuns) {
  const std::string reply = "The model is sound.";
  openai_answers({text_reply(reply)});
  VIVARA& w = open_ready();
  set_text(w.model_text, kGoodModel);
  host::logging::Logger& log = host::logging::get_logger("zolmo.genai.zolmo_generative");
  std::size_t handlers = log.handlers().size();
  for (bool verbose : {false, true}) {
    w.verbose_llm_var.set(verbose);
    auto operation = submit("ask", "Is it sound?");
    ASSERT_NO_FATAL_FAILURE(finish(operation));
    std::string text = session(operation);
    EXPECT_THAT(text, HasSubstr("Asking for feedback (OpenAI fake-model)\n"));
    EXPECT_EQ(text.find("Asking for feedback: reply\n" + reply + "\n") != std::string::npos, verbose) << text;
    EXPECT_THAT(text, EndsWith("\nFeedback:\n" + reply + "\n"));
    EXPECT_EQ(log.handlers().size(), handlers);
    EXPECT_EQ(log.level(), host::logging::NOTSET);
  }
  EXPECT_EQ(status(), "GenAI: feedback complete");
  EXPECT_EQ(w._genai_pending_revisions, std::nullopt) << "an answer without revisions stages none";
  EXPECT_EQ(call({"grid", "info", w.genai_pending_frame}), "");
}

// Ask sends the editors' texts, stages the revisions it gets back for review, and Apply
// writes them as new files and loads them into the editors.
TEST_F(GenerativeRuns, AskStagesRevisionsThatApplyWritesAndLoads) {
  openai_answers({text_reply("Raise the minimum to three and the price to 4.\n```zolmo\n" + kRevisedModel +
                             "```\n```zolmo-data\n" + kRevisedData + "```\n")});
  VIVARA& w = open_ready();
  set_text(w.model_text, kGoodModel);
  set_text(w.data_text, kGoodData);
  auto operation = submit("ask", "Should the bound be three?");
  ASSERT_TRUE(operation);
  EXPECT_EQ(operation->kind, "genai-feedback");
  EXPECT_EQ(status(), "GenAI: requesting feedback...");
  const std::string model_copy = (work_folder() / "temp_model.mod").string();
  EXPECT_EQ(operation->model_file, model_copy);
  EXPECT_EQ(read_file(model_copy), kGoodModel);  // as typed
  ASSERT_NO_FATAL_FAILURE(finish(operation));

  EXPECT_THAT(session(operation), StartsWith("GenAI: Requesting feedback...\n\nQuestion:\nShould the bound be three?\n\n"));
  EXPECT_THAT(session(operation), EndsWith("\nFeedback:\nRaise the minimum to three and the price to 4.\n"));
  EXPECT_EQ(text_of(w.model_text), kGoodModel) << "nothing reaches the editors before Apply";
  ASSERT_TRUE(w._genai_pending_revisions);
  const Value& pending = *w._genai_pending_revisions;
  EXPECT_EQ(pending.get("revised_model").as_str(), kRevisedModel);
  EXPECT_EQ(pending.get("revised_data").as_str(), kRevisedData);
  EXPECT_EQ(pending.get("current_model").as_str(), kGoodModel + "\n");
  EXPECT_EQ(pending.get("model_path").as_str(), model_copy);
  EXPECT_EQ(pending.get("data_path").as_str(), (work_folder() / "temp_data.dat").string());
  EXPECT_FALSE(pending.get("had_data_file").truthy());
  EXPECT_EQ(pending.get("session_id").as_str(), operation->session_id);
  const std::string stamp = pending.get("safe_ts").as_str();
  EXPECT_THAT(stamp, MatchesRegex(kStamp));
  EXPECT_EQ(w.genai_pending_var.get(), "Pending revised model and data from Ask");
  EXPECT_NE(call({"grid", "info", w.genai_pending_frame}), "");
  EXPECT_EQ(status(), "GenAI: feedback complete");

  // The review window: the editor's text against each revision.
  settle();
  std::string review = toplevel_titled("Review Ask Changes");
  ASSERT_EQ(review, w._genai_diff_preview_window.path);
  EXPECT_EQ(call({"wm", "transient", review}), ".");
  EXPECT_EQ(call({"winfo", "width", review}) + "x" + call({"winfo", "height", review}), "980x700");
  std::vector<std::string> tabs = w.tk->call_list({w._genai_diff_preview_notebook, "tabs"});
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(call({w._genai_diff_preview_notebook, "tab", tabs[0], "-text"}), "Model");
  EXPECT_EQ(call({w._genai_diff_preview_notebook, "tab", tabs[1], "-text"}), "Data");
  EXPECT_THAT(review_text("model"), HasSubstr("x >= 3;"));
  EXPECT_EQ(review_text("model"), comparison_of(kGoodModel + "\n", kRevisedModel));
  EXPECT_EQ(review_text("data"), comparison_of(kGoodData + "\n", kRevisedData));

  // Closing only hides the window; Review shows the same one again.
  std::string close, apply;
  for (const std::string& footer_child : w.tk->call_list({"winfo", "children", review})) {
    for (const std::string& button : w.tk->call_list({"winfo", "children", footer_child})) {
      if (call({"winfo", "class", button}) != "TButton") continue;
      (call({button, "cget", "-text"}) == "Close" ? close : apply) = button;
    }
  }
  EXPECT_EQ(call({apply, "cget", "-text"}), "Apply revisions");
  call({close, "invoke"});
  EXPECT_EQ(call({"wm", "state", review}), "withdrawn");
  call({w.genai_preview_button, "invoke"});
  EXPECT_EQ(call({"wm", "state", review}), "normal");
  EXPECT_EQ(w._genai_diff_preview_window.path, review);

  call({apply, "invoke"});
  const std::string model_target = (work_folder() / ("temp_model_" + stamp + ".mod")).string();
  const std::string data_target = (work_folder() / ("temp_model_" + stamp + ".dat")).string();
  EXPECT_EQ(read_file(model_target), kRevisedModel);
  EXPECT_EQ(read_file(data_target), kRevisedData);
  EXPECT_EQ(text_of(w.model_text), kRevisedModel);
  EXPECT_EQ(text_of(w.data_text), kRevisedData);
  EXPECT_EQ(w.model_file, model_target);
  EXPECT_EQ(w.data_file, data_target);
  EXPECT_EQ(tab_title(w.model_frame), "Model: temp_model_" + stamp + ".mod");
  EXPECT_EQ(tab_title(w.data_frame), "Data: temp_model_" + stamp + ".dat");
  // The session keeps the editors as they were when the question was asked.
  EXPECT_EQ(w._output_session_artifacts[operation->session_id],
            (std::map<std::string, std::string>{{"data_text", "cost = 3;"},
                                                {"model_text", kGoodModel.substr(0, kGoodModel.size() - 1)}}));
  EXPECT_THAT(session(operation), EndsWith("\nRevisions applied to editors.\n"));
  EXPECT_EQ(status(), "GenAI: revisions applied");
  EXPECT_EQ(w._genai_pending_revisions, std::nullopt);
  EXPECT_EQ(w.genai_pending_var.get(), "");
  EXPECT_EQ(call({"grid", "info", w.genai_pending_frame}), "");
  EXPECT_EQ(call({"winfo", "exists", review}), "0");
  EXPECT_FALSE(w._genai_diff_preview_window.present() || w._genai_diff_preview_notebook.present());
  EXPECT_TRUE(w._genai_diff_preview_texts.empty());
  EXPECT_EQ(text_of(w.genai_prompt_text), "");
}

// Ask about an unedited editor whose file another program changed: the editor takes the
// file's text first, the question sends it, and the output says so; an edited editor
// keeps its text and is asked about as typed.
TEST_F(GenerativeRuns, AskReadsAnUneditedFileChangedOnDiskAsItStands) {
  openai_answers({text_reply("Fine as it stands."), text_reply("Fine as typed.")});
  VIVARA& w = open_ready();
  const std::string model_file = (fs::current_path() / "plan.mod").string();
  std::ofstream(model_file, std::ios::binary) << kGoodModel;
  dialog_answers = {model_file};
  w.open_model();
  ASSERT_EQ(w.model_file, model_file);
  const std::string changed = kGoodModel + "// tightened elsewhere\n";
  std::ofstream(model_file, std::ios::binary) << changed;

  auto operation = submit("ask", "Is it right?");
  ASSERT_NO_FATAL_FAILURE(finish(operation));
  EXPECT_EQ(text_of(w.model_text), changed);
  EXPECT_FALSE(w.editor_modified(w.model_text));
  EXPECT_EQ(read_file(model_file), changed);
  EXPECT_THAT(session(operation),
              HasSubstr("\nReloaded '" + model_file + "': it changed on disk since it was opened or saved here.\n"));
  EXPECT_THAT(request_text(chat_requests().back()), HasSubstr("tightened elsewhere"));

  call({w.model_text.text, "insert", "end-1c", "// typed here\n"});
  operation = submit("ask", "And now?");
  ASSERT_NO_FATAL_FAILURE(finish(operation));
  EXPECT_EQ(read_file(model_file), changed + "// typed here\n");
  EXPECT_THAT(request_text(chat_requests().back()), HasSubstr("// typed here"));
  EXPECT_THAT(session(operation), Not(HasSubstr("Reloaded")));
}

// Text typed into an editor after the question is the user's: Apply asks before a revision
// replaces it (Cancel keeps it and the revisions pending; No gives it up); an editor no
// revision replaces, or one left as it was asked about, is not asked about.
TEST_F(GenerativeRuns, ApplyAsksBeforeReplacingTextTypedAfterTheQuestion) {
  openai_answers({text_reply("Raise it.\n```zolmo\n" + kRevisedModel + "```\n")});
  VIVARA& w = open_ready();
  set_text(w.model_text, kGoodModel);
  set_text(w.data_text, kGoodData);
  ASSERT_NO_FATAL_FAILURE(finish(submit("ask", "Should the bound be three?")));
  ASSERT_TRUE(w._genai_pending_revisions);

  call({w.data_text.text, "insert", "end-1c", "// data typed after\n"});
  messages.clear();
  w._apply_pending_genai_revisions();
  EXPECT_TRUE(messages.empty()) << "the data has no revision to replace it";
  EXPECT_EQ(text_of(w.model_text), kRevisedModel);
  EXPECT_THAT(text_of(w.data_text), HasSubstr("// data typed after"));

  openai_answers({text_reply("Raise it.\n```zolmo\n" + kGoodModel + "```\n")});
  ASSERT_NO_FATAL_FAILURE(finish(submit("ask", "And back?")));
  ASSERT_TRUE(w._genai_pending_revisions);
  call({w.model_text.text, "insert", "end-1c", "// model typed after\n"});
  three_way_answers = {std::nullopt};
  w._apply_pending_genai_revisions();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], (ShownMessage{"yesnocancel", "Apply revisions",
                                       "The model has unsaved changes.\n\nSave them before the revisions replace them?"}));
  EXPECT_THAT(text_of(w.model_text), HasSubstr("// model typed after"));
  EXPECT_TRUE(w._genai_pending_revisions) << "cancelled: the revisions still wait";

  three_way_answers = {false};
  w._apply_pending_genai_revisions();
  EXPECT_EQ(text_of(w.model_text), kGoodModel);
  EXPECT_FALSE(w._genai_pending_revisions);
}

class RevisionFiles : public GenerativeRuns {};

// Where applied revisions go and what the editors get, for the shapes a record takes.
TEST_F(RevisionFiles, AreNewTimeStampedFilesNamedAfterTheirSources) {
  VIVARA& w = open_window();
  const std::string ts = "2024-05-01_10-00-00";
  struct Case {
    std::string label;
    Value record;
    std::string model_name, data_name;  // "" for no data file
    std::string model_content, model_editor, data_editor;
  };
  auto record = [&](std::string model_path, std::string revised_model, std::string data_path,
                    std::string revised_data, bool had_data_file) {
    return Value::dict({{"revised_model", revised_model},
                        {"revised_data", revised_data},
                        {"model_path", model_path},
                        {"data_path", data_path},
                        {"safe_ts", ts},
                        {"had_data_file", had_data_file}});
  };
  const Case cases[] = {
      {"model only", record("/home/u/plan.mod", "m1\n", "/home/u/plan.dat", "", true), "plan_" + ts + ".mod", "",
       "m1\n", "m1\n", "d0"},
      {"the same name again takes a counter", record("/home/u/plan.mod", "m2", "", "", false),
       "plan_" + ts + "_1.mod", "", "m2", "m2", "d0"},
      {"an earlier stamp goes", record("tmp/plan_2024-04-30_09-15-02.mod", "m3", "", "", false),
       "plan_" + ts + "_2.mod", "", "m3", "m3", "d0"},
      // Without a revised model the editor's text goes into the new file as typed.
      {"data only, named after the data file", record("notes.txt", "", "inst", "d1", true),
       "notes_" + ts + ".txt", "inst_" + ts + ".dat", "m3", "m3", "d1"},
      {"data without a file of its own", record("a.txt", "", "ignored.dat", "d2", false), "a_" + ts + ".txt",
       "a_" + ts + ".dat", "m3", "m3", "d2"},
      {"one name for both", record("b.txt", "m4", "b.txt", "d3", true), "b_" + ts + ".txt", "b_" + ts + "_1.txt",
       "m4", "m4", "d3"},
  };
  set_text(w.data_text, "d0");
  for (const Case& c : cases) {
    w._genai_pending_revisions = c.record;
    std::optional<std::string> data_before = w.data_file;
    w._apply_pending_genai_revisions();
    const std::string model_target = (work_folder() / c.model_name).string();
    EXPECT_EQ(w.model_file, model_target) << c.label;
    EXPECT_EQ(read_file(model_target), c.model_content) << c.label;
    EXPECT_EQ(text_of(w.model_text), c.model_editor) << c.label;
    EXPECT_EQ(text_of(w.data_text), c.data_editor) << c.label;
    if (c.data_name.empty()) {
      EXPECT_EQ(w.data_file, data_before) << c.label;
    } else {
      EXPECT_EQ(w.data_file, (work_folder() / c.data_name).string()) << c.label;
      EXPECT_EQ(tab_title(w.data_frame), "Data: " + c.data_name) << c.label;
    }
    EXPECT_EQ(tab_title(w.model_frame), "Model: " + c.model_name) << c.label;
    EXPECT_EQ(w._genai_pending_revisions, std::nullopt) << c.label;
  }
}

// Nothing pending: nothing written. An operation running: the editors are locked, so the
// revisions wait, pending, until it has ended.
TEST_F(RevisionFiles, WaitWhileAnOperationRunsAndNeedARecord) {
  VIVARA& w = open_window();
  w._apply_pending_genai_revisions();
  w._genai_pending_revisions = Value::dict();
  w._apply_pending_genai_revisions();
  EXPECT_FALSE(fs::exists(work_folder()));

  const Value record = Value::dict({{"revised_model", "new"}, {"model_path", "plan.mod"}, {"safe_ts", "2024-05-01_10-00-00"}});
  w._set_pending_genai_revisions(record);
  auto solve = w._start_foreground_operation(
      {.kind = "solve", .label = "Solve Model", .header = "Solve: Solving model...", .status = "Solving model..."});
  w._apply_pending_genai_revisions();
  EXPECT_THAT(messages, ElementsAre(ShownMessage{"info", "Apply revisions",
                                                 "Solve Model is already running. Wait for it to finish before "
                                                 "starting Apply revisions."}));
  EXPECT_FALSE(fs::exists(work_folder()));
  EXPECT_TRUE(w._genai_pending_revisions);
  EXPECT_EQ(w.genai_pending_var.get(), "Pending revised model from Ask");
  w._finish_foreground_operation(solve);
  w._apply_pending_genai_revisions();
  EXPECT_EQ(text_of(w.model_text), "new");
  EXPECT_EQ(w.model_file, (work_folder() / "plan_2024-05-01_10-00-00.mod").string());
  EXPECT_EQ(status(), "GenAI: revisions applied");
}

// The review window is built once per pending record, shows one tab per revised text,
// survives Close, and goes with the record; one destroyed by other means is rebuilt.
TEST_F(RevisionFiles, TheReviewWindowFollowsThePendingRecord) {
  VIVARA& w = open_window();
  auto tab_titles = [&] {
    std::vector<std::string> titles;
    for (const std::string& tab : w.tk->call_list({w._genai_diff_preview_notebook, "tabs"})) {
      titles.push_back(call({w._genai_diff_preview_notebook, "tab", tab, "-text"}));
    }
    return titles;
  };
  w._show_pending_genai_diff_preview();
  EXPECT_FALSE(w._genai_diff_preview_window.present());
  EXPECT_THROW(w._set_pending_genai_revisions(Value("revised")), host::TypeError);
  EXPECT_EQ(w._genai_pending_revisions, std::nullopt);

  w._set_pending_genai_revisions(Value::dict({{"revised_data", "d = 1;"}, {"current_data", Value()}}));
  std::string review = w._genai_diff_preview_window.path;
  EXPECT_EQ(w.genai_pending_var.get(), "Pending revised data from Ask");
  EXPECT_THAT(tab_titles(), ElementsAre("Data"));
  EXPECT_EQ(review_text("data"), comparison_of("", "d = 1;")) << "a missing editor text compares as empty";

  w._set_pending_genai_revisions(Value::dict({{"revised_model", "m"}, {"revised_data", "d"}}));
  EXPECT_EQ(w._genai_diff_preview_window.path, review) << "a new record reuses the window";
  EXPECT_THAT(tab_titles(), ElementsAre("Model", "Data"));
  call({w.genai_preview_button, "invoke"});
  EXPECT_THAT(tab_titles(), ElementsAre("Model", "Data")) << "tabs are replaced, never added";
  EXPECT_EQ(toplevel_titled("Review Ask Changes"), review);

  call({"destroy", review});
  call({w.genai_preview_button, "invoke"});
  EXPECT_NE(w._genai_diff_preview_window.path, review);
  EXPECT_EQ(call({"winfo", "exists", w._genai_diff_preview_window}), "1");

  call({"wm", "withdraw", w._genai_diff_preview_window});
  review = w._genai_diff_preview_window.path;
  call({w.genai_dismiss_button, "invoke"});
  EXPECT_EQ(call({"winfo", "exists", review}), "0");
  EXPECT_EQ(w._genai_pending_revisions, std::nullopt);
  EXPECT_EQ(w.genai_pending_var.get(), "");
  EXPECT_EQ(call({"grid", "info", w.genai_pending_frame}), "");
}

class Launches : public GenerativeRuns {};

// The launch refuses without a model or while another operation runs; pending revisions
// stay until a run really starts, which drops them.
TEST_F(Launches, RefuseWithoutAModelOrBesideAnotherOperation) {
  openai_answers({failing_reply()});
  VIVARA& w = open_ready();
  const Value pending = Value::dict({{"revised_model", "m"}});
  w._set_pending_genai_revisions(pending);

  w.genai_model = "";
  w._run_genai_generate(Value("a prompt"));
  w._run_genai_feedback(Value("a prompt"));
  EXPECT_THAT(messages, ElementsAre(ShownMessage{"warning", "GenAI", "No GenAI model selected."},
                                    ShownMessage{"warning", "GenAI", "No GenAI model selected."}));
  EXPECT_FALSE(fs::exists(work_folder())) << "Ask writes nothing without a model";

  w.genai_model = "fake-model";
  messages.clear();
  auto solve = w._start_foreground_operation(
      {.kind = "solve", .label = "Solve Model", .header = "Solve: Solving model...", .status = "Solving model..."});
  std::size_t sessions = w._output_sessions.size();
  w._run_genai_generate(Value("a prompt"));
  w._run_genai_feedback(Value("a prompt"));
  const std::string busy = "Solve Model is already running. Wait for it to finish before starting ";
  EXPECT_THAT(messages, ElementsAre(ShownMessage{"info", "Generate Model & Data", busy + "Generate Model & Data."},
                                    ShownMessage{"info", "Ask", busy + "Ask."}));
  EXPECT_EQ(w._output_sessions.size(), sessions);
  EXPECT_TRUE(fs::exists(work_folder() / "temp_model.mod")) << "Ask saves the editors before it asks";
  EXPECT_TRUE(w._genai_pending_revisions);
  w._finish_foreground_operation(solve);

  messages.clear();
  auto run = submit("generate", "a prompt");
  EXPECT_EQ(w._genai_pending_revisions, std::nullopt);
  EXPECT_FALSE(w._genai_diff_preview_window.present());
  ASSERT_NO_FATAL_FAILURE(finish(run));
}

// A method whose module cannot be loaded gives way to the default, with one warning; an
// empty choice means the default without one.
TEST_F(Launches, FallBackToTheDefaultMethodWithAWarning) {
  openai_answers({failing_reply()});
  VIVARA& w = open_ready();
  auto warnings = std::make_shared<RecordingHandler>();
  host::logging::Logger& log = host::logging::get_logger(workbench::LOGGER_NAME);
  log.add_handler(warnings);
  w.genai_method_var.set("zolmo_standard");
  EXPECT_EQ(w._import_selected_genai_module().name(), "zolmo.genai.zolmo_standard");
  w.genai_method_var.set("");
  EXPECT_EQ(w._import_selected_genai_module().name(), "zolmo.genai.zolmo_generative");
  EXPECT_EQ(w.genai_method_var.get(), "");
  EXPECT_TRUE(warnings->lines.empty());

  w.genai_method_var.set(" zolmo_standard");  // not trimmed
  auto run = submit("generate", "a prompt");
  EXPECT_THAT(warnings->lines, ElementsAre("Falling back to zolmo_generative due to import error: "
                                           "No module named 'zolmo.genai. zolmo_standard'"));
  EXPECT_EQ(w.genai_method_var.get(), "zolmo_generative");
  EXPECT_EQ(status(), "GenAI: generating with openai \u2022 fake-model \u2022 method=Vortiq ...");
  ASSERT_NO_FATAL_FAILURE(finish(run));
  log.remove_handler(warnings);
}

// A failure after the operation has started ends it and is reported: an operation left
// without a worker would refuse every later one.
TEST_F(Launches, AFailureAfterTheStartEndsTheOperation) {
  VIVARA& w = open_ready();
  call({"destroy", w.genai_pending_frame});  // dropping pending revisions now fails
  submit("generate", "a prompt");
  EXPECT_EQ(w._active_operation, nullptr);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], (ShownMessage{"error", "GenAI Error", "TclError"}));
  EXPECT_THAT(w._output_sessions[w._current_output_session_id.value()],
              HasSubstr("\nPrompt:\na prompt\n\n\nGenAI Error: bad window path name"));
  EXPECT_EQ(status(), "GenAI: error");
}

// A worker that cannot be started (the machine's limit on processes and threads reached)
// fails its run like any other failure, and the next run starts as usual.
TEST_F(Launches, ARunWhoseWorkerCannotStartFailsLikeAnyRun) {
  openai_answers({text_reply(model_reply(kGoodModel, kGoodData))});
  VIVARA& w = open_ready();
  set_saved_text(w.model_text, kGoodModel);
  const std::string failure = "can't start new thread: Resource temporarily unavailable";
  for (const std::string mode : {"generate", "ask"}) {
    messages.clear();
    {
      StartRefusal no_threads;
      submit(mode, "A prompt");
    }
    EXPECT_EQ(w._active_operation, nullptr) << mode;
    EXPECT_THAT(w._output_sessions[w._current_output_session_id.value()],
                EndsWith("\nGenAI Error: " + failure + "\n"))
        << mode;
    EXPECT_THAT(messages, ElementsAre(ShownMessage{"error", "GenAI Error", mode == "generate" ? "RuntimeError" : failure}))
        << mode;
    EXPECT_EQ(status(), "GenAI: error");
  }
  EXPECT_TRUE(chat_requests().empty());
  ASSERT_NO_FATAL_FAILURE(finish(submit("generate", "A prompt")));
  EXPECT_EQ(status(), "GenAI: generation complete");
}

class SolveAndExplain : public GenerativeRuns {};

// The editors are saved and become the window's files, then solved; the solution is
// explained in the same session.
TEST_F(SolveAndExplain, SavesSolvesAndExplains) {
  openai_answers({text_reply("Buy two units: that is the cheapest way.")});
  VIVARA& w = open_ready();
  set_text(w.model_text, kGoodModel);
  set_text(w.data_text, kGoodData);
  w.solver.set("scipy");
  press(w.model_text.text, "<Control-e>");
  auto operation = w._active_operation;
  ASSERT_TRUE(operation);
  EXPECT_EQ(w.model_file, (work_folder() / "temp_model.mod").string());
  EXPECT_EQ(w.data_file, (work_folder() / "temp_data.dat").string());
  EXPECT_EQ(tab_title(w.model_frame), "Model: temp_model.mod");
  EXPECT_EQ(tab_title(w.data_frame), "Data: temp_data.dat");
  EXPECT_EQ(read_file(*w.data_file), kGoodData);
  ASSERT_TRUE(run_until([&] { return w._active_operation == nullptr; }, 120000));
  EXPECT_THAT(session(operation), HasSubstr("\nObjective: 6.0\n"));
  EXPECT_THAT(session(operation), EndsWith("\n[GenAI] Requesting explanation...\n\n[GenAI] Explanation:\n"
                                           "Buy two units: that is the cheapest way.\n"));
  EXPECT_EQ(status(), "GenAI: explanation complete");
}

// Without a thread for the explanation the solve's results stand, the session says why no
// explanation follows, and the operation ends.
TEST_F(SolveAndExplain, WithoutAThreadForTheExplanationTheSolveStillEnds) {
  openai_answers({text_reply("Buy two units: that is the cheapest way.")});
  VIVARA& w = open_ready();
  set_text(w.model_text, kGoodModel);
  set_text(w.data_text, kGoodData);
  w.solver.set("scipy");
  press(w.model_text.text, "<Control-e>");
  auto operation = w._active_operation;
  ASSERT_TRUE(operation);
  ASSERT_TRUE(w._solver_process) << "the solve's child has started";
  {
    StartRefusal no_threads;
    ASSERT_TRUE(run_until([&] { return w._active_operation == nullptr; }, 120000));
  }
  EXPECT_THAT(session(operation), HasSubstr("\nObjective: 6.0\n"));
  EXPECT_THAT(session(operation), EndsWith("\n[GenAI] Error requesting explanation:\n"
                                           "can't start new thread: Resource temporarily unavailable\n"));
  EXPECT_TRUE(chat_requests().empty());
}


// Answers Tk's own error box as a user does, with the close request a window manager
// sends, once the box is on screen. A box that has not closed a while after the request
// is counted as hung and is then closed from inside, so that the test goes on to report it:
// such a box gets no input from the user, and the window waits on it for good.
class BoxAnswerer {
 public:
  BoxAnswerer(tk::Interp& interp, VirtualDisplay& display, const std::string& title)
      : interp_(interp), display_(display), title_(title) {
    schedule();
  }
  ~BoxAnswerer() { interp().after_cancel(timer_); }
  BoxAnswerer(const BoxAnswerer&) = delete;
  BoxAnswerer& operator=(const BoxAnswerer&) = delete;

  int answered = 0;
  int hung = 0;

 private:
  // A bound that only a box without input reaches: the close request takes milliseconds.
  static constexpr std::chrono::seconds kHungAfter{20};
  static constexpr const char* kBox = ".__tk__messagebox";

  tk::Interp& interp() { return interp_; }
  void schedule() {
    timer_ = interp().after(10, [this] { look(); });
  }
  void look() {
    const bool shown =
        interp().call({"winfo", "exists", kBox}) == "1" && interp().call({"winfo", "ismapped", kBox}) == "1";
    if (!shown) {
      asked_ = std::nullopt;
    } else if (!asked_) {
      display_.request_close(display_.find_window(title_));
      asked_ = std::chrono::steady_clock::now();
      ++answered;
    } else if (std::chrono::steady_clock::now() - *asked_ > kHungAfter) {
      ++hung;
      interp().call({"set", "::tk::Priv(button)", "ok"});
    }
    schedule();
  }

  tk::Interp& interp_;
  VirtualDisplay& display_;
  std::string title_;
  std::string timer_;
  std::optional<std::chrono::steady_clock::time_point> asked_;
};

// A run's failure that reaches the window while Tk waits for one of its own windows to
// appear (the GenAI menu being opened, as when the user goes to interrupt) opens its box
// once that wait is over: opened inside it, the box would get no input and the window
// would hang. Each round drives the sequence that hung: a slow Generate, Interrupt from
// the GenAI menu, the provider going down and coming back, Generate again, and the
// provider going down while that run waits for its answer; the user then opens the GenAI
// menu just as the failure comes in. The real box answers the window manager's close
// request, and the window answers one afterwards.
TEST_F(GenerativeRuns, AFailureMeetingAMenuBeingOpenedLeavesTheWindowAnswering) {
  const Value slow = Value::dict({{"text", model_reply(kGoodModel, kGoodData)}, {"delay", 600}});
  VIVARA& w = open_ready();
  w.messagebox.showerror = tk_message_boxes.showerror;
  BoxAnswerer boxes(*w.tk, display(), "GenAI Error");
  settle();
  const std::size_t threads = threads_of_this_process();
  for (int round = 0; round < 6 && boxes.hung == 0; ++round) {
    openai_answers({slow});
    submit("generate", "A prompt");
    ASSERT_TRUE(run_until([&] { return chat_requests().size() == 1; }));
    call({w.genai_menu, "invoke", "Interrupt Generate Model & Data"});
    ASSERT_EQ(w._active_operation, nullptr);
    openai_answers({slow});
    auto failing = submit("generate", "A prompt");
    ASSERT_TRUE(run_until([&] { return chat_requests().size() == 1; }));
    // The run waits for the provider and needs nothing more of the window: once the
    // provider is gone, its failure is on its way to the window as its thread ends. The
    // event loop does not turn until then.
    fake_.reset();
    ASSERT_TRUE(wait_for_threads(threads)) << "the runs' threads never ended";
    call({w.genai_menu, "post", call({"winfo", "rootx", "."}), call({"winfo", "rooty", "."})});
    call({w.genai_menu, "unpost"});
    ASSERT_NO_FATAL_FAILURE(finish(failing));
    ASSERT_TRUE(run_until([&] { return boxes.answered == round + 1 && call({"winfo", "exists", ".__tk__messagebox"}) == "0"; }));
    EXPECT_THAT(session(failing), HasSubstr("\nGenAI Error: ")) << round;
  }
  EXPECT_EQ(boxes.hung, 0) << "an error box got no input";
  EXPECT_EQ(boxes.answered, 6);

  tk::Widget probe{".answers"};
  call({"toplevel", probe});
  call({"wm", "title", probe, "Answers"});
  call({"wm", "protocol", probe, "WM_DELETE_WINDOW", tk::Word::list({"set", "::answered", 1})});
  settle();
  display().request_close(display().find_window("Answers"));
  EXPECT_TRUE(run_until([&] { return call({"info", "exists", "::answered"}) == "1"; })) << "the window no longer answers";
  EXPECT_EQ(call({"grab", "current"}), "");
}

}  // namespace
}  // namespace zolmo::testing
