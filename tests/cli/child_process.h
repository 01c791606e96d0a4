// Runs a program as a child process (no shell) and collects what it writes and its exit
// status, for end-to-end tests of the programs the build makes.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zolmo::testing {

struct ChildResult {
  int status = -1;  // exit status; 128 + signal number when a signal ended the child
  std::string out;
  std::string err;
};

struct ChildOptions {
  std::map<std::string, std::string> env;  // set on top of the test's own environment
  bool close_stdout_early = false;         // the reader of standard output is gone at once
  std::string cwd = {};                    // working folder of the child; empty: the test's own
};

// Runs `argv[0]` with `argv`, standard input empty.
ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

}  // namespace zolmo::testing
