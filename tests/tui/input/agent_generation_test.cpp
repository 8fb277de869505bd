// What the agents dialog does with a finished agent generation: the wizard that waits for it takes
// the proposed agent; a cancelled or failed one is shown and ends the wait; an outcome nobody waits
// for any more (Esc ended the wait or left the step, or the wizard closed) changes nothing.

#include <gtest/gtest.h>

#include <iterator>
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
  d.screen.kind = agents::AgentsScreen::Kind::Create;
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
  }
}

// Every kind of late outcome, in every state where nobody waits: the proposal, a failure and a
// task that closed without a word all leave the wizard and its status line as they were.
TEST(AgentsDialogGeneration, AnOutcomeNobodyWaitsForIsDropped) {
  const std::optional<AgentGenerationResult> outcomes[] = {
      AgentGenerationResult{kProposal},
      AgentGenerationResult{std::string("No JSON object found in model response.")},
      std::nullopt,
  };
  for (std::size_t i = 0; i < std::size(outcomes); ++i) {
    SCOPED_TRACE("outcome " + std::to_string(i));
    // Esc during the wait, pressed as the user does: the notice it shows must stay.
    AgentsDialog cancelled = waiting_dialog();
    handle_agents_dialog_key(cancelled, term::KeyEvent::key(term::KeyCode::Esc));
    ASSERT_TRUE(cancelled.status);
    ASSERT_EQ(cancelled.status->text, "Generation cancelled.");
    apply_agent_generation(cancelled, outcomes[i]);
    ASSERT_TRUE(cancelled.status);
    EXPECT_EQ(cancelled.status->text, "Generation cancelled.");
    EXPECT_FALSE(cancelled.wizard->generating);
    EXPECT_EQ(cancelled.wizard->core.agent_type, std::nullopt);
    EXPECT_EQ(cancelled.wizard->core.step, agents::WizardStep::Generate);

    AgentsDialog moved = waiting_dialog();
    moved.wizard->core.step = agents::WizardStep::Method;  // the user went back a step
    apply_agent_generation(moved, outcomes[i]);
    EXPECT_EQ(moved.wizard->core.agent_type, std::nullopt);
    EXPECT_FALSE(moved.status);

    AgentsDialog none;  // the wizard closed
    apply_agent_generation(none, outcomes[i]);
    EXPECT_FALSE(none.wizard);
    EXPECT_FALSE(none.status);
  }
}

}  // namespace
}  // namespace tavik::tui::input
