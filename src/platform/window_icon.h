// The workbench's window icon: resources/zolmo.icon/zazudiz.png, built into the program
// and handed to a Tk window through Tk's own PNG support.
#pragma once

#include "tk/interp.h"

namespace zolmo::platform {

// Sets the icon of `window` (not the default of other windows); TkError when Tk cannot read
// the picture or set it.
void set_window_icon(tk::Interp& interp, const tk::Widget& window);

}  // namespace zolmo::platform
