#include "workbench/external_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zolmo::workbench {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ExternalDataNames, TakeScalarThenIndexedDeclarationsOfTheFourTypes) {
  struct Case {
    const char* model;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"int n = ...;", {"n"}},
      {"float cost[Items] = ...;\nint n = ...;", {"n", "cost"}},
      {"boolean on=...; set S = ...;", {"on", "S"}},
      {"float f[I][J] = ...;", {"f"}},
      // White space, line breaks included, may stand around the name and the "=".
      {"int\n  n\n=\n...;", {"n"}},
      {"int n = ...; int n = ...; float n[I] = ...;", {"n"}},
      // Other declarations are not external data of these four types.
      {"string s = ...; range R = ...; dvar int x; int k = 3; {string} T = ...;", {}},
      // The index list of an indexed declaration stays on one line.
      {"float c[I\n] = ...;", {}},
      // The type word stands alone: part of a longer word it is no type.
      {"myint n = ...; int_ m = ...; integer k = ...;", {}},
      // The brackets close before the "=": the first closing bracket that is followed by one.
      {"float c[a[1]] = ...;", {"c"}},
      {"float c[I]x] = ...;", {"c"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(external_data_names(c.model), c.names) << c.model;
}

TEST(MissingExternalData, NeedsTheNameAtAWordStartBeforeAnEqualsSignOrABracket) {
  const char* model = "float cost[I] = ...;";
  struct Case {
    const char* data;
    bool missing;
  };
  const Case cases[] = {
      {"cost = [1, 2];", false},
      {"cost=[1];", false},
      {"cost\n  = [1];", false},
      {"cost[1] = 2;", false},
      {"// cost = 3 (kept for later)", false},  // a comment counts
      {"costs = [1, 2];", true},                // a longer word does not
      {"mycost = [1];", true},
      {"cost : [1];", true},
      {"", true},
      {"x = 1; cost", true},
      {"é cost = 1;", false},  // a letter of another script and a blank before it
      {"écost = 1;", true},
      {"\xEF\xBB\xBF" "cost = [1];", false},  // after the byte-order mark a file opens with
  };
  for (const Case& c : cases) {
    EXPECT_EQ(missing_external_data(model, c.data).empty(), !c.missing) << c.data;
  }
  EXPECT_THAT(missing_external_data("int a = ...; int b = ...; float c[I] = ...;", "b = 2;"), ElementsAre("a", "c"));
  EXPECT_THAT(missing_external_data("dvar float x; minimize x;", ""), IsEmpty());
}

}  // namespace
}  // namespace zolmo::workbench
