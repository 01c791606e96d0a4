// What the fuzz targets run on one input: the model parser, the data parser, and the whole
// compile of a model with its data. An input may be refused with any of the host's errors
// (a SemanticError, mostly); anything else that leaves these functions, and any crash,
// hang or runaway allocation on the way, is a fault that the fuzzers report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zolmo::fuzz {

// Between a compile input's model text and its data text; without it the input is a model
// without data.
inline constexpr std::string_view kDataSeparator = "\n%%data%%\n";

// Small enough that every input compiles in a moment, large enough for every example.
inline constexpr std::uint64_t kCompileSizeLimit = 20'000;

void parse_model(std::string_view text);
void parse_data(std::string_view text);
void compile(std::string_view input);

// Each target's entry as libFuzzer calls it.
using Entry = void (*)(std::string_view);
int run_entry(Entry entry, const std::uint8_t* data, std::size_t size);

}  // namespace zolmo::fuzz
