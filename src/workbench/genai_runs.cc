// The generative runs of the window. A Generate run has the selected method write a model
// and its data from a prompt; an Ask run sends the editors' model and data with a question
// and gets feedback and perhaps revised texts. Each run starts on the window's thread,
// does its long work on a thread of its own, which touches nothing of the window but
// through the window's mailbox, and ends in a callback on the window's thread. Also here:
// the choice of the method module, the echo of a request, and Solve & Explain.
#include <filesystem>
#include <future>

#include "genai/method_module.h"
#include "host/clock.h"
#include "host/errors.h"
#include "host/files.h"
#include "host/logging.h"
#include "host/text.h"
#include "host/threads.h"
#include "workbench/error_text.h"
#include "workbench/vivara.h"
#include "workbench/work_files.h"

namespace zolmo::workbench {

namespace {

constexpr const char* kGenerateLabel = "Generate Model & Data";

// What a worker caught, as the window reports it.
struct RunFailure {
  std::string kind;  // the bare name of the error's class
  std::string text;
};

RunFailure failure_of(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& error) {
    return {error_kind(error), error_message(error)};
  } catch (...) {
    return {"Exception", "unknown error"};
  }
}

struct Selection {
  std::optional<std::string> provider;
  std::optional<std::string> model;
};

// One Generate or Ask run as its worker and its callbacks share it; fixed before the
// worker starts. Values of the window that may change while the run works (the verbose
// switch, the selected model) are read on the window's thread when the worker needs them:
// Tk variables and the selection belong to that thread.
struct GenerativeRun {
  VIVARA* window;
  std::shared_ptr<tk::Mailbox> mailbox;
  std::shared_ptr<_ForegroundOperation> operation;
  const genai::MethodModule* module;
  std::string module_logger_name;
  genai::PromptInput prompt;
  std::string safe_ts;
  // Generate's error box names the kind of failure, Ask's gives its text.
  bool box_shows_kind;

  // Runs `work` on the window's thread after everything posted before it; RuntimeError
  // once the window has gone.
  void post(std::function<void()> work) const {
    if (!mailbox->post(std::move(work))) throw host::RuntimeError("the window has closed");
  }

  template <class T>
  T read_window(std::function<T()> reader) const {
    auto answer = std::make_shared<std::promise<T>>();
    std::future<T> value = answer->get_future();
    // A post the closing window drops takes the promise with it: the wait then fails.
    post([answer, reader = std::move(reader)] {
      try {
        answer->set_value(reader());
      } catch (...) {
        answer->set_exception(std::current_exception());
      }
    });
    return value.get();
  }

  bool verbose_logs() const {
    return read_window<bool>([window = window] { return window->verbose_llm_var.get(); });
  }

  Selection selection() const {
    return read_window<Selection>([window = window] { return Selection{window->genai_provider, window->genai_model}; });
  }

  // A line of progress for the run's output session, dropped once the run is interrupted.
  void progress(const std::string& message) const {
    if (operation->cancel_requested) return;
    std::string line = message.ends_with('\n') ? message : message + "\n";
    post([window = window, line, session = operation->session_id] { window->_append_output(line, session); });
  }
};

using RunHandle = std::shared_ptr<const GenerativeRun>;

// Hands each record of the method module's logger to the run's progress as one line.
class ProgressLogHandler : public host::logging::Handler {
 public:
  explicit ProgressLogHandler(RunHandle run) : run_(std::move(run)) {}
  void emit(const host::logging::Record& record) override {
    std::string line;
    try {
      line = format(record);
    } catch (const std::exception&) {
      line = record.message;
    }
    run_->progress(line);
  }

 private:
  RunHandle run_;
};

// With verbose logs on, the method module's records at every level reach the run's output
// for as long as this object lives, which is the length of the generative call. The run
// removes only its own handler and restores the level it found: an interrupted run may
// still be waiting beside a newer one on the same logger.
class LogForwarding {
 public:
  explicit LogForwarding(const RunHandle& run)
      : log_(host::logging::get_logger(run->module_logger_name)), old_level_(log_.level()) {
    if (!run->verbose_logs()) return;
    handler_ = std::make_shared<ProgressLogHandler>(run);
    handler_->set_level(host::logging::DEBUG);
    log_.add_handler(handler_);
    log_.set_level(host::logging::DEBUG);
  }
  ~LogForwarding() {
    if (!handler_) return;
    log_.remove_handler(handler_);
    log_.set_level(old_level_);
  }
  LogForwarding(const LogForwarding&) = delete;
  LogForwarding& operator=(const LogForwarding&) = delete;

 private:
  host::logging::Logger& log_;
  int old_level_;
  std::shared_ptr<ProgressLogHandler> handler_;
};

genai::ProgressFn progress_of(const RunHandle& run) {
  return [run](const std::string& message) { run->progress(message); };
}

// The end of a failed run, on the window's thread, from a post or a command (never from
// inside one of Tk's own waits, where the box would get no input): the operation ends and
// the session and the status bar say why before the box opens, so that the window is
// usable and its record complete while the box waits for the user. An interrupted run was
// reported by the interrupt.
void report_run_failure(VIVARA& w, const std::shared_ptr<_ForegroundOperation>& operation, const RunFailure& failure,
                        bool box_shows_kind) {
  if (operation->cancel_requested) return;
  w._finish_foreground_operation(operation);
  w._append_output("\nGenAI Error: " + failure.text + "\n", operation->session_id);
  w.status_var->set("GenAI: error");
  w.messagebox.showerror("GenAI Error", box_shows_kind ? failure.kind : failure.text);
}

// A worker's body, guarded: whatever it throws ends the run through the failure report.
// Nothing leaves the thread, where an exception would end the whole program.
void run_guarded(const RunHandle& run, const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    RunFailure failure = failure_of(std::current_exception());
    try {
      run->post([run, failure] { report_run_failure(*run->window, run->operation, failure, run->box_shows_kind); });
    } catch (...) {
      // The window has gone: nobody is left to tell.
    }
  }
}

// ---- Generate ----

struct GeneratedPair {
  std::string model_path;
  std::string data_path;
  std::string model_code;
  std::string data_code;
  std::optional<std::string> assessment;  // the text form of an assessment that says anything
};

// The generated pair becomes the window's model: editors, files, tabs. The session keeps
// its snapshot of the editors as they were before the run, so that Restore can go back to
// them. The operation ends before the editors change: locked editors ignore edits.
void apply_results(const GenerativeRun& run, const GeneratedPair& pair) {
  VIVARA& w = *run.window;
  if (run.operation->cancel_requested) return;
  const std::string& session = run.operation->session_id;
  w._finish_foreground_operation(run.operation);
  w.load_editor_text(w.model_text, pair.model_code);
  w.load_editor_text(w.data_text, pair.data_code);
  w.model_file = pair.model_path;
  w.data_file = pair.data_path;
  w.mark_editor_saved(w.model_text);
  w.mark_editor_saved(w.data_text);
  w._retitle_editor_tab(w.model_frame, "Model: ", w.model_file);
  w._retitle_editor_tab(w.data_frame, "Data: ", w.data_file);
  w._highlight_both_editors();
  w._append_output("\nGenAI: Generation complete.\n", session);
  if (pair.assessment) w._append_output("\nAssessment:\n" + *pair.assessment + "\n", session);
  w.status_var->set("GenAI: generation complete");
  w._clear_genai_composer();
  w.save_session_best_effort();
}

// The provider and model the run chose, and where its progress goes, as a method takes them.
template <class Options>
Options chosen_options(const RunHandle& run) {
  const Selection chosen = run->selection();
  Options options;
  options.model_name = chosen.model;
  options.llm_provider = chosen.provider;
  options.progress = progress_of(run);
  return options;
}

// Has the method write the model and data into the two files named, and reads them back.
GeneratedPair generate_into(const RunHandle& run, const std::string& model_path, const std::string& data_path) {
  std::optional<std::string> assessment;
  {
    LogForwarding forwarding(run);
    host::Value answer = run->module->generative_solve(run->prompt, model_path, data_path,
                                                       chosen_options<genai::GenerateOptions>(run));
    if (answer.truthy()) assessment = host::str(answer);
  }
  return {model_path, data_path, host::read_text(model_path), host::read_text(data_path), assessment};
}

// Claims two free names in the work folder for the method to write. A run that fails or is
// interrupted gives back the files it left empty.
void generate(const RunHandle& run) {
  run_guarded(run, [&] {
    const std::vector<std::string> claimed =
        host::claim_free_names((make_work_folder() / ("gen_zolmo_" + run->safe_ts)).string(), {".mod", ".dat"});
    GeneratedPair pair;
    try {
      pair = generate_into(run, claimed[0], claimed[1]);
    } catch (...) {
      host::release_unwritten(claimed);
      throw;
    }
    if (run->operation->cancel_requested) {
      host::release_unwritten(claimed);
      return;
    }
    run->post([run, pair = std::move(pair)] { apply_results(*run, pair); });
  });
}

// ---- Ask ----

// The files an Ask run sent and whether the window had a data file of its own.
struct AskFiles {
  std::string model_path;
  std::string data_path;
  bool had_data_file;
};

struct Feedback {
  std::string feedback;
  std::string revised_model;
  std::string revised_data;
};

// An entry of the package's answer as text: `absent` when it is missing; a revision that
// says nothing (None, empty) is the empty text.
std::string answer_entry(const host::Value& answer, std::string_view key, const std::string& absent) {
  const host::Value* value = answer.as_dict().find(key);
  return value ? host::str(*value) : absent;
}

std::string revised_entry(const host::Value& answer, std::string_view key) {
  const host::Value* value = answer.as_dict().find(key);
  return value && value->truthy() ? host::str(*value) : "";
}

// The feedback in the run's session; revised texts wait as pending revisions, never
// written into the editors before the user applies them.
void after_feedback(const GenerativeRun& run, const AskFiles& files, const Feedback& answer) {
  VIVARA& w = *run.window;
  if (run.operation->cancel_requested) return;
  const std::string& session = run.operation->session_id;
  w._finish_foreground_operation(run.operation);
  w._append_output("\nFeedback:\n" + answer.feedback + "\n", session);
  if (!answer.revised_model.empty() || !answer.revised_data.empty()) {
    w._set_pending_genai_revisions(host::Value::dict({
        {"revised_model", answer.revised_model},
        {"revised_data", answer.revised_data},
        {"current_model", w.tk->call({w.model_text.text, "get", "1.0", "end"})},
        {"current_data", w.tk->call({w.data_text.text, "get", "1.0", "end"})},
        {"model_path", files.model_path},
        {"data_path", files.data_path},
        {"safe_ts", run.safe_ts},
        {"had_data_file", files.had_data_file},
        {"session_id", session},
    }));
  }
  w._clear_genai_composer();
  w.status_var->set("GenAI: feedback complete");
  w.save_session_best_effort();
}

void ask(const RunHandle& run, const AskFiles& files) {
  run_guarded(run, [&] {
    host::Value answer;
    {
      LogForwarding forwarding(run);
      answer = run->module->generative_feedback(run->prompt, files.model_path, files.data_path,
                                                chosen_options<genai::FeedbackOptions>(run));
    }
    if (!answer.is_dict()) {
      throw host::AttributeError("'" + std::string(host::kind_name(answer)) + "' object has no attribute 'get'");
    }
    Feedback feedback{answer_entry(answer, "feedback", "No feedback returned."), revised_entry(answer, "revised_model"),
                      revised_entry(answer, "revised_data")};
    if (run->operation->cancel_requested) return;
    run->post([run, files, feedback] { after_feedback(*run, files, feedback); });
  });
}

// ---- Launch ----

// The start of a run once its operation has begun: the echo, the end of pending revisions,
// the run's time stamp, then `prepare` (which gives the worker's body) and the worker. A
// failure here ends the operation and is reported as a failed run: an operation left
// active without a worker would refuse every later one.
void start_run(VIVARA& w, const std::shared_ptr<_ForegroundOperation>& operation, const genai::MethodModule& module,
               const std::string& echo_label, const _PromptInput& prompt_input, bool box_shows_kind,
               const std::function<std::function<void()>(const RunHandle&)>& prepare) {
  try {
    w._append_output(VIVARA::_format_prompt_for_output(echo_label, prompt_input), operation->session_id);
    w._clear_pending_genai_revisions();
    auto stamp = w._output_session_timestamp.find(operation->session_id);
    std::string display_ts =
        stamp != w._output_session_timestamp.end() ? stamp->second : host::local_time_text("%Y-%m-%d %H:%M:%S");
    auto run = std::make_shared<const GenerativeRun>(GenerativeRun{
        .window = &w,
        .mailbox = w.tk->mailbox(),
        .operation = operation,
        .module = &module,
        .module_logger_name = module.name(),
        .prompt = genai::PromptInput::from_value(prompt_input),
        .safe_ts = file_safe_timestamp(display_ts),
        .box_shows_kind = box_shows_kind,
    });
    host::start_detached_thread(prepare(run));
  } catch (...) {
    report_run_failure(w, operation, failure_of(std::current_exception()), box_shows_kind);
  }
}

}  // namespace

bool VIVARA::genai_model_chosen_or_warn() {
  if (!genai_provider.value_or("").empty() && !genai_model.value_or("").empty()) return true;
  messagebox.showwarning("GenAI", "No GenAI model selected.");
  return false;
}

// The generated pair replaces both editors' texts: edits no file holds are saved or given
// up knowingly before the run starts (while it runs the editors are locked), as before
// Open or New Model.
void VIVARA::_run_genai_generate(const _PromptInput& prompt_input) {
  if (!genai_model_chosen_or_warn()) return;
  if (!_ensure_no_active_operation(kGenerateLabel)) return;
  if (!_resolve_unsaved_edits(kGenerateLabel, {&model_text, &data_text},
                              "Save them before the generated model and data replace them?")) {
    return;
  }
  const genai::MethodModule& module = _import_selected_genai_module();
  std::string status = "GenAI: generating with " + *genai_provider + " \u2022 " + *genai_model +
                       " \u2022 method=" + _label_for_method(genai_method_var.get()) + " ...";
  std::shared_ptr<_ForegroundOperation> operation = _start_foreground_operation(
      {.kind = "genai-generate", .label = kGenerateLabel, .header = "GenAI: Generating model and data...",
       .status = status});
  if (!operation) return;
  start_run(*this, operation, module, "Prompt", prompt_input, true,
            [](const RunHandle& run) { return [run] { generate(run); }; });
}

// The editors are written first, to the files the question is about; whether the window
// had a data file of its own is decided before that write can create one. An unedited
// editor whose file another program changed takes its new text before that, so that the
// question, the editor and the review of the revisions all read the file as it stands
// (while another operation runs the editors are locked, and Ask is refused below).
void VIVARA::_run_genai_feedback(const _PromptInput& prompt_input) {
  if (!genai_model_chosen_or_warn()) return;
  const std::vector<std::string> reloaded =
      _active_operation ? std::vector<std::string>() : _reload_unedited_files_changed_on_disk();
  std::error_code unknown;
  bool had_data_file = data_file && !data_file->empty() && std::filesystem::exists(*data_file, unknown);
  auto [model_path, data_path] = _ensure_model_data_saved();
  if (!model_path || model_path->empty()) return;
  const genai::MethodModule& module = _import_selected_genai_module();
  std::shared_ptr<_ForegroundOperation> operation =
      _start_foreground_operation({.kind = "genai-feedback",
                                   .label = "Ask",
                                   .header = "GenAI: Requesting feedback...",
                                   .status = "GenAI: requesting feedback...",
                                   .model_file = model_path,
                                   .data_file = data_path});
  if (!operation) return;
  _report_reloaded_files(reloaded, operation->session_id);
  AskFiles files{*model_path, data_path.value_or(""), had_data_file};
  start_run(*this, operation, module, "Question", prompt_input, false, [files](const RunHandle& run) {
    make_work_folder();
    return [run, files] { ask(run, files); };
  });
}

// The key is used as stored, untrimmed: the method list is not consulted.
const genai::MethodModule& VIVARA::_import_selected_genai_module() {
  std::string key = genai_method_var.get();
  if (key.empty()) key = genai::DEFAULT_METHOD_KEY;
  try {
    return genai::import_module("zolmo.genai." + key);
  } catch (const std::exception& error) {
    host::logging::get_logger(LOGGER_NAME)
        .warning("Falling back to zolmo_generative due to import error: " + error_message(error));
    try {
      genai_method_var.set(genai::DEFAULT_METHOD_KEY);
    } catch (const std::exception&) {
      // The default method serves this request all the same.
    }
    return genai::import_module(genai::DEFAULT_METHOD_MODULE);
  }
}

// Paths are echoed whole; an attachment entry is a record holding "path", or the path.
std::string VIVARA::_format_prompt_for_output(const std::string& label, const _PromptInput& prompt_input) {
  std::string echo = "\n" + label + ":\n";
  if (!prompt_input.is_dict()) return echo + std::string(host::strip(host::str(prompt_input))) + "\n\n";
  const host::Value* text = prompt_input.find("text");
  std::string prompt(host::strip(text ? host::str(*text) : ""));
  if (!prompt.empty()) echo += prompt + "\n";
  const host::Value* images = prompt_input.find("images");
  if (images && images->is_sequence() && !images->items().empty()) {
    echo += "Attachments:\n";
    for (const host::Value& entry : images->items()) {
      const host::Value* path = entry.is_dict() ? entry.find("path") : &entry;
      std::string shown(host::strip(path ? host::str(*path) : ""));
      if (!shown.empty()) echo += "- " + shown + "\n";
    }
  }
  return echo + "\n";
}

// The saved files become the window's files, so the solve and its explanation read what
// the editors show. Titles and colours are a courtesy: their failures never stop the solve.
void VIVARA::_genai_solve_and_explain() {
  auto [model_path, data_path] = _ensure_model_data_saved();
  if (!model_path || model_path->empty()) return;
  model_file = model_path;
  data_file = data_path;
  try {
    _retitle_editor_tab(model_frame, "Model: ", model_file);
    _retitle_editor_tab(data_frame, "Data: ", data_file);
  } catch (const std::exception&) {
    // The tabs keep their titles.
  }
  try {
    highlight(model_text, false);
    highlight(data_text, true);
  } catch (const std::exception&) {
    // The colours follow with the next edit.
  }
  run_model(true, model_path, data_path);
}

void VIVARA::_retitle_editor_tab(const tk::Widget& frame, const std::string& prefix,
                                 const std::optional<std::string>& file) {
  std::string path = file.value_or("");
  tk->call({editor_notebook, "tab", frame, "-text", prefix + path.substr(path.rfind('/') + 1)});
}

void VIVARA::save_session_best_effort() {
  try {
    _save_session();
  } catch (const std::exception&) {
    // The session file is a record kept in the background; the save reports its failures.
  }
}

}  // namespace zolmo::workbench
