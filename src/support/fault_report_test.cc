#include "support/fault_report.h"

#include <gtest/gtest.h>

#include <string>

namespace zolmo {
namespace {

TEST(RepairHint, FollowsTheMessageAfterOneSpaceUnlessTheMessageGivesAdviceOfItsOwn) {
  const std::string hint(hint_text(Hint::DivisionByZero));
  EXPECT_TRUE(hint.starts_with("Hint: "));
  EXPECT_EQ(with_hint("Division by zero in 1 / n", Hint::DivisionByZero), "Division by zero in 1 / n " + hint);
  EXPECT_EQ(with_hint("x\n", Hint::DivisionByZero), "x\n " + hint);
  EXPECT_EQ(with_hint("Division by zero Hint: check d", Hint::DivisionByZero), "Division by zero Hint: check d");
  // Only the capitalised word with its colon is advice.
  EXPECT_EQ(with_hint("(hint: d)", Hint::DivisionByZero), "(hint: d) " + hint);
}

TEST(SemanticErrorText, CarriesTheLineOnlyWhenItIsTrue) {
  SemanticError plain("Division by zero");
  EXPECT_EQ(plain.message(), "Division by zero");
  EXPECT_TRUE(plain.lineno().is_none());
  EXPECT_EQ(std::string(plain.what()), "Semantic Error: " + plain.message());

  SemanticError lined("Division by zero", host::Value(12));
  EXPECT_EQ(std::string(lined.what()), "Semantic Error (Line 12): " + lined.message());
  EXPECT_EQ(lined.lineno(), host::Value(12));

  EXPECT_EQ(std::string(SemanticError("m", host::Value(0)).what()), "Semantic Error: m");
  EXPECT_EQ(SemanticError("m", host::Value(0)).lineno(), host::Value(0));
  EXPECT_EQ(std::string(SemanticError("m", host::Value("7b")).what()), "Semantic Error (Line 7b): m");
  EXPECT_EQ(std::string(SemanticError("m", host::Value("")).what()), "Semantic Error: m");
}

TEST(SemanticErrorText, NonTextMessagesUseTheirTextForm) {
  EXPECT_EQ(SemanticError(host::Value()).message(), "None");
  EXPECT_EQ(SemanticError(host::Value(42)).message(), "42");
}

// A fault of the data names the declaration's model line and the data's place; without a
// model line the data's place alone, its line then being the error's line.
TEST(SemanticErrorText, DataFaultsNameTheDataFileAndLine) {
  SemanticError in_file("Parameter 'd' has 3 items but declared range 'R' expects 4.", host::Value(2),
                        DataPlace{"demand.dat", 4});
  EXPECT_EQ(std::string(in_file.what()),
            "Semantic Error (Line 2; data file demand.dat, line 4): Parameter 'd' has 3 items but declared range 'R' "
            "expects 4.");
  EXPECT_EQ(in_file.lineno(), host::Value(2));
  ASSERT_TRUE(in_file.data_place().has_value());
  EXPECT_EQ(in_file.data_place()->file, "demand.dat");

  SemanticError alone("Syntax error in .dat file at end of file", host::Value(), DataPlace{"", 7});
  EXPECT_EQ(std::string(alone.what()), "Semantic Error (data text, line 7): " + alone.message());
  EXPECT_EQ(alone.lineno(), host::Value(7));

  EXPECT_FALSE(SemanticError("m", host::Value(3)).data_place().has_value());
}

}  // namespace
}  // namespace zolmo
