// The program `zolmo` run as a user runs it: every bundled example solved and checked
// against the optimum in examples/README.md, every example exported as a script that
// Python runs to the same optimum, and the messages and exit statuses of the errors a
// user meets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "child_processes/child_process.h"
#include "host/json.h"
#include "host/literal.h"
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

// Runs an exported script in Python and returns {"status", "objective_value",
// "negative_zeros"} of the record it leaves under `output_key`: the last the names of the
// solution's values and of the objective that are -0.0. For a solver-API script also
// "constraint_names", the names of the rows the script gave the solver, in the order it gave them.
host::Value run_exported_script(const std::string& script, const std::string& output_key,
                                const ChildOptions& options = {}) {
  const std::string driver =
      "import json, math, sys\n"
      "path, key = sys.argv[1], sys.argv[2]\n"
      "namespace = {'__name__': '__main__', 'results_container': {}}\n"
      "exec(compile(open(path, encoding='utf-8').read(), path, 'exec'), namespace)\n"
      "record = namespace['results_container'][key]\n"
      "value = record['objective_value']\n"
      "values = dict(record.get('solution', {}), objective_value=value)\n"
      "negative = [k for k, v in values.items() if v == 0 and math.copysign(1.0, v) < 0]\n"
      "shown = {'status': record['status'], 'objective_value': None if value is None else float(value), "
      "'negative_zeros': negative}\n"
      "if key == 'gurobi_output':\n"
      "    shown['constraint_names'] = [c.ConstrName for c in namespace['model'].getConstrs()]\n"
      "print(json.dumps(shown))\n";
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
  // A value the solver answers as -0.0 is 0.0 in the record.
  EXPECT_EQ(r.out.find("-0.0"), std::string::npos) << r.out;
}

TEST_P(ExampleTest, ExportedMatrixScriptSolvesToTheKnownOptimumInPython) {
  ChildResult r = zolmo({"solve", model(), data(), "--out", "py", "--out-file", path("model.py")});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out, "");
  host::Value record = run_exported_script(path("model.py"), "scipy_output");
  EXPECT_EQ(record.get("status"), host::Value(GetParam().status));
  expect_objective(record.get("objective_value"), GetParam().objective);
  EXPECT_EQ(host::repr(record.get("negative_zeros")), "[]");
}

TEST_P(ExampleTest, ExportedSolverApiScriptSolvesToTheKnownOptimumInPython) {
  ChildResult r = zolmo({"solve", model(), data(), "--solver", "gurobi", "--out", "py", "--out-file", path("model.py")});
  ASSERT_EQ(r.status, 0) << describe(r);
  ChildOptions options;
  options.env["PYTHONPATH"] = kSolverStandIn.string();
  host::Value record = run_exported_script(path("model.py"), "gurobi_output", options);
  expect_objective(record.get("objective_value"), GetParam().objective);
  EXPECT_EQ(host::repr(record.get("negative_zeros")), "[]");
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleTest, ::testing::ValuesIn(example_table()), example_name);

// A model written to a file, solved by both back ends through the command line: the matrix
// script's optimum as `zolmo solve` prints it, the solver-API script's optimum and the names
// of its rows as the solver holds them.
struct SolvedBothWays {
  std::string model;
  double objective;
  std::vector<std::string> row_names;
};

class BothBackEndsTest : public TempDirTest {
 protected:
  void expect_solved(const SolvedBothWays& c) {
    SCOPED_TRACE(c.model);
    std::ofstream(path("m.mod")) << c.model;
    ChildResult matrix = zolmo({"solve", path("m.mod"), "--solver", "highs"});
    ASSERT_EQ(matrix.status, 0) << describe(matrix);
    const host::Value results = host::json_loads(matrix.out);
    EXPECT_EQ(results.get("status"), host::Value("OPTIMAL")) << matrix.out;
    expect_objective(results.get("objective_value"), c.objective);
    ChildResult exported =
        zolmo({"solve", path("m.mod"), "--solver", "gurobi", "--out", "py", "--out-file", path("m.py")});
    ASSERT_EQ(exported.status, 0) << describe(exported);
    const host::Value record = run_exported_script(path("m.py"), "gurobi_output",
                                                   {.env = {{"PYTHONPATH", kSolverStandIn.string()}}});
    EXPECT_EQ(record.get("status"), host::Value("OPTIMAL")) << host::repr(record);
    expect_objective(record.get("objective_value"), c.objective);
    host::Items names;
    for (const std::string& name : c.row_names) names.emplace_back(name);
    EXPECT_EQ(host::repr(record.get("constraint_names")), host::repr(host::Value::list(std::move(names))));
  }
};

// A range that reads an earlier iterator is read in whole numbers on both back ends: `/` is
// the quotient rounded down (-3 / 2 is -2), a fraction its whole part toward zero (-1.5 is -1,
// a float parameter too), and a named range stands for its upper end.
TEST_F(BothBackEndsTest, RangesOverAnIteratorDivideRoundDownCutFractionsAndReadNamedRanges) {
  const SolvedBothWays cases[] = {
      // x[-2] >= -3, x[-1] >= -1, x[0] >= 1, x[1] >= 3, x[2] >= 4; x[3] and x[4] at -10. The
      // declared bounds are the first statement, which the solver takes as the columns' bounds.
      {"dvar float x[-2..4] in -10..10;\nminimize sum(j in -2..4) x[j];\n"
       "subject to {\n  forall(i in -3..4, j in i / 2..i / 2) x[j] >= i;\n}\n",
       -16, std::vector<std::string>(8, "c1_i_j")},
      // In a sum: x[1] counts for i = 2..5, x[2] for i = 4, 5.
      {"dvar float+ x[1..2];\nminimize sum(i in 1..5, j in 1..i / 2) x[j];\n"
       "subject to {\n  x[1] + x[2] >= 1;\n}\n",
       2, {"c0"}},
      // j runs over i - 1..i + 1: x = 1, 2, 3, 3, 3 from x[0].
      {"float h = 0.5;\ndvar float+ x[0..5];\nminimize sum(j in 0..5) x[j];\n"
       "subject to {\n  forall(i in 1..3, j in i - 1.5..i + 1 + h) x[j] >= i;\n}\n",
       12, std::vector<std::string>(9, "c0_i_j")},
      {"int n = 3;\nrange R = 1..n;\ndvar float+ x[1..4];\nminimize sum(j in 1..4) x[j];\n"
       "subject to {\n  forall(i in 1..2, j in i..R) x[j] >= i;\n}\n",
       5, std::vector<std::string>(5, "c0_i_j")},
  };
  for (const SolvedBothWays& c : cases) expect_solved(c);
}

// A label on a forall names the rows of its body: every row of a forall at the top level by
// the label itself, those of a forall inside another by the label and the values of the
// iterators around it; a statement's own label inside the forall names its rows instead.
TEST_F(BothBackEndsTest, ALabelOnAForallNamesTheRowsOfItsBody) {
  const std::string declarations = "range I = 1..2;\ndvar float+ x[I][I];\nminimize sum(i in I, j in I) x[i][j];\n";
  const SolvedBothWays cases[] = {
      {declarations + "subject to {\n  ct: forall(i in I) x[i][1] >= 1;\n}\n", 2, {"ct", "ct"}},
      {declarations + "subject to {\n  blk: forall(i in I) {\n    x[i][2] >= 2;\n    own: x[i][2] + x[i][1] >= 3;\n  }\n}\n",
       6, {"blk", "own[1]", "blk", "own[2]"}},
      {declarations + "subject to {\n  forall(i in I) row: forall(j in I : j != i) x[i][j] >= i;\n  x[1][1] >= 1;\n}\n",
       4, {"row[1]", "row[2]", "c1"}},
  };
  for (const SolvedBothWays& c : cases) expect_solved(c);
}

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

// A solution of sixty thousand columns comes back beside the record and is written in its
// place entry by entry, a piece at a time; the text is the same.
TEST_F(OutputTest, JsonIsTheHostsIndentedSortedAsciiFormPrintedWithOneLineBreak) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"non_ascii_members.mod", "\"stock_Z\\u00fcrich\": 1.5"},
      {"sixty_thousand_columns.mod", "\"stock_Z\\u00fcrich_3\": 1.5"}};
  for (const auto& [name, entry] : cases) {
    std::string model = (kModels / name).string();
    ChildResult printed = zolmo({"solve", model});
    ASSERT_EQ(printed.status, 0) << describe(printed);
    EXPECT_NE(printed.out.find(entry), std::string::npos) << name;
    fs::path printed_path = path("printed.json");
    std::ofstream(printed_path) << printed.out;
    ChildResult host_form =
        run_child({ZOLMO_PYTHON, "-c",
                   "import json, sys\n"
                   "print(json.dumps(json.load(open(sys.argv[1], encoding='utf-8')), indent=2, sort_keys=True))",
                   printed_path.string()});
    EXPECT_EQ(printed.out, host_form.out) << name;

    ChildResult to_file = zolmo({"solve", model, "--out-file", path("r.json")});
    ASSERT_EQ(to_file.status, 0) << describe(to_file);
    EXPECT_EQ(to_file.out, "");
    std::string written = read_file(path("r.json"));
    EXPECT_FALSE(written.ends_with("\n"));
    host::Value a = host::json_loads(written);
    host::Value b = host::json_loads(printed.out);
    EXPECT_EQ(a.get("solution"), b.get("solution")) << name;
  }
}

TEST_F(OutputTest, ScriptIsPrintedWithOneLineBreakOrWrittenAsIs) {
  std::string model = (kExamples / "knapsack.mod").string();
  std::string data = (kExamples / "knapsack.dat").string();
  ChildResult printed = zolmo({"solve", model, data, "--out", "py"});
  ASSERT_EQ(printed.status, 0) << describe(printed);
  ChildResult written = zolmo({"solve", model, data, "--out", "py", "--out-file", path("k.py")});
  ASSERT_EQ(written.status, 0) << describe(written);
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(read_file(path("k.py")) + "\n", printed.out);
  EXPECT_NE(printed.out.find("linprog("), std::string::npos);
  // Standard output here is a pipe, which /dev/stdout leads to through a link of /proc that
  // names no file: it is written in place.
  ChildResult to_stdout = zolmo({"solve", model, data, "--out", "py", "--out-file", "/dev/stdout"});
  ASSERT_EQ(to_stdout.status, 0) << describe(to_stdout);
  EXPECT_EQ(to_stdout.out, read_file(path("k.py")));
}

TEST_F(OutputTest, AFailedSolveLeavesAnExistingOutputFileAsItWas) {
  std::ofstream(path("keep.json")) << "previous";
  ChildResult r = zolmo({"solve", (kModels / "missing_semicolon.mod").string(), "--out-file", path("keep.json")});
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(read_file(path("keep.json")), "previous");
}

// A script is written as it is rendered, and rendering starts once the whole model has
// compiled: a model the generator finds at fault (here an index outside its range) leaves an
// existing file as it was, also one reached through a link, which is written in place, and
// prints nothing.
TEST_F(OutputTest, AModelAtFaultExportsNothing) {
  const std::string model = (kModels / "index_out_of_domain.mod").string();
  std::ofstream(path("keep.py")) << "previous";
  std::filesystem::create_symlink(path("keep.py"), path("link.py"));
  for (const char* target : {"keep.py", "link.py"}) {
    ChildResult r = zolmo({"solve", model, "--out", "py", "--out-file", path(target)});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(read_file(path("keep.py")), "previous") << target;
  }
  ChildResult printed = zolmo({"solve", model, "--out", "py"});
  EXPECT_EQ(printed.status, 1) << describe(printed);
  EXPECT_EQ(printed.out, "");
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

// A file that exists and that nobody may read, root included.
const std::string kUnreadable = "/proc/sys/vm/compact_memory";

const std::string kSizeHint =
    " Hint: solve a smaller instance, or raise the limit (zolmo solve --size-limit N) if the machine has the memory";

TEST(UserErrors, EachHasItsMessageAndExitStatusAndPrintsNothingOnStandardOutput) {
  const std::string missing_dir = (kSource / "no-such-folder").string();
  const std::string latin1 = model_path("latin1_comment.mod");
  const std::vector<ErrorCase> cases = {
      {"missing model, path printed normalised", {"solve", "./no-such-folder//m.mod/"}, 2,
       "Error: model file not found: no-such-folder/m.mod", ""},
      {"missing data", {"solve", example_path("diet.mod"), missing_dir + "/d.dat"}, 2,
       "Error: data file not found: " + missing_dir + "/d.dat", ""},
      {"both missing: only the model is reported", {"solve", "nowhere.mod", "nowhere.dat"}, 2,
       "Error: model file not found: nowhere.mod", ""},
      {"a model given as the data", {"solve", example_path("knapsack.mod"), example_path("knapsack.mod")}, 1,
       "Error during solve/export: Semantic Error (data file " + example_path("knapsack.mod") +
           ", line 8): this reads like a model, not data: 'dvar' opens this line, as only a model's lines do Hint: "
           "give the model file first and its data file after it.",
       ""},
      {"missing ';' on the line of the statement it ends", {"solve", model_path("missing_semicolon.mod")}, 1,
       "Error during solve/export: Semantic Error (Line 2): Syntax error: missing ';' after 'x' (before 'subject to')",
       ""},
      {"syntax error while exporting", {"solve", model_path("missing_semicolon.mod"), "--out", "py"}, 1,
       "Error during solve/export: Semantic Error (Line 2): Syntax error: missing ';'", ""},
      {"model fault", {"solve", model_path("undeclared_symbol.mod")}, 1,
       "Error during solve/export: Semantic Error (Line 2): Undeclared symbol 'y'", "Hint:"},
      {"data fault", {"solve", example_path("knapsack.mod"), model_path("knapsack_without_capacity.dat")}, 1,
       "Error during solve/export: Semantic Error (Line 6; data file " + model_path("knapsack_without_capacity.dat") +
           ", line 3): Parameter 'capacity'",
       "not found in .dat file"},
      {"data fault: the declaration's line and the data file's",
       {"solve", model_path("short_demand.mod"), model_path("short_demand.dat")}, 1,
       "Error during solve/export: Semantic Error (Line 2; data file " + model_path("short_demand.dat") +
           ", line 4): Parameter 'dem' has 3 items but declared range 'R' expects 4.",
       ""},
      {"data fault while exporting",
       {"solve", model_path("short_demand.mod"), model_path("short_demand.dat"), "--out", "py"}, 1,
       "Error during solve/export: Semantic Error (Line 2; data file " + model_path("short_demand.dat") + ", line 4)",
       ""},
      {"model path is a folder", {"solve", kExamples.string()}, 1,
       "Error during solve/export: [Errno 21] Is a directory: '" + kExamples.string() + "'", ""},
      {"model path is a folder, exporting", {"solve", kExamples.string(), "--out", "py"}, 1,
       "Error during solve/export: [Errno 21] Is a directory: '" + kExamples.string() + "'", ""},
      {"empty model argument, which would name the working folder", {"solve", ""}, 2,
       "Error: the model file's path is empty: give the path of a model file (.mod)", ""},
      {"model that cannot be read", {"solve", kUnreadable}, 1,
       "Error during solve/export: [Errno 13] Permission denied: '" + kUnreadable + "'", ""},
      {"model saved as Latin-1", {"solve", latin1}, 1,
       "Error during solve/export: 'utf-8' codec can't decode byte 0xe9 in position 33: invalid continuation byte "
       "(line 3 of '" + latin1 + "'; save the file as UTF-8)", ""},
      {"output file is the model",
       {"solve", model_path("infeasible.mod"), "--out", "py", "--out-file", model_path("infeasible.mod")}, 2,
       "Error: --out-file would overwrite the model file: " + model_path("infeasible.mod"), ""},
      {"output file is the data under another spelling",
       {"solve", example_path("knapsack.mod"), example_path("knapsack.dat"), "--out-file",
        kSource.string() + "/./examples//knapsack.dat"},
       2, "Error: --out-file would overwrite the data file: " + example_path("knapsack.dat"), ""},
      {"output folder missing",
       {"solve", example_path("knapsack.mod"), example_path("knapsack.dat"), "--out-file", missing_dir + "/r.json"}, 1,
       "Error during solve/export: [Errno 2] No such file or directory: '" + missing_dir + "/r.json'", ""},
      {"output file in the kernel's settings, found before the model is built",
       {"solve", model_path("huge_variable.mod"), "--out-file", "/proc/version"}, 1,
       "Error during solve/export: Not a regular file but a kernel pseudo-file of /proc: '/proc/version'", ""},
      {"output folder missing, found before the model is built",
       {"solve", model_path("huge_variable.mod"), "--out-file", missing_dir + "/r.json"}, 1,
       "Error during solve/export: [Errno 2] No such file or directory: '" + missing_dir + "/r.json'", ""},
      // The default limit is fitted to the machine's memory, which no machine has for this one.
      {"a variable beyond the default size limit", {"solve", model_path("huge_variable.mod")}, 1,
       "Error during solve/export: Semantic Error (Line 2): Model too large: 'x' has 100,000,000,000,000 columns; the "
       "limit is ",
       " MiB of available memory, 1,400 bytes a unit)" + kSizeHint},
      {"a filtered forall over the whole 64-bit range", {"solve", model_path("huge_filtered_forall.mod")}, 1,
       "Error during solve/export: Semantic Error (Line 4): Model too large: this constraint makes up to "
       "9,223,372,036,854,775,807 rows, one per index combination of its forall; the limit is ",
       kSizeHint},
      {"a lowered size limit", {"solve", model_path("two_thousand_columns.mod"), "--size-limit", "1000"}, 1,
       "Error during solve/export: Semantic Error (Line 2): Model too large: 'x' has 2,000 columns; the limit is 1,000",
       ""},
      {"a size limit below one", {"solve", model_path("two_thousand_columns.mod"), "--size-limit", "0"}, 2,
       "Error: --size-limit must be at least 1, not 0", ""},
      {"a size limit that is no number", {"solve", model_path("two_thousand_columns.mod"), "--size-limit", "many"}, 2,
       "usage: zolmo solve [-h]", "argument --size-limit: invalid int value: 'many'", false},
      {"a size limit past 64 bits",
       {"solve", model_path("two_thousand_columns.mod"), "--size-limit", "99999999999999999999"}, 2,
       "usage: zolmo solve [-h]",
       "argument --size-limit: invalid int value: '99999999999999999999' (the largest is 9223372036854775807)", false},
      {"control characters from the model are shown, not sent", {"solve", model_path("control_characters.mod")}, 1,
       "Error during solve/export: Semantic Error (Line 1): Type mismatch in arithmetic: \"a\\x1b[2J\\x07\" + 1", ""},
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
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "a raw control character reached the terminal";
    if (c.one_line) {
      EXPECT_TRUE(r.err.ends_with("\n") && r.err.find('\n') == r.err.size() - 1) << "one line expected:\n" << r.err;
    }
  }
  EXPECT_FALSE(fs::exists(missing_dir));
  EXPECT_EQ(read_file(model_path("infeasible.mod")).find("import numpy"), std::string::npos);
}

// Only regular files are read as models and data: a named pipe would wait for a writer,
// /dev/zero never ends and /dev/stdin is the program's own input. Each is refused at once,
// through a link too, and so is a file beyond the limit of a read.
TEST_F(TempDirTest, InputsThatAreNotRegularFilesAreRefusedAtOnce) {
  const std::string model = example_path("knapsack.mod");
  ASSERT_EQ(mkfifo(path("pipe.mod").c_str(), 0600), 0);
  { std::ofstream big(path("big.dat")); }
  fs::resize_file(path("big.dat"), std::uintmax_t{1} << 30 | 1);  // sparse: nothing is written
  struct Row {
    std::string input;
    bool as_data;
    std::string reason;
  };
  const Row rows[] = {
      {path("pipe.mod"), false, "Not a regular file but a named pipe"},
      {"/dev/zero", false, "Not a regular file but a character device"},
      {"/dev/stdin", false, "Not a regular file but a character device"},  // the child's input is /dev/null
      {path("pipe.mod"), true, "Not a regular file but a named pipe"},
      {path("big.dat"), true, "File too large to read (the limit is 1 GiB)"},
  };
  int links = 0;
  for (const Row& row : rows) {
    const std::string link = path("link" + std::to_string(links++));
    fs::create_symlink(row.input, link);
    for (const std::string& input : {row.input, link}) {
      for (const char* out : {"json", "py"}) {
        SCOPED_TRACE(input + (row.as_data ? " as data, " : " as model, ") + out);
        std::vector<std::string> args = {"solve", row.as_data ? model : input};
        if (row.as_data) args.push_back(input);
        args.insert(args.end(), {"--out", out});
        ChildResult r = zolmo(args);
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error during solve/export: " + row.reason + ": '" + input + "'\n");
      }
    }
  }
}

// A file that cannot be reached is named for what keeps it out of reach, and an empty
// --out-file for what it is, before any work is done: taken for no --out-file, it would
// print on standard output what was meant for a file.
TEST_F(TempDirTest, FileMessagesSayWhatIsWrong) {
  const std::string loop = path("loop.mod");
  fs::create_symlink("loop.mod", loop);
  const std::string model = example_path("knapsack.mod");
  const std::string data = example_path("knapsack.dat");
  const std::string looping = "[Errno 40] Too many levels of symbolic links: '" + loop + "'";
  const std::string empty_out_file =
      "Error: --out-file is empty: give the path of a file, or leave the option out to print to standard output\n";
  const std::vector<ErrorCase> cases = {
      {"a model that is a loop of links", {"solve", loop}, 2, "Error: cannot reach the model file: " + looping, ""},
      {"data that is a loop of links", {"solve", model, loop}, 2, "Error: cannot reach the data file: " + looping, ""},
      {"an output file that is a loop of links", {"solve", model, data, "--out-file", loop}, 1,
       "Error during solve/export: " + looping, ""},
      {"an empty output file for the record", {"solve", model, data, "--out-file", ""}, 2, empty_out_file, ""},
      {"an empty output file for the script", {"solve", model, data, "--out", "py", "--out-file", ""}, 2,
       empty_out_file, ""},
      {"an empty output file for generated statistics",
       {"genai", "generate", "p", "--model-file", path("g.mod"), "--data-file", path("g.dat"), "--out-file", ""}, 2,
       empty_out_file, ""},
      {"an empty output file for an insight", {"genai", "insight", "p", "--out-file", ""}, 2, empty_out_file, ""},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.title);
    ChildResult r = zolmo(c.args, {.cwd = dir_.string()});
    EXPECT_EQ(r.status, c.status) << describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n") && r.err.find('\n') == r.err.size() - 1) << "one line expected:\n" << r.err;
  }
  // Nothing was generated or written, not even the folder an insight keeps its files in.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Ranges ending at the largest 64-bit integer are counted without overflow, and a raised
// size limit lets a model through that the default or a lowered limit refuses.
TEST(SolveOutcomes, RangesAtTheEdgeOf64BitsAndARaisedSizeLimitSolve) {
  struct Case {
    std::vector<std::string> args;
    double objective;
  };
  for (const Case& c : {Case{{"solve", model_path("int64_edge.mod")}, 2.0},
                        Case{{"solve", model_path("two_thousand_columns.mod"), "--size-limit", "4000"}, 2000.0}}) {
    SCOPED_TRACE(c.args[1]);
    ChildResult r = zolmo(c.args);
    ASSERT_EQ(r.status, 0) << describe(r);
    host::Value results = host::json_loads(r.out);
    EXPECT_EQ(results.get("status"), host::Value("OPTIMAL"));
    expect_objective(results.get("objective_value"), c.objective);
  }
}

TEST(UserErrors, HelpEndsWithStatusZero) {
  ChildResult r = zolmo({"solve", "-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("usage: zolmo solve [-h]")) << r.out;
  EXPECT_EQ(r.err, "");
}

// Where no process can be started (a machine whose process limit is reached), a solve
// cannot start Python: one line says so, with the status of a failed solve.
TEST(UserErrors, ASolveThatCannotStartPythonSaysSo) {
  ChildResult r = zolmo({"solve", (kExamples / "diet.mod").string(), (kExamples / "diet.dat").string()},
                        {.refuse_starts = true});
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error during solve/export: Cannot start the Python interpreter: Resource temporarily unavailable\n");
}

std::set<std::string> keys_of(const host::Value& record) {
  std::set<std::string> keys;
  for (const host::Dict::Entry& entry : record.as_dict()) keys.insert(entry.key.as_str());
  return keys;
}

// The results record holds exactly the keys of its outcome: a solution (every column,
// auxiliary ones included) and statistics on success, the solver's message otherwise. A
// record whatever its status is a successful run.
TEST(SolveOutcomes, TheResultsRecordHoldsTheKeysOfItsOutcome) {
  struct Case {
    std::string model;
    std::string status;
    std::set<std::string> keys;
  };
  const std::set<std::string> failure_keys = {"message", "objective_value", "status"};
  for (const Case& c : {Case{"infeasible.mod", "INFEASIBLE", failure_keys},
                        Case{"unbounded.mod", "UNBOUNDED", failure_keys},
                        Case{"non_ascii_members.mod", "OPTIMAL", {"objective_value", "solution", "stats", "status"}}}) {
    SCOPED_TRACE(c.model);
    ChildResult r = zolmo({"solve", model_path(c.model)});
    ASSERT_EQ(r.status, 0) << describe(r);
    host::Value results = host::json_loads(r.out);
    EXPECT_EQ(results.get("status"), host::Value(c.status));
    EXPECT_EQ(keys_of(results), c.keys);
    if (c.status != "OPTIMAL") {
      EXPECT_TRUE(results.get("objective_value").is_none());
      EXPECT_TRUE(results.get("message").is_str());
    } else {
      EXPECT_EQ(keys_of(results.get("stats")), (std::set<std::string>{"crossover_nit", "message", "nit", "status", "time"}));
    }
  }
  // Every column of the script's var_names, the auxiliary ones of a disjunction included.
  ChildResult solved = zolmo({"solve", model_path("disjunction.mod")});
  ChildResult script = zolmo({"solve", model_path("disjunction.mod"), "--out", "py"});
  ASSERT_EQ(solved.status, 0) << describe(solved);
  ASSERT_EQ(script.status, 0) << describe(script);
  std::size_t names_at = script.out.find("\nvar_names = ");
  ASSERT_NE(names_at, std::string::npos);
  std::string names_line = script.out.substr(names_at + 13, script.out.find('\n', names_at + 1) - names_at - 13);
  std::set<std::string> columns;
  const host::Value names = host::literal_eval(names_line);
  for (const host::Value& name : names.items()) columns.insert(name.as_str());
  EXPECT_GT(columns.size(), 1u);
  EXPECT_EQ(keys_of(host::json_loads(solved.out).get("solution")), columns);
}

// The exported script says how its run ended on every path: a solution, a solver failure,
// an exception inside the solve (here a solver call that does not exist), and a model
// without variables.
TEST_F(OutputTest, TheExportedScriptPrintsALineOnEveryPath) {
  struct Case {
    std::string model;
    std::string sabotage;  // replaced in the script before it runs
    std::string line;
  };
  for (const Case& c :
       {Case{model_path("non_ascii_members.mod"), "", "Objective value: "},
        Case{model_path("infeasible.mod"), "", "Optimization failed: "},
        Case{model_path("infeasible.mod"), "res = linprog(", "Optimization failed: name 'no_such_solver' is not defined"},
        Case{"constant.mod", "", "No decision variables: OPTIMAL"}}) {
    SCOPED_TRACE(c.model + " " + c.sabotage);
    std::string model = c.model;
    if (model == "constant.mod") {
      model = path("constant.mod");
      std::ofstream(model) << "minimize 3;\n";
    }
    ChildResult exported = zolmo({"solve", model, "--out", "py"});
    ASSERT_EQ(exported.status, 0) << describe(exported);
    std::string script = exported.out;
    if (!c.sabotage.empty()) script.replace(script.find(c.sabotage), c.sabotage.size(), "res = no_such_solver(");
    std::ofstream(path("script.py")) << script;
    ChildResult run = run_child({ZOLMO_PYTHON, "-I", path("script.py")});
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
  }
}

// A data text becomes part of the names the exported scripts print: letters beyond ASCII and
// the backslash are printed as written, escape sequences (here one that would retitle the
// terminal's window) escaped, as Zolmo's own messages escape them, by either kind of script.
TEST_F(TempDirTest, ExportedScriptsPrintNamesAsWrittenButTheirControlCharactersEscaped) {
  std::ofstream(path("m.mod")) << "{string} S = ...;\ndvar float+ x[S];\nminimize sum(s in S) x[s];\n"
                                  "subject to { forall(s in S) x[s] >= 1.5; }\n";
  std::ofstream(path("m.dat")) << "S = {\"a\x1b]0;owned\x07" "b\", \"caf\u00e9\", \"c\\\\d\"};\n";
  struct Case {
    std::string solver;
    std::vector<std::string> lines;
    std::map<std::string, std::string> env;
  };
  for (const Case& c : {Case{"highs", {"x_a\\x1b]0;owned\\x07b: 1.5\n", "x_caf\u00e9: 1.5\n", "x_c\\d: 1.5\n"}, {}},
                        Case{"gurobi",
                             {"x[a\\x1b]0;owned\\x07b]: 1.5\n", "x[caf\u00e9]: 1.5\n", "x[c\\d]: 1.5\n"},
                             {{"PYTHONPATH", kSolverStandIn.string()}}}}) {
    SCOPED_TRACE(c.solver);
    ChildResult exported =
        zolmo({"solve", path("m.mod"), path("m.dat"), "--solver", c.solver, "--out", "py", "--out-file", path("m.py")});
    ASSERT_EQ(exported.status, 0) << describe(exported);
    ChildResult run = run_child({ZOLMO_PYTHON, path("m.py")}, {.env = c.env});
    EXPECT_EQ(run.status, 0) << describe(run);
    for (const std::string& line : c.lines) EXPECT_NE(run.out.find(line), std::string::npos) << line << " in " << run.out;
    EXPECT_EQ(run.out.find_first_of("\x1b\x07"), std::string::npos) << "a raw control character reached the terminal";
  }
}

// Without the commercial solver's module the solver-API back end cannot solve: the failure
// says what to install or choose instead.
TEST(UserErrors, AMissingSolverModuleSaysWhatToInstallOrChoose) {
  if (run_child({ZOLMO_PYTHON, "-I", "-c", "import gurobipy"}).status == 0) GTEST_SKIP() << "gurobipy is installed";
  ChildResult r = zolmo({"solve", example_path("knapsack.mod"), example_path("knapsack.dat"), "--solver", "gurobi"});
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(r.err,
            "Error during solve/export: The script failed: ModuleNotFoundError: No module named 'gurobipy' Hint: the "
            "solver-API script needs the solver's Python module gurobipy: install it for the Python that runs the "
            "scripts (pip install gurobipy), export the script with --out py to run it where the module is, or solve "
            "with --solver highs.\n");
}

// The script runs with only the system's packages: a scipy package on PYTHONPATH and a
// numpy.py in the working folder are never imported, and the solve succeeds.
TEST_F(OutputTest, ModulesPlantedBesideTheModelNeverRun) {
  const fs::path marker = dir_ / "planted-module-ran";
  const std::string planting = "open(" + host::repr(host::Value(marker.string())) + ", 'a').write('ran')\n";
  fs::create_directories(dir_ / "scipy");
  std::ofstream(dir_ / "scipy" / "__init__.py") << planting;
  std::ofstream(dir_ / "numpy.py") << planting;
  ChildOptions options;
  options.env["PYTHONPATH"] = dir_.string();
  options.cwd = dir_.string();
  ChildResult r = zolmo({"solve", example_path("knapsack.mod"), example_path("knapsack.dat")}, options);
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_FALSE(fs::exists(marker)) << "a planted module ran";
}

}  // namespace
}  // namespace zolmo::testing
