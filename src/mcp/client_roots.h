// The client's roots: the folders (as file URIs) in which it lets servers work. A client
// that offers them is asked with roots/list when a tool first needs them, and the answer is
// kept until the client says its roots changed; several calls that need them at once share
// one request.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "host/value.h"

namespace zolmo::mcp {

class ClientRoots {
 public:
  // Sends the client a roots/list request under `id`, the JSON text of the request's id.
  using SendRequest = std::function<void(const std::string& id)>;

  explicit ClientRoots(SendRequest send) : send_(std::move(send)) {}

  // Whether the client said at initialize that it lists roots.
  void set_offered(bool offered);
  // The client says its roots changed: what it said before no longer holds.
  void changed();
  // The client's answer to a request (its id as JSON text): the result, or, when it answered
  // with an error, nullptr and the error's message. False when no roots request of ours
  // has that id.
  bool take_answer(const std::string& id, const host::Value* result, const std::string& error);

  // The URIs of the client's roots, in its order; nullopt when it offers none. Waits for
  // the client's answer until `stop` is requested. RuntimeError when the client answers
  // with an error or with no list, or when the wait is stopped.
  std::optional<std::vector<std::string>> uris(std::stop_token stop);

 private:
  // One roots/list request and what came of it.
  struct Request {
    bool answered = false;
    bool stale = false;  // the roots changed before the answer came
    std::vector<std::string> uris;
    std::optional<std::string> error;
  };

  std::shared_ptr<Request> ask();

  SendRequest send_;
  std::mutex mutex_;
  std::condition_variable_any settled_;
  bool offered_ = false;
  std::optional<std::vector<std::string>> known_;
  std::shared_ptr<Request> current_;
  std::map<std::string, std::shared_ptr<Request>> outstanding_;  // by id
  int sent_ = 0;
};

}  // namespace zolmo::mcp
