// Package resources: files that ship with the programs (the grammar document of the model
// language). An installed copy lies beside the running program; a program run from the
// build tree finds the copy in the source tree it was built from.
#pragma once

#include <string>
#include <string_view>

namespace zolmo::host {

// The path of the resource `relative` (for example "grammars/Zolmo grammar.md"): beside the
// running program when a file is there, else in the source tree. When neither exists the
// path beside the program is returned, so that reading it reports the installed location.
std::string resource_path(std::string_view relative);

}  // namespace zolmo::host
