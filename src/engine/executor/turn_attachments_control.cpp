#include "engine/executor/turn_attachments_control.hpp"

#include <algorithm>

namespace tavik::engine::executor {

attachments::SessionAttachmentState SessionAttachmentStates::snapshot(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  return states_[session_id];
}

void SessionAttachmentStates::apply(const std::string& session_id, const attachments::AttachmentUpdate& update) {
  std::lock_guard lock(mutex_);
  attachments::apply_update(states_[session_id], update);
}

void SessionAttachmentStates::set_task_tools_used_at(const std::string& session_id, std::uint64_t request_index) {
  std::lock_guard lock(mutex_);
  states_[session_id].task_tool_used_at = request_index;
}

bool has_task_tools(const std::vector<std::string>& tool_names) {
  return std::any_of(tool_names.begin(), tool_names.end(),
                     [](const std::string& name) { return name == "TaskCreate" || name == "TaskUpdate"; });
}

std::vector<api::ModelMessage> TurnAttachmentControl::pending_messages(std::uint64_t request_index) {
  if (!sources_.states || !sources_.sessions || !sources_.sessions->lookup_session(sources_.session_id)) return {};
  attachments::AttachmentInput input;
  input.state = sources_.states->snapshot(sources_.session_id);
  input.request_index = request_index;
  input.today = attachments::utc_today();
  if (sources_.skills) {
    for (auto& skill : sources_.skills->list_skills()) {
      input.skill_entries.push_back({std::move(skill.name), std::move(skill.description)});
    }
  }
  input.has_task_tools = sources_.has_task_tools;
  attachments::Attachments built = attachments::build_turn_attachments(input);
  sources_.states->apply(sources_.session_id, built.update);
  return std::move(built.messages);
}

void TurnAttachmentControl::note_task_tools_used(std::uint64_t request_index) {
  if (sources_.states) sources_.states->set_task_tools_used_at(sources_.session_id, request_index);
}

}  // namespace tavik::engine::executor
