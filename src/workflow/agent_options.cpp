#include "workflow/agent_options.hpp"

#include <algorithm>
#include <array>

#include "platform/text/text.hpp"
#include "types/ultraplan/workflow_policy.hpp"

namespace tavik::workflow {

namespace {

constexpr std::string_view kPlainPrompt =
    "You are a subagent spawned by a workflow orchestration script. Use the tools available to complete the task. "
    "Your final assistant text is consumed as the raw workflow return value, not as a human-facing message.";

constexpr std::string_view kSchemaContract =
    "You are a subagent spawned by a workflow orchestration script.\n"
    "Use Read, Grep, Glob, Bash, Edit, and other available tools as needed to complete the requested work normally.\n"
    "\n"
    "FINAL DELIVERY CONTRACT:\n"
    "- After the work is complete, your final step MUST be calling the StructuredOutput tool.\n"
    "- The workflow runtime consumes the StructuredOutput tool call as your structured result.\n"
    "- Your normal final text is not the intended structured result path.\n"
    "- The StructuredOutput input MUST be one JSON object matching the schema below.\n"
    "- If schema validation fails, fix the JSON shape and call StructuredOutput again.\n"
    "- If you do not call StructuredOutput and your final text cannot be recovered as schema-valid JSON, this agent "
    "will be marked failed.\n"
    "- After a successful StructuredOutput call, end your turn. Do not add prose.\n"
    "\n"
    "JSON schema:\n";

const json::Value* member(const json::Value& options, const char* name) {
  if (!options.is_object()) return nullptr;
  auto it = options.find(name);
  return it == options.end() ? nullptr : &*it;
}

// The camelCase option, else its snake_case alias (read only when the first is absent).
const json::Value* aliased(const json::Value& options, const char* name, const char* alias) {
  if (const json::Value* v = member(options, name)) return v;
  return member(options, alias);
}

}  // namespace

std::string sub_agent_system_prompt(const std::optional<json::Value>& schema) {
  if (!schema) return std::string(kPlainPrompt);
  return std::string(kSchemaContract) + json::dump_pretty(*schema);
}

namespace {

// With a schema the worker must be able to deliver through StructuredOutput, whatever the policy
// it answers to would otherwise say.
void allow_structured_output(ultraplan::RuntimePolicy& policy) {
  constexpr std::string_view kTool = "StructuredOutput";
  if (std::find(policy.allowed_tools.begin(), policy.allowed_tools.end(), kTool) == policy.allowed_tools.end()) {
    policy.allowed_tools.emplace_back(kTool);
  }
  std::erase(policy.denied_tools, kTool);
}

struct WorkerPolicy {
  ultraplan::RuntimePolicy policy;
  bool serves_run = false;  // derived by a run's controller for its own agents
};

// The child policy a workflow controller derives for its agents; under any other policy a copy
// of the caller's own, so that what holds the caller (a run's read-only planning, say) holds
// the agents its workflow starts too.
std::optional<WorkerPolicy> worker_policy(const tool::ToolContext& context, bool has_schema) {
  if (!context.tool_policy || !context.tool_policy->ultraplan) return std::nullopt;
  WorkerPolicy out;
  if (auto child = ultraplan::workflow_agent_policy(*context.tool_policy->ultraplan)) {
    out.policy = std::move(*child);
    // The plain controller's agents answer to the child policy but serve no run.
    out.serves_run = !ultraplan::is_plain_workflow_controller(*context.tool_policy->ultraplan);
  } else {
    out.policy = *context.tool_policy->ultraplan;
  }
  if (has_schema) allow_structured_output(out.policy);
  return out;
}

}  // namespace

std::shared_ptr<const ultraplan::RuntimePolicy> sub_agent_policy(const tool::ToolContext& context, bool has_schema) {
  auto derived = worker_policy(context, has_schema);
  if (!derived) return nullptr;
  return std::make_shared<const ultraplan::RuntimePolicy>(std::move(derived->policy));
}

void apply_run_context(tool::SubAgentRequest& request, const tool::ToolContext& context, bool has_schema) {
  auto derived = worker_policy(context, has_schema);
  if (!derived) return;
  const bool serves_run = derived->serves_run;
  auto policy = std::make_shared<const ultraplan::RuntimePolicy>(std::move(derived->policy));
  if (serves_run) {
    if (!request.metadata.is_object()) request.metadata = json::Value::object();
    request.metadata["ultraplan_id"] = policy->run_id;
    request.metadata["ultraplan_phase"] = policy->phase;
    request.ultraplan_worker = policy;
  }
  request.ultraplan_policy = std::move(policy);
}

// Only a run's policy restricts a worker: a caller's list of the tools offered to it directly is
// no policy to derive from, so its workers are as unrestricted as those of a caller without one.
std::optional<tool::ToolFilter> sub_agent_tool_filter(const tool::ToolContext& context, bool has_schema) {
  if (auto policy = sub_agent_policy(context, has_schema)) return tool::filter::allow_only(policy->allowed_tools);
  return std::nullopt;
}

std::optional<std::set<std::string>> sub_agent_eager_tools(const tool::ToolContext& context, bool has_schema) {
  std::set<std::string> eager;
  if (has_schema) eager.insert("StructuredOutput");
  if (!sub_agent_policy(context, has_schema) && eager.empty()) return std::nullopt;
  return eager;
}

void apply_agent_options(tool::SubAgentRequest& request, const json::Value& options) {
  if (!options.is_object()) return;
  if (const json::Value* v = member(options, "model"); v && v->is_string()) request.model = v->get<std::string>();
  if (const json::Value* v = aliased(options, "modelProfile", "model_profile"); v && v->is_string()) {
    request.model_profile = v->get<std::string>();
  }
  if (const json::Value* v = member(options, "provider"); v && v->is_string()) request.provider = v->get<std::string>();
  if (const json::Value* v = member(options, "cwd"); v && v->is_string()) request.cwd = v->get<std::string>();
  // max_iterations takes effect only when maxIterations is absent, like the other aliases.
  if (const json::Value* v = aliased(options, "maxIterations", "max_iterations"); v && v->is_number_unsigned()) {
    request.max_iterations = v->get<std::uint64_t>();
  } else if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0) {
    request.max_iterations = static_cast<std::uint64_t>(v->get<std::int64_t>());
  }
  if (const json::Value* v = aliased(options, "agentType", "agent_type"); v && v->is_string()) {
    merge_json_object(request.metadata, json::Value{{"agent_type", *v}});
  }
  if (const json::Value* v = member(options, "isolation"); v && v->is_string()) {
    merge_json_object(request.metadata, json::Value{{"isolation", *v}});
  }
}

std::optional<std::string> non_blank_option(const json::Value& options, std::string_view name) {
  const json::Value* v = member(options, std::string(name).c_str());
  if (!v || !v->is_string()) return std::nullopt;
  const std::string& s = v->get_ref<const std::string&>();
  if (text::is_blank(s)) return std::nullopt;
  return s;
}

void merge_json_object(json::Value& target, json::Value patch) {
  if (!target.is_object()) target = json::Value::object();
  if (!patch.is_object()) return;
  for (auto it = patch.begin(); it != patch.end(); ++it) target[it.key()] = std::move(it.value());
}

}  // namespace tavik::workflow
