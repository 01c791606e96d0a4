// Generated scripts checked against brute force: each model is read by the front end's
// checker into a fresh tree that no generator touches, its true optimum is enumerated, and
// the matrix generator's script for the same texts is solved and compared.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/value.h"
#include "runner/literal_offload.h"
#include "tests/exactness/batch_solver.h"
#include "tests/exactness/enumeration.h"
#include "tests/exactness/random_models.h"

namespace zolmo::exactness {

// How one back end fared on one case.
enum class Outcome {
  Right,         // solved as enumeration solves it
  RefusedFault,  // refused a model at fault (a read outside the data, ...) on the line of its fault
  Wrong,         // its script answers otherwise than enumeration
  RefusesValid,  // refused a model without fault, when it was written or when its script ran
  Crash,         // the generator or its script failed with an error that is no refusal
  MissesFault,   // solved a model at fault, or refused it on another line or none
  SolverFault,   // its script says no answer of its solver holds the model, with presolve or without
};

const char* outcome_name(Outcome outcome);

struct CaseVerdict {
  enum class Kind {
    Agree,
    Mismatch,
    SolverFault,  // a script says no answer of its solver holds the model, with presolve or without
  };
  Kind kind = Kind::Agree;
  std::string text;  // a mismatch: the model, the enumerated optimum, the script's answer; else why
  // One per back end checked, in the order asked; empty when the case could not be judged
  // (the front end refused it, or the checker cannot search it).
  std::vector<Outcome> outcomes;
};

// What is wrong with a script's results record for the model whose tree is `tree`, or ""
// when it agrees: the same status; for an optimum, objectives within 1e-6 and the script's
// own solution (its columns for the model's variables) integral, satisfying every
// statement and worth the objective it reports.
std::string record_problem(const ModelMeaning& model, const Optimum& expected, const host::Value& tree,
                           const host::Value& record, Backend backend = Backend::Matrix);

// Checks every case with the scripts of each back end of `backends`; the scripts are solved
// a few dozen to a Python run. Each back end must agree with enumeration: solve the model as
// enumeration does, or, when the checker finds a fault in the model (a read outside the
// data, values that cannot be ordered), refuse it on the line of that fault. Every answer
// is judged; the one exception is a script that says no answer of its solver holds the
// model, with presolve or without. A script that stops with "ModelError: Line N: ..."
// refuses the model on line N.
std::vector<CaseVerdict> check_cases(const std::vector<ModelCase>& cases,
                                     const std::vector<Backend>& backends = {Backend::Matrix});

// The random models `draw` gives for the seeds 1 to N, where N is ZOLMO_RANDOM_MODELS or,
// without it, `default_count`.
std::vector<ModelCase> seeded_cases(std::size_t default_count, const std::function<ModelCase(std::size_t)>& draw);

// Every *.mod of `directory` with the .dat of the same stem (empty when there is none),
// sorted by name.
std::vector<ModelCase> corpus_cases(const std::string& directory);

// The case's data text; none when it has none.
std::optional<std::string_view> data_of(const ModelCase& c);

// The script compile_model writes of the case for `solver`; `compact_from` none: the
// generator's own threshold.
std::string script_of(const ModelCase& c, const std::string& solver, std::optional<std::size_t> compact_from);

// The matrix script as the run executes it, the runner taking every list the generator hands
// over as values; its files go into `dir`.
runner::OffloadedScript offloaded_as_generated(const ModelCase& c, const std::filesystem::path& dir);

}  // namespace zolmo::exactness
