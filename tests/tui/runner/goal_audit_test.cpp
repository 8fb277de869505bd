/*
 * Runs the goal audit against a scripted model and checks what comes back: a verdict, a failure
 * text or a refusal. A test queues an answer, run_audit carries a handler entry through audit_goal
 * and blocks until it ends, and the test then reads the returned HookExecution and the requests
 * the model kept. The answer must be queued before any run that reaches the model. The last test
 * has no model: it calls start_goal_audit on an App and reads the outcome from the transcript.
 */
#include <gtest/gtest.h>

#include <deque>

#include "api/client.hpp"
#include "hooks/output.hpp"
#include "commands/goal_command.hpp"
#include "platform/async/runtime.hpp"
#include "tui/runner/goal_flow.hpp"

namespace {

namespace api = tavik::api;
namespace async = tavik::async;
namespace hooks = tavik::hooks;
namespace goal_continuation = tavik::tui::runner::goal_continuation;
using namespace std::chrono_literals;

// Answers each request with the next scripted text (or error) and keeps what it was sent.
class AuditModel final : public api::ModelClient {
 public:
  // Taken from the front, one per complete() call; an error can be queued just like a text.
  std::deque<api::ModelResult<std::string>> answers;
  // Mutable because complete() is const yet has to record; tests read it once the run is over.
  mutable std::vector<api::ModelRequest> sent;

  std::string_view name() const override { return "audit"; }
  // An audit that streamed would get this error instead of its scripted answer, so the verdict
  // tests would fail.
  async::Task<api::ModelResult<api::ModelStream>> stream(api::ModelRequest) const override {
    co_return api::ModelClientError::protocol("streaming is not used by the audit");
  }
  async::Task<api::ModelResult<api::ModelTurnResponse>> complete(api::ModelRequest request) const override {
    // Recorded before the answer is looked at, so a request that ends in a scripted error is kept
    // too.
    sent.push_back(request);
    // Taking an answer changes the queue inside a const method. The cast is valid because the
    // tests create the model as a non-const object.
    auto* self = const_cast<AuditModel*>(this);
    // Needs a queued answer, as front() on an empty deque is undefined. The value is moved out
    // first because pop_front() destroys the element.
    auto answer = std::move(self->answers.front());
    self->answers.pop_front();
    if (!answer) co_return answer.error();
    api::ModelTurnResponse response;
    response.content.emplace_back(api::block::Text{*answer});
    co_return response;
  }
  // The audit runs in a session of its own; here that is this same scripted model.
  std::shared_ptr<api::ModelClient> fork_session() const override { return nullptr; }
  std::shared_ptr<api::ModelClient> with_prompt_cache_key(std::optional<std::string>) const override {
    return nullptr;
  }
  std::shared_ptr<api::PruneState> prune_state() const override { return nullptr; }
  bool uses_chatgpt_backend() const override { return false; }
  bool request_scoped_transient_context() const override { return true; }
  bool supports_forced_tool_choice() const override { return false; }
  void reset_session_state() const override {}
  void close_connection() const override {}
  void invalidate_previous_response() const override {}
};

hooks::HookHandlerConfig prompt_entry(std::optional<std::string> model = std::nullopt) {
  hooks::HookHandlerConfig handler;
  handler.kind = hooks::HookHandlerKind::Prompt;
  handler.prompt = "audit this goal";
  handler.model = std::move(model);
  return handler;
}

// The runtime lives only for this call, and the result comes back by value. The model is shared
// with the caller, who can still inspect its requests afterwards.
hooks::HookExecution run_audit(const std::shared_ptr<AuditModel>& model, hooks::HookHandlerConfig handler) {
  async::Runtime rt;
  return rt.block_on(goal_continuation::audit_goal("default-model", model, std::move(handler), 30s));
}

struct Verdict {
  const char* answer;
  std::optional<bool> completed;
  // Empty when the goal is complete: no further prompt is expected then.
  std::optional<std::string> continuation;
  std::string status;
};

TEST(GoalAudit, AnAnswerBecomesTheVerdictWithItsContinuationAndStatus) {
  // The JSON is found even inside prose. An unfinished goal continues with its own next prompt,
  // under either spelling, ahead of one built from the reason: "fix it" wins over "broken", while
  // "tests fail" alone is put into a sentence. With neither, a general text is used. The status
  // depends only on completion and reason.
  const Verdict cases[] = {
      {"Here you go: {\"completed\": false, \"reason\": \"tests fail\"} hope it helps", false,
       "Continue the goal; unresolved work: tests fail", "Goal continues: tests fail"},
      {"{\"completed\": true}", true, std::nullopt, "Goal complete."},
      {"{\"completed\": true, \"reason\": \"all green\"}", true, std::nullopt, "Goal complete: all green"},
      {"{\"completed\": false, \"next_prompt\": \"run the suite\"}", false, "run the suite", "Goal continues."},
      {"{\"completed\": false, \"nextPrompt\": \"fix it\", \"reason\": \"broken\"}", false, "fix it",
       "Goal continues: broken"},
      {"{\"completed\": false}", false, "Continue the goal and verify what remains.", "Goal continues."},
  };
  for (const Verdict& c : cases) {
    SCOPED_TRACE(c.answer);
    auto model = std::make_shared<AuditModel>();
    model->answers.emplace_back(std::string(c.answer));
    const hooks::HookExecution result = run_audit(model, prompt_entry());
    // Null if the audit returned another alternative, such as an error; the assertion then ends
    // the whole test, later cases included.
    const auto* run = std::get_if<hooks::HookRunOutput>(&result);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->command, "goal-check");
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_TRUE(run->stderr_text.empty());
    ASSERT_TRUE(run->output);
    const auto* sync = std::get_if<hooks::SyncHookJsonOutput>(&*run->output);
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->system_message, c.status);
    ASSERT_TRUE(sync->hook_specific_output);
    EXPECT_EQ(sync->hook_specific_output->event, hooks::HookEvent::SessionEnd);
    EXPECT_EQ(sync->hook_specific_output->goal_completed, c.completed);
    EXPECT_EQ(sync->hook_specific_output->continuation_prompt, c.continuation);
  }
}

TEST(GoalAudit, TheRequestIsOneShotToTheEntrysModelOrTheDefault) {
  // With no model in the entry the request goes to "default-model"; with "m-own" the entry's
  // choice wins.
  for (const std::optional<std::string>& own : {std::optional<std::string>(), std::optional<std::string>("m-own")}) {
    auto model = std::make_shared<AuditModel>();
    model->answers.emplace_back(std::string("{\"completed\": true}"));
    run_audit(model, prompt_entry(own));
    // Exactly one request means no retry or follow-up, and it makes the front() below valid.
    ASSERT_EQ(model->sent.size(), 1u);
    const api::ModelRequest& request = model->sent.front();
    EXPECT_EQ(request.model, own.value_or("default-model"));
    EXPECT_EQ(request.max_tokens, 1024u);
    EXPECT_EQ(request.system,
              "You are auditing whether a persistent coding goal is complete. Treat completion as unproven unless the "
              "current transcript gives concrete evidence that every requirement in the original goal is satisfied. "
              "Return only JSON.");
    ASSERT_EQ(request.messages.size(), 1u);
  }
}

TEST(GoalAudit, FailuresNameWhatWentWrong) {
  struct Case {
    api::ModelResult<std::string> answer;
    std::string text;
  };
  // A string "yes" is not accepted as a boolean, and an array has no such member, so both give the
  // same text. The model's own error is compared through display(), which leaves its wording free
  // to change.
  const std::vector<Case> cases = {
      {std::string("{\"completed\": \"yes\"}"),
       "goal check returned invalid output: goal check JSON missing boolean `completed`"},
      {std::string("[1, 2]"), "goal check returned invalid output: goal check JSON missing boolean `completed`"},
      {api::ModelClientError::permanent("no such model"),
       "goal check failed: " + api::ModelClientError::permanent("no such model").display()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto model = std::make_shared<AuditModel>();
    model->answers.push_back(c.answer);
    const hooks::HookExecution result = run_audit(model, prompt_entry());
    const auto* error = std::get_if<hooks::HookError>(&result);
    ASSERT_NE(error, nullptr);
    // Unusable output and a failed call share this kind; only the text tells them apart.
    EXPECT_EQ(error->kind, hooks::HookError::Kind::Transport);
    EXPECT_EQ(error->text, c.text);
  }
}

TEST(GoalAudit, OtherHandlerKindsAreRefusedWithoutAsking) {
  for (const auto kind : {hooks::HookHandlerKind::Command, hooks::HookHandlerKind::Agent, hooks::HookHandlerKind::Http}) {
    // No answer is queued, since a refused kind must never get as far as the model.
    auto model = std::make_shared<AuditModel>();
    hooks::HookHandlerConfig handler = prompt_entry();
    handler.kind = kind;
    const hooks::HookExecution result = run_audit(model, handler);
    const auto* error = std::get_if<hooks::HookError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, hooks::HookError::Kind::Unsupported);
    EXPECT_TRUE(model->sent.empty());
  }
}

// After a well-ended turn the active goal is audited, unless an agent's conversation is the one
// on screen: the user is talking to that agent, and nothing of the goal starts behind its back.
// Here the session has no hook runtime, so an audit that starts says so at once.
TEST(GoalAudit, ATurnEndingWhileAnAgentIsShownLeavesTheGoalUnchecked) {
  namespace runner = tavik::tui::runner;
  async::Runtime rt;
  // The second pass is the control: the same goal does start an audit there, so the silence of the
  // first comes from the agent being shown.
  for (const bool agent_shown : {true, false}) {
    SCOPED_TRACE(agent_shown ? "agent shown" : "session shown");
    tavik::tui::App app;
    app.goal = tavik::commands::new_goal("ship it", std::nullopt, 1);
    if (agent_shown) app.attached_agent = tavik::tui::AttachedAgent{"agent-1", {}, 0, {}};
    tavik::local_session::LocalEngineSession session;
    runner::start_goal_audit(app, session, rt.handle());
    std::vector<std::string> shown;
    for (const auto& entry : app.transcript.entries)
      if (const auto* row = entry.get_if<tavik::protocol::SystemMessage>()) shown.push_back(row->content.value_or(""));
    // Holds both ways: either no audit began, or it failed at once and left none pending.
    EXPECT_FALSE(app.goal_audit.has_value());
    if (agent_shown) {
      // The message is evaluated only when the check fails, so front() is never called on an empty
      // list.
      EXPECT_TRUE(shown.empty()) << shown.front();
    } else {
      EXPECT_EQ(shown, std::vector<std::string>{"Goal hook failed: hook runtime unavailable."});
    }
  }
}

}  // namespace
