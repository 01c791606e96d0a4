#include "workbench/workbench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/themes.h"

namespace zolmo::workbench {
namespace {

// The relative luminance of an "#rrggbb" colour, as the contrast formula of the Web
// Content Accessibility Guidelines defines it.
double luminance(const std::string& colour) {
  double linear[3];
  for (int i = 0; i < 3; ++i) {
    double channel = std::stoi(colour.substr(1 + 2 * i, 2), nullptr, 16) / 255.0;
    linear[i] = channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
  }
  return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
}

double contrast(const std::string& a, const std::string& b) {
  double lighter = std::max(luminance(a), luminance(b));
  double darker = std::min(luminance(a), luminance(b));
  return (lighter + 0.05) / (darker + 0.05);
}

std::string hex(const char* colour) {
  std::string name(colour);
  if (name == "black") return "#000000";
  if (name == "white") return "#ffffff";
  return name;
}

// Body text must reach 4.5:1 against what it is drawn on.
constexpr double kLegible = 4.5;

// Every token colour on each theme's editor background.
TEST(Legibility, EveryTokenColourOnBothThemesEditors) {
  for (const char* theme : {"flatly", "darkly"}) {
    const platform::Palette& palette = platform::palette_for(theme);
    for (const TokenColor& entry : TOKEN_COLORS) {
      EXPECT_GE(contrast(entry.color.in(theme), palette.editor_bg), kLegible) << theme << " " << entry.token_type;
    }
  }
}

// The texts the palettes draw, each on the surface it is drawn on.
TEST(Legibility, EveryTextOfBothPalettesOnItsSurface) {
  for (const char* theme : {"flatly", "darkly"}) {
    const platform::Palette& p = platform::palette_for(theme);
    const std::pair<const char*, const char*> pairs[][2] = {
        {{"editor text", p.editor_fg}, {"editor", p.editor_bg}},
        {{"error line", p.error_fg}, {"its mark", p.error_bg}},
        {{"output text", p.output_fg}, {"output pane", p.output_bg}},
        {{"panel text", p.sidebar_fg}, {"side panel", p.sidebar_bg}},
        {{"panel hint", p.sidebar_muted}, {"side panel", p.sidebar_bg}},
        {{"mode button", p.sidebar_muted}, {"window", p.root_bg}},
        {{"status message", p.status_fg}, {"status bar", p.status_bg}},
        {{"status item", p.status_meta_fg}, {"status bar", p.status_bg}},
        {{"selected row", p.editor_fg}, {"selection", p.list_select_bg}},
    };
    for (const auto& [text, surface] : pairs) {
      EXPECT_GE(contrast(hex(text.second), hex(surface.second)), kLegible)
          << theme << ": " << text.first << " on " << surface.first;
    }
  }
}

}  // namespace
}  // namespace zolmo::workbench
