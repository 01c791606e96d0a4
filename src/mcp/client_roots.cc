/*
 * Caches the client's root URIs and tracks the requests that fetch them. look_up returns the cache
 * or a shared request, sending one when none is current; take_answer fills that same object, so
 * its holders see the outcome. changed empties the cache and lets go of the current request.
 */
#include "mcp/client_roots.h"

namespace zolmo::mcp {

namespace {

// The "uri" of each root the result lists; an entry without one names no folder.
std::optional<std::vector<std::string>> listed_uris(const host::Value& result) {
  const host::Value* roots = result.is_dict() ? result.find("roots") : nullptr;
  // An empty list still counts as an answer, unlike a missing or mistyped one.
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
  offered_ = offered;
  known_.reset();
}

void ClientRoots::changed() {
  known_.reset();
  // Stale requests stay in the map so that their late answers are still recognised.
  for (auto& [id, request] : outstanding_) request->stale = true;
  current_.reset();
}

bool ClientRoots::take_answer(const std::string& id, const host::Value* result, const std::string& error) {
  auto at = outstanding_.find(id);
  if (at == outstanding_.end()) return false;
  std::shared_ptr<Request> request = at->second;
  outstanding_.erase(at);
  // A late answer to a stale request must leave a newer current_ in place.
  if (request == current_) current_.reset();
  request->answered = true;
  std::optional<std::vector<std::string>> uris = result ? listed_uris(*result) : std::nullopt;
  // Failures never enter known_, so a later look_up can ask again.
  if (!result) {
    request->outcome.failure = "The client did not list its roots: " + error;
  } else if (!uris) {
    request->outcome.failure = "The client did not list its roots: its answer to roots/list holds no list of roots";
  } else {
    request->outcome.uris = std::move(uris);
    if (!request->stale) known_ = request->outcome.uris;
  }
  return true;
}

std::variant<RootsOutcome, std::shared_ptr<const ClientRoots::Request>> ClientRoots::look_up() {
  if (!offered_) return RootsOutcome{};
  if (known_) return RootsOutcome{known_, std::nullopt};
  if (!current_) {
    // The quotes are part of the key: the first id is "roots-1", quotes included.
    const std::string id = "\"roots-" + std::to_string(++sent_) + "\"";
    current_ = std::make_shared<Request>();
    outstanding_[id] = current_;
    send_(id);
  }
  return current_;
}

}  // namespace zolmo::mcp
