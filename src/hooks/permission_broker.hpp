#pragma once
// The PermissionRequest hooks in the permission gate: the outermost broker of a turn. Every call
// that reaches it runs the PermissionRequest hooks first. A hook's deny ends the call before the
// stored rules and before any question to a person (and the PermissionDenied hooks observe it);
// a hook's allow skips the question but still passes the inner brokers with an allowing check;
// otherwise the inner brokers decide, with the input the hooks may have changed. A hook run that
// cannot happen (unreadable settings) never blocks the gate: the call goes on as if no hook had
// answered.

#include "hooks/service.hpp"
#include "tool/permission_broker.hpp"

namespace tavik::hooks {

class HookPermissionBroker final : public permissions::WrappingPermissionBroker {
 public:
  HookPermissionBroker(permissions::SharedPermissionBroker inner, SharedHookService hooks)
      : inner_(std::move(inner)), hooks_(std::move(hooks)) {}

  async::Task<tool::ToolCallOutcome> request(tool::SharedTool tool, json::Value input, const tool::ToolContext& context,
                                             permissions::PermissionCheck check) override;
  permissions::SharedPermissionBroker inner() const override { return inner_; }

 private:
  permissions::SharedPermissionBroker inner_;
  SharedHookService hooks_;
};

// Wraps `inner` (null stays null: a hooks layer alone makes no broker).
permissions::SharedPermissionBroker wrap_with_permission_hooks(permissions::SharedPermissionBroker inner,
                                                               SharedHookService hooks);

}  // namespace tavik::hooks
