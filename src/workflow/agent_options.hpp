#pragma once
// How an agent() call becomes a worker request: the worker's system prompt (two fixed texts,
// chosen by whether the call asks for structured output), its tool restriction derived from the
// calling context, and the request settings taken from the call's options.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"
#include "tool/sub_agent.hpp"
#include "tool/tool_context.hpp"

namespace tavik::workflow {

std::string sub_agent_system_prompt(const std::optional<json::Value>& schema);

// The tools a workflow worker may use when the calling context carries an ultraplan policy: those
// of the policy it answers to (below), plus StructuredOutput with a schema. Without one (no
// policy, or only a list of tools offered directly) nothing is restricted beyond what every
// worker gets.
std::optional<tool::ToolFilter> sub_agent_tool_filter(const tool::ToolContext& context, bool has_schema);

// The tools promoted eagerly for a workflow worker: StructuredOutput with a schema. A derived
// child promotes nothing of its caller's; the policy copied otherwise carries none, since the
// only contexts that run workflows are a session's own turns, which promote nothing (workers are
// never offered Workflow). None when the worker gets no tool execution policy at all: neither a
// tool restriction nor a tool to promote.
std::optional<std::set<std::string>> sub_agent_eager_tools(const tool::ToolContext& context, bool has_schema);

// The policy a workflow worker is held to call by call when the calling context carries an
// ultraplan policy: the child policy of a workflow controller (an approved run's ultrawork
// hand-off, the plain controller), else a copy of the caller's own policy. With a schema it
// allows StructuredOutput. None without such a policy.
std::shared_ptr<const ultraplan::RuntimePolicy> sub_agent_policy(const tool::ToolContext& context, bool has_schema);

// Under such a policy the policy goes on the request. A controller's child also serves the run as
// the run's own workers do: the metadata names the run and its phase (so the run's panel lists
// the worker), and the prompt starts with the run's worker context (its cards and drift).
void apply_run_context(tool::SubAgentRequest& request, const tool::ToolContext& context, bool has_schema);

// model, modelProfile (else model_profile), provider, cwd, maxIterations (else max_iterations);
// agentType (else agent_type) and isolation into the metadata. Values of another type are ignored.
void apply_agent_options(tool::SubAgentRequest& request, const json::Value& options);

// The option `name` when it is a string with a character that is not white space (untrimmed).
std::optional<std::string> non_blank_option(const json::Value& options, std::string_view name);

// Shallow: a target that is not an object becomes {} first; later keys overwrite.
void merge_json_object(json::Value& target, json::Value patch);

}  // namespace tavik::workflow
