#include "console_main/text_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/errors.h"

namespace zolmo::console_main {
namespace {

namespace fs = std::filesystem;

class TextFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zolmo-text-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  void put_bytes(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }

  std::string bytes_of(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  fs::path dir_;
};

TEST(PrintedPath, DropsRepeatedSeparatorsDotsAndTrailingSeparatorsAsTheHostPrintsPaths) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"./models//m.mod", "models/m.mod"}, {"", "."},           {"./", "."},          {"/", "/"},
      {"//", "//"},                        {"///a//b/", "/a/b"}, {"//a/./b", "//a/b"}, {"a/../b", "a/../b"},
      {"models/./", "models"},             {"x/.hidden", "x/.hidden"}};
  for (const auto& [given, printed] : cases) EXPECT_EQ(printed_path(given), printed) << given;
}

TEST_F(TextFiles, ReadsUtf8WithUniversalNewlinesAndKeepsAByteOrderMark) {
  put_bytes("m.mod", "\xEF\xBB\xBFline1\r\nline2\rline3\n\xC3\xA9");
  EXPECT_EQ(_read_text(path("m.mod")), "\xEF\xBB\xBFline1\nline2\nline3\n\xC3\xA9");
}

TEST_F(TextFiles, RefusesBytesThatAreNotUtf8WithTheHostsReasonsAndTheirPlace) {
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
      ADD_FAILURE() << "no error for " << message;
    } catch (const host::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), message + " (line 1 of '" + path("bad.mod") + "'; save the file as UTF-8)");
    }
  }
}

TEST_F(TextFiles, ReadFailuresCarryTheHostsErrnoTexts) {
  try {
    _read_text(path("missing.mod"));
    ADD_FAILURE();
  } catch (const host::FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + path("missing.mod") + "'");
  }
  try {
    _read_text(dir_.string());
    ADD_FAILURE();
  } catch (const host::OSError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 21] Is a directory: '" + dir_.string() + "'");
  }
}

TEST_F(TextFiles, WritesTextAsItStandsAndReplacesAnExistingFileKeepingItsMode) {
  _write_text(path("out.json"), "{\r\n}");
  EXPECT_EQ(bytes_of("out.json"), "{\r\n}");
  chmod(path("out.json").c_str(), 0640);
  _write_text(path("out.json"), "new");
  EXPECT_EQ(bytes_of("out.json"), "new");
  struct stat info;
  ASSERT_EQ(stat(path("out.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "a temporary file was left";
}

TEST_F(TextFiles, WritesThroughALinkToItsTarget) {
  put_bytes("target.txt", "old");
  fs::create_symlink(path("target.txt"), path("link.txt"));
  _write_text(path("link.txt"), "new");
  EXPECT_TRUE(fs::is_symlink(path("link.txt")));
  EXPECT_EQ(bytes_of("target.txt"), "new");
}

TEST_F(TextFiles, WriteFailuresNameTheTargetAndLeaveNothingBehind) {
  try {
    _write_text(path("no/such/folder/out.json"), "x");
    ADD_FAILURE();
  } catch (const host::FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + path("no/such/folder/out.json") + "'");
  }
  fs::create_directory(path("sub"));
  try {
    _write_text(path("sub"), "x");
    ADD_FAILURE();
  } catch (const host::OSError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 21] Is a directory: '" + path("sub") + "'");
  }
  EXPECT_TRUE(fs::is_empty(path("sub")));
}

TEST(PathExists, FollowsLinksAndTreatsAFileOnTheWayAsMissing) {
  EXPECT_TRUE(path_exists("/"));
  EXPECT_FALSE(path_exists("/proc/self/exe/not-a-folder"));
  EXPECT_FALSE(path_exists("/no/such/zolmo/path"));
}

}  // namespace
}  // namespace zolmo::console_main
