/*
 * Runs the data section's shape functions on small models and data written as Python-style
 * literals, and compares results and error messages as text. Each test builds a Section from a
 * list of declarations and a data map, then calls its methods through outcome, which yields "ok"
 * or the fault's message. The label, flattening and full-key tests set dims, labels_per_dim or
 * starts_per_dim by hand, because the functions they call read that state from the section. The
 * remaining tests cover range bounds, nested lists, set members, logging and the final check
 * against declared dimensions.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/logging.h"
#include "mipapi_writer/data_section.h"
#include "mipapi_writer/data_section_test_support.h"

namespace zolmo::mipapi {
namespace {

using host::Items;
using host::literal_eval;
using testing::inline_range;
using testing::name_node;
using testing::number;
using testing::outcome;
using testing::param;
using testing::range_dim;
using testing::range_index;
using testing::Section;
using testing::set_dim;

// Folds value and fault into one string, so a table row can expect either. The number is returned
// just when nothing was thrown.
std::string eval_outcome(const DataSection& section, const std::string& expr) {
  std::string result;
  const std::string fault =
      outcome([&] { result = std::to_string(section.eval_expr(literal_eval(expr), section.working_data)); });
  return fault == "ok" ? result : fault;
}

// The data section reads bounds through the evaluator the matrix generator and the front
// end share (its arithmetic is tested beside it), with the data's names.
TEST(RangeBounds, ReadWithTheSharedEvaluatorOverTheData) {
  // The values show what counts as a number: the float 4.0 is accepted because it is integral,
  // while the text ' -3 ' is refused, not parsed. A quotient is judged by its result, so 10 / 2 is
  // a bound and 10 / 4 is not.
  Section s("[]", "{'n': 10, 'f': 4.0, 'lst': [1, 2, 3], 't': ' -3 '}");
  auto binop = [](const std::string& op, const std::string& l, const std::string& r) {
    return "{'type': 'binop', 'op': '" + op + "', 'left': " + l + ", 'right': " + r + "}";
  };
  struct Case {
    std::string expr;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {binop("-", name_node("n"), number(1)), "9"},
      {name_node("f"), "4"},
      {binop("/", name_node("n"), number(2)), "5"},
      {binop("/", name_node("n"), number(4)), "Range bounds must be integer-valued: n / 4 is 2.5"},
      {"{'type': 'uminus', 'value': " + number(1) + "}", "-1"},
      {name_node("t"), "Range bounds must be numbers: 't' is ' -3 '"},
      {name_node("lst"), "Range bounds must be numbers: 'lst' is [1, 2, 3]"},
      {name_node("absent"), "Unsupported range bound expression: absent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(eval_outcome(s.section, c.expr), c.expected);
  }
}

TEST(RangeBounds, OwnBoundsThenInlineDeclarationThenRangeData) {
  // R is declared as 2..4 and also stored as 1..9, so each result shows which source was used. D
  // has fractional bounds, L is a list and not range data, and E has a start that is no number.
  Section s("[" + inline_range("R", 2, 4) + "]",
            "{'R': {'type': 'range_data', 'start': 1, 'end': 9}, 'D': {'type': 'range_data', 'start': -2.9, 'end': 4.9},"
            " 'L': [1, 2], 'E': {'type': 'range_data', 'start': 'x', 'end': 1}}");
  auto bounds = [&](const std::string& dim) {
    std::string result;
    const std::string fault = outcome([&] {
      const auto [first, last] = s.section.get_range_bounds(literal_eval(dim));
      result = std::to_string(first) + ".." + std::to_string(last);
    });
    return fault == "ok" ? result : fault;
  };
  // The dimension's own bounds win over both other sources and are returned as written, even when
  // reversed.
  EXPECT_EQ(bounds(range_dim("R", 5, 3)), "5..3");
  // One bound alone is not enough, and neither are bounds given as plain integers; both cases fall
  // back to the declaration and not to the stored 1..9.
  EXPECT_EQ(bounds("{'name': 'R', 'start': " + number(7) + "}"), "2..4");
  EXPECT_EQ(bounds("{'name': 'R', 'start': 1, 'end': 3}"), "2..4");
  // Conversion cuts towards zero, so -2.9 becomes -2, where rounding down would give -3.
  EXPECT_EQ(bounds("{'name': 'D'}"), "-2..4");
  EXPECT_EQ(bounds("{'name': 'L'}"), "Named range 'L' has no bounds.");
  EXPECT_EQ(bounds("{'type': 'named_range_dimension'}"), "Named range 'None' has no bounds.");
  EXPECT_EQ(bounds("{'name': 'E'}"), "ValueError: invalid literal for int() with base 10: 'x'");
}

// cost over the set S (data [a, b]) and the range R, declared inline as 1..3.
struct ShapeCase {
  std::string data;
  std::string result;
};

// Passes data_dict as the map of names, so the sets and bounds that check_shape needs are found in
// the section's own data.
void expect_shapes(Section& s, const std::string& dims, const std::vector<ShapeCase>& cases) {
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(outcome([&] {
                s.section.check_shape(literal_eval(c.data), literal_eval(dims), s.section.data_dict, host::Value("cost"));
              }),
              c.result);
  }
}

TEST(ShapeCheck, ListsAgainstInlineRangesAndSetsInTheData) {
  // S is a plain list and T a record with elements, the two stored forms whose members are
  // counted.
  Section s("[" + inline_range("R", 1, 3) + "]", "{'S': ['a', 'b'], 'T': {'elements': ['a', 'b', 'c']}}");
  const std::string s_by_r = "[" + set_dim("S") + ", " + range_dim("R", 1, 3) + "]";
  // Tuples pass as rows, but a map in place of a row counts as a scalar. With rows of 2 and 4
  // values the first one is reported, and a bare 7 is reported against both dimensions.
  expect_shapes(
      s, s_by_r,
      {
          {"[[1, 2, 3], [4, 5, 6]]", "ok"},
          {"((1, 2, 3), [4, 5, 6])", "ok"},
          {"[[1, 2, 3]]", "Parameter 'cost' data length 1 does not match declared dimension 'S' of length 2 at dimension 1."},
          {"[[1, 2, 3], [4, 5]]",
           "Parameter 'cost' data length 2 does not match declared dimension 'R' of length 3 at dimension 2."},
          {"[[1, 2, 3], 7]", "Parameter 'cost' expected a 1D array, got scalar at dimension 2."},
          {"[[1, 2, 3], {'x': 1}]", "Parameter 'cost' expected a 1D array, got scalar at dimension 2."},
          {"[[1, 2], [4, 5, 6, 7]]",
           "Parameter 'cost' data length 2 does not match declared dimension 'R' of length 3 at dimension 2."},
          {"7", "Parameter 'cost' expected a 2D array, got scalar at dimension 1."},
      });
  // Levels without a declared length are not examined, nor is anything below them.
  expect_shapes(s, "[" + set_dim("Absent") + ", " + range_dim("R", 1, 3) + "]", {{"[[1], 7, 'x']", "ok"}});
  // A range written directly in the declaration gets no expected length in check_shape, so the
  // wrong row count passes, and so does the short row below it.
  expect_shapes(s, "[" + range_index(1, 3) + ", " + set_dim("S") + "]", {{"[[1]]", "ok"}});
  // Data nested deeper than the declared dimensions passes here; check_declared_shape is the one
  // that refuses it.
  expect_shapes(s, "[" + set_dim("S") + "]", {{"[[1], [2]]", "ok"}});
  // With a single dimension the message speaks of items and elements and leaves out the dimension
  // number.
  expect_shapes(s, "[" + set_dim("T") + "]",
                {{"[1, 2]", "Parameter 'cost' has 2 items but declared set 'T' has 3 elements."}});
  expect_shapes(s, "[]", {{"'anything'", "ok"}});
}

// A range whose end lies below its start, by one or by more, has no members.
TEST(ShapeCheck, EmptyAndReversedRanges) {
  // The start is 3, so the ends lie one, two and eight below it. Each must give length 0: two
  // empty rows fit, and a row with one value is refused.
  for (const long long end : {2, 1, -5}) {
    SCOPED_TRACE(end);
    Section s("[" + inline_range("R", 3, end) + "]", "{'S': ['a', 'b']}");
    expect_shapes(s, "[" + set_dim("S") + ", " + range_dim("R", 3, end) + "]",
                  {{"[[], []]", "ok"},
                   {"[[], [1]]", "Parameter 'cost' data length 1 does not match declared dimension 'R' of length 0 at "
                                 "dimension 2."}});
  }
}

TEST(ShapeCheck, NamesInBoundsComeFromTheMapItIsGiven) {
  // The section's own data defines n as well, so the second call can fail only if the bound is
  // read from the map passed in.
  Section s("[" + inline_range("R", number(1), name_node("n")) + "]", "{'n': 2}");
  const host::Value dims = literal_eval("[" + range_dim("R", 1, 2) + "]");
  EXPECT_EQ(outcome([&] { s.section.check_shape(literal_eval("[1, 2]"), dims, literal_eval("{'n': 2}"), host::Value("p")); }),
            "ok");
  // The dimension carries the bounds 1 and 2 itself, yet the check fails on n, which shows that
  // the length is taken from the declaration.
  EXPECT_EQ(outcome([&] { s.section.check_shape(literal_eval("[1, 2]"), dims, literal_eval("{}"), host::Value("p")); }),
            "Unsupported range bound expression: n");
}

// Collects the records of the generator's logger at DEBUG.
class Captured : public host::logging::Handler {
 public:
  // Keeps just the message text, in the order the records arrive.
  void emit(const host::logging::Record& record) override { messages.push_back(record.message); }
  std::vector<std::string> messages;
};

TEST(ShapeCheck, LogsOneRecordPerLevelAndOneBeforeEachFault) {
  Section s("[" + inline_range("R", 1, 3) + "]", "{'S': ['a', 'b']}");
  auto captured = std::make_shared<Captured>();
  host::logging::Logger& logger = mipapi_logger();
  // mipapi_logger is shared with other code, so its level is saved here and restored below, and
  // the handler is removed; later tests would otherwise run with debug output on.
  const int level = logger.level();
  logger.set_level(host::logging::DEBUG);
  logger.add_handler(captured);
  const host::Value dims = literal_eval("[" + set_dim("S") + ", " + range_dim("R", 1, 3) + "]");
  s.section.check_shape(literal_eval("[[1, 2, 3], [4, 5, 6]]"), dims, s.section.data_dict, host::Value("cost"));
  // outcome catches the error, so the test goes on and the records written before the throw can be
  // compared.
  outcome([&] { s.section.check_shape(literal_eval("[[1, 2, 3], 9]"), dims, s.section.data_dict, host::Value("cost")); });
  s.section.check_shape(literal_eval("[]"), literal_eval("[]"), s.section.data_dict, host::Value("cost"));
  logger.remove_handler(captured);
  logger.set_level(level);
  // The first call logs one record for the outer level and one per row, 3 in all. The second logs
  // the same levels and then its error, 4 in all, and the last logs only that no dimension is
  // left.
  EXPECT_EQ(captured->messages,
            (std::vector<std::string>{
                "shape cost: dim 1 expected_len=2 actual=2 dim_type=named_set_dimension dim_name=S",
                "shape cost: dim 2 expected_len=3 actual=3 dim_type=named_range_dimension dim_name=R",
                "shape cost: dim 2 expected_len=3 actual=3 dim_type=named_range_dimension dim_name=R",
                "shape cost: dim 1 expected_len=2 actual=2 dim_type=named_set_dimension dim_name=S",
                "shape cost: dim 2 expected_len=3 actual=3 dim_type=named_range_dimension dim_name=R",
                "shape cost: dim 2 expected_len=3 actual=scalar dim_type=named_range_dimension dim_name=R",
                "shape error cost: expected 1D array, got scalar at dim 2",
                "shape cost: reached scalar at dim 0",
            }));
}

TEST(SetMembers, KeysAndMemberListsOfEverySetForm) {
  struct Case {
    const char* value;
    const char* key;
    const char* members;
  };
  // Each value is read twice, as a key and as a set. 'ab' stays whole as a key but splits into
  // characters as a member list, and an elements record is unwrapped only in the second reading.
  const Case cases[] = {
      {"[1, [2, 3]]", "(1, (2, 3))", "[1, (2, 3)]"},
      {"([1],)", "((1,),)", "[(1,)]"},
      {"[7]", "(7,)", "[7]"},
      {"'ab'", "'ab'", "['a', 'b']"},
      {"{'a': [1]}", "{'a': [1]}", "['a']"},
      {"[{'a': 1}]", "({'a': 1},)", "[{'a': 1}]"},
      {"{'elements': [[1, 2], [3, 4]]}", "{'elements': [[1, 2], [3, 4]]}", "[(1, 2), (3, 4)]"},
      {"{'elements': {'elements': [1]}}", "{'elements': {'elements': [1]}}", "['elements']"},
      {"{'elements': None}", "{'elements': None}", "[]"},
      {"None", "None", "[]"},
      {"['b', 'a', 'b']", "('b', 'a', 'b')", "['b', 'a', 'b']"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(host::repr(DataSection::_to_key(literal_eval(c.value))), c.key);
    EXPECT_EQ(host::repr(DataSection::_normalize_set_elems(literal_eval(c.value))), c.members);
  }
  // A number is neither a list nor None, so it is refused instead of being read as an empty set.
  EXPECT_EQ(outcome([] { DataSection::_normalize_set_elems(host::Value(5)); }),
            "TypeError: 'int' object is not iterable");
}

TEST(SetMembers, DataFirstThenTheFirstSetDeclaration) {
  using testing::declaration;
  // S is empty in the data but has a member in its declaration, T is declared twice, Q is a range,
  // and X has no value. N is stored as None and declared nowhere.
  Section s("[" + declaration("typed_set", "S", "'value': ['x']") + ", " + declaration("typed_set", "T", "'value': ['a', 'b']") +
                ", " + declaration("set_of_tuples", "P", "'value': [[1, 2]]") + ", " + inline_range("Q", 1, 2) + ", " +
                declaration("typed_set_external", "X") + ", " + declaration("typed_set", "T", "'value': ['c']") + "]",
            "{'S': [], 'N': None}");
  auto resolved = [&](const char* name) { return host::repr(s.section._resolve_set_elems(host::Value(name))); };
  // The empty list from the data hides the declared 'x'. For T the first of the two declarations
  // counts, so 'c' does not appear.
  EXPECT_EQ(resolved("S"), "[]");
  EXPECT_EQ(resolved("T"), "['a', 'b']");
  EXPECT_EQ(resolved("P"), "[(1, 2)]");
  // Q has a declaration, but not of a set kind, so it resolves to nothing, just like X without a
  // value.
  EXPECT_EQ(resolved("Q"), "None");
  EXPECT_EQ(resolved("X"), "None");
  EXPECT_EQ(resolved("N"), "None");
}

TEST(DimensionLabels, LabelsStartsAndPositions) {
  Section s("[" + inline_range("R", 2, 4) + "]", "{'S': ['a', 'b', 'c']}");
  DataSection& d = s.section;
  auto labels = [&](const std::string& dim) {
    std::string result;
    const std::string fault = outcome([&] { result = host::repr(d._dim_labels(literal_eval(dim))); });
    return fault == "ok" ? result : fault;
  };
  EXPECT_EQ(labels(set_dim("S")), "['a', 'b', 'c']");
  EXPECT_EQ(labels(set_dim("Unknown")), "None");
  // The dimension's own 0..2 is used although R is declared as 2..4; the declaration serves only a
  // record without bounds.
  EXPECT_EQ(labels(range_dim("R", 0, 2)), "[0, 1, 2]");
  // A reversed range has known labels, none of them, whereas an unknown set or another kind gives
  // None.
  EXPECT_EQ(labels(range_index(5, 3)), "[]");
  EXPECT_EQ(labels("{'type': 'other'}"), "None");
  // A range index has no declaration to borrow from, so a missing end is an error.
  EXPECT_EQ(labels("{'type': 'range_index', 'start': " + number(1) + "}"), "KeyError: 'end'");
  // A named range whose record carries no bounds takes those of its declaration.
  EXPECT_EQ(labels("{'type': 'named_range_dimension', 'name': 'R'}"), "[2, 3, 4]");
  EXPECT_EQ(labels("{'type': 'named_range_dimension', 'name': 'Gone'}"), "Named range 'Gone' has no bounds.");
  EXPECT_EQ(host::repr(d._dim_start(literal_eval("{'type': 'named_range_dimension', 'name': 'R'}"))), "2");
  EXPECT_EQ(host::repr(d._dim_start(literal_eval(set_dim("S")))), "None");

  // Three kinds of dimension set up by hand: a set with labels and no start, a range with labels
  // from 1, and one where neither is known.
  d.labels_per_dim = {literal_eval("['a', 'b', 'c']"), literal_eval("[1, 2, 3]"), host::Value()};
  d.starts_per_dim = {host::Value(), host::Value(1), host::Value()};
  struct Case {
    std::size_t dim;
    std::size_t j;
    std::optional<std::size_t> provided;
    const char* label;
  };
  // Positions that do not match a set's members name none of them.
  const char* const kNoMember = "ValueError: the data's positions do not match the members of the set";
  // Position 2 of 3 in the set is 'c', but the same position of 4 is refused. The range counts on
  // past its labels, 1 + 4 = 5, and the unknown dimension numbers from 1, so position 1 gives 2.
  const Case cases[] = {
      {0, 2, 3, "'c'"}, {0, 2, 4, kNoMember}, {0, 0, 1, kNoMember}, {0, 3, std::nullopt, kNoMember},
      {1, 0, 3, "1"},   {1, 4, 5, "5"},       {2, 1, 2, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dim) + "," + std::to_string(c.j));
    std::string label;
    const std::string fault = outcome([&] { label = host::repr(d._pos_to_label(c.dim, c.j, c.provided)); });
    EXPECT_EQ(fault == "ok" ? label : fault, c.label);
  }
  // There are three dimensions, so index 3 lies just past the end.
  EXPECT_EQ(outcome([&] { d._pos_to_label(3, 0, 1); }), "IndexError: list index out of range");
}

TEST(Flattening, NestedDataBecomesOneEntryPerValueKeyedByLabels) {
  Section s("[]", "{'S': ['a', 'b', 'c']}");
  DataSection& d = s.section;
  // dims gives the depth at which _flatten stops, while the two lists below supply the labels; all
  // three must have the same length.
  d.dims = literal_eval("[" + set_dim("S") + ", " + range_dim("R", 1, 3) + "]").items();
  d.labels_per_dim = {literal_eval("['a', 'b', 'c']"), literal_eval("[1, 2, 3]")};
  d.starts_per_dim = {host::Value(), host::Value(1)};
  // Maps and lists may mix from level to level, and keys need not cover every member. A lone 7 in
  // row 'a' is filed under the range's first label, a list below the last dimension stays whole,
  // and strings are leaves, not sequences of characters.
  const std::pair<const char*, const char*> cases[] = {
      {"[[1, 2, 3], [4, 5, 6], [7, 8, 9]]",
       "{('a', 1): 1, ('a', 2): 2, ('a', 3): 3, ('b', 1): 4, ('b', 2): 5, ('b', 3): 6, ('c', 1): 7, ('c', 2): 8, "
       "('c', 3): 9}"},
      {"{'a': [1, 2, 3], 'c': {2: 5}}", "{('a', 1): 1, ('a', 2): 2, ('a', 3): 3, ('c', 2): 5}"},
      {"[7, [1, 2], 9]", "{('a', 1): 7, ('b', 1): 1, ('b', 2): 2, ('c', 1): 9}"},
      // Rows of another count than the set's members, or one value for them all, name no
      // member: nothing is made up for them.
      {"[[1, 2, 3], [4, 5, 6]]", "ValueError: the data's positions do not match the members of the set"},
      {"5", "ValueError: the data's positions do not match the members of the set"},
      {"[[1, [2, 3], 4], [], []]", "{('a', 1): 1, ('a', 2): [2, 3], ('a', 3): 4}"},
      {"[{1: 10}, {2: 20}, {3: 30}]", "{('a', 1): 10, ('b', 2): 20, ('c', 3): 30}"},
      // A pair that is no member of S spans S and R, whatever its fields are: the checker
      // refuses a field that is no member of its dimension, naming it.
      {"{('x', 'y'): 5}", "{('x', 'y'): 5}"},
      {"{('a',): [1, 2, 3]}", "{(('a',), 1): 1, (('a',), 2): 2, (('a',), 3): 3}"},
      {"['ab', 'cd', 'ef']", "{('a', 1): 'ab', ('b', 1): 'cd', ('c', 1): 'ef'}"},
      {"{}", "{}"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.first);
    // _flatten only adds entries, so each case needs a fresh dictionary; results of the previous
    // one would otherwise remain.
    d.dict_val = host::Value::dict();
    const std::string fault = outcome([&] { d._flatten(literal_eval(row.first), 0, {}); });
    EXPECT_EQ(fault == "ok" ? host::repr(d.dict_val) : fault, row.second);
  }
}

TEST(Flattening, PositionsOfEveryLeafDepthFirstUntilTheConsumerStops) {
  // The consumer answers false at the limit-th leaf. A limit of 9 exceeds the leaves of these
  // examples, so those walks run to the end.
  auto pairs = [](const char* data, std::size_t limit) {
    std::string text;
    std::size_t seen = 0;
    const bool completed = DataSection::_flatten_positions(literal_eval(data), [&](const Items& pos, const host::Value& leaf) {
      text += "(" + host::repr(host::Value::tuple(pos)) + ", " + host::repr(leaf) + ") ";
      return ++seen < limit;
    });
    return text + (completed ? "done" : "stopped");
  };
  EXPECT_EQ(pairs("[[1, 2], [3]]", 9), "((0, 0), 1) ((0, 1), 2) ((1, 0), 3) done");
  // Leaves may lie at different depths, so positions differ in length, and the empty list at the
  // end contributes none.
  EXPECT_EQ(pairs("[1, [2, 3], []]", 9), "((0,), 1) ((1, 0), 2) ((1, 1), 3) done");
  EXPECT_EQ(pairs("7", 9), "((), 7) done");
  EXPECT_EQ(pairs("[]", 9), "done");
  EXPECT_EQ(pairs("[[]]", 9), "done");
  EXPECT_EQ(pairs("[{'x': [1]}]", 9), "((0,), {'x': [1]}) done");
  // The stop comes in the middle of the walk: the leaf 3 at (1, 0) is not visited after the second
  // answer.
  EXPECT_EQ(pairs("[[1, 2], [3]]", 2), "((0, 0), 1) ((0, 1), 2) stopped");
}

TEST(FullKeys, OneComponentPerDimensionTuplesExactlyAtTupleSets) {
  using testing::declaration;
  // P is declared without members, which is enough because only the kind of its declaration is
  // consulted.
  Section s("[" + declaration("typed_set", "I", "'value': ['m']") + ", " + declaration("set_of_tuples", "P") + "]");
  DataSection& d = s.section;
  d.dims = literal_eval("[" + set_dim("I") + ", " + range_dim("T", 1, 3) + "]").items();
  // Lists serve as keys as well as tuples. A wrong number of components fails, and so does a
  // sequence in place of a plain value in either dimension.
  const std::pair<const char*, bool> over_set_and_range[] = {
      {"('m', 3)", true},  {"['m', 3]", true},    {"('m',)", false}, {"('m', 3, 4)", false},
      {"'m'", false},      {"None", false},       {"('m', [3])", false}, {"(['m'], 3)", false},
  };
  for (const auto& [key, full] : over_set_and_range) EXPECT_EQ(d._is_full_key(literal_eval(key)), full) << key;

  d.dims = literal_eval("[" + set_dim("P") + "]").items();
  // The outer tuple is the key with its single component, the inner one the member of P. Three
  // fields pass as well as two, since the width is not compared.
  EXPECT_TRUE(d._is_full_key(literal_eval("((1, 2),)")));
  EXPECT_TRUE(d._is_full_key(literal_eval("([1, 2],)")));
  EXPECT_TRUE(d._is_full_key(literal_eval("((1, 2, 3),)")));
  EXPECT_FALSE(d._is_full_key(literal_eval("('m',)")));
  // Without a declaration the set counts as one of plain members, so the answers are the reverse
  // of those for P.
  d.dims = literal_eval("[" + set_dim("Undeclared") + "]").items();
  EXPECT_TRUE(d._is_full_key(literal_eval("('m',)")));
  EXPECT_FALSE(d._is_full_key(literal_eval("((1, 2),)")));
  d.dims.clear();
  // With no dimensions the empty tuple is the one full key.
  EXPECT_TRUE(d._is_full_key(literal_eval("()")));
  EXPECT_FALSE(d._is_full_key(literal_eval("(1,)")));
  // The second dimension is not a record. The first key already fails at the first dimension and
  // returns false, while the second key gets past it and meets the type error.
  d.dims = literal_eval("[" + range_index(1, 2) + ", 'not a record']").items();
  EXPECT_FALSE(d._is_full_key(literal_eval("([1], 5)")));
  EXPECT_EQ(outcome([&] { d._is_full_key(literal_eval("(1, 5)")); }), "TypeError: expected dict, got str");
}

// Data as the script would hold it, against the index values of the declared dimensions.
TEST(DeclaredShapes, MissingForeignAndNonSingleValuesAreRefused) {
  using testing::declaration;
  // P appears in the model and in the data; the members to compare with come from the data, which
  // is consulted first.
  Section s("[" + inline_range("R", 1, 3) + ", " + declaration("set_of_tuples", "P") + "]",
            "{'S': ['a', 'b'], 'P': [(1, 'x'), (2, 'y')]}");
  struct Case {
    std::string dims;
    const char* data;
    bool keyed;
    const char* result;
  };
  const std::string s_dim = set_dim("S"), r_dim = range_dim("R", 1, 3);
  // The flag changes how tuple keys are read: pairs over P are single index values with it off,
  // while ('a', 1) holds one value per dimension with it on. ('b', 2) is the first gap among the 6
  // expected keys. In nested maps a missing row is reported as ['b'] alone, because the check does
  // not go below it.
  const std::vector<Case> cases = {
      {s_dim, "{'a': 1, 'b': 2}", false, "ok"},
      {s_dim, "{'a': 1}", false, "Parameter 'c' has no value for index ['b']."},
      {s_dim, "{'a': 1, 'b': 2, 'z': 3}", false,
       "Parameter 'c' has a value for index \"z\", which is outside its declared dimensions."},
      {s_dim, "{('a',): 1, ('b',): 2}", true,
       "Parameter 'c' has a value for index <\"a\">, which is outside its declared dimensions."},
      {s_dim, "[1, [2]]", false, "Parameter 'c' expects a single value for index ['b'], but data provides [2]."},
      {set_dim("P"), "{(1, 'x'): 5, (2, 'y'): 6}", false, "ok"},
      {set_dim("Unknown"), "{'q': 1}", false, "ok"},
      {range_index(1, 3), "[1, 2]", false,
       "Parameter 'c' has 2 items but declared range '1..3' expects 3."},
      {r_dim, "{1: 1, 2.0: 2, 3: 3}", false, "ok"},
      {r_dim, "{1: 1, 2: 2, 4: 3}", false,
       "Parameter 'c' has a value for index 4, which is outside its declared dimensions."},
      {s_dim + ", " + r_dim, "{('a', 1): 1, ('a', 2): 2, ('a', 3): 3, ('b', 1): 4, ('b', 3): 6}", true,
       "Parameter 'c' has no value for index ['b', 2]."},
      {s_dim + ", " + r_dim, "{('a', 1): [1, 2]}", true,
       "Parameter 'c' expects a single value for index ['a', 1], but data provides [1, 2]."},
      {s_dim + ", " + r_dim, "{'a': [1, 2, 3]}", false, "Parameter 'c' has no value for index ['b']."},
      {s_dim + ", " + r_dim, "[[1, 2, 3], 4]", false, "Parameter 'c' expected a 1D array, got scalar at dimension 2."},
      {s_dim + ", " + r_dim, "{'a': [1, 2, 3], 'b': {1: 4, 2: 5, 3: 6}}", false, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    // The parsed dimensions are a temporary that lives until the call returns, which is long
    // enough for the reference that DeclaredShape keeps.
    EXPECT_EQ(outcome([&] {
                s.section.check_declared_shape(host::Value("c"), literal_eval("[" + c.dims + "]").items(),
                                               literal_eval(c.data), c.keyed);
              }),
              c.result);
  }
}

}  // namespace
}  // namespace zolmo::mipapi
