#pragma once
// Asking the protocol client (an editor over the Agent Client Protocol) whether a tool call may
// run, and acting on its answer: `ClientPermissionBroker`, the innermost broker of a protocol
// turn's chain.
//
// The broker builds one `ClientPermissionRequest` per question and hands it to a
// `ClientPermissionAsker`, which the protocol server implements: it numbers the request, writes
// `session/request_permission`, waits for the client's response and reads it into a
// `PermissionResponse`. The server owns the wire form; the broker owns the decision.
//
// What the asker returns, and what the broker makes of it:
//   error text                      -> the tool does not run: execution-failed ToolError with that
//                                      text ("permission request receiver gone" when the writer
//                                      has gone, "permission request response dropped" when no
//                                      answer came, or the response reader's error)
//   cancelled                       -> permission denied: "permission request cancelled"
//   option id of an allow kind      -> the tool runs (allow always remembers nothing here)
//   option id of a reject kind, or
//   an id nobody offered            -> permission denied: "permission denied (option: <id>)",
//                                      then ". User note: <note>" when the answer has a note
//   no option id (empty)            -> a rejection, like reject_once: an answer that names no
//                                      option never lets a tool run
// The asker fills `extra_text` from the client's `updatedInput`: its string member
// "permissionExtraText", trimmed, when not empty (see `client_extra_text`).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool/permission_broker.hpp"
#include "permissions/client_asker.hpp"
#include "permissions/mode_cell.hpp"
#include "permissions/permission.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "platform/json/json.hpp"

namespace tavik::permissions {

// The client's note inside its `updatedInput`: the string member "permissionExtraText", trimmed,
// when it is not empty.
std::optional<std::string> client_extra_text(const json::Value& updated_input);

// The option a protocol client is offered for one option id. Labels: "Yes, manually approve
// edits" (yes_default), "Yes, auto-accept edits" (yes_accept_edits), "Yes, continue with CEO
// mode" (yes_continue_ceo), "Yes, and bypass permissions" (yes_bypass_permissions); any other
// id shows itself with '_' as spaces. Kinds: allow once for allow_once and those four ids, allow
// always for allow_always, reject always for reject_always and deny_always, reject once for
// every other id (the clear-context ids among them: a client cannot clear the context).
PermissionOption client_permission_option_for_id(std::string_view id);

// One option per id in order; no ids give "Allow once" and "Reject once".
std::vector<PermissionOption> client_permission_options_for(const std::vector<std::string>& ids);

class ClientPermissionBroker final : public PermissionBroker {
 public:
  // `mode` reads the session's permission mode at each question; when given, a mode that
  // settles questions without asking (see mode_policy.hpp) is applied before the client is asked.
  ClientPermissionBroker(std::string session_id, SharedClientPermissionAsker asker,
                         PermissionModeReader mode = nullptr);

  const std::string& session_id() const { return session_id_; }

  async::Task<tool::ToolCallOutcome> request(tool::SharedTool tool, json::Value input, const tool::ToolContext& context,
                                             PermissionCheck check) override;

  // The question the broker sends for an Ask check with a prompt.
  ClientPermissionRequest build_request(const tool::Tool& tool, const tool::ToolContext& context,
                                        const PermissionCheck& check) const;

 private:
  std::string session_id_;
  SharedClientPermissionAsker asker_;
  PermissionModeReader mode_;
};

// Failure texts of this broker that differ from the channel broker's.
inline constexpr std::string_view kClientMissingPayload = "tool permission request missing payload";
inline constexpr std::string_view kClientResponseDropped = "permission request response dropped";

}  // namespace tavik::permissions
