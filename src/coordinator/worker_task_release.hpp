#pragma once
// What a worker left unfinished on its task list. A worker that takes a task on (TaskUpdate to
// in_progress) or creates one records its id on it; when the worker ends, the tasks it still
// holds in progress are handed back: marked completed when its run completed, else put back to
// pending for somebody else to take. Nothing is left in progress for an agent that is gone.
//
//   release_tasks_of_finished_worker("team-a", "agent-1f3", WorkerStatus::Failed);  // back to pending

#include <string>

#include "coordinator/worker_turns.hpp"

namespace tavik::coordinator {

// Blocks on the list's lock file: call it from a blocking-work thread. A failure is logged
// (warn) and dropped; a release of at least one task is logged (debug).
void release_tasks_of_finished_worker(const std::string& task_list_id, const std::string& agent_id,
                                      WorkerStatus status);
// The same for a teammate that ended: what it left in progress goes back to pending.
void cleanup_task_list_of_teammate(const std::string& task_list_id, const std::string& agent_id);

}  // namespace tavik::coordinator
