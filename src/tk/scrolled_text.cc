#include "tk/scrolled_text.h"

namespace zolmo::tk {

ScrolledText ScrolledText::create(Interp& interp, const Widget& parent, const Command& text_options) {
  ScrolledText scrolled;
  scrolled.frame = Widget{interp.child_path(parent, "scrolled")};
  interp.call({"frame", scrolled.frame});
  scrolled.vbar = Widget{interp.child_path(scrolled.frame, "vbar")};
  interp.call({"scrollbar", scrolled.vbar});
  interp.call({"pack", scrolled.vbar, "-side", "right", "-fill", "y"});
  scrolled.text = Widget{interp.child_path(scrolled.frame, "text")};
  Command create_text{"text", scrolled.text};
  create_text.insert(create_text.end(), text_options.begin(), text_options.end());
  create_text.insert(create_text.end(), {"-yscrollcommand", Word::list({scrolled.vbar.path, "set"})});
  interp.call(create_text);
  interp.call({"pack", scrolled.text, "-side", "left", "-fill", "both", "-expand", 1});
  interp.call({scrolled.vbar, "configure", "-command", Word::list({scrolled.text.path, "yview"})});
  return scrolled;
}

}  // namespace zolmo::tk
