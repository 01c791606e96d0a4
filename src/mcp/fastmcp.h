// Our MCP server framework: a named server with tools registered in order, served as
// newline-delimited JSON-RPC 2.0 over standard input and output. The reading thread answers
// every request but tool calls itself and never waits for anything else, so that a ping or
// a cancellation is always read and answered; tool calls run on a fixed pool of workers
// behind a bounded queue, and a call that finds the queue full is refused as busy at once.
// One writer thread puts whole messages on the output. A message longer than a limit is
// refused without being held; a call that asked for progress hears of itself at least every
// few seconds however long it waits or runs, so that a client whose time limit restarts on
// progress keeps waiting for it; the client's roots are asked for when a tool needs them,
// and a call waits for the answer a bounded time without holding a worker. Every text the
// server sends, and every line it logs, may pass a filter (one that takes out secrets).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/tool.h"

namespace zolmo::mcp {

// Protocol revisions this server speaks, newest first. A client asking for one of them gets
// it; any other request is answered with the newest.
extern const std::vector<std::string> kProtocolVersions;

// JSON-RPC error of a tool call refused because every worker is busy and the queue is full;
// in the range JSON-RPC leaves to servers, apart from the codes the protocol gives meanings.
inline constexpr int kServerBusy = -32005;

// How much one client may put on the server at once.
struct ServeLimits {
  std::size_t workers = 4;  // tool calls that run at once
  std::size_t queued = 16;  // tool calls waiting for a worker; one more is refused as busy
  // Output a client has not read yet. Beyond it the answers of tool calls wait for room
  // (their workers with them); the reader's own answers and progress may take as much
  // again and are dropped beyond that: a client that stops reading costs neither threads
  // nor memory without bound, and one that reads again finds its pings answered.
  std::size_t unwritten_bytes = std::size_t{16} << 20;
  // The longest message taken. A longer one is refused (by its request's id where that can
  // be found) and the rest of its line dropped as it arrives.
  std::size_t message_bytes = std::size_t{32} << 20;
  // The longest a call that asked for progress goes without hearing of it: when the call
  // says nothing for this long, it is told its step so far and the time it has taken.
  std::chrono::milliseconds progress_interval{5000};
  // The longest a call of a tool that asks for the client's roots waits for the client to
  // answer roots/list; then it goes on knowing why it has no roots (and refuses to write).
  std::chrono::milliseconds roots_wait{10000};
};

// The settings that shorten progress_interval and roots_wait for the programs (seconds,
// above 0 and at most 10).
inline constexpr const char* kProgressIntervalVariable = "ZOLMO_MCP_PROGRESS_INTERVAL";
inline constexpr const char* kRootsWaitVariable = "ZOLMO_MCP_ROOTS_WAIT";

class FastMCP {
 public:
  using TextFilter = std::function<std::string(std::string_view)>;

  explicit FastMCP(std::string name) : name_(std::move(name)) {}

  const std::string& name() const noexcept { return name_; }
  // Registers a tool; tools/list gives them in registration order.
  void tool(Tool tool) { tools_.push_back(std::move(tool)); }
  const std::vector<Tool>& tools() const noexcept { return tools_; }
  // Every text of every message the server sends (results, errors, progress, its own
  // requests, an object's keys too) passes `filter`, and so does every line it logs while
  // run() serves.
  void filter_texts(TextFilter filter) { filter_ = std::move(filter); }

  // Serves standard input and output until the input ends, then cancels the calls still
  // running and waiting, and ends once they have stopped and the output is written.
  // Standard output carries nothing but protocol: whatever else writes to it goes to
  // standard error instead. A call that does not stop when cancelled, or a client that
  // takes no more output, does not keep the process alive: after a grace period the
  // process ends without them. A setting of kProgressIntervalVariable or kRootsWaitVariable
  // that is not a number of seconds above 0 and at most 10 is named on standard error and
  // the default taken.
  // A termination request (SIGTERM, an interrupt, a hang-up) ends the serving as the end
  // of the input does, so that the calls' temporary files go with them; the signal then
  // ends the process as it would have.
  void run() const;
  // The same over two descriptors. False when a call or the output was left behind after
  // the grace period (their threads go on, detached, until the process ends). Readable
  // `stop_fd` (when not -1) ends the serving as the end of the input does.
  bool serve(int input_fd, int output_fd, const ServeLimits& limits = {}, int stop_fd = -1) const;

 private:
  std::string name_;
  std::vector<Tool> tools_;
  TextFilter filter_;
};

}  // namespace zolmo::mcp
