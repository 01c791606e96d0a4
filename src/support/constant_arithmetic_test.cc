#include "support/constant_arithmetic.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "child_processes/child_process.h"
#include "host/errors.h"
#include "host/literal.h"
#include "host/text.h"

namespace zolmo {
namespace {

using host::Value;
namespace arithmetic = constant_arithmetic;

// Operands written in the host's literal notation, read by our literal reader for our side
// and pasted into the host's source for its side.
const std::vector<std::string> kNumbers = {"7",     "-7",   "2",    "-2",  "0",        "True", "False",
                                           "2.5",   "-0.0", "0.0",  "1e308", "-3.75",
                                           "9223372036854775807", "-9223372036854775808"};
const std::vector<std::string> kOrderable = {"1", "1.0", "True", "2", "'a'", "'b'", "(1, 2)", "(1, 2.0)", "(1, 'a')"};

// The outcome as the host prints it: the value's repr, or the kind of the error raised.
std::string outcome(const std::function<Value()>& compute) {
  try {
    return host::repr(compute());
  } catch (const host::Exception& e) {
    return e.type_name();
  }
}

// Runs a host script that prints one outcome a line, ints beyond 64 bits counted as the
// OverflowError our arithmetic raises in their place.
std::vector<std::string> host_outcomes(const std::vector<std::string>& expressions) {
  std::string script =
      "def outcome(compute):\n"
      "    try:\n"
      "        value = compute()\n"
      "    except Exception as error:\n"
      "        return type(error).__name__\n"
      "    if type(value) is int and not -2**63 <= value < 2**63:\n"
      "        return 'OverflowError'\n"
      "    return repr(value)\n";
  for (const std::string& expression : expressions) script += "print(outcome(lambda: " + expression + "))\n";
  const testing::ChildResult run = testing::run_child({ZOLMO_PYTHON, "-c", script});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines;
  std::istringstream text(run.out);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// Each case is an expression for the host and the same computation on our side.
struct Case {
  std::string expression;
  std::function<Value()> ours;
};

void expect_host_agrees(const std::vector<Case>& cases) {
  std::vector<std::string> expressions;
  for (const Case& c : cases) expressions.push_back(c.expression);
  const std::vector<std::string> expected = host_outcomes(expressions);
  ASSERT_EQ(expected.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(outcome(cases[i].ours), expected[i]) << cases[i].expression;
}

TEST(ConstantArithmetic, FoldsNumbersAsTheHostDoes) {
  std::vector<Case> cases;
  for (const std::string& a : kNumbers) {
    cases.push_back({"-(" + a + ")", [a] { return arithmetic::negate(host::literal_eval(a)); }});
    for (const std::string& b : kNumbers) {
      for (const char* op : {"+", "-", "*", "/", "//"}) {
        cases.push_back({"(" + a + ") " + op + " (" + b + ")",
                         [a, b, op] { return *arithmetic::apply(op, host::literal_eval(a), host::literal_eval(b)); }});
      }
    }
  }
  cases.push_back({"'a' + 1", [] { return arithmetic::add(Value("a"), Value(1)); }});
  cases.push_back({"-'a'", [] { return arithmetic::negate(Value("a")); }});
  expect_host_agrees(cases);
}

TEST(ConstantArithmetic, ComparesAsTheHostDoes) {
  std::vector<Case> cases;
  for (const std::string& a : kOrderable) {
    for (const std::string& b : kOrderable) {
      for (const char* op : {"==", "!=", "<", "<=", ">", ">="}) {
        cases.push_back({"(" + a + ") " + op + " (" + b + ")", [a, b, op] {
                           return Value(arithmetic::compare(host::literal_eval(a), op, host::literal_eval(b)));
                         }});
      }
    }
  }
  expect_host_agrees(cases);
}

// minl and maxl keep the first of equal values, as the host's min and max do; which one is
// kept shows in its kind (1 or 1.0) and its sign (-0.0 or 0.0).
TEST(ConstantArithmetic, ExtremesKeepTheFirstOfEqualValues) {
  const std::vector<std::string> lists = {"[1, 1.0]", "[1.0, 1]", "[2, True, 1.0, 1]", "[-0.0, 0.0]", "[0.0, -0.0]",
                                          "[True, 1, 1.0]", "[3, 2.5, 3.0, 2.5]"};
  std::vector<Case> cases;
  for (const std::string& list : lists) {
    for (const auto& extreme : {std::pair{"min", arithmetic::Extreme::Smallest},
                                std::pair{"max", arithmetic::Extreme::Largest}}) {
      const arithmetic::Extreme which = extreme.second;
      cases.push_back({std::string(extreme.first) + "(" + list + ")", [list, which] {
                         const host::Items values = host::literal_eval(list).items();
                         Value best = values.front();
                         for (const Value& v : values)
                           if (arithmetic::replaces(v, best, which)) best = v;
                         return best;
                       }});
    }
  }
  expect_host_agrees(cases);
}

TEST(ConstantArithmetic, ExtremesOfFloatsKeepTheFirstOfEqualValues) {
  EXPECT_FALSE(arithmetic::replaces(0.0, -0.0, arithmetic::Extreme::Smallest));
  EXPECT_FALSE(arithmetic::replaces(-0.0, 0.0, arithmetic::Extreme::Largest));
  EXPECT_TRUE(arithmetic::replaces(1.0, 2.0, arithmetic::Extreme::Smallest));
  EXPECT_TRUE(arithmetic::replaces(2.0, 1.0, arithmetic::Extreme::Largest));
}

TEST(ConstantArithmetic, LeavesOtherOperatorsToTheCaller) {
  EXPECT_FALSE(arithmetic::apply("%", Value(7), Value(2)));
  EXPECT_FALSE(arithmetic::apply("**", Value(7), Value(2)));
  EXPECT_THROW(arithmetic::compare(Value(1), "=", Value(1)), host::ValueError);
}

}  // namespace
}  // namespace zolmo
