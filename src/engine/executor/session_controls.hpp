#pragma once
// The session-bound controls a turn consults between its model requests (beside the attachment
// control of turn_attachments_control.hpp), each bound to one session id:
//
//   - SessionPlanControl follows the plan-mode tools: a successful EnterPlanMode or ExitPlanMode
//     switches the session's permission mode; the plan ExitPlanMode presents is kept as the
//     approved plan, or, when the user asked for a fresh context ("clearContext": true), as the
//     plan to implement, which the next request takes once as "Implement the following plan:".
//   - QueuedInputControl hands the running turn what the front end queued for the session while
//     it runs (session/queued_input.hpp); each message becomes one user message carrying its
//     queued-input marker, which the turn records under the message's own uuid.
//
// A session the registry no longer holds gets nothing and changes nothing.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine-core/query/session_control.hpp"
#include "session/queued_input.hpp"
#include "session/session_registry.hpp"

namespace tavik::engine::executor {

// The permission mode a session moves to when a call of `tool_name` succeeds with `result`
// (null: not known): "plan" after EnterPlanMode; after ExitPlanMode the mode its result reports
// (the one the person's answer chose), else "default"; none after any other tool.
std::optional<std::string> permission_mode_after(std::string_view tool_name, const json::Value* result);

class SessionPlanControl final : public TurnSessionControl {
 public:
  SessionPlanControl(std::string session_id, std::shared_ptr<session::SessionRegistry> sessions)
      : session_id_(std::move(session_id)), sessions_(std::move(sessions)) {}

  std::vector<api::ModelMessage> pending_messages(std::uint64_t) override { return {}; }
  void note_task_tools_used(std::uint64_t) override {}
  void on_tool_result(std::string_view tool_name, bool success, const json::Value* value) override;
  std::optional<std::vector<api::ModelMessage>> take_plan_implementation() override;

 private:
  std::string session_id_;
  std::shared_ptr<session::SessionRegistry> sessions_;
};

class QueuedInputControl final : public TurnSessionControl {
 public:
  explicit QueuedInputControl(session::SharedQueuedInput queue) : queue_(std::move(queue)) {}

  std::vector<api::ModelMessage> pending_messages(std::uint64_t iteration) override;
  void note_task_tools_used(std::uint64_t) override {}
  void on_tool_result(std::string_view, bool, const json::Value*) override {}
  std::optional<std::vector<api::ModelMessage>> take_plan_implementation() override { return std::nullopt; }

 private:
  session::SharedQueuedInput queue_;
};

}  // namespace tavik::engine::executor
