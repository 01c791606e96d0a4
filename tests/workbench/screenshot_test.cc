// Screenshots of the window in both themes, saved in the build tree (screenshots/) for
// people to look at. The test checks that each was taken, and of the main window's
// pictures also what they show: the window's size, the theme's own background, and text
// in the theme's colours where the editors are.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

#include "window_fixture.h"

namespace zolmo::testing {
namespace {

std::string example(const char* name) {
  std::ifstream in(std::string(ZOLMO_SOURCE_DIR) + "/examples/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Screenshots : public WindowTest {
 protected:
  // Sample content in every pane, so that the picture shows text in each font and colour.
  void fill_panes(workbench::VIVARA& w) {
    call({w.model_text.text, "insert", "1.0", example("diet.mod")});
    call({w.data_text.text, "insert", "1.0", example("diet.dat")});
    call({w.output_text.text, "configure", "-state", "normal"});
    call({w.output_text.text, "insert", "end",
          "Solving model with SciPy (HiGHS)...\nStatus: optimal\nObjective value: 68.2\n"});
    call({w.output_text.text, "configure", "-state", "disabled"});
    call({w.request_listbox, "insert", "end", "10:42:07  Solve diet.mod", "10:44:19  Generate knapsack"});
    call({w.request_listbox, "selection", "set", 0});
    call({w.genai_prompt_text.text, "insert", "1.0", "Plan a cheap diet that meets the daily nutrient needs."});
    w.status_var->set("Solve finished.");
  }

  std::string save(const std::string& name) {
    std::filesystem::create_directories(ZOLMO_SCREENSHOT_DIR);
    std::string path = std::string(ZOLMO_SCREENSHOT_DIR) + "/" + name;
    std::filesystem::remove(path);
    display().save_png(display().find_window("Telvra"), path);  // the whole window, menu bar included
    EXPECT_GT(std::filesystem::file_size(path), 10000u) << path;
    return path;
  }

  // Takes the picture of the whole window and checks what it shows in `theme`: the
  // window's size with its menu bar; the theme's background on the menu bar and the
  // status bar; and, where the model editor is, its background and text drawn in at least
  // three of the theme's token colours.
  void save_and_check(const std::string& name, const char* theme) {
    workbench::VIVARA& w = *window;
    Picture picture = read_png(save(name));
    const platform::Palette& palette = platform::palette_for(theme);
    int menu_bar = std::stoi(call({"winfo", "height", ".#menubar"}));
    EXPECT_EQ(picture.width, width_of(tk::Widget{"."})) << name;
    EXPECT_EQ(picture.height, menu_bar + std::stoi(call({"winfo", "height", "."}))) << name;
    // Where a widget is in the picture.
    auto left = [&](const tk::Widget& widget) {
      return std::stoi(call({"winfo", "rootx", widget})) - std::stoi(call({"winfo", "rootx", "."}));
    };
    auto top = [&](const tk::Widget& widget) {
      return std::stoi(call({"winfo", "rooty", widget})) - std::stoi(call({"winfo", "rooty", "."})) + menu_bar;
    };
    EXPECT_EQ(picture.colour_at(picture.width - 2, 2), palette.root_bg) << name << ": the menu bar";
    int bar_middle = top(w.status_bar) + std::stoi(call({"winfo", "height", w.status_bar})) / 2;
    EXPECT_EQ(picture.colour_at(left(w.status_bar) + 2, bar_middle), palette.status_bg) << name << ": the status bar";
    const tk::Widget& editor = w.model_text.text;
    int x0 = left(editor), y0 = top(editor);
    int x1 = x0 + width_of(editor), y1 = y0 + std::stoi(call({"winfo", "height", editor}));
    EXPECT_EQ(picture.colour_at(x1 - 3, y1 - 3), palette.editor_bg) << name << ": the model editor";
    std::set<std::string> token_colours;
    for (const workbench::TokenColor& entry : workbench::TOKEN_COLORS) token_colours.insert(entry.color.in(theme));
    std::set<std::string> drawn;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        std::string colour = picture.colour_at(x, y);
        if (token_colours.contains(colour)) drawn.insert(colour);
      }
    }
    EXPECT_GE(drawn.size(), 3u) << name << ": the model editor shows too few token colours";
  }

  static std::string shade(const char* theme) { return std::string(theme) == "flatly" ? "light" : "dark"; }

  // A picture of a dialog of the window, its frame included.
  std::string save_dialog(const std::string& dialog, const std::string& name) {
    std::filesystem::create_directories(ZOLMO_SCREENSHOT_DIR);
    std::string path = std::string(ZOLMO_SCREENSHOT_DIR) + "/" + name;
    display().save_png(call({"wm", "frame", dialog}), path);
    return path;
  }
};

constexpr const char* kThemes[] = {"flatly", "darkly"};

// WCAG's contrast ratio of two "#rrggbb" colours, from 1 to 21.
double contrast(const std::string& a, const std::string& b) {
  auto luminance = [](const std::string& colour) {
    double sum = 0;
    const double weights[] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
      double c = std::stoi(colour.substr(1 + 2 * i, 2), nullptr, 16) / 255.0;
      sum += weights[i] * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return sum;
  };
  const double first = luminance(a), second = luminance(b);
  return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// A rectangle of a picture, as the most frequent colour in it (what it is drawn on) and the
// colour that stands out most from that one (its text or its outline).
struct Drawn {
  std::string background;
  std::string foreground;
  double ratio() const { return contrast(background, foreground); }
};
Drawn drawn_in(const Picture& picture, int x0, int y0, int width, int height) {
  std::map<std::string, int> counts;
  for (int y = y0; y < y0 + height; ++y) {
    for (int x = x0; x < x0 + width; ++x) ++counts[picture.colour_at(x, y)];
  }
  Drawn drawn;
  int most = 0;
  for (const auto& [colour, count] : counts) {
    if (count > most) std::tie(most, drawn.background) = std::pair{count, colour};
  }
  drawn.foreground = drawn.background;
  for (const auto& [colour, count] : counts) {
    if (contrast(colour, drawn.background) > drawn.ratio()) drawn.foreground = colour;
  }
  return drawn;
}

// An edited model: its tab's dot, and Tk's own question before New Model drops the edits.
TEST_F(Screenshots, OfUnsavedEditsAndTheQuestionBeforeTheyAreDropped) {
  workbench::VIVARA& w = open_window();
  fill_panes(w);
  w.messagebox = tk_message_boxes;
  for (const char* theme : kThemes) {
    w.set_theme(theme);
    settle_layout();
    save("unsaved-tab-" + shade(theme) + ".png");
    const std::string box = ".__tk__messagebox";
    // The dialog is shot once it is drawn: a box mapped but not yet painted comes out as
    // a blank picture of a hundred bytes, so the shot is taken again until it holds more.
    int blank_shots = 0;
    std::function<void()> shoot = [&] {
      if (call({"winfo", "exists", box + ".cancel"}) != "1" || call({"winfo", "ismapped", box + ".cancel"}) != "1") {
        w.tk->after(10, shoot);
        return;
      }
      std::string path = std::string(ZOLMO_SCREENSHOT_DIR) + "/unsaved-question-" + shade(theme) + ".png";
      display().save_png(call({"wm", "frame", box}), path);
      if (std::filesystem::file_size(path) <= 3000u && ++blank_shots < 1000) {
        w.tk->after(10, shoot);
        return;
      }
      EXPECT_GT(std::filesystem::file_size(path), 3000u);
      call({box + ".cancel", "invoke"});
    };
    w.tk->after(10, shoot);
    w.new_model();
    EXPECT_TRUE(w.editor_modified(w.model_text));
  }
}

// A session file that could not be read: the output pane says where it was kept.
TEST_F(Screenshots, OfADamagedSessionFile) {
  std::ofstream(folder / "work" / ".zolmo_session") << "{\"output_sessions\": {\"a\": ";
  workbench::VIVARA& w = open_window();
  for (const char* theme : kThemes) {
    w.set_theme(theme);
    settle_layout();
    save("damaged-session-" + shade(theme) + ".png");
  }
}

// A Gurobi solve where its module is missing: one line says what to install or choose.
TEST_F(Screenshots, OfASolveWithoutTheCommercialModule) {
  workbench::VIVARA& w = open_window();
  if (workbench::VIVARA::commercial_solver_installed()) GTEST_SKIP() << "the module is installed here";
  call({w.model_text.text, "insert", "1.0", example("diet.mod")});
  call({w.data_text.text, "insert", "1.0", example("diet.dat")});
  w.solver.set("gurobi");
  w._refresh_status_context();
  w.run_model();
  ASSERT_TRUE(run_until([&] { return w._active_operation == nullptr; }, 120000));
  for (const char* theme : kThemes) {
    w.set_theme(theme);
    settle_layout();
    save("missing-module-" + shade(theme) + ".png");
  }
}

// The assistant panel in Ask mode with revisions pending, in a window 480 pixels high: the
// prompt keeps its lines and the status bar its place.
TEST_F(Screenshots, OfTheAskPanelInAShortWindow) {
  workbench::VIVARA& w = open_window();
  fill_panes(w);
  settle_layout();  // opened at its own size, then made shorter
  w._set_genai_panel_mode("ask");
  w._set_pending_genai_revisions(host::Value::dict({{"revised_model", "int n = 4;"}, {"revised_data", "x = 1;"}}));
  call({"wm", "withdraw", w._genai_diff_preview_window});
  call({"wm", "geometry", ".", "1150x480"});
  ASSERT_TRUE(run_until([&] { return call({"winfo", "height", "."}) == "480"; }));
  for (const char* theme : kThemes) {
    w.set_theme(theme);
    settle_layout();
    save("short-window-ask-" + shade(theme) + ".png");
  }
}

// Strings in the data (their digits plain), and a fault of the model in the status bar,
// named once.
TEST_F(Screenshots, OfDataStringsAndAFaultInTheStatusBar) {
  workbench::VIVARA& w = open_window();
  call({w.model_text.text, "insert", "1.0", "int n = 3;\ndvar float+ x[1..n];\nminimize x[1] + ;\n"});
  call({w.data_text.text, "insert", "1.0",
        "// plants P1 to P3, 2 shifts\nplants = {\"P1\", \"P2\", \"P3\"};\nshifts = 2;\n"
        "capacity = [120, 95.5, 80];\nlabel = \"line 7, bay 12\";\n"});
  for (const char* theme : kThemes) {
    w.set_theme(theme);
    call({w.editor_notebook, "select", w.model_frame});
    w.on_tab_changed();
    call({w.model_text.text, "mark", "set", "insert", "3.5"});
    w._update_caret_position(w.model_text);
    settle_layout();
    save("status-fault-" + shade(theme) + ".png");
    call({w.editor_notebook, "select", w.data_frame});
    w.on_tab_changed();
    settle_layout();
    save("data-strings-" + shade(theme) + ".png");
  }
}

// Every character the editors draw stands out from what it is drawn on by at least 4.5:1,
// as the pixels of the window show it in both themes: plain text in every colour of the
// model's tokens, a line marked for its fault, a selection in the editor that has the
// keyboard and in one that has lost it, and a match of Find. The Find and Replace dialog's
// check boxes, ticked or not, are outlined at least 3:1 against the dialog.
TEST_F(Screenshots, EveryTextTheEditorsDrawIsLegible) {
  workbench::VIVARA& w = open_window();
  // Tokens of every kind, and a fault on the last line.
  const std::string model =
      "// Every kind of token, a selection, a match and a fault.\nrange Days = 1..7;\n"
      "tuple Route { string start; int hours; }\n{string} Foods = ...;\nint rest = -2;\nboolean open = true;\n"
      "float cost[Foods] = ...;\ndvar float+ servings[Foods];\nminimize sum(f in Foods) cost[f] * servings[f];\n"
      "subject to {\n  forall(f in Foods)\n    portion: servings[f] <= 8;\n  total: sum(f in Foods) servings[f] >= 2;\n"
      "}\nmaximize 3 - ;\n";
  call({w.model_text.text, "insert", "1.0", model});
  const std::string selected_from = "11.0", selected_to = "14.0", fault = "15";
  struct Checked {
    std::string state;
    std::string from;
    std::string to;
  };
  for (const char* theme : kThemes) {
    w.set_theme(theme);
    w.highlight(w.model_text);
    ASSERT_EQ(call({w.model_text.text, "tag", "ranges", "ERROR"}),
              fault + ".0 " + call({w.model_text.text, "index", fault + ".end"}))
        << "the fault's line is marked";
    w._open_find_replace_dialog();
    const std::string dialog = child_window("findreplace");
    call({find_widget(dialog, "TEntry"), "insert", 0, "portion"});
    call({find_widget(dialog, "TButton", "Next"), "invoke"});
    call({w.model_text.text, "tag", "add", "sel", selected_from, selected_to});
    const std::string regex = find_widget(dialog, "TCheckbutton", "Regex");
    call({regex, "invoke"});
    settle_layout();
    const std::string match = call({w.model_text.text, "tag", "ranges", "find_match"});
    ASSERT_FALSE(match.empty());
    const std::string match_from = match.substr(0, match.find(' ')), match_to = match.substr(match.find(' ') + 1);

    // A check box's outline is the first pixel of another colour than the dialog's, left
    // to right across the middle of the button.
    Picture dialog_picture = read_png(save_dialog(dialog, "find-dialog-" + shade(theme) + ".png"));
    for (const std::string& box : {regex, find_widget(dialog, "TCheckbutton", "Case sensitive")}) {
      int x = std::stoi(call({"winfo", "rootx", box})) - std::stoi(call({"winfo", "rootx", dialog}));
      int y = std::stoi(call({"winfo", "rooty", box})) - std::stoi(call({"winfo", "rooty", dialog})) +
              std::stoi(call({"winfo", "height", box})) / 2;
      const std::string surface = dialog_picture.colour_at(x, y);
      std::string outline = surface;
      for (int across = x; outline == surface && across < x + std::stoi(call({"winfo", "width", box})); ++across) {
        outline = dialog_picture.colour_at(across, y);
      }
      EXPECT_GE(contrast(outline, surface), 3.0)
          << theme << ": the check box " << call({box, "cget", "-text"}) << " outlined in " << outline << " on " << surface;
    }
    call({"wm", "withdraw", dialog});

    for (bool focused : {true, false}) {
      call({"focus", "-force", focused ? w.model_text.text.path : w.genai_prompt_text.text.path});
      settle_layout();
      Picture picture = read_png(save(std::string("editor-states-") + (focused ? "" : "unfocused-") + shade(theme) + ".png"));
      int menu_bar = std::stoi(call({"winfo", "height", ".#menubar"}));
      int left = std::stoi(call({"winfo", "rootx", w.model_text.text})) - std::stoi(call({"winfo", "rootx", "."}));
      int top = std::stoi(call({"winfo", "rooty", w.model_text.text})) - std::stoi(call({"winfo", "rooty", "."})) + menu_bar;
      const Checked states[] = {{"plain", "1.0", selected_from},          {"selected", selected_from, match_from},
                                {"found", match_from, match_to},          {"selected", match_to, selected_to},
                                {"plain", selected_to, fault + ".0"},     {"error line", fault + ".0", fault + ".end"}};
      for (const Checked& checked : states) {
        int characters = 0;
        std::string index = checked.from;
        while (call({w.model_text.text, "compare", index, "<", checked.to}) == "1") {
          std::string character = call({w.model_text.text, "get", index});
          std::vector<std::string> box = w.tk->call_list({w.model_text.text, "bbox", index});
          index = call({w.model_text.text, "index", index + " + 1 chars"});
          if (box.size() != 4 || character.find_first_not_of(" \t\n") == std::string::npos) continue;
          Drawn text = drawn_in(picture, left + std::stoi(box[0]), top + std::stoi(box[1]), std::stoi(box[2]),
                                std::stoi(box[3]));
          ++characters;
          EXPECT_GE(text.ratio(), 4.5) << theme << (focused ? "" : ", unfocused") << ", " << checked.state << ": '"
                                       << character << "' before " << index << " drawn in " << text.foreground
                                       << " on " << text.background;
        }
        EXPECT_GT(characters, 0) << checked.state;
      }
    }
    call({"destroy", dialog});
    call({w.model_text.text, "tag", "remove", "sel", "1.0", "end"});
  }
}

TEST_F(Screenshots, OfBothThemes) {
  workbench::VIVARA& w = open_window();
  fill_panes(w);
  settle_layout();
  save_and_check("workbench-light.png", "flatly");
  w.set_theme("darkly");
  settle_layout();
  save_and_check("workbench-dark.png", "darkly");
}

// The window on a small screen, which it fits, and filling a large one, in both themes.
TEST_F(Screenshots, OnASmallAndALargeScreen) {
  for (const std::pair<int, int>& screen_size : {std::pair{1024, 700}, std::pair{1600, 1000}}) {
    const int width = screen_size.first;
    const int height = screen_size.second;
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    ScopedEnvironment screen({{"DISPLAY", display().screen_of_size(width, height)}});
    workbench::VIVARA& w = open_window();
    fill_panes(w);
    w.status_var->set("Solve finished: OPTIMAL, objective 68.2, six foods in the cheapest menu that meets every need.");
    w.genai_provider = "openai";
    w.genai_model = "gpt-4o-mini";
    w._refresh_status_context();
    settle_layout();
    int menu_bar = std::stoi(call({"winfo", "height", ".#menubar"}));
    call({"wm", "geometry", ".", std::to_string(width) + "x" + std::to_string(height - menu_bar) + "+0+0"});
    ASSERT_TRUE(run_until([&] { return width_of(tk::Widget{"."}) == width; }));
    for (const char* theme : kThemes) {
      w.set_theme(theme);
      settle_layout();
      save_and_check("workbench-" + size + "-" + shade(theme) + ".png", theme);
    }
    close_window();
  }
}

// The window as a solve leaves it: the report in the output pane, the solver's status.
TEST_F(Screenshots, AfterASolveInBothThemes) {
  workbench::VIVARA& w = open_window();
  call({w.model_text.text, "insert", "1.0", example("diet.mod")});
  call({w.data_text.text, "insert", "1.0", example("diet.dat")});
  w.solver.set("scipy");
  w._refresh_status_context();
  w.run_model();
  ASSERT_TRUE(run_until([&] { return w._active_operation == nullptr; }, 120000));
  settle_layout();
  save("workbench-solved-light.png");
  w.set_theme("darkly");
  settle_layout();
  save("workbench-solved-dark.png");
}

// The assistant panel in both modes and both themes, with models found, a model chosen and
// images attached.
TEST_F(Screenshots, OfTheAssistantPanel) {
  FakeProvider fake(host::Value::dict(
      {{"openai", host::Value::dict({{"models", host::Value::dict({{"models", host::Value::list({"gpt-4o", "gpt-5"})}})}})},
       {"ollama", host::Value::dict({{"models", host::Value::dict({{"models", host::Value::list({"llama3.1"})}})}})}}));
  ScopedEnvironment environment(fake.environment());
  workbench::VIVARA& w = open_window();
  fill_panes(w);
  finish_model_discovery();
  w._genai_attachment_paths = {"/home/ana/plans/floor-plan.png", "/home/ana/plans/site.jpg"};
  w._refresh_genai_attachment_list();
  for (const char* theme : {"flatly", "darkly"}) {
    w.set_theme(theme);
    for (const char* mode : {"generate", "ask"}) {
      w._set_genai_panel_mode(mode);
      settle_layout();
      save(std::string("genai-panel-") + mode + "-" + (std::string(theme) == "flatly" ? "light" : "dark") + ".png");
    }
  }
}

// The prompt dialog with images, in the dark theme.
TEST_F(Screenshots, OfThePromptDialog) {
  workbench::VIVARA& w = open_window();
  w.set_theme("darkly");
  settle_layout();
  w.askopenfilenames = [](const std::string&, const workbench::VIVARA::FileTypes&) {
    return std::vector<std::string>{"/home/ana/plans/floor-plan.png", "/home/ana/plans/site.jpg"};
  };
  std::function<void()> shoot = [&] {
    std::string dialog;
    for (const std::string& child : w.tk->call_list({"winfo", "children", "."})) {
      if (child.find("promptdialog") != std::string::npos) dialog = child;
    }
    if (dialog.empty() || call({"grab", "current"}) != dialog) {
      w.tk->after(10, shoot);
      return;
    }
    for (const std::string& child : w.tk->call_list({"winfo", "children", dialog})) {
      if (call({"winfo", "class", child}) == "Menu") call({child, "invoke", "Attach Images..."});
    }
    settle();
    std::filesystem::create_directories(ZOLMO_SCREENSHOT_DIR);
    std::string path = std::string(ZOLMO_SCREENSHOT_DIR) + "/prompt-dialog-dark.png";
    display().save_png(call({"wm", "frame", dialog}), path);
    EXPECT_GT(std::filesystem::file_size(path), 5000u);
    call({"destroy", dialog});
  };
  w.tk->after(10, shoot);
  w._ask_prompt_with_images("Describe the model", "Describe the optimization problem:",
                            "A bakery makes bread and cakes from flour and sugar.");
}

// The window as a Generate run leaves it: the generated pair in the editors, named after
// its files, and the run's session in the output pane.
TEST_F(Screenshots, AfterAGenerateRunInBothThemes) {
  FakeProvider fake(host::Value::dict(
      {{"openai",
        host::Value::dict({{"models", host::Value::dict({{"models", host::Value::list({"gpt-4o"})}})},
                           {"chat", host::Value::list({text_reply(
                                        model_reply(example("knapsack.mod"), example("knapsack.dat")))})}})}}));
  ScopedEnvironment environment(fake.environment());
  workbench::VIVARA& w = open_window();
  finish_model_discovery();
  w._set_genai_panel_mode("generate");
  call({w.genai_prompt_text.text, "insert", "1.0",
        "Choose the items of greatest total value that fit into a knapsack of capacity 269."});
  w._submit_genai_request();
  ASSERT_TRUE(run_until([&] { return w._active_operation == nullptr; }));
  ASSERT_EQ(w.status_var->get(), "GenAI: generation complete");
  settle_layout();
  save("workbench-generated-light.png");
  w.set_theme("darkly");
  settle_layout();
  save("workbench-generated-dark.png");
}

// The review of revisions an Ask run proposed, in both themes: each theme colours the
// comparison when the window is shown.
TEST_F(Screenshots, OfTheReviewWindow) {
  workbench::VIVARA& w = open_window();
  std::string model = example("knapsack.mod");
  std::string data = example("knapsack.dat");
  std::string revised_model = model;
  revised_model.insert(revised_model.rfind('}'), "  few: sum(i in Items) take[i] <= 5;\n");
  std::string revised_data = data;
  revised_data.replace(revised_data.find("269"), 3, "250");
  call({w.model_text.text, "insert", "1.0", model});
  call({w.data_text.text, "insert", "1.0", data});
  host::Value pending = host::Value::dict({{"revised_model", revised_model},
                                           {"revised_data", revised_data},
                                           {"current_model", model},
                                           {"current_data", data},
                                           {"safe_ts", "2025-03-14_10-42-07"}});
  for (const char* theme : {"flatly", "darkly"}) {
    w.set_theme(theme);
    w._set_pending_genai_revisions(pending);
    settle_layout();
    std::filesystem::create_directories(ZOLMO_SCREENSHOT_DIR);
    std::string path = std::string(ZOLMO_SCREENSHOT_DIR) + "/review-window-" +
                       (std::string(theme) == "flatly" ? "light" : "dark") + ".png";
    display().save_png(call({"wm", "frame", w._genai_diff_preview_window}), path);
    EXPECT_GT(std::filesystem::file_size(path), 10000u) << path;
  }
  // The window itself, with the pending revisions' bar, once the review is closed.
  call({"wm", "withdraw", w._genai_diff_preview_window});
  settle_layout();
  save("workbench-pending-revisions-dark.png");
}

}  // namespace
}  // namespace zolmo::testing
