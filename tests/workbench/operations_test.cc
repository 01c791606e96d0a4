// The one foreground operation: its start in a fresh output session, the guard that
// refuses a second one, the identity rule of its end, the interrupt, the controls that
// follow it; the output pane's append; the run timer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "window_fixture.h"

namespace zolmo::testing {
namespace {

using ::testing::ElementsAre;
using workbench::VIVARA;

VIVARA::OperationStart ask_start() {
  return {.kind = "genai-feedback",
          .label = "Ask",
          .header = "GenAI: Requesting feedback...",
          .status = "GenAI: requesting feedback..."};
}

VIVARA::OperationStart solve_start() {
  return {.kind = "solve", .label = "Solve Model", .header = "Solve: Solving model...", .status = "Solving model..."};
}

class Operations : public WindowTest {
 protected:
  std::string pane() { return call({window->output_text.text, "get", "1.0", "end-1c"}); }
  std::string session(const std::string& id) { return window->_output_sessions[id]; }
  std::vector<std::string> menu_labels(const tk::Widget& menu) {
    std::vector<std::string> labels;
    std::string last = call({menu, "index", "end"});
    for (int i = 0; last != "none" && i <= std::stoi(last); ++i) {
      std::string type = call({menu, "type", i});
      labels.push_back(type == "separator" ? "---" : call({menu, "entrycget", i, "-label"}));
    }
    return labels;
  }
};

TEST_F(Operations, StartInAFreshSessionAndRefuseEveryGuardedCommandWhileActive) {
  VIVARA& w = open_window();
  call({w.model_text.text, "insert", "1.0", "kept"});
  auto operation = w._start_foreground_operation(ask_start());
  ASSERT_TRUE(operation);
  EXPECT_EQ(w._active_operation, operation);
  EXPECT_EQ(operation->kind, "genai-feedback");
  EXPECT_FALSE(operation->cancel_requested);
  EXPECT_EQ(w._current_output_session_id, operation->session_id);
  EXPECT_EQ(w._viewing_output_session_id, operation->session_id);
  EXPECT_EQ(pane(), "GenAI: Requesting feedback...\n");
  EXPECT_EQ(status(), "GenAI: requesting feedback...");

  std::size_t sessions = w._output_sessions.size();
  EXPECT_EQ(w._start_foreground_operation(solve_start()), nullptr);
  w.open_model();
  w.open_data();
  w.new_model();
  w.export_model();
  w.run_model();
  const std::string refusal = "Ask is already running. Wait for it to finish before starting ";
  EXPECT_THAT(messages, ElementsAre(ShownMessage{"info", "Solve Model", refusal + "Solve Model."},
                                    ShownMessage{"info", "Open Model", refusal + "Open Model."},
                                    ShownMessage{"info", "Open Data", refusal + "Open Data."},
                                    ShownMessage{"info", "New Model", refusal + "New Model."},
                                    ShownMessage{"info", "Export model", refusal + "Export model."},
                                    ShownMessage{"info", "Solve Model", refusal + "Solve Model."}));
  EXPECT_EQ(status(), refusal + "Solve Model.");
  EXPECT_TRUE(dialogs.empty());
  EXPECT_EQ(w._output_sessions.size(), sessions);
  EXPECT_EQ(call({w.model_text.text, "get", "1.0", "end-1c"}), "kept");
  EXPECT_EQ(w._active_operation, operation);

  // Only the very record in the slot ends the operation, and only once.
  auto look_alike = std::make_shared<workbench::_ForegroundOperation>();
  look_alike->kind = operation->kind;
  look_alike->label = operation->label;
  look_alike->session_id = operation->session_id;
  w._finish_foreground_operation(nullptr);
  w._finish_foreground_operation(look_alike);
  EXPECT_EQ(w._active_operation, operation);
  w._finish_foreground_operation(operation);
  EXPECT_EQ(w._active_operation, nullptr);
  w._finish_foreground_operation(operation);
  EXPECT_EQ(w._active_operation, nullptr);
  EXPECT_TRUE(w._ensure_no_active_operation("Open Model"));
}

TEST_F(Operations, InterruptCancelsAGenerativeRunAndStopsALiveSolve) {
  VIVARA& w = open_window();
  w.status_var->set("before");
  w.interrupt_active_operation();  // nothing active: nothing happens
  EXPECT_EQ(status(), "before");

  // The notice goes to the operation's own session while the user views another one.
  auto ask = w._start_foreground_operation(ask_start());
  std::string other = w._clear_output("Export model...");
  w.interrupt_active_operation();
  EXPECT_TRUE(ask->cancel_requested);
  EXPECT_EQ(session(ask->session_id), "GenAI: Requesting feedback...\n\nOperation interrupted by user.\n");
  EXPECT_EQ(session(other), "Export model...\n");
  EXPECT_EQ(status(), "Ask interrupted.");
  EXPECT_EQ(w._active_operation, nullptr);

  // The interrupted worker's late finish leaves a newer operation running.
  auto newer = w._start_foreground_operation(ask_start());
  w._finish_foreground_operation(ask);
  EXPECT_EQ(w._active_operation, newer);
  w._finish_foreground_operation(newer);

  // A solve whose child lives goes through Stop; one whose child has ended is cancelled.
  auto child = std::make_shared<FakeSolverProcess>();
  auto solve = w._start_foreground_operation(solve_start());
  w._solver_process = child;
  w._solver_queue = std::make_shared<FakeSolverQueue>();
  w.interrupt_active_operation();
  EXPECT_EQ(child->terminated, 1);
  EXPECT_FALSE(solve->cancel_requested);
  EXPECT_EQ(session(solve->session_id), "Solve: Solving model...\n\nExecution stopped by user.\n");
  EXPECT_EQ(status(), "Execution stopped.");
  EXPECT_EQ(w._solver_process, nullptr);
  EXPECT_EQ(w._solver_queue, nullptr);
  EXPECT_EQ(w._active_operation, nullptr);

  auto explaining = w._start_foreground_operation(solve_start());
  w.interrupt_active_operation();
  EXPECT_TRUE(explaining->cancel_requested);
  EXPECT_EQ(status(), "Solve Model interrupted.");
  EXPECT_EQ(w._active_operation, nullptr);
}

// While the first model discovery runs, the GenAI menu is drawn here, with the interrupt
// entry under the loading notice; otherwise the generative panel follows the operation.
TEST_F(Operations, TheGenAIMenuAndThePanelFollowTheOperation) {
  VIVARA& w = open_window();
  w._genai_loading = true;
  auto ask = w._start_foreground_operation(ask_start());
  EXPECT_THAT(menu_labels(w.genai_menu), ElementsAre("Loading models...", "---", "Interrupt Ask"));
  EXPECT_EQ(call({w.genai_menu, "entrycget", 0, "-state"}), "disabled");
  EXPECT_EQ(call({w.menubar, "entrycget", "GenAI", "-state"}), "normal");
  call({w.genai_menu, "invoke", "Interrupt Ask"});
  EXPECT_TRUE(ask->cancel_requested);
  EXPECT_EQ(w._active_operation, nullptr);
  EXPECT_THAT(menu_labels(w.genai_menu), ElementsAre("Loading models..."));

  w._genai_loading = false;
  ask = w._start_foreground_operation(ask_start());
  EXPECT_EQ(w.genai_submit_label_var.get(), "Interrupt");
  EXPECT_EQ(call({w.genai_submit_button, "cget", "-state"}), "normal");
  w._finish_foreground_operation(ask);
  auto solve = w._start_foreground_operation(solve_start());
  EXPECT_EQ(call({w.genai_submit_button, "cget", "-state"}), "disabled");
  w._finish_foreground_operation(solve);
  EXPECT_EQ(call({w.genai_submit_button, "cget", "-state"}), "normal");
  EXPECT_EQ(w.genai_submit_label_var.get(), "Generate");
}

TEST_F(Operations, ClosingAnIdleWindowLeavesNoStopNoticeBehind) {
  VIVARA& w = open_window();
  std::string current = w._clear_output("Export model...");
  w.status_var->set("Exported model to x.py");
  w.stop_model();
  EXPECT_EQ(session(current), "Export model...\n");
  EXPECT_EQ(status(), "Exported model to x.py");
}

// Closing while an operation runs asks first; a No keeps the window and the operation, a
// Yes ends the operation with a line in its session saying so, not the solve's stop line.
TEST_F(Operations, ClosingDuringAnOperationAsksAndEndsItsSession) {
  VIVARA& w = open_window();
  auto ask = w._start_foreground_operation(ask_start());
  question_answers = {false};
  w._on_close();
  EXPECT_EQ(messages.back(), (ShownMessage{"yesno", "Exit", "Ask is still running.\n\nStop it and close the window?"}));
  EXPECT_EQ(w._active_operation, ask);
  EXPECT_FALSE(w._shutting_down);
  question_answers = {true};
  w._on_close();
  EXPECT_EQ(session(ask->session_id), "GenAI: Requesting feedback...\n\nOperation interrupted by user.\n");
  EXPECT_TRUE(ask->cancel_requested);
  EXPECT_EQ(w._active_operation, nullptr);
}

class OutputPane : public Operations {};

TEST_F(OutputPane, StoresTextInItsSessionAndShowsItOnlyWhileThatSessionIsViewed) {
  VIVARA& w = open_window();
  EXPECT_THAT(w.tk->call_list({w.output_text.text, "cget", "-font"}), ElementsAre(w.editor_font_family, "11"));
  w._append_output("nowhere\n");  // no session yet: dropped
  EXPECT_TRUE(w._output_sessions.empty());

  std::string first = w._clear_output("Solve: Solving model...");
  w._append_output("a");
  w._append_output("b\n", "");  // an empty id means the current session
  EXPECT_EQ(pane(), "Solve: Solving model...\nab\n");
  std::string second = w._clear_output();
  EXPECT_EQ(session(second), "");
  w._append_output("late line\n", first);
  EXPECT_EQ(pane(), "");
  EXPECT_EQ(session(first), "Solve: Solving model...\nab\nlate line\n");
  w._append_output("x", "an id no session has");
  EXPECT_EQ(session("an id no session has"), "x");

  // The pane is read-only to the user, and scrolled to the end by every append.
  w._show_output_session(first);
  for (int i = 0; i < 200; ++i) w._append_output("line " + std::to_string(i) + "\n", first);
  call({w.output_text.text, "yview", "moveto", 0});
  w._append_output("", first);
  settle();
  EXPECT_EQ(std::stod(w.tk->call_list({w.output_text.text, "yview"}).back()), 1.0);
  press(w.output_text.text, "<Key-z>");
  EXPECT_EQ(pane(), session(first));

  // Once the pane is gone, text is still stored.
  call({"destroy", w.output_text.frame});
  w._append_output("after\n", first);
  EXPECT_TRUE(session(first).ends_with("after\n"));
}

// A long text goes into the pane a slice at a time, each when the event loop is idle, and
// never splits a line or a character; text appended meanwhile follows it, and showing
// another session drops what was still on its way to the pane.
TEST_F(OutputPane, TakesALongTextASliceAtATime) {
  VIVARA& w = open_window();
  std::string long_text;
  for (int i = 0; i < 40000; ++i) long_text += "line " + std::to_string(i) + " \u00e9\u6771\n";
  std::string first = w._clear_output("A");
  w._append_output(long_text, first);
  std::string shown = pane();
  EXPECT_LT(shown.size(), session(first).size());
  EXPECT_TRUE(session(first).starts_with(shown));
  EXPECT_TRUE(shown.ends_with("\u6771\n"));
  w._append_output("after\n", first);
  settle();
  EXPECT_EQ(pane(), session(first));

  w._show_output_session(first);
  EXPECT_LT(pane().size(), session(first).size());
  std::string second = w._clear_output("B");
  settle();
  EXPECT_EQ(pane(), session(second));
  w._show_output_session(first);
  settle();
  EXPECT_EQ(pane(), session(first));
}

class RunTimer : public Operations {};

TEST_F(RunTimer, TicksWhileTheChildLivesAndStopsOnItsOwn) {
  VIVARA& w = open_window();
  // The timer reads Tcl's clock in whole seconds; the test holds it still, so that no second
  // boundary falls between the readings whatever the machine's load.
  call({"rename", "clock", "_system_clock"});
  call({"proc", "clock", "what args",
        "if {$what eq \"seconds\"} {return $::held_now}; tailcall _system_clock $what {*}$args"});
  call({"set", "::held_now", "1000000"});
  auto pending = [&](const std::string& id) {
    std::vector<std::string> ids = window->tk->call_list({"after", "info"});
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  w._start_run_timer();  // no child: the first tick stops it
  EXPECT_EQ(w.status_runtime_var->get(), "");
  EXPECT_FALSE(w._run_timer_after_id || w._run_started_at);

  auto child = std::make_shared<FakeSolverProcess>();
  w._solver_process = child;
  w._start_run_timer();
  std::string first = w._run_timer_after_id.value();
  w._start_run_timer();  // a restart leaves one tick pending
  EXPECT_FALSE(pending(first));
  EXPECT_TRUE(pending(w._run_timer_after_id.value()));
  EXPECT_EQ(w.status_runtime_var->get(), "Elapsed 00:00:00");

  // A tick run here stands for the pending one, which is cancelled first: a pending tick
  // left beside it could still be waiting when the check below reads the timers.
  auto tick_now = [&] {
    window->tk->after_cancel(w._run_timer_after_id.value());
    w._tick_run_timer();
  };
  w._run_started_at = *w._run_started_at - 3725;
  tick_now();
  EXPECT_EQ(w.status_runtime_var->get(), "Elapsed 01:02:05");
  w._run_started_at = *w._run_started_at + 7200;  // a start in the future reads as zero
  tick_now();
  EXPECT_EQ(w.status_runtime_var->get(), "Elapsed 00:00:00");

  std::string last = w._run_timer_after_id.value();
  child->alive = false;
  EXPECT_TRUE(run_until([&] { return !w._run_timer_after_id; }));
  EXPECT_EQ(w.status_runtime_var->get(), "");
  EXPECT_FALSE(w._run_started_at);
  EXPECT_FALSE(pending(last));
  w._stop_run_timer();  // a second stop changes nothing
  EXPECT_FALSE(w._run_timer_after_id);
}

}  // namespace
}  // namespace zolmo::testing
