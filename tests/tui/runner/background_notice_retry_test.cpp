// Ended background agents' notices and workers' questions that a turn took to the model: a turn
// that did not deliver them hands them back, and the idle pass takes them again for a turn of
// their own; a turn that ran keeps them sent.
#include "tui/runner/channel_delivery.hpp"

#include <gtest/gtest.h>

namespace tavik::tui::runner {
namespace {

namespace co = coordinator;
using session::PromptExecutorError;
using session::PromptTurnOutcome;
using session::TurnStopReason;

co::TaskSnapshot ended_agent(std::string id) {
  co::TaskSnapshot task;
  task.id = std::move(id);
  task.kind = co::TaskKind::LocalAgent;
  task.status = co::TaskStatus::Completed;
  task.description = "scan";
  task.detail = co::AgentTaskDetail{};
  task.background = true;
  return task;
}

struct Registries {
  Registries() {
    tasks.register_task("agent-scan", ended_agent("agent-scan"), async::InterruptSignal{});
    co::EscalationRequest question;
    question.agent_id = "worker-1";
    question.question = "which branch?";
    answer = escalations.register_escalation(question);
  }
  co::TaskRegistry tasks;
  co::EscalationRegistry escalations;
  std::optional<co::EscalationAnswer> answer;
};

TEST(BackgroundNoticeRetry, ATurnThatDidNotDeliverItsNoticesHandsThemBackForAnotherTurn) {
  struct Case {
    const char* name;
    std::optional<PromptTurnOutcome> outcome;
    bool handed_back;
  };
  const Case cases[] = {
      {"the model answered", PromptTurnOutcome::finished(TurnStopReason::EndTurn), false},
      {"the answer was cut at its limit", PromptTurnOutcome::finished(TurnStopReason::MaxTokens), false},
      {"it came to a stop the user asked for", PromptTurnOutcome::finished(TurnStopReason::Cancelled), false},
      // Perhaps stopped before its request went out: what it carried may never have been read.
      {"the user stopped it", PromptTurnOutcome::error(PromptExecutorError::cancelled()), true},
      {"a model request failed", PromptTurnOutcome::error(PromptExecutorError::failed("API Error: 500")), true},
      {"the engine could not run it", PromptTurnOutcome::error(PromptExecutorError::misconfigured("no key")), true},
      {"its task went away without an outcome", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Registries r;
    App app;
    SentNotices sent;
    const CarriedNotices carried = carried_notices(&r.tasks, &r.escalations);
    EXPECT_EQ(carried.tasks, std::vector<std::string>{"agent-scan"});
    ASSERT_EQ(carried.escalations.size(), 1u);
    auto first = take_background_notices(app, &r.tasks, &r.escalations, sent);
    ASSERT_TRUE(first);
    EXPECT_NE(first->find("<task-id>agent-scan</task-id>"), std::string::npos) << *first;
    EXPECT_NE(first->find("which branch?"), std::string::npos) << *first;
    // Handed to the turn: not taken a second time while it runs.
    EXPECT_FALSE(take_background_notices(app, &r.tasks, &r.escalations, sent));

    EXPECT_EQ(leave_for_retry(sent, carried, c.outcome), c.handed_back);
    auto again = take_background_notices(app, &r.tasks, &r.escalations, sent);
    EXPECT_EQ(again.has_value(), c.handed_back);
    if (again) EXPECT_EQ(*again, *first);
  }
}

// A turn that carried nothing has nothing to hand back, whatever its ending.
TEST(BackgroundNoticeRetry, ATurnThatCarriedNothingHandsNothingBack) {
  SentNotices sent{{"agent-other"}, {}};
  EXPECT_FALSE(leave_for_retry(sent, CarriedNotices{}, std::nullopt));
  EXPECT_EQ(sent.tasks.size(), 1u);
  EXPECT_TRUE(carried_notices(nullptr, nullptr).empty());
}

}  // namespace
}  // namespace tavik::tui::runner
