#include "host/json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/errors.h"
#include "host/text.h"

namespace zolmo::host {
namespace {

TEST(JsonLoads, ReadsDocumentsAsTheHost) {
  struct Row {
    const char* json;
    const char* value_repr;
  };
  const Row rows[] = {
      {R"( {"a": [1, 2.5, -0, -0.0, 1e2, 1E-2], "b": {"c": null, "d": true, "e": false}} )",
       "{'a': [1, 2.5, 0, -0.0, 100.0, 0.01], 'b': {'c': None, 'd': True, 'e': False}}"},
      {R"({"k": 1, "j": 2, "k": 3})", "{'k': 3, 'j': 2}"},
      {R"(["\u00e9\ud83d\ude00\n\t\"\\\/", "\ud800", "\ud800\ud800\udc00"])",
       "['\u00e9\U0001F600\\n\\t\"\\\\/', '\\ud800', '\\ud800\U00010000']"},
      {"[NaN, Infinity, -Infinity]", "[nan, inf, -inf]"},
      {"\"caf\u00e9\"", "'caf\u00e9'"},
      {"[]", "[]"},
      {"1e400", "inf"},
      {"9223372036854775807", "9223372036854775807"},
  };
  for (const Row& r : rows) EXPECT_EQ(repr(json_loads(r.json)), r.value_repr) << r.json;
  EXPECT_THROW(json_loads("9223372036854775808"), OverflowError);
}

TEST(JsonLoads, ReportsErrorsAsTheHost) {
  struct Row {
    const char* json;
    const char* message;
  };
  const Row rows[] = {
      {"[1,", "Expecting value: line 1 column 4 (char 3)"},
      {R"({"a" 1})", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
      {"{a:1}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"\"a\x01\"", "Invalid control character at: line 1 column 3 (char 2)"},
      {R"("\q")", "Invalid \\escape: line 1 column 2 (char 1)"},
      {R"("\u12")", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"[1] x", "Extra data: line 1 column 5 (char 4)"},
      {"", "Expecting value: line 1 column 1 (char 0)"},
      {"\xef\xbb\xbf" "1", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
      {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
      {"01", "Extra data: line 1 column 2 (char 1)"},
      {"-", "Expecting value: line 1 column 1 (char 0)"},
      {"1.", "Extra data: line 1 column 2 (char 1)"},
      {"tru", "Expecting value: line 1 column 1 (char 0)"},
      {R"({"a":1,})", "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
      {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
      {"\n\n  x", "Expecting value: line 3 column 3 (char 4)"},
      {"[\"\u00e9\u00e9\", x]", "Expecting value: line 1 column 8 (char 7)"},
  };
  for (const Row& r : rows) {
    try {
      json_loads(r.json);
      ADD_FAILURE() << r.json;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), r.message) << r.json;
    }
  }
}

TEST(JsonLoads, RefusesNestingBeyondTheHostsLimit) {
  std::string deep(5000, '[');
  EXPECT_THROW(json_loads(deep), RuntimeError);
  std::string fine = std::string(100, '[') + std::string(100, ']');
  EXPECT_EQ(json_loads(fine).items().size(), 1u);
}

TEST(JsonDumps, LayoutsAndKeyConversions) {
  Value v = Value::dict({{"b", Value::list({1, Value::tuple({}), Value::dict()})}, {"a", 0.5}});
  EXPECT_EQ(json_dumps(v), R"({"b": [1, [], {}], "a": 0.5})");
  EXPECT_EQ(json_dumps(v, {.indent = 2, .sort_keys = true}),
            "{\n  \"a\": 0.5,\n  \"b\": [\n    1,\n    [],\n    {}\n  ]\n}");
  Value keys = Value::dict({{1, "i"}, {2.5, "f"}, {false, "b"}, {Value(), "n"}, {true, "one"}});
  EXPECT_EQ(json_dumps(keys), R"({"1": "one", "2.5": "f", "false": "b", "null": "n"})");
  try {
    json_dumps(Value::dict({{Value::tuple({1}), 1}}), {.default_str = true});
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "keys must be str, int, float, bool or None, not tuple");
  }
  EXPECT_THROW(json_dumps(Value::dict({{1, 1}, {"a", 2}}), {.sort_keys = true}), TypeError);
  // Text keys sort by code point, as UTF-8 bytes do; a prefix first.
  Value texts = Value::dict({{"b", 1}, {"\xc3\xa9", 2}, {"ab", 3}, {"a", 4}, {"Z", 5}, {"", 6}, {"a\x7f", 7}});
  EXPECT_EQ(json_dumps(texts, {.sort_keys = true, .ensure_ascii = false}),
            "{\"\": 6, \"Z\": 5, \"a\": 4, \"ab\": 3, \"a\x7f\": 7, \"b\": 1, \"\xc3\xa9\": 2}");
  // Around the first sixteen bytes, which the sort reads beside each entry: texts that agree
  // on them, end at or near them, hold a NUL or a character across the eighth byte.
  std::vector<std::string> long_texts;
  const std::vector<std::string> stems = {"ship_p1_m", "ship_p1_m1", "abcdefg", "abcdefgh", "abcdefghijklmno", "abcdefghijklmnop"};
  const std::vector<std::string> tails = {"", "0", "1", "10", std::string("\0", 1), "\xc3\xa9", "_x_y_z_w", "\x7f"};
  for (const std::string& stem : stems)
    for (const std::string& tail : tails) long_texts.push_back(stem + tail);
  Value many = Value::dict();
  for (auto text = long_texts.rbegin(); text != long_texts.rend(); ++text) many.as_dict().set(Value(*text), 0);
  std::vector<std::string> expected(long_texts);
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  std::vector<std::string> dumped;
  const Value read_back = json_loads(json_dumps(many, {.sort_keys = true}));
  for (const Dict::Entry& e : read_back.as_dict()) dumped.push_back(e.key.as_str());
  EXPECT_EQ(dumped, expected);
  try {
    json_dumps(Value(std::nan("")), {.allow_nan = false});
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Out of range float values are not JSON compliant");
  }
}

// A dict may keep the order of its keys, found ahead by whoever filled it; the writer takes
// it only while it still is the order of the keys, and writes what sorting would otherwise.
TEST(JsonDumps, AKeptKeyOrderStandsInForTheSortOnlyWhileItHolds) {
  const auto filled = [] {
    Value d = Value::dict();
    for (const char* key : {"x_10", "x_9", "x_1", "x_100"}) d.as_dict().set(Value(key), Value(key[2] == '1' ? 1.5 : 0.0));
    return d;
  };
  struct Case {
    const char* what;
    std::vector<std::uint32_t> order;
    std::function<void(Dict&)> then;
    bool kept_after;
  };
  const std::vector<Case> cases = {
      {"the keys' order", {2, 0, 3, 1}, [](Dict&) {}, true},
      {"a value replaced", {2, 0, 3, 1}, [](Dict& d) { d.set(Value("x_9"), Value(7.0)); }, true},
      {"not the keys' order", {0, 1, 2, 3}, [](Dict&) {}, true},
      {"an order of another size", {2, 0, 3}, [](Dict&) {}, false},
      {"a key added", {2, 0, 3, 1}, [](Dict& d) { d.set(Value("x_0"), Value(0.0)); }, false},
      {"a key erased", {2, 0, 3, 1}, [](Dict& d) { d.erase(Value("x_9")); }, false},
      {"the dict cleared and filled anew", {2, 0, 3, 1},
       [](Dict& d) {
         d.clear();
         for (const char* key : {"x_10", "x_9", "x_1", "x_100"}) d.set(Value(key), Value(0.0));
       },
       false},
  };
  for (const Case& c : cases) {
    Value d = filled();
    d.as_dict().keep_key_order(c.order);
    c.then(d.as_dict());
    EXPECT_EQ(!d.as_dict().entries_in_kept_order().empty(), c.kept_after) << c.what;
    Value expected = filled();
    c.then(expected.as_dict());
    EXPECT_EQ(json_dumps(d, {.indent = 2, .sort_keys = true}), json_dumps(expected, {.indent = 2, .sort_keys = true}))
        << c.what;
    // Written unsorted, the dict keeps the order of its insertions.
    EXPECT_EQ(json_dumps(d), json_dumps(expected)) << c.what;
  }
  Value d = filled();
  d.as_dict().keep_key_order({2, 0, 3, 1});
  EXPECT_TRUE(d.as_dict().copy().as_dict().entries_in_kept_order().empty());
  // Kept by a dict within the record, as a solution's is.
  EXPECT_EQ(json_dumps(Value::dict({{"solution", d}}), {.indent = 2, .sort_keys = true}),
            json_dumps(Value::dict({{"solution", filled()}}), {.indent = 2, .sort_keys = true}));
}

// Entries given one by one are written exactly as the dict holding them would be, under
// every layout, with keys that need escapes or are too long for the one-piece path, values
// of every kind the solution holds, and no entries at all.
TEST(JsonDumps, EntriesGivenInPlaceOfADictAreWrittenAsTheDictWouldBe) {
  const std::vector<std::pair<std::string, Value>> entries = {
      {"a\"quote", Value(1.5)},      {"caf\xc3\xa9", Value()},        {std::string(70, 'k'), Value(-0.0)},
      {"line\nbreak", Value(1e-9)}, {"x_1", Value(std::int64_t{3})}, {"x_10", Value(0.0)}};
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, entries.size()}) {
    Value whole = Value::dict();
    for (std::size_t i = 0; i < count; ++i) whole.as_dict().set(Value(entries[i].first), entries[i].second);
    const Value placeholder = Value::dict();
    const JsonEntries given{placeholder.identity(), count, [&](std::size_t i) { return std::string_view(entries[i].first); },
                            [&](std::size_t i) { return entries[i].second; }};
    for (const JsonOptions& options :
         {JsonOptions{}, JsonOptions{.indent = 2, .sort_keys = true}, JsonOptions{.indent = 0, .ensure_ascii = false}}) {
      EXPECT_EQ(json_dumps(Value::dict({{"status", Value("OPTIMAL")}, {"solution", placeholder}}), options, given),
                json_dumps(Value::dict({{"status", Value("OPTIMAL")}, {"solution", whole}}), options))
          << count << " entries, indent " << options.indent;
    }
  }
}

// A solution of megabytes streamed goes out in pieces that join to the text written whole
// (made on several threads, keys that need escapes among them), also inside a dict whose
// kept order turns out not to be its keys' order after the solution is written (that text
// is taken back, so none of it may have gone out).
TEST(JsonDumps, StreamedEntriesJoinToTheWholeText) {
  std::vector<std::pair<std::string, Value>> entries;
  for (int i = 0; i < 150000; ++i)
    entries.emplace_back((i % 1001 == 0 ? "ship\"p" : "ship_p") + std::to_string(i) + "_m1",
                         i % 7 == 0 ? Value() : i % 5 == 0 ? Value(-0.0) : Value(i % 3 == 0 ? 0.1 * i : 0.0));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Value whole = Value::dict();
  for (const auto& [key, value] : entries) whole.as_dict().set(Value(key), value);
  const Value placeholder = Value::dict();
  const JsonEntries given{placeholder.identity(), entries.size(),
                          [&](std::size_t i) { return std::string_view(entries[i].first); },
                          [&](std::size_t i) { return entries[i].second; }};
  const auto record = [](const Value& solution, bool kept_out_of_order) {
    Value r = Value::dict({{"solution", solution}, {"objective_value", Value(2.5)}});
    if (kept_out_of_order) r.as_dict().keep_key_order({0, 1});
    return r;
  };
  for (const bool kept_out_of_order : {false, true}) {
    for (const JsonOptions& options : {JsonOptions{.indent = 2, .sort_keys = true}, JsonOptions{}}) {
      std::vector<std::string> pieces;
      json_dumps_streamed(record(placeholder, kept_out_of_order), options, given,
                          [&pieces](std::string_view piece) { pieces.emplace_back(piece); });
      std::string joined;
      for (const std::string& piece : pieces) joined += piece;
      EXPECT_EQ(joined, json_dumps(record(whole, kept_out_of_order), options)) << kept_out_of_order;
      EXPECT_GT(pieces.size(), 1u);
    }
  }
  // A value the options refuse, far into the entries, stops the text there with the error
  // the whole text would raise.
  entries[140000].second = Value(std::numeric_limits<double>::infinity());
  std::string given_out;
  EXPECT_THROW(json_dumps_streamed(record(placeholder, false), JsonOptions{.allow_nan = false}, given,
                                   [&given_out](std::string_view piece) { given_out += piece; }),
               ValueError);
  EXPECT_LT(given_out.size(), json_dumps(record(whole, false)).size());
  EXPECT_EQ(given_out.find(entries[140000].first), std::string::npos);
}

TEST(JsonDumps, EscapesTextAsTheHost) {
  struct Row {
    const char* text;
    const char* ascii;      // ensure_ascii, the default
    const char* unescaped;  // ensure_ascii off
  };
  const Row rows[] = {
      {"plain_name_1", R"("plain_name_1")", R"("plain_name_1")"},
      {"a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"\nstart", R"("\nstart")", R"("\nstart")"},
      {"end\t", R"("end\t")", R"("end\t")"},
      {"x\x01y\x1fz", R"("x\u0001y\u001fz")", R"("x\u0001y\u001fz")"},
      {"del\x7f", R"("del\u007f")", "\"del\x7f\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80!", R"("caf\u00e9 \ud83d\ude00!")", "\"caf\xc3\xa9 \xf0\x9f\x98\x80!\""},
      {"", R"("")", R"("")"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(json_dumps(Value(r.text)), r.ascii) << r.text;
    EXPECT_EQ(json_dumps(Value(r.text), {.ensure_ascii = false}), r.unescaped) << r.text;
  }
}

TEST(JsonDumps, RefusesAContainerHoldingItself) {
  Value list = Value::list();
  list.list_items().push_back(list);
  EXPECT_THROW(json_dumps(list), ValueError);
  list.list_items().clear();
  Value shared = Value::list({1});
  EXPECT_EQ(json_dumps(Value::list({shared, shared})), "[[1], [1]]");  // shared, not circular
}

}  // namespace
}  // namespace zolmo::host
