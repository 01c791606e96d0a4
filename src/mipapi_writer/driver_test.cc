#include <gtest/gtest.h>

#include "frontend/compiler.h"
#include "host/errors.h"
#include "host/text.h"
#include "mipapi_writer/test_support.h"

namespace zolmo {
namespace {

using namespace testing;

TEST(SolverApiScript, SmallModelGivesTheWholeScript) {
  const char* model = R"(range I = 1..3;
dvar int+ x[I];
dvar boolean b;
maximize sum(i in I) (i + 1) * x[i] - b;
subject to {
  cap: sum(i in I) x[i] <= 4 + b;
  x[2] >= 1;
}
)";
  const std::string script = frontend::OPLCompiler().compile_model(model, std::nullopt, "gurobi").code;
  EXPECT_EQ(script, R"(import gurobipy as gp
from gurobipy import GRB
import itertools  # needed for multi-index forall
import math  # for math.sqrt and friends

try:
    results_container
except NameError:
    results_container = {}

def _safe_get(container, key, default=0):
    try:
        return container[key]
    except Exception:
        return default

def _name(text):
    # The solver keeps names in ASCII: other characters, control characters (which a
    # terminal showing a name would obey) and the backslash are escaped, so that
    # different names stay different (_model_name reads them back).
    if text.isascii() and text.isprintable() and '\\' not in text:
        return text
    return text.encode('unicode_escape').decode('ascii')

def _model_name(name):
    return name.encode('ascii').decode('unicode_escape') if '\\' in name else name

def _add_vars(model, keys, name, **attributes):
    # One variable per key, named name[key] as the solver names the members of a family.
    def label(key):
        parts = key if isinstance(key, tuple) else (key,)
        return _name(name + '[' + ','.join(str(part) for part in parts) + ']')
    return {key: model.addVar(name=label(key), **attributes) for key in keys}

_FAULT_WORDS = {
    'outside_domain': "Index {0} for '{1}' is out of declared domain ({2}) Hint: every index must lie in the range or set its declaration names; where an index such as t-1 or i+1 leaves it at the first or last member, restrict the iterator with a filter, e.g. forall(t in T : t > 1).",
    'domain_miss': '{0} not in {1}',
    'unordered': 'Cannot order {0} and {1} with {2}: values of these kinds have no order. Hint: order values of one kind only (numbers with numbers, texts with texts, tuples with tuples); values of different kinds can only be tested with == and !=.',
    'other_kind': 'a value of type {0}',
    'outside_data': 'A parameter or a variable is read outside its data ({0})',
}
_KIND_WORDS = {'int': 'a number', 'float': 'a number', 'bool': 'a truth value', 'str': 'a text', 'tuple': 'a tuple'}

class ModelError(Exception):
    # A fault of the model met while the script builds it; its text begins with the
    # model's line.
    pass

_MODEL_FAULTS = (LookupError, TypeError)

def _kind(type_name):
    return _KIND_WORDS.get(type_name) or _FAULT_WORDS['other_kind'].format(type_name)

def _index_value(value):
    # An index as the refusals show it: a truth value or a whole float as its integer.
    if value is True or value is False or (isinstance(value, float) and value.is_integer()):
        return int(value)
    return value

def _refuse(fault, line, *reads):
    # The statement on the model's line stopped on fault.
    if isinstance(fault, TypeError):
        words = str(fault).split("'")
        if len(words) != 7 or words[2] != ' not supported between instances of ':
            raise fault
        raise ModelError(f'Line {line}: ' + _FAULT_WORDS['unordered'].format(
            _kind(words[3]), _kind(words[5]), words[1])) from None
    frame = None
    trace = fault.__traceback__
    while trace is not None:
        if trace.tb_frame.f_globals is globals():
            frame = trace.tb_frame
        trace = trace.tb_next
    for name, indexes in reads:
        try:
            values = [_index_value(eval(index, frame.f_globals, frame.f_locals)) for index, _, _ in indexes]
            misses = [_FAULT_WORDS['domain_miss'].format(value, domain)
                      for value, (_, inside, domain) in zip(values, indexes)
                      if inside is not None and not eval(inside, frame.f_globals, frame.f_locals)]
        except Exception:
            continue
        if misses:
            raise ModelError(f'Line {line}: ' + _FAULT_WORDS['outside_domain'].format(
                f'{values!r}', name, '; '.join(misses))) from None
    raise ModelError(f'Line {line}: ' + _FAULT_WORDS['outside_data'].format(
        f'{fault.__class__.__name__}: {fault}')) from None

# Data from .dat file
model = gp.Model('OPLModel')

# Decision Variables and Parameters
I = 3
x = _add_vars(model, range(1, I + 1), 'x', vtype=GRB.INTEGER, lb=0)
b = model.addVar(vtype=GRB.BINARY, name='b')

model.update()

model.setObjective((gp.quicksum((((i + 1)) * x[i]) for i in range(1, 3 + 1)) - b), GRB.MAXIMIZE)

# Constraints
model.addConstr(gp.quicksum(x[i] for i in range(1, 3 + 1)) <= (4 + b), name='cap')
model.addConstr(x[2] >= 1, name='c1')

model.optimize()
if model.status == GRB.INF_OR_UNBD:
    model.setParam(GRB.Param.DualReductions, 0)
    model.optimize()

results = {}
if model.status == GRB.OPTIMAL:
    print('Optimal solution found:')
    solution = {}
    for v in model.getVars():
        print(f'{v.VarName}: {v.X}')
        solution[_model_name(v.VarName)] = v.X
    print(f'Objective value: {model.ObjVal}')
    results['solution'] = solution
    results['objective_value'] = model.ObjVal
    results['status'] = 'OPTIMAL'
    stats = {}
    try:
        stats['MIPGap'] = model.MIPGap
    except gp.GurobiError:
        stats['MIPGap'] = None
    stats['Runtime'] = model.Runtime
    stats['NodeCount'] = model.NodeCount
    stats['IterCount'] = model.IterCount
    results['stats'] = stats
elif model.status == GRB.INF_OR_UNBD:
    print('Model is infeasible or unbounded')
    results['status'] = 'INF_OR_UNBD'
elif model.status == GRB.INFEASIBLE:
    print('Model is infeasible')
    results['status'] = 'INFEASIBLE'
elif model.status == GRB.UNBOUNDED:
    print('Model is unbounded')
    results['status'] = 'UNBOUNDED'
else:
    print(f'Optimization ended with status {model.status}')
    results['status'] = f'OPTIMIZATION_STATUS_{model.status}'
results_container['gurobi_output'] = results)");
}

TEST(SolverApiGenerator, CopiesTheDataAndMergesInlineParametersUnderIt) {
  const Value caller_data = tree(R"({"a": 1, "items": [1, 2]})");
  GurobiCodeGenerator gen(tree(R"({"declarations": [
      {"type": "parameter_inline", "name": "a", "value": 5},
      {"type": "parameter_inline", "name": "k", "value": 2},
      {"type": "parameter_inline", "name": "k", "value": 3},
      {"type": "parameter_inline_indexed", "name": "p", "value": [1, 2]}]})"),
                          caller_data);
  EXPECT_EQ(host::repr(gen.data_dict), "{'a': 1, 'items': [1, 2], 'k': 2}");
  EXPECT_EQ(host::repr(caller_data), "{'a': 1, 'items': [1, 2]}");
  EXPECT_TRUE(gen.data_dict.at("items").is(caller_data.at("items")));

  GurobiCodeGenerator without_data(tree(R"({"declarations": [{"type": "parameter_inline", "name": "k", "value": 2}]})"));
  EXPECT_EQ(host::repr(without_data.data_dict), "{'k': 2}");
  GurobiCodeGenerator without_declarations(tree("{}"));
  EXPECT_EQ(host::repr(without_declarations.data_dict), "{}");
}

TEST(SolverApiGenerator, LinesTakeFourSpacesPerLevel) {
  GurobiCodeGenerator gen = generator_of("[]");
  gen._add_code_line("");
  gen.indent_level = 2;
  gen._add_code_line("x = 1");
  gen._add_code_line("");
  EXPECT_EQ(gen.gurobi_code_lines, (std::vector<std::string>{"", "        x = 1", "        "}));
}

// The data section writes JSON, whose true and false the script reads as True and False;
// the same words inside string literals are data and stay.
TEST(SolverApiScript, BareTruthWordsBecomeLiteralsButStringsStayAsWritten) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"flag = true", "flag = True"},
      {"flags = [true, false, true]", "flags = [True, False, True]"},
      {"rec = {\"on\": true, \"off\": false}", "rec = {\"on\": True, \"off\": False}"},
      {"x = 'true'", "x = 'true'"},
      {"x = 'a true b'", "x = 'a true b'"},
      {"x = \"it's false\"", "x = \"it's false\""},
      {"x = 'don\\'t true' + true", "x = 'don\\'t true' + True"},
      {"x = ['a', \"b\", true]", "x = ['a', \"b\", True]"},
      {"truest = untrue + true_value + TRUE", "truest = untrue + true_value + TRUE"},
      {"# a comment that is true", "# a comment that is True"},
      {"x = true\\", "x = true\\"},
  };
  for (const Case& c : cases) {
    GurobiCodeGenerator gen = generator_of("[]");
    gen._add_code_line(c.line);
    const std::string script = gen.generate_code();
    EXPECT_EQ(script.substr(0, script.find('\n')), c.expected) << c.line;
  }
}

TEST(SolverApiScript, ObjectiveSenseAndLiteralExpressions) {
  struct Case {
    const char* objective;
    const char* line;
  };
  const Case cases[] = {
      {R"({"type": "maximize", "expression": {"type": "number", "value": 2.5}})", "model.setObjective(2.5, GRB.MAXIMIZE)"},
      {R"({"type": "minimize", "expression": {"type": "number", "value": 0}})", "model.setObjective(0, GRB.MINIMIZE)"},
      {R"({"type": "Maximize", "expression": {"type": "boolean_literal", "value": true}})",
       "model.setObjective(1, GRB.MINIMIZE)"},
      // A feasibility model: nothing to optimise.
      {"null", "model.setObjective(0, GRB.MINIMIZE)"},
  };
  for (const Case& c : cases) {
    GurobiCodeGenerator gen = generator_of("[]");
    EXPECT_EQ(lines_written(gen, [&] { gen._generate_objective(tree(c.objective)); }),
              (std::vector<std::string>{c.line, ""}))
        << c.objective;
  }
  GurobiCodeGenerator no_objective_key(tree(R"({"declarations": [], "constraints": []})"));
  EXPECT_NE(no_objective_key.generate_code().find("\nmodel.setObjective(0, GRB.MINIMIZE)\n"), std::string::npos);
}

const char* const kLabelled = R"([
  {"type": "constraint", "op": "<=", "left": {"type": "name", "value": "x"}, "right": {"type": "number", "value": 4}},
  {"type": "constraint", "op": ">=", "left": {"type": "name", "value": "x"}, "right": {"type": "number", "value": 1},
   "label": "low"},
  {"type": "constraint", "op": "==", "left": {"type": "name", "value": "y"}, "right": {"type": "number", "value": 2}}])";

TEST(SolverApiConstraints, StatementsAreNamedByPositionOrLabel) {
  GurobiCodeGenerator gen = generator_of(R"([{"type": "dvar", "name": "x", "var_type": "int"},
                                             {"type": "dvar", "name": "y", "var_type": "int"}])");
  gen._generate_declarations(gen.ast.at("declarations"));
  EXPECT_EQ(lines_written(gen, [&] { gen._generate_constraints(tree(kLabelled)); }),
            (std::vector<std::string>{"# Constraints", "model.addConstr(x <= 4, name='c0')",
                                      "model.addConstr(x >= 1, name='low')", "model.addConstr(y == 2, name='c2')",
                                      ""}));
  EXPECT_FALSE(gen._active_label_name_expr);
}

TEST(SolverApiConstraints, UnknownStatementKindsAreRefusedAndTheLabelRestored) {
  GurobiCodeGenerator gen = generator_of("[]");
  gen._active_label_name_expr = "'outer'";
  const IteratorMap none;
  EXPECT_EQ(error_text<host::NotImplementedError>([&] {
              gen._generate_single_constraint(tree(R"({"type": "sum", "label": "s"})"), "c0", none);
            }),
            "Constraint type 'sum' is not supported by the Gurobi code generator.");
  EXPECT_EQ(error_text<host::NotImplementedError>(
                [&] { gen._generate_single_constraint(tree(R"({"type": 7})"), "c0", none); }),
            "Constraint type '7' is not supported by the Gurobi code generator.");
  EXPECT_EQ(gen._active_label_name_expr, "'outer'");

  gen._active_label_name_expr.reset();
  EXPECT_EQ(error_text<host::ValueError>([&] {
              gen._generate_single_constraint(
                  tree(R"({"type": "constraint", "op": "<=", "label": "cap", "left": {"type": "name", "value": "q"},
                           "right": {"type": "number", "value": 1}})"),
                  "c0", none);
            }),
            "Undeclared variable or unhandled context: q");
  EXPECT_FALSE(gen._active_label_name_expr);
}

}  // namespace
}  // namespace zolmo
