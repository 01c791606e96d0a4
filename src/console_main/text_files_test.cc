/*
 * Checks the reading of files and the test for existence against the real file system. The fixture
 * gives its test a fresh temporary folder, into which raw bytes are written and then read back
 * through the function under test; the existence test works on fixed absolute paths and needs no
 * fixture.
 */
#include "console_main/text_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/errors.h"

namespace zolmo::console_main {
namespace {

namespace fs = std::filesystem;

class TextFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zolmo-text-XXXXXX").string();
    // mkdtemp writes the final name into the buffer it is given, so dir_ can be taken from pattern
    // only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  void put_bytes(const std::string& name, const std::string& bytes) const {
    // Binary mode keeps the bytes as given, and the unnamed stream closes at the end of the
    // statement, so the file is complete before it is read.
    std::ofstream(path(name), std::ios::binary) << bytes;
  }

  fs::path dir_;
};

TEST_F(TextFiles, RefusesBytesThatAreNotUtf8WithTheHostsReasonsAndTheirPlace) {
  // The last three cases are well-formed bit patterns that UTF-8 still forbids: a surrogate, an
  // overlong form and a code point above U+10FFFF.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xff", "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"},
      {"ab\xe2\x82", "'utf-8' codec can't decode bytes in position 2-3: unexpected end of data"},
      {"a\xe2(", "'utf-8' codec can't decode byte 0xe2 in position 1: invalid continuation byte"},
      {"\xed\xa0\x80", "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
      {"\xc0\xaf", "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},
      {"\xf4\x90\x80\x80", "'utf-8' codec can't decode byte 0xf4 in position 0: invalid continuation byte"},
  };
  for (const auto& [bytes, message] : cases) {
    put_bytes("bad.mod", bytes);
    try {
      _read_text(path("bad.mod"));
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no error for " << message;
    } catch (const host::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), message + " (line 1 of '" + path("bad.mod") + "'; save the file as UTF-8)");
    }
  }
}

TEST(PathExists, FollowsLinksAndTreatsAFileOnTheWayAsMissing) {
  EXPECT_TRUE(path_exists("/"));
  // The link leads to the running program, a regular file, so the lookup fails below a non-folder;
  // that must read as false, not raise.
  EXPECT_FALSE(path_exists("/proc/self/exe/not-a-folder"));
  EXPECT_FALSE(path_exists("/no/such/zolmo/path"));
}

}  // namespace
}  // namespace zolmo::console_main
