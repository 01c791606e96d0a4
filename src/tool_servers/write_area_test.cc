// Where the tools may write: inside the client's roots or the working folder, never over
// someone else's file, wherever the agent's spelling or links lead.
#include "tool_servers/write_area.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/errors.h"
#include "host/files.h"

namespace zolmo::tool_servers {
namespace {

namespace fs = std::filesystem;

TEST(LocalPath, FileUrisOfThisMachineOnly) {
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {"file:///home/ada/models", "/home/ada/models"},
      {"FILE://localhost/srv/a%20b%2Fc", "/srv/a b/c"},
      {"file:///work?x=1#top", "/work"},
      {"file:///bad%zz", "/bad%zz"},
      {"file://other-host/share", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {"https://example.com/repo", std::nullopt},
      {"file:", std::nullopt},
  };
  for (const auto& [uri, path] : rows) EXPECT_EQ(local_path(uri), path) << uri;
}

class WritePlaces : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::canonical(folder_.path());
    fs::create_directories(base_ / "root" / "sub");
    fs::create_directories(base_ / "outside");
    for (const char* name : {"root/old.mod", "root/old.dat", "root/notes.txt", "outside/up.mod"}) {
      std::ofstream(base_ / name) << "kept";
    }
    fs::create_symlink(base_ / "outside" / "new.mod", base_ / "root" / "escape.mod");
    fs::create_symlink(base_ / "outside", base_ / "root" / "linked");
    fs::create_symlink(base_ / "root" / "notes.txt", base_ / "root" / "notes.mod");
    area_.folders = {(base_ / "root").string()};
    area_.from_roots = true;
  }

  // The refusal of a write through `path`, "no error" when it may go ahead.
  std::string refusal(const std::string& path) const {
    try {
      check_write_place("model_file", path, area_);
    } catch (const host::Exception& e) {
      return e.text();
    }
    return "no error";
  }

  host::TemporaryDirectory folder_;
  fs::path base_;
  WriteArea area_;
};

TEST_F(WritePlaces, InsideTheAreaOnlyAndOverModelsAndDataOnly) {
  const std::string root = (base_ / "root").string();
  const std::string outside = "outside the client's roots ('" + root + "')";
  const std::string foreign = "an existing file that is not a model (.mod) or data (.dat) text; name a new file instead";
  struct Row {
    std::string path;
    std::string said;  // "%" stands for the place the write would land on
  };
  const Row rows[] = {
      {root + "/new.mod", "no error"},
      {root + "/sub/new.txt", "no error"},
      {root + "/old.mod", "no error"},
      {root + "/old.dat", "no error"},
      {root + "/missing/new.mod", "no error"},
      {root + "/sub", "no error"},
      {root + "/sub/../../outside/up.mod", "would be written to '" + (base_ / "outside/up.mod").string() + "', " + outside},
      {root + "/escape.mod", "would be written to '" + (base_ / "outside/new.mod").string() + "', " + outside},
      {root + "/linked/x.mod", "would be written to '" + (base_ / "outside/x.mod").string() + "', " + outside},
      {root + "x/new.mod", "would be written to '" + root + "x/new.mod', " + outside},
      {"/etc/passwd", "would be written to '/etc/passwd', " + outside},
      {root + "/notes.txt", "would replace '" + root + "/notes.txt', " + foreign},
      {root + "/notes.mod", "would replace '" + root + "/notes.txt', " + foreign},
      {root + "/old.mod" + std::string(1, '\0') + "x", "embedded null byte in the path"},
  };
  for (const Row& row : rows) {
    const std::string said = refusal(row.path);
    if (row.said == "no error") {
      EXPECT_EQ(said, "no error") << row.path;
    } else {
      EXPECT_NE(said.find(row.said), std::string::npos) << row.path << "\n" << said;
    }
  }
  for (const char* name : {"root/old.mod", "root/notes.txt", "outside/up.mod"}) {
    std::ifstream in(base_ / name);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "kept") << name;
  }
}

TEST_F(WritePlaces, TheClientsLocalRootsOrElseTheWorkingFolder) {
  const fs::path previous = fs::current_path();
  fs::current_path(base_ / "root" / "sub");
  auto area_of = [](std::optional<std::vector<std::string>> uris) {
    mcp::CallContext call;
    call.roots = [uris] { return uris; };
    return write_area(call);
  };
  const std::string root_uri = "file://" + (base_ / "root").string();
  const WriteArea listed = area_of(std::vector<std::string>{root_uri, "https://example.com/x", root_uri + "/../outside"});
  EXPECT_TRUE(listed.from_roots);
  EXPECT_EQ(listed.folders, (std::vector<std::string>{(base_ / "root").string(), (base_ / "outside").string()}));
  for (const auto& none : {std::optional<std::vector<std::string>>(), std::optional(std::vector<std::string>{}),
                           std::optional(std::vector<std::string>{"https://example.com/x"})}) {
    const WriteArea working = area_of(none);
    EXPECT_FALSE(working.from_roots);
    EXPECT_EQ(working.folders, (std::vector<std::string>{(base_ / "root" / "sub").string()}));
    try {
      check_write_place("data_file", "../up.dat", working);
      ADD_FAILURE() << "a write above the working folder was let through";
    } catch (const host::OSError& e) {
      EXPECT_EQ(e.text(), "data_file '../up.dat' would be written to '" + (base_ / "root" / "up.dat").string() +
                              "', outside the server's working folder '" + (base_ / "root" / "sub").string() +
                              "' (the client lists no roots)");
    }
  }
  fs::current_path(previous);
}

}  // namespace
}  // namespace zolmo::tool_servers
