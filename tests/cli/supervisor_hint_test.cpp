#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/supervisor_hint.hpp"
#include "platform/base/environment.hpp"

namespace tavik::cli {
namespace {

namespace fs = std::filesystem;

class SupervisorHintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tavik-hint-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A stand-in for systemctl: prints `out`/`err` and exits with `status`.
  std::string fake_systemctl(const std::string& name, int status, const std::string& out, const std::string& err) {
    fs::path p = root_ / name;
    std::ofstream(p) << "#!/bin/sh\nprintf '%s' '" << out << "'\nprintf '%s' '" << err << "' >&2\nexit " << status
                     << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }

  SchedulerStatus query(const std::string& program) {
    async::Runtime rt;
    return rt.block_on(systemd_user_unit_status("tavik-background-supervisor.timer", program));
  }

  fs::path root_;
};

TEST_F(SupervisorHintTest, SchedulerAnswers) {
  SchedulerStatus on = query(fake_systemctl("on", 0, "enabled\n", ""));
  EXPECT_EQ(on.state, SchedulerState::Registered);
  EXPECT_EQ(on.detail, "systemd user unit `tavik-background-supervisor.timer` is enabled");

  SchedulerStatus off = query(fake_systemctl("off", 1, "disabled\n", ""));
  EXPECT_EQ(off.state, SchedulerState::NotRegistered);
  EXPECT_EQ(off.detail, "systemd user unit `tavik-background-supervisor.timer` query exited with status 1: disabled");

  SchedulerStatus nobus = query(fake_systemctl("nobus", 1, "", "Failed to connect to bus: No medium found\n"));
  EXPECT_EQ(nobus.state, SchedulerState::Unknown);

  SchedulerStatus missing = query((root_ / "no-such-systemctl").string());
  EXPECT_EQ(missing.state, SchedulerState::Unknown);
  EXPECT_EQ(missing.detail.rfind("systemd user unit status query unavailable: ", 0), 0u);
  EXPECT_EQ(scheduler_state_name(SchedulerState::NotRegistered), "not registered");
}

TEST_F(SupervisorHintTest, HintOnlyWhenNotRegisteredAndMarkerWritten) {
  fs::path cfg = root_ / "cfg";
  EXPECT_FALSE(supervisor_hint_after_query(cfg, {SchedulerState::Registered, ""}));
  EXPECT_FALSE(supervisor_hint_after_query(cfg, {SchedulerState::Unknown, ""}));
  EXPECT_FALSE(fs::exists(supervisor_hint_marker(cfg)));

  auto hint = supervisor_hint_after_query(cfg, {SchedulerState::NotRegistered, ""});
  ASSERT_TRUE(hint);
  EXPECT_EQ(*hint, kSupervisorHint);
  EXPECT_EQ(hint->size(), 149u);
  std::ifstream in(supervisor_hint_marker(cfg));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "shown\n");

  // When the marker's folder cannot be created the hint is still given (on every start).
  fs::path blocked = root_ / "blocked";
  std::ofstream(blocked) << "a file where the directory should be";
  EXPECT_TRUE(supervisor_hint_after_query(blocked, {SchedulerState::NotRegistered, ""}));
}

TEST_F(SupervisorHintTest, ExistingMarkerSilencesTheHint) {
  tavik::env::set_override("TAVIK_CONFIG_DIR", (root_ / "cfg").c_str());
  fs::create_directories(root_ / "cfg" / "daemon");
  std::ofstream(supervisor_hint_marker(root_ / "cfg")) << "shown\n";
  async::Runtime rt;
  EXPECT_FALSE(rt.block_on(supervisor_service_hint()));
  tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
}

}  // namespace
}  // namespace tavik::cli
