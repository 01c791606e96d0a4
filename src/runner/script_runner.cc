#include "runner/script_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "runner/child_failure.h"
#include "runner/literal_offload.h"
#include "runner/python_child.h"
#include "runner/run_folder.h"
#include "host/errors.h"
#include "host/files.h"
#include "host/heap.h"
#include "host/literal.h"
#include "host/text.h"

namespace zolmo::runner {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kLeftoverOutputWait = std::chrono::seconds(1);

void write_file(const fs::path& path, const std::string& text) {
  try {
    host::write_text(path.string(), text);
  } catch (const host::OSError& e) {
    throw host::RuntimeError("Cannot write the script: " + std::string(e.what()));
  }
}

// The run's own files have no size limit but memory; a large record or solution is mapped,
// not read into memory of its own.
std::shared_ptr<const host::MappedFile> map_file_if_present(const fs::path& path) {
  try {
    return std::make_shared<const host::MappedFile>(path.string(), std::numeric_limits<std::uint64_t>::max());
  } catch (const host::FileNotFoundError&) {
    return nullptr;
  }
}

// Removes the run's folder on a thread of its own, waited for when the returned handle
// goes: freeing the pages of the hundreds of megabytes of files a large model leaves there
// takes a tenth of a second, which writing its report out need not wait for. Where no
// thread can start, the folder goes at once.
std::shared_ptr<void> removal_beside(const std::shared_ptr<RunFolder>& folder) {
  try {
    return std::make_shared<std::jthread>([folder] { folder->remove(); });
  } catch (const std::system_error&) {
    folder->remove();
    return nullptr;
  }
}

// Seconds after the time limit at which the interpreter ends itself, should we no longer
// be there to end it (stopped, or killed so that no death signal was sent).
constexpr unsigned kChildAlarmGrace = 5;

unsigned alarm_seconds(double timeout_seconds) {
  const double seconds = std::ceil(std::max(timeout_seconds, 0.0)) + kChildAlarmGrace;
  return seconds >= UINT_MAX ? UINT_MAX : static_cast<unsigned>(seconds);
}

// While scripts run, an interrupt or termination request to us must not leave their
// process groups running: the groups live apart from the terminal's, so the request only
// reaches us. Each run holds a guard. The first guard takes the signals over and notes
// them; every run's watch then kills its own group and unwinds (its temporary files go),
// and the last guard to go puts back the handling it found and delivers the signal as it
// was meant. Runs on several threads thus overlap without disturbing each other's handling.
volatile sig_atomic_t caught_signal = 0;

extern "C" void note_signal(int signo) { caught_signal = signo; }

// The runs in progress and the handling the first of them found, under the runner's
// signal_handling_mutex.
struct LiveRuns {
  int count = 0;
  std::array<struct sigaction, 3> previous{};
};

class InterruptGuard {
 public:
  InterruptGuard() {
    std::lock_guard lock(signal_handling_mutex());
    if (shared_.count++ > 0) return;
    caught_signal = 0;
    struct sigaction noting {};
    noting.sa_handler = note_signal;
    sigemptyset(&noting.sa_mask);
    // A signal we were told to ignore (nohup, a background job) stays ignored.
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      sigaction(kSignals[i], nullptr, &shared_.previous[i]);
      if (shared_.previous[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &noting, nullptr);
    }
  }
  ~InterruptGuard() {
    int deliver = 0;
    {
      std::lock_guard lock(signal_handling_mutex());
      if (--shared_.count > 0) return;
      for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &shared_.previous[i], nullptr);
      deliver = caught_signal;
    }
    if (deliver != 0) raise(deliver);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  static bool interrupted() { return caught_signal != 0; }

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
  static inline LiveRuns shared_;
};

constexpr const char* kCancelled = "the run was cancelled";

// Turns a stop request, made on any thread, into a readable pipe that the watch polls, so
// that the watch wakes at once; the callback only writes a byte.
class StopWake {
 public:
  explicit StopWake(const std::stop_token& stop) : stop_(stop) {
    fcntl(pipe_.write_end, F_SETFL, O_NONBLOCK);
    callback_.emplace(stop, Wake{pipe_.write_end});
  }
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;

  bool requested() const { return stop_.stop_requested(); }
  int fd() const { return pipe_.read_end; }

 private:
  struct Wake {
    int fd;
    void operator()() const { [[maybe_unused]] ssize_t written = write(fd, "x", 1); }
  };
  std::stop_token stop_;
  Pipe pipe_;
  std::optional<std::stop_callback<Wake>> callback_;  // declared last: gone before the pipe
};

// Collects a child's output and exit status, killing its whole process group at the
// deadline or at a stop request. Once the child itself has ended, the group is killed too, so that processes
// it left behind cannot hold the pipes open; output still arriving after that (from a
// process that left the group) is read for a moment more, then given up.
class ChildWatch {
 public:
  ChildWatch(PythonChild& child, Clock::time_point deadline, const StopWake& stop)
      : child_(child), pid_(child.pid()), out_(child.out()), err_(child.err()), deadline_(deadline), stop_(stop) {}

  // True when the child ended by itself; false when the deadline killed it.
  bool run() {
    while (out_.read_end >= 0 || err_.read_end >= 0 || !exited_) {
      if (InterruptGuard::interrupted()) {
        kill_group();
        throw host::RuntimeError("The script was interrupted");
      }
      if (stop_.requested()) {
        kill_group();
        throw host::RuntimeError(kCancelled);
      }
      if (Clock::now() >= deadline_) {
        bool ended = exited_;
        kill_group();
        drain_pipes();
        return ended;
      }
      poll_pipes();
      reap_if_ended();
    }
    return true;
  }

  int status() const { return status_; }
  std::string& stdout_text() { return stdout_text_; }
  std::string& stderr_text() { return stderr_text_; }

 private:
  // Waits for output or a stop request; short slices keep the exit check and the deadline
  // responsive.
  void poll_pipes() {
    pollfd fds[3];
    nfds_t count = 0;
    for (Pipe* pipe : {&out_, &err_}) {
      if (pipe->read_end >= 0) fds[count++] = {pipe->read_end, POLLIN, 0};
    }
    const nfds_t outputs = count;
    fds[count++] = {stop_.fd(), POLLIN, 0};
    const int slice_ms = outputs == 0 && exited_ ? 0 : 50;
    if (poll(fds, count, slice_ms) <= 0) return;
    for (nfds_t i = 0; i < outputs; ++i) {
      if (fds[i].revents == 0) continue;
      bool is_out = fds[i].fd == out_.read_end;
      read_some(is_out ? out_ : err_, is_out ? stdout_text_ : stderr_text_);
    }
  }

  static void read_some(Pipe& pipe, std::string& sink) {
    char buffer[65536];
    ssize_t n = read(pipe.read_end, buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      pipe.close_read();
    }
  }

  // The group is killed before the child is reaped: until then its id cannot be reused,
  // so the signal cannot reach an unrelated process group.
  void reap_if_ended() {
    if (exited_) return;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_) {
      return;
    }
    kill(-pid_, SIGKILL);
    reap();
    deadline_ = std::min(deadline_, Clock::now() + kLeftoverOutputWait);
  }

  void reap() {
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    exited_ = true;
    child_.note_reaped();
  }

  void kill_group() {
    if (exited_) return;
    kill(-pid_, SIGKILL);
    reap();
  }

  // What the pipes hold now, without waiting for writers that may never close them.
  void drain_pipes() {
    for (Pipe* pipe : {&out_, &err_}) {
      if (pipe->read_end < 0) continue;
      fcntl(pipe->read_end, F_SETFL, O_NONBLOCK);
      std::string& sink = pipe == &out_ ? stdout_text_ : stderr_text_;
      char buffer[65536];
      ssize_t n;
      while ((n = read(pipe->read_end, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) sink.append(buffer, static_cast<std::size_t>(n));
      }
      pipe->close_read();
    }
  }

  PythonChild& child_;
  pid_t pid_;
  Pipe& out_;
  Pipe& err_;
  Clock::time_point deadline_;
  const StopWake& stop_;
  bool exited_ = false;
  int status_ = 0;
  std::string stdout_text_;
  std::string stderr_text_;
};

// A module that is missing, or that imports as something else: a folder of its name without
// the package (an empty `numpy` folder imports as an empty namespace, and SciPy then finds
// none of NumPy's names in it: "cannot import name 'show_config' from 'numpy' (unknown
// location)").
bool lacks_numerics(const std::string& error_line) {
  constexpr std::string_view kUnimportable = "ImportError: cannot import name '";
  for (const char* module : {"numpy", "scipy"}) {
    std::string missing = std::string("ModuleNotFoundError: No module named '") + module;
    if (error_line == missing + "'" || error_line.starts_with(missing + ".")) return true;
    const std::string from = std::string("' from '") + module;
    const std::size_t at = error_line.find(from);
    if (error_line.starts_with(kUnimportable) && at != std::string::npos &&
        (error_line.compare(at + from.size(), 1, "'") == 0 || error_line.compare(at + from.size(), 1, ".") == 0))
      return true;
  }
  return false;
}

std::string seconds_text(double seconds) {
  std::ostringstream text;
  text << seconds;
  return text.str();
}

// The child's own last error goes into the message, with its cause where the text names one:
// a solver that aborts for want of memory or threads otherwise shows only as a signal.
[[noreturn]] void raise_exit_failure(const std::string& python, int status, const std::string& stderr_text) {
  const ChildError error = child_error(stderr_text, address_space_limit_kib());
  if (WIFSIGNALED(status)) {
    throw host::RuntimeError("The script was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
                             strsignal(WTERMSIG(status)) + ")" + (error.text.empty() ? "" : ": " + error.described()));
  }
  if (lacks_numerics(error.text)) {
    throw host::RuntimeError("The Python interpreter '" + python + "' cannot import NumPy and SciPy (" + error.text +
                             "); install python3-numpy and python3-scipy");
  }
  if (error.text.empty()) throw host::RuntimeError("The script failed: exit status " + std::to_string(WEXITSTATUS(status)));
  throw host::RuntimeError("The script failed: " + error.described());
}

// Solutions of this many columns or more have their names put in order while the script
// runs: the record is written with its keys sorted, and a million names take a tenth of a
// second to sort, on the way out otherwise.
constexpr std::size_t kNamesOrderedAhead = 10000;

// The columns' names in the order the record's writer sorts keys in; nothing for a small
// solution or when the names cannot be read or sorted (the writer then sorts them itself).
std::vector<std::uint32_t> names_in_order(const SolutionColumns& columns) {
  try {
    const ColumnNames names = columns.names();
    if (names.size() < kNamesOrderedAhead) return {};
    return host::text_order(names.size(), [&names](std::size_t i) { return names[i]; });
  } catch (const host::Exception&) {
    return {};
  } catch (const std::bad_alloc&) {
    return {};
  }
}

// The record a solution by column belongs in, checked against the solution's size.
host::Dict& solution_record(host::Value& container, const ColumnSolution& solution) {
  host::Value* record = container.is_dict() ? container.as_dict().find_mut(host::Value("scipy_output")) : nullptr;
  if (!record || !record->is_dict() || solution.values->bytes().size() != solution.size() * sizeof(double)) {
    throw host::RuntimeError("The script's results could not be read back: the solution does not match its columns");
  }
  return record->as_dict();
}

// Whether every column has a place in the names' order and no two names are the same, so
// that the entries in that order are the dict's.
bool stands_apart(const ColumnSolution& solution) {
  if (solution.order.size() != solution.size()) return false;
  for (std::size_t place = 1; place < solution.size(); ++place)
    if (solution.name_in_order(place - 1) == solution.name_in_order(place)) return false;
  return true;
}

// The solution put where the script's record holds it, as a dict by column name. Columns of
// one name share an entry, the last value winning, as the script's own dict assignments
// do. The dict keeps the names' order, when there is one, for its writer where every column
// has an entry of its own.
void place_solution(host::Dict& record, ColumnSolution solution) {
  const ColumnNames& columns = solution.names;
  host::Value by_name = host::Value::dict();
  host::Dict& dict = by_name.as_dict();
  dict.reserve(columns.size());
  // Names are made and their places in the index fetched a few columns ahead of their
  // insertion.
  constexpr std::size_t kAhead = 16;
  std::array<host::Value, kAhead> upcoming;
  const auto make_ahead = [&](std::size_t i) {
    if (i >= columns.size()) return;
    upcoming[i % kAhead] = host::Value(columns[i]);
    dict.prefetch(upcoming[i % kAhead]);
  };
  for (std::size_t i = 0; i < kAhead; ++i) make_ahead(i);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const host::Value name = std::move(upcoming[i % kAhead]);
    make_ahead(i + kAhead);
    dict.slot(name) = solution.value(i);
  }
  if (solution.order.size() == columns.size() && dict.size() == columns.size())
    dict.keep_key_order(std::move(solution.order));
  record.set(host::Value("solution"), std::move(by_name));
}

}  // namespace

struct ScriptRun::State {
  explicit State(RunOptions run_options)
      : options(std::move(run_options)),
        python(options.python.empty() ? default_python() : options.python),
        offloader(std::make_unique<LiteralOffloader>(dir->path())) {}

  // The interpreter started with the run, a warm one, or one started now.
  std::unique_ptr<PythonChild> interpreter() {
    if (early) return std::move(early);
    if (std::unique_ptr<PythonChild> warm = take_warm_interpreter(python)) return warm;
    return PythonChild::start(python, false);
  }

  RunOptions options;
  std::string python;
  std::shared_ptr<RunFolder> dir = std::make_shared<RunFolder>();
  std::unique_ptr<LiteralOffloader> offloader;
  std::unique_ptr<PythonChild> early;
};

ScriptRun::ScriptRun(RunOptions options, bool start_ahead) : state_(std::make_unique<State>(std::move(options))) {
  if (!start_ahead || state_->options.stop.stop_requested() || interpreter_kept_warm(state_->python)) return;
  try {
    state_->early = PythonChild::start(state_->python, true);
  } catch (const host::RuntimeError&) {
    // The run meets the failure again once the script is complete, after its own faults.
  }
}

ScriptRun::~ScriptRun() = default;

void ScriptRun::add(std::string_view piece) {
  if (!state_->offloader) throw host::RuntimeError("The script was already run");
  state_->offloader->add(piece);
}

ListValues* ScriptRun::lists() { return state_->offloader ? &state_->offloader->lists() : nullptr; }

host::Value ColumnSolution::value(std::size_t column) const {
  double x;
  std::memcpy(&x, values->bytes().data() + column * sizeof x, sizeof x);
  return std::isnan(x) ? host::Value() : host::Value(x);
}

ScriptOutcome ScriptRun::finish(SolutionPlace place) {
  State& run = *state_;
  if (!run.offloader) throw host::RuntimeError("The script was already run");
  StopWake stop(run.options.stop);
  if (stop.requested()) throw host::RuntimeError(kCancelled);
  const fs::path script_path = run.dir->path() / "script.py";
  const fs::path results_path = run.dir->path() / "results.txt";
  const fs::path solution_path = run.dir->path() / "solution.bin";
  std::optional<SolutionColumns> columns;
  std::vector<std::shared_ptr<void>> builders;
  std::string blank_runs;
  {
    OffloadedScript script = run.offloader->finish();
    run.offloader.reset();
    write_file(script_path, script.text);
    columns = std::move(script.solution_columns);
    builders = std::move(script.builders);
    blank_runs = std::move(script.blank_runs);
  }
  if (stop.requested()) throw host::RuntimeError(kCancelled);

  InterruptGuard interrupts;
  // The folder goes before the guard delivers a signal that interrupted the run, unless a
  // solution kept apart took its removal.
  struct Removal {
    std::shared_ptr<RunFolder>& dir;
    ~Removal() {
      if (dir) dir->remove();
    }
  } removal{run.dir};
  const double timeout = run.options.timeout_seconds;
  const ScriptRequest request{script_path.string(), results_path.string(), columns ? solution_path.string() : "",
                              alarm_seconds(timeout), blank_runs};
  std::unique_ptr<PythonChild> child = run.interpreter();
  if (!child->hand_over(request)) {
    child = PythonChild::start(run.python, false);
    if (!child->hand_over(request)) throw host::RuntimeError("The Python interpreter ended before the script started");
  }
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  // While the script reads its data, the build is freed and the names are put in order in
  // the memory it left; then all of it goes back to the system, so that the solver has the
  // memory the build held (the heap keeps freed memory until asked, see
  // host::prefer_huge_pages).
  builders.clear();
  std::vector<std::uint32_t> names_order = columns ? names_in_order(*columns) : std::vector<std::uint32_t>();
  host::release_free_memory();
  ChildWatch watch(*child, deadline, stop);
  bool finished = watch.run();
  // The interpreter's own alarm only fires when we missed the deadline ourselves.
  bool own_alarm = WIFSIGNALED(watch.status()) && WTERMSIG(watch.status()) == SIGALRM;
  if (!finished || own_alarm) {
    throw host::RuntimeError("The script was stopped at the time limit of " + seconds_text(timeout) + " seconds");
  }
  bool clean_exit = WIFEXITED(watch.status()) && WEXITSTATUS(watch.status()) == 0;
  if (!clean_exit) raise_exit_failure(run.python, watch.status(), watch.stderr_text());

  const std::shared_ptr<const host::MappedFile> results = map_file_if_present(results_path);
  if (!results) throw host::RuntimeError("The script ended without leaving its results");
  ScriptOutcome outcome;
  try {
    outcome.results_container = host::literal_eval(results->bytes());
  } catch (const host::ValueError& e) {
    throw host::RuntimeError("The script's results could not be read back: " + std::string(e.what()));
  }
  // The solution's dict is built once the script has ended: built while it ran, its keys (a
  // text object and a slot for every column) stood beside the solver's own peak.
  if (columns) {
    if (std::shared_ptr<const host::MappedFile> values = map_file_if_present(solution_path)) {
      ColumnSolution solution{columns->names(), std::move(values), std::move(names_order), nullptr};
      host::Dict& record = solution_record(outcome.results_container, solution);
      if (place == SolutionPlace::ApartWhenLarge && stands_apart(solution)) {
        outcome.solution = std::move(solution);
        outcome.solution->folder_removal = removal_beside(std::exchange(run.dir, nullptr));
      } else {
        place_solution(record, std::move(solution));
      }
    }
  }
  outcome.stdout_text = std::move(watch.stdout_text());
  outcome.stderr_text = std::move(watch.stderr_text());
  return outcome;
}

ScriptOutcome run_script(const std::string& script_text, const RunOptions& options) {
  ScriptRun run(options, false);
  run.add(script_text);
  return run.finish();
}

}  // namespace zolmo::runner
