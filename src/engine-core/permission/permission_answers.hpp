#pragma once
// Small rules both front-end brokers apply to a person's answer.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "permissions/permission.hpp"
#include "platform/json/json.hpp"
#include "tool/tool.hpp"

namespace tavik::permissions {

// The reply that stands in for a rejected Workflow call whose person asked for a revision: only
// for the tools "Workflow" and "RunWorkflow", with a note that, trimmed, begins with "Please
// revise the workflow before running it.". It is the successful result
// {"status": "revision_requested", "action": "regenerate_workflow", "message": ..., "feedback":
// the trimmed note}; every other case has none.
std::optional<json::Value> workflow_revision_reply(std::string_view tool_name,
                                                   const std::optional<std::string>& extra_text);

// "permission denied (option: <id>)", then ". User note: <note>" when `note` is present and not
// empty (it is not trimmed).
std::string rejection_message(std::string_view option_id, const std::optional<std::string>& note);

// Puts `note` under "permissionExtraText" of an object result; any other outcome is left as it
// is and the note dropped.
void attach_extra_text(tool::ToolCallOutcome& outcome, const std::string& note);

// The permission mode an accepted plan review leaves the session in: "default" after
// yes_default and yes_clear_context_default, "acceptEdits" after yes_accept_edits and
// yes_clear_context_accept, "bypassPermissions" after yes_bypass_permissions and
// yes_clear_context_bypass; none after any other answer.
std::optional<std::string_view> plan_review_mode(std::string_view option_id);

// After an accepted plan review, the plan tool's report of the mode it leaves the session in
// (its "mode") becomes the mode the person chose, which the turn then switches the session to: a
// fixed "default" would undo the choice the answer's label promised. Any other outcome is left
// as it is.
void apply_plan_review_mode(tool::ToolCallOutcome& outcome, std::string_view option_id);

// The kind of the answer `option_id` to a question that offered `offered`: the kind of the offered
// option whose id is exactly `option_id`, else reject once. The person's front end (an editor
// over the protocol, a job's viewer) is another program: an answer naming an option the question
// never offered ("yes_bypass_permissions" to a shell command's allow once / allow always /
// reject once) must not run the call, nor switch the session's mode as a plan review's answer
// would. Such an id is refused like any id nobody knows.
PermissionOptionKind answered_option_kind(const std::vector<PermissionOption>& offered, std::string_view option_id);

// The answers the terminal adds to the plan review of an ultraplan run (after the tool's own
// options): continuing with CEO mode, or executing with ultrawork.
inline constexpr std::string_view kContinueCeoOption = "yes_continue_ceo";
inline constexpr std::string_view kContinueUltraworkOption = "yes_continue_ultrawork";
inline constexpr std::array<std::string_view, 2> kPlanHandoffOptions{kContinueCeoOption, kContinueUltraworkOption};

inline constexpr std::string_view kWorkflowRevisionPrefix = "Please revise the workflow before running it.";

}  // namespace tavik::permissions
