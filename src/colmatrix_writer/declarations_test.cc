/*
 * Builds small models from JSON text and checks how their declarations are looked up and how
 * decision variables turn into solver columns: names, bounds, integrality flags and alias
 * comments. Most cases make a generator from declarations, with data and constraints where needed,
 * run the variable builder and compare the emitted Python lines or the name-to-index registry as
 * text. Some call one step directly, such as the handler for a single indexed declaration or the
 * list that keeps names as unexpanded rules. Order matters in the registry checks, because asking
 * for the full registry registers columns that were held back until then.
 */
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "colmatrix_writer/colmatrix_writer.h"
#include "colmatrix_writer/test_support.h"
#include "host/errors.h"
#include "host/text.h"

namespace zolmo {
namespace {

using host::Items;
using namespace testing;

// Ends every line with a newline, the last one included, so an expected text has to end with one
// too.
std::string lines_of(const SciPyCSCCodeGenerator& gen) {
  std::string text;
  for (const std::string& line : gen.scipy_code_lines) text += line + "\n";
  return text;
}

// Writes a range dimension as JSON with both ends included: range(1, 3) stands for the three
// members 1, 2 and 3. An end below the start is allowed and gives a range without members, as
// range(5, 4) does further down.
std::string range(int start, int end) {
  return R"({"type": "range_index", "start": {"type": "number", "value": )" + std::to_string(start) +
         R"(}, "end": {"type": "number", "value": )" + std::to_string(end) + "}}";
}

TEST(DeclarationLookups, FindFirstAllAndParameterDeclarations) {
  auto gen = generator_of(R"([
    {"type": "parameter_external", "name": "x"},
    {"type": "dvar", "name": "x"},
    {"type": "typed_set_external", "name": "S"},
    {"type": "parameter_inline", "name": "p", "value": 1},
    {"type": "parameter_external_indexed", "name": "q"},
    {"type": "parameter_external", "name": "p"}
  ])");
  // Two records are named x. Without a type the first in list order wins, so the parameter is
  // returned and the dvar is reached by naming its type.
  EXPECT_EQ(gen->_find_decl(Value("x")).get("type"), Value("parameter_external"));
  EXPECT_EQ(gen->_find_decl(Value("x"), Value("dvar")).get("type"), Value("dvar"));
  // The type has to match in full: S is declared as typed_set_external, and asking for typed_set
  // finds nothing.
  EXPECT_TRUE(gen->_find_decl(Value("S"), Value("typed_set")).is_none());
  EXPECT_EQ(gen->_find_decls(Value("x")).size(), 2u);
  EXPECT_EQ(gen->_find_decls(Value("x"), Value("dvar")).size(), 1u);
  // A default-constructed Value is refused as a name with an error; it does not simply give an
  // empty list.
  EXPECT_THROW(gen->_find_decls(Value()), host::TypeError);
  // A later parameter declaration replaces an earlier one in its first place.
  EXPECT_EQ(host::repr(Value::list(gen->_get_param_decl_map().as_dict().keys())), "['x', 'p', 'q']");
  EXPECT_EQ(gen->_get_param_decl_map().at("p").get("type"), Value("parameter_external"));
  // The two lookups differ when the tree has no declarations key at all: the single lookup fails
  // with KeyError, while the list lookup answers with an empty list.
  auto bare = std::make_unique<SciPyCSCCodeGenerator>(tree("{}"));
  EXPECT_THROW(bare->_find_decl(Value("x")), host::KeyError);
  EXPECT_TRUE(bare->_find_decls(Value("x")).empty());
}

TEST(DeclarationLookups, FollowTheDeclarationListAsItChanges) {
  auto gen = generator_of(R"([{"type": "dvar", "name": "x"}])");
  // This miss is asked for before y exists, so a lookup that kept its first answer would fail the
  // check after the append.
  EXPECT_TRUE(gen->_find_decl(Value("y")).is_none());
  // A declaration appended later, and a new list put in place of the old one, are found.
  gen->ast.at("declarations").list_items().push_back(tree(R"({"type": "dvar", "name": "y"})"));
  EXPECT_EQ(gen->_find_decl(Value("y")).get("name"), Value("y"));
  // The new list drops y and gives x another type, so an index still built on the old list would
  // show up in both checks that follow.
  gen->ast.as_dict().set(Value("declarations"), tree(R"([{"type": "parameter_external", "name": "x"}])"));
  EXPECT_EQ(gen->_find_decl(Value("x")).get("type"), Value("parameter_external"));
  EXPECT_TRUE(gen->_find_decl(Value("y")).is_none());
  EXPECT_EQ(gen->_find_decls(Value("x"), Value("parameter_external")).size(), 1u);
  // Names that are no text, and lists holding something other than records, are walked as
  // they are, with the host's error at the first entry that is no record.
  EXPECT_TRUE(gen->_find_decl(Value(1)).is_none());
  // The number stands before the record of x, so the walk meets it before it can reach a match.
  gen->ast.as_dict().set(Value("declarations"), tree(R"([3, {"type": "dvar", "name": "x"}])"));
  EXPECT_THROW(gen->_find_decl(Value("x")), host::TypeError);
}

// A list converts when it is not empty and alternates text keys with numbers, where true counts as
// a number and keeps its form. A repeated key takes its last value. An odd length, a key that is
// no text, or a value that is text or a list gives None for the whole input, not a partial dict.
TEST(DeclarationLookups, ReadFlatKeyValueLists) {
  struct Case {
    const char* data;
    const char* expected;  // repr of the result
  };
  for (const Case& c : std::vector<Case>{{R"(["a", 1, "b", 2.5])", "{'a': 1, 'b': 2.5}"},
                                         {R"(["a", 1, "a", 2])", "{'a': 2}"},
                                         {R"(["a", true])", "{'a': True}"},
                                         {"[]", "None"},
                                         {R"(["a"])", "None"},
                                         {R"(["a", "b"])", "None"},
                                         {"[1, 2]", "None"},
                                         {R"(["a", 1, 2, 3])", "None"},
                                         {R"(["a", [1, 2]])", "None"},
                                         {R"({"a": 1})", "None"}}) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(host::repr(SciPyCSCCodeGenerator::_convert_flat_kv_to_dict(tree(c.data))), c.expected);
  }
  // The pair is valid in itself but sits in a tuple, and a tuple is not converted.
  EXPECT_TRUE(SciPyCSCCodeGenerator::_convert_flat_kv_to_dict(Value::tuple({"a", 1})).is_none());
}

// Each dvar adds one entry to all three vectors, at the same position. float+ sets the lower bound
// to 0, boolean gives 0 to 1 with an integrality flag, and int gives the flag with no bounds. An
// unknown var_type such as string, or none at all, falls back to a free continuous column. The
// other declaration kinds are accepted and add no column.
TEST(VariableBuilder, WritesTheColumnSectionOfScalarVariables) {
  auto gen = generator_of(R"([
    {"type": "dvar", "name": "a", "var_type": "int"},
    {"type": "dvar", "name": "flow_ab", "var_type": "float+"},
    {"type": "dvar", "name": "b", "var_type": "boolean"},
    {"type": "dvar", "name": "s", "var_type": "string"},
    {"type": "dvar", "name": "f"},
    {"type": "tuple_type", "name": "T", "fields": [{"name": "u"}]},
    {"type": "dexpr", "name": "d"},
    {"type": "parameter_external", "name": "p"},
    {"type": "range_declaration_external", "name": "R"},
    {"type": "set_declaration", "name": "S"}
  ])");
  gen->_build_variables();
  EXPECT_EQ(lines_of(*gen),
            "# Variable definitions\n"
            "var_names = ['a', 'flow_ab', 'b', 's', 'f']\n"
            "# Alias: flow['ab']\n"
            "bounds = [[None, None], [0, None], [0, 1], [None, None], [None, None]]\n"
            "integrality = [1, 0, 1, 0, 0]\n");
  // The index of a name is its position in var_names, which is what ties the registry to bounds
  // and integrality.
  EXPECT_EQ(host::repr(gen->var_indices()), "{'a': 0, 'flow_ab': 1, 'b': 2, 's': 3, 'f': 4}");
  // The tuple type adds no column, but the same pass records its fields under its name.
  EXPECT_EQ(host::repr(*gen->tuple_types), "{'T': [{'name': 'u'}]}");
}

TEST(VariableBuilder, EmptyModelsWriteEmptyVectors) {
  auto gen = generator_of("[]");
  gen->_build_variables();
  // With no columns the heading and the three assignments are still written, each with an empty
  // list.
  EXPECT_EQ(lines_of(*gen), "# Variable definitions\nvar_names = []\nbounds = []\nintegrality = []\n");
}

// The name is split at its first underscore: x_1_2 gives x['1_2'] and x__1 gives x['_1']. No alias
// is written when the part before the underscore is empty, as in _x, when the rest is empty or
// just an underscore, or when the rest holds a character such as a dot, hyphen or bracket. Letters
// beyond ASCII count as letters, so y_São gets its alias.
TEST(VariableBuilder, AliasCommentsNameAlphanumericIndexParts) {
  std::string declarations = "[";
  const std::vector<std::string> names = {"x_1", "x_1_2", "x__1",  "x",         "x_",        "_x",
                                          "x__", "x_1.5", "x_a-b", "x[(1, 2)]", "x_a[1]",    "y_S\u00e3o"};
  for (std::size_t i = 0; i < names.size(); ++i)
    declarations += std::string(i ? "," : "") + R"({"type": "dvar", "name": ")" + names[i] + "\"}";
  auto gen = generator_of(declarations + "]");
  gen->_build_variables();
  std::string aliases;
  // rfind with position 0 can match at the start of the line and nowhere else, so this is a prefix
  // test.
  for (const std::string& line : gen->scipy_code_lines)
    if (line.rfind("# Alias: ", 0) == 0) aliases += line + "\n";
  EXPECT_EQ(aliases, "# Alias: x['1']\n# Alias: x['1_2']\n# Alias: x['_1']\n# Alias: y['S\u00e3o']\n");
}

// The alias comments and the quoting of indexed columns' names, where a declaration's
// members make all its names alike and where they do not.
TEST(VariableBuilder, AliasCommentsAndQuotingOfIndexedColumns) {
  const auto over = [](const std::string& name, const std::string& dims) {
    return R"({"type": "dvar_indexed", "name": ")" + name + R"(", "dimensions": [)" + dims + "]}";
  };
  const auto set = [](const std::string& name) { return R"({"type": "named_set_dimension", "name": ")" + name + "\"}"; };
  // The declarations mix members that all qualify for an alias (x), a base with a leading
  // underscore that rules out every alias (_u), a base with an inner underscore (f_g), and sets
  // where one member qualifies and the other does not (y, z, q).
  auto gen = generator_of("[" + over("x", range(0, 1) + "," + set("S")) + "," + over("_u", range(1, 2)) + "," +
                              over("f_g", range(1, 1)) + "," + over("y", set("T")) + "," + over("z", set("N")) + "," +
                              over("q", set("Q")) + "]",
                          R"({"S": ["a", "B2"], "T": ["a-b", "c"], "N": [-1, 2], "Q": ["it's", "r"]})");
  gen->_build_variables();
  std::string aliases, var_names;
  for (const std::string& line : gen->scipy_code_lines) {
    if (line.rfind("# Alias: ", 0) == 0) aliases += line + "\n";
    if (line.rfind("var_names = ", 0) == 0) var_names = line;
  }
  // The split is at the first underscore of the whole column name, not at the end of the declared
  // name, so f_g_1 becomes f['g_1']. The minus of -1 and the apostrophe of it's keep those two
  // members out, while their neighbours 2 and r still get a line.
  EXPECT_EQ(aliases,
            "# Alias: x['0_a']\n# Alias: x['0_B2']\n# Alias: x['1_a']\n# Alias: x['1_B2']\n# Alias: f['g_1']\n"
            "# Alias: y['c']\n# Alias: z['2']\n# Alias: q['r']\n");
  // A name that holds an apostrophe is put in double quotes, as Python's repr does, and the names
  // around it keep single quotes.
  EXPECT_EQ(var_names,
            "var_names = ['x_0_a', 'x_0_B2', 'x_1_a', 'x_1_B2', '_u_1', '_u_2', 'f_g_1', 'y_a-b', 'y_c', 'z_-1', 'z_2', "
            "\"q_it's\", 'q_r']");
}

TEST(VariableBuilder, RefusesUnknownDeclarationKinds) {
  auto gen = generator_of(R"([{"type": "dvar", "name": "a"}, {"type": "foo", "name": "z"}])");
  EXPECT_EQ(semantic_message([&] { gen->_build_variables(); }), "Unsupported declaration type: foo");
  // The failure comes at the second declaration. The first has been registered by then, but
  // var_names is still empty, so after an error the two do not agree.
  EXPECT_TRUE(gen->var_names.empty());
  EXPECT_TRUE(gen->var_indices().as_dict().contains("a"));
}

TEST(VariableBuilder, TightensBoundsFromSimpleConstraints) {
  auto gen = generator_of(R"([{"type": "dvar", "name": "x", "var_type": "float+"}])", "{}", R"([
    {"type": "constraint", "op": "<=", "left": {"type": "name", "value": "x"},
     "right": {"type": "number", "value": 4}}])");
  gen->_build_variables();
  EXPECT_EQ(gen->scipy_code_lines[2], "bounds = [[0, 4.0]]");
}

// `coefficient * name op rhs`, a row over one column.
std::string scaled_row(int coefficient, const char* name, const char* op, int rhs) {
  // The row limits the column to rhs divided by coefficient: scaled_row(2, "x", "<=", 3) means x
  // <= 1.5. The coefficients used here are positive, so the direction of op is kept.
  return std::string(R"({"type": "constraint", "op": ")") + op +
         R"(", "left": {"type": "binop", "op": "*", "left": {"type": "number", "value": )" +
         std::to_string(coefficient) + R"(}, "right": {"type": "name", "value": ")" + name +
         R"("}}, "right": {"type": "number", "value": )" + std::to_string(rhs) + "}}";
}

// For x the rows give 0.5 and 1.5, and an integer column rounds its lower bound up and its upper
// bound down, to 1 and 1. For z they give 0.3 and 0.7, which would round to 1 and 0; the unrounded
// pair is kept. Both int and int+ columns are rounded, while a float column is not.
TEST(VariableBuilder, IntegerColumnsTakeWholeBoundsFromTheirRows) {
  auto gen = generator_of(R"([{"type": "dvar", "name": "x", "var_type": "int"},
                              {"type": "dvar", "name": "y", "var_type": "float"},
                              {"type": "dvar", "name": "z", "var_type": "int+"},
                              {"type": "dvar", "name": "w", "var_type": "int"}])",
                          "{}",
                          "[" + scaled_row(2, "x", "<=", 3) + ", " + scaled_row(2, "x", ">=", 1) + ", " +
                              scaled_row(2, "y", "<=", 3) + ", " + scaled_row(2, "y", ">=", 1) + ", " +
                              scaled_row(10, "z", "<=", 7) + ", " + scaled_row(10, "z", ">=", 3) + ", " +
                              scaled_row(4, "w", "<=", 8) + "]");
  gen->_build_variables();
  // x closes in to 1..1; the continuous y keeps its halves; z's whole bounds would cross
  // (1..0), so the solver is left to find it infeasible; w's bound is whole already.
  EXPECT_EQ(gen->scipy_code_lines[2], "bounds = [[1.0, 1.0], [0.5, 1.5], [0.3, 0.7], [None, 2.0]]");
}

// One row of the table below: an indexed declaration with the data it reads, and the expected text
// of each vector it fills.
struct IndexedCase {
  const char* label;
  // JSON of the one dvar_indexed record. It is placed in the model and also handed to the handler
  // directly.
  std::string declaration;
  std::string data;
  std::string names;   // repr of the new column names
  std::string bounds;  // text of the bounds vector
  // Text of the integrality vector, one number for each column.
  std::string flags;
  std::string comment;  // the "# OPL" line, or "" when none is written
};

TEST(IndexedVariables, NameOneColumnPerIndexCombination) {
  // Shared by all cases. The text ends with a comma because each case appends its own declaration
  // before the closing bracket.
  const std::string declarations = R"(
    {"type": "typed_set_external", "name": "S"},
    {"type": "set_of_tuples_external", "name": "TS", "tuple_type": "P"},
    {"type": "typed_set", "name": "IS", "value": ["u", "v"]},
    {"type": "range_declaration_inline", "name": "R", "start": {"type": "number", "value": 2},
     "end": {"type": "binop", "op": "+", "left": {"type": "name", "value": "n"}, "right": {"type": "number", "value": 1}}},
    {"type": "range_declaration_external", "name": "E"},
    {"type": "typed_set", "name": "Only"},
  )";
  // With n = 2 the range R runs from 2 to n + 1 = 3. The set F mixes a float, a text with a space
  // and a list, to show how each is written inside a name. The set Only has no entry here and no
  // inline value, so it counts as empty.
  const std::string data =
      R"({"S": ["a", "b"], "TS": [["a", 1], ["b", 2]], "n": 2, "F": [2.0, "New York", [1, 2]],
          "E": {"type": "range_data", "start": 0, "end": 1}, "Els": {"elements": ["p", "q"]}, "Dup": ["d", "d"]})";
  // Column names join the base and the members with underscores, with the last dimension running
  // fastest. A lone set of tuples is the exception and gives names such as z[('a', 1)]. The OPL
  // comment is left out when the single dimension is a set. Its ranges end in + 1 because Python's
  // range excludes the end, so 1 to 3 becomes range(1, 3 + 1). An empty dimension list gives one
  // column named x_, whereas an empty range or set gives none.
  const std::vector<IndexedCase> cases = {
      {"one range",
       R"({"type": "dvar_indexed", "name": "x", "var_type": "float", "dimensions": [)" + range(1, 3) + "]}", data,
       "['x_1', 'x_2', 'x_3']", "[[None, None], [None, None], [None, None]]", "[0, 0, 0]",
       "# OPL: dvar float x[range(1, 3 + 1)]"},
      {"one data set", R"({"type": "dvar_indexed", "name": "y", "var_type": "int+",
                           "dimensions": [{"type": "named_set_dimension", "name": "S"}]})",
       data, "['y_a', 'y_b']", "[[0, None], [0, None]]", "[1, 1]", ""},
      {"one tuple set", R"({"type": "dvar_indexed", "name": "z", "var_type": "boolean",
                            "dimensions": [{"type": "named_set_dimension", "name": "TS"}]})",
       data, "[\"z[('a', 1)]\", \"z[('b', 2)]\"]", "[[0, 1], [0, 1]]", "[1, 1]", ""},
      {"a range then a set",
       R"({"type": "dvar_indexed", "name": "x", "dimensions": [)" + range(1, 2) +
           R"(, {"type": "named_set_dimension", "name": "S"}]})",
       data, "['x_1_a', 'x_1_b', 'x_2_a', 'x_2_b']", "[[None, None], [None, None], [None, None], [None, None]]",
       "[0, 0, 0, 0]", "# OPL: dvar None x[range(1, 2 + 1), S]"},
      {"a named range with data bounds", R"({"type": "dvar_indexed", "name": "w", "var_type": "int",
                                             "dimensions": [{"type": "named_range_dimension", "name": "R"}]})",
       data, "['w_2', 'w_3']", "[[None, None], [None, None]]", "[1, 1]", "# OPL: dvar int w[range(2, (n + 1) + 1)]"},
      {"an external range", R"({"type": "dvar_indexed", "name": "e",
                                "dimensions": [{"type": "named_range_dimension", "name": "E"}]})",
       data, "['e_0', 'e_1']", "[[None, None], [None, None]]", "[0, 0]", "# OPL: dvar None e[range(0, 1 + 1)]"},
      {"text forms of members",
       R"({"type": "dvar_indexed", "name": "v", "dimensions": [)" + range(1, 1) +
           R"(, {"type": "named_set_dimension", "name": "F"}]})",
       data, "['v_1_2.0', 'v_1_New York', 'v_1_[1, 2]']", "[[None, None], [None, None], [None, None]]", "[0, 0, 0]",
       "# OPL: dvar None v[range(1, 1 + 1), F]"},
      {"an empty range", R"({"type": "dvar_indexed", "name": "x", "dimensions": [)" + range(5, 4) + "]}", data, "[]",
       "[]", "[]", "# OPL: dvar None x[range(5, 4 + 1)]"},
      {"no dimensions", R"({"type": "dvar_indexed", "name": "x", "dimensions": []})", data, "['x_']", "[[None, None]]",
       "[0]", "# OPL: dvar None x[]"},
      {"inline members of a single set", R"({"type": "dvar_indexed", "name": "q",
                                             "dimensions": [{"type": "named_set_dimension", "name": "IS"}]})",
       data, "['q_u', 'q_v']", "[[None, None], [None, None]]", "[0, 0]", ""},
      {"a set stored with elements", R"({"type": "dvar_indexed", "name": "q",
                                         "dimensions": [{"type": "named_set_dimension", "name": "Els"}]})",
       data, "['q_p', 'q_q']", "[[None, None], [None, None]]", "[0, 0]", ""},
      {"a declared set without members", R"({"type": "dvar_indexed", "name": "q",
                                             "dimensions": [{"type": "named_set_dimension", "name": "Only"}]})",
       data, "[]", "[]", "[]", ""},
  };
  for (const IndexedCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto gen = generator_of("[" + declarations + c.declaration + "]", c.data);
    ColumnNameList names;
    std::vector<std::array<Value, 2>> bounds;
    std::vector<int> flags;
    // The handler is called without the full build, so the three lists start empty and receive the
    // columns of this declaration alone.
    gen->_handle_indexed_variable_declaration(tree(c.declaration), names, bounds, flags);
    EXPECT_EQ(host::repr(Value::list(std::vector<Value>(names.begin(), names.end()))), c.names);
    EXPECT_EQ(SciPyCSCCodeGenerator::_bounds_text(bounds), c.bounds);
    EXPECT_EQ(SciPyCSCCodeGenerator::_integrality_text(flags), c.flags);
    // The handler may write no line at all, and back() on an empty vector is undefined, hence the
    // test for empty first.
    EXPECT_EQ(gen->scipy_code_lines.empty() ? "" : gen->scipy_code_lines.back(), c.comment);
    // As names began empty, the registered index of each column is its position in this list. With
    // columns before it the indices would be shifted.
    for (std::size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(gen->var_indices().as_dict().at(names[i]), Value(static_cast<std::int64_t>(i)));
  }
}

// Elements whose flat names coincide would be one column, one variable: the model is
// refused with both elements named, the earlier one traced back from its column.
TEST(IndexedVariables, ElementsSharingAFlatNameAreRefusedByName) {
  struct Case {
    const char* label;
    std::string model;
    std::string data;
    std::string message;
  };
  // In the first case a_b with c and a with b_c both flatten to x_a_b_c. In the second, the number
  // 1 and the text 1 are different members with the same text form, and the message tells them
  // apart by quoting the text. In the third, a scalar takes the name z_2 before the range reaches
  // 2, and the message gives the scalar without brackets.
  const std::vector<Case> cases = {
      {"underscores inside members",
       R"([{"type": "typed_set_external", "name": "S"}, {"type": "typed_set_external", "name": "T"},
           {"type": "dvar_indexed", "name": "x", "var_type": "float+",
            "dimensions": [{"type": "named_set_dimension", "name": "S"}, {"type": "named_set_dimension", "name": "T"}]}])",
       R"({"S": ["a_b", "a"], "T": ["c", "b_c"]})",
       "Unsupported variable names: x['a_b']['c'] and x['a']['b_c'] would share the column 'x_a_b_c'."},
      {"a number and its text in one set",
       R"([{"type": "set_declaration", "name": "S"},
           {"type": "dvar_indexed", "name": "y", "dimensions": [{"type": "named_set_dimension", "name": "S"}]}])",
       R"({"S": [1, "1"]})", "Unsupported variable names: y[1] and y['1'] would share the column 'y_1'."},
      {"a scalar and an element",
       R"([{"type": "dvar", "name": "z_2"},
           {"type": "dvar_indexed", "name": "z", "dimensions": [{"type": "range_index",
            "start": {"type": "number", "value": 1}, "end": {"type": "number", "value": 3}}]}])",
       "{}", "Unsupported variable names: z_2 and z[2] would share the column 'z_2'."},
  };
  std::vector<Case> all = cases;
  // Past a few thousand columns a declaration is registered all at once: the pair that
  // shares a name is found as it is among a few.
  std::string many_members;
  for (int i = 0; i < 5000; ++i) many_members += ", \"s" + std::to_string(i) + "\"";
  // S now has 5002 members and T has 2, which makes 10004 columns. The clashing pair is the very
  // first column, from a_b and c, and the very last, from a and b_c, so comparing neighbours or a
  // part of the list would miss it.
  all.push_back({"underscores inside members of large sets", cases[0].model,
                 R"({"S": ["a_b")" + many_members + R"(, "a"], "T": ["c", "b_c"]})", cases[0].message});
  for (const Case& c : all) {
    SCOPED_TRACE(c.label);
    auto gen = generator_of(c.model, c.data);
    EXPECT_EQ(semantic_message([&] { gen->_build_variables(); }), c.message);
  }
}

// A declaration whose names no other column can share (members without underscores, a
// beginning no earlier column has) stays out of the registry until a lookup by name asks
// for it, or another column is registered; the registry then holds what registering at
// once would have held, in its order.
TEST(IndexedVariables, ColumnsHeldBackFromTheRegistryAreThereWhenAsked) {
  const std::string x = R"({"type": "dvar_indexed", "name": "x", "dimensions": [)" + range(1, 2) +
                        R"(, {"type": "named_set_dimension", "name": "S"}]})";
  const std::string y = R"({"type": "dvar_indexed", "name": "y", "dimensions": [{"type": "named_set_dimension", "name": "S"}]})";
  auto gen = generator_of(R"([{"type": "dvar", "name": "z"}, )" + x + "," + y + "]", R"({"S": ["a", "b"]})");
  gen->_build_variables();
  // This has to come before var_indices(), which registers the waiting columns as a side effect.
  // At this point just the scalar z is in the registry, while the column count already includes
  // the 4 columns of x and the 2 of y.
  EXPECT_EQ(host::repr(gen->registered_var_indices()), "{'z': 0}");
  EXPECT_EQ(gen->column_count(), 7u);
  EXPECT_EQ(host::repr(gen->var_indices()),
            "{'z': 0, 'x_1_a': 1, 'x_1_b': 2, 'x_2_a': 3, 'x_2_b': 4, 'y_a': 5, 'y_b': 6}");
  // The same accessor that showed one entry now shows seven, so the call between them filled the
  // registry itself and did not return a separate copy.
  EXPECT_EQ(gen->registered_var_indices().as_dict().size(), 7u);

  // A later column that begins as held back ones do is checked against them.
  auto shared = generator_of("[" + x + R"(, {"type": "dvar", "name": "x_2_b"}])", R"({"S": ["a", "b"]})");
  // rfind with position 0 compares the start of the message, so text after the column name is left
  // open. The clash is found although x was still held back when the scalar arrived, and the held
  // element is named in its indexed form.
  EXPECT_EQ(semantic_message([&] { shared->_build_variables(); }).rfind(
                "Unsupported variable names: x[2]['b'] and x_2_b would share the column 'x_2_b'", 0),
            0u);

  // Members with an underscore could make two elements one name: registered at once.
  auto underscored = generator_of("[" + y + "]", R"({"S": ["a_1", "a"]})");
  underscored->_build_variables();
  EXPECT_EQ(host::repr(underscored->registered_var_indices()), "{'y_a_1': 0, 'y_a': 1}");

  // A build that fails after holding columns back registers them before their names go.
  auto failed = generator_of("[" + x + R"(, {"type": "foo", "name": "w"}])", R"({"S": ["a", "b"]})");
  EXPECT_EQ(semantic_message([&] { failed->_build_variables(); }), "Unsupported declaration type: foo");
  // Read without var_indices(), so the four names were put in the registry by the failing build
  // and not by this lookup.
  EXPECT_EQ(host::repr(failed->registered_var_indices()), "{'x_1_a': 0, 'x_1_b': 1, 'x_2_a': 2, 'x_2_b': 3}");
}

// The texts of every name, in order, as the batches tell them, and how many batches came.
std::pair<std::vector<std::string>, std::size_t> told_in_batches(const ColumnNameList& names) {
  std::vector<std::string> told;
  std::size_t batches = 0;
  // A batch is one run of text with no separators, plus the offset where each name ends. For z and
  // x_1 the text is zx_1 and the ends are 1 and 4. Offsets count from the start of their own
  // batch, so start goes back to 0 for each one. Each piece is copied into a string, so the result
  // does not depend on the lifetime of the views.
  names.for_each_batch([&](std::string_view texts, std::span<const std::size_t> ends) {
    ++batches;
    std::size_t start = 0;
    for (const std::size_t end : ends) {
      told.emplace_back(texts.substr(start, end - start));
      start = end;
    }
  });
  return {told, batches};
}

// Names that wait as their rule: told as texts in order without being made as values, and
// all made, in order, when one is read as a value or a name is added after them.
TEST(IndexedVariables, NamesThatWaitAreThereWhenRead) {
  ColumnNameList names{Value("z")};
  // A rule holds the base name and the member texts of each dimension. This one stands for 2 * 3 =
  // 6 columns, with the last dimension running fastest.
  names.add_waiting({"x", {{"1", "2"}, {"a", "b", "c"}}});
  names.add_waiting({"e", {{"a"}, {}}});  // a dimension without members has no columns
  names.add_waiting({"w", {{"p", "q"}}});
  std::vector<std::string> expected{"z", "x_1_a", "x_1_b", "x_1_c", "x_2_a", "x_2_b", "x_2_c", "w_p", "w_q"};
  // 1 made name, 6 from x, 0 from e and 2 from w give 9, counted from the rules. The empty rule
  // between the others must not shift the positions of w.
  ASSERT_EQ(names.size(), expected.size());
  // The batches and texts are read first, while the rules still wait. Reading a value or adding a
  // name comes after, since that turns the rules into values.
  EXPECT_EQ(told_in_batches(names), std::make_pair(expected, std::size_t{1}));
  std::string scratch;
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(names.text(i, scratch), expected[i]) << i;
  // Position 0 is z and 1 to 3 are the names under x_1, so 4 is x_2_a and 5 is x_2_b.
  EXPECT_EQ(names.name_at(5), Value("x_2_b"));

  // Adding a made name after waiting rules must keep the order: v goes last, and the nine names
  // before it stay at their positions.
  names.push_back(Value("v"));
  expected.push_back("v");
  ASSERT_EQ(names.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(names[i], Value(expected[i])) << i;

  // A rule without dimensions names its one column as the builder always has.
  ColumnNameList single;
  // No dimensions means a product over nothing, which is one column. That differs from the rule e
  // above, where a dimension is present but has no members and the product is 0.
  single.add_waiting({"s", {}});
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single.text(0, scratch), "s_");
  EXPECT_EQ(single.back(), Value("s_"));

  // A megabyte of names goes in several batches, each name whole in one of them.
  std::vector<std::string> members;
  // 300 members in two dimensions make 90000 names of about 13 characters each, plus the one
  // already made.
  for (int i = 0; i < 300; ++i) members.push_back("m" + std::to_string(i));
  ColumnNameList large{Value("first")};
  large.add_waiting({"ship", {members, members}});
  std::vector<std::string> every{"first"};
  // The outer loop is the first dimension, which matches the order in which a rule spells out its
  // columns.
  for (const std::string& a : members)
    for (const std::string& b : members) every.push_back("ship_" + a + "_" + b);
  const auto [told, batches] = told_in_batches(large);
  EXPECT_EQ(told, every);
  EXPECT_GT(batches, 2u);
}

TEST(IndexedVariables, ANamedRangeMustBeDeclared) {
  // S is declared, but as a set. A range dimension looks for a range of that name, so the set does
  // not satisfy it.
  auto gen = generator_of(R"([{"type": "typed_set", "name": "S", "value": [1]},
                           {"type": "dvar_indexed", "name": "x",
                            "dimensions": [{"type": "named_range_dimension", "name": "S"}]}])");
  // An entry placed by hand before the build. One entry at the end shows that the refused
  // declaration added no column name of its own.
  gen->var_indices().as_dict().set(Value("earlier"), Value(0));
  EXPECT_EQ(semantic_message([&] { gen->_build_variables(); }), "Not found: range 'S'");
  EXPECT_EQ(gen->var_indices().as_dict().size(), 1u);
}

// Columns of range-indexed variables are found by position; the name must be the one the
// registry holds for the same indices, whatever the ranges and the declarations before them.
TEST(IndexedVariables, RangeIndexedColumnsResolveToTheirRegisteredNames) {
  // x has 3 * 2 * 2 = 12 columns behind the scalar s, so its first column is 1 and not 0. The
  // indices (-1, 2, 0) lead to column 1, and (1, 3, 1) lead to 1 + 2 * 4 + 1 * 2 + 1 = 12. Starts
  // other than 0, one of them negative, make a position taken from the raw index value come out
  // wrong. The range of e is empty and adds no columns.
  auto gen = generator_of("[" + std::string(R"({"type": "dvar", "name": "s"},)") +
                          R"({"type": "dvar_indexed", "name": "x", "dimensions": [)" + range(-1, 1) + "," +
                          range(2, 3) + "," + range(0, 1) + "]}," +
                          R"({"type": "dvar_indexed", "name": "y", "dimensions": [)" + range(1, 2) +
                          R"(, {"type": "named_set_dimension", "name": "S"}]},)" +
                          R"({"type": "dvar_indexed", "name": "e", "dimensions": [)" + range(3, 2) + "]}]",
                          R"({"S": ["a", "b"]})");
  gen->_build_variables();
  for (std::int64_t i = -1; i <= 1; ++i)
    for (std::int64_t j = 2; j <= 3; ++j)
      for (std::int64_t k = 0; k <= 1; ++k) {
        const Items indices{Value(i), Value(j), Value(k)};
        const std::optional<LookupResult> found = gen->_resolve_variable("x", &indices);
        // The assertion ends the test here if nothing was found, since the next line dereferences
        // the result.
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->value, Value(gen->_underscore_name("x", indices)));
      }
  // 1.0 and true both stand for the integer 1 and must reach the column named with 1. Their own
  // text would not do: a float member is written with its decimals, as in v_1_2.0 above. The
  // second entry covers a range combined with a set.
  const std::vector<std::pair<Items, std::string>> spellings = {
      {{Value(1.0), Value(3), Value(true)}, "x_1_3_1"},
      {{Value(1), Value("a")}, "y_1_a"},
  };
  for (const auto& [indices, name] : spellings) {
    SCOPED_TRACE(name);
    // Works because the base names used here are a single character.
    const std::string base = name.substr(0, 1);
    EXPECT_EQ(gen->_resolve_variable(base, &indices)->value, Value(name));
  }
  // The first index is outside -1 to 1 while the other two are inside their ranges. The message
  // gives the full index list and then the one value and range that failed.
  const Items outside{Value(2), Value(2), Value(0)};
  EXPECT_EQ(semantic_message([&] { gen->_resolve_variable("x", &outside); }),
            "Index [2, 2, 0] for 'x' is out of declared domain (2 not in [-1..1])");
  // 3 is the start of the range but still not a member, since the range 3 to 2 is empty. The error
  // gives the bounds as declared.
  const Items empty_range{Value(3)};
  EXPECT_EQ(semantic_message([&] { gen->_resolve_variable("e", &empty_range); }),
            "Index [3] for 'e' is out of declared domain (3 not in [3..2])");
}

TEST(IndexedVariables, BoundsNamingMissingDataAreFaults) {
  // Nothing declares n and no data is given, so the upper bound has no value. The build stops with
  // the text of the bound expression and does not treat the range as empty.
  auto gen = generator_of(R"([{"type": "dvar_indexed", "name": "x", "dimensions": [
    {"type": "range_index", "start": {"type": "number", "value": 1}, "end": {"type": "name", "value": "n"}}]}])");
  EXPECT_EQ(semantic_message([&] { gen->_build_variables(); }), "Unsupported range bound expression: n");
}

}  // namespace
}  // namespace zolmo
