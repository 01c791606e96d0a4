// Tk's scrolled text: a text widget with a vertical scrollbar at its right, held together
// in a frame of their own. Geometry calls (pack, grid) place `frame`; every text operation
// and binding goes to `text`. `vbar` names the current scrollbar, which may be replaced.
#pragma once

#include "tk/interp.h"

namespace zolmo::tk {

struct ScrolledText {
  Widget frame;
  Widget text;
  Widget vbar;

  // Builds the three widgets inside `parent`; `text_options` are option/value pairs of the
  // text widget ("-wrap", "none", ...). The composite is not placed.
  static ScrolledText create(Interp& interp, const Widget& parent, const Command& text_options);
};

}  // namespace zolmo::tk
