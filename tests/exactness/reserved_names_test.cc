// A model's names become names of its script's globals. Every built-in of the scripts' Python
// is therefore a name the compiler refuses, or one that neither script nor the run's version of
// it reads from those globals: the built-ins the scripts of the corpus read are all refused, and
// a model declaring every other built-in solves, both back ends' scripts, every way they run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "frontend/compiler.h"
#include "host/files.h"
#include "host/text.h"
#include "runner/literal_offload.h"
#include "runner/script_runner.h"
#include "support/compact_literals.h"
#include "support/fault_report.h"
#include "tests/exactness/batch_solver.h"
#include "tests/exactness/harness.h"

namespace zolmo::exactness {
namespace {

namespace fs = std::filesystem;
using host::Value;

// The built-ins of the interpreter that runs the scripts that could be a model's names.
std::vector<std::string> builtin_names() {
  const Value names = runner::run_script(
                          "import builtins\n"
                          "results_container['names'] = sorted(n for n in dir(builtins) if n.isidentifier() and "
                          "not n.startswith('_'))\n")
                          .results_container.at("names");
  std::vector<std::string> out;
  for (const Value& name : names.items()) out.push_back(name.as_str());
  return out;
}

// Why the compiler refuses `name` as a model's name; none when it takes it.
std::optional<std::string> refusal_of(const std::string& name) {
  try {
    frontend::OPLCompiler().check("int " + name + " = 1;\ndvar float+ x;\nminimize x;\nsubject to { x >= " + name + "; }\n",
                                  std::nullopt);
  } catch (const SemanticError& e) {
    return e.what();
  }
  return std::nullopt;
}

bool refused_as_a_name(const std::string& name) { return refusal_of(name).has_value(); }

// The section of the grammar document that lists the names the scripts keep for themselves.
std::string names_section() {
  const std::string document = host::read_text(ZOLMO_SOURCE_DIR "/grammars/Zolmo grammar.md");
  const std::size_t start = document.find("\n## 8. Names");
  return document.substr(start, document.find("\n## 9.", start) - start);
}

// Every way each back end's script of `c` runs: as exported (plain and compact literals)
// and as the run executes it.
std::vector<std::pair<Backend, std::string>> scripts_of(const ModelCase& c, const fs::path& dir) {
  fs::create_directories(dir / "lists");
  const std::string matrix = script_of(c, "scipy", kNoCompactForms);
  const std::string solver_api = script_of(c, "gurobi", std::nullopt);
  return {{Backend::Matrix, matrix},
          {Backend::Matrix, script_of(c, "scipy", 0)},
          {Backend::Matrix, runner::offload_literals(matrix, dir, 0)},
          {Backend::Matrix, offloaded_as_generated(c, dir / "lists").text},
          {Backend::SolverApi, solver_api},
          {Backend::SolverApi, script_of(c, "gurobi", 0)},
          {Backend::SolverApi, runner::offload_literals(solver_api, dir, 0)}};
}

// The built-ins a script's own code reads from its globals: names of `builtins` that the
// script neither assigns at its top level (the model's names) nor reaches as an attribute
// or passes as a keyword, found by Python's tokenizer. One list per script.
Value builtins_read(const std::vector<std::string>& scripts, const fs::path& dir) {
  Value paths = Value::list();
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const fs::path path = dir / ("script-" + std::to_string(i) + ".py");
    std::ofstream(path, std::ios::binary) << scripts[i];
    paths.list_items().push_back(Value(path.string()));
  }
  const std::string program =
      "import builtins, io, keyword, tokenize\n"
      "names = set(dir(builtins)) - set(keyword.kwlist)\n"
      "read = []\n"
      "for path in " + host::repr(paths) + ":\n"
      "    tokens = [t for t in tokenize.generate_tokens(io.StringIO(open(path).read()).readline)\n"
      "              if t.type not in (tokenize.NL, tokenize.NEWLINE, tokenize.COMMENT)]\n"
      "    bound = {t.string for i, t in enumerate(tokens[:-1]) if t.start[1] == 0 and tokens[i + 1].string == '='}\n"
      "    found = set()\n"
      "    for i, t in enumerate(tokens):\n"
      "        after = tokens[i + 1].string if i + 1 < len(tokens) else ''\n"
      "        before = tokens[i - 1].string if i else ''\n"
      "        if t.type == tokenize.NAME and t.string in names and t.string not in bound and before != '.' and after != '=':\n"
      "            found.add(t.string)\n"
      "    read.append(sorted(found))\n"
      "results_container['read'] = read\n";
  return runner::run_script(program).results_container.at("read");
}

TEST(ReservedNames, TheBuiltInsTheScriptsReadAreRefusedAsNames) {
  std::vector<ModelCase> cases = corpus_cases(ZOLMO_SOURCE_DIR "/examples");
  for (const char* corpus : {"/tests/exactness/models", "/tests/exactness/solver_api_models"})
    for (ModelCase& c : corpus_cases(std::string(ZOLMO_SOURCE_DIR) + corpus)) cases.push_back(std::move(c));
  host::TemporaryDirectory files;
  std::vector<std::string> scripts;
  std::vector<std::string> names;
  for (const ModelCase& c : cases) {
    try {
      for (auto& [backend, script] : scripts_of(c, fs::path(files.path()) / c.name)) {
        scripts.push_back(std::move(script));
        names.push_back(c.name + " (" + backend_name(backend) + ")");
      }
    } catch (const SemanticError&) {
      // a model at fault has no script (the corpus test checks its refusal)
    }
  }
  ASSERT_GT(scripts.size(), 100u);
  const Value read = builtins_read(scripts, files.path());
  for (std::size_t i = 0; i < scripts.size(); ++i)
    for (const Value& name : read.items()[i].items())
      EXPECT_TRUE(refused_as_a_name(name.as_str())) << names[i] << " reads the built-in " << name.as_str();
}

// Every built-in the compiler lets a model declare, declared at once as parameters of one
// model large enough that the run hands its column names and its solution over by files
// (the helpers behind them call open, type and len), read by its constraints. A built-in
// the scripts keep for themselves is listed where the grammar document says so.
TEST(ReservedNames, AModelMayDeclareEveryBuiltInTheCompilerLetsThrough) {
  const std::string listed = names_section();
  std::vector<std::string> allowed;
  for (const std::string& name : builtin_names()) {
    const std::optional<std::string> refusal = refusal_of(name);
    if (!refusal) {
      allowed.push_back(name);
    } else if (refusal->find("reserved by the generated script") != std::string::npos) {
      EXPECT_NE(listed.find("`" + name + "`"), std::string::npos) << name << " is kept but not listed";
    }
  }
  for (const char* expected : {"exec", "type", "open", "map"})
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), expected), allowed.end()) << expected;
  ModelCase c;
  c.name = "builtin_names";
  std::string total;
  for (const std::string& name : allowed) {
    c.model_text += "int " + name + " = 1;\n";
    total += (total.empty() ? "" : " + ") + name;
  }
  constexpr int kColumns = 3000;
  c.model_text += "dvar float+ x[1.." + std::to_string(kColumns) + "];\nminimize sum(i in 1.." +
                  std::to_string(kColumns) + ") x[i];\nsubject to {\n  forall(i in 1.." + std::to_string(kColumns) +
                  ") x[i] >= " + total + ";\n}\n";
  host::TemporaryDirectory files;
  const std::vector<std::pair<Backend, std::string>> scripts = scripts_of(c, files.path());
  const double expected = static_cast<double>(kColumns) * static_cast<double>(allowed.size());
  for (std::size_t way = 0; way < scripts.size(); ++way) {
    const auto& [backend, script] = scripts[way];
    const Value record = solve_in_one_run({script}, backend).at(0);
    EXPECT_EQ(host::repr(record.get("status")), "'OPTIMAL'") << backend_name(backend) << ", way " << way << ": "
                                                             << host::repr(record.get("message"));
    EXPECT_EQ(record.get("objective_value"), Value(expected)) << backend_name(backend) << ", way " << way;
  }
}

}  // namespace
}  // namespace zolmo::exactness
