#include "host/resources.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zolmo::host {
namespace {

TEST(Resources, FindsTheGrammarDocumentAndNamesTheInstalledPlaceOtherwise) {
  std::filesystem::path grammar = resource_path("grammars/Zolmo grammar.md");
  EXPECT_TRUE(std::filesystem::is_regular_file(grammar)) << grammar;
  std::filesystem::path missing = resource_path("grammars/no such document.md");
  EXPECT_EQ(missing.parent_path().parent_path(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace zolmo::host
