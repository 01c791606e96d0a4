// Every example model of the grammar document compiles as the document says.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/compiler.h"
#include "support/fault_report.h"

namespace zolmo::frontend {
namespace {

// Pulls the fenced model blocks out of a Markdown file and runs each through the compiler's check,
// so an example that raises SemanticError fails the test.
struct Example {
  int line;
  std::string model;
  std::optional<std::string> data;
};

// ```zolmo blocks, each with the ```zolmo-data block right after it, if any.
std::vector<Example> examples(const std::string& path) {
  std::ifstream in(path);
  std::vector<Example> found;
  std::string line;
  // Points into the last element of found; push_back runs only while this is null, so reallocation
  // cannot leave it dangling.
  std::string* block = nullptr;
  for (int number = 1; std::getline(in, line); ++number) {
    if (block) {
      if (line == "```") {
        block = nullptr;
      } else {
        *block += line + "\n";
      }
    } else if (line == "```zolmo") {
      found.push_back({number, "", std::nullopt});
      block = &found.back().model;
    } else if (line == "```zolmo-data" && !found.empty() && !found.back().data) {
      // Engages the optional, so an empty data block still differs from none.
      found.back().data = "";
      block = &*found.back().data;
    }
  }
  return found;
}

TEST(FrontendGrammarDocument, EveryExampleModelCompiles) {
  std::vector<Example> all = examples(ZOLMO_SOURCE_DIR "/grammars/Zolmo grammar.md");
  // An unreadable file yields no examples, and the loop would then pass having checked nothing.
  ASSERT_FALSE(all.empty());
  for (const Example& example : all) {
    SCOPED_TRACE("example at line " + std::to_string(example.line));
    try {
      OPLCompiler().check(example.model, example.data);
    } catch (const SemanticError& e) {
      // Non-fatal, so the remaining examples still run.
      ADD_FAILURE() << e.what() << "\n" << example.model;
    }
  }
}

}  // namespace
}  // namespace zolmo::frontend
