// Tk's scrolled text: a text widget with a vertical scrollbar at its right, held together
// in a frame of their own whose grid gives the text all the room the scrollbars leave.
// Geometry calls (pack, grid) place `frame`; every text operation and binding goes to
// `text`. `vbar` names the current vertical scrollbar, which may be replaced; `hbar` the
// horizontal one below the text, when one was added.
#pragma once

#include "tk/interp.h"

namespace zolmo::tk {

struct ScrolledText {
  Widget frame;
  Widget text;
  Widget vbar;
  Widget hbar;

  // Builds the three widgets inside `parent`; `text_options` are option/value pairs of the
  // text widget ("-wrap", "none", ...). The composite is not placed.
  static ScrolledText create(Interp& interp, const Widget& parent, const Command& text_options);

  // The grid cells of the frame: the text, the vertical bar at its right, the horizontal
  // bar below it. A bar in its cell never covers the text.
  static constexpr int kTextColumn = 0;
  static constexpr int kVbarColumn = 1;
  static constexpr int kTextRow = 0;
  static constexpr int kHbarRow = 1;
};

}  // namespace zolmo::tk
