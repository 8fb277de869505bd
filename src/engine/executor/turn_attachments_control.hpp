#pragma once
// The turn's source of system-reminder attachments: before each further request of a prompt it
// gathers what the session has already been told and what the run knows now (today's date, the
// skills on offer, whether the run has task tools), has the attachment pass write the notes, and
// keeps what was delivered. The bookkeeping lives per session in memory, beside the registry.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/prompt/turn_attachments.hpp"
#include "engine/query/session_control.hpp"
#include "session/session_registry.hpp"
#include "skills/skill_registry.hpp"

namespace tavik::engine::executor {

// What each session's model has been told; a session starts from the defaults.
class SessionAttachmentStates {
 public:
  attachments::SessionAttachmentState snapshot(const std::string& session_id);
  void apply(const std::string& session_id, const attachments::AttachmentUpdate& update);
  void set_task_tools_used_at(const std::string& session_id, std::uint64_t request_index);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, attachments::SessionAttachmentState> states_;
};
using SharedSessionAttachmentStates = std::shared_ptr<SessionAttachmentStates>;

struct TurnAttachmentSources {
  std::string session_id;
  std::shared_ptr<session::SessionRegistry> sessions;  // a session it does not hold gets nothing
  SharedSessionAttachmentStates states;
  std::shared_ptr<skills::SkillRegistry> skills;  // may be null
  bool has_task_tools = false;
};

// Whether the run's tool names include a task tool ("TaskCreate" or "TaskUpdate", exactly).
bool has_task_tools(const std::vector<std::string>& tool_names);

class TurnAttachmentControl final : public TurnSessionControl {
 public:
  explicit TurnAttachmentControl(TurnAttachmentSources sources) : sources_(std::move(sources)) {}

  // The notes for the request with index `request_index`, with the session's record updated.
  std::vector<api::ModelMessage> pending_messages(std::uint64_t request_index) override;
  void note_task_tools_used(std::uint64_t request_index) override;
  void on_tool_result(std::string_view, bool, const json::Value*) override {}
  std::optional<std::vector<api::ModelMessage>> take_plan_implementation() override { return std::nullopt; }

 private:
  TurnAttachmentSources sources_;
};

}  // namespace tavik::engine::executor
