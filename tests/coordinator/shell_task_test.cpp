// Background shell tasks with the real Bash tool and real child processes: one that finishes
// records its output; one stopped mid-run leaves no process behind and stays killed.
#include "coordinator/shell_task.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.hpp"
#include "tool/tool_context.hpp"
#include "tools-core/bash_tool.hpp"

namespace tavik::coordinator {
namespace {

std::shared_ptr<const tool::ToolRegistry> bash_registry() {
  auto tools = std::make_shared<tool::ToolRegistry>();
  tools->add(std::make_shared<tools_core::BashTool>());
  return tools;
}

ShellTaskLaunch bash(std::string id, std::string command) {
  return {std::move(id), "Bash", command, json::Value{{"command", command}}, true, std::nullopt};
}

// A process that is gone or a zombie nobody has reaped yet.
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(ShellTask, AFinishedCommandRecordsItsOutput) {
  async::Runtime rt;
  auto registry = new_task_registry();
  rt.block_on([](SharedTaskRegistry registry) -> async::Task<void> {
    auto handle = launch_shell_task(bash_registry(), registry, bash("b1", "echo hello; echo oops >&2"));
    EXPECT_TRUE(handle.ok());
    auto pending = registry->get_task_snapshot("b1");
    EXPECT_EQ(pending->status, TaskStatus::Pending);
    EXPECT_EQ(pending->kind, TaskKind::LocalBash);
    EXPECT_EQ(pending->metadata, json::Value::object());
    EXPECT_TRUE(pending->background);
    co_await handle.value().join();
  }(registry));
  auto done = registry->get_task_snapshot("b1");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, TaskStatus::Completed);
  EXPECT_EQ(done->summary, "hello");
  EXPECT_EQ((*done->result)["stderr"], "oops");
  EXPECT_EQ(std::get<LocalBashTaskDetail>(done->detail).command, "echo hello; echo oops >&2");
  EXPECT_EQ(std::get<LocalBashTaskDetail>(done->detail).exit_code, 0);
  EXPECT_TRUE(done->ended_at_ms);
}

TEST(ShellTask, AStoppedCommandLeavesNoProcessAndStaysKilled) {
  testing::TempDir dir("tavik-shell-task");
  const auto pid_file = dir.path() / "pid";
  async::Runtime rt;
  auto registry = new_task_registry();
  pid_t grandchild = 0;
  bool stopped_running = false;
  rt.block_on([](SharedTaskRegistry registry, std::filesystem::path pid_file, pid_t& grandchild,
                 bool& stopped_running) -> async::Task<void> {
    // The command starts a child of its own, so only killing the whole group ends everything.
    // The pid is written aside and renamed, so the file never shows up empty on a slow machine.
    const auto aside = pid_file.string() + ".tmp";
    auto handle = launch_shell_task(
        bash_registry(), registry,
        bash("b2", "sleep 300 & echo $! > " + aside + " && mv " + aside + " " + pid_file.string() + "; wait"));
    EXPECT_TRUE(handle.ok());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < deadline)
      co_await async::sleep(std::chrono::milliseconds(20));
    std::ifstream in(pid_file);
    in >> grandchild;
    EXPECT_GT(grandchild, 0);
    // Stopped from another thread, as the interface stops it: the loop may see the command's
    // cancelled end before the stopping thread is done, and Killed must still be what stays.
    std::thread stopper([&] { stopped_running = registry->kill_task("b2"); });
    co_await handle.value().join();
    stopper.join();
  }(registry, pid_file, grandchild, stopped_running));
  EXPECT_TRUE(stopped_running);
  auto stopped = registry->get_task_snapshot("b2");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, TaskStatus::Killed);
  EXPECT_FALSE(stopped->error);
  EXPECT_TRUE(stopped->ended_at_ms);
  ASSERT_GT(grandchild, 0);
  bool gone = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!gone && std::chrono::steady_clock::now() < deadline) {
    gone = process_gone(grandchild);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "sleep " << grandchild << " survived the stop";
}

// A stop that comes before the runner marked the task running (it cannot be marked killed then)
// still ends the task as killed, never as a failed or finished command.
TEST(ShellTask, AStopBeforeTheCommandRunsEndsItKilled) {
  async::Runtime rt;
  auto registry = new_task_registry();
  rt.block_on([](SharedTaskRegistry registry) -> async::Task<void> {
    auto handle = launch_shell_task(bash_registry(), registry, bash("b4", "echo never"));
    EXPECT_TRUE(handle.ok());
    EXPECT_FALSE(registry->kill_task("b4")) << "still pending: nothing running to kill";
    co_await handle.value().join();
  }(registry));
  auto stopped = registry->get_task_snapshot("b4");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, TaskStatus::Killed);
  EXPECT_FALSE(stopped->error);
  EXPECT_FALSE(stopped->summary);
  EXPECT_TRUE(stopped->notified);
}

TEST(ShellTask, AFailureIsRecordedAndAnUnknownToolRegistersNothing) {
  async::Runtime rt;
  auto registry = new_task_registry();
  auto missing =
      launch_shell_task(bash_registry(), registry, {"x", "Nope", "ls", json::Value{{"command", "ls"}}, false, std::nullopt});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "task spawn failed: unknown tool Nope");
  EXPECT_TRUE(registry->list_task_snapshots().empty());

  rt.block_on([](SharedTaskRegistry registry) -> async::Task<void> {
    // No command in the input: the description names it, and the tool refuses the input.
    auto handle = launch_shell_task(bash_registry(), registry, {"b3", "Bash", "ls -l", json::Value{{"cmd", 1}}, false, std::nullopt});
    EXPECT_TRUE(handle.ok());
    EXPECT_EQ(std::get<LocalBashTaskDetail>(registry->get_task_snapshot("b3")->detail).command, "ls -l");
    // A command that is no text does not name it either.
    auto odd = launch_shell_task(bash_registry(), registry, {"b4", "Bash", "ls -a", json::Value{{"command", 7}}, false, std::nullopt});
    EXPECT_TRUE(odd.ok());
    EXPECT_EQ(std::get<LocalBashTaskDetail>(registry->get_task_snapshot("b4")->detail).command, "ls -a");
    co_await handle.value().join();
    co_await odd.value().join();
  }(registry));
  auto failed = registry->get_task_snapshot("b3");
  EXPECT_EQ(failed->status, TaskStatus::Failed);
  ASSERT_TRUE(failed->error);
  EXPECT_EQ(failed->error->rfind("invalid input for Bash: ", 0), 0u) << *failed->error;
  EXPECT_EQ((*failed->result)["command"], "");
  EXPECT_EQ((*failed->result)["interrupted"], false);
  EXPECT_EQ(failed->summary, "");
}

TEST(ShellTask, ACommandStoppedByItsTimeOutIsFailedNotDone) {
  async::Runtime rt;
  auto registry = new_task_registry();
  rt.block_on([](SharedTaskRegistry registry) -> async::Task<void> {
    const std::string command = "echo begun; sleep 30";
    auto handle = launch_shell_task(bash_registry(), registry,
                                    {"b5", "Bash", command, json::Value{{"command", command}, {"timeout", 200}}, true,
                                     std::nullopt});
    EXPECT_TRUE(handle.ok());
    co_await handle.value().join();
  }(registry));
  auto ended = registry->get_task_snapshot("b5");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, TaskStatus::Failed);
  EXPECT_EQ(ended->error, "Bash timed out: the command was stopped before it finished");
  EXPECT_EQ((*ended->result)["timedOut"], true);
  EXPECT_EQ(ended->summary, "begun");
}

// A command sent to the background runs as long as it needs: the default time-out a call the
// model waits for gets (shortened here so the test need not wait a minute) never ends it, while
// a stop still does. The same tool called in the foreground shows the short default does bite.
TEST(ShellTask, ACommandRunsPastTheDefaultTimeOutUntilItEndsOrIsStopped) {
  constexpr std::uint64_t kShortDefaultMs = 300;
  auto tools = std::make_shared<tool::ToolRegistry>();
  tools->add(std::make_shared<tools_core::BashTool>(kShortDefaultMs));
  std::shared_ptr<const tool::ToolRegistry> short_default = tools;
  async::Runtime rt;
  auto registry = new_task_registry();
  bool running_past_default = false;
  bool stopped_running = false;
  rt.block_on([](std::shared_ptr<const tool::ToolRegistry> tools, SharedTaskRegistry registry,
                 bool& running_past_default, bool& stopped_running) -> async::Task<void> {
    auto foreground = co_await tools->find_tool_by_name("Bash")->call(
        json::Value{{"command", "sleep 1.2; echo finished"}}, tool::ToolContext{});
    EXPECT_TRUE(foreground.ok());
    if (foreground.ok()) EXPECT_EQ(foreground.value()["timedOut"], true) << "the shortened default did not apply";

    auto finishes = launch_shell_task(tools, registry, bash("b6", "sleep 1.2; echo finished"));
    auto stopped = launch_shell_task(tools, registry, bash("b7", "sleep 300"));
    EXPECT_TRUE(finishes.ok() && stopped.ok());
    co_await finishes.value().join();
    auto b7 = registry->get_task_snapshot("b7");
    running_past_default = b7 && b7->status == TaskStatus::Running;
    std::thread stopper([&] { stopped_running = registry->kill_task("b7"); });
    co_await stopped.value().join();
    stopper.join();
  }(short_default, registry, running_past_default, stopped_running));

  auto done = registry->get_task_snapshot("b6");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, TaskStatus::Completed) << done->error.value_or("");
  EXPECT_EQ(done->summary, "finished");
  EXPECT_EQ((*done->result)["timedOut"], false);
  EXPECT_TRUE(running_past_default) << "a command outlived by the default was not still running";
  EXPECT_TRUE(stopped_running);
  auto killed = registry->get_task_snapshot("b7");
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->status, TaskStatus::Killed);
  EXPECT_FALSE(killed->error);
}

}  // namespace
}  // namespace tavik::coordinator
