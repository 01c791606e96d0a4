// The workbench's two looks, "flatly" (light) and "darkly" (dark): the palette of each and
// the ttk themes of the same names, which we define ourselves on Tk's "clam" theme. A
// ThemedStyle puts a theme in force for the whole application and keeps Tk's classic menus
// and windows, which no ttk theme reaches, in the same colours.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tk/interp.h"

namespace zolmo::platform {

// The named colours of one look.
struct Palette {
  const char* root_bg;
  const char* editor_bg;
  const char* editor_fg;
  const char* caret_fg;
  const char* sidebar_bg;
  const char* sidebar_fg;
  const char* sidebar_muted;
  const char* output_bg;
  const char* output_fg;
  const char* error_fg;  // the text of a line with a syntax error, on error_bg
  const char* error_bg;
  const char* paned_bg;
  const char* list_select_bg;
  const char* inset_border;
  const char* status_bg;
  const char* status_fg;
  const char* status_meta_fg;
  const char* scrollbar_thumb_bg;
  const char* scrollbar_active_bg;
  const char* scrollbar_trough_bg;
  const char* ttk_scrollbar_bg;
  const char* ttk_scrollbar_active_bg;
  const char* ttk_scrollbar_trough_bg;
};

const Palette& light_palette();
const Palette& dark_palette();
// The dark palette for exactly "darkly", the light one for every other name.
const Palette& palette_for(std::string_view theme_name);

// One element of a ttk layout, as "ttk::style layout" gives it: the element's name, its
// options in order, and its nested layout when it has the option -children.
struct TtkElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> options;  // ("-sticky", "nswe"), ...
  bool has_children = false;
  std::vector<TtkElement> children;
  friend bool operator==(const TtkElement&, const TtkElement&) = default;
};
using TtkLayout = std::vector<TtkElement>;

// The themed-widget style of one interpreter (the stand-in of a ttkbootstrap Style).
class ThemedStyle {
 public:
  // Defines "flatly" and "darkly" in the interpreter where they are missing and puts
  // `theme_name` in force; TkError for another name.
  ThemedStyle(tk::Interp& interp, std::string_view theme_name);

  // Puts a defined theme in force: the ttk theme, its base settings, and the colours of the
  // classic menus and top-level windows (those that exist and those made later). A menu
  // named "menubar" is drawn as the window's menu bar.
  void theme_use(std::string_view theme_name);
  std::string theme_in_use();

  // ttk::style configure / map / layout of one style; options as option/value words.
  void configure(std::string_view style, const tk::Command& options);
  void map(std::string_view style, const tk::Command& options);
  TtkLayout layout(std::string_view style);
  void set_layout(std::string_view style, const TtkLayout& layout);

 private:
  void apply_base_settings(const Palette& palette);
  void recolour_classic_widgets(const Palette& palette, const std::string& window);

  tk::Interp* interp_;
};

}  // namespace zolmo::platform
