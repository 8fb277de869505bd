#include "hooks/front_end_entry.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/loop_thread.hpp"
#include "temp_dir.hpp"
#include "platform/base/environment.hpp"

namespace tavik::hooks {
namespace {

using tavik::testing::LoopThread;

TEST(FrontEndHookEntry, BlockingDispatchFromAThreadOutsideTheRuntime) {
  testing::TempDir config, project;
  tavik::env::set_override("TAVIK_CONFIG_DIR", config.path().c_str());
  LoopThread loop;
  HookContext context{project.path(), project.path() / "t.jsonl", "sid", {}};

  // Nothing configured: no texts.
  auto none = run_session_lifecycle_hooks_blocking(*loop.handle, HookEventPayload::session_end("other"), context);
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->empty());

  // Added context and a system message, in effect order; a prompt hook fails as unsupported while
  // the command hook beside it still runs.
  config.write("settings.json", R"({"hooks":{
    "SessionStart":[{"hooks":[{"type":"command","command":"printf '{\"systemMessage\":\"hello\",\"hookSpecificOutput\":{\"hookEventName\":\"SessionStart\",\"additionalContext\":\"ctx\"}}'"}]}],
    "UserPromptSubmit":[{"hooks":[{"type":"prompt","prompt":"judge"},{"type":"command","command":"true"}]}]}})");
  auto texts =
      run_session_lifecycle_hooks_blocking(*loop.handle, HookEventPayload::session_start("startup", "m"), context);
  ASSERT_TRUE(texts.ok()) << texts.error().message();
  EXPECT_EQ(texts->size(), 2u);
  auto submitted = run_hooks_blocking(*loop.handle, HookEventPayload::user_prompt_submit("hi"), context);
  ASSERT_TRUE(submitted.ok());
  EXPECT_EQ(submitted->hook_count, 2u);
  EXPECT_EQ(submitted->failures.size(), 1u);

  // A hook whose output answers another event has no effect, and the log says why, for the
  // front end's own events as for the hooks around tool calls.
  config.write("settings.json", R"({"hooks":{
    "UserPromptSubmit":[{"hooks":[{"type":"command","command":"printf '{\"hookSpecificOutput\":{\"hookEventName\":\"PostToolUse\"}}'"}]}]}})");
  {
    tavik::testing::LogCapture capture("tavik_engine::hooks=warn");
    ASSERT_TRUE(capture.installed());
    auto unusable = run_hooks_blocking(*loop.handle, HookEventPayload::user_prompt_submit("hi"), context);
    ASSERT_TRUE(unusable.ok());
    ASSERT_EQ(unusable->output_errors.size(), 1u);
    EXPECT_TRUE(unusable->effects.empty());
    const std::string logged = capture.finish();
    EXPECT_NE(logged.find("hook output unusable"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Hook returned incorrect event name: expected 'UserPromptSubmit' but got 'PostToolUse'"),
              std::string::npos)
        << logged;
  }

  // Settings that cannot be read: that file's hooks are off, the dispatch goes on, and the log
  // names the file and the reason.
  config.write("settings.json", "{");
  {
    tavik::testing::LogCapture capture("tavik_engine::hooks=warn");
    ASSERT_TRUE(capture.installed());
    auto broken = run_hooks_blocking(*loop.handle, HookEventPayload::user_prompt_submit("hi"), context);
    ASSERT_TRUE(broken.ok()) << broken.error().message();
    EXPECT_EQ(broken->hook_count, 0u);
    const std::string logged = capture.finish();
    EXPECT_NE(logged.find("hook settings file not loaded; its hooks are off"), std::string::npos) << logged;
    EXPECT_NE(logged.find("failed to load hook settings: settings file is not valid JSON: "), std::string::npos)
        << logged;
  }
  tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
}

}  // namespace
}  // namespace tavik::hooks
