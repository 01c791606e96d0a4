// The read-only output pane at the lower left of the window.
#include "workbench/vivara.h"

namespace zolmo::workbench {

void VIVARA::_setup_output(const tk::Widget& parent) {
  output_frame = tk::Widget{tk->child_path(parent, "output")};
  tk->call({"ttk::frame", output_frame, "-relief", "flat", "-borderwidth", 0});
  tk::Widget container{tk->child_path(output_frame, "container")};
  tk->call({"ttk::frame", container});
  tk->call({"pack", container, "-fill", "both", "-expand", 1, "-padx", 5, "-pady", 5});
  tk->call({"grid", "columnconfigure", container, 0, "-weight", 1});
  tk->call({"grid", "rowconfigure", container, 0, "-weight", 1});
  tk::Widget left{tk->child_path(container, "left")};
  tk->call({"ttk::frame", left});
  tk->call({"grid", left, "-row", 0, "-column", 0, "-sticky", "nsew"});
  output_text = tk::ScrolledText::create(
      *tk, left,
      {"-wrap", "word", "-height", 12, "-font", tk::Word::list({editor_font_family, current_font_size - 1}),
       "-state", "disabled", "-bg", "#f8f9fa", "-fg", "#212529", "-relief", "flat", "-bd", 0});
  _replace_scrolled_text_vbar(output_text);
  tk->call({"pack", output_text.frame, "-fill", "both", "-expand", 1});
  tk->call({parent, "add", output_frame, "-minsize", 150});
}

}  // namespace zolmo::workbench
