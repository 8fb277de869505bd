#include "hooks/engine_effects.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "temp_dir.hpp"
#include "platform/base/environment.hpp"

namespace tavik::hooks {
namespace {

TEST(EngineHookEffects, PreAndPostToolUse) {
  const json::Value in{{"a", 1}};
  EXPECT_EQ(std::get<json::Value>(apply_pre_tool_use_effects(in, {})), in);
  auto blocked =
      apply_pre_tool_use_effects(in, {effect::UpdateToolInput{json::Value{{"a", 2}}}, effect::BlockToolCall{"r", {}},
                                      effect::UpdateToolInput{json::Value{{"a", 3}}}});
  EXPECT_EQ(std::get<PreToolUseBlock>(blocked).reason, "r");
  auto changed =
      apply_pre_tool_use_effects(in, {effect::AllowToolCall{}, effect::UpdateToolInput{json::Value{{"a", 2}}},
                                      effect::AskPermission{std::nullopt, json::Value{{"a", 3}}}});
  EXPECT_EQ(std::get<json::Value>(changed), json::Value({{"a", 3}}));

  EXPECT_EQ(apply_post_tool_use_effects("out", {effect::UpdateToolOutput{"A"}, effect::UpdateToolOutput{"B"}}), "B");
  EXPECT_FALSE(post_tool_use_feedback({effect::UpdateToolOutput{"A"}}));
  auto feedback = post_tool_use_feedback({effect::BlockToolCall{"[lint]: 3 errors", {}}, effect::InjectContext{"ctx"}});
  ASSERT_TRUE(feedback);
  EXPECT_EQ(*feedback,
            "PostToolUse hook blocking feedback: [lint]: 3 errors\n\n<system-reminder>\nPostToolUse hook additional "
            "context: ctx\n</system-reminder>");
}

TEST(EngineHookEffects, PermissionRequest) {
  using Decision = PermissionRequestHookOutcome::Decision;
  const json::Value in{{"a", 1}};
  auto none =
      apply_permission_request_effects(in, {effect::AskPermission{}, effect::UpdateToolInput{json::Value{{"x", 1}}}});
  EXPECT_EQ(none.decision, Decision::None);
  EXPECT_EQ(none.input, json::Value({{"x", 1}}));
  PermissionRequestResult deny;
  deny.behavior = PermissionRequestResult::Behavior::Deny;
  auto denied =
      apply_permission_request_effects(in, {effect::AllowToolCall{}, effect::PermissionRequestDecision{deny}});
  EXPECT_EQ(denied.decision, Decision::Deny);
  EXPECT_EQ(denied.deny_message, "Permission denied by hook");
  PermissionRequestResult allow;
  allow.updated_input = json::Value{{"b", 2}};
  auto allowed = apply_permission_request_effects(in, {effect::PermissionRequestDecision{allow}});
  EXPECT_EQ(allowed.decision, Decision::Allow);
  EXPECT_EQ(allowed.input, json::Value({{"b", 2}}));
  EXPECT_EQ(
      apply_permission_request_effects(in, {effect::AllowToolCall{}, effect::BlockToolCall{"r", {}}}).deny_message,
      "r");
  // A hook that denies with a message and nothing else, from its result to the fold: the block
  // comes first and ends the fold, so the message the hook wrote is what the model is told.
  HookResult hook_deny;
  hook_deny.permission_behavior = HookPermissionDecision::Deny;
  hook_deny.permission_request_result =
      PermissionRequestResult{PermissionRequestResult::Behavior::Deny, {}, {}, "not on main", {}};
  auto folded = apply_permission_request_effects(
      in, derive_hook_effects(HookEvent::PermissionRequest, aggregate_hook_results({hook_deny})));
  EXPECT_EQ(folded.decision, Decision::Deny);
  EXPECT_EQ(folded.deny_message, "not on main");
}

TEST(EngineHookEffects, LifecycleAndStop) {
  auto texts = session_lifecycle_texts({effect::InjectContext{"a"}, effect::UpdateWatchPaths{{"/x"}},
                                        effect::SystemMessage{"m"}, effect::SetSessionTitle{"t"}});
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "m"}));
  // What is written for the model leaves out the message for the user.
  EXPECT_EQ(session_lifecycle_context_texts({effect::InjectContext{"a"}, effect::SystemMessage{"m"},
                                             effect::SeedInitialUserMessage{"s"}}),
            (std::vector<std::string>{"a", "s"}));
  EXPECT_EQ(stop_block_reason({effect::SystemMessage{"m"}, effect::BlockStop{"a"}, effect::BlockStop{"b"}}), "a");
  EXPECT_FALSE(stop_block_reason({}));
}

// The ignored watch paths are logged as the list they are, each path quoted.
TEST(EngineHookEffects, IgnoredWatchPathsAreLoggedAsAList) {
  tavik::testing::LogCapture capture("tavik_engine::hooks=debug");
  ASSERT_TRUE(capture.installed());
  (void)session_lifecycle_texts({effect::UpdateWatchPaths{{"/a", "b c"}}});
  const std::string log = capture.finish();
  EXPECT_NE(log.find("DEBUG unsupported session lifecycle UpdateWatchPaths effect ignored: product file watcher "
                     "path updates are not exposed here yet paths=\"[\\\"/a\\\", \\\"b c\\\"]\"\n"),
            std::string::npos)
      << log;
}

// A PostToolUse block or added context reaches the model as feedback; the log must not call it ignored.
TEST(EngineHookEffects, PostToolUseFeedbackIsNotLoggedAsIgnored) {
  tavik::testing::LogCapture capture("tavik_engine::hooks=debug");
  ASSERT_TRUE(capture.installed());
  (void)apply_post_tool_use_effects(
      "out", {effect::BlockToolCall{"lint", {}}, effect::InjectContext{"ctx"}, effect::BlockStop{"s"}});
  const std::string log = capture.finish();
  EXPECT_NE(log.find("DEBUG PostToolUse hook feedback passed to the model beside the tool output effect="),
            std::string::npos)
      << log;
  // Only the stop effect, which nothing here uses, is ignored.
  const auto ignored = log.find("unsupported PostToolUse hook effect ignored");
  ASSERT_NE(ignored, std::string::npos) << log;
  EXPECT_NE(log.find("BlockStop", ignored), std::string::npos) << log;
  EXPECT_EQ(log.find("ignored", ignored + 44), std::string::npos) << log;
  EXPECT_EQ(log.rfind("ignored", ignored), std::string::npos) << log;
}

// The whole engine road: settings read from the configuration directory, a real command run.
TEST(EngineHookEffects, RunEventHooksReadsSettingsAfreshEachTime) {
  testing::TempDir config, project;
  tavik::env::set_override("TAVIK_CONFIG_DIR", config.path().c_str());
  HookContext context{project.path(), project.path() / "t.jsonl", "sid", {}};
  async::Runtime rt;
  auto first = rt.block_on(run_event_hooks(HookEventPayload::post_tool_use("Bash", {}, "out", "t"), context));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->hook_count, 0u);

  config.write("settings.json", R"({"hooks":{"PostToolUse":[{"matcher":"Bash","hooks":[{"type":"command",
      "command":"printf '{\"hookSpecificOutput\":{\"hookEventName\":\"PostToolUse\",\"updatedMCPToolOutput\":\"new\"}}'"}]}]}})");
  auto second = rt.block_on(run_event_hooks(HookEventPayload::post_tool_use("Bash", {}, "out", "t"), context));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->hook_count, 1u);
  EXPECT_EQ(apply_post_tool_use_effects("out", second->effects), "new");

  config.write("settings.json", "{");
  // The broken file's hooks cannot be known, so none of them runs; the run itself goes on.
  auto broken = rt.block_on(run_event_hooks(HookEventPayload::post_tool_use("Bash", {}, "out", "t"), context));
  ASSERT_TRUE(broken.ok()) << broken.error().message();
  EXPECT_EQ(broken->hook_count, 0u);
  tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
}

}  // namespace
}  // namespace tavik::hooks
