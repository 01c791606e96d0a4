// The front end's model tree against its contract (support/model_tree.h): the tree of every
// model the harness has (the corpora, the examples, the end-to-end models and the random
// models of every generator of them) passes the validator, and the validator finds the
// faults a front end could make.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/compiler.h"
#include "host/json.h"
#include "support/model_tree_check.h"
#include "tests/exactness/harness.h"
#include "tests/exactness/unbounded_models.h"

namespace zolmo::exactness {
namespace {

std::vector<ModelCase> every_model() {
  std::vector<ModelCase> cases;
  for (const char* folder : {"/examples", "/tests/exactness/models", "/tests/exactness/solver_api_models",
                             "/tests/cli/models"}) {
    const std::vector<ModelCase> found = corpus_cases(std::string(ZOLMO_SOURCE_DIR) + folder);
    cases.insert(cases.end(), found.begin(), found.end());
  }
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    cases.push_back(random_model(seed));
    cases.push_back(random_data_model(seed));
    cases.push_back(random_unbounded_model(seed));
  }
  return cases;
}

TEST(TreeContract, EveryModelOfTheHarnessHasATreeAsTheContractSays) {
  std::size_t checked = 0;
  for (const ModelCase& c : every_model()) {
    frontend::CheckedModel model;
    try {
      model = frontend::OPLCompiler().check(c.model_text, data_of(c));
    } catch (const SemanticError&) {
      continue;  // a model at fault has no tree
    }
    ++checked;
    const std::vector<std::string> faults = tree::contract_faults(model.tree);
    EXPECT_TRUE(faults.empty()) << c.name << ":\n" << faults.front() << "\n" << c.model_text;
  }
  // Nearly all of them are models without fault; a harness that lost its models checks nothing.
  EXPECT_GT(checked, 800u);
}

// A tree of one statement `statement` (JSON) over the declarations x and I.
host::Value tree_with(const std::string& statement) {
  return host::json_loads(R"({"declarations": [
      {"type": "typed_set", "name": "I", "value": [1, 2], "lineno": 1},
      {"type": "dvar_indexed", "name": "x", "var_type": "float", "dimensions": [
        {"type": "named_set_dimension", "name": "I"}], "lineno": 2}],
    "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}},
    "constraints": [)" + statement + "]}");
}

TEST(TreeContract, TheValidatorFindsEachFaultWhereItLies) {
  const std::string x1 = R"({"type": "indexed_name", "name": "x", "dimensions": [
      {"type": "number_literal_index", "value": 1}]})";
  struct Case {
    std::string statement;
    std::string fault;  // the first fault found; "" for none
  };
  const Case cases[] = {
      {R"({"type": "constraint", "op": ">=", "left": )" + x1 + R"(, "right": {"type": "number", "value": 1},
           "lineno": 3})",
       ""},
      {R"({"type": "constraint", "op": ">=", "left": )" + x1 + R"(, "lineno": 3})",
       "constraints[0]: no key 'right'"},
      {R"({"type": "constraint", "op": ">=", "right": {"type": "number", "value": 1}, "left": )" + x1 +
           R"(, "lineno": 3})",
       "constraints[0]: key 'left' out of order"},
      {R"({"type": "constraint", "op": ">=", "left": )" + x1 + R"(, "right": {"type": "numbr", "value": 1},
           "lineno": 3})",
       "constraints[0].right: no record of kind 'numbr' may stand here"},
      {R"({"type": "constraint", "op": ">=", "left": )" + x1 + R"(, "right": {"type": "number", "valu": 1},
           "lineno": 3})",
       "constraints[0].right: unexpected key 'valu'"},
      {R"({"type": "constraint", "op": ">=", "left": {"type": "indexed_name", "name": "x", "dimensions": [
           {"type": "name", "value": "i"}]}, "right": {"type": "number", "value": 1}, "lineno": 3})",
       "constraints[0].left.dimensions[0]: no record of kind 'name' may stand here"},
      {R"({"type": "constraint", "op": ">=", "left": {"type": "binop", "op": ">=", "left": )" + x1 +
           R"(, "right": {"type": "number", "value": 1}}, "right": {"type": "number", "value": 1}, "lineno": 3})",
       "constraints[0].left: a binop is boolean exactly when it compares"},
      {R"({"type": "constraint", "op": ">=", "left": )" + x1 + R"(, "right": {"type": "number", "value": 1}})",
       "constraints[0]: no key 'lineno'"},
      {R"({"type": "forall_constraint", "iterators": [], "index_constraint": null, "constraints": [], "lineno": 3})",
       "constraints[0].iterators: no iterators"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> faults = tree::contract_faults(tree_with(c.statement));
    EXPECT_EQ(faults.empty() ? "" : faults.front(), c.fault) << c.statement;
  }
  // A record that occurs twice: copies stand apart, so that a rewrite of one leaves the other.
  host::Value shared = tree_with(R"({"type": "constraint", "op": ">=", "left": )" + x1 +
                                 R"(, "right": {"type": "number", "value": 1}, "lineno": 3})");
  const host::Value statement = shared.at("constraints").items()[0];
  shared.at("constraints").list_items().push_back(statement);
  const std::vector<std::string> faults = tree::contract_faults(shared);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0], "constraints[1]: the same dict occurs twice in the tree");
}

}  // namespace
}  // namespace zolmo::exactness
