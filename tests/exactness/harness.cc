#include "tests/exactness/harness.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>

#include "frontend/compiler.h"
#include "support/fault_report.h"
#include "host/errors.h"
#include "host/text.h"
#include "tests/exactness/batch_solver.h"
#include "tests/exactness/model_text.h"

namespace zolmo::exactness {

namespace {

using host::Value;

constexpr double kTolerance = 1e-6;
// A script's solution meets its rows within the solver's feasibility tolerance (1e-7 for
// HiGHS), and an optimum over continuous variables comes within the gaps the encodings keep
// at strict comparisons (1e-5 for each variable, times its coefficient).
constexpr double kFeasibilityTolerance = 1e-7;
constexpr double kContinuousTolerance = 1e-4;
constexpr std::size_t kScriptsPerRun = 40;
constexpr std::size_t kViolationsShown = 5;
// How a matrix script's message begins where no answer of HiGHS holds the model.
constexpr std::string_view kNoAnswerHolds = "No answer of HiGHS holds the model";

// The column the matrix generator gives each scalar variable: the bare name; name[<tuple>]
// for a family over one set of tuples; otherwise the name and each index joined by "_".
// The solver's API names a member of a family name[k1,k2], a member of a set of tuples
// given by its fields.
class ColumnNames {
 public:
  ColumnNames(const Value& tree, Backend backend) : backend_(backend) {
    for (const Value& decl : tree.at("declarations").items()) {
      if (decl.get("type") != Value("dvar_indexed")) continue;
      const host::Items& dims = decl.at("dimensions").items();
      if (dims.size() == 1 && dims[0].get("type") == Value("named_set_dimension")) {
        single_set_families_.push_back(decl.at("name").as_str());
      }
    }
  }

  std::string of(const Variable& v) const {
    if (v.index.is_none()) return v.name;
    const host::Items& parts = v.index.items();
    if (backend_ == Backend::SolverApi) {
      const host::Items& keys = parts.size() == 1 && parts[0].is_tuple() ? parts[0].items() : parts;
      std::string name = v.name + "[";
      for (std::size_t k = 0; k < keys.size(); ++k) name += (k ? "," : "") + host::str(keys[k]);
      return name + "]";
    }
    bool one_set = std::find(single_set_families_.begin(), single_set_families_.end(), v.name) !=
                   single_set_families_.end();
    if (one_set && parts[0].is_tuple()) return v.name + "[" + host::repr(parts[0]) + "]";
    std::string name = v.name;
    for (const Value& part : parts) name += "_" + host::str(part);
    return name;
  }

 private:
  Backend backend_;
  std::vector<std::string> single_set_families_;
};

// The script's values for the model's variables; the text says what is missing.
std::string solution_values(const ModelMeaning& model, const Value& tree, const Value& record,
                            std::vector<double>& values, Backend backend) {
  const Value solution = record.is_dict() ? record.get("solution") : Value();
  if (!solution.is_dict()) return "the script's record has no solution";
  ColumnNames columns(tree, backend);
  for (const Variable& v : model.variables()) {
    std::string column = columns.of(v);
    const Value* value = solution.as_dict().find(column);
    if (!value || !value->is_number()) return "the script's solution has no column '" + column + "'";
    values.push_back(value->as_number());
  }
  return "";
}

bool is_continuous(const Variable& v) { return v.var_type.starts_with("float"); }

std::string solution_problem(const ModelMeaning& model, const Value& tree, const Value& record, Backend backend) {
  std::vector<double> values;
  if (std::string missing = solution_values(model, tree, record, values, backend); !missing.empty()) return missing;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (is_continuous(model.variables()[k])) continue;
    double whole = std::round(values[k]);
    if (std::fabs(values[k] - whole) > kTolerance) {
      return "the script's value " + host::float_repr(values[k]) + " for " + model.variables()[k].display() +
             " is not integral";
    }
    values[k] = whole;
  }
  std::string broken;
  std::size_t count = 0;
  for (const GroundStatement& s : model.statements()) {
    if (model.holds(s, values, kFeasibilityTolerance)) continue;
    if (++count <= kViolationsShown) broken += "\n    " + s.display();
  }
  if (count) return "the script's solution breaks " + std::to_string(count) + " statement(s):" + broken;
  double worth = model.objective(values);
  double reported = record.get("objective_value").as_number();
  if (std::fabs(worth - reported) > kTolerance) {
    return "the script reports objective " + host::float_repr(reported) + " but its solution is worth " +
           number_text(worth);
  }
  return "";
}

std::string error_text(const std::exception& e) {
  if (auto* host_error = dynamic_cast<const host::Exception*>(&e)) {
    return std::string(host_error->type_name()) + ": " + e.what();
  }
  return e.what();
}

// What one back end made of a case: its script, or its refusal and the line it names (0
// when it names none), and the records its script left.
struct BackendOutcome {
  Backend backend = Backend::Matrix;
  std::string script;
  bool refused = false;
  std::string refusal;
  std::int64_t refusal_line = 0;
  bool crashed = false;  // an error that is no refusal, when it was written or when its script ran
  Value record;
  std::string problem;  // "" when the back end agrees with enumeration
  bool solver_fault = false;

  // Takes the record of the script's run. A solver-API script refuses a model whose fault it
  // meets only when it runs: its run ends in "ModelError: Line N: ...", a refusal on line N.
  void take_record(const Value& run_record) {
    record = run_record;
    if (backend != Backend::SolverApi || !record.is_dict() || record.get("status") != Value("SCRIPT_ERROR")) return;
    static const std::regex refusal_text("^ModelError: Line (\\d+): ");
    const std::string message = host::str(record.get("message"));
    std::smatch line;
    if (!std::regex_search(message, line, refusal_text)) return;
    refused = true;
    refusal = message;
    refusal_line = std::stoll(line[1].str());
  }
};

// One case through the front end, the enumeration and each back end's generator, then its
// judgement.
class CaseCheck {
 public:
  CaseCheck(const ModelCase& c, const std::vector<Backend>& backends) : case_(c) {
    for (Backend b : backends) {
      outcomes_.emplace_back();
      outcomes_.back().backend = b;
    }
  }

  std::vector<BackendOutcome>& outcomes() { return outcomes_; }
  const std::optional<CaseVerdict>& early_verdict() const { return verdict_; }

  void prepare() {
    auto read = [&] {
      frontend::CheckedModel checked = frontend::OPLCompiler().check(case_.model_text, data_of(case_));
      tree_ = checked.tree;
      data_ = checked.data;
    };
    if (!stage("the front end refused the model", read)) return;
    auto enumerate = [&] {
      try {
        meaning_ = std::make_unique<ModelMeaning>(tree_, data_);
      } catch (const ModelFault& fault) {
        fault_ = fault.what();
        fault_line_ = fault.line();
        return;
      }
      expected_ = enumerate_optimum(*meaning_);
      enumerated_ = true;
    };
    if (!stage("the checker cannot search the model", enumerate)) return;
    for (BackendOutcome& o : outcomes_) compile(o);
  }

  // Judges every back end's record (a refusal needs none) and returns the verdict. A script
  // that says no answer of its solver holds the model, with presolve or without it, is no
  // encoding fault: the solver's tolerances let its big-M rows slip on every try.
  CaseVerdict judge() {
    for (BackendOutcome& o : outcomes_) {
      note_run_failure(o);
      o.problem = problem_of(o, o.record);
      o.solver_fault = !o.problem.empty() && enumerated_ && !o.refused && !o.crashed && no_answer_holds(o);
    }
    return verdict();
  }

  CaseVerdict verdict() const {
    CaseVerdict v = verdict_text();
    for (const BackendOutcome& o : outcomes_) v.outcomes.push_back(outcome_of(o));
    return v;
  }

 private:
  CaseVerdict verdict_text() const {
    bool mismatch = false, solver_fault = false;
    for (const BackendOutcome& o : outcomes_) {
      if (o.problem.empty()) continue;
      (o.solver_fault ? solver_fault : mismatch) = true;
    }
    if (mismatch) {
      std::string problems;
      for (const BackendOutcome& o : outcomes_) {
        if (o.problem.empty() || o.solver_fault) continue;
        problems += (problems.empty() ? "" : "; ") + std::string(backend_name(o.backend)) + ": " + o.problem;
      }
      std::string text = case_text(problems) + "--- expected (enumeration): " + expected_text() + "\n";
      for (const BackendOutcome& o : outcomes_) text += "--- got (" + std::string(backend_name(o.backend)) + "): " + got_text(o) + "\n";
      return {CaseVerdict::Kind::Mismatch, text, {}};
    }
    if (solver_fault) {
      std::string text = case_.name + ": no answer of the solver holds the model, with presolve or without";
      for (const BackendOutcome& o : outcomes_) {
        if (o.solver_fault) text += " (" + std::string(backend_name(o.backend)) + ": got " + got_text(o) + ")";
      }
      return {CaseVerdict::Kind::SolverFault, text + "; enumeration: " + expected_text(), {}};
    }
    return {};
  }

  Outcome outcome_of(const BackendOutcome& o) const {
    if (!enumerated_) {
      if (o.crashed) return Outcome::Crash;
      return o.problem.empty() ? Outcome::RefusedFault : Outcome::MissesFault;
    }
    if (o.problem.empty()) return Outcome::Right;
    if (o.solver_fault) return Outcome::SolverFault;
    if (o.crashed) return Outcome::Crash;
    return o.refused ? Outcome::RefusesValid : Outcome::Wrong;
  }

  // The matrix script's record of answers that all fail its check, and the stand-in's
  // numerical status, which it ends a model with when none of its answers holds.
  static bool no_answer_holds(const BackendOutcome& o) {
    if (!o.record.is_dict()) return false;
    const Value status = o.record.get("status");
    if (o.backend == Backend::SolverApi) return status == Value("OPTIMIZATION_STATUS_12");
    return status == Value("ERROR") && host::str(o.record.get("message")).find(kNoAnswerHolds) != std::string::npos;
  }

  // A script that stopped with any error but a refusal, or whose run failed, crashed.
  static void note_run_failure(BackendOutcome& o) {
    if (o.refused || !o.record.is_dict()) return;
    const Value status = o.record.get("status");
    o.crashed = status == Value("SCRIPT_ERROR") || status == Value("RUN_FAILED");
  }

  void compile(BackendOutcome& o) {
    try {
      o.script = frontend::OPLCompiler().compile_model(case_.model_text, data_of(case_), solver_key(o.backend)).code;
    } catch (const std::exception& e) {
      o.refused = true;
      o.refusal = error_text(e);
      auto* semantic = dynamic_cast<const SemanticError*>(&e);
      if (semantic && semantic->lineno().is_int()) o.refusal_line = semantic->lineno().as_int();
      // A construct the generator declines is a refusal (a fault of the model, a construct it
      // does not support, arguments it does not take); any other error is its own fault.
      auto* host_error = dynamic_cast<const host::Exception*>(&e);
      const std::string_view kind = host_error ? host_error->type_name() : "";
      o.crashed = !semantic && kind != "NotImplementedError" && kind != "ValueError";
    }
  }

  // A model the checker finds at fault must be refused, on the line of its fault; any other
  // model must be solved as enumeration solves it.
  std::string problem_of(const BackendOutcome& o, const Value& record) const {
    if (!enumerated_) {
      const std::string line = std::to_string(fault_line_);
      if (o.crashed) return "it fails (" + (o.refused ? o.refusal : host::str(o.record.get("message"))) +
                            ") on the model, whose fault is on line " + line;
      if (!o.refused) return "it does not refuse the model, whose fault is on line " + line;
      if (o.refusal_line != fault_line_) {
        return "it refuses the model on line " + std::to_string(o.refusal_line) + ", whose fault is on line " + line;
      }
      return "";
    }
    if (o.crashed) return "it fails: " + (o.refused ? o.refusal : host::str(o.record.get("message")));
    if (o.refused) return "it refuses the model";
    return record_problem(*meaning_, expected_, tree_, record, o.backend);
  }

  template <class Step>
  bool stage(const std::string& failure, Step&& step) {
    try {
      step();
      return true;
    } catch (const std::exception& e) {
      std::string text = case_text(failure + ": " + error_text(e));
      if (enumerated_) text += "--- expected (enumeration): " + expected_text() + "\n";
      verdict_ = CaseVerdict{CaseVerdict::Kind::Mismatch, text, {}};
    }
    return false;
  }

  std::string case_text(const std::string& problem) const {
    std::string text = "--- " + case_.name + ": " + problem + "\n" + case_.model_text;
    if (!case_.data_text.empty()) text += "--- data:\n" + case_.data_text;
    return text;
  }

  std::string expected_text() const {
    if (!enumerated_) return "a fault of the model on line " + std::to_string(fault_line_) + ": " + fault_;
    if (!expected_.feasible) return "INFEASIBLE";
    return "OPTIMAL, objective " + number_text(expected_.objective) + " at " +
           assignment_text(*meaning_, expected_.witness);
  }

  std::string got_text(const BackendOutcome& o) const {
    if (o.refused) return "refused: " + o.refusal;
    const Value& record = o.record;
    if (!record.is_dict()) return "no results record";
    std::string text = host::str(record.get("status"));
    Value objective = record.get("objective_value");
    if (!objective.is_none()) text += ", objective " + host::repr(objective);
    Value message = record.get("message");
    if (!message.is_none()) text += ", message " + host::repr(message);
    std::vector<double> values;
    if (enumerated_ && solution_values(*meaning_, tree_, record, values, o.backend).empty()) {
      text += " at " + assignment_text(*meaning_, values);
    }
    return text;
  }

  const ModelCase& case_;
  std::vector<BackendOutcome> outcomes_;
  Value tree_;
  Value data_;
  std::unique_ptr<ModelMeaning> meaning_;
  Optimum expected_;
  bool enumerated_ = false;
  std::string fault_;
  std::int64_t fault_line_ = 0;
  std::optional<CaseVerdict> verdict_;
};

// The records of `scripts`, solved in batches; a batch whose run fails gives records that
// say so.
std::vector<Value> solve_all(const std::vector<std::string>& scripts, Backend backend) {
  std::vector<Value> records;
  for (std::size_t first = 0; first < scripts.size(); first += kScriptsPerRun) {
    std::size_t end = std::min(scripts.size(), first + kScriptsPerRun);
    std::vector<std::string> batch_scripts(scripts.begin() + static_cast<std::ptrdiff_t>(first),
                                           scripts.begin() + static_cast<std::ptrdiff_t>(end));
    try {
      std::vector<Value> batch = solve_in_one_run(batch_scripts, backend);
      records.insert(records.end(), batch.begin(), batch.end());
    } catch (const std::exception& e) {
      Value failed = Value::dict({{"status", "RUN_FAILED"}, {"message", error_text(e)}});
      records.insert(records.end(), end - first, failed);
    }
  }
  return records;
}

// Solves the scripts of back end number `b` of the cases that `wanted` picks, and hands
// each record to `use`.
template <class Wanted, class Use>
void solve_picked(std::vector<CaseCheck>& checks, std::size_t b, Wanted&& wanted, Use&& use) {
  std::vector<std::size_t> which;
  std::vector<std::string> scripts;
  for (std::size_t k = 0; k < checks.size(); ++k) {
    if (checks[k].early_verdict() || !wanted(checks[k], checks[k].outcomes()[b])) continue;
    which.push_back(k);
    scripts.push_back(checks[k].outcomes()[b].script);
  }
  std::vector<Value> records = solve_all(scripts, checks.empty() ? Backend::Matrix : checks[0].outcomes()[b].backend);
  for (std::size_t i = 0; i < which.size(); ++i) use(checks[which[i]], checks[which[i]].outcomes()[b], records[i]);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

const char* outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Right: return "right";
    case Outcome::RefusedFault: return "refuses the model's fault on its line";
    case Outcome::Wrong: return "wrong";
    case Outcome::RefusesValid: return "refuses a valid model";
    case Outcome::Crash: return "crash";
    case Outcome::MissesFault: return "misses the model's fault";
    case Outcome::SolverFault: return "no answer of the solver holds the model";
  }
  return "?";
}

std::string record_problem(const ModelMeaning& model, const Optimum& expected, const Value& tree,
                           const Value& record, Backend backend) {
  const Value status = record.is_dict() ? record.get("status") : Value();
  if (!expected.feasible) return status == Value("INFEASIBLE") ? "" : "the script does not report infeasibility";
  if (status != Value("OPTIMAL")) return "the script finds no optimum";
  const Value objective = record.get("objective_value");
  const double tolerance = expected.continuous ? kContinuousTolerance : kTolerance;
  if (!objective.is_number() || std::fabs(objective.as_number() - expected.objective) > tolerance) {
    return "the objectives differ";
  }
  return solution_problem(model, tree, record, backend);
}

std::vector<CaseVerdict> check_cases(const std::vector<ModelCase>& cases, const std::vector<Backend>& backends) {
  std::vector<CaseCheck> checks;
  checks.reserve(cases.size());
  for (const ModelCase& c : cases) {
    checks.emplace_back(c, backends);
    checks.back().prepare();
  }
  for (std::size_t b = 0; b < backends.size(); ++b) {
    solve_picked(
        checks, b, [](CaseCheck&, const BackendOutcome& o) { return !o.refused; },
        [](CaseCheck&, BackendOutcome& o, const Value& record) { o.take_record(record); });
  }
  std::vector<CaseVerdict> verdicts;
  for (CaseCheck& check : checks) verdicts.push_back(check.early_verdict() ? *check.early_verdict() : check.judge());
  return verdicts;
}

std::vector<ModelCase> seeded_cases(std::size_t default_count, const std::function<ModelCase(std::size_t)>& draw) {
  const char* wanted = std::getenv("ZOLMO_RANDOM_MODELS");
  const std::size_t count = wanted ? std::stoul(wanted) : default_count;
  std::vector<ModelCase> cases;
  for (std::size_t seed = 1; seed <= count; ++seed) cases.push_back(draw(seed));
  return cases;
}

std::vector<ModelCase> corpus_cases(const std::string& directory) {
  std::vector<ModelCase> cases;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::filesystem::path& path = entry.path();
    if (path.extension() != ".mod") continue;
    std::filesystem::path data = path;
    data.replace_extension(".dat");
    cases.push_back({path.stem().string(), read_file(path),
                     std::filesystem::exists(data) ? read_file(data) : std::string()});
  }
  std::sort(cases.begin(), cases.end(), [](const ModelCase& a, const ModelCase& b) { return a.name < b.name; });
  return cases;
}

std::optional<std::string_view> data_of(const ModelCase& c) {
  return c.data_text.empty() ? std::nullopt : std::optional<std::string_view>(c.data_text);
}

std::string script_of(const ModelCase& c, const std::string& solver, std::optional<std::size_t> compact_from) {
  frontend::CompileOptions options;
  options.compact_from = compact_from;
  return frontend::OPLCompiler().compile_model(c.model_text, data_of(c), solver, options).code;
}

runner::OffloadedScript offloaded_as_generated(const ModelCase& c, const std::filesystem::path& dir) {
  runner::LiteralOffloader offloader(dir, 0);
  frontend::OPLCompiler().write_script(
      c.model_text, data_of(c), "scipy", {}, [&offloader](std::string_view piece) { offloader.add(piece); },
      &offloader.lists());
  return offloader.finish();
}

}  // namespace zolmo::exactness
