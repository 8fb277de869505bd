/*
 * Drives run_tool_call end to end: a scripted tool is registered in a fresh registry, the call is
 * run to completion on its own runtime, and the test then compares the outcome and the inputs the
 * tool recorded. A step the script leaves unset falls through to the Tool base class, so a test
 * states only the step it cares about. Permission brokers come in two ways, as the turn's argument
 * or on the ToolContext, and counting them shows which one was asked. The last test formats errors
 * directly, without making a call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "tool/permission_broker.hpp"
#include "tool/call_road.hpp"
#include "tool/registry.hpp"

namespace tavik::tool {
namespace {

using permissions::PermissionBehavior;
using permissions::PermissionCheck;

// A tool whose steps are scripted per test; it records the input `call` received.
class ScriptedTool final : public Tool {
 public:
  std::string name() const override { return "Probe"; }
  // The failure test calls the tool through this alias, which lets it tell the called name apart
  // from the tool's own name in error texts.
  std::vector<std::string_view> aliases() const override { return {"ProbeTool"}; }
  std::string_view description() const override { return "probe"; }
  std::string_view prompt() const override { return "probe"; }
  json::Value input_schema() const override {
    // `n` is required, so an empty object fails the default input check with code 400, while keys
    // not listed here are let through.
    return {{"type", "object"}, {"properties", {{"n", {{"type", "integer"}}}}}, {"required", {"n"}}};
  }
  bool is_enabled() const override { return enabled; }

  // An engaged `validation` replaces the base check completely, schema included; an empty one
  // hands the input to Tool::validate_input.
  async::Task<ToolResult<ValidationResult>> validate_input(const json::Value& input) const override {
    if (validation) co_return *validation;
    co_return co_await Tool::validate_input(input);
  }
  async::Task<ToolResult<PermissionCheck>> check_permissions(const json::Value& input,
                                                             const ToolContext& context) const override {
    // The scripted check is returned as it stands and ignores the input, so a test may pair any
    // input with any permission result.
    if (check) co_return *check;
    co_return co_await Tool::check_permissions(input, context);
  }
  async::Task<ToolCallOutcome> call(json::Value input, const ToolContext&) const override {
    // Recorded before returning, so an empty list proves that the call step was never reached.
    received->push_back(input);
    co_return json::Value{{"ok", true}};
  }

  bool enabled = true;
  std::optional<ValidationResult> validation;
  std::optional<PermissionCheck> check;
  // Held through a shared_ptr because `call` is const: constness stops at the pointer, so the
  // vector behind it can still grow.
  std::shared_ptr<std::vector<json::Value>> received = std::make_shared<std::vector<json::Value>>();
};

// Counts requests and then passes them to the default handling, so putting it in place does not
// change whether a call runs.
class CountingBroker final : public permissions::PermissionBroker {
 public:
  async::Task<ToolCallOutcome> request(SharedTool tool, json::Value input, const ToolContext& context,
                                       PermissionCheck check) override {
    ++requests;
    co_return co_await default_request_handling(std::move(tool), std::move(input), context, std::move(check));
  }
  int requests = 0;
};

// One registry with one scripted tool. The test keeps its own pointer to the tool, so steps can be
// scripted after registration and the recorded inputs read after the call.
struct Road {
  std::shared_ptr<ScriptedTool> tool = std::make_shared<ScriptedTool>();
  ToolRegistry registry;
  Road() { registry.add(tool); }

  // Blocks until the call has finished, which keeps the borrowed context alive throughout, even
  // the default temporary. A null broker means the turn supplies none; one set on the context can
  // still be used.
  ToolCallOutcome run(std::string_view name, json::Value input, const ToolContext& context = {},
                      std::shared_ptr<permissions::PermissionBroker> broker = nullptr) {
    async::Runtime rt;
    return rt.block_on(run_tool_call(registry, std::string(name), std::move(input), context, std::move(broker)));
  }
};

TEST(CallRoad, DefaultStepsCallWithExactlyTheModelsInput) {
  Road road;
  // `extra` is not in the schema. It must still arrive, which shows that the input is neither
  // stripped nor rebuilt on the way to the tool.
  json::Value input = {{"n", 7}, {"extra", {1, 2}}};
  auto out = road.run("Probe", input);
  ASSERT_TRUE(out.ok()) << out.error().display();
  // Asserted rather than expected, because front() on an empty vector is undefined behaviour.
  ASSERT_EQ(road.tool->received->size(), 1u);
  EXPECT_EQ(road.tool->received->front(), input);
}

// Each call uses the alias `ProbeTool`. Once the tool is found, errors say `Probe`; a disabled
// tool counts as not found, so that error repeats the name as it was called.
TEST(CallRoad, FailuresNameTheToolByItsOwnName) {
  struct Case {
    const char* name;
    std::function<void(ScriptedTool&)> setup;
    json::Value input;
    std::string display;
    // Empty means that the error must carry no code at all, which is different from carrying a
    // zero.
    std::optional<std::int64_t> code;
  };
  const Case cases[] = {
      {"schema", [](ScriptedTool&) {}, json::Value::object(),
       "invalid input for tool `Probe`: Probe failed due to the following issue:\nThe required parameter `n` is "
       "missing",
       400},
      {"rejected without message",
       [](ScriptedTool& t) {
         // Neither message nor code is given, so the error falls back to a fixed text and has no
         // code.
         t.validation = ValidationResult{false, std::nullopt, std::nullopt};
       },
       {{"n", 1}},
       "invalid input for tool `Probe`: tool input failed validation",
       std::nullopt},
      {"rejected with code",
       [](ScriptedTool& t) { t.validation = ValidationResult::invalid(6, "read it first"); },
       {{"n", 1}},
       "invalid input for tool `Probe`: read it first",
       6},
      {"denied without reason",
       [](ScriptedTool& t) {
         // Only the behavior is set; with no message the refusal uses the default text `tool
         // permission denied`.
         PermissionCheck c;
         c.behavior = PermissionBehavior::Deny;
         t.check = c;
       },
       {{"n", 1}},
       "permission denied for tool `Probe`: tool permission denied",
       std::nullopt},
      {"disabled",
       [](ScriptedTool& t) { t.enabled = false; },
       {{"n", 1}},
       "tool `ProbeTool` is not registered",
       std::nullopt},
  };
  for (const auto& c : cases) {
    // A new Road for each case keeps one script and its recorded inputs from leaking into the
    // next.
    Road road;
    c.setup(*road.tool);
    auto out = road.run("ProbeTool", c.input);
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_EQ(out.error().display(), c.display) << c.name;
    EXPECT_EQ(out.error().error_code(), c.code) << c.name;
    // Whatever step refused the call, the tool itself must not have run.
    EXPECT_TRUE(road.tool->received->empty()) << c.name;
  }
}

TEST(CallRoad, UpdatedInputReplacesTheModelsInput) {
  Road road;
  // The check allows the call but carries n = 2 where the model sent n = 1; the tool must receive
  // 2.
  road.tool->check = PermissionCheck::allow(json::Value{{"n", 2}});
  ASSERT_TRUE(road.run("Probe", {{"n", 1}}).ok());
  EXPECT_EQ(road.tool->received->front(), (json::Value{{"n", 2}}));
}

TEST(CallRoad, ContextBrokerWinsOverTurnBrokerAndDenialReplaySkipsBoth) {
  Road road;
  auto turn = std::make_shared<CountingBroker>();
  auto own = std::make_shared<CountingBroker>();
  // No check is scripted, yet the broker is still asked once: it sees calls that go on to run, not
  // only doubtful ones.
  ASSERT_TRUE(road.run("Probe", {{"n", 1}}, ToolContext{}, turn).ok());
  EXPECT_EQ(turn->requests, 1);

  ToolContext with_own = ToolContext{}.with_permission_broker(own);
  ASSERT_TRUE(road.run("Probe", {{"n", 1}}, with_own, turn).ok());
  EXPECT_EQ(own->requests, 1);
  // Still 1 from the first call, so the broker on the context replaced the turn's broker instead
  // of being asked in addition.
  EXPECT_EQ(turn->requests, 1);

  // A replay runs even a denied call, with the input as received.
  PermissionCheck deny;
  deny.behavior = PermissionBehavior::Deny;
  // A decoy value: if the replay applied the check's replacement input, the tool would receive 99
  // instead of the 5 sent below.
  deny.updated_input = json::Value{{"n", 99}};
  road.tool->check = deny;
  ToolContext replay =
      ToolContext{}.with_permission_broker(own).with_tool_call_id("toolu_1").with_denial_replay("replay-1");
  auto out = road.run("Probe", {{"n", 5}}, replay, turn);
  ASSERT_TRUE(out.ok());
  // back() is needed because the same tool has by now recorded three calls, with n = 1, 1 and 5.
  EXPECT_EQ(road.tool->received->back(), (json::Value{{"n", 5}}));
  EXPECT_EQ(own->requests, 1);
}

// A tool that makes a call of its own with the context it was given (as the Agent tool hands its
// context on to a worker).
class NestingTool final : public Tool {
 public:
  std::string name() const override { return "Outer"; }
  std::string_view description() const override { return "outer"; }
  std::string_view prompt() const override { return "outer"; }
  json::Value input_schema() const override { return {{"type", "object"}}; }
  async::Task<ToolCallOutcome> call(json::Value, const ToolContext& context) const override {
    // Noted before the nested call, so the flag is set even when that call is refused. It is
    // mutable because `call` is const.
    saw_replay = context.denial_replay.has_value();
    co_return co_await run_tool_call(*registry, "Probe", json::Value{{"n", 1}}, context, nullptr);
  }
  // Not owned. It must be set before the tool runs, and the registry must outlive the call, since
  // `call` dereferences it unchecked.
  const ToolRegistry* registry = nullptr;
  mutable bool saw_replay = false;
};

TEST(CallRoad, AReplayCoversOnlyTheOneCallItNamesAndNobodyMeansNo) {
  PermissionCheck deny;
  deny.behavior = PermissionBehavior::Deny;
  const PermissionCheck ask = PermissionCheck::ask(json::Value{{"n", 1}}, "Run probe", "Probe wants to run");
  struct Case {
    const char* name;
    ToolContext context;
    PermissionCheck check;
    bool runs;
  };
  // No broker is present in these cases. The first two differ only in the call id: the replay
  // marker has effect only together with one.
  const Case cases[] = {
      {"replay of the named call", ToolContext{}.with_tool_call_id("toolu_1").with_denial_replay("r"), deny, true},
      {"replay marker without a call id", ToolContext{}.with_denial_replay("r"), deny, false},
      {"no broker at all: a question is refused", ToolContext{}, ask, false},
      {"no broker at all: a denial stays one", ToolContext{}.with_tool_call_id("toolu_1"), deny, false},
  };
  for (const auto& c : cases) {
    Road road;
    road.tool->check = c.check;
    auto out = road.run("Probe", {{"n", 1}}, c.context);
    EXPECT_EQ(out.ok(), c.runs) << c.name;
    // The outcome alone is not enough; a refused call must also leave the tool untouched.
    EXPECT_EQ(road.tool->received->size(), c.runs ? 1u : 0u) << c.name;
    if (!c.runs) EXPECT_EQ(out.error().kind(), ToolError::Kind::PermissionDenied) << c.name;
  }

  // The replayed tool's own calls meet the permission step again: the marker does not travel.
  Road road;
  road.tool->check = deny;
  auto outer = std::make_shared<NestingTool>();
  // Points back into the registry that will hold this tool, so it stays valid as long as `road`
  // does.
  outer->registry = &road.registry;
  road.registry.add(outer);
  auto out =
      road.run("Outer", json::Value::object(), ToolContext{}.with_tool_call_id("toolu_9").with_denial_replay("r"));
  EXPECT_FALSE(outer->saw_replay);
  ASSERT_FALSE(out.ok());
  // The refusal names `Probe`, not `Outer`: the nested call's error comes back unchanged as the
  // outer call's outcome.
  EXPECT_EQ(out.error().display(), "permission denied for tool `Probe`: tool permission denied");
  EXPECT_TRUE(road.tool->received->empty());
}

TEST(NonInteractiveBroker, RunsWhatIsAllowedAndRefusesTheRestWithoutAsking) {
  PermissionCheck ask_with_prompt = PermissionCheck::ask(json::Value{{"n", 1}}, "Run probe", "Probe wants to run");
  // Both a question and a message are set here; the expected refusal is built from the question's
  // title, `Run probe`.
  ask_with_prompt.message = "ignored while a question is there";
  PermissionCheck ask_with_message;
  ask_with_message.behavior = PermissionBehavior::Ask;
  ask_with_message.message = "needs a person";
  // Has neither question nor message, which leads to the last fallback text.
  PermissionCheck bare_ask;
  bare_ask.behavior = PermissionBehavior::Ask;
  PermissionCheck deny;
  deny.behavior = PermissionBehavior::Deny;
  PermissionCheck deny_with_message = deny;
  deny_with_message.message = "not here";
  struct Case {
    std::string name;
    PermissionCheck check;
    std::string refusal;  // empty: the tool runs
  };
  std::vector<Case> cases = {
      {"ask with a question", ask_with_prompt, "permission required: Run probe"},
      {"ask with a message", ask_with_message, "needs a person"},
      {"bare ask", bare_ask, "tool permission request is not yet wired"},
      {"deny", deny, "tool permission denied"},
      {"deny with a message", deny_with_message, "not here"},
  };
  for (const auto& c : cases) {
    Road road;
    road.tool->check = c.check;
    auto out = road.run("Probe", {{"n", 1}}, ToolContext{}, std::make_shared<NonInteractivePermissionBroker>());
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_EQ(out.error().kind(), ToolError::Kind::PermissionDenied) << c.name;
    EXPECT_EQ(out.error().display(), "permission denied for tool `Probe`: " + c.refusal) << c.name;
    EXPECT_TRUE(road.tool->received->empty()) << c.name;
  }

  // An allowed call runs with the check's replacement input, not the model's.
  Road road;
  PermissionCheck allow;
  allow.behavior = PermissionBehavior::Allow;
  allow.updated_input = json::Value{{"n", 42}};
  road.tool->check = allow;
  auto out = road.run("Probe", {{"n", 1}}, ToolContext{}, std::make_shared<NonInteractivePermissionBroker>());
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(road.tool->received->size(), 1u);
  EXPECT_EQ(road.tool->received->back(), (json::Value{{"n", 42}}));
}

TEST(ToolErrorDisplay, EveryKind) {
  EXPECT_EQ(ToolError::not_registered("X").display(), "tool `X` is not registered");
  // The code 400 is kept on the error but does not show up in the text.
  EXPECT_EQ(ToolError::invalid_input("X", "bad", 400).display(), "invalid input for tool `X`: bad");
  EXPECT_EQ(ToolError::permission_denied("X", "no").display(), "permission denied for tool `X`: no");
  EXPECT_EQ(ToolError::cancelled("X", "stop").display(), "tool `X` was cancelled: stop");
  EXPECT_EQ(ToolError::execution_failed("X", Error("boom")).display(), "tool `X` execution failed: boom");
}

}  // namespace
}  // namespace tavik::tool
