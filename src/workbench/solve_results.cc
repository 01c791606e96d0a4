// The outcome of a solve: the poll that collects the child's message, the report of the
// results record in the solve's output session, and the plain-language explanation that
// may follow it. Whatever happens while the outcome is shown, the solve's operation ends:
// an operation left active would refuse every later one.
#include <set>

#include "genai/genai.h"
#include "host/errors.h"
#include "host/json.h"
#include "host/text.h"
#include "host/threads.h"
#include "workbench/error_text.h"
#include "workbench/vivara.h"

namespace zolmo::workbench {

// A solve's report while it is written: the solution's entries go in kReportEntriesPerSlice
// at a time, each slice when the event loop is next idle, so that a solution of any size
// leaves the window answering; the lines after the solution and the status follow.
struct SolveReport {
  std::optional<std::string> session;
  std::shared_ptr<_ForegroundOperation> operation;  // the solve's, if any
  host::Value solution;                             // the map whose entries are still written
  host::Dict::const_iterator next;
  std::string tail;
  std::string status;
  std::function<void()> then;
};

namespace {

// Formatting and inserting this many lines takes a few milliseconds.
constexpr std::size_t kReportEntriesPerSlice = 2000;

constexpr const char* kExplanationPreamble =
    "Translate the following optimization solution into clear, non-technical language targeting a lay user. "
    "Include key findings and suggested next steps.\n\nSolution:\n";

std::optional<std::string> session_of(const std::shared_ptr<_ForegroundOperation>& operation) {
  return operation ? std::optional<std::string>(operation->session_id) : std::nullopt;
}

// A solution with values, or a status that names one.
bool solve_succeeded(const host::Value& results) {
  if (!results.is_dict()) return false;
  if (results.get("solution").truthy()) return true;
  const host::Value* status = results.find("status");
  static const std::set<std::string> kSucceeded = {"optimal", "feasible", "optimal solution", "feasible solution",
                                                   "success"};
  return kSucceeded.contains(host::lower(status ? host::str(*status) : ""));
}

// One entry of a map as its indented line.
void append_entry(std::string& text, const host::Dict::Entry& entry) {
  text += "  ";
  text += host::str(entry.key);
  text += ": ";
  text += host::str(entry.value);
  text += '\n';
}

// The entries of a map, one indented line each; any other value whole, on one line.
void append_entries(std::string& text, const host::Value& value) {
  if (!value.is_dict()) {
    text += host::str(value) + "\n";
    return;
  }
  for (const host::Dict::Entry& entry : value.as_dict()) append_entry(text, entry);
}

std::string json_text(const host::Value& value) {
  host::JsonOptions options;
  options.indent = 2;
  options.sort_keys = true;
  options.default_str = true;
  return host::json_dumps(value, options);
}

// What the explanation worker needs, taken on the window's thread when it starts: it
// touches nothing of the window but through posts.
struct ExplanationRequest {
  VIVARA* window;
  std::shared_ptr<tk::Mailbox> mailbox;
  std::shared_ptr<_ForegroundOperation> operation;
  host::Value payload;
  std::optional<std::string> provider;
  std::optional<std::string> model;

  void post(std::function<void()> work) const {
    if (!mailbox->post(std::move(work))) throw host::RuntimeError("the window has closed");
  }
  void post_output(const std::string& text) const {
    post([window = window, text, session = operation->session_id] { window->_append_output(text, session); });
  }
  void post_finish() const {
    post([window = window, operation = operation] { window->_finish_foreground_operation(operation); });
  }
};

// The explanation worker: asks the generative package (its default method) to explain the
// results in plain language and hands every effect to the window's thread, in order. It
// drops its work once the operation has been interrupted.
void _run_feedback(const ExplanationRequest& request) {
  const _ForegroundOperation& operation = *request.operation;
  try {
    if (operation.cancel_requested) return;
    std::string solution_text;
    try {
      solution_text = json_text(request.payload);
    } catch (const std::exception&) {
      solution_text = host::str(request.payload);
    }
    std::optional<std::string> model_path = operation.model_file;
    std::optional<std::string> data_path = operation.data_file;
    if (operation.cancel_requested) return;
    request.post_output("\n[GenAI] Requesting explanation...\n");
    host::Value feedback;
    try {
      genai::FeedbackOptions options;
      options.llm_provider = request.provider;
      options.model_name = request.model;
      feedback = genai::generative_feedback(kExplanationPreamble + solution_text, model_path, data_path, options);
    } catch (const std::exception&) {
      request.post_output("\n[GenAI] Error requesting explanation:\n");
      request.post_finish();
      return;
    }
    if (operation.cancel_requested) {
      request.post_finish();
      return;
    }
    std::string out;
    if (!feedback.is_dict()) {
      out = host::str(feedback);
    } else if (feedback.get("feedback").truthy()) {
      out = feedback.get("feedback").as_str();
    } else {
      try {
        out = json_text(feedback);
      } catch (const std::exception&) {
        out = host::str(feedback);
      }
    }
    request.post_output("\n[GenAI] Explanation:\n" + out + "\n");
    request.post([window = request.window] { window->_show_explanation_complete(); });
    request.post_finish();
  } catch (const std::exception&) {
    try {
      request.post_output("\n[GenAI] Explanation failed.\n");
      request.post_finish();
    } catch (const std::exception&) {
      // The window has closed: nobody is left to tell.
    }
  }
}

}  // namespace

void VIVARA::_poll_solver(const std::shared_ptr<_ForegroundOperation>& operation,
                          const std::shared_ptr<SolverQueue>& channel) {
  // A poll whose solve was stopped, or already answered, ends here; it never serves a
  // later solve's channel.
  if (!_solver_process || !_solver_queue || _solver_queue != channel) return;
  std::optional<SolverMessage> message;
  try {
    message = channel->get_nowait();
    bool alive = _solver_process->is_alive();
    if (!message && !alive) message = channel->get_nowait();  // everything an ended child wrote has arrived
    if (!message && (alive || channel->busy())) {
      tk->after(100, [this, operation, channel] { _poll_solver(operation, channel); });
      return;
    }
  } catch (const std::exception& error) {
    message = SolverMessage{"error", "The solver's message could not be read: " + error_message(error)};
  }
  std::optional<std::string> session = session_of(operation);
  bool reported = false;
  try {
    if (!message) {
      _set_run_menu_running(false);
      _append_output("\nError: Solver process terminated unexpectedly.\n", session);
      _stop_run_timer();
      status_var->set("Error: Solver process terminated.");
      _cleanup_solver_ipc();
    } else {
      _solver_process->join(0.1);
      _cleanup_solver_ipc();
      _set_run_menu_running(false);
      _stop_run_timer();
      if (message->kind == "success") {
        // The operation lasts until its report is written, so that the editors stay locked
        // however long the report takes, and ends with the explanation when there is one.
        _display_solve_results(message->payload, session, operation ? operation->solver_choice : std::nullopt,
                               [this, operation, results = message->payload]() mutable {
                                 if (!_explain_solution(operation, std::move(results))) {
                                   _finish_foreground_operation(operation);
                                 }
                               });
        reported = true;
      } else {
        _append_output("\nError:\n" + host::str(message->payload) + "\n", session);
        status_var->set("Error running model");
      }
    }
  } catch (...) {
    _cleanup_solver_ipc();
    _finish_foreground_operation(operation);
    throw;
  }
  if (!reported) _finish_foreground_operation(operation);
}

// True when the explanation worker has started; it then ends the operation itself.
bool VIVARA::_explain_solution(const std::shared_ptr<_ForegroundOperation>& operation, host::Value results) {
  if (!operation || !operation->explain_after_solve) return false;
  if (!solve_succeeded(results)) {
    try {
      _append_output("\n[GenAI] Skipping explanation because solve did not produce a successful solution.\n",
                     operation->session_id);
    } catch (const std::exception&) {
      // The operation ends all the same.
    }
    return false;
  }
  // The record goes to the worker whole: its reference counts are not shared with this
  // thread.
  ExplanationRequest request{this, tk->mailbox(), operation, std::move(results), genai_provider, genai_model};
  for (std::optional<std::string>* choice : {&request.provider, &request.model}) {
    if (*choice && (*choice)->empty()) choice->reset();
  }
  try {
    host::start_detached_thread([request = std::move(request)] { _run_feedback(request); });
  } catch (const std::exception& error) {
    // No thread for the explanation: the solve's own results stand, and the output says why
    // none follows.
    try {
      _append_output("\n[GenAI] Error requesting explanation:\n" + error_message(error) + "\n", operation->session_id);
    } catch (const std::exception&) {
      // The operation ends all the same.
    }
    return false;
  }
  return true;
}

// The lines before the solution's values go in at once, the values in slices (see
// SolveReport), and the status bar is set once the last line is in; `then` runs after it.
// The pane shows the report from its start.
void VIVARA::_display_solve_results(const host::Value& results, const std::optional<std::string>& session_id,
                                    const std::optional<std::string>& solver_choice, std::function<void()> then) {
  if (!results.is_dict())
    throw host::TypeError(std::string("the results record must be a dict, not ") + host::kind_name(results));
  const host::Dict& record = results.as_dict();
  auto report = std::make_shared<SolveReport>();
  report->session = session_id;
  report->operation = _active_operation;
  report->then = std::move(then);
  std::string solver_name = solver_choice && !solver_choice->empty() ? *solver_choice : _current_solver_choice;
  std::string head = "\nSolver: " + solver_name + "\n";
  const host::Value* status = record.find("status");
  head += "\nStatus: " + (status ? host::str(*status) : std::string("UNKNOWN")) + "\n";
  const host::Value* objective = record.find("objective_value");
  if (objective && !objective->is_none()) head += "Objective: " + host::str(*objective) + "\n";
  const host::Value* solution = record.find("solution");
  if (solution && solution->truthy()) {
    head += "Solution:\n";
    if (solution->is_dict()) {
      report->solution = *solution;
    } else {
      head += host::str(*solution) + "\n";
    }
  }
  const host::Value* stats = record.find("stats");
  if (stats && stats->truthy()) {
    report->tail = "\nSolver Statistics (from 'stats' field):\n";
    append_entries(report->tail, *stats);
  } else {
    report->tail = "\nNo detailed solver statistics available from zolmo.solve.\n";
  }
  const host::Value* message = record.find("message");
  if (message) report->tail += "Message: " + host::str(*message) + "\n";
  if (message && message->truthy()) {
    report->status = host::str(*message);
  } else {
    report->status = status ? host::str(*status) : "Done";
  }
  if (report->solution.is_dict()) report->next = report->solution.as_dict().begin();
  record_output(head, session_id, PaneView::ShowStart);
  write_report_slice(report);
}

void VIVARA::write_report_slice(const std::shared_ptr<SolveReport>& report) {
  // An interrupted solve, or a closing window, takes no more of its report.
  if (_shutting_down || (report->operation && report->operation->cancel_requested)) return;
  if (report->solution.is_dict()) {
    std::string slice;
    const host::Dict::const_iterator end = report->solution.as_dict().end();
    for (std::size_t entries = 0; report->next != end && entries < kReportEntriesPerSlice; ++entries) {
      append_entry(slice, *report->next);
      ++report->next;
    }
    record_output(slice, report->session, PaneView::Keep);
    if (report->next != end) {
      tk->after_idle([this, report] {
        try {
          write_report_slice(report);
        } catch (...) {
          _finish_foreground_operation(report->operation);
          throw;
        }
      });
      return;
    }
  }
  record_output(report->tail, report->session, PaneView::Keep);
  try {
    _save_session_when_idle();
  } catch (const std::exception&) {
    // The session file is a record kept in the background.
  }
  status_var->set(report->status);
  if (report->then) report->then();
}

}  // namespace zolmo::workbench
