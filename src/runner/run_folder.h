// The private folder of one run: its script, its data and its results, removed with
// everything in it when the run ends, when the process is ended by any signal it can catch,
// or, after a kill that no process survives to see (kill -9), by the same user's next run.
#pragma once

#include <filesystem>
#include <mutex>

namespace zolmo::runner {

// A new folder "zolmo-run-XXXXXX" in the system's temporary area. It holds a file locked
// for as long as its run lasts, so that a later run can tell the folder of a run that was
// killed (its lock is free) from one in progress, and remove it; making one first removes
// the folders such runs of this user left behind, and those of runs killed before their
// lock was in place once they are an hour old. While it exists, a signal that would end
// the process (from the terminal, kill, a crash) removes it first, then ends the process as
// the signal would have: signals whose handling the process has set itself, or ignores,
// are left as they are (a signal whose handling the process sets back to the default is
// taken again by the next folder).
class RunFolder {
 public:
  // RuntimeError when the folder cannot be made.
  RunFolder();
  ~RunFolder() { remove(); }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Removes the folder now; the destructor then has nothing left to do.
  void remove();

 private:
  std::filesystem::path path_;
  int lock_ = -1;
  int swept_slot_ = -1;  // where a signal finds the folder; -1 when no slot was free
};

// Held by every part of the runner that reads or changes how the process handles signals,
// so that none undoes a change another made in between.
std::mutex& signal_handling_mutex();

}  // namespace zolmo::runner
