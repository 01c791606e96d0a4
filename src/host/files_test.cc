#include "host/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/errors.h"

namespace zolmo::host {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zolmo-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string put_bytes(const std::string& name, const std::string& bytes) const {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::string bytes_of(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  fs::path dir_;
};

TEST(PathText, PrintsAsTheHostsPathType) {
  const std::pair<const char*, const char*> rows[] = {
      {"./models//m.mod", "models/m.mod"}, {"", "."},          {"./", "."},   {"a/./b/", "a/b"},
      {"//x//y", "//x/y"},                 {"///x", "/x"},     {"/", "/"},    {"../a/../b", "../a/../b"},
  };
  for (const auto& [path, printed] : rows) EXPECT_EQ(path_text(path), printed) << path;
}

TEST_F(Files, ReadTextDecodesUtf8WithUniversalNewlines) {
  EXPECT_EQ(read_text(put_bytes("a.mod", "\xEF\xBB\xBFx\r\ny\rz\n\xC3\xA9")), "\xEF\xBB\xBFx\ny\nz\n\xC3\xA9");
  EXPECT_EQ(read_text(put_bytes("empty.mod", "")), "");
}

TEST_F(Files, ReadTextRefusesBytesThatAreNotUtf8AsTheHostDoes) {
  const std::pair<const char*, const char*> rows[] = {
      {"ab\xff", "byte 0xff in position 2: invalid start byte"},
      {"\xe2\x82", "bytes in position 0-1: unexpected end of data"},
      {"\xe2\x82" "A", "bytes in position 0-1: invalid continuation byte"},
      {"\xe2" "A", "byte 0xe2 in position 0: invalid continuation byte"},
      {"\xed\xa0\x80", "byte 0xed in position 0: invalid continuation byte"},  // a surrogate
      {"x\xf0\x9f\x98", "bytes in position 1-3: unexpected end of data"},
      {"\xc0\xaf", "byte 0xc0 in position 0: invalid start byte"},  // overlong
      {"\xe2", "byte 0xe2 in position 0: unexpected end of data"},
  };
  for (const auto& [bytes, where] : rows) {
    try {
      read_text(put_bytes("bad.mod", bytes));
      ADD_FAILURE() << "accepted " << where;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.text(), std::string("'utf-8' codec can't decode ") + where);
    }
  }
}

TEST_F(Files, ReadTextNamesTheOperatingSystemsReason) {
  std::string missing = (dir_ / "missing.mod").string();
  try {
    read_text(missing);
    ADD_FAILURE();
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(e.text(), "[Errno 2] No such file or directory: '" + missing + "'");
  }
  try {
    read_text(dir_.string());
    ADD_FAILURE();
  } catch (const OSError& e) {
    EXPECT_EQ(e.text(), "[Errno 21] Is a directory: '" + dir_.string() + "'");
  }
}

TEST_F(Files, WriteTextStoresTheTextUnchanged) {
  std::string path = (dir_ / "out.dat").string();
  write_text(path, "a\r\nb\n");
  write_text(path, "c\r\n");
  EXPECT_EQ(read_text(path), "c\n");
  EXPECT_EQ(fs::file_size(path), 3u);
  EXPECT_THROW(write_text((dir_ / "no-folder" / "x").string(), "x"), FileNotFoundError);
}

TEST_F(Files, WriteTextReplacesAnExistingFileKeepingItsModeAndLeavesNoTemporaryFile) {
  write_text(path("out.json"), "{\r\n}");
  EXPECT_EQ(bytes_of("out.json"), "{\r\n}");
  chmod(path("out.json").c_str(), 0640);
  write_text(path("out.json"), "new");
  EXPECT_EQ(bytes_of("out.json"), "new");
  struct stat info;
  ASSERT_EQ(stat(path("out.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "a temporary file was left";
}

TEST_F(Files, WriteTextWritesThroughALinkToItsTarget) {
  put_bytes("target.txt", "old");
  fs::create_symlink(path("target.txt"), path("link.txt"));
  write_text(path("link.txt"), "new");
  EXPECT_TRUE(fs::is_symlink(path("link.txt")));
  EXPECT_EQ(bytes_of("target.txt"), "new");
}

TEST_F(Files, WriteTextFailuresNameTheTargetAndLeaveNothingBehind) {
  try {
    write_text(path("no/such/folder/out.json"), "x");
    ADD_FAILURE();
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + path("no/such/folder/out.json") + "'");
  }
  fs::create_directory(path("sub"));
  try {
    write_text(path("sub"), "x");
    ADD_FAILURE();
  } catch (const OSError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 21] Is a directory: '" + path("sub") + "'");
  }
  EXPECT_TRUE(fs::is_empty(path("sub")));
}

TEST_F(Files, TemporaryDirectoryGoesWithItsFiles) {
  ASSERT_EQ(setenv("TMPDIR", dir_.c_str(), 1), 0);
  std::string kept;
  {
    TemporaryDirectory tmp;
    kept = tmp.path();
    EXPECT_EQ(fs::path(kept).parent_path(), dir_);
    write_text(kept + "/model.mod", "x");
  }
  EXPECT_FALSE(fs::exists(kept));
  TemporaryDirectory tmp;
  write_text(tmp.path() + "/model.mod", "x");
  tmp.cleanup();
  EXPECT_FALSE(fs::exists(tmp.path()));
  unsetenv("TMPDIR");
}

TEST_F(Files, MkdtempKeepsItsFolder) {
  ASSERT_EQ(setenv("TMPDIR", dir_.c_str(), 1), 0);
  std::string first = mkdtemp("zolmo_mcp_");
  std::string second = mkdtemp("zolmo_mcp_");
  unsetenv("TMPDIR");
  EXPECT_NE(first, second);
  for (const std::string& made : {first, second}) {
    EXPECT_EQ(fs::path(made).parent_path(), dir_);
    EXPECT_TRUE(fs::path(made).filename().string().starts_with("zolmo_mcp_")) << made;
    EXPECT_EQ(fs::path(made).filename().string().size(), std::string("zolmo_mcp_").size() + 8) << made;
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
  }
}

TEST_F(Files, FindResourceTakesTheFirstFolderHoldingIt) {
  fs::create_directories(dir_ / "installed");
  fs::create_directories(dir_ / "source" / "grammars");
  put_bytes("source/grammars/doc.md", "x");
  std::vector<std::string> folders = {(dir_ / "installed").string(), (dir_ / "source").string()};
  EXPECT_EQ(find_resource("grammars/doc.md", folders), (dir_ / "source" / "grammars" / "doc.md").string());
  fs::create_directories(dir_ / "installed" / "grammars");
  put_bytes("installed/grammars/doc.md", "y");
  EXPECT_EQ(find_resource("grammars/doc.md", folders), (dir_ / "installed" / "grammars" / "doc.md").string());
  EXPECT_EQ(find_resource("grammars/none.md", folders), (dir_ / "installed" / "grammars" / "none.md").string());
}

TEST(Resources, TheBuildTreeFindsTheGrammarDocumentInTheSources) {
  EXPECT_EQ(resource_path("grammars/Zolmo grammar.md"), ZOLMO_SOURCE_DIR "/grammars/Zolmo grammar.md");
}

}  // namespace
}  // namespace zolmo::host
