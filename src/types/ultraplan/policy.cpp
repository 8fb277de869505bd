#include "types/ultraplan/policy.hpp"

#include <algorithm>
#include <cstdlib>

#include "platform/text/decimal.hpp"
#include "platform/text/text.hpp"
#include "types/ultraplan/workflow_policy.hpp"
#include "platform/base/environment.hpp"

namespace tavik::ultraplan {
namespace {

// The variable trimmed and lower-cased, or none when unset.
std::optional<std::string> env_word(const char* name) {
  const std::optional<std::string> raw = env::get(name);
  if (!raw) return std::nullopt;
  return text::ascii_lower(text::trim(*raw));
}

bool is_off_word(std::string_view word) { return word == "0" || word == "no" || word == "off" || word == "false"; }

bool matches(std::string_view wanted, std::string_view name, const std::vector<std::string>& aliases) {
  return wanted == name || std::find(aliases.begin(), aliases.end(), wanted) != aliases.end();
}

bool matches_any(const std::vector<std::string>& list, std::string_view name, const std::vector<std::string>& aliases) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& w) { return matches(w, name, aliases); });
}

std::string phase_label(Phase phase) { return text::ascii_lower(phase_display_name(phase)); }

}  // namespace

bool adversarial_review_enabled() {
  const auto word = env_word("TAVIK_ULTRAPLAN_ADVERSARIAL_REVIEW");
  return !word || !is_off_word(*word);
}

std::uint32_t max_rounds_from_env() {
  const std::optional<std::string> raw = env::get("TAVIK_ULTRAPLAN_MAX_ROUNDS");
  if (!raw) return 0;
  return text::parse_decimal_u32(text::trim(*raw)).value_or(0);
}

std::optional<RuntimePolicy> build_runtime_policy(std::string run_id, Phase phase,
                                                  std::optional<ManifestSnapshot> manifest) {
  if (const auto word = env_word("TAVIK_ULTRAPLAN_RUNTIME"); word && is_off_word(*word)) return std::nullopt;
  RuntimePolicy p;
  p.run_id = std::move(run_id);
  p.phase = phase_label(phase);
  const auto enforce = env_word("TAVIK_ULTRAPLAN_POLICY_ENFORCE");
  p.enforce = !(enforce && (is_off_word(*enforce) || *enforce == "observe"));
  p.allowed_tools = {"Agent", "AskUserQuestion", "ExitPlanMode", "PlanLedger", "Read", "Glob", "Grep"};
  if (adversarial_review_enabled()) {
    p.allowed_tools.emplace_back("Workflow");
    p.allowed_tools.emplace_back("RunWorkflow");
  }
  p.denied_tools = {"Edit",       "Write",       "NotebookEdit", "Bash",     "PowerShell", "TeamCreate",
                    "TeamDelete", "SendMessage", "TaskCreate",   "TaskUpdate", "TaskStop", "TodoWrite",
                    "Mcp",        "Skill",       "CronCreate",   "CronDelete"};
  p.manifest = std::move(manifest);
  p.local_only = p.read_only = p.deny_shell = true;
  p.plan_fidelity = false;
  return p;
}

RuntimePolicy ceo_policy(RuntimePolicy base) {
  base.phase = "ceo";
  base.read_only = false;
  base.allowed_tools.clear();
  for (std::string_view name :
       {"Agent",      "SendMessage", "TaskStop", "Read",        "ToolSearch",       "InvokeDeferredTool",
        "SaveMemory", "SyntheticOutput", "AskUserQuestion", "ResolveEscalation", "Read", "Write", "Edit", "Glob",
        "Grep",       "Bash",        "PowerShell", "Skill",     "TaskCreate",       "TaskGet", "TaskList",
        "TaskUpdate", "Sleep",       "ToolSearch", "InvokeDeferredTool", "StructuredOutput", "WebFetch",
        "WebSearch",  "NotebookEdit", "EnterWorktree", "ExitWorktree", "TodoWrite", "SyntheticOutput",
        "EscalateQuestion"}) {
    if (std::find(base.allowed_tools.begin(), base.allowed_tools.end(), name) == base.allowed_tools.end())
      base.allowed_tools.emplace_back(name);
  }
  base.denied_tools.clear();
  base.deny_shell = false;
  base.plan_fidelity = true;
  return base;
}

RuntimePolicy ultrawork_execution_policy(std::string run_id) {
  RuntimePolicy p = workflow_controller_policy();
  p.run_id = std::move(run_id);
  p.phase = "ultrawork_execution";
  p.plan_fidelity = true;
  return p;
}

std::set<std::string> tool_name_set(const RuntimePolicy& policy) {
  if (!policy.read_only) return {};
  std::set<std::string> names{"Agent", "AskUserQuestion", "ExitPlanMode"};
  for (std::string_view extra : {"Workflow", "RunWorkflow"}) {
    if (std::find(policy.allowed_tools.begin(), policy.allowed_tools.end(), extra) != policy.allowed_tools.end())
      names.emplace(extra);
  }
  return names;
}

std::optional<std::string> check_tool_policy(const RuntimePolicy& policy, std::string_view name,
                                             const std::vector<std::string>& aliases) {
  if (policy.deny_shell && (matches("Bash", name, aliases) || matches("PowerShell", name, aliases)))
    return "shell tools are denied by ultraplan shell_policy=DenyShell";
  if (matches_any(policy.denied_tools, name, aliases))
    return "tool " + std::string(name) + " is denied by the active ultraplan policy";
  if (matches_any(policy.allowed_tools, name, aliases)) return std::nullopt;
  return "tool " + std::string(name) + " is not in the active ultraplan allowed_tools list";
}

std::string_view policy_mode_text(const RuntimePolicy& policy) { return policy.enforce ? "enforce" : "observe"; }

}  // namespace tavik::ultraplan
