/*
 * Keeps to-do lists by key in one process-wide table, where readers share a lock and a writer
 * holds it alone, and converts a list to JSON.
 */
#include "tools-tasks/session_todos.hpp"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace tavik::tools_tasks {

namespace {
struct Table {
  std::shared_mutex mutex;
  // The transparent comparison lets `find` take a string_view without building a string.
  std::map<std::string, std::vector<TodoItem>, std::less<>> lists;
};
Table& table() {
  static Table instance;
  return instance;
}
}  // namespace

std::vector<TodoItem> session_todos(std::string_view key) {
  Table& t = table();
  std::shared_lock lock(t.mutex);
  auto it = t.lists.find(key);
  // The copy is made while the lock is held, so later writes cannot touch what the caller
  // received. An unknown key gives an empty list.
  return it == t.lists.end() ? std::vector<TodoItem>{} : it->second;
}

void set_session_todos(std::string_view key, std::vector<TodoItem> list) {
  Table& t = table();
  std::unique_lock lock(t.mutex);
  if (list.empty()) {
    if (auto it = t.lists.find(key); it != t.lists.end()) t.lists.erase(it);
    return;
  }
  t.lists.insert_or_assign(std::string(key), std::move(list));
}

json::Value todos_to_json(const std::vector<TodoItem>& list) {
  json::Value out = json::Value::array();
  for (const TodoItem& item : list) {
    out.push_back({{"content", item.content}, {"status", item.status}, {"activeForm", item.active_form}});
  }
  return out;
}

}  // namespace tavik::tools_tasks
