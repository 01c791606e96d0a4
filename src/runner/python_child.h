// The Python interpreter of one run, started before its script is known, and the warm
// interpreter that long-lived hosts keep started ahead.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace zolmo::runner {

// A pipe whose ends are closed on exec, so that only the child's dup2 copies survive.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void close_read();
  void close_write();
};

// What the interpreter does once it has its script: run `script` in a fresh namespace that
// holds results_container, write that container in literal notation to `results`, and,
// when `solution` is not empty, hand the matrix script's solution back there as an array
// of float64 values by column (see literal_offload.h), leaving None in its place.
struct ScriptRequest {
  std::string script;
  std::string results;
  std::string solution;
  unsigned alarm_seconds = 0;  // the interpreter's own time limit, should no one end it
  // Long runs of blank lines between the script's statements, "FIRST:COUNT" each (the line
  // numbers of the file), separated by spaces: the interpreter parses the script without
  // them and numbers its lines as the file does.
  std::string blank_runs = {};
};

// An interpreter started isolated (-I: only the system's packages are importable, whatever
// lies in the working folder or on PYTHONPATH), without a shell, with our environment less
// the language-model providers' keys, in a process group of its own, with default signal
// handling, an empty standard input and its output on two pipes. It dies with the thread
// that started it, imports NumPy and SciPy when `import_numerics` (a failed import is left
// for the script to meet), then waits for the one script it will run. Destroying it ends
// its process group unless the run has reaped it.
class PythonChild {
 public:
  // Raises RuntimeError naming the interpreter when it cannot be started.
  static std::unique_ptr<PythonChild> start(const std::string& python, bool import_numerics);
  ~PythonChild();
  PythonChild(const PythonChild&) = delete;
  PythonChild& operator=(const PythonChild&) = delete;

  const std::string& python() const { return python_; }
  pid_t pid() const { return pid_; }
  Pipe& out() { return out_; }
  Pipe& err() { return err_; }
  // Sends the script; false when the interpreter has already ended and can run nothing.
  bool hand_over(const ScriptRequest& request);
  // True once the interpreter has ended (it is not reaped).
  bool has_ended() const;
  // The run reaped the interpreter: nothing is left to end.
  void note_reaped() { reaped_ = true; }

 private:
  explicit PythonChild(std::string python);
  std::string python_;
  pid_t pid_ = -1;
  int control_ = -1;  // our end of the socket the request crosses; -1 once sent
  Pipe out_;
  Pipe err_;
  bool reaped_ = false;
};

// For long-lived hosts (the tool servers): from the first call on,
// one interpreter of the default Python, NumPy and SciPy imported, is kept started ahead
// by a thread of its own.
// Each run takes it (see take_warm_interpreter) and a fresh one is started in the
// background for the next run; an interpreter runs one script only.
void keep_interpreter_warm();
// Whether an interpreter of `python` is kept warm.
bool interpreter_kept_warm(const std::string& python);

// The warm interpreter of `python`, or nullptr when none is kept for it or it cannot run a
// script (it failed to start or has ended): the run then starts one of its own.
std::unique_ptr<PythonChild> take_warm_interpreter(const std::string& python);

// The interpreter found when the build was configured.
std::string default_python();

}  // namespace zolmo::runner
