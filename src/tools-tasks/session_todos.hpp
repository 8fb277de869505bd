#pragma once
// The process's to-do list kept by TodoWrite: one table for the whole process, a list per key
// (every caller uses "session"), never saved. The interface reads it from its own thread; each
// read returns a copy taken under the table's lock. Storing an empty list removes the entry.

#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"

namespace tavik::tools_tasks {

struct TodoItem {
  std::string content;
  std::string status;  // "pending", "in_progress" or "completed"
  std::string active_form;
  friend bool operator==(const TodoItem&, const TodoItem&) = default;
};

inline constexpr std::string_view kSessionTodosKey = "session";

std::vector<TodoItem> session_todos(std::string_view key);
void set_session_todos(std::string_view key, std::vector<TodoItem> list);

json::Value todos_to_json(const std::vector<TodoItem>& list);

}  // namespace tavik::tools_tasks
