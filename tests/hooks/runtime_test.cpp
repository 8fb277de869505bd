/*
 * Checks the hook runtime from its pure steps up to real child processes. Single results are
 * folded by aggregate_hook_results and turned into effects by derive_hook_effects, select_hooks
 * picks and orders hooks by event, matcher and source, and run_hooks_for_event takes a whole
 * configuration and input to a summary of results, failures, times and effects. The aggregation,
 * selection and text tests build their values by hand, while the fixture and the command executor
 * tests run shell commands in a temporary directory and drive the coroutines with a Runtime of
 * their own. Order is part of most contracts here, so many checks index into a list instead of
 * searching it.
 */
#include "hooks/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

#include "hooks/executors/command.hpp"
#include "temp_dir.hpp"

namespace tavik::hooks {
namespace {

using D = HookPermissionDecision;

// Makes the result of a hook that gave a permission decision and nothing else. The outcome keeps
// its default and no blocking error is set, so a test that needs one adds it afterwards.
HookResult decision(D d, std::optional<std::string> reason = std::nullopt,
                    std::optional<json::Value> input = std::nullopt) {
  HookResult r;
  r.permission_behavior = d;
  r.decision_reason = std::move(reason);
  r.updated_input = std::move(input);
  return r;
}

// Makes what a hook's exit code 2 leaves behind: a blocking outcome with its text, but no
// permission_behavior. That gap is what lets another hook's decision take precedence in the cases
// below.
HookResult blocking(std::string text) {
  HookResult r;
  r.outcome = HookOutcome::Blocking;
  r.blocking_error = HookBlockingError{std::move(text), "cmd"};
  return r;
}

TEST(HookAggregation, PermissionPrecedenceAndEffects) {
  const json::Value I{{"x", 1}};
  // Runs both steps, so the cases check the final effects. The event enters only at the second
  // step: the same aggregate may block a tool call, block a stop or do nothing, depending on it.
  auto effects = [](HookEvent e, std::vector<HookResult> results) {
    return derive_hook_effects(e, aggregate_hook_results(results));
  };
  // allow with input, then deny: the deny wins and drops the input.
  auto e1 = effects(HookEvent::PreToolUse, {decision(D::Allow, {}, I), decision(D::Deny, "R")});
  // The size is asserted before indexing, as e1[0] on an empty vector would be undefined. One
  // effect also shows that the allow's input did not survive as an effect of its own.
  ASSERT_EQ(e1.size(), 1u);
  EXPECT_EQ(std::get<effect::BlockToolCall>(e1[0]).reason, "R");
  // Two denies: the last one's reason.
  auto e2 = effects(HookEvent::PreToolUse, {decision(D::Deny, "R1"), decision(D::Deny, "R2")});
  // std::get throws when the variant holds another kind of effect, so these lines check the kind
  // as well as the reason.
  EXPECT_EQ(std::get<effect::BlockToolCall>(e2[0]).reason, "R2");
  // ask beats a later allow.
  auto e3 = effects(HookEvent::PreToolUse, {decision(D::Ask), decision(D::Allow)});
  ASSERT_EQ(e3.size(), 1u);
  // An ask without a reason stays without one, unlike a deny, which gets a substitute text further
  // down.
  EXPECT_FALSE(std::get<effect::AskPermission>(e3[0]).reason);
  // passthrough then allow: allow with its input; allow then passthrough: allow stays.
  auto e4 = effects(HookEvent::PreToolUse, {decision(D::Passthrough), decision(D::Allow, {}, I)});
  // The changed input travels inside the allow effect itself, so whoever handles the allow finds
  // it there.
  EXPECT_EQ(std::get<effect::AllowToolCall>(e4[0]).updated_input, I);
  auto e5 = effects(HookEvent::PreToolUse, {decision(D::Allow), decision(D::Passthrough)});
  EXPECT_TRUE(std::holds_alternative<effect::AllowToolCall>(e5[0]));
  // Defers: the first stays, and nothing is derived.
  auto a6 = aggregate_hook_results({decision(D::Defer, "R1"), decision(D::Defer, "R2")});
  // Denies and defers differ here: of R1 and R2 a deny reports R2, the last, while a defer keeps
  // R1, the first. The aggregate is read directly because a defer leaves no effect to inspect.
  EXPECT_EQ(a6.decision_reason, "R1");
  EXPECT_TRUE(derive_hook_effects(HookEvent::PreToolUse, a6).empty());
  // A deny without reason takes the first blocking error's text, else a fixed text.
  auto deny_blocked = decision(D::Deny);
  deny_blocked.blocking_error = HookBlockingError{"first", "c"};
  auto e7 = effects(HookEvent::PreToolUse, {deny_blocked});
  EXPECT_EQ(std::get<effect::BlockToolCall>(e7[0]).reason, "first");
  EXPECT_EQ(std::get<effect::BlockToolCall>(effects(HookEvent::PreToolUse, {decision(D::Deny)})[0]).reason,
            "Blocked by hook");
  // A PermissionRequest hook's deny keeps its message as the reason; without one, the permission
  // flow's text for a hook's deny (a generic block would name no permission at all).
  HookResult request_deny;
  // Set by hand so that decision_reason stays empty: the message "m" in the request result is then
  // the only possible source of the reason.
  request_deny.permission_behavior = D::Deny;
  request_deny.permission_request_result =
      PermissionRequestResult{PermissionRequestResult::Behavior::Deny, {}, {}, "m", {}};
  EXPECT_EQ(std::get<effect::BlockToolCall>(effects(HookEvent::PermissionRequest, {request_deny})[0]).reason, "m");
  // Clears only the message and keeps the request result. Its mere presence selects the permission
  // text; the next check has no request result at all and gets the generic one.
  request_deny.permission_request_result->message.reset();
  EXPECT_EQ(std::get<effect::BlockToolCall>(effects(HookEvent::PermissionRequest, {request_deny})[0]).reason,
            "Permission denied by hook");
  EXPECT_EQ(std::get<effect::BlockToolCall>(effects(HookEvent::PermissionRequest, {decision(D::Deny)})[0]).reason,
            "Blocked by hook");
  // Exit code 2 blocks a tool call unless another hook decided; on Stop it blocks the stop; on
  // SessionStart it does nothing.
  EXPECT_TRUE(std::holds_alternative<effect::BlockToolCall>(effects(HookEvent::PreToolUse, {blocking("b")})[0]));
  // A passthrough counts as a decision here. It produces no effect of its own, but it still
  // switches off the block from exit code 2, so the list is empty.
  EXPECT_TRUE(effects(HookEvent::PreToolUse, {blocking("b"), decision(D::Passthrough)}).empty());
  EXPECT_EQ(std::get<effect::BlockStop>(effects(HookEvent::Stop, {blocking("b")})[0]).reason, "b");
  EXPECT_TRUE(effects(HookEvent::SessionStart, {blocking("b")}).empty());
  // PostToolUse comes after the tool has run, yet exit code 2 maps to the same effect type as
  // before the call.
  EXPECT_TRUE(std::holds_alternative<effect::BlockToolCall>(effects(HookEvent::PostToolUse, {blocking("b")})[0]));
  // A "block" verdict (a deny with its blocking error) blocks a submitted prompt and a stop as exit
  // code 2 does; an "approve" beside exit code 2 still leaves the stop alone.
  auto verdict = decision(D::Deny, "no");
  // Unlike blocking(), the outcome is left at its default, so the effects below must follow from
  // the deny and its error text.
  verdict.blocking_error = HookBlockingError{"no", "cmd"};
  auto prompt = effects(HookEvent::UserPromptSubmit, {verdict});
  // The deny and its blocking error describe one verdict and must not turn into two effects.
  ASSERT_EQ(prompt.size(), 1u);
  EXPECT_EQ(std::get<effect::BlockToolCall>(prompt[0]).reason, "no");
  auto stop = effects(HookEvent::Stop, {verdict});
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(std::get<effect::BlockStop>(stop[0]).reason, "no");
  EXPECT_TRUE(effects(HookEvent::Stop, {blocking("b"), decision(D::Allow)}).empty());
  EXPECT_TRUE(effects(HookEvent::SessionStart, {verdict}).empty());
}

TEST(HookAggregation, CollectedFields) {
  HookResult c1, c2, c3;
  // An empty context is kept by the aggregate but skipped when effects are derived: three contexts
  // go in, and only "a" and "b" come out as InjectContext.
  c1.additional_context = "";
  c2.additional_context = "a";
  // This list overlaps with the one of c3. From {b, a} and {a, c} the effect gets {a, b, c}:
  // sorted, with the shared "a" once.
  c2.watch_paths = std::vector<std::string>{"b", "a"};
  c2.prevent_continuation = true;
  // Both c2 and c3 stop the continuation; the first reason, S1, is the one reported, and there is
  // a single effect for the two.
  c2.stop_reason = "S1";
  c3.additional_context = "b";
  c3.watch_paths = std::vector<std::string>{"a", "c"};
  c3.prevent_continuation = true;
  c3.stop_reason = "S2";
  // No hook here decides on permission, so the input has no allow effect to ride in and appears as
  // an UpdateToolInput instead.
  c3.updated_input = json::Value{{"k", 1}};
  auto aggregate = aggregate_hook_results({c1, c2, c3});
  EXPECT_EQ(aggregate.additional_contexts.size(), 3u);
  auto effects = derive_hook_effects(HookEvent::PostToolUse, aggregate);
  // Five is one stop, two contexts, one merged path list and one input. The order of these kinds
  // is fixed, which is why the checks below go by index.
  ASSERT_EQ(effects.size(), 5u);
  EXPECT_EQ(std::get<effect::PreventContinuation>(effects[0]).reason, "S1");
  EXPECT_EQ(std::get<effect::InjectContext>(effects[1]).text, "a");
  EXPECT_EQ(std::get<effect::InjectContext>(effects[2]).text, "b");
  EXPECT_EQ(std::get<effect::UpdateWatchPaths>(effects[3]).paths, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(std::holds_alternative<effect::UpdateToolInput>(effects[4]));

  HookResult goal;
  goal.goal_completed = false;
  // An unfinished goal alone is not enough: a prompt of nothing but spaces counts as none and
  // continues nothing.
  goal.continuation_prompt = "   ";
  EXPECT_TRUE(derive_hook_effects(HookEvent::SessionEnd, aggregate_hook_results({goal})).empty());
  // The leading space must survive. Blankness is only tested for, and the prompt is passed on
  // untrimmed.
  goal.continuation_prompt = " go on";
  auto cont = derive_hook_effects(HookEvent::SessionEnd, aggregate_hook_results({goal}));
  EXPECT_EQ(std::get<effect::ContinueGoal>(cont.at(0)).prompt, " go on");
}

TEST(HookRunner, MatcherTest) {
  struct Case {
    const char* key;
    std::optional<std::string> value;
    bool matches;
  };
  // An empty matcher accepts even a missing value, while "*" needs one. Patterns must cover the
  // whole name, case included: "Edit|Write" rejects NotebookEdit although it contains Edit.
  // "Bash(" is not a valid regular expression because its group never closes, so it can match only
  // as literal text.
  const Case cases[] = {
      {"", std::nullopt, true},
      {"*", std::nullopt, false},
      {"Bash", std::nullopt, false},
      {"*", "Bash", true},
      {"Edit|Write", "Edit", true},
      {"Edit|Write", "Write", true},
      {"Edit|Write", "NotebookEdit", false},
      {"bash", "Bash", false},
      {"Bash(", "Bash(", true},
      {"Bash(", "Bash", false},
      {"mcp__.*", "mcp__fs__read", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matcher_matches(c.key, c.value), c.matches) << c.key << " / " << c.value.value_or("<none>");
  }
}

// A nullopt matcher means the hook has none, which is not the same as "*": the two part ways when
// an event carries no value to match.
ConfiguredHook hook(HookEvent event, std::optional<std::string> matcher, std::string command, HookSource source) {
  return ConfiguredHook{event, std::move(matcher), HookHandlerConfig::command_handler(std::move(command)), source};
}

TEST(HookRunner, SelectionOrderAndDuplicates) {
  auto table = event_metadata({});
  HookContext context{"/p", "/t", "s", {}};
  auto bash = HookInput::build(context, HookEventPayload::pre_tool_use("Bash", json::Value::object(), "t"));
  // Reduces the selection to its commands, in the order select_hooks gave them, so one comparison
  // covers both which hooks were chosen and their order.
  auto commands = [&](const HookConfiguration& config, const HookInput& input) {
    std::vector<std::string> out;
    for (const auto& h : select_hooks(config, table, input)) out.push_back(h.handler.command);
    return out;
  };
  HookConfiguration config;
  // "local-bash" is listed second but comes out first, since local settings go before user
  // settings. "user-edit" drops out by its matcher and "post" by its event, although its empty
  // matcher would accept any tool.
  config.settings_hooks = {hook(HookEvent::PreToolUse, "*", "user-star", HookSource::UserSettings),
                           hook(HookEvent::PreToolUse, "Bash", "local-bash", HookSource::LocalSettings),
                           hook(HookEvent::PreToolUse, "Edit", "user-edit", HookSource::UserSettings),
                           hook(HookEvent::PostToolUse, "", "post", HookSource::UserSettings)};
  EXPECT_EQ(commands(config, bash), (std::vector<std::string>{"local-bash", "user-star"}));
  // With equal sources the list order stands. The exact matcher "Bash" therefore gains no
  // precedence over "*"; only the source moved it ahead before.
  config.settings_hooks[1].source = HookSource::UserSettings;
  EXPECT_EQ(commands(config, bash), (std::vector<std::string>{"user-star", "local-bash"}));

  // The same command from two files runs once, where it first appears.
  HookConfiguration dup;
  // Neither source nor matcher makes two hooks different: "Bash" from the user file and "*" from
  // the project file are duplicates because both run "same".
  dup.settings_hooks = {hook(HookEvent::PreToolUse, "Bash", "same", HookSource::UserSettings),
                        hook(HookEvent::PreToolUse, "*", "same", HookSource::ProjectSettings),
                        hook(HookEvent::PreToolUse, "Bash", "other", HookSource::UserSettings)};
  EXPECT_EQ(commands(dup, bash), (std::vector<std::string>{"same", "other"}));

  // Without matcher metadata every hook of the event runs; with metadata but no value, only
  // hooks without a matcher.
  HookConfiguration prompt;
  // A submitted prompt has no name to match, so the matcher "Bash" is not consulted and "p" runs.
  // A notification can have one but is built without it below, which leaves out "n-star" and keeps
  // "n-all".
  prompt.settings_hooks = {hook(HookEvent::UserPromptSubmit, "Bash", "p", HookSource::UserSettings),
                           hook(HookEvent::Notification, "*", "n-star", HookSource::UserSettings),
                           hook(HookEvent::Notification, std::nullopt, "n-all", HookSource::UserSettings)};
  EXPECT_EQ(commands(prompt, HookInput::build(context, HookEventPayload::user_prompt_submit("hi"))),
            (std::vector<std::string>{"p"}));
  EXPECT_EQ(commands(prompt, HookInput::build(context, HookEventPayload::notification("m", std::nullopt))),
            (std::vector<std::string>{"n-all"}));
}

// A call of one MCP server tool arrives as Mcp {server, name, arguments} or under its own name
// mcp__<server>__<tool>, depending on the road it took; a hook written under either name runs for
// it on both, and nothing else gains a second name.
TEST(HookRunner, HooksOnAnMcpServerToolRunUnderEitherOfItsNames) {
  auto table = event_metadata({});
  HookContext context{"/p", "/t", "s", {}};
  const json::Value args = {{"message", "hi"}};
  const json::Value generic = {{"server", "s"}, {"name", "echo"}, {"arguments", args}};
  // Spaces around server and name are dropped before the second name is built, so this gives
  // mcp__s__echo just as the unpadded form does.
  const json::Value padded = {{"server", " s "}, {"name", "echo "}, {"arguments", args}};
  // Characters such as "." and "/" become "_" in the built name: my.server and get/data give
  // mcp__my_server__get_data. The arguments member is absent because the name does not depend on
  // it.
  const json::Value dotted = {{"server", "my.server"}, {"name", "get/data"}};
  // The rows go from the generic call to the full name, then back, then each name under itself.
  // The last ones must not match: another tool or server, a missing or blank tool name, an
  // incomplete "mcp__", a plain tool, and a tool whose name merely begins with Mcp.
  const struct {
    const char* matcher;
    HookEventPayload payload;
    bool runs;
  } cases[] = {
      {"mcp__s__echo", HookEventPayload::pre_tool_use("Mcp", generic, "t"), true},
      {"mcp__s__.*", HookEventPayload::pre_tool_use("Mcp", generic, "t"), true},
      {"mcp__s__echo", HookEventPayload::pre_tool_use("Mcp", padded, "t"), true},
      {"mcp__my_server__get_data", HookEventPayload::pre_tool_use("Mcp", dotted, "t"), true},
      {"mcp__s__echo", HookEventPayload::post_tool_use("Mcp", generic, json::Value::object(), "t"), true},
      {"mcp__s__echo", HookEventPayload::post_tool_use_failure("Mcp", generic, "t", "boom"), true},
      {"mcp__s__echo", HookEventPayload::permission_request("Mcp", generic, "t", std::nullopt), true},
      {"Mcp", HookEventPayload::pre_tool_use("mcp__s__echo", args, "t"), true},
      {"Mcp", HookEventPayload::post_tool_use("mcp__s__echo", args, json::Value::object(), "t"), true},
      {"Mcp", HookEventPayload::permission_request("mcp__s__echo", args, "t", std::nullopt), true},
      {"mcp__s__echo", HookEventPayload::pre_tool_use("mcp__s__echo", args, "t"), true},
      {"Mcp", HookEventPayload::pre_tool_use("Mcp", generic, "t"), true},
      {"mcp__s__other", HookEventPayload::pre_tool_use("Mcp", generic, "t"), false},
      {"mcp__t__echo", HookEventPayload::pre_tool_use("Mcp", generic, "t"), false},
      {"mcp__s__echo", HookEventPayload::pre_tool_use("Mcp", json::Value{{"server", "s"}}, "t"), false},
      {"mcp__s__echo", HookEventPayload::pre_tool_use("Mcp", json::Value{{"server", "s"}, {"name", " "}}, "t"), false},
      {"Mcp", HookEventPayload::pre_tool_use("mcp__", json::Value::object(), "t"), false},
      {"Mcp", HookEventPayload::pre_tool_use("Bash", json::Value{{"command", "ls"}}, "t"), false},
      {"mcp__s__echo", HookEventPayload::pre_tool_use("McpLike", generic, "t"), false},
  };
  for (const auto& c : cases) {
    HookConfiguration config;
    // The hook takes its event from the payload, so one loop serves all four tool events and a
    // mismatch can only come from the matcher.
    config.settings_hooks = {hook(c.payload.event, c.matcher, "guard", HookSource::UserSettings)};
    const HookInput input = HookInput::build(context, c.payload);
    EXPECT_EQ(select_hooks(config, table, input).size(), c.runs ? 1u : 0u)
        << c.matcher << " / " << input.match_value().value_or("<none>");
  }

  // A hook whose matcher takes both names still runs once.
  HookConfiguration both;
  // The alternation accepts Mcp as well as mcp__s__echo, so a selection that added the hook once
  // per matching name would return two.
  both.settings_hooks = {hook(HookEvent::PreToolUse, "Mcp|mcp__s__echo", "guard", HookSource::UserSettings)};
  EXPECT_EQ(
      select_hooks(both, table, HookInput::build(context, HookEventPayload::pre_tool_use("Mcp", generic, "t"))).size(),
      1u);
}

// Runs real commands through the standard executors.
class HookRunnerWithCommands : public ::testing::Test {
 protected:
  // Takes the hooks through the full run with the standard executors. The temporary directory is
  // the hooks' working directory, so a relative file such as seen.json lands there and the test
  // can read it back.
  HookRunSummary run(std::vector<ConfiguredHook> hooks, HookEventPayload payload) {
    auto config = std::make_shared<HookConfiguration>();
    config->settings_hooks = std::move(hooks);
    HookRunContext context = new_hook_run_context(
        config, std::make_shared<const HookEventTable>(event_metadata({})), HookExecutorSet::standard());
    HookInput input = HookInput::build(HookContext{dir.path(), dir.path() / "t.jsonl", "sid", {}}, std::move(payload));
    async::Runtime rt;
    // block_on returns only when the run has finished. The context and input are locals of this
    // function and so outlive the coroutine that uses them.
    return rt.block_on(run_hooks_for_event(context, input));
  }
  testing::TempDir dir;
};

TEST_F(HookRunnerWithCommands, InputOnStdinResultsInRunOrder) {
  // The sleep makes this hook finish after the one listed behind it. It also saves its stdin to a
  // file, writes to stderr and exits with 2, so one run covers input, order and blocking.
  auto first = hook(HookEvent::PreToolUse, "Bash", "sleep 0.3; cat > seen.json; echo first-done >&2; exit 2",
                    HookSource::UserSettings);
  auto second = hook(HookEvent::PreToolUse, "Bash",
                     R"(printf '{"hookSpecificOutput":{"hookEventName":"PreToolUse","additionalContext":"fast"}}')",
                     HookSource::UserSettings);
  auto summary = run({first, second}, HookEventPayload::pre_tool_use("Bash", json::Value{{"command", "ls"}}, "tu"));
  EXPECT_EQ(summary.hook_count, 2u);
  ASSERT_EQ(summary.results.size(), 2u);
  // Same group: the slow first hook stays first.
  EXPECT_EQ(summary.results[0].outcome, HookOutcome::Blocking);
  // The text is the command in brackets followed by stderr as it came, including the newline that
  // echo adds.
  EXPECT_EQ(summary.results[0].blocking_error->blocking_error,
            "[sleep 0.3; cat > seen.json; echo first-done >&2; exit 2]: first-done\n");
  EXPECT_EQ(summary.results[1].additional_context, "fast");
  // Each hook's time is its own, by its label, in run order: the slow one took its sleep.
  ASSERT_EQ(summary.run_times.size(), 2u);
  EXPECT_EQ(summary.run_times[0].name, "sleep 0.3; cat > seen.json; echo first-done >&2; exit 2");
  EXPECT_GE(summary.run_times[0].duration_ms, 300u);
  EXPECT_LT(summary.run_times[1].duration_ms, summary.run_times[0].duration_ms);
  ASSERT_FALSE(summary.effects.empty());
  EXPECT_TRUE(std::holds_alternative<effect::BlockToolCall>(summary.effects[0]));
  std::ifstream seen(dir.path() / "seen.json");
  std::string text((std::istreambuf_iterator<char>(seen)), {});
  auto doc = json::parse(text);
  ASSERT_TRUE(doc.ok()) << text;
  // The tool's input sits under "payload", while the session id is a member of the top level;
  // hooks that read stdin rely on this shape.
  EXPECT_EQ((*doc)["payload"]["tool_input"]["command"], "ls");
  EXPECT_EQ((*doc)["session_id"], "sid");
}

TEST_F(HookRunnerWithCommands, FailuresAreValuesOfTheRun) {
  auto slow = hook(HookEvent::PreToolUse, std::nullopt, "sleep 5", HookSource::UserSettings);
  // Zero is a real limit and not "no limit": the hook times out at once.
  slow.handler.timeout_secs = 0;
  auto fine = hook(HookEvent::PreToolUse, std::nullopt, "true", HookSource::UserSettings);
  // Copied to keep event, matcher and source; the handler is then replaced as a whole, so no
  // command is left over beside the agent kind.
  auto agent = fine;
  agent.handler = HookHandlerConfig{};
  agent.handler.kind = HookHandlerKind::Agent;
  agent.handler.prompt = "check it";
  auto summary = run({slow, fine, agent}, HookEventPayload::pre_tool_use("Bash", json::Value::object(), "tu"));
  // Three hooks give two failures and one result. A timeout or an unsupported kind does not abort
  // the run, and the failures keep the order of their hooks.
  ASSERT_EQ(summary.failures.size(), 2u);
  EXPECT_EQ(summary.failures[0].label, "sleep 5");
  EXPECT_EQ(summary.failures[0].message, "hook timed out after 0ns");
  EXPECT_EQ(summary.failures[1].message, "hook handler unsupported for hook type 'agent'");
  EXPECT_EQ(summary.results.size(), 1u);
  // Failed runs are timed too: every hook handed to the run has its entry.
  ASSERT_EQ(summary.run_times.size(), 3u);
  EXPECT_EQ(summary.run_times[0].name, "sleep 5");
  // Staying under 5000 ms shows that the run was cut off and did not wait for the sleep to end.
  EXPECT_LT(summary.run_times[0].duration_ms, 5000u);

  // A working directory that does not exist fails the spawn.
  HookRunContext context;
  context.executors = HookExecutorSet::standard();
  HookInput input = HookInput::build(HookContext{dir.path() / "gone", "/t", "s", {}}, HookEventPayload::setup());
  async::Runtime rt;
  auto result = rt.block_on(CommandHookExecutor().execute(HookHandlerConfig::command_handler("true"), input, {}));
  ASSERT_TRUE(std::holds_alternative<HookError>(result));
  // rfind with position 0 tests for a prefix. The rest of the message is the system's own text, so
  // the test leaves it open.
  EXPECT_EQ(std::get<HookError>(result).display().rfind("hook transport error: spawn `bash`: ", 0), 0u)
      << std::get<HookError>(result).display();
}

// A handler that throws ends its task without a run: the other hooks keep their places, and the
// failure is reported behind them under a text that names the task that failed.
class ThrowingExecutor final : public HookExecutor {
 public:
  async::Task<HookExecution> execute(const HookHandlerConfig& handler, const HookInput&,
                                     const HookRunOptions&) const override {
    // Suspends before anything is thrown, so the exception arises in a resumed task and not while
    // the handlers are still being started.
    co_await async::sleep(std::chrono::milliseconds(1));
    if (handler.command == "boom") throw std::runtime_error("exploded");
    // An int carries no message, unlike the runtime_error above. The two reports differ
    // accordingly: one quotes "exploded", the other only says that the task panicked.
    if (handler.command == "raw") throw 7;
    HookRunOutput out;
    out.command = handler.command;
    co_return out;
  }
};

TEST(HookRunner, AHandlerThatThrowsIsReportedUnderItsTask) {
  auto executors = std::make_shared<HookExecutorSet>();
  executors->command = std::make_shared<ThrowingExecutor>();
  HookRunContext context;
  context.executors = executors;
  HookInput input = HookInput::build(HookContext{"/tmp", "/t", "s", {}}, HookEventPayload::setup());
  auto hook = [](std::string command) {
    ConfiguredHook h;
    h.handler = HookHandlerConfig::command_handler(std::move(command));
    h.source = HookSource::ProjectSettings;
    h.event = HookEvent::Setup;
    return h;
  };
  async::Runtime rt;
  // Task numbers count from zero in the order given, so "boom" is task 1 and "raw" is task 3, even
  // though "third" moves up to index 1 of the result.
  auto runs = rt.block_on(execute_handlers({hook("first"), hook("boom"), hook("third"), hook("raw")}, context, input));
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].hook.handler.command, "first");
  EXPECT_EQ(runs[1].hook.handler.command, "third");
  std::vector<std::string> failures;
  for (std::size_t i = 2; i < runs.size(); ++i) {
    // The failed entry does not carry the hook that threw, only fixed values, so a caller can
    // identify it by the task number in the error text alone.
    EXPECT_EQ(runs[i].hook.handler.command, "<panicked>");
    EXPECT_EQ(runs[i].hook.source, HookSource::UserSettings);
    EXPECT_EQ(runs[i].hook.event, HookEvent::PreToolUse);
    ASSERT_TRUE(std::holds_alternative<HookError>(runs[i].result));
    failures.push_back(std::get<HookError>(runs[i].result).text);
  }
  // Sorted first, so the test does not depend on which of the two throwing tasks is reported
  // before the other.
  std::sort(failures.begin(), failures.end());
  EXPECT_EQ(failures, (std::vector<std::string>{"task 1 panicked with message \"exploded\"", "task 3 panicked"}));
}

// A hook that prints without end is kept to its first and last MiB per stream; the cut says how
// much went, and what the hook said last survives.
TEST(HookRunner, RunawayOutputKeepsHeadAndTail) {
  testing::TempDir dir;
  HookInput input = HookInput::build(HookContext{dir.path(), "/t", "s", {}}, HookEventPayload::setup());
  async::Runtime rt;
  // Each stream gets a little over 6,000,000 bytes and may keep 2,097,152, so about 3.9 million
  // are cut from its middle. The closing words come last on each stream and must fall into the
  // kept tail.
  auto result = rt.block_on(CommandHookExecutor().execute(
      HookHandlerConfig::command_handler("head -c 6000000 /dev/zero | tr '\\0' a; echo; echo last-out; "
                                         "head -c 6000000 /dev/zero | tr '\\0' b >&2; echo last-err >&2"),
      input, {}));
  ASSERT_TRUE(std::holds_alternative<HookRunOutput>(result)) << std::get<HookError>(result).display();
  const auto& run = std::get<HookRunOutput>(result);
  // stdout_text is an optional and stderr_text a plain string; pointers to both let one loop apply
  // the same limits.
  for (const std::string* text : {&*run.stdout_text, &run.stderr_text}) {
    // Two MiB for head and tail, plus 100 bytes of room for the line that reports the cut.
    EXPECT_LT(text->size(), (2u << 20) + 100);
    EXPECT_NE(text->find(" bytes of output omitted ...]"), std::string::npos);
  }
  EXPECT_NE(run.stdout_text->find("last-out"), std::string::npos);
  EXPECT_NE(run.stderr_text.find("last-err"), std::string::npos);
}

// A command that ends without reading its input is a normal run, however the write meets its
// end: the same hook must not fail now and then by timing alone.
TEST(HookRunner, CommandThatIgnoresItsInputIsANormalRun) {
  testing::TempDir dir;
  // A command text of 1 MiB is more than a pipe holds by default, so the write cannot complete
  // unless the child reads, and here the child exits instead.
  HookInput input = HookInput::build(
      HookContext{dir.path(), "/t", "s", {}},
      HookEventPayload::pre_tool_use("Bash", json::Value{{"command", std::string(1u << 20, 'x')}}, "tu"));
  async::Runtime rt;
  // Whether the write or the exit comes first varies between runs, so a single pass would prove
  // little.
  for (int i = 0; i < 20; ++i) {
    auto result = rt.block_on(CommandHookExecutor().execute(HookHandlerConfig::command_handler("exit 3"), input, {}));
    ASSERT_TRUE(std::holds_alternative<HookRunOutput>(result)) << i << ": " << std::get<HookError>(result).display();
    // An exit code other than zero is still output and not a HookError; judging the code is left
    // to later steps.
    EXPECT_EQ(std::get<HookRunOutput>(result).exit_code, 3);
  }
}

TEST(HookRunner, FailuresOfAStartedCommandNameTheirStep) {
  // Three things that can go wrong with a started command, and the text expected for their
  // combination; an empty "shown" means the run counts as normal.
  struct Row {
    std::optional<std::string> stdin_error;
    bool timed_out;
    std::optional<std::string> wait_error;
    std::optional<std::string> shown;
  };
  // When several are set, the input failure comes before the timeout and the timeout before the
  // wait failure, so the last row reports the 5 seconds and not the missing child.
  const Row rows[] = {
      {std::nullopt, false, std::nullopt, std::nullopt},
      {"Input/output error", false, std::nullopt, "hook transport error: stdin write: Input/output error"},
      {std::nullopt, true, std::nullopt, "hook timed out after 5s"},
      {std::nullopt, false, "No child processes", "hook transport error: wait: No child processes"},
      // The input is written before the wait begins: its failure is the one the run met.
      {"Input/output error", true, "No child processes", "hook transport error: stdin write: Input/output error"},
      {std::nullopt, true, "No child processes", "hook timed out after 5s"},
  };
  for (const auto& row : rows) {
    process::Outcome outcome;
    outcome.stdin_error = row.stdin_error;
    outcome.timed_out = row.timed_out;
    outcome.wait_error = row.wait_error;
    // The limit serves only the message. Whether time ran out is read from the outcome, so no real
    // waiting is needed here.
    auto failed = command_run_failure(outcome, std::chrono::seconds(5));
    EXPECT_EQ(failed ? std::optional<std::string>(failed->display()) : std::nullopt, row.shown)
        << row.stdin_error.value_or("-") << " " << row.timed_out << " " << row.wait_error.value_or("-");
  }
}

// Started by a parent that ignores SIGCHLD, the kernel reaps the command itself: its exit code
// is unknown, and the run says so instead of reporting -1 as the command's own.
TEST(HookRunner, CommandWhoseExitCannotBeReadIsAWaitError) {
  testing::TempDir dir;
  HookInput input = HookInput::build(HookContext{dir.path(), "/t", "s", {}}, HookEventPayload::setup());
  // The signal setting belongs to the whole process, so the old handler is saved. While SIGCHLD is
  // ignored, waiting for the child fails with "No child processes", the text expected below.
  auto* previous = std::signal(SIGCHLD, SIG_IGN);
  async::Runtime rt;
  auto result = rt.block_on(CommandHookExecutor().execute(HookHandlerConfig::command_handler("exit 0"), input, {}));
  // Restored before the assertions, because a failing ASSERT leaves the function at once and later
  // tests would otherwise inherit the ignored signal.
  std::signal(SIGCHLD, previous);
  ASSERT_TRUE(std::holds_alternative<HookError>(result));
  EXPECT_EQ(std::get<HookError>(result).display(), "hook transport error: wait: No child processes");
}

TEST(HookError, DurationsAndTexts) {
  EXPECT_EQ(HookError::timed_out(std::chrono::seconds(60)).display(), "hook timed out after 60s");
  // The unit is the largest one that leaves a whole part, and the fraction has no padding zeros:
  // 2500 ms is 2.5s, 250 ms stays in ms, and 1500 ns becomes 1.5 microseconds.
  EXPECT_EQ(format_duration(std::chrono::milliseconds(2500)), "2.5s");
  EXPECT_EQ(format_duration(std::chrono::milliseconds(250)), "250ms");
  EXPECT_EQ(format_duration(std::chrono::nanoseconds(1500)), "1.5\u00b5s");
  HookHandlerConfig handler = HookHandlerConfig::command_handler("x");
  handler.timeout_secs = 120;
  // Three limits compete: 120 s from the handler, 5 s from the options and a default of 60 s. The
  // 5 s from the options are used.
  EXPECT_EQ(effective_timeout(handler, HookRunOptions{std::nullopt, std::chrono::seconds(5)}, std::chrono::seconds(60)),
            std::chrono::seconds(5));
  // With neither a handler timeout nor one in the options, the default passed as the last argument
  // applies.
  EXPECT_EQ(effective_timeout(HookHandlerConfig{}, {}, std::chrono::seconds(30)), std::chrono::seconds(30));
}

}  // namespace
}  // namespace tavik::hooks
