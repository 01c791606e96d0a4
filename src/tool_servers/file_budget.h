// What the files the tools read may take in memory, for all calls of a server at once. A
// model or data file is held whole while it is compiled (and several times its size in
// what is built from it), so four calls on a file of a gigabyte would take the machine's
// memory: a call whose files do not fit in what is left of the budget is refused before
// anything is read, with a message saying so, and the files it reads hold their share of
// the budget until the call ends.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zolmo::tool_servers {

class FileBudget {
 public:
  explicit FileBudget(std::uint64_t bytes) : bytes_(bytes) {}

  // The budget held by one call's files, given back when it goes.
  class Share {
   public:
    Share(FileBudget& budget, std::uint64_t bytes) : budget_(&budget), bytes_(bytes) {}
    ~Share();
    Share(Share&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    Share& operator=(Share&&) = delete;

   private:
    FileBudget* budget_;
    std::uint64_t bytes_;
  };

  // The share of the files at `paths` (their sizes now, links followed; a path the read
  // would refuse counts nothing and is left for the read to report). MemoryError when they
  // do not fit in what the calls under way have left of the budget.
  Share reserve(const std::vector<std::string>& paths);

  std::uint64_t bytes() const { return bytes_; }

 private:
  void give_back(std::uint64_t bytes);

  const std::uint64_t bytes_;
  std::mutex mutex_;
  std::uint64_t held_ = 0;
};

// The budget of this server: a sixteenth of the machine's memory.
FileBudget& file_budget();

}  // namespace zolmo::tool_servers
