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

SessionClients::SessionClients(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

std::shared_ptr<api::ModelClient> SessionClients::client_for(const std::string& session_id,
                                                             const std::shared_ptr<api::ModelClient>& base) {
  std::lock_guard lock(mutex_);
  if (auto found = index_.find(session_id); found != index_.end()) {
    order_.splice(order_.begin(), order_, found->second);
    Entry& entry = *found->second;
    if (entry.base != base) {
      entry.base = base;
      entry.client = derive(base);
    }
    return entry.client;
  }
  auto client = derive(base);
  order_.push_front(Entry{session_id, base, client});
  index_.emplace(session_id, order_.begin());
  if (order_.size() > capacity_) {
    // The idle connection of the session pushed out closes with its last handle.
    index_.erase(order_.back().session_id);
    order_.pop_back();
  }
  return client;
}

std::size_t SessionClients::size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace tavik::engine::executor
