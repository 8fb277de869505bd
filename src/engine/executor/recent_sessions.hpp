#pragma once
// A value kept per session for the most recently used `capacity` sessions: a session's use moves
// it to the front, and a new one pushes out the least recently used. Not locked: its owner holds
// its own lock around each use.

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace tavik::engine::executor {

template <class Value>
class RecentSessions {
 public:
  explicit RecentSessions(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // The session's value, now the most recently used; null when the session has none.
  Value* find(const std::string& session_id) {
    auto found = index_.find(session_id);
    if (found == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, found->second);
    return &found->second->second;
  }

  // Keeps `value` as the session's, the most recently used; the least recently used session goes
  // when there are more than `capacity`.
  Value& insert(const std::string& session_id, Value value) {
    order_.emplace_front(session_id, std::move(value));
    index_[session_id] = order_.begin();
    if (order_.size() > capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    return order_.front().second;
  }

  std::size_t size() const { return order_.size(); }

 private:
  std::size_t capacity_;
  // Most recently used first.
  std::list<std::pair<std::string, Value>> order_;
  std::unordered_map<std::string, typename std::list<std::pair<std::string, Value>>::iterator> index_;
};

}  // namespace tavik::engine::executor
