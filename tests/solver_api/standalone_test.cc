// Exported scripts as programs. Every example and corpus model, exported by both
// generators, runs as `python3 model.py` runs a file: in a fresh __main__ namespace that
// holds no results container. Each must leave the same record in the container it makes as
// it hands back when a runner gives it one. The scripts run in one Python, each from a file
// of its own; two of them also as real programs of the interpreter.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frontend/compiler.h"
#include "runner/script_runner.h"
#include "host/text.h"
#include "support/fault_report.h"
#include "tests/exactness/batch_solver.h"
#include "tests/exactness/harness.h"

namespace zolmo {
namespace {

using exactness::Backend;
using host::Value;

struct Exported {
  std::string name;  // the model's name and the generator
  std::string script;
  Backend backend;
};

const char* const kGenerators[] = {"scipy", "gurobi"};

// Every example and corpus model through both generators; a model that one generator refuses
// (the forms only the solver-API generator writes) is exported by the other alone, and one
// at fault that the solver-API generator refuses is refused by the matrix generator too.
std::vector<Exported> exported_scripts() {
  std::vector<Exported> scripts;
  for (const char* folder : {"/examples", "/tests/exactness/models", "/tests/exactness/solver_api_models"}) {
    for (const exactness::ModelCase& c : exactness::corpus_cases(std::string(ZOLMO_SOURCE_DIR) + folder)) {
      std::optional<std::string_view> data;
      if (!c.data_text.empty()) data = c.data_text;
      bool matrix_refused = false;
      for (const char* solver : kGenerators) {
        const bool matrix = std::string(solver) == "scipy";
        try {
          scripts.push_back({c.name + " (" + solver + ")",
                             frontend::OPLCompiler().compile_model(c.model_text, data, solver).code,
                             matrix ? Backend::Matrix : Backend::SolverApi});
        } catch (const SemanticError&) {
          EXPECT_TRUE(matrix || matrix_refused) << c.name << " is refused by the solver-API generator alone";
          matrix_refused = matrix_refused || matrix;
        }
      }
    }
  }
  return scripts;
}

// For each script: its record after running as a program, or {"error": ...}; and the
// builtins it uses without binding them itself.
constexpr const char* kStandaloneRun = R"PY(
import ast as _ast
import builtins as _builtins
import contextlib as _contextlib
import io as _io
import os as _os
import runpy as _runpy
import sys as _sys
import tempfile as _tempfile

_sys.path.insert(0, _stand_in)

def _builtins_used(source):
    tree = _ast.parse(source)
    bound = set()
    for node in _ast.walk(tree):
        if isinstance(node, _ast.Name) and not isinstance(node.ctx, _ast.Load):
            bound.add(node.id)
        elif isinstance(node, (_ast.FunctionDef, _ast.ClassDef)):
            bound.add(node.name)
        elif isinstance(node, _ast.arg):
            bound.add(node.arg)
        elif isinstance(node, (_ast.Import, _ast.ImportFrom)):
            bound.update((alias.asname or alias.name).split('.')[0] for alias in node.names)
    loaded = {node.id for node in _ast.walk(tree) if isinstance(node, _ast.Name) and isinstance(node.ctx, _ast.Load)}
    return sorted(name for name in loaded - bound if hasattr(_builtins, name))

_records = []
_used = set()
with _tempfile.TemporaryDirectory() as _folder:
    for _k, (_source, _key) in enumerate(_scripts):
        _used.update(_builtins_used(_source))
        _path = _os.path.join(_folder, 'model%d.py' % _k)
        with open(_path, 'w', encoding='utf-8') as _f:
            _f.write(_source)
        try:
            with _contextlib.redirect_stdout(_io.StringIO()):
                _globals = _runpy.run_path(_path, run_name='__main__')
            _records.append(_globals['results_container'].get(_key))
        except Exception as _error:
            _records.append({'error': type(_error).__name__ + ': ' + str(_error)})
results_container['records'] = _records
results_container['builtins'] = sorted(_used)
)PY";

struct StandaloneOutcome {
  std::vector<Value> records;
  std::vector<std::string> builtins;
};

StandaloneOutcome run_as_programs(const std::vector<Exported>& scripts) {
  std::string program = "_stand_in = ";
  host::append_repr(program, Value(ZOLMO_SOURCE_DIR "/tests/solver_api"));
  program += "\n_scripts = [\n";
  for (const Exported& e : scripts) {
    program += "(";
    host::append_repr(program, Value(e.script));
    program += e.backend == Backend::Matrix ? ", 'scipy_output'),\n" : ", 'gurobi_output'),\n";
  }
  program += "]\n";
  program += kStandaloneRun;
  const Value container = runner::run_script(program).results_container;
  StandaloneOutcome outcome;
  outcome.records = container.at("records").items();
  for (const Value& name : container.at("builtins").items()) outcome.builtins.push_back(name.as_str());
  return outcome;
}

const std::vector<Exported>& scripts() {
  static const std::vector<Exported> all = exported_scripts();
  return all;
}

const StandaloneOutcome& standalone() {
  static const StandaloneOutcome outcome = run_as_programs(scripts());
  return outcome;
}

TEST(StandaloneScripts, LeaveTheRecordTheyHandToARunner) {
  std::vector<std::string> matrix_scripts;
  std::vector<std::string> solver_api_scripts;
  for (const Exported& e : scripts())
    (e.backend == Backend::Matrix ? matrix_scripts : solver_api_scripts).push_back(e.script);
  const std::vector<Value> matrix = exactness::solve_in_one_run(matrix_scripts, Backend::Matrix);
  const std::vector<Value> solver_api = exactness::solve_in_one_run(solver_api_scripts, Backend::SolverApi);
  std::size_t next_matrix = 0;
  std::size_t next_solver_api = 0;
  for (std::size_t k = 0; k < scripts().size(); ++k) {
    SCOPED_TRACE(scripts()[k].name);
    const Value& handed =
        scripts()[k].backend == Backend::Matrix ? matrix[next_matrix++] : solver_api[next_solver_api++];
    const Value& own = standalone().records[k];
    // A model at fault that only its running script finds stops both runs with one refusal.
    if (own.is_dict() && host::str(own.get("error")).starts_with("ModelError: Line ")) {
      EXPECT_EQ(handed.get("status"), Value("SCRIPT_ERROR")) << host::repr(handed);
      EXPECT_EQ(handed.get("message"), own.get("error")) << host::repr(handed);
      continue;
    }
    ASSERT_TRUE(own.is_dict() && own.contains("status")) << host::repr(own);
    EXPECT_EQ(own.get("status"), handed.get("status")) << host::repr(own) << "\n" << host::repr(handed);
    EXPECT_EQ(own.get("objective_value"), handed.get("objective_value"));
  }
}

// A model name equal to a builtin the scripts use would rebind it in the script: the front
// end refuses every such name, so that no model can shadow one.
TEST(StandaloneScripts, NoModelNameCanShadowABuiltinTheScriptsUse) {
  ASSERT_FALSE(standalone().builtins.empty());
  for (const std::string& name : standalone().builtins) {
    const std::string model =
        "float " + name + " = 1;\ndvar float+ x;\nminimize x;\nsubject to { x >= " + name + "; }\n";
    EXPECT_THROW(frontend::OPLCompiler().check(model, std::nullopt), SemanticError) << name;
  }
}

// Names of builtins that no script uses stay free for the model: a facility model's `open`.
TEST(StandaloneScripts, ModelNamesOfOtherBuiltinsSolve) {
  const char* model = R"({string} W = {"north", "south"};
float fixed[W] = [3, 5];
dvar boolean open[W];
dvar float+ id[W];
maximize sum(w in W) (id[w] - fixed[w] * open[w]);
subject to {
  forall(w in W) id[w] <= 4 * open[w];
}
)";
  for (const char* solver : kGenerators) {
    const std::string script = frontend::OPLCompiler().compile_model(model, std::nullopt, solver).code;
    const bool matrix = std::string(solver) == "scipy";
    const Value record =
        exactness::solve_in_one_run({script}, matrix ? Backend::Matrix : Backend::SolverApi).at(0);
    EXPECT_EQ(record.get("status"), Value("OPTIMAL")) << solver << host::repr(record);
    EXPECT_EQ(record.get("objective_value"), Value(1.0)) << solver << host::repr(record);
  }
}

// Run by the interpreter itself, as a user runs an exported file: the program ends well and
// prints its optimum.
TEST(StandaloneScripts, RunByTheInterpreterAsPrograms) {
  const char* model = "dvar int+ x;\nmaximize x;\nsubject to { 2 * x <= 7; }\n";
  std::string program = "import os, subprocess, sys, tempfile\n_runs = []\n";
  program += "_env = dict(os.environ, PYTHONPATH=";
  host::append_repr(program, Value(ZOLMO_SOURCE_DIR "/tests/solver_api"));
  program += ")\nwith tempfile.TemporaryDirectory() as folder:\n";
  for (const char* solver : kGenerators) {
    // Not scipy.py: the folder of a program comes first in its module path.
    program += "    path = os.path.join(folder, 'model_" + std::string(solver) + ".py')\n";
    program += "    with open(path, 'w', encoding='utf-8') as f:\n        f.write(";
    host::append_repr(program, Value(frontend::OPLCompiler().compile_model(model, std::nullopt, solver).code));
    program += ")\n    run = subprocess.run([sys.executable, path], env=_env, cwd=folder, capture_output=True, "
               "text=True, timeout=300)\n";
    program += "    _runs.append({'code': run.returncode, 'out': run.stdout, 'err': run.stderr})\n";
  }
  program += "results_container['runs'] = _runs\n";
  const Value runs = runner::run_script(program).results_container.at("runs");
  for (std::size_t k = 0; k < std::size(kGenerators); ++k) {
    const Value& run = runs.items().at(k);
    SCOPED_TRACE(kGenerators[k]);
    EXPECT_EQ(run.get("code"), Value(0)) << host::str(run.get("err"));
    EXPECT_NE(host::str(run.get("out")).find("Objective value: 3.0"), std::string::npos) << host::str(run.get("out"));
  }
}

}  // namespace
}  // namespace zolmo
