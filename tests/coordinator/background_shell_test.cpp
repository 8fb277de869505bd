// The model's Bash calls with `run_in_background`, through the real tool road, the real Bash tool,
// the session's task control and real child processes: the call answers at once with its task's
// id, the command runs on as a background shell task (past the turn's interrupt and the default
// time-out), its task keeps what it printed, and the model's next turn is told of its end. Where
// nothing keeps or reports background tasks, the call is refused before anyone is asked.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "coordinator/task_control.hpp"
#include "coordinator/task_notification.hpp"
#include "platform/async/runtime.hpp"
#include "support/temp_dir.hpp"
#include "support/tool/counting_broker.hpp"
#include "tool/call_road.hpp"
#include "tool/registry.hpp"
#include "tool/tool_context.hpp"
#include "tools-core/bash_tool.hpp"

namespace {

using namespace tavik;
using namespace tavik::coordinator;
using namespace std::chrono_literals;

using tavik::testing::CountingBroker;

std::shared_ptr<const tool::ToolRegistry> bash_tools(std::uint64_t default_timeout_ms) {
  auto tools = std::make_shared<tool::ToolRegistry>();
  tools->add(std::make_shared<tools_core::BashTool>(default_timeout_ms));
  return tools;
}

// What a background call gave and what became of its task, all seen while the loop runs (the
// command's task lives on the loop, as it does in the session).
struct Followed {
  tool::ToolCallOutcome answer = tool::ToolError::execution_failed("Bash", "never answered");
  std::optional<TaskSnapshot> at_answer;  // the task right after the call answered
  bool marker_at_answer = false;
  std::optional<TaskSnapshot> ended;      // the task once it ended, none when it did not in time
};

struct Call {
  json::Value input;
  tool::ToolContext context;
  std::shared_ptr<CountingBroker> broker;
  std::shared_ptr<const tool::ToolRegistry> tools;
  SharedTaskRegistry registry;
  std::filesystem::path marker;
  std::function<void(const std::string& task_id)> after_answer;  // may be empty
};

async::Task<Followed> call_and_follow(Call call) {
  Followed run;
  run.answer = co_await tool::run_tool_call(*call.tools, "Bash", call.input, call.context, call.broker);
  run.marker_at_answer = std::filesystem::exists(call.marker);
  if (!run.answer.ok() || !run.answer.value().contains("backgroundTaskId")) co_return run;
  const std::string id = run.answer.value()["backgroundTaskId"];
  run.at_answer = call.registry->get_task_snapshot(id);
  if (call.after_answer) call.after_answer(id);
  for (int i = 0; i < 1500; ++i) {
    auto task = call.registry->get_task_snapshot(id);
    if (task && is_terminal(task->status)) {
      run.ended = task;
      break;
    }
    co_await async::sleep(20ms);
  }
  co_return run;
}

Followed run_call(Call call) {
  async::Runtime rt;
  return rt.block_on(call_and_follow(std::move(call)));
}

// The call answers before the command has done anything past its first line, the turn's
// interrupt raised after the answer leaves it running, and the default time-out (shortened here)
// does not end it; a `timeout` the call names still does, and that end is a failure.
TEST(BackgroundShell, ACallAnswersAtOnceAndTheModelIsToldOfTheCommandsEnd) {
  struct Case {
    const char* name;
    json::Value extra;  // merged into the input
    TaskStatus status;
    std::string summary_tail;
    std::string result;
  };
  const Case cases[] = {
      {"runs to its end past the default time-out", json::Value::object(), TaskStatus::Completed,
       " completed (exit code 3)", "out-42\n\nstderr:\nwarn"},
      {"a named time-out stops it", json::Value{{"timeout", 700}}, TaskStatus::Failed,
       " failed: Bash timed out: the command was stopped before it finished", "out-42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tavik::testing::TempDir dir;
    const auto marker = dir.path() / "finished";
    const std::string command =
        "echo out-$((6*7)); sleep 1.5; echo warn >&2; touch '" + marker.string() + "'; exit 3";
    auto registry = new_task_registry();
    auto control = std::make_shared<RegistryTaskControl>(registry);
    async::InterruptSignal turn_interrupt;
    Call call;
    call.input = json::Value{{"command", command}, {"run_in_background", true}};
    call.input.update(c.extra);
    call.context = tool::ToolContext{}.with_cwd(dir.path()).with_task_control(control).with_interrupt(turn_interrupt);
    call.broker = std::make_shared<CountingBroker>();
    call.tools = bash_tools(500);
    call.registry = registry;
    call.marker = marker;
    // The turn that made the call ends (or is interrupted) while the command runs.
    call.after_answer = [turn_interrupt](const std::string&) { turn_interrupt.raise(); };
    const Followed run = run_call(call);

    ASSERT_TRUE(run.answer.ok()) << run.answer.error().display();
    EXPECT_EQ(call.broker->asked, 1) << "a background call skipped the permission step";
    EXPECT_FALSE(run.marker_at_answer) << "the call waited for the command";
    const json::Value result = run.answer.value();
    ASSERT_TRUE(result["backgroundTaskId"].is_string()) << result.dump();
    const std::string id = result["backgroundTaskId"];
    EXPECT_EQ(result["stdout"], "");
    EXPECT_NE(result["returnCodeInterpretation"].get<std::string>().find("as task " + id), std::string::npos);
    ASSERT_TRUE(run.at_answer);
    EXPECT_EQ(run.at_answer->status, TaskStatus::Running);
    EXPECT_TRUE(run.at_answer->background);
    EXPECT_EQ(run.at_answer->kind, TaskKind::LocalBash);
    EXPECT_FALSE(run.at_answer->notified);

    ASSERT_TRUE(run.ended) << "the command never ended";
    EXPECT_EQ(run.ended->status, c.status);
    EXPECT_EQ(std::filesystem::exists(marker), c.status == TaskStatus::Completed);
    EXPECT_EQ((*run.ended->result)["stdout"], "out-42");

    auto due = render_task_notifications(*registry);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].task_id, id);
    const std::string head = "<task-notification>\n<task-id>" + id + "</task-id>\n<status>" +
                             std::string(task_status_text(c.status)) + "</status>\n<summary>Background command &quot;" +
                             xml_escape(command) + "&quot;" + c.summary_tail + "</summary>\n<result>" +
                             xml_escape(c.result) + "</result>\n<usage><duration_ms>";
    EXPECT_EQ(due[0].text.substr(0, head.size()), head);
    registry->mark_tasks_notified({id});
    EXPECT_TRUE(render_task_notifications(*registry).empty());
  }
}

// Stopping the task ends the command and everything it started, whether the stop marks it
// killed first (the model's stop, a list's) or only raises its signal (Esc at an idle prompt):
// the command's cancellation is no failure, and no notice of its end is due to the model.
TEST(BackgroundShell, StoppingTheTaskEndsTheCommand) {
  struct Case {
    const char* name;
    std::function<void(RegistryTaskControl&, TaskRegistry&, const std::string&)> stop;
  };
  const Case cases[] = {
      {"stopped through the task control",
       [](RegistryTaskControl& control, TaskRegistry&, const std::string& id) {
         EXPECT_TRUE(control.stop_task(id).ok());
       }},
      {"only its signal raised",
       [](RegistryTaskControl&, TaskRegistry& registry, const std::string& id) {
         EXPECT_TRUE(registry.cancel_task_agent(id));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tavik::testing::TempDir dir;
    auto registry = new_task_registry();
    auto control = std::make_shared<RegistryTaskControl>(registry);
    Call call;
    call.marker = dir.path() / "late";
    call.input = {{"command", "echo begun; sleep 2 | cat; touch '" + call.marker.string() + "'"},
                  {"run_in_background", true}};
    call.context = tool::ToolContext{}.with_task_control(control);
    call.broker = std::make_shared<CountingBroker>();
    call.tools = bash_tools(60000);
    call.registry = registry;
    call.after_answer = [&c, control, registry](const std::string& id) {
      std::this_thread::sleep_for(300ms);  // the command has begun
      c.stop(*control, *registry, id);
    };
    const Followed run = run_call(call);
    ASSERT_TRUE(run.answer.ok()) << run.answer.error().display();
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.ended->status, TaskStatus::Killed) << run.ended->error.value_or("");
    EXPECT_TRUE(run.ended->notified);
    EXPECT_TRUE(run.ended->ended_at_ms);
    EXPECT_TRUE(render_task_notifications(*registry).empty());
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(std::filesystem::exists(call.marker)) << "the stopped command ran on";
  }
}

// No task control (a sub-agent's context), or one whose front end never takes a task's end to
// the model (a run of one turn): refused with code 401 before the permission question, and
// nothing is listed or run.
TEST(BackgroundShell, WhereNothingKeepsBackgroundTasksTheCallIsRefusedFirst) {
  auto registry = new_task_registry();
  struct Case {
    const char* name;
    std::shared_ptr<tool::TaskControl> control;
  };
  const Case cases[] = {
      {"no task control", nullptr},
      {"ends not reported", std::make_shared<RegistryTaskControl>(registry, nullptr, false)},
  };
  tavik::testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Call call;
    call.marker = dir.path() / "ran";
    call.input = {{"command", "touch '" + call.marker.string() + "'"}, {"run_in_background", true}};
    if (c.control) call.context = tool::ToolContext{}.with_task_control(c.control);
    call.broker = std::make_shared<CountingBroker>();
    call.tools = bash_tools(60000);
    call.registry = registry;
    const Followed run = run_call(call);
    ASSERT_FALSE(run.answer.ok());
    EXPECT_EQ(run.answer.error().kind(), tool::ToolError::Kind::InvalidInput);
    EXPECT_EQ(run.answer.error().error_code(), 401);
    EXPECT_EQ(run.answer.error().message(),
              "`run_in_background` is not yet supported in the tavik Bash slice; run the command without it");
    EXPECT_EQ(call.broker->asked, 0);
    EXPECT_FALSE(std::filesystem::exists(call.marker));
  }
  EXPECT_TRUE(registry->list_task_snapshots().empty());
}

}  // namespace

namespace {

// A command the user moved out of the model's waiting call, ended by itself; what the model is
// told depends on whether anything takes task reports to it.
std::vector<TaskNotification> notices_after_a_moved_command(bool ends_reported) {
  auto registry = new_task_registry();
  RegistryTaskControl control(registry, nullptr, ends_reported);
  async::InterruptSignal moved;
  auto shell = control.begin_foreground_shell("make", moved);
  EXPECT_TRUE(shell);
  if (!shell) return {};
  EXPECT_TRUE(registry->set_task_background_flag(shell->task_id, true));
  EXPECT_TRUE(moved.is_raised());
  control.end_foreground_shell(shell->task_id, /*waited=*/false, json::Value{{"stdout", "built"}, {"stderr", ""}},
                               std::nullopt);
  return render_task_notifications(*registry);
}

}  // namespace

// The model was told the moved command goes on; it hears of its end as of one it started in the
// background, except where no report would ever reach it.
TEST(BackgroundShell, AMovedCommandsEndIsReportedWhereEndsAreReported) {
  const auto reported = notices_after_a_moved_command(true);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(reported[0].text.find("<summary>Background command &quot;make&quot; completed"), std::string::npos)
      << reported[0].text;
  EXPECT_NE(reported[0].text.find("<result>built</result>"), std::string::npos) << reported[0].text;
  EXPECT_TRUE(notices_after_a_moved_command(false).empty());
}
