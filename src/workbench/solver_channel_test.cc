#include "workbench/solver_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "child_processes/child_process.h"
#include "host/errors.h"
#include "host/files.h"
#include "host/literal.h"
#include "host/text.h"

namespace zolmo::workbench {
namespace {

using host::Value;

TEST(SolverMessage, CrossesWithKindsOrderAndNumbersIntact) {
  const double inf = std::numeric_limits<double>::infinity();
  const Value cases[] = {
      Value::dict({{"status", "OPTIMAL"},
                   {"objective_value", 42.0},
                   {"solution", Value::dict({{"y", 3}, {"x", 1e-06}})},
                   {"stats", Value::dict({{"nit", 2}, {"time", 0.5}})},
                   {"message", Value()}}),
      Value::dict({{Value::tuple({"a", 1}), Value::tuple({2.5})}, {"ü 😀 \"q\" 'q'\n", Value::list({true, false})}}),
      Value::dict({{"bounds", Value::list({inf, -inf})}}),
      Value::dict(),
  };
  for (const Value& record : cases) {
    std::string bytes = encode_solver_message({"success", record});
    SolverMessageReader reader;
    // Piece by piece, the message is there only with its last byte.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
      reader.add(bytes.substr(i, 1));
      ASSERT_FALSE(reader.message()) << i;
    }
    reader.add(bytes.substr(bytes.size() - 1));
    std::optional<SolverMessage> message = reader.message();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->kind, "success");
    EXPECT_EQ(host::repr(message->payload), host::repr(record));
  }
  // Other kinds carry text as it stands.
  SolverMessageReader reader;
  reader.add(encode_solver_message({"error", "line 1\n\nTraceback ...\nValueError: é\n"}));
  EXPECT_EQ(reader.message()->payload.as_str(), "line 1\n\nTraceback ...\nValueError: é\n");
}

TEST(SolverMessage, MalformedBytesAreAValueError) {
  for (const char* bytes : {"success\n{}", " 2\n{}", "success 2x\n{}", "success 3\n{]}", "success 6\nnot_ok"}) {
    SolverMessageReader reader;
    reader.add(bytes);
    EXPECT_THROW(reader.message(), host::ValueError) << bytes;
  }
}

// The one message `_solve_wrapper` writes for `request`.
SolverMessage wrapper_message(const SolveRequest& request) {
  int channel[2];
  EXPECT_EQ(::pipe2(channel, O_CLOEXEC), 0);
  _solve_wrapper(request, channel[1]);
  ::close(channel[1]);
  SolverMessageReader reader;
  char buffer[4096];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) reader.add(std::string(buffer, n));
  ::close(channel[0]);
  std::optional<SolverMessage> message = reader.message();
  EXPECT_TRUE(message.has_value());
  return message.value_or(SolverMessage{"none", ""});
}

// What the child says of a fault of the data: the data file by its path, or, for text the
// editor holds without a file of its own, the data text; the message alone, with no
// traceback, as for any fault of the model.
TEST(SolveWrapper, DataFaultsNameTheDataAsTheWindowNamesIt) {
  host::TemporaryDirectory folder;
  const std::string model = folder.path() + "/m.mod";
  const std::string data = folder.path() + "/d.dat";
  std::ofstream(model) << "int n = ...;\ndvar float+ x;\nminimize n * x;\n";
  std::ofstream(data) << "// data\nn = 2.5;\n";
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "Semantic Error (Line 1; data file " + data + ", line 2): Type mismatch in data for 'n'"},
      {std::string(), "Semantic Error (Line 1; data text, line 2): Type mismatch in data for 'n'"},
  };
  for (const auto& c : cases) {
    const SolverMessage message = wrapper_message({model, data, "scipy", c.first});
    EXPECT_EQ(message.kind, "error");
    const std::string text = host::str(message.payload);
    EXPECT_EQ(text.substr(0, c.second.size()), c.second);
    EXPECT_EQ(text.find("Traceback"), std::string::npos);
  }
}

// A failure that is no fault of the model says where it arose.
TEST(SolveWrapper, OtherFailuresSayWhereTheyArose) {
  host::TemporaryDirectory folder;
  const std::string model = folder.path() + "/gone.mod";
  const SolverMessage message = wrapper_message({model, folder.path() + "/gone.dat", "scipy", std::nullopt});
  EXPECT_EQ(message.kind, "error");
  const std::string text = host::str(message.payload);
  EXPECT_NE(text.find("\n\nTraceback (most recent call last):\n  solving '" + model + "'"), std::string::npos) << text;
  EXPECT_NE(text.find("\nFileNotFoundError: "), std::string::npos) << text;
}

// The request crosses whole: paths with spaces and line breaks, a data name or none, an
// empty one too (text the editor holds); bytes that are none are no request.
TEST(SolveRequest, CrossesWholeAndNothingElseIsARequest) {
  const SolveRequest requests[] = {
      {"/w/model file.mod", "/w/data\nfile.dat", "scipy", std::nullopt},
      {"m.mod", "d.dat", "gurobi", std::string("d.dat")},
      {"m.mod", "", "scipy", std::string()},
  };
  for (const SolveRequest& request : requests) {
    EXPECT_EQ(decode_solve_request(encode_solve_request(request)), request) << request.model_path;
  }
  for (std::string_view bytes : {std::string_view(), std::string_view("m.mod\0d.dat", 11),
                                 std::string_view("m\0d\0s\0n\0x", 9)}) {
    EXPECT_FALSE(decode_solve_request(bytes)) << bytes.size();
  }
}

// A stand-in for the child program: a shell script that reads its request on standard input.
class FakeChild : public ::testing::Test {
 protected:
  // A command that lasts until it is stopped or the process that started it ends, so that
  // a test that dies leaves none behind.
  static constexpr const char* kLasting = "setpriv --pdeathsig KILL sleep 300";

  std::string program(const std::string& body) {
    std::string path = folder.path() + "/child" + std::to_string(++count) + ".sh";
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::string read(const std::string& name) {
    std::ifstream in(folder.path() + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Waits until the script has written the file `name`; a child that ended without
  // writing it fails the test instead of leaving it waiting.
  std::string await(const std::string& name, const SolverChild& child) {
    while (read(name).empty()) {
      if (!child.process->is_alive()) {
        std::string text = read(name);
        if (text.empty()) ADD_FAILURE() << "the child ended before writing " << name;
        return text;
      }
      ::usleep(1000);
    }
    return read(name);
  }
  // Waits until the process of the pid in the file `name` no longer runs: false when it
  // still does after a minute, a bound only a leak reaches.
  bool ends(const std::string& name) {
    pid_t pid = std::stoi(read(name));
    for (int spins = 0; running(pid) && spins < 60000; ++spins) ::usleep(1000);
    return !running(pid);
  }
  // Running: present and neither a zombie nor dead.
  static bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    char state = line.at(line.rfind(')') + 2);
    return state != 'Z' && state != 'X';
  }

  host::TemporaryDirectory folder;
  int count = 0;
};

TEST_F(FakeChild, AMessageWrittenBeforeTheChildEndsIsStillRead) {
  std::string message = encode_solver_message({"success", Value::dict({{"argv", "x"}})});
  std::string script = program("tr '\\000' '|' > " + folder.path() + "/args\ncat " + folder.path() + "/message\n");
  std::ofstream(folder.path() + "/message") << message;
  SolverChild child = start_solver_child(script, SolveRequest{"model file.mod", "data.dat", "scipy", std::nullopt});
  child.process->join(60);
  ASSERT_FALSE(child.process->is_alive());
  std::optional<SolverMessage> received = child.queue->get_nowait();
  ASSERT_TRUE(received);
  EXPECT_EQ(host::repr(received->payload), "{'argv': 'x'}");
  EXPECT_FALSE(child.queue->get_nowait());  // one message, once
  EXPECT_EQ(read("args"), "model file.mod|data.dat|scipy");
  EXPECT_FALSE(child.request->send({"m", "d", "scipy", std::nullopt}));  // one request, once
}

// A large record is read on a thread of its own: the channel says it is busy until the
// record is whole, then delivers it once, intact.
TEST_F(FakeChild, ALargeMessageArrivesWhole) {
  Value solution = Value::dict();
  for (int i = 0; i < 20000; ++i) solution.as_dict().set("x_" + std::to_string(i), i * 0.5);
  Value record = Value::dict({{"status", "OPTIMAL"}, {"solution", solution}});
  std::string message = encode_solver_message({"success", record});
  ASSERT_GT(message.size(), 128u * 1024);
  std::ofstream(folder.path() + "/message") << message;
  SolverChild child = start_solver_child(program("cat " + folder.path() + "/message\n"));
  std::optional<SolverMessage> received;
  bool was_busy = false;
  for (int polls = 0; !received && polls < 600000; ++polls) {
    received = child.queue->get_nowait();
    was_busy = was_busy || child.queue->busy();
    if (!received) ::usleep(100);
  }
  ASSERT_TRUE(received);
  EXPECT_TRUE(was_busy);
  EXPECT_FALSE(child.queue->busy());
  EXPECT_EQ(host::repr(received->payload), host::repr(record));
  EXPECT_FALSE(child.queue->get_nowait());
}

// A child that has ended can take no request, and the window is told so (not killed by
// SIGPIPE).
TEST_F(FakeChild, ARequestToAnEndedChildIsNotTaken) {
  SolverChild child = start_solver_child(program("exit 0\n"));
  child.process->join(60);
  ASSERT_FALSE(child.process->is_alive());
  EXPECT_FALSE(child.request->send({"m", "d", "scipy", std::nullopt}));
}

TEST_F(FakeChild, AnIncompleteMessageFromAnEndedChildIsNoMessage) {
  SolverChild child = start_solver_child(program("printf 'success 100\\n{'\n"));
  child.process->join(60);
  ASSERT_FALSE(child.process->is_alive());
  EXPECT_FALSE(child.queue->get_nowait());
  child.queue->close();
  EXPECT_FALSE(child.queue->get_nowait());
}

// The stop reaches every process of the child's group, also one the child started.
TEST_F(FakeChild, TerminateEndsTheWholeProcessGroup) {
  std::string script = program(std::string(kLasting) + " &\necho $! > " + folder.path() + "/grandchild\nexec " +
                               kLasting + "\n");
  SolverChild child = start_solver_child(script);
  ASSERT_TRUE(running(std::stoi(await("grandchild", child))));
  child.process->terminate();
  child.process->join(60);
  EXPECT_FALSE(child.process->is_alive());
  child = SolverChild{};
  EXPECT_TRUE(ends("grandchild"));
}

// A window that goes away mid-solve lets go of its child: the child and its group end.
TEST_F(FakeChild, LettingGoOfARunningChildEndsItsGroup) {
  std::string script = program(std::string(kLasting) + " &\necho $! > " + folder.path() + "/grandchild\necho $$ > " +
                               folder.path() + "/child\nexec " + kLasting + "\n");
  SolverChild child = start_solver_child(script);
  await("grandchild", child);
  await("child", child);
  child = SolverChild{};
  EXPECT_TRUE(ends("child"));
  EXPECT_TRUE(ends("grandchild"));
}

TEST_F(FakeChild, KillEndsAChildThatIgnoresThePoliteRequest) {
  std::string script = program("trap '' TERM\necho ready > " + folder.path() + "/ready\nexec " + kLasting + "\n");
  SolverChild child = start_solver_child(script);
  await("ready", child);
  child.process->terminate();
  child.process->join(0.2);
  EXPECT_TRUE(child.process->is_alive());
  child.process->kill();
  child.process->join(60);
  EXPECT_FALSE(child.process->is_alive());
}

// The child solves and needs no provider's key; the rest of the environment is its own.
TEST_F(FakeChild, TheChildStartsWithoutTheProvidersKeys) {
  ::setenv("OPENAI_API_KEY", "sk-test-solver-child", 1);
  ::setenv("GEMINI_API_KEY", "gm-test-solver-child", 1);
  ::setenv("ZOLMO_TEST_SETTING", "kept", 1);
  SolverChild child = start_solver_child(program("env > " + folder.path() + "/env.tmp\nmv " + folder.path() +
                                                 "/env.tmp " + folder.path() + "/env\n"));
  const std::string environment = await("env", child);
  ::unsetenv("OPENAI_API_KEY");
  ::unsetenv("GEMINI_API_KEY");
  ::unsetenv("ZOLMO_TEST_SETTING");
  EXPECT_EQ(environment.find("_API_KEY="), std::string::npos) << environment;
  EXPECT_NE(environment.find("ZOLMO_TEST_SETTING=kept"), std::string::npos) << environment;
}

TEST_F(FakeChild, AProgramThatCannotStartIsAnOSError) {
  try {
    start_solver_child(folder.path() + "/missing");
    FAIL() << "started";
  } catch (const host::FileNotFoundError& error) {
    EXPECT_EQ(error.text(), "[Errno 2] No such file or directory: '" + folder.path() + "/missing'");
  }
}

// The interpreter is asked as solves run it; one that cannot run, or answers with an
// error, has no module.
TEST_F(FakeChild, AModuleIsInstalledWhereTheInterpreterFindsIt) {
  const std::pair<std::string, bool> cases[] = {
      {ZOLMO_PYTHON, true},
      {program("exit 1\n"), false},
      {program("[ \"$1\" = -I ] && [ \"$4\" = json ]\n"), true},
      {folder.path() + "/missing", false},
  };
  for (const auto& [python, installed] : cases) {
    EXPECT_EQ(python_module_installed(python, "json"), installed) << python;
  }
  EXPECT_FALSE(python_module_installed(ZOLMO_PYTHON, "no_module_of_this_name"));
}

}  // namespace
}  // namespace zolmo::workbench
