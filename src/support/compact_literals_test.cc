// The compact forms must give the script the very values of the literals they replace: each
// case is read by Python both ways and compared there, bit for bit for floats.
#include "support/compact_literals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host/literal.h"
#include "host/text.h"
#include "runner/script_runner.h"
#include "support/script_lines.h"

namespace zolmo {
namespace {

using host::Value;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

std::string compact_floats(const std::vector<double>& values, NumbersAs as) {
  std::string text;
  ScriptText(text, nullptr, nullptr, 1).compact_numbers(values.size(), false, as, [&](std::string& out, std::size_t i) {
    append_compact_float(out, values[i]);
  });
  return text;
}

// The list literal of `values`, with the calls a script spells inf and nan by.
std::string float_list(const std::vector<double>& values) {
  std::string text = "[";
  for (double value : values) {
    if (text.size() > 1) text += ", ";
    if (std::isnan(value))
      text += "float('nan')";
    else if (std::isinf(value))
      text += value > 0 ? "float('inf')" : "float('-inf')";
    else
      host::append_float_repr(text, value);
  }
  return text + "]";
}

TEST(CompactLiterals, NumbersReadBackAsTheirLiteralsGiveThem) {
  const std::vector<double> floats = {0.1,    -0.0, 1e-300, 5e-324, 1.7976931348623157e308, 1e22, 1e23,
                                      123456789.125, 2.0,  -3.5,   kInf,   -kInf,                  kNan};
  const std::int64_t low = std::numeric_limits<std::int64_t>::min();
  const std::int64_t high = std::numeric_limits<std::int64_t>::max();
  const std::vector<std::int64_t> ints = {0, -7, 10, low, high};
  std::string ints_text;
  ScriptText(ints_text, nullptr, nullptr, 1).compact_numbers(ints.size(), true, NumbersAs::Array,
                                                          [&](std::string& out, std::size_t i) {
                                                            out += std::to_string(ints[i]);
                                                          });
  const std::string literal = float_list(floats);
  const std::string script = "import numpy as np\n"
                             "literal = " + literal + "\n"
                             "array = " + compact_floats(floats, NumbersAs::Array) + "\n"
                             "as_list = " + compact_floats(floats, NumbersAs::List) + "\n"
                             "pairs = " + compact_floats({1.0, kNan, -kInf, 4.0}, NumbersAs::Pairs) + "\n"
                             "ints = " + ints_text + "\n"
                             "results_container['floats'] = [x.hex() for x in array.tolist()] == [x.hex() for x in literal]\n"
                             "results_container['dtype'] = str(array.dtype)\n"
                             "results_container['list'] = type(as_list) is list and [x.hex() for x in as_list] == "
                             "[x.hex() for x in literal]\n"
                             "results_container['pairs'] = repr(pairs.shape) + str(pairs.dtype)\n"
                             "results_container['ints'] = ints.tolist()\n"
                             "results_container['ints_dtype'] = str(ints.dtype)\n";
  const Value results = runner::run_script(script).results_container;
  EXPECT_EQ(results.at("floats"), Value(true));
  EXPECT_EQ(results.at("dtype"), Value("float64"));
  EXPECT_EQ(results.at("list"), Value(true));
  EXPECT_EQ(results.at("pairs"), Value("(2, 2)float64"));
  EXPECT_EQ(host::repr(results.at("ints")), "[0, -7, 10, " + std::to_string(low) + ", " + std::to_string(high) + "]");
  EXPECT_EQ(results.at("ints_dtype"), Value("int64"));
}

TEST(CompactLiterals, PlainTextsSplitBackIntoTheSameList) {
  const std::vector<std::string> texts = {"x_1", "a b", "", "# not a comment", "[1, 2]", "~"};
  for (const std::string& text : texts) EXPECT_TRUE(is_plain_text(text)) << text;
  for (const char* text : {"it's", "say \"hi\"", "back\\slash", "line\nend", "tab\there", "\xc3\xa9"})
    EXPECT_FALSE(is_plain_text(text)) << text;
  std::string form;
  ScriptText(form, nullptr, nullptr, 1).compact_texts(texts.size(), [&](std::size_t i) -> std::string_view {
    return texts[i];
  });
  host::Items items(texts.begin(), texts.end());
  const Value expected = Value::list(std::move(items));
  const Value results = runner::run_script("results_container['names'] = " + form + "\n").results_container;
  EXPECT_EQ(host::repr(results.at("names")), host::repr(expected));
}

TEST(CompactLiterals, ItemsAreCountedAtEveryDepthKeysIncluded) {
  EXPECT_EQ(literal_items(Value(3)), 1u);
  EXPECT_EQ(literal_items(host::literal_eval("[]")), 0u);
  EXPECT_EQ(literal_items(host::literal_eval("[1, (2, 'a'), [None]]")), 4u);
  EXPECT_EQ(literal_items(host::literal_eval("{'p': {'m1': 1.5, 'm2': 2.5}, (1, 2): 3}")), 8u);
}

TEST(CompactLiterals, FromTheThresholdOnAndNeverForAnEmptyLiteral) {
  std::string text;
  EXPECT_FALSE(ScriptText(text).compacts(1000000));
  EXPECT_TRUE(ScriptText(text, nullptr, nullptr, 10).compacts(10));
  EXPECT_FALSE(ScriptText(text, nullptr, nullptr, 10).compacts(9));
  EXPECT_FALSE(ScriptText(text, nullptr, nullptr, 0).compacts(0));
}

}  // namespace
}  // namespace zolmo
