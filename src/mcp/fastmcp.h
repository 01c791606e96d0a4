// Our MCP server framework: a named server with tools registered in order, served as
// newline-delimited JSON-RPC 2.0 over standard input and output. Requests are answered on
// the reading thread, tool calls each on a thread of their own, so that a long call never
// holds up a ping or another call; one writer puts whole messages on the output.
#pragma once

#include <string>
#include <vector>

#include "mcp/tool.h"

namespace zolmo::mcp {

// Protocol revisions this server speaks, newest first. A client asking for one of them gets
// it; any other request is answered with the newest.
extern const std::vector<std::string> kProtocolVersions;

class FastMCP {
 public:
  explicit FastMCP(std::string name) : name_(std::move(name)) {}

  const std::string& name() const noexcept { return name_; }
  // Registers a tool; tools/list gives them in registration order.
  void tool(Tool tool) { tools_.push_back(std::move(tool)); }
  const std::vector<Tool>& tools() const noexcept { return tools_; }

  // Serves standard input and output until the input ends and every call has answered.
  // Standard output carries nothing but protocol: whatever else writes to it goes to
  // standard error instead.
  void run() const;
  // The same over two descriptors.
  void serve(int input_fd, int output_fd) const;

 private:
  std::string name_;
  std::vector<Tool> tools_;
};

}  // namespace zolmo::mcp
