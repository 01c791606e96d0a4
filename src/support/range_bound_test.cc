#include "support/range_bound.h"

#include <gtest/gtest.h>

#include <string>

#include "host/errors.h"
#include "host/literal.h"
#include "support/fault_report.h"

namespace zolmo {
namespace {

using host::Value;

std::optional<Value> data_names(const std::string& name) {
  if (name == "n") return Value(7);
  if (name == "even") return Value(8);
  if (name == "f") return Value(4.0);
  if (name == "half") return Value(2.5);
  if (name == "big") return Value(std::int64_t{9223372036854775807});
  if (name == "s") return Value("a");
  return std::nullopt;
}

// The integer a bound text (a node in the host's literal notation) reads as, or its fault.
std::string outcome(const std::string& node, bool dependent = false) {
  try {
    const Value bound = host::literal_eval(node);
    return std::to_string(dependent ? range_bound::dependent_integer(bound, data_names)
                                    : range_bound::integer(bound, data_names));
  } catch (const SemanticError& fault) {
    return fault.message().substr(0, fault.message().find(" Hint:"));
  } catch (const host::Exception& e) {
    return std::string(e.type_name());
  }
}

std::string num(const std::string& v) { return "{'type': 'number', 'value': " + v + "}"; }
std::string name(const std::string& v) { return "{'type': 'name', 'value': '" + v + "'}"; }
std::string binop(const std::string& op, const std::string& l, const std::string& r) {
  return "{'type': 'binop', 'op': '" + op + "', 'left': " + l + ", 'right': " + r + "}";
}

TEST(RangeBound, OneMeaningOfEveryBound) {
  struct Case {
    std::string node;
    std::string expected;
  };
  const Case cases[] = {
      {num("3"), "3"},
      {name("n"), "7"},
      {name("f"), "4"},
      {binop("-", name("n"), num("1")), "6"},
      {binop("*", binop("+", name("n"), num("1")), num("2")), "16"},
      // `/` divides as floats everywhere: a whole quotient is a bound, a fraction is not.
      {binop("/", name("even"), num("2")), "4"},
      {binop("/", name("n"), num("2")), "Range bounds must be integer-valued: n / 2 is 3.5"},
      {binop("/", num("-7"), num("2")), "Range bounds must be integer-valued: -7 / 2 is -3.5"},
      {binop("/", name("n"), num("0")), "Division by zero in n / 0"},
      {name("half"), "Range bounds must be integer-valued: half is 2.5"},
      {"{'type': 'uminus', 'value': " + name("n") + "}", "-7"},
      {"{'type': 'parenthesized_expression', 'expression': " + name("n") + "}", "7"},
      {"{'type': 'maxl', 'args': [" + num("3") + ", " + name("n") + ", " + num("1") + "]}", "7"},
      {"{'type': 'minl', 'args': [" + num("3") + ", " + name("n") + "]}", "3"},
      {"{'type': 'maxl', 'args': []}", "Unsupported range bound expression: maxl()"},
      {name("absent"), "Unsupported range bound expression: absent"},
      {name("s"), "Range bounds must be numbers: 's' is 'a'"},
      {binop("%", name("n"), num("2")), "Unsupported range bound expression: n % 2"},
      {"{'type': 'indexed_name', 'name': 'c', 'dimensions': [{'type': 'number_literal_index', 'value': 2}]}",
       "Unsupported range bound expression: c[2]"},
      {binop("+", name("big"), num("1")), "OverflowError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    EXPECT_EQ(outcome(c.node), c.expected);
  }
}

TEST(RangeBound, ValueKeepsTheKindTheArithmeticGives) {
  EXPECT_TRUE(range_bound::value(host::literal_eval(binop("/", name("even"), num("2"))), data_names).is_float());
  EXPECT_TRUE(range_bound::value(host::literal_eval(binop("+", name("n"), num("1"))), data_names).is_int());
  // Of equal values the first is kept, as the host's max() keeps it.
  Value maximum = range_bound::value(
      host::literal_eval("{'type': 'maxl', 'args': [" + name("f") + ", " + num("4") + "]}"), data_names);
  EXPECT_TRUE(maximum.is_float());
}

// A bound of a range that reads an iterator is read in whole numbers: each number it reads by
// its whole part toward zero, `/` rounded down, so that no value of the iterator gives a
// fraction.
TEST(RangeBound, ABoundOverIteratorsIsReadInWholeNumbers) {
  struct Case {
    std::string node;
    std::string expected;
  };
  const std::string minus_half = "{'type': 'uminus', 'value': " + num("2.5") + "}";
  const Case cases[] = {
      {binop("/", name("n"), num("2")), "3"},
      {binop("/", num("-7"), num("2")), "-4"},
      {binop("/", name("n"), num("-2")), "-4"},
      {binop("/", name("even"), num("2")), "4"},
      {num("2.5"), "2"},
      {minus_half, "-2"},
      {name("half"), "2"},
      // Each number is cut before the arithmetic: 2.5 + 2.5 is 4, and 7 * 0.5 is 0.
      {binop("+", name("half"), num("2.5")), "4"},
      {binop("*", name("n"), num("0.5")), "0"},
      {binop("/", binop("*", name("n"), num("3")), num("2")), "10"},
      {"{'type': 'maxl', 'args': [" + minus_half + ", " + binop("/", num("-3"), num("2")) + "]}", "-2"},
      {binop("/", name("n"), num("0")), "Division by zero in n / 0"},
      {name("s"), "Range bounds must be numbers: 's' is 'a'"},
      {name("absent"), "Unsupported range bound expression: absent"},
      {binop("%", name("n"), num("2")), "Unsupported range bound expression: n % 2"},
      {num("1e30"), "OverflowError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    EXPECT_EQ(outcome(c.node, true), c.expected);
  }
}

// A bound over a name the lookup does not know is left to whoever knows it; a bound over
// known names is read, faults included.
TEST(RangeBound, KnownValueReadsOnlyBoundsOverKnownNames) {
  const auto known = [](const std::string& node) {
    return range_bound::known_value(host::literal_eval(node), data_names);
  };
  EXPECT_EQ(known(binop("+", name("i"), num("1"))), std::nullopt);
  EXPECT_EQ(known("{'type': 'maxl', 'args': [" + num("3") + ", " + name("i") + "]}"), std::nullopt);
  EXPECT_EQ(known(binop("-", name("n"), num("1"))), std::optional<Value>(Value(6)));
  EXPECT_THROW(known(binop("/", name("n"), num("0"))), SemanticError);
}

}  // namespace
}  // namespace zolmo
