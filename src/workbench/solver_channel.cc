#include "workbench/solver_channel.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "frontend/compiler.h"
#include "genai/key_redaction.h"
#include "host/errors.h"
#include "host/files.h"
#include "host/literal.h"
#include "host/text.h"
#include "runner/child_failure.h"
#include "support/fault_report.h"
#include "workbench/error_text.h"

extern char** environ;

namespace zolmo::workbench {

namespace {

namespace fs = std::filesystem;

constexpr const char* kChildProgramName = "zolmo-solve-child";

// The host's literal notation, except that infinities are written 1e999 and -1e999 (which
// read back as infinities) and NaN as None, as the front end's script runner brings them.
void append_literal(std::string& out, const host::Value& value) {
  if (value.is_float() && !std::isfinite(value.as_float())) {
    double number = value.as_float();
    out += std::isnan(number) ? "None" : number > 0 ? "1e999" : "-1e999";
  } else if (value.is_dict()) {
    out += '{';
    bool first = true;
    for (const host::Dict::Entry& entry : value.as_dict()) {
      if (!first) out += ", ";
      first = false;
      append_literal(out, entry.key);
      out += ": ";
      append_literal(out, entry.value);
    }
    out += '}';
  } else if (value.is_sequence()) {
    const host::Items& items = value.items();
    out += value.is_list() ? '[' : '(';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ", ";
      append_literal(out, items[i]);
    }
    if (value.is_tuple() && items.size() == 1) out += ',';
    out += value.is_list() ? ']' : ')';
  } else {
    host::append_repr(out, value);
  }
}

// Whether the child has ended; it stays a zombie (WNOWAIT) until it is reaped.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

bool ends_within(pid_t pid, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!has_ended(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The solve's child, by its process id, which stays reserved for it (and for its process
// group) until it is reaped here: a signal to the group can never reach a stranger.
class ChildProcess : public SolverProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}

  // The child's group goes with the handle: a child that still runs (its window went
  // away mid-solve) gets the polite request, which lets it end the Python it started, and
  // the forced end a second later; either way a thread of its own reaps it. Without a
  // thread (none can be started) the window waits for that second itself.
  ~ChildProcess() override {
    if (is_alive()) ::kill(-pid_, SIGTERM);
    try {
      std::thread(end_and_reap, pid_).detach();
    } catch (const std::system_error&) {
      end_and_reap(pid_);
    }
  }

  bool is_alive() override {
    ended_ = ended_ || has_ended(pid_);
    return !ended_;
  }

  void terminate() override {
    if (is_alive()) ::kill(-pid_, SIGTERM);
  }

  void kill() override {
    if (is_alive()) ::kill(-pid_, SIGKILL);
  }

  void join(double seconds) override { ended_ = ended_ || ends_within(pid_, seconds); }

 private:
  static void end_and_reap(pid_t pid) {
    ends_within(pid, 1.0);
    // Until it is reaped the child's id is reserved, so the group is still its own.
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }

  pid_t pid_;
  bool ended_ = false;
};

// The read end of the child's pipe, never blocking. A message of more than kReadAtOnce
// bytes is read on a thread of its own (the host's literal reader takes about a tenth of a
// second per megabyte); a smaller one at once, which costs less than a poll's wait.
class PipeQueue : public SolverQueue {
 public:
  static constexpr std::size_t kReadAtOnce = 64 * 1024;

  explicit PipeQueue(int fd) : fd_(fd) {}
  // A message still being read is waited for: its thread reads what this object holds.
  ~PipeQueue() override { close(); }

  std::optional<SolverMessage> get_nowait() override {
    if (delivered_) return std::nullopt;
    if (!reading_.valid()) {
      drain();
      if (reader_.size() <= kReadAtOnce || !complete()) return deliver(reader_.message());
      start_reading();
    }
    if (reading_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
    return deliver(reading_.get());
  }

  bool busy() override { return reading_.valid(); }

  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  void drain() {
    char buffer[65536];
    while (fd_ >= 0) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        reader_.add(std::string_view(buffer, static_cast<std::size_t>(n)));
      } else if (n == 0) {
        close();  // the child has closed its end: nothing more can come
      } else if (errno != EINTR) {
        return;  // EAGAIN: all there is for now
      }
    }
  }

  // Whether the message's last byte has arrived; a malformed header counts as complete, so
  // that reading it reports the fault.
  bool complete() const {
    try {
      return reader_.complete();
    } catch (const host::ValueError&) {
      return true;
    }
  }

  // The reader's bytes go to the thread, which owns them and the record it makes until the
  // window takes the record. Without a thread the message is read here.
  void start_reading() {
    try {
      reading_ = std::async(std::launch::async, [reader = std::move(reader_)] { return reader.message(); });
    } catch (const std::system_error&) {
      std::promise<std::optional<SolverMessage>> now;
      now.set_value(reader_.message());
      reading_ = now.get_future();
    }
  }

  std::optional<SolverMessage> deliver(std::optional<SolverMessage> message) {
    if (message) delivered_ = true;
    return message;
  }

  int fd_;
  bool delivered_ = false;
  SolverMessageReader reader_;
  std::future<std::optional<SolverMessage>> reading_;
};

// posix_spawn's attribute and file-action objects, released whatever happens.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::string default_solver_child_program() {
  std::error_code failed;
  fs::path program = fs::read_symlink("/proc/self/exe", failed);
  if (failed) return kChildProgramName;  // found on the search path instead
  return (program.parent_path() / kChildProgramName).string();
}

SolverChild start_solver_child(const std::string& program) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) host::raise_os_error(errno, "pipe");
  int read_end = fds[0];
  int write_end = fds[1];
  ::fcntl(read_end, F_SETFL, O_NONBLOCK);
  // A socket rather than a pipe, so that sending to a child that has ended fails instead of
  // raising SIGPIPE in the window.
  int request[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, request) != 0) {
    int failure = errno;
    ::close(read_end);
    ::close(write_end);
    host::raise_os_error(failure, "socketpair");
  }

  SpawnSetup setup;
  sigset_t all_signals;
  sigset_t no_signals;
  sigfillset(&all_signals);
  sigdelset(&all_signals, SIGKILL);
  sigdelset(&all_signals, SIGSTOP);
  sigemptyset(&no_signals);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setsigdefault(&setup.attr, &all_signals);
  posix_spawnattr_setsigmask(&setup.attr, &no_signals);
  posix_spawn_file_actions_adddup2(&setup.actions, request[1], 0);
  posix_spawn_file_actions_adddup2(&setup.actions, write_end, 1);

  std::string program_arg = program;
  char* argv[] = {program_arg.data(), nullptr};
  // A solve needs no provider's key: the child is started without them, so that nothing it
  // runs can show or send them.
  std::vector<char*> environment;
  for (char** entry = environ; *entry; ++entry) {
    if (!genai::sets_key_variable(*entry)) environment.push_back(*entry);
  }
  environment.push_back(nullptr);
  pid_t pid = -1;
  int failure = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv, environment.data());
  ::close(write_end);
  ::close(request[1]);
  if (failure != 0) {
    ::close(read_end);
    ::close(request[0]);
    host::raise_os_error(failure, program);
  }
  return SolverChild{std::make_shared<ChildProcess>(pid), std::make_shared<PipeQueue>(read_end),
                     std::make_shared<SolveRequestSender>(request[0])};
}

SolverChild start_solver_child(const std::string& program, const SolveRequest& request) {
  SolverChild child = start_solver_child(program);
  // A child that cannot take it has ended; the window then finds it ended without a message.
  child.request->send(request);
  return child;
}

SolveRequestSender::~SolveRequestSender() {
  if (fd_ >= 0) ::close(fd_);
}

bool SolveRequestSender::send(const SolveRequest& request) {
  if (fd_ < 0) return false;
  return host::send_whole_and_close(std::exchange(fd_, -1), encode_solve_request(request));
}

std::string encode_solve_request(const SolveRequest& request) {
  std::string bytes = request.model_path + '\0' + request.data_path + '\0' + request.solver;
  if (request.data_name) bytes += '\0' + *request.data_name;
  return bytes;
}

std::optional<SolveRequest> decode_solve_request(std::string_view bytes) {
  std::vector<std::string> fields;
  for (std::size_t start = 0;;) {
    std::size_t end = bytes.find('\0', start);
    fields.emplace_back(bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (fields.size() != 3 && fields.size() != 4) return std::nullopt;
  SolveRequest request{fields[0], fields[1], fields[2], std::nullopt};
  if (fields.size() == 4) request.data_name = fields[3];
  return request;
}

namespace {

// The commercial solver's script imports its module first. Where the module is missing,
// what to install or choose is all the user needs to know, not the script's traceback.
std::optional<std::string> missing_solver_module(const std::string& solver_choice, const std::exception& error) {
  if (!runner::lacks_solver_module(solver_choice, error_message(error))) return std::nullopt;
  return "The solver Gurobi needs its Python module gurobipy, which is not installed: install it "
         "(pip install gurobipy) or choose Solve > Solver > Scipy (HiGHS).";
}

// A fault of the model or its data is the user's to mend: its message, which names the
// line and how to fix it, is all they need. Anything else also says where it arose.
std::string failure_text(const SolveRequest& request, const std::exception& error) {
  if (std::optional<std::string> missing = missing_solver_module(request.solver, error)) return *missing;
  if (dynamic_cast<const SemanticError*>(&error)) return error_message(error);
  std::string where = "solving " + host::quote(request.model_path) + " with data " + host::quote(request.data_path) +
                      " for " + host::quote(request.solver);
  return error_message(error) + "\n\n" + traceback_text(where, error);
}

}  // namespace

void _solve_wrapper(const SolveRequest& request, int fd, std::unique_ptr<runner::ScriptRun> run) {
  SolverMessage message;
  try {
    if (!run) run = std::make_unique<runner::ScriptRun>();
    frontend::CompileOptions compile_options;
    compile_options.data_file = request.data_name;
    message = SolverMessage{"success", frontend::solve(*run, request.model_path, request.data_path, request.solver,
                                                       compile_options)};
  } catch (const std::exception& error) {
    message = SolverMessage{"error", failure_text(request, error)};
  }
  // A window that has gone away takes no message (the write fails); the child then just ends.
  host::write_all(fd, encode_solver_message(message));
}

bool python_module_installed(const std::string& python, const std::string& module) {
  SpawnSetup setup;
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  std::vector<std::string> args = {
      python, "-I", "-c", "import importlib.util, sys; sys.exit(importlib.util.find_spec(sys.argv[1]) is None)", module};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, python.c_str(), &setup.actions, &setup.attr, argv.data(), environ) != 0) return false;
  bool answered = ends_within(pid, 60);
  if (!answered) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return answered && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string encode_solver_message(const SolverMessage& message) {
  std::string payload;
  if (message.kind == "success") {
    append_literal(payload, message.payload);
  } else {
    payload = host::str(message.payload);
  }
  return message.kind + " " + std::to_string(payload.size()) + "\n" + payload;
}

std::optional<SolverMessageReader::Framed> SolverMessageReader::framed() const {
  std::size_t line_end = buffer_.find('\n');
  if (line_end == std::string::npos) return std::nullopt;
  std::string_view header(buffer_.data(), line_end);
  std::size_t space = header.find(' ');
  if (space == std::string_view::npos || space == 0) throw host::ValueError("malformed solver message header");
  std::size_t length = 0;
  for (char digit : header.substr(space + 1)) {
    if (digit < '0' || digit > '9') throw host::ValueError("malformed solver message length");
    length = length * 10 + static_cast<std::size_t>(digit - '0');
  }
  if (buffer_.size() - line_end - 1 < length) return std::nullopt;
  return Framed{header.substr(0, space), std::string_view(buffer_.data() + line_end + 1, length)};
}

std::optional<SolverMessage> SolverMessageReader::message() const {
  std::optional<Framed> framed_message = framed();
  if (!framed_message) return std::nullopt;
  const auto& [kind, payload] = *framed_message;
  return SolverMessage{std::string(kind), kind == "success" ? host::literal_eval(payload) : host::Value(payload)};
}

}  // namespace zolmo::workbench
