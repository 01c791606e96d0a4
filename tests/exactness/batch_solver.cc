#include "tests/exactness/batch_solver.h"

#include "runner/script_runner.h"
#include "host/errors.h"
#include "host/text.h"

namespace zolmo::exactness {

namespace {

constexpr const char* kLoop = R"PY(
_records = []
for _source in _sources:
    _namespace = {'__name__': '__main__', 'results_container': {}}
    try:
        with _contextlib.redirect_stdout(_io.StringIO()):
            exec(compile(_source, '<generated script>', 'exec'), _namespace)
        _records.append(_namespace['results_container'].get(_output_key))
    except Exception as _error:
        _records.append({'status': 'SCRIPT_ERROR', 'message': type(_error).__name__ + ': ' + str(_error)})
    del _namespace
results_container['records'] = _records
)PY";

std::string batch_program(const std::vector<std::string>& scripts, Backend backend) {
  std::string program = "import contextlib as _contextlib\nimport io as _io\n";
  if (backend == Backend::SolverApi) {
    // The scripts import the solver's module by name: the stand-in is found first.
    program += "import sys as _sys\n_sys.path.insert(0, ";
    host::append_repr(program, host::Value(ZOLMO_SOURCE_DIR "/tests/solver_api"));
    program += ")\nimport gurobipy as _gurobipy\n";
  }
  program += "_output_key = ";
  host::append_repr(program, host::Value(record_key(backend)));
  program += "\n";
  program += "_sources = [\n";
  for (const std::string& script : scripts) {
    host::append_repr(program, host::Value(script));
    program += ",\n";
  }
  return program + "]\n" + kLoop;
}

}  // namespace

const char* backend_name(Backend backend) { return backend == Backend::Matrix ? "matrix" : "solver-API"; }
const char* solver_key(Backend backend) { return backend == Backend::Matrix ? "scipy" : "gurobi"; }
const char* record_key(Backend backend) { return backend == Backend::Matrix ? "scipy_output" : "gurobi_output"; }

std::vector<host::Value> solve_in_one_run(const std::vector<std::string>& scripts, Backend backend) {
  if (scripts.empty()) return {};
  runner::ScriptOutcome outcome = runner::run_script(batch_program(scripts, backend));
  const host::Value records = outcome.results_container.get("records");
  if (!records.is_list() || records.items().size() != scripts.size()) {
    throw host::RuntimeError("The batch run returned no record list for its " + std::to_string(scripts.size()) +
                             " scripts");
  }
  return records.items();
}

}  // namespace zolmo::exactness
