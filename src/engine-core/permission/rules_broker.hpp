#pragma once
// RulesBasedPermissionBroker: the stored allow and deny rules in front of the broker that would
// otherwise decide (the protocol client's, a per-turn channel broker, or the non-interactive one).
//
//   deny rule matched    the call does not run and nobody is asked: permission denied with
//                        "denied by stored rule: <Tool(content)>" (content as stored, unescaped);
//                        the rule is the user's standing answer, so no mode keeps it for review
//   allow rule matched   the inner broker gets an Allow check with a copy of the input, so the
//                        tool runs without a question (also over the tool's own ask or deny)
//   no match             the inner broker gets the tool's own check, unchanged
//   unjudged             a deny rule is in force for the tool but cannot judge the call (a shell
//                        line that hands code over out of sight, a file with other hard links;
//                        policy_store.hpp): refused in bypassPermissions and dontAsk, which ask
//                        nobody; otherwise the inner broker gets a question that no mode settles
//                        (allow once or reject), also over an allow rule or the tool's own allow
//   unread settings      a settings file that should supply rules could not be read whole
//                        (policy_store.hpp, project_rules.hpp): every call a deny rule does not
//                        refuse is treated as unjudged, naming the file and where it is damaged
// A deny rule wins over every allow rule. The rules are read at each call, so a rule added while
// a turn runs (an "allow always" answer) applies to the turn's next call.
//
// One exception keeps plan mode honest: while the session is in plan mode an allow rule does not
// lift the question of a file edit (Write, Edit): the call goes on with the tool's own check and
// the mode refuses it, as plan mode refuses every file edit until the plan is approved.

#include <memory>

#include "engine-core/permission/channel_broker.hpp"
#include "tool/permission_broker.hpp"
#include "permissions/mode_cell.hpp"
#include "permissions/policy_store.hpp"

namespace tavik::permissions {

class RulesBasedPermissionBroker final : public WrappingPermissionBroker {
 public:
  // `inner` must not be null; `mode` may be (then plan mode is not looked at).
  RulesBasedPermissionBroker(SharedPolicyStore store, SharedPermissionBroker inner, PermissionModeReader mode = nullptr);

  async::Task<tool::ToolCallOutcome> request(tool::SharedTool tool, json::Value input, const tool::ToolContext& context,
                                             PermissionCheck check) override;

  SharedPermissionBroker inner() const override { return inner_; }
  const SharedPolicyStore& store() const { return store_; }

 private:
  SharedPolicyStore store_;
  SharedPermissionBroker inner_;
  PermissionModeReader mode_;
};

inline constexpr std::string_view kDeniedByStoredRule = "denied by stored rule: ";

}  // namespace tavik::permissions
