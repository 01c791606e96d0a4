/*
 * Checks the Python lines the generator writes for a model's declarations and the errors it raises
 * for those it cannot write. Several tests are tables: a declaration as JSON text, with some data,
 * goes into a fresh generator, the declaration section runs, and its lines are compared as exact
 * text. Another compiles a whole model, so that bounds split between variables and constraints
 * show up together. The rest call handlers or lookups directly and inspect the state they use,
 * such as the recorded tuple types and the names of parameters written as dicts.
 */
#include <gtest/gtest.h>

#include "host/errors.h"
#include "host/text.h"
#include "mipapi_writer/test_support.h"

namespace zolmo {
namespace {

using namespace testing;

// The declaration lines between the section's header and its closing lines.
std::vector<std::string> declaration_lines(const std::string& declarations, const std::string& data = "{}") {
  GurobiCodeGenerator gen = generator_of(declarations, data);
  std::vector<std::string> lines = lines_written(gen, [&] { gen._generate_declarations(gen.ast.at("declarations")); });
  // The frame is checked here once, so the tables list only their own lines. The slice below
  // relies on at least four lines, the header and three closing ones; with exactly four it is
  // empty, which is what a declaration that writes nothing must give.
  EXPECT_EQ(lines.front(), "# Decision Variables and Parameters");
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), (std::vector<std::string>{"", "model.update()", ""}));
  return std::vector<std::string>(lines.begin() + 1, lines.end() - 3);
}

// A JSON fragment for the index 1..n, spliced into the dimension lists below. Its end is a name,
// not a number, so the script has to carry the expression `n + 1` instead of a computed bound.
const char* const kRange1ToN =
    R"({"type": "range_index", "start": {"type": "number", "value": 1}, "end": {"type": "name", "value": "n"}})";

// Gurobi's own default lower bound is 0, so a kind without `+` has to state `lb=-GRB.INFINITY` or
// negative values would be lost. Scalar and indexed declarations match kinds differently:
// `integer` gives a scalar no attributes at all but gives an indexed variable `GRB.INTEGER`, while
// `Boolean` with a capital matches nothing even when indexed.
TEST(SolverApiDeclarations, DecisionVariablesByKindAndIndex) {
  struct Case {
    std::string decl;
    std::vector<std::string> lines;
  };
  const std::string set_s = R"({"type": "named_set_dimension", "name": "S"})";
  const Case cases[] = {
      {R"({"type": "dvar", "name": "b", "var_type": "boolean"})", {"b = model.addVar(vtype=GRB.BINARY, name='b')"}},
      {R"({"type": "dvar", "name": "x", "var_type": "int+"})", {"x = model.addVar(vtype=GRB.INTEGER, name='x', lb=0)"}},
      {R"({"type": "dvar", "name": "x", "var_type": "int"})",
       {"x = model.addVar(vtype=GRB.INTEGER, name='x', lb=-GRB.INFINITY)"}},
      {R"({"type": "dvar", "name": "x", "var_type": "float+"})",
       {"x = model.addVar(vtype=GRB.CONTINUOUS, name='x', lb=0)"}},
      {R"({"type": "dvar", "name": "x", "var_type": "float"})",
       {"x = model.addVar(vtype=GRB.CONTINUOUS, name='x', lb=-GRB.INFINITY)"}},
      {R"({"type": "dvar", "name": "x", "var_type": "integer"})", {"x = model.addVar(name='x')"}},
      // One named set: the set's own name is the index; kinds match by prefix here.
      {R"({"type": "dvar_indexed", "name": "y", "var_type": "boolean", "dimensions": [)" + set_s + "]}",
       {"y = _add_vars(model, S, 'y', vtype=GRB.BINARY)"}},
      {R"({"type": "dvar_indexed", "name": "y", "var_type": "float+", "dimensions": [)" + set_s + "]}",
       {"y = _add_vars(model, S, 'y', vtype=GRB.CONTINUOUS, lb=0)"}},
      {R"({"type": "dvar_indexed", "name": "y", "var_type": "integer", "dimensions": [)" + set_s + "]}",
       {"y = _add_vars(model, S, 'y', vtype=GRB.INTEGER, lb=-GRB.INFINITY)"}},
      {R"({"type": "dvar_indexed", "name": "y", "var_type": "int", "dimensions": [)" + std::string(kRange1ToN) + "]}",
       {"y = _add_vars(model, range(1, n + 1), 'y', vtype=GRB.INTEGER, lb=-GRB.INFINITY)"}},
      {R"({"type": "dvar_indexed", "name": "y", "var_type": "Boolean", "dimensions": [
            {"type": "named_range_dimension", "name": "R"}]})",
       {"y = _add_vars(model, range(1, R + 1), 'y')"}},
      // Several dimensions: one product; a set is defined once, before its first use.
      {R"({"type": "dvar_indexed", "name": "z", "var_type": "float+", "dimensions": [)" + std::string(kRange1ToN) +
           R"(, {"type": "named_range_dimension", "name": "R", "start": {"type": "number", "value": 0}}, )" + set_s +
           ", " + set_s + "]}",
       {"S = ['a', 'b']",
        "z = _add_vars(model, itertools.product(range(1, n + 1), range(0, R + 1), S, S), 'z', vtype=GRB.CONTINUOUS, "
        "lb=0)"}},
  };
  // The same data serves every case, yet `S = ['a', 'b']` is expected only where S is part of a
  // product. A variable over S alone uses the name without a definition line in this section.
  for (const Case& c : cases) {
    EXPECT_EQ(declaration_lines("[" + c.decl + "]", R"({"S": ["a", "b"]})"), c.lines) << c.decl;
  }
}

// S has members in the data and T has none. S is therefore defined before its first use, with its
// pairs written as Python tuples, while T is used by name with no definition line. The second
// variable reuses S without writing it again.
TEST(SolverApiDeclarations, IndexedVariablesOverSetsDefineEachSetOnceAndOnlyWhenItsMembersAreKnown) {
  const std::string over_s_and_t = R"({"type": "dvar_indexed", "name": "NAME", "var_type": "int+", "dimensions": [
      {"type": "named_set_dimension", "name": "S"}, {"type": "named_set_dimension", "name": "T"}]})";
  std::string first = over_s_and_t;
  std::string second = over_s_and_t;
  // The search is case-sensitive, so it passes over the JSON key `name` and hits the placeholder;
  // 4 is the placeholder's length.
  first.replace(first.find("NAME"), 4, "u");
  second.replace(second.find("NAME"), 4, "w");
  EXPECT_EQ(declaration_lines("[" + first + ", " + second + "]", R"({"S": [["a", 1], ["b", 2]]})"),
            (std::vector<std::string>{
                "S = [('a', 1), ('b', 2)]",
                "u = _add_vars(model, itertools.product(S, T), 'u', vtype=GRB.INTEGER, lb=0)",
                "w = _add_vars(model, itertools.product(S, T), 'w', vtype=GRB.INTEGER, lb=0)"}));
}

// Bounds that a declaration states with numbers (`in lo..hi`, parameters folded) are the
// variables' own, within what the kind allows; bounds that vary by index stay statements,
// and the statements after them keep the names their positions give.
TEST(SolverApiDeclarations, DeclaredBoundsAreTheVariablesOwn) {
  const std::string script = frontend::OPLCompiler()
                                 .compile_model(R"(int n = 2;
dvar int x in 0..5;
dvar float+ y[1..3] in -2..4;
dvar boolean b in 0..1;
dvar int w[i in 1..2] in 0..i;
dvar float z in -1..n;
minimize x;
subject to {
  x >= 1;
}
)",
                                                std::nullopt, "gurobi")
                                 .code;
  // The kind and the stated range are intersected: y is `float+` in -2..4, so its lower bound is
  // 0, not -2. For z the upper bound n folds to 2. The bounds of w depend on i, so it keeps the
  // open lower bound of its kind and gets its limits as constraints.
  for (const char* line : {"x = model.addVar(vtype=GRB.INTEGER, name='x', lb=0, ub=5)",
                           "y = _add_vars(model, range(1, 3 + 1), 'y', line=3, vtype=GRB.CONTINUOUS, lb=0, ub=4)",
                           "b = model.addVar(vtype=GRB.BINARY, name='b', lb=0, ub=1)",
                           "w = _add_vars(model, range(1, 2 + 1), 'w', line=5, vtype=GRB.INTEGER, lb=-GRB.INFINITY)",
                           "z = model.addVar(vtype=GRB.CONTINUOUS, name='z', lb=-1, ub=2)"}) {
    // The newlines on both sides make this match a whole unindented line, so an extra attribute or
    // an indent fails the test.
    EXPECT_NE(script.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n" << script;
  }
  // Statement names count the skipped bounds too. Those of x take c0 and c1, the one loop of y c2,
  // those of b c3 and c4; the loop of w is c5, z takes c6 and c7, and `x >= 1` becomes c8.
  const std::string constraints = script.substr(script.find("# Constraints\n"));
  // Comparing the whole section also proves that no constraint repeats a bound already given to x,
  // y, b or z. The expected text ends in a newline because the section closes with an empty line.
  EXPECT_EQ(constraints.substr(0, constraints.find("\nmodel.optimize()")),
            "# Constraints\n"
            "for i in range(1, 2 + 1):\n"
            "    model.addConstr(w[i] >= 0, name='c5_i_0')\n"
            "    model.addConstr(w[i] <= i, name='c5_i_1')\n"
            "model.addConstr(x >= 1, name='c8')\n");
}

TEST(SolverApiDeclarations, IndexedVariablesWithoutAWritableIndexAreRefused) {
  GurobiCodeGenerator gen = generator_of("[]");
  EXPECT_EQ(error_text<host::ValueError>([&] {
              gen._decl_dvar_indexed(json_tree(R"({"type": "dvar_indexed", "name": "x", "var_type": "int", "dimensions": []})"));
            }),
            "Indexed decision variable 'x' has no dimensions.");
  // The good dimension S comes before the bad one, so the error arises partway through the list.
  // It is caught inside the recorded call, which lets the lines written up to that point be
  // examined.
  const std::vector<std::string> lines = lines_written(gen, [&] {
    EXPECT_EQ(error_text<host::ValueError>([&] {
                gen._decl_dvar_indexed(json_tree(R"({"type": "dvar_indexed", "name": "x", "var_type": "int", "dimensions": [
                    {"type": "named_set_dimension", "name": "S"}, {"type": "weird"}]})"));
              }),
              "Unsupported dimension type in declaration for x: weird");
  });
  // A refused declaration must leave no trace: neither a definition of S nor an entry for x that
  // later expressions could resolve to.
  EXPECT_TRUE(lines.empty()) << testing::joined_lines(lines);
  EXPECT_FALSE(gen.gurobi_var_map.count("x"));
}

TEST(SolverApiDeclarations, Parameters) {
  struct Case {
    std::string decl;
    std::string line;
  };
  // The tail of a declaration without its closing brace, which each user adds after its own
  // fields.
  const std::string over_s = R"("dimensions": [{"type": "named_set_dimension", "name": "S"}])";
  const Case cases[] = {
      {R"({"type": "parameter_inline", "name": "n", "value": 5})", "n = 5"},
      {R"({"type": "parameter_inline", "name": "city", "value": "North"})", "city = 'North'"},
      {R"({"type": "parameter_inline", "name": "flag", "value": true})", "flag = True"},
      {R"({"type": "parameter_inline_indexed", "name": "m", "value": [[1, 2], [3, 4.5]], "dimensions": [
            {"type": "range_index", "start": {"type": "number", "value": 1}, "end": {"type": "number", "value": 2}},
            {"type": "range_index", "start": {"type": "number", "value": 1}, "end": {"type": "number", "value": 2}}]})",
       "m = [[1, 2], [3, 4.5]]"},
      // Over one set with known members: keyed by the members, as every subscript reads it.
      {R"({"type": "parameter_inline_indexed", "name": "cost", "value": [4, 5], )" + over_s + "}",
       "cost = {'a': 4, 'b': 5}"},
      {R"({"type": "parameter_inline_indexed", "name": "arc", "value": [4, 5], "dimensions": [
            {"type": "named_set_dimension", "name": "P"}]})",
       "arc = {('a', 1): 4, ('b', 2): 5}"},
      {R"({"type": "parameter_inline_indexed", "name": "cost", "value": [4, 5], "dimensions": [
            {"type": "named_set_dimension", "name": "Empty"}]})",
       "cost = [4, 5]"},
      {R"({"type": "parameter_external", "name": "demand"})", "demand = [5, 7, 3]"},
      {R"({"type": "parameter_external_explicit_indexed", "name": "demand"})", "demand = [5, 7, 3]"},
      {R"({"type": "parameter_external", "name": "none"})", "none = None"},
  };
  // `none` is present with a null value, which is written as `None`; a name absent from the data
  // is an error instead, as the next test shows. `Empty` is absent too, so the values over it stay
  // a plain list, there being no members to key them by.
  const std::string data = R"({"S": ["a", "b"], "P": [["a", 1], ["b", 2]], "demand": [5, 7, 3], "none": null})";
  for (const Case& c : cases) {
    EXPECT_EQ(declaration_lines("[" + c.decl + "]", data), std::vector<std::string>{c.line}) << c.decl;
  }
  // Calls the handler directly to see the state it leaves: a parameter written as a dict is noted
  // in `dict_params`.
  GurobiCodeGenerator gen = generator_of("[]", data);
  gen._decl_parameter_inline_indexed(json_tree(R"({"type": "parameter_inline_indexed", "name": "cost", "value": [4, 5], )" +
                                          over_s + "}"));
  // An assertion that stops the test, because the next line dereferences the optional.
  ASSERT_TRUE(gen.dict_params);
  EXPECT_TRUE(gen.dict_params->count("cost"));
}

TEST(SolverApiDeclarations, MissingDataAndMismatchedArraysAreModelFaults) {
  struct Case {
    std::string decl;
    std::string message;
  };
  // The line number appears in the message only when the declaration carries `lineno`. An external
  // range is refused even though the data below holds a value for R, and three values over the two
  // members of S are a length mismatch.
  const Case cases[] = {
      {R"({"type": "parameter_external", "name": "d", "lineno": 4})",
       "Semantic Error (Line 4): Parameter 'd' declared in .mod but not found in .dat file. Add '= ...;' to explicitly "
       "declare it as external if intended."},
      {R"({"type": "parameter_external_indexed", "name": "d"})",
       "Semantic Error: Parameter 'd' declared in .mod but not found in .dat file. Add '= ...;' to explicitly declare "
       "it as external if intended."},
      {R"({"type": "parameter_external_explicit_indexed", "name": "d", "lineno": 2})",
       "Semantic Error (Line 2): Parameter 'd' declared with '= ...' in .mod but not found in .dat file."},
      {R"({"type": "set_declaration", "name": "Cities", "lineno": 3})",
       "Semantic Error (Line 3): Set 'Cities' declared in .mod but not found in .dat file."},
      {R"({"type": "range_declaration_external", "name": "R"})",
       "Semantic Error: Range 'R' declared as external. Ranges must be defined in the model with explicit bounds "
       "(e.g., range Items = 1..N;)"},
      {R"({"type": "parameter_inline_indexed", "name": "cost", "value": [4, 5, 6], "dimensions": [
            {"type": "named_set_dimension", "name": "S"}]})",
       "Semantic Error: Parameter 'cost' length 3 does not match index set 'S' length 2."},
  };
  // The section throws before its closing lines, so `declaration_lines`, which expects them,
  // cannot be used. A new generator per case keeps a failed run from affecting the next.
  for (const Case& c : cases) {
    GurobiCodeGenerator gen = generator_of("[" + c.decl + "]", R"({"S": ["a", "b"], "R": 3})");
    EXPECT_EQ(error_text<SemanticError>([&] { gen._generate_declarations(gen.ast.at("declarations")); }), c.message);
  }
}

TEST(SolverApiDeclarations, SetsRangesAndTypes) {
  struct Case {
    std::string decl;
    std::vector<std::string> lines;
  };
  // A typed set with an empty value takes its members from the data, and an external one without
  // data becomes an empty list. An inline range writes only its upper end, so 0..10 gives `R =
  // 10`; its start is not in that line. Tuple types, external tuple sets and arrays, and `dexpr`
  // write nothing here.
  const Case cases[] = {
      {R"({"type": "set_declaration", "name": "Cities"})", {"Cities = ['Paris', 'Rome']"}},
      {R"({"type": "typed_set", "name": "K", "value": [1, 3]})", {"K = [1, 3]"}},
      {R"({"type": "typed_set", "name": "Cities", "value": []})", {"Cities = ['Paris', 'Rome']"}},
      {R"({"type": "typed_set_external", "name": "Missing"})", {"Missing = []"}},
      {R"({"type": "range_declaration_inline", "name": "R", "start": {"type": "number", "value": 1},
           "end": {"type": "name", "value": "N"}})",
       {"R = N"}},
      {R"({"type": "range_declaration_inline", "name": "R", "start": {"type": "number", "value": 0},
           "end": {"type": "number", "value": 10}})",
       {"R = 10"}},
      {R"({"type": "tuple_type", "name": "T", "fields": [{"name": "a"}]})", {}},
      {R"({"type": "set_of_tuples_external", "name": "P", "tuple_type": "T"})", {}},
      {R"({"type": "tuple_array_external", "name": "arr"})", {}},
      {R"({"type": "dexpr", "name": "e"})", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(declaration_lines("[" + c.decl + "]", R"({"Cities": ["Paris", "Rome"]})"), c.lines) << c.decl;
  }
}

TEST(SolverApiDeclarations, TheSectionRecordsTupleTypesAfreshAndSkipsWhatTheDataSectionWrote) {
  // T is declared twice with different fields, to show that the later declaration replaces the
  // earlier one.
  GurobiCodeGenerator gen = generator_of(R"([
      {"type": "tuple_type", "name": "T", "fields": [{"name": "a"}]},
      {"type": "tuple_type", "name": "T", "fields": [{"name": "b"}]},
      {"type": "parameter_external_indexed", "name": "cost"}])");
  // An entry left from before the section runs; it must be gone afterwards, not merged with the
  // new types.
  gen.tuple_types = json_tree(R"({"Old": []})");
  // Marks `cost` as already written in dict form, which is why its declaration below adds no line.
  gen.dict_params.emplace();
  gen.dict_params->insert("cost");
  const std::vector<std::string> lines = lines_written(gen, [&] { gen._generate_declarations(gen.ast.at("declarations")); });
  // Four lines are the bare frame: the header, an empty line, `model.update()` and an empty line.
  EXPECT_EQ(lines.size(), 4u) << testing::joined_lines(lines);
  EXPECT_EQ(host::repr(*gen.tuple_types), "{'T': [{'name': 'b'}]}");

  // A supported declaration precedes the unknown kind, so the test can tell that declarations are
  // written in turn, not checked beforehand.
  GurobiCodeGenerator unknown = generator_of(R"([{"type": "dvar", "name": "x", "var_type": "int"}, {"type": "foo"}])");
  const std::vector<std::string> before_fault = lines_written(unknown, [&] {
    EXPECT_EQ(error_text<host::NotImplementedError>(
                  [&] { unknown._generate_declarations(unknown.ast.at("declarations")); }),
              "Declaration type 'foo' is not supported by the Gurobi code generator.");
  });
  // The header and the line for x remain; the error leaves the section before its three closing
  // lines.
  EXPECT_EQ(before_fault.size(), 2u) << testing::joined_lines(before_fault);
}

TEST(SolverApiDeclarations, LookupsFindTheFirstDeclarationOfAName) {
  // A is declared both as a set and as a range, so a lookup by name alone and one restricted to a
  // kind have different answers.
  GurobiCodeGenerator gen = generator_of(R"([
      {"type": "typed_set", "name": "A", "value": []},
      {"type": "range_declaration_inline", "name": "A", "start": {"type": "number", "value": 2},
       "end": {"type": "name", "value": "n"}},
      {"type": "set_of_tuples", "name": "P", "tuple_type": "T"}])",
                                         R"({"k": 1})");
  EXPECT_EQ(gen._find_declaration_by_name("A").get("type"), Value("typed_set"));
  EXPECT_EQ(gen._find_declaration_by_name("A", {tree::NodeKind::RangeDeclarationInline}).get("type"),
            Value("range_declaration_inline"));
  EXPECT_TRUE(gen._find_declaration_by_name("Z").is_none());
  // Only declarations count for this lookup: P is declared as a set, while k exists in the data
  // alone and gives no name.
  EXPECT_EQ(gen._emit_set_name_if_declared("P"), "P");
  EXPECT_EQ(gen._emit_set_name_if_declared("k"), std::nullopt);
  // The search passes over the set called A and finds the range. Its end is inclusive in the model
  // and exclusive in Python, so 2..n becomes `range(2, n + 1)`.
  EXPECT_EQ(gen._emit_range_from_declaration("A", IteratorMap(), true), "range(2, n + 1)");
  // P is declared, but not as a range, and is reported as not found.
  EXPECT_EQ(error_text<SemanticError>([&] { gen._emit_range_from_declaration("P", IteratorMap(), true); }),
            "Semantic Error: Range 'P' not found in declarations.");
  // k counts although its value is the plain number 1; A, declared but absent from the data, does
  // not.
  EXPECT_TRUE(gen._is_data_array("k"));
  EXPECT_FALSE(gen._is_data_array("A"));
}

}  // namespace
}  // namespace zolmo
