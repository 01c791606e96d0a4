#include "frontend/compiler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "host/errors.h"
#include "host/json.h"
#include "host/text.h"
#include "support/fault_report.h"

namespace zolmo::frontend {
namespace {

namespace fs = std::filesystem;

const char* const kKnapsack = R"(int n = 4;
range Items = 1..n;
float value[Items] = ...;
float weight[Items] = [3, 4, 2, 3];
dvar boolean take[Items];
maximize sum(i in Items) value[i] * take[i];
subject to {
  capacity: sum(i in Items) weight[i] * take[i] <= 7;
  take[1] == 1 => take[2] == 0;
}
)";
const char* const kKnapsackData = "value = [10, 13, 7, 8];\n";

class TempFiles {
 public:
  TempFiles() : dir_(fs::temp_directory_path() / ("zolmo-compiler-test-" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
  }
  ~TempFiles() { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

 private:
  fs::path dir_;
};

TEST(FrontendCompiler, CompilesForTheMatrixGenerator) {
  CompileResult result;
  result = OPLCompiler().compile_model(kKnapsack, kKnapsackData, "scipy");
  EXPECT_TRUE(result.code.starts_with("import numpy as np\n")) << result.code.substr(0, 200);
  EXPECT_NE(result.code.find("linprog("), std::string::npos);
  EXPECT_EQ(host::repr(result.data_dict), "{'value': [10, 13, 7, 8]}");
  EXPECT_EQ(host::repr(result.ast.at("objective").at("type")), "'maximize'");
}

TEST(FrontendCompiler, CompilesForTheSolverApiGenerator) {
  CompileResult result = OPLCompiler().compile_model("dvar int+ x;\nmaximize 2 * x;\nsubject to { x <= 3; }\n",
                                                     std::nullopt, "gurobi");
  EXPECT_TRUE(result.code.starts_with("import gurobipy as gp\n")) << result.code.substr(0, 200);
  EXPECT_NE(result.code.find("model.setObjective((2 * x), GRB.MAXIMIZE)"), std::string::npos) << result.code;
  EXPECT_TRUE(result.code.ends_with("results_container['gurobi_output'] = results"));
  EXPECT_THROW(OPLCompiler().compile_model("minimize y;", std::nullopt, "gurobi"), SemanticError);
}

// A compile whose caller has cancelled it ends without a script, for either generator.
TEST(FrontendCompiler, ACancelledCompileEndsWithoutAScript) {
  std::stop_source cancel;
  cancel.request_stop();
  CompileOptions options;
  options.stop = cancel.get_token();
  for (const char* solver : {"scipy", "gurobi"}) {
    std::string script;
    try {
      OPLCompiler().write_script(kKnapsack, kKnapsackData, solver, options,
                                 [&script](std::string_view piece) { script += piece; });
      ADD_FAILURE() << solver << ": compiled";
    } catch (const host::RuntimeError& e) {
      EXPECT_STREQ(e.what(), "the compile was cancelled") << solver;
    }
    EXPECT_EQ(script, "") << solver;
  }
}

// A number the solver cannot trust is named with its line by both back ends: a coefficient
// below 1e-9 or above 1e15 in a warning (once per statement, however many rows it gives), a
// big-M so large that the integrality tolerance lets its row slip in a warning, a bound or
// right-hand side the solver reads as infinite and a product that overflows in one refusal.
TEST(FrontendCompiler, NumbersTheSolverCannotTrustAreNamedByBothBackEnds) {
  const std::string head = "dvar float x[1..2] in 0..10;\ndvar float y in 0..10;\ndvar boolean b;\nminimize x[1] + y;\n";
  const struct {
    const char* declaration;
    const char* statement;
    const char* warning;  // both scripts' warnings hold it; nullptr for a refusal
    const char* refusal;  // both back ends' message starts with it
  } cases[] = {
      {"float c[1..2] = [1, 1e-12];", "forall(i in 1..2) c[i] * x[i] + y >= 1;",
       "Line 7: a coefficient of 1e-12 in magnitude (of x[", nullptr},
      {"float c = 1e16;", "c * x[1] <= 5 + y;", "Line 7: a coefficient of 1e+16 in magnitude (of x[1]) is above 1e15",
       nullptr},
      {"int n = 2;", "sum(i in 1..n) 2e15 * x[i] <= 1e16;", "Line 7: a coefficient of 2000000000000000.0 in magnitude",
       nullptr},
      {"int n = 2;", "b == 1 => y + 1e7 * x[1] <= 5;", "Line 7: big-M 100000005.0", nullptr},
      {"float c = 1e21;", "x[1] + y <= c;", nullptr,
       "Unsupported value: the right-hand side of a constraint is 1e+21 in magnitude, which the solver reads as "
       "infinite"},
      {"float c = -1e21;", "y >= c;", nullptr, "Unsupported value: the right-hand side of a constraint is 1e+21"},
      {"float c = 2;", "y >= 1e308 * c * x[1];", nullptr,
       "Arithmetic overflow: a coefficient in 1e+308 * c * x[1] is not finite (inf)."},
  };
  for (const auto& each : cases) {
    const std::string model = std::string(each.declaration) + "\n" + head + "subject to {\n  " + each.statement + "\n}\n";
    SCOPED_TRACE(model);
    for (const char* solver : {"scipy", "gurobi"}) {
      ::testing::internal::CaptureStderr();
      try {
        const std::string code = OPLCompiler().compile_model(model, std::nullopt, solver).code;
        const std::string warnings = code.substr(code.find("results['warnings'] = "));
        EXPECT_TRUE(each.warning && warnings.find(each.warning) != std::string::npos) << solver << ": " << warnings;
      } catch (const SemanticError& refused) {
        EXPECT_TRUE(each.refusal && refused.message().starts_with(each.refusal)) << solver << ": " << refused.what();
        EXPECT_EQ(refused.lineno(), host::Value(7)) << solver;
      }
      ::testing::internal::GetCapturedStderr();
    }
  }
  // A cost known now, as the objective's line holds it.
  const std::string cost = "float e = 1e25;\ndvar float+ x in 0..10;\ndvar float+ y in 0..10;\nminimize x + e * y;\n"
                           "subject to { x >= 1; }\n";
  for (const char* solver : {"scipy", "gurobi"}) {
    try {
      OPLCompiler().compile_model(cost, std::nullopt, solver);
      ADD_FAILURE() << solver << " accepted a cost of 1e25";
    } catch (const SemanticError& refused) {
      EXPECT_TRUE(refused.message().starts_with("Unsupported value: the coefficient of y in the objective is 1e+25"))
          << solver << ": " << refused.what();
      EXPECT_EQ(refused.lineno(), host::Value(4)) << solver;
    }
  }
}

TEST(FrontendCompiler, RefusesSolverKeysItCannotServe) {
  EXPECT_THROW(OPLCompiler().compile_model(kKnapsack, kKnapsackData, "highs"), host::ValueError);
}

// The size guard counts columns, rows (one per index combination of a statement's foralls,
// filters included), the index combinations that foralls and sums visit, from ranges
// and sets in the model or its data, the evaluations of the nodes of dexpr expansions, and
// the bytes of the data and of the names that hold the indices' texts in the script; a model over the limit is refused on
// the line of the element that contributes most, and a model at the limit passes, with
// either generator. The matrix generator evaluates a dexpr once per value of the iterators
// it reads; the solver-API script, in every pass of the loops around it.
TEST(FrontendCompiler, TheSizeGuardCountsColumnsRowsAndLoopCombinations) {
  struct Case {
    std::string model;
    const char* data;
    std::uint64_t limit;
    std::string refusal;  // before its hint; "" when the model passes
    int line;             // 0: no line
    // The solver-API generator's refusal where it differs ("" when it takes the model).
    std::optional<std::string> solver_api_refusal = std::nullopt;
  };
  const std::string columns = "dvar float x[1..10][1..5];\ndvar float y;\nminimize 0;\n";
  const std::string forall = "dvar float x;\nminimize x;\nsubject to {\n  forall(i in 1..6, j in 1..5 : i < j) x >= i;\n}\n";
  const std::string objective = "dvar float x[1..4];\nminimize sum(i in 1..4, j in 1..4) x[i];\n";
  const std::string from_data = "int n = ...;\n{string} S = ...;\nrange R = 1..n;\ndvar float x[S][R];\nminimize 0;\n";
  // One long member makes few columns but long names: 13 names of 4 + 300 bytes and the
  // 16 characters of -2..10.
  const std::string long_member = "{string} S = ...;\ndvar float x[S][-2..10];\nminimize 0;\n";
  const std::string long_data = "S = {\"" + std::string(300, 'a') + "\"};";
  // The solver-API script's labelled rows hold their iterators' texts too ("cap[b...b,1]"):
  // 1,551 bytes of column names and 1,571 of row names, neither beyond 1,920 alone.
  const std::string labelled_rows =
      "{string} S = ...;\ndvar float x[S][1..10];\nminimize 0;\n"
      "subject to {\n  forall(s in S, i in 1..10) cap: x[s][i] >= 0;\n}\n";
  const std::string rows_data = "S = {\"" + std::string(150, 'b') + "\"};";
  // Ranges over earlier iterators count the most members they take for any of their values:
  // a triangle over 1..6 six a row, `j..j + 2` three, `i..i + 1` over the set {1, 3, 5} two.
  const std::string triangle =
      "dvar float x;\nminimize x;\nsubject to {\n  forall(i in 1..6, j in i..6, k in j..j + 2) x >= k;\n}\n";
  const std::string over_set = "{int} I = ...;\ndvar float x[1..6];\nminimize sum(i in I, j in i..i + 1) x[j];\n";
  // `1..i / 2` takes at most 3 members (at i = 6), read as the quotient rounded down.
  const std::string halves = "dvar float x;\nminimize x;\nsubject to {\n  forall(i in 1..6, j in 1..i / 2) x >= j;\n}\n";
  // A labelled forall inside another names each of its rows by the outer iterator's value
  // ("cap[b...b]"): 20 names of 3 + 2 + 150 bytes, beside 1,551 bytes of column names.
  const std::string labelled_block =
      "{string} S = ...;\ndvar float x[S][1..10];\nminimize 0;\n"
      "subject to {\n  forall(s in S) cap: forall(i in 1..10) { x[s][i] >= 0; x[s][i] <= 5; }\n}\n";
  // An expansion of 8 nodes (the parentheses, three + and four x) read in 5 rows; one of 4
  // nodes indexed by the outer of two iterators, 5 values of its own in 20 rows; a sum of 10
  // terms in a dexpr read in 10 rows.
  const std::string dexpr_rows =
      "dvar float x;\ndexpr float d = x + x + x + x;\nminimize x;\nsubject to {\n  forall(i in 1..5) d >= i;\n}\n";
  const std::string indexed_dexpr = "dvar float x;\ndexpr float e[i in 1..5] = i * x;\nminimize x;\nsubject to {\n"
                                    "  forall(i in 1..5, j in 1..4) e[i] >= j;\n}\n";
  const std::string dexpr_sum = "dvar float x[1..10];\ndexpr float total = sum(j in 1..10) x[j];\nminimize x[1];\n"
                                "subject to {\n  forall(i in 1..10) total >= i;\n}\n";
  // Twenty members of 3,000 characters and a table over pairs of them: the matrix script
  // writes the set twice, the solver-API script four times; the table's keys hold each text
  // once (20 x 20 keys would hold 2.4 MB of them), its 400 values and 800 positions besides.
  const std::string long_members = "{string} S = ...;\nfloat p[S][S] = ...;\ndvar float+ x;\nminimize x;\n";
  std::string long_members_data = "S = {";
  for (int m = 0; m < 20; ++m)
    long_members_data += (m ? ", \"" : "\"") + std::to_string(10 + m) + std::string(2998, 'a') + "\"";
  long_members_data += "};\np = [";
  for (int row = 0; row < 20; ++row) {
    long_members_data += row ? ", [" : "[";
    for (int col = 0; col < 20; ++col) long_members_data += col ? ", 1" : "1";
    long_members_data += "]";
  }
  long_members_data += "];";
  // Each dexpr twice the one before: e14 expands to 98,302 nodes, read in 1,000 rows.
  std::string doubled = "dvar float x;\ndexpr float e0 = x + x;\n";
  for (int k = 1; k <= 14; ++k)
    doubled += "dexpr float e" + std::to_string(k) + " = e" + std::to_string(k - 1) + " + e" + std::to_string(k - 1) + ";\n";
  doubled += "minimize x;\nsubject to {\n  forall(i in 1..1000) e14 >= i;\n}\n";
  const std::vector<Case> cases = {
      {columns, nullptr, 51, "", 0},
      {columns, nullptr, 50, "Model too large: the model's variables have 51 columns in all, 50 of them in 'x'; the limit is 50", 1},
      {columns, nullptr, 49, "Model too large: 'x' has 50 columns; the limit is 49", 1},
      {forall, nullptr, 36, "", 0},
      {forall, nullptr, 35, "Model too large: the loops (forall and sum) of this constraint visit 36 index combinations; the limit is 35", 4},
      {forall, nullptr, 29, "Model too large: this constraint makes up to 30 rows, one per index combination of its forall; the limit is 29", 4},
      {objective, nullptr, 20, "", 0},
      {objective, nullptr, 19, "Model too large: the loops (forall and sum) of the objective visit 20 index combinations; the limit is 19", 2},
      {from_data, "n = 3;\nS = {\"a\", \"b\"};", 5, "Model too large: 'x' has 6 columns; the limit is 5", 4},
      {"dvar float x[1..4294967296][1..4294967296][1..4294967296];\nminimize 0;", nullptr, 1000000,
       "Model too large: 'x' has more than 18,446,744,073,709,551,615 columns; the limit is 1,000,000", 1},
      {long_member, long_data.c_str(), 62, "", 0},
      {long_member, long_data.c_str(), 61,
       "Model too large: the names of the columns of 'x' take 3,968 bytes, each holding the texts of its indices; "
       "the limit of 61 allows 3,904 bytes of names (64 a unit)", 2},
      {triangle, nullptr, 150, "", 0},
      {triangle, nullptr, 149, "Model too large: the loops (forall and sum) of this constraint visit 150 index combinations; the limit is 149", 4},
      {triangle, nullptr, 107, "Model too large: this constraint makes up to 108 rows, one per index combination of its forall; the limit is 107", 4},
      {over_set, "I = {1, 3, 5};", 9, "", 0},
      {over_set, "I = {1, 3, 5};", 8, "Model too large: the loops (forall and sum) of the objective visit 9 index combinations; the limit is 8", 3},
      {halves, nullptr, 24, "", 0},
      {halves, nullptr, 23, "Model too large: the loops (forall and sum) of this constraint visit 24 index combinations; the limit is 23", 4},
      {labelled_block, rows_data.c_str(), 73, "", 0},
      {labelled_block, rows_data.c_str(), 72, "", 5,
       "Model too large: the names of the model's columns and rows take 4,651 bytes in all, 3,100 of them those of "
       "the rows of this constraint; the limit of 72 allows 4,608 bytes of names (64 a unit)"},
      {labelled_rows, rows_data.c_str(), 30, "", 5,
       "Model too large: the names of the model's columns and rows take 3,122 bytes in all, 1,571 of them those of "
       "the rows of this constraint; the limit of 30 allows 1,920 bytes of names (64 a unit)"},
      {dexpr_rows, nullptr, 40, "", 0},
      {dexpr_rows, nullptr, 39, "", 5,
       "Model too large: the dexprs that this constraint reads take 40 evaluations of their nodes, each node once for "
       "every combination of the loops that evaluate it; the limit is 39"},
      {dexpr_rows, nullptr, 7,
       "Model too large: the dexprs that this constraint reads take 8 evaluations of their nodes, each node once for "
       "every combination of the loops that evaluate it; the limit is 7", 5,
       "Model too large: the dexprs that this constraint reads take 40 evaluations of their nodes, each node once for "
       "every combination of the loops that evaluate it; the limit is 7"},
      {indexed_dexpr, nullptr, 79, "", 5,
       "Model too large: the dexprs that this constraint reads take 80 evaluations of their nodes, each node once for "
       "every combination of the loops that evaluate it; the limit is 79"},
      {dexpr_sum, nullptr, 109, "", 5,
       "Model too large: the loops (forall and sum) of this constraint visit 110 index combinations; the limit is 109"},
      {long_members, long_members_data.c_str(), 1000,
       "Model too large: the data of 'S' take 120,160 bytes in the script, its texts once where they repeat and every "
       "key and value as written; the limit of 1,000 allows 64,000 bytes of data (64 a unit)", 1,
       "Model too large: the data of 'S' take 240,320 bytes in the script, its texts once where they repeat and every "
       "key and value as written; the limit of 1,000 allows 64,000 bytes of data (64 a unit)"},
      {long_members, long_members_data.c_str(), 2000,
       "Model too large: the model's data take 187,840 bytes in the script in all, 120,160 of them those of 'S'; the "
       "limit of 2,000 allows 128,000 bytes of data (64 a unit)", 1,
       "Model too large: the data of 'S' take 240,320 bytes in the script, its texts once where they repeat and every "
       "key and value as written; the limit of 2,000 allows 128,000 bytes of data (64 a unit)"},
      {long_members, long_members_data.c_str(), 4000, "", 1,
       "Model too large: the model's data take 308,000 bytes in the script in all, 240,320 of them those of 'S'; the "
       "limit of 4,000 allows 256,000 bytes of data (64 a unit)"},
      {doubled, nullptr, 10'000'000, "", 19,
       "Model too large: the dexprs that this constraint reads take 98,302,000 evaluations of their nodes, each node "
       "once for every combination of the loops that evaluate it; the limit is 10,000,000"},
  };
  for (const Case& c : cases) {
    // The solver-API generator's loops stay loops of its script: the guard is all that bounds them.
    for (const char* solver : {"scipy", "gurobi"}) {
      SCOPED_TRACE(c.model + " limit " + std::to_string(c.limit) + " " + solver);
      std::optional<std::string_view> data;
      if (c.data) data = c.data;
      CompileOptions options;
      options.size_limit = SizeLimit::given(c.limit);
      const std::string refusal = std::string(solver) == "gurobi" ? c.solver_api_refusal.value_or(c.refusal) : c.refusal;
      try {
        OPLCompiler().compile_model(c.model, data, solver, options);
        EXPECT_EQ(refusal, "") << "accepted";
      } catch (const SemanticError& e) {
        EXPECT_EQ(e.message().substr(0, e.message().find(" Hint: ")), refusal);
        EXPECT_EQ(e.lineno(), c.line ? host::Value(c.line) : host::Value());
      }
    }
  }
}

// The guard counts every float of the data by its own text, however many distinct floats
// the data hold and however often each repeats: the figures of data that differ only in
// their numbers' texts differ by exactly those texts' lengths.
TEST(FrontendCompiler, TheDataBytesCountEachFloatsOwnText) {
  constexpr int kValues = 20000;
  const std::string model = "float p[1..20000] = ...;\ndvar float x;\nminimize x;\n";
  const auto data_bytes = [&model](const std::string& values) -> std::int64_t {
    CompileOptions options;
    options.size_limit = SizeLimit::given(1);
    const std::string data = "p = [" + values + "];";
    try {
      OPLCompiler().compile_model(model, std::optional<std::string_view>(data), "scipy", options);
    } catch (const SemanticError& e) {
      const std::string& message = e.message();
      const std::size_t at = message.find(" take ");
      if (at == std::string::npos) return -1;
      std::string digits;
      for (std::size_t i = at + 6; i < message.size() && message[i] != ' '; ++i)
        if (message[i] != ',') digits += message[i];
      return std::stoll(digits);
    }
    return -1;
  };
  std::string short_texts, longer_texts, distinct;
  std::int64_t distinct_length = 0;
  for (int i = 0; i < kValues; ++i) {
    const std::string separator = i ? ", " : "";
    short_texts += separator + "0.5";
    longer_texts += separator + "0.25";
    // Thousands of distinct floats of many lengths, each also repeated.
    const std::string text = host::repr(host::Value((i % 7000) * 0.37 + 1e-3 * (i % 3)));
    distinct += separator + text;
    distinct_length += static_cast<std::int64_t>(text.size());
  }
  const std::int64_t shortest = data_bytes(short_texts);
  const std::int64_t copies = (data_bytes(longer_texts) - shortest) / kValues;
  ASSERT_GT(shortest, 0);
  ASSERT_GT(copies, 0);
  EXPECT_EQ(data_bytes(distinct) - shortest, copies * (distinct_length - 3 * kValues));
}

// The default limit is what the memory available holds, and a refusal under it says what it
// was fitted to; where the memory is not known it is a fixed figure.
TEST(FrontendCompiler, TheDefaultSizeLimitIsFittedToTheMemoryAvailable) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const std::pair<std::uint64_t, std::uint64_t> fitted[] = {
      {0, kUnknownMemorySizeLimit}, {1, 1}, {kMemoryBytesPerUnit * 2 - 1, 1}, {kMemoryBytesPerUnit * 2, 2},
      {24 * 1024 * kMiB, 24 * 1024 * kMiB / kMemoryBytesPerUnit},
  };
  for (const auto& [memory, units] : fitted) {
    const SizeLimit limit = size_limit_for_memory(memory);
    EXPECT_EQ(limit.units, units) << memory;
    EXPECT_EQ(limit.memory_bytes, memory ? std::optional(memory) : std::nullopt) << memory;
  }
  // Transportation at 2,000 x 2,000 (4,000,000 columns, its loops visit 12,006,000 index
  // combinations) takes 2.9 GB end to end: within the default of a 24 GB machine.
  EXPECT_GT(size_limit_for_memory(22 * 1024 * kMiB).units, 12'006'000u);

  const std::string model = "dvar float x[1..100000];\nminimize sum(i in 1..100000) x[i];\n";
  const std::pair<std::uint64_t, std::string> cases[] = {
      {256 * kMiB, ""},
      {128 * kMiB, "Model too large: 'x' has 100,000 columns; the limit is " +
                       grouped_digits(128 * kMiB / kMemoryBytesPerUnit) +
                       " (fitted to 128 MiB of available memory, 1,400 bytes a unit)"},
  };
  for (const auto& [memory, refusal] : cases)
    for (const char* solver : {"scipy", "gurobi"}) {
      SCOPED_TRACE(std::to_string(memory) + " " + solver);
      CompileOptions options;
      options.size_limit = size_limit_for_memory(memory);
      try {
        OPLCompiler().compile_model(model, std::nullopt, solver, options);
        EXPECT_EQ(refusal, "") << "accepted";
      } catch (const SemanticError& e) {
        EXPECT_EQ(e.message().substr(0, e.message().find(" Hint: ")), refusal);
        EXPECT_EQ(e.lineno(), host::Value(1));
      }
    }
}

// Declared bounds known at compile time reach the generators as numbers, so the column
// bounds (and big-M sizes) come from them; bounds that depend on an iterator stay expressions.
TEST(FrontendCompiler, DeclaredBoundsKnownNowBecomeNumbers) {
  CheckedModel checked = OPLCompiler().check(
      "int H = ...;\nfloat cap[1..2] = ...;\ndvar float x in 1..H + 2;\ndvar int y[i in 1..2] in 0..cap[i];\n"
      "minimize x;\nsubject to { x >= 0; }\n",
      "H = 5;\ncap = [3, 4];\n");
  const host::Value& statements = checked.tree.at("constraints");
  EXPECT_EQ(host::repr(statements.items()[0].at("right")), "{'type': 'number', 'value': 1}");
  EXPECT_EQ(host::repr(statements.items()[1].at("right")), "{'type': 'number', 'value': 7}");
  const host::Value& per_element = statements.items()[2].at("constraints").items()[1].at("right");
  EXPECT_EQ(host::repr(per_element.at("type")), "'indexed_name'");
}

// The lines of `script` that begin with one of `prefixes`, in script order.
std::string lines_starting_with(const std::string& script, std::initializer_list<std::string_view> prefixes) {
  std::string out;
  std::size_t start = 0;
  while (start < script.size()) {
    const std::size_t end = std::min(script.find('\n', start), script.size());
    const std::string_view line = std::string_view(script).substr(start, end - start);
    for (std::string_view prefix : prefixes)
      if (line.starts_with(prefix)) (out += line) += "\n";
    start = end + 1;
  }
  return out;
}

// Sums read by the places of their iterators' values: a domain bound outside the sum (j in
// 1..i), a column fixed by the forall (y[p][m] for each p), a domain that reads an earlier
// iterator of the same sum (j in i..3), a column named by fewer iterators than the sum has
// (each x[i][1] twice), a factor of the data in the objective, and a factor whose second
// row is a list among maps, which the rest of the sum reads by position; and rows whose sum
// goes into the row as it is read, beside constants and columns on either side.
TEST(FrontendCompiler, SumTermsLandOnTheirColumnsWhateverTheirDomains) {
  const struct {
    const char* model;
    const char* data;
    const char* lines;  // the objective and the rows' triplets
  } cases[] = {
      {R"({string} P = ...;
{string} M = ...;
float c[P][M] = ...;
dvar float+ y[P][M];
dvar float+ x[1..3][1..3];
minimize sum(p in P, m in M) c[p][m] * y[p][m] + sum(i in 1..3, j in 1..2) x[i][j];
subject to {
  forall(i in 1..3) ctTri: sum(j in 1..i) x[i][j] <= i;
  forall(p in P) ctRow: sum(m in M) y[p][m] >= 1;
  ctUpper: sum(i in 1..3, j in i..3) x[i][j] >= 2;
  ctRepeat: sum(i in 1..3, j in 1..2) x[i][1] <= 5;
}
)",
       "P = {\"a\", \"b\"};\nM = {\"u\", \"v\", \"w\"};\nc = [[1, 2, 3], [4, 5, 6]];\n",
       "c = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 1.0, 1.0, 0.0, 1.0, 1.0, 0.0, 1.0, 1.0, 0.0]\n"
       "A_ub_rows = [0, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 6, 6, 6]\n"
       "A_ub_cols = [6, 9, 10, 12, 13, 14, 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 14, 6, 9, 12]\n"
       "A_ub_data = [1.0, 1.0, 1.0, 1.0, 1.0, 1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0, "
       "-1.0, -1.0, 2.0, 2.0, 2.0]\n"},
      {R"({string} S = {"a", "b"};
range T = 0..2;
float q[T][S] = ...;
dvar float+ x[T][S];
minimize sum(t in T, s in S) q[t][s] * x[t][s];
subject to {
  forall(t in T) ct: sum(s in S) q[t][s] * x[t][s] >= t;
}
)",
       "q = #[0: #[\"a\": 1, \"b\": 2]#, 1: [3, 4], 2: #[\"a\": 5, \"b\": 6]#]#;\n",
       "c = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]\n"
       "A_ub_rows = [0, 0, 1, 1, 2, 2]\n"
       "A_ub_cols = [0, 1, 2, 3, 4, 5]\n"
       "A_ub_data = [-1.0, -2.0, -3.0, -4.0, -5.0, -6.0]\n"},
      // A sum read by place on the right of a constant, on the left of columns (one of
      // them its own, which cancels), and on the right of columns.
      {R"({string} P = {"a", "b"};
{string} M = {"u", "v"};
dvar float+ y[P][M];
dvar float+ z[P];
minimize sum(p in P) z[p];
subject to {
  forall(p in P) ctRight: 1 <= sum(m in M) y[p][m];
  forall(p in P) ctLeft: sum(m in M) y[p][m] <= z[p] + y[p]["u"];
  forall(p in P) ctAfterColumns: z[p] >= sum(m in M) y[p][m];
}
)",
       "",
       "c = [0.0, 0.0, 0.0, 0.0, 1.0, 1.0]\n"
       "A_ub_rows = [0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 4, 5, 5, 5]\n"
       "A_ub_cols = [0, 1, 2, 3, 1, 4, 3, 5, 0, 1, 4, 2, 3, 5]\n"
       "A_ub_data = [-1.0, -1.0, -1.0, -1.0, 1.0, -1.0, 1.0, -1.0, 1.0, 1.0, -1.0, 1.0, 1.0, -1.0]\n"},
  };
  for (const auto& c : cases) {
    const CompileResult result = OPLCompiler().compile_model(c.model, c.data, "scipy");
    EXPECT_EQ(lines_starting_with(result.code, {"c = [", "A_ub_rows = ", "A_ub_cols = ", "A_ub_data = "}), c.lines)
        << c.model;
  }
}

TEST(FrontendCompiler, SolvesModelFiles) {
  TempFiles files;
  // Line ends as another system writes them, and a byte order mark.
  std::string model = "\xEF\xBB\xBF" + std::string(kKnapsack);
  for (std::size_t at = model.find('\n'); at != std::string::npos; at = model.find('\n', at + 2)) {
    model.replace(at, 1, "\r\n");
  }
  std::string model_path = files.write("knapsack.mod", model);
  std::string data_path = files.write("knapsack.dat", kKnapsackData);
  host::Value record;
  record = solve(model_path, data_path, "scipy");
  // Items 2 and 4 fill the capacity exactly; item 1 would exclude item 2.
  EXPECT_EQ(host::repr(record.at("status")), "'OPTIMAL'");
  EXPECT_NEAR(record.at("objective_value").as_number(), 21.0, 1e-6);
  const host::Value& solution = record.at("solution");
  EXPECT_NEAR(solution.at("take_2").as_number() + solution.at("take_4").as_number(), 2.0, 1e-6);
  EXPECT_NEAR(solution.at("take_1").as_number() + solution.at("take_3").as_number(), 0.0, 1e-6);
}

// A large solution's names are put in order while its solver runs; the record it gives is
// written as if its keys were sorted then.
TEST(FrontendCompiler, ALargeSolutionKeepsTheOrderOfItsNamesForItsRecord) {
  TempFiles files;
  const std::string model_path = files.write("many.mod", R"(range I = 1..12000;
dvar float+ x[I];
maximize sum(i in I) x[i];
subject to {
  forall(i in I) x[i] <= i;
}
)");
  const host::Value record = solve(model_path, std::nullopt, "scipy");
  const host::Value& solution = record.at("solution");
  ASSERT_EQ(solution.as_dict().size(), 12000u);
  EXPECT_FALSE(solution.as_dict().entries_in_kept_order().empty());
  EXPECT_NEAR(solution.at("x_13").as_number(), 13.0, 1e-9);
  host::Value unordered = record.as_dict().copy();
  unordered.as_dict().set(host::Value("solution"), solution.as_dict().copy());
  const host::JsonOptions options{.indent = 2, .sort_keys = true};
  EXPECT_EQ(host::json_dumps(record, options), host::json_dumps(unordered, options));
}

TEST(FrontendCompiler, SolveSaysWhatFailed) {
  TempFiles files;
  std::string model_path = files.write("m.mod", kKnapsack);
  std::string faulty_path = files.write("bad.mod", "dvar float x;\nminimize y;\n");
  // The operating system's reason, with the file it concerns.
  const std::string missing_data = model_path + ".missing";
  try {
    solve(model_path, missing_data);
    ADD_FAILURE() << "missing data accepted";
  } catch (const host::FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + missing_data + "'");
  }
  const std::string folder = fs::path(model_path).parent_path().string();
  try {
    solve(folder, std::nullopt);
    ADD_FAILURE() << "a folder accepted as the model";
  } catch (const host::OSError& e) {
    EXPECT_EQ(std::string(e.what()), "[Errno 21] Is a directory: '" + folder + "'");
  }
  try {
    solve(files.write("latin1.mod", "minimize 0;\n// caf\xe9\n"), std::nullopt);
    ADD_FAILURE() << "a Latin-1 model accepted";
  } catch (const host::ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("can't decode byte 0xe9 in position 18: invalid continuation byte (line 2 of"),
              std::string::npos)
        << e.what();
  }
  try {
    solve(faulty_path, std::nullopt);
    ADD_FAILURE() << "faulty model accepted";
  } catch (const SemanticError& e) {
    EXPECT_EQ(e.lineno(), host::Value(2));
  }
  // The data file is required by this model.
  EXPECT_THROW(solve(model_path, std::nullopt), SemanticError);
}

}  // namespace
}  // namespace zolmo::frontend
