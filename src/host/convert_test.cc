/*
 * Checks the numeric conversions, 64-bit arithmetic and ordering against fixed inputs and results,
 * largely as tables whose rows run through one loop. Refusals come in two forms: text that is not
 * a number gives an empty optional from the parsers, while an integer outside 64 bits, or a value
 * that cannot be converted, throws. Failure checks compare the exception kind and, where it
 * matters, its exact text. The tests share nothing but the constants below, so they can run in any
 * order.
 */
#include "host/convert.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "host/errors.h"
#include "host/text.h"

namespace zolmo::host {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Its magnitude is one more than kMax, so negating it or dividing it by -1 has no 64-bit result;
// several rows below rest on that.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ParseInt, AcceptsWhatTheHostAccepts) {
  struct Row {
    const char* text;
    std::int64_t value;
  };
  const Row rows[] = {
      {"7", 7},          {" 5 ", 5},       {"\t-12\n", -12},        {"+5", 5},
      {"007", 7},        {"0_7", 7},       {"1_000_000", 1000000},  {"\v5\f", 5},
      {"\u2003" "5\u3000", 5},             {"\u00a0" "5", 5},       {"\u0663", 3},  // ARABIC-INDIC THREE
      {"\uff15", 5},     {"-0", 0},        {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
  };
  for (const Row& r : rows) {
    auto parsed = parse_int(r.text);
    // The fatal form of the check: going on would dereference an empty optional.
    ASSERT_TRUE(parsed.has_value()) << quote(r.text);
    EXPECT_EQ(*parsed, r.value) << quote(r.text);
  }
}

TEST(ParseInt, RefusesWhatTheHostRefuses) {
  // "\x1c" and "5" are separate literals because a hex escape takes every hex digit that follows
  // it; joined, they would be read as the single escape 1c5.
  for (const char* text : {"", " ", "7.0", "1e3", "- 5", "5_", "_5", "1__0", "+-5", "0x10", "\x1c" "5", "five",
                           "5 5", "\u00bd", "inf"}) {
    EXPECT_FALSE(parse_int(text).has_value()) << quote(text);
  }
  // One past either end is well-formed text, so it throws instead of giving nullopt.
  EXPECT_THROW(parse_int("9223372036854775808"), OverflowError);
  EXPECT_THROW(parse_int("-9223372036854775809"), OverflowError);
}

TEST(ParseFloat, AcceptsWhatTheHostAccepts) {
  struct Row {
    const char* text;
    double value;
  };
  // The two 2.47e-324 rows sit on either side of half the smallest subnormal double: the one
  // ending in 8 is just above and rounds up to it, the one ending in 7 is just below and rounds to
  // zero.
  const Row rows[] = {
      {"1.5", 1.5},         {" -2 ", -2.0},      {"1_0.5", 10.5},     {".5", 0.5},
      {"5.", 5.0},          {"5.e3", 5000.0},    {"1e5_0", 1e50},     {"-.5e-3", -0.0005},
      {"1E+2", 100.0},      {"007", 7.0},        {"infinity", kInf},  {"+iNf", kInf},
      {"-Infinity", -kInf}, {"1e400", kInf},     {"-1e400", -kInf},   {"1e-400", 0.0},
      {"4.9e-324", 5e-324}, {"2.4703282292062328e-324", 5e-324},      {"2.4703282292062327e-324", 0.0},
      {"0.1", 0.1},         {" 1_000.000_1 ", 1000.0001},             {"\u0661.\u0665", 1.5},
  };
  for (const Row& r : rows) {
    auto parsed = parse_float(r.text);
    ASSERT_TRUE(parsed.has_value()) << quote(r.text);
    EXPECT_EQ(*parsed, r.value) << quote(r.text);
  }
  // NaN compares unequal to itself and -0.0 equal to 0.0, so neither could be checked by a row of
  // the table.
  EXPECT_TRUE(std::isnan(*parse_float("nan")));
  EXPECT_TRUE(std::isnan(*parse_float(" -NaN ")));
  EXPECT_TRUE(std::signbit(*parse_float("-0.0")));
}

// Short decimals are read without the general reader; every one must round to the same
// double as it, at the edges of the shortcut too (2^53 units, 22 decimals, 19 characters).
TEST(ParseFloat, ShortDecimalsRoundAsTheGeneralReaderDoes) {
  // 9007199254740993 is 2^53 + 1, which no double holds; it lies midway between two doubles and
  // rounds to the even one, 9007199254740992.
  std::vector<std::string> texts = {"9007199254740991", "9007199254740992", "9007199254740993", "900719925474099.3",
                                    "0.9007199254740993", "1.000000000000000000001", "123456789012345678.9",
                                    "0.0000000000000000000001", "5.", ".5", "0", "0.0", "00.100"};
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937_64 random(58);
  for (int i = 0; i < 200000; ++i) {
    // The shift by 0 to 63 bits spreads the lengths from 1 to 20 digits; unshifted numbers would
    // nearly all have 18 or more.
    std::string text = std::to_string(random() >> (random() % 64));
    // Three in four get a point, at any place including both ends: 123 may become .123 or 123. as
    // well as 1.23.
    if (random() % 4 != 0) text.insert(random() % (text.size() + 1), ".");
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    double expected = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    const std::optional<double> parsed = parse_float(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, expected) << text;
  }
}

TEST(ParseFloat, RefusesWhatTheHostRefuses) {
  for (const char* text : {"", ".", "e5", "1e", "1e_5", "1_.5", "1._5", "in", "infinit", "nan(1)", "0x10",
                           "1.5f", "1,5", "--1", "\x1c" "1", "1 e5"}) {
    EXPECT_FALSE(parse_float(text).has_value()) << quote(text);
  }
}

TEST(Conversions, OfValues) {
  EXPECT_EQ(to_int(Value(2.9)), 2);
  EXPECT_EQ(to_int(Value(-2.9)), -2);
  EXPECT_EQ(to_int(Value(true)), 1);
  EXPECT_EQ(to_int(Value(" 12 ")), 12);
  EXPECT_EQ(to_float(Value(3)), 3.0);
  EXPECT_EQ(to_float(Value(false)), 0.0);
  EXPECT_EQ(to_float(Value(" 1_0 ")), 10.0);

  struct Failure {
    std::function<void()> call;
    const char* type;
    // Null leaves the text unchecked, as for 1e300, where just the kind is compared.
    const char* message;
  };
  const Failure failures[] = {
      {[] { to_int(Value("12.0")); }, "ValueError", "invalid literal for int() with base 10: '12.0'"},
      {[] { to_int(Value(kInf)); }, "OverflowError", "cannot convert float infinity to integer"},
      {[] { to_int(Value(std::nan(""))); }, "ValueError", "cannot convert float NaN to integer"},
      {[] { to_int(Value(1e300)); }, "OverflowError", nullptr},
      {[] { to_int(Value()); }, "TypeError",
       "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"},
      {[] { to_float(Value("abc")); }, "ValueError", "could not convert string to float: 'abc'"},
      {[] { to_float(Value::list({1})); }, "TypeError", "float() argument must be a string or a real number, not 'list'"},
  };
  for (const Failure& f : failures) {
    try {
      f.call();
      // Reached when the call did not throw; being non-fatal, it lets the remaining rows run.
      ADD_FAILURE() << f.type;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.type_name(), f.type);
      if (f.message) {
        EXPECT_STREQ(e.what(), f.message);
      }
    }
  }
}

TEST(Arithmetic, FloorDivisionRoundsTowardMinusInfinity) {
  struct Row {
    std::int64_t a, b, quotient, remainder;
  };
  // The remainder takes the divisor's sign: -7 by 2 truncates to -3 with remainder -1, but floors
  // to -4 with remainder 1.
  const Row rows[] = {
      {7, 2, 3, 1},   {-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1}, {6, -3, -2, 0},
      {0, -5, 0, 0},  {kMin, 1, kMin, 0}, {kMin, -2, 4611686018427387904, 0}, {kMax, -1, -kMax, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(floor_div(r.a, r.b), r.quotient) << r.a << " // " << r.b;
    EXPECT_EQ(floor_mod(r.a, r.b), r.remainder) << r.a << " % " << r.b;
    // A new row must keep this product within 64 bits; kMin by -2 just does, as 2^62 * -2 is kMin.
    EXPECT_EQ(r.quotient * r.b + r.remainder, r.a);
  }
  // The remainder is representable although the quotient, 2^63, is not, so this pair has an answer
  // here and an error in floor_div.
  EXPECT_EQ(floor_mod(kMin, -1), 0);
  EXPECT_THROW(floor_div(kMin, -1), OverflowError);
  try {
    // The explicit type picks the integer overload; two plain int literals would be ambiguous with
    // the double one.
    floor_div(std::int64_t{1}, std::int64_t{0});
    FAIL();
  } catch (const ZeroDivisionError& e) {
    EXPECT_STREQ(e.what(), "integer division or modulo by zero");
  }
  EXPECT_THROW(floor_mod(1, 0), ZeroDivisionError);
}

TEST(Arithmetic, FloatFloorDivisionKeepsTheHostsSignsAndInfinities) {
  struct Row {
    double a, b, expected;
  };
  // Flooring the plain quotient is not enough: -1.0 / inf is -0.0, yet the expected result is
  // -1.0.
  const Row rows[] = {
      {7.5, 2.0, 3.0},  {7.5, -2.0, -4.0}, {-7.5, 2.0, -4.0}, {-0.0, 1.0, -0.0}, {0.0, -1.0, -0.0},
      {1.0, kInf, 0.0}, {-1.0, kInf, -1.0}, {1.0, -kInf, -1.0}, {0.3, 0.1, 2.0},
  };
  for (const Row& r : rows) {
    double q = floor_div(r.a, r.b);
    EXPECT_EQ(q, r.expected) << r.a << " // " << r.b;
    // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign needs its own check.
    EXPECT_EQ(std::signbit(q), std::signbit(r.expected)) << r.a << " // " << r.b;
  }
  EXPECT_TRUE(std::isnan(floor_div(kInf, 1.0)));
  try {
    floor_div(1.0, 0.0);
    FAIL();
  } catch (const ZeroDivisionError& e) {
    EXPECT_STREQ(e.what(), "float floor division by zero");
  }
}

TEST(Arithmetic, OverflowIsAnErrorNotAWrap) {
  EXPECT_EQ(checked_add(kMax - 1, 1), kMax);
  EXPECT_THROW(checked_add(kMax, 1), OverflowError);
  EXPECT_THROW(checked_sub(kMin, 1), OverflowError);
  // 2^32 * 2^31 is 2^63, one past kMax, while the negated product on the next line is exactly kMin
  // and must pass.
  EXPECT_THROW(checked_mul(std::int64_t{1} << 32, std::int64_t{1} << 31), OverflowError);
  EXPECT_EQ(checked_mul(-(std::int64_t{1} << 32), std::int64_t{1} << 31), kMin);
  EXPECT_THROW(checked_neg(kMin), OverflowError);
  EXPECT_EQ(checked_neg(kMax), -kMax);
}

TEST(Arithmetic, InclusiveRangesAreCountedWithoutOverflow) {
  // The reversed kMax, kMin row needs the order tested first: a wrapping hi - lo + 1 would give 2
  // instead of 0.
  const std::vector<std::tuple<std::int64_t, std::int64_t, std::uint64_t>> cases = {
      {1, 10, 10},
      {5, 4, 0},
      {kMax, kMin, 0},
      {kMax - 1, kMax, 2},
      {kMin, kMin + 1, 2},
      {-1, kMax, std::uint64_t{1} << 63 | 1},
      {kMin, kMax, std::numeric_limits<std::uint64_t>::max()},  // 2^64 members saturate
  };
  for (const auto& [lo, hi, count] : cases) EXPECT_EQ(inclusive_range_length(lo, hi), count) << lo << ".." << hi;
}

TEST(IntegralValue, WholeFloatsOnly) {
  EXPECT_EQ(integral_value(2.0), 2);
  EXPECT_EQ(integral_value(-0.0), 0);
  EXPECT_EQ(integral_value(-9223372036854775808.0), kMin);
  // 2^63 is also what kMax becomes as a double, so a bound check against the converted kMax would
  // wrongly let it in.
  EXPECT_FALSE(integral_value(9223372036854775808.0));
  EXPECT_FALSE(integral_value(2.5));
  EXPECT_FALSE(integral_value(kInf));
  EXPECT_FALSE(integral_value(std::nan("")));
}

TEST(LessThan, OrdersAsTheHost) {
  EXPECT_TRUE(less_than(Value(1), Value(1.5)));
  EXPECT_FALSE(less_than(Value(1.0), Value(true)));
  EXPECT_TRUE(less_than(Value(false), Value(0.5)));
  // Exact: 2**53 + 1 is above the double 2**53.
  EXPECT_TRUE(less_than(Value(9007199254740992.0), Value(9007199254740993LL)));
  EXPECT_FALSE(less_than(Value(9007199254740993LL), Value(9007199254740992.0)));
  // Converting kMax to double would make both sides 2^63, and the comparison false.
  EXPECT_TRUE(less_than(Value(kMax), Value(9223372036854775808.0)));
  EXPECT_FALSE(less_than(Value(std::nan("")), Value(1)));
  EXPECT_TRUE(less_than(Value("B"), Value("a")));
  EXPECT_TRUE(less_than(Value("z"), Value("\u00e9")));
  // 1 and 1.0 count as equal, so the second elements decide.
  EXPECT_TRUE(less_than(Value::tuple({1, "b"}), Value::tuple({1.0, "c"})));
  EXPECT_TRUE(less_than(Value::tuple({1}), Value::tuple({1, 0})));
  EXPECT_TRUE(less_than(Value::list({1, 2}), Value::list({2})));
  EXPECT_THROW(less_than(Value(1), Value("1")), TypeError);
  EXPECT_THROW(less_than(Value::tuple({1}), Value::list({1})), TypeError);
  EXPECT_THROW(less_than(Value(), Value()), TypeError);
  EXPECT_THROW(less_than(Value::tuple({1, "a"}), Value::tuple({1, 2})), TypeError);
  try {
    less_than(Value("a"), Value(1));
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "'<' not supported between instances of 'str' and 'int'");
  }
}

}  // namespace
}  // namespace zolmo::host
