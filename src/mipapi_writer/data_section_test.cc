#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runner/script_runner.h"
#include "host/logging.h"
#include "mipapi_writer/data_section.h"
#include "mipapi_writer/data_section_test_support.h"

namespace zolmo::mipapi {
namespace {

using host::literal_eval;
using host::Value;
using testing::data_section;
using testing::declaration;
using testing::generator;
using testing::inline_range;
using testing::number;
using testing::outcome;
using testing::param;
using testing::range_dim;
using testing::range_index;
using testing::Section;
using testing::set_dim;

const char kIndexS[] = "S_index = {v:i for i,v in enumerate(S)}\n";

// Collects what the generator's logger records at INFO and above while it lives.
class InfoRecords {
 public:
  InfoRecords() : handler_(std::make_shared<Handler>()), level_(mipapi_logger().level()) {
    mipapi_logger().set_level(host::logging::INFO);
    mipapi_logger().add_handler(handler_);
  }
  ~InfoRecords() {
    mipapi_logger().remove_handler(handler_);
    mipapi_logger().set_level(level_);
  }
  const std::vector<std::string>& messages() const { return handler_->messages; }

 private:
  struct Handler : host::logging::Handler {
    void emit(const host::logging::Record& record) override { messages.push_back(record.message); }
    std::vector<std::string> messages;
  };
  std::shared_ptr<Handler> handler_;
  int level_;
};

TEST(DataSection, SetsAreWrittenBeforeTheHeaderAgainAfterItAndOnceMoreForTheirDataEntries) {
  auto gen = generator("[" + declaration("set_of_tuples", "T") + ", " + declaration("typed_set", "S", "'value': ['x', 'y']") +
                           ", " + declaration("typed_set_external", "E") + ", " + declaration("parameter_external", "n") +
                           ", " + declaration("set_of_tuples", "Empty") + "]",
                       "{'T': [(1, 'a'), (2, 'b')], 'S': ['p'], 'n': 3}");
  // Empty sets are written too: the script's loops over them name them.
  const std::string sets = "T = [(1, 'a'), (2, 'b')]\nS = ['x', 'y']\n" + std::string(kIndexS) +
                           "E = []\nE_index = {v:i for i,v in enumerate(E)}\nEmpty = []\n";
  // The inline members of S win in the declarations passes, its data entry in the last pass.
  EXPECT_EQ(data_section(*gen), sets + "# Data from .dat file\n" + sets + "S = ['p']\n" + kIndexS);
  EXPECT_EQ(host::repr(gen->data_dict.as_dict().at("T")), "{'elements': [(1, 'a'), (2, 'b')]}");
  EXPECT_TRUE(gen->dict_params && gen->dict_params->empty());
}

TEST(DataSection, ListsOverOneSetOrRangeBecomeDictionariesKeyedByMembersOrValues) {
  auto gen = generator("[" + declaration("typed_set_external", "S") + ", " + inline_range("R", 1, 3) + ", " +
                           declaration("typed_set_external", "Years") + ", " + param("c", set_dim("S")) + ", " +
                           param("e", range_dim("R", 1, 3)) + ", " +
                           param("cost", "{'type': 'named_range_dimension', 'name': 'Years'}") + ", " +
                           param("g", set_dim("U")) + ", " + param("h", range_index(1, 3)) + "]",
                       "{'S': ['x', \"it's\"], 'Years': [2024, 2025], 'U': ['u1', 'u2'], 'c': [1, 2.5], "
                       "'e': [0.5, 0.25, 0], 'cost': [2.5, 3], 'g': [True, None], 'h': [4, 5, 6]}");
  const std::string sets = "S = ['x', \"it's\"]\n" + std::string(kIndexS) + "Years = [2024, 2025]\n" +
                           "Years_index = {v:i for i,v in enumerate(Years)}\n";
  EXPECT_EQ(data_section(*gen), sets + "# Data from .dat file\n" + sets + sets +
                                    "c = {'x': 1, \"it's\": 2.5}\n"
                                    "e = {1: 0.5, 2: 0.25, 3: 0}\n"
                                    "cost = {2024: 2.5, 2025: 3}\n"
                                    "g = {\"u1\": True, \"u2\": None}\n");
  EXPECT_EQ(*gen->dict_params, (std::unordered_set<std::string>{"c", "e", "cost", "g"}));
}

TEST(DataSection, NestedListsAndMapsOverSeveralDimensionsBecomeOneDictionaryKeyedByIndexTuples) {
  auto gen = generator(
      "[" + declaration("set_of_tuples", "P") + ", " + declaration("typed_set_external", "S") + ", " +
          param("cost", range_index(1, 2) + ", " + set_dim("S")) + ", " + param("w", set_dim("P") + ", " + set_dim("S")) +
          ", " + param("keyed", set_dim("S") + ", " + range_index(1, 2)) + ", " +
          param("rows", set_dim("P") + ", " + set_dim("S")) + ", " + param("nested", set_dim("S") + ", " + range_index(1, 2)) +
          "]",
      "{'P': [(1, 2), (3, 4)], 'S': ['a', 'b'], 'cost': [[1, 2], [3, 4]], 'w': ((5, 6), (7, 8)), "
      "'keyed': {('a', 1): 1, ('a', 2): 2, ('b', 1): 3, ('b', 2): 4}, 'rows': {(1, 2): [10, 20], (3, 4): [30, 40]}, "
      "'nested': {'a': [1, 2], 'b': {1: 3, 2: 4}}}");
  const std::string sets = "P = [(1, 2), (3, 4)]\nS = ['a', 'b']\n" + std::string(kIndexS);
  InfoRecords info;
  EXPECT_EQ(data_section(*gen), sets + "# Data from .dat file\n"
                                       "cost = {(1, 'a'): 1, (1, 'b'): 2, (2, 'a'): 3, (2, 'b'): 4}\n"
                                       "w = {((1, 2), 'a'): 5, ((1, 2), 'b'): 6, ((3, 4), 'a'): 7, ((3, 4), 'b'): 8}\n"
                                       "keyed = {('a', 1): 1, ('a', 2): 2, ('b', 1): 3, ('b', 2): 4}\n"
                                       "rows = {((1, 2), 'a'): 10, ((1, 2), 'b'): 20, ((3, 4), 'a'): 30, ((3, 4), 'b'): 40}\n"
                                       "nested = {('a', 1): 1, ('a', 2): 2, ('b', 1): 3, ('b', 2): 4}\n" +
                                       sets + "S = ['a', 'b']\n" + kIndexS);
  EXPECT_EQ(info.messages(), (std::vector<std::string>{"Emitting flattened dict for 'cost' with 4 entries",
                                                       "Emitting flattened dict for 'w' with 4 entries",
                                                       "Emitting normalized scalar mapping for 'keyed' with 4 entries",
                                                       "Emitting expanded flat mapping for 'rows' with 4 entries"}));
}

TEST(DataSection, TupleArraysAreRecordListsZippedWithTheirIndexSet) {
  const std::string route = declaration("tuple_type", "Route", "'fields': [{'name': 'a'}, {'name': 'b'}, {'name': 'c'}]");
  const std::string index = declaration("typed_set_external", "I");
  auto array = [](const char* name) {
    return declaration("tuple_array_external", name, "'tuple_type': 'Route', 'index_set': 'I'");
  };
  const std::string data = "{'I': ['i1', 'i2'], 'early': [('x', 1, (2, 3)), ('y', True)], "
                           "'late': [('\xc3\xa9', None, 2.5, 'dropped'), ()]}";
  auto gen = generator("[" + array("early") + ", " + route + ", " + index + ", " + array("late") + "]", data);
  const std::string late = "late_data = [{\"a\": \"\\u00e9\", \"b\": None, \"c\": 2.5}, {}]\n"
                           "late = {idx: rec for idx, rec in zip(I, late_data)}\n";
  const std::string sets = "I = ['i1', 'i2']\nI_index = {v:i for i,v in enumerate(I)}\n";
  // An array declared before its tuple type is written by the second pass only.
  EXPECT_EQ(data_section(*gen), sets + late + "# Data from .dat file\n" +
                                    "early_data = [{\"a\": \"x\", \"b\": 1, \"c\": [2, 3]}, {\"a\": \"y\", \"b\": True}]\n"
                                    "early = {idx: rec for idx, rec in zip(I, early_data)}\n" +
                                    sets + late + sets);
  EXPECT_TRUE(gen->dict_params->empty());
}

TEST(DataSection, FlatKeyValueListsBecomeMapsBeforeAnyCheck) {
  struct Case {
    const char* data;
    const char* after;
  };
  const Case cases[] = {
      {"['a', 1, 'b', 2.5]", "{'a': 1, 'b': 2.5}"},
      {"['a', 1, 'a', 2]", "{'a': 2}"},
      {"['a', True]", "{'a': True}"},
      {"['a', 1, 'b', 2, 'a', 3]", "{'a': 3, 'b': 2}"},
      {"['a', 'b', 'c', 1]", "['a', 'b', 'c', 1]"},
      {"[1, 2, 3, 4]", "[1, 2, 3, 4]"},
      {"[]", "[]"},
      {"['a', 1, 'b']", "['a', 1, 'b']"},
      {"('a', 1)", "('a', 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    Section s("[" + param("p", range_index(1, 2) + ", " + range_index(1, 2)) + ", " +
                  declaration("parameter_external", "q") + "]",
              std::string("{'p': ") + c.data + ", 'q': " + c.data + "}");
    s.section.validate_parameter_data();
    EXPECT_EQ(host::repr(s.section.data_dict.as_dict().at("p")), c.after);
    EXPECT_EQ(host::repr(s.section.data_dict.as_dict().at("q")), c.data);
  }
}

TEST(DataSection, WorkingDataTakesInlineValuesAfterTheDataAndMapEntriesInTheirBasesPlace) {
  Section s("[" + declaration("parameter_inline", "c", "'value': 4") + ", " + declaration("typed_set", "S", "'value': [1]") +
                ", " + declaration("parameter_inline", "k", "'value': 9") + ", " + declaration("parameter_inline", "k", "'value': 8") +
                ", " + declaration("parameter_inline_indexed", "z", "'value': None") + "]",
            "{'c': 1, 'p': [1], 'p__map': {'a': 1}, 'q__map': {'b': 2}, 'r__map__map': 5, 'r__map': 6}");
  EXPECT_EQ(host::repr(s.section.working_data),
            "{'c': 1, 'p': [1], 'p__map': {'a': 1}, 'q__map': {'b': 2}, 'r__map__map': 5, 'r__map': 6, 'k': 9, 'S': [1]}");
  EXPECT_EQ(host::repr(s.section.working_data_pref),
            "{'c': 1, 'p': {'a': 1}, 'p__map': {'a': 1}, 'q__map': {'b': 2}, 'r__map__map': 5, 'r__map': 5, 'k': 9, "
            "'S': [1], 'q': {'b': 2}, 'r': 6}");
}

TEST(DataSection, OneDimensionalMapsNeedSingleValues) {
  const std::string decls = "[" + param("cost", set_dim("Cities")) + ", " + param("two", set_dim("A") + ", " + set_dim("B")) + "]";
  EXPECT_EQ(outcome([&] { data_section(*generator(decls, "{'cost': {'Milan': 1.0, 'Rome': [2.0], 'Oslo': (3,)}}")); }),
            "Parameter 'cost' declared as 1-D over 'Cities' expects scalar values per key, but data provides an array "
            "for key 'Rome'. Use scalar values (e.g., 2.0), not [2.0].");
  EXPECT_EQ(outcome([&] { data_section(*generator(decls, "{'cost__map': {('a', 1): {'x': 1}}}")); }),
            "Parameter 'cost' declared as 1-D over 'Cities' expects scalar values per key, but data provides an array "
            "for key ('a', 1). Use scalar values (e.g., 2.0), not [2.0].");
  // Only the preferred map counts; a parameter over two dimensions is not examined.
  Section s(decls, "{'cost': {'Rome': [2.0]}, 'cost__map': {'Rome': 2.0}, 'two': {'a': [1]}}");
  EXPECT_EQ(outcome([&] { s.section.check_one_dimensional_scalars(); }), "ok");
}

// A parameter p over the set S (members a, b) and the range R, reaching the last pass.
struct RowCase {
  std::string range_start, range_end;
  const char* value;
  const char* result;
};

void expect_row_forms(const std::vector<RowCase>& cases) {
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.value);
    Section s("[" + inline_range("R", c.range_start, c.range_end) + ", " + param("p", set_dim("S") + ", {'type': 'named_range_dimension', 'name': 'R'}") + "]",
              std::string("{'S': ['a', 'b'], 'p': ") + c.value + "}");
    const std::string fault = outcome([&] { s.section.write_remaining_parameters(); });
    EXPECT_EQ(fault == "ok" ? s.lines() : fault, c.result);
  }
}

TEST(DataSection, RowMapsPairListsAndRowListsOverASetAndARange) {
  const std::string one = number(1), three = number(3), zero = number(0);
  const std::string minus_one = "{'type': 'binop', 'op': '-', 'left': " + one + ", 'right': " + number(2) + "}";
  expect_row_forms({
      {one, three, "{'a': [10, 11, 12], 'b': (20, 21, 22)}",
       "p = {('a', 1): 10, ('a', 2): 11, ('a', 3): 12, ('b', 1): 20, ('b', 2): 21, ('b', 3): 22}\n"},
      {one, three, "{('x', 'y'): [1, 2, 3]}", "p = {(('x', 'y'), 1): 1, (('x', 'y'), 2): 2, (('x', 'y'), 3): 3}\n"},
      {one, three, "{'a': [10, 11]}", "Parameter 'p' row for key a has length 2; expected 3."},
      // A range whose end lies below its start has no members: rows are empty.
      {one, minus_one, "{'a': []}", "p = {}\n"},
      {one, minus_one, "{'a': [4]}", "Parameter 'p' row for key a has length 1; expected 0."},
      {one, three, "{}", "p = {}\n"},
      {zero, one, "[['a', [5, 6]], [['x', 'y'], [7, 8]]]",
       "p = {('a', 0): 5, ('a', 1): 6, (('x', 'y'), 0): 7, (('x', 'y'), 1): 8}\n"},
      // Pairs whose second item is not a row of the range's length are rows of the set's members.
      {zero, one, "[[1, 2], [3, 4]]", "p = {('a', 0): 1, ('a', 1): 2, ('b', 0): 3, ('b', 1): 4}\n"},
      // A pair list with a row that does not fit is read as rows of the set's members instead.
      {zero, one, "[['a', [5, 6]], ['b', [7]]]", "p = {('a', 0): 'a', ('a', 1): [5, 6], ('b', 0): 'b', ('b', 1): [7]}\n"},
      {zero, one, "[[1, 2], [3, 4], [5, 6]]", ""},
      {zero, zero, "((1,), (2,))", ""},
  });
}

TEST(DataSection, RowListsOfATupleSetKeyByItsMembers) {
  Section s("[" + declaration("set_of_tuples", "P", "'value': [{'elements': [1, 'x']}, {'elements': [2, 'y']}]") + ", " +
                inline_range("R", 1, 2) + ", " + param("p", set_dim("P") + ", {'type': 'named_range_dimension', 'name': 'R'}") +
                "]",
            "{'p': [[1, 2], [3, 4]]}");
  s.section.write_remaining_parameters();
  EXPECT_EQ(s.lines(), "p = {((1, 'x'), 1): 1, ((1, 'x'), 2): 2, ((2, 'y'), 1): 3, ((2, 'y'), 2): 4}\n");
}

TEST(DataSection, OneDimensionalDictionariesAndTheirCountFaults) {
  struct Case {
    std::string declarations;
    const char* data;
    const char* result;
  };
  const std::string years = declaration("typed_set_external", "Years");
  const std::string years_lines = "Years = [7, 8, 7]\nYears_index = {v:i for i,v in enumerate(Years)}\n";
  const std::string over_years = param("cost", "{'type': 'named_range_dimension', 'name': 'Years'}");
  const std::string over_r = param("p", "{'type': 'named_range_dimension', 'name': 'R'}");
  const std::string minus_one = "{'type': 'binop', 'op': '-', 'left': " + number(0) + ", 'right': " + number(1) + "}";
  const std::vector<Case> cases = {
      {years + ", " + over_years, "{'Years': [7, 8, 7], 'cost': [1, 2, 3]}", "cost = {7: 3, 8: 2}\n"},
      {years + ", " + over_years, "{'Years': [7, 8, 7], 'cost': [2.5]}",
       "Parameter 'cost' has 1 items but declared set 'Years' has 3 elements."},
      {years + ", " + over_years, "{'cost': [2.5]}", ""},
      {inline_range("R", 1, 3) + ", " + over_r, "{'p': [10, 20]}",
       "Parameter 'p' has 2 items but declared range 'R' expects 3."},
      {inline_range("R", minus_one, number(0)) + ", " + over_r, "{'p': [4, 5]}", "p = {-1: 4, 0: 5}\n"},
      // A range whose end lies below its start has no members.
      {inline_range("R", 3, 1) + ", " + over_r, "{'p': [4]}", "Parameter 'p' has 1 items but declared range 'R' expects 0."},
      {inline_range("R", number(0), testing::name_node("n")) + ", " + over_r, "{'n': 2, 'p': ['a', 'b', 'c']}",
       "p = {0: \"a\", 1: \"b\", 2: \"c\"}\n"},
      {declaration("set_of_tuples", "T") + ", " + param("q", set_dim("T")), "{'T': [(1, 'a'), (2, 'b')], 'q': [5, 6]}",
       "q = {(1, 'a'): 5, (2, 'b'): 6}\n"},
      {declaration("typed_set", "T", "'value': ['x', 'y']") + ", " + param("r", set_dim("T")), "{'r': [1.0, 2.0]}",
       "r = {'x': 1.0, 'y': 2.0}\nT = ['x', 'y']\nT_index = {v:i for i,v in enumerate(T)}\n"},
      {declaration("set_declaration", "T") + ", " + param("r", set_dim("T")), "{'T': {'elements': [3, 4]}, 'r': [1, 2]}",
       "r = {3: 1, 4: 2}\n"},
      {param("r", set_dim("U")), "{'U': ['u1', 'u2'], 'r': [1, 2]}", "r = {\"u1\": 1, \"u2\": 2}\n"},
      // Members a JSON writer would turn into arrays, null or NaN stay keys the script reads.
      {param("r", set_dim("U")), "{'U': [(1, None), (2, 1e999)], 'r': [1, 2]}",
       "r = {(1, None): 1, (2, float('inf')): 2}\n"},
      {declaration("set_declaration", "T", "'value': [1, 2, 3]") + ", " + param("r", set_dim("T")), "{'r': [1, 2]}", "\n"},
      {param("r", set_dim("Nowhere")), "{'r': [1, 2]}", "\n"},
      {param("r", set_dim("U")), "{'U': [1], 'r': (1,)}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    Section s("[" + c.declarations + "]", c.data);
    const std::string fault = outcome([&] { s.section.write_remaining_parameters(); });
    std::string lines = s.lines();
    if (lines.starts_with(years_lines)) lines.erase(0, years_lines.size());
    EXPECT_EQ(fault == "ok" ? lines : fault, c.result);
  }
}

TEST(DataSection, DataThatDoesNotFitItsDeclarationIsRefusedNamingTheParameter) {
  struct Case {
    std::string dims;
    const char* value;
    const char* message;
  };
  const std::vector<Case> cases = {
      {set_dim("S"), "{'a': 1}", "Parameter 'p' has no value for index ['b']."},
      {set_dim("S"), "{'a': 1, 'b': 2, 'z': 3}",
       "Parameter 'p' has a value for index \"z\", which is outside its declared dimensions."},
      {set_dim("S"), "{('a',): 1, ('b',): 2}",
       "Parameter 'p' has a value for index <\"a\">, which is outside its declared dimensions."},
      {range_index(1, 3), "[1, 2]",
       "Parameter 'p' has 2 items but declared range '1..3' expects 3."},
      {range_dim("E", 3, 1), "[1]", "Parameter 'p' has 1 items but declared range 'E' expects 0."},
      {set_dim("S"), "[1, 2, 3]", "Parameter 'p' has 3 items but declared set 'S' has 2 elements."},
      {set_dim("S") + ", " + range_dim("R", 1, 3), "[[1, 2, 3], [4, 5]]",
       "Parameter 'p' data length 2 does not match declared dimension 'R' of length 3 at dimension 2."},
      {range_index(1, 2) + ", " + set_dim("S"), "[[1, 2], [3]]", "Parameter 'p' has no value for index [2, 'b']."},
      {set_dim("S") + ", " + range_index(1, 3), "{'a': [1, 2], 'b': [3, 4, 5]}",
       "Parameter 'p' has no value for index ['a', 3]."},
      {set_dim("S") + ", " + set_dim("T"), "{'a': {'x': 1, 'y': 2}}",
       "Parameter 'p' has no value for index ['b', 'x']."},
      {set_dim("P") + ", " + set_dim("T"), "{(1, 2): [10, 20, 30]}",
       "Parameter 'p' data length 3 does not match declared dimension 'T' of length 2 at dimension 2."},
      {set_dim("S") + ", " + set_dim("T"), "{('a', 'x'): 1, ('a', 'y'): 2, ('b', 'x'): 3, ('b', 'z'): 4}",
       "Parameter 'p' has a value for index <\"b\",\"z\">, which is outside its declared dimensions."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto gen = generator("[" + declaration("set_of_tuples", "P") + ", " + inline_range("R", 1, 3) + ", " +
                             inline_range("E", 3, 1) + ", " + param("p", c.dims) + "]",
                         std::string("{'S': ['a', 'b'], 'T': ['x', 'y'], 'P': [(1, 2), (3, 4)], 'p': ") + c.value + "}");
    EXPECT_EQ(outcome([&] { data_section(*gen); }), c.message);
  }
}

// A whole data section run by the scripts' Python: every form reads back as the data.
TEST(DataSection, PythonReadsTheSectionBackAsTheData) {
  std::string rows = "[";
  for (int i = 0; i < 40; ++i) {
    rows += i ? ", [" : "[";
    for (int j = 0; j < 30; ++j) rows += (j ? ", " : "") + std::to_string(i * 30 + j) + ".5";
    rows += "]";
  }
  rows += "]";
  auto gen = generator(
      "[" + declaration("tuple_type", "Arc", "'fields': [{'name': 'src'}, {'name': 'on'}]") + ", " +
          declaration("set_of_tuples", "A") + ", " + declaration("typed_set_external", "S") + ", " +
          declaration("tuple_array_external", "arcs", "'tuple_type': 'Arc', 'index_set': 'S'") + ", " +
          param("big", range_index(1, 40) + ", " + range_index(0, 29)) + ", " + param("u", set_dim("U")) + ", " +
          param("flow", set_dim("A")) + ", " + param("m", set_dim("S") + ", " + set_dim("A")) + "]",
      "{'A': [('x', 1), ('y', 2)], 'S': ['p', 'q'], 'arcs': [('n\xc3\xa9', True), ('m', False)], 'big': " + rows +
          ", 'U': [(1, 'a'), None], 'u': [-1e999, 1e999], 'flow': {('x', 1): 3, ('y', 2): 4}, "
          "'m': [[1, 2], [3, 4]]}");
  const std::string script = data_section(*gen) +
                             "results_container['v'] = repr([A, S, S_index, arcs, big[(40, 29)], len(big), u, m])\n";
  EXPECT_NE(script.find(kJsonImportLine), std::string::npos);
  const Value read_back = runner::run_script(script).results_container.get("v");
  EXPECT_EQ(read_back, Value("[[('x', 1), ('y', 2)], ['p', 'q'], {'p': 0, 'q': 1}, "
                             "{'p': {'src': 'n\xc3\xa9', 'on': True}, 'q': {'src': 'm', 'on': False}}, 1199.5, 1200, "
                             "{(1, 'a'): -inf, None: inf}, "
                             "{('p', ('x', 1)): 1, ('p', ('y', 2)): 2, ('q', ('x', 1)): 3, ('q', ('y', 2)): 4}]"))
      << script.substr(0, 2000);
}

}  // namespace
}  // namespace zolmo::mipapi
