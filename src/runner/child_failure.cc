/*
 * Reduces the error output of a failed child to its last error and, where the wording is known, a
 * cause. child_error splits the output into lines, lets uncaught_exception try the closing ones,
 * falls back to the last line, and has cause_of classify the result. The lines passed between
 * these steps are views into the caller's text; ChildError holds copies.
 */
#include "runner/child_failure.h"

#include <sys/resource.h>

#include <optional>
#include <vector>

namespace zolmo::runner {

namespace {

constexpr std::string_view kOutOfMemory = "the solver ran out of memory";
constexpr std::string_view kNoThreads = "no more threads or processes could be started";

// What the C++ runtime writes when an exception ends the process (HiGHS runs inside the
// interpreter, and aborts this way when it cannot get memory or start its threads).
constexpr std::string_view kTerminateStart = "terminate called after throwing an instance of '";
constexpr std::string_view kWhatStart = "  what():  ";

// Leading blanks stay, since kWhatStart begins with two spaces; trailing blanks and carriage
// returns go, and a line of blanks alone is dropped.
std::vector<std::string_view> non_empty_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    const std::size_t last = line.find_last_not_of(" \t\r");
    if (last != std::string_view::npos) lines.push_back(line.substr(0, last + 1));
    start = end + 1;
  }
  return lines;
}

// "std::bad_alloc" or "std::system_error: Resource temporarily unavailable" from the
// runtime's two lines; nullopt unless `lines` end with them.
std::optional<std::string> uncaught_exception(const std::vector<std::string_view>& lines) {
  // One past the terminate line: with just the runtime's two lines it goes from 2 to 1 and
  // lines[0] is tested. Without a what() line it stays at the size, which below selects the type
  // alone.
  std::size_t at = lines.size();
  if (at >= 2 && lines[at - 1].starts_with(kWhatStart)) --at;
  if (at == 0 || !lines[at - 1].starts_with(kTerminateStart) || !lines[at - 1].ends_with("'")) return std::nullopt;
  std::string_view type = lines[at - 1].substr(kTerminateStart.size());
  type.remove_suffix(1);
  if (at == lines.size()) return std::string(type);
  std::string_view what = lines.back().substr(kWhatStart.size());
  return what == type ? std::string(type) : std::string(type) + ": " + std::string(what);
}

// The cause an error text names: its type, and for an operating-system error its number.
std::string_view cause_of(std::string_view text) {
  // Only the first ": " splits, so "std::bad_alloc" stays whole. An "[Errno 12]" quoted deeper in
  // a message does not count, because the message must start with it.
  const std::size_t colon = text.find(": ");
  const std::string_view type = text.substr(0, colon);
  const std::string_view message = colon == std::string_view::npos ? "" : text.substr(colon + 2);
  if (type.ends_with("MemoryError") || type == "std::bad_alloc" || message.starts_with("[Errno 12]")) {
    return kOutOfMemory;
  }
  if ((type == "std::system_error" && message == "Resource temporarily unavailable") ||
      (type == "RuntimeError" && message == "can't start new thread") || message.starts_with("[Errno 11]")) {
    return kNoThreads;
  }
  return "";
}

}  // namespace

std::string ChildError::described() const { return cause.empty() ? text : cause + " (" + text + ")"; }

ChildError child_error(std::string_view stderr_text, std::optional<std::uint64_t> address_space_kib) {
  const std::vector<std::string_view> lines = non_empty_lines(stderr_text);
  ChildError error;
  if (lines.empty()) return error;
  error.text = uncaught_exception(lines).value_or(std::string(lines.back()));
  error.cause = cause_of(error.text);
  // The limit replaces a cause already found and never creates one, so a ValueError under a limit
  // keeps its empty cause.
  if (address_space_kib && !error.cause.empty())
    error.cause = "the solver reached the address-space limit (ulimit -v " + std::to_string(*address_space_kib) + ")";
  return error;
}

std::optional<std::uint64_t> address_space_limit_kib() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  // getrlimit counts bytes: 102400000 becomes 100000, the figure `ulimit -v` takes.
  return static_cast<std::uint64_t>(limit.rlim_cur) / 1024;
}

bool lacks_solver_module(std::string_view solver_key, std::string_view failure) {
  // The closing quote is part of the match, so a longer module name that begins the same way does
  // not count.
  return solver_key == "gurobi" && failure.find("No module named 'gurobipy'") != std::string_view::npos;
}

}  // namespace zolmo::runner
