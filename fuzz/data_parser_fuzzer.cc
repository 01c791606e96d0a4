// libFuzzer target: the data lexer and parser.
#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zolmo::fuzz::run_entry(zolmo::fuzz::parse_data, data, size);
}
