/*
 * Checks how SciPyCSCCodeGenerator turns a name with optional indices into a matrix column or a
 * data value, and how the column names themselves are formed. Most tests build a generator from
 * JSON declarations and data, register columns by hand, then compare the answer of a look-up with
 * one written out in the test. An iterator bound in EvalEnv answers for a name used without
 * indices, and a column wins over data of the same name. Set-up order matters: registration order
 * fixes a column's position and decides which of two matches wins. Tuple and integer keys are put
 * into data_dict after the generator is built, since JSON objects hold text keys only.
 */
#include <gtest/gtest.h>

#include <memory>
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

// A generator over a model's declarations and data, with columns registered as the
// variable builder registers them.
void add_columns(SciPyCSCCodeGenerator& gen, const std::vector<std::string>& names) {
  // Registration follows the order of the list, and later tests count on it: the eighth column
  // registered has position 7, and the earlier of two matching columns is the one found.
  for (const std::string& name : names) testing::register_column(gen, name);
}

// The model and data every look-up below reads.
const char* kDeclarations = R"([
  {"type": "dvar_indexed", "name": "x", "var_type": "float",
   "dimensions": [{"type": "range_index", "start": {"type": "number", "value": 1},
                   "end": {"type": "number", "value": 3}}]},
  {"type": "range_declaration_inline", "name": "R", "start": {"type": "number", "value": 5},
   "end": {"type": "number", "value": 7}},
  {"type": "parameter_external_indexed", "name": "c",
   "dimensions": [{"type": "range_index", "start": {"type": "number", "value": 1},
                   "end": {"type": "number", "value": 3}}]},
  {"type": "parameter_external_indexed", "name": "c0",
   "dimensions": [{"type": "range_index", "start": {"type": "number", "value": 0},
                   "end": {"type": "number", "value": 2}}]},
  {"type": "parameter_external_indexed", "name": "cR",
   "dimensions": [{"type": "named_range_dimension", "name": "R"}]},
  {"type": "range_declaration_external", "name": "E"},
  {"type": "parameter_external_indexed", "name": "cE",
   "dimensions": [{"type": "named_range_dimension", "name": "E"}]},
  {"type": "parameter_inline_indexed", "name": "a", "value": [[1, 2], [3, 4]]},
  {"type": "parameter_inline_indexed", "name": "m", "value": {"p": 7.5}},
  {"type": "parameter_inline", "name": "n", "value": 5}
])";

// The data is shaped to go with the declarations: E takes its bounds 0..2 from its record here,
// while R is declared as 5..7. The names s, city, flag, grid, w, kv and pairs have no declaration,
// so they show how data is read without declared dimensions.
const char* kData = R"({
  "s": 3, "city": "Rome", "flag": true,
  "c": [10, 20, 30], "c0": [10, 20, 30], "cR": [10, 20, 30], "cE": [10, 20, 30],
  "E": {"type": "range_data", "start": 0, "end": 2},
  "grid": [[1, 2], [3, 4]],
  "w": 1.5, "w__map": 2.5,
  "kv": [[1, 2], 5, [1, 3], 7], "pairs": [[[1, 2], 5], [[1, 3], 7]]
})";

// One row of a look-up table. The label goes into the failure trace, so a failing row can be told
// from its neighbours.
struct Lookup {
  const char* label;
  std::string name;
  // No value stands for a reference without indices and becomes a null pointer in the call, which
  // is not the same as an empty index list.
  std::optional<Items> indices;
  bool is_column;
  // Compared through its printed form, so the number type counts: numeric data is expected as a
  // float such as 20.0, while an iterator keeps its integer 7.
  Value value;
};

TEST(ResolutionChain, LooksUpIteratorsColumnsDataAndInlineParameters) {
  auto gen = generator_of(kDeclarations, kData);
  // The name s is registered here although the data holds s = 3, which sets up the clash that the
  // column must win.
  add_columns(*gen, {"x_1", "x_2", "x_3", "s"});
  // Tuple keys cannot be written in the JSON text, so this map is built in place. It mixes a
  // numeric and a text value to show that text comes back unchanged while 5 is read as 5.0.
  gen->data_dict.as_dict().set(Value("tm"), [] {
    Value m = Value::dict();
    m.as_dict().set(Value::tuple({1, 2}), Value(5));
    m.as_dict().set(Value::tuple({"a", 1}), Value("t"));
    return m;
  }());
  // Both levels need integer keys. Written as JSON they would be the texts "1" and "2".
  Value inner = Value::dict();
  inner.as_dict().set(Value(2), Value(9));
  Value outer = Value::dict();
  outer.as_dict().set(Value(1), inner);
  gen->data_dict.as_dict().set(Value("nested"), outer);
  EvalEnv env;
  env.set("i", Value(7));

  // A list is read at the index minus the start of its range: c[2] over 1..3 reads offset 1,
  // giving 20; c0[2] over 0..2 reads offset 2, giving 30; cR[6] over 5..7 reads offset 1, giving
  // 20. Lists without declared dimensions count from 1, so grid[2] is the second row [3, 4] and
  // grid[2][1] is 3.
  const std::vector<Lookup> cases = {
      {"iterator without indices", "i", std::nullopt, false, Value(7)},
      {"column by normalised float index", "x", Items{Value(2.0)}, true, Value("x_2")},
      {"column by a truth value", "x", Items{Value(true)}, true, Value("x_1")},
      {"a column shadows data of the same name", "s", std::nullopt, true, Value("s")},
      {"data text", "city", std::nullopt, false, Value("Rome")},
      {"data truth value stays a truth value", "flag", std::nullopt, false, Value(true)},
      {"list over 1..3", "c", Items{Value(2)}, false, Value(20.0)},
      {"list over 0..2", "c0", Items{Value(2)}, false, Value(30.0)},
      {"list over the named range 5..7", "cR", Items{Value(6)}, false, Value(20.0)},
      {"list over an external range 0..2", "cE", Items{Value(0)}, false, Value(10.0)},
      {"index text read as a literal", "c", Items{Value("3")}, false, Value(30.0)},
      {"nested list, fewer indices than levels", "grid", Items{Value(2)}, false, tree("[3, 4]")},
      {"nested list, one index per level", "grid", Items{Value(2), Value(1)}, false, Value(3.0)},
      {"nested map", "nested", Items{Value(1), Value(2)}, false, Value(9.0)},
      {"tuple key from the index list", "tm", Items{Value(1), Value(2)}, false, Value(5.0)},
      {"tuple key given as one tuple", "tm", Items{Value::tuple({"a", 1})}, false, Value("t")},
      {"__map entry wins over the plain one", "w", std::nullopt, false, Value(2.5)},
      {"alternating key/value list", "kv", Items{Value(1), Value(3)}, false, Value(7.0)},
      {"list of key/value pairs", "pairs", Items{Value(1), Value(2)}, false, Value(5.0)},
      {"inline array, positions from 1", "a", Items{Value(2), Value(1)}, false, Value(3.0)},
      {"inline map by key", "m", Items{Value("p")}, false, Value(7.5)},
      {"scalar inline parameter (copied into the data)", "n", std::nullopt, false, Value(5.0)},
      {"scalar inline parameter with indices", "n", Items{Value(1)}, false, Value(5.0)},
  };
  for (const Lookup& c : cases) {
    SCOPED_TRACE(c.label);
    // The pointer refers into the row itself, which outlives the call because the table lives
    // until the end of the test.
    const Items* indices = c.indices ? &*c.indices : nullptr;
    LookupResult r = gen->_lookup_var_or_param(c.name, indices, env);
    EXPECT_EQ(r.is_column, c.is_column);
    // Printed forms keep 20 apart from 20.0 and the text 'x_2' apart from a bare name, which a
    // looser numeric comparison could let through.
    EXPECT_EQ(host::repr(r.value), host::repr(c.value));
    EXPECT_FALSE(r.missing);
  }
  // A key/value list read with indices is replaced by the map it stands for.
  EXPECT_EQ(host::repr(gen->data_dict.at("kv")), "{(1, 2): 5, (1, 3): 7}");
}

// The same name x is both an iterator bound to 3 and a variable with the column x_1. A null index
// pointer gives the iterator's value; with the index 1 the binding is passed over and the column
// is found.
TEST(ResolutionChain, IteratorOnlyShadowsNamesUsedWithoutIndices) {
  auto gen = generator_of(kDeclarations, kData);
  add_columns(*gen, {"x_1"});
  EvalEnv env;
  env.set("x", Value(3));
  EXPECT_EQ(host::repr(gen->_lookup_var_or_param("x", nullptr, env).value), "3");
  Items one{Value(1)};
  EXPECT_EQ(host::repr(gen->_lookup_var_or_param("x", &one, env).value), "'x_1'");
}

TEST(ResolutionChain, ReportsNamesThatNothingDefines) {
  auto gen = generator_of(kDeclarations, kData);
  // A null index pointer is printed as None in the message, while a real list is printed with its
  // members quoted as needed, as in [1, 'a'] below.
  EXPECT_EQ(semantic_message([&] { gen->_lookup_var_or_param("zz"); }),
            "Parameter or variable 'zz' with indices None not found in environment.");
  Items indices{Value(1), Value("a")};
  EXPECT_EQ(semantic_message([&] { gen->_lookup_var_or_param("cost", &indices); }),
            "Parameter or variable 'cost' with indices [1, 'a'] not found in environment.");
  // Asked for zero instead, missing data reads as 0.0.
  LookupResult zero = gen->_lookup_var_or_param("cost", &indices, EvalEnv(), true);
  // The zero has to come back as plain data, so that a caller does not take it for a column.
  EXPECT_FALSE(zero.is_column);
  EXPECT_EQ(host::repr(zero.value), "0.0");
}

// Data is read one declared dimension after the other: a list along a set by the member's
// position in the set's order (whatever the members' kind), along a range from its start; a
// map by key, a tuple key covering as many indices as it holds.
TEST(ResolutionChain, DataIsReadAlongItsDeclaredDimensions) {
  // These helpers assemble declaration text, so that the set or range behind every dimension can
  // be read off the calls below.
  auto set_dim = [](const char* set) { return std::string(R"({"type": "named_set_dimension", "name": ")") + set + "\"}"; };
  const std::string range_dim =
      R"({"type": "named_range_dimension", "name": "T", "start": {"type": "number", "value": 0},
          "end": {"type": "number", "value": 1}})";
  auto param = [](const char* name, const std::vector<std::string>& dims) {
    std::string text = std::string(R"({"type": "parameter_external_explicit_indexed", "name": ")") + name +
                       R"(", "dimensions": [)";
    // The separator goes in front of each dimension but the first, which keeps the JSON array
    // valid without a trailing comma.
    for (std::size_t i = 0; i < dims.size(); ++i) text += (i ? ", " : "") + dims[i];
    return text + "]}";
  };
  // The sets are chosen so that position and value differ: K holds 2, 3, 4 at positions 0, 1, 2,
  // and S lists k before b, against alphabetical order. The entry k = 9 shares its name with a
  // member of S, to check that the index "k" is not swapped for 9.
  auto gen = generator_of(
      "[" + std::string(R"({"type": "range_declaration_inline", "name": "T", "start": {"type": "number", "value": 0},
                         "end": {"type": "number", "value": 1}},)") +
          R"({"type": "typed_set_external", "name": "K"}, {"type": "typed_set_external", "name": "S"},
             {"type": "set_of_tuples_external", "name": "P", "tuple_type": "Pair"},)" +
          param("w", {set_dim("K")}) + ", " + param("q", {range_dim, set_dim("S")}) + ", " +
          param("m", {set_dim("S"), set_dim("K")}) + ", " + param("d", {set_dim("P"), set_dim("S"), range_dim}) +
          ", " + param("v", {set_dim("S")}) + "]",
      R"({"K": [2, 3, 4], "S": ["k", "b"], "P": [["a", "b"], ["b", "a"]], "k": 9,
          "w": [1, 2, 3],
          "q": {"0": [1, 2], "1": [3, 4]},
          "m": {"b": {"3": 7}, "k": [5, 6, 8]},
          "v": [10, 20]})");
  // Integer keys of a map (JSON has text keys only).
  Value q = Value::dict();
  // Replaces the text-keyed q of the JSON, so that the rows are found by the integers 0 and 1 of
  // the range T.
  q.as_dict().set(Value(0), tree("[1, 2]"));
  q.as_dict().set(Value(1), tree("[3, 4]"));
  gen->data_dict.as_dict().set(Value("q"), q);
  Value m_b = Value::dict();
  m_b.as_dict().set(Value(3), Value(7));
  // Only row b is replaced. Row k stays the list [5, 6, 8], so m has one row read by key and one
  // read by position.
  gen->data_dict.as_dict().at(Value("m")).as_dict().set(Value("b"), m_b);
  Value d = Value::dict();
  // The outer key joins a member of P, itself a tuple, with a member of S. The remaining dimension
  // T is the list stored under that key.
  d.as_dict().set(Value::tuple({Value::tuple({"a", "b"}), "k"}), tree("[11, 12]"));
  d.as_dict().set(Value::tuple({Value::tuple({"b", "a"}), "b"}), tree("[13, 14]"));
  gen->data_dict.as_dict().set(Value("d"), d);
  // Traced through the data: w[4] is position 2 in K, giving 3. q[1, k] takes the row [3, 4] and
  // position 0 in S, giving 3. m[k, 3] takes [5, 6, 8] and position 1 in K, giving 6. d[(b, a), b,
  // 1] uses two indices for the key, then reads offset 1 of [13, 14], giving 14. v[k] is position
  // 0, giving 10.
  const std::vector<Lookup> cases = {
      {"list along an integer set: positions in its order", "w", Items{Value(4)}, false, Value(3.0)},
      {"map of rows keyed by integers from 0", "q", Items{Value(1), Value("k")}, false, Value(3.0)},
      {"a row's member by its position in the set", "q", Items{Value(0), Value("b")}, false, Value(2.0)},
      {"nested map by key", "m", Items{Value("b"), Value(3)}, false, Value(7.0)},
      {"a row of a map along an integer set", "m", Items{Value("k"), Value(3)}, false, Value(6.0)},
      {"a tuple key covering the first two indices", "d", Items{Value::tuple({"b", "a"}), Value("b"), Value(1)}, false,
       Value(14.0)},
      {"a member named like a parameter is the member", "v", Items{Value("k")}, false, Value(10.0)},
  };
  for (const Lookup& c : cases) {
    SCOPED_TRACE(c.label);
    // Every row of this table must carry indices, because the optional is dereferenced without a
    // test. No iterator bindings are passed either.
    LookupResult r = gen->_lookup_var_or_param(c.name, &*c.indices);
    EXPECT_EQ(host::repr(r.value), host::repr(c.value));
  }
  // A member of another set has no position, even where the list is long enough.
  Items outsider{Value(1)};
  // Here 1 is not a member of K, which starts at 2. Read as a plain position it would have found
  // an element of w.
  EXPECT_THROW(gen->_lookup_var_or_param("w", &outsider), SemanticError);
}

// The list c has three elements over 1..3, so the indices 0, 4 and -1 give the offsets -1, 3 and
// -2, all outside 0..2. For a parameter this is reported as a missing name rather than as a breach
// of the declared domain.
TEST(ResolutionChain, ListPositionsOutsideTheDataAreNotFound) {
  auto gen = generator_of(kDeclarations, kData);
  // Index 0 over 1..3 would read the last element if offsets wrapped around.
  for (int index : {0, 4, -1}) {
    SCOPED_TRACE(index);
    Items indices{Value(index)};
    EXPECT_EQ(semantic_message([&] { gen->_lookup_var_or_param("c", &indices); }),
              "Parameter or variable 'c' with indices [" + std::to_string(index) + "] not found in environment.");
  }
  Items fractional{Value(2.5)};
  // An index between two positions is an error. It is neither rounded nor cut down to 2.
  EXPECT_THROW(gen->_lookup_var_or_param("c", &fractional), SemanticError);
  // Inline arrays: position 0 is outside 1..len as well.
  Items zero{Value(0), Value(1)};
  EXPECT_THROW(gen->_lookup_var_or_param("a", &zero), SemanticError);
  // An inline array over 0..2 ends at 2: index 3 reads nothing, not the last value.
  auto zero_based = generator_of(R"([{"type": "parameter_inline_indexed", "name": "p", "value": [3, 4, 5],
      "dimensions": [{"type": "range_index", "start": {"type": "number", "value": 0},
                      "end": {"type": "number", "value": 2}}]}])");
  // With the range starting at 0, index 2 is offset 2 and reads 5, the last element. Index 3 would
  // be the fourth of three.
  Items two{Value(2)}, three{Value(3)};
  EXPECT_EQ(host::repr(zero_based->_lookup_var_or_param("p", &two).value), "5.0");
  EXPECT_THROW(zero_based->_lookup_var_or_param("p", &three), SemanticError);
}

// For decision variables an index outside the declared dimensions gets a message of its own, which
// lists every dimension that fails. This separates a wrong index from a name that nothing defines.
TEST(ResolutionChain, IndicesOutsideTheDeclaredDomainAreFaults) {
  auto gen = generator_of(R"([
    {"type": "dvar_indexed", "name": "x", "dimensions": [
      {"type": "range_index", "start": {"type": "number", "value": 1}, "end": {"type": "number", "value": 3}}]},
    {"type": "dvar_indexed", "name": "g", "dimensions": [
      {"type": "range_index", "start": {"type": "number", "value": 1}, "end": {"type": "number", "value": 3}},
      {"type": "range_index", "start": {"type": "number", "value": 1}, "end": {"type": "number", "value": 3}}]},
    {"type": "dvar_indexed", "name": "y", "dimensions": [{"type": "named_set_dimension", "name": "S"}]},
    {"type": "dvar_indexed", "name": "r", "dimensions": [{"type": "named_range_dimension", "name": "E"}]},
    {"type": "range_declaration_external", "name": "E"}
  ])",
                          R"({"S": ["a", "b"], "E": {"type": "range_data", "start": 0, "end": 1}})");
  // Each variable gets a single column, so x[2] lies inside 1..3 but has no column. The last check
  // of this test relies on that.
  add_columns(*gen, {"x_1", "g_1_1", "y_a", "r_0"});
  struct Case {
    std::string name;
    Items indices;
    std::string message;
  };
  // The index list prints texts with quotes, but the reason in parentheses prints them bare: ['a']
  // against "a not in [1..3]". For g both indices fail, and the reasons follow in dimension order,
  // joined by a semicolon. A range is shown by its bounds, a set by its name.
  const std::vector<Case> cases = {
      {"x", {Value(5)}, "Index [5] for 'x' is out of declared domain (5 not in [1..3])"},
      {"x", {Value("a")}, "Index ['a'] for 'x' is out of declared domain (a not in [1..3])"},
      {"g", {Value(0), Value(4)}, "Index [0, 4] for 'g' is out of declared domain (0 not in [1..3]; 4 not in [1..3])"},
      {"y", {Value("c")}, "Index ['c'] for 'y' is out of declared domain (c not in S)"},
      // An external range is checked against the bounds its data record gives.
      {"r", {Value(2)}, "Index [2] for 'r' is out of declared domain (2 not in [0..1])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(semantic_message([&] { gen->_lookup_var_or_param(c.name, &c.indices); }), c.message);
  }
  // A reference inside the domain that has no column is simply not a column.
  Items inside{Value(2)};
  // _resolve_variable answers with an empty optional here instead of throwing, which leaves the
  // caller free to look elsewhere.
  EXPECT_FALSE(gen->_resolve_variable("x", &inside).has_value());
}

// The resolver is a callable held by the generator, and a look-up must call whatever is installed
// at that moment. The replacement forces the last argument to true, so a missing entry reads as
// zero.
TEST(ResolutionChain, EveryLookupGoesThroughTheReplaceableResolver) {
  auto gen = generator_of(kDeclarations, kData);
  // The copy must be taken before the member is overwritten. The replacement calls it, and calling
  // the member instead would recurse without end.
  ParamResolver saved = gen->_resolve_param_value;
  gen->_resolve_param_value = [&](const std::string& name, const Items* indices, const EvalEnv& env, bool) {
    return saved(name, indices, env, true);
  };
  // Index 9 is outside 1..3, so the data has no entry and the outcome depends on the installed
  // resolver alone: 0.0 with the replacement, an exception once the saved one is back.
  Items indices{Value(9)};
  EXPECT_EQ(host::repr(gen->_lookup_var_or_param("c", &indices).value), "0.0");
  gen->_resolve_param_value = saved;
  EXPECT_THROW(gen->_lookup_var_or_param("c", &indices), SemanticError);
}

// A column of a block over two sets is found by its members in any order of visits: the
// set's own member objects stepped through forward, backward or at random, equal texts that
// are other objects, and texts that are no member.
TEST(ColumnBlocks, FindTheColumnOfMembersVisitedInAnyOrder) {
  auto gen = generator_of(R"([{"type": "dvar_indexed", "name": "x", "var_type": "float", "dimensions": [
      {"type": "named_set_dimension", "name": "S"}, {"type": "named_set_dimension", "name": "T"}]}])",
                          R"({"S": ["a", "b", "c", "d"], "T": ["u", "v", "w"]})");
  // Here the columns come from the generator's own variable building, not from add_columns: 4
  // members of S times 3 of T make 12 columns, named like x_a_u.
  gen->_build_variables();
  // References, not copies: the visits below must pass the very member objects that the data
  // holds.
  const Items& s = gen->data_dict.at("S").items();
  const Items& t = gen->data_dict.at("T").items();
  // A null result means that no column fits. It is turned into a text that no column bears, so
  // hits and misses are compared the same way.
  auto column_of = [&](const Value& first, const Value& second) {
    const Items indices = {first, second};
    const Value* column = gen->_block_column("x", indices);
    return column ? column->as_str() : std::string("(none)");
  };
  std::vector<std::pair<std::size_t, std::size_t>> visits;
  for (std::size_t i = 0; i < s.size(); ++i)
    for (std::size_t j = 0; j < t.size(); ++j) visits.emplace_back(i, j);
  // Appends the 12 forward visits again in reverse. The start of k is fixed before the first
  // append, so the loop reads the original entries only, and the condition lowers k before use,
  // which covers entry 0 without an unsigned wrap.
  for (std::size_t k = visits.size(); k-- > 0;) visits.push_back(visits[k]);
  // The steps 7 and 5 share no factor with the sizes 4 and 3, so the visits jump about, (0, 0),
  // (3, 2), (2, 1), (1, 0), and reach all 12 pairs within 12 steps.
  for (std::size_t k = 0; k < 40; ++k) visits.emplace_back((k * 7) % s.size(), (k * 5) % t.size());
  for (const auto& [i, j] : visits) {
    const std::string expected = "x_" + s[i].as_str() + "_" + t[j].as_str();
    EXPECT_EQ(column_of(s[i], t[j]), expected);
    // A fresh object with the same text must find the same column, so a match may not hinge on
    // object identity.
    EXPECT_EQ(column_of(Value(s[i].as_str()), t[j]), expected);
  }
  EXPECT_EQ(column_of(Value("z"), t[0]), "(none)");
  // "a" is a member of S but not of T, so each index has to be checked against the set of its own
  // place.
  EXPECT_EQ(column_of(s[0], Value("a")), "(none)");
  // After two misses, a valid pair must still be found.
  EXPECT_EQ(column_of(s[3], t[2]), "x_d_w");
}

TEST(ColumnsIgnoringParentheses, FindsTheFirstRegisteredMatchAsColumnsGrow) {
  auto gen = generator_of("[]");
  add_columns(*gen, {"y_1", "x_(1, 2)"});
  Items text_index{Value("1, 2")};
  Items other{Value("3, 4")};
  // The candidate x_1, 2 matches x_(1, 2) once parentheses are ignored.
  EXPECT_EQ(gen->_resolve_variable("x", &text_index)->value, Value("x_(1, 2)"));
  // This miss comes before x_(3, 4) is registered. It must not be remembered as final, or the next
  // check would fail.
  EXPECT_FALSE(gen->_resolve_variable("x", &other).has_value());
  // Columns registered after the first look-up are found too.
  add_columns(*gen, {"x_(3, 4)"});
  EXPECT_EQ(gen->_resolve_variable("x", &other)->value, Value("x_(3, 4)"));
  // Of two matches the one registered first wins.
  add_columns(*gen, {"x_((5), 6)", "x_(5, 6)"});
  // With parentheses dropped, both new columns read x_5, 6, so only the order of registration can
  // decide between them.
  Items five_six{Value("5, 6")};
  EXPECT_EQ(gen->_resolve_variable("x", &five_six)->value, Value("x_((5), 6)"));
  add_columns(*gen, {"z_7, 8", "z_(7, 8)"});
  // The index carries parentheses while the first column has none. Both come to z_7, 8 once these
  // are ignored, so the rule holds in either direction.
  Items seven_eight{Value("((7), 8)")};
  EXPECT_EQ(gen->_resolve_variable("z", &seven_eight)->value, Value("z_7, 8"));
}

TEST(ColumnsIgnoringParentheses, ReadsColumnsRegisteredOnlyByName) {
  auto gen = generator_of("[]");
  // Writes the name straight into the position map instead of going through register_column. The
  // match has to be found from that map, also for the second name, which is added after a look-up.
  gen->var_indices().as_dict().set(Value("x_(1, 2)"), Value(0));
  Items text_index{Value("1, 2")};
  EXPECT_EQ(gen->_resolve_variable("x", &text_index)->value, Value("x_(1, 2)"));
  gen->var_indices().as_dict().set(Value("x_(3, 4)"), Value(1));
  Items other{Value("3, 4")};
  EXPECT_EQ(gen->_resolve_variable("x", &other)->value, Value("x_(3, 4)"));
}

TEST(ColumnNames, FormsTheNameUnderWhichAReferenceExists) {
  auto gen = generator_of(kDeclarations, R"({"q_1_2": 4})");
  // The names cover the forms a reference can take: underscore names with one or more indices, and
  // the bracket name that a tuple index produces.
  add_columns(*gen, {"x_3", "x[('a', 1)]", "x_1_a_b", "y_1_2"});
  auto index = [](const std::string& json) { return tree(json); };
  auto reference = [&](const std::string& base, const Items& dims) {
    Value node = Value::dict();
    node.as_dict().set(Value("type"), Value("indexed_name"));
    node.as_dict().set(Value("name"), Value(base));
    node.as_dict().set(Value("dimensions"), Value::list(dims));
    return node;
  };
  // The three bindings lead to three kinds of name: a tuple gives the bracket form, the integer 1
  // joins with underscores, and the float 2.0 gives a name that is not registered.
  EvalEnv env;
  env.set("t", Value::tuple({"a", 1}));
  env.set("i", Value(1));
  env.set("f", Value(2.0));
  Value num3 = index(R"({"type": "number_literal_index", "value": 3})");
  Value it_t = index(R"({"type": "name_reference_index", "name": "t"})");
  Value it_i = index(R"({"type": "name_reference_index", "name": "i"})");
  Value it_f = index(R"({"type": "name_reference_index", "name": "f"})");
  Value a = index(R"({"type": "string_literal", "value": "a"})");
  Value b = index(R"({"type": "string_literal", "value": "b"})");
  Value num2 = index(R"({"type": "number_literal_index", "value": 2})");
  // Without an index evaluator only literals and iterators give values; this one reads
  // string literals too.
  IndexEvaluator strings = [](const Node& dim, const EvalEnv& bindings) {
    LinearForm form;
    // A literal supplies its own value; any other index is looked up by name. The result of find
    // is dereferenced at once, so the name must be bound, as i is here.
    form.constant = dim.contains("value") ? dim.get("value") : *bindings.find(dim.get("name").as_str());
    return form;
  };
  EXPECT_EQ(gen->_multi_indexed_var_name(reference("x", {num3}), env), "x_3");
  EXPECT_EQ(gen->_multi_indexed_var_name(reference("x", {it_t}), env), "x[('a', 1)]");
  EXPECT_EQ(gen->_multi_indexed_var_name(reference("x", {it_i, a, b}), env, strings), "x_1_a_b");
  EXPECT_EQ(gen->_multi_indexed_var_name(reference("q", {it_i, num2}), env), "q_1_2");  // a data entry
  EXPECT_EQ(gen->_multi_indexed_var_name(reference("y[1]", {num2}), env), "y_1_2");     // cleaned base
  // When no column or data entry bears the formed name, the base name is returned unchanged.
  EXPECT_EQ(gen->_multi_indexed_var_name(reference("x", {it_f}), env), "x");            // x_2.0 is no column
  EXPECT_EQ(gen->_multi_indexed_var_name(reference("x", {}), env), "x");
  EXPECT_EQ(gen->_multi_indexed_var_name(tree(R"({"type": "name", "name": "p"})"), env), "p");
}

// In the underscore form 1.0 becomes 1, the space in New York becomes an underscore, and the tuple
// is spread into its members with the quote of it's dropped, giving x_1_New_York_its_2.
TEST(ColumnNames, FormatsNormalisedUnderscoreAndBracketNames) {
  EXPECT_EQ(SciPyCSCCodeGenerator::_format_varname(Value("x"),
                                                   {Value(1.0), Value("New York"), Value::tuple({"it's", 2.0})}, false),
            "x_1_New_York_its_2");
  // A truth value keeps its own text here, although a look-up of x with true finds the column x_1.
  // The fraction of 2.5 is kept as well.
  EXPECT_EQ(SciPyCSCCodeGenerator::_format_varname(Value("x"), {Value(true), Value(2.5)}, false), "x_True_2.5");
  EXPECT_EQ(SciPyCSCCodeGenerator::_format_varname(Value("x"), {Value::tuple({"a", 1})}, true), "x[('a', 1)]");
  EXPECT_EQ(SciPyCSCCodeGenerator::_format_varname(Value("x"), {}, false), "x_");
  // The bracket form cannot do without an index: an empty list throws IndexError, where the
  // underscore form yields the bare prefix x_.
  EXPECT_THROW(SciPyCSCCodeGenerator::_format_varname(Value("x"), {}, true), host::IndexError);
}

TEST(TupleIndexedNames, ResolveAnySpellingOfTheCanonicalName) {
  auto gen = generator_of("[]");
  // The seven fillers take positions 0 to 6, so the two columns that follow have positions 7 and
  // 8. A result of 0 or 1 could be mistaken for a default.
  for (int i = 0; i < 7; ++i) add_columns(*gen, {"pad" + std::to_string(i)});
  add_columns(*gen, {"x[(1, 'a')]", "x[5]"});
  // Spaces, the kind of quotes and surplus closing brackets make no difference to which column is
  // found.
  for (const char* spelling : {"x[(1, 'a')]", "x[( 1 , 'a' )]", "x[(1, \"a\")]", "x[(1, 'a')]]]"}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(gen->_resolve_tuple_index_varname(spelling), Value(7));
  }
  // Parentheses around a single number do not make a tuple, so this is the column x[5] at position
  // 8.
  EXPECT_EQ(gen->_resolve_tuple_index_varname("x[(5)]"), Value(8));
  // The unquoted a is not a literal, so the index cannot be read. That gives none, whereas the
  // names below throw with their spelling repeated in the message.
  EXPECT_TRUE(gen->_resolve_tuple_index_varname("x[(1, a)]").is_none());
  for (const char* missing : {"x[1]", "x_1", "'x[(1, 2)]'", "x[(9, 9)]"}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(semantic_message([&] { gen->_resolve_tuple_index_varname(missing); }),
              std::string("Variable '") + missing + "' not found in environment.");
  }
}

TEST(TupleIndexedNames, ReadFieldsByTheirPositionInTheType) {
  auto gen = generator_of(R"([
    {"type": "set_of_tuples_external", "name": "Routes", "tuple_type": "Route"},
    {"type": "dvar_indexed", "name": "x", "dimensions": [{"type": "named_set_dimension", "name": "Routes"}]},
    {"type": "parameter_external_indexed", "name": "Routes2"},
    {"type": "dvar_indexed", "name": "y", "dimensions": [{"type": "named_set_dimension", "name": "Routes"},
                                                         {"type": "named_set_dimension", "name": "Routes"}]},
    {"type": "dvar_indexed", "name": "z", "dimensions": [{"type": "named_set_dimension", "name": "Routes2"}]}
  ])");
  // The field order in this list gives the positions: orig 0, dest 1, cost 2.
  gen->tuple_types = tree(R"({"Route": [{"name": "orig"}, {"name": "dest"}, {"name": "cost"}]})");
  Value route = Value::tuple({"A", "B", 4.0});
  EXPECT_EQ(gen->_resolve_tuple_field(Value("Route"), Value("dest"), route), Value("B"));
  // A map is read by the field's name, while a tuple is read by position. The list on the next
  // line gives none, although it has an element at position 1.
  EXPECT_EQ(gen->_resolve_tuple_field(Value("Route"), Value("dest"), tree(R"({"dest": "C"})")), Value("C"));
  EXPECT_TRUE(gen->_resolve_tuple_field(Value("Route"), Value("dest"), tree(R"(["A", "B"])")).is_none());
  EXPECT_TRUE(gen->_resolve_tuple_field(Value("Route"), Value("speed"), route).is_none());
  EXPECT_TRUE(gen->_resolve_tuple_field(Value("Arc"), Value("dest"), route).is_none());
  // An unknown field or type gives none, but a known field past the end of the tuple throws: cost
  // is position 2 and the tuple has one element.
  EXPECT_THROW(gen->_resolve_tuple_field(Value("Route"), Value("cost"), Value::tuple({"A"})), host::IndexError);

  // A variable counts as tuple-indexed when its one dimension is a set of tuples. y has two such
  // dimensions, z runs over a name that is not declared as a set of tuples, and an empty
  // declaration is accepted and answers false.
  EXPECT_TRUE(gen->_is_tuple_indexed(gen->_find_decl(Value("x"))));
  EXPECT_FALSE(gen->_is_tuple_indexed(gen->_find_decl(Value("y"))));
  EXPECT_FALSE(gen->_is_tuple_indexed(gen->_find_decl(Value("z"))));
  EXPECT_FALSE(gen->_is_tuple_indexed(Value()));
}

// Rows read the same field through the same objects again and again: each read answers from
// the type it names, also once a type's field list was replaced.
TEST(TupleIndexedNames, AFieldIsReadFromTheTypeThatNamesItOnEveryRead) {
  auto gen = generator_of("[]");
  gen->tuple_types = tree(R"({"Arc": [{"name": "src"}, {"name": "cost"}], "Leg": [{"name": "cost"}, {"name": "src"}]})");
  const Value arc("Arc"), leg("Leg"), cost("cost");
  const Value tuple = Value::tuple({"a", 5});
  // Alternating the two types over the same tuple shows that a position found for one is not
  // reused for the other: cost is position 1 in Arc, giving 5, and position 0 in Leg, giving "a".
  for (int row = 0; row < 2; ++row) {
    EXPECT_EQ(gen->_resolve_tuple_field(arc, cost, tuple), Value(5));
    EXPECT_EQ(gen->_resolve_tuple_field(leg, cost, tuple), Value("a"));
  }
  // After the swap cost is position 0 in Arc. A position kept from the earlier reads would still
  // give 5.
  gen->tuple_types->as_dict().set(arc, tree(R"([{"name": "cost"}, {"name": "src"}])"));
  EXPECT_EQ(gen->_resolve_tuple_field(arc, cost, tuple), Value("a"));
}

TEST(IndexExtraction, ReadsTupleElementsIteratorsAndFields) {
  auto gen = generator_of("[]", R"({"cap": 12})");
  gen->tuple_types = tree(R"({"Item": [{"name": "id"}, {"name": "qty"}, {"name": "cost"}]})");
  EvalEnv env;
  env.set("i", Value(3));
  env.set("r", Value::tuple({"a", 7, 2.5}));
  env.set("rec", tree(R"({"qty": 4})"));
  // Covers three kinds of element: plain text is kept, the bound iterator i becomes 3, and k,
  // which has no binding, falls back to its own name.
  Value tuple_index = tree(R"({"elements": ["NY", {"type": "name_reference_index", "name": "i"},
                                            {"type": "name_reference_index", "name": "k"}]})");
  EXPECT_EQ(host::repr(gen->_extract_tuple_index(tuple_index, env)), "('NY', 3, 'k')");
  // A null sem_type leaves the key out of the node, which is how the tests below express a base of
  // unknown type.
  auto field = [](const char* base, const char* name, const char* sem_type) {
    std::string sem = sem_type ? std::string(", \"sem_type\": \"") + sem_type + "\"" : "";
    return tree(std::string(R"({"type": "field_access_index", "base": {"type": "name", "value": ")") + base + "\"" +
                sem + R"(}, "field": ")" + name + "\"}");
  };
  // cost is position 2 of Item, so the tuple gives 2.5. If the field is unknown or the type is
  // missing, the first element "a" is returned instead.
  EXPECT_EQ(gen->_extract_field_access_index(field("r", "cost", "Item"), env), Value(2.5));
  EXPECT_EQ(gen->_extract_field_access_index(field("r", "weight", "Item"), env), Value("a"));
  EXPECT_EQ(gen->_extract_field_access_index(field("r", "cost", nullptr), env), Value("a"));
  // A map needs no type, because the field name is the key. A field it lacks gives none and not a
  // first element.
  EXPECT_EQ(gen->_extract_field_access_index(field("rec", "qty", nullptr), env), Value(4));
  EXPECT_TRUE(gen->_extract_field_access_index(field("rec", "cost", nullptr), env).is_none());
  EXPECT_TRUE(SciPyCSCCodeGenerator::_is_number_literal_index(tree(R"({"type": "number_literal_index"})")));
  EXPECT_FALSE(SciPyCSCCodeGenerator::_is_number_literal_index(Value(3)));
  EXPECT_FALSE(SciPyCSCCodeGenerator::_is_field_access_index(tree(R"({"type": "number_literal_index"})")));
}

// The text of an index is tried as a name: i takes the bound 5, cap takes 12 from the data, and
// NY, which neither defines, stays as it is. Reading the same text i a second time must give the
// same answer.
TEST(IndexExtraction, PlainIndicesTakeIteratorAndDataValuesOfTheirText) {
  auto gen = generator_of("[]", R"({"cap": 12})");
  EvalEnv env;
  env.set("i", Value(5));
  auto text_index = [](const char* text) {
    return tree(std::string(R"({"type": "string_literal", "value": ")") + text + "\"}");
  };
  gen->_extract_normal_index(text_index("i"), env);
  EXPECT_EQ(gen->_extract_normal_index(text_index("i"), env), Value(5));
  EXPECT_EQ(gen->_extract_normal_index(text_index("cap"), env), Value(12));
  EXPECT_EQ(gen->_extract_normal_index(text_index("NY"), env), Value("NY"));
}

// Lists and tuples at any depth end up as tuples, so the innermost list of one element prints as
// (4,) with its comma. Text is left whole and not split into characters.
TEST(NormalizeIndex, TurnsNestedSequencesIntoTuples) {
  EXPECT_EQ(host::repr(SciPyCSCCodeGenerator::normalize_index(
                Value::list({Value(1), Value::list({Value(2), Value::tuple({Value(3), Value::list({4})})})}))),
            "(1, (2, (3, (4,))))");
  EXPECT_EQ(SciPyCSCCodeGenerator::normalize_index(Value("ab")), Value("ab"));
}

}  // namespace
}  // namespace zolmo
