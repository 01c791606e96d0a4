// The server over raw pipes, as a client application drives it: malformed and refused
// messages are answered with their JSON-RPC errors while serving goes on; tool calls run on
// the pool of workers beside the reading thread, which refuses them as busy when the queue
// is full, cancels them on request or at the end of the input, and passes on their progress.
#include "mcp/fastmcp.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "host/errors.h"
#include "mcp/value_json.h"

namespace zolmo::mcp {
namespace {

// Far beyond any honest wait: fires only when the server hangs.
constexpr int kHangMilliseconds = 60000;

// A server serving on a thread of the test over two pipes.
class Served {
 public:
  // The server and everything its tools capture are held by reference on the serving thread, so a
  // test must declare them before its Served object; destruction in reverse order then joins the
  // thread while they still exist. The limits are copied.
  explicit Served(const FastMCP& server, ServeLimits limits = {}) {
    // In each pair index 0 is the reading end and 1 the writing end. O_CLOEXEC keeps the ends out
    // of any program started meanwhile, whose copy of a writing end would keep the end of the
    // stream from ever being seen.
    if (pipe2(to_server_, O_CLOEXEC) != 0 || pipe2(from_server_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([&server, limits, this] {
      // Written on the serving thread and read only after the join, which is what makes it
      // readable without a lock. Closing the writing end afterwards lets read() find the end of
      // the output once it has taken what is left in the pipe.
      ended_cleanly_ = server.serve(to_server_[0], from_server_[1], limits);
      ::close(from_server_[1]);
    });
  }
  // The input has to be closed before the join, as its end is what makes serve() return. The
  // test's reading end stays open until after the join, so that the server never writes to a pipe
  // without a reader.
  ~Served() {
    close_input();
    if (thread_.joinable()) thread_.join();
    ::close(to_server_[0]);
    ::close(from_server_[0]);
  }

  // A write to a pipe may take only part of the bytes, so the rest is sent in further rounds; it
  // blocks while the pipe is full and the server is not reading. ASSERT_GT needs a function
  // returning void and leaves this function only, not the test.
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(to_server_[1], bytes.data(), bytes.size());
      ASSERT_GT(n, 0);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // dump() without an indent gives one line, with line breaks inside strings escaped, so the added
  // newline is the only one and ends the message.
  void send_message(const Json& message) { send(message.dump() + "\n"); }

  // The -1 lets this be called again: a test may close the input itself before ended_cleanly() or
  // the destructor does, and a second close of the same number could hit a descriptor opened
  // since.
  void close_input() {
    if (to_server_[1] >= 0) ::close(to_server_[1]);
    to_server_[1] = -1;
  }

  // The next message; null once the server has closed its output.
  Json read() {
    // One read from the pipe may bring part of a message or several at once. Whatever follows the
    // first newline stays in buffer_, and later calls are served from there before the pipe is
    // touched again.
    std::size_t newline;
    while ((newline = buffer_.find('\n')) == std::string::npos) {
      pollfd ready{from_server_[0], POLLIN, 0};
      // A poll result of 0 is the time limit and -1 a failure, and both end the test. A closed
      // output counts as ready, so it gets past here and shows as a read of 0 bytes below.
      if (::poll(&ready, 1, kHangMilliseconds) != 1) throw std::runtime_error("the server did not answer");
      char chunk[65536];
      ssize_t n = ::read(from_server_[0], chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    std::string line = buffer_.substr(0, newline);
    buffer_.erase(0, newline + 1);
    // Parsing throws on anything that is not JSON, so each line a test reads is also a check that
    // nothing else got onto the output.
    return Json::parse(line);
  }

  // Returns the next message whatever its id, so it fits only where nothing else can arrive first.
  // Tests with calls still open or progress under way send and read separately, or rely on the
  // answer being next as their proof that nothing else was sent.
  Json request(int id, const std::string& method, Json params = Json::object()) {
    send_message(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
    return read();
  }

  Json call(int id, const std::string& tool, Json arguments = Json::object()) {
    send_call(id, tool, std::move(arguments));
    return read();
  }
  // A null meta leaves "_meta" out of the request altogether, while an object holding a null
  // progressToken is still sent as it is; the progress test uses both.
  void send_call(int id, const std::string& tool, Json arguments = Json::object(), Json meta = nullptr) {
    Json params{{"name", tool}, {"arguments", std::move(arguments)}};
    if (!meta.is_null()) params["_meta"] = std::move(meta);
    send_message(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", std::move(params)}});
  }
  // A notification has no id and gets no reply, so a test that must know the cancellation has been
  // read sends a ping after it and waits for that answer.
  void cancel(int id) {
    send_message(Json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", id}}}});
  }

  // The text id "init" stays apart from the numbers the tests use for their own requests. The
  // assertions return from this helper only, so a test goes on after a failure here.
  void initialize(const std::string& version = "2025-11-25", Json capabilities = Json::object()) {
    send_message(Json{{"jsonrpc", "2.0"}, {"id", "init"}, {"method", "initialize"},
                      {"params", {{"protocolVersion", version}, {"capabilities", std::move(capabilities)},
                                  {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}});
    Json answer = read();
    ASSERT_EQ(answer["id"], "init");
    ASSERT_TRUE(answer.contains("result"));
  }

  // Waits for the server to end; whether every call and the output had ended by then.
  bool ended_cleanly() {
    // Once joined the thread is no longer joinable, so the destructor can follow this without
    // joining twice. Output still in the pipe can be read after it returns.
    close_input();
    if (thread_.joinable()) thread_.join();
    return ended_cleanly_;
  }

 private:
  int to_server_[2] = {-1, -1};
  int from_server_[2] = {-1, -1};
  std::thread thread_;
  // Bytes taken from the pipe but not yet returned by read(): the start of a message, or whole
  // messages that came along with an earlier one.
  std::string buffer_;
  bool ended_cleanly_ = false;
};

// Arguments are fetched by position in the order the tool declares its parameters: 0 is text and 1
// is times, which holds its default of 1 when the caller gives none.
host::Value echo(const Arguments& a) { return host::Value::dict({{"text", a.text(0)}, {"times", a.integer(1)}}); }

// One tool for each kind of result and each way to fail. The order matters, as the listing test
// compares it with the answer and looks for echo at index 0.
FastMCP test_server() {
  FastMCP server("Test MCP");
  server.tool({"echo", "Echoes.\n    ", {{"text", ParamType::Str}, {"times", ParamType::Int, std::int64_t{1}}},
               ResultType::Dict, echo});
  server.tool({"words", "Lists.", {}, ResultType::List,
               [](const Arguments&) { return host::Value::list({host::Value::tuple({"a", "b"})}); }});
  // An absent name and an explicit null both reach the tool as no value, and both are greeted as
  // "nobody".
  server.tool({"greet", "Greets.", {{"name", ParamType::OptionalStr, none}}, ResultType::Str, [](const Arguments& a) {
                 return host::Value("hello " + a.optional_text(0).value_or("nobody"));
               }});
  server.tool({"fail_value", "", {}, ResultType::Any,
               [](const Arguments&) -> host::Value { throw host::ValueError("Semantic Error (Line 3): bad"); }});
  server.tool({"fail_plain", "", {}, ResultType::Any,
               [](const Arguments&) -> host::Value { throw std::runtime_error("plain failure"); }});
  // Declares a record and returns text, so the mismatch is found only when the result is checked
  // after the tool has run.
  server.tool({"wrong_result", "", {}, ResultType::Dict, [](const Arguments&) { return host::Value("text"); }});
  // The byte 0xff cannot occur in UTF-8. The literal is split because "\xffb" would be read as one
  // longer hexadecimal escape with the b as its last digit.
  server.tool({"stray_bytes", "", {}, ResultType::Str, [](const Arguments&) { return host::Value("a\xff" "b"); }});
  return server;
}

// For tests that look at the answer to initialize themselves or send it more than once;
// Served::initialize() only checks that it succeeded.
Json initialize_params(const std::string& version) {
  return Json{{"protocolVersion", version}, {"capabilities", Json::object()},
              {"clientInfo", {{"name", "test"}, {"version", "1"}}}};
}

// For answers that carry a result with at least one text item, including tool errors; a JSON-RPC
// error has no such path.
std::string text_of(const Json& response) { return response["result"]["content"][0]["text"].get<std::string>(); }

TEST(FastMCP, InitializeAnswersTheClientsVersionWhenSupported) {
  FastMCP server = test_server();
  Served served(server);
  // Pairs of the version asked for and the version expected. The four supported ones come back
  // unchanged, while 2099-01-01 is unknown and gets the newest, 2025-11-25.
  const std::pair<const char*, const char*> versions[] = {
      {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
      {"2024-11-05", "2024-11-05"}, {"2099-01-01", "2025-11-25"}, {"", "2025-11-25"},
  };
  int id = 0;
  for (const auto& [asked, answered] : versions) {
    // All the requests go over one connection, so a repeated initialize must be answered afresh
    // each time rather than refused or given the first answer again.
    Json response = served.request(++id, "initialize", initialize_params(asked));
    EXPECT_EQ(response["id"], id);
    EXPECT_EQ(response["result"]["protocolVersion"], answered) << asked;
    EXPECT_EQ(response["result"]["capabilities"], Json::parse(R"({"tools": {"listChanged": false}})"));
    EXPECT_EQ(response["result"]["serverInfo"]["name"], "Test MCP");
  }
}

TEST(FastMCP, ListsToolsInRegistrationOrderWithTheirSchemas) {
  FastMCP server = test_server();
  Served served(server);
  served.initialize();
  Json tools = served.request(1, "tools/list")["result"]["tools"];
  // Stops the test on a difference in size, as the loop below indexes both lists with the same i.
  ASSERT_EQ(tools.size(), server.tools().size());
  for (std::size_t i = 0; i < tools.size(); ++i) EXPECT_EQ(tools[i]["name"], server.tools()[i].name);
  EXPECT_EQ(tools[0]["description"], "Echoes.\n    ");
  // A parameter with a default shows it in its schema and stays out of "required", which is why
  // only text is listed there.
  EXPECT_EQ(tools[0]["inputSchema"],
            Json::parse(R"({"type": "object", "properties": {"text": {"type": "string"},
                           "times": {"type": "integer", "default": 1}}, "required": ["text"]})"));
}

TEST(FastMCP, ToolResultsAreTextWithStructuredContentForRecordsAndLists) {
  FastMCP server = test_server();
  Served served(server);
  served.request(1, "initialize", initialize_params("2025-06-18"));

  // The number 2.0 is taken for an integer parameter because it has no fraction, and it comes back
  // as the integer 2.
  Json record = served.call(2, "echo", {{"text", "é"}, {"times", 2.0}});
  EXPECT_EQ(record["result"]["isError"], false);
  EXPECT_EQ(record["result"]["structuredContent"], Json::parse(R"({"text": "é", "times": 2})"));
  // The text of a record is itself JSON, so a client that knows nothing of structured content can
  // parse the same value out of it.
  EXPECT_EQ(Json::parse(text_of(record)), record["result"]["structuredContent"]);

  Json list = served.call(3, "words");
  // Structured content has to be an object, so a list is wrapped under the key "result"; the tuple
  // inside it becomes a plain JSON array.
  EXPECT_EQ(list["result"]["structuredContent"], Json::parse(R"({"result": [["a", "b"]]})"));

  Json text = served.call(4, "greet", {{"name", "Ada"}});
  EXPECT_EQ(text_of(text), "hello Ada");
  EXPECT_FALSE(text["result"].contains("structuredContent"));
  EXPECT_EQ(text_of(served.call(5, "greet", {{"name", nullptr}})), "hello nobody");
  // This request has no "arguments" member at all, which must count the same as an empty object.
  EXPECT_EQ(text_of(served.request(6, "tools/call", {{"name", "greet"}})), "hello nobody");

  // The invalid byte is replaced by U+FFFD, in UTF-8 the bytes EF BF BD, because a JSON message
  // has to be valid UTF-8.
  EXPECT_EQ(text_of(served.call(7, "stray_bytes")), "a\xEF\xBF\xBD" "b");

  // A second initialize changes the version of the running connection: from 2025-03-26 on the same
  // echo call comes back as text alone, since that revision has no structured content.
  served.request(8, "initialize", initialize_params("2025-03-26"));
  EXPECT_FALSE(served.call(9, "echo", {{"text", "x"}})["result"].contains("structuredContent"));
}

// What goes wrong once a known tool is called comes back as an ordinary result with isError set
// and the reason as its text, where a client can show it to its model. This covers arguments that
// do not fit the parameters as well as exceptions.
TEST(FastMCP, FailuresInsideAToolAreToolErrors) {
  FastMCP server = test_server();
  Served served(server);
  served.initialize();
  // The last case nests 2000 arrays in one argument, which must end in an error for that call and
  // not exhaust the stack of the thread reading it.
  const std::pair<Json, const char*> cases[] = {
      {{{"name", "fail_value"}}, "Error executing tool fail_value: Semantic Error (Line 3): bad"},
      {{{"name", "fail_plain"}}, "Error executing tool fail_plain: plain failure"},
      {{{"name", "wrong_result"}}, "Error executing tool wrong_result: return value of wrong_result() must be dict, not str"},
      {{{"name", "echo"}, {"arguments", {{"text", nullptr}}}},
       "Error executing tool echo: echo() argument 'text' must be str, not NoneType"},
      {{{"name", "echo"}, {"arguments", {{"text", "x"}, {"time", 1}}}},
       "Error executing tool echo: echo() got an unexpected keyword argument 'time'"},
      {{{"name", "echo"}}, "Error executing tool echo: echo() missing 1 required positional argument: 'text'"},
      {{{"name", "echo"}, {"arguments", Json::parse("{\"text\": " + std::string(2000, '[') + std::string(2000, ']') + "}")}},
       "Error executing tool echo: maximum recursion depth exceeded while reading a JSON document"},
  };
  int id = 0;
  for (const auto& [params, text] : cases) {
    Json response = served.request(++id, "tools/call", params);
    EXPECT_EQ(response["id"], id);
    EXPECT_EQ(response["result"]["isError"], true);
    EXPECT_EQ(text_of(response), text);
  }
}

TEST(FastMCP, RefusedMessagesGetTheirErrorCodesAndServingGoesOn) {
  FastMCP server = test_server();
  Served served(server);
  served.initialize();
  struct Case {
    std::string line;
    Json id;
    int code;
  };
  // The expected id is null where the line cannot be parsed or its id is not one a request may
  // have; otherwise the error carries the request's own id. The codes are JSON-RPC's: -32700 for a
  // parse error, -32600 an invalid request, -32601 an unknown method and -32602 invalid
  // parameters.
  const Case cases[] = {
      {"{\"jsonrpc\": \"2.0\", \"id\": 1, \"method\": ", nullptr, -32700},
      {"not json at all \xff", nullptr, -32700},
      {"[]", nullptr, -32600},
      {"42", nullptr, -32600},
      {R"({"jsonrpc": "2.0", "id": {"a": 1}, "method": "ping"})", nullptr, -32600},
      {R"({"jsonrpc": "2.0", "id": null, "method": "ping"})", nullptr, -32600},
      {R"({"jsonrpc": "1.0", "id": 2, "method": "ping"})", 2, -32600},
      {R"({"id": 3, "method": "ping"})", 3, -32600},
      {R"({"jsonrpc": "2.0", "id": 4})", 4, -32600},
      {R"({"jsonrpc": "2.0", "id": 5, "method": 7})", 5, -32600},
      {R"({"jsonrpc": "2.0", "id": "six", "method": "resources/list"})", "six", -32601},
      {R"({"jsonrpc": "2.0", "id": 7, "method": "tools/list", "params": [1]})", 7, -32602},
      {R"({"jsonrpc": "2.0", "id": 8, "method": "initialize", "params": {}})", 8, -32602},
      {R"({"jsonrpc": "2.0", "id": 9, "method": "tools/call", "params": {}})", 9, -32602},
      {R"({"jsonrpc": "2.0", "id": 10, "method": "tools/call", "params": {"name": "nope"}})", 10, -32602},
      {R"({"jsonrpc": "2.0", "id": 11, "method": "tools/call", "params": {"name": "echo", "arguments": [1]}})", 11,
       -32602},
  };
  for (const Case& c : cases) {
    // Sent as raw text, since some of the lines are not JSON and could not be built as a message.
    served.send(c.line + "\n");
    Json response = served.read();
    EXPECT_EQ(response["jsonrpc"], "2.0") << c.line;
    EXPECT_EQ(response["id"], c.id) << c.line;
    EXPECT_EQ(response["error"]["code"], c.code) << c.line;
    EXPECT_TRUE(response["error"]["message"].is_string()) << c.line;
  }
  // Notifications, answers to requests the server never sent and blank lines get no reply:
  // the next line out answers the ping.
  served.send(R"({"jsonrpc": "2.0", "method": "notifications/initialized"})" "\n"
              R"({"jsonrpc": "2.0", "method": "no/such/notification"})" "\n"
              R"({"jsonrpc": "2.0", "id": 99, "result": {}})" "\n"
              "\n  \r\n");
  EXPECT_EQ(served.request(12, "ping"), Json::parse(R"({"jsonrpc": "2.0", "id": 12, "result": {}})"));
}

// The client's own text comes back short, and a message beyond the limit is refused by its
// request's id (found wherever the message puts it) while the rest of its line is dropped.
TEST(FastMCP, LongMessagesAreRefusedOrQuotedShortAndServingGoesOn) {
  FastMCP server = test_server();
  // The limit of 1 << 20 is 1048576 bytes, half of the 2 MiB text used below, while the three
  // lines of about 500000 bytes further down stay under it.
  Served served(server, ServeLimits{.message_bytes = 1 << 20});
  served.initialize();
  const std::string text(2 << 20, 'x');
  // The id stands after the long argument, so it arrives well past the point where the limit is
  // reached; a server that stopped looking there could only answer with a null id.
  const std::string call = R"({"jsonrpc": "2.0", "method": "tools/call", "params": {"name": "echo", "arguments": {"text": ")" +
                           text + R"("}}, "id": "big"})";
  // A pipe holds far less than 2 MiB, so this returns only because the server goes on taking the
  // line in while it drops it.
  served.send(call + "\n");
  Json refused = served.read();
  EXPECT_EQ(refused["id"], "big");
  EXPECT_EQ(refused["error"]["code"], -32600);
  // The size named in the error is that of the whole line without its newline, although the server
  // did not keep it all.
  EXPECT_THAT(refused["error"]["message"].get<std::string>(),
              ::testing::StartsWith("Invalid Request: the message is " + std::to_string(call.size()) +
                                    " bytes long, more than the 1 MiB this server takes"));
  served.send(text + "\n");
  EXPECT_EQ(served.read()["id"], nullptr) << "a line without an id is refused all the same";

  // These lines are short enough to be taken in and are refused for what they say: a string that
  // never ends, an unknown method and an unknown tool. Each error would grow to about 500000 bytes
  // if it repeated the client's text in full.
  const std::pair<std::string, int> echoed[] = {
      {"{\"jsonrpc\": \"2.0\", \"id\": 1, \"method\": \"ping\", \"x\": \"" + std::string(500000, 'y'), -32700},
      {R"({"jsonrpc": "2.0", "id": 2, "method": ")" + std::string(500000, 'z') + R"("})", -32601},
      {R"({"jsonrpc": "2.0", "id": 3, "method": "tools/call", "params": {"name": ")" + std::string(500000, 'w') + R"("}})",
       -32602},
  };
  for (const auto& [line, code] : echoed) {
    served.send(line + "\n");
    Json answer = served.read();
    EXPECT_EQ(answer["error"]["code"], code);
    EXPECT_LT(answer["error"]["message"].get<std::string>().size(), 300u) << answer["error"]["message"];
  }
  // The missing times shows as its default of 1, and the text form of a record is JSON indented by
  // two spaces.
  EXPECT_EQ(text_of(served.call(4, "echo", {{"text", "small"}})), R"({
  "text": "small",
  "times": 1
})");
}

TEST(FastMCP, ReadsMessagesHoweverTheyArriveInPieces) {
  FastMCP server = test_server();
  Served served(server);
  // The first piece breaks off inside the word "method". The second completes that message with a
  // carriage return before its newline, holds all of message 2 and begins message 3, so one read
  // can end, contain and start a message.
  served.send(R"({"jsonrpc": "2.0", "id": 1, "me)");
  served.send("thod\": \"ping\"}\r\n{\"jsonrpc\": \"2.0\", \"id\": 2, \"method\": \"ping\"}\n{\"jsonrpc\": \"2.0\", ");
  EXPECT_EQ(served.read()["id"], 1);
  EXPECT_EQ(served.read()["id"], 2);
  // The last message needs no line end: the end of the input ends it.
  served.send(R"("id": 3, "method": "ping"})");
  served.close_input();
  EXPECT_EQ(served.read()["id"], 3);
  // The null shows that the output was closed after the last answer with nothing more written.
  EXPECT_TRUE(served.read().is_null());
}

TEST(FastMCP, RequestsOtherThanPingAreRefusedBeforeInitialize) {
  FastMCP server = test_server();
  Served served(server);
  // The refusal is a JSON-RPC error and not a tool error, because the call never gets as far as
  // the tool.
  EXPECT_EQ(served.call(1, "greet")["error"]["code"], -32600);
  EXPECT_EQ(served.request(2, "tools/list")["error"]["code"], -32600);
  EXPECT_EQ(served.request(3, "ping"), Json::parse(R"({"jsonrpc": "2.0", "id": 3, "result": {}})"));
  served.initialize();
  EXPECT_EQ(text_of(served.call(4, "greet")), "hello nobody");
}

// Calls of the "hold" tool: each waits until the test releases them or its call is
// cancelled, and answers which of the two it was.
class Holds {
 public:
  // The lock is given up while waiting, so several calls can be held at once. The counters change
  // under it and each change is announced, which is what the waiting functions of the test rely
  // on.
  host::Value hold(const Arguments& a) {
    std::unique_lock lock(mutex_);
    ++started_;
    ++running_;
    most_running_ = std::max(most_running_, running_);
    changed_.notify_all();
    // This wait ends when the predicate holds or when a stop is requested through the call's
    // token. The predicate is tried first, so a call that starts after release() returns at once.
    changed_.wait(lock, a.context().stop, [this] { return released_; });
    // Decided by released_ and not by the token: a call both released and cancelled before it
    // wakes counts as released.
    const bool cancelled = !released_;
    cancelled_ += cancelled ? 1 : 0;
    --running_;
    changed_.notify_all();
    return host::Value(cancelled ? "cancelled" : "released");
  }

  // A long answer.
  host::Value big() {
    // Counts the call before its answer is handed over, so wait_until_big(2) means two answers
    // were made, not that both were written. The answer is 256 << 10, or 262144, bytes long, more
    // than a pipe holds by default on Linux.
    std::lock_guard lock(mutex_);
    ++bigs_;
    changed_.notify_all();
    return host::Value(std::string(256 << 10, 'x'));
  }

  // Waits for the next release whatever becomes of its call.
  host::Value hold_regardless() {
    std::unique_lock lock(mutex_);
    // Remembers how many releases there have been and waits for one more: with 0 before, it goes
    // on at 1. The lasting released_ would not do, as the Holds of the stubborn call outlives its
    // test and would let a repeated run through at once.
    const int ticket = releases_;
    ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return releases_ > ticket; });
    return host::Value("released");
  }

  // Serves both kinds of waiting: released_ stays true and lets every later hold() through, while
  // the count lets go only the hold_regardless() calls already waiting.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    ++releases_;
    changed_.notify_all();
  }
  // Compares with at least, not exactly, because more calls may have started by the time the
  // test's thread looks.
  void wait_until_started(int calls) { wait_for([&] { return started_ >= calls; }); }
  void wait_until_cancelled(int calls) { wait_for([&] { return cancelled_ >= calls; }); }
  void wait_until_big(int calls) { wait_for([&] { return bigs_ >= calls; }); }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  int cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }
  int most_running() {
    std::lock_guard lock(mutex_);
    return most_running_;
  }

 private:
  // The predicate runs with mutex_ held, so it must read the fields directly; calling started() or
  // another locking accessor in it would lock the same mutex twice. Running out of time throws,
  // which fails the test instead of hanging it.
  template <class Predicate>
  void wait_for(Predicate done) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(kHangMilliseconds), done)) {
      throw std::runtime_error("the calls never got there");
    }
  }

  std::mutex mutex_;
  // The plain std::condition_variable has no wait that takes a stop token, which hold() needs to
  // wake on a cancellation.
  std::condition_variable_any changed_;
  // Counts the calls of hold() and hold_regardless() together and never goes down; running_
  // follows hold() alone.
  int started_ = 0;
  int running_ = 0;
  int most_running_ = 0;
  int cancelled_ = 0;
  int bigs_ = 0;
  int releases_ = 0;
  bool released_ = false;
};

// The tools keep a reference to holds, so it must outlive every call the server runs.
FastMCP holding_server(Holds& holds) {
  FastMCP server("Holding MCP");
  server.tool({"hold", "", {}, ResultType::Str, [&holds](const Arguments& a) { return holds.hold(a); }});
  server.tool({"steps", "", {}, ResultType::Str, [](const Arguments& a) {
                 for (const char* step : {"one", "two", "three"}) a.context().report(step);
                 return host::Value("done");
               }});
  server.tool({"big", "", {}, ResultType::Str, [&holds](const Arguments&) { return holds.big(); }});
  server.tool({"step_then_hold", "", {}, ResultType::Str, [&holds](const Arguments& a) {
                 a.context().report("Solving the model.");
                 return holds.hold(a);
               }});
  return server;
}

TEST(FastMCP, CallsRunOnAFixedPoolAndOneBeyondTheQueueIsRefusedAsBusyAtOnce) {
  Holds holds;
  FastMCP server = holding_server(holds);
  // With these limits calls 1 and 2 get the workers, 3 and 4 fill the queue, and 5 is the first
  // one too many.
  Served served(server, ServeLimits{.workers = 2, .queued = 2});
  served.initialize();
  // Sent back to back: the calls the workers are about to take count as running, not as
  // waiting, however far the new threads have got.
  for (int id = 1; id <= 4; ++id) served.send_call(id, "hold");
  // None of the four held calls can answer yet, so the next message has to be the refusal.
  Json busy = served.call(5, "hold");
  EXPECT_EQ(busy["id"], 5);
  EXPECT_EQ(busy["error"]["code"], kServerBusy);
  EXPECT_EQ(busy["error"]["message"],
            "Server busy: 2 tool calls are running and 2 are waiting; try again when one has answered");
  holds.wait_until_started(2);
  // The reader answers while every worker is held; a waiting call cancelled never runs.
  EXPECT_EQ(served.request(6, "ping")["id"], 6);
  // Call 3 is still waiting for a worker, so the cancellation takes it out of the queue and leaves
  // the two running calls alone.
  served.cancel(3);
  // Messages are read in order: once the ping is answered the cancellation is taken.
  EXPECT_EQ(served.request(7, "ping")["id"], 7);
  holds.release();
  // Calls 1 and 2 end in either order and 4 runs once a worker is free, so the ids are collected
  // as a set. Call 3 neither answers nor starts, which makes three starts out of four accepted
  // calls.
  std::set<int> answered;
  for (int i = 0; i < 3; ++i) {
    Json answer = served.read();
    EXPECT_EQ(text_of(answer), "released");
    answered.insert(answer["id"].get<int>());
  }
  EXPECT_EQ(answered, (std::set<int>{1, 2, 4}));
  EXPECT_EQ(served.request(8, "ping")["id"], 8);
  EXPECT_EQ(holds.started(), 3);
  EXPECT_EQ(holds.most_running(), 2);
  EXPECT_TRUE(served.ended_cleanly());
}

TEST(FastMCP, ACancelledCallIsStoppedAndNotAnswered) {
  Holds holds;
  FastMCP server = holding_server(holds);
  Served served(server);
  served.initialize();
  served.send_call(1, "hold");
  // Without this wait the cancellation might reach the call before a worker took it, and the test
  // would cover a waiting call instead of a running one.
  holds.wait_until_started(1);
  served.cancel(1);
  holds.wait_until_cancelled(1);
  // Cancelling what is unknown or has answered changes nothing.
  served.cancel(1);
  served.cancel(99);
  // Also shows that call 1 was not answered: its answer would be read here and say "cancelled".
  EXPECT_EQ(text_of(served.call(2, "steps")), "done");
  served.cancel(2);
  EXPECT_EQ(served.request(3, "ping"), Json::parse(R"({"jsonrpc": "2.0", "id": 3, "result": {}})"));
  EXPECT_TRUE(served.ended_cleanly());
  EXPECT_TRUE(served.read().is_null());
}

TEST(FastMCP, TheEndOfTheInputCancelsRunningCallsAndDropsWaitingOnes) {
  Holds holds;
  FastMCP server = holding_server(holds);
  // A single worker makes sure that call 2 is still waiting when the input ends.
  Served served(server, ServeLimits{.workers = 1, .queued = 4});
  served.initialize();
  served.send_call(1, "hold");
  served.send_call(2, "hold");
  holds.wait_until_started(1);
  // Nothing reads the answer until serving has ended, so this checks that output already owed is
  // still written when the input closes right after the request.
  served.send_message(Json{{"jsonrpc", "2.0"}, {"id", 3}, {"method", "ping"}});
  EXPECT_TRUE(served.ended_cleanly());
  // Only call 1 ever started and it was cancelled; call 2 was dropped without running.
  EXPECT_EQ(holds.started(), 1);
  EXPECT_EQ(holds.cancelled(), 1);
  EXPECT_EQ(served.read()["id"], 3);
  EXPECT_TRUE(served.read().is_null());
}

TEST(FastMCP, ACallThatDoesNotStopIsLeftBehindOnceTheInputHasEnded) {
  // Never destroyed: the call's thread goes on after serving has ended.
  static Holds& holds = *new Holds;
  // Kept for good like the holds, because the function the stubborn call is running belongs to
  // this server.
  static const FastMCP& server = *[] {
    auto* server = new FastMCP("Stubborn MCP");
    server->tool({"stubborn", "", {}, ResultType::Str, [](const Arguments&) { return holds.hold_regardless(); }});
    return server;
  }();
  Served served(server);
  served.initialize();
  // The shared Holds keeps its counts when the test is repeated in one process, so the wait below
  // is for one start more than before.
  const int started = holds.started();
  served.send_call(1, "stubborn");
  served.send_message(Json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "ping"}});
  EXPECT_EQ(served.read()["id"], 2);
  holds.wait_until_started(started + 1);
  // The call ignores its stop request, so serve() gives up on it after the grace period and
  // returns false; the output is closed all the same, with no answer for call 1.
  EXPECT_FALSE(served.ended_cleanly());
  EXPECT_TRUE(served.read().is_null());
  // Lets the thread left behind finish its call.
  holds.release();
}

TEST(FastMCP, ProgressIsSentNumberedInOrderOnlyWhenTheRequestAsksForIt) {
  struct Case {
    std::string version;
    Json meta;
    Json token;  // null: no progress expected
    bool with_message;
  };
  // Progress messages came with revision 2025-03-26, so a client on 2024-11-05 gets the numbers
  // alone. A token of 1.5 is sent back as given, while a null token counts as none.
  const Case cases[] = {
      {"2025-11-25", {{"progressToken", "abc"}}, "abc", true},
      {"2025-03-26", {{"progressToken", 7}}, 7, true},
      {"2024-11-05", {{"progressToken", 7}}, 7, false},
      {"2025-11-25", nullptr, nullptr, false},
      {"2025-11-25", {{"progressToken", 1.5}}, 1.5, true},
      {"2025-11-25", {{"progressToken", nullptr}}, nullptr, false},
  };
  Holds holds;
  FastMCP server = holding_server(holds);
  for (const Case& c : cases) {
    Served served(server);
    served.initialize(c.version);
    served.send_call(1, "steps", Json::object(), c.meta);
    if (!c.token.is_null()) {
      int i = 0;
      for (const char* step : {"one", "two", "three"}) {
        Json note = served.read();
        EXPECT_EQ(note["method"], "notifications/progress") << c.meta;
        EXPECT_FALSE(note.contains("id"));
        EXPECT_EQ(note["params"]["progressToken"], c.token);
        // The numbers start at 1 and go up by one for each report, so the three steps arrive as 1,
        // 2 and 3.
        EXPECT_EQ(note["params"]["progress"], ++i);
        EXPECT_EQ(note["params"].contains("message"), c.with_message) << c.version;
        if (c.with_message) {
          EXPECT_EQ(note["params"]["message"], step);
        }
      }
    }
    // Where no progress is expected, the answer itself has to be the first message to arrive.
    Json answer = served.read();
    EXPECT_EQ(answer["id"], 1) << c.meta;
    EXPECT_EQ(text_of(answer), "done");
  }
}

// A client whose time limit restarts on progress waits as long as a call runs or waits for a
// worker: each call that asked for progress hears of its step and its time at every interval.
TEST(FastMCP, ACallThatAskedForProgressHearsOfItsStepAndTimeUntilItIsAnswered) {
  Holds holds;
  FastMCP server = holding_server(holds);
  // One worker lets call 1 run while 2 and 3 wait, and an interval of 20 ms brings several
  // reminders within a short test.
  Served served(server, ServeLimits{.workers = 1, .queued = 4, .progress_interval = std::chrono::milliseconds(20)});
  served.initialize();
  served.send_call(1, "step_then_hold", Json::object(), {{"progressToken", "running"}});
  served.send_call(2, "hold", Json::object(), {{"progressToken", "queued"}});
  served.send_call(3, "hold");
  std::map<std::string, std::vector<Json>> heard;
  // Call 1 never ends by itself here, so the loop runs until both calls have been heard often
  // enough. Looking a token up creates its entry, so exactly two entries afterwards mean that no
  // other token was heard.
  while (heard["running"].size() < 4 || heard["queued"].size() < 3) {
    Json note = served.read();
    ASSERT_EQ(note["method"], "notifications/progress") << note;
    heard[note["params"]["progressToken"].get<std::string>()].push_back(note["params"]);
  }
  EXPECT_EQ(heard.size(), 2u) << "the call without a token hears nothing";
  for (auto& [token, notes] : heard) {
    // Each call counts its progress by itself from 1 without gaps, with reminders and reported
    // steps in the same count.
    for (std::size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(notes[i]["progress"], i + 1) << token;
  }
  const ::testing::Matcher<std::string> waiting = ::testing::MatchesRegex("Waiting for a free worker \\([0-9]+ s elapsed\\)");
  for (const Json& note : heard["queued"]) EXPECT_THAT(note["message"].get<std::string>(), waiting);
  // The step the call reported, then reminders of it; before it, at most its wait and start.
  std::vector<std::string> running;
  for (const Json& note : heard["running"]) running.push_back(note["message"]);
  // The step as reported keeps its full stop, while a reminder drops it and adds the time:
  // "Solving the model." becomes "Solving the model (0 s elapsed)". The exact match therefore
  // finds the report and none of its reminders.
  const auto step = std::find(running.begin(), running.end(), "Solving the model.");
  ASSERT_NE(step, running.end());
  for (auto later = step + 1; later != running.end(); ++later) {
    EXPECT_THAT(*later, ::testing::MatchesRegex("Solving the model \\([0-9]+ s elapsed\\)"));
  }
  // A slow machine may let an interval pass before the call has reported anything, so reminders of
  // waiting or of the bare start are allowed here but not required.
  for (auto earlier = running.begin(); earlier != step; ++earlier) {
    EXPECT_THAT(*earlier, ::testing::AnyOf(waiting, ::testing::MatchesRegex("Running step_then_hold \\([0-9]+ s elapsed\\)")));
  }

  holds.release();
  std::set<int> answered;
  // Progress sent before the release may still be in the pipe ahead of the answers; it has no id
  // and is passed over.
  while (answered.size() < 3) {
    Json message = served.read();
    if (message.contains("id")) answered.insert(message["id"].get<int>());
  }
  // Nothing is said of a call once it has answered.
  EXPECT_EQ(served.request(4, "ping")["id"], 4);
  EXPECT_TRUE(served.ended_cleanly());
}

TEST(FastMCP, AClientThatStopsReadingHoldsUpNeitherTheReaderNorMoreOutputThanTheBound) {
  Holds holds;
  FastMCP server = holding_server(holds);
  // The bound of 1024 bytes is far below one answer of 262144, so the first answer still unwritten
  // already leaves no room for a second.
  Served served(server, ServeLimits{.workers = 1, .queued = 4, .unwritten_bytes = 1024});
  served.initialize();
  // Nothing is read from here on: the first answer fills the pipe, the second waits for
  // room, and its worker with it.
  served.send_call(1, "big");
  served.send_call(2, "big");
  served.send_call(4, "hold");
  holds.wait_until_big(2);
  // The only worker is still busy handing over the answer of call 2, so the call after it cannot
  // have started.
  EXPECT_EQ(holds.started(), 0);
  // The reader still takes the cancellation, which frees the worker for the next call.
  served.cancel(2);
  holds.wait_until_started(1);
  holds.release();
  Json first = served.read();
  // Call 1 arrives whole although it was larger than the bound, and the next answer is that of
  // call 4: the answer call 2 had ready is given up with its cancellation.
  EXPECT_EQ(first["id"], 1);
  EXPECT_EQ(text_of(first).size(), std::size_t{256} << 10);
  EXPECT_EQ(served.read()["id"], 4);
  EXPECT_EQ(served.request(5, "ping")["id"], 5);
  EXPECT_TRUE(served.ended_cleanly());
}

// Tells a client that offers no roots apart from one that listed some, perhaps none: the first
// gives a text, the second a list. Both are possible because the tool is registered with
// ResultType::Any.
host::Value listed_roots(const Arguments& a) {
  std::optional<std::vector<std::string>> uris = a.context().client_roots();
  if (!uris) return host::Value("no roots");
  return host::Value::list(host::Items(uris->begin(), uris->end()));
}

Json roots_answer(const Json& id, Json uris) {
  Json roots = Json::array();
  for (const Json& uri : uris) roots.push_back(Json{{"uri", uri}, {"name", "a folder"}});
  // An entry without a uri is added to every answer, and the expected lists leave it out, so each
  // use also checks that the server skips it.
  roots.push_back(Json{{"name", "no uri"}});
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"roots", std::move(roots)}}}};
}

TEST(FastMCP, TheClientsRootsAreAskedForWhenNeededAndKeptUntilTheyChange) {
  FastMCP server("Roots MCP");
  server.tool({"roots", "", {}, ResultType::Any, listed_roots, /*asks_roots=*/true});
  Served served(server);
  served.initialize("2025-11-25", {{"roots", {{"listChanged", true}}}});

  served.send_call(1, "roots");
  Json asked = served.read();
  EXPECT_EQ(asked["method"], "roots/list");
  ASSERT_TRUE(asked["id"].is_string());
  // The answer must carry the id of the server's own request to be matched with it. The escape %20
  // is expected to reach the tool as it stands.
  served.send_message(roots_answer(asked["id"], {"file:///work/a", "file:///work/b%20c"}));
  Json first = served.read();
  EXPECT_EQ(first["id"], 1);
  EXPECT_EQ(first["result"]["structuredContent"]["result"], Json::parse(R"(["file:///work/a", "file:///work/b%20c"])"));
  // Kept: the next call's answer is the next message, with no request before it.
  EXPECT_EQ(served.call(2, "roots")["result"]["structuredContent"], first["result"]["structuredContent"]);

  // Makes the server forget the roots it kept, so call 3 leads to a new request under a new id.
  served.send_message(Json{{"jsonrpc", "2.0"}, {"method", "notifications/roots/list_changed"}});
  served.send_call(3, "roots");
  Json asked_again = served.read();
  EXPECT_EQ(asked_again["method"], "roots/list");
  EXPECT_NE(asked_again["id"], asked["id"]);
  // The client refuses with an error, and its message becomes part of the tool error of the call
  // that waited.
  served.send_message(Json{{"jsonrpc", "2.0"}, {"id", asked_again["id"]}, {"error", {{"code", -32601}, {"message", "no roots here"}}}});
  Json refused = served.read();
  EXPECT_EQ(refused["result"]["isError"], true);
  EXPECT_EQ(text_of(refused), "Error executing tool roots: The client did not list its roots: no roots here");

  // A call waiting for the roots is cancelled like any other; the late answer changes nothing.
  served.send_call(4, "roots");
  // Call 4 is asked for anew, so the refusal of call 3 was not kept as an answer.
  Json pending = served.read();
  served.cancel(4);
  EXPECT_EQ(served.request(5, "ping")["id"], 5);
  served.send_message(roots_answer(pending["id"], {"file:///late"}));
  served.send_message(roots_answer(asked["id"], {"file:///stale"}));
  EXPECT_EQ(served.call(6, "roots")["result"]["structuredContent"]["result"], Json::parse(R"(["file:///late"])"));
  EXPECT_TRUE(served.ended_cleanly());

  // A new connection to the same server starts without the roots of the last one. This client
  // declares no roots, so the call answers at once and no roots/list is sent.
  Served without_roots(server);
  without_roots.initialize();
  EXPECT_EQ(text_of(without_roots.call(1, "roots")), "no roots");
}

// A client that declares roots and never lists them: its calls that need them wait without a
// worker, so that every other call is answered meanwhile; once their time is up they go on
// knowing why they have no roots, and a cancelled one is never answered.
TEST(FastMCP, AClientThatNeverListsItsRootsHoldsNoWorker) {
  FastMCP server("Roots MCP");
  server.tool({"roots", "", {}, ResultType::Any, listed_roots, /*asks_roots=*/true});
  server.tool({"words", "", {}, ResultType::List, [](const Arguments&) { return host::Value::list({"a"}); }});
  {
    // The wait is set to 60 s so that it cannot run out here; if a call waiting for roots held the
    // single worker, call 5 would get no answer in time.
    Served served(server, ServeLimits{.workers = 1, .roots_wait = std::chrono::milliseconds(kHangMilliseconds)});
    served.initialize("2025-11-25", {{"roots", Json::object()}});
    for (int id = 1; id <= 4; ++id) served.send_call(id, "roots");
    EXPECT_EQ(served.read()["method"], "roots/list") << "one request for all four";
    EXPECT_EQ(served.call(5, "words")["id"], 5);
    for (int id = 1; id <= 4; ++id) served.cancel(id);
    EXPECT_EQ(served.request(6, "ping")["id"], 6);
    // Calls 1 to 4 were all cancelled while waiting, and none of them may keep the server from
    // ending.
    EXPECT_TRUE(served.ended_cleanly());
    EXPECT_TRUE(served.read().is_null()) << "a cancelled call is not answered";
  }
  // Here the wait does run out: 50 ms without an answer, which the error text gives as 0.05 s.
  Served served(server, ServeLimits{.roots_wait = std::chrono::milliseconds(50)});
  served.initialize("2025-11-25", {{"roots", Json::object()}});
  served.send_call(1, "roots");
  EXPECT_EQ(served.read()["method"], "roots/list");
  const Json refused = served.read();
  EXPECT_EQ(refused["id"], 1);
  EXPECT_EQ(refused["result"]["isError"], true);
  EXPECT_EQ(text_of(refused), "Error executing tool roots: The client did not answer roots/list within 0.05 s, so "
                              "the folders it lets the server work in are not known");
  EXPECT_TRUE(served.ended_cleanly());
}

// Every text the server sends passes its filter: results and their keys, errors, progress,
// and its answers to what the client sent.
TEST(FastMCP, EveryTextSentPassesTheFilter) {
  FastMCP server("Filtered MCP");
  server.tool({"report", "", {}, ResultType::Dict, [](const Arguments& a) {
                 a.context().report("a step with the secret");
                 return host::Value::dict({{"secret", host::Value::list({"the secret", 1})}});
               }});
  server.tool({"fail", "", {}, ResultType::Any,
               [](const Arguments&) -> host::Value { throw host::ValueError("the secret is out"); }});
  server.filter_texts([](std::string_view text) {
    std::string out(text);
    // Ends because the replacement does not contain the word it replaces; otherwise the search
    // would find it again without end.
    for (std::size_t at; (at = out.find("secret")) != std::string::npos;) out.replace(at, 6, "[x]");
    return out;
  });
  Served served(server);
  served.initialize();
  served.send_call(1, "report", Json::object(), {{"progressToken", "secret"}});
  const Json progress = served.read();
  EXPECT_EQ(progress["params"]["message"], "a step with the [x]");
  // The filter covers the token too, so the client gets back a different token from the one it
  // sent.
  EXPECT_EQ(progress["params"]["progressToken"], "[x]");
  const Json result = served.read()["result"];
  // Both the key and the nested text are changed, while the number 1 is not text and stays as it
  // is.
  EXPECT_EQ(result["structuredContent"], Json::parse(R"({"[x]": ["the [x]", 1]})"));
  EXPECT_EQ(text_of(served.call(2, "fail")), "Error executing tool fail: the [x] is out");
  EXPECT_EQ(served.request(3, "secret/method")["error"]["message"], "Method not found: [x]/method");
  EXPECT_TRUE(served.ended_cleanly());
}

// A tool's error quotes at most 200 bytes of an argument at a stretch, whether it quotes the
// whole argument or a long piece of it.
TEST(FastMCP, AToolErrorQuotesItsArgumentsShort) {
  FastMCP server("Quoting MCP");
  server.tool({"quote", "", {{"text", ParamType::Str}, {"from", ParamType::Int}}, ResultType::Any,
               [](const Arguments& a) -> host::Value {
                 throw host::ValueError("cannot take '" + a.text(0).substr(static_cast<std::size_t>(a.integer(1))) +
                                        "' here");
               }});
  Served served(server);
  served.initialize();
  // The numbered names keep the text from repeating itself, so a piece cut at the wrong place
  // would not equal the expected 200 bytes.
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "folder" + std::to_string(i) + "/";
  // Each row gives where the quote starts and how long it is in full. The first quotes the whole
  // argument and the second its rest from byte 150000; both are shown as 200 bytes followed by the
  // full length of the piece.
  const std::pair<int, std::size_t> rows[] = {{0, text.size()}, {150000, text.size() - 150000}};
  int id = 0;
  for (const auto& [from, quoted] : rows) {
    const std::string told = text_of(served.call(++id, "quote", {{"text", text}, {"from", from}}));
    EXPECT_EQ(told, "Error executing tool quote: cannot take '" + text.substr(from, 200) + "... (" +
                        std::to_string(quoted) + " bytes)' here");
  }
  // At 9 bytes the argument is under the 200 and is quoted whole, with no length added.
  EXPECT_EQ(text_of(served.call(++id, "quote", {{"text", "short.mod"}, {"from", 0}})),
            "Error executing tool quote: cannot take 'short.mod' here");
  EXPECT_TRUE(served.ended_cleanly());
}

// A client that is slow to list its roots holds the call: its reminders say what it waits for.
TEST(FastMCP, ACallWaitingForTheClientsRootsSaysSoInItsProgress) {
  FastMCP server("Roots MCP");
  server.tool({"roots", "", {}, ResultType::Any, listed_roots, /*asks_roots=*/true});
  Served served(server, ServeLimits{.progress_interval = std::chrono::milliseconds(20)});
  served.initialize("2025-11-25", {{"roots", {{"listChanged", true}}}});
  served.send_call(1, "roots", Json::object(), {{"progressToken", "r"}});
  Json asked;
  std::string heard;
  // The request and the reminders may arrive in either order, so the loop goes on until it has
  // seen the request and a reminder of that wait. The client does not answer before then, which
  // keeps the call waiting.
  while (asked.is_null() || !heard.starts_with("Waiting for the client")) {
    Json message = served.read();
    if (message.value("method", "") == "roots/list") asked = message;
    if (message.value("method", "") == "notifications/progress") heard = message["params"]["message"];
  }
  EXPECT_THAT(heard, ::testing::MatchesRegex("Waiting for the client to list its roots \\(roots/list\\) "
                                             "\\([0-9]+ s elapsed\\)"));
  served.send_message(roots_answer(asked["id"], {"file:///work/a"}));
  // Starts as null, which contains no id, so the loop reads at least once; it then passes over
  // reminders sent before the roots arrived.
  Json answer;
  while (!answer.contains("id")) answer = served.read();
  EXPECT_EQ(answer["id"], 1);
  EXPECT_TRUE(served.ended_cleanly());
}

}  // namespace
}  // namespace zolmo::mcp
