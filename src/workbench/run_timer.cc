// The elapsed time of a running solve in the status bar, refreshed once a second while
// the solver's child process lives. Each tick reads the clock afresh, so late ticks never
// add up to drift.
#include <chrono>
#include <cstdio>

#include "workbench/vivara.h"

namespace zolmo::workbench {

namespace {

// Seconds since the epoch: Tcl's clock (whole seconds) when it answers, else the system's.
double clock_seconds(tk::Interp& interp) {
  try {
    return std::stod(interp.call({"clock", "seconds"}));
  } catch (const std::exception&) {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
}

}  // namespace

std::string elapsed_text(double seconds) {
  long long total = seconds > 0.0 ? static_cast<long long>(seconds) : 0;
  char text[40];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", total / 3600, total % 3600 / 60, total % 60);
  return text;
}

void VIVARA::_start_run_timer() {
  _stop_run_timer();
  status_runtime_var->set("Elapsed 00:00:00");
  _run_started_at = clock_seconds(*tk);
  _tick_run_timer();
}

void VIVARA::_tick_run_timer() {
  _run_timer_after_id.reset();  // this tick is running, no longer pending
  if (!_solver_process || !_solver_process->is_alive()) {
    _stop_run_timer();
    return;
  }
  double now = clock_seconds(*tk);
  status_runtime_var->set("Elapsed " + elapsed_text(now - _run_started_at.value_or(now)));
  _run_timer_after_id = tk->after(1000, [this] { _tick_run_timer(); });
}

void VIVARA::_stop_run_timer() {
  if (_run_timer_after_id && !_run_timer_after_id->empty()) {
    try {
      tk->after_cancel(*_run_timer_after_id);
    } catch (const std::exception&) {
      // A tick that has already run needs no cancelling.
    }
  }
  _run_timer_after_id.reset();
  _run_started_at.reset();
  if (status_runtime_var) status_runtime_var->set("");
}

}  // namespace zolmo::workbench
