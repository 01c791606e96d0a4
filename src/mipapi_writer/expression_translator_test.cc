/*
 * Checks how expression nodes of a model become text of the Python script that builds it with
 * gurobipy. A test takes its generator from declared(), which has already processed one shared set
 * of declarations and data, and feeds it nodes written as JSON, mostly through translated(). What
 * comes back is compared exactly: the script text, the message of a refusal, or the lines written
 * along the way. The result for a node depends on state held in the generator (declarations, data,
 * collected bounds, the ranges of active iterators), so a test that needs more than declared()
 * gives sets it before translating. Expected texts include every parenthesis and space, so a
 * change in formatting alone fails here.
 */
#include <gtest/gtest.h>

#include <memory>

#include "host/errors.h"
#include "host/text.h"
#include "mipapi_writer/test_support.h"

namespace zolmo {
namespace {

using namespace testing;

// A model with a scalar and an indexed variable, parameters of each data shape, a tuple
// array and two sets of tuples whose types put the field "cap" at different positions.
const char* const kDeclarations = R"([
  {"type": "dvar", "name": "x", "var_type": "int"},
  {"type": "dvar_indexed", "name": "y", "var_type": "float+", "dimensions": [
    {"type": "range_index", "start": {"type": "number", "value": 1}, "end": {"type": "number", "value": 3}},
    {"type": "named_set_dimension", "name": "S"}]},
  {"type": "parameter_inline", "name": "k", "value": 2},
  {"type": "parameter_external", "name": "ext"},
  {"type": "typed_set", "name": "S", "value": ["a", "b"]},
  {"type": "range_declaration_inline", "name": "T", "start": {"type": "number", "value": 0},
   "end": {"type": "number", "value": 3}},
  {"type": "parameter_external_indexed", "name": "listed", "dimensions": [
    {"type": "range_index", "start": {"type": "number", "value": 1}, "end": {"type": "number", "value": 3}}]},
  {"type": "parameter_external_indexed", "name": "from_zero", "dimensions": [
    {"type": "named_range_dimension", "name": "T", "start": {"type": "number", "value": 0},
     "end": {"type": "number", "value": 3}}]},
  {"type": "parameter_external_indexed", "name": "from_s", "dimensions": [
    {"type": "range_index", "start": {"type": "name", "value": "s"}, "end": {"type": "number", "value": 9}}]},
  {"type": "parameter_external_indexed", "name": "by_set", "dimensions": [{"type": "named_set_dimension", "name": "S"}]},
  {"type": "parameter_external_indexed", "name": "grid", "dimensions": [
    {"type": "named_range_dimension", "name": "T"}, {"type": "named_set_dimension", "name": "S"}]},
  {"type": "parameter_external_indexed", "name": "by_pair", "dimensions": [{"type": "named_set_dimension", "name": "P"}]},
  {"type": "tuple_type", "name": "Arc", "fields": [{"name": "src"}, {"name": "cap"}]},
  {"type": "tuple_type", "name": "Job", "fields": [{"name": "cap"}, {"name": "len"}]},
  {"type": "set_of_tuples", "name": "P", "tuple_type": "Arc"},
  {"type": "set_of_tuples", "name": "J", "tuple_type": "Job"},
  {"type": "tuple_array", "name": "rows", "tuple_type": "Arc", "index_set": "S"}])";

// The shapes matter more than the values: listed, from_zero, from_s and by_pair are lists read by
// position, while by_set is an object read by key. The scalar s is the start of the range that
// from_s is declared over, so its first value 5 belongs to index 2. grid has no entry here;
// declared() names it in dict_params instead.
const char* const kData = R"({"ext": 4, "listed": [1, 2, 3], "from_zero": [1, 2, 3, 4], "by_set": {"a": 1, "b": 2}, "s": 2,
  "from_s": [5, 6], "by_pair": [7, 8]})";

// A generator past its declarations, as the translator meets it.
std::unique_ptr<GurobiCodeGenerator> declared() {
  auto gen = std::make_unique<GurobiCodeGenerator>(testing::model_tree(kDeclarations), json_tree(kData));
  // The insert below goes through ->, so the set has to exist first; emplace creates it empty.
  gen->dict_params.emplace();
  // Names grid as held in a dictionary, the only parameter treated this way; IndexedNames expects
  // the longest run-time test for it.
  gen->dict_params->insert("grid");
  gen->_generate_declarations(gen->ast.at("declarations"));
  return gen;
}

// Translates one node given as JSON. The iterators map a loop variable's name to its text in the
// script; with none given, names can resolve only to what the model declares. A symbolic
// translation lets undeclared names through and writes no extra lines. Only the expression's own
// text is returned: lines that the translation adds to the script stay in the generator and are
// caught with lines_written.
std::string translated(GurobiCodeGenerator& gen, const std::string& node, const IteratorMap& iterators = {},
                       bool symbolic = false) {
  return script_text(gen._traverse_expression(json_tree(node), iterators, symbolic));
}

const char* const kI = R"({"type": "name_reference_index", "name": "i"})";
const char* const kJ = R"({"type": "name_reference_index", "name": "j"})";

// Builds a read of `name`. The dims are pasted between the brackets as they are, so they must be
// JSON nodes separated by commas; an empty text gives a read with no index at all.
std::string at(const std::string& name, const std::string& dims) {
  return R"({"type": "indexed_name", "name": ")" + name + R"(", "dimensions": [)" + dims + "]}";
}

// Operators bring their own parentheses, so nesting never relies on Python's precedence: x + k
// times 0.5 comes out as ((x + k) * 0.5). A parenthesized node adds its pair on top of these.
TEST(SolverApiExpressions, NodeTexts) {
  struct Case {
    std::string node;
    std::string text;
  };
  const std::string x = R"({"type": "name", "value": "x"})";
  const std::string k = R"({"type": "name", "value": "k"})";
  const std::string yes = R"({"type": "boolean_literal", "value": true})";
  // Some rows pin down choices that are easy to undo. A conditional with x in one branch wraps the
  // other, plain data, in gp.LinExpr, so both branches give an expression of the model. An
  // implication is written as "not left, or right". A tuple of one element keeps its comma, (x,),
  // since Python reads (x) as x itself. Numbers keep their written form: 1000000.0 stays a float
  // and 1e-05 stays in exponent form.
  const Case cases[] = {
      {R"({"type": "number", "value": 3})", "3"},
      {R"({"type": "number", "value": 1e-05})", "1e-05"},
      {R"({"type": "number", "value": 1000000.0})", "1000000.0"},
      {yes, "1"},
      {R"({"type": "boolean_literal", "value": false})", "0"},
      {R"({"type": "string_literal", "value": "it's"})", "\"it's\""},
      {R"({"type": "string_literal"})", "None"},
      {R"({"type": "parenthesized_expression", "expression": {"type": "parenthesized_expression", "expression": )" + x +
           "}}",
       "((x))"},
      {R"({"type": "uminus", "value": {"type": "uminus", "value": )" + x + "}}", "-(-(x))"},
      {R"({"type": "not", "value": {"type": "boolean_literal", "value": false}})", "(not (0))"},
      // Connectives and comparisons of data are conditions the script evaluates.
      {R"({"type": "or", "left": {"type": "and", "left": )" + k + ", \"right\": " + k +
           R"(}, "right": {"type": "not", "value": )" + k + "}}",
       "((((k) and (k))) or ((not (k))))"},
      {R"({"type": "implies", "left": )" + k + ", \"right\": " + k + "}", "((not k) or (k))"},
      {R"({"type": "binop", "op": "/", "left": )" + x + R"(, "right": {"type": "number", "value": 2}})", "(x / 2)"},
      {R"({"type": "binop", "op": "*", "left": {"type": "binop", "op": "+", "left": )" + x + ", \"right\": " + k +
           R"(}, "right": {"type": "number", "value": 0.5}, "sem_type": "float"})",
       "((x + k) * 0.5)"},
      {R"({"type": "binop", "op": "<=", "left": )" + k + R"(, "right": {"type": "binop", "op": ">=", "left": )" + k +
           R"(, "right": {"type": "number", "value": 2}}})",
       "(k <= (k >= 2))"},
      {R"({"type": "conditional", "condition": {"type": "binop", "op": ">", "left": )" + k +
           R"(, "right": {"type": "number", "value": 1}}, "then": {"type": "number", "value": 0}, "else": )" + x + "}",
       "(gp.LinExpr(0) if (k > 1) else x)"},
      {R"({"type": "conditional", "condition": {"type": "not", "value": )" + k + R"(}, "then": )" + x +
           R"(, "else": {"type": "conditional", "condition": )" + yes + R"(, "then": )" + k + R"(, "else": )" + x + "}}",
       "(x if (not (k)) else (gp.LinExpr(k) if (1) else x))"},
      {R"({"type": "minl", "args": [{"type": "number", "value": 0}, {"type": "number", "value": 2.5}, )" + x + "]}",
       "min(0, 2.5, x)"},
      {R"({"type": "maxl", "args": [{"type": "minl", "args": [)" + x + ", " + k + "]}, " + yes + "]}",
       "max(min(x, k), 1)"},
      {R"({"type": "maxl"})", "max()"},
      {R"({"type": "funcall", "name": "sqrt", "args": [{"type": "number", "value": 2}]})", "math.sqrt(2)"},
      // A tuple compares with members of a set of tuples, which are tuples of the script.
      {R"({"type": "tuple_literal", "elements": [{"type": "string_literal", "value": "b"}, )" + k + "]}", "('b', k)"},
      {R"({"type": "tuple_literal", "elements": [)" + x + "]}", "(x,)"},
  };
  auto owned = declared();
  GurobiCodeGenerator& gen = *owned;
  // EXPECT_EQ goes on after a mismatch, so one run reports each failing row, and the streamed node
  // tells which one it was. One generator serves the whole table, so a row that changed its state
  // would show in the rows after it.
  for (const Case& c : cases) EXPECT_EQ(translated(gen, c.node), c.text) << c.node;
}

TEST(SolverApiExpressions, UnsupportedKindsAndFunctionsAreRefused) {
  auto owned = declared();
  GurobiCodeGenerator& gen = *owned;
  struct Case {
    std::string node;
    std::string message;
  };
  // The refusal of abs has an undeclared name as its argument, yet the message is about the
  // function: the call is judged before its arguments are translated. A known function with no
  // arguments gets the same refusal as an unknown one. A type that is not a text is shown by its
  // value, and a missing function name as None.
  const Case cases[] = {
      {R"({"type": "min_agg", "expression": {"type": "number", "value": 1}})",
       "Expression type 'min_agg' is not supported by the Gurobi code generator."},
      {R"({"type": 7})", "Expression type '7' is not supported by the Gurobi code generator."},
      {R"({"type": "constraint", "op": "==", "left": {"type": "number", "value": 1}, "right": {"type": "number", "value": 1}})",
       "Expression type 'constraint' is not supported by the Gurobi code generator."},
      {R"({"type": "funcall", "name": "abs", "args": [{"type": "name", "value": "nothing"}]})",
       "Unsupported function call 'abs' in expression."},
      {R"({"type": "funcall", "name": "sqrt", "args": []})", "Unsupported function call 'sqrt' in expression."},
      {R"({"type": "funcall"})", "Unsupported function call 'None' in expression."},
  };
  for (const Case& c : cases) {
    // The translation runs inside the lambda so that error_text can catch what it throws and hand
    // back the message.
    EXPECT_EQ(error_text<host::NotImplementedError>([&] { translated(gen, c.node); }), c.message) << c.node;
  }
}

TEST(SolverApiExpressions, NamesResolveToIteratorsVariablesDataAndParameters) {
  auto owned = declared();
  GurobiCodeGenerator& gen = *owned;
  const IteratorMap iterators{{"x", "x"}, {"i", "i"}};
  const auto name = [](const std::string& n) { return R"({"type": "name", "value": ")" + n + R"("})"; };
  EXPECT_EQ(translated(gen, name("x"), iterators), "x");
  EXPECT_EQ(translated(gen, name("y"), {}, true), "y");
  EXPECT_EQ(translated(gen, name("ext")), "ext");
  EXPECT_EQ(translated(gen, name("k")), "k");
  // Symbolic translation passes an undeclared name through unchanged; the next check refuses the
  // same name without that flag.
  EXPECT_EQ(translated(gen, name("whatever"), {}, true), "whatever");
  EXPECT_EQ(error_text<host::ValueError>([&] { translated(gen, name("whatever")); }),
            "Undeclared variable or unhandled context: whatever");
  // The same declarations without data: ext is declared, but as external, so the refusal speaks of
  // the missing value and not of an undeclared name.
  GurobiCodeGenerator no_data = generator_of(kDeclarations);
  EXPECT_EQ(error_text<host::ValueError>([&] { translated(no_data, name("ext")); }),
            "Parameter 'ext' is declared as external in the model but no value was provided in the data file.");
  // Below an operator the translation stays symbolic.
  EXPECT_EQ(translated(gen, R"({"type": "uminus", "value": )" + name("q") + "}", {}, true), "-(q)");
}

// A tuple is positional as a member of a set of tuples, a record as a row of a tuple array:
// with its type known the script decides at run time.
TEST(SolverApiExpressions, FieldAccessTakesThePositionFromTheTupleTypeOfItsOwnSet) {
  auto owned = declared();
  GurobiCodeGenerator& gen = *owned;
  // The field cap is second in Arc and first in Job, so the position in the translated text, 1 or
  // 0, shows which tuple type was used.
  const auto cap_of = [](const std::string& base) {
    return R"({"type": "field_access", "base": )" + base + R"(, "field": "cap"})";
  };
  const IteratorMap iterators{{"a", "a"}, {"j", "j"}};
  EXPECT_EQ(translated(gen, cap_of(R"({"type": "name", "value": "a", "sem_type": "Arc"})"), iterators),
            "(a['cap'] if isinstance(a, dict) else a[1])");
  EXPECT_EQ(translated(gen, cap_of(R"({"type": "name", "value": "j", "sem_type": "Job"})"), iterators),
            "(j['cap'] if isinstance(j, dict) else j[0])");
  // Without a type on the node, the set the iterator runs over decides, not the first set.
  gen._active_iterator_ranges = IteratorMap{{"a", "P"}, {"j", "J"}};
  // j runs over J, whose type Job has cap at position 0. P is declared before J and its type also
  // has a cap, so taking the first set with such a field would give 1.
  EXPECT_EQ(translated(gen, cap_of(R"({"type": "name", "value": "j"})"), iterators),
            "(j['cap'] if isinstance(j, dict) else j[0])");
  EXPECT_EQ(translated(gen, cap_of(R"({"type": "name", "value": "a"})"), iterators),
            "(a['cap'] if isinstance(a, dict) else a[1])");
  // a runs over P, and Arc has no field len, so there is no position to offer and only the access
  // by key remains. Job does have a len, which must not be borrowed.
  EXPECT_EQ(translated(gen, R"({"type": "field_access", "base": {"type": "name", "value": "a"}, "field": "len"})",
                       iterators),
            "a['len']");
  // A row of a tuple array is a record, so the key is used directly, with no test at run time.
  EXPECT_EQ(translated(gen, cap_of(at("rows", kI)), {{"i", "i"}}), "rows[i]['cap']");
}

// List reads guard against Python's negative positions. listed starts at 1, so i = 1 reads
// position 0 and i = 3 reads position 2; i = 0 would give -1, which Python takes as the last item,
// so the text switches to len(listed), here 3, and the read raises an IndexError instead of
// returning a wrong value. The offset is the start of the range: 0 for from_zero, the scalar s for
// from_s, and 1 for an undeclared name.
TEST(SolverApiExpressions, IndexedNames) {
  struct Case {
    std::string node;
    std::string text;
  };
  const std::string pair = R"({"type": "tuple_literal", "elements": [{"type": "string_literal", "value": "a"},
                              {"type": "number", "value": 1}]})";
  // One index stands alone, y[i], while several form one tuple key, y[(i, j)]; a tuple literal as
  // the sole index gives the same text as its elements written separately. Rows of a tuple array
  // chain their brackets instead. For grid the script tries three layouts in turn: a dictionary
  // keyed by the pair, a dictionary by i holding lists, and lists within lists, where S_index
  // turns a member of S into its position.
  const Case cases[] = {
      {at("x", ""), "x[()]"},
      {at("y", kI), "y[i]"},
      {at("y", std::string(kI) + ", " + kJ), "y[(i, j)]"},
      {at("y", R"({"type": "binop", "op": "-", "left": {"type": "binop", "op": "+", "left": )" + std::string(kI) +
                   R"(, "right": {"type": "number_literal_index", "value": 1}}, "right": {"type": "uminus", "value": )" +
                   kJ + "}}, " + R"({"type": "string_literal", "value": "b"})"),
       "y[(((i + 1) - -(j)), 'b')]"},
      {at("y", R"({"type": "tuple_literal", "elements": [{"type": "name", "value": "i"},
                   {"type": "boolean_literal", "value": true}, 3]})"),
       "y[(i, True, 3)]"},
      {at("rows", std::string(kI) + ", " + kJ), "rows[i][j]"},
      // List positions count from the dimension's first value.
      {at("listed", kI), "listed[((i) - 1) if ((i) - 1) >= 0 else len(listed)]"},
      {at("from_zero", kI), "from_zero[((i) - 0) if ((i) - 0) >= 0 else len(from_zero)]"},
      {at("from_s", kI), "from_s[((i) - s) if ((i) - s) >= 0 else len(from_s)]"},
      {at("undeclared", kI), "undeclared[((i) - 1) if ((i) - 1) >= 0 else len(undeclared)]"},
      // Data held as a dictionary, decided at run time.
      {at("by_set", kI), "(by_set[i] if isinstance(by_set, dict) else by_set[S_index[i]])"},
      {at("grid", std::string(kI) + ", " + kJ),
       "(grid[(i, j)] if isinstance(grid, dict) and ((i, j)) in grid else (grid[i][S_index[j]] if "
       "isinstance(grid, dict) and i in grid and isinstance(grid[i], (list,tuple)) else "
       "grid[((i) - 0) if ((i) - 0) >= 0 else len(grid)][S_index[j]]))"},
      {at("grid", R"({"type": "tuple_literal", "elements": [{"type": "name", "value": "i"}, {"type": "name", "value": "j"}]})"),
       "(grid[(i, j)] if isinstance(grid, dict) and ((i, j)) in grid else (grid[i][S_index[j]] if "
       "isinstance(grid, dict) and i in grid and isinstance(grid[i], (list,tuple)) else "
       "grid[((i) - 0) if ((i) - 0) >= 0 else len(grid)][S_index[j]]))"},
      // Indexed by a set of tuples: the member itself, or a tuple literal.
      {at("by_pair", R"({"type": "name_reference_index", "name": "p"})"), "by_pair[p]"},
      {at("by_pair", pair), "(by_pair[('a', 1)] if isinstance(by_pair, dict) else by_pair[(('a') - 1)][((1) - 1)])"},
  };
  auto owned = declared();
  GurobiCodeGenerator& gen = *owned;
  // None of these three names is declared in the model, so this map is what makes them loop
  // variables.
  const IteratorMap iterators{{"i", "i"}, {"j", "j"}, {"p", "p"}};
  for (const Case& c : cases) EXPECT_EQ(translated(gen, c.node, iterators), c.text) << c.node;
}

TEST(SolverApiExpressions, IndexesWithoutATranslationAreRefused) {
  auto owned = declared();
  GurobiCodeGenerator& gen = *owned;
  // The index node has no type, which the message shows as None.
  EXPECT_EQ(error_text<host::ValueError>([&] { translated(gen, at("y", R"({"kind": "odd"})")); }),
            "Unsupported index expression type: None");
  // Refused although 4 / 2 is whole: the operator decides, not the value. Sums and differences are
  // accepted in IndexedNames.
  EXPECT_EQ(error_text<host::ValueError>([&] {
              translated(gen, at("y", R"({"type": "binop", "op": "/", "left": {"type": "number_literal_index", "value": 4},
                                          "right": {"type": "number_literal_index", "value": 2}})"));
            }),
            "Unsupported index expression type: division");
  EXPECT_EQ(error_text<host::ValueError>([&] { translated(gen, at("by_pair", R"({"type": "number_literal_index", "value": 1})")); }),
            "Unsupported index of 'by_pair', which is indexed by a set of tuples: number_literal_index. Index it by an "
            "iterator over the set or by a tuple literal.");
  // A parameter needs an index, whereas the variable x read with none gives x[()] in IndexedNames.
  EXPECT_EQ(error_text<host::ValueError>([&] { translated(gen, at("grid", "")); }),
            "Parameter 'grid' is read without an index.");
}

// A reference anywhere counts, as the front end counts it when it refuses maxl(x), sqrt(x),
// p[x] and sum(i in 1..x): the arguments of a call, the indices of a read and the ranges of
// a sum are looked into like any operand.
TEST(SolverApiExpressions, DependencyOnDecisionVariables) {
  struct Case {
    std::string node;
    bool depends;
  };
  const std::string x = R"({"type": "name", "value": "x"})";
  const std::string k = R"({"type": "name", "value": "k"})";
  // The first two rows are not nodes at all and must answer false without throwing. y[i] depends
  // because y is a variable, listed[x] only because of its index. In both sums the summed
  // expression is the parameter k, so the dependency has to be found in the index constraint or in
  // an iterator's range.
  const Case cases[] = {
      {"null", false},
      {"3", false},
      {x, true},
      {k, false},
      {R"({"type": "name", "value": "i"})", false},
      {at("y", R"({"type": "name_reference_index", "name": "i"})"), true},
      {at("listed", R"({"type": "name", "value": "x"})"), true},
      {R"({"type": "binop", "op": "+", "left": )" + k + ", \"right\": " + x + "}", true},
      {R"({"type": "conditional", "condition": )" + k + ", \"then\": " + k + ", \"else\": " + x + "}", true},
      {R"({"type": "sum", "iterators": [], "expression": )" + k + ", \"index_constraint\": " + x + "}", true},
      {R"({"type": "sum", "iterators": [{"iterator": "i", "range": )" + x + R"(}], "expression": )" + k + "}", true},
      {R"({"type": "field_access", "base": )" + x + R"(, "field": "f"})", true},
      {R"({"type": "tuple_literal", "elements": [3, )" + x + "]}", true},
      {R"({"type": "funcall", "name": "sqrt", "args": [)" + x + "]}", true},
      {R"({"type": "maxl", "args": [)" + x + "]}", true},
  };
  auto owned = declared();
  GurobiCodeGenerator& gen = *owned;
  for (const Case& c : cases) EXPECT_EQ(gen._expr_depends_on_decision_var(json_tree(c.node)), c.depends) << c.node;
}

TEST(SolverApiExpressions, AComparisonInArithmeticBecomesItsTruth) {
  auto owned = declared();
  GurobiCodeGenerator& gen = *owned;
  // Gives x the bounds -2 and 5 before anything is translated, because the M expected below has to
  // fit them: x - 3 then runs from -5 to 2.
  gen._collect_variable_bounds(json_tree(R"([
      {"type": "constraint", "op": ">=", "left": {"type": "name", "value": "x"}, "right": {"type": "number", "value": -2}},
      {"type": "constraint", "op": "<=", "left": {"type": "name", "value": "x"}, "right": {"type": "number", "value": 5}}])"));
  // The right side is the number 3; the parameter k appears only in data_only.
  const std::string unwrapped_x_ge_k = R"({"type": "binop", "op": ">=", "left": {"type": "name", "value": "x"},
      "right": {"type": "number", "value": 3}})";
  // The parentheses put a node between the sum and the comparison, so the reification has to look
  // through them.
  const std::string x_ge_k = R"({"type": "parenthesized_expression", "expression": )" + unwrapped_x_ge_k + "}";
  // Reads no decision variable, so it needs no binary variable: the script evaluates it and turns
  // the outcome into 1 or 0. With k = 2 it gives 1.
  const std::string data_only = R"({"type": "binop", "op": ">", "left": {"type": "name", "value": "k"},
      "right": {"type": "number", "value": 1}})";
  const std::string node = R"({"type": "binop", "op": "+", "left": )" + x_ge_k + ", \"right\": " + data_only + "}";
  std::string text;
  // The lambda stores the text through its reference, since lines_written returns the lines the
  // generator wrote meanwhile.
  const std::vector<std::string> lines = lines_written(gen, [&] { text = translated(gen, node); });
  EXPECT_EQ(text, "(_cmp_expr_1 + (1 if ((k > 1)) else 0))");
  // With the binary at 1, the first constraint demands x >= 3 and the second allows x - 3 up to 5,
  // above its largest value 2. At 0, the second demands x <= 2 and the first allows x - 3 down to
  // -6, below its smallest value -5. The step of 1 between 2 and 3 loses no value because x is an
  // integer variable.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "_cmp_expr_1 = model.addVar(vtype=GRB.BINARY)",
                       "# Reify (x >= 3) -> _cmp_expr_1 with M=6.0",
                       "model.addConstr(x - 3 >= 0 - 6.0 * (1 - _cmp_expr_1), name='aux_reify_ge1__cmp_expr_1' )",
                       "model.addConstr(x - 3 <= -1.0 + 6.0 * _cmp_expr_1, name='aux_reify_ge2__cmp_expr_1' )"}));
  // Symbolic translations never reify, in parentheses neither.
  EXPECT_TRUE(lines_written(gen, [&] { text = translated(gen, node, {}, true); }).empty());
  // The comparison with x shows two pairs of parentheses, its own and that of the parenthesized
  // node, which the reified text above replaces by the bare variable name.
  EXPECT_EQ(text, "(((x >= 3)) + (k > 1))");
}

}  // namespace
}  // namespace zolmo
