#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <type_traits>
#include <string>
#include <vector>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/test_support.h"
#include "host/errors.h"
#include "host/text.h"

namespace zolmo {
namespace {

using host::Items;
using namespace testing;

TEST(IndexText, ReadsLiteralsThenArithmeticThenIntegers) {
  auto gen = generator_of("[]", R"({"n": 2.0, "h": 1.5, "word": "x"})");
  EvalEnv env;
  env.set("i", Value(3));
  env.set("t", Value::tuple({1, 2}));
  EvalEnv negative;
  negative.set("i", Value(-7));
  struct Case {
    Value idx;
    const EvalEnv* env;
    std::string expected;  // repr of the result
  };
  const EvalEnv none;
  const std::vector<Case> cases = {
      {Value(3), &env, "3"},
      {Value::tuple({1, "a"}), &env, "(1, 'a')"},
      {Value("3"), &none, "3"},
      {Value(" 3"), &none, "3"},
      {Value("3.0"), &none, "3.0"},
      {Value("-2.5"), &none, "-2.5"},
      {Value("'a'"), &none, "'a'"},
      {Value("(1, 'a')"), &none, "(1, 'a')"},
      {Value("True"), &none, "True"},
      {Value("None"), &none, "None"},
      {Value("i"), &env, "3"},
      {Value("i+1"), &env, "4"},
      {Value("-i"), &env, "-3"},
      {Value("(i, i*2)"), &env, "(3, 6)"},
      {Value("i, i"), &env, "(3, 3)"},
      {Value("i//2"), &env, "1"},
      {Value("i//2"), &negative, "-4"},
      {Value("n"), &none, "2"},
      {Value("h"), &none, "1.5"},
      {Value("h*2"), &none, "3"},
      {Value("h+1"), &none, "2.5"},
      {Value("i*1.5"), &env, "3"},  // numbers are truncated inside arithmetic: 3 * 1
      {Value("2.5+0"), &none, "2"},
      {Value("True+1"), &none, "2"},
      {Value("0x10 - 1"), &none, "15"},
      {Value("007"), &none, "7"},       // only the integer reading accepts leading zeros
      {Value(" i+1"), &env, "' i+1'"},  // an indented expression does not parse
      {Value("i/2"), &env, "'i/2'"},
      {Value("+i"), &env, "'+i'"},
      {Value("i%2"), &env, "'i%2'"},
      {Value("f(i)"), &env, "'f(i)'"},
      {Value("a[0]"), &env, "'a[0]'"},
      {Value("[i]"), &env, "'[i]'"},
      {Value("i if i else 0"), &env, "'i if i else 0'"},
      {Value("t"), &env, "'t'"},
      {Value("word"), &none, "'word'"},
      {Value("x"), &none, "'x'"},
      {Value("i//0"), &env, "'i//0'"},
      {Value(""), &none, "''"},
      {Value("abc"), &none, "'abc'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(host::repr(c.idx));
    EXPECT_EQ(host::repr(gen->_eval_index(c.idx, *c.env)), c.expected);
  }
}

// Both doors read a bound through the one shared evaluator (its arithmetic is tested beside
// it); they differ in the names they see and, since the dynamic door reads the bounds of
// ranges over iterators, in reading those as whole numbers.
TEST(RangeBounds, StaticAndDynamicDoorsSeeDifferentNamesAndNumbers) {
  auto gen = generator_of(R"([{"type": "range_declaration_inline", "name": "R",
                            "start": {"type": "number", "value": 1}, "end": {"type": "name", "value": "n"}}])",
                          R"({"n": 5, "L": [1, 2]})");
  EvalEnv env;
  env.set("i", Value(3));
  auto num = [](const char* v) { return std::string(R"({"type": "number", "value": )") + v + "}"; };
  auto name = [](const char* v) { return std::string(R"({"type": "name", "value": ")") + v + "\"}"; };
  auto binop = [](const char* op, const std::string& l, const std::string& r) {
    return std::string(R"({"type": "binop", "op": ")") + op + R"(", "left": )" + l + R"(, "right": )" + r + "}";
  };
  struct Case {
    std::string node;
    std::string static_result;  // repr, or the SemanticError message
    std::string dynamic_result;
  };
  const std::vector<Case> cases = {
      {name("n"), "5", "5"},
      {name("L"), "Range bounds must be numbers: 'L' is [1, 2]", "Unsupported range bound expression: L"},
      {name("i"), "Unsupported range bound expression: i", "3"},
      {name("R"), "Unsupported range bound expression: R", "5"},
      // `/` is a float that must be whole in a ground bound, the quotient rounded down in a
      // bound over iterators; a fraction is refused there, cut toward zero here.
      {binop("/", binop("+", name("n"), num("3")), num("2")), "4", "4"},
      {binop("/", num("7"), num("2")), "Range bounds must be integer-valued: 7 / 2 is 3.5", "3"},
      {binop("/", binop("-", num("0"), name("i")), num("2")), "Unsupported range bound expression: i", "-2"},
      {binop("/", num("-7"), num("2")), "Range bounds must be integer-valued: -7 / 2 is -3.5", "-4"},
      {num("2.5"), "Range bounds must be integer-valued: 2.5 is 2.5", "2"},
      {"{\"type\": \"uminus\", \"value\": " + num("2.5") + "}", "Range bounds must be integer-valued: -2.5 is -2.5",
       "-2"},
      {binop("*", name("i"), num("1.5")), "Unsupported range bound expression: i", "3"},
      {binop("/", name("i"), num("0")), "Unsupported range bound expression: i", "Division by zero in i / 0"},
  };
  auto outcome = [&](const std::function<Value()>& evaluate) {
    try {
      return host::repr(evaluate());
    } catch (const SemanticError& e) {
      return e.message().substr(0, e.message().find(" Hint:"));
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    Value node = tree(c.node);
    EXPECT_EQ(outcome([&] { return gen->_eval_bound(node); }), c.static_result);
    EXPECT_EQ(outcome([&] { return gen->_eval_bound_dynamic(node, env); }), c.dynamic_result);
  }
  EXPECT_THROW(gen->_eval_bound_dynamic(tree("[1]"), env), host::TypeError);
}

// A filter keeps or drops its combination only when it gives a truth value; anything else
// is refused rather than read as either.
TEST(FilterDecision, KeepsDropsOrRefuses) {
  auto gen = generator_of("[]", R"({"k": 2})");
  register_column(*gen, "x");
  EvalEnv env;
  env.set("i", Value(3));
  auto holds = [&](const std::string& filter) { return gen->_filter_holds(tree(filter), env); };
  EXPECT_TRUE(holds(R"({"type": "binop", "op": ">", "left": {"type": "name", "value": "i"},
                        "right": {"type": "name", "value": "k"}, "sem_type": "boolean"})"));
  EXPECT_FALSE(holds(R"({"type": "binop", "op": "<", "left": {"type": "string_literal", "value": "b"},
                         "right": {"type": "string_literal", "value": "a"}, "sem_type": "boolean"})"));
  EXPECT_EQ(semantic_message([&] { holds(R"({"type": "string_literal", "value": "a"})"); }),
            "Condition does not evaluate to boolean: \"a\" for {'i': 3} gives 'a'");
  EXPECT_EQ(semantic_message([&] { holds(R"({"type": "name", "value": "x"})"); }),
            "A filter may not reference decision variables: x");
}

const char* kSets = R"([
  {"type": "range_declaration_inline", "name": "R", "start": {"type": "number", "value": 1},
   "end": {"type": "number", "value": 3}},
  {"type": "range_declaration_inline", "name": "RS", "start": {"type": "number", "value": 7},
   "end": {"type": "number", "value": 8}},
  {"type": "typed_set", "name": "RS", "value": ["no"]},
  {"type": "set_declaration", "name": "D", "value": ["inline"]},
  {"type": "set_declaration", "name": "Dv", "value": ["v1", "v2"]},
  {"type": "typed_set", "name": "T", "value": [4, 5]},
  {"type": "typed_set_external", "name": "TE"},
  {"type": "typed_set", "name": "TD", "value": ["unused"]},
  {"type": "set_of_tuples", "name": "P", "tuple_type": "Pair",
   "value": [{"elements": [1, "a"]}, {"elements": [2, "b"]}]},
  {"type": "set_declaration", "name": "Twice", "value": ["first"]},
  {"type": "typed_set", "name": "Twice", "value": ["second"]},
  {"type": "typed_set_external", "name": "E"},
  {"type": "range_declaration_external", "name": "X"}
])";
const char* kSetData = R"({"D": ["data"], "TD": [], "E": {"elements": [3, 1, 2]},
                          "X": {"type": "range_data", "start": 0, "end": 2}})";

Value iterators(const std::vector<std::pair<std::string, std::string>>& specs) {
  Items list;
  for (const auto& [name, range] : specs)
    list.push_back(tree(R"({"iterator": ")" + name + R"(", "range": )" + range + "}"));
  return Value::list(list);
}

std::string named(const char* kind, const char* name) {
  return std::string(R"({"type": ")") + kind + R"(", "name": ")" + name + "\"}";
}

std::string span(const char* start, const char* end) {
  return std::string(R"({"type": "range_specifier", "start": )") + start + R"(, "end": )" + end + "}";
}

std::string combinations_text(const std::vector<std::pair<EvalEnv, Value>>& results) {
  std::string text;
  for (const auto& [env, values] : results) text += host::repr(values);
  return text;
}

TEST(IteratorDomains, ListEachIteratorsValuesInOrder) {
  auto gen = generator_of(kSets, kSetData);
  const std::pair<std::string, const char*> cases[] = {
      {span(R"({"type": "number", "value": -2})", R"({"type": "number", "value": 1})"), "(-2,)(-1,)(0,)(1,)"},
      {span(R"({"type": "number", "value": 1.0})", R"({"type": "number", "value": 3})"), "(1,)(2,)(3,)"},  // a whole float counts
      {span(R"({"type": "number", "value": 3})", R"({"type": "number", "value": 1})"), ""},  // high to low: empty
      {named("named_range", "R"), "(1,)(2,)(3,)"},
      {named("named_set", "RS"), "(7,)(8,)"},        // an inline range of that name comes first
      {named("named_range", "D"), "('data',)"},      // a set reached as a range: the data wins
      {named("named_set", "Dv"), "('v1',)('v2',)"},  // no data: the inline members
      {named("named_set", "T"), "(4,)(5,)"},
      {named("named_set_dimension", "T"), "(4,)(5,)"},
      {named("named_set", "TD"), ""},  // data, even when empty
      {named("named_set", "P"), "((1, 'a'),)((2, 'b'),)"},
      {named("named_set", "Twice"), "('first',)"},   // the first declaration decides
      {named("named_set", "E"), "(3,)(1,)(2,)"},     // a set stored with "elements"
      {named("named_range", "X"), "(0,)(1,)(2,)"},   // an external range, read from its data record
      {named("named_set", "X"), "(0,)(1,)(2,)"},
  };
  for (const auto& [range, expected] : cases) {
    SCOPED_TRACE(range);
    EXPECT_EQ(combinations_text(gen->_iterate_iterators_dynamic(iterators({{"v", range}}), EvalEnv())), expected);
  }
}

TEST(IteratorDomains, RefuseUnknownNamesAndRangeKinds) {
  auto gen = generator_of(kSets, kSetData);
  const auto domain = [&](const std::string& range) { gen->_iterate_iterators_dynamic(iterators({{"v", range}}), EvalEnv()); };
  EXPECT_EQ(semantic_message([&] { domain(named("named_set", "Nowhere")); }), "Not found: range or set 'Nowhere'");
  EXPECT_EQ(semantic_message([&] { domain(named("named_range", "Nowhere")); }), "Not found: range or set 'Nowhere'");
  EXPECT_EQ(semantic_message([&] { domain(named("weird", "T")); }), "Unsupported iterator range type type: weird");
  EXPECT_THROW(gen->_iterate_iterators_dynamic(tree("{}"), EvalEnv()), host::TypeError);
  // An empty first domain ends the walk before a later range kind is looked at.
  EXPECT_TRUE(gen->_iterate_iterators_dynamic(
                     iterators({{"a", span(R"({"type": "number", "value": 3})", R"({"type": "number", "value": 1})")},
                                {"b", named("weird", "T")}}),
                     EvalEnv())
                  .empty());
}

TEST(DependentEnumeration, RecomputesLaterDomainsForEveryPrefix) {
  auto gen = generator_of(kSets, kSetData);
  EvalEnv outer;
  outer.set("n", Value(3));
  auto results = gen->_iterate_iterators_dynamic(
      iterators({{"i", span(R"({"type": "number", "value": 1})", R"({"type": "name", "value": "n"})")},
                 {"j", span(R"({"type": "name", "value": "i"})", R"({"type": "name", "value": "n"})")}}),
      outer);
  EXPECT_EQ(combinations_text(results), "(1, 1)(1, 2)(1, 3)(2, 2)(2, 3)(3, 3)");
  EXPECT_EQ(host::repr(results[4].first.to_value()), "{'n': 3, 'i': 2, 'j': 3}");
  // Every entry has an environment of its own.
  results[0].first.set("n", Value(99));
  EXPECT_EQ(host::repr(results[1].first.to_value()), "{'n': 3, 'i': 1, 'j': 2}");
  EXPECT_EQ(host::repr(outer.to_value()), "{'n': 3}");

  auto single = gen->_iterate_iterators_dynamic(Value::list(), outer);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(host::repr(single[0].second), "()");
}

TEST(DependentEnumeration, AnIteratorNamedLikeAnOuterBindingPutsItBack) {
  auto gen = generator_of(kSets, kSetData);
  EvalEnv outer;
  outer.set("k", Value(2));
  // j's domain reads the outer k for every value of i, also after the iterator k has run
  // through its values under the same name.
  auto results = gen->_iterate_iterators_dynamic(
      iterators({{"i", span(R"({"type": "number", "value": 1})", R"({"type": "number", "value": 2})")},
                 {"j", span(R"({"type": "number", "value": 1})", R"({"type": "name", "value": "k"})")},
                 {"k", span(R"({"type": "number", "value": 7})", R"({"type": "number", "value": 7})")}}),
      outer);
  EXPECT_EQ(combinations_text(results), "(1, 1, 7)(1, 2, 7)(2, 1, 7)(2, 2, 7)");
  EXPECT_EQ(host::repr(results[3].first.to_value()), "{'k': 7, 'i': 2, 'j': 2}");
}

std::string int_span(std::int64_t start, std::int64_t end) {
  const std::string number = R"({"type": "number", "value": )";
  return span((number + std::to_string(start) + "}").c_str(), (number + std::to_string(end) + "}").c_str());
}

// Ranges at either end of the 64-bit integers are counted and walked without overflow.
TEST(RangeGuard, RangesAtTheEndsOf64BitsEndWhereTheyShould) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  auto gen = generator_of("[]", "{}");
  EXPECT_EQ(host::repr(Value::list(gen->_int_range(kMax - 1, kMax))), "[9223372036854775806, 9223372036854775807]");
  EXPECT_EQ(host::repr(Value::list(gen->_int_range(kMin, kMin + 1))), "[-9223372036854775808, -9223372036854775807]");
  EXPECT_TRUE(gen->_int_range(kMax, kMin).empty());
  EXPECT_EQ(combinations_text(gen->_iterate_iterators_dynamic(iterators({{"i", int_span(kMax - 1, kMax)}}), EvalEnv())),
            "(9223372036854775806,)(9223372036854775807,)");
}

// Past the size limit the build stops, before a huge range is made and while loops run,
// naming what it was building; the error passes the build's guards for ordinary errors.
TEST(RangeGuard, TheSizeLimitStopsHugeRangesAndLongLoops) {
  auto gen = generator_of("[]", "{}");
  gen->size_limit = 100;
  gen->building = Value::dict({{"type", "constraint"}, {"lineno", 7}});
  try {
    gen->_int_range(1, std::numeric_limits<std::int64_t>::max());
    ADD_FAILURE() << "a range of 2^63 - 1 members was made";
  } catch (const SizeLimitExceeded& e) {
    EXPECT_EQ(e.limit(), 100u);
    EXPECT_EQ(host::repr(e.building()), "{'type': 'constraint', 'lineno': 7}");
  }
  EXPECT_EQ(gen->_int_range(1, 100).size(), 100u);
  // Each level's values count: 10 + 10 x 30 are within four passes of the limit, 30 + 30 x 30
  // are not.
  EXPECT_NO_THROW(gen->_iterate_iterators_dynamic(iterators({{"i", int_span(1, 10)}, {"j", int_span(1, 30)}}),
                                                  EvalEnv()));
  auto fresh = generator_of("[]", "{}");
  fresh->size_limit = 100;
  EXPECT_THROW(fresh->_iterate_iterators_dynamic(iterators({{"i", int_span(1, 30)}, {"j", int_span(1, 30)}}),
                                                 EvalEnv()),
               SizeLimitExceeded);
  static_assert(!std::is_base_of_v<host::Exception, SizeLimitExceeded>);
}

// A cancelled compile stops at the next loop iteration, also in the middle of one loop's
// values; one not cancelled runs its loops to the end.
TEST(RangeGuard, ACancelledBuildStopsWhileItsLoopsRun) {
  std::stop_source cancel;
  auto gen = generator_of("[]", "{}");
  gen->stop = cancel.get_token();
  const Value loops = iterators({{"i", int_span(1, 100)}, {"j", int_span(1, 100)}});
  std::size_t visited = 0;
  gen->_for_each_iteration(loops, EvalEnv(), [&](const EvalEnv&, const host::Items&) { ++visited; });
  EXPECT_EQ(visited, 10000u);
  visited = 0;
  try {
    gen->_for_each_iteration(loops, EvalEnv(), [&](const EvalEnv&, const host::Items&) {
      if (++visited == 10) cancel.request_stop();
    });
    ADD_FAILURE() << "the loops ran to their end";
  } catch (const host::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "the compile was cancelled");
  }
  EXPECT_EQ(visited, 10u);
}

TEST(EvaluatorDoors, ShareOneEvaluator) {
  auto gen = generator_of("[]");
  EXPECT_EQ(gen->_expr_evaluator, nullptr);
  gen->_eval_expr(tree(R"({"type": "number", "value": 2})"));
  const ExpressionEvaluator* first = gen->_expr_evaluator.get();
  ASSERT_NE(first, nullptr);
  gen->_eval_index_expr(tree(R"({"type": "number_literal_index", "value": 1})"), EvalEnv());
  EXPECT_EQ(gen->_expr_evaluator.get(), first);
}

}  // namespace
}  // namespace zolmo
