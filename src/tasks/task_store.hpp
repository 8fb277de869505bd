#pragma once
// The reading side of the durable task lists: one directory per list under "tasks" in the
// configuration directory, one JSON file per task. Every call reads the disk afresh; nothing is
// cached and nothing here locks, so a list may be read while another process changes it.

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/json/json.hpp"

namespace tavik::tasks {

enum class TaskListStatus { Pending, InProgress, Completed };

// "pending", "in_progress" or "completed".
std::string_view status_text(TaskListStatus status);

struct Task {
  std::string id;
  std::string subject;
  std::string description;
  std::optional<std::string> active_form;
  std::optional<std::string> owner;
  TaskListStatus status = TaskListStatus::Pending;
  std::vector<std::string> blocks;
  std::vector<std::string> blocked_by;
  std::optional<json::Value> metadata;  // an object when present
};

// ASCII letters, digits and '_' stay; every other character (a multi-byte one included) becomes
// one '-'. What keeps a list or task id from naming a path outside its folder.
std::string sanitize_path_component(std::string_view text);

// "tasks/<sanitised list id>" in the configuration directory.
std::filesystem::path task_list_dir(std::string_view list_id);

// One task from a file's text; keys outside the record are ignored, a repeated key, a missing
// required one or an unknown status is refused.
Result<Task> parse_task(std::string_view text);

// The task in `path`; none when the file does not exist.
Result<std::optional<Task>> read_task_file(const std::filesystem::path& path);

// Numeric ids (an optional '+' and decimal digits that fit in 64 bits) by value, anything else by
// bytes; a numeric id sorts before a non-numeric one only where the bytes say so.
bool task_id_less(std::string_view a, std::string_view b);

// Every task of the list in id order: an empty list when the folder does not exist; a file that
// vanishes while listing is skipped; any other failure fails the whole call.
Result<std::vector<Task>> list_tasks(std::string_view list_id);

}  // namespace tavik::tasks
