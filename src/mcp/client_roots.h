// The client's roots: the folders (as file URIs) in which it lets servers work. A client
// that offers them is asked with roots/list when a call first needs them, and the answer is
// kept until the client says its roots changed; the calls that need them meanwhile share
// one request. Everything here happens on the thread that reads the client's messages:
// a call waits for the answer before it takes a worker, so that a client slow to answer,
// or one that never does, holds no worker.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/value.h"

namespace zolmo::mcp {

// What a call learns of the roots: the URIs (nullopt: the client offers none), or why it
// cannot learn them.
struct RootsOutcome {
  std::optional<std::vector<std::string>> uris;
  std::optional<std::string> failure;
};

class ClientRoots {
 public:
  // Sends the client a roots/list request under `id`, the JSON text of the request's id.
  using SendRequest = std::function<void(const std::string& id)>;

  // One roots/list request and what came of it.
  struct Request {
    bool answered = false;
    bool stale = false;  // the roots changed before the answer came
    RootsOutcome outcome;
  };

  explicit ClientRoots(SendRequest send) : send_(std::move(send)) {}

  // Whether the client said at initialize that it lists roots.
  void set_offered(bool offered);
  // The client says its roots changed: what it said before no longer holds, and requests
  // still unanswered go stale (a call waiting on one looks the roots up again).
  void changed();
  // The client's answer to a request (its id as JSON text): the result, or, when it answered
  // with an error, nullptr and the error's message. False when no roots request of ours
  // has that id.
  bool take_answer(const std::string& id, const host::Value* result, const std::string& error);

  // The roots as known without waiting, else the request that will bring them (sent now
  // unless one is under way), to wait for until it is answered or goes stale.
  std::variant<RootsOutcome, std::shared_ptr<const Request>> look_up();

 private:
  SendRequest send_;
  bool offered_ = false;
  std::optional<std::vector<std::string>> known_;
  std::shared_ptr<Request> current_;
  std::map<std::string, std::shared_ptr<Request>> outstanding_;  // by id
  int sent_ = 0;
};

}  // namespace zolmo::mcp
