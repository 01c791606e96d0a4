// The window's look: the light or dark palette over every pane, text, list, status bar and
// themed style, theme switching, the editor font size, the focus-free button layout, the
// themed and auto-hiding scrollbars, the window icon, and on macOS the application's name
// and appearance.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "host/convert.h"
#include "platform/macos_runtime.h"
#include "platform/window_icon.h"
#include "workbench/vivara.h"

namespace zolmo::workbench {

namespace {

bool exists(tk::Interp& interp, const tk::Widget& widget) {
  return widget.present() && interp.call({"winfo", "exists", widget}) == "1";
}

tk::Word font(const std::string& family, long long size, const char* style = nullptr) {
  if (style) return tk::Word::list({family, size, style});
  return tk::Word::list({family, size});
}

bool is_focus_element(const std::string& name) {
  std::string lowered = name;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  return lowered == "focus" || lowered.ends_with(".focus");
}

// State of one auto-hiding scrollbar binding.
struct AutohideBinding {
  tk::Widget scrollbar;
  std::function<void()> on_toggle;
  std::string manager;
  std::string pack_side = "right";
  std::string pack_fill = "y";
  bool is_visible = true;
};

}  // namespace

void VIVARA::_configure_macos_application_identity(const std::string& app_name) {
  if (platform_name != "darwin") return;
  try {
    tk->call({"tk", "appname", app_name});
  } catch (const std::exception&) {
    // The runtime's names are still set.
  }
  try {
    if (auto runtime = platform::bind_objc_runtime()) platform::name_application(*runtime, app_name);
  } catch (const std::exception&) {
    // The identity is a nicety; the window opens without it.
  }
}

void VIVARA::_apply_macos_theme_appearance(const std::string& theme_name) {
  if (platform_name != "darwin") return;
  try {
    if (auto runtime = platform::bind_objc_runtime()) platform::set_application_appearance(*runtime, theme_name);
  } catch (const std::exception&) {
    // The window chrome keeps its appearance; the palette still applies.
  }
}

void VIVARA::_set_icon() {
  try {
    platform::set_window_icon(*tk, tk::Widget{"."});
  } catch (const std::exception& error) {
    std::printf("Error loading icon: %s\n", error.what());
    std::fflush(stdout);
  }
}

void VIVARA::set_theme(const std::string& theme_name) {
  if (theme_name != "flatly" && theme_name != "darkly") return;
  theme_var.set(theme_name);
  try {
    if (!style) throw tk::TkError("no style object");
    style->theme_use(theme_name);
  } catch (const std::exception&) {
    style = std::make_unique<platform::ThemedStyle>(*tk, theme_name);
  }
  _apply_theme_colors();
  try {
    tk->update_idletasks();
  } catch (const std::exception&) {
    // Redrawing happens when the event loop next turns.
  }
  highlight(model_text, false);
  highlight(data_text, true);
  _save_settings();
}

std::function<void()> VIVARA::_make_theme_cmd(const std::string& theme) {
  // The switch waits until the menu has closed and the window is drawn without it.
  return [this, theme] { tk->after_idle_work([this, theme] { set_theme(theme); }); };
}

// The layout without its focus elements; the children of a removed element take its place,
// so a button draws no dotted focus ring.
platform::TtkLayout VIVARA::_strip_focus_from_ttk_layout(const platform::TtkLayout& layout) {
  platform::TtkLayout stripped_layout;
  for (const platform::TtkElement& element : layout) {
    if (is_focus_element(element.name)) {
      platform::TtkLayout children = _strip_focus_from_ttk_layout(element.children);
      stripped_layout.insert(stripped_layout.end(), children.begin(), children.end());
      continue;
    }
    platform::TtkElement kept = element;
    kept.children = _strip_focus_from_ttk_layout(element.children);
    stripped_layout.push_back(std::move(kept));
  }
  return stripped_layout;
}

// A classic scrollbar takes nothing from the ttk theme; a themed one refuses these options
// and stays as the theme draws it.
void VIVARA::_configure_tk_scrollbar(const tk::Widget& scrollbar, const ScrollbarColors& colors) {
  try {
    if (!exists(*tk, scrollbar)) return;
    tk->call({scrollbar, "configure", "-bg", colors.thumb_bg, "-activebackground", colors.active_bg, "-troughcolor",
              colors.trough_bg, "-relief", "flat", "-bd", 0, "-highlightthickness", 0, "-highlightbackground",
              colors.border_color, "-highlightcolor", colors.border_color, "-elementborderwidth", 0,
              "-activerelief", "flat"});
  } catch (const std::exception&) {
    // Left as it is.
  }
}

// Swaps a scrolled text's classic scrollbar for a themed one, so that the theme's
// scrollbar style applies. The new bar takes the old one's cell beside the text: inside
// the text widget it would cover the end of every line.
void VIVARA::_replace_scrolled_text_vbar(tk::ScrolledText& text_widget) {
  try {
    if (!exists(*tk, text_widget.text) || !exists(*tk, text_widget.vbar)) return;
    if (tk->call({"winfo", "class", text_widget.vbar}) == "TScrollbar") return;
    tk->call({"destroy", text_widget.vbar});
    tk::Widget replacement_vbar{tk->child_path(text_widget.frame, "vbar")};
    tk->call({"ttk::scrollbar", replacement_vbar, "-orient", "vertical", "-command",
              tk::Word::list({text_widget.text.path, "yview"})});
    tk->call({"grid", replacement_vbar, "-row", tk::ScrolledText::kTextRow, "-column", tk::ScrolledText::kVbarColumn,
              "-sticky", "ns"});
    tk->call({text_widget.text, "configure", "-yscrollcommand", tk::Word::list({replacement_vbar.path, "set"})});
    text_widget.vbar = replacement_vbar;
  } catch (const std::exception&) {
    // The text keeps whatever scrollbar it has.
  }
}

// The scrollbar is on screen only while part of the content lies outside the view. The
// widget's scroll notifications pass through here; a change of visibility is announced to
// `on_toggle` at the next idle moment.
void VIVARA::_bind_autohide_vertical_scrollbar(const tk::Widget& widget, const tk::Widget& scrollbar,
                                               std::function<void()> on_toggle) {
  if (!widget.present() || !scrollbar.present()) return;
  auto binding = std::make_shared<AutohideBinding>();
  binding->scrollbar = scrollbar;
  binding->on_toggle = std::move(on_toggle);
  auto set_visibility = [this, binding](const std::string& first, const std::string& last) {
    try {
      tk->call({binding->scrollbar, "set", first, last});
    } catch (const std::exception&) {
      // The slider stays; visibility still follows the view.
    }
    std::optional<double> top = host::parse_float(first);
    std::optional<double> bottom = host::parse_float(last);
    bool should_show = top && bottom && !(*top <= 0.0 && *bottom >= 1.0);
    if (should_show == binding->is_visible) return;
    if (binding->manager == "grid") {
      tk->call(should_show ? tk::Command{"grid", binding->scrollbar} : tk::Command{"grid", "remove", binding->scrollbar});
    } else if (binding->manager == "pack") {
      tk->call(should_show ? tk::Command{"pack", binding->scrollbar, "-side", binding->pack_side, "-fill",
                                         binding->pack_fill}
                           : tk::Command{"pack", "forget", binding->scrollbar});
    }
    binding->is_visible = should_show;
    if (binding->on_toggle) {
      try {
        tk->after_idle(binding->on_toggle);
      } catch (const std::exception&) {
        // The toggle is only a notice.
      }
    }
  };
  try {
    binding->manager = tk->call({"winfo", "manager", scrollbar});
    if (binding->manager == "pack") {
      try {
        std::vector<std::string> info = tk->call_list({"pack", "info", scrollbar});
        for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
          if (info[i] == "-side") binding->pack_side = info[i + 1];
          if (info[i] == "-fill") binding->pack_fill = info[i + 1];
        }
      } catch (const std::exception&) {
        // Right and y, the defaults, stand.
      }
    }
    std::string command = tk->command([set_visibility](const std::vector<std::string>& args) {
      set_visibility(args.size() > 0 ? args[0] : "", args.size() > 1 ? args[1] : "");
      return tk::Reply{};
    });
    tk->call({widget, "configure", "-yscrollcommand", command});
    tk->after_idle([this, widget, set_visibility] {
      std::vector<std::string> view = tk->call_list({widget, "yview"});
      set_visibility(view.size() > 0 ? view[0] : "", view.size() > 1 ? view[1] : "");
    });
  } catch (const std::exception&) {
    // A binding that could not be completed leaves the scrollbar shown.
  }
}

// The editors and the prompt: editing surfaces with a caret. The selection takes the
// theme's own selection colour with the text's own foreground on it (the editors draw the
// selection over the tokens' colours); Tk's default grey behind the dark theme's light text
// would not be legible.
void VIVARA::colour_editing_text(const tk::ScrolledText& text, const platform::Palette& p) {
  tk->call({text.text, "configure", "-bg", p.editor_bg, "-fg", p.editor_fg, "-insertbackground", p.caret_fg,
            "-relief", "flat", "-bd", 0, "-highlightbackground", p.inset_border, "-highlightcolor", p.inset_border,
            "-selectbackground", p.list_select_bg, "-inactiveselectbackground", p.list_select_bg, "-selectforeground",
            p.editor_fg});
}

void VIVARA::colour_list(const tk::Widget& list, const platform::Palette& p) {
  tk->call({list, "configure", "-bg", p.sidebar_bg, "-fg", p.sidebar_fg, "-selectbackground", p.list_select_bg,
            "-selectforeground", p.sidebar_fg, "-relief", "flat", "-bd", 0, "-highlightthickness", 0});
}

void VIVARA::_apply_theme_colors() {
  std::string theme_name = theme_var.get();
  _apply_macos_theme_appearance(theme_name);
  const platform::Palette& p = platform::palette_for(theme_name);
  const ScrollbarColors scrollbar_colors{p.scrollbar_thumb_bg, p.scrollbar_active_bg, p.scrollbar_trough_bg,
                                         p.inset_border};
  using tk::Word;

  try {
    tk->call({".", "configure", "-bg", p.root_bg});
  } catch (const std::exception&) {
    // The root keeps its colour; everything else still follows.
  }
  for (const tk::Widget* paned : {&editor_output_paned, &top_row_paned, &bottom_row_paned}) {
    if (!exists(*tk, *paned)) continue;
    try {
      tk->call({*paned, "configure", "-bg", p.paned_bg, "-bd", 0, "-relief", "flat", "-sashrelief", "flat"});
    } catch (const std::exception&) {
      // That row keeps its colour.
    }
  }
  for (const tk::ScrolledText* editor : {&model_text, &data_text}) {
    if (editor->text.present()) colour_editing_text(*editor, p);
  }
  if (output_text.text.present()) {
    tk->call({output_text.text, "configure", "-bg", p.output_bg, "-fg", p.output_fg, "-relief", "flat", "-bd", 0,
              "-highlightbackground", p.inset_border, "-highlightcolor", p.inset_border});
  }

  try {
    style->configure("Editor.TFrame", {"-background", p.editor_bg});
    style->configure("Sidebar.TFrame", {"-background", p.sidebar_bg});
    style->configure("SidebarHeader.TLabel", {"-background", p.sidebar_bg, "-foreground", p.sidebar_fg, "-font",
                                              font(interface_font_family, 13, "bold")});
    style->configure("SidebarSection.TLabel", {"-background", p.sidebar_bg, "-foreground", p.sidebar_fg, "-font",
                                               font(interface_font_family, 10, "bold")});
    style->configure("SidebarSubtle.TLabel", {"-background", p.sidebar_bg, "-foreground", p.sidebar_muted, "-font",
                                              font(interface_font_family, 9)});
    const Word mode_map = Word::list({"active", p.list_select_bg, "pressed", p.list_select_bg});
    style->configure("GenaiMode.TButton", {"-background", p.root_bg, "-foreground", p.sidebar_muted,
                                           "-borderwidth", 0, "-focusthickness", 0, "-padding", Word::list({10, 5}),
                                           "-font", interface_button_font});
    style->map("GenaiMode.TButton", {"-background", mode_map});
    style->configure("GenaiModeActive.TButton", {"-background", p.list_select_bg, "-foreground", p.sidebar_fg,
                                                 "-borderwidth", 0, "-focusthickness", 0, "-padding",
                                                 Word::list({10, 5}), "-font", interface_button_font});
    style->map("GenaiModeActive.TButton", {"-background", mode_map});
    platform::TtkLayout button_layout = _strip_focus_from_ttk_layout(style->layout("TButton"));
    for (const char* button_style : {"TButton", "GenaiMode.TButton", "GenaiModeActive.TButton"}) {
      style->set_layout(button_style, button_layout);
    }
    style->configure("StatusBar.TFrame", {"-background", p.status_bg});
    style->configure("StatusBar.TLabel",
                     {"-background", p.status_bg, "-foreground", p.status_fg, "-font", interface_button_font});
    style->configure("StatusBarMeta.TLabel",
                     {"-background", p.status_bg, "-foreground", p.status_meta_fg, "-font", interface_button_font});
    style->configure("TScrollbar", {"-background", p.ttk_scrollbar_bg, "-troughcolor", p.ttk_scrollbar_trough_bg,
                                    "-bordercolor", p.ttk_scrollbar_trough_bg, "-darkcolor", p.ttk_scrollbar_bg,
                                    "-lightcolor", p.ttk_scrollbar_bg, "-arrowcolor", p.editor_fg, "-gripcount", 0});
    style->map("TScrollbar",
               {"-background", Word::list({"active", p.ttk_scrollbar_active_bg, "pressed", p.ttk_scrollbar_active_bg}),
                "-arrowcolor", Word::list({"disabled", p.sidebar_muted, "active", p.editor_fg})});
  } catch (const std::exception&) {
    // Styles after the failing one keep their earlier settings.
  }

  if (status_bar.present()) {
    try {
      tk->call({status_bar, "configure", "-style", "StatusBar.TFrame"});
    } catch (const std::exception&) {
      // Keeps its style.
    }
  }
  if (editor_notebook.present()) {
    try {
      tk->call({editor_notebook, "configure", "-style", "TNotebook", "-padding", 0});
    } catch (const std::exception&) {
      // Keeps its style.
    }
  }
  for (std::size_t i = 0; i < status_bar_labels.size(); ++i) {
    try {
      tk->call({status_bar_labels[i], "configure", "-style", i == 0 ? "StatusBar.TLabel" : "StatusBarMeta.TLabel"});
    } catch (const std::exception&) {
      // That label keeps its style.
    }
  }
  if (genai_prompt_text.text.present()) {
    colour_editing_text(genai_prompt_text, p);
    _configure_tk_scrollbar(genai_prompt_text.vbar, scrollbar_colors);
  }
  if (genai_attachment_listbox.present()) colour_list(genai_attachment_listbox, p);
  if (sessions_surface.present()) {
    tk->call({sessions_surface, "configure", "-bg", p.inset_border, "-highlightbackground", p.inset_border,
              "-highlightcolor", p.inset_border});
    for (const std::string& child : tk->call_list({"winfo", "children", sessions_surface})) {
      std::string child_class = tk->call({"winfo", "class", child});
      if (child_class == "Scrollbar" || child_class == "TScrollbar") {
        _configure_tk_scrollbar(tk::Widget{child}, scrollbar_colors);
      }
    }
  }
  if (request_listbox.present()) colour_list(request_listbox, p);
  for (const tk::ScrolledText* text : {&model_text, &data_text, &output_text, &genai_prompt_text}) {
    _configure_tk_scrollbar(text->vbar, scrollbar_colors);
    // The frame shows in the corner between an editor's two scrollbars.
    if (text->frame.present()) tk->call({text->frame, "configure", "-bg", p.ttk_scrollbar_trough_bg});
  }
  if (model_text.text.present() && data_text.text.present()) colour_editor_tags(theme_name);
}

void VIVARA::_change_font_size(long long size) {
  current_font_size = size;
  try {
    font_size_var.set(size);
  } catch (const std::exception&) {
    // The menu's mark may lag; the fonts still change.
  }
  tk::Word editor_font = font(editor_font_family, size);
  tk::Word output_font = font(editor_font_family, size > 10 ? size - 1 : size);
  tk->call({model_text.text, "configure", "-font", editor_font});
  tk->call({data_text.text, "configure", "-font", editor_font});
  tk->call({output_text.text, "configure", "-font", output_font});
  if (genai_prompt_text.text.present()) tk->call({genai_prompt_text.text, "configure", "-font", editor_font});
  tk->call({model_text.text, "tag", "configure", "COMMENT", "-font", font(editor_font_family, size, "italic")});
  _update_caret_position(model_text);
  _apply_theme_colors();
  _sync_genai_mode_width();
  _reserve_genai_panel_height();
  _save_settings();
}

std::function<void()> VIVARA::_make_change_font_cmd(long long size) {
  return [this, size] { _change_font_size(size); };
}

}  // namespace zolmo::workbench
