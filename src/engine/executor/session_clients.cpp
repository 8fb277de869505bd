#include "engine/executor/session_clients.hpp"

namespace tavik::engine::executor {

SessionClients::SessionClients(std::shared_ptr<api::ModelClient> base, std::size_t capacity)
    : base_(std::move(base)), capacity_(capacity == 0 ? 1 : capacity) {}

std::shared_ptr<api::ModelClient> SessionClients::derive() const {
  if (!base_) return nullptr;
  if (auto keyed = base_->with_prompt_cache_key(std::nullopt)) return keyed;
  if (auto forked = base_->fork_session()) return forked;
  return base_;
}

std::shared_ptr<api::ModelClient> SessionClients::client_for(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  if (auto found = index_.find(session_id); found != index_.end()) {
    order_.splice(order_.begin(), order_, found->second);
    return found->second->second;
  }
  auto client = derive();
  order_.emplace_front(session_id, client);
  index_.emplace(session_id, order_.begin());
  if (order_.size() > capacity_) {
    // The idle connection of the session pushed out closes with its last handle.
    index_.erase(order_.back().first);
    order_.pop_back();
  }
  return client;
}

std::size_t SessionClients::size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace tavik::engine::executor
