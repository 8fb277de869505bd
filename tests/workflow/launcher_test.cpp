// A launched run and the one waiting for it: when the turn that launched it is stopped, or stops
// waiting for it altogether, the run ends with it. Its script host is gone, its task no longer
// runs and its snapshot says the run was aborted, so nothing goes on where nobody can see or stop it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "coordinator/task_registry.hpp"
#include "platform/async/interrupt.hpp"
#include "platform/async/runtime.hpp"
#include "support/temp_dir.hpp"
#include "tool/tool_context.hpp"
#include "workflow/launcher.hpp"
#include "workflow/run_files.hpp"

namespace tavik::workflow {
namespace {

namespace co = coordinator;
using namespace std::chrono_literals;

// A script host that never answers: it notes its pid, reads what it is sent and leaves when told
// to abort, as the real host does.
std::string silent_host(const testing::TempDir& dir) {
  const std::string pid_file = dir.file("host.pid");
  const std::string host = dir.write("host.sh", "#!/bin/sh\n"
                                                "echo $$ > '" + pid_file + "'\n"
                                                "while IFS= read -r line; do\n"
                                                "  case \"$line\" in *'\"abort\"'*) exit 0 ;; esac\n"
                                                "done\n");
  ::chmod(host.c_str(), 0700);
  return host;
}

bool process_gone(int pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

enum class Leave { TurnStopped, WaitAbandoned };

struct Ended {
  std::optional<Result<WorkflowLaunchResult>> returned;  // none: the launch was abandoned
  int host_pid = 0;
  bool host_gone = false;
};

async::Task<Ended> launch_and_leave(std::shared_ptr<Launcher> launcher, co::SharedTaskRegistry registry,
                                    std::string pid_file, Leave how) {
  WorkflowLaunchSpec spec;
  spec.script = "export const meta = { name: 'waits', description: 'Waits for ever' };\nreturn 1;\n";
  async::InterruptSignal turn;
  tool::ToolContext context = tool::ToolContext{}.with_session_id("s1").with_interrupt(turn);
  auto launch = async::spawn(launcher->launch(std::move(spec), context));

  Ended out;
  // The run is going once its task runs and its host has started.
  for (int i = 0; i < 500; ++i) {
    const auto tasks = registry->list_task_snapshots();
    if (!tasks.empty() && tasks.front().status == co::TaskStatus::Running && std::filesystem::exists(pid_file)) {
      out.host_pid = std::stoi(testing::TempDir::read(pid_file));
      if (out.host_pid > 0) break;
    }
    co_await async::sleep(10ms);
  }
  if (how == Leave::TurnStopped) {
    turn.raise();
    // A run that does not see the stop keeps the test from hanging: it is abandoned after a while,
    // and the launch then returns nothing.
    for (int i = 0; i < 500 && registry->list_task_snapshots().front().status == co::TaskStatus::Running; ++i) {
      co_await async::sleep(10ms);
    }
    if (registry->list_task_snapshots().front().status == co::TaskStatus::Running) launch.abort_handle().abort();
  } else {
    launch.abort_handle().abort();
  }
  auto joined = co_await launch.join();
  if (joined.ok()) out.returned = std::move(joined).value();
  for (int i = 0; out.host_pid > 0 && i < 500 && !(out.host_gone = process_gone(out.host_pid)); ++i) {
    co_await async::sleep(10ms);
  }
  co_return out;
}

TEST(WorkflowLauncher, ARunEndsWithTheTurnThatWaitsForIt) {
  struct Case {
    const char* name;
    Leave how;
    co::TaskStatus task_status;
  } cases[] = {
      // The run sees its stop and ends by itself: the launch still returns, failed.
      {"the turn is stopped", Leave::TurnStopped, co::TaskStatus::Failed},
      // Nobody will read the run's end: it is stopped and its task killed on the spot.
      {"the turn stops waiting", Leave::WaitAbandoned, co::TaskStatus::Killed},
  };
  for (const auto& c : cases) {
    testing::TempDir root("workflow-launcher");
    std::filesystem::create_directories(root.path() / "work");
    Launcher::Options options;
    options.working_dir = root.path() / "work";
    options.config_dir = root.path() / "config";
    options.session_id = "s1";
    options.registry = co::new_task_registry();
    options.host_program = silent_host(root);
    auto launcher = std::make_shared<Launcher>(options);

    async::Runtime rt;
    const Ended ended = rt.block_on(launch_and_leave(launcher, options.registry, root.file("host.pid"), c.how));

    EXPECT_GT(ended.host_pid, 0) << c.name << ": the host never started";
    EXPECT_TRUE(ended.host_gone) << c.name << ": the script host outlived its run";
    if (c.how == Leave::TurnStopped) {
      EXPECT_TRUE(ended.returned && *ended.returned) << c.name;
      if (ended.returned && *ended.returned) {
        EXPECT_EQ((*ended.returned)->status, "failed") << c.name;
        EXPECT_EQ((*ended.returned)->error, std::optional<std::string>("Workflow aborted")) << c.name;
      }
    } else {
      EXPECT_FALSE(ended.returned) << c.name << ": an abandoned launch returns nothing";
    }

    const auto tasks = options.registry->list_task_snapshots();
    if (tasks.size() != 1) {
      ADD_FAILURE() << c.name << ": tasks " << tasks.size();
      continue;
    }
    EXPECT_EQ(tasks.front().status, c.task_status) << c.name;
    const auto* flow = std::get_if<co::WorkflowTaskDetail>(&tasks.front().detail);
    if (!flow) {
      ADD_FAILURE() << c.name << ": not a workflow task";
      continue;
    }
    const std::filesystem::path snapshot =
        session_workflows_dir(options.config_dir / "projects", "s1") / (flow->run_id + ".json");
    auto written = json::parse(testing::TempDir::read(snapshot.string()));
    if (!written) {
      ADD_FAILURE() << c.name << ": no snapshot at " << snapshot;
      continue;
    }
    EXPECT_EQ((*written)["status"], json::Value("failed")) << c.name;
    EXPECT_EQ((*written)["error"], json::Value("Workflow aborted")) << c.name;
  }
}

}  // namespace
}  // namespace tavik::workflow
