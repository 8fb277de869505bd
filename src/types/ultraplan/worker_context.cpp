#include "types/ultraplan/worker_context.hpp"

#include <algorithm>

#include "platform/text/join.hpp"
#include "platform/text/text.hpp"

namespace tavik::ultraplan {
namespace {

std::string role_of(const json::Value& metadata) {
  if (metadata.is_object()) {
    auto it = metadata.find("ultraplan_role");
    if (it != metadata.end() && it->is_string() && !text::is_blank(it->get_ref<const std::string&>()))
      return std::string(text::trim(it->get_ref<const std::string&>()));
  }
  return "researcher";
}

std::vector<std::string> requested_cards(const json::Value& metadata) {
  std::vector<std::string> ids;
  if (!metadata.is_object()) return ids;
  auto add = [&](const json::Value& v) {
    if (!v.is_string()) return;
    const std::string_view id = text::trim(v.get_ref<const std::string&>());
    if (!id.empty()) ids.emplace_back(id);
  };
  for (const char* key : {"execution_card", "execution_card_step", "executionCard", "executionCardStep"}) {
    if (auto it = metadata.find(key); it != metadata.end()) add(*it);
  }
  for (const char* key : {"execution_cards", "execution_card_steps", "executionCards", "executionCardSteps"}) {
    if (auto it = metadata.find(key); it != metadata.end() && it->is_array())
      for (const auto& v : *it) add(v);
  }
  return ids;
}

std::string cards_text(const ultraplan::RuntimePolicy& policy, const json::Value& metadata) {
  if (policy.execution_cards.empty())
    return "Execution Cards: none supplied in run state. Declare DEVIATION before broad repository re-exploration.";
  const auto ids = requested_cards(metadata);
  auto wanted = [&](const ultraplan::ExecutionCard& c) {
    return std::any_of(ids.begin(), ids.end(),
                       [&](const std::string& id) { return c.step == id || (c.covers && *c.covers == id); });
  };
  std::vector<const ultraplan::ExecutionCard*> chosen;
  for (const auto& c : policy.execution_cards)
    if (wanted(c)) chosen.push_back(&c);
  if (chosen.empty())
    for (const auto& c : policy.execution_cards) chosen.push_back(&c);
  std::string out = "Execution Cards from run state:\n";
  for (const auto* c : chosen) {
    out += "- Step " + c->step;
    if (c->covers) out += " [COVERS:" + *c->covers + "]";
    out += "\n  files: " + text::join(c->files, ", ") + "\n  change: " + c->change + "\n  verify: " + c->verify + "\n";
  }
  return out;
}

std::string drift_text(const ultraplan::RuntimePolicy& policy) {
  if (policy.hash_drift.empty()) return "Hash Drift Guard: no drift recorded for stored Execution Card files.";
  std::string out = "Hash Drift Guard: DEVIATION recorded before execution. Reconcile current file contents before editing.\n";
  for (const auto& d : policy.hash_drift) {
    out += std::string("- DEVIATION ") + (d.missing ? "Missing" : "Changed") + ": " + d.path + " (stored " + d.stored_hash;
    if (d.current_hash) out += ", current " + *d.current_hash;
    out += ")\n";
  }
  return out;
}

}  // namespace

std::optional<std::string> ultraplan_role_context(std::optional<std::string> base,
                                                  const ultraplan::RuntimePolicy* policy,
                                                  const json::Value& metadata) {
  if (!policy) return base;
  std::string rules;
  if (policy->read_only) {
    rules =
        "Restrictions: this is a local-only, read-only planning/review worker. Do not use team/teammate behavior, "
        "remote agents, web, PR, teleport, or external/network behavior. Do not edit project files or run shell "
        "commands.";
  } else if (policy->plan_fidelity) {
    rules =
        "Permissions: this implementation worker is in plan-fidelity execution. The approved plan's evidence is "
        "pre-verified: do NOT re-explore the repository. Follow only the relevant Execution Cards embedded below; "
        "before editing, Read only the listed target file/range plus necessary context. Broad Glob/Grep sweeps and "
        "Explore-agent fan-out are forbidden unless you first declare DEVIATION with the reason (hash drift or plan "
        "gap). If the assigned step is unimplementable as written, stop and ask rather than silently re-plan.";
  } else {
    rules =
        "Permissions: this is a writable implementation worker. It may edit project files and run shell commands "
        "within its assigned repository/worktree and tool allow-list, and may explore the repository "
        "(Read/Glob/Grep) as needed. Do not use team/teammate behavior, remote agents, web, PR, teleport, or "
        "external/network behavior.";
  }
  std::string block = "TAVIK LOCAL ULTRAPLAN WORKER CONTEXT\n- ultraplan_id: " + policy->run_id +
                      "\n- ultraplan_phase: " + policy->phase + "\n- ultraplan_role: " + role_of(metadata) +
                      "\n- ultraplan_policy_mode: " + std::string(ultraplan::policy_mode_text(*policy)) + "\n" +
                      rules +
                      "\nEvidence expectations: report concrete findings with absolute file paths, line numbers, and "
                      "relevant snippets or command/test output. Do not rely on hidden parent context; include enough "
                      "detail for the main planner to verify your evidence.\n\n" +
                      cards_text(*policy, metadata) + "\n\n" + drift_text(*policy);
  if (!base || text::is_blank(*base)) return block;
  return block + "\n\n" + *base;
}

}  // namespace tavik::ultraplan
