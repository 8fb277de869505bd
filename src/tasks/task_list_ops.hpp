#pragma once
// Changes to a task list, each made whole under the list's lock file (".lock" in its folder,
// platform/fs/owned_lock_file.hpp), so that processes sharing a list (the interface, background
// workers, sub-agents, teammates) never hand out one id twice or lose each other's writes.
//
//   auto id = create_task(list, NewTask{.subject = "Run tests", .description = "..."});
//   auto done = update_task(list, *id, TaskPatch{.status = TaskListStatus::Completed});
//
// Ids are decimal numbers above every id still on disk and every id ever deleted or cleared (the
// high-water mark), so an id is never reused within a list. Every operation blocks its thread,
// sleeps included while the lock is busy (about two seconds at most): run it on a blocking-work
// thread. Failures name what failed and the path; the lock is released on every way out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/json/json.hpp"
#include "tasks/task_store.hpp"

namespace tavik::tasks {

struct NewTask {
  std::string subject;
  std::string description;
  std::optional<std::string> active_form;
  std::optional<std::string> owner;
  TaskListStatus status = TaskListStatus::Pending;
  std::vector<std::string> blocks;
  std::vector<std::string> blocked_by;
  std::optional<json::Value> metadata;
};

// A field left empty stays as it is. For `active_form`, `owner` and `metadata` an inner none
// removes the field. `merge_metadata` is applied after `metadata`, under the lock, to the record
// as it is then: a member whose value is null removes that key, any other sets it whole; the
// task then always has a metadata object. So two writers merging different keys keep both.
struct TaskPatch {
  std::optional<std::string> subject;
  std::optional<std::string> description;
  std::optional<std::optional<std::string>> active_form;
  std::optional<std::optional<std::string>> owner;
  std::optional<TaskListStatus> status;
  std::optional<std::vector<std::string>> blocks;
  std::optional<std::vector<std::string>> blocked_by;
  std::optional<std::optional<json::Value>> metadata;
  std::optional<json::Value> merge_metadata;
};

// Largest numeric id among the file names and the high-water mark (0 for none).
Result<std::uint64_t> highest_task_id(std::string_view list_id);

// The new task's id.
Result<std::string> create_task(std::string_view list_id, const NewTask& task);

// The task as written, or none when it does not exist (nothing written then).
Result<std::optional<Task>> update_task(std::string_view list_id, std::string_view task_id, const TaskPatch& patch);

// Removes the task and its id from every other task's blocks and blockedBy; raises the high-water
// mark to a numeric id. False when there was no such task.
Result<bool> delete_task(std::string_view list_id, std::string_view task_id);

// Records that `blocker` blocks `blocked` on both tasks (each list gains the id once). False when
// either task does not exist (nothing written).
Result<bool> add_dependency(std::string_view list_id, std::string_view blocker, std::string_view blocked);

// Deletes every task file, keeping the high-water mark above them.
Status clear_task_list(std::string_view list_id);

// Sets `status` on the in-progress tasks an agent created (the first of the metadata keys
// agent_id, agentId, parent_agent_id, parentAgentId, trimmed, equal to `agent_id`); how many.
Result<std::size_t> release_tasks_of_agent(std::string_view list_id, std::string_view agent_id, TaskListStatus status);

// What came of a claim: the task is now the owner's, its file was gone (deleted since it was
// listed), or it was no longer pending and free for the owner (somebody else took it first).
enum class ClaimOutcome { Claimed, Gone, Taken };

// Makes `owner` the owner of a pending task that has no owner or already is `owner`'s, and sets
// it in progress.
Result<ClaimOutcome> claim_task(std::string_view list_id, std::string_view task_id, std::string_view owner);

// Puts the in-progress tasks `owner` holds back to pending without an owner; how many.
Result<std::size_t> release_owned_tasks(std::string_view list_id, std::string_view owner);

}  // namespace tavik::tasks
