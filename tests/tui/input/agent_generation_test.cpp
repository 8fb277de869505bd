// What the agents dialog does with a finished agent generation: the wizard that waits for it takes
// the proposed agent; a cancelled or failed one is shown and ends the wait; an answer nobody waits
// for any more (Esc left the step, or the wizard closed) changes nothing.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tui/input/agents_dialog.hpp"

namespace tavik::tui::input {
namespace {

AgentsDialog waiting_dialog() {
  AgentsDialog d;
  AgentWizardUi w;
  w.core.step = agents::WizardStep::Generate;
  w.core.location = agents::AgentLocation{};
  w.core.manual = false;
  w.generating = true;
  d.wizard = std::move(w);
  return d;
}

const agents::GeneratedAgent kProposal{"log-reader", "Use when logs need reading", "You read logs."};

TEST(AgentsDialogGeneration, TheWaitingWizardTakesTheProposedAgent) {
  AgentsDialog d = waiting_dialog();
  apply_agent_generation(d, AgentGenerationResult{kProposal});
  ASSERT_TRUE(d.wizard);
  EXPECT_FALSE(d.wizard->generating);
  EXPECT_EQ(d.wizard->core.agent_type, "log-reader");
  EXPECT_EQ(d.wizard->core.description, "Use when logs need reading");
  EXPECT_EQ(d.wizard->core.system_prompt, "You read logs.");
  EXPECT_NE(d.wizard->core.step, agents::WizardStep::Generate);
  EXPECT_FALSE(d.status && d.status->error);
}

TEST(AgentsDialogGeneration, ACancelledOrFailedGenerationIsShownAndEndsTheWait) {
  struct Case {
    const char* name;
    std::optional<AgentGenerationResult> result;
    std::string shown;
  };
  const Case cases[] = {
      {"cancelled", std::nullopt, "Generation task was cancelled."},
      {"failed", AgentGenerationResult{std::string("The model did not answer: try again.")},
       "The model did not answer: try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentsDialog d = waiting_dialog();
    apply_agent_generation(d, c.result);
    ASSERT_TRUE(d.status);
    EXPECT_TRUE(d.status->error);
    EXPECT_EQ(d.status->text, c.shown);
    ASSERT_TRUE(d.wizard);
    EXPECT_FALSE(d.wizard->generating);
    EXPECT_EQ(d.wizard->core.agent_type, std::nullopt);
    // Without a wizard the notice still shows.
    AgentsDialog closed;
    apply_agent_generation(closed, c.result);
    ASSERT_TRUE(closed.status);
    EXPECT_EQ(closed.status->text, c.shown);
  }
}

TEST(AgentsDialogGeneration, AnAnswerNobodyWaitsForIsDropped) {
  AgentsDialog stopped = waiting_dialog();
  stopped.wizard->generating = false;  // Esc ended the wait
  apply_agent_generation(stopped, AgentGenerationResult{kProposal});
  EXPECT_EQ(stopped.wizard->core.agent_type, std::nullopt);
  EXPECT_EQ(stopped.wizard->core.step, agents::WizardStep::Generate);

  AgentsDialog moved = waiting_dialog();
  moved.wizard->core.step = agents::WizardStep::Method;  // the user went back a step
  apply_agent_generation(moved, AgentGenerationResult{kProposal});
  EXPECT_EQ(moved.wizard->core.agent_type, std::nullopt);

  AgentsDialog none;
  apply_agent_generation(none, AgentGenerationResult{kProposal});
  EXPECT_FALSE(none.wizard);
  EXPECT_FALSE(none.status);
}

}  // namespace
}  // namespace tavik::tui::input
