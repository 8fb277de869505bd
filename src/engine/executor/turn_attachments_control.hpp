#pragma once
// The turn's source of system-reminder attachments: before each further request of a prompt it
// takes what the session has already been told from the session registry, adds what the run
// knows now (today's date, the skills on offer, whether the run has task tools), has the
// attachment pass write the notes, and writes back what was delivered.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "engine-core/prompt/turn_attachments.hpp"
#include "engine-core/query/session_control.hpp"
#include "session/session_registry.hpp"
#include "skills/skill_registry.hpp"
#include "tasks/task_store.hpp"

namespace tavik::engine::executor {

struct TurnAttachmentSources {
  std::string session_id;
  std::shared_ptr<session::SessionRegistry> sessions;  // a session it does not hold gets nothing
  std::shared_ptr<skills::SkillRegistry> skills;       // may be null
  bool has_task_tools = false;
  // The team whose lead this run is (TAVIK_TEAM_NAME at the start of the run), and where its
  // inboxes live; without both no inbox is read.
  std::optional<std::string> team_name;
  std::optional<std::filesystem::path> config_dir;
};

// Whether the run's tool names include a task tool ("TaskCreate" or "TaskUpdate", exactly).
bool has_task_tools(const std::vector<std::string>& tool_names);

// The task list as the task-tools reminder shows it, one line per task in list order:
// "#<id>. [<status>] <subject>", then " (@<owner>)" for a non-empty owner and " [blocked by: ...]"
// for blockers that are not completed. Tasks whose metadata marks them "_internal": true are left
// out first; none left gives the empty text.
std::string task_list_summary(const std::vector<tasks::Task>& tasks);

// What the attachment pass reads of a session's record.
attachments::SessionAttachmentState attachment_state_of(const session::SessionState& session);

// Writes an update into the session's record, one registry call per field that asks for it, in
// a fixed order; a session gone meanwhile is skipped.
void apply_attachment_update(session::SessionRegistry& sessions, const std::string& session_id,
                             const attachments::AttachmentUpdate& update);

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
