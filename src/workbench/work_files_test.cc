/*
 * Checks the name functions against tables of inputs and expected results, and make_work_folder
 * against the real file system. The folder tests run in a fixture that moves the whole process
 * into a temporary directory and back, since the function works from the current directory.
 */
#include "workbench/work_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "host/errors.h"
#include "host/files.h"

namespace zolmo::workbench {
namespace {

namespace fs = std::filesystem;

// The row ending in "_12_3" stays whole because at most one counter is skipped: without "_3" the
// last 20 code points end in "_12" and miss the stamp's shape.
TEST(StripTsSuffix, RemovesOnlyTheLastStampAndItsCounter) {
  const std::pair<const char*, const char*> cases[] = {
      {"plan_2024-04-30_09-15-02", "plan"},
      {"plan_2024-04-30_09-15-02_3", "plan"},
      {"plan_2024-04-30_09_15_02", "plan"},
      {"plan_2024-04-30_09-15_02", "plan"},
      {"gen_zolmo_2024-05-01_10-00-00_12", "gen_zolmo"},
      {"plan_2024-04-29_08-00-00_2024-04-30_09-15-02", "plan_2024-04-29_08-00-00"},
      {"p\u00e9_\u0662\u0660\u0662\u0664-04-30_09-15-02", "p\u00e9"},  // Arabic-Indic digits in the year
      // Left as they are:
      {"plan_2024-04-30", "plan_2024-04-30"},
      {"_2024-04-30_09-15-02", "_2024-04-30_09-15-02"},
      {"_2024-04-30_09-15-02_7", "_2024-04-30_09-15-02_7"},
      {"plan_2024-04-30_09-15-02_x", "plan_2024-04-30_09-15-02_x"},
      {"a_2024-04-30_09-15-02_12_3", "a_2024-04-30_09-15-02_12_3"},
      {"plan_2024-04-30_09-15-02_", "plan_2024-04-30_09-15-02_"},
      {"plan-2024-04-30_09-15-02", "plan-2024-04-30_09-15-02"},
      {"plan_2024-04-30-09-15-02", "plan_2024-04-30-09-15-02"},
      {"plan_24-04-30_09-15-02", "plan_24-04-30_09-15-02"},
      {"plan_2024-4-30_09-15-02", "plan_2024-4-30_09-15-02"},
      {"", ""},
      {"plan", "plan"},
  };
  for (auto [stem, stripped] : cases) EXPECT_EQ(_strip_ts_suffix(stem), stripped) << stem;
}

TEST(SplitExtension, SplitsTheLastComponentAtItsLastDot) {
  struct Case {
    const char* path;
    const char* stem;
    const char* extension;
  };
  // "a." splits because a letter precedes its dot, while the dot in "dir.d/plan" does not count,
  // as only the last component is searched.
  const Case cases[] = {
      {"/home/u/plan.mod", "plan", ".mod"}, {"a.b.mod", "a.b", ".mod"}, {"plan", "plan", ""},
      {".mod", ".mod", ""},                 {"..mod", "..mod", ""},     {"a.", "a", "."},
      {"dir.d/plan", "plan", ""},           {"dir/", "", ""},           {"", "", ""},
      {"notes.txt", "notes", ".txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_extension(c.path), std::make_pair(std::string(c.stem), std::string(c.extension))) << c.path;
  }
}

TEST(FileSafeTimestamp, ReplacesColonsAndTheBlank) {
  EXPECT_EQ(file_safe_timestamp("2024-05-01 10:00:00"), "2024-05-01_10-00-00");
}

class WorkFolder : public ::testing::Test {
 protected:
  // previous_ is initialised before the body changes directory, so it holds the place to return
  // to.
  WorkFolder() : previous_(fs::current_path()) { fs::current_path(folder_.path()); }
  // Runs before the members are destroyed, so folder_ is no longer the working directory when its
  // turn comes.
  ~WorkFolder() override { fs::current_path(previous_); }
  void touch(const fs::path& path) { std::ofstream(path) << "x"; }

  host::TemporaryDirectory folder_;
  fs::path previous_;
};

TEST_F(WorkFolder, IsMadeInTheWorkingDirectoryAndUsedOnceThere) {
  fs::path folder = make_work_folder();
  // Asks for the current directory again, since folder_.path() may contain a symbolic link that
  // current_path reports resolved.
  EXPECT_EQ(folder, fs::current_path() / "tmp");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(make_work_folder(), folder);  // an existing folder is used
}

TEST_F(WorkFolder, AFileInThePlaceOfTheFolderIsAnError) {
  touch("tmp");
  EXPECT_THROW(make_work_folder(), host::OSError);
}

}  // namespace
}  // namespace zolmo::workbench
