#include "host/value.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <unordered_map>

#include <gtest/gtest.h>

#include "host/errors.h"
#include "host/text.h"

namespace zolmo::host {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

std::vector<std::string> key_reprs(const Dict& d) {
  std::vector<std::string> out;
  for (const Dict::Entry& e : d) out.push_back(repr(e.key) + "=" + repr(e.value));
  return out;
}

TEST(Value, StaysATagAndEightBytes) { EXPECT_LE(sizeof(Value), 16u); }

TEST(Value, EqualityFollowsTheHost) {
  struct Row {
    Value a, b;
    bool equal;
  };
  const Row rows[] = {
      {Value(1), Value(1.0), true},
      {Value(1), Value(true), true},
      {Value(0.0), Value(false), true},
      {Value(-0.0), Value(0.0), true},
      {Value(-0.0), Value(0), true},
      {Value(kNan), Value(kNan), false},
      {Value("1"), Value(1), false},
      {Value(""), Value(), false},
      {Value(), Value(), true},
      {Value(0), Value(), false},
      // 2**53 + 1 is not the double 2**53: the comparison is exact, not through a double.
      {Value(9007199254740993LL), Value(9007199254740992.0), false},
      {Value(9007199254740992LL), Value(9007199254740992.0), true},
      {Value(std::numeric_limits<std::int64_t>::max()), Value(9223372036854775808.0), false},
      {Value::tuple({1, 2}), Value::tuple({1.0, 2.0}), true},
      {Value::tuple({1, 2}), Value::list({1, 2}), false},
      {Value::list({1, "a"}), Value::list({true, "a"}), true},
      {Value::list({1}), Value::list({1, 1}), false},
      {Value::dict({{"a", 1}, {"b", 2}}), Value::dict({{"b", 2.0}, {"a", true}}), true},
      {Value::dict({{"a", 1}}), Value::dict({{"a", 2}}), false},
      {Value::tuple({}), Value::list({}), false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.a == r.b, r.equal) << repr(r.a) << " == " << repr(r.b);
    EXPECT_EQ(r.b == r.a, r.equal) << repr(r.b) << " == " << repr(r.a);
    if (r.equal && r.a.is_hashable()) {
      EXPECT_EQ(r.a.hash(), r.b.hash()) << repr(r.a);
    }
  }
}

TEST(Value, TruthinessFollowsTheHost) {
  struct Row {
    Value v;
    bool truthy;
  };
  const Row rows[] = {
      {Value(), false},          {Value(false), false},        {Value(0), false},
      {Value(0.0), false},       {Value(-0.0), false},         {Value(""), false},
      {Value::tuple({}), false}, {Value::list(), false},       {Value::dict(), false},
      {Value(true), true},       {Value(-1), true},            {Value(kNan), true},
      {Value(1e-300), true},     {Value("false"), true},       {Value(" "), true},
      {Value::tuple({Value()}), true}, {Value::list({0}), true}, {Value::dict({{"", Value()}}), true},
  };
  for (const Row& r : rows) EXPECT_EQ(r.v.truthy(), r.truthy) << repr(r.v);
}

TEST(Value, CopiesShareContainersAndScalarsAreInline) {
  Value list = Value::list({1});
  Value alias = list;
  alias.list_items().push_back(Value(2));
  EXPECT_EQ(repr(list), "[1, 2]");
  EXPECT_TRUE(list.is(alias));
  EXPECT_FALSE(list.is(Value::list({1, 2})));
  EXPECT_EQ(list.identity(), alias.identity());
  EXPECT_EQ(Value(3).identity(), nullptr);

  Value moved = std::move(alias);
  EXPECT_TRUE(alias.is_none());  // NOLINT(bugprone-use-after-move): moved-from is None
  EXPECT_TRUE(moved.is(list));
  const Value& same = moved;
  moved = same;  // self-assignment keeps the object alive
  EXPECT_EQ(repr(moved), "[1, 2]");
}

// A million levels would take far more stack than a thread has if each level were freed
// from inside the one above it; the wide level checks that a queue beyond its inline slots
// is drained too.
TEST(Value, DeepAndWideTreesAreFreedWithoutRecursion) {
  const int depth = 1000000;
  for (Kind kind : {Kind::List, Kind::Tuple, Kind::Dict}) {
    Value chain = Value::list();
    for (int level = 0; level < depth; ++level) {
      if (kind == Kind::List) chain = Value::list({chain, Value(level)});
      if (kind == Kind::Tuple) chain = Value::tuple({Value(level), chain});
      if (kind == Kind::Dict) chain = Value::dict({{Value("next"), chain}});
    }
    Items wide;
    for (int i = 0; i < 1000; ++i) wide.push_back(Value::list({chain, Value::dict({{Value(i), chain}})}));
    Value root = Value::list({Value::tuple(std::move(wide)), chain});
    chain = Value();
    root = Value();
  }
}

TEST(Value, KindMismatchAndLengthErrors) {
  EXPECT_THROW(Value("a").as_int(), TypeError);
  EXPECT_THROW(Value(1.0).as_int(), TypeError);
  EXPECT_EQ(Value(true).as_int(), 1);
  EXPECT_EQ(Value(2).as_number(), 2.0);
  EXPECT_THROW(Value::tuple({}).list_items(), TypeError);
  EXPECT_THROW(Value(1).find("a"), TypeError);
  try {
    (void)Value(5).size();
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "object of type 'int' has no len()");
  }
  EXPECT_EQ(Value("h\u00e9").size(), 2u);
  EXPECT_EQ(Value::dict({{"a", 1}}).size(), 1u);
}

TEST(Value, IterationVisitsWhatAHostForLoopVisits) {
  struct Row {
    Value iterable;
    Items expected;
  };
  const Row rows[] = {
      {Value::list({1, "a"}), {Value(1), Value("a")}},
      {Value::tuple({Value::tuple({1, 2})}), {Value::tuple({1, 2})}},
      {Value::dict({{"k", 1}, {2, "v"}}), {Value("k"), Value(2)}},
      {Value("h\u00e9\U0001F600"), {Value("h"), Value("\u00e9"), Value("\U0001F600")}},
      {Value(""), {}},
  };
  for (const Row& r : rows) {
    const Items got = iteration_items(r.iterable);
    ASSERT_EQ(got.size(), r.expected.size()) << repr(r.iterable);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], r.expected[i]) << repr(r.iterable);
      EXPECT_EQ(got[i].kind(), r.expected[i].kind()) << repr(r.iterable);
    }
  }
  for (const Value& scalar : {Value(), Value(3), Value(2.5), Value(true)}) {
    try {
      (void)iteration_items(scalar);
      FAIL() << repr(scalar);
    } catch (const TypeError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(kind_name(scalar)) + "' object is not iterable");
    }
  }
}

TEST(Value, IterationItemsOfASequenceAreReadInPlace) {
  Value list = Value::list({1, 2});
  Items storage;
  EXPECT_EQ(&iteration_items(list, storage), &list.items());
  EXPECT_TRUE(storage.empty());
  Value dict = Value::dict({{"a", 1}, {"b", 2}});
  EXPECT_EQ(repr(Value::list(iteration_items(dict, storage))), "['a', 'b']");
  EXPECT_EQ(repr(Value::list(iteration_items(Value("xy"), storage))), "['x', 'y']");
  EXPECT_THROW(iteration_items(Value(3), storage), TypeError);
}

TEST(Value, UnhashableKeysRaiseTypeError) {
  struct Row {
    Value key;
    const char* message;
  };
  const Row rows[] = {
      {Value::list({1}), "unhashable type: 'list'"},
      {Value::dict(), "unhashable type: 'dict'"},
      {Value::tuple({1, Value::tuple({Value::list()})}), "unhashable type: 'list'"},
  };
  for (const Row& r : rows) {
    Dict d;
    EXPECT_FALSE(r.key.is_hashable());
    try {
      d.set(r.key, 1);
      FAIL() << repr(r.key);
    } catch (const TypeError& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
    EXPECT_THROW(d.find(r.key), TypeError);
    EXPECT_TRUE(d.empty());
  }
  EXPECT_TRUE(Value::tuple({1, "a", Value::tuple({})}).is_hashable());
}

TEST(Dict, EqualNumbersAreOneKeyAndTheFirstKeyObjectStays) {
  Dict d;
  d.set(1, "a");
  d.set(1.0, "b");
  d.set(true, "c");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(key_reprs(d), std::vector<std::string>{"1='c'"});

  d.set(-0.0, "zero");
  d.set(0, "int zero");
  d.set(Value::tuple({1, 2}), "t");
  d.set(Value::tuple({1.0, 2}), "t2");
  d.set("1", "text");
  EXPECT_EQ(key_reprs(d), (std::vector<std::string>{"1='c'", "-0.0='int zero'", "(1, 2)='t2'", "'1'='text'"}));
  EXPECT_EQ(repr(*d.find(Value::tuple({true, 2.0}))), "'t2'");
}

TEST(Dict, EraseKeepsOrderAndReinsertGoesToTheEnd) {
  for (int n : {4, 40}) {  // scanned and indexed dicts
    Dict d;
    for (int i = 0; i < n; ++i) d.set(i, i * 10);
    EXPECT_TRUE(d.erase(1));
    EXPECT_FALSE(d.erase(1));
    d.set(2, "two");
    d.set(1, "back");
    std::vector<Value> keys = d.keys();
    ASSERT_EQ(keys.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(repr(keys[0]), "0");
    EXPECT_EQ(repr(keys[1]), "2");
    EXPECT_EQ(repr(keys.back()), "1");
    EXPECT_EQ(repr(d.at(2)), "'two'");
    EXPECT_EQ(repr(d.pop(1)), "'back'");
    EXPECT_THROW(d.pop(1), KeyError);
  }
}

TEST(Dict, TextViewLookupFindsTextKeysOnly) {
  for (int n : {3, 100}) {
    Dict d;
    for (int i = 0; i < n; ++i) d.set("k" + std::to_string(i), i);
    d.set(7, "int seven");
    std::string probe = "k2";
    EXPECT_EQ(repr(*d.find(std::string_view(probe))), "2");
    EXPECT_EQ(d.find(std::string_view("7")), nullptr);
    EXPECT_EQ(d.find(std::string_view("k")), nullptr);
    EXPECT_TRUE(d.contains(std::string_view("k0")));
    EXPECT_EQ(hash_text("k2"), Value("k2").hash());
    // The entry found by text is the stored one: its key object is the first one inserted.
    Value stored = d.keys()[2];
    const Dict::Entry* entry = d.find_entry(std::string_view(probe));
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->key.is(stored));
    EXPECT_EQ(&entry->value, d.find(std::string_view(probe)));
    EXPECT_EQ(d.find_entry(std::string_view("7")), nullptr);
  }
  Value record = Value::dict({{"type", "number"}, {"value", 3}});
  EXPECT_EQ(repr(record.get("value")), "3");
  EXPECT_TRUE(record.get("absent").is_none());
  EXPECT_TRUE(record.contains("type"));
  try {
    (void)record.at("missing");
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "'missing'");
    EXPECT_EQ(e.key(), Value("missing"));
  }
}

// A small dict is scanned by each key's length and first byte before its text is compared,
// and short texts are compared a word at a time: a key that differs from another in any one
// byte, or only in length, is found apart from it, at every length around the word sizes.
TEST(Dict, TextKeysThatDifferInOneByteStayApart) {
  for (std::size_t size = 0; size <= 20; ++size) {
    const std::string key(size, 'a');
    Dict d;
    d.set(key, -1);
    if (size > 0) d.set(key.substr(0, size - 1), -2);
    for (std::size_t at = 0; at < size; ++at) {
      std::string other = key;
      other[at] = 'b';
      EXPECT_FALSE(same_text(key, other)) << size << " " << at;
      EXPECT_EQ(d.find(std::string_view(other)), nullptr) << size << " " << at;
      d.set(other, static_cast<std::int64_t>(at));
    }
    const std::string copy = key;  // another buffer
    EXPECT_TRUE(same_text(key, copy));
    EXPECT_EQ(repr(*d.find(std::string_view(copy))), "-1") << size;
    for (std::size_t at = 0; at < size; ++at) {
      std::string other = key;
      other[at] = 'b';
      EXPECT_EQ(repr(*d.find(std::string_view(other))), std::to_string(at)) << size << " " << at;
    }
  }
}

// The index compares 32 bits of the hash before it reads a key: two texts that agree on
// them are still two keys, found, overwritten and erased apart, scanned or indexed.
TEST(Dict, KeysWhoseHashesAgreeStayApart) {
  std::unordered_map<std::size_t, std::string> seen;
  std::string first, second;
  for (int i = 0; second.empty(); ++i) {
    std::string text = "k" + std::to_string(i);
    auto [at, added] = seen.emplace(hash_text(text), text);
    if (!added) first = at->second, second = text;
  }
  for (int others : {0, 100}) {
    Dict d;
    for (int i = 0; i < others; ++i) d.set("other" + std::to_string(i), i);
    d.prefetch(Value(first));
    d.set(Value(first), 1);
    d.set(Value(second), 2);
    d.set(Value(first), 3);
    EXPECT_EQ(d.size(), static_cast<std::size_t>(others) + 2);
    EXPECT_EQ(d.at(Value(first)).as_int(), 3);
    EXPECT_EQ(d.find(std::string_view(second))->as_int(), 2);
    EXPECT_TRUE(d.erase(Value(first)));
    EXPECT_FALSE(d.contains(Value(first)));
    EXPECT_EQ(d.at(Value(second)).as_int(), 2);
  }
}

TEST(Dict, SlotCopyAndClear) {
  Value d = Value::dict();
  Dict& dict = d.as_dict();
  dict.slot("n", 0) = 5;
  dict.slot("n", 99);  // present: the fallback is not used
  EXPECT_EQ(repr(d), "{'n': 5}");
  Value shared = Value::list();
  dict.set("items", shared);
  Value copy = dict.copy();
  copy.as_dict().set("extra", 1);
  copy.as_dict().at("items").list_items().push_back(1);
  EXPECT_EQ(repr(d), "{'n': 5, 'items': [1]}");  // new dict, same value objects
  EXPECT_EQ(repr(copy), "{'n': 5, 'items': [1], 'extra': 1}");
  dict.clear();
  EXPECT_TRUE(dict.empty());
  dict.set("again", 1);
  EXPECT_EQ(repr(d), "{'again': 1}");
  EXPECT_EQ(repr(dict.get("none", "fallback")), "'fallback'");
  EXPECT_THROW(dict.at(Value(1)), KeyError);
}


// A dict made from another's keys holds its own values in the keys' order, finds every key
// (past erased entries too, small and indexed alike) and leaves the pattern as it was.
TEST(Dict, WithValuesTakesTheKeysOfAnotherInTheirOrder) {
  for (const int count : {3, 40}) {
    Value pattern = Value::dict();
    for (int i = 0; i < count; ++i) pattern.as_dict().set(Value("k" + std::to_string(i)), Value(i));
    pattern.as_dict().erase(Value("k1"));
    std::vector<Value> values;
    Value expected = Value::dict();
    for (const Dict::Entry& e : pattern.as_dict()) {
      values.emplace_back(e.value.as_int() * 0.5);
      expected.as_dict().set(e.key, values.back());
    }
    const Value made = pattern.as_dict().with_values(values);
    EXPECT_EQ(repr(made), repr(expected)) << count;
    for (const Dict::Entry& e : expected.as_dict()) EXPECT_EQ(made.as_dict().at(e.key), e.value) << count;
    EXPECT_FALSE(made.as_dict().contains(Value("k1")));
    EXPECT_EQ(pattern.as_dict().at(Value("k2")), Value(2));
    values.pop_back();
    EXPECT_THROW(pattern.as_dict().with_values(values), ValueError);
  }
}
// Copies of a dict share its index until one changes: a key added to or erased from one of
// them, the original too, is found or missed in that one alone.
TEST(Dict, CopiesThatShareAnIndexChangeApart) {
  Value pattern = Value::dict();
  std::set<std::string> pattern_keys;
  for (int i = 0; i < 40; ++i) {
    pattern.as_dict().set(Value("k" + std::to_string(i)), Value(i));
    pattern_keys.insert("k" + std::to_string(i));
  }
  Value copy = pattern.as_dict().copy();
  Value remade = pattern.as_dict().with_values(std::vector<Value>(40, Value(0.5)));
  std::set<std::string> copy_keys = pattern_keys, remade_keys = pattern_keys;
  copy.as_dict().erase(Value("k3"));
  copy_keys.erase("k3");
  remade.as_dict().set(Value("new"), Value(1));
  remade_keys.insert("new");
  pattern.as_dict().erase(Value("k7"));
  pattern.as_dict().set(Value("other"), Value(2));
  pattern_keys.erase("k7");
  pattern_keys.insert("other");
  const std::vector<std::string> probes = {"k3", "k7", "k20", "new", "other"};
  for (const auto& [dict, keys] : {std::pair{&pattern, &pattern_keys}, {&copy, &copy_keys}, {&remade, &remade_keys}}) {
    EXPECT_EQ(dict->as_dict().size(), keys->size());
    for (const std::string& key : *keys) EXPECT_TRUE(dict->as_dict().contains(Value(key))) << key;
    for (const std::string& key : probes)
      EXPECT_EQ(dict->as_dict().contains(Value(key)), keys->contains(key)) << key << " in " << repr(*dict);
  }
}

// Random inserts, overwrites and erases, now and then room reserved ahead, checked against an
// ordered reference, so that the index, its growth, reserving and the compaction of erased
// entries are exercised together.
TEST(Dict, AgreesWithAReferenceUnderRandomEdits) {
  std::mt19937 random(7);
  Dict d;
  std::vector<std::pair<int, int>> reference;  // insertion order
  auto find_ref = [&](int k) {
    return std::find_if(reference.begin(), reference.end(), [k](const auto& p) { return p.first == k; });
  };
  for (int step = 0; step < 20000; ++step) {
    int key = static_cast<int>(random() % 300);
    Value k = (key % 3 == 0) ? Value(static_cast<double>(key)) : Value(key);
    if (step % 211 == 0) d.reserve(d.size() + random() % 40);
    const auto operation = random() % 5;
    if (operation == 4) {
      // A run of keys absent from the dict goes in whole; one that repeats a key, not at all.
      std::vector<Value> run;
      std::vector<int> run_keys;
      for (int k = key, count = static_cast<int>(random() % 12); count > 0; k = (k + 7) % 300, --count)
        if (find_ref(k) == reference.end() && std::find(run_keys.begin(), run_keys.end(), k) == run_keys.end()) {
          run_keys.push_back(k);
          run.push_back(Value(k));
        }
      const bool repeat = !run.empty() && random() % 4 == 0;
      if (repeat) run.push_back(run.front());
      EXPECT_EQ(d.insert_all_absent(run, [&](std::size_t i) { return Value(step + static_cast<int>(i)); }), !repeat);
      if (!repeat)
        for (std::size_t i = 0; i < run_keys.size(); ++i) reference.emplace_back(run_keys[i], step + static_cast<int>(i));
    } else if (operation == 0) {
      bool present = find_ref(key) != reference.end();
      EXPECT_EQ(d.erase(k), present);
      if (present) reference.erase(find_ref(key));
    } else if (operation == 1) {
      // insert keeps the value of a key already there, as set.add keeps the member.
      bool absent = find_ref(key) == reference.end();
      EXPECT_EQ(d.insert(k, step), absent);
      if (absent) reference.emplace_back(key, step);
    } else {
      d.set(k, step);
      if (auto it = find_ref(key); it != reference.end()) {
        it->second = step;
      } else {
        reference.emplace_back(key, step);
      }
    }
  }
  ASSERT_EQ(d.size(), reference.size());
  std::size_t i = 0;
  for (const Dict::Entry& e : d) {
    EXPECT_EQ(e.key, Value(reference[i].first));
    EXPECT_EQ(e.value.as_int(), reference[i].second);
    ++i;
  }
  for (int key = 0; key < 300; ++key) EXPECT_EQ(d.contains(Value(key)), find_ref(key) != reference.end());
}

// A run of new keys is inserted whole or not at all: short runs and long ones (indexed in
// the order of their places), into a dict with a few keys or many, or with many erased,
// whose places the index keeps.
TEST(Dict, InsertAllAbsentTakesARunWholeOrNotAtAll) {
  struct Case {
    const char* label;
    int held;        // keys 0..held-1 in the dict before
    int erased;      // of them, keys 0..erased-1 erased before the run
    int run;         // keys held..held+run-1 in the run
    int repeated;    // -1: none; else the run's last key is this one instead
  };
  const std::vector<Case> cases = {
      {"a few into an empty dict", 0, 0, 5, -1},
      {"a few repeating one held", 3, 0, 4, 1},
      {"a few repeating one of their own", 2, 0, 5, 3},
      {"beside many erased keys", 40, 38, 40, -1},
      {"a long run into a large dict", 100, 0, 20000, -1},
      {"a long run repeating one held", 100, 0, 20000, 7},
      {"a long run repeating its own first", 100, 0, 20000, 100},
  };
  auto key = [](int k) { return Value("k" + std::to_string(k)); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Dict d;
    for (int k = 0; k < c.held; ++k) d.set(key(k), Value(k));
    for (int k = 0; k < c.erased; ++k) d.erase(key(k));
    std::vector<Value> run;
    for (int k = c.held; k < c.held + c.run; ++k) run.push_back(key(k));
    if (c.repeated >= 0) run.back() = key(c.repeated);
    const bool inserted = d.insert_all_absent(run, [&](std::size_t i) { return Value(static_cast<int>(c.held + i)); });
    EXPECT_EQ(inserted, c.repeated < 0);
    const int end = inserted ? c.held + c.run : c.held;
    ASSERT_EQ(d.size(), static_cast<std::size_t>(end - c.erased));
    int k = c.erased;
    for (const Dict::Entry& e : d) {
      EXPECT_EQ(e.key, key(k));
      EXPECT_EQ(e.value, Value(k));
      ++k;
    }
    for (int k = 0; k < c.held + c.run; ++k) EXPECT_EQ(d.contains(key(k)), k >= c.erased && k < end);
    d.set(Value("after"), Value(-1));
    EXPECT_EQ(d.at(Value("after")), Value(-1));
  }
}

TEST(Dict, EqualityByContent) {
  Value a = Value::dict({{"x", 1}, {Value::tuple({1, "a"}), Value::list({2})}});
  Value b = Value::dict({{Value::tuple({1.0, "a"}), Value::list({2.0})}, {"x", true}});
  EXPECT_EQ(a, b);
  b.as_dict().set("y", 0);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zolmo::host
