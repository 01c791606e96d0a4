#include "runner/run_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "host/errors.h"
#include "host/files.h"

namespace zolmo::runner {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPrefix = "zolmo-run-";
constexpr const char* kLockName = "lock";
constexpr const char* kPendingLockName = "lock.new";  // until it is locked

// ---- removal when a signal ends the process ----
//
// The folders of this process's runs stand in fixed slots, which a signal handler reads
// without a lock or an allocation; the handler removes them with system calls alone.

enum SlotState : int { kFree, kWriting, kLive, kSweeping };

struct SweptFolder {
  std::atomic<int> state{kFree};
  pid_t owner = 0;  // a forked copy of the process holds the slots of its parent's runs too
  char path[PATH_MAX] = {};
};

// Runs beyond these at once keep their folders on a signal, for the next run to remove.
constexpr std::size_t kSweptFolders = 64;
SweptFolder swept_folders[kSweptFolders];

// Removes what the folder open as `dir` holds (files: a run makes nothing else there).
void remove_entries(int dir) {
  alignas(dirent64) char buffer[4096];
  lseek(dir, 0, SEEK_SET);
  for (ssize_t n; (n = getdents64(dir, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        unlinkat(dir, entry->d_name, 0);
      }
    }
  }
}

void sweep(const char* path) {
  const int dir = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  // Other threads go on while the handler runs and may still add a file: a few passes
  // outlast them.
  for (int pass = 0; pass < 3; ++pass) {
    remove_entries(dir);
    if (rmdir(path) == 0) break;
  }
  close(dir);
}

extern "C" void sweep_and_end(int signo) {
  const int saved_errno = errno;
  const pid_t self = getpid();
  for (SweptFolder& folder : swept_folders) {
    if (folder.state.load(std::memory_order_acquire) != kLive || folder.owner != self) continue;
    int live = kLive;
    if (folder.state.compare_exchange_strong(live, kSweeping)) sweep(folder.path);
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigaction(signo, &default_action, nullptr);
  // Blocked while this handler runs, the signal ends the process as it was meant to as soon
  // as the handler returns.
  raise(signo);
  errno = saved_errno;
}

// The signals whose default action ends the process (SIGKILL and SIGSTOP cannot be caught).
std::vector<int> ending_signals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
                              SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ,
                              SIGVTALRM, SIGPROF, SIGPOLL, SIGSYS};
#if defined(SIGSTKFLT)
  signals.push_back(SIGSTKFLT);
#endif
#if defined(SIGPWR)
  signals.push_back(SIGPWR);
#endif
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) signals.push_back(signo);
  return signals;
}

// Taken with each folder and kept: once no folder is left the handler only ends the
// process as the default would. A signal the process handles itself or ignores (a
// terminal's hang-up under nohup, a broken pipe the command line reports, an interrupt a
// run watches for) is left alone.
void sweep_on_ending_signals() {
  struct sigaction sweeping {};
  sweeping.sa_handler = sweep_and_end;
  sigfillset(&sweeping.sa_mask);
  sweeping.sa_flags = SA_RESTART;
  std::lock_guard lock(signal_handling_mutex());
  for (int signo : ending_signals()) {
    struct sigaction found {};
    if (sigaction(signo, nullptr, &found) != 0) continue;
    if (!(found.sa_flags & SA_SIGINFO) && found.sa_handler == SIG_DFL) sigaction(signo, &sweeping, nullptr);
  }
}

// The slot the folder now stands in, or -1 when none is free.
int note_for_sweeping(const fs::path& folder) {
  const std::string& text = folder.native();
  if (text.size() >= PATH_MAX) return -1;
  sweep_on_ending_signals();
  for (std::size_t i = 0; i < kSweptFolders; ++i) {
    SweptFolder& slot = swept_folders[i];
    int free = kFree;
    if (!slot.state.compare_exchange_strong(free, kWriting)) continue;
    std::memcpy(slot.path, text.c_str(), text.size() + 1);
    slot.owner = getpid();
    slot.state.store(kLive, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void forget_for_sweeping(int slot) {
  if (slot < 0) return;
  // A slot being swept belongs to a process that is ending: it stays taken.
  int live = kLive;
  swept_folders[slot].state.compare_exchange_strong(live, kFree);
}

// ---- the lock that tells a live run's folder from an abandoned one ----

// The lock file appears under its name only once it is locked, so a folder whose lock
// file can be locked by someone else belongs to no live run.
int hold_lock(const fs::path& folder) {
  const fs::path pending = folder / kPendingLockName;
  int fd = open(pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX) != 0 || rename(pending.c_str(), (folder / kLockName).c_str()) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A run killed while it made its folder, before its lock was in place, leaves the folder
// with no lock in it: empty, or holding the lock file under its pending name. No lock can
// tell that folder from one a run is making now, so it is taken for abandoned only once it
// is older than any run takes to put its lock in place.
constexpr std::time_t kUnlockedFolderAge = 60 * 60;

bool was_left_unlocked(const fs::path& folder, const struct stat& info) {
  if (std::time(nullptr) - info.st_mtime < kUnlockedFolderAge) return false;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename() != kPendingLockName) return false;
  }
  return !error;
}

// rmdir leaves the folder in place should anything have come into it meanwhile.
void remove_unlocked(const fs::path& folder) {
  unlink((folder / kPendingLockName).c_str());
  rmdir(folder.c_str());
}

// Folders in `area` that runs of this user left behind when they were killed.
void remove_abandoned_folders(const fs::path& area) {
  std::error_code error;
  for (fs::directory_iterator it(area, error), end; !error && it != end;
       it.increment(error)) {
    const fs::path& folder = it->path();
    if (!folder.filename().string().starts_with(kPrefix)) continue;
    struct stat info;
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) continue;
    int fd = open((folder / kLockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno == ENOENT && was_left_unlocked(folder, info)) remove_unlocked(folder);
      continue;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
    close(fd);
  }
}

}  // namespace

std::mutex& signal_handling_mutex() {
  static std::mutex mutex;
  return mutex;
}

RunFolder::RunFolder() {
  std::string area;
  try {
    area = host::gettempdir();
  } catch (const host::OSError& e) {
    throw host::RuntimeError("Cannot create a temporary directory for the script: " + std::string(e.what()));
  }
  remove_abandoned_folders(area);
  std::string pattern = (fs::path(area) / (std::string(kPrefix) + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) {
    throw host::RuntimeError("Cannot create a temporary directory for the script: " + std::string(std::strerror(errno)));
  }
  path_ = pattern;
  swept_slot_ = note_for_sweeping(path_);
  lock_ = hold_lock(path_);
}

void RunFolder::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  forget_for_sweeping(std::exchange(swept_slot_, -1));
  path_.clear();
  if (lock_ >= 0) close(lock_);
  lock_ = -1;
}

}  // namespace zolmo::runner
