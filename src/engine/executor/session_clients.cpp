#include "engine/executor/session_clients.hpp"

namespace tavik::engine::executor {
namespace {

std::shared_ptr<api::ModelClient> derive(const std::shared_ptr<api::ModelClient>& base) {
  if (!base) return nullptr;
  if (auto keyed = base->with_prompt_cache_key(std::nullopt)) return keyed;
  if (auto forked = base->fork_session()) return forked;
  return base;
}

}  // namespace

SessionClients::SessionClients(std::size_t capacity) : clients_(capacity) {}

std::shared_ptr<api::ModelClient> SessionClients::client_for(const std::string& session_id,
                                                             const std::shared_ptr<api::ModelClient>& base) {
  std::lock_guard lock(mutex_);
  if (Entry* entry = clients_.find(session_id)) {
    if (entry->base != base) {
      entry->base = base;
      entry->client = derive(base);
    }
    return entry->client;
  }
  // The idle connection of a session pushed out closes with its last handle.
  return clients_.insert(session_id, Entry{base, derive(base)}).client;
}

std::size_t SessionClients::size() const {
  std::lock_guard lock(mutex_);
  return clients_.size();
}

}  // namespace tavik::engine::executor
