// The README's fenced examples, run as a reader runs them from the top of a checkout: every
// `sh` block by bash, every `python` block by Python, every `zolmo` model (with the
// `zolmo-data` block after it) compiled, and a model or data block that the text before it
// names as a file of examples/ equal to that file. A `json` block right after a command
// block is the record the command prints. Indented blocks are synopses and are not run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "child_processes/child_process.h"
#include "host/json.h"
#include "host/text.h"

namespace zolmo::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = ZOLMO_SOURCE_DIR;
const fs::path kBuild = ZOLMO_BUILD_DIR;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A fenced block and the prose between it and the block before it.
struct Block {
  std::string language;
  std::string text;
  std::string prose_before;
  int line = 0;  // of the opening fence
};

std::vector<Block> fenced_blocks(const std::string& markdown) {
  std::vector<Block> blocks;
  std::istringstream lines(markdown);
  std::string prose;
  std::optional<Block> open;
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (!open && line.starts_with("```")) {
      open = Block{line.substr(3), "", prose, number};
      prose.clear();
    } else if (open && line == "```") {
      blocks.push_back(*open);
      open.reset();
    } else if (open) {
      open->text += line + "\n";
    } else {
      prose += line + "\n";
    }
  }
  return blocks;
}

// The last file of examples/ with this extension that the prose names, e.g.
// `examples/knapsack.mod`; empty when it names none.
std::string example_named(const std::string& prose, const std::string& extension) {
  const std::regex file("`(examples/[A-Za-z0-9_]+\\." + extension + ")`");
  std::string last;
  for (std::sregex_iterator it(prose.begin(), prose.end(), file), end; it != end; ++it) last = (*it)[1];
  return last;
}

// A file of examples/ as the README shows it: without the comment lines it opens with.
std::string without_opening_comments(const std::string& text) {
  std::size_t at = 0;
  while (text.compare(at, 2, "//") == 0) at = text.find('\n', at) + 1;
  return text.substr(at);
}

// Where the README's examples run: a folder that looks like the top of a checkout (its
// examples, tests, grammar and build), with `./zolmo` and `zolmo` on the PATH leading straight
// to the built program (the wrapper would install packages and build), and `python3` to the
// interpreter the build uses.
class ReadmeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zolmo-readme-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    view_ = pattern;
    for (const char* folder : {"examples", "tests", "grammars"})
      fs::create_directory_symlink(kSource / folder, view_ / folder);
    fs::create_directory_symlink(kBuild, view_ / "build");
    fs::create_symlink(kBuild / "zolmo", view_ / "zolmo");
    fs::create_directories(view_ / "bin");
    fs::create_symlink(kBuild / "zolmo", view_ / "bin" / "zolmo");
    fs::create_symlink(ZOLMO_PYTHON, view_ / "bin" / "python3");
    fs::create_directories(view_ / "home");
    fs::create_directories(view_ / "tmp");
    blocks_ = fenced_blocks(read_file(kSource / "README.md"));
  }
  void TearDown() override { fs::remove_all(view_); }

  ChildResult run(const std::vector<std::string>& argv) const {
    const char* path = getenv("PATH");
    return run_child(argv, {.env = {{"PATH", (view_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
                                    {"HOME", (view_ / "home").string()},
                                    {"TMPDIR", (view_ / "tmp").string()}},
                            .cwd = view_.string()});
  }

  fs::path view_;
  std::vector<Block> blocks_;
};

std::string describe(const Block& block, const ChildResult& r) {
  return "README line " + std::to_string(block.line) + ":\n" + block.text + "status " + std::to_string(r.status) +
         "\n--- stdout\n" + r.out + "\n--- stderr\n" + r.err;
}

// Commands the README shows that cannot run in a test, by how their block begins.
const std::vector<std::pair<std::string, std::string>> kNotRunHere = {
    {"zolmo ide", "opens a window and waits until it is closed"},
};

bool not_run_here(const Block& block) {
  for (const auto& [start, reason] : kNotRunHere)
    if (block.text.starts_with(start)) return true;
  return false;
}

// Whether the prose holds a heading: a block after one belongs to another section.
bool has_heading(const std::string& prose) { return prose.starts_with("#") || prose.find("\n#") != std::string::npos; }

// The record a command printed against the one the README shows: the same keys and values,
// numbers to nine digits, and any number for a solve's time.
void expect_record(const host::Value& shown, const host::Value& printed, const std::string& where) {
  SCOPED_TRACE(where);
  if (shown.is_dict()) {
    ASSERT_TRUE(printed.is_dict()) << host::repr(printed);
    EXPECT_EQ(printed.as_dict().size(), shown.as_dict().size()) << host::repr(printed);
    for (const auto& entry : shown.as_dict()) {
      const std::string key = host::str(entry.key);
      const host::Value* value = printed.find(key);
      ASSERT_NE(value, nullptr) << "no " << key << " in " << host::repr(printed);
      if (key == "time") {
        EXPECT_TRUE(value->is_number()) << host::repr(*value);
      } else {
        expect_record(entry.value, *value, where + "." + key);
      }
    }
  } else if (shown.is_number() && !shown.is_bool()) {
    ASSERT_TRUE(printed.is_number()) << host::repr(printed);
    EXPECT_NEAR(printed.as_number(), shown.as_number(), 1e-9 * std::max(1.0, std::abs(shown.as_number())));
  } else {
    EXPECT_EQ(host::repr(printed), host::repr(shown));
  }
}

TEST_F(ReadmeTest, CommandsRunAsWrittenAndPrintTheRecordsShown) {
  for (const auto& not_run : kNotRunHere) {
    const std::string_view start = not_run.first;
    SCOPED_TRACE(start);
    EXPECT_TRUE(std::any_of(blocks_.begin(), blocks_.end(),
                            [&](const Block& b) { return b.language == "sh" && b.text.starts_with(start); }))
        << "the README no longer shows it: drop it from kNotRunHere";
  }
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    const Block& block = blocks_[i];
    if (block.language != "sh" || not_run_here(block)) continue;
    ChildResult r = run({"bash", "-euo", "pipefail", "-c", block.text});
    ASSERT_EQ(r.status, 0) << describe(block, r);
    const Block* shown = i + 1 < blocks_.size() ? &blocks_[i + 1] : nullptr;
    if (shown && shown->language == "json" && !has_heading(shown->prose_before)) {
      host::Value printed;
      ASSERT_NO_THROW(printed = host::json_loads(r.out)) << describe(block, r);
      expect_record(host::json_loads(shown->text), printed, "README line " + std::to_string(shown->line));
    }
  }
}

TEST_F(ReadmeTest, PythonExamplesRun) {
  for (const Block& block : blocks_) {
    if (block.language != "python") continue;
    ChildResult r = run({"python3", "-c", block.text});
    EXPECT_EQ(r.status, 0) << describe(block, r);
  }
}

// A model compiles with the data block that follows it; a block whose prose names a file of
// examples/ shows that file.
TEST_F(ReadmeTest, ModelsShownCompileAndMatchTheirFiles) {
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    const Block& block = blocks_[i];
    if (block.language != "zolmo" && block.language != "zolmo-data") continue;
    SCOPED_TRACE("README line " + std::to_string(block.line));
    const std::string file = example_named(block.prose_before, block.language == "zolmo" ? "mod" : "dat");
    if (!file.empty()) {
      EXPECT_EQ(block.text, without_opening_comments(read_file(kSource / file)));
    }
    if (block.language != "zolmo") continue;
    write_file(view_ / "tmp" / "shown.mod", block.text);
    std::vector<std::string> argv = {"zolmo", "solve", "tmp/shown.mod", "--out", "py", "--out-file", "tmp/shown.py"};
    if (i + 1 < blocks_.size() && blocks_[i + 1].language == "zolmo-data") {
      write_file(view_ / "tmp" / "shown.dat", blocks_[i + 1].text);
      argv.insert(argv.begin() + 3, "tmp/shown.dat");
    }
    ChildResult r = run(argv);
    EXPECT_EQ(r.status, 0) << describe(block, r);
  }
}

}  // namespace
}  // namespace zolmo::testing
