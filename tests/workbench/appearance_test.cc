// The window's look: both themes and the switch between them, the focus-free button layout,
// scrollbars, font sizes, and the macOS touches as they behave elsewhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "window_fixture.h"

namespace zolmo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using platform::TtkElement;
using platform::TtkLayout;

class Themes : public WindowTest {
 protected:
  std::string lookup(const char* style, const char* option) { return call({"ttk::style", "lookup", style, option}); }

  // The colours the palette lays over the window, read back from Tk.
  void expect_palette(const platform::Palette& p, const char* theme) {
    workbench::VIVARA& w = *window;
    EXPECT_EQ(w.theme_var.get(), theme);
    EXPECT_EQ(w.style->theme_in_use(), theme);
    EXPECT_EQ(call({".", "cget", "-bg"}), p.root_bg);
    EXPECT_EQ(call({w.top_row_paned, "cget", "-bg"}), p.paned_bg);
    EXPECT_EQ(call({w.model_text.text, "cget", "-bg"}), p.editor_bg);
    EXPECT_EQ(call({w.data_text.text, "cget", "-insertbackground"}), p.caret_fg);
    EXPECT_EQ(call({w.output_text.text, "cget", "-bg"}), p.output_bg);
    EXPECT_EQ(call({w.genai_prompt_text.text, "cget", "-fg"}), p.editor_fg);
    EXPECT_EQ(call({w.request_listbox, "cget", "-selectbackground"}), p.list_select_bg);
    EXPECT_EQ(call({w.genai_attachment_listbox, "cget", "-bg"}), p.sidebar_bg);
    EXPECT_EQ(call({w.sessions_surface, "cget", "-highlightbackground"}), p.inset_border);
    EXPECT_EQ(call({w.model_text.text, "tag", "cget", "ERROR", "-background"}), p.error_bg);
    EXPECT_EQ(call({w.data_text.text, "tag", "cget", "ERROR", "-foreground"}), p.error_fg);
    for (const workbench::TokenColor& entry : workbench::TOKEN_COLORS) {
      for (const tk::ScrolledText* editor : {&w.model_text, &w.data_text}) {
        EXPECT_EQ(call({editor->text, "tag", "cget", entry.token_type, "-foreground"}), entry.color.in(theme))
            << entry.token_type;
      }
    }
    EXPECT_EQ(lookup("Sidebar.TFrame", "-background"), p.sidebar_bg);
    EXPECT_EQ(lookup("Editor.TFrame", "-background"), p.editor_bg);
    EXPECT_EQ(lookup("SidebarSubtle.TLabel", "-foreground"), p.sidebar_muted);
    EXPECT_EQ(lookup("StatusBar.TFrame", "-background"), p.status_bg);
    EXPECT_EQ(lookup("StatusBar.TLabel", "-foreground"), p.status_fg);
    EXPECT_EQ(lookup("StatusBarMeta.TLabel", "-foreground"), p.status_meta_fg);
    EXPECT_EQ(lookup("GenaiMode.TButton", "-background"), p.root_bg);
    EXPECT_EQ(lookup("GenaiModeActive.TButton", "-background"), p.list_select_bg);
    EXPECT_EQ(lookup("TScrollbar", "-troughcolor"), p.ttk_scrollbar_trough_bg);
    EXPECT_EQ(call({"ttk::style", "map", "TScrollbar", "-background"}),
              std::string("active ") + p.ttk_scrollbar_active_bg + " pressed " + p.ttk_scrollbar_active_bg);
    EXPECT_EQ(call({w.menubar, "cget", "-background"}), p.root_bg);
    EXPECT_EQ(call({w.status_bar, "cget", "-style"}), "StatusBar.TFrame");
    EXPECT_EQ(call({w.editor_notebook, "cget", "-style"}), "TNotebook");
  }
};

TEST_F(Themes, SwitchBothWaysAndAreSaved) {
  workbench::VIVARA& w = open_window();
  expect_palette(platform::light_palette(), "flatly");
  w.set_theme("darkly");
  expect_palette(platform::dark_palette(), "darkly");
  EXPECT_THAT(read_settings().value(), HasSubstr("\"theme\": \"darkly\""));
  w.set_theme("flatly");
  expect_palette(platform::light_palette(), "flatly");
  EXPECT_THAT(read_settings().value(), HasSubstr("\"theme\": \"flatly\""));
}

TEST_F(Themes, OtherNamesChangeNothing) {
  workbench::VIVARA& w = open_window();
  for (const char* name : {"Darkly", "dark", "", "clam"}) {
    w.set_theme(name);
    expect_palette(platform::light_palette(), "flatly");
  }
  EXPECT_FALSE(read_settings());
}

// The menu's command only schedules the switch: it happens when the event loop is idle.
TEST_F(Themes, TheMenuSwitchesWhenTheLoopIsIdle) {
  workbench::VIVARA& w = open_window();
  std::string settings = call({w.menubar, "entrycget", "Settings", "-menu"});
  call({call({settings, "entrycget", "Theme", "-menu"}), "invoke", "Dark (Darkly)"});
  EXPECT_EQ(w.theme_var.get(), "darkly");  // the radio entry set the variable at once
  EXPECT_EQ(call({".", "cget", "-bg"}), platform::light_palette().root_bg);
  settle();
  expect_palette(platform::dark_palette(), "darkly");
}

TEST_F(Themes, AStoredDarkThemeIsRestoredAtStartUp) {
  write_settings(R"({"theme": "darkly"})");
  open_window();
  expect_palette(platform::dark_palette(), "darkly");
}

// Buttons draw no dotted focus ring: the focus element is gone from their layout.
TEST_F(Themes, ButtonsHaveNoFocusElement) {
  workbench::VIVARA& w = open_window();
  for (const char* style : {"TButton", "GenaiMode.TButton", "GenaiModeActive.TButton"}) {
    EXPECT_THAT(call({"ttk::style", "layout", style}), ::testing::Not(HasSubstr("focus"))) << style;
    EXPECT_THAT(call({"ttk::style", "layout", style}), HasSubstr("Button.label")) << style;
  }
  w.set_theme("darkly");
  EXPECT_THAT(call({"ttk::style", "layout", "TButton"}), ::testing::Not(HasSubstr("focus")));
}

TtkElement element(std::string name, std::vector<TtkElement> children = {}, bool has_children = true) {
  return TtkElement{std::move(name), {{"-sticky", "nswe"}}, has_children, std::move(children)};
}

TEST_F(Themes, FocusStrippingSplicesChildrenInPlace) {
  workbench::VIVARA& w = open_window();
  const TtkElement leaf = element("Button.label", {}, false);
  const std::pair<TtkLayout, TtkLayout> cases[] = {
      {{}, {}},
      {{element("Button.border", {leaf})}, {element("Button.border", {leaf})}},
      // A top-level focus element gives way to its two children, in order.
      {{element("A"), element("Button.focus", {element("x", {}, false), element("y", {}, false)}), element("B")},
       {element("A"), element("x", {}, false), element("y", {}, false), element("B")}},
      // Nested focus elements of any case go too; the inner children move up.
      {{element("outer", {element("FOCUS", {element("Inner.Focus", {element("mid", {leaf})})})})},
       {element("outer", {element("mid", {leaf})})}},
      {{element(".focus", {}, false), element("focused", {}, false), element("focus.x", {}, false),
        element("x_focus", {}, false)},
       {element("focused", {}, false), element("focus.x", {}, false), element("x_focus", {}, false)}},
      // An element without children gets none; an empty children list stays empty.
      {{element("a", {}, false), element("b", {}, true)}, {element("a", {}, false), element("b", {}, true)}},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(w._strip_focus_from_ttk_layout(given), expected);
  }
}

class Scrollbars : public WindowTest {};

// Each bar sits in its own cell beside or below its text, never over it: no character of
// a wrapped line is hidden under a bar.
TEST_F(Scrollbars, TextsGetThemedScrollbarsBesideThemselves) {
  workbench::VIVARA& w = open_window();
  settle_layout();
  auto right_of = [&](const tk::Widget& widget) {
    return std::stoi(call({"winfo", "rootx", widget})) + width_of(widget);
  };
  auto bottom_of = [&](const tk::Widget& widget) {
    return std::stoi(call({"winfo", "rooty", widget})) + std::stoi(call({"winfo", "height", widget}));
  };
  for (tk::ScrolledText* text : {&w.model_text, &w.data_text, &w.output_text, &w.genai_prompt_text}) {
    EXPECT_EQ(call({"winfo", "class", text->vbar}), "TScrollbar");
    EXPECT_EQ(call({"winfo", "parent", text->vbar}), text->frame.path);
    EXPECT_TRUE(window->tk->call_list({"winfo", "children", text->text}).empty());
    std::string swapped = text->vbar.path;
    w._replace_scrolled_text_vbar(*text);  // a second call changes nothing
    EXPECT_EQ(text->vbar.path, swapped);
  }
  std::string long_line(400, 'w');
  call({w.model_text.text, "insert", "end", "x\n" + long_line + "\n"});
  call({w.output_text.text, "configure", "-state", "normal"});
  call({w.output_text.text, "insert", "end", "pip install gurobipy " + long_line});
  settle();
  for (tk::ScrolledText* text : {&w.model_text, &w.output_text}) {
    EXPECT_LE(right_of(text->text), std::stoi(call({"winfo", "rootx", text->vbar})));
  }
  // The editors do not wrap: a bar below each reaches the end of a long line.
  for (tk::ScrolledText* editor : {&w.model_text, &w.data_text}) {
    EXPECT_EQ(call({"winfo", "class", editor->hbar}), "TScrollbar");
    EXPECT_EQ(call({editor->hbar, "cget", "-orient"}), "horizontal");
    EXPECT_EQ(call({"winfo", "parent", editor->hbar}), editor->frame.path);
  }
  EXPECT_LE(bottom_of(w.model_text.text), std::stoi(call({"winfo", "rooty", w.model_text.hbar})));
  EXPECT_NE(window->tk->call_list({w.model_text.hbar, "get"}).back(), "1.0");
  call({w.model_text.text, "xview", "moveto", 1.0});
  settle();
  EXPECT_EQ(window->tk->call_list({w.model_text.hbar, "get"}).back(), "1.0");
  // Every character of the output's wrapped lines shows: the last one of the first line
  // ends inside the text's own area.
  std::vector<std::string> box = window->tk->call_list({w.output_text.text, "bbox", "1.0 display lineend - 1c"});
  ASSERT_EQ(box.size(), 4u);
  EXPECT_LE(std::stoi(box[0]) + std::stoi(box[2]), width_of(w.output_text.text));
  // Scrolling the text moves the scrollbar.
  std::string lines;
  for (int i = 0; i < 300; ++i) lines += "line\n";
  call({w.model_text.text, "insert", "end", lines});
  call({w.model_text.text, "yview", "moveto", 0.5});
  settle();
  EXPECT_NE(window->tk->call_list({w.model_text.vbar, "get"}).front(), "0.0");
  // A plain text without a scrollbar is left as it is.
  tk::ScrolledText plain{tk::Widget{}, tk::Widget{".plain"}, tk::Widget{}, tk::Widget{}};
  call({"text", ".plain"});
  w._replace_scrolled_text_vbar(plain);
  EXPECT_FALSE(plain.vbar.present());
}

TEST_F(Scrollbars, ClassicScrollbarsTakeThePaletteAndOthersAreLeftAlone) {
  workbench::VIVARA& w = open_window();
  const workbench::VIVARA::ScrollbarColors colors{"#111111", "#222222", "#333333", "#444444"};
  call({"scrollbar", ".classic"});
  w._configure_tk_scrollbar(tk::Widget{".classic"}, colors);
  EXPECT_EQ(call({".classic", "cget", "-bg"}), "#111111");
  EXPECT_EQ(call({".classic", "cget", "-activebackground"}), "#222222");
  EXPECT_EQ(call({".classic", "cget", "-troughcolor"}), "#333333");
  EXPECT_EQ(call({".classic", "cget", "-highlightcolor"}), "#444444");
  EXPECT_EQ(call({".classic", "cget", "-elementborderwidth"}), "0");
  EXPECT_EQ(call({".classic", "cget", "-activerelief"}), "flat");
  // Absent, destroyed and themed scrollbars raise nothing.
  w._configure_tk_scrollbar(tk::Widget{}, colors);
  call({"destroy", ".classic"});
  w._configure_tk_scrollbar(tk::Widget{".classic"}, colors);
  w._configure_tk_scrollbar(w.model_text.vbar, {"not-a-colour", "x", "y", "z"});
}

// The sessions list's scrollbar and the prompt's show only while the content does not all
// fit, and come back to their grid cells.
TEST_F(Scrollbars, HideWhileTheContentFits) {
  workbench::VIVARA& w = open_window();
  settle_layout();
  EXPECT_TRUE(window->tk->call_list({"grid", "slaves", w.sessions_surface, "-column", 1}).empty());
  for (int i = 0; i < 60; ++i) call({w.request_listbox, "insert", "end", "session " + std::to_string(i)});
  settle();
  std::vector<std::string> shown = window->tk->call_list({"grid", "slaves", w.sessions_surface, "-column", 1});
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(call({"dict", "get", call({"grid", "info", shown[0]}), "-sticky"}), "ns");
  call({w.request_listbox, "delete", 0, "end"});
  settle();
  EXPECT_TRUE(window->tk->call_list({"grid", "slaves", w.sessions_surface, "-column", 1}).empty());

  EXPECT_EQ(call({"winfo", "manager", w.genai_prompt_text.vbar}), "");
  std::string lines;
  for (int i = 0; i < 80; ++i) lines += "prompt line\n";
  call({w.genai_prompt_text.text, "insert", "end", lines});
  settle();
  EXPECT_EQ(call({"winfo", "manager", w.genai_prompt_text.vbar}), "grid");
  EXPECT_EQ(call({"dict", "get", call({"grid", "info", w.genai_prompt_text.vbar}), "-column"}), "1");

  // The mode row above the prompt stays clear of the scrollbar's strip, and the gap between
  // its buttons follows the parity of the prompt's width.
  int inset = std::max(std::stoi(call({"winfo", "reqwidth", w.genai_prompt_text.vbar})),
                       width_of(w.genai_prompt_text.vbar));
  EXPECT_EQ(call({"dict", "get", call({"grid", "info", w.genai_mode_frame}), "-padx"}), "0 " + std::to_string(inset));
  int gap = width_of(w.genai_prompt_text.text) % 2 != 0 ? 5 : 4;
  EXPECT_EQ(call({"grid", "columnconfigure", w.genai_mode_frame, 1, "-minsize"}), std::to_string(gap));
}

class FontSizes : public WindowTest {
 protected:
  std::string size_of(const tk::Widget& text) {
    return window->tk->call_list({text, "cget", "-font"}).at(1);
  }
};

TEST_F(FontSizes, StepThroughTheMenuAndAreSaved) {
  workbench::VIVARA& w = open_window();
  EXPECT_EQ(size_of(w.model_text.text), "12");
  EXPECT_EQ(size_of(w.output_text.text), "11");
  std::string menu = call({call({w.menubar, "entrycget", "Settings", "-menu"}), "entrycget", "Font Size", "-menu"});
  struct Step {
    const char* entry;
    const char* editors;
    const char* output;
  };
  for (Step step : {Step{"Large (14)", "14", "13"}, Step{"Extra Large (16)", "16", "15"}, Step{"Small (10)", "10", "10"},
                    Step{"Medium (12)", "12", "11"}}) {
    call({menu, "invoke", step.entry});
    for (const tk::Widget* text : {&w.model_text.text, &w.data_text.text, &w.genai_prompt_text.text}) {
      EXPECT_EQ(size_of(*text), step.editors) << step.entry;
    }
    EXPECT_EQ(size_of(w.output_text.text), step.output) << step.entry;
    EXPECT_EQ(window->tk->call_list({w.model_text.text, "tag", "cget", "COMMENT", "-font"}),
              (std::vector<std::string>{w.editor_font_family, step.editors, "italic"}));
    EXPECT_EQ(std::to_string(w.font_size_var.get()), step.editors);
    EXPECT_THAT(read_settings().value(), HasSubstr(std::string("\"font-size\": ") + step.editors));
  }
  w._change_font_size(11);
  EXPECT_EQ(size_of(w.output_text.text), "10");
  w._change_font_size(9);
  EXPECT_EQ(size_of(w.output_text.text), "9");
}

TEST_F(FontSizes, AStoredSizeSetsEveryTextAtStartUp) {
  write_settings(R"({"font-size": 10})");
  workbench::VIVARA& w = open_window();
  EXPECT_EQ(size_of(w.model_text.text), "10");
  EXPECT_EQ(size_of(w.genai_prompt_text.text), "10");
  EXPECT_EQ(size_of(w.output_text.text), "9");
}

class MacosTouches : public WindowTest {};

// Elsewhere than on macOS nothing happens; told it runs on macOS, the window names the Tk
// application and survives the missing runtime.
TEST_F(MacosTouches, AreHarmlessWithoutTheMacosRuntime) {
  workbench::VIVARA& w = open_window();
  std::string name = call({"tk", "appname"});
  w._configure_macos_application_identity("Telvra");
  EXPECT_EQ(call({"tk", "appname"}), name);
  w.platform_name = "darwin";
  w._configure_macos_application_identity("Telvra");
  EXPECT_EQ(call({"tk", "appname"}), "Telvra");
  w._apply_macos_theme_appearance("darkly");
  w.set_theme("darkly");
  EXPECT_EQ(w.theme_var.get(), "darkly");
}

}  // namespace
}  // namespace zolmo::testing
