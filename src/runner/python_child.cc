#include "runner/python_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "genai/key_redaction.h"
#include "host/errors.h"
#include "host/files.h"

extern char** environ;

namespace zolmo::runner {

namespace {

// What the interpreter runs. It imports what the scripts import when asked to, then waits
// for its request on the control socket: the script, the results file, the solution file (empty:
// none), its time limit and its long runs of blank lines (see ScriptRequest), separated by
// NUL bytes, until the parent closes the socket. It
// then runs the script in a fresh namespace that already holds results_container and
// writes that container in literal notation to the results file. Text goes to a file, not
// to standard output, because scripts print there. NumPy values become plain numbers and
// lists; infinities are written as 1e999 (which reads back as infinity); NaN has no
// literal form and is written as None. A solution handed back by column (an object of the
// runner's version of the script, see literal_offload.h) is written as the values alone
// when the request names a solution file, else as the dict the script would have built.
// Once the results are written and the output flushed, the interpreter ends at once: the
// teardown of a large solve's objects would only delay the parent.
constexpr const char* kProgram = R"PY(import os, sys
_control = int(sys.argv[1])
if sys.argv[2] == 'import':
    try:
        import numpy, scipy.optimize, scipy.sparse
    except Exception:
        pass
del sys.argv[1:]

def _read_request():
    chunks = []
    while True:
        chunk = os.read(_control, 65536)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(_control)
    return [os.fsdecode(field) for field in b''.join(chunks).split(b'\0')]

_request = _read_request()
if len(_request) != 5:
    os._exit(0)
_script_path, _results_path, _solution_path = _request[:3]
import signal
signal.alarm(int(_request[3]))
sys.argv[0] = _script_path

_INF = float('inf')

def _literal(v):
    if v is None or type(v) is bool:
        return repr(v)
    if isinstance(v, int):
        return int.__repr__(v)
    if isinstance(v, float):
        if v != v:
            return 'None'
        if v in (_INF, -_INF):
            return '1e999' if v > 0 else '-1e999'
        return float.__repr__(v)
    if isinstance(v, str):
        return str.__repr__(v)
    if isinstance(v, dict):
        # A solution by column name, the bulk of a large record, is written without a call
        # per entry; the text is the one the general form below gives.
        if all(isinstance(k, str) and isinstance(x, float) and -_INF < x < _INF for k, x in v.items()):
            return '{' + ', '.join([str.__repr__(k) + ': ' + float.__repr__(x) for k, x in v.items()]) + '}'
        return '{' + ', '.join(_literal(k) + ': ' + _literal(x) for k, x in v.items()) + '}'
    if isinstance(v, list):
        return '[' + ', '.join(_literal(x) for x in v) + ']'
    if isinstance(v, tuple):
        inner = ', '.join(_literal(x) for x in v)
        return '(' + inner + (',' if len(v) == 1 else '') + ')'
    if hasattr(v, '_offload_dict'):
        return _literal(v._offload_dict())
    if hasattr(v, 'tolist'):
        return _literal(v.tolist())
    return str.__repr__(str(v))

# The blank lines a large model's comments left (a million columns' alias comments) cost the
# tokenizer more than all the rest of the script: the script is parsed without the runs the
# request names, each checked to be blank lines, and its lines numbered as in the file.
def _compiled(source, runs):
    if not runs:
        return compile(source, _script_path, 'exec')
    kept, gaps, pos, line, dropped = [], [], 0, 1, 0
    for first, count in runs:
        start = pos
        while line < first:
            pos = source.find('\n', pos) + 1
            if pos == 0:
                return compile(source, _script_path, 'exec')
            line += 1
        if source[pos:pos + count] != '\n' * count:
            return compile(source, _script_path, 'exec')
        kept.append(source[start:pos])
        gaps.append((first - dropped, dropped + count))
        dropped += count
        pos, line = pos + count, first + count
    kept.append(source[pos:])
    import ast, bisect
    tree = ast.parse(''.join(kept), _script_path)
    starts = [at for at, _ in gaps]
    def numbered(n):
        k = bisect.bisect_right(starts, n)
        return n + gaps[k - 1][1] if k else n
    for node in ast.walk(tree):
        if getattr(node, 'lineno', None) is not None:
            node.lineno = numbered(node.lineno)
        if getattr(node, 'end_lineno', None) is not None:
            node.end_lineno = numbered(node.end_lineno)
    return compile(tree, _script_path, 'exec')

_namespace = {'__name__': '__main__', '__file__': _script_path,
              '__builtins__': __builtins__, 'results_container': {}}
with open(_script_path, encoding='utf-8') as _f:
    _code = _compiled(_f.read(), [tuple(map(int, run.split(':'))) for run in _request[4].split()])
try:
    exec(_code, _namespace)
except SystemExit as _exit:
    if _exit.code not in (None, 0):
        raise
_container = _namespace.get('results_container')
if _solution_path and type(_container) is dict:
    _record = _container.get('scipy_output')
    if type(_record) is dict and type(_record.get('solution')).__name__ == '_OffloadSolution':
        _record['solution'].x.tofile(_solution_path)
        _record['solution'] = None
_text = _literal(_container)
with open(_results_path, 'w', encoding='utf-8') as _f:
    _f.write(_text)
sys.stdout.flush()
sys.stderr.flush()
os._exit(0)
)PY";

// glibc's setting that has malloc ask the kernel for huge pages under the heap. The solver
// walks arrays of millions of entries at random; with 4 KB pages it spends much of its time
// translating addresses (a million-column transportation LP solves in 2.3 s with the setting
// against 4.2 s without it, at the same peak memory). Other C libraries ignore the variable.
constexpr std::string_view kTunablesName = "GLIBC_TUNABLES=";
constexpr std::string_view kHugePageTunable = "glibc.malloc.hugetlb=";

// `entry` with the huge-page heap added to its tunables, unless the user already chose a
// value for that tunable.
std::string with_huge_page_heap(std::string entry) {
  if (entry.find(kHugePageTunable) != std::string::npos) return entry;
  if (entry.size() > kTunablesName.size()) entry += ':';
  return entry.append(kHugePageTunable).append("1");
}

// Our environment without the language-model providers' keys (a script never needs them,
// so a script that shows or sends its environment cannot give them away) and with the
// huge-page heap, as the child's environment block.
std::vector<std::string> child_environment() {
  std::vector<std::string> entries;
  bool has_tunables = false;
  for (char** entry = environ; *entry; ++entry) {
    if (genai::sets_key_variable(*entry)) continue;
    if (std::string_view(*entry).starts_with(kTunablesName)) {
      entries.push_back(with_huge_page_heap(*entry));
      has_tunables = true;
    } else {
      entries.emplace_back(*entry);
    }
  }
  if (!has_tunables) entries.push_back(with_huge_page_heap(std::string(kTunablesName)));
  return entries;
}

// What the child needs after the fork, prepared before it: between fork and exec only
// async-signal-safe calls are allowed in a process that may have other threads.
struct ChildLaunch {
  std::vector<char*> argv;
  std::vector<char*> envp;
  pid_t parent = 0;
  int out = -1;
  int err = -1;
  int control = -1;
  int exec_failure = -1;  // write end of a pipe that receives errno when exec fails
};

[[noreturn]] void report_launch_failure(const ChildLaunch& launch) {
  int failure = errno;
  [[maybe_unused]] ssize_t written = write(launch.exec_failure, &failure, sizeof failure);
  _exit(127);
}

// Runs in the child: its own process group (so that the group can be killed with every
// process the script starts), default signal handling, no blocked signals, death with the
// thread that forked it, an empty standard input, no descriptor of ours but the control
// socket, then the interpreter.
[[noreturn]] void become_interpreter(const ChildLaunch& launch) {
  setpgid(0, 0);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signo = 1; signo < NSIG; ++signo) {
    if (signo != SIGKILL && signo != SIGSTOP) sigaction(signo, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
#if defined(__linux__)
  prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  // The parent may have gone before the death signal was armed.
  if (getppid() != launch.parent) _exit(127);
  int input = open("/dev/null", O_RDONLY);
  if (input < 0 || dup2(input, 0) < 0 || dup2(launch.out, 1) < 0 || dup2(launch.err, 2) < 0) {
    report_launch_failure(launch);
  }
#if defined(__linux__) && defined(CLOSE_RANGE_CLOEXEC)
  // Descriptors that other threads opened without close-on-exec (files being written for
  // another run, say) stay ours. Older kernels refuse the call and keep them.
  syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
  if (fcntl(launch.control, F_SETFD, 0) != 0) report_launch_failure(launch);
  execve(launch.argv[0], launch.argv.data(), launch.envp.data());
  report_launch_failure(launch);
}

// The errno the child sent when it could not become the interpreter; 0 once it has (the
// pipe closes on exec).
int launch_failure(Pipe& exec_failure) {
  exec_failure.close_write();
  int failure = 0;
  ssize_t n;
  while ((n = read(exec_failure.read_end, &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof failure) ? failure : 0;
}

void reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Keeps one interpreter started ahead. The thread that starts them lives as long as the
// process, since each interpreter dies with the thread that started it.
class WarmKeeper {
 public:
  explicit WarmKeeper(std::string python) : python_(std::move(python)) {
    std::thread([this] { keep(); }).detach();
  }

  const std::string& python() const { return python_; }

  // One being started is waited for: starting takes a fork and an exec, far less than a
  // start of the run's own.
  std::unique_ptr<PythonChild> take() {
    std::unique_ptr<PythonChild> child;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !starting_; });
      child = std::move(ready_);
      wanted_ = true;
    }
    changed_.notify_all();
    if (child && child->has_ended()) child.reset();
    return child;
  }

 private:
  // An interpreter that cannot start is tried again only when a run asks for one, so a
  // missing interpreter costs each run one attempt and the keeper never spins.
  void keep() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return wanted_; });
        wanted_ = false;
        starting_ = true;
      }
      std::unique_ptr<PythonChild> child;
      try {
        child = PythonChild::start(python_, true);
      } catch (const std::exception&) {
      }
      {
        std::lock_guard lock(mutex_);
        ready_ = std::move(child);
        starting_ = false;
      }
      changed_.notify_all();
    }
  }

  const std::string python_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool wanted_ = true;
  bool starting_ = false;
  std::unique_ptr<PythonChild> ready_;
};

std::mutex warm_mutex;
WarmKeeper* warm_keeper = nullptr;  // never destroyed: its thread runs until the process ends
pid_t warm_keeper_owner = 0;       // a forked copy of the process has the keeper without its thread

WarmKeeper* keeper_of(const std::string& python) {
  std::lock_guard lock(warm_mutex);
  return warm_keeper && warm_keeper_owner == getpid() && warm_keeper->python() == python ? warm_keeper : nullptr;
}

}  // namespace

Pipe::Pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw host::RuntimeError("Cannot create a pipe for the script: " + std::string(std::strerror(errno)));
  }
  read_end = fds[0];
  write_end = fds[1];
}

Pipe::~Pipe() {
  close_read();
  close_write();
}

void Pipe::close_read() {
  if (read_end >= 0) close(read_end);
  read_end = -1;
}

void Pipe::close_write() {
  if (write_end >= 0) close(write_end);
  write_end = -1;
}

std::string default_python() { return ZOLMO_PYTHON; }

std::unique_ptr<PythonChild> PythonChild::start(const std::string& python, bool import_numerics) {
  std::unique_ptr<PythonChild> child(new PythonChild(python));
  int control[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) {
    throw host::RuntimeError("Cannot create a socket for the script: " + std::string(std::strerror(errno)));
  }
  child->control_ = control[0];
  std::vector<std::string> words = {python, "-I", "-c", kProgram, std::to_string(control[1]),
                                    import_numerics ? "import" : "wait"};
  std::vector<std::string> environment = child_environment();
  Pipe exec_failure;
  ChildLaunch launch;
  for (std::string& word : words) launch.argv.push_back(word.data());
  launch.argv.push_back(nullptr);
  for (std::string& entry : environment) launch.envp.push_back(entry.data());
  launch.envp.push_back(nullptr);
  launch.parent = getpid();
  launch.out = child->out_.write_end;
  launch.err = child->err_.write_end;
  launch.control = control[1];
  launch.exec_failure = exec_failure.write_end;

  const pid_t pid = fork();
  if (pid == 0) become_interpreter(launch);
  const int fork_failure = errno;
  close(control[1]);
  child->out_.close_write();
  child->err_.close_write();
  if (pid < 0) {
    throw host::RuntimeError("Cannot start the Python interpreter: " + std::string(std::strerror(fork_failure)));
  }
  child->pid_ = pid;
  if (int failure = launch_failure(exec_failure)) {
    reap(pid);
    child->reaped_ = true;
    throw host::RuntimeError("Cannot start the Python interpreter '" + python + "': " + std::strerror(failure));
  }
  return child;
}

PythonChild::PythonChild(std::string python) : python_(std::move(python)) {}

PythonChild::~PythonChild() {
  if (control_ >= 0) close(control_);
  if (pid_ <= 0 || reaped_) return;
  // The child itself too: it may not lead its group yet.
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  reap(pid_);
}

bool PythonChild::hand_over(const ScriptRequest& request) {
  if (control_ < 0 || has_ended()) return false;
  std::string text = request.script + '\0' + request.results + '\0' + request.solution + '\0' +
                     std::to_string(request.alarm_seconds) + '\0' + request.blank_runs;
  return host::send_whole_and_close(std::exchange(control_, -1), text);
}

bool PythonChild::has_ended() const {
  if (reaped_) return true;
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

void keep_interpreter_warm() {
  std::lock_guard lock(warm_mutex);
  if (warm_keeper) return;
  try {
    warm_keeper = new WarmKeeper(default_python());
  } catch (const std::system_error&) {
    return;  // without a thread to start them, each run starts its own
  }
  warm_keeper_owner = getpid();
}

bool interpreter_kept_warm(const std::string& python) { return keeper_of(python) != nullptr; }

std::unique_ptr<PythonChild> take_warm_interpreter(const std::string& python) {
  WarmKeeper* keeper = keeper_of(python);
  return keeper ? keeper->take() : nullptr;
}

}  // namespace zolmo::runner
