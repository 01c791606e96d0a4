#include "tests/exactness/harness.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "frontend/compiler.h"
#include "host/errors.h"
#include "host/text.h"
#include "tests/exactness/batch_solver.h"
#include "tests/exactness/model_text.h"

namespace zolmo::exactness {

namespace {

using host::Value;

constexpr double kTolerance = 1e-6;
constexpr std::size_t kScriptsPerRun = 40;
constexpr std::size_t kViolationsShown = 5;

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

std::string solution_problem(const ModelMeaning& model, const Value& tree, const Value& record, Backend backend) {
  std::vector<double> values;
  if (std::string missing = solution_values(model, tree, record, values, backend); !missing.empty()) return missing;
  for (std::size_t k = 0; k < values.size(); ++k) {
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
    if (model.holds(s, values)) continue;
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

std::optional<std::string_view> data_of(const ModelCase& c) {
  if (c.data_text.empty()) return std::nullopt;
  return std::string_view(c.data_text);
}

// One case through the front end, the enumeration and the generator, then its judgement.
class CaseCheck {
 public:
  CaseCheck(const ModelCase& c, Backend backend) : case_(c), backend_(backend) {}

  const std::string& script() const { return script_; }
  const std::optional<CaseVerdict>& early_verdict() const { return verdict_; }

  void prepare() {
    auto read = [&] {
      frontend::CheckedModel checked = frontend::OPLCompiler().check(case_.model_text, data_of(case_));
      tree_ = checked.tree;
      data_ = checked.data;
    };
    if (!stage("the front end refused the model", read)) return;
    auto enumerate = [&] {
      meaning_ = std::make_unique<ModelMeaning>(tree_, data_);
      expected_ = enumerate_optimum(*meaning_);
      enumerated_ = true;
    };
    if (!stage("the checker cannot search the model", enumerate)) return;
    const bool matrix = backend_ == Backend::Matrix;
    stage(matrix ? "the matrix generator refused the model" : "the solver-API generator refused the model", [&] {
      script_ = frontend::OPLCompiler().compile_model(case_.model_text, data_of(case_), matrix ? "scipy" : "gurobi").code;
    });
  }

  std::string problem_with(const Value& record) const {
    return record_problem(*meaning_, expected_, tree_, record, backend_);
  }

  CaseVerdict mismatch(const Value& record, const std::string& problem) const {
    return {CaseVerdict::Kind::Mismatch, case_text(problem) + "--- expected (enumeration): " + expected_text() +
                                             "\n--- got (script): " + got_text(record) + "\n"};
  }

  CaseVerdict solver_fault(const Value& record, const std::string& problem) const {
    return {CaseVerdict::Kind::SolverFault,
            case_.name + ": HiGHS with presolve answers wrongly (" + problem + "; got " + got_text(record) +
                "), without presolve the script agrees with enumeration (" + expected_text() + ")"};
  }

 private:
  template <class Step>
  bool stage(const std::string& failure, Step&& step) {
    try {
      step();
      return true;
    } catch (const std::exception& e) {
      std::string text = case_text(failure + ": " + error_text(e));
      if (enumerated_) text += "--- expected (enumeration): " + expected_text() + "\n";
      verdict_ = CaseVerdict{CaseVerdict::Kind::Mismatch, text};
    }
    return false;
  }

  std::string case_text(const std::string& problem) const {
    std::string text = "--- " + case_.name + ": " + problem + "\n" + case_.model_text;
    if (!case_.data_text.empty()) text += "--- data:\n" + case_.data_text;
    return text;
  }

  std::string expected_text() const {
    if (!expected_.feasible) return "INFEASIBLE";
    return "OPTIMAL, objective " + number_text(expected_.objective) + " at " +
           assignment_text(*meaning_, expected_.witness);
  }

  std::string got_text(const Value& record) const {
    if (!record.is_dict()) return "no results record";
    std::string text = host::str(record.get("status"));
    Value objective = record.get("objective_value");
    if (!objective.is_none()) text += ", objective " + host::repr(objective);
    Value message = record.get("message");
    if (!message.is_none()) text += ", message " + host::repr(message);
    std::vector<double> values;
    if (solution_values(*meaning_, tree_, record, values, backend_).empty()) {
      text += " at " + assignment_text(*meaning_, values);
    }
    return text;
  }

  const ModelCase& case_;
  Backend backend_;
  Value tree_;
  Value data_;
  std::unique_ptr<ModelMeaning> meaning_;
  Optimum expected_;
  bool enumerated_ = false;
  std::string script_;
  std::optional<CaseVerdict> verdict_;
};

// The records of the scripts of `checks` (by position in `which`), solved in batches; a
// batch whose run fails gives records that say so.
std::vector<Value> solve_all(const std::vector<CaseCheck>& checks, const std::vector<std::size_t>& which,
                             bool presolve, Backend backend) {
  std::vector<Value> records;
  for (std::size_t first = 0; first < which.size(); first += kScriptsPerRun) {
    std::size_t end = std::min(which.size(), first + kScriptsPerRun);
    std::vector<std::string> scripts;
    for (std::size_t i = first; i < end; ++i) scripts.push_back(checks[which[i]].script());
    try {
      std::vector<Value> batch = solve_in_one_run(scripts, presolve, backend);
      records.insert(records.end(), batch.begin(), batch.end());
    } catch (const std::exception& e) {
      Value failed = Value::dict({{"status", "RUN_FAILED"}, {"message", error_text(e)}});
      records.insert(records.end(), end - first, failed);
    }
  }
  return records;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string record_problem(const ModelMeaning& model, const Optimum& expected, const Value& tree,
                           const Value& record, Backend backend) {
  const Value status = record.is_dict() ? record.get("status") : Value();
  if (!expected.feasible) return status == Value("INFEASIBLE") ? "" : "the script does not report infeasibility";
  if (status != Value("OPTIMAL")) return "the script finds no optimum";
  const Value objective = record.get("objective_value");
  if (!objective.is_number() || std::fabs(objective.as_number() - expected.objective) > kTolerance) {
    return "the objectives differ";
  }
  return solution_problem(model, tree, record, backend);
}

std::vector<CaseVerdict> check_cases(const std::vector<ModelCase>& cases, Backend backend) {
  std::vector<CaseCheck> checks;
  std::vector<CaseVerdict> verdicts(cases.size());
  std::vector<std::size_t> to_solve;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    checks.emplace_back(cases[k], backend);
    checks.back().prepare();
    if (const std::optional<CaseVerdict>& verdict = checks.back().early_verdict()) {
      verdicts[k] = *verdict;
    } else {
      to_solve.push_back(k);
    }
  }
  std::vector<Value> solved = solve_all(checks, to_solve, true, backend);
  std::vector<Value> records(cases.size());
  std::vector<std::string> problems(cases.size());
  std::vector<std::size_t> disagreeing;
  for (std::size_t i = 0; i < to_solve.size(); ++i) {
    std::size_t k = to_solve[i];
    records[k] = solved[i];
    problems[k] = checks[k].problem_with(records[k]);
    if (problems[k].empty()) continue;
    verdicts[k] = checks[k].mismatch(records[k], problems[k]);
    disagreeing.push_back(k);
  }
  std::vector<Value> without_presolve = solve_all(checks, disagreeing, false, backend);
  for (std::size_t i = 0; i < disagreeing.size(); ++i) {
    std::size_t k = disagreeing[i];
    if (checks[k].problem_with(without_presolve[i]).empty()) verdicts[k] = checks[k].solver_fault(records[k], problems[k]);
  }
  return verdicts;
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

}  // namespace zolmo::exactness
