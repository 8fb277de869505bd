// The reminder notes between the requests of a prompt, kept in the session registry: a planning
// phase walked through with the registry's own mode changes, and the bookkeeping a turn leaves for
// the next.
#include "engine/executor/turn_attachments_control.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/temp_dir.hpp"
#include "platform/base/environment.hpp"

namespace {

namespace api = tavik::api;
namespace session = tavik::session;
namespace executor = tavik::engine::executor;
namespace attachments = tavik::engine::attachments;

std::string kinds(const std::vector<api::ModelMessage>& messages) {
  std::string out;
  for (const auto& m : messages) {
    const auto& text = std::get<api::block::Text>(m.content.front()).text;
    std::string kind = text.find(attachments::kPlanReentryNotice) != std::string::npos       ? "reentry"
                       : text.find(attachments::kPlanModeFullReminder) != std::string::npos  ? "full"
                       : text.find(attachments::kPlanModeShortReminder) != std::string::npos ? "short"
                       : text.find("## Approved Plan\n\nship it") != std::string::npos       ? "exit+plan"
                       : text.find("## Exited Plan Mode") != std::string::npos               ? "exit"
                       : text.find("skills are available") != std::string::npos              ? "skills"
                                                                                             : "other";
    out += out.empty() ? kind : "," + kind;
  }
  return out;
}

executor::TurnAttachmentSources sources(std::string id, std::shared_ptr<session::SessionRegistry> sessions,
                                        bool task_tools) {
  executor::TurnAttachmentSources out;
  out.session_id = std::move(id);
  out.sessions = std::move(sessions);
  out.has_task_tools = task_tools;
  return out;
}

class AttachmentControlTest : public ::testing::Test {
 protected:
  void SetUp() override { id = sessions->create_session("/w", {}).session_id; }

  executor::TurnAttachmentControl control() { return executor::TurnAttachmentControl(sources(id, sessions, false)); }

  std::shared_ptr<session::SessionRegistry> sessions = std::make_shared<session::SessionRegistry>();
  std::string id;
};

TEST_F(AttachmentControlTest, APlanningPhaseAsTheSessionModeMoves) {
  // The first pass of a session records the date silently, whatever the mode.
  EXPECT_EQ(kinds(control().pending_messages(1)), "");
  ASSERT_TRUE(sessions->set_config_value(id, "plan"));
  auto run = control();
  EXPECT_EQ(kinds(run.pending_messages(1)), "full");
  EXPECT_EQ(kinds(run.pending_messages(2)), "");
  EXPECT_EQ(kinds(run.pending_messages(6)), "short");
  // The next prompt's indexes start again: the reminder at 6 holds it back until 11.
  auto next = control();
  EXPECT_EQ(kinds(next.pending_messages(1)), "");
  EXPECT_EQ(kinds(next.pending_messages(11)), "short");

  // The plan is approved and the mode moves on: one notice, with the plan.
  ASSERT_TRUE(sessions->set_config_value(id, "default"));
  ASSERT_TRUE(sessions->set_approved_plan(id, "ship it"));
  EXPECT_EQ(kinds(control().pending_messages(1)), "exit+plan");
  EXPECT_EQ(kinds(control().pending_messages(2)), "");

  // Planning again starts with the re-entry notice and a full reminder; only once.
  ASSERT_TRUE(sessions->set_config_value(id, "plan"));
  EXPECT_EQ(kinds(control().pending_messages(1)), "reentry,full");
  EXPECT_EQ(kinds(control().pending_messages(6)), "short");

  // Leaving and coming back before any pass: the exit notice lapses.
  ASSERT_TRUE(sessions->set_config_value(id, "acceptEdits"));
  ASSERT_TRUE(sessions->set_config_value(id, "plan"));
  EXPECT_EQ(kinds(control().pending_messages(1)), "reentry,full");
  const auto state = executor::attachment_state_of(*sessions->lookup_session(id));
  EXPECT_FALSE(state.plan_exit_notice);
  EXPECT_FALSE(state.approved_plan);
}

TEST_F(AttachmentControlTest, AnUnknownSessionGetsNothingAndNothingIsWritten) {
  executor::TurnAttachmentControl gone(sources("sess-unknown", sessions, true));
  EXPECT_TRUE(gone.pending_messages(50).empty());
  gone.note_task_tools_used(3);
  EXPECT_EQ(sessions->session_ids(), std::vector<std::string>{id});
  const auto state = executor::attachment_state_of(*sessions->lookup_session(id));
  EXPECT_FALSE(state.last_date);
  EXPECT_FALSE(state.task_tool_used_at);
}

TEST_F(AttachmentControlTest, TaskToolUseIsRecordedInTheSession) {
  executor::TurnAttachmentControl run(sources(id, sessions, true));
  run.note_task_tools_used(4);
  EXPECT_EQ(executor::attachment_state_of(*sessions->lookup_session(id)).task_tool_used_at, 4u);
  // Ten requests after the last use the model is reminded, once.
  EXPECT_EQ(kinds(run.pending_messages(13)), "");
  EXPECT_EQ(kinds(run.pending_messages(14)), "other");
  EXPECT_EQ(kinds(run.pending_messages(15)), "");
  EXPECT_EQ(executor::attachment_state_of(*sessions->lookup_session(id)).task_reminder_at, 14u);
}

// The reminder lists the session's task list from the files on disk: internal tasks left out,
// ids in numeric order, owners named, completed blockers dropped.
TEST_F(AttachmentControlTest, TheTaskReminderListsTheTasksOnDisk) {
  tavik::testing::TempDir config("tavik-task-list");
  const auto task = [](std::string id, std::string status, std::string extra) {
    return "{\"id\": \"" + id + "\", \"subject\": \"S" + id + "\", \"description\": \"d\", \"status\": \"" + status +
           "\"" + extra + "}";
  };
  config.write("tasks/list-a/1.json", task("1", "completed", ""));
  config.write("tasks/list-a/2.json", task("2", "pending", R"(, "owner": "", "blockedBy": ["1"])"));
  config.write("tasks/list-a/3.json", task("3", "in_progress", R"(, "owner": "ana", "blockedBy": ["1", "2"])"));
  config.write("tasks/list-a/4.json", task("4", "pending", R"(, "metadata": {"_internal": true})"));
  config.write("tasks/list-a/10.json", task("10", "pending", R"(, "metadata": {"_internal": "true"})"));
  config.write("tasks/list-a/.highwatermark", "9");
  tavik::env::set_override("TAVIK_CONFIG_DIR", config.path().c_str());
  tavik::env::set_override("TAVIK_TASK_LIST_ID", "list-a");  // a safe name: the folder is named after it as it is
  executor::TurnAttachmentControl run(sources(id, sessions, true));
  const auto messages = run.pending_messages(10);
  tavik::env::set_override("TAVIK_TASK_LIST_ID", std::nullopt);
  tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
  ASSERT_EQ(messages.size(), 1u);
  const std::string& text = std::get<api::block::Text>(messages[0].content.front()).text;
  EXPECT_TRUE(
      text.ends_with("user\n\n\nHere are the existing tasks:\n\n#1. [completed] S1\n#2. [pending] S2\n"
                     "#3. [in_progress] S3 (@ana) [blocked by: 2]\n#10. [pending] S10\n</system-reminder>"))
      << text;
}

}  // namespace
