// The body of the window: one vertical paned window with two horizontal rows, each a main
// pane on the left and a side panel on the right. Both side panels keep one shared width:
// after a sash drag in either row, during the first layout passes and after every resize.
// A width of 1 pixel or less means a widget is not laid out yet; pane sizing never reports
// an error.
#include "workbench/vivara.h"

namespace zolmo::workbench {

namespace {

// Tk answers widths and flags as text.
int integer_answer(tk::Interp& interp, const tk::Command& query) { return std::stoi(interp.call(query)); }

bool widget_exists(tk::Interp& interp, const tk::Widget& widget) {
  return interp.call({"winfo", "exists", widget}) == "1";
}

constexpr int kLeftPaneFloor = 200;
constexpr int kResizeDebounceMs = 10;
constexpr int kStabilizeRetryMs = 10;

}  // namespace

void VIVARA::_setup_panes() {
  auto paned = [this](const tk::Widget& parent, const char* orient) {
    tk::Widget widget{tk->child_path(parent, "paned")};
    tk->call({"panedwindow", widget, "-orient", orient, "-sashrelief", "flat", "-bd", 0, "-bg", "#e9ecef",
              "-sashwidth", 6, "-showhandle", 0, "-relief", "flat"});
    return widget;
  };
  editor_output_paned = paned(tk::Widget{"."}, "vertical");
  tk->call({"pack", editor_output_paned, "-fill", "both", "-expand", 1, "-padx", 5, "-pady", 5});
  top_row_paned = paned(editor_output_paned, "horizontal");
  tk->call({editor_output_paned, "add", top_row_paned, "-stretch", "always"});
  bottom_row_paned = paned(editor_output_paned, "horizontal");
  tk->call({editor_output_paned, "add", bottom_row_paned, "-minsize", 150});
  _setup_editors(top_row_paned);
  _setup_genai_panel(top_row_paned);
  _setup_output(bottom_row_paned);
  _setup_sessions_panel(bottom_row_paned);
  tk->bind(top_row_paned, "<Configure>", tk::without_arguments([this] { _on_main_paned_configure(); }), true);
  tk->bind(top_row_paned, "<ButtonRelease-1>", tk::without_arguments([this] { _sync_side_panel_width_from_top(); }),
           true);
  tk->bind(bottom_row_paned, "<ButtonRelease-1>",
           tk::without_arguments([this] { _sync_side_panel_width_from_bottom(); }), true);
}

void VIVARA::_on_main_paned_configure() {
  if (!_initial_main_pane_ratio_applied) _apply_initial_main_pane_ratio();
}

// Puts sash 0 of `paned` so that its right-hand pane is `side_width` wide, leaving the
// left-hand pane at least 200 pixels.
void VIVARA::_place_side_panel_width(const tk::Widget& paned, int side_width) {
  int total_width = 0;
  try {
    total_width = integer_answer(*tk, {"winfo", "width", paned});
  } catch (const std::exception&) {
    return;
  }
  if (total_width <= 1) return;
  int sash_width = 0;
  try {
    sash_width = integer_answer(*tk, {paned, "cget", "-sashwidth"});
  } catch (const std::exception&) {
    sash_width = 0;
  }
  int left_width = total_width - side_width - sash_width;
  if (left_width <= kLeftPaneFloor) left_width = kLeftPaneFloor;
  try {
    tk->call({paned, "sash", "place", 0, left_width, 0});
  } catch (const std::exception&) {
    // A row whose sash cannot move keeps its layout.
  }
}

void VIVARA::_sync_side_panel_width(int side_width) {
  if (side_width <= 1) return;
  _side_panel_width = side_width;
  if (_genai_panel_visible && top_row_paned.present() && widget_exists(*tk, top_row_paned)) {
    _place_side_panel_width(top_row_paned, _side_panel_width);
  }
  if (bottom_row_paned.present() && widget_exists(*tk, bottom_row_paned)) {
    _place_side_panel_width(bottom_row_paned, _side_panel_width);
  }
}

void VIVARA::_sync_side_panel_width_from_top() {
  if (!_genai_panel_visible || !genai_panel.present()) return;
  try {
    tk->update_idletasks();
    _sync_side_panel_width(integer_answer(*tk, {"winfo", "width", genai_panel}));
  } catch (const std::exception&) {
    // The width stays as far as it got.
  }
}

void VIVARA::_sync_side_panel_width_from_bottom() {
  if (!genai_sessions_panel.present()) return;
  try {
    tk->update_idletasks();
    _sync_side_panel_width(integer_answer(*tk, {"winfo", "width", genai_sessions_panel}));
  } catch (const std::exception&) {
    // The width stays as far as it got.
  }
}

// Applies the start-up width at the first configure event of the top row at which both
// rows have real sizes, then settles it with a stabilisation chain.
void VIVARA::_apply_initial_main_pane_ratio() {
  if (!top_row_paned.present() || !widget_exists(*tk, top_row_paned)) return;
  int top_width = 0;
  int bottom_width = 0;
  try {
    tk->update_idletasks();
    top_width = integer_answer(*tk, {"winfo", "width", top_row_paned});
    bottom_width = bottom_row_paned.present() ? integer_answer(*tk, {"winfo", "width", bottom_row_paned}) : top_width;
  } catch (const std::exception&) {
    return;
  }
  if (top_width <= 1 || bottom_width <= 1) return;
  try {
    _sync_side_panel_width(_initial_genai_panel_width);
    _initial_main_pane_ratio_applied = true;
    tk->after_idle_work([this] { _stabilize_initial_side_panel_width(); });
  } catch (const std::exception&) {
    // The next configure event of the top row tries again while the flag is false.
  }
}

// One pass of a chain that re-applies the start-up width while Tk settles the geometry:
// at most `attempts` further passes, 10 ms apart, until both side panels measure it.
void VIVARA::_stabilize_initial_side_panel_width(int attempts) {
  int top_width = 0;
  int bottom_width = 0;
  try {
    tk->update_idletasks();
    _sync_side_panel_width(_initial_genai_panel_width);
    top_width = genai_panel.present() ? integer_answer(*tk, {"winfo", "width", genai_panel})
                                      : _initial_genai_panel_width;
    bottom_width = genai_sessions_panel.present() ? integer_answer(*tk, {"winfo", "width", genai_sessions_panel})
                                                  : _initial_genai_panel_width;
  } catch (const std::exception&) {
    return;
  }
  if (attempts <= 0) return;
  if (top_width != _initial_genai_panel_width || bottom_width != _initial_genai_panel_width) {
    tk->after(kStabilizeRetryMs, [this, attempts] { _stabilize_initial_side_panel_width(attempts - 1); });
  }
}

// Configure events of every widget reach the window's binding; only the window's own
// start the debounced resynchronisation. No event means a resize of the window.
void VIVARA::_on_window_resize(const std::optional<std::string>& event_widget) {
  if (event_widget && *event_widget != ".") return;
  if (_panel_resize_after_id) {
    try {
      tk->after_cancel(*_panel_resize_after_id);
    } catch (const std::exception&) {
      // A timer that cannot be cancelled runs once more, harmlessly.
    }
  }
  _panel_resize_after_id = tk->after(kResizeDebounceMs, [this] { _apply_panel_resize_sync(); });
}

void VIVARA::_apply_panel_resize_sync() {
  _panel_resize_after_id.reset();
  try {
    tk->update_idletasks();
    _sync_side_panel_width(_side_panel_width);
    _sync_genai_mode_width();
  } catch (const std::exception&) {
    // The next resize schedules a new pass.
  }
}

}  // namespace zolmo::workbench
