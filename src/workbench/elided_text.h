// Texts cut to fit a width, as the status bar shows them: a row of texts that does not
// fit its room is narrowed from its widest texts down, each cut text ending in an
// ellipsis, so that every text keeps a place and the short ones stay whole.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zolmo::workbench {

// How wide a text is drawn, in pixels.
using TextWidth = std::function<int(std::string_view)>;

// The longest start of `text` that, followed by "…", is at most `width` wide; the text
// itself when it fits whole; "…" alone when nothing more fits. Never cuts a character.
std::string elide(const std::string& text, int width, const TextWidth& width_of);

// The texts as they fit together in `room`: all whole when they fit; else every text
// wider than a common limit is cut to it, the limit chosen as the widest that lets the
// row fit.
std::vector<std::string> fit_row(const std::vector<std::string>& texts, int room, const TextWidth& width_of);

}  // namespace zolmo::workbench
