// Where the tools may write: inside the client's roots or the working folder, never over
// someone else's file, wherever the agent's spelling or links lead.
#include "tool_servers/write_area.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "child_processes/folder_swapper.h"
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

// The area of a call whose client lists `uris` as its roots (none: it lists no roots).
WriteArea area_of(std::optional<std::vector<std::string>> uris) {
  mcp::CallContext call;
  call.roots = [uris] { return uris; };
  return write_area(call);
}

std::vector<std::string> paths_of(const WriteArea& area) {
  std::vector<std::string> paths;
  for (const WriteRoot& root : area.roots) paths.push_back(root.path);
  return paths;
}

std::string text_of(const fs::path& path) {
  std::ifstream in(path);
  std::string content;
  in >> content;
  return content;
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
    area_ = area_of(std::vector<std::string>{"file://" + (base_ / "root").string()});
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
    EXPECT_EQ(text_of(base_ / name), "kept") << name;
  }
}

// A write goes where the check lets it, links inside the root followed as the check follows
// them; the look and the removal of a generation's cleanup reach the same place.
TEST_F(WritePlaces, AWriteLandsWhereTheCheckLetsIt) {
  const fs::path root = base_ / "root";
  fs::create_directory_symlink(root / "sub", root / "alias");
  write_in_area("model_file", (root / "alias" / "new.mod").string(), "written", area_);
  EXPECT_EQ(text_of(root / "sub" / "new.mod"), "written");
  EXPECT_TRUE(exists_in_area((root / "alias" / "new.mod").string(), area_));
  remove_in_area((root / "alias" / "new.mod").string(), area_);
  EXPECT_FALSE(fs::exists(root / "sub" / "new.mod"));
  EXPECT_FALSE(exists_in_area((base_ / "outside" / "up.mod").string(), area_)) << "outside the area";
  remove_in_area((base_ / "outside" / "up.mod").string(), area_);
  EXPECT_TRUE(fs::exists(base_ / "outside" / "up.mod"));

  const std::pair<std::string, std::string> refused[] = {
      {(root / "linked" / "x.mod").string(), "outside the client's roots"},
      {(root / "notes.txt").string(), "would replace"},
      {root.string(), "[Errno 21] Is a directory"},
      {(root / "missing" / "x.mod").string(), "[Errno 2] No such file or directory"},
  };
  for (const auto& [path, said] : refused) {
    try {
      write_in_area("model_file", path, "written", area_);
      ADD_FAILURE() << path << " was written";
    } catch (const host::OSError& e) {
      EXPECT_NE(e.text().find(said), std::string::npos) << path << ": " << e.text();
    }
  }
  EXPECT_TRUE(fs::is_empty(base_ / "root" / "sub"));

  // A root that did not exist when the call began is opened when the write comes.
  const WriteArea later = area_of(std::vector<std::string>{"file://" + (base_ / "later").string()});
  fs::create_directory(base_ / "later");
  write_in_area("data_file", (base_ / "later" / "m.dat").string(), "written", later);
  EXPECT_EQ(text_of(base_ / "later" / "m.dat"), "written");
}

// Another process swaps a folder under the root with a link to a folder outside, a swap at
// a time, while the writes go on until both have done thousands: every write lands inside
// the root or is refused, and none leaves a temporary file.
TEST_F(WritePlaces, AFolderSwappedForALinkOutTakesNoWriteOutOfTheRoot) {
  constexpr int kWrites = 3000;
  constexpr std::uint64_t kSwaps = 5000;
  const fs::path root = base_ / "root";
  fs::create_directory_symlink(base_ / "outside", root / "swap");
  int written = 0;
  {
    testing::FolderSwapper swapper(ZOLMO_PYTHON, (root / "sub").string(), (root / "swap").string());
    for (int i = 0; i < kWrites || swapper.swaps() < kSwaps; ++i) {
      const std::string path = (root / "sub" / ("m" + std::to_string(i % 64) + ".mod")).string();
      try {
        write_in_area("model_file", path, "generated", area_);
        ++written;
      } catch (const host::OSError&) {
        // Refused: the path led out of the root, met a link on the way, or changed under the
        // look that followed it.
      }
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(base_ / "outside"), fs::directory_iterator()), 1);
  EXPECT_EQ(text_of(base_ / "outside" / "up.mod"), "kept");
  const fs::path folder = fs::is_symlink(root / "sub") ? root / "swap" : root / "sub";
  EXPECT_EQ(written > 0, !fs::is_empty(folder)) << "what was written is inside the root";
  for (const auto& entry : fs::recursive_directory_iterator(base_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

TEST_F(WritePlaces, TheClientsLocalRootsOrElseTheWorkingFolder) {
  const fs::path previous = fs::current_path();
  fs::current_path(base_ / "root" / "sub");
  const std::string root_uri = "file://" + (base_ / "root").string();
  const WriteArea listed = area_of(std::vector<std::string>{root_uri, "https://example.com/x", root_uri + "/../outside"});
  EXPECT_TRUE(listed.from_roots);
  EXPECT_EQ(paths_of(listed), (std::vector<std::string>{(base_ / "root").string(), (base_ / "outside").string()}));
  for (const auto& none : {std::optional<std::vector<std::string>>(), std::optional(std::vector<std::string>{}),
                           std::optional(std::vector<std::string>{"https://example.com/x"})}) {
    const WriteArea working = area_of(none);
    EXPECT_FALSE(working.from_roots);
    EXPECT_EQ(paths_of(working), (std::vector<std::string>{(base_ / "root" / "sub").string()}));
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
