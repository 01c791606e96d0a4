// libFuzzer target: the whole compile of a model and its data, up to the script text.
#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zolmo::fuzz::run_entry(zolmo::fuzz::compile, data, size);
}
