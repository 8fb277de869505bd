/*
 * Pins down which registered tasks are reported to the model, in what order, and the exact text of
 * the blocks they produce. The first test fills a TaskRegistry, renders what is due, marks it and
 * renders again. The second bypasses the registry and hands single snapshots to
 * render_task_notification, comparing whole strings, so a moved tag, a lost newline or a changed
 * escape fails it. The last covers the two text helpers alone, escaping and joining.
 */
#include "coordinator/task_notification.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tavik::coordinator;
namespace async = tavik::async;
namespace json = tavik::json;

// The snapshot is due as it stands: completed, in the background, not yet notified. Tests then
// change the field under study. ended_at_ms stays unset, so a case that wants a duration worked
// out from the clock has to set it.
TaskSnapshot finished_agent(std::string id, std::uint64_t started) {
  TaskSnapshot task;
  task.id = std::move(id);
  task.kind = TaskKind::LocalAgent;
  task.status = TaskStatus::Completed;
  task.description = "scan";
  task.detail = AgentTaskDetail{};
  task.started_at_ms = started;
  task.background = true;
  return task;
}

TEST(TaskNotification, OnlyFinishedUnreportedBackgroundAgentsAndWorkflowsAreDueOldestFirst) {
  TaskRegistry registry;
  registry.register_task("late", finished_agent("late", 1000), async::InterruptSignal{});
  registry.register_task("early", finished_agent("early", 500), async::InterruptSignal{});
  // The agents meant to be left out start at 1, earlier than those that are due. If one slipped
  // through the filter it would sort ahead of "early" and upset the order as well as the count.
  auto notified = finished_agent("told", 1);
  notified.notified = true;
  registry.register_task("told", notified, async::InterruptSignal{});
  auto foreground = finished_agent("fg", 1);
  foreground.background = false;
  registry.register_task("fg", foreground, async::InterruptSignal{});
  auto running = finished_agent("run", 1);
  running.status = TaskStatus::Running;
  registry.register_task("run", running, async::InterruptSignal{});
  auto mate = finished_agent("mate", 1);
  // Everything but the kind matches a due agent, so the kind alone keeps the teammate out.
  mate.kind = TaskKind::InProcessTeammate;
  registry.register_task("mate", mate, async::InterruptSignal{});
  // Shell commands: only one the model started in the background is reported; the user's own
  // (/run) and one moved out of its call are not.
  auto shell = finished_agent("sh", 700);
  // The start time 700 falls between the agents' 500 and 1000, which shows that sorting goes by
  // start time across kinds and not by kind or by order of registration.
  shell.kind = TaskKind::LocalBash;
  LocalBashTaskDetail started;
  started.reported_to_model = true;
  shell.detail = started;
  registry.register_task("sh", shell, async::InterruptSignal{});
  // Same command task, start time and background flag as "sh"; the fresh detail leaves
  // reported_to_model at its default, and that is what excludes it.
  auto users = shell;
  users.detail = LocalBashTaskDetail{};
  registry.register_task("users", users, async::InterruptSignal{});

  auto due = render_task_notifications(registry);
  // An ASSERT, because the indexing below would read past the end of a shorter vector.
  ASSERT_EQ(due.size(), 3u);
  EXPECT_EQ(due[0].task_id, "early");
  EXPECT_EQ(due[1].task_id, "sh");
  EXPECT_EQ(due[2].task_id, "late");
  // Rendering marks nothing: the same tasks come back until the caller marks them.
  EXPECT_EQ(render_task_notifications(registry).size(), 3u);
  registry.mark_tasks_notified({"early", "late", "sh"});
  EXPECT_TRUE(render_task_notifications(registry).empty());
}

TEST(TaskNotification, BlocksAreWrittenExactly) {
  // output_file is checked apart from the text: the returned struct carries the path as its own
  // field, besides any output-file tag in the block.
  struct Row {
    const char* name;
    TaskSnapshot task;
    std::string expected;
    std::optional<std::string> output_file;
  };
  std::vector<Row> rows;
  {
    auto t = finished_agent("a1", 100);
    t.summary = "done";
    // With no duration in a result, the usage line is worked out from the times: 350 - 100 = 250.
    t.ended_at_ms = 350;
    rows.push_back({"summary stands in for a missing result", t,
                    "<task-notification>\n<task-id>a1</task-id>\n<status>completed</status>\n"
                    "<summary>Agent &quot;scan&quot; completed</summary>\n<result>done</result>\n"
                    "<usage><duration_ms>250</duration_ms></usage>\n</task-notification>",
                    std::nullopt});
  }
  {
    // A start time without an end gives no duration, and with no other figures the whole usage
    // element is dropped, not written empty.
    auto t = finished_agent("a2", 100);
    t.summary = "done";
    rows.push_back({"no end time, no usage line", t,
                    "<task-notification>\n<task-id>a2</task-id>\n<status>completed</status>\n"
                    "<summary>Agent &quot;scan&quot; completed</summary>\n<result>done</result>\n</task-notification>",
                    std::nullopt});
  }
  {
    auto t = finished_agent("a3", 0);
    t.status = TaskStatus::Failed;
    t.description = "a & <b>";
    // Several rules meet here. final_text is a string, so it beats the summary, but being empty it
    // writes no result element. tool_call_count is present though not a number, and that hides
    // tool_use_count, so no tool count appears. A total of 0 tokens is still written.
    // worktree_branch wins over branch. No error is set, hence "Unknown error".
    t.result = json::Value{{"final_text", ""}, {"total_tokens", 0}, {"tool_call_count", "x"},
                           {"tool_use_count", 4}, {"duration_ms", 12}, {"output_file", "/tmp/r.md"},
                           {"git", json::Value{{"worktree_branch", "feature"}, {"branch", "ignored"},
                                               {"dirty_after_commit", false}}}};
    t.summary = "not used: final_text is a string";
    rows.push_back({"failed with git facts, an empty final text and a hidden tool_use_count", t,
                    "<task-notification>\n<task-id>a3</task-id>\n<output-file>/tmp/r.md</output-file>\n"
                    "<status>failed</status>\n"
                    "<summary>Agent &quot;a &amp; &lt;b&gt;&quot; failed: Unknown error</summary>\n"
                    "<git><branch>feature</branch><dirty>false</dirty></git>\n"
                    "<usage><total_tokens>0</total_tokens><duration_ms>12</duration_ms></usage>\n"
                    "</task-notification>",
                    "/tmp/r.md"});
  }
  {
    auto t = finished_agent("a4", 0);
    t.status = TaskStatus::Killed;
    // A git key holding null still writes an empty git element, unlike a missing key, which writes
    // none. 12.5 is not a whole number, so the token count comes from the detail's 77.
    t.result = json::Value{{"git", nullptr}, {"total_tokens", 12.5}};
    AgentTaskDetail detail;
    detail.total_tokens = 77;
    t.detail = detail;
    rows.push_back({"stopped agent, null git, fractional tokens fall back to the detail", t,
                    "<task-notification>\n<task-id>a4</task-id>\n<status>killed</status>\n"
                    "<summary>Agent &quot;scan&quot; was stopped</summary>\n<git></git>\n"
                    "<usage><total_tokens>77</total_tokens></usage>\n</task-notification>",
                    std::nullopt});
  }
  {
    TaskSnapshot t;
    t.id = "w1";
    t.kind = TaskKind::LocalWorkflow;
    t.status = TaskStatus::Completed;
    t.description = "flow";
    WorkflowTaskDetail flow;
    flow.run_id = "r9";
    flow.name = "review";
    flow.output_path = "/out";
    flow.agent_count = 2;
    t.detail = flow;
    // A workflow's result is written as JSON, so the string keeps its quotes, which are then
    // escaped. An agent's final_text is written as bare text.
    t.result = json::Value("ok");
    t.background = true;
    rows.push_back({"workflow with a string result", t,
                    "<task-notification>\n<task-id>w1</task-id>\n<task-type>local_workflow</task-type>\n"
                    "<output-file>/out</output-file>\n"
                    "<workflow><run_id>r9</run_id><name>review</name><agent_count>2</agent_count></workflow>\n"
                    "<status>completed</status>\n<summary>Workflow &quot;flow&quot; completed</summary>\n"
                    "<result>&quot;ok&quot;</result>\n</task-notification>",
                    "/out"});
  }
  // Both times are fixed, so the shell rows built here share a duration of 1250 - 1000 = 250. The
  // description holds ampersands and quotes to show the command being escaped inside a summary
  // that adds quotes of its own.
  auto shell_task = [](std::string id, TaskStatus status, std::optional<std::int32_t> exit_code, json::Value result) {
    TaskSnapshot t;
    t.id = std::move(id);
    t.kind = TaskKind::LocalBash;
    t.status = status;
    t.description = "make && echo \"ok\"";
    LocalBashTaskDetail detail;
    detail.command = t.description;
    detail.exit_code = exit_code;
    detail.reported_to_model = true;
    t.detail = detail;
    t.result = std::move(result);
    t.started_at_ms = 1000;
    t.ended_at_ms = 1250;
    t.background = true;
    return t;
  };
  // A nonzero exit code does not turn completed into failed; it is only named in the summary. The
  // streams are joined as standard output, a blank line, a "stderr:" heading and standard error.
  // For shell commands an output_file in the result is ignored, both in the text and in the
  // returned field.
  rows.push_back({"shell command with its exit code and both streams",
                  shell_task("s1", TaskStatus::Completed, 2,
                             {{"stdout", "built <x>"}, {"stderr", "warning"}, {"exitCode", 2}, {"output_file", "/no"}}),
                  "<task-notification>\n<task-id>s1</task-id>\n<status>completed</status>\n"
                  "<summary>Background command &quot;make &amp;&amp; echo &quot;ok&quot;&quot; completed (exit code "
                  "2)</summary>\n<result>built &lt;x&gt;\n\nstderr:\nwarning</result>\n"
                  "<usage><duration_ms>250</duration_ms></usage>\n</task-notification>",
                  std::nullopt});
  {
    // Empty standard output drops the blank line too, so the result opens with the "stderr:"
    // heading. Without an exit code the summary carries the error text.
    auto t = shell_task("s2", TaskStatus::Failed, std::nullopt, {{"stdout", ""}, {"stderr", "half"}});
    t.error = "Bash timed out: the command was stopped before it finished";
    rows.push_back({"timed-out shell command with only standard error", t,
                    "<task-notification>\n<task-id>s2</task-id>\n<status>failed</status>\n"
                    "<summary>Background command &quot;make &amp;&amp; echo &quot;ok&quot;&quot; failed: Bash timed "
                    "out: the command was stopped before it finished</summary>\n<result>stderr:\nhalf</result>\n"
                    "<usage><duration_ms>250</duration_ms></usage>\n</task-notification>",
                    std::nullopt});
  }
  // An object with neither stream gives no result element, while the usage line stays.
  rows.push_back({"stopped shell command that printed nothing",
                  shell_task("s3", TaskStatus::Killed, std::nullopt, json::Value::object()),
                  "<task-notification>\n<task-id>s3</task-id>\n<status>killed</status>\n"
                  "<summary>Background command &quot;make &amp;&amp; echo &quot;ok&quot;&quot; was stopped</summary>\n"
                  "<usage><duration_ms>250</duration_ms></usage>\n</task-notification>",
                  std::nullopt});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto n = render_task_notification(row.task);
    EXPECT_EQ(n.text, row.expected);
    EXPECT_EQ(n.output_file, row.output_file);
  }
}

TEST(TaskNotification, EscapingCoversTheFiveCharactersAndNothingElse) {
  // Newline, tab and the two UTF-8 bytes of an accented letter must pass through unchanged;
  // escaping byte by byte beyond the five characters would break such text.
  EXPECT_EQ(xml_escape("\"&'<>\n\t\xc3\xa9"), "&quot;&amp;&apos;&lt;&gt;\n\t\xc3\xa9");
  // The blank line goes between blocks only, with none before the first or after the last.
  EXPECT_EQ(join_notifications({{"a", "one", {}}, {"b", "two", {}}}), "one\n\ntwo");
}

}  // namespace
