/*
 * Exercises the registry that holds task state: registration, snapshots, kills, queued agent
 * messages and the move to the background. A task goes in with an InterruptSignal that the test
 * keeps hold of, so it can see whether an operation raised it. State is read back through
 * snapshots, which are copies, so the tests fetch a new one after a change. send_message_to_task
 * works on top of the registry and returns a refusal text, or nothing when the message was queued.
 */
#include "coordinator/task_registry.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tavik::coordinator;
namespace async = tavik::async;

// No id is set here: register_task fills it in from the key it is given, as the first test's check
// on copy->id shows.
TaskSnapshot agent_task(TaskStatus status, bool background = true) {
  TaskSnapshot task;
  task.kind = TaskKind::LocalAgent;
  task.status = status;
  task.description = "look around";
  task.detail = AgentTaskDetail{};
  task.background = background;
  return task;
}

TEST(TaskRegistry, SnapshotsAreCopiesTheRegistryDoesNotShare) {
  TaskRegistry registry;
  registry.register_task("a1", agent_task(TaskStatus::Running), async::InterruptSignal{});
  auto copy = registry.get_task_snapshot("a1");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->id, "a1");
  copy->description = "changed";
  // This changes data nested inside the detail variant, so a snapshot that copied the outer fields
  // but shared the message queue would be caught as well.
  std::get<AgentTaskDetail>(copy->detail).pending_messages.push_back({"x", {}});
  auto again = registry.get_task_snapshot("a1");
  EXPECT_EQ(again->description, "look around");
  EXPECT_TRUE(std::get<AgentTaskDetail>(again->detail).pending_messages.empty());
  EXPECT_FALSE(registry.get_task_snapshot("nope"));
  EXPECT_EQ(registry.list_task_snapshots().size(), 1u);
}

TEST(TaskRegistry, KillingRaisesTheSignalAndEndsOnlyARunningTask) {
  TaskRegistry registry;
  async::InterruptSignal running_signal, done_signal;
  registry.register_task("run", agent_task(TaskStatus::Running), running_signal);
  registry.register_task("done", agent_task(TaskStatus::Completed), done_signal);
  // The return value says whether a running task was ended, not whether the id was known. The kill
  // also sets notified, which keeps render_task_notifications from reporting a task that was
  // stopped on purpose.
  EXPECT_TRUE(registry.kill_task("run"));
  EXPECT_TRUE(running_signal.is_raised());
  auto killed = registry.get_task_snapshot("run");
  EXPECT_EQ(killed->status, TaskStatus::Killed);
  EXPECT_TRUE(killed->notified);
  EXPECT_TRUE(killed->ended_at_ms.has_value());
  // A finished task keeps its status, though its signal is raised all the same.
  EXPECT_FALSE(registry.kill_task("done"));
  EXPECT_TRUE(done_signal.is_raised());
  EXPECT_EQ(registry.get_task_snapshot("done")->status, TaskStatus::Completed);
  EXPECT_FALSE(registry.kill_task("unknown"));
}

// Marking killed hands back a running dream task's kept number, and nothing for any other task.
TEST(TaskRegistry, MarkingADreamKilledGivesItsNumber) {
  TaskRegistry registry;
  TaskSnapshot dream;
  dream.kind = TaskKind::Dream;
  dream.status = TaskStatus::Running;
  DreamTaskDetail detail;
  detail.sessions = 4;
  detail.lock_pid = 4242;
  dream.detail = detail;
  async::InterruptSignal dream_signal;
  registry.register_task("d1", dream, dream_signal);
  registry.register_task("a1", agent_task(TaskStatus::Running), async::InterruptSignal{});
  // The number handed back is the detail's lock_pid; sessions has no part in it.
  EXPECT_EQ(registry.mark_task_killed_with_detail_number("d1"), 4242u);
  EXPECT_EQ(registry.get_task_snapshot("d1")->status, TaskStatus::Killed);
  EXPECT_TRUE(registry.get_task_snapshot("d1")->notified);
  // Unlike kill_task, this call changes the record without raising the signal, so work listening
  // to that signal is not told to stop.
  EXPECT_FALSE(dream_signal.is_raised());
  // The task is no longer running, so a second call gives nothing: the number comes out once.
  EXPECT_EQ(registry.mark_task_killed_with_detail_number("d1"), std::nullopt) << "already killed";
  EXPECT_EQ(registry.mark_task_killed_with_detail_number("a1"), std::nullopt);
  // An empty return does not mean that nothing happened, since the agent is marked killed all the
  // same.
  EXPECT_EQ(registry.get_task_snapshot("a1")->status, TaskStatus::Killed);
  EXPECT_EQ(registry.mark_task_killed_with_detail_number("unknown"), std::nullopt);
}

TEST(TaskRegistry, MessagesQueueForLiveAgentsAndComeOutTogetherInOrder) {
  TaskRegistry registry;
  registry.register_task("a", agent_task(TaskStatus::Pending), async::InterruptSignal{});
  // False means success here, as the optional holds a refusal. A pending agent takes messages
  // before it has started running.
  EXPECT_FALSE(send_message_to_task(registry, "a", "first"));
  EXPECT_FALSE(send_message_to_task(registry, "a", "second", {{"image/png", "iVBORw0K"}}));
  auto task = registry.get_task_snapshot("a");
  // Queued messages are also logged as activity entries, separate from the queue that
  // take_agent_messages empties. The reference points into the local snapshot, so task has to
  // outlive it.
  const auto& activity = std::get<AgentTaskDetail>(task->detail).activity;
  ASSERT_EQ(activity.size(), 2u);
  EXPECT_EQ(activity[0].kind, AgentActivityEntry::Kind::QueuedMessage);
  // A message keeps the images sent with it.
  EXPECT_EQ(registry.take_agent_messages("a"),
            (std::vector<QueuedAgentMessage>{{"first", {}}, {"second", {{"image/png", "iVBORw0K"}}}}));
  EXPECT_TRUE(registry.take_agent_messages("a").empty());
}

TEST(TaskRegistry, MessageRefusalsTellTheModelWhatToDo) {
  TaskRegistry registry;
  registry.register_task("dead", agent_task(TaskStatus::Killed), async::InterruptSignal{});
  TaskSnapshot mate;
  // The teammate is running, so its refusal comes from its kind and not from its status.
  mate.kind = TaskKind::InProcessTeammate;
  mate.status = TaskStatus::Running;
  mate.detail = TeammateTaskDetail{};
  registry.register_task("mate", mate, async::InterruptSignal{});
  struct Row {
    const char* name;
    const char* id;
    std::string expected;
  };
  const Row rows[] = {
      {"unknown id", "ghost",
       "Agent \"ghost\" has no active task. If it completed earlier, read its output file with the Read tool, then "
       "spawn a fresh worker via the Agent tool with new instructions."},
      {"terminal agent", "dead",
       "Agent \"dead\" is in terminal state \"killed\" and cannot receive new messages. Read its output file with the "
       "Read tool to see what it produced, then spawn a fresh worker via the Agent tool with synthesized follow-up "
       "instructions."},
      {"teammate", "mate", "Agent \"mate\" is a in_process_teammate task, not a local Agent worker"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto refusal = send_message_to_task(registry, row.id, "hello");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, row.expected);
  }
}

TEST(TaskRegistry, MovingToTheBackgroundWakesOnlyLaterSubscribers) {
  TaskRegistry registry;
  registry.register_task("fg", agent_task(TaskStatus::Running, false), async::InterruptSignal{});
  async::InterruptSignal early;
  EXPECT_FALSE(registry.subscribe_background_flag("ghost", early));
  EXPECT_TRUE(registry.subscribe_background_flag("fg", early));
  // Writing false to a task already in the foreground is no move, so the subscriber stays asleep
  // until the flag turns true.
  registry.set_task_background_flag("fg", false);
  EXPECT_FALSE(early.is_raised());
  registry.set_task_background_flag("fg", true);
  EXPECT_TRUE(early.is_raised());
  EXPECT_TRUE(registry.get_task_snapshot("fg")->background);
  // A runner that subscribes only after the move (Ctrl+B came while its agent was still being
  // set up) is woken at once rather than waiting for a move that already happened.
  async::InterruptSignal late;
  EXPECT_TRUE(registry.subscribe_background_flag("fg", late));
  EXPECT_TRUE(late.is_raised());
}

TEST(TaskRegistry, GeneratedIdsCarryTheKindLetterAndDiffer) {
  const std::string a = base36_id(TaskKind::InProcessTeammate);
  const std::string b = base36_id(TaskKind::InProcessTeammate);
  // One letter for the kind plus eight characters from 0-9 and a-z. Uppercase letters would fail
  // the loop below.
  EXPECT_EQ(a.size(), 9u);
  EXPECT_EQ(a[0], 't');
  EXPECT_EQ(base36_id(TaskKind::LocalWorkflow)[0], 'w');
  EXPECT_NE(a, b);
  // The cast matters because isdigit has undefined behaviour for a negative char.
  for (char c : a.substr(1)) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'z'));
}

}  // namespace
