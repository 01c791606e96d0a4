// What the runner executes in place of a generated script: the script with its large
// literals handed to Python as files, binary arrays for numbers and JSON for the rest.
// Compiling a list literal costs Python microseconds and kilobytes per element, which on a
// large model is most of a solve; reading the same values from a file costs a fraction.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zolmo::frontend {

// Shorter literals stay in the text: writing and reading a file would cost more.
inline constexpr std::size_t kOffloadMinLiteral = 4096;

// `script_text` with each top-level assignment "name = <literal>" whose literal has at
// least `min_literal` characters replaced, on the same line, by a load of a file written
// into `dir`, and with comment-only lines emptied; every line keeps its number. Each load
// gives the name a value that the rest of the script treats exactly as the literal:
// - a list of numbers that are all ints or all floats: the same list, from a binary array;
// - the generator's matrix triplets, objective, bounds and integrality vectors, when the
//   script reads them nowhere but in its csr_matrix and linprog calls: NumPy arrays of the
//   dtype those calls would convert the lists to (bounds as an n x 2 float array with NaN
//   for None, which linprog reads as it reads None);
// - any other literal: its value through JSON, tuples and dicts with keys other than text
//   rebuilt by a decoding hook.
// A literal the host's literal reader refuses (such as float('inf'), a call) stays as it
// is. Raises RuntimeError when a file cannot be written.
std::string offload_literals(std::string_view script_text, const std::filesystem::path& dir,
                             std::size_t min_literal = kOffloadMinLiteral);

}  // namespace zolmo::frontend
