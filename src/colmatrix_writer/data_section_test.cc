#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child_processes/child_process.h"
#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/test_support.h"
#include "host/errors.h"
#include "host/text.h"

namespace zolmo {
namespace {

using host::Items;
using testing::generator_of;
using testing::tree;

// The data section's lines, one per line of the returned text.
std::string data_section(SciPyCSCCodeGenerator& gen) {
  gen._generate_data_declarations(gen.data_dict);
  std::string text;
  for (const std::string& line : gen.scipy_code_lines) text += line + "\n";
  return text;
}

// The message of the error that `call` raises: a SemanticError's without its repair hint,
// any other error's with its kind.
std::string fault_of(const std::function<void()>& call) {
  try {
    return testing::semantic_message(call);
  } catch (const host::Exception& e) {
    return std::string(e.type_name()) + ": " + e.what();
  }
}

// Runs `script` in the scripts' Python; true when it ends without an error.
bool python_runs(const std::string& script) {
  char path[] = "/tmp/zolmo_data_section_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return false;
  close(fd);
  std::ofstream(path) << script;
  bool ran = testing::run_child({ZOLMO_PYTHON, path}).status == 0;
  std::remove(path);
  return ran;
}

TEST(DataLines, OneLinePerEntryWithIndexLinesForMemberLists) {
  auto gen = generator_of("[]", R"({"n": 3, "city": "Rome", "w": [1.5, 2.0], "S": ["a", "b"], "B": [true, 2],
                                 "E": [], "M": {"k": 1}, "R": {"type": "range_data", "start": 1, "end": 2},
                                 "Q": {"type": "other"}})");
  gen->data_dict.as_dict().set(Value("p"), Value::tuple({1, 2}));
  EXPECT_EQ(data_section(*gen),
            "# Data from .dat file\n"
            "n = 3\n"
            "city = 'Rome'\n"
            "w = [1.5, 2.0]\n"
            "S = ['a', 'b']\n"
            "S_index = {v: i for i, v in enumerate(S)}\n"
            "B = [True, 2]\n"
            "B_index = {v: i for i, v in enumerate(B)}\n"
            "E = []\n"
            "M = {'k': 1}\n"
            "Q = {'type': 'other'}\n"
            "p = (1, 2)\n"
            "\n");
}

TEST(DataLines, AnEmptyDictionaryWritesOneEmptyLine) {
  auto gen = generator_of("[]");
  EXPECT_EQ(data_section(*gen), "\n");
}

TEST(DataLines, DeclaredCollectionsComeFirstInDeclarationOrder) {
  auto gen = generator_of(R"([
    {"type": "tuple_type", "name": "Link", "fields": [{"name": "src"}, {"name": "dst"}, {"name": "cap"}]},
    {"type": "typed_set_external", "name": "L"},
    {"type": "tuple_array_external", "name": "Links", "tuple_type": "Link", "index_set": "L"},
    {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc",
     "value": [{"elements": [1, "a"]}, {"elements": [2, "b"]}]},
    {"type": "parameter_inline_indexed", "name": "cost", "value": [5, 7],
     "dimensions": [{"type": "named_set_dimension", "name": "Arcs"}]},
    {"type": "range_declaration_inline", "name": "R", "start": {"type": "number", "value": 1},
     "end": {"type": "number", "value": 2}},
    {"type": "parameter_inline_indexed", "name": "cap", "value": [3, 4],
     "dimensions": [{"type": "named_range_dimension", "name": "R"}]},
    {"type": "set_of_tuples", "name": "Empty", "tuple_type": "Arc"},
    {"type": "typed_set", "name": "K"},
    {"type": "typed_set_external", "name": "W"}
  ])",
                          R"({"L": ["l1", "l2"], "Links": [[1, 2, 10.0], [2, 3, 5.0]], "W": {"elements": ["w"]}})");
  const std::string text = data_section(*gen);
  EXPECT_EQ(text,
            "L = ['l1', 'l2']\n"
            "L_index = {v: i for i, v in enumerate(L)}\n"
            "Links_data = [{'src': 1, 'dst': 2, 'cap': 10.0}, {'src': 2, 'dst': 3, 'cap': 5.0}]\n"
            "Links = {idx: rec for idx, rec in zip(L, Links_data)}\n"
            "Arcs = [(1, 'a'), (2, 'b')]\n"
            "cost = {(1, 'a'): 5, (2, 'b'): 7}\n"
            "cap = [3, 4]\n"
            "K = []\n"
            "K_index = {v: i for i, v in enumerate(K)}\n"
            "W = ['w']\n"
            "W_index = {v: i for i, v in enumerate(W)}\n"
            "# Data from .dat file\n"
            "L = ['l1', 'l2']\n"
            "L_index = {v: i for i, v in enumerate(L)}\n"
            "W = ['w']\n"
            "W_index = {v: i for i, v in enumerate(W)}\n"
            "Arcs = [(1, 'a'), (2, 'b')]\n"
            "cap = [3, 4]\n"
            "cap_index = {v: i for i, v in enumerate(cap)}\n"
            "K = []\n"
            "\n");
  // What later stages read: the array keyed by its index members, the sets as lists.
  EXPECT_EQ(host::repr(gen->data_dict.at("Links")),
            "{'l1': {'src': 1, 'dst': 2, 'cap': 10.0}, 'l2': {'src': 2, 'dst': 3, 'cap': 5.0}}");
  EXPECT_EQ(host::repr(*gen->tuple_types), "{'Link': [{'name': 'src'}, {'name': 'dst'}, {'name': 'cap'}]}");
  EXPECT_TRUE(python_runs(text));
}

TEST(DataLines, TupleArraysOverSetsNotYetDefinedListTheirMembers) {
  auto gen = generator_of(R"([
    {"type": "tuple_type", "name": "Pt", "fields": [{"name": "x"}, {"name": "y"}]},
    {"type": "tuple_array", "name": "A", "tuple_type": "Pt", "index_set": "Later"},
    {"type": "tuple_array", "name": "B", "tuple_type": "Pt", "index_set": "Ext"},
    {"type": "tuple_array", "name": "C", "tuple_type": "Pt", "index_set": "R"},
    {"type": "tuple_array", "name": "D", "tuple_type": "Pt", "index_set": "Unknown"},
    {"type": "typed_set_external", "name": "Later"},
    {"type": "set_of_tuples_external", "name": "Ext", "tuple_type": "Pt"},
    {"type": "range_declaration_inline", "name": "R", "start": {"type": "number", "value": 0},
     "end": {"type": "number", "value": 1}}
  ])",
                          R"({"A": [[1, 2]], "B": [[3, 4]], "C": [[5, 6], [7, 8]], "D": [[9, 9]], "Later": ["p"],
                           "Ext": [["e", 1]]})");
  const std::string text = data_section(*gen);
  EXPECT_EQ(text,
            "A_data = [{'x': 1, 'y': 2}]\n"
            "A = {idx: rec for idx, rec in zip(['p'], A_data)}\n"
            "B_data = [{'x': 3, 'y': 4}]\n"
            "B = {idx: rec for idx, rec in zip([('e', 1)], B_data)}\n"
            "C_data = [{'x': 5, 'y': 6}, {'x': 7, 'y': 8}]\n"
            "C = {idx: rec for idx, rec in zip([0, 1], C_data)}\n"
            "D_data = [{'x': 9, 'y': 9}]\n"
            "Later = ['p']\n"
            "Later_index = {v: i for i, v in enumerate(Later)}\n"
            "# Data from .dat file\n"
            "Later = ['p']\n"
            "Later_index = {v: i for i, v in enumerate(Later)}\n"
            "Ext = [['e', 1]]\n"
            "\n");
  EXPECT_TRUE(python_runs(text));
}

TEST(DataLines, NamesTheScriptNeedsAreRefused) {
  for (const char* name : {"sense", "np", "linprog", "results_container", "class", "len", "float"}) {
    SCOPED_TRACE(name);
    auto gen = generator_of("[]", std::string("{\"") + name + "\": 1}");
    EXPECT_EQ(fault_of([&] { data_section(*gen); }),
              std::string("Unsupported name '") + name + "': it is reserved by the generated script");
  }
  auto spaced = generator_of("[]", R"({"a b": 1})");
  EXPECT_EQ(fault_of([&] { data_section(*spaced); }), "Unsupported name 'a b': it is not an identifier");
  // Names the script assigns only after its data section stay usable.
  auto late = generator_of("[]", R"({"c": [1], "bounds": 2, "res": 3})");
  EXPECT_NO_THROW(data_section(*late));
}

TEST(DataLines, NonFiniteNumbersAreWrittenSoTheScriptCanReadThem) {
  auto gen = generator_of("[]");
  gen->data_dict.as_dict().set(Value("big"), Value(INFINITY));
  gen->data_dict.as_dict().set(Value("v"), Value::list({Value(1.0), Value(-INFINITY), Value(std::nan(""))}));
  gen->data_dict.as_dict().set(Value("t"), Value::tuple({Value(INFINITY)}));
  const std::string text = data_section(*gen);
  EXPECT_EQ(text,
            "# Data from .dat file\n"
            "big = float('inf')\n"
            "v = [1.0, float('-inf'), float('nan')]\n"
            "t = (float('inf'),)\n"
            "\n");
  EXPECT_TRUE(python_runs(text));
}

const char* kShapes = R"([
  {"type": "range_declaration_inline", "name": "R", "start": {"type": "number", "value": 1},
   "end": {"type": "number", "value": 3}},
  {"type": "range_declaration_inline", "name": "RN", "start": {"type": "number", "value": 1},
   "end": {"type": "name", "value": "n"}},
  {"type": "range_declaration_inline", "name": "RM", "start": {"type": "number", "value": 1},
   "end": {"type": "binop", "op": "%", "left": {"type": "number", "value": 7}, "right": {"type": "number", "value": 2}}},
  {"type": "range_declaration_inline", "name": "RU", "start": {"type": "number", "value": 1},
   "end": {"type": "binop", "op": "/", "left": {"type": "number", "value": 5}, "right": {"type": "number", "value": 2}}},
  {"type": "typed_set_external", "name": "S"},
  {"type": "typed_set_external", "name": "Cities"}
])";

struct Fault {
  const char* label;
  std::string declaration;  // the parameter's declaration, beside those of kShapes
  std::string data;
  std::string message;
};

std::string parameter(const char* kind, const char* name, const std::string& dims, const char* value = nullptr) {
  std::string text = std::string(R"({"type": ")") + kind + R"(", "name": ")" + name + "\"";
  if (value) text += std::string(R"(, "value": )") + value;
  return text + R"(, "dimensions": )" + dims + "}";
}

std::string dim(const char* kind, const char* name) {
  return std::string(R"({"type": ")") + kind + R"(", "name": ")" + name + "\"}";
}

TEST(DataShapes, ReportDataThatDoesNotFitItsDeclaration) {
  const std::string over_cities = "[" + dim("named_set_dimension", "Cities") + "]";
  const std::string over_r = "[" + dim("named_range_dimension", "R") + "]";
  const std::string over_rn = "[" + dim("named_range_dimension", "RN") + "]";
  const std::string over_s = "[" + dim("named_set_dimension", "S") + "]";
  const std::string over_two =
      "[" + dim("named_set_dimension", "S") + ", " + dim("named_set_dimension", "Cities") + "]";
  const std::vector<Fault> faults = {
      {"array values per key", parameter("parameter_external_indexed", "demand", over_cities),
       R"({"Cities": ["Rome", "Oslo"], "demand": {"Rome": 3, "Oslo": [4, 5]}})",
       "Parameter 'demand' declared as 1-D over 'Cities' expects scalar values per key, but data provides an "
       "array for key 'Oslo'. Use scalar values (e.g., 2.0), not [2.0]."},
      {"list shorter than its range", parameter("parameter_external_indexed", "p", over_r), R"({"p": []})",
       "Parameter 'p' has 0 items but declared range 'R' expects 3."},
      {"list longer than its data-sized range", parameter("parameter_external_indexed", "p", over_rn),
       R"({"n": 2, "p": [1, 2, 3]})", "Parameter 'p' has 3 items but declared range 'RN' expects 2."},
      {"list over a range whose end lies below its start", parameter("parameter_external_indexed", "p", over_rn),
       R"({"n": -1, "p": [1]})", "Parameter 'p' has 1 items but declared range 'RN' expects 0."},
      {"list against a set", parameter("parameter_external_indexed", "p", over_s),
       R"({"S": ["a", "b", "c", "d"], "p": [1, 2, 3]})",
       "Parameter 'p' has 3 items but declared set 'S' has 4 elements."},
      {"ragged rows", parameter("parameter_external_indexed", "p", over_two),
       R"({"p": [[1, 2, 3], [1, 2, 3], [1, 2]]})",
       "Parameter 'p' 2-D data must be rectangular (all rows same length)."},
      // 7 % 2 read as a floor division would silently make the range 1..3.
      {"a bound operator the range cannot mean",
       parameter("parameter_external_indexed", "p", "[" + dim("named_range_dimension", "RM") + "]"),
       R"({"p": [1, 2, 3]})", "Unsupported range bound expression: 7 % 2"},
      {"inline array checked at the end", parameter("parameter_inline_indexed", "cost", over_rn, "[1, 2, 3]"),
       R"({"n": 4})", "Parameter 'cost' has 3 items but declared range 'RN' expects 4."},
      {"inline array over a bound the size check cannot read",
       parameter("parameter_inline_indexed", "cost", "[" + dim("named_range_dimension", "RU") + "]", "[1, 2, 3]"), "{}",
       "Range bounds must be integer-valued: 5 / 2 is 2.5"},
      {"range without bounds",
       parameter("parameter_external_indexed", "q",
                 "[" + dim("named_set_dimension", "S") + ", " + dim("named_range_dimension", "Nowhere") + "]"),
       R"({"S": ["a"], "q": [[1]]})", "Named range 'Nowhere' has no bounds."},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.label);
    std::string declarations = kShapes;
    declarations.insert(declarations.rfind(']'), ", " + f.declaration);
    auto gen = generator_of(declarations, f.data);
    EXPECT_EQ(fault_of([&] { data_section(*gen); }), f.message);
  }
}

struct Conversion {
  const char* label;
  std::string dims;
  std::string data;      // the parameter's value
  std::string expected;  // repr of the converted value
};

TEST(DataShapes, TwoDimensionalDataBecomesNestedMaps) {
  const std::string declarations = R"([
    {"type": "typed_set_external", "name": "P"},
    {"type": "typed_set_external", "name": "J"},
    {"type": "set_of_tuples_external", "name": "TS", "tuple_type": "T"},
    {"type": "range_declaration_inline", "name": "R", "start": {"type": "number", "value": 1},
     "end": {"type": "number", "value": 3}},
    {"type": "range_declaration_inline", "name": "R34", "start": {"type": "number", "value": 3},
     "end": {"type": "number", "value": 4}},
    {"type": "parameter_external_indexed", "name": "m", "dimensions": DIMS}
  ])";
  const std::string set_range = R"([{"type": "named_set_dimension", "name": "P"},
    {"type": "named_range_dimension", "name": "R", "start": {"type": "number", "value": 1},
     "end": {"type": "binop", "op": "/", "left": {"type": "number", "value": 6}, "right": {"type": "number", "value": 2}}}])";
  const std::string set_bare_range = R"([{"type": "named_set_dimension", "name": "P"},
    {"type": "named_range_dimension", "name": "R"}])";
  const std::string two_sets = R"([{"type": "named_set_dimension", "name": "P"},
    {"type": "named_set_dimension", "name": "J"}])";
  const std::string tuples_range = R"([{"type": "named_set_dimension", "name": "TS"},
    {"type": "named_range_dimension", "name": "R34"}])";
  const std::vector<Conversion> cases = {
      {"set by range, rows as lists", set_range, "[[1, 2, 3], [4, 5, 6]]",
       "{'p': {1: 1.0, 2: 2.0, 3: 3.0}, 'q': {1: 4.0, 2: 5.0, 3: 6.0}}"},
      {"set by range, rows as maps", set_range, R"({"p": [1, 2, 3], "q": {"2": 7}, "r": [1, 2]})",
       "{'p': {1: 1.0, 2: 2.0, 3: 3.0}, 'q': {2: 7.0}}"},
      {"set by range, a row too many", set_range, "[[1, 2, 3], [4, 5, 6], [7, 8, 9]]",
       "[[1, 2, 3], [4, 5, 6], [7, 8, 9]]"},
      {"set by range without bound nodes, as a tuple set by range", set_bare_range, "[[1, 2, 3], [4, 5, 6]]",
       "{('p',): {1: 1.0, 2: 2.0, 3: 3.0}, ('q',): {1: 4.0, 2: 5.0, 3: 6.0}}"},
      {"two sets, rows as lists", two_sets, "[[1, 2, 3], [4, 5, 6]]",
       "{'p': {1: 1.0, 2: 2.0, 3: 3.0}, 'q': {1: 4.0, 2: 5.0, 3: 6.0}}"},
      {"two sets, rows as maps", two_sets, R"({"p": [1, 2, 3], "q": {"1": 7}, "r": [1, 2]})",
       "{'p': {1: 1.0, 2: 2.0, 3: 3.0}, 'q': {'1': 7.0}}"},
      {"two sets, a scalar row", two_sets, R"({"p": 1.5})", "{'p': 1.5}"},
      {"tuple set by range", tuples_range, "[[1, 2], [3, 4]]",
       "{('a', 1): {3: 1.0, 4: 2.0}, ('b', 2): {3: 3.0, 4: 4.0}}"},
      {"tuple set by range, a row too many", tuples_range, "[[1, 2], [3, 4], [5, 6]]", "[[1, 2], [3, 4], [5, 6]]"},
  };
  for (const Conversion& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text = declarations;
    text.replace(text.find("DIMS"), 4, c.dims);
    auto gen =
        generator_of(text, R"({"P": ["p", "q"], "J": [1, 2, 3], "TS": [["a", 1], ["b", 2]], "m": )" + c.data + "}");
    data_section(*gen);
    EXPECT_EQ(host::repr(gen->data_dict.at("m")), c.expected);
  }
}

TEST(DataShapes, FlatKeyValueListsBecomeMaps) {
  auto gen = generator_of(R"([
    {"type": "typed_set_external", "name": "S"},
    {"type": "parameter_external_indexed", "name": "d", "dimensions": [{"type": "named_set_dimension", "name": "S"}]},
    {"type": "parameter_external", "name": "flat"}
  ])",
                          R"({"S": ["a", "b"], "d": ["a", 1, "b", 2.5], "flat": ["a", 1]})");
  data_section(*gen);
  EXPECT_EQ(host::repr(gen->data_dict.at("d")), "{'a': 1, 'b': 2.5}");
  EXPECT_EQ(host::repr(gen->data_dict.at("flat")), "['a', 1]");
}

}  // namespace
}  // namespace zolmo
