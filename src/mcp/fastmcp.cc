#include "mcp/fastmcp.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <variant>

#include "host/convert.h"
#include "host/errors.h"
#include "host/files.h"
#include "host/logging.h"
#include "host/text.h"
#include "mcp/client_roots.h"
#include "mcp/message_lines.h"
#include "mcp/value_json.h"

namespace zolmo::mcp {

const std::vector<std::string> kProtocolVersions = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;

// Tool results carry structuredContent from this revision on, progress a message.
constexpr std::string_view kStructuredContentSince = "2025-06-18";
constexpr std::string_view kProgressMessagesSince = "2025-03-26";
// After the input has ended: how long cancelled calls have to stop, and how long the output
// may stall before it is given up.
constexpr std::chrono::seconds kShutdownGrace{5};
constexpr const char* kServerVersion = "1.0.0";
// The most of a client's own text (a malformed line, a method's name) that an error quotes
// back, to the client and to the log.
constexpr std::size_t kEchoBytes = 200;
// The longest interval the programs' settings may give (kProgressIntervalVariable,
// kRootsWaitVariable).
constexpr double kLongestSetting = 10;

using Clock = std::chrono::steady_clock;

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

// The client's text as an error quotes it: its start, cut at a whole character.
std::string shortened(std::string_view text) {
  if (text.size() <= kEchoBytes) return std::string(text);
  std::size_t cut = kEchoBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

// `message` with each run of more than kEchoBytes bytes that repeats `text` (a path, a model
// given as text) shortened as above, as an error quotes a client's text. Every such run
// holds one of the pieces of `text` of half that length at the offsets 0, kEchoBytes / 2,
// ..., which are looked for by hash, and each find is widened as far as it goes on
// repeating `text`.
std::string with_repeats_shortened(std::string_view message, std::string_view text) {
  constexpr std::size_t kPiece = kEchoBytes / 2;
  if (text.size() <= kEchoBytes || message.size() <= kEchoBytes) return std::string(message);
  std::unordered_map<std::string_view, std::size_t> pieces;
  for (std::size_t at = 0; at + kPiece <= text.size(); at += kPiece) pieces.emplace(text.substr(at, kPiece), at);
  std::string out;
  std::size_t shown = 0;
  for (std::size_t i = 0; i + kPiece <= message.size();) {
    auto found = pieces.find(message.substr(i, kPiece));
    if (found == pieces.end()) {
      ++i;
      continue;
    }
    std::size_t begin = i;
    std::size_t from = found->second;
    while (begin > shown && from > 0 && message[begin - 1] == text[from - 1]) --begin, --from;
    std::size_t end = i + kPiece;
    std::size_t to = found->second + kPiece;
    while (end < message.size() && to < text.size() && message[end] == text[to]) ++end, ++to;
    if (end - begin <= kEchoBytes) {
      ++i;
      continue;
    }
    out.append(message.substr(shown, begin - shown));
    out += shortened(message.substr(begin, end - begin));
    shown = i = end;
  }
  out.append(message.substr(shown));
  return out;
}

// A tool's error quoting at most kEchoBytes of any of its text arguments at a stretch.
std::string with_arguments_shortened(std::string message, const Json& arguments) {
  for (const auto& [name, value] : arguments.items()) {
    if (value.is_string()) message = with_repeats_shortened(message, value.get_ref<const std::string&>());
  }
  return message;
}

// "10 s", "0.25 s".
std::string seconds_text(std::chrono::milliseconds span) {
  if (span.count() % 1000 == 0) return std::to_string(span.count() / 1000) + " s";
  return host::float_repr(static_cast<double>(span.count()) / 1000) + " s";
}

bool is_blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

Json jsonrpc_message() {
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  return message;
}

Json response(const Json& id, Json result) {
  Json message = jsonrpc_message();
  message["id"] = id;
  message["result"] = std::move(result);
  return message;
}

Json error_response(const Json& id, int code, const std::string& text) {
  Json message = jsonrpc_message();
  message["id"] = id;
  message["error"] = Json::object();
  message["error"]["code"] = code;
  message["error"]["message"] = text;
  return message;
}

Json notification(const char* method, Json params) {
  Json message = jsonrpc_message();
  message["method"] = method;
  message["params"] = std::move(params);
  return message;
}

// Messages on their way to the client, written by a thread of their own so that nobody who
// answers waits on a client that reads slowly. What waits to be written is bounded (see
// ServeLimits): posts that may wait wait for room below the bound, the others are taken up
// to twice the bound and dropped beyond it. Once a write fails (the client has gone)
// everything later is dropped.
class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  // Every text of every message passes `filter` (when there is one) on its way out.
  Outbox(int fd, std::size_t limit, FastMCP::TextFilter filter) : fd_(fd), limit_(limit), filter_(std::move(filter)) {}
  ~Outbox() {
    if (writer_.joinable()) writer_.detach();
  }

  // OSError when the writer thread cannot be started: nothing could be answered.
  void start() {
    try {
      writer_ = std::thread([self = shared_from_this()] { self->write_queued(); });
    } catch (const std::system_error& e) {
      throw host::OSError(std::string("Cannot start the thread that writes to the client: ") + e.what());
    }
  }

  // For the reader's own answers and progress, which must never wait for the client.
  void post(Json message) { enqueue(line_of(std::move(message)), false, {}); }

  // For a call's answer: waits while the client is behind by more than the bound, unless the
  // call is cancelled meanwhile. False when the answer was not posted.
  bool post_waiting(Json message, std::stop_token stop) { return enqueue(line_of(std::move(message)), true, stop); }

  // Writes out what waits, then ends the writer. Gives up when the client takes nothing for
  // kShutdownGrace; false then.
  bool close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    ready_.notify_all();
    room_.notify_all();
    std::uint64_t seen = written_;
    while (!writer_done_) {
      if (!progress_.wait_for(lock, kShutdownGrace, [&] { return writer_done_ || written_ != seen; })) break;
      seen = written_;
    }
    const bool done = writer_done_;
    const std::size_t left = unwritten_;
    lock.unlock();
    if (done) {
      writer_.join();
    } else {
      writer_.detach();
      logger().warning("The client took no output for " + std::to_string(kShutdownGrace.count()) + " s; " +
                       std::to_string(left) + " bytes are left unwritten");
    }
    return done;
  }

 private:
  std::string line_of(Json message) const {
    if (filter_) filter_texts(message);
    return dump(message) + "\n";
  }

  // Every text in `json`, an object's keys too.
  void filter_texts(Json& json) const {
    if (json.is_string()) {
      json = filter_(json.get_ref<const std::string&>());
    } else if (json.is_array()) {
      for (Json& item : json) filter_texts(item);
    } else if (json.is_object()) {
      Json filtered = Json::object();
      for (auto& [key, value] : json.items()) {
        filter_texts(value);
        filtered[filter_(key)] = std::move(value);
      }
      json = std::move(filtered);
    }
  }

  bool enqueue(std::string line, bool may_wait, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (may_wait) room_.wait(lock, stop, [&] { return closed_ || broken_ || unwritten_ < limit_; });
    if (closed_ || broken_ || stop.stop_requested()) return false;
    if (!may_wait && unwritten_ >= 2 * limit_) {
      const bool first_drop = !dropping_;
      dropping_ = true;
      lock.unlock();
      if (first_drop) logger().warning("The client is not reading: answers and progress are dropped until it reads again");
      return false;
    }
    dropping_ = false;
    unwritten_ += line.size();
    lines_.push_back(std::move(line));
    lock.unlock();
    ready_.notify_one();
    return true;
  }

  void write_queued() {
    for (;;) {
      std::string line;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || broken_ || !lines_.empty(); });
        if (broken_ || lines_.empty()) break;
        line = std::move(lines_.front());
        lines_.pop_front();
      }
      write_line(line);
      {
        std::lock_guard lock(mutex_);
        unwritten_ -= line.size();
        if (broken_) {
          lines_.clear();
          unwritten_ = 0;
        }
      }
      room_.notify_all();
    }
    {
      std::lock_guard lock(mutex_);
      writer_done_ = true;
    }
    progress_.notify_all();
    room_.notify_all();
  }

  void write_line(const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n >= 0) {
        done += static_cast<std::size_t>(n);
        {
          std::lock_guard lock(mutex_);
          written_ += static_cast<std::uint64_t>(n);
        }
        progress_.notify_all();
      } else if (errno != EINTR) {
        const int error = errno;
        {
          std::lock_guard lock(mutex_);
          broken_ = true;
        }
        logger().warning(std::string("Cannot write to the client: ") + std::strerror(error));
        return;
      }
    }
  }

  const int fd_;
  const std::size_t limit_;
  const FastMCP::TextFilter filter_;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable ready_;     // a line to write, or the end
  std::condition_variable_any room_;  // unwritten output fell below the bound
  std::condition_variable progress_;  // bytes went out, or the writer ended
  std::deque<std::string> lines_;
  std::size_t unwritten_ = 0;  // queued and being written
  std::uint64_t written_ = 0;
  bool closed_ = false;
  bool broken_ = false;
  bool dropping_ = false;
  bool writer_done_ = false;
};

// One tool call from its request to its answer (or its cancellation).
struct Call {
  Call(Json id_in, const Tool& tool_in, Json arguments_in, Json progress_token_in)
      : id(std::move(id_in)),
        key(dump(id)),
        tool(tool_in),
        arguments(std::move(arguments_in)),
        progress_token(std::move(progress_token_in)),
        arrived(Clock::now()),
        last_progress(arrived) {}

  const Json id;
  const std::string key;  // the id as JSON text: 1 and "1" are different requests
  const Tool& tool;
  const Json arguments;
  const Json progress_token;  // null: the client asked for no progress
  const Clock::time_point arrived;
  std::stop_source stop;
  // For a tool that asks for the client's roots: what the call learnt of them before it took
  // a worker, and, while it waits for the client's answer, the request and until when.
  RootsOutcome roots;
  std::shared_ptr<const ClientRoots::Request> roots_request;
  Clock::time_point roots_deadline;
  // What the client was last told of the call, and when.
  std::mutex progress_mutex;
  std::int64_t progress_sent = 0;
  std::string step = "Waiting for a free worker";
  Clock::time_point last_progress;
  bool answered = false;  // no progress may follow the answer
};

// The token of a request's "_meta": a text or a number (the protocol takes 1.5 as it takes
// 1), else none.
Json progress_token(const Json& params) {
  auto meta = params.find("_meta");
  if (meta == params.end() || !meta->is_object()) return nullptr;
  auto token = meta->find("progressToken");
  if (token == meta->end() || !(token->is_string() || token->is_number())) return nullptr;
  return *token;
}

// One client connection: answers its messages on the reading thread and runs its tool calls
// on the pool of workers, which start as calls come and stay for the session.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(const FastMCP& server, std::shared_ptr<Outbox> outbox, const ServeLimits& limits)
      : server_(server),
        outbox_(std::move(outbox)),
        limits_(limits),
        roots_([outbox = outbox_](const std::string& id) {
          Json request = jsonrpc_message();
          request["id"] = Json::parse(id);
          request["method"] = "roots/list";
          outbox->post(request);
        }) {
    workers_.reserve(limits_.workers);
  }
  ~Session() {
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.detach();
    }
  }

  void handle_line(std::string_view line) {
    if (is_blank(line)) return;
    Json message;
    try {
      message = Json::parse(line);
    } catch (const Json::parse_error& e) {
      // The parser's message quotes what it read, which may be the whole line; the tag the
      // JSON library puts before it ("[json.exception.parse_error.101] ") tells a client nothing.
      std::string_view told = e.what();
      if (const std::size_t tag_end = told.find("] "); told.starts_with("[json.exception.") && tag_end != told.npos) {
        told.remove_prefix(tag_end + 2);
      }
      const std::string what = shortened(std::string(told));
      logger().warning("Malformed message: " + what);
      reply_error(nullptr, kParseError, "Parse error: " + what);
      return;
    } catch (const std::exception& e) {
      reply_error(nullptr, kInternalError, "Internal error: " + shortened(e.what()));
      return;
    }
    handle_message(message);
  }

  // A line longer than the limit, of which only its request's id (as JSON text) was kept.
  void refuse_oversized(std::size_t bytes, const std::optional<std::string>& id_text) {
    Json id;
    if (id_text) {
      Json parsed = Json::parse(*id_text, nullptr, false);
      if (parsed.is_string() || parsed.is_number()) id = std::move(parsed);
    }
    const std::string limit = host::size_text(limits_.message_bytes);
    logger().warning("A message of " + std::to_string(bytes) + " bytes was refused: the limit is " + limit);
    reply_error(id, kInvalidRequest,
                "Invalid Request: the message is " + std::to_string(bytes) + " bytes long, more than the " + limit +
                    " this server takes; give a long model or data as a file instead");
  }

  // How long the reader may wait for input before a call that asked for progress is due
  // to hear of itself, or a call waiting for the client's roots runs out of time; -1 when no
  // call waits for either.
  int heartbeat_timeout_ms() {
    std::optional<Clock::time_point> due;
    {
      std::lock_guard lock(mutex_);
      for (const std::shared_ptr<Call>& call : awaiting_roots_) {
        if (!due || call->roots_deadline < *due) due = call->roots_deadline;
      }
      for (const auto& [key, call] : calls_) {
        if (call->progress_token.is_null()) continue;
        std::lock_guard progress_lock(call->progress_mutex);
        // Nothing more is said of a call that has answered or was cancelled.
        if (call->answered || call->stop.stop_requested()) continue;
        const Clock::time_point next = call->last_progress + limits_.progress_interval;
        if (!due || next < *due) due = next;
      }
    }
    if (!due) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
  }

  // Tells each call that asked for progress and has heard nothing for the interval its step
  // and its time so far.
  void send_heartbeats() {
    std::vector<std::shared_ptr<Call>> calls;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [key, call] : calls_) {
        if (!call->progress_token.is_null()) calls.push_back(call);
      }
    }
    const Clock::time_point now = Clock::now();
    for (const std::shared_ptr<Call>& call : calls) {
      std::lock_guard lock(call->progress_mutex);
      if (now - call->last_progress < limits_.progress_interval) continue;
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - call->arrived).count();
      send_progress(*call, call->step + " (" + std::to_string(seconds) + " s elapsed)");
    }
  }

  // The calls waiting for the client's roots that may go on now go to the workers.
  void settle_roots_waits() {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    std::vector<std::shared_ptr<Call>> settled;
    std::erase_if(awaiting_roots_, [&](const std::shared_ptr<Call>& call) {
      if (!roots_settled(*call, now)) return false;
      settled.push_back(call);
      return true;
    });
    for (const std::shared_ptr<Call>& call : settled) {
      {
        std::lock_guard progress_lock(call->progress_mutex);
        call->step = "Waiting for a free worker";
      }
      if (dispatch(call)) continue;
      calls_.erase(call->key);
      reply_error(call->id, kInternalError,
                  "Internal error: cannot start a thread for the tool call: " + start_failure_);
    }
  }

  // The input has ended: calls waiting for a worker are dropped, running ones cancelled,
  // and the workers end. False when a call did not stop within the grace period; its worker
  // is left running, detached.
  bool shut_down() {
    std::vector<std::shared_ptr<Call>> running;
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      for (const std::shared_ptr<Call>& call : queue_) calls_.erase(call->key);
      queue_.clear();
      for (const std::shared_ptr<Call>& call : awaiting_roots_) calls_.erase(call->key);
      awaiting_roots_.clear();
      for (const auto& entry : calls_) running.push_back(entry.second);
    }
    work_ready_.notify_all();
    for (const std::shared_ptr<Call>& call : running) call->stop.request_stop();
    std::unique_lock lock(mutex_);
    const bool ended = workers_done_.wait_for(lock, kShutdownGrace, [this] { return live_workers_ == 0; });
    const std::size_t left = live_workers_;
    std::vector<std::thread> workers = std::move(workers_);
    workers_.clear();
    lock.unlock();
    for (std::thread& worker : workers) ended ? worker.join() : worker.detach();
    if (!ended) {
      logger().warning(std::to_string(left) + " tool call(s) did not stop within " +
                       std::to_string(kShutdownGrace.count()) + " s of the end of the input; they are left behind");
    }
    return ended;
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
      if (message.contains("result") || message.contains("error")) return take_client_answer(id, message);
      return reply_error(id, kInvalidRequest, "Invalid Request: no method");
    }
    if (!method_at->is_string()) return reply_error(id, kInvalidRequest, "Invalid Request: the method is not a string");
    const std::string& method = method_at->get_ref<const std::string&>();
    if (is_request) return handle_request(id, method, message);
    // Notifications get no answer; of them only a cancellation and changed roots change what
    // this server does.
    if (method == "notifications/cancelled") cancel(message);
    if (method == "notifications/roots/list_changed") {
      {
        std::lock_guard lock(mutex_);
        roots_.changed();
      }
      settle_roots_waits();
    }
  }

  // The client's answer to a request of ours; one to no request of ours is dropped.
  void take_client_answer(const Json& id, const Json& message) {
    if (message.contains("error")) {
      const Json& error = message["error"];
      auto text = error.is_object() ? error.find("message") : error.end();
      const std::string why = error.is_object() && text != error.end() && text->is_string()
                                  ? text->get<std::string>()
                                  : dump(error);
      take_roots_answer(dump(id), nullptr, shortened(why));
      return;
    }
    try {
      const host::Value result = to_value(message["result"]);
      take_roots_answer(dump(id), &result, "");
    } catch (const std::exception& e) {
      take_roots_answer(dump(id), nullptr, shortened(e.what()));
    }
  }

  void take_roots_answer(const std::string& id, const host::Value* result, const std::string& error) {
    bool taken;
    {
      std::lock_guard lock(mutex_);
      taken = roots_.take_answer(id, result, error);
    }
    if (taken) settle_roots_waits();
  }

  void handle_request(const Json& id, const std::string& method, Json& message) {
    auto params_at = message.find("params");
    Json no_params = Json::object();
    Json& params = params_at == message.end() ? no_params : *params_at;
    try {
      if (!params.is_object()) throw ProtocolError(kInvalidParams, "Invalid params: params must be an object");
      if ((method == "tools/call" || method == "tools/list") && !initialized_) {
        throw ProtocolError(kInvalidRequest, "Invalid Request: " + method + " before initialize");
      }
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
    throw ProtocolError(kMethodNotFound, "Method not found: " + shortened(method));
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
    progress_messages_ = version >= kProgressMessagesSince;
    auto capabilities = params.find("capabilities");
    {
      std::lock_guard lock(mutex_);
      roots_.set_offered(capabilities != params.end() && capabilities->is_object() && capabilities->contains("roots") &&
                         (*capabilities)["roots"].is_object());
    }
    initialized_ = true;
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
    throw ProtocolError(kInvalidParams, "Unknown tool: " + shortened(name));
  }

  // Queues the call for a worker; the arguments become host values there, as host values
  // belong to one thread.
  void start_call(const Json& id, Json& params) {
    const Tool& tool = find_tool(params);
    Json arguments = Json::object();
    if (auto at = params.find("arguments"); at != params.end() && !at->is_null()) {
      if (!at->is_object()) throw ProtocolError(kInvalidParams, "Invalid params: the arguments must be an object");
      arguments = std::move(*at);
    }
    enqueue(std::make_shared<Call>(id, tool, std::move(arguments), progress_token(params)));
  }

  // A call of a tool that asks for the client's roots learns them first, and waits for the
  // client's answer without a worker when it must.
  void enqueue(std::shared_ptr<Call> call) {
    std::lock_guard lock(mutex_);
    if (calls_.contains(call->key)) {
      throw ProtocolError(kInvalidRequest,
                          "Invalid Request: the id " + shortened(call->key) + " belongs to a call still running");
    }
    // Counted by the calls under way, not by the queue: a worker just started may not yet
    // have taken its call off the queue, and that call is not one of those waiting.
    if (calls_.size() >= limits_.workers + limits_.queued) {
      const std::size_t running = std::min(calls_.size(), workers_.size());
      throw ProtocolError(kServerBusy, "Server busy: " + std::to_string(running) + " tool calls are running and " +
                                           std::to_string(calls_.size() - running) +
                                           " are waiting; try again when one has answered");
    }
    if (call->tool.asks_roots && !learn_roots(*call)) {
      call->roots_deadline = call->arrived + limits_.roots_wait;
      call->step = "Waiting for the client to list its roots (roots/list)";
      calls_.emplace(call->key, call);
      awaiting_roots_.push_back(call);
      return;
    }
    calls_.emplace(call->key, call);
    if (!dispatch(call)) {
      calls_.erase(call->key);
      throw ProtocolError(kInternalError, "Internal error: cannot start a thread for the tool call: " + start_failure_);
    }
  }

  // With mutex_ held. Queues the call for a worker; false, the call left out, when there is
  // no worker and none can be started.
  bool dispatch(const std::shared_ptr<Call>& call) {
    queue_.push_back(call);
    if (queue_.size() > idle_workers_ && workers_.size() < limits_.workers && !start_worker() && workers_.empty()) {
      queue_.pop_back();
      return false;
    }
    work_ready_.notify_one();
    return true;
  }

  // With mutex_ held. Whether the call knows the roots (or why it cannot) now; else it is to
  // wait for the request it is given.
  bool learn_roots(Call& call) {
    auto found = roots_.look_up();
    if (RootsOutcome* known = std::get_if<RootsOutcome>(&found)) {
      call.roots = std::move(*known);
      call.roots_request.reset();
      return true;
    }
    call.roots_request = std::get<std::shared_ptr<const ClientRoots::Request>>(std::move(found));
    return false;
  }

  // With mutex_ held. Whether a call waiting for the roots may go on: its request answered,
  // the roots known anew after they changed, or its time up, which it is told.
  bool roots_settled(Call& call, Clock::time_point now) {
    if (call.roots_request->stale && learn_roots(call)) return true;
    if (call.roots_request->answered) {
      call.roots = call.roots_request->outcome;
      return true;
    }
    if (now < call.roots_deadline) return false;
    call.roots.failure = "The client did not answer roots/list within " + seconds_text(limits_.roots_wait) +
                         ", so the folders it lets the server work in are not known";
    return true;
  }

  // With mutex_ held. A thread the system refuses leaves the call waiting for the workers
  // there are, or, with none, fails it.
  bool start_worker() {
    try {
      workers_.emplace_back([self = shared_from_this()] { self->work(); });
    } catch (const std::system_error& e) {
      start_failure_ = e.what();
      logger().warning("Cannot start a worker thread: " + start_failure_);
      return false;
    }
    ++live_workers_;
    return true;
  }

  void cancel(const Json& message) {
    auto params = message.find("params");
    if (params == message.end() || !params->is_object()) return;
    auto request_id = params->find("requestId");
    if (request_id == params->end() || !(request_id->is_string() || request_id->is_number())) return;
    std::shared_ptr<Call> call;
    {
      std::lock_guard lock(mutex_);
      auto at = calls_.find(dump(*request_id));
      // Unknown, or already answered: nothing to do.
      if (at == calls_.end()) return;
      call = at->second;
      if (auto queued = std::find(queue_.begin(), queue_.end(), call); queued != queue_.end()) {
        queue_.erase(queued);
        calls_.erase(at);
      } else if (std::erase(awaiting_roots_, call) > 0) {
        calls_.erase(at);
      }
    }
    call->stop.request_stop();
  }

  void work() noexcept {
    while (std::shared_ptr<Call> call = next_call()) {
      try {
        {
          std::lock_guard lock(call->progress_mutex);
          call->step = "Running " + call->tool.name;
        }
        Json result = run_call(*call);
        {
          std::lock_guard lock(call->progress_mutex);
          call->answered = true;
        }
        if (!call->stop.stop_requested()) outbox_->post_waiting(response(call->id, std::move(result)), call->stop.get_token());
      } catch (const std::exception& e) {
        logger().error("Tool call " + call->tool.name + " could not be answered: " + e.what());
      }
      std::lock_guard lock(mutex_);
      calls_.erase(call->key);
    }
    {
      std::lock_guard lock(mutex_);
      --live_workers_;
    }
    workers_done_.notify_all();
  }

  std::shared_ptr<Call> next_call() {
    std::unique_lock lock(mutex_);
    ++idle_workers_;
    work_ready_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    --idle_workers_;
    if (queue_.empty()) return nullptr;
    std::shared_ptr<Call> call = std::move(queue_.front());
    queue_.pop_front();
    return call;
  }

  Json run_call(Call& call) {
    CallContext context{call.stop.get_token(), nullptr, nullptr};
    if (!call.progress_token.is_null()) context.progress = [this, &call](const std::string& text) { progress(call, text); };
    if (call.tool.asks_roots) {
      context.roots = [&call] {
        if (call.roots.failure) throw host::RuntimeError(*call.roots.failure);
        return call.roots.uris;
      };
    }
    const Tool& tool = call.tool;
    try {
      host::Value result = tool.function(bind_arguments(tool, to_value(call.arguments), std::move(context)));
      check_result(tool, result);
      return tool_result(result, structured_content_);
    } catch (const host::Exception& e) {
      return tool_error(tool, with_arguments_shortened(e.text(), call.arguments));
    } catch (const std::exception& e) {
      return tool_error(tool, with_arguments_shortened(e.what(), call.arguments));
    }
  }

  // A step the tool reports, which later reminders repeat.
  void progress(Call& call, const std::string& text) {
    std::lock_guard lock(call.progress_mutex);
    call.step = text;
    // A step that ends a sentence reads on with the time that follows it.
    while (call.step.ends_with('.')) call.step.pop_back();
    send_progress(call, text);
  }

  // With the call's progress_mutex held. Numbered in order per call, as the protocol wants
  // them to increase; none once the call is cancelled or answered.
  void send_progress(Call& call, const std::string& text) {
    if (call.stop.stop_requested() || call.answered) return;
    call.last_progress = Clock::now();
    Json params = Json::object();
    params["progressToken"] = call.progress_token;
    params["progress"] = ++call.progress_sent;
    if (progress_messages_) params["message"] = text;
    outbox_->post(notification("notifications/progress", std::move(params)));
  }

  void reply(const Json& id, Json result) { outbox_->post(response(id, std::move(result))); }

  void reply_error(const Json& id, int code, const std::string& text) { outbox_->post(error_response(id, code, text)); }

  const FastMCP& server_;
  const std::shared_ptr<Outbox> outbox_;
  const ServeLimits limits_;
  ClientRoots roots_;  // with mutex_ held
  // Read and written by the reading thread only.
  bool initialized_ = false;
  std::atomic<bool> structured_content_{true};
  std::atomic<bool> progress_messages_{true};

  std::mutex mutex_;
  std::condition_variable work_ready_;    // a call queued, or the session closing
  std::condition_variable workers_done_;  // a worker ended
  std::unordered_map<std::string, std::shared_ptr<Call>> calls_;  // queued and running, by key
  std::deque<std::shared_ptr<Call>> queue_;
  std::vector<std::shared_ptr<Call>> awaiting_roots_;  // calls waiting for the client's roots
  std::vector<std::thread> workers_;
  std::size_t idle_workers_ = 0;
  std::size_t live_workers_ = 0;
  std::string start_failure_;
  bool closing_ = false;
};

}  // namespace

bool FastMCP::serve(int input_fd, int output_fd, const ServeLimits& limits, int stop_fd) const {
  auto outbox = std::make_shared<Outbox>(output_fd, limits.unwritten_bytes, filter_);
  outbox->start();
  auto session = std::make_shared<Session>(*this, outbox, limits);
  try {
    MessageLines lines(
        limits.message_bytes, [&session](std::string_view line) { session->handle_line(line); },
        [&session](std::size_t bytes, const std::optional<std::string>& id) { session->refuse_oversized(bytes, id); });
    char buffer[1 << 16];
    for (;;) {
      // The wait for input is also the clock of the calls' reminders of progress.
      pollfd waits[2] = {{input_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      const int ready = ::poll(waits, 2, session->heartbeat_timeout_ms());
      session->send_heartbeats();
      session->settle_roots_waits();
      if (ready > 0 && waits[1].revents != 0) break;
      if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
      ssize_t n = ::read(input_fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      lines.take(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    lines.finish();
  } catch (...) {
    session->shut_down();
    outbox->close();
    throw;
  }
  const bool calls_ended = session->shut_down();
  const bool output_written = outbox->close();
  return calls_ended && output_written;
}

namespace {

// The write end of the pipe a termination request is noted in, and the request's signal.
int stop_pipe_write = -1;
volatile sig_atomic_t stop_signal = 0;

extern "C" void note_stop_request(int signo) {
  const int saved_errno = errno;
  stop_signal = signo;
  const char byte = 0;
  if (::write(stop_pipe_write, &byte, 1) < 0) {
    // The pipe holds a byte already: the serving ends all the same.
  }
  errno = saved_errno;
}

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A pipe made readable by the termination signals, for the serving to end on; -1 when the
// pipe cannot be made. A signal the server was started ignoring (nohup) stays ignored.
int stop_on_termination_signals() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  stop_pipe_write = ends[1];
  struct sigaction noting {};
  noting.sa_handler = note_stop_request;
  sigemptyset(&noting.sa_mask);
  for (int signo : kStopSignals) {
    struct sigaction found {};
    if (::sigaction(signo, nullptr, &found) == 0 && found.sa_handler != SIG_IGN) ::sigaction(signo, &noting, nullptr);
  }
  return ends[0];
}

// After the serving ended on a termination request: the signal ends the process as its
// default handling would have, so that whoever sent it sees it.
void end_as_signalled() {
  const int signo = stop_signal;
  if (signo == 0) return;
  std::fflush(nullptr);
  ::signal(signo, SIG_DFL);
  ::raise(signo);
}

// The seconds `variable` sets, above 0 and at most kLongestSetting; `fallback` when it is
// unset. A setting that is no such number is named on standard error (a client shows the
// server's log, not why it never started) and `fallback` kept.
std::chrono::milliseconds seconds_setting(const char* variable, std::chrono::milliseconds fallback) {
  const char* setting = std::getenv(variable);
  if (!setting || !*setting) return fallback;
  std::optional<double> seconds = host::parse_float(setting);
  if (!seconds || !(*seconds > 0 && *seconds <= kLongestSetting)) {
    logger().warning(std::string(variable) + " must be a number of seconds above 0 and at most " +
                     std::to_string(static_cast<int>(kLongestSetting)) + ", not " + host::quote(setting) +
                     "; the default of " + seconds_text(fallback) + " is taken");
    return fallback;
  }
  return std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(*seconds));
}

// The limits of a server run as a program, with the intervals of the environment.
ServeLimits program_limits() {
  ServeLimits limits;
  limits.progress_interval = seconds_setting(kProgressIntervalVariable, limits.progress_interval);
  limits.roots_wait = seconds_setting(kRootsWaitVariable, limits.roots_wait);
  return limits;
}

// Writes what is logged while a program serves to standard error through the server's
// filter, as the logging's last resort would write it unfiltered: from WARNING on, the
// bare message.
class FilteredLog : public host::logging::Handler {
 public:
  explicit FilteredLog(FastMCP::TextFilter filter) : filter_(std::move(filter)) { set_level(host::logging::WARNING); }
  void emit(const host::logging::Record& record) override {
    const std::string line = filter_(format(record)) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

 private:
  FastMCP::TextFilter filter_;
};

}  // namespace

void FastMCP::run() const {
  std::shared_ptr<FilteredLog> log;
  if (filter_) {
    log = std::make_shared<FilteredLog>(filter_);
    host::logging::get_logger().add_handler(log);
  }
  const ServeLimits limits = program_limits();
  // A client that has gone makes writes fail instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
  std::fflush(stdout);
  int protocol_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (protocol_fd < 0) throw host::OSError(std::string("Cannot keep standard output for the protocol: ") + std::strerror(errno));
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  const int stop_fd = stop_on_termination_signals();
  if (!serve(STDIN_FILENO, protocol_fd, limits, stop_fd)) {
    // Threads left behind still use this server and its tools: the process ends here,
    // before anything they use is destroyed.
    std::fflush(nullptr);
    end_as_signalled();
    std::_Exit(0);
  }
  ::close(protocol_fd);
  if (log) host::logging::get_logger().remove_handler(log);
  end_as_signalled();
}

}  // namespace zolmo::mcp
