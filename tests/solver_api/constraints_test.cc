// Constraint statements and loops of the solver-API scripts, run through the stand-in of the
// solver's module: what the solver is given (constraint names) and loops whose ranges read
// their own earlier variables. The statements' optima against enumeration and the matrix
// scripts are the exactness harness's (tests/exactness).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/compiler.h"
#include "host/json.h"
#include "host/text.h"
#include "mipapi_writer/mipapi_writer.h"
#include "tests/exactness/batch_solver.h"

namespace zolmo {
namespace {

using exactness::Backend;
using host::Value;

// The script's record with the names of the constraints it added, as the solver holds them
// (the reification rows of comparisons left out).
Value solved_with_constraint_names(const std::string& script) {
  const std::string reading_names =
      "\nresults_container['gurobi_output']['constraint_names'] = "
      "[c.ConstrName for c in model.getConstrs() if not c.ConstrName.startswith('aux_')]\n";
  return exactness::solve_in_one_run({script + reading_names}, Backend::SolverApi).at(0);
}

TEST(SolverApiConstraintNames, ReachTheSolverAsWritten) {
  const char* model = R"(range I = 1..2;
dvar int+ x[I];
dvar boolean b[I];
maximize sum(i in I) x[i] - b[1];
subject to {
  cap: sum(i in I) x[i] <= 5;
  forall(i in I) lim: x[i] <= 3;
  forall(i in I) x[i] >= 0;
  forall(i in I, j in I : i < j) {
    x[i] + x[j] >= 1;
    gap: x[i] != x[j];
  }
  b[1] != b[2];
  x[1] != 4;
  sum(i in I) (x[i] >= 1) >= 1;
}
)";
  const std::string script = frontend::OPLCompiler().compile_model(model, std::nullopt, "gurobi").code;
  const Value record = solved_with_constraint_names(script);
  ASSERT_EQ(record.get("status"), Value("OPTIMAL")) << host::repr(record) << "\n" << script;
  EXPECT_EQ(record.get("objective_value"), Value(5.0));
  EXPECT_EQ(host::repr(record.get("constraint_names")),
            "['cap', 'lim[1]', 'lim[2]', 'c2_i', 'c2_i', 'c3_i_j_0', 'gap[1,2]_neq1', 'gap[1,2]_neq2', 'c4_xor', "
            "'c5_neq1', 'c5_neq2', 'c6_card']");
  EXPECT_NE(host::repr(record.get("solution")).find("'neq_flag_c5'"), std::string::npos) << host::repr(record);
}

// The model language refuses a range over an earlier iterator (it asks for a filter), but a
// model tree may hold one: the script must read each range once the variables before it
// hold their values, not an earlier loop's leftover value of the same name.
TEST(SolverApiForallLoops, ARangeReadsTheEarlierIteratorsOfItsOwnLoop) {
  const char* model = R"(range I = 1..3;
dvar boolean x[I];
maximize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] <= 1;
  forall(i in I, j in I : j > i) x[i] + x[j] <= 1;
}
)";
  frontend::CheckedModel checked = frontend::OPLCompiler().check(model, std::nullopt);
  const Value& pairs = checked.tree.at("constraints").items().at(1);
  pairs.as_dict().set(Value("index_constraint"), Value());
  pairs.at("iterators").items().at(1).as_dict().set(Value("range"), host::json_loads(R"({"type": "range_specifier",
      "start": {"type": "binop", "op": "+", "left": {"type": "name", "value": "i"}, "right": {"type": "number", "value": 1}},
      "end": {"type": "number", "value": 3}})"));
  const std::string script = GurobiCodeGenerator(checked.tree, checked.data).generate_code();
  const Value record = exactness::solve_in_one_run({script}, Backend::SolverApi).at(0);
  EXPECT_EQ(record.get("status"), Value("OPTIMAL")) << host::repr(record) << "\n" << script;
  EXPECT_EQ(record.get("objective_value"), Value(1.0)) << host::repr(record) << "\n" << script;
}

}  // namespace
}  // namespace zolmo
