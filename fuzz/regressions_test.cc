// Every input a fuzzer ever found to crash, hang or exhaust memory stays here, under the
// folder of its target, and must run through that target cleanly in every build; a hang
// shows as this test's time-out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzz/fuzz_entries.h"

namespace zolmo::fuzz {
namespace {

namespace fs = std::filesystem;

const fs::path kRegressions = fs::path(ZOLMO_SOURCE_DIR) / "fuzz" / "regressions";

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(FuzzRegressions, EveryKeptInputRunsThroughItsTargetCleanly) {
  const std::vector<std::pair<std::string, Entry>> targets = {
      {"model_parser", parse_model}, {"data_parser", parse_data}, {"compile", compile}};
  std::size_t inputs = 0;
  for (const auto& [folder, entry] : targets) {
    for (const auto& file : fs::directory_iterator(kRegressions / folder)) {
      SCOPED_TRACE(file.path().string());
      const std::string input = bytes_of(file.path());
      run_entry(entry, reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
      ++inputs;
    }
  }
  EXPECT_GT(inputs, 0u) << "no regression inputs were found under " << kRegressions;
}

}  // namespace
}  // namespace zolmo::fuzz
