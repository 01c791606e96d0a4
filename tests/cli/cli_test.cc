// The program `zolmo` run as a user runs it: every bundled example solved and checked
// against the optimum in examples/README.md, every example exported as a script that
// Python runs to the same optimum, and the messages and exit statuses of the errors a
// user meets.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_process.h"
#include "host/json.h"
#include "host/text.h"

namespace zolmo::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = ZOLMO_SOURCE_DIR;
const fs::path kExamples = kSource / "examples";
const fs::path kModels = kSource / "tests" / "cli" / "models";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ChildResult zolmo(const std::vector<std::string>& args, const ChildOptions& options = {}) {
  std::vector<std::string> argv = {ZOLMO_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_child(argv, options);
}

std::string describe(const ChildResult& r) {
  return "status " + std::to_string(r.status) + "\n--- stdout\n" + r.out + "\n--- stderr\n" + r.err;
}

// ---- the table of known optima ----

struct Example {
  std::string name;
  std::string status;
  double objective = 0;
};

// Table cells split at "|" that markdown does not escape as "\|".
std::vector<std::string> table_cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  for (std::size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '|' && row[i - 1] != '\\') {
      cells.emplace_back(host::strip(cell));
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  return cells;
}

// The rows of examples/README.md whose first cell names an example: `name` | ... |
// status | objective.
std::vector<Example> example_table() {
  std::vector<Example> examples;
  std::istringstream lines(read_file(kExamples / "README.md"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("| `")) continue;
    std::vector<std::string> cells = table_cells(line);
    Example example;
    example.name = cells.front().substr(1, cells.front().size() - 2);
    example.status = cells[cells.size() - 2];
    example.objective = std::stod(cells.back());
    examples.push_back(example);
  }
  return examples;
}

std::string example_name(const ::testing::TestParamInfo<Example>& info) { return info.param.name; }

void PrintTo(const Example& example, std::ostream* out) { *out << example.name; }

void expect_objective(const host::Value& value, double expected) {
  ASSERT_TRUE(value.is_number()) << host::repr(value);
  EXPECT_NEAR(value.as_number(), expected, 1e-6 * std::max(1.0, std::abs(expected)));
}

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zolmo-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// Runs an exported script in Python and returns {"status", "objective_value"} of the
// record it leaves under `output_key`.
host::Value run_exported_script(const std::string& script, const std::string& output_key,
                                const ChildOptions& options = {}) {
  const std::string driver =
      "import json, sys\n"
      "path, key = sys.argv[1], sys.argv[2]\n"
      "namespace = {'__name__': '__main__', 'results_container': {}}\n"
      "exec(compile(open(path, encoding='utf-8').read(), path, 'exec'), namespace)\n"
      "record = namespace['results_container'][key]\n"
      "value = record['objective_value']\n"
      "print(json.dumps({'status': record['status'], 'objective_value': None if value is None else float(value)}))\n";
  ChildResult run = run_child({ZOLMO_PYTHON, "-c", driver, script, output_key}, options);
  if (run.status != 0) throw std::runtime_error("the exported script failed:\n" + describe(run));
  std::string last_line = run.out.substr(run.out.find_last_of('\n', run.out.size() - 2) + 1);
  return host::json_loads(last_line);
}

// The folder of the stand-in of the solver's module.
const fs::path kSolverStandIn = kSource / "tests" / "solver_api";

// ---- examples ----

class ExampleTest : public TempDirTest, public ::testing::WithParamInterface<Example> {
 protected:
  std::string model() const { return (kExamples / (GetParam().name + ".mod")).string(); }
  std::string data() const { return (kExamples / (GetParam().name + ".dat")).string(); }
};

TEST_P(ExampleTest, SolvesToTheKnownOptimum) {
  ChildResult r = zolmo({"solve", model(), data()});
  ASSERT_EQ(r.status, 0) << describe(r);
  ASSERT_TRUE(r.out.ends_with("}\n")) << r.out;
  host::Value results = host::json_loads(r.out);
  EXPECT_EQ(results.get("status"), host::Value(GetParam().status)) << r.out;
  expect_objective(results.get("objective_value"), GetParam().objective);
}

TEST_P(ExampleTest, ExportedMatrixScriptSolvesToTheKnownOptimumInPython) {
  ChildResult r = zolmo({"solve", model(), data(), "--out", "py", "--out-file", path("model.py")});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out, "");
  host::Value record = run_exported_script(path("model.py"), "scipy_output");
  EXPECT_EQ(record.get("status"), host::Value(GetParam().status));
  expect_objective(record.get("objective_value"), GetParam().objective);
}

TEST_P(ExampleTest, ExportedSolverApiScriptSolvesToTheKnownOptimumInPython) {
  ChildResult r = zolmo({"solve", model(), data(), "--solver", "gurobi", "--out", "py", "--out-file", path("model.py")});
  ASSERT_EQ(r.status, 0) << describe(r);
  ChildOptions options;
  options.env["PYTHONPATH"] = kSolverStandIn.string();
  host::Value record = run_exported_script(path("model.py"), "gurobi_output", options);
  expect_objective(record.get("objective_value"), GetParam().objective);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleTest, ::testing::ValuesIn(example_table()), example_name);

TEST(ExampleTable, ListsEveryExampleWithItsData) {
  std::set<std::string> listed;
  for (const Example& example : example_table()) listed.insert(example.name);
  std::set<std::string> present;
  for (const auto& entry : fs::directory_iterator(kExamples)) {
    if (entry.path().extension() == ".mod") present.insert(entry.path().stem().string());
  }
  EXPECT_EQ(listed, present);
  EXPECT_GE(present.size(), 8u);
  for (const std::string& name : present) EXPECT_TRUE(fs::exists(kExamples / (name + ".dat"))) << name;
}

// ---- output forms ----

class OutputTest : public TempDirTest {};

TEST_F(OutputTest, JsonIsTheHostsIndentedSortedAsciiFormPrintedWithOneLineBreak) {
  std::string model = (kModels / "non_ascii_members.mod").string();
  ChildResult printed = zolmo({"solve", model});
  ASSERT_EQ(printed.status, 0) << describe(printed);
  EXPECT_NE(printed.out.find("\"stock_Z\\u00fcrich\": 1.5"), std::string::npos) << printed.out;
  ChildResult host_form = run_child({ZOLMO_PYTHON, "-c",
                                     "import json, sys\n"
                                     "print(json.dumps(json.loads(sys.argv[1]), indent=2, sort_keys=True))",
                                     printed.out});
  EXPECT_EQ(printed.out, host_form.out);

  ChildResult to_file = zolmo({"solve", model, "--out-file", path("r.json")});
  ASSERT_EQ(to_file.status, 0) << describe(to_file);
  EXPECT_EQ(to_file.out, "");
  std::string written = read_file(path("r.json"));
  EXPECT_FALSE(written.ends_with("\n"));
  host::Value a = host::json_loads(written);
  host::Value b = host::json_loads(printed.out);
  EXPECT_EQ(a.get("solution"), b.get("solution"));
}

TEST_F(OutputTest, ScriptIsPrintedWithOneLineBreakOrWrittenAsIsAndAnEmptyOutFileMeansStandardOutput) {
  std::string model = (kExamples / "knapsack.mod").string();
  std::string data = (kExamples / "knapsack.dat").string();
  ChildResult printed = zolmo({"solve", model, data, "--out", "py", "--out-file", ""});
  ASSERT_EQ(printed.status, 0) << describe(printed);
  ChildResult written = zolmo({"solve", model, data, "--out", "py", "--out-file", path("k.py")});
  ASSERT_EQ(written.status, 0) << describe(written);
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(read_file(path("k.py")) + "\n", printed.out);
  EXPECT_NE(printed.out.find("linprog("), std::string::npos);
}

TEST_F(OutputTest, AFailedSolveLeavesAnExistingOutputFileAsItWas) {
  std::ofstream(path("keep.json")) << "previous";
  ChildResult r = zolmo({"solve", (kModels / "syntax_error.mod").string(), "--out-file", path("keep.json")});
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(read_file(path("keep.json")), "previous");
}

TEST_F(OutputTest, AReaderThatClosesTheOutputEarlyIsReportedAsAFailure) {
  ChildOptions options;
  options.close_stdout_early = true;
  ChildResult r = zolmo({"solve", (kExamples / "knapsack.mod").string(), (kExamples / "knapsack.dat").string()}, options);
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(r.err, "Error during solve/export: [Errno 32] Broken pipe\n");
}

// ---- errors a user meets ----

// A user-facing error: standard error begins with `err_start`, holds `err_contains`, and
// is that one line unless the case is a usage error (usage text first).
struct ErrorCase {
  std::string title;
  std::vector<std::string> args;
  int status;
  std::string err_start;
  std::string err_contains;
  bool one_line = true;
};

std::string model_path(const std::string& name) { return (kModels / name).string(); }
std::string example_path(const std::string& name) { return (kExamples / name).string(); }

TEST(UserErrors, EachHasItsMessageAndExitStatusAndPrintsNothingOnStandardOutput) {
  const std::string missing_dir = (kSource / "no-such-folder").string();
  const std::vector<ErrorCase> cases = {
      {"missing model, path printed normalised", {"solve", "./no-such-folder//m.mod/"}, 2,
       "Error: model file not found: no-such-folder/m.mod", ""},
      {"missing data", {"solve", example_path("diet.mod"), missing_dir + "/d.dat"}, 2,
       "Error: data file not found: " + missing_dir + "/d.dat", ""},
      {"both missing: only the model is reported", {"solve", "nowhere.mod", "nowhere.dat"}, 2,
       "Error: model file not found: nowhere.mod", ""},
      {"syntax error with its line and hint", {"solve", model_path("syntax_error.mod")}, 1,
       "Error during solve/export: Semantic Error (Line 3): Syntax error at or near token 'subject to'", "Hint:"},
      {"syntax error while exporting", {"solve", model_path("syntax_error.mod"), "--out", "py"}, 1,
       "Error during solve/export: Semantic Error (Line 3): Syntax error at or near token 'subject to'", "Hint:"},
      {"model fault", {"solve", model_path("undeclared_symbol.mod")}, 1,
       "Error during solve/export: Semantic Error (Line 2): Undeclared symbol 'y'", "Hint:"},
      {"data fault", {"solve", example_path("knapsack.mod"), model_path("knapsack_without_capacity.dat")}, 1,
       "Error during solve/export: Semantic Error (Line 6): Parameter 'capacity'", "not found in .dat file"},
      {"model path is a folder", {"solve", kExamples.string(), "--out", "py"}, 1,
       "Error during solve/export: [Errno 21] Is a directory: '" + kExamples.string() + "'", ""},
      {"output folder missing",
       {"solve", example_path("knapsack.mod"), example_path("knapsack.dat"), "--out-file", missing_dir + "/r.json"}, 1,
       "Error during solve/export: [Errno 2] No such file or directory: '" + missing_dir + "/r.json'", ""},
      {"usage error", {"solve"}, 2, "usage: zolmo solve [-h]",
       "zolmo solve: error: the following arguments are required: model\n", false},
      {"genai without a subcommand", {"genai"}, 2, "Unknown command", ""},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.title);
    ChildResult r = zolmo(c.args);
    EXPECT_EQ(r.status, c.status) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
    EXPECT_NE(r.err.find(c.err_contains), std::string::npos) << r.err;
    if (c.one_line) {
      EXPECT_TRUE(r.err.ends_with("\n") && r.err.find('\n') == r.err.size() - 1) << "one line expected:\n" << r.err;
    }
  }
  EXPECT_FALSE(fs::exists(missing_dir));
}

TEST(UserErrors, HelpEndsWithStatusZero) {
  ChildResult r = zolmo({"solve", "-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("usage: zolmo solve [-h]")) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(SolveOutcomes, InfeasibleAndUnboundedModelsReportTheirStatusInTheResults) {
  for (const auto& [model, status] : {std::pair{"infeasible.mod", "INFEASIBLE"}, std::pair{"unbounded.mod", "UNBOUNDED"}}) {
    SCOPED_TRACE(model);
    ChildResult r = zolmo({"solve", model_path(model)});
    ASSERT_EQ(r.status, 0) << describe(r);
    host::Value results = host::json_loads(r.out);
    EXPECT_EQ(results.get("status"), host::Value(status));
    EXPECT_TRUE(results.get("objective_value").is_none());
    EXPECT_TRUE(results.get("message").is_str());
  }
}

// The command line has no interpreter option, so a Python without SciPy is made by
// shadowing the scipy package with one that fails to import, through the interpreter's
// own PYTHONPATH.
TEST_F(OutputTest, APythonWithoutSciPyIsReportedWithWhatToInstall) {
  fs::create_directories(dir_ / "scipy");
  std::ofstream(dir_ / "scipy" / "__init__.py") << "raise ModuleNotFoundError(\"No module named 'scipy'\", name='scipy')\n";
  ChildOptions options;
  options.env["PYTHONPATH"] = dir_.string();
  ChildResult r = zolmo({"solve", example_path("knapsack.mod"), example_path("knapsack.dat")}, options);
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error during solve/export: The Python interpreter")) << r.err;
  EXPECT_NE(r.err.find("cannot import NumPy and SciPy"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("install python3-numpy and python3-scipy"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zolmo::testing
