#pragma once
// The deferred tools each session's model has fetched through ToolSearch, kept across the
// session's turns: a tool found in one turn is called through the gateway in a later one, as the
// search's answer is still in the conversation the model reads. Every turn's tool context of a
// session shares the one set (the query loop empties it where a plan starts a fresh context).
//
// Kept for the most recently used `capacity` sessions, like the sessions' model clients; a
// session pushed out starts with an empty set, which costs the model one more search.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "engine/executor/recent_sessions.hpp"
#include "tool/tool_context.hpp"

namespace tavik::engine::executor {

class SessionLoadedTools {
 public:
  static constexpr std::size_t kDefaultCapacity = 64;

  explicit SessionLoadedTools(std::size_t capacity = kDefaultCapacity);

  // The session's set, made empty on the session's first use.
  std::shared_ptr<tool::LoadedToolSet> for_session(const std::string& session_id);

 private:
  std::mutex mutex_;
  RecentSessions<std::shared_ptr<tool::LoadedToolSet>> sets_;
};

}  // namespace tavik::engine::executor
