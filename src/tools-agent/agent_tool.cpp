#include "tools-agent/agent_tool.hpp"

#include "agents/agent_input.hpp"
#include "agents/agent_memory.hpp"
#include "agents/agent_tool_text.hpp"
#include "agents/context_capsule.hpp"
#include "engine-core/prompt/context_capsule.hpp"
#include "platform/text/text.hpp"
#include "tasks/team_file.hpp"
#include "tool/filter_rules.hpp"
#include "tool/missing_service.hpp"
#include "tool/sub_agent.hpp"
#include "tool/sub_agents_switch.hpp"
#include "tool/team_manager.hpp"
#include "tool/tool_context.hpp"
#include "tools-agent/child_roots.hpp"
#include "tools-shell/fallback_session_id.hpp"

namespace tavik::tools_agent {
namespace {

constexpr std::string_view kName = "Agent";

tool::ContextRequest to_request(const agents::ContextRequest& in) {
  tool::ContextRequest out;
  out.mode = static_cast<tool::ContextMode>(in.mode);
  out.include_tool_results = static_cast<tool::ToolResultsMode>(in.include_tool_results);
  out.include_files = static_cast<tool::FileContextMode>(in.include_files);
  if (in.include_recent_turns) out.include_recent_turns = static_cast<std::uint32_t>(*in.include_recent_turns);
  out.instructions = in.instructions;
  return out;
}

json::Value text_or_null(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }
template <class T>
json::Value number_or_null(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

json::Value launched_result(const std::string& id, const std::string& type, const std::optional<std::string>& desc) {
  json::Value out = json::Value::object();
  out["status"] = "async_launched";
  out["agent_id"] = out["agentId"] = out["task_id"] = out["taskId"] = id;
  out["agent_type"] = out["agentType"] = type;
  out["description"] = text_or_null(desc);
  out["tool_call_count"] = out["toolCallCount"] = 0;
  return out;
}

json::Value completed_result(const tool::SubAgentResult& r, const std::string& type) {
  json::Value out = json::Value::object();
  out["final_text"] = r.final_text;
  out["status"] = r.status;
  out["tool_call_count"] = r.tool_call_count;
  out["stop_reason"] = text_or_null(r.stop_reason);
  out["error"] = text_or_null(r.error);
  out["output_file"] = text_or_null(r.output_file);
  out["duration_ms"] = number_or_null(r.duration_ms);
  out["agent_id"] = out["agentId"] = out["task_id"] = out["taskId"] = text_or_null(r.agent_id);
  out["agent_type"] = out["agentType"] = type;
  out["provider"] = text_or_null(r.provider);
  out["model"] = text_or_null(r.model);
  out["total_tokens"] = number_or_null(r.total_tokens);
  out["usage"] = r.usage ? *r.usage : json::Value(nullptr);
  // A worktree made for the run and removed at its end (nothing changed) is still reported, as the
  // task's stored result records it: its path and branch left the record when it was removed.
  out["git"] = r.worktree ? tool::worktree_outcome_json(*r.worktree) : json::Value(nullptr);
  out["worktree_path"] = r.worktree ? text_or_null(r.worktree->worktree_path) : json::Value(nullptr);
  out["worktree_branch"] = r.worktree ? text_or_null(r.worktree->worktree_branch) : json::Value(nullptr);
  if (r.sub_agent_tool_calls) {
    json::Value calls = json::Value::array();
    for (const auto& c : *r.sub_agent_tool_calls) calls.push_back(c);
    out["sub_agent_tool_calls"] = calls;
    out["subAgentToolCalls"] = std::move(calls);
  }
  if (r.read_file_count) out["read_file_count"] = out["readFileCount"] = *r.read_file_count;
  return out;
}

// The folder an agent's project memory belongs to: the caller's, else this process's.
std::filesystem::path memory_project(const tool::ToolContext& context) {
  std::error_code ec;
  std::filesystem::path project = context.cwd ? *context.cwd : std::filesystem::current_path(ec);
  if (project.empty()) project = ".";
  return project;
}


// The definition of the type the call asks for, which fills what the input left open. A type
// that isolates itself in a worktree runs as general-purpose where worktrees are off.
const agents::AgentDefinition* type_definition(const agents::AgentRegistry* catalogue, const std::string& requested,
                                               bool use_worktree) {
  const agents::AgentDefinition* definition = catalogue ? agents::find_agent_definition(*catalogue, requested) : nullptr;
  if (definition && !use_worktree && definition->isolation &&
      text::ascii_lower(*definition->isolation) == "worktree") {
    definition = agents::find_agent_definition(*catalogue, "general-purpose");
  }
  return definition;
}

// What the type's definition gives where the input is silent; the model profile a built-in type
// only prefers comes back as a hint.
std::optional<std::string> take_definition_defaults(agents::AgentToolInput& in, const agents::AgentDefinition& definition,
                                                    bool use_worktree, const tool::ToolContext& context) {
  std::optional<std::string> profile_hint;
  if (!in.system) in.system = definition.system_prompt;
  // The input may narrow the type's tools, never widen them.
  in.allowed_tools = in.allowed_tools ? tool::filter::intersect_tool_filters(*in.allowed_tools, definition.tool_filter)
                                      : definition.tool_filter;
  if (!in.model) in.model = definition.model;
  // A built-in type's profile is a preference: a provider without that profile (or a fallback
  // role for it) runs the type on the session's model. Taken as the call's own, every call of the
  // default agent types would be refused on such a provider: the model would be offered agent
  // types that never run.
  const bool built_in = std::holds_alternative<agents::BuiltInSource>(definition.source);
  if (!in.model_profile && built_in && definition.model_profile) {
    profile_hint = definition.model_profile;
  } else if (!in.model_profile) {
    in.model_profile = definition.model_profile;
  }
  if (!in.provider) in.provider = definition.provider;
  if (!in.effort) in.effort = definition.effort;
  if (definition.background) in.run_in_background = true;
  // An agent file may lower its worker to planning (no tool that changes anything); no mode in a
  // file lifts a worker: workers take no mode from their definition otherwise. Workers run in no
  // mode of their own, so without this a file that says "permissionMode: plan" would get a worker
  // that edits files all the same: the key would be read and then do nothing.
  if (definition.permission_mode && text::ascii_lower(*definition.permission_mode) == "plan") {
    in.allowed_tools = tool::filter::deny_modifying_tools(std::move(*in.allowed_tools));
  }
  if (use_worktree && !in.isolation) in.isolation = definition.isolation;
  // A type that keeps a memory ("memory: user", "project", "local") reads and writes it in its
  // own folder; the section telling it where follows its prompt.
  if (definition.memory) in.system = agents::with_agent_memory(definition, in.system, memory_project(context));
  return profile_hint;
}

// The call's choices as the spawner and the agent's task read them from its metadata.
void stamp_metadata(agents::AgentToolInput& in, const std::string& resolved, const std::optional<std::string>& profile_hint) {
  if (!in.metadata.is_object()) in.metadata = json::Value::object();
  in.metadata["agent_type"] = resolved;
  if (profile_hint) in.metadata["__model_profile_hint"] = *profile_hint;
  auto set_absent = [&](std::string_view key, const std::optional<std::string>& value) {
    if (value && !in.metadata.contains(std::string(key))) in.metadata[std::string(key)] = *value;
  };
  set_absent("modelProfile", in.model_profile);
  set_absent("provider", in.provider);
  set_absent("reasoning_effort", in.effort);
  if (in.isolation) in.metadata["isolation"] = *in.isolation;
  if (!in.metadata.contains("coordinator_task_kind")) {
    in.metadata["coordinator_task_kind"] = std::string(agents::task_kind_name(in.task_kind));
  }
}

// The team a named agent joins: the one the call names, else the current one.
std::optional<std::string> team_of(const agents::AgentToolInput& in) {
  std::optional<std::string> team_name = in.team_name;
  if (!team_name && in.name) team_name = tasks::current_team_name();
  return team_name;
}

// A planning run stays on this machine and in this session: no teammate joins a team for it,
// exactly as TeamCreate is refused there.
std::optional<tool::ToolError> refuse_local_only_team(const tool::ToolContext& context, const agents::AgentToolInput& in,
                                                      const std::optional<std::string>& team_name) {
  if (context.tool_policy && context.tool_policy->ultraplan && context.tool_policy->ultraplan->local_only &&
      (in.name || team_name)) {
    return tool::ToolError::permission_denied(
        std::string(kName),
        "ultraplan local-only policy forbids Agent teammate/team spawning; use local one-shot Agent workers "
        "without name or team_name");
  }
  return std::nullopt;
}

async::Task<tool::ToolCallOutcome> spawn_teammate(const tool::ToolContext& context, const agents::AgentToolInput& in,
                                                  const std::string& team_name, const std::string& resolved) {
  auto manager = std::dynamic_pointer_cast<tool::TeamManagerService>(context.team_manager);
  if (!manager) {
    co_return tool::ToolError::execution_failed(std::string(kName), std::string(tool::missing_service::kAgentTeammate));
  }
  tool::TeammateSpawnRequest spawn{team_name,  *in.name,   in.prompt, resolved,       in.model,
                                   in.model_profile, in.provider, in.mode,   in.effort,      in.description,
                                   context.session_mode};
  auto spawned = co_await manager->spawn_teammate(std::move(spawn));
  if (!spawned) co_return tool::ToolError::execution_failed(std::string(kName), spawned.error().message());
  json::Value out = json::Value::object();
  out["status"] = "teammate_spawned";
  out["team_name"] = out["teamName"] = spawned->team_name;
  out["agent_id"] = out["agentId"] = spawned->agent_id;
  out["task_id"] = out["taskId"] = spawned->task_id;
  co_return out;
}

// A worker of an ultraplan run learns which run it serves; the run's id and phase are the
// runtime's, whatever the call's metadata said. A planning run's workers change nothing. The run
// the worker serves; none outside one.
std::shared_ptr<const ultraplan::RuntimePolicy> join_ultraplan_run(agents::AgentToolInput& in,
                                                                  const tool::ToolContext& context) {
  if (!context.tool_policy || !context.tool_policy->ultraplan) return nullptr;
  const ultraplan::RuntimePolicy& policy = *context.tool_policy->ultraplan;
  in.metadata["ultraplan_id"] = policy.run_id;
  in.metadata["ultraplan_phase"] = policy.phase;
  in.metadata["ultraplan_policy_mode"] = policy.enforce ? "enforce" : "observe";
  // The worker's role in the run, which its prompt's worker context names; a researcher unless
  // the caller gave one.
  if (!in.metadata.contains("ultraplan_role")) in.metadata["ultraplan_role"] = "researcher";
  // A read-only run refuses every call of a tool that changes files (the worker is held to the
  // run's own tools), so offering them would offer the worker what does not work.
  if (policy.read_only)
    in.allowed_tools = tool::filter::deny_modifying_tools(in.allowed_tools.value_or(tool::ToolFilter{}));
  return context.tool_policy->ultraplan;
}

// The spawner's request, made of the input (whose request fields it takes) and the caller's context.
tool::SubAgentRequest sub_agent_request(agents::AgentToolInput& in, const tool::ToolContext& context) {
  tool::SubAgentRequest request;
  if (in.context) request.context = to_request(*in.context);
  request.allowed_tools = std::move(in.allowed_tools);
  request.listed_tools = std::move(in.listed_tools);
  request.prompt = std::move(in.prompt);
  request.allowed_roots = std::move(in.allowed_roots);
  request.model = std::move(in.model);
  request.model_profile = std::move(in.model_profile);
  request.provider = std::move(in.provider);
  request.system = std::move(in.system);
  if (in.cwd) request.cwd = in.cwd->string();
  // The list as it is now: a team made earlier in this turn is the list the agent shares.
  request.task_list_id = context.task_list_id ? *context.task_list_id : tools_shell::task_list_id(context.session_id);
  request.max_iterations = in.max_iterations;
  request.permission_broker = context.permission_broker;
  request.run_in_background = in.run_in_background || context.is_coordinator;
  request.task_kind = static_cast<tool::CoordinatorTaskKind>(in.task_kind);
  if (in.cache_strategy) request.cache_strategy = static_cast<tool::CacheStrategy>(*in.cache_strategy);
  // The capsule built from the conversation for this call (by the query loop, or by the turn for a
  // call it runs itself) is passed on unchanged; without one the tool writes its own, which names
  // the parent task's description.
  if (request.context && request.context->mode != tool::ContextMode::None) {
    std::optional<tool::ContextCapsule> posted;
    if (context.tool_call_id) posted = engine::capsule::take_call_capsule(*context.tool_call_id);
    if (!posted) posted = agents::build_context_capsule(*request.context, in.metadata);
    request.context_capsule = std::move(posted);
  }
  // The spawner reads the metadata's "isolation" and makes the worktree it asks for.
  request.metadata = std::move(in.metadata);

  const std::optional<std::string> base_cwd =
      context.cwd ? std::optional<std::string>(context.cwd->string()) : std::nullopt;
  if (!request.cwd) request.cwd = base_cwd;
  return request;
}

// A background agent answers at its launch; a foreground one when it ends, or at once when it is
// moved to the background meanwhile.
async::Task<tool::ToolCallOutcome> run_sub_agent(tool::SubAgentService& spawner, tool::SubAgentRequest request,
                                                 const tool::ToolContext& context, const std::string& resolved,
                                                 const std::optional<std::string>& description) {
  if (request.run_in_background) {
    auto launched = co_await spawner.launch_background(std::move(request));
    if (!launched) co_return tool::ToolError::execution_failed(std::string(kName), launched.error().message());
    co_return launched_result(*launched, resolved, description);
  }
  auto result = co_await spawner.run_with_context(std::move(request), context);
  if (!result) co_return tool::ToolError::execution_failed(std::string(kName), result.error().message());
  if (result->status == "async_launched") {
    co_return launched_result(result->agent_id.value_or(""), resolved, description);
  }
  co_return completed_result(*result, resolved);
}
}  // namespace

AgentTool::AgentTool(std::shared_ptr<const agents::AgentRegistry> catalogue, bool use_worktree,
                     std::function<agents::AgentRegistry()> reload)
    : catalogue_(std::move(catalogue)), use_worktree_(use_worktree), reload_(std::move(reload)) {
  const std::string listing = catalogue_ ? agents::agent_tool_listing(*catalogue_, use_worktree_) : std::string();
  prompt_ = agents::agent_tool_prompt(listing);
  description_ = agents::agent_tool_description(listing);
}

std::string AgentTool::name() const { return std::string(kName); }

std::vector<std::string_view> AgentTool::aliases() const {
  return {std::begin(agents::kAgentToolAliases), std::end(agents::kAgentToolAliases)};
}

json::Value AgentTool::input_schema() const { return agents::agent_tool_input_schema(); }

bool AgentTool::is_enabled() const { return tool::sub_agents_enabled(); }

std::optional<std::string_view> AgentTool::search_hint() const { return agents::kAgentToolSearchHint; }

async::Task<tool::ToolResult<tool::ValidationResult>> AgentTool::validate_input(const json::Value& input) const {
  auto parsed = agents::parse_agent_input(input);
  if (!parsed) co_return tool::ValidationResult::invalid(400, parsed.error().message());
  co_return tool::ValidationResult::valid();
}

async::Task<tool::ToolCallOutcome> AgentTool::call(json::Value input, const tool::ToolContext& context) const {
  auto parsed = agents::parse_agent_input(input);
  if (!parsed) co_return tool::ToolError::invalid_input(std::string(kName), parsed.error().message(), 400);
  agents::AgentToolInput in = std::move(*parsed);

  const std::string requested = in.subagent_type.value_or("general-purpose");
  std::shared_ptr<const agents::AgentRegistry> catalogue = catalogue_;
  const agents::AgentDefinition* definition = type_definition(catalogue.get(), requested, use_worktree_);
  // The session's catalogue is read when the session starts; a type the user adds later (through
  // the agents dialog, or a file written by hand) would otherwise run as a bare sub-agent: without
  // its instructions, its tool limits or even a system prompt, and reported as a success. So a
  // type the catalogue lacks is looked for once more in the folders as they are now.
  if (!definition && reload_) {
    catalogue = std::make_shared<const agents::AgentRegistry>(reload_());
    definition = type_definition(catalogue.get(), requested, use_worktree_);
  }
  if (definition && definition->is_disabled()) {
    co_return tool::ToolError::invalid_input(std::string(kName), "agent type `" + requested + "` is disabled", 400);
  }
  // A type the catalogue does not know runs as a plain sub-agent; but when the user wrote a file
  // for it that could not be used, that would run without the instructions and the tool limits
  // the file sets. The call is refused naming the file and what to change, which the model can
  // pass on.
  if (!definition && catalogue) {
    if (const agents::AgentFileProblem* problem = catalogue->problem_for(requested)) {
      co_return tool::ToolError::invalid_input(
          std::string(kName), "agent type `" + requested + "` could not be loaded: " + problem->message, 400);
    }
  }
  const std::string resolved = definition ? definition->name : requested;
  std::optional<std::string> profile_hint;
  if (definition) profile_hint = take_definition_defaults(in, *definition, use_worktree_, context);
  stamp_metadata(in, resolved, profile_hint);

  const std::optional<std::string> team_name = team_of(in);
  if (auto refused = refuse_local_only_team(context, in, team_name)) co_return std::move(*refused);
  if (in.name && team_name) co_return co_await spawn_teammate(context, in, *team_name, resolved);

  auto spawner = std::dynamic_pointer_cast<tool::SubAgentService>(context.agent_spawner);
  if (!spawner) co_return tool::ToolError::execution_failed(std::string(kName), std::string(tool::missing_service::kAgent));
  std::shared_ptr<const ultraplan::RuntimePolicy> run = join_ultraplan_run(in, context);
  tool::SubAgentRequest request = sub_agent_request(in, context);
  request.ultraplan_worker = std::move(run);
  if (auto error = scope_child_roots(kName, context, request.cwd, request.allowed_roots)) co_return std::move(*error);
  co_return co_await run_sub_agent(*spawner, std::move(request), context, resolved, in.description);
}

}  // namespace tavik::tools_agent
