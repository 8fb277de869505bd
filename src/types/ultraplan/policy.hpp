#pragma once
// The tool policy an ultraplan run's turns carry to the engine: which tools the model may call,
// whether shell tools are barred, and whether a refusal stops the call or is only logged. The
// planning policy is read-only; the two hand-offs after an approved plan derive the execution
// policies (CEO mode, ultrawork) from it.
//
//   auto policy = build_runtime_policy(run_id, Phase::PlanModeActive, manifest);  // none: switched off
//   if (auto reason = check_tool_policy(*policy, "Edit", {})) ...  // "tool Edit is denied by ..."

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "types/ultraplan/run_state.hpp"

namespace tavik::ultraplan {

// A file an Execution Card names whose contents changed (or vanished) since the plan was approved.
struct HashDriftEntry {
  std::string path;
  std::string stored_hash;
  std::optional<std::string> current_hash;
  bool missing = false;

  friend bool operator==(const HashDriftEntry&, const HashDriftEntry&) = default;
};

struct RuntimePolicy {
  std::string run_id;
  std::string phase;  // "planmodeactive", ..., "ceo", "ultrawork_execution"
  std::vector<std::string> allowed_tools;
  std::vector<std::string> denied_tools;
  std::vector<ExecutionCard> execution_cards;
  std::vector<HashDriftEntry> hash_drift;
  std::optional<ManifestSnapshot> manifest;
  bool local_only = true;
  bool read_only = true;
  bool deny_shell = true;
  bool enforce = true;
  bool plan_fidelity = false;

  friend bool operator==(const RuntimePolicy&, const RuntimePolicy&) = default;
};

// The planning policy of a run in `phase`, or none when TAVIK_ULTRAPLAN_RUNTIME switches the
// runtime off. TAVIK_ULTRAPLAN_POLICY_ENFORCE decides enforce or observe;
// TAVIK_ULTRAPLAN_ADVERSARIAL_REVIEW adds Workflow and RunWorkflow.
std::optional<RuntimePolicy> build_runtime_policy(std::string run_id, Phase phase,
                                                  std::optional<ManifestSnapshot> manifest);

// The coordinator's policy after a "continue with CEO mode" approval: writable, shell allowed,
// the CEO tool list, nothing denied; run id, cards, drift, manifest and enforce kept.
RuntimePolicy ceo_policy(RuntimePolicy base);

// The workflow controller's policy after an ultrawork approval: read-only, always enforced.
RuntimePolicy ultrawork_execution_policy(std::string run_id);

// The tools a read-only policy offers directly: Agent, AskUserQuestion, ExitPlanMode, plus
// Workflow and RunWorkflow when allowed. Empty for a writable policy.
std::set<std::string> tool_name_set(const RuntimePolicy& policy);

// Why the policy refuses the tool (matched by its name or an alias), or none when it passes.
std::optional<std::string> check_tool_policy(const RuntimePolicy& policy, std::string_view name,
                                             const std::vector<std::string>& aliases);

// TAVIK_ULTRAPLAN_ADVERSARIAL_REVIEW: on unless "0", "no", "off" or "false".
bool adversarial_review_enabled();

// TAVIK_ULTRAPLAN_MAX_ROUNDS as an unsigned number ("+3" reads 3); 0 when unset or unreadable.
std::uint32_t max_rounds_from_env();

// "enforce" or "observe".
std::string_view policy_mode_text(const RuntimePolicy& policy);

}  // namespace tavik::ultraplan
