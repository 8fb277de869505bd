#include "local-session/session_hooks.hpp"

#include <gtest/gtest.h>

#include "engine-core/query/hooks.hpp"
#include "support/loop_thread.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavik::local_session {
namespace {

TEST(LocalSessionHooks, TheInterfacesOwnEventsRunTheSettingsHooksFromItsBlockingThread) {
  testing::TempDir config, project, sessions;
  testing::ScopedEnv config_dir("TAVIK_CONFIG_DIR", config.path().string());
  testing::LoopThread loop;
  LocalEngineSession session;
  session.cwd = project.path().string();
  session.session_id = "sid";

  // No hook runner: nothing runs and nothing fails.
  auto none = run_session_end_hooks_blocking(session, *loop.handle, "exit");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  session.hooks = engine::settings_hook_runner(sessions.path());
  config.write("settings.json", R"({"hooks":{
    "SessionEnd":[{"hooks":[{"type":"command","command":"printf '{\"systemMessage\":\"bye\"}'"}]}],
    "Stop":[{"hooks":[{"type":"command","command":"echo keep going >&2; exit 2"}]}]}})");
  auto said = run_session_end_hooks_blocking(session, *loop.handle, "exit");
  ASSERT_TRUE(said.ok()) << said.error().message();
  EXPECT_EQ(*said, std::vector<std::string>{"bye"});
  auto kept = run_stop_hooks_blocking(session, *loop.handle, "active_prompt_cancel");
  ASSERT_TRUE(kept.ok()) << kept.error().message();
  ASSERT_TRUE(kept->has_value());
  EXPECT_NE((*kept)->find("keep going"), std::string::npos) << **kept;

  // Settings that cannot be read: that file's hooks are off and shutdown goes on without them.
  config.write("settings.json", "{");
  auto broken = run_session_end_hooks_blocking(session, *loop.handle, "exit");
  ASSERT_TRUE(broken.ok()) << broken.error().message();
  EXPECT_TRUE(broken->empty());
}

}  // namespace
}  // namespace tavik::local_session
