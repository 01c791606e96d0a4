#include "mcp/fastmcp.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "host/errors.h"
#include "host/logging.h"
#include "mcp/value_json.h"

namespace zolmo::mcp {

const std::vector<std::string> kProtocolVersions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;

// Tool results carry structuredContent from this revision on.
constexpr std::string_view kStructuredContentSince = "2025-06-18";
constexpr const char* kServerVersion = "1.0.0";

host::logging::Logger& logger() { return host::logging::get_logger("zolmo.mcp"); }

// A request the protocol refuses, answered with its JSON-RPC error code.
class ProtocolError : public std::runtime_error {
 public:
  ProtocolError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// Text that is not UTF-8 (a message quoting a model's stray bytes) goes out with those
// bytes replaced rather than failing the whole message.
std::string dump(const Json& json, int indent = -1) { return json.dump(indent, ' ', false, Json::error_handler_t::replace); }

// Writes whole messages, one line each, from any thread. Once the client has stopped
// reading, later messages are dropped.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}

  void write(const Json& message) {
    std::string line = dump(message) + "\n";
    std::lock_guard lock(mutex_);
    std::size_t done = 0;
    while (!broken_ && done < line.size()) {
      ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n >= 0) {
        done += static_cast<std::size_t>(n);
      } else if (errno != EINTR) {
        broken_ = true;
        logger().warning(std::string("Cannot write to the client: ") + std::strerror(errno));
      }
    }
  }

 private:
  int fd_;
  std::mutex mutex_;
  bool broken_ = false;
};

Json text_content(std::string text) {
  Json content = Json::object();
  content["type"] = "text";
  content["text"] = std::move(text);
  return Json::array({std::move(content)});
}

// A tool's value as its result: text as it stands, anything else as indented JSON text
// and, for records and lists, also as structured content (an object, so a list goes
// under "result").
Json tool_result(const host::Value& value, bool structured) {
  Json result = Json::object();
  if (value.is_str()) {
    result["content"] = text_content(value.as_str());
  } else {
    Json json = to_json(value);
    result["content"] = text_content(dump(json, 2));
    if (structured && value.is_dict()) {
      result["structuredContent"] = std::move(json);
    } else if (structured && value.is_sequence()) {
      result["structuredContent"] = Json::object();
      result["structuredContent"]["result"] = std::move(json);
    }
  }
  result["isError"] = false;
  return result;
}

Json tool_error(const Tool& tool, const std::string& message) {
  Json result = Json::object();
  result["content"] = text_content("Error executing tool " + tool.name + ": " + message);
  result["isError"] = true;
  return result;
}

bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// One client connection: answers its messages and keeps count of the tool calls still
// running.
class Session {
 public:
  Session(const FastMCP& server, int output_fd) : server_(server), writer_(output_fd) {}
  // Tool calls still running use the session: it ends when they have answered.
  ~Session() {
    std::unique_lock lock(calls_mutex_);
    calls_done_.wait(lock, [this] { return running_calls_ == 0; });
  }

  void handle_line(std::string_view line) {
    if (is_blank(line)) return;
    Json message;
    try {
      message = Json::parse(line);
    } catch (const Json::parse_error& e) {
      logger().warning(std::string("Malformed message: ") + e.what());
      reply_error(nullptr, kParseError, std::string("Parse error: ") + e.what());
      return;
    } catch (const std::exception& e) {
      reply_error(nullptr, kInternalError, std::string("Internal error: ") + e.what());
      return;
    }
    handle_message(message);
  }

 private:
  void handle_message(Json& message) {
    if (!message.is_object()) return reply_error(nullptr, kInvalidRequest, "Invalid Request: a message is a JSON object");
    auto id_at = message.find("id");
    bool is_request = id_at != message.end();
    if (is_request && !id_at->is_string() && !id_at->is_number()) {
      return reply_error(nullptr, kInvalidRequest, "Invalid Request: an id is a string or a number");
    }
    Json id = is_request ? *id_at : Json();
    auto version_at = message.find("jsonrpc");
    if (version_at == message.end() || *version_at != "2.0") {
      return reply_error(id, kInvalidRequest, "Invalid Request: \"jsonrpc\" must be \"2.0\"");
    }
    auto method_at = message.find("method");
    if (method_at == message.end()) {
      // A client's answer to a request of ours; this server sends none.
      if (message.contains("result") || message.contains("error")) return;
      return reply_error(id, kInvalidRequest, "Invalid Request: no method");
    }
    if (!method_at->is_string()) return reply_error(id, kInvalidRequest, "Invalid Request: the method is not a string");
    // Notifications get no answer, and none of them (initialized, cancelled, ...) changes
    // what this server does.
    if (is_request) handle_request(id, method_at->get_ref<const std::string&>(), message);
  }

  void handle_request(const Json& id, const std::string& method, Json& message) {
    auto params_at = message.find("params");
    Json no_params = Json::object();
    Json& params = params_at == message.end() ? no_params : *params_at;
    try {
      if (!params.is_object()) throw ProtocolError(kInvalidParams, "Invalid params: params must be an object");
      if (method == "tools/call") return start_call(id, params);
      reply(id, answer(method, params));
    } catch (const ProtocolError& e) {
      reply_error(id, e.code(), e.what());
    } catch (const std::exception& e) {
      reply_error(id, kInternalError, std::string("Internal error: ") + e.what());
    }
  }

  Json answer(const std::string& method, const Json& params) {
    if (method == "initialize") return initialize(params);
    if (method == "ping") return Json::object();
    if (method == "tools/list") return list_tools();
    throw ProtocolError(kMethodNotFound, "Method not found: " + method);
  }

  Json initialize(const Json& params) {
    auto asked_at = params.find("protocolVersion");
    if (asked_at == params.end() || !asked_at->is_string()) {
      throw ProtocolError(kInvalidParams, "Invalid params: initialize needs the client's protocolVersion");
    }
    const std::string& asked = asked_at->get_ref<const std::string&>();
    bool supported = std::find(kProtocolVersions.begin(), kProtocolVersions.end(), asked) != kProtocolVersions.end();
    const std::string& version = supported ? asked : kProtocolVersions.front();
    structured_content_ = version >= kStructuredContentSince;
    Json result = Json::object();
    result["protocolVersion"] = version;
    result["capabilities"] = Json::object();
    result["capabilities"]["tools"] = Json::object();
    result["capabilities"]["tools"]["listChanged"] = false;
    result["serverInfo"] = Json::object();
    result["serverInfo"]["name"] = server_.name();
    result["serverInfo"]["version"] = kServerVersion;
    return result;
  }

  Json list_tools() const {
    Json tools = Json::array();
    for (const Tool& tool : server_.tools()) {
      Json entry = Json::object();
      entry["name"] = tool.name;
      entry["description"] = tool.description;
      entry["inputSchema"] = to_json(input_schema(tool));
      tools.push_back(std::move(entry));
    }
    Json result = Json::object();
    result["tools"] = std::move(tools);
    return result;
  }

  const Tool& find_tool(const Json& params) const {
    auto name_at = params.find("name");
    if (name_at == params.end() || !name_at->is_string()) {
      throw ProtocolError(kInvalidParams, "Invalid params: tools/call needs the tool's name");
    }
    const std::string& name = name_at->get_ref<const std::string&>();
    for (const Tool& tool : server_.tools()) {
      if (tool.name == name) return tool;
    }
    throw ProtocolError(kInvalidParams, "Unknown tool: " + name);
  }

  // Moves the arguments to a thread of their own, where they become host values: host
  // values belong to one thread.
  void start_call(const Json& id, Json& params) {
    const Tool& tool = find_tool(params);
    Json arguments = Json::object();
    if (auto at = params.find("arguments"); at != params.end() && !at->is_null()) {
      if (!at->is_object()) throw ProtocolError(kInvalidParams, "Invalid params: the arguments must be an object");
      arguments = std::move(*at);
    }
    {
      std::lock_guard lock(calls_mutex_);
      ++running_calls_;
    }
    try {
      std::thread([this, id, &tool, arguments = std::move(arguments)] { run_call(id, tool, arguments); }).detach();
    } catch (const std::system_error& e) {
      finish_call();
      throw ProtocolError(kInternalError, std::string("Cannot start the tool call: ") + e.what());
    }
  }

  void run_call(const Json& id, const Tool& tool, const Json& arguments) noexcept {
    try {
      reply(id, call_tool(tool, arguments));
    } catch (const std::exception& e) {
      logger().error("Tool call " + tool.name + " could not be answered: " + e.what());
    }
    finish_call();
  }

  Json call_tool(const Tool& tool, const Json& arguments) const {
    try {
      host::Value result = tool.function(bind_arguments(tool, to_value(arguments)));
      check_result(tool, result);
      return tool_result(result, structured_content_);
    } catch (const host::Exception& e) {
      return tool_error(tool, e.text());
    } catch (const std::exception& e) {
      return tool_error(tool, e.what());
    }
  }

  void finish_call() {
    std::lock_guard lock(calls_mutex_);
    --running_calls_;
    calls_done_.notify_all();
  }

  void reply(const Json& id, Json result) {
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = id;
    message["result"] = std::move(result);
    writer_.write(message);
  }

  void reply_error(const Json& id, int code, const std::string& text) {
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = id;
    message["error"] = Json::object();
    message["error"]["code"] = code;
    message["error"]["message"] = text;
    writer_.write(message);
  }

  const FastMCP& server_;
  LineWriter writer_;
  std::atomic<bool> structured_content_{true};
  std::mutex calls_mutex_;
  std::condition_variable calls_done_;
  int running_calls_ = 0;
};

}  // namespace

void FastMCP::serve(int input_fd, int output_fd) const {
  Session session(*this, output_fd);
  std::string pending;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(input_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::size_t scanned = pending.size();
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t line_start = 0;
    for (std::size_t end; (end = pending.find('\n', scanned)) != std::string::npos; line_start = scanned = end + 1) {
      session.handle_line(std::string_view(pending).substr(line_start, end - line_start));
    }
    pending.erase(0, line_start);
  }
  session.handle_line(pending);
}

void FastMCP::run() const {
  // A client that has gone makes writes fail instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
  std::fflush(stdout);
  int protocol_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (protocol_fd < 0) throw host::OSError(std::string("Cannot keep standard output for the protocol: ") + std::strerror(errno));
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  serve(STDIN_FILENO, protocol_fd);
  ::close(protocol_fd);
}

}  // namespace zolmo::mcp
