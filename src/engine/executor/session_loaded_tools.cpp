#include "engine/executor/session_loaded_tools.hpp"

namespace tavik::engine::executor {

SessionLoadedTools::SessionLoadedTools(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

std::shared_ptr<tool::LoadedToolSet> SessionLoadedTools::for_session(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  if (auto found = index_.find(session_id); found != index_.end()) {
    order_.splice(order_.begin(), order_, found->second);
    return found->second->names;
  }
  auto names = std::make_shared<tool::LoadedToolSet>();
  order_.push_front(Entry{session_id, names});
  index_.emplace(session_id, order_.begin());
  if (order_.size() > capacity_) {
    index_.erase(order_.back().session_id);
    order_.pop_back();
  }
  return names;
}

}  // namespace tavik::engine::executor
