// Registration plans for the per-user schedulers and the unit files they write.
#include <gtest/gtest.h>

#include "update/service_plan.hpp"

namespace tavik::update {
namespace {

TEST(ServicePlanTest, LinuxInstallWritesUnitsUnderTheHomeAndEnablesTheTimer) {
  const auto plan = plan_update_service_install(ServicePlatform::Linux, "/opt/tavik/bin/tavik", "/home/u/.tavik");
  ASSERT_EQ(plan.artifacts.size(), 2u);
  EXPECT_EQ(plan.artifacts[0], "/home/u/.config/systemd/user/tavik-update.service");
  EXPECT_EQ(plan.artifacts[1], "/home/u/.config/systemd/user/tavik-update.timer");
  EXPECT_EQ(plan.registration_file, plan.artifacts[1]);
  ASSERT_EQ(plan.commands.size(), 2u);
  EXPECT_EQ(plan.commands[0].preview, "systemctl --user daemon-reload");
  EXPECT_EQ(plan.commands[1].preview, "systemctl --user enable --now tavik-update.timer");
  EXPECT_EQ(plan.summary,
            "systemd user timer at /home/u/.config/systemd/user/tavik-update.timer runs: /opt/tavik/bin/tavik update "
            "service run-once; package installation remains inactive.");
  EXPECT_EQ(render_systemd_service_unit(plan),
            "[Unit]\nDescription=Tavik auto-update dry-run runner\n\n[Service]\nType=oneshot\n"
            "ExecStart=/opt/tavik/bin/tavik update service run-once\n");
  EXPECT_EQ(render_systemd_timer_unit(plan),
            "[Unit]\nDescription=Run Tavik auto-update dry-run periodically\n\n[Timer]\nOnBootSec=5m\n"
            "OnUnitActiveSec=3600s\nPersistent=true\nUnit=tavik-update.service\n\n[Install]\nWantedBy=timers.target\n");

  const auto sup = plan_supervisor_service_install(ServicePlatform::Linux, "/x/tavik", "/home/u/.tavik");
  EXPECT_NE(render_systemd_timer_unit(sup).find("OnBootSec=1m\nOnUnitActiveSec=300s\n"), std::string::npos);
  EXPECT_NE(render_systemd_service_unit(sup).find("ExecStart=/x/tavik __background-supervisor\n"), std::string::npos);

  const auto off = plan_update_service_uninstall(ServicePlatform::Linux, "/home/u/.tavik");
  EXPECT_EQ(off.artifacts, plan.artifacts);
  ASSERT_EQ(off.commands.size(), 2u);
  EXPECT_EQ(off.commands[0].preview, "systemctl --user disable --now tavik-update.timer");
  EXPECT_EQ(off.commands[1].preview, "systemctl --user daemon-reload");
  EXPECT_TRUE(off.program.empty());
}

TEST(ServicePlanTest, AConfigDirectoryOutsideTheHomeKeepsTheRegistrationFilesInside) {
  const auto linux = plan_update_service_install(ServicePlatform::Linux, "tavik", "/srv/cfg");
  EXPECT_EQ(linux.artifacts[0], "/srv/cfg/systemd-user/tavik-update.service");
  const auto mac = plan_update_service_install(ServicePlatform::Macos, "tavik", "/srv/cfg");
  EXPECT_EQ(mac.artifacts, std::vector<std::filesystem::path>{"/srv/cfg/launchagents/com.tavik.update.plist"});
  EXPECT_EQ(plan_update_service_install(ServicePlatform::Macos, "tavik", "/home/u/.tavik").artifacts[0],
            "/home/u/Library/LaunchAgents/com.tavik.update.plist");
  EXPECT_EQ(home_from_config_dir("/home/u/.Tavik"), std::nullopt);
}

TEST(ServicePlanTest, ExecStartWordsAreQuotedSoTheSchedulerRunsExactlyThisPath) {
  struct Case {
    const char* word;
    const char* want;
  } cases[] = {
      {"/opt/tavik", "/opt/tavik"},
      {"/opt/my tavik/tavik", "\"/opt/my tavik/tavik\""},
      {"/opt/100%/tavik", "/opt/100%%/tavik"},
      {"/opt/$HOME/tavik", "/opt/$$HOME/tavik"},
      {"/opt/${X}y", "/opt/$${X}y"},
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"a;b", "\"a;b\""},
      {"a#b", "\"a#b\""},
      {"it's", "\"it's\""},
      {"tab\there", "\"tab\there\""},
      {"nb\u00a0sp", "\"nb\u00a0sp\""},
  };
  for (const auto& c : cases) EXPECT_EQ(systemd_exec_quote(c.word), c.want) << c.word;
}

TEST(ServicePlanTest, LaunchAgentEscapesArgumentsButNotTheLabel) {
  const auto plan = plan_update_service_install(ServicePlatform::Macos, "/A&B/<t>/tavik", "/Users/u/.tavik");
  const std::string plist = render_launch_agent_plist(plan);
  EXPECT_NE(plist.find("        <string>/A&amp;B/&lt;t&gt;/tavik</string>\n"), std::string::npos) << plist;
  EXPECT_NE(plist.find("    <string>com.tavik.update</string>\n"), std::string::npos);
  EXPECT_NE(plist.find("<integer>3600</integer>\n\n</dict>\n</plist>\n"), std::string::npos) << plist;
  EXPECT_EQ(plan.commands[0].preview, "launchctl load -w /Users/u/Library/LaunchAgents/com.tavik.update.plist");
  const auto sup = plan_supervisor_service_install(ServicePlatform::Macos, "/t", "/Users/u/.tavik");
  EXPECT_NE(render_launch_agent_plist(sup).find("<integer>300</integer>\n    <key>RunAtLoad</key>\n    <true/>\n</dict>"),
            std::string::npos);
}

TEST(ServicePlanTest, WindowsTaskCommandIsOneUnescapedArgument) {
  const auto plan = plan_update_service_install(ServicePlatform::Windows, "C:\\Program Files\\tavik.exe", "C:\\u\\.tavik");
  ASSERT_EQ(plan.commands.size(), 1u);
  EXPECT_EQ(plan.commands[0].args.size(), 8u);
  EXPECT_EQ(plan.commands[0].preview,
            "schtasks.exe /Create /SC HOURLY /TN TavikAutoUpdate /TR \"C:\\Program Files\\tavik.exe\" update service "
            "run-once /F");
  EXPECT_TRUE(plan.artifacts.empty());
  EXPECT_EQ(plan_supervisor_service_uninstall(ServicePlatform::Windows, "C:\\u\\.tavik").commands[0].preview,
            "schtasks.exe /Delete /TN TavikBackgroundSupervisor /F");
  EXPECT_EQ(plan_supervisor_service_install(ServicePlatform::Windows, "t", "c").commands[0].preview,
            "schtasks.exe /Create /SC MINUTE /MO 5 /TN TavikBackgroundSupervisor /TR \"t\" __background-supervisor /F");
}

}  // namespace
}  // namespace tavik::update
