#pragma once
// The coordinator's table of background work: background shell commands, local agents
// (sub-agent workers), teammates and workflow runs that the user and the model can see. One
// registry serves one front-end process; the spawner, the Agent tool's notifications and the
// views share it through handles. Nothing in it is stored on disk.
//
// Every operation takes the one lock, finds the task by id, changes or copies a few fields and
// releases the lock before it returns: none waits, does input or output or calls back while it
// holds it. Readers get deep copies (`TaskSnapshot`), never the live entry.
//
//   auto registry = coordinator::new_task_registry();
//   registry->register_task(id, snapshot, interrupt);
//   registry->push_agent_message(id, "also check the tests");   // the worker takes it next turn
//   for (auto& n : render_task_notifications(*registry)) ...    // finished background tasks
//
// Invariants: every move to completed, failed or killed sets `ended_at_ms`; a task the registry
// kills itself is marked notified at once (nobody is told of a stop they made).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/async/interrupt.hpp"
#include "platform/json/json.hpp"

namespace tavik::coordinator {

enum class TaskKind : std::uint8_t {
  LocalBash,
  LocalAgent,
  RemoteAgent,
  InProcessTeammate,
  LocalWorkflow,
  MonitorMcp,
  Dream
};
enum class TaskStatus : std::uint8_t { Pending, Running, Completed, Failed, Killed };

std::string_view task_kind_text(TaskKind kind);
char task_kind_letter(TaskKind kind);
std::string_view task_status_text(TaskStatus status);
bool is_terminal(TaskStatus status);

// What an agent did and was told, in order.
struct AgentActivityEntry {
  enum class Kind : std::uint8_t { QueuedMessage, Text, ToolCall, ToolProgress, ToolResult };
  Kind kind = Kind::Text;
  std::string text;                   // the message, the assistant text, the call's one-line summary
  std::optional<std::string> tool_use_id;
  std::optional<std::string> tool_name;
  bool ok = true;                     // ToolResult
  json::Value input;                  // ToolCall: the call's input as the worker gave it
};

struct LocalBashTaskDetail {
  std::string command;
  std::optional<std::string> output_path;
  std::optional<std::int32_t> exit_code;
  bool completion_reported = false;
  bool interrupted = false;
  // The model's command, started in the background or moved there out of its waiting call: its
  // end is reported to the model as a task notification. The user's own commands (/run) are not.
  bool reported_to_model = false;
  // Task lists name the command by its description rather than the command line.
  bool show_description = false;
};

// An image sent with a message to a running agent: base64 data and its media type.
struct MessageImage {
  std::string media_type;
  std::string data;

  friend bool operator==(const MessageImage&, const MessageImage&) = default;
};

// A message waiting for a local agent's next step, with the images pasted with it.
struct QueuedAgentMessage {
  std::string text;
  std::vector<MessageImage> images;

  friend bool operator==(const QueuedAgentMessage&, const QueuedAgentMessage&) = default;
};

struct AgentTaskDetail {
  std::string prompt;
  std::string agent_type;
  std::vector<AgentActivityEntry> activity;
  std::vector<QueuedAgentMessage> pending_messages;
  std::optional<std::string> launch_text;
  std::optional<std::string> model;
  std::optional<std::string> system_prompt;  // the prompt the worker runs under, when it has one
  std::optional<std::vector<std::string>> allowed_tools;
  std::optional<std::string> live_text;
  std::uint64_t total_tokens = 0;
  std::uint64_t tool_use_count = 0;
  bool resumed = false;
};

// How far a remote review has got: its stage ("finding", "verifying", "synthesizing" or
// "pending") and the issues found, verified and refuted so far.
struct RemoteReviewProgress {
  std::string stage;
  std::uint64_t found = 0;
  std::uint64_t verified = 0;
  std::uint64_t refuted = 0;
};

struct RemoteAgentTaskDetail {
  std::string session_id;
  std::string title;
  std::string url;
  std::uint64_t polls = 0;
  bool archived = false;
  bool is_ultraplan = false;
  bool is_ultrareview = false;
  std::optional<RemoteReviewProgress> review;
};

struct TeammateTaskDetail {
  std::string agent_id;
  std::string agent_name;
  std::string team_name;
  std::string prompt;
  std::string permission_mode = "default";
  std::optional<std::string> color;  // the colour name the team file gives the member
  std::vector<std::string> pending_messages;
  std::optional<std::string> model;
  std::optional<std::string> model_profile;
  std::uint64_t last_turn_tool_calls = 0;
  std::uint64_t last_turn_total_tokens = 0;
  bool awaiting_plan_approval = false;
  // The plan the lead is asked to approve while `awaiting_plan_approval` holds: whoever answers
  // for the lead reads it first.
  std::string pending_plan;
  bool idle = false;
  bool shutdown_requested = false;
};

// One progress update a workflow task kept, with its 1-based place in the kept list.
struct WorkflowProgressRecord {
  std::uint64_t sequence = 0;
  json::Value entry;
};

struct WorkflowTaskDetail {
  std::string run_id;
  std::string name;
  std::vector<WorkflowProgressRecord> progress;
  std::optional<std::string> label;
  std::optional<std::string> output_path;
  std::optional<std::string> script_path;
  std::optional<json::Value> launch_value;
  std::uint64_t agent_count = 0;
  std::uint64_t total_tokens = 0;
  std::uint64_t tool_call_count = 0;
};

struct MonitorMcpTaskDetail {
  std::string server;
  std::string resource;
};

struct DreamTaskDetail {
  std::vector<std::string> notes;
  std::vector<std::pair<std::string, std::uint64_t>> files;
  std::uint64_t sessions = 0;
  std::uint64_t lock_pid = 0;
  bool consolidating = false;
};

// One payload per kind, in kind order.
using TaskDetail = std::variant<LocalBashTaskDetail, AgentTaskDetail, RemoteAgentTaskDetail, TeammateTaskDetail,
                                WorkflowTaskDetail, MonitorMcpTaskDetail, DreamTaskDetail>;

struct TaskSnapshot {
  std::string id;
  TaskKind kind = TaskKind::LocalAgent;
  TaskStatus status = TaskStatus::Pending;
  std::string description;
  std::optional<std::string> summary;
  std::optional<std::string> error;
  TaskDetail detail = AgentTaskDetail{};
  std::optional<json::Value> metadata;
  std::optional<json::Value> result;
  std::uint64_t started_at_ms = 0;
  std::optional<std::uint64_t> ended_at_ms;
  bool background = false;
  bool notified = false;
};

// Milliseconds since the Unix epoch, 0 before it.
std::uint64_t now_ms();

class TaskRegistry {
 public:
  // Replaces (and discards) an entry already under `id`; its signal is not raised.
  void register_task(const std::string& id, TaskSnapshot snapshot, async::InterruptSignal interrupt);

  std::optional<TaskSnapshot> get_task_snapshot(std::string_view id) const;
  // Every task, in no particular order.
  std::vector<TaskSnapshot> list_task_snapshots() const;
  std::optional<async::InterruptSignal> task_interrupt_signal(std::string_view id) const;

  // Raises the task's signal whatever its kind and status; false when there is no such task.
  bool cancel_task_agent(std::string_view id);
  // Setting true wakes every subscriber of the task's background signal.
  bool set_task_background_flag(std::string_view id, bool value);
  // `signal` is raised the next time the task is moved to the background, or at once when it is
  // there already; false (and nothing subscribed) for an unknown id.
  bool subscribe_background_flag(std::string_view id, async::InterruptSignal signal);
  void mark_tasks_notified(const std::vector<std::string>& ids);
  // A running task becomes killed, notified, ended now; true when it was running.
  bool mark_task_killed(std::string_view id);
  // As mark_task_killed; for a running dream task, the number its detail keeps (`lock_pid`), so
  // whoever stops it can release what that number holds. None otherwise.
  std::optional<std::uint64_t> mark_task_killed_with_detail_number(std::string_view id);
  // Kills a running task as above, then raises the signal (of any task); true when it was running.
  bool kill_task(std::string_view id);
  // Drops the task from the table (its signal is not raised); false for an unknown id.
  bool remove_task(std::string_view id);

  // For a pending or running local agent: queues the text for the worker and records it in the
  // activity; false otherwise.
  bool push_agent_message(std::string_view id, std::string text, std::vector<MessageImage> images = {});
  // All of an agent's queued messages, oldest first; the queue is left empty.
  std::vector<QueuedAgentMessage> take_agent_messages(std::string_view id);

  // Changes a task's fields under the lock; false for an unknown id. `change` must not throw,
  // wait or call into the registry.
  template <class F>
  bool update(std::string_view id, F&& change) {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(std::string(id));
    if (it == tasks_.end()) return false;
    change(it->second.snapshot);
    bumped();
    return true;
  }

  // Counts every change, so a view can redraw only when something moved.
  std::uint64_t version() const;

 private:
  struct Entry {
    TaskSnapshot snapshot;
    async::InterruptSignal interrupt;
    std::vector<async::InterruptSignal> background_waiters;
  };
  void bumped() { ++version_; }
  // `detail_number` receives a killed dream task's `lock_pid`.
  bool kill_running(std::string_view id, bool stop_teammate, std::optional<std::uint64_t>* detail_number = nullptr);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> tasks_;
  std::uint64_t version_ = 0;
};

using SharedTaskRegistry = std::shared_ptr<TaskRegistry>;

SharedTaskRegistry new_task_registry();

// A new task or run id: the kind's letter and eight base-36 characters.
std::string base36_id(TaskKind kind);

// Queues a message for a running local agent, or the refusal that tells the model what to do.
std::optional<std::string> send_message_to_task(TaskRegistry& registry, std::string_view id, std::string message,
                                                std::vector<MessageImage> images = {});

}  // namespace tavik::coordinator
