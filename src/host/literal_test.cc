#include "host/literal.h"

#include <gtest/gtest.h>

#include "host/errors.h"
#include "host/text.h"
#include "host/value_table_test.h"

namespace zolmo::host {
namespace {

TEST(LiteralEval, ReadsBackEveryPrintedForm) {
  for (const testing::Case& c : testing::value_table()) {
    if (!c.literal) continue;
    std::string printed = repr(c.value);
    Value back = literal_eval(printed);
    EXPECT_EQ(repr(back), printed) << c.python;
    EXPECT_EQ(back, c.value) << c.python;
  }
}

TEST(LiteralEval, ReadsTheHostsLiteralSpellings) {
  struct Row {
    const char* text;
    const char* value_repr;
  };
  const Row rows[] = {
      {"(5)", "5"},
      {"(((5)))", "5"},
      {"-(1)", "-1"},
      {"- 2.5", "-2.5"},
      {"+1.5", "1.5"},
      {"-0.0", "-0.0"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-0x8000000000000000", "-9223372036854775808"},
      {"  (1,)  ", "(1,)"},
      {"1, 2", "(1, 2)"},
      {"1,", "(1,)"},
      {"()", "()"},
      {"[1,]", "[1]"},
      {"{1: 2,}", "{1: 2}"},
      {"{1: 'a', 1.0: 'b', True: 'c'}", "{1: 'c'}"},
      {"[\n 1,  # one\n 2\n]", "[1, 2]"},
      {"'a' \"b\"", "'ab'"},
      {R"('\x41\101\u00e9\U0001F600')", "'AA\u00e9\U0001F600'"},
      {R"('\a\b\f\v\0\q')", R"('\x07\x08\x0c\x0b\x00\\q')"},
      {R"("it's")", R"("it's")"},
      {R"('\'"')", R"('\'"')"},
      {"'a\\\nb'", "'ab'"},
      {R"(r'\n\'')", R"("\\n\\'")"},
      {R"(u'x')", "'x'"},
      {R"('''a'b"c''')", R"('a\'b"c')"},
      {"\"\"\"two\nlines\"\"\"", R"('two\nlines')"},
      {"0x1F", "31"},
      {"0o17", "15"},
      {"0b101", "5"},
      {"0x_ff", "255"},
      {"1_000", "1000"},
      {"000", "0"},
      {"007.5", "7.5"},
      {"1.", "1.0"},
      {".5", "0.5"},
      {"1e400", "inf"},
      {"1E-5", "1e-05"},
      {"True, False, None", "(True, False, None)"},
      {"{(1, 2): [3, {'k': ()}]}", "{(1, 2): [3, {'k': ()}]}"},
  };
  for (const Row& r : rows) {
    try {
      EXPECT_EQ(repr(literal_eval(r.text)), r.value_repr) << r.text;
    } catch (const Exception& e) {
      ADD_FAILURE() << r.text << ": " << e.what();
    }
  }
}

TEST(LiteralEval, RefusesEverythingElse) {
  for (const char* text : {"", "inf", "nan", "x", "--1", "-(-1)", "-True", "-(1,)", "-'a'", "1 + 2", "2 * 3",
                           "007", "1j", "0x", "0b2", "1e", "1_", "1__0", "(1", "[1", "{1: 2", "{1, 2}", "{1}",
                           "set()", "b'x'", "f'x'", "'abc", "'a\nb'", R"('\x4')", R"('\N{BULLET}')",
                           R"('\U00110000')", "__import__('os').system('true')", "(1)(2)", "[1][0]", "1 2",
                           "{'a': 1}['a']", "None.x", "()()", "(,)", ",", "[,]"}) {
    EXPECT_THROW(literal_eval(text), ValueError) << text;
  }
  EXPECT_THROW(literal_eval("{[1]: 2}"), TypeError);
  EXPECT_THROW(literal_eval("9223372036854775808"), OverflowError);
  EXPECT_THROW(literal_eval(std::string(300, '(') + "1" + std::string(300, ')')), ValueError);
  try {
    literal_eval("[1,\n x]");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "malformed node or string on line 2: 'x]'");
  }
}

}  // namespace
}  // namespace zolmo::host
