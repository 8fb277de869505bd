#pragma once
// The sub-agent service a ToolContext may carry (its `agent_spawner` handle is a
// `SubAgentService`), with its request and result records.
//
// A tool (the Agent tool, a workflow) hands a task to a sub-agent, called a worker, through the
// session's `SubAgentSpawner`. The worker runs on an engine of its own: its own system prompt,
// tool set and conversation, the session's model client unless a route says otherwise.
//
//   run               runs a worker to its end and answers with its result
//   run_with_context  the same; the caller's context also receives the worker's activity while it
//                     runs (progress rows) and its interrupt stops the worker
//   launch_background registers the worker as a background task and answers with its id at once;
//                     the session is told of its end by a task notification
//
// Every operation answers an error text instead of a result when the worker cannot be started.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "platform/json/json.hpp"
#include "tool/services.hpp"
#include "tool/tool_filter.hpp"

namespace tavik::permissions {
class PermissionBroker;
}

namespace tavik::tool {

class ToolContext;

// What of the parent conversation a worker is told.
enum class ContextMode : std::uint8_t { None, PlanOnly, Compact, CompactWithRecentTurns, TranscriptSlice };
enum class ToolResultsMode : std::uint8_t { None, Facts, Summary };
enum class FileContextMode : std::uint8_t { None, References, Contents };

struct ContextRequest {
  ContextMode mode = ContextMode::Compact;
  ToolResultsMode include_tool_results = ToolResultsMode::Facts;
  FileContextMode include_files = FileContextMode::References;
  std::optional<std::uint32_t> include_recent_turns;
  std::optional<std::string> instructions;
};

// A prepared hand-off block; its text is the worker's first message.
struct ContextCapsule {
  std::string id;  // SHA-256 of the body, lowercase hex
  std::shared_ptr<const std::string> text;
  std::size_t text_len = 0;
  std::uint32_t estimated_tokens = 0;
};

enum class CacheStrategy : std::uint8_t {
  Auto,
  Fresh,
  StableContextCapsule,
  ProviderNative,
  ProviderNativeContinuation,
  NoCache
};

enum class CoordinatorTaskKind : std::uint8_t { Research, Implementation, Verification, Other };

std::string_view context_mode_name(ContextMode mode);
std::string_view tool_results_mode_name(ToolResultsMode mode);
std::string_view file_context_mode_name(FileContextMode mode);
std::string_view task_kind_name(CoordinatorTaskKind kind);

// The spawn request. The Agent tool's parsed input begins with these members.
struct SubAgentRequest {
  std::optional<ContextRequest> context;
  // The filter the caller asks for. It only narrows: the worker's filter is always the
  // intersection of this and the filter of the session that spawns it.
  std::optional<ToolFilter> allowed_tools;
  // The tool names as the call listed them, in its order, for what is said about them.
  std::vector<std::string> listed_tools;
  // The tools promoted eagerly for the worker when its caller hands it a tool execution policy
  // (a workflow's worker with a result schema gets StructuredOutput); none without such a policy.
  std::optional<std::set<std::string>> eager_tools;
  std::string prompt;
  std::vector<std::filesystem::path> allowed_roots;
  std::optional<std::string> model;
  std::optional<std::string> model_profile;
  std::optional<std::string> provider;
  std::optional<ContextCapsule> context_capsule;
  // The worker's system prompt (for instance an agent type's), kept as given.
  std::optional<std::string> system;
  std::optional<std::string> cwd;
  std::optional<std::string> task_list_id;
  // Free-form launch facts: "agent_id", "agent_type", "description", "isolation", ...
  json::Value metadata = json::Value::object();
  // The metadata a launched agent's task holds, when it is not the launch facts above (the user's
  // own agent, whose task carries none).
  std::optional<json::Value> task_metadata;
  std::uint64_t max_iterations = 600;
  std::shared_ptr<permissions::PermissionBroker> permission_broker;
  // A launch always runs its worker in the background; for the user's own agent this is the
  // background flag its task starts with (false: the user follows it in the front).
  bool run_in_background = false;
  // The user started the agent from the terminal (a prompt run as an agent, the continuation of an
  // interrupted one) and follows it as a conversation: its activity keeps one text entry per
  // answer. A tool's worker keeps every finished message.
  bool started_by_user = false;
  std::optional<CoordinatorTaskKind> task_kind;
  std::optional<CacheStrategy> cache_strategy;
  // The ultraplan run the worker serves: its system prompt opens with the run's worker context
  // (which run and phase, its role, what it may do). None outside a run.
  std::shared_ptr<const ultraplan::RuntimePolicy> ultraplan_worker;
  // The policy every call of the worker is checked against (an agent a workflow starts under a
  // controller's policy); none: the worker's filter alone decides.
  std::shared_ptr<const ultraplan::RuntimePolicy> ultraplan_policy;
};

// What became of a worker's git worktree.
struct WorktreeOutcome {
  std::optional<std::string> worktree_path;
  std::optional<std::string> worktree_branch;
  std::optional<std::string> base_commit;
  std::optional<std::string> head_commit;
  std::optional<std::string> commit_hash;
  std::optional<std::string> validation_status;
  std::optional<std::string> validation_error;
  std::optional<std::string> status_output;
  std::optional<bool> dirty_after_commit;
};

// Its JSON form: 14 keys, absent members as null, several under a long and a short key.
json::Value worktree_outcome_json(const WorktreeOutcome& outcome);

// One path entry that may begin with "reading ", "editing " or "writing ": zero or one path,
// trimmed. Callers flatten the results of all their entries into one list.
std::vector<std::string> parse_allowed_root_entry(std::string_view text);

struct SubAgentResult {
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint64_t> read_file_count;
  std::optional<std::uint64_t> total_tokens;
  std::optional<std::uint64_t> cumulative_output_tokens;
  std::string final_text;
  // "completed", "failed", "cancelled", "running" or "async_launched".
  std::string status;
  std::optional<std::string> stop_reason;
  std::optional<std::string> error;
  std::optional<std::string> output_file;
  std::optional<std::string> agent_id;
  std::optional<std::string> agent_type;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::vector<json::Value>> sub_agent_tool_calls;
  std::optional<WorktreeOutcome> worktree;
  std::optional<json::Value> usage;
  std::optional<json::Value> structured_output;
  std::uint64_t tool_call_count = 0;
};

// The service behind the context's `agent_spawner` handle (tool/services.hpp).
class SubAgentService : public SubAgentSpawner {
 public:
  virtual async::Task<Result<SubAgentResult>> run(SubAgentRequest request) = 0;
  virtual async::Task<Result<SubAgentResult>> run_with_context(SubAgentRequest request, ToolContext context) = 0;
  // The agent id of the started background worker.
  virtual async::Task<Result<std::string>> launch_background(SubAgentRequest request) = 0;
};

}  // namespace tavik::tool
