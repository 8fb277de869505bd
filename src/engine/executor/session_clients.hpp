#pragma once
// One model client per session. A provider keeps conversation state of its own (the Responses
// provider's response chaining and its WebSocket, the pruning layer's context record), so two
// sessions that shared one client could chain onto each other's responses or prune by each
// other's usage. Each session gets a client derived from the executor's through the chain's
// `with_prompt_cache_key` (keeping the configured cache key), or `fork_session`, or, when the
// chain derives neither, the executor's own client.
//
// The clients are kept across a session's turns (the chain and the connection are what make a
// session's later requests cheap) for the most recently used `capacity` sessions; a session
// pushed out starts over with a fresh client, which only costs one full request. A turn holds
// its own handle, so dropping an entry never disturbs a turn in progress. When the executor's own
// client is replaced (a switch of model or provider), a session's next turn derives anew from it.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "api/client.hpp"
#include "engine/executor/recent_sessions.hpp"

namespace tavik::engine::executor {

class SessionClients {
 public:
  static constexpr std::size_t kDefaultCapacity = 64;

  explicit SessionClients(std::size_t capacity = kDefaultCapacity);

  // The session's client, derived from `base` on the session's first use and again whenever the
  // base differs from the one it was derived from (the model or provider was switched). Null
  // only when `base` is.
  std::shared_ptr<api::ModelClient> client_for(const std::string& session_id,
                                               const std::shared_ptr<api::ModelClient>& base);

  std::size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<api::ModelClient> base;
    std::shared_ptr<api::ModelClient> client;
  };

  mutable std::mutex mutex_;
  RecentSessions<Entry> clients_;
};

}  // namespace tavik::engine::executor
