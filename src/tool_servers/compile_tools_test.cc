// The module functions behind the "Zolmo MCP" tools, called directly: what reaches the front
// end from files and texts, and the failures that reach the agent.
#include "tool_servers/compile_tools.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "host/errors.h"
#include "host/files.h"
#include "support/fault_report.h"

namespace zolmo::_compile_tools {
namespace {

namespace fs = std::filesystem;

// Spells with "\n" line ends the same model that a later test writes to m.mod with "\r\n" and a
// lone "\r", so that the two exports can be compared. With `bound` at 4, the largest x is 4.
constexpr const char* kModel = "int bound = ...;\ndvar float+ x;\nmaximize x;\nsubject to { x <= bound; }\n";
constexpr const char* kData = "bound = 4;\n";
// Names no external data, so it compiles without a data file; its optimum is 3.
constexpr const char* kModelWithoutData = "dvar float+ x;\nmaximize x;\nsubject to { x <= 3; }\n";

// Gives each test a folder of its own as working folder and as home of TMPDIR. Both settings
// belong to the whole process, so tests of this fixture cannot run side by side in one process.
class CompileTools : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.path();
    // Kept apart from the files a test writes, so that whatever turns up here was left by the code
    // under test.
    fs::create_directory(dir_ / "tmp");
    ASSERT_EQ(setenv("TMPDIR", (dir_ / "tmp").c_str(), 1), 0);
    previous_dir_ = fs::current_path();
    fs::current_path(dir_);
  }
  // The working folder is left before `folder_` is destroyed with the fixture; the process would
  // otherwise still stand in the folder being taken away.
  void TearDown() override {
    fs::current_path(previous_dir_);
    unsetenv("TMPDIR");
  }

  // Binary mode keeps carriage returns and bytes that are not UTF-8 as given. The stream is a
  // temporary, closed at the end of the statement, so the bytes are in the file before a tool
  // opens it.
  void put_bytes(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  bool temporary_area_empty() const { return fs::is_empty(dir_ / "tmp"); }

  host::TemporaryDirectory folder_;
  fs::path dir_;
  fs::path previous_dir_;
};

template <class Error>
std::string error_text(const std::function<void()>& call) {
  // Only `Error` and types derived from it are caught. Another exception escapes and fails the
  // test, and a call that succeeds gives "no error", which matches no expected text.
  try {
    call();
  } catch (const Error& e) {
    return e.text();
  }
  return "no error";
}

TEST_F(CompileTools, FilesAreReadAsTextAndPathsAsTheHostPrintsThem) {
  put_bytes("m.mod", "int bound = ...;\r\ndvar float+ x;\r\nmaximize x;\rsubject to { x <= bound; }\r\n");
  fs::create_directory(dir_ / "d");
  put_bytes("d/m.dat", kData);
  // Equal exports show that both "\r\n" and a lone "\r" are read as "\n", and that the place the
  // texts came from leaves no trace in the result.
  EXPECT_EQ(export_py_from_files("./m.mod", ".//d/m.dat"), export_py_from_strings(kModel, kData));
  put_bytes("fixed.mod", kModelWithoutData);
  // An empty data path counts as no data file, and " HiGHS " comes down to the same solver as the
  // default.
  EXPECT_EQ(export_py_from_files("fixed.mod", "", " HiGHS "), export_py_from_strings(kModelWithoutData, std::nullopt));
}

// A call the client has cancelled ends its compile, whether the model comes as a text or a file.
TEST_F(CompileTools, ACancelledCallEndsItsCompile) {
  put_bytes("m.mod", kModel);
  put_bytes("m.dat", kData);
  std::stop_source cancel;
  mcp::CallContext call;
  call.stop = cancel.get_token();
  // The same context compiles before the stop is requested, so the failures below come from the
  // request and not from the call's set-up.
  EXPECT_NE(export_py_from_strings(kModel, kData, "highs", call), "");
  // The token in `call` shares its state with `cancel`, so the request reaches the context without
  // a new token.
  cancel.request_stop();
  for (const char* solver : {"highs", "gurobi"}) {
    EXPECT_EQ(error_text<host::RuntimeError>([&] { export_py_from_strings(kModel, kData, solver, call); }),
              "the compile was cancelled");
    EXPECT_EQ(error_text<host::RuntimeError>([&] { export_py_from_files("m.mod", "m.dat", solver, call); }),
              "the compile was cancelled");
  }
}

// A relative path is read from the server's working folder, which the agent does not see.
TEST_F(CompileTools, FileFaultsNameThePathAsPrinted) {
  put_bytes("m.mod", kModel);
  // The text "bound = 4; // caf" fills offsets 0 to 16, which puts the byte 0xe9 at position 17.
  // The newline after it cannot continue a UTF-8 sequence, hence the decoding error expected
  // below.
  put_bytes("latin1.dat", "bound = 4; // caf\xe9\n");
  // Asked of the system rather than taken from `dir_`, since the two may spell one folder
  // differently where a link is on the way.
  const std::string in_folder =
      " (a relative path is read from the server's working folder '" + fs::current_path().string() + "')";
  struct Case {
    std::function<void()> call;
    std::string text;
  };
  // Only relative paths that are not found carry the folder hint; the absolute one ends at its
  // quoted path. The length 10 given to the NUL cases counts five characters, the NUL and four
  // more; without it the string would end at "m.mod".
  const Case cases[] = {
      {[] { export_py_from_files(".//missing.mod", std::nullopt); },
       "[Errno 2] No such file or directory: 'missing.mod'" + in_folder},
      {[] { export_py_from_files("m.mod", "./missing.dat"); },
       "[Errno 2] No such file or directory: 'missing.dat'" + in_folder},
      {[] { solve_from_files("m.mod", "no/missing.dat"); },
       "[Errno 2] No such file or directory: 'no/missing.dat'" + in_folder},
      {[&] { export_py_from_files((dir_ / "missing.mod").string(), std::nullopt); },
       "[Errno 2] No such file or directory: '" + (dir_ / "missing.mod").string() + "'"},
      {[] { export_py_from_files("", std::nullopt); }, "model_path is empty: give the path of the model file (.mod)"},
      {[] { export_py_from_files("m.mod", "latin1.dat"); },
       "'utf-8' codec can't decode byte 0xe9 in position 17: invalid continuation byte (line 1 of 'latin1.dat'; "
       "save the file as UTF-8)"},
      // Cut at its NUL, the path would name m.mod.
      {[] { export_py_from_files(std::string("m.mod\0junk", 10), std::nullopt); },
       "embedded null byte in the path 'm.mod\\x00junk'"},
      {[] { solve_from_files("m.mod", std::string("m.mod\0.dat", 10)); },
       "embedded null byte in the path 'm.mod\\x00.dat'"},
  };
  // The cases raise different error classes, so the common base is caught and the whole text
  // compared.
  for (const Case& c : cases) EXPECT_EQ(error_text<host::Exception>(c.call), c.text);
}

// A model or data path that is no regular file is refused at once, so that a solve never
// waits on a named pipe while it holds the server, nor reads /dev/zero without end.
TEST_F(CompileTools, InputsThatAreNotRegularFilesAreRefusedAtOnce) {
  put_bytes("m.mod", kModel);
  // The pipe has no writer, so opening it for reading in the usual blocking way would hang the
  // test.
  ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zeros");
  fs::create_symlink(dir_ / "pipe", dir_ / "to-pipe");
  { std::ofstream big(dir_ / "big.dat"); }
  // One byte past the limit is the smallest size that must be refused.
  fs::resize_file(dir_ / "big.dat", host::kReadLimitBytes + 1);  // sparse: nothing is written
  struct stat input;
  // What /dev/stdin is depends on how the test was started. A regular file is a valid input, so
  // that case gets an empty refusal and is skipped in the loop; for other kinds only the common
  // start of the message is expected.
  const bool stdin_is_regular = ::fstat(0, &input) == 0 && S_ISREG(input.st_mode);
  struct Case {
    std::string model;
    std::optional<std::string> data;
    std::string refusal;
  };
  const Case cases[] = {
      {"pipe", std::nullopt, "Not a regular file but a named pipe: 'pipe'"},
      {"m.mod", "pipe", "Not a regular file but a named pipe: 'pipe'"},
      {"to-pipe", std::nullopt, "Not a regular file but a named pipe: 'to-pipe'"},
      {"./zeros", std::nullopt, "Not a regular file but a character device: 'zeros'"},
      {"m.mod", "big.dat", "File too large to read (the limit is 1 GiB): 'big.dat'"},
      {"/dev/stdin", std::nullopt, stdin_is_regular ? "" : "Not a regular file but "},
      {"m.mod", "/proc/self/environ", "Not a regular file but a kernel pseudo-file of /proc: '/proc/self/environ'"},
  };
  for (const Case& c : cases) {
    if (c.refusal.empty()) continue;
    SCOPED_TRACE(c.model);
    // Each input goes through both tools, since solving and exporting must refuse it alike.
    for (const std::function<void()>& call :
         {std::function<void()>([&] { solve_from_files(c.model, c.data); }),
          std::function<void()>([&] { export_py_from_files(c.model, c.data); })}) {
      std::string said = error_text<host::OSError>(call);
      // Comparing only as many characters as the refusal has lets the /dev/stdin case leave the
      // kind of file open.
      EXPECT_EQ(said.substr(0, c.refusal.size()), c.refusal);
    }
  }
}

TEST_F(CompileTools, TheSolverNameReachesTheFrontEndNormalised) {
  EXPECT_EQ(export_py_from_strings(kModel, kData, "\tSciPy\n"), export_py_from_strings(kModel, kData));
  // The message says 'cplex' and not ' CPLEX ', which shows that the name is trimmed and
  // lower-cased before the front end judges it.
  EXPECT_EQ(error_text<host::ValueError>([] { export_py_from_strings(kModel, kData, " CPLEX "); }),
            "Unknown solver 'cplex': expected 'highs' (or 'scipy') or 'gurobi'");
  // A model fault is the front end's own error, unchanged.
  EXPECT_THROW(export_py_from_strings("dvar float+ x;\nmaximize y;\n", std::nullopt), SemanticError);
}

TEST_F(CompileTools, SolvingFromTextsLeavesNoTemporaryFiles) {
  host::Value result = solve_from_strings(kModel, kData, "HIGHS");
  EXPECT_EQ(result.at("status"), host::Value("OPTIMAL"));
  EXPECT_EQ(result.at("objective_value"), host::Value(4.0));
  EXPECT_TRUE(temporary_area_empty());

  // An empty data text is a data file without data, so the model misses its bound.
  EXPECT_THROW(solve_from_strings(kModel, "", "highs"), SemanticError);
  // The solve just above ended in an exception, so this checks the clean-up on the failing path,
  // as the earlier check did on the successful one.
  EXPECT_TRUE(temporary_area_empty());
}

// A fault of the data names the data file the agent gave, or the data text it sent.
TEST_F(CompileTools, DataFaultsNameTheDataFileOrTheDataText) {
  put_bytes("m.mod", kModel);
  put_bytes("d.dat", "\nbound = 2.5;\n");
  const std::string in_file = "Semantic Error (Line 1; data file d.dat, line 2): Type mismatch in data for 'bound'";
  const std::string in_text = "Semantic Error (Line 1; data text, line 2): Type mismatch in data for 'bound'";
  const std::vector<std::pair<std::function<void()>, std::string>> calls = {
      {[] { export_py_from_files("m.mod", "d.dat"); }, in_file},
      {[] { solve_from_files("m.mod", "d.dat"); }, in_file},
      {[] { export_py_from_strings(kModel, "\nbound = 2.5;\n"); }, in_text},
      {[] { solve_from_strings(kModel, "\nbound = 2.5;\n"); }, in_text},
  };
  for (const auto& call : calls) {
    std::string said = error_text<SemanticError>(call.first);
    // Only the start is compared: the place and the kind of fault matter here, not the details
    // that may follow.
    EXPECT_EQ(said.substr(0, call.second.size()), call.second);
  }
}

TEST_F(CompileTools, SolvingFromFilesTakesAnEmptyDataPathForNone) {
  put_bytes("fixed.mod", kModelWithoutData);
  // An empty path taken literally would be a missing file; here the model solves to its own limit
  // of 3.
  EXPECT_EQ(solve_from_files("fixed.mod", "").at("objective_value"), host::Value(3.0));
  EXPECT_THROW(solve_from_files("./none//missing.mod", std::nullopt), host::FileNotFoundError);
}

TEST(GrammarDocument, IsTheFileBesideTheProgramOrInTheSources) {
  // ZOLMO_SOURCE_DIR has to be a string literal, as it is joined to the rest of the path at
  // compile time.
  EXPECT_EQ(read_zolmo_grammar(), host::read_text(ZOLMO_SOURCE_DIR "/grammars/Zolmo grammar.md"));
}

}  // namespace
}  // namespace zolmo::_compile_tools
