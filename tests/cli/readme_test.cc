// The fenced examples of the README and of the pages of docs/ it links to, run as a reader
// runs them from the top of a checkout right after the README's first command: every `sh`
// block by bash, every `python` block by Python, every `zolmo` model (with the `zolmo-data`
// block after it) compiled, and a model or data block that the text before it names as a
// file of examples/ equal to that file. A `json` block right after a command block is the
// record the command prints. Indented blocks are synopses and are not run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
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
  std::string page;  // README.md, docs/workbench.md, ...
  int line = 0;      // of the opening fence
};

std::vector<Block> fenced_blocks(const std::string& markdown, const std::string& page) {
  std::vector<Block> blocks;
  std::istringstream lines(markdown);
  std::string prose;
  std::optional<Block> open;
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (!open && line.starts_with("```")) {
      open = Block{line.substr(3), "", prose, page, number};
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

// The README and the pages of docs/ it links to, in the order of their first links.
std::vector<std::string> documentation_pages() {
  std::vector<std::string> pages = {"README.md"};
  const std::string readme = read_file(kSource / "README.md");
  const std::regex link("\\]\\((docs/[A-Za-z0-9_-]+\\.md)");
  for (std::sregex_iterator it(readme.begin(), readme.end(), link), end; it != end; ++it)
    if (std::find(pages.begin(), pages.end(), (*it)[1]) == pages.end()) pages.push_back((*it)[1]);
  return pages;
}

std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The targets the README's first command builds: those the wrapper ./zolmo names to
// tools/setup.sh ("all" when it names none).
std::vector<std::string> first_command_targets() {
  const std::string wrapper = read_file(kSource / "zolmo");
  std::smatch call;
  if (!std::regex_search(wrapper, call, std::regex("tools/setup\\.sh\"?([^\\n]*)"))) {
    ADD_FAILURE() << "the wrapper ./zolmo no longer calls tools/setup.sh";
    return {};
  }
  std::vector<std::string> targets = words_of(call[1]);
  if (targets.empty()) targets.push_back("all");
  return targets;
}

std::string ninja(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {ZOLMO_NINJA, "-C", kBuild.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const ChildResult r = run_child(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The files that stand for `target`: itself, or for an alias (a phony edge, as a custom
// target is) the files its inputs stand for.
void files_standing_for(const std::string& target, std::vector<std::string>& out) {
  std::istringstream query(ninja({"-t", "query", target}));
  std::string line;
  std::getline(query, line);  // "target:"
  std::getline(query, line);
  if (line != "  input: phony") {
    out.push_back(target);
    return;
  }
  while (std::getline(query, line) && line.starts_with("    ")) files_standing_for(line.substr(4), out);
}

// The files of the build folder itself (programs and their libraries) that building
// `targets` leaves there, as ninja's graph has them: the targets and everything they are
// built from.
std::vector<std::string> build_files_of(const std::vector<std::string>& targets) {
  std::vector<std::string> names;
  for (const std::string& target : targets) files_standing_for(target, names);
  std::vector<std::string> arguments = {"-t", "inputs"};
  arguments.insert(arguments.end(), names.begin(), names.end());
  for (const std::string& input : words_of(ninja(arguments))) names.push_back(input);
  std::vector<std::string> files;
  for (const std::string& name : names) {
    if (name.find('/') == std::string::npos && fs::is_regular_file(kBuild / name) &&
        std::find(files.begin(), files.end(), name) == files.end())
      files.push_back(name);
  }
  return files;
}

// Where the examples run: a folder that looks like the top of a checkout right after the
// README's first command (its examples, tests and grammar, and a build folder holding what
// that command builds and nothing else), with `./zolmo` and `zolmo` on the PATH leading
// straight to the built program (the wrapper would install packages and build), and
// `python3` to the interpreter the build uses. The build folder holds hard links, so that
// a program that finds the others beside itself finds them in that folder; the view lies in
// the build tree, on the file system of the files it links.
class ReadmeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    first_build_ = build_files_of(first_command_targets());
    for (const std::string& page : documentation_pages()) {
      std::vector<Block> found = fenced_blocks(read_file(kSource / page), page);
      blocks_.insert(blocks_.end(), found.begin(), found.end());
    }
  }

  void SetUp() override {
    std::string pattern = (kBuild / "readme-view-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    view_ = pattern;
    for (const char* folder : {"examples", "tests", "grammars"})
      fs::create_directory_symlink(kSource / folder, view_ / folder);
    fs::create_directories(view_ / "build");
    for (const std::string& file : first_build_) fs::create_hard_link(kBuild / file, view_ / "build" / file);
    fs::create_symlink("build/zolmo", view_ / "zolmo");
    fs::create_directories(view_ / "bin");
    fs::create_symlink(view_ / "build" / "zolmo", view_ / "bin" / "zolmo");
    fs::create_symlink(ZOLMO_PYTHON, view_ / "bin" / "python3");
    fs::create_directories(view_ / "home");
    fs::create_directories(view_ / "tmp");
  }
  void TearDown() override { fs::remove_all(view_); }

  ChildResult run(const std::vector<std::string>& argv) const {
    const char* path = getenv("PATH");
    return run_child(argv, {.env = {{"PATH", (view_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
                                    {"HOME", (view_ / "home").string()},
                                    {"TMPDIR", (view_ / "tmp").string()}},
                            .cwd = view_.string()});
  }

  // The block after blocks_[i] when it stands on the same page.
  static const Block* next_on_page(std::size_t i) {
    return i + 1 < blocks_.size() && blocks_[i + 1].page == blocks_[i].page ? &blocks_[i + 1] : nullptr;
  }

  inline static std::vector<std::string> first_build_;
  inline static std::vector<Block> blocks_;
  fs::path view_;
};

std::string place(const Block& block) { return block.page + " line " + std::to_string(block.line); }

std::string describe(const Block& block, const ChildResult& r) {
  return place(block) + ":\n" + block.text + "status " + std::to_string(r.status) + "\n--- stdout\n" + r.out +
         "\n--- stderr\n" + r.err;
}

// Commands the pages show that cannot run in a test, by how their block begins.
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
        << "no page shows it any more: drop it from kNotRunHere";
  }
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    const Block& block = blocks_[i];
    if (block.language != "sh" || not_run_here(block)) continue;
    ChildResult r = run({"bash", "-euo", "pipefail", "-c", block.text});
    ASSERT_EQ(r.status, 0) << describe(block, r);
    const Block* shown = next_on_page(i);
    if (shown && shown->language == "json" && !has_heading(shown->prose_before)) {
      host::Value printed;
      ASSERT_NO_THROW(printed = host::json_loads(r.out)) << describe(block, r);
      expect_record(host::json_loads(shown->text), printed, place(*shown));
    }
  }
}

// What the pages name as a program of build/ (`build/zolmo-compile-tools`, `zolmo-workbench`)
// is there once the README's first command has run, whether or not a block runs it.
TEST_F(ReadmeTest, ProgramsThePagesNameAreBuiltByTheFirstCommand) {
  const std::regex program("zolmo(-[a-z]+)*");
  for (const std::string& page : documentation_pages()) {
    const std::string text = read_file(kSource / page);
    std::set<std::string> named;
    for (std::sregex_iterator it(text.begin(), text.end(), program), end; it != end; ++it)
      if (fs::is_regular_file(kBuild / it->str())) named.insert(it->str());
    for (const std::string& name : named) EXPECT_TRUE(fs::exists(view_ / "build" / name)) << page << " names " << name;
  }
}

// How a heading is linked to: lower case, blanks as '-', other punctuation dropped.
std::string heading_anchor(const std::string& heading) {
  std::string anchor;
  for (unsigned char c : heading) {
    if (c == ' ' || c == '-') {
      anchor += '-';
    } else if (std::isalnum(c) || c == '_' || c >= 0x80) {
      anchor += static_cast<char>(std::tolower(c));
    }
  }
  return anchor;
}

std::string without_fenced_blocks(const std::string& markdown) {
  return std::regex_replace(markdown, std::regex("```[^]*?\n```"), "");
}

std::set<std::string> heading_anchors(const fs::path& page) {
  const std::string text = without_fenced_blocks(read_file(page));
  std::set<std::string> anchors;
  const std::regex heading("(^|\n)#+ ([^\n]*)");
  for (std::sregex_iterator it(text.begin(), text.end(), heading), end; it != end; ++it)
    anchors.insert(heading_anchor((*it)[2]));
  return anchors;
}

// Each tool's reference is one click away: every link of the pages to a file of the
// checkout leads to a file that is there, and to a section of it that is there.
TEST(ReadmeLinks, LeadToFilesAndSectionsThatExist) {
  const std::regex link("\\]\\(([^)#]*)(#[^)]*)?\\)");
  for (const std::string& page : documentation_pages()) {
    const std::string text = without_fenced_blocks(read_file(kSource / page));
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      const std::string file = std::regex_replace((*it)[1].str(), std::regex("%20"), " ");
      if (file.starts_with("http")) continue;
      SCOPED_TRACE(page + " links to " + it->str());
      const fs::path target = file.empty() ? kSource / page : kSource / fs::path(page).parent_path() / file;
      ASSERT_TRUE(fs::exists(target));
      if ((*it)[2].matched && target.extension() == ".md") {
        EXPECT_TRUE(heading_anchors(target).count((*it)[2].str().substr(1)));
      }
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
    SCOPED_TRACE(place(block));
    const std::string file = example_named(block.prose_before, block.language == "zolmo" ? "mod" : "dat");
    if (!file.empty()) {
      EXPECT_EQ(block.text, without_opening_comments(read_file(kSource / file)));
    }
    if (block.language != "zolmo") continue;
    write_file(view_ / "tmp" / "shown.mod", block.text);
    std::vector<std::string> argv = {"zolmo", "solve", "tmp/shown.mod", "--out", "py", "--out-file", "tmp/shown.py"};
    if (const Block* data = next_on_page(i); data && data->language == "zolmo-data") {
      write_file(view_ / "tmp" / "shown.dat", data->text);
      argv.insert(argv.begin() + 3, "tmp/shown.dat");
    }
    ChildResult r = run(argv);
    EXPECT_EQ(r.status, 0) << describe(block, r);
  }
}

}  // namespace
}  // namespace zolmo::testing
