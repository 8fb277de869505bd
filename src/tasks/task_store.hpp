#pragma once
// The durable task lists on disk: one directory per list under "tasks" in the configuration
// directory, one JSON file per task ("<sanitised id>.json"), ".highwatermark" holding the largest
// id ever deleted or cleared, and ".lock" while a change is under way (tasks/task_list_ops.hpp).
// Every call reads the disk afresh; nothing is cached and nothing here locks, so a list may be
// read while another process changes it. Files are replaced whole through a temporary file and a
// rename, so a reader sees a task's old text or its new one, never a half-written file.

#include <compare>
#include <cstdint>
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

// The name of a list's folder, one for each id. An id that sanitising leaves as it is names its
// folder itself, as it always has. Any other id would share its sanitised name with others
// ("a b", "a.b" and "a-b" all give "a-b"), so its folder is the id with every byte outside
// letters, digits, '_' and '-' written as '%' and two upper-case hexadecimal digits ("a%20b",
// "a%2Eb"). A '%' never stands in an id of the first kind, and the escape reads back to exactly
// one id, so no two ids share a folder; the empty id, which has no name of its own, is "%".
std::string task_list_folder_name(std::string_view list_id);

// "tasks/<folder name of the list id>" in the configuration directory. Lists made before folders
// were one per id sit under the sanitised id: an id without a folder of its own still finds its
// list there, unless that folder was made for another id since (every folder made now carries a
// mark saying so), and keeps using it.
std::filesystem::path task_list_dir(std::string_view list_id);

// Creates `dir` (a list's folder) with its parents and marks a folder it made as one of this
// naming ("failed to create tasks dir <dir>").
Status make_task_list_dir(const std::filesystem::path& dir, std::string_view list_id);

// The task's file text: two-space indentation, fields in record order, metadata keys in byte
// order, no newline at the end.
std::string task_json_text(const Task& task);

// "<sanitised task id>.json" in the list's folder.
std::filesystem::path task_file_path(std::string_view list_id, std::string_view task_id);

// Creates the list's folder with its parents ("failed to create tasks dir <dir>").
Status ensure_task_list_dir(std::string_view list_id);

// The paths of the list's task files, in directory order: those whose extension is exactly
// "json" (".json" alone, ".lock" and ".highwatermark" are not). A missing folder gives none.
Result<std::vector<std::filesystem::path>> list_task_files(std::string_view list_id);

// Replaces the task's file whole (the folder is created when missing). Only the locked list
// operations call it.
Status write_task_file(std::string_view list_id, const Task& task);

// The value of a numeric id: an optional '+' and decimal digits that fit in 64 bits.
std::optional<std::uint64_t> numeric_task_id(std::string_view id);

// The largest id ever deleted or cleared; 0 when the mark is missing or is not a number.
Result<std::uint64_t> read_high_water_mark(std::string_view list_id);
Status write_high_water_mark(std::string_view list_id, std::uint64_t mark);

// One task from a file's text; keys outside the record are ignored, a repeated key, a missing
// required one or an unknown status is refused.
Result<Task> parse_task(std::string_view text);

// The task in `path`; none when the file does not exist.
Result<std::optional<Task>> read_task_file(const std::filesystem::path& path);

// Whether lists shown to the model and the user leave the task out: its metadata holds
// "_internal": true (the boolean; "true" or 1 do not hide it).
bool is_internal_task(const Task& task);

// Numeric ids (an optional '+' and decimal digits that fit in 64 bits) by value, anything else by
// bytes; a numeric id sorts before a non-numeric one only where the bytes say so.
bool task_id_less(std::string_view a, std::string_view b);

// Every task of the list in id order: an empty list when the folder does not exist; a file that
// vanishes while listing is skipped; any other failure fails the whole call.
Result<std::vector<Task>> list_tasks(std::string_view list_id);

}  // namespace tavik::tasks
