#include "engine/executor/session_controls.hpp"

#include "engine-core/query/transcript.hpp"
#include "permissions/permission_mode.hpp"

namespace tavik::engine::executor {

std::optional<std::string> permission_mode_after(std::string_view tool_name, const json::Value* result) {
  if (tool_name == "EnterPlanMode") return "plan";
  if (tool_name != "ExitPlanMode") return std::nullopt;
  // The plan's approval may pick the mode to go on in (accept edits, bypass); the answer puts it
  // in the result. Falling back to "default" there would undo the user's choice while the
  // interface shows it.
  if (result != nullptr && result->is_object()) {
    const auto mode = result->find("mode");
    if (mode != result->end() && mode->is_string()) {
      const auto& name = mode->get_ref<const std::string&>();
      // Leaving plan mode never leads back into it, nor into a mode the session does not know.
      const auto parsed = permissions::permission_mode_from_name(name);
      if (parsed && *parsed != permissions::PermissionMode::Plan) return name;
    }
  }
  return "default";
}

void SessionPlanControl::on_tool_result(std::string_view tool_name, bool success, const json::Value* value) {
  if (!success || !sessions_) return;
  const auto mode = permission_mode_after(tool_name, value);
  if (!mode) return;
  // The registry resets the plan reminders when the mode enters or leaves "plan".
  sessions_->set_config_value(session_id_, *mode);
  if (tool_name != "ExitPlanMode" || value == nullptr || !value->is_object()) return;
  const auto clear = value->find("clearContext");
  const bool clear_context = clear != value->end() && clear->is_boolean() && clear->get<bool>();
  const auto plan = value->find("plan");
  if (plan == value->end() || !plan->is_string()) return;
  if (clear_context) {
    sessions_->set_pending_plan_implementation(session_id_, plan->get<std::string>());
  } else {
    sessions_->set_approved_plan(session_id_, plan->get<std::string>());
  }
}

std::optional<std::vector<api::ModelMessage>> SessionPlanControl::take_plan_implementation() {
  if (!sessions_) return std::nullopt;
  auto plan = sessions_->take_pending_plan_implementation(session_id_);
  if (!plan) return std::nullopt;
  api::ModelMessage message;
  message.role = api::ModelRole::User;
  message.content.emplace_back(api::block::Text{"Implement the following plan:\n\n" + *plan});
  return std::vector<api::ModelMessage>{std::move(message)};
}

std::vector<api::ModelMessage> QueuedInputControl::pending_messages(std::uint64_t /*iteration*/) {
  std::vector<api::ModelMessage> out;
  if (!queue_) return out;
  for (auto& queued : queue_->take_waiting()) {
    api::ModelMessage message;
    message.role = api::ModelRole::User;
    message.content = transcript::prompt_blocks_to_model(queued.blocks);
    out.push_back(std::move(message));
  }
  return out;
}

}  // namespace tavik::engine::executor
