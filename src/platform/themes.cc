#include "platform/themes.h"

#include <algorithm>
#include <vector>

namespace zolmo::platform {

namespace {

const Palette kLight = {
    .root_bg = "#f8f9fa",
    .editor_bg = "#ffffff",
    .editor_fg = "#212529",
    .caret_fg = "#212529",
    .sidebar_bg = "#ffffff",
    .sidebar_fg = "#212529",
    .sidebar_muted = "#677280",
    .output_bg = "#f8f9fa",
    .output_fg = "#212529",
    .error_fg = "black",
    .error_bg = "#e06c75",
    .paned_bg = "#f8f9fa",
    .list_select_bg = "#cfe0ff",
    .inset_border = "#ced4da",
    .status_bg = "#f8f9fa",
    .status_fg = "#364152",
    .status_meta_fg = "#67727f",
    .scrollbar_thumb_bg = "#c1c9d0",
    .scrollbar_active_bg = "#adb5bd",
    .scrollbar_trough_bg = "#f1f3f5",
    .ttk_scrollbar_bg = "#c1c9d0",
    .ttk_scrollbar_active_bg = "#adb5bd",
    .ttk_scrollbar_trough_bg = "#f1f3f5",
};

const Palette kDark = {
    .root_bg = "#212529",
    .editor_bg = "#2b3035",
    .editor_fg = "#e9ecef",
    .caret_fg = "#e9ecef",
    .sidebar_bg = "#2b3035",
    .sidebar_fg = "#e9ecef",
    .sidebar_muted = "#aab4be",
    .output_bg = "#212529",
    .output_fg = "#e9ecef",
    .error_fg = "white",
    .error_bg = "#d63a46",
    .paned_bg = "#212529",
    .list_select_bg = "#334155",
    .inset_border = "#495057",
    .status_bg = "#212529",
    .status_fg = "#cfd6dd",
    .status_meta_fg = "#8f9aa3",
    .scrollbar_thumb_bg = "#495057",
    .scrollbar_active_bg = "#5c636a",
    .scrollbar_trough_bg = "#212529",
    .ttk_scrollbar_bg = "#495057",
    .ttk_scrollbar_active_bg = "#5c636a",
    .ttk_scrollbar_trough_bg = "#2b3035",
};

// Colours of the base themes that the palette does not name: controls, tabs and menus.
struct Controls {
  const char* button_bg;
  const char* button_active_bg;
  const char* button_pressed_bg;
  const char* tab_bg;
  const char* tab_fg;
  const char* tab_active_bg;
  const char* disabled_fg;
  const char* accent;
  // The outline of a check box, 3:1 at least against the surfaces it stands on.
  const char* check_border;
};

const Controls kLightControls = {"#ffffff", "#e9ecef", "#dee2e6", "#e9ecef", "#495057",
                                 "#f1f3f5", "#adb5bd", "#2c7be5", "#7b8794"};
const Controls kDarkControls = {"#2b3035", "#343a40", "#3d444b", "#212529", "#aab4be",
                                "#2b3035", "#6c757d", "#5b9cf0", "#8f9aa3"};

const Controls& controls_for(std::string_view theme_name) {
  return theme_name == "darkly" ? kDarkControls : kLightControls;
}

}  // namespace

const Palette& light_palette() { return kLight; }
const Palette& dark_palette() { return kDark; }
const Palette& palette_for(std::string_view theme_name) { return theme_name == "darkly" ? kDark : kLight; }

ThemedStyle::ThemedStyle(tk::Interp& interp, std::string_view theme_name) : interp_(&interp) {
  std::vector<std::string> names = interp.call_list({"ttk::style", "theme", "names"});
  for (const char* name : {"flatly", "darkly"}) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      interp.call({"ttk::style", "theme", "create", name, "-parent", "clam"});
    }
  }
  theme_use(theme_name);
}

void ThemedStyle::theme_use(std::string_view theme_name) {
  interp_->call({"ttk::style", "theme", "use", theme_name});
  const Palette& palette = palette_for(theme_name);
  apply_base_settings(palette);
  recolour_classic_widgets(palette, ".");
}

std::string ThemedStyle::theme_in_use() { return interp_->call({"ttk::style", "theme", "use"}); }

void ThemedStyle::configure(std::string_view style, const tk::Command& options) {
  tk::Command command{"ttk::style", "configure", style};
  command.insert(command.end(), options.begin(), options.end());
  interp_->call(command);
}

void ThemedStyle::map(std::string_view style, const tk::Command& options) {
  tk::Command command{"ttk::style", "map", style};
  command.insert(command.end(), options.begin(), options.end());
  interp_->call(command);
}

namespace {

// A layout in Tcl's form: a word that does not start with "-" begins an element, and the
// option/value pairs after it are its own.
TtkLayout parse_layout(tk::Interp& interp, const std::string& spec) {
  TtkLayout layout;
  std::vector<std::string> words = interp.split_list(spec);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!words[i].starts_with('-')) {
      layout.push_back(TtkElement{words[i], {}, false, {}});
    } else if (!layout.empty() && i + 1 < words.size()) {
      TtkElement& element = layout.back();
      if (words[i] == "-children") {
        element.has_children = true;
        element.children = parse_layout(interp, words[i + 1]);
      } else {
        element.options.emplace_back(words[i], words[i + 1]);
      }
      ++i;
    }
  }
  return layout;
}

tk::Word layout_word(const TtkLayout& layout) {
  std::vector<tk::Word> words;
  for (const TtkElement& element : layout) {
    words.emplace_back(element.name);
    for (const auto& [option, value] : element.options) {
      words.emplace_back(option);
      words.emplace_back(value);
    }
    if (element.has_children) {
      words.emplace_back("-children");
      words.push_back(layout_word(element.children));
    }
  }
  return tk::Word::list(std::move(words));
}

}  // namespace

TtkLayout ThemedStyle::layout(std::string_view style) {
  return parse_layout(*interp_, interp_->call({"ttk::style", "layout", style}));
}

void ThemedStyle::set_layout(std::string_view style, const TtkLayout& layout) {
  interp_->call({"ttk::style", "layout", style, layout_word(layout)});
}

// The look of the plain ttk widgets in the theme now in force: flat surfaces in the
// palette's colours, thin borders in its inset colour.
void ThemedStyle::apply_base_settings(const Palette& p) {
  const Controls& c = controls_for(theme_in_use());
  using tk::Word;
  configure(".", {"-background", p.root_bg, "-foreground", p.editor_fg, "-fieldbackground", p.editor_bg,
                  "-bordercolor", p.inset_border, "-lightcolor", p.root_bg, "-darkcolor", p.root_bg,
                  "-troughcolor", p.scrollbar_trough_bg, "-selectbackground", p.list_select_bg,
                  "-selectforeground", p.editor_fg, "-insertcolor", p.caret_fg, "-focuscolor", c.accent,
                  "-arrowcolor", p.editor_fg, "-font", "TkDefaultFont"});
  map(".", {"-foreground", Word::list({"disabled", c.disabled_fg})});
  configure("TButton", {"-background", c.button_bg, "-lightcolor", c.button_bg, "-darkcolor", c.button_bg,
                        "-bordercolor", p.inset_border, "-relief", "raised", "-padding", Word::list({10, 4}),
                        "-anchor", "center", "-width", -6});
  map("TButton", {"-background", Word::list({"disabled", p.root_bg, "pressed", c.button_pressed_bg, "active",
                                             c.button_active_bg}),
                  "-lightcolor", Word::list({"pressed", c.button_pressed_bg, "active", c.button_active_bg}),
                  "-darkcolor", Word::list({"pressed", c.button_pressed_bg, "active", c.button_active_bg})});
  configure("TNotebook", {"-background", p.root_bg, "-bordercolor", p.inset_border, "-lightcolor", p.editor_bg,
                          "-darkcolor", p.editor_bg, "-tabmargins", Word::list({0, 2, 0, 0})});
  configure("TNotebook.Tab", {"-background", c.tab_bg, "-foreground", c.tab_fg, "-bordercolor", p.inset_border,
                              "-lightcolor", c.tab_bg, "-darkcolor", c.tab_bg, "-padding", Word::list({14, 4})});
  map("TNotebook.Tab", {"-background", Word::list({"selected", p.editor_bg, "active", c.tab_active_bg}),
                        "-lightcolor", Word::list({"selected", p.editor_bg, "active", c.tab_active_bg}),
                        "-foreground", Word::list({"selected", p.editor_fg}),
                        "-padding", Word::list({"selected", Word::list({14, 4})})});
  configure("TEntry", {"-fieldbackground", p.editor_bg, "-foreground", p.editor_fg, "-lightcolor", p.editor_bg,
                       "-darkcolor", p.editor_bg, "-insertcolor", p.caret_fg, "-padding", 3, "-insertwidth", 1});
  map("TEntry", {"-bordercolor", Word::list({"focus", c.accent})});
  for (const char* check : {"TCheckbutton", "Sidebar.TCheckbutton"}) {
    const char* background = std::string_view(check) == "TCheckbutton" ? p.root_bg : p.sidebar_bg;
    configure(check, {"-background", background, "-foreground", p.editor_fg, "-indicatorbackground", p.editor_bg,
                      "-indicatorforeground", p.editor_bg, "-indicatormargin", Word::list({1, 1, 6, 1}), "-padding", 2,
                      "-upperbordercolor", c.check_border, "-lowerbordercolor", c.check_border});
    map(check, {"-background", Word::list({"active", background}),
                "-indicatorbackground", Word::list({"selected", c.accent, "active", c.button_active_bg})});
  }
  // Classic windows made from now on take the palette from the option database: menus
  // raised on the panel colour, the menu bar (a menu named "menubar") flat on the window's.
  for (auto [pattern, value] : std::initializer_list<std::pair<const char*, const char*>>{
           {"*Toplevel.background", p.root_bg},
           {"*Menu.background", p.sidebar_bg},
           {"*Menu.foreground", p.editor_fg},
           {"*Menu.activeBackground", p.list_select_bg},
           {"*Menu.activeForeground", p.editor_fg},
           {"*Menu.disabledForeground", c.disabled_fg},
           {"*Menu.selectColor", p.editor_fg},
           {"*Menu.relief", "raised"},
           {"*Menu.borderWidth", "1"},
           {"*Menu.activeBorderWidth", "0"},
           {"*menubar.background", p.root_bg},
           {"*menubar.relief", "flat"},
           {"*menubar.borderWidth", "0"},
       }) {
    interp_->call({"option", "add", pattern, value});
  }
}

// Classic menus and top-level windows that exist already take the palette directly.
void ThemedStyle::recolour_classic_widgets(const Palette& p, const std::string& window) {
  const Controls& c = controls_for(theme_in_use());
  std::string widget_class = interp_->call({"winfo", "class", window});
  std::string name = interp_->call({"winfo", "name", window});
  // Tk keeps its clones of a menu (named "#...") in step with the menu itself.
  if (widget_class == "Menu" && !name.starts_with('#')) {
    bool bar = name == "menubar";
    interp_->call({window, "configure", "-background", bar ? p.root_bg : p.sidebar_bg, "-foreground", p.editor_fg,
                   "-activebackground", p.list_select_bg, "-activeforeground", p.editor_fg, "-disabledforeground",
                   c.disabled_fg, "-selectcolor", p.editor_fg, "-relief", bar ? "flat" : "raised", "-borderwidth",
                   bar ? 0 : 1, "-activeborderwidth", 0});
  } else if (widget_class == "Toplevel") {
    interp_->call({window, "configure", "-background", p.root_bg});
  }
  for (const std::string& child : interp_->call_list({"winfo", "children", window})) {
    recolour_classic_widgets(p, child);
  }
}

}  // namespace zolmo::platform
