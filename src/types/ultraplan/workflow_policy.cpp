#include "types/ultraplan/workflow_policy.hpp"

namespace tavik::ultraplan {

RuntimePolicy workflow_controller_policy() {
  RuntimePolicy p;
  p.run_id = "workflow_controller";
  p.phase = "workflow";
  p.allowed_tools = {"Workflow", "RunWorkflow", "Read", "Glob", "Grep"};
  p.denied_tools = {"Agent",      "Edit",       "Write",      "NotebookEdit", "Bash",       "PowerShell",
                    "TeamCreate", "TeamDelete", "SendMessage", "TaskCreate",  "TaskUpdate", "TaskStop",
                    "TodoWrite",  "Mcp",        "Skill",      "CronCreate",   "CronDelete", "Sleep",
                    "ToolSearch", "InvokeDeferredTool", "WebSearch", "StructuredOutput"};
  p.local_only = p.read_only = p.deny_shell = p.enforce = true;
  return p;
}

bool is_plain_workflow_controller(const RuntimePolicy& policy) {
  return policy.run_id == "workflow_controller" && policy.phase == "workflow";
}

std::optional<RuntimePolicy> workflow_agent_policy(const RuntimePolicy& parent) {
  // Only the two controllers carry these phases; case matters, as it does for tool names.
  const bool ultrawork = parent.phase == "ultrawork_execution";
  if (!ultrawork && parent.phase != "workflow") return std::nullopt;
  RuntimePolicy child;
  child.run_id = parent.run_id;
  child.phase = ultrawork ? "ultrawork_child" : "workflow_child";
  child.allowed_tools = {"Read", "Glob", "Grep", "Edit", "Write", "Bash"};
  child.denied_tools = {"Agent",      "TeamCreate", "TeamDelete", "SendMessage",        "Mcp",      "Skill",
                        "CronCreate", "CronDelete", "ToolSearch", "InvokeDeferredTool", "WebSearch"};
  child.execution_cards = parent.execution_cards;
  child.hash_drift = parent.hash_drift;
  child.manifest = parent.manifest;
  child.enforce = parent.enforce;
  child.plan_fidelity = parent.plan_fidelity;
  child.local_only = true;
  child.read_only = child.deny_shell = false;
  return child;
}

}  // namespace tavik::ultraplan
