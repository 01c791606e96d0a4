/*
 * Checks the script text that sums translate to, and the lines they add to the script on the way.
 * Small builder functions splice JSON text into sum, comparison and index nodes; json_tree parses
 * the result and text_of sends it through the generator's expression translation. Plain sums must
 * come back as one expression with no line written, while sums of comparisons over decision
 * variables must also write the loops that build a list of binaries. Lists, their numbers and the
 * keys for reuse live in the generator, so expected names such as _cmp_sum_list_2 depend on which
 * sums the same generator translated earlier.
 */
#include <gtest/gtest.h>

#include <memory>

#include "host/errors.h"
#include "host/text.h"
#include "mipapi_writer/test_support.h"

namespace zolmo {
namespace {

using namespace testing;

// The bounds use the name n, not its value 3, so expected ranges read "range(1, n + 1)". R starts
// at 0 and S is a set of texts, which gives the tests a named range and a named set to tell apart.
// x is integer and y boolean, and the two are tied to their binaries in different ways below.
const char* const kDeclarations = R"([
  {"type": "parameter_inline", "name": "n", "value": 3},
  {"type": "range_declaration_inline", "name": "R", "start": {"type": "number", "value": 0},
   "end": {"type": "name", "value": "n"}},
  {"type": "typed_set", "name": "S", "value": ["a", "b"]},
  {"type": "dvar_indexed", "name": "x", "var_type": "int+", "dimensions": [
    {"type": "range_index", "start": {"type": "number", "value": 1}, "end": {"type": "name", "value": "n"}}]},
  {"type": "dvar_indexed", "name": "y", "var_type": "boolean", "dimensions": [
    {"type": "range_index", "start": {"type": "number", "value": 1}, "end": {"type": "name", "value": "n"}},
    {"type": "range_index", "start": {"type": "number", "value": 1}, "end": {"type": "name", "value": "n"}}]}])";

// Runs the declarations step first, because translating an expression looks its names up among the
// declarations. Each call gives a new generator, so list numbering starts at 1 again.
std::unique_ptr<GurobiCodeGenerator> declared() {
  auto gen = std::make_unique<GurobiCodeGenerator>(testing::model_tree(kDeclarations), json_tree("{}"));
  gen->_generate_declarations(gen->ast.at("declarations"));
  return gen;
}

// The iterator is a bare name that gets its quotes here, while the range must already be a
// complete JSON node.
std::string over(const std::string& iterator, const std::string& range) {
  return R"({"iterator": ")" + iterator + R"(", "range": )" + range + "}";
}

// The end is a JSON node too: pass kN or number(2), not a bare "2".
std::string from_1_to(const std::string& end) {
  return R"({"type": "range_specifier", "start": {"type": "number", "value": 1}, "end": )" + end + "}";
}

const char* const kN = R"({"type": "name", "value": "n"})";

// Several iterators are passed as over(...) texts joined by ", ", and an empty text gives an empty
// iterator list. The default filter is the JSON null, which the translation reads as no filter.
std::string sum(const std::string& iterators, const std::string& body, const std::string& filter = "null") {
  return R"({"type": "sum", "iterators": [)" + iterators + R"(], "index_constraint": )" + filter +
         R"(, "expression": )" + body + "}";
}

std::string x_of(const std::string& i) {
  return R"({"type": "indexed_name", "name": "x", "dimensions": [{"type": "name_reference_index", "name": ")" + i +
         R"("}]})";
}

std::string y_of(const std::string& i, const std::string& j) {
  return R"({"type": "indexed_name", "name": "y", "dimensions": [{"type": "name_reference_index", "name": ")" + i +
         R"("}, {"type": "name_reference_index", "name": ")" + j + R"("}]})";
}

// Both sides are JSON nodes. The result serves as the body of a sum as well as its filter.
std::string compare(const std::string& op, const std::string& left, const std::string& right) {
  return R"({"type": "binop", "op": ")" + op + R"(", "left": )" + left + R"(, "right": )" + right +
         R"(, "sem_type": "boolean"})";
}

std::string number(int v) { return R"({"type": "number", "value": )" + std::to_string(v) + "}"; }

// A map passed as iterators stands for loop variables already bound around the node; by default
// there are none.
std::string text_of(GurobiCodeGenerator& gen, const Value& node, const IteratorMap& iterators = {}) {
  return script_text(gen._traverse_expression(node, iterators));
}

TEST(SolverApiSums, SumsStayGeneratorExpressionsOfTheScript) {
  struct Case {
    std::string node;
    std::string text;
  };
  // As the start of j's range this refers to i, so it translates only if i is bound before the
  // range of j is read.
  const std::string i_plus_1 = R"({"type": "binop", "op": "+", "left": {"type": "name", "value": "i"},
                                   "right": {"type": "number", "value": 1}})";
  // The second case keeps the parentheses of its body and puts the filter after both for clauses.
  // The fourth leaves out index_constraint altogether and must give the same text as the first,
  // where it is null.
  const Case cases[] = {
      {sum(over("i", from_1_to(kN)), x_of("i")), "gp.quicksum(x[i] for i in range(1, n + 1))"},
      {sum(over("i", R"({"type": "named_range", "name": "R"})") + ", " +
               over("j", R"({"type": "range_specifier", "start": )" + i_plus_1 + R"(, "end": {"type": "name", "value": "n"}})"),
           R"({"type": "parenthesized_expression", "expression": )" + y_of("i", "j") + "}",
           compare("!=", R"({"type": "name", "value": "i"})", R"({"type": "name", "value": "j"})")),
       "gp.quicksum((y[(i, j)]) for i in range(0, n + 1) for j in range((i + 1), n + 1) if (i != j))"},
      {sum(over("s", R"({"type": "named_range", "name": "S"})") + ", " + over("t", R"({"type": "named_set", "name": "S"})"),
           number(1)),
       "sum(1 for s in S for t in S)"},
      {R"({"type": "sum", "iterators": [)" + over("i", from_1_to(kN)) + R"(], "expression": )" + x_of("i") + "}",
       "gp.quicksum(x[i] for i in range(1, n + 1))"},
      // A sum over data, a count of comparisons of data among them, is a number the script
      // makes itself.
      {sum(over("i", from_1_to(kN)), compare("!=", R"({"type": "name", "value": "i"})", number(2))),
       "sum((i != 2) for i in range(1, n + 1))"},
  };
  auto owned = declared();
  for (const Case& c : cases) {
    GurobiCodeGenerator& gen = *owned;
    std::string text;
    // One generator serves all the cases, so a line written by any of them would show up here,
    // including an auxiliary list for the comparison i != 2, which holds no decision variable.
    EXPECT_TRUE(lines_written(gen, [&] { text = text_of(gen, json_tree(c.node)); }).empty()) << c.node;
    EXPECT_EQ(text, c.text) << c.node;
  }
  // The loop variables are registered as active only while their sum is translated; one left
  // behind would look like an enclosing loop to the next sum.
  EXPECT_EQ(owned->_active_iterator_ranges.value_or(IteratorMap()).size(), 0u);
}

TEST(SolverApiSums, SumsThatCannotBeWrittenAreRefused) {
  struct Case {
    std::string node;
    std::string message;
  };
  // The last case fails in the body, when i has already been added to the active ranges; an
  // unknown or unsupported range fails earlier, while the iterators are read.
  const Case cases[] = {
      {sum("", number(1)), "A sum needs at least one iterator."},
      {sum(over("i", R"({"type": "named_range", "name": "Q"})"), number(1)), "Range or set 'Q' not found in declarations."},
      {sum(over("i", R"({"type": "named_set", "name": "R"})"), number(1)), "Set 'R' not found in declarations."},
      {sum(over("i", R"({"type": "tuple_pattern"})"), number(1)), "Unsupported range type for sum: tuple_pattern"},
      {sum(over("i", from_1_to(kN)), R"({"type": "name", "value": "nothing"})"),
       "Undeclared variable or unhandled context: nothing"},
  };
  auto owned = declared();
  GurobiCodeGenerator& gen = *owned;
  // One enclosing range is set beforehand, so the size check below shows that a throwing sum puts
  // back the earlier state and doesn't just clear it.
  gen._active_iterator_ranges = IteratorMap{{"k", "K"}};
  for (const Case& c : cases) {
    EXPECT_EQ(error_text<host::ValueError>([&] { text_of(gen, json_tree(c.node)); }), c.message) << c.node;
    EXPECT_EQ(gen._active_iterator_ranges->size(), 1u) << c.node;
  }
}

TEST(SolverApiSums, ASumOfComparisonsCountsThroughAListOfBinaries) {
  auto owned = declared();
  GurobiCodeGenerator& gen = *owned;
  // The parentheses around the comparison must not hide it: the body is unwrapped before the test
  // for a relation.
  const Value node = json_tree(sum(over("i", from_1_to(kN)), R"({"type": "parenthesized_expression", "expression": )" +
                                                            compare(">=", x_of("i"), number(3)) + "}"));
  std::string text;
  // x is integer, so "not x[i] >= 3" means x[i] <= 2, which is the x[i] - 3 <= -1.0 enforced when
  // the binary is 0. With the binary at 1, x[i] - 3 >= 0 holds.
  EXPECT_EQ(lines_written(gen, [&] { text = text_of(gen, node); }),
            (std::vector<std::string>{
                "_cmp_sum_list_1 = []  # auxiliaries for sum of comparisons",
                "for i in range(1, n + 1):",
                "    cmp_aux_1_i = model.addVar(vtype=GRB.BINARY)  # reified (x[i] >= 3)",
                "    # Reify (x[i] >= 3) -> cmp_aux_1_i by indicator constraints",
                "    model.addGenConstrIndicator(cmp_aux_1_i, 1, x[i] - 3 >= 0, name='aux_reify_ge1_cmp_aux_1_i')",
                "    model.addGenConstrIndicator(cmp_aux_1_i, 0, x[i] - 3 <= -1.0, name='aux_reify_ge2_cmp_aux_1_i')",
                "    _cmp_sum_list_1.append(cmp_aux_1_i)",
                "_cmp_sum_list_1_len = len(_cmp_sum_list_1)  # cardinality of comparison terms",
            }));
  EXPECT_EQ(text, "gp.quicksum(_cmp_sum_list_1)");
  // The indentation raised for the term loop must be taken back, or later statements would land
  // inside that loop.
  EXPECT_EQ(gen.indent_level, 0);
  // The entry is stored under the identity of the sum node. A list without enclosing loop
  // variables has its length in a plain variable, len_var; len_name is set only for lists keyed by
  // scope.
  const ComparisonSumEntry& entry = *gen._comparison_sum_meta->at(node.identity()).entry;
  EXPECT_EQ(entry.len_var, "_cmp_sum_list_1_len");
  EXPECT_FALSE(entry.len_name);

  // The same node again, and an equal sum elsewhere, reuse the list.
  EXPECT_TRUE(lines_written(gen, [&] { EXPECT_EQ(text_of(gen, node), "gp.quicksum(_cmp_sum_list_1)"); }).empty());
  // This is a separate node without the parentheses, so the lookup by identity misses. The
  // structural key matches, since it is built from the unwrapped comparison, the iterators, the
  // filter and the range texts.
  const Value equal = json_tree(sum(over("i", from_1_to(kN)), compare(">=", x_of("i"), number(3))));
  EXPECT_TRUE(lines_written(gen, [&] { EXPECT_EQ(text_of(gen, equal), "gp.quicksum(_cmp_sum_list_1)"); }).empty());
}

// Two sums that differ in their ranges count different terms: they must not share a list.
TEST(SolverApiSums, SumsOverOtherRangesGetTheirOwnLists) {
  auto owned = declared();
  GurobiCodeGenerator& gen = *owned;
  const std::string body = compare("<=", x_of("i"), number(1));
  text_of(gen, json_tree(sum(over("i", from_1_to(kN)), body)));
  std::string text;
  // The body is the same but the range text is "range(1, 2 + 1)" instead of "range(1, n + 1)", so
  // the keys differ and the counter moves on to list 2.
  const std::vector<std::string> lines =
      lines_written(gen, [&] { text = text_of(gen, json_tree(sum(over("i", from_1_to(number(2))), body))); });
  EXPECT_EQ(text, "gp.quicksum(_cmp_sum_list_2)");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "for i in range(1, 2 + 1):");
}

TEST(SolverApiSums, FiltersAndSeveralIteratorsInASumOfComparisons) {
  auto owned = declared();
  GurobiCodeGenerator& gen = *owned;
  const Value node = json_tree(sum(over("i", from_1_to(kN)) + ", " + over("j", from_1_to(kN)),
                              compare(">=", y_of("i", "j"), number(1)),
                              compare("<", R"({"type": "name", "value": "i"})", R"({"type": "name", "value": "j"})")));
  const std::vector<std::string> lines = lines_written(gen, [&] { text_of(gen, node); });
  // The nine lines are the list, the loop, the filter, the binary, a comment, two constraints, the
  // append and the length. The assertion stops the test before the indexing below could run past
  // the end.
  ASSERT_EQ(lines.size(), 9u) << testing::joined_lines(lines);
  // Both iterators share one loop header over pairs, so the filter sits a single level deeper and
  // the binary's name joins the two variables as i_j.
  EXPECT_EQ(lines[1], "for i, j in ((i, j) for i in range(1, n + 1) for j in range(1, n + 1)):");
  EXPECT_EQ(lines[2], "    if (i < j):");
  EXPECT_EQ(lines[3], "        cmp_aux_1_i_j = model.addVar(vtype=GRB.BINARY)  # reified (y[(i, j)] >= 1)");
  EXPECT_EQ(lines[4], "        # Reify (y[(i, j)] >= 1) -> cmp_aux_1_i_j with M=2.0");
  EXPECT_EQ(lines[7], "        _cmp_sum_list_1.append(cmp_aux_1_i_j)");
  // The length is taken at the outer level again, after both the filter's and the loop's
  // indentation have been undone.
  EXPECT_EQ(lines[8], "_cmp_sum_list_1_len = len(_cmp_sum_list_1)  # cardinality of comparison terms");
}

// Inside another sum the list depends on that sum's iterator: a map of lists, filled by a
// loop of its own, read with the current key.
TEST(SolverApiSums, InsideAnotherSumTheListIsKeyedByTheOuterIterator) {
  auto owned = declared();
  GurobiCodeGenerator& gen = *owned;
  // The body of the outer sum is a sum and not a comparison, so the outer one stays a generator
  // expression; only the inner one writes lines, while i is among the active ranges.
  const Value node =
      json_tree(sum(over("i", from_1_to(kN)), sum(over("j", from_1_to(kN)), compare(">=", y_of("i", "j"), number(1)))));
  std::string text;
  const std::vector<std::string> lines = lines_written(gen, [&] { text = text_of(gen, node); });
  EXPECT_EQ(text, "gp.quicksum(gp.quicksum(_cmp_sum_list_1[(i,)]) for i in range(1, n + 1))");
  ASSERT_EQ(lines.size(), 11u) << testing::joined_lines(lines);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            (std::vector<std::string>{"_cmp_sum_list_1 = {}  # scoped auxiliaries for sum of comparisons",
                                      "_cmp_sum_list_1_len = {}", "for i in range(1, n + 1):",
                                      "    _cmp_sum_list_1[(i,)] = []", "    for j in range(1, n + 1):"}));
  EXPECT_EQ(lines[9], "        _cmp_sum_list_1[(i,)].append(cmp_aux_1_j)");
  // The length is stored inside the loop over i but after the loop over j, once the list for that
  // i is complete.
  EXPECT_EQ(lines[10], "    _cmp_sum_list_1_len[(i,)] = len(_cmp_sum_list_1[(i,)])  # cardinality of comparison terms");
}

// Inside loops the script has already opened, a loop over the same variable would leave it
// at its last value for the statement that follows: the list is built for the current
// values, and no other statement takes it over.
TEST(SolverApiSums, InsideOpenLoopsTheListBelongsToItsStatement) {
  auto owned = declared();
  GurobiCodeGenerator& gen = *owned;
  // The depth is what tells this case from the one before: i is active in both, but a depth above
  // 0 drops the scope variables, so the list is a plain one with no loop over i.
  gen._materialized_loop_depth = 1;
  gen._active_iterator_ranges = IteratorMap{{"i", "range(1, n + 1)"}};
  // The lines must land in the body of the open loop, hence the four leading spaces expected
  // below.
  gen.indent_level = 1;
  const IteratorMap in_loop{{"i", "i"}};
  const std::string body = compare(">=", y_of("i", "j"), number(1));
  std::string text;
  const std::vector<std::string> lines =
      lines_written(gen, [&] { text = text_of(gen, json_tree(sum(over("j", from_1_to(kN)), body)), in_loop); });
  EXPECT_EQ(text, "gp.quicksum(_cmp_sum_list_1)");
  ASSERT_EQ(lines.size(), 8u) << testing::joined_lines(lines);
  EXPECT_EQ(lines[0], "    _cmp_sum_list_1 = []  # auxiliaries for sum of comparisons");
  EXPECT_EQ(lines[1], "    for j in range(1, n + 1):");
  // A list built for the current i would be wrong for another i, so it's never offered under a
  // structural key. The equal sum below is a new node and therefore builds list 2.
  EXPECT_FALSE(gen._comparison_sum_key_map);
  EXPECT_EQ(text_of(gen, json_tree(sum(over("j", from_1_to(kN)), body)), in_loop), "gp.quicksum(_cmp_sum_list_2)");
}

}  // namespace
}  // namespace zolmo
