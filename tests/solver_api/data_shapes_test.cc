// Parameter data in every shape the front end gives, solved through the solver-API
// generator's scripts (with the stand-in of the solver's module) and through the matrix
// generator's scripts; and data that does not fit its declaration, refused by both.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "frontend/compiler.h"
#include "host/text.h"
#include "support/fault_report.h"
#include "tests/exactness/batch_solver.h"

namespace zolmo {
namespace {

using exactness::Backend;
using host::Value;

struct Model {
  const char* name;
  const char* model;
  const char* data;
};

// Each objective adds up every data value with weights that tell positions apart, so a
// value read under the wrong index changes the optimum.
const Model kLists{"lists_nested_lists_and_maps", R"(
{string} S = ...;
range R = 1..3;
range T = 0..2;
float c[S] = ...;
float e[R] = ...;
float d[S][R] = ...;
float m[T][S] = ...;
float k[S] = ...;
float dm[S][R] = ...;
float rm[S][R] = ...;
dvar float+ y;
minimize sum(s in S, r in R) (d[s][r] * e[r] + 2 * dm[s][r] * r + 3 * rm[s][r] * r)
       + sum(t in T, s in S) (t + 1) * m[t][s] + sum(s in S) (c[s] + 5 * k[s]) * y;
subject to { y >= 1; }
)",
                   R"(
S = {"a", "b"};
c = [1, 2.5];
e = [0.5, 0.25, 2];
d = [[1, 2, 3], [4, 5, 6]];
m = [[1, 2], [3, 4], [5, 6]];
k = #["b": 7, "a": 1.5]#;
dm = #[<"a", 1>: 1, <"a", 2>: 2, <"a", 3>: 3, <"b", 1>: 4, <"b", 2>: 5, <"b", 3>: 6]#;
rm = #["a": [1, 0, 2], "b": [3, 1, 1]]#;
)"};

const Model kTuples{"tuple_sets_ranges_from_data_and_tuple_arrays", R"(
tuple Arc { string s; string t; }
tuple Item { string name; float w; int n; }
{Arc} A = ...;
{int} K = ...;
{string} I = ...;
range R = ...;
float cap[A] = ...;
float wa[A] = ...;
float v[K] = ...;
float p[R] = ...;
float kr[K][R] = ...;
Item items[I] = ...;
float ar[A][R] = ...;
dvar float+ y;
minimize sum(a in A) (cap[a] + 10 * wa[a]) + sum(k in K) k * v[k] + sum(r in R) r * p[r]
       + sum(i in I) items[i].w * items[i].n + sum(k in K, r in R) kr[k][r] * r + sum(a in A, r in R) ar[a][r] * r + y;
subject to { y >= 2; }
)",
                    R"(
A = {<"a", "b">, <"b", "c">};
K = {2, 5, 7};
I = {"x", "y"};
R = 1..4;
cap = [3, 4];
wa = #[<"b", "c">: 1, <"a", "b">: 2]#;
v = #[2: 1, 5: 2, 7: 3]#;
p = [1, 0.5, 0.25, 2];
kr = [[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12]];
items = [<"first", 1.5, 2>, <"second", 2, 3>];
ar = [[1, 1, 1, 1], [2, 0, 2, 0]];
)"};

// List data over a set of integers, keyed by the members, not by positions.
const Model kIntegerSet{"list_over_a_set_of_integers", R"(
{int} K = ...;
float v[K] = ...;
dvar float+ y;
minimize sum(k in K) k * v[k] + y;
subject to { y >= 1; }
)",
                        "K = {2, 5, 7};\nv = [1, 2, 3];\n"};

std::string script_for(const Model& m, const char* solver) {
  return frontend::OPLCompiler().compile_model(m.model, std::string_view(m.data), solver).code;
}

// The matrix scripts read v[5] and v[7] of this model as missing (zero); it is solved here alone.
TEST(DataShapes, ListOverASetOfIntegersIsKeyedByTheMembers) {
  const std::vector<Value> records =
      exactness::solve_in_one_run({script_for(kIntegerSet, "gurobi")}, Backend::SolverApi);
  ASSERT_EQ(records[0].get("status"), Value("OPTIMAL")) << host::repr(records[0]);
  EXPECT_NEAR(records[0].get("objective_value").as_number(), 2 * 1 + 5 * 2 + 7 * 3 + 1, 1e-9);
}

TEST(DataShapes, EveryShapeSolvesAsTheMatrixScriptSolvesIt) {
  const std::vector<Model> models = {kLists, kTuples};
  std::vector<std::string> matrix_scripts, solver_api_scripts;
  for (const Model& m : models) {
    matrix_scripts.push_back(script_for(m, "scipy"));
    solver_api_scripts.push_back(script_for(m, "gurobi"));
  }
  const std::vector<Value> matrix = exactness::solve_in_one_run(matrix_scripts, Backend::Matrix);
  const std::vector<Value> solver_api = exactness::solve_in_one_run(solver_api_scripts, Backend::SolverApi);
  // Worked out by hand from the data: the matrix scripts must agree too.
  const double optimum[] = {255.25, 319.75};
  for (std::size_t k = 0; k < models.size(); ++k) {
    SCOPED_TRACE(models[k].name);
    ASSERT_EQ(solver_api[k].get("status"), Value("OPTIMAL")) << host::repr(solver_api[k]) << solver_api_scripts[k];
    EXPECT_NEAR(solver_api[k].get("objective_value").as_number(), optimum[k], 1e-9);
    ASSERT_EQ(matrix[k].get("status"), Value("OPTIMAL")) << host::repr(matrix[k]);
    EXPECT_NEAR(matrix[k].get("objective_value").as_number(), optimum[k], 1e-9);
  }
}

// Map keys that are members of a set of pairs index that dimension alone, however many
// dimensions the parameter has; a key that is a tuple of the first indices covers them all.
TEST(DataShapes, TupleKeysIndexTheDimensionsTheyCover) {
  const char* model = R"(
tuple P { string a; string b; }
{P} Pairs = ...;
{string} S = ...;
range R = 1..2;
float ca[Pairs][R] = ...;
float d[Pairs][S][R] = ...;
dvar float+ x[Pairs][R];
minimize sum(p in Pairs, r in R) ca[p][r] * r * x[p][r] + sum(p in Pairs, s in S, r in R) d[p][s][r] * 10 * r * x[p][r];
subject to { forall(p in Pairs, r in R) x[p][r] >= 1; }
)";
  const char* const sets = "Pairs = {<\"a\", \"b\">, <\"b\", \"a\">};\nS = {\"x\", \"y\"};\n";
  struct Case {
    const char* data;
    double optimum;
  };
  const Case cases[] = {
      {"ca = #[<\"a\", \"b\">: [1, 2], <\"b\", \"a\">: [3, 4]]#;\n"
       "d = #[<<\"a\", \"b\">, \"x\">: [1, 0], <<\"a\", \"b\">, \"y\">: [0, 1],"
       " <<\"b\", \"a\">, \"x\">: [2, 0], <<\"b\", \"a\">, \"y\">: [0, 0]]#;\n",
       (1 + 2 * 2 + 3 + 4 * 2) + 10 * (1 + 1 * 2 + 2)},
      {"ca = [[1, 2], [3, 4]];\n"
       "d = #[<\"a\", \"b\">: #[\"x\": [1, 0], \"y\": [0, 1]]#, <\"b\", \"a\">: #[\"x\": [2, 0], \"y\": [0, 0]]#]#;\n",
       (1 + 2 * 2 + 3 + 4 * 2) + 10 * (1 + 1 * 2 + 2)},
  };
  std::vector<std::string> scripts;
  for (const Case& c : cases)
    scripts.push_back(frontend::OPLCompiler().compile_model(model, std::string(sets) + c.data, "gurobi").code);
  const std::vector<Value> records = exactness::solve_in_one_run(scripts, Backend::SolverApi);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].data);
    ASSERT_EQ(records[k].get("status"), Value("OPTIMAL")) << host::repr(records[k]);
    EXPECT_NEAR(records[k].get("objective_value").as_number(), cases[k].optimum, 1e-9);
  }
}

// The message of the error that compiling raises; nullopt when it compiles.
std::optional<std::string> refusal(const char* model, const std::string& data, const char* solver,
                                   bool& semantic) {
  try {
    frontend::OPLCompiler().compile_model(model, std::string_view(data), solver);
  } catch (const SemanticError& e) {
    semantic = true;
    return e.what();
  } catch (const host::Exception& e) {
    semantic = false;
    return e.what();
  }
  return std::nullopt;
}

// The front end refuses such data before either generator: one text, naming the
// declaration's line and the data's.
TEST(DataShapes, DataThatDoesNotFitItsDeclarationIsRefusedOnceForBothGenerators) {
  const char* model = R"(
{string} S = ...;
range R = 1..3;
float c[S] = ...;
float d[S][R] = ...;
dvar float+ x[S][R];
minimize sum(s in S, r in R) (c[s] + d[s][r]) * x[s][r];
subject to { sum(s in S, r in R) x[s][r] >= 1; }
)";
  const std::string at_c = "Semantic Error (Line 4; data text, line 2): ";
  const std::string at_d = "Semantic Error (Line 5; data text, line 3): ";
  struct Case {
    const char* data;
    std::string text;  // the error's text without its hint
  };
  const Case cases[] = {
      {"c = [1];\nd = [[1, 2, 3], [4, 5, 6]];",
       at_c + "Parameter 'c' has 1 items but declared set 'S' has 2 elements."},
      {"c = [1, 2];\nd = [[1, 2, 3], [4, 5]];",
       at_d + "Parameter 'd' data length 2 does not match declared dimension 'R' of length 3 at dimension 2."},
      {"c = #[\"a\": 1]#;\nd = [[1, 2, 3], [4, 5, 6]];", at_c + "Parameter 'c' has no value for index ['b']."},
      {"c = #[\"a\": 1, \"b\": [2]]#;\nd = [[1, 2, 3], [4, 5, 6]];",
       at_c + "Parameter 'c' declared as 1-D over 'S' expects scalar values per key, but data provides an array for "
              "key 'b'. Use scalar values (e.g., 2.0), not [2.0]."},
      {"c = [1, 2];\nd = #[<\"a\", 1>: 1, <\"a\", 2>: 2, <\"a\", 3>: 3, <\"b\", 1>: 4, <\"b\", 2>: 5]#;",
       at_d + "Parameter 'd' has no value for index ['b', 3]."},
      {"c = [1, 2];\nd = #[\"a\": [1, 2, 3], \"b\": [4, 5]]#;",
       at_d + "Parameter 'd' data length 2 does not match declared dimension 'R' of length 3 at dimension 2."},
      {"c = [1, 2];\nd = #[\"a\": [1, 2, 3], \"b\": #[1: 4, 2: 5]#]#;",
       at_d + "Parameter 'd' has no value for index ['b', 3]."},
      {"c = [1, 2];\nd = [[1, 2, 3], [4, 5, [6]]];",
       at_d + "Parameter 'd' expects a single value for index ['b', 3], but data provides [6]."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const std::string data = std::string("S = {\"a\", \"b\"};\n") + c.data;
    for (const char* solver : {"gurobi", "scipy"}) {
      bool semantic = false;
      const std::optional<std::string> text = refusal(model, data, solver, semantic);
      ASSERT_TRUE(text.has_value()) << solver;
      EXPECT_TRUE(semantic) << *text;
      EXPECT_EQ(text->substr(0, text->find(" Hint:")), c.text) << solver;
    }
  }
}

}  // namespace
}  // namespace zolmo
