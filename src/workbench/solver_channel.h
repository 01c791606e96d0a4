// A workbench solve in a child process: the process handle, the request the window hands
// it, the one-way channel on which the child sends its single message, and the child's own
// side (`_solve_wrapper`). The child is a program of ours started with posix_spawn (never a
// fork of the window's process) in a process group of its own. It is started before its
// solve is known, so that its Python starts and imports NumPy and SciPy while it waits; the
// request then crosses its standard input, and its message crosses a pipe as a
// length-framed text, so the window reads it piece by piece without ever waiting.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runner/script_runner.h"
#include "host/value.h"

namespace zolmo::workbench {

// The child process of a solve, as the window asks after it and ends it.
class SolverProcess {
 public:
  virtual ~SolverProcess() = default;
  virtual bool is_alive() = 0;
  // The polite stop request, to the child's whole process group; nothing once it has ended.
  virtual void terminate() = 0;
  // The forced end, to the whole process group; nothing once it has ended.
  virtual void kill() = 0;
  // Returns when the child has ended or `seconds` have passed, whichever comes first.
  virtual void join(double seconds) = 0;
};

// The child's one message: ("success", results record) or ("error", text).
struct SolverMessage {
  std::string kind;
  host::Value payload;
};

// The window's end of the channel. Nothing is ever sent from the window's side, so
// releasing it never waits.
class SolverQueue {
 public:
  virtual ~SolverQueue() = default;
  // The message once all of it has arrived and been read, and only once; none while it is
  // incomplete. Never waits. ValueError for bytes that are no message.
  virtual std::optional<SolverMessage> get_nowait() = 0;
  // Whether the message has arrived whole and is still being read: a large results record
  // is read on a thread of its own, so that the window goes on answering meanwhile.
  virtual bool busy() = 0;
  // Releases the channel; never fails.
  virtual void close() = 0;
};

// The one solve a child runs. `data_name` is how the child's messages name the data (empty:
// text the editor holds, saved to a working copy only to be solved); without it they name
// the data path.
struct SolveRequest {
  std::string model_path;
  std::string data_path;
  std::string solver;
  std::optional<std::string> data_name;
  friend bool operator==(const SolveRequest&, const SolveRequest&) = default;
};

// The request as it crosses the child's standard input: its fields separated by NUL bytes
// (no path holds one), the data name last when there is one.
std::string encode_solve_request(const SolveRequest& request);
// The request from all the bytes the window sent; none for bytes that are no request, and
// for no bytes at all: the window let go of the child unused.
std::optional<SolveRequest> decode_solve_request(std::string_view bytes);

// The window's end of the child's standard input, on which the request goes once.
class SolveRequestSender {
 public:
  explicit SolveRequestSender(int fd) : fd_(fd) {}
  ~SolveRequestSender();
  SolveRequestSender(const SolveRequestSender&) = delete;
  SolveRequestSender& operator=(const SolveRequestSender&) = delete;
  // Sends the request and closes the channel; false when the child can no longer take it
  // (it has ended) or a request was sent already.
  bool send(const SolveRequest& request);

 private:
  int fd_;
};

// A started child: its process, the channel of its message and that of its request.
struct SolverChild {
  std::shared_ptr<SolverProcess> process;
  std::shared_ptr<SolverQueue> queue;
  std::shared_ptr<SolveRequestSender> request;
};

// The child program built beside the workbench's programs.
std::string default_solver_child_program();

// Starts `program`, which waits on its standard input for its request, with default signal
// handling and a process group of its own; its standard output is the channel. OSError
// when the channels or the process cannot be made.
SolverChild start_solver_child(const std::string& program);
// Starts `program` and hands it `request` at once.
SolverChild start_solver_child(const std::string& program, const SolveRequest& request);

// The child's whole work: solves the two files with the front end, in `run` when the child
// started one ahead, and writes the one message to `fd`: the results record, or the error's
// text, a blank line and where it arose; for a solver whose Python module is not installed,
// one line saying what to install or choose. A failure to write ends the child without a
// message.
void _solve_wrapper(const SolveRequest& request, int fd, std::unique_ptr<runner::ScriptRun> run = nullptr);

// Whether `python` (run isolated, as solves run it) can find the module `module`; false
// also when the interpreter cannot be run or does not answer within a minute.
bool python_module_installed(const std::string& python, const std::string& module);

// The message as it crosses the pipe: "<kind> <payload bytes>\n" and the payload, the
// results record in the host's literal notation, any other kind's payload as plain text.
std::string encode_solver_message(const SolverMessage& message);

// Collects the bytes of one message as they arrive.
class SolverMessageReader {
 public:
  void add(std::string_view bytes) { buffer_.append(bytes); }
  // The message once its last byte has arrived; ValueError for a malformed one.
  std::optional<SolverMessage> message() const;
  // Whether the message's last byte has arrived, without reading the message; ValueError
  // for a malformed header.
  bool complete() const { return framed().has_value(); }
  // The bytes held so far.
  std::size_t size() const noexcept { return buffer_.size(); }

 private:
  // The message's kind and payload bytes, once all of them are held.
  struct Framed {
    std::string_view kind;
    std::string_view payload;
  };
  std::optional<Framed> framed() const;

  std::string buffer_;
};

}  // namespace zolmo::workbench
