#include "fake_provider.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/json.h"

namespace zolmo::testing {

namespace {

namespace fs = std::filesystem;

// Only a fake that never starts waits this long; a started one answers at once.
constexpr int kStartTimeoutMs = 30000;

// The first line the child writes: "PORT <n>".
int read_port(int fd) {
  std::string line;
  while (line.find('\n') == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    int n = poll(&ready, 1, kStartTimeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the fake provider did not start");
    char buffer[256];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) throw std::runtime_error("the fake provider ended before it started: " + line);
    line.append(buffer, static_cast<std::size_t>(got));
  }
  if (!line.starts_with("PORT ")) throw std::runtime_error("unexpected first line of the fake provider: " + line);
  return std::stoi(line.substr(5));
}

void collect_text(const host::Value& v, std::string& out) {
  if (v.is_dict()) {
    for (const auto& entry : v.as_dict()) {
      const std::string& key = entry.key.as_str();
      if ((key == "content" || key == "text") && entry.value.is_str()) out += entry.value.as_str() + "\n";
      collect_text(entry.value, out);
    }
  } else if (v.is_sequence()) {
    for (const host::Value& item : v.items()) collect_text(item, out);
  }
}

}  // namespace

FakeProvider::FakeProvider(host::Value script) {
  char folder[] = "/tmp/zolmo-fake-provider-XXXXXX";
  if (!mkdtemp(folder)) throw std::runtime_error("mkdtemp failed");
  folder_ = folder;
  script.as_dict().set("keys", host::Value::dict({{"openai", kOpenAIKey}, {"gemini", kGeminiKey}}));
  const std::string script_path = folder_ + "/script.json";
  std::ofstream(script_path) << host::json_dumps(script);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  std::string failure;
  try {
    process_ = std::make_unique<TestChild>(
        std::vector<std::string>{ZOLMO_PYTHON, FAKE_PROVIDER_SCRIPT, script_path, "--log", folder_ + "/requests.jsonl"},
        ChildSetup{.descriptors = {{STDOUT_FILENO, fds[1]}}});
    close(fds[1]);
    fds[1] = -1;
    port_ = read_port(fds[0]);
  } catch (const std::exception& error) {
    // What the fake said on its way out (a Python traceback) tells why.
    failure = error.what();
    if (process_ && !process_->log().empty()) failure += "\n" + process_->log();
  }
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  if (!failure.empty()) {
    process_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    throw std::runtime_error(failure);
  }
}

FakeProvider::~FakeProvider() {
  process_.reset();
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::map<std::string, std::string> FakeProvider::environment() const {
  const std::string base = "http://127.0.0.1:" + std::to_string(port_);
  return {{"OPENAI_BASE_URL", base + "/v1"}, {"OPENAI_API_KEY", kOpenAIKey},
          {"GEMINI_BASE_URL", base + "/v1beta"}, {"GEMINI_API_KEY", kGeminiKey},
          {"OLLAMA_HOST", base}};
}

std::vector<host::Value> FakeProvider::requests() const {
  // The fake may be writing a line as it is read: only a line with its end is logged yet.
  std::vector<host::Value> requests;
  const std::string text = log_text();
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    requests.push_back(host::json_loads(text.substr(start, end - start)));
  }
  return requests;
}

std::string FakeProvider::log_text() const { return read_file(folder_ + "/requests.jsonl"); }

ScopedEnvironment::ScopedEnvironment(const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    setenv(name.c_str(), value.c_str(), 1);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

std::string model_reply(const std::string& model, const std::string& data) {
  return "Here is the model.\n```zolmo\n" + model + "```\n```zolmo-data\n" + data + "```\n";
}

host::Value text_reply(const std::string& text) { return host::Value::dict({{"text", text}}); }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string request_text(const host::Value& request) {
  std::string text;
  collect_text(request.get("body"), text);
  return text;
}

}  // namespace zolmo::testing
