// The window as it opens: start-up state, the order of its parts, the status bar and the
// panes with their shared side-panel width; and the window made short.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "window_fixture.h"

namespace zolmo::testing {
namespace {

using ::testing::ElementsAre;

class WindowOpens : public WindowTest {};

TEST_F(WindowOpens, WithTheDefaultsWhenNoSettingsAreStored) {
  ::testing::internal::CaptureStdout();
  workbench::VIVARA& w = open_window();
  settle();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(call({"wm", "title", "."}), "Telvra");
  EXPECT_EQ(call({"wm", "geometry", "."}).substr(0, 8), "1150x700");
  EXPECT_FALSE(w.debug);
  EXPECT_EQ(w.current_font_size, 12);
  EXPECT_EQ(w.font_size_var.get(), 12);
  EXPECT_EQ(w.theme_var.get(), "flatly");
  EXPECT_EQ(w.style->theme_in_use(), "flatly");
  EXPECT_EQ(w.solver.get(), workbench::VIVARA::commercial_solver_installed() ? "gurobi" : "scipy");
  EXPECT_FALSE(w.verbose_llm_var.get());
  EXPECT_EQ(w.genai_method_var.get(), "zolmo_generative");
  EXPECT_EQ(w.genai_selection_var.get(), "");
  EXPECT_FALSE(w._desired_genai_provider || w._desired_genai_model || w.genai_provider || w.genai_model);
  EXPECT_TRUE(w.show_genai_panel_var.get());
  EXPECT_EQ(w.genai_panel_mode_var.get(), "generate");
  EXPECT_EQ(w._side_panel_width, 300);
  EXPECT_EQ(w._initial_genai_panel_width, 300);
  EXPECT_EQ(w._genai_methods.front(), (std::pair<std::string, std::string>{"Vortiq", "zolmo_generative"}));
  EXPECT_EQ(w._genai_methods.size(), 7u);
  // The first settings write comes with the first change, not with the start.
  EXPECT_FALSE(read_settings());
}

// The parts come together in a fixed order: menus before panes, the status bar packed
// ahead of the panes (so that it keeps its room in a short window), the close handler and
// the shortcuts last.
TEST_F(WindowOpens, WithItsPartsInOrder) {
  workbench::VIVARA& w = open_window();
  EXPECT_EQ(call({".", "cget", "-menu"}), w.menubar.path);
  EXPECT_THAT(window->tk->call_list({"pack", "slaves", "."}),
              ElementsAre(w.status_bar.path, w.editor_output_paned.path));
  EXPECT_THAT(window->tk->call_list({w.editor_output_paned, "panes"}),
              ElementsAre(w.top_row_paned.path, w.bottom_row_paned.path));
  EXPECT_THAT(window->tk->call_list({w.top_row_paned, "panes"}), ElementsAre(w.editor_frame.path, w.genai_panel.path));
  EXPECT_THAT(window->tk->call_list({w.bottom_row_paned, "panes"}),
              ElementsAre(w.output_frame.path, w.genai_sessions_panel.path));
  for (const tk::Widget* paned : {&w.editor_output_paned, &w.top_row_paned, &w.bottom_row_paned}) {
    EXPECT_EQ(call({*paned, "cget", "-sashwidth"}), "6");
    EXPECT_EQ(call({*paned, "cget", "-showhandle"}), "0");
    EXPECT_EQ(call({*paned, "cget", "-bd"}), "0");
    EXPECT_EQ(call({*paned, "cget", "-sashrelief"}), "flat");
  }
  EXPECT_EQ(call({w.bottom_row_paned, "panecget", w.genai_sessions_panel, "-minsize"}), "180");
  EXPECT_EQ(call({w.top_row_paned, "panecget", w.genai_panel, "-minsize"}), "180");
  EXPECT_EQ(call({w.editor_output_paned, "panecget", w.bottom_row_paned, "-minsize"}), "150");
  EXPECT_EQ(call({w.editor_notebook, "tabs"}), w.model_frame.path + " " + w.data_frame.path);
  EXPECT_EQ(call({w.editor_notebook, "tab", 0, "-text"}), "Model");
  EXPECT_EQ(call({w.editor_notebook, "select"}), w.model_frame.path);
  EXPECT_NE(call({"wm", "protocol", ".", "WM_DELETE_WINDOW"}), "");
  EXPECT_NE(call({"bind", "all", "<Control-f>"}), "");
  // The panel's mode-dependent parts start hidden: no attach check, no pending bar.
  EXPECT_EQ(call({"winfo", "manager", w.genai_attach_output_check}), "");
  EXPECT_EQ(call({"winfo", "manager", w.genai_pending_frame}), "");
}

TEST_F(WindowOpens, WithVerboseLogsFollowingDebugUnlessStored) {
  struct Case {
    bool debug;
    const char* stored;  // nullptr: no key
    bool verbose;
  };
  for (Case c : {Case{false, nullptr, false}, Case{true, nullptr, true}, Case{true, "false", false},
                 Case{false, "true", true}, Case{false, "\"no\"", true}, Case{false, "0", false}}) {
    write_settings(c.stored ? std::string("{\"verbose-llm-logs\": ") + c.stored + "}" : "{}");
    EXPECT_EQ(open_window(c.debug).verbose_llm_var.get(), c.verbose) << c.debug << " " << (c.stored ? c.stored : "-");
    EXPECT_EQ(window->debug, c.debug);
    close_window();
  }
}

// On a screen smaller than the window's own size the window fits the screen, menu bar
// included, and the parts at its edges are on screen: the status bar, the Ask mode of the
// assistant panel and its submit button.
TEST_F(WindowOpens, WithinASmallScreen) {
  ScopedEnvironment small_screen({{"DISPLAY", display().screen_of_size(1024, 700)}});
  workbench::VIVARA& w = open_window();
  settle_layout();
  EXPECT_EQ(call({"winfo", "screenwidth", "."}), "1024");
  EXPECT_EQ(call({"winfo", "screenheight", "."}), "700");
  EXPECT_EQ(call({"winfo", "rootx", "."}), "0");
  int menu_bar = std::stoi(call({"winfo", "rooty", "."}));
  EXPECT_GT(menu_bar, 0);
  EXPECT_LE(width_of(tk::Widget{"."}), 1024);
  EXPECT_LE(menu_bar + std::stoi(call({"winfo", "height", "."})), 700);
  for (const tk::Widget* part : {&w.status_bar, &w.genai_ask_mode_button, &w.genai_submit_button}) {
    EXPECT_EQ(call({"winfo", "ismapped", *part}), "1") << part->path;
    EXPECT_LE(std::stoi(call({"winfo", "rootx", *part})) + width_of(*part), 1024) << part->path;
    EXPECT_LE(std::stoi(call({"winfo", "rooty", *part})) + std::stoi(call({"winfo", "height", *part})), 700)
        << part->path;
  }
}

class StatusBar : public WindowTest {};

TEST_F(StatusBar, ShowsSixSegmentsInOrder) {
  workbench::VIVARA& w = open_window();
  ASSERT_EQ(w.status_bar_labels.size(), 6u);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < 6; ++i) {
    const tk::Widget& label = w.status_bar_labels[i];
    EXPECT_EQ(call({label, "cget", "-text"}), w.status_segment_vars()[i]->get());
    texts.push_back(w.status_segment_vars()[i]->get());
    EXPECT_EQ(call({"dict", "get", call({"grid", "info", label}), "-column"}), std::to_string(i));
    EXPECT_EQ(call({label, "cget", "-style"}), i == 0 ? "StatusBar.TLabel" : "StatusBarMeta.TLabel");
    EXPECT_EQ(call({label, "cget", "-anchor"}), i == 5 ? "e" : "w");
  }
  const char* solver = workbench::VIVARA::commercial_solver_installed() ? "Solver: Gurobi" : "Solver: SciPy";
  EXPECT_THAT(texts, ElementsAre("Ready", "Syntax OK", "Ln 1, Col 0", solver, "GenAI: none", ""));
  EXPECT_EQ(call({"grid", "columnconfigure", w.status_bar, 0, "-weight"}), "1");
}

// In a window too narrow for the whole row, the longest texts are cut to one width with
// an ellipsis and every segment keeps its place inside the bar; the variables keep the
// whole texts, and a wider window shows them whole again.
TEST_F(StatusBar, ANarrowWindowElidesTheLongestTextsAndKeepsEverySegment) {
  workbench::VIVARA& w = open_window();
  w.genai_provider = "openai";
  w.genai_model = "gpt-4o-mini-2024-07-18";
  w._refresh_status_context();
  const std::string message = "Solving model with SciPy (HiGHS) and writing the report into the output pane...";
  w.status_var->set(message);
  w.status_runtime_var->set("Elapsed 00:00:07");
  auto labels_right_edge = [&] {
    const tk::Widget& last = w.status_bar_labels.back();
    return std::stoi(call({"winfo", "x", last})) + width_of(last);
  };
  for (const char* geometry : {"700x500", "1024x672"}) {
    call({"wm", "geometry", ".", geometry});
    ASSERT_TRUE(run_until([&] { return call({"winfo", "width", "."}) + "x" + call({"winfo", "height", "."}) == geometry; }));
    settle();
    EXPECT_LE(labels_right_edge(), width_of(w.status_bar)) << geometry;
    for (std::size_t i = 0; i < w.status_bar_labels.size(); ++i) {
      std::string shown = call({w.status_bar_labels[i], "cget", "-text"});
      std::string whole = w.status_segment_vars()[i]->get();
      EXPECT_TRUE(shown == whole || (shown.ends_with("\u2026") && whole.starts_with(shown.substr(0, shown.size() - 3))))
          << geometry << ": " << shown;
      EXPECT_TRUE(whole.empty() || shown.size() > 3) << geometry << ": " << shown << " is too short to read";
    }
    // The short segments stay whole.
    EXPECT_EQ(call({w.status_bar_labels[2], "cget", "-text"}), "Ln 1, Col 0");
    EXPECT_EQ(call({w.status_bar_labels[5], "cget", "-text"}), "Elapsed 00:00:07");
    EXPECT_EQ(w.status_var->get(), message);
  }
  EXPECT_NE(call({w.status_bar_labels[4], "cget", "-text"}), w.status_genai_var->get());
  call({"wm", "geometry", ".", "1600x700"});
  ASSERT_TRUE(run_until([&] { return call({"winfo", "width", "."}) == "1600"; }));
  settle();
  for (std::size_t i = 0; i < w.status_bar_labels.size(); ++i) {
    EXPECT_EQ(call({w.status_bar_labels[i], "cget", "-text"}), w.status_segment_vars()[i]->get());
  }
}

TEST_F(StatusBar, MessagesGoThroughStatusVarAndEmptyMeansReady) {
  workbench::VIVARA& w = open_window();
  EXPECT_EQ(w.status_var->get(), "Ready");
  for (const std::string& text : {std::string("Solving model..."), std::string("   "), std::string(500, 'x')}) {
    w.status_var->set(text);
    EXPECT_EQ(w.status_var->get(), text);
    EXPECT_EQ(w.status_message_var->get(), text);
  }
  w.status_var->set("");
  EXPECT_EQ(w.status_var->get(), "Ready");
  // The proxy hands every text to its setter unchanged.
  std::vector<std::string> seen;
  workbench::_StatusVarProxy proxy([&](const std::string& text) { seen.push_back(text); }, [] { return "x"; });
  proxy.set("");
  EXPECT_THAT(seen, ElementsAre(""));
  EXPECT_EQ(proxy.get(), "x");
}

TEST_F(StatusBar, ContextSegmentsFollowSolverAndAssistantSelection) {
  workbench::VIVARA& w = open_window();
  struct Case {
    const char* solver;
    std::optional<std::string> provider, model;
    const char* method;
    const char* solver_text;
    const char* genai_text;
  };
  const Case cases[] = {
      {"scipy", std::nullopt, std::nullopt, "zolmo_generative", "Solver: SciPy", "GenAI: none"},
      {"Gurobi", "openai", std::nullopt, "zolmo_generative", "Solver: SciPy", "GenAI: none"},
      {"gurobi", "openai", "", "zolmo_generative", "Solver: Gurobi", "GenAI: none"},
      {"gurobi", "openai", "gpt-4o", "zolmo_generative", "Solver: Gurobi",
       "GenAI: openai \u2022 gpt-4o \u2022 Vortiq"},
      {"gurobi", "ollama", "llama3", "zolmo_zavo", "Solver: Gurobi", "GenAI: ollama \u2022 llama3 \u2022 ZAVO"},
      {"gurobi", "google", "gemini", "no_such_method", "Solver: Gurobi", "GenAI: google \u2022 gemini \u2022 Vortiq"},
  };
  for (const Case& c : cases) {
    w.solver.set(c.solver);
    w.genai_provider = c.provider;
    w.genai_model = c.model;
    w.genai_method_var.set(c.method);
    w._refresh_status_context();
    EXPECT_EQ(w.status_solver_var->get(), c.solver_text);
    EXPECT_EQ(w.status_genai_var->get(), c.genai_text);
  }
}

class SidePanels : public WindowTest {};

TEST_F(SidePanels, StartAtThreeHundredPixelsAndFollowEachOther) {
  workbench::VIVARA& w = open_window();
  settle_layout();
  EXPECT_TRUE(w._initial_main_pane_ratio_applied);
  EXPECT_EQ(width_of(w.genai_panel), 300);
  EXPECT_EQ(width_of(w.genai_sessions_panel), 300);

  // A drag of the bottom sash, then the release, carries the width to the top row.
  int bottom_row = width_of(w.bottom_row_paned);
  call({w.bottom_row_paned, "sash", "place", 0, bottom_row - 250 - 6, 0});
  settle();
  w._sync_side_panel_width_from_bottom();
  settle();
  EXPECT_EQ(w._side_panel_width, 250);
  EXPECT_EQ(width_of(w.genai_panel), 250);

  // Hidden, the assistant panel leaves its row; the bottom row alone follows a drag; shown
  // again, it takes the shared width.
  w._set_genai_panel_visible(false);
  EXPECT_FALSE(w.show_genai_panel_var.get());
  EXPECT_THAT(window->tk->call_list({w.top_row_paned, "panes"}), ElementsAre(w.editor_frame.path));
  w._sync_side_panel_width_from_top();
  EXPECT_EQ(w._side_panel_width, 250);
  call({w.bottom_row_paned, "sash", "place", 0, bottom_row - 320 - 6, 0});
  settle();
  w._sync_side_panel_width_from_bottom();
  EXPECT_EQ(w._side_panel_width, 320);
  w._set_genai_panel_visible(true);
  settle();
  EXPECT_THAT(window->tk->call_list({w.top_row_paned, "panes"}), ElementsAre(w.editor_frame.path, w.genai_panel.path));
  EXPECT_EQ(width_of(w.genai_panel), 320);
}

TEST_F(SidePanels, KeepTwoHundredPixelsForTheMainPaneAndIgnoreTinyWidths) {
  workbench::VIVARA& w = open_window();
  settle_layout();
  for (int tiny : {1, 0, -5}) {
    w._sync_side_panel_width(tiny);
    EXPECT_EQ(w._side_panel_width, 300);
  }
  w._sync_side_panel_width(5000);
  settle();
  EXPECT_EQ(w._side_panel_width, 5000);
  EXPECT_EQ(w.tk->call_list({w.top_row_paned, "sash", "coord", 0}).front(), "200");
  EXPECT_EQ(w.tk->call_list({w.bottom_row_paned, "sash", "coord", 0}).front(), "200");
}

// Resizes are collected into one resynchronisation after the last of them; configure events
// of child widgets leave it alone.
TEST_F(SidePanels, FollowTheWindowWhenItIsResized) {
  workbench::VIVARA& w = open_window();
  settle_layout();
  w._sync_side_panel_width(260);
  w._on_window_resize(w.editor_frame.path);
  EXPECT_FALSE(w._panel_resize_after_id);
  w._on_window_resize(".");
  std::string first = w._panel_resize_after_id.value();
  w._on_window_resize(std::nullopt);
  EXPECT_NE(w._panel_resize_after_id.value(), first);
  call({"wm", "geometry", ".", "1000x650"});
  EXPECT_TRUE(run_until([&] { return width_of(tk::Widget{"."}) == 1000 && !w._panel_resize_after_id; }));
  EXPECT_EQ(width_of(w.genai_panel), 260);
  EXPECT_EQ(width_of(w.genai_sessions_panel), 260);
}

class ShortWindows : public WindowTest {};

// However short the window, the status bar keeps its place along the bottom edge; the
// assistant panel in Ask mode, with revisions pending, keeps three lines of its prompt and
// its submit button in view.
TEST_F(ShortWindows, KeepTheStatusBarAndThreeLinesOfThePrompt) {
  workbench::VIVARA& w = open_window();
  settle_layout();
  w._set_genai_panel_mode("ask");
  w._set_pending_genai_revisions(host::Value::dict({{"revised_model", "int n = 4;"}, {"revised_data", "x = 1;"}}));
  call({"wm", "withdraw", w._genai_diff_preview_window});
  auto bottom = [&](const tk::Widget& widget) {
    return std::stoi(call({"winfo", "rooty", widget})) + std::stoi(call({"winfo", "height", widget}));
  };
  const int line = std::stoi(call({"font", "metrics", w.tk->call({w.genai_prompt_text.text, "cget", "-font"}),
                                   "-linespace"}));
  for (const char* size : {"1150x700", "1150x480", "1000x400"}) {
    call({"wm", "geometry", ".", size});
    std::string height = std::string(size).substr(std::string(size).find('x') + 1);
    ASSERT_TRUE(run_until([&] { return call({"winfo", "height", "."}) == height; })) << size;
    settle_layout();
    EXPECT_EQ(call({"winfo", "ismapped", w.status_bar}), "1") << size;
    EXPECT_EQ(std::stoi(call({"winfo", "height", w.status_bar})), std::stoi(call({"winfo", "reqheight", w.status_bar})))
        << size;
    EXPECT_LE(bottom(w.status_bar), bottom(tk::Widget{"."})) << size;
    EXPECT_GE(std::stoi(call({"winfo", "height", w.genai_prompt_text.text})), 3 * line) << size;
    for (const tk::Widget* shown : {&w.genai_pending_frame, &w.genai_submit_button}) {
      EXPECT_EQ(call({"winfo", "ismapped", *shown}), "1") << size;
      EXPECT_LE(bottom(*shown), bottom(w.genai_panel)) << size;
    }
    EXPECT_LE(bottom(w.genai_panel), std::stoi(call({"winfo", "rooty", w.status_bar}))) << size;
  }
}

}  // namespace
}  // namespace zolmo::testing
