#include "mcp/client_roots.h"

#include "host/errors.h"

namespace zolmo::mcp {

namespace {

// The "uri" of each root the result lists; an entry without one names no folder.
std::optional<std::vector<std::string>> listed_uris(const host::Value& result) {
  const host::Value* roots = result.is_dict() ? result.find("roots") : nullptr;
  if (!roots || !roots->is_list()) return std::nullopt;
  std::vector<std::string> uris;
  for (const host::Value& root : roots->items()) {
    const host::Value* uri = root.is_dict() ? root.find("uri") : nullptr;
    if (uri && uri->is_str()) uris.push_back(uri->as_str());
  }
  return uris;
}

}  // namespace

void ClientRoots::set_offered(bool offered) {
  std::lock_guard lock(mutex_);
  offered_ = offered;
  known_.reset();
}

void ClientRoots::changed() {
  {
    std::lock_guard lock(mutex_);
    known_.reset();
    for (auto& [id, request] : outstanding_) request->stale = true;
    current_.reset();
  }
  settled_.notify_all();
}

bool ClientRoots::take_answer(const std::string& id, const host::Value* result, const std::string& error) {
  {
    std::lock_guard lock(mutex_);
    auto at = outstanding_.find(id);
    if (at == outstanding_.end()) return false;
    std::shared_ptr<Request> request = at->second;
    outstanding_.erase(at);
    if (request == current_) current_.reset();
    request->answered = true;
    std::optional<std::vector<std::string>> uris = result ? listed_uris(*result) : std::nullopt;
    if (!result) {
      request->error = error;
    } else if (!uris) {
      request->error = "its answer to roots/list holds no list of roots";
    } else {
      request->uris = std::move(*uris);
      if (!request->stale) known_ = request->uris;
    }
  }
  settled_.notify_all();
  return true;
}

std::optional<std::vector<std::string>> ClientRoots::uris(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!offered_) return std::nullopt;
    if (known_) return known_;
    std::shared_ptr<Request> request = current_ ? current_ : ask();
    if (!settled_.wait(lock, stop, [&] { return request->answered || request->stale; })) {
      throw host::RuntimeError("The call was cancelled while the client was asked for its roots");
    }
    // Roots that changed meanwhile are asked for again.
    if (request->stale) continue;
    if (request->error) throw host::RuntimeError("The client did not list its roots: " + *request->error);
    return request->uris;
  }
}

// With mutex_ held.
std::shared_ptr<ClientRoots::Request> ClientRoots::ask() {
  const std::string id = "\"roots-" + std::to_string(++sent_) + "\"";
  current_ = std::make_shared<Request>();
  outstanding_[id] = current_;
  send_(id);
  return current_;
}

}  // namespace zolmo::mcp
