#include "coordinator/task_registry.hpp"

#include <atomic>
#include <chrono>

namespace tavik::coordinator {

std::string_view task_kind_text(TaskKind kind) {
  switch (kind) {
    case TaskKind::LocalBash: return "local_bash";
    case TaskKind::LocalAgent: return "local_agent";
    case TaskKind::RemoteAgent: return "remote_agent";
    case TaskKind::InProcessTeammate: return "in_process_teammate";
    case TaskKind::LocalWorkflow: return "local_workflow";
    case TaskKind::MonitorMcp: return "monitor_mcp";
    case TaskKind::Dream: return "dream";
  }
  return "local_agent";
}

char task_kind_letter(TaskKind kind) {
  switch (kind) {
    case TaskKind::LocalBash: return 'b';
    case TaskKind::LocalAgent: return 'a';
    case TaskKind::RemoteAgent: return 'r';
    case TaskKind::InProcessTeammate: return 't';
    case TaskKind::LocalWorkflow: return 'w';
    case TaskKind::MonitorMcp: return 'm';
    case TaskKind::Dream: return 'd';
  }
  return 'a';
}

std::string_view task_status_text(TaskStatus status) {
  switch (status) {
    case TaskStatus::Pending: return "pending";
    case TaskStatus::Running: return "running";
    case TaskStatus::Completed: return "completed";
    case TaskStatus::Failed: return "failed";
    case TaskStatus::Killed: return "killed";
  }
  return "pending";
}

bool is_terminal(TaskStatus status) {
  return status == TaskStatus::Completed || status == TaskStatus::Failed || status == TaskStatus::Killed;
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

SharedTaskRegistry new_task_registry() { return std::make_shared<TaskRegistry>(); }

void TaskRegistry::register_task(const std::string& id, TaskSnapshot snapshot, async::InterruptSignal interrupt) {
  snapshot.id = id;
  std::lock_guard lock(mutex_);
  tasks_.insert_or_assign(id, Entry{std::move(snapshot), std::move(interrupt), {}});
  bumped();
}

std::optional<TaskSnapshot> TaskRegistry::get_task_snapshot(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(std::string(id));
  if (it == tasks_.end()) return std::nullopt;
  return it->second.snapshot;
}

std::vector<TaskSnapshot> TaskRegistry::list_task_snapshots() const {
  std::lock_guard lock(mutex_);
  std::vector<TaskSnapshot> out;
  out.reserve(tasks_.size());
  for (const auto& [id, entry] : tasks_) out.push_back(entry.snapshot);
  return out;
}

std::optional<async::InterruptSignal> TaskRegistry::task_interrupt_signal(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(std::string(id));
  if (it == tasks_.end()) return std::nullopt;
  return it->second.interrupt;
}

bool TaskRegistry::cancel_task_agent(std::string_view id) {
  std::optional<async::InterruptSignal> signal = task_interrupt_signal(id);
  if (!signal) return false;
  signal->raise();  // outside the lock: raising wakes waiters
  return true;
}

bool TaskRegistry::set_task_background_flag(std::string_view id, bool value) {
  std::vector<async::InterruptSignal> waiters;
  {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(std::string(id));
    if (it == tasks_.end()) return false;
    it->second.snapshot.background = value;
    if (value) waiters.swap(it->second.background_waiters);
    bumped();
  }
  for (const auto& w : waiters) w.raise();
  return true;
}

bool TaskRegistry::subscribe_background_flag(std::string_view id, async::InterruptSignal signal) {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(std::string(id));
  if (it == tasks_.end()) return false;
  // Ctrl+B can reach a task between its registration and its runner's subscription: that move
  // is not missed, or the turn would wait on an agent the user sent away.
  if (it->second.snapshot.background) {
    signal.raise();
    return true;
  }
  it->second.background_waiters.push_back(std::move(signal));
  return true;
}

void TaskRegistry::mark_tasks_notified(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  std::lock_guard lock(mutex_);
  for (const auto& id : ids) {
    if (auto it = tasks_.find(id); it != tasks_.end()) it->second.snapshot.notified = true;
  }
  bumped();
}

bool TaskRegistry::mark_task_killed(std::string_view id) { return kill_running(id, false); }

std::optional<std::uint64_t> TaskRegistry::mark_task_killed_with_detail_number(std::string_view id) {
  std::optional<std::uint64_t> number;
  kill_running(id, false, &number);
  return number;
}

bool TaskRegistry::kill_task(std::string_view id) {
  // Killed first, then the signal: a runner on another thread that wakes on the signal and
  // records its cancelled outcome finds the task already killed and leaves it so.
  const bool was_running = kill_running(id, true);
  cancel_task_agent(id);
  return was_running;
}

bool TaskRegistry::remove_task(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (tasks_.erase(std::string(id)) == 0) return false;
  bumped();
  return true;
}

// A running task becomes killed and needs no notification (whoever stopped it knows).
bool TaskRegistry::kill_running(std::string_view id, bool stop_teammate, std::optional<std::uint64_t>* detail_number) {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(std::string(id));
  if (it == tasks_.end() || it->second.snapshot.status != TaskStatus::Running) return false;
  TaskSnapshot& task = it->second.snapshot;
  task.status = TaskStatus::Killed;
  task.notified = true;
  task.ended_at_ms = now_ms();
  auto* mate = std::get_if<TeammateTaskDetail>(&task.detail);
  if (mate && stop_teammate) {
    mate->pending_messages.clear();
    mate->idle = true;
    mate->shutdown_requested = true;
  }
  if (const auto* dream = std::get_if<DreamTaskDetail>(&task.detail); dream && detail_number) {
    *detail_number = dream->lock_pid;
  }
  bumped();
  return true;
}

bool TaskRegistry::push_agent_message(std::string_view id, std::string text, std::vector<MessageImage> images) {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(std::string(id));
  if (it == tasks_.end()) return false;
  TaskSnapshot& task = it->second.snapshot;
  auto* agent = std::get_if<AgentTaskDetail>(&task.detail);
  if (!agent || (task.status != TaskStatus::Pending && task.status != TaskStatus::Running)) return false;
  agent->activity.push_back(AgentActivityEntry{AgentActivityEntry::Kind::QueuedMessage, text, {}, {}, true, {}});
  agent->pending_messages.push_back(QueuedAgentMessage{std::move(text), std::move(images)});
  bumped();
  return true;
}

std::vector<QueuedAgentMessage> TaskRegistry::take_agent_messages(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(std::string(id));
  if (it == tasks_.end()) return {};
  auto* agent = std::get_if<AgentTaskDetail>(&it->second.snapshot.detail);
  if (!agent) return {};
  std::vector<QueuedAgentMessage> out;
  out.swap(agent->pending_messages);
  if (!out.empty()) bumped();
  return out;
}

std::uint64_t TaskRegistry::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

std::string base36_id(TaskKind kind) {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  std::uint64_t x = (ns > 0 ? static_cast<std::uint64_t>(ns) : 0) ^ (n * 11400714819323198485ull);
  static constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out(1, task_kind_letter(kind));
  for (int i = 0; i < 8; ++i) {
    out.push_back(kDigits[x % 36]);
    x = x * 6364136223846793005ull + 1442695040888963407ull;
  }
  return out;
}

std::optional<std::string> send_message_to_task(TaskRegistry& registry, std::string_view id, std::string message,
                                                std::vector<MessageImage> images) {
  const std::string ids(id);
  auto snapshot = registry.get_task_snapshot(id);
  if (!snapshot) {
    return "Agent \"" + ids +
           "\" has no active task. If it completed earlier, read its output file with the Read tool, then spawn a "
           "fresh worker via the Agent tool with new instructions.";
  }
  if (is_terminal(snapshot->status)) {
    return "Agent \"" + ids + "\" is in terminal state \"" + std::string(task_status_text(snapshot->status)) +
           "\" and cannot receive new messages. Read its output file with the Read tool to see what it produced, "
           "then spawn a fresh worker via the Agent tool with synthesized follow-up instructions.";
  }
  if (snapshot->kind != TaskKind::LocalAgent) {
    return "Agent \"" + ids + "\" is a " + std::string(task_kind_text(snapshot->kind)) +
           " task, not a local Agent worker";
  }
  if (!registry.push_agent_message(id, std::move(message), std::move(images))) {
    return "failed to queue message for agent task `" + ids + "`";
  }
  return std::nullopt;
}

}  // namespace tavik::coordinator
