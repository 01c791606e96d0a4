#include "workbench/elided_text.h"

#include <gtest/gtest.h>

#include "host/text.h"

namespace zolmo::workbench {
namespace {

// A monospaced stand-in: every character, the ellipsis too, is 7 pixels wide.
int monospaced(std::string_view text) { return 7 * static_cast<int>(host::code_point_count(text)); }

TEST(Elide, CutsAtCharactersAndEndsInAnEllipsis) {
  const std::tuple<std::string, int, std::string> cases[] = {
      {"Solving model...", 200, "Solving model..."},
      {"Solving model...", 112, "Solving model..."},  // exactly as wide as the room
      {"Solving model...", 111, "Solving model.\u2026"},
      {"Solving model...", 35, "Solv\u2026"},
      {"GenAI: openai \u2022 gpt-4o", 70, "GenAI: op\u2026"},
      {"a \u2022 \u6771\u4eac \U0001F600", 42, "a \u2022 \u6771\u2026"},
      {"Solving", 7, "\u2026"},
      {"Solving", 3, "\u2026"},
      {"", 0, ""},
  };
  for (const auto& [text, width, elided] : cases) {
    EXPECT_EQ(elide(text, width, monospaced), elided) << text << " in " << width;
  }
}

TEST(FitRow, CutsTheWidestTextsToOneLimitAndKeepsTheNarrowOnesWhole) {
  const std::vector<std::string> row = {"Solve finished with an optimal solution", "Syntax OK", "Ln 12, Col 4",
                                        "Solver: SciPy", "GenAI: openai \u2022 gpt-4o \u2022 Vortiq", ""};
  // Room for everything: nothing changes.
  EXPECT_EQ(fit_row(row, 1000, monospaced), row);
  // 70 characters of room: the three short texts keep their 34, the two long ones share
  // the other 36, eighteen each.
  std::vector<std::string> fitted = fit_row(row, 7 * 70, monospaced);
  EXPECT_EQ(fitted, (std::vector<std::string>{"Solve finished wi\u2026", "Syntax OK", "Ln 12, Col 4",
                                              "Solver: SciPy", "GenAI: openai \u2022 g\u2026", ""}));
  int total = 0;
  for (const std::string& text : fitted) total += monospaced(text);
  EXPECT_LE(total, 7 * 70);
  // Very little room: every text keeps at least its ellipsis, none is dropped.
  fitted = fit_row(row, 7 * 6, monospaced);
  for (std::size_t i = 0; i + 1 < fitted.size(); ++i) EXPECT_FALSE(fitted[i].empty()) << i;
}

}  // namespace
}  // namespace zolmo::workbench
