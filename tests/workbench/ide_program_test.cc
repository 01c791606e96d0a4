// `zolmo ide` as the user starts it: a separate process on the virtual display, closed the
// way a window manager closes it, killed during a solve; and without any display at all.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "window_fixture.h"

namespace zolmo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class IdeProgram : public WindowTest {};

TEST_F(IdeProgram, OpensItsWindowAndClosesOnTheWindowManagersRequest) {
  write_settings(R"({"font-size": 14, "genai-selection": "ollama|llama3"})");
  TestChild ide({ZOLMO_PROGRAM, "ide"}, {.stdout_path = folder / "out.txt", .stderr_path = folder / "err.txt"});
  std::string window_id = display().find_window("Telvra");
  display().request_close(window_id);
  std::optional<int> status = ide.wait_for(std::chrono::minutes(2));
  ASSERT_TRUE(status) << "zolmo ide did not end after the close request";
  EXPECT_EQ(*status, 0) << contents(folder / "err.txt");
  EXPECT_EQ(contents(folder / "err.txt"), "");
  EXPECT_EQ(read_settings(), R"({
    "theme": "flatly",
    "font-size": 14,
    "verbose-llm-logs": false,
    "genai-selection": "ollama|llama3",
    "genai-method": "zolmo_generative"
})");
}

// A window killed outright (no close, no stop) takes its solve along: the solve's child,
// the child started ahead for the next solve, and the Pythons they started end with it;
// the next start marks the solve's session ended.
TEST_F(IdeProgram, KilledDuringASolveLeavesNoProcessBehind) {
  auto [model, data] = long_solve();
  std::ofstream(folder / "long.mod") << model;
  std::ofstream(folder / "long.dat") << data;
  std::ofstream(folder / "work" / ".zolmo_session")
      << R"({"model_file": ")" << (folder / "long.mod").string() << R"(", "data_file": ")"
      << (folder / "long.dat").string() << R"("})";
  TestChild ide({ZOLMO_PROGRAM, "ide"}, {.stdout_path = folder / "out.txt", .stderr_path = folder / "err.txt"});
  std::string window_id = display().find_window("Telvra");
  ASSERT_EQ(run_program({"xdotool", "windowfocus", "--sync", window_id}), 0);
  ASSERT_EQ(run_program({"xdotool", "key", "--clearmodifiers", "ctrl+r"}), 0);

  std::vector<Process> ides = children_of(::getpid());
  std::erase_if(ides, [](const Process& process) { return process.name != "zolmo"; });
  ASSERT_EQ(ides.size(), 1u);
  // The solve's child and the next one, each with its Python.
  std::vector<Process> processes;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (processes.size() < 4 && std::chrono::steady_clock::now() < deadline) {
    processes.clear();
    for (const Process& child : solve_children(ides[0].pid)) {
      std::vector<Process> python = children_of(child.pid);
      if (python.size() != 1) continue;
      processes.push_back(child);
      processes.push_back(python[0]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(processes.size(), 4u) << "the solve's child or the next one never started its Python\n"
                                  << contents(folder / "err.txt");

  ::kill(ides[0].pid, SIGKILL);
  EXPECT_EQ(ide.wait_for(std::chrono::minutes(2)), 128 + SIGKILL);
  for (const Process& process : processes) {
    while (running(process.pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(running(process.pid)) << process.name << " " << process.pid << " still runs";
  }
  // Whatever the outcome, nothing of the test outlives it.
  for (const Process& process : processes) {
    if (running(process.pid)) ::kill(-process.pid, SIGKILL);
  }

  // The next start ends the killed solve's session with a note, once: it no longer reads
  // as solving, and starting yet again adds nothing.
  const std::string ended = "Solve: Solving model...\n\nThe workbench ended before this operation finished.\n";
  for (int start = 0; start < 2; ++start) {
    workbench::VIVARA& w = open_window();
    ASSERT_FALSE(w._output_session_ids.empty());
    EXPECT_EQ(w._output_sessions[w._output_session_ids.front()], ended);
    EXPECT_EQ(call({w.output_text.text, "get", "1.0", "end-1c"}), ended);
    close_window();
  }
}

// `zolmo ide`, and `zolmo` with no subcommand, which opens the workbench too.
TEST_F(IdeProgram, WithoutADisplaySaysSoInOneLine) {
  std::string display_name = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::unsetenv("DISPLAY");
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{ZOLMO_PROGRAM, "ide"}, std::vector<std::string>{ZOLMO_PROGRAM}}) {
    TestChild ide(argv, {.stdout_path = folder / "out.txt", .stderr_path = folder / "err.txt"});
    std::optional<int> status = ide.wait_for(std::chrono::minutes(2));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(contents(folder / "out.txt"), "");
    EXPECT_EQ(contents(folder / "err.txt"),
              "TclError: cannot open a window: no display name and no $DISPLAY environment variable\n");
  }
  ::setenv("DISPLAY", display_name.c_str(), 1);
  EXPECT_FALSE(read_settings());
}

// On a machine that can start no thread (its process limit reached), the window's event
// loop cannot start the thread that watches its connections: one line says so, with the
// status of a failed start, and no abort.
TEST_F(IdeProgram, WhereNoThreadCanStartItEndsWithOneLine) {
  TestChild ide({ZOLMO_PROGRAM, "ide"},
                {.stdout_path = folder / "out.txt", .stderr_path = folder / "err.txt", .refuse_starts = true});
  std::optional<int> status = ide.wait_for(std::chrono::minutes(2));
  ASSERT_TRUE(status) << "zolmo ide did not end";
  EXPECT_EQ(*status, 1) << contents(folder / "err.txt");
  EXPECT_EQ(contents(folder / "out.txt"), "");
  EXPECT_THAT(contents(folder / "err.txt"), MatchesRegex("TclError: [^\n]*thread[^\n]*\n"));
}

}  // namespace
}  // namespace zolmo::testing
