/*
 * Finds or makes a session's set under one lock, so two callers racing on a new session end up
 * sharing the same set.
 */
#include "engine/executor/session_loaded_tools.hpp"

namespace tavik::engine::executor {

SessionLoadedTools::SessionLoadedTools(std::size_t capacity) : sets_(capacity) {}

std::shared_ptr<tool::LoadedToolSet> SessionLoadedTools::for_session(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  if (auto* found = sets_.find(session_id)) return *found;
  return sets_.insert(session_id, std::make_shared<tool::LoadedToolSet>());
}

}  // namespace tavik::engine::executor
