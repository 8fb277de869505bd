// What the agents dialog does with a finished agent generation: the wizard that waits for it takes
// the proposed agent; a cancelled or failed one is shown and ends the wait; an outcome nobody
// waits for any more (Esc ended the wait or left the step, or the wizard closed) is dropped.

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

// Every kind of late outcome, in every state where nobody waits: the proposal, the failure and
// the task that closed without a word are all dropped, and the status line keeps what it said
// ("Generation cancelled." after Esc).
TEST(AgentsDialogGeneration, ALateOutcomeIsDropped) {
  struct Case {
    const char* name;
    std::optional<AgentGenerationResult> outcome;
  } cases[] = {
      {"proposal", AgentGenerationResult{kProposal}},
      {"failure", AgentGenerationResult{std::string("No JSON object found in model response.")}},
      {"closed", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Esc during the wait, pressed as the user does.
    AgentsDialog cancelled = waiting_dialog();
    handle_agents_dialog_key(cancelled, term::KeyEvent::key(term::KeyCode::Esc));
    ASSERT_TRUE(cancelled.status);
    ASSERT_EQ(cancelled.status->text, "Generation cancelled.");
    apply_agent_generation(cancelled, c.outcome);
    ASSERT_TRUE(cancelled.status);
    EXPECT_TRUE(cancelled.status->error);
    EXPECT_EQ(cancelled.status->text, "Generation cancelled.");
    EXPECT_FALSE(cancelled.wizard->generating);
    EXPECT_EQ(cancelled.wizard->core.agent_type, std::nullopt);
    EXPECT_EQ(cancelled.wizard->core.step, agents::WizardStep::Generate);

    AgentsDialog moved = waiting_dialog();
    moved.wizard->core.step = agents::WizardStep::Method;  // the user went back a step
    apply_agent_generation(moved, c.outcome);
    EXPECT_EQ(moved.wizard->core.agent_type, std::nullopt);
    EXPECT_EQ(moved.wizard->core.step, agents::WizardStep::Method);
    EXPECT_FALSE(moved.status);

    AgentsDialog none;  // the wizard closed, the dialog still open
    apply_agent_generation(none, c.outcome);
    EXPECT_FALSE(none.wizard);
    EXPECT_FALSE(none.status);
  }
}

}  // namespace
}  // namespace tavik::tui::input
