#include "workbench/workbench.h"

#include "workbench/vivara.h"

namespace zolmo::workbench {

namespace {

// The ten colours of the editors. The dark theme keeps the palette's own shades where they
// are legible on its grey; the light theme takes deeper shades of the same hues, 4.85:1 on
// white, so that the lightest strokes of an anti-aliased glyph still stand out 4.5:1. The dark
// grey is light enough that the dots of ".." and "...", which Tk draws a little fainter
// than their colour, still stand out 4.5:1.
constexpr ThemeShades kCyan{"#317b85", "#56b6c2"};
constexpr ThemeShades kBlue{"#1374c3", "#61afef"};
constexpr ThemeShades kGold{"#936a1d", "#e5c07b"};
constexpr ThemeShades kViolet{"#aa41c9", "#c678dd"};
constexpr ThemeShades kSage{"#5b7a3c", "#a1c181"};
constexpr ThemeShades kRed{"#cf3844", "#e37880"};
constexpr ThemeShades kOrange{"#9c642f", "#d19a66"};
constexpr ThemeShades kSlate{"#677187", "#abb2bf"};
constexpr ThemeShades kGrey{"#5c6370", "#9ca2af"};
constexpr ThemeShades kGreen{"#557c38", "#98c379"};

}  // namespace

const std::array<TokenColor, 30> TOKEN_COLORS = {{
    {"DVAR", kCyan},
    {"INT", kBlue},
    {"FLOAT", kBlue},
    {"INT_POS", kBlue},
    {"FLOAT_POS", kBlue},
    {"BOOLEAN", kGold},
    {"BOOLEAN_LITERAL", kGold},
    {"RANGE", kViolet},
    {"PARAM", kGold},
    {"SET", kGold},
    {"SUBJECT_TO", kSage},
    {"MINIMIZE", kSage},
    {"MAXIMIZE", kSage},
    {"SUM", kSage},
    {"FORALL", kViolet},
    {"IN", kViolet},
    {"LE", kRed},
    {"GE", kRed},
    {"EQ", kRed},
    {"NEQ", kRed},
    {"NUMBER", kOrange},
    {"NAME", kSlate},
    {"ELLIPSIS", kGrey},
    {"DOTDOT", kGrey},
    {"DOT", kGrey},
    {"STRING_LITERAL", kGreen},
    {"STRING", kGreen},
    {"UMINUS", kRed},
    {"TUPLE", kViolet},
    {"COMMENT", kGrey},
}};

int run_workbench(bool debug) {
  VIVARA window(debug);
  window.mainloop();
  return 0;
}

}  // namespace zolmo::workbench
