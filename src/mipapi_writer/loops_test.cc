/*
 * Pins the exact Python text the generator writes for forall statements, along with the loop state
 * it keeps while writing them. The first test sends model text through constraints_section. Most
 * of the others paste small JSON trees together with the helpers below and pass them to a
 * generator from declared(), either as whole statements through written() or straight to one of
 * its methods. A test reuses one generator for all its cases, so each case also relies on the
 * earlier ones having put the labels and loop records back. Expected strings are compared
 * character for character, so any change to spacing, parentheses or row names in the script shows
 * up here.
 */
#include <gtest/gtest.h>

#include <memory>

#include "host/errors.h"
#include "mipapi_writer/test_support.h"
#include "support/model_text.h"

namespace zolmo {
namespace {

using namespace testing;

// The constraints section written for these statements over a few declarations.
std::string section_of(const std::string& statements) {
  return constraints_section(R"(int k = 3;
range I = 1..3;
{string} S = {"a", "b"};
float c[I] = [1, 2, 3];
dvar int+ z[I];
dvar int+ w[S][I];
subject to {
)" + statements + "\n}\n");
}

TEST(SolverApiForall, LoopsFiltersAndBodies) {
  struct Case {
    const char* statements;
    const char* section;
  };
  // The model's inclusive end becomes Python's exclusive one, so 1..3 is written range(1, 3 + 1).
  // Row names join the statement's prefix and the loop variables, as in c0_i_j, with the position
  // added only for a body list. A read of c as a list turns i = 1 into position 0; a position
  // below 0 is replaced by len(c), which raises an IndexError where Python would otherwise wrap
  // round to the last item. In the counting filter, i = 1 leaves j = 2 and j = 3, and only 2 < 3
  // holds, so the count is 1 and the row is written.
  const Case cases[] = {
      {"forall(i in I) z[i] <= k;",
       "for i in range(1, 3 + 1):\n"
       "    model.addConstr(z[i] <= k, name='c0_i')\n"},
      // Several iterators open one loop; a body list numbers its statements; a label inside
      // a forall names each pass by the loop values.
      {"forall(i in I, j in I : i < j) { z[i] + z[j] <= 4; pair: z[i] <= z[j]; }",
       "for i, j in ((i, j) for i in range(1, 3 + 1) for j in range(1, 3 + 1)):\n"
       "    if (i < j):\n"
       "        model.addConstr((z[i] + z[j]) <= 4, name='c0_i_j_0')\n"
       "        model.addConstr(z[i] <= z[j], name=_name('pair' + '[' + ','.join(str(v) for v in [i, j]) + ']'))\n"},
      // A nested forall reads the outer loop variable in its own filter.
      {"forall(i in I : i > 1) forall(j in I : j < i) z[j] <= z[i];",
       "for i in range(1, 3 + 1):\n"
       "    if (i > 1):\n"
       "        for j in range(1, 3 + 1):\n"
       "            if (j < i):\n"
       "                model.addConstr(z[j] <= z[i], name='c0_i_j')\n"},
      {"forall(s in S, i in I : c[i] >= 2 && s != \"b\") cap: w[s][i] <= c[i];",
       "for s, i in ((s, i) for s in S for i in range(1, 3 + 1)):\n"
       "    if ((((c[i] if isinstance(c, dict) else c[((i) - 1) if ((i) - 1) >= 0 else len(c)]) >= 2)) and ((s != 'b'))):\n"
       "        model.addConstr(w[(s, i)] <= (c[i] if isinstance(c, dict) else c[((i) - 1) if ((i) - 1) >= 0 else len(c)]), "
       "name=_name('cap' + '[' + ','.join(str(v) for v in [s, i]) + ']'))\n"},
      // A count inside a filter counts the combinations for which its body holds.
      {"forall(i in I : sum(j in I : j != i) (j < k) >= 1) z[i] >= 1;",
       "for i in range(1, 3 + 1):\n"
       "    if (sum((1 if (((j < k))) else 0) for j in range(1, 3 + 1) if (j != i)) >= 1):\n"
       "        model.addConstr(z[i] >= 1, name='c0_i')\n"},
      // A loop over a range written out may reach past the range its reads are declared over.
      {"z[1] >= 0; forall(i in 2..k - 1) z[i] >= z[i - 1];",
       "model.addConstr(z[1] >= 0, name='c0')\n"
       "try:\n"
       "    for i in range(2, (k - 1) + 1):\n"
       "        model.addConstr(z[i] >= z[(i - 1)], name='c1_i')\n"
       "except _MODEL_FAULTS as _fault:\n"
       "    _refuse(_fault, 8, ('z', (('i', '(i) in range(1, 3 + 1)', '[1..3]'),)), "
       "('z', (('(i - 1)', '((i - 1)) in range(1, 3 + 1)', '[1..3]'),)))\n"},
  };
  // Each case is a complete model of its own, so the constraint numbering starts again at c0.
  for (const Case& c : cases) EXPECT_EQ(section_of(c.statements), c.section) << c.statements;
}

// ---- statements given as trees: forms the model language has no text for ----

const char* const kDeclarations = R"([
  {"type": "parameter_inline", "name": "n", "value": 3},
  {"type": "range_declaration_inline", "name": "R", "start": {"type": "number", "value": 1},
   "end": {"type": "name", "value": "n"}},
  {"type": "typed_set", "name": "S", "value": ["a", "b"]},
  {"type": "dvar", "name": "y", "var_type": "int"},
  {"type": "dvar_indexed", "name": "x", "var_type": "int+", "dimensions": [
    {"type": "range_index", "start": {"type": "number", "value": 1}, "end": {"type": "name", "value": "n"}}]}])";

// A generator whose declarations section is written, with an external range E declared
// after it (the section refuses external ranges; the loops must not take E for a range).
std::unique_ptr<GurobiCodeGenerator> declared() {
  auto gen = std::make_unique<GurobiCodeGenerator>(model_tree(kDeclarations), json_tree("{}"));
  gen->_generate_declarations(gen->ast.at("declarations"));
  gen->ast.at("declarations").list_items().push_back(json_tree(R"({"type": "range_declaration_external", "name": "E"})"));
  // Drops the lines of the declarations, so that a test can take an empty list to mean that its
  // statement wrote nothing.
  gen->gurobi_code_lines.clear();
  return gen;
}

// The iterator is a bare name that gets quoted here, while the range must already be JSON text
// because it is pasted in as it stands.
std::string over(const std::string& iterator, const std::string& range) {
  return R"({"iterator": ")" + iterator + R"(", "range": )" + range + "}";
}

std::string name(const std::string& value) { return R"({"type": "name", "value": ")" + value + R"("})"; }
std::string number(int value) { return R"({"type": "number", "value": )" + std::to_string(value) + "}"; }

std::string binop(const std::string& op, const std::string& left, const std::string& right) {
  return R"({"type": "binop", "op": ")" + op + R"(", "left": )" + left + R"(, "right": )" + right + "}";
}

std::string x_of(const std::string& index) {
  return R"({"type": "indexed_name", "name": "x", "dimensions": [{"type": "name_reference_index", "name": ")" + index +
         R"("}]})";
}

// The row bounds x[i], so it needs a loop that binds i. The extra text goes in after the last
// member and must therefore begin with a comma.
std::string row(const std::string& extra = "") {
  return R"({"type": "constraint", "op": "<=", "left": )" + x_of("i") + R"(, "right": )" + number(1) + extra + "}";
}

// The body and extra texts each bring their own leading comma. An empty body gives a forall with
// neither a statement nor a list, and empty iterators give an empty list; the refusal tests use
// both.
std::string forall(const std::string& iterators, const std::string& body, const std::string& extra = "") {
  return R"({"type": "forall_constraint", "iterators": [)" + iterators + R"(], "index_constraint": null)" + body +
         extra + "}";
}

// Enters as a top-level statement does, with no iterators in sight, so names built from the loops
// begin with c0.
std::vector<std::string> written(GurobiCodeGenerator& gen, const std::string& statement) {
  return lines_written(gen, [&] { gen._generate_single_constraint(json_tree(statement), "c0", IteratorMap()); });
}

// Every range of a loop is read once the variables before it hold their values, so a range
// may depend on them, and no earlier loop's variable is read in their place.
TEST(SolverApiForall, SeveralIteratorsAreBoundInOrder) {
  auto owned = declared();
  GurobiCodeGenerator& gen = *owned;
  // The start reads i, bound by the iterator before it. With n = 3 the script pairs i = 1 with j =
  // 2 and 3, i = 2 with j = 3, and i = 3 with nothing, because range(4, 4) is empty.
  const std::string from_i_plus_1 =
      R"({"type": "range_specifier", "start": )" + binop("+", name("i"), number(1)) + R"(, "end": )" + name("n") + "}";
  const std::vector<std::string> lines = written(
      gen, forall(over("i", R"({"type": "named_range", "name": "R"})") + ", " + over("j", from_i_plus_1) + ", " +
                      over("s", R"({"type": "named_set", "name": "S"})"),
                  R"(, "constraint": )" + row()));
  // The bounds keep the name n instead of its value, and the three iterators share one loop
  // header, so the body is indented only once.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "for i, j, s in ((i, j, s) for i in range(1, n + 1) for j in range((i + 1), n + 1) for s in S):",
                       "    model.addConstr(x[i] <= 1, name='c0_i_j_s')"}));
}

TEST(SolverApiForall, LabelsAndLabelTemplatesNameTheBody) {
  auto owned = declared();
  GurobiCodeGenerator& gen = *owned;
  const std::string i_in_r = over("i", R"({"type": "named_range", "name": "R"})");
  // Carries both a template and a plain label; the template is the one expected to name the row.
  const std::string templated = row(R"(, "label_template": {"name": "t", "iterators": ["i"]}, "label": "own")");
  const std::string body = R"(, "constraints": [)" + row() + ", " + templated + ", " + row(R"(, "label": "own")") + "]";
  struct Case {
    std::string statement;
    std::vector<std::string> names;
  };
  const std::string template_name = "_name('t' + '[' + ','.join(str(v) for v in [i]) + ']')";
  // The first case shows the order of choice inside one body: position 0 gives c0_i_0, then a
  // template, then the statement's own label. In the last case the template has no name, and ct
  // takes its place.
  const Case cases[] = {
      {forall(i_in_r, body), {"'c0_i_0'", template_name, "'own'"}},
      // The forall's own label names its whole body, except a statement with a template.
      {forall(i_in_r, body, R"(, "label": "B")"), {"'B'", template_name, "'B'"}},
      // A template on an inner forall names that forall's body.
      {forall(i_in_r, R"(, "constraint": )" +
                          forall(over("k", R"({"type": "named_set", "name": "S"})"), R"(, "constraint": )" + row(),
                                 R"(, "label_template": {"iterators": ["i", "k"]})")),
       {"_name('ct' + '[' + ','.join(str(v) for v in [i, k]) + ']')"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const std::string& line : written(gen, c.statement)) {
      // Loop headers have no name argument and are passed over. The marker is 7 characters long,
      // and the eighth character taken off is the closing parenthesis of addConstr.
      const std::size_t at = line.find(", name=");
      if (at != std::string::npos) names.push_back(line.substr(at + 7, line.size() - at - 8));
    }
    EXPECT_EQ(names, c.names) << c.statement;
    // The label in force is scoped to one statement; if it stayed set, it would name the rows of
    // the next case.
    EXPECT_FALSE(gen._active_label_name_expr);
  }
}

TEST(SolverApiForall, LoopStateIsPutBackAfterTheStatementAndAfterAFailure) {
  auto owned = declared();
  GurobiCodeGenerator& gen = *owned;
  const std::string i_in_r = over("i", R"({"type": "named_range", "name": "R"})");
  IteratorMap seen_ranges;
  int seen_depth = 0;
  // Samples the loop state as each line is written, then passes the line on so that it is still
  // recorded. Later lines overwrite earlier samples, so what remains is the state at the innermost
  // constraint.
  gen._add_code_line = [&](const std::string& line) {
    seen_ranges = gen._active_iterator_ranges.value_or(IteratorMap());
    seen_depth = gen._materialized_loop_depth.value_or(0);
    gen._add_code_line_impl(line);
  };
  written(gen, forall(i_in_r, R"(, "constraint": )" +
                                  forall(over("j", R"({"type": "named_set", "name": "S"})"), R"(, "constraint": )" + row())));
  // Depth grows by one for each nested forall, however many variables that forall binds.
  EXPECT_EQ(seen_depth, 2);
  EXPECT_EQ(seen_ranges.size(), 2u);
  EXPECT_EQ(*seen_ranges.find("j"), "S");
  // The scope puts back the value it was given to keep, with an unset depth read as 0, so the
  // optional holds 0 afterwards and is not empty. The range record likewise ends as an empty map.
  EXPECT_EQ(gen._materialized_loop_depth, 0);
  EXPECT_TRUE(gen._active_iterator_ranges && gen._active_iterator_ranges->empty());
  EXPECT_EQ(gen.indent_level, 0);

  // The missing body is noticed only after the header is written and the scopes are open, so this
  // exception has to unwind through them.
  EXPECT_EQ(error_text<host::ValueError>([&] { written(gen, forall(i_in_r, "")); }),
            "Forall constraint node missing 'constraint' or 'constraints' key.");
  EXPECT_EQ(gen._materialized_loop_depth, 0);
  EXPECT_TRUE(gen._active_iterator_ranges->empty());
}

TEST(SolverApiForall, RangesThatCannotBeIteratedAreRefused) {
  auto owned = declared();
  GurobiCodeGenerator& gen = *owned;
  struct Case {
    std::string iterators;
    std::string message;
  };
  const Case cases[] = {
      {over("i", R"({"type": "named_range", "name": "Q"})"), "Range or set 'Q' not found in declarations."},
      // An external range is no inline range, and no set either.
      {over("i", R"({"type": "named_range", "name": "E"})"), "Range or set 'E' not found in declarations."},
      {over("i", R"({"type": "named_set_dimension", "name": "R"})"), "Set 'R' not found in declarations."},
      {over("i", R"({"type": "tuple_pattern"})"), "Unsupported range type for forall: tuple_pattern"},
      {"", "A forall needs at least one iterator."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    EXPECT_EQ(error_text<host::ValueError>([&] {
                lines = written(gen, forall(c.iterators, R"(, "constraint": )" + row()));
              }),
              c.message);
    // Ranges are resolved and the iterator list checked before the loop header is added, so a
    // refusal leaves no half-written loop behind.
    EXPECT_TRUE(gen.gurobi_code_lines.empty()) << c.message;
  }
  // A named range that has no range declaration falls back to a set of that name. The reverse does
  // not hold: the set forms look among sets alone, which is why R is refused above.
  EXPECT_EQ(gen._forall_range_expr(json_tree(R"({"type": "named_range", "name": "S"})"), IteratorMap()), "S");
  EXPECT_EQ(gen._forall_range_expr(json_tree(R"({"type": "named_set_dimension", "name": "S"})"), IteratorMap()), "S");
}

// The script evaluates filters as Python conditions, where a solver variable has no truth
// value: any mention of one is refused, however deep.
TEST(SolverApiForall, FiltersOverDecisionVariablesAreRefused) {
  auto owned = declared();
  GurobiCodeGenerator& gen = *owned;
  const IteratorMap in_loop{{"i", "i"}};
  // The mentions sit at different depths: a plain name, an indexed read, a name under a negation
  // inside a not, and the filter of a sum whose body reads only iterators.
  for (const std::string& filter :
       {binop(">", name("y"), number(3)), binop(">", x_of("i"), number(0)),
        R"({"type": "not", "value": )" + binop("==", R"({"type": "uminus", "value": )" + name("y") + "}", number(1)) + "}",
        R"({"type": "sum", "iterators": [)" + over("k", R"({"type": "named_set", "name": "S"})") +
            R"(], "index_constraint": )" + binop("<", x_of("i"), number(2)) + R"(, "expression": )" +
            binop("<", name("k"), name("i")) + "}"}) {
    EXPECT_EQ(error_text<host::ValueError>([&] { gen._emit_index_condition(json_tree(filter), in_loop); }),
              "A filter may not reference decision variables: " + model_text::expression_text(json_tree(filter)))
        << filter;
  }
  // With no solver variable the condition is printed: names stay as names, a node that is not a
  // tree record prints as its own literal, and a boolean literal without a value counts as False.
  EXPECT_EQ(gen._emit_index_condition(json_tree(binop("<", name("i"), name("n"))), in_loop), "(i < n)");
  EXPECT_EQ(gen._emit_index_condition(Value(3), in_loop), "3");
  EXPECT_EQ(gen._emit_index_condition(json_tree(R"({"type": "boolean_literal"})"), in_loop), "False");
}

TEST(SolverApiForall, ScopeKeys) {
  GurobiCodeGenerator gen = generator_of("[]");
  // No loop has been recorded yet, so the scope is empty even though i is in sight.
  EXPECT_EQ(gen._active_scope_iterators(IteratorMap{{"i", "i"}}).first.size(), 0u);
  gen._active_iterator_ranges = IteratorMap{{"i", "range(1, n + 1)"}, {"j", "S"}, {"k", "K"}};
  // Listed in a different order from the active ranges, and with j standing for another text, to
  // show that the scope follows the order of the ranges and returns names, while keys use the
  // texts.
  const IteratorMap iterators{{"k", "k"}, {"j", "jj"}, {"i", "i"}};
  EXPECT_EQ(gen._active_scope_iterators(iterators),
            (std::pair<std::vector<std::string>, std::vector<std::string>>{{"i", "j", "k"}, {"range(1, n + 1)", "S", "K"}}));
  // j is left out as one of the caller's own loop variables, and i and k because the iterators
  // passed in do not contain them.
  EXPECT_EQ(gen._active_scope_iterators(IteratorMap{{"j", "j"}}, {"j"}).first.size(), 0u);
  // One value needs the trailing comma, since Python reads (i) as plain i and not as a tuple. A
  // name without a binding, such as m below, is printed as it is.
  EXPECT_EQ(gen._format_scope_key_expr({"i"}, iterators), "(i,)");
  EXPECT_EQ(gen._format_scope_key_expr({"i", "j", "m"}, iterators), "(i, jj, m)");
  EXPECT_EQ(gen._format_scope_key_expr({}, iterators), "()");
}

}  // namespace
}  // namespace zolmo
