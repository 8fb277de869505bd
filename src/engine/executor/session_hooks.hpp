#pragma once
// The hooks of a session's own events on the engine's side: UserPromptSubmit before a turn runs
// (a block refuses the prompt, added context travels with it), Stop when the turn has ended
// (with its stop reason; a hook may ask the model to go on), and Notification when the client
// is asked for a permission. A hook run that fails is logged and changes nothing: hooks never
// fail a turn. The texts SessionStart hooks give a session wait here for its next prompt.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine-core/permission/front_end_request.hpp"
#include "permissions/policy_store.hpp"
#include "engine-core/query/hooks.hpp"

namespace tavik::engine::executor {

struct PromptSubmission {
  std::optional<std::string> blocked;      // the reason a hook refused the prompt
  std::vector<std::string> added_context;  // texts to send with the prompt, in order
};

async::Task<PromptSubmission> run_prompt_submit_hooks(const HookRunner& hooks, std::string prompt,
                                                      std::filesystem::path cwd, std::string session_id);

// `stop_reason`: "end_turn", "cancelled", ... or none when the turn failed. Returns the reason a
// hook gave for the model to go on, if one did.
async::Task<std::optional<std::string>> run_stop_hooks(const HookRunner& hooks, std::optional<std::string> stop_reason,
                                                       std::filesystem::path cwd, std::string session_id);

// The asker with the Notification hooks run before each question reaches the client.
permissions::SharedClientPermissionAsker notifying_asker(permissions::SharedClientPermissionAsker inner,
                                                         SharedHookRunner hooks, std::filesystem::path cwd);

// The asker a front end's person answers through: the Notification hooks run before each
// question, and an "allow always" answer is stored in `policy` (when there is one) before the
// call goes on, so the next call is not asked again.
permissions::SharedClientPermissionAsker front_end_asker(permissions::SharedClientPermissionAsker person,
                                                         SharedHookRunner hooks, permissions::SharedPolicyStore policy,
                                                         std::filesystem::path project_dir);

// The prompt that carries a Stop hook's reason back to the model.
std::string stop_hook_feedback(std::string_view reason);

// How often Stop hooks may send the model back to work within one prompt. Their input has no
// flag telling a continuation from a first stop, so a hook that always objects would otherwise
// never let the prompt end.
inline constexpr int kMaxStopHookContinuations = 8;

// Texts from a session's SessionStart hooks (added context, system messages), held until its
// next prompt takes them to the model.
class SessionStartTexts {
 public:
  void add(const std::string& session_id, std::vector<std::string> texts);
  std::vector<std::string> take(const std::string& session_id);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::vector<std::string>> pending_;
};
using SharedSessionStartTexts = std::shared_ptr<SessionStartTexts>;

}  // namespace tavik::engine::executor
