/*
 * Nests a text and a scrollbar in a new frame and wires them both ways: the text reports its view
 * to the bar, and the bar scrolls the text.
 */
#include "tk/scrolled_text.h"

namespace zolmo::tk {

ScrolledText ScrolledText::create(Interp& interp, const Widget& parent, const Command& text_options) {
  ScrolledText scrolled;
  scrolled.frame = Widget{interp.child_path(parent, "scrolled")};
  interp.call({"frame", scrolled.frame});
  // Only the text's cell gets a weight, so room gained on resizing goes to it and the bar keeps
  // its width.
  interp.call({"grid", "rowconfigure", scrolled.frame, kTextRow, "-weight", 1});
  interp.call({"grid", "columnconfigure", scrolled.frame, kTextColumn, "-weight", 1});
  scrolled.vbar = Widget{interp.child_path(scrolled.frame, "vbar")};
  interp.call({"scrollbar", scrolled.vbar});
  interp.call({"grid", scrolled.vbar, "-row", kTextRow, "-column", kVbarColumn, "-sticky", "ns"});
  scrolled.text = Widget{interp.child_path(scrolled.frame, "text")};
  Command create_text{"text", scrolled.text};
  create_text.insert(create_text.end(), text_options.begin(), text_options.end());
  // Added after the caller's options: Tk applies options in order, so this -yscrollcommand wins
  // over an earlier one.
  create_text.insert(create_text.end(), {"-yscrollcommand", Word::list({scrolled.vbar.path, "set"})});
  interp.call(create_text);
  interp.call({"grid", scrolled.text, "-row", kTextRow, "-column", kTextColumn, "-sticky", "nsew"});
  interp.call({scrolled.vbar, "configure", "-command", Word::list({scrolled.text.path, "yview"})});
  return scrolled;
}

}  // namespace zolmo::tk
