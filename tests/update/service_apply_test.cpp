// Carrying out registration plans with stand-in scheduler programs.
#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"
#include "update/service_apply.hpp"

namespace tavik::update {
namespace {

namespace fs = std::filesystem;

// Runs real plans against a temporary home and a scripted scheduler. GoogleTest builds a new
// fixture for each test, so units and the call log do not carry over between tests.
class ServiceApplyTest : public ::testing::Test {
 protected:
  // A systemctl stand-in that appends its arguments to calls.log and fails (printing to both
  // streams) when its arguments contain `fail_on`.
  std::string fake_systemctl(const std::string& fail_on) {
    const std::string log = dir_.file("calls.log");
    // The call is logged before the pattern is checked, so a failing call shows up in the log too.
    // fail_on is matched as a literal substring: a word found in no command lets everything
    // succeed, while an empty one would fail every call. The log path sits in single quotes and
    // must not contain one.
    const std::string script = "#!/bin/sh\necho \"$*\" >> '" + log + "'\ncase \"$*\" in *'" + fail_on +
                               "'*) echo ' out '; echo ' bad unit ' >&2; exit 3;; esac\nexit 0\n";
    const std::string path = dir_.write("bin/systemctl", script);
    // The script is started as a program, so it needs the execute bit.
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  // Gives an empty string when no call was made: the log does not exist then, and a stream that
  // failed to open yields no characters.
  std::string calls() {
    std::ifstream in(dir_.file("calls.log"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  ServiceRegistrationPlan plan_with(const std::string& program) {
    auto plan = plan_update_service_install(ServicePlatform::Linux, "/opt/t/tavik", dir_.path() / "home" / ".tavik");
    // Points every command at the given program, so the machine's own systemctl is not run. The
    // units land below the temporary home for the same reason.
    for (auto& c : plan.commands) c.program = program;
    return plan;
  }
  // Blocks until the task has finished, so the checks that follow see the files and the log in
  // their final state.
  Status run(async::Task<Status> task) { return rt_.block_on(std::move(task)); }

  testing::TempDir dir_{"tavik-service-apply"};
  // Declared after dir_ and so destroyed before it, which ends the runtime while the directory
  // object still exists.
  async::Runtime rt_;
};

TEST_F(ServiceApplyTest, InstallWritesBothUnitsAndRunsTheCommandsInOrder) {
  auto plan = plan_with(fake_systemctl("never"));
  ASSERT_TRUE(run(apply_install_plan(plan)));
  // The reload comes first so that systemd knows the new units by the time the timer is enabled.
  EXPECT_EQ(calls(), "--user daemon-reload\n--user enable --now tavik-update.timer\n");
  const auto paths = systemd_paths_from_artifacts(plan);
  // The units go next to .tavik, below the .config of the directory that holds it.
  EXPECT_EQ(paths.service, dir_.path() / "home/.config/systemd/user/tavik-update.service");
  EXPECT_TRUE(fs::exists(paths.service));
  EXPECT_TRUE(fs::exists(paths.timer));
}

TEST_F(ServiceApplyTest, AFailedReloadRemovesTheUnitsAndStopsBeforeEnabling) {
  auto plan = plan_with(fake_systemctl("daemon-reload"));
  Status st = run(apply_install_plan(plan));
  ASSERT_FALSE(st);
  // The script prints " out " and " bad unit ", so the message shows both streams trimmed. The
  // program appears by file name only, although the plan holds its full path.
  EXPECT_EQ(st.error().message(),
            "service command failed (status 3): systemctl --user daemon-reload stdout=out stderr=bad unit");
  // One logged call shows that the timer was not enabled after the failed reload.
  EXPECT_EQ(calls(), "--user daemon-reload\n");
  for (const auto& a : plan.artifacts) EXPECT_FALSE(fs::exists(a)) << a;
}

TEST_F(ServiceApplyTest, AMissingSchedulerProgramIsAnErrorAndLeavesNoUnits) {
  // No script is written at this path, so starting the program fails, in contrast to a program
  // that runs and returns a failing status.
  auto plan = plan_with(dir_.file("no-such-systemctl"));
  Status st = run(apply_install_plan(plan));
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("no-such-systemctl"), std::string::npos) << st.error().message();
  for (const auto& a : plan.artifacts) EXPECT_FALSE(fs::exists(a));
}

TEST_F(ServiceApplyTest, UninstallRemovesFilesEvenWhenDisablingFails) {
  // The install below uses the same script and still succeeds, because neither daemon-reload nor
  // enable contains the word disable.
  const std::string systemctl = fake_systemctl("disable");
  auto install = plan_with(systemctl);
  ASSERT_TRUE(run(apply_install_plan(install)));
  auto plan = plan_update_service_uninstall(ServicePlatform::Linux, dir_.path() / "home" / ".tavik");
  for (auto& c : plan.commands) c.program = systemctl;
  Status st = run(apply_uninstall_plan(plan));
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("systemctl --user disable --now tavik-update.timer"), std::string::npos);
  // The error is reported, yet the units are gone: a failing scheduler does not keep the files in
  // place.
  for (const auto& a : plan.artifacts) EXPECT_FALSE(fs::exists(a));
  // Files already gone are no error of their own.
  auto again = plan;
  // Rewrites the script at the same path, so disabling now succeeds and only the files already
  // removed could cause an error.
  for (auto& c : again.commands) c.program = fake_systemctl("never");
  EXPECT_TRUE(run(apply_uninstall_plan(again)));
}

TEST_F(ServiceApplyTest, ASchedulerDirectoryThatCannotBeCreatedRunsNoCommand) {
  // A plain file takes the place of .config, so the systemd/user directories cannot be created
  // beneath it.
  dir_.write("home/.config", "a file where a directory belongs");
  auto plan = plan_with(fake_systemctl("never"));
  ASSERT_FALSE(run(apply_install_plan(plan)));
  EXPECT_EQ(calls(), "");
}

TEST_F(ServiceApplyTest, ScheduledTaskQueryWithoutSchtasksIsUnknown) {
  // Asks for the Windows query on a host without schtasks. A query that cannot run must give
  // Unknown, since it proves neither that the task is registered nor that it is absent.
  auto status = rt_.block_on(scheduled_task_status(update_runner_names(), ServicePlatform::Windows));
  EXPECT_EQ(status.state, RegistrationState::Unknown);
  EXPECT_TRUE(status.detail.starts_with("Scheduled Task status query unavailable: ")) << status.detail;
}

}  // namespace
}  // namespace tavik::update
