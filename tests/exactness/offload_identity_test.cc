// The solve path runs each script with its literals loaded from files, and an exported script
// reads its large literals from compact forms: the examples, the corpus and a sample of the
// random models must solve to the very same results records every way, for both back ends'
// scripts: the script with plain literals, the run's script (every literal that can be
// offloaded offloaded, from the script's text and with the generator's lists handed over as
// values), and the script as exported with every literal that has a compact form in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frontend/compiler.h"
#include "runner/literal_offload.h"
#include "host/files.h"
#include "host/text.h"
#include "support/compact_literals.h"
#include "support/fault_report.h"
#include "support/solution_loop.h"
#include "tests/exactness/batch_solver.h"
#include "tests/exactness/harness.h"
#include "tests/exactness/random_models.h"

namespace zolmo::exactness {
namespace {

namespace fs = std::filesystem;
using host::Value;

constexpr std::size_t kRandomSample = 60;
constexpr std::size_t kRandomStride = 5;

// The record without the solver's wall time (the matrix script's `time`, the solver-API
// script's `Runtime`), the one entry that differs between two runs.
Value without_solver_time(const Value& record) {
  if (!record.is_dict() || !record.get("stats").is_dict()) return record;
  Value copy = record.as_dict().copy();
  Value stats = record.at("stats").as_dict().copy();
  stats.as_dict().erase(Value("time"));
  stats.as_dict().erase(Value("Runtime"));
  copy.as_dict().set(Value("stats"), stats);
  return copy;
}

bool has_solution_loop(const std::string& script) { return script.find(kSolutionLoop[1]) != std::string::npos; }

// The generator's matrix vectors that the run loads from files are loaded as arrays, mapped
// from their files: the lines the generator writes around them read them
// nowhere but in the solver's calls. A name of the vectors in another line (a loop variable
// of a helper) would make the run build a list of a million numbers before the solver
// converts it back.
void expect_vectors_loaded_as_arrays(const std::string& run_text, const std::string& model) {
  for (const std::string name : {"A_eq_rows", "A_eq_cols", "A_eq_data", "A_ub_rows", "A_ub_cols", "A_ub_data", "c",
                                 "bounds"}) {
    // A parameter of the model may share the name, and the script may then read it.
    const std::size_t at = run_text.find("\n" + name + " = ");
    if (at == std::string::npos || run_text.find("\n" + name + " = ", at + 1) != std::string::npos) continue;
    const std::string line = run_text.substr(at + 1, run_text.find('\n', at + 1) - at - 1);
    // A vector left in the text was too small to offload.
    if (line.find("_offload_") == std::string::npos) continue;
    EXPECT_TRUE(line.starts_with(name + " = _offload_mapped(")) << model << ": " << line;
    EXPECT_FALSE(line.ends_with(".tolist()")) << model << ": " << line;
  }
}

// Every script of `scripts` (one list per way of writing it) solves to the records of the
// first way.
void expect_same_records(const std::vector<std::string>& names, const std::vector<std::vector<std::string>>& scripts,
                         const std::vector<std::string>& ways, Backend backend) {
  const std::vector<Value> expected = solve_in_one_run(scripts[0], backend);
  for (std::size_t way = 1; way < scripts.size(); ++way) {
    const std::vector<Value> actual = solve_in_one_run(scripts[way], backend);
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(host::repr(without_solver_time(actual[i])), host::repr(without_solver_time(expected[i])))
          << names[i] << ", " << ways[way];
    }
  }
}

void expect_same_matrix_records(const std::vector<ModelCase>& cases) {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> scripts(4);
  host::TemporaryDirectory files;
  for (const ModelCase& c : cases) {
    std::string script;
    try {
      script = script_of(c, "scipy", kNoCompactForms);
    } catch (const SemanticError&) {
      continue;  // a model at fault has no script (the corpus test checks its refusal)
    }
    names.push_back(c.name);
    const fs::path dir = fs::path(files.path()) / std::to_string(names.size());
    fs::create_directory(dir);
    scripts[1].push_back(runner::offload_literals(script, dir, 0));
    EXPECT_NE(scripts[1].back(), script) << c.name << ": nothing was offloaded";
    const fs::path lists_dir = dir / "lists";
    fs::create_directory(lists_dir);
    runner::OffloadedScript run = offloaded_as_generated(c, lists_dir);
    // The run hands the solution back by column wherever the script has the loop.
    EXPECT_EQ(run.solution_columns.has_value(), has_solution_loop(script)) << c.name;
    expect_vectors_loaded_as_arrays(run.text, c.name);
    scripts[2].push_back(std::move(run.text));
    scripts[3].push_back(script_of(c, "scipy", 0));
    EXPECT_NE(scripts[3].back(), script) << c.name << ": no literal took its compact form";
    scripts[0].push_back(std::move(script));
  }
  expect_same_records(names, scripts,
                      {"plain literals", "literals offloaded", "lists handed over as values", "compact literals"},
                      Backend::Matrix);
}

// The solver-API script's run takes the script's text; its export writes every container
// that has a compact form so.
void expect_same_solver_api_records(const std::vector<ModelCase>& cases) {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> scripts(2);
  host::TemporaryDirectory files;
  for (const ModelCase& c : cases) {
    std::string script;
    try {
      script = script_of(c, "gurobi", 0);
    } catch (const SemanticError&) {
      continue;
    }
    names.push_back(c.name);
    const fs::path dir = fs::path(files.path()) / std::to_string(names.size());
    fs::create_directory(dir);
    scripts[1].push_back(runner::offload_literals(script_of(c, "gurobi", std::nullopt), dir));
    scripts[0].push_back(std::move(script));
  }
  expect_same_records(names, scripts, {"compact literals", "the run's script"}, Backend::SolverApi);
}

std::vector<ModelCase> random_sample() {
  std::vector<ModelCase> sample;
  for (std::size_t k = 0; k < kRandomSample; ++k) sample.push_back(random_model(1 + k * kRandomStride));
  return sample;
}

TEST(OffloadIdentity, Examples) {
  const std::vector<ModelCase> cases = corpus_cases(ZOLMO_SOURCE_DIR "/examples");
  expect_same_matrix_records(cases);
  expect_same_solver_api_records(cases);
}

TEST(OffloadIdentity, CorpusModels) {
  const std::vector<ModelCase> cases = corpus_cases(ZOLMO_SOURCE_DIR "/tests/exactness/models");
  expect_same_matrix_records(cases);
  expect_same_solver_api_records(cases);
}

TEST(OffloadIdentity, RandomModels) {
  const std::vector<ModelCase> sample = random_sample();
  expect_same_matrix_records(sample);
  expect_same_solver_api_records(sample);
}

}  // namespace
}  // namespace zolmo::exactness
