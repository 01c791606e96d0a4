// The line-by-line comparison the workbench's diff views show: the rows of the host's
// difflib.ndiff with its standard settings (no junk lines, blanks and tabs junk inside a
// line), so that lines pair up and order exactly as that procedure has them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zolmo::workbench {

// One row per line of either list, in ndiff's order: "  " and the line for a line of both,
// "- " and the line for one only in `original`, "+ " and the line for one only in `revised`.
// ndiff's "? " rows, which mark the changed characters of a paired line, are left out: no
// view shows them.
std::vector<std::string> ndiff_rows(const std::vector<std::string_view>& original,
                                    const std::vector<std::string_view>& revised);

}  // namespace zolmo::workbench
