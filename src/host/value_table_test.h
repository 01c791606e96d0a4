// A table of values that are hard to print, each with an independent spelling in the
// host's own source language, shared by the tests that compare our text forms with the
// host's and the tests that read those forms back.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host/value.h"

namespace zolmo::host::testing {

// Builds the pairs of host value and Python expression that the tests compare. Scalar pairs are
// written out by hand; the container builders then take finished pairs and assemble the value and
// its source text side by side, so the two cannot drift apart. The literal flag travels with them,
// and one non-literal member makes the whole container non-literal. value_table() joins the
// scalars and the containers into one list.
struct Case {
  Value value;
  // An expression to evaluate, not the expected printed form: 0.1 + 0.2 stands for the double that
  // repr() shows as 0.30000000000000004.
  std::string python;     // the same value written as host source, never through repr()
  bool literal = true;    // repr() reads back (inf and nan print as names, not literals)
};

inline Case tuple_case(std::vector<Case> items) {
  Items values;
  std::string python = "(";
  bool literal = true;
  for (const Case& c : items) {
    values.push_back(c.value);
    // The comma after each item, the last one included, keeps a one-item tuple a tuple: 3 gives
    // (3,), where (3) would be a plain int. With no items the loop adds nothing and the text is
    // (), which is valid too.
    python += c.python + ",";
    literal = literal && c.literal;
  }
  return {Value::tuple(std::move(values)), python + ")", literal};
}

inline Case list_case(std::vector<Case> items) {
  Items values;
  std::string python = "[";
  bool literal = true;
  for (const Case& c : items) {
    values.push_back(c.value);
    // A trailing comma is harmless in a list, so [3,] and [] both evaluate without treating the
    // last item apart.
    python += c.python + ",";
    literal = literal && c.literal;
  }
  return {Value::list(std::move(values)), python + "]", literal};
}

inline Case dict_case(std::vector<std::pair<Case, Case>> entries) {
  Value d = Value::dict();
  std::string python = "{";
  bool literal = true;
  for (const auto& [k, v] : entries) {
    // Entries go in one by one in the order given, the order in which the source text lists them,
    // so both sides agree on insertion order.
    d.as_dict().set(k.value, v.value);
    python += k.python + ": " + v.python + ",";
    // A key counts as much as a value: a nan key alone makes the dict non-literal.
    literal = literal && k.literal && v.literal;
  }
  return {d, python + "}", literal};
}

inline std::vector<Case> scalar_cases() {
  constexpr double inf = std::numeric_limits<double>::infinity();
  return {
      {Value(), "None"},
      {Value(true), "True"},
      {Value(false), "False"},
      {Value(0), "0"},
      {Value(-7), "-7"},
      {Value(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(0.1 + 0.2), "0.1 + 0.2"},
      {Value(1.0 / 3.0), "1 / 3"},
      {Value(2.0), "2.0"},
      {Value(100.0), "100.0"},
      {Value(-12.0), "-12.0"},
      {Value(9007199254740991.0), "9007199254740991.0"},
      {Value(9007199254740992.0), "9007199254740992.0"},
      {Value(1e15), "1e15"},
      {Value(1e16), "1e16"},
      {Value(2.5e16), "2.5e16"},
      {Value(1e17), "10.0 ** 17"},
      {Value(1e22), "1e22"},
      {Value(1e-4), "1e-4"},
      {Value(1e-5), "1e-5"},
      {Value(0.000123), "0.000123"},
      {Value(-1.5e-7), "-1.5e-7"},
      {Value(123456789012345680.0), "123456789012345680.0"},
      {Value(5e-324), "5e-324"},
      {Value(1.7976931348623157e308), "1.7976931348623157e308"},
      {Value(-0.0), "-0.0"},
      {Value(inf), "float('inf')", false},
      {Value(-inf), "float('-inf')", false},
      {Value(std::numeric_limits<double>::quiet_NaN()), "float('nan')", false},
      {Value(""), "''"},
      {Value("plain"), "'plain'"},
      {Value("it's"), R"("it's")"},
      {Value(R"(say "hi")"), R"('say "hi"')"},
      {Value(R"(both ' and ")"), R"('both \' and "')"},
      {Value(R"(back\slash)"), R"('back\\slash')"},
      {Value("tab\tline\ncr\r"), R"('tab\tline\ncr\r')"},
      {Value(std::string("nul\x00" "esc\x1b" "del\x7f", 12)), R"('nul\x00esc\x1bdel\x7f')"},
      {Value("bell\a form\f vt\v"), R"('bell\x07 form\x0c vt\x0b')"},
      {Value("caf\u00e9 \u00c5ngstr\u00f6m"), R"('caf\u00e9 \u00c5ngstr\u00f6m')"},
      {Value("\u65e5\u672c\u8a9e"), R"('\u65e5\u672c\u8a9e')"},
      {Value("emoji \U0001F600!"), R"('emoji \U0001F600!')"},
      {Value("line\u2028sep\u2029para"), R"('line\u2028sep\u2029para')"},
      {Value("nbsp\u00a0soft\u00adhyphen"), R"('nbsp\u00a0soft\u00adhyphen')"},
      {Value("\u0301 lone combining"), R"('\u0301 lone combining')"},
      {Value("nel\xc2\x85 bom\ufeff private\ue000 tag\U000E0001"), R"('nel\x85 bom\ufeff private\ue000 tag\U000e0001')"},
      {Value("ideographic\u3000space \u2003em"), R"('ideographic\u3000space \u2003em')"},
      {Value("unassigned\u0378 \U0010FFFF"), R"('unassigned\u0378 \U0010ffff')"},
      {Value("lone \xed\xa0\x80 surrogate"), R"('lone \ud800 surrogate')"},
  };
}

// Every scalar alone, then containers built from them.
inline std::vector<Case> value_table() {
  std::vector<Case> cases = scalar_cases();
  // A second copy, kept apart from the growing result, to be nested whole and picked from by
  // position below.
  std::vector<Case> s = scalar_cases();
  Case one{Value(1), "1"};
  Case two{Value(2), "2"};
  Case a{Value("a"), "'a'"};
  Case b{Value("b"), "'b'"};
  Case half{Value(2.5), "2.5"};
  cases.push_back(tuple_case({}));
  cases.push_back(list_case({}));
  cases.push_back(dict_case({}));
  cases.push_back(tuple_case({{Value(3), "3"}}));
  cases.push_back(tuple_case({a}));
  cases.push_back(list_case({{Value(3), "3"}}));
  cases.push_back(tuple_case({tuple_case({a, one})}));
  cases.push_back(tuple_case({a, one, tuple_case({}), tuple_case({two})}));
  // The scalars include inf and nan, so this list and the tuple after it come out non-literal.
  cases.push_back(list_case(s));
  cases.push_back(tuple_case(s));
  cases.push_back(list_case({list_case({}), dict_case({}), tuple_case({}), list_case({list_case({one})})}));
  cases.push_back(dict_case({{{Value("type"), "'type'"}, {Value("number"), "'number'"}},
                             {{Value("value"), "'value'"}, {Value(3), "3"}}}));
  cases.push_back(dict_case({{tuple_case({one, two}), {Value(5), "5"}}}));
  cases.push_back(dict_case({{one, a}, {b, half}}));
  // The keys are deliberately unsorted: b, B, a, then an accented letter. A form that sorted them
  // instead of keeping insertion order would differ.
  cases.push_back(dict_case({{b, one}, {{Value("B"), "'B'"}, two}, {a, half}, {{Value("\u00e9"), R"('\u00e9')"}, a}}));
  cases.push_back(dict_case({{half, a}, {{Value(7), "7"}, b}, {{Value(-1.5e-7), "-1.5e-7"}, one}}));
  cases.push_back(dict_case({{{Value(), "None"}, one}}));
  // True equals 1 and hashes like it, so it is paired with 0, not 1, and the dict keeps two
  // entries.
  cases.push_back(dict_case({{{Value(true), "True"}, one}, {{Value(0), "0"}, two}}));
  cases.push_back(dict_case({{{Value(std::numeric_limits<double>::quiet_NaN()), "float('nan')", false}, one}}));
  cases.push_back(dict_case({{{Value(-std::numeric_limits<double>::infinity()), "float('-inf')", false}, one}}));
  // Positions count from zero in scalar_cases(): s[3] is 0, s[20] is 1e-5 and s[23] is
  // 123456789012345680.0. A scalar inserted ahead of them shifts which ones are nested here,
  // though value and text still match.
  cases.push_back(dict_case({{{Value("it's \u2028"), R"("it's \u2028")"}, list_case({dict_case({{a, tuple_case({one})}}), s[3]})},
                             {{Value("n"), "'n'"}, dict_case({{b, list_case({half, s[20], s[23]})}})}}));
  // Keys that need escapes, or too long to be written in one piece, beside plain ones.
  const std::string long_key(70, 'k');
  // 0.0 and -0.0 compare equal, so only the printed sign tells these values apart. x_2 comes
  // before x_10, the reverse of their text order.
  cases.push_back(dict_case({{{Value("x_2"), "'x_2'"}, {Value(0.0), "0.0"}},
                             {{Value("q\"t\n\x01"), R"('q"t\n\x01')"}, {Value(-0.0), "-0.0"}},
                             {{Value(long_key), "'" + long_key + "'"}, one},
                             {{Value("x_10"), "'x_10'"}, {Value(0.0), "0.0"}}}));
  return cases;
}

}  // namespace zolmo::host::testing
