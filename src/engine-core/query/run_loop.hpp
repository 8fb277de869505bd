#pragma once
// The query loop of one prompt turn and the task it runs in.
//
// `run_loop::spawn_query` starts the turn's query task and returns the receiver of its events
// (query_event.hpp). The task runs `drive_query`: it sends each request through the session's
// ModelClient chain, forwards every stream event, folds the answer, runs the tool calls the model
// asks for (concurrently, one task per call: PreToolUse hooks, the tool call road with its
// permission broker, post-tool hooks), appends their results and asks again, until the model
// ends its turn, the iteration limit is reached, the turn is interrupted or an error ends it.
//
// Guarantees the caller relies on
// - Exactly one final event (Completed, Interrupted or Error) per turn, whatever happens inside
//   (an exception thrown anywhere in the loop becomes an Error "query loop failed: ..."; an
//   abort of the query task becomes Interrupted).
// - Raising the turn's InterruptSignal ends the turn promptly: an opening or streaming request is
//   abandoned (the partial answer is still reported), running tool calls are abandoned (their
//   tasks are cancelled, which kills a shell command's process group) and report "Interrupted
//   by user", and the turn ends with Interrupted.
// - Failures never escape as errors: a failed tool call is an error text the model reads; a
//   failed request ends the turn with an Error whose text names the failure.
//
// With the client's context state (its window and compaction threshold) the loop keeps each
// request inside the window: a manual compaction the user asked for, a hard guard that trims
// what cannot fit, a compaction before the first request of a run when the conversation has
// reached the threshold, and after tool results the clearing of old results or a compaction.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "api/request.hpp"
#include "engine-core/prompt/request.hpp"
#include "engine-core/prompt/tool_projection.hpp"
#include "engine-core/query/compaction.hpp"
#include "engine-core/query/hooks.hpp"
#include "engine-core/query/query_event.hpp"
#include "engine-core/query/session_control.hpp"
#include "tool/permission_broker.hpp"
#include "skills/skill_loader.hpp"
#include "platform/async/interrupt.hpp"
#include "platform/async/runtime.hpp"
#include "tool/read_state.hpp"
#include "tool/registry.hpp"
#include "tool/tool_context.hpp"
#include "tool/tool_filter.hpp"

namespace tavik::engine {

// An MCP tool of the session: server, tool, and whether it is reached through the generic `Mcp`
// tool by its model-facing name (no tool object of its own).
struct McpToolRef {
  std::string server;
  std::string tool;
  bool deferred = false;
};


// One run of the loop. The query task keeps a master copy and hands each run a fresh clone.
struct QueryParams {
  // The request template: model, system text, tool definitions (the tools the model is
  // offered), runtime contexts, maximum output tokens and provider settings.
  prompt::QueryRequestSettings request;
  // Applies to the next request only.
  std::optional<api::ToolChoice> forced_tool_choice;
  // The conversation, oldest first.
  std::vector<api::ModelMessage> messages;
  // The loop has no default of its own: the turn executor passes its limit (600 unless
  // configured), a worker its own. 0 sends no request at all.
  std::uint64_t max_iterations = 0;
  // The token count reserved for the answer (read by the context guards).
  std::uint32_t answer_token_reserve = 4096;
  // An answer that broke off before any visible output is sent again (a few times) only while
  // this long has not passed since the request's first attempt.
  std::chrono::milliseconds stream_replay_window = std::chrono::minutes(10);
  // The session's compactors, standing instructions and summary options; without compactors a
  // compaction cuts the conversation to its recent turns.
  compact::CompactionSetup compaction;
  // Whether this loop takes what the user queued for the session's next request: a pending
  // /compact and a /prune sweep. A worker or teammate whose client shares the session's context
  // record must leave them for the turn they were asked of: taken there, the user's request would
  // act on another conversation and be lost.
  bool takes_queued_context_requests = true;
  std::vector<McpToolRef> mcp_tools;
  // What a fresh context (plan implementation) offers the model anew: the session's MCP tools
  // as listed (null: none) and whether deferred tools are named for ToolSearch.
  std::shared_ptr<const std::vector<tool_projection::McpToolListing>> mcp_tool_listings;
  bool defer_tools = false;
  // Tools offered with their definitions even though they are deferred (an ultraplan turn's).
  tool_projection::LoadedTools direct_tools;
  // The filter in force and the one a fresh context starts with.
  std::optional<tool::ToolFilter> tool_filter;
  std::optional<tool::ToolFilter> base_tool_filter;
  // Tools only the ultraplan policy keeps out of the offer: a call of one is not refused as
  // unknown but goes to the policy's own check, which refuses it with its reason or, observing,
  // lets it run.
  std::vector<std::string> policy_hidden_tools;
  // The system text a fresh context (plan implementation) starts with.
  std::optional<std::string> fresh_context_system_text;
  SharedTurnSessionControl session_control;     // optional
  SharedPostTurnValidator post_turn_validator;  // optional
  // Present when hosted image generation is on for the turn: the loop then continues once after
  // an answer with generated images.
  bool image_generation = false;
  std::optional<std::filesystem::path> generated_images_dir;
  // The session's hook runner; null: no hook stage runs.
  SharedHookRunner hooks;
  // The session's skill state: with the context's skill registry, each batch of file-tool calls
  // activates the conditional skills its paths match and loads nested skills directories.
  skills::SharedSkillState skill_state;
  // Used for calls whose context carries no broker of its own; null: the default handling
  // (tool/call_road.hpp).
  permissions::SharedPermissionBroker turn_broker;
  // The table of files read in this turn, seeded with what the prompt showed; a file read in an
  // earlier turn is read again before it is changed. Absent: the context's, or a new one.
  std::optional<tool::ReadStateTable> file_read_state;
  // Awaited before each batch of tool calls runs, given how many AssistantResponse events the
  // query has sent by then (the batch's own answer among them): what the turn wrote to its
  // transcript, that answer included, is then on the device, as a tool or a hook handed the
  // transcript's path may read it. Null: nothing is waited for.
  std::function<async::Task<void>(std::uint64_t answers_sent)> before_tools;
};

namespace run_loop {

// Starts the query task on the calling thread's runtime and returns at once. `registry` and
// `client` are shared with the task; `params` and `context` are its master copies. Must be
// called on a runtime thread.
QueryEventReceiver spawn_query(std::shared_ptr<const tool::ToolRegistry> registry,
                               std::shared_ptr<api::ModelClient> client, QueryParams params, tool::ToolContext context,
                               async::InterruptSignal interrupt);

// The same, also returning the task's handle (tests and callers that want to await its end;
// dropping it detaches the task).
struct SpawnedQuery {
  QueryEventReceiver events;
  async::JoinHandle<void> task;
};
SpawnedQuery spawn_query_task(std::shared_ptr<const tool::ToolRegistry> registry,
                              std::shared_ptr<api::ModelClient> client, QueryParams params, tool::ToolContext context,
                              async::InterruptSignal interrupt);

// The query task's body: runs drive_query until it returns no replacement conversation, and
// makes sure the turn's final event is sent whatever happens.
async::Task<void> query_task(std::shared_ptr<const tool::ToolRegistry> registry,
                             std::shared_ptr<api::ModelClient> client, QueryParams params, tool::ToolContext context,
                             async::InterruptSignal interrupt, QueryEventSender events);

// One run of the loop. Nothing: the turn is over (its final event was sent). A list: the
// replacement conversation of a plan implementation (ContextReset was sent).
async::Task<std::optional<std::vector<api::ModelMessage>>> drive_query(
    std::shared_ptr<const tool::ToolRegistry> registry, std::shared_ptr<api::ModelClient> client, QueryParams params,
    tool::ToolContext context, async::InterruptSignal interrupt, QueryEventSender events);

// The names of the registered tools that are enabled, in registry order.
std::vector<std::string> enabled_tool_names(const tool::ToolRegistry& registry);

// One tool call after its task settled interrupts, unavailable names and MCP names: PreToolUse
// hooks, the invocation, progress forwarding (as ToolProgress, all before the call finishes).
// Also called by the turn executor to replay a call the user approved after a denial (the
// context then carries `denial_replay`).
async::Task<ToolOutcome> run_pre_tool_use_hooks(std::shared_ptr<const tool::ToolRegistry> registry,
                                                std::string tool_use_id, std::string tool_name, json::Value input,
                                                tool::ToolContext context, QueryEventSender events,
                                                SharedHookRunner hooks,
                                                permissions::SharedPermissionBroker turn_broker);

// The invocation: the tool call road (find, schema check, validate_input, check_permissions,
// the permission gate that runs the tool), then the post-tool hooks. Never fails: every failure
// is the error text of the outcome.
async::Task<ToolOutcome> invoke_tool(tool::ToolContext context, std::string tool_name, std::string tool_use_id,
                                     json::Value input, json::Value hook_input, SharedHookRunner hooks,
                                     std::shared_ptr<const tool::ToolRegistry> registry,
                                     permissions::SharedPermissionBroker turn_broker);

// The post-tool stage (PostToolUse for a success, PostToolUseFailure for an error text).
async::Task<ToolOutcome> run_post_tool_hooks(ToolOutcome outcome, std::string tool_name, std::string tool_use_id,
                                             json::Value hook_input, SharedHookRunner hooks,
                                             std::optional<std::filesystem::path> cwd = std::nullopt,
                                             std::optional<std::string> session_id = std::nullopt);

}  // namespace run_loop

}  // namespace tavik::engine
