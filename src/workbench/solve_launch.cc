// The Solve and Stop commands. A solve checks the data text, writes both editors to files
// and starts the child process that solves them; the window only looks every 100 ms for
// the child's answer (solve_results.cc), so it stays responsive however long the solve
// takes.
#include <filesystem>
#include <utility>

#include "frontend/data_parser.h"
#include "frontend/lexer.h"
#include "host/text.h"
#include "workbench/error_text.h"
#include "workbench/external_data.h"
#include "workbench/vivara.h"

namespace zolmo::workbench {

namespace {

std::optional<std::string> given(const std::optional<std::string>& path) {
  return path && !path->empty() ? path : std::nullopt;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

bool exists(const std::string& path) {
  std::error_code unreadable;
  return std::filesystem::exists(path, unreadable);
}

}  // namespace

void VIVARA::run_model(bool explain_after_solve, const std::optional<std::string>& model_file_override,
                       const std::optional<std::string>& data_file_override) {
  if (_solver_process && _solver_process->is_alive()) {
    messagebox.showinfo("Solve Model", "Model is already running.");
    return;
  }
  // Asked before the editors are reloaded: a running operation's locked editors would
  // ignore the reload. The operation's start asks again, with the same answer.
  if (!_ensure_no_active_operation("Solve Model")) return;
  const std::vector<std::string> reloaded = _reload_unedited_files_changed_on_disk();
  const std::string model = typed_text(model_text);
  const std::string data = typed_text(data_text);
  const std::string solver_key = solver.get();
  std::shared_ptr<_ForegroundOperation> operation =
      _start_foreground_operation({.kind = "solve",
                                   .label = "Solve Model",
                                   .header = "Solve: Solving model...",
                                   .status = "Solving model...",
                                   .solver_choice = solver_key,
                                   .model_file = given(model_file_override),
                                   .data_file = given(data_file_override),
                                   .explain_after_solve = explain_after_solve});
  if (!operation) return;
  auto fail = [&](const std::string& what) {
    status_var->set(what);
    _append_output("\n" + what + "\n", operation->session_id);
    _finish_foreground_operation(operation);
  };
  _report_reloaded_files(reloaded, operation->session_id);

  // Only a data file on disk is checked by parsing; the text checked is the editor's.
  if (data_file && !data_file->empty() && exists(*data_file)) {
    try {
      frontend::OPLDataParser().parse_text(data, *data_file);
    } catch (const std::exception& error) {
      fail("Error: Data file failed to parse: " + error_message(error));
      return;
    }
  }
  std::vector<std::string> missing = missing_external_data(model, data);
  if (!missing.empty()) {
    fail("Error: Data missing for: " + joined(missing));
    return;
  }
  std::optional<std::pair<std::string, std::string>> paths;
  try {
    paths = _write_working_copies(given(model_file_override), given(data_file_override), model, data);
  } catch (const std::exception& error) {
    fail("Error saving temp files: " + error_message(error));
    return;
  }
  if (!paths) {
    fail("Solve cancelled: the file changed on disk keeps its change, and nothing was written.");
    return;
  }
  _current_solver_choice = solver_key;
  operation->model_file = paths->first;
  operation->data_file = paths->second;
  try {
    // Data the editor holds without a file of its own is named as text, not by its working copy.
    const std::optional<std::string> data_source =
        given(data_file_override) ? given(data_file_override) : given(data_file);
    SolverChild child = _hand_solve({paths->first, paths->second, solver_key, data_source.value_or("")});
    _solver_queue = child.queue;
    _solver_process = child.process;
  } catch (const std::exception& error) {
    _solver_process = nullptr;
    _solver_queue = nullptr;
    fail("Error starting solve: " + error_message(error));
    return;
  }
  _start_spare_solver();
  _set_run_menu_running(true);
  _start_run_timer();
  std::shared_ptr<SolverQueue> channel = _solver_queue;
  tk->after(100, [this, operation, channel] { _poll_solver(operation, channel); });
}

SolverChild VIVARA::_hand_solve(const SolveRequest& request) {
  std::optional<SolverChild> spare = std::exchange(_spare_solver, std::nullopt);
  // A spare of another program, or one that has ended (killed from outside), goes; so does
  // one that ends before it has the request.
  if (spare && _spare_solver_program == solver_child_program && spare->process->is_alive() &&
      spare->request->send(request)) {
    return *spare;
  }
  return start_solver_child(solver_child_program, request);
}

// Starts the next solve's child unless one is ready; a window that closes starts none. A
// child that cannot start leaves the next solve to start its own, which reports why.
void VIVARA::_start_spare_solver() {
  if (_shutting_down || (_spare_solver && _spare_solver->process->is_alive())) return;
  _spare_solver.reset();
  try {
    _spare_solver = start_solver_child(solver_child_program);
    _spare_solver_program = solver_child_program;
  } catch (const std::exception&) {
    // No spare, then: the next solve starts its own child.
  }
}

// Letting go of the spare ends it with its Python.
void VIVARA::_dismiss_spare_solver() { _spare_solver.reset(); }

// Ends the child (politely, then by force) with every process of its group, and ends the
// operation. Only when a solve was running does the stop leave a line in its output: on
// closing an idle window there is nothing to report.
void VIVARA::stop_model() {
  std::shared_ptr<SolverProcess> process = _solver_process;
  std::shared_ptr<_ForegroundOperation> operation = _active_operation;
  bool solve_running = process || (operation && operation->kind == "solve");
  if (process && process->is_alive()) {
    try {
      process->terminate();
      process->join(1.0);
      if (process->is_alive()) {
        process->kill();
        process->join(1.0);
      }
    } catch (const std::exception&) {
      // The channel is released below whatever the child does.
    }
  }
  _cleanup_solver_ipc();
  _stop_run_timer();
  if (solve_running) {
    _append_output("\nExecution stopped by user.\n",
                   operation ? std::optional<std::string>(operation->session_id) : std::nullopt);
    status_var->set("Execution stopped.");
  }
  _set_run_menu_running(false);
  _finish_foreground_operation(operation);
}

// Drops the window's hold on the child and closes its channel; never waits for the child.
void VIVARA::_cleanup_solver_ipc() {
  std::shared_ptr<SolverQueue> queue = _solver_queue;
  _solver_process = nullptr;
  _solver_queue = nullptr;
  if (queue) queue->close();
}

}  // namespace zolmo::workbench
