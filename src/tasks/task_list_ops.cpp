/*
 * Changes the task files of one list: creating, updating, deleting, linking, claiming and
 * releasing tasks. Each change runs inside `locked`, which makes the folder, takes the list's lock
 * and then does its reading and writing as one unit against other holders of that lock. Ids come
 * from `highest_task_id`, which joins the files present with a stored high water mark; deleting
 * and clearing raise that mark before they remove files, so numbers are not handed out twice.
 * Failures come back as errors, while a missing task has a result of its own.
 */
#include "tasks/task_list_ops.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/fs/owned_lock_file.hpp"
#include "platform/text/text.hpp"

namespace tavik::tasks {

namespace sfs = std::filesystem;

namespace {

// How long a change waits for a busy list: 31 attempts, about 2.05 seconds. A change holds the
// lock for a few writes, so a live list frees it well inside that; a lock left by a writer that
// died is broken once it is a second old.
constexpr fs::OwnedLockOptions kListLock{.retries = 30, .stale_after = std::chrono::milliseconds(1000)};

// Runs `work` with the list's folder made and its lock held; the lock goes on every way out.
template <class F>
auto locked(std::string_view list_id, F&& work) -> decltype(work()) {
  // The folder must exist first, as the lock file lives in it. If either step fails, `work` is not
  // run.
  if (Status made = ensure_task_list_dir(list_id); !made) return std::move(made).error();
  auto lock = fs::OwnedLockFile::acquire(task_list_dir(list_id) / ".lock", kListLock);
  if (!lock) return std::move(lock).error();
  return work();
}

// The name without its last extension; a name whose only dot comes first is kept whole.
std::string file_stem(const sfs::path& file) {
  // "12.json" gives "12", "a.b.json" gives "a.b", and ".lock" stays ".lock".
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Moves the mark upwards only: with a mark of 7, an id of 5 writes nothing. Lowering it would let
// used ids come back. The caller must hold the list's lock, since this reads and then writes.
Status raise_high_water_mark(std::string_view list_id, std::uint64_t id) {
  auto mark = read_high_water_mark(list_id);
  if (!mark) return std::move(mark).error();
  if (*mark < id) return write_high_water_mark(list_id, id);
  return ok_status();
}

// Removes repeated entries too, and reports whether anything went, so that `delete_task` rewrites
// only the files it changed.
bool erase_all(std::vector<std::string>& ids, std::string_view id) {
  const auto before = ids.size();
  std::erase(ids, std::string(id));
  return ids.size() != before;
}

// Merges one level deep: null removes a key, and another value replaces the old one whole, nested
// objects included. {"a":1,"b":2} with {"a":null,"c":3} becomes {"b":2,"c":3}.
void merge_into(json::Value& metadata, const json::Value& changes) {
  if (!metadata.is_object()) metadata = json::Value::object();
  for (const auto& [key, value] : changes.items()) {
    if (value.is_null()) {
      metadata.erase(key);
    } else {
      metadata[key] = value;
    }
  }
}

// A field unset in the patch leaves the task's value alone. Replacing the metadata comes before
// merging, so a patch with both merges into the new metadata, not the old.
void apply(Task& task, const TaskPatch& patch) {
  if (patch.subject) task.subject = *patch.subject;
  if (patch.description) task.description = *patch.description;
  if (patch.active_form) task.active_form = *patch.active_form;
  if (patch.owner) task.owner = *patch.owner;
  if (patch.status) task.status = *patch.status;
  if (patch.blocks) task.blocks = *patch.blocks;
  if (patch.blocked_by) task.blocked_by = *patch.blocked_by;
  if (patch.metadata) task.metadata = *patch.metadata;
  if (patch.merge_metadata) {
    if (!task.metadata) task.metadata = json::Value::object();
    merge_into(*task.metadata, *patch.merge_metadata);
  }
}

// The agent a task was made by: the first of the agent keys present in its metadata.
std::optional<std::string_view> task_agent(const Task& task) {
  // The view returned points into the task's metadata and must not outlive it. With
  // {"agent_id":5,"agentId":"x"} the result is empty, because the first key present is not a
  // string.
  if (!task.metadata || !task.metadata->is_object()) return std::nullopt;
  for (const char* key : {"agent_id", "agentId", "parent_agent_id", "parentAgentId"}) {
    auto it = task.metadata->find(key);
    if (it == task.metadata->end()) continue;
    if (!it->is_string()) return std::nullopt;  // only the first key present counts
    return text::trim(it->get_ref<const std::string&>());
  }
  return std::nullopt;
}

}  // namespace

// Takes no lock itself, so `create_task` and `clear_task_list` can call it while holding theirs.
// Names that are not numeric are ignored. With files 3 and 5 and a mark of 7 the result is 7.
Result<std::uint64_t> highest_task_id(std::string_view list_id) {
  auto files = list_task_files(list_id);
  if (!files) return std::move(files).error();
  std::uint64_t highest = 0;
  for (const sfs::path& file : *files) {
    if (auto id = numeric_task_id(file_stem(file))) highest = std::max(highest, *id);
  }
  auto mark = read_high_water_mark(list_id);
  if (!mark) return std::move(mark).error();
  return std::max(highest, *mark);
}

Result<std::string> create_task(std::string_view list_id, const NewTask& fresh) {
  return locked(list_id, [&]() -> Result<std::string> {
    auto highest = highest_task_id(list_id);
    if (!highest) return std::move(highest).error();
    // Finding the number and writing the file happen under one lock; otherwise two creators could
    // both see 7 and both write task 8.
    Task task{std::to_string(*highest + 1),
              fresh.subject,
              fresh.description,
              fresh.active_form,
              fresh.owner,
              fresh.status,
              fresh.blocks,
              fresh.blocked_by,
              fresh.metadata};
    if (Status written = write_task_file(list_id, task); !written) return std::move(written).error();
    return task.id;
  });
}

Result<std::optional<Task>> update_task(std::string_view list_id, std::string_view task_id, const TaskPatch& patch) {
  return locked(list_id, [&]() -> Result<std::optional<Task>> {
    auto current = read_task_file(task_file_path(list_id, task_id));
    if (!current) return std::move(current).error();
    // The empty optional means there is no such task; an error means that reading or writing
    // failed.
    if (!*current) return std::optional<Task>{};
    Task task = std::move(**current);
    apply(task, patch);
    if (Status written = write_task_file(list_id, task); !written) return std::move(written).error();
    return std::optional<Task>(std::move(task));
  });
}

Result<bool> delete_task(std::string_view list_id, std::string_view task_id) {
  return locked(list_id, [&]() -> Result<bool> {
    const sfs::path path = task_file_path(list_id, task_id);
    std::error_code ec;
    // Looks at the path itself without following a link, so a dangling symlink still counts as
    // present and can be deleted.
    if (!sfs::exists(sfs::symlink_status(path, ec))) return false;
    if (auto id = numeric_task_id(task_id)) {
      // Raised before the file goes: if the process stops in between, a number is at worst
      // skipped, whereas the other order could give the deleted id to a new task.
      if (Status raised = raise_high_water_mark(list_id, *id); !raised) return std::move(raised).error();
    }
    if (!sfs::remove(path, ec) && ec) return Error(ec.message()).context("failed to delete task file " + path.string());
    auto rest = list_tasks(list_id);
    if (!rest) return std::move(rest).error();
    for (Task& task : *rest) {
      const bool changed_blocks = erase_all(task.blocks, task_id);
      const bool changed_blocked_by = erase_all(task.blocked_by, task_id);
      if (!changed_blocks && !changed_blocked_by) continue;
      if (Status written = write_task_file(list_id, task); !written) return std::move(written).error();
    }
    return true;
  });
}

// False means that one of the tasks is missing; true means the link stands, even if it already
// did. Blocker "1" and blocked "2" put "2" into the `blocks` of 1 and "1" into the `blocked_by` of
// 2.
Result<bool> add_dependency(std::string_view list_id, std::string_view blocker_id, std::string_view blocked_id) {
  return locked(list_id, [&]() -> Result<bool> {
    auto blocker = read_task_file(task_file_path(list_id, blocker_id));
    if (!blocker) return std::move(blocker).error();
    auto blocked = read_task_file(task_file_path(list_id, blocked_id));
    if (!blocked) return std::move(blocked).error();
    if (!*blocker || !*blocked) return false;
    const auto add = [](std::vector<std::string>& ids, std::string_view id) {
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) return false;
      ids.emplace_back(id);
      return true;
    };
    const bool blocks_added = add((*blocker)->blocks, blocked_id);
    // A task blocking itself is one file: the second side lands on the record just changed.
    Task& other = blocker_id == blocked_id ? **blocker : **blocked;
    const bool blocked_by_added = add(other.blocked_by, blocker_id);
    if (!blocks_added && !blocked_by_added) return true;
    if (Status written = write_task_file(list_id, **blocker); !written) return std::move(written).error();
    // For a task linked to itself, `blocked` is a second copy without the changes, and writing it
    // would undo the first write.
    if (blocker_id != blocked_id) {
      if (Status written = write_task_file(list_id, **blocked); !written) return std::move(written).error();
    }
    return true;
  });
}

Status clear_task_list(std::string_view list_id) {
  return locked(list_id, [&]() -> Status {
    auto highest = highest_task_id(list_id);
    if (!highest) return std::move(highest).error();
    // Keeps the numbering going across a clear: with files 1 to 4 and no higher mark, the mark
    // becomes 4 and the next task is 5. At 0 there is nothing to remember.
    if (*highest > 0) {
      if (Status raised = raise_high_water_mark(list_id, *highest); !raised) return raised;
    }
    auto files = list_task_files(list_id);
    if (!files) return std::move(files).error();
    for (const sfs::path& file : *files) {
      std::error_code ec;
      sfs::remove(file, ec);  // one that cannot go stays; the rest are still cleared
    }
    return ok_status();
  });
}

// Goes by the agent id in the metadata, not by `owner`, which stays as it is. The stored id is
// trimmed but `agent_id` is not, so pass it without surrounding blanks.
Result<std::size_t> release_tasks_of_agent(std::string_view list_id, std::string_view agent_id, TaskListStatus status) {
  return locked(list_id, [&]() -> Result<std::size_t> {
    auto tasks = list_tasks(list_id);
    if (!tasks) return std::move(tasks).error();
    std::size_t changed = 0;
    for (Task& task : *tasks) {
      if (task.status != TaskListStatus::InProgress) continue;
      const auto agent = task_agent(task);
      if (!agent || *agent != agent_id) continue;
      task.status = status;
      if (Status written = write_task_file(list_id, task); !written) return std::move(written).error();
      ++changed;
    }
    return changed;
  });
}

}  // namespace tavik::tasks

namespace tavik::tasks {

// A pending task can be claimed if it has no owner or already names this one. One in progress is
// `Taken` even for its own owner, so a second claim by the same owner does not succeed.
Result<ClaimOutcome> claim_task(std::string_view list_id, std::string_view task_id, std::string_view owner) {
  return locked(list_id, [&]() -> Result<ClaimOutcome> {
    auto current = read_task_file(task_file_path(list_id, task_id));
    if (!current) return std::move(current).error();
    if (!*current) return ClaimOutcome::Gone;
    Task task = std::move(**current);
    // Chosen from a listing read before the lock: somebody may have taken it since.
    if (task.status != TaskListStatus::Pending || (task.owner && *task.owner != owner)) return ClaimOutcome::Taken;
    task.owner = std::string(owner);
    task.status = TaskListStatus::InProgress;
    if (Status written = write_task_file(list_id, task); !written) return std::move(written).error();
    return ClaimOutcome::Claimed;
  });
}

Result<std::size_t> release_owned_tasks(std::string_view list_id, std::string_view owner) {
  return locked(list_id, [&]() -> Result<std::size_t> {
    auto tasks = list_tasks(list_id);
    if (!tasks) return std::move(tasks).error();
    std::size_t changed = 0;
    for (Task& task : *tasks) {
      // A task without an owner compares unequal to any name and is skipped.
      if (task.status != TaskListStatus::InProgress || task.owner != owner) continue;
      task.status = TaskListStatus::Pending;
      // Clearing the owner matters as much as the status: `claim_task` turns others away from a
      // pending task that still names someone.
      task.owner.reset();
      if (Status written = write_task_file(list_id, task); !written) return std::move(written).error();
      ++changed;
    }
    return changed;
  });
}

}  // namespace tavik::tasks
