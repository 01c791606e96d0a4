#include "mipapi_writer/data_literals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "runner/script_runner.h"
#include "host/literal.h"
#include "host/text.h"

namespace zolmo::mipapi {
namespace {

using host::Items;
using host::Value;

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(DataLiterals, TextsOfEachKindInBothStyles) {
  struct Case {
    Value value;
    const char* python;
    const char* json;
  };
  const Case cases[] = {
      {host::literal_eval("'a'"), "'a'", "\"a\""},
      {host::literal_eval("\"it's\""), "\"it's\"", "\"it's\""},
      {host::literal_eval("'a\"b\\\\c\\n'"), "'a\"b\\\\c\\n'", "\"a\\\"b\\\\c\\n\""},
      // A character beyond the basic plane stays one character for the script's Python.
      {Value("\xc3\xa9\xf0\x9f\x98\x80"), "'\xc3\xa9\xf0\x9f\x98\x80'", "\"\\u00e9\\U0001f600\""},
      {host::literal_eval("[True, False, None, 3, 2.0, 1e-05]"), "[True, False, None, 3, 2.0, 1e-05]",
       "[True, False, None, 3, 2.0, 1e-05]"},
      {Value::list({kNan, kInf, -kInf}), "[float('nan'), float('inf'), float('-inf')]",
       "[float('nan'), float('inf'), float('-inf')]"},
      // Tuples stay tuples as keys; as values the JSON style writes arrays.
      {host::literal_eval("{(1, 'a'): (2,), (None, True): 3, 'k': {(1,): [4]}}"),
       "{(1, 'a'): (2,), (None, True): 3, 'k': {(1,): [4]}}", "{(1, \"a\"): [2], (None, True): 3, \"k\": {(1,): [4]}}"},
      {host::literal_eval("{((1, 2), 'x'): 5}"), "{((1, 2), 'x'): 5}", "{((1, 2), \"x\"): 5}"},
      {Value::dict(), "{}", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(host::repr(c.value));
    EXPECT_EQ(literal_text(c.value, LiteralStyle::Python), c.python);
    EXPECT_EQ(literal_text(c.value, LiteralStyle::Json), c.json);
  }
}

Value tuple_keyed(std::size_t n) {
  Value dict = Value::dict();
  for (std::size_t i = 0; i < n; ++i) {
    const auto k = static_cast<std::int64_t>(i);
    dict.as_dict().set(Value::tuple({Value(k / 10), Value("s" + std::to_string(k % 10))}), Value(0.5 * k));
  }
  return dict;
}

TEST(DataLiterals, LargeContainersAreReadFromJsonWithTuplesRebuiltByZip) {
  const DataLiteral small = data_literal(tuple_keyed(kCompactEntries - 1), LiteralStyle::Python);
  EXPECT_FALSE(small.reads_json);
  EXPECT_TRUE(small.text.starts_with("{(0, 's0'): 0.0, ")) << small.text.substr(0, 80);

  const DataLiteral large = data_literal(tuple_keyed(kCompactEntries), LiteralStyle::Python);
  EXPECT_TRUE(large.reads_json);
  EXPECT_TRUE(large.text.starts_with("dict(zip(zip(_json.loads('[0, 0, ")) << large.text.substr(0, 80);

  Items scalars(kCompactEntries, Value(1));
  EXPECT_TRUE(data_literal(Value::list(scalars), LiteralStyle::Python).text.starts_with("_json.loads('[1, 1, "));
  Items pairs(kCompactEntries, Value::tuple({1, "a"}));
  EXPECT_TRUE(data_literal(Value::list(pairs), LiteralStyle::Python).text.starts_with("list(zip(_json.loads("));
  // Keys of several shapes have no column form: the literal stays.
  Items mixed = pairs;
  mixed.back() = Value(7);
  EXPECT_FALSE(data_literal(Value::list(mixed), LiteralStyle::Python).reads_json);
}

// What the script holds for a JSON-style literal: tuples that are not keys become lists.
Value as_json_style_reads(const Value& v) {
  if (v.is_sequence()) {
    Items items;
    for (const Value& item : v.items()) items.push_back(as_json_style_reads(item));
    return Value::list(std::move(items));
  }
  if (!v.is_dict()) return v;
  Value dict = Value::dict();
  for (const host::Dict::Entry& e : v.as_dict()) dict.as_dict().set(e.key, as_json_style_reads(e.value));
  return dict;
}

// Every value written by data_literal and read back by the scripts' Python, compared by
// repr, which tells apart every kind (1 and 1.0, tuples and lists) and keeps key order.
// Containers of long texts take the compact form with few entries, each text written once.
TEST(DataLiterals, PythonReadsEveryFormBackAsTheSameValue) {
  std::vector<std::pair<Value, LiteralStyle>> cases = {
      {host::literal_eval("{(1, 'a'): (2,), 'k': [1, (2, 3)], 3: {'x': None}}"), LiteralStyle::Python},
      {Value::list({kNan, kInf, -kInf, Value(-0.0), Value("\xf0\x9f\x98\x80\t\"'")}), LiteralStyle::Json},
      {tuple_keyed(kCompactEntries + 5), LiteralStyle::Python},
  };
  // Keys nesting tuple-set members, rows as values, in both styles.
  Value nested = Value::dict();
  for (std::int64_t i = 0; i < 1200; ++i) {
    nested.as_dict().set(Value::tuple({Value::tuple({i, "t"}), Value(i % 7)}),
                         Value::list({Value(i), Value(i * 1.5), Value(i % 2 == 0)}));
  }
  cases.push_back({nested, LiteralStyle::Python});
  cases.push_back({nested, LiteralStyle::Json});
  // Tuple values: kept in the Python style by a zip column, arrays in the JSON style.
  Value tuple_values = Value::dict();
  for (std::int64_t i = 0; i < 1100; ++i) tuple_values.as_dict().set(Value(i), Value::tuple({"a\xc3\xa9", i}));
  cases.push_back({tuple_values, LiteralStyle::Python});
  cases.push_back({tuple_values, LiteralStyle::Json});
  Items records;
  for (std::int64_t i = 0; i < 1500; ++i)
    records.push_back(Value::dict({{Value("name"), Value("n" + std::to_string(i))}, {Value("w"), Value(i + 0.25)}}));
  cases.push_back({Value::list(records), LiteralStyle::Json});

  // Long member texts, some of them needing escapes: a table over pairs of them, rows keyed
  // by them, a list of tuples repeating them. Each text stands in the form once.
  Items members;
  for (int m = 0; m < 20; ++m)
    members.push_back(Value(std::to_string(m) + (m % 3 == 0 ? "\"caf\xc3\xa9\" " : " ") + std::string(3000, 'a')));
  Value pairs = Value::dict();
  Value rows = Value::dict();
  Items repeated;
  for (const Value& a : members) {
    Value row = Value::dict();
    for (const Value& b : members) {
      pairs.as_dict().set(Value::tuple({a, b}), Value(1.5));
      row.as_dict().set(b, Value(2));
      repeated.push_back(Value::tuple({a, Value(7), b}));
    }
    rows.as_dict().set(a, row);
  }
  const std::size_t member_bytes = literal_text_bytes(Value::list(members));
  for (const Value& long_texts : {pairs, rows, Value::list(repeated)}) {
    const DataLiteral literal = data_literal(long_texts, LiteralStyle::Python);
    EXPECT_TRUE(literal.reads_json) << literal.text.substr(0, 80);
    EXPECT_LT(literal.text.size(), member_bytes + 20000) << literal.text.substr(0, 80);
    cases.push_back({long_texts, LiteralStyle::Python});
  }

  std::string script = std::string(kJsonImportLine) + "\nresults_container['reprs'] = [\n";
  std::vector<std::string> expected;
  for (const auto& [value, style] : cases) {
    script += "    repr(" + data_literal(value, style).text + "),\n";
    expected.push_back(host::repr(style == LiteralStyle::Json ? as_json_style_reads(value) : value));
  }
  script += "]\n";
  const Value reprs = runner::run_script(script).results_container.get("reprs");
  ASSERT_EQ(reprs.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reprs.items()[i], Value(expected[i]));
  }
}

}  // namespace
}  // namespace zolmo::mipapi
