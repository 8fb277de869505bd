/*
 * Drives the agent wizard and the agents manager through their state functions, without drawing
 * anything. Each update call takes a state and an event and returns the next state, which a test
 * either assigns back to go on or drops to probe a side branch from the same point. The remaining
 * tests cover what feeds those states: tool selection, the rows for model, colour and memory, the
 * wrapping list and the read-only detail view.
 */
#include <gtest/gtest.h>

#include "agents/agent_wizard.hpp"
#include "agents/agents_screen.hpp"

namespace tavik::agents {
namespace {

TEST(AgentWizard, StepsAndRejections) {
  AgentWizardState s;
  // Back on the first step has nowhere to go and leaves the wizard there.
  s = agent_wizard::update(s, WizardBack{});
  EXPECT_EQ(s.step, WizardStep::Location);
  s = agent_wizard::update(s, WizardLocation{AgentLocation::ProjectSettings});
  EXPECT_EQ(s.step, WizardStep::Method);
  // The result is not stored, so s is still on Method and the next update can take the manual
  // branch, which skips Generate.
  EXPECT_EQ(agent_wizard::update(s, WizardMethod{false}).step, WizardStep::Generate);
  s = agent_wizard::update(s, WizardMethod{true});
  EXPECT_EQ(s.step, WizardStep::Type);

  // A refused answer keeps the step, sets the error and stores nothing; the accepted one below is
  // trimmed, stored and clears the error.
  s = agent_wizard::update(s, WizardType{"a"});
  EXPECT_EQ(s.step, WizardStep::Type);
  EXPECT_EQ(s.error,
            "Agent type must start and end with alphanumeric characters and contain only letters, numbers, "
            "and hyphens");
  EXPECT_FALSE(s.agent_type);
  s = agent_wizard::update(s, WizardType{"  code-reviewer \t"});
  EXPECT_EQ(s.agent_type, "code-reviewer");
  EXPECT_FALSE(s.error);
  s = agent_wizard::update(s, WizardPrompt{"   "});
  EXPECT_EQ(s.error, "System prompt is required");
  // Trimmed before it is stored, as the check of system_prompt at the end of this walk shows.
  s = agent_wizard::update(s, WizardPrompt{" Review it. "});
  s = agent_wizard::update(s, WizardDescription{""});
  EXPECT_EQ(s.error, "Description is required");
  s = agent_wizard::update(s, WizardDescription{"When code changed"});
  EXPECT_EQ(s.step, WizardStep::Tools);
  // Back follows the full order whatever was chosen.
  EXPECT_EQ(agent_wizard::update(s, WizardBack{}).step, WizardStep::Description);
  // Nothing ticked is refused: an empty tools line would read back as every tool.
  s = agent_wizard::update(s, WizardTools{std::vector<std::string>{}});
  EXPECT_EQ(s.step, WizardStep::Tools);
  EXPECT_EQ(s.error, "Select at least one tool, or press `a` for all of them.");
  EXPECT_FALSE(s.tools);
  // The "*" entry makes the list non-empty, so the choice of all tools gets past the refusal
  // above.
  s = agent_wizard::update(s, WizardTools{std::vector<std::string>{"*"}});
  EXPECT_FALSE(s.error);
  // No model is a valid answer here and still advances the wizard.
  s = agent_wizard::update(s, WizardModel{std::nullopt});
  s = agent_wizard::update(s, WizardColor{"red"});
  s = agent_wizard::update(s, WizardMemory{AgentMemoryScope::Project});
  EXPECT_EQ(s.step, WizardStep::Confirm);
  EXPECT_EQ(s.system_prompt, "Review it.");

  AgentWizardState g;
  g.step = WizardStep::Generate;
  // Generated values fill type, description and prompt at once, so the wizard jumps straight to
  // Tools. Unlike a typed type, this one keeps its outer spaces and is not rejected for them.
  g = agent_wizard::update(g, WizardGenerated{{" has spaces ", "Use when", "Prompt"}});
  EXPECT_EQ(g.step, WizardStep::Tools);
  EXPECT_EQ(g.agent_type, " has spaces ");
  g.step = WizardStep::Type;
  EXPECT_EQ(agent_wizard::update(g, WizardBack{}).step, WizardStep::Generate);
}

TEST(AgentWizard, ToolSelection) {
  // No initial list means all offered tools are selected, and a complete selection is reported the
  // same way, as nullopt rather than as a list of names.
  ToolSelection all({"Read", "Bash", "Grep"}, std::nullopt);
  EXPECT_EQ(all.selected_tools(), std::nullopt);
  all.toggle("Bash");
  // Once one tool is off the result is an explicit list, sorted by name: Grep comes before Read
  // although Read was offered first.
  EXPECT_EQ(all.selected_tools(), (std::vector<std::string>{"Grep", "Read"}));
  // From a partial selection toggle_all selects everything; from a full one it clears, giving an
  // empty list, which must stay distinct from nullopt.
  all.toggle_all();
  EXPECT_EQ(all.selected_tools(), std::nullopt);
  all.toggle_all();
  EXPECT_EQ(all.selected_tools(), std::vector<std::string>{});

  // "Gone" is not offered but was in the saved list, so it stays selected until something clears
  // it.
  ToolSelection extra({"Read", "Grep"}, std::vector<std::string>{"Read", "Grep", "Gone"});
  EXPECT_TRUE(extra.is_selected("Gone"));
  extra.toggle_all();  // every offered one was selected: everything goes, "Gone" included
  EXPECT_FALSE(extra.is_selected("Gone"));
  EXPECT_EQ(extra.selected_tools(), std::vector<std::string>{});

  // A "*" anywhere in the list stands for all tools, whatever else is named beside it.
  ToolSelection star({"Read"}, std::vector<std::string>{"Edit", "*"});
  EXPECT_EQ(star.selected_tools(), std::nullopt);
  ToolSelection nothing({}, std::nullopt);
  // With nothing offered, the selection already counts as full, so the toggle clears it to an
  // empty list.
  nothing.toggle_all();
  EXPECT_EQ(nothing.selected_tools(), std::vector<std::string>{});
}

TEST(AgentWizard, ChoiceRows) {
  // An unknown current model is put in front of the four known rows, making five; "zevo" adds no
  // row.
  const auto rows = agent_wizard::model_option_items(agent_wizard::known_model_rows(), std::string("my-model"));
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].label, "my-model");
  EXPECT_EQ(rows[0].hint, "Current model (custom ID)");
  EXPECT_EQ(agent_wizard::model_option_items(agent_wizard::known_model_rows(), std::string("zevo")).size(), 4u);
  EXPECT_EQ(agent_wizard::model_at(rows, 4), "inherit");
  // Five rows end at index 4, so 5 is out of range and yields nullopt instead of reading past the
  // end.
  EXPECT_EQ(agent_wizard::model_at(rows, 5), std::nullopt);
  // Row 0 stands for no colour, so the named colours start at 1.
  EXPECT_EQ(color_picker::color_at(0), std::nullopt);
  EXPECT_EQ(color_picker::color_at(1), "red");
  EXPECT_EQ(color_picker::color_at(8), "cyan");

  AgentWizardState s;
  s.location = AgentLocation::ProjectSettings;
  // The first row follows the chosen location, project or user, and the option without memory
  // comes second.
  EXPECT_EQ(agent_wizard::memory_options(s)[0].value, AgentMemoryScope::Project);
  EXPECT_EQ(agent_wizard::memory_options(s)[1].label, "None (no persistent memory)");
  s.location = AgentLocation::UserSettings;
  EXPECT_EQ(agent_wizard::memory_options(s)[0].label, "User scope (~/.tavik/agent-memory/) (Recommended)");
}

// Sets just the type and the source; the other fields keep their defaults.
AgentRecord record(std::string type, AgentSource source) {
  AgentRecord r;
  r.agent_type = std::move(type);
  r.source = source;
  return r;
}

TEST(AgentsManager, ListKeepsFileAgentsAndWraps) {
  const AgentSource user = FileSource{AgentLocation::UserSettings};
  const AgentSource project = FileSource{AgentLocation::ProjectSettings};
  AgentListState list =
      AgentListState::build({record("zeta", user), record("Explore", BuiltInSource{}), record("alpha", user),
                             record("zulu", project), record("kit", PluginSource{"p"})},
                            std::nullopt);
  std::vector<std::string> names;
  for (const AgentRecord& a : list.agents) names.push_back(a.agent_type);
  // The built-in and plugin agents are dropped. The project agent comes before the user ones, and
  // those are sorted by name, so zulu leads alpha and zeta.
  EXPECT_EQ(names, (std::vector<std::string>{"zulu", "alpha", "zeta"}));
  // Row 0 is the create row, so the first agent, highlighted by default, is row 1.
  EXPECT_EQ(list.current_row(), 1u);

  list = list.move_highlight(true);
  EXPECT_TRUE(list.create_highlighted);
  EXPECT_TRUE(std::holds_alternative<AgentListState::Create>(list.handle_key(ListKey::Enter)));
  // True moves up: from row 0 it wraps to the last of three agents, row 3. Moving down from there
  // wraps back to row 0.
  list = list.move_highlight(true);
  EXPECT_EQ(list.highlighted->agent_type, "zeta");
  list = list.move_highlight(false);
  EXPECT_EQ(list.current_row(), 0u);

  // A highlighted agent that left the list counts as row 0.
  list.create_highlighted = false;
  list.highlighted = record("gone", user);
  // Down from row 0 gives row 1, zulu; up wraps to row 3, zeta.
  EXPECT_EQ(list.move_highlight(false).highlighted->agent_type, "zulu");
  EXPECT_EQ(list.move_highlight(true).highlighted->agent_type, "zeta");
  const auto selected = list.move_highlight(false).handle_key(ListKey::Enter);
  ASSERT_TRUE(std::holds_alternative<AgentListState::Selected>(selected));
  EXPECT_EQ(std::get<AgentListState::Selected>(selected).agent.agent_type, "zulu");

  // A requested name that is not in the list falls back to the create row, unlike no name at all,
  // which starts on the first agent.
  EXPECT_EQ(AgentListState::build({record("alpha", user)}, std::string("nope")).current_row(), 0u);
  // An empty list still has the create row, so moving wraps onto it.
  EXPECT_EQ(AgentListState::build({}, std::nullopt).move_highlight(false).current_row(), 0u);
}

TEST(AgentsManager, ScreenTransitions) {
  using Kind = AgentsScreen::Kind;
  const AgentRecord agent = record("alpha", FileSource{AgentLocation::UserSettings});
  AgentsScreen s = agents_screen::update(AgentsScreen::list(), ScreenOpen{agent});
  EXPECT_EQ(s.kind, Kind::AgentMenu);
  s = agents_screen::update(s, ScreenAction{MenuAction::View});
  EXPECT_EQ(s.kind, Kind::Details);
  s = agents_screen::update(s, ScreenBack{});
  EXPECT_EQ(s.kind, Kind::AgentMenu);
  // From here s stays on the agent menu, and the checks below branch off it without storing their
  // results in it.
  EXPECT_EQ(agents_screen::update(s, ScreenBack{}).kind, Kind::List);
  EXPECT_EQ(agents_screen::update(s, ScreenAction{MenuAction::Back}).kind, Kind::List);

  const AgentsScreen edit = agents_screen::update(s, ScreenAction{MenuAction::Edit});
  EXPECT_EQ(edit.kind, Kind::Edit);
  EXPECT_EQ(agents_screen::update(edit, ScreenEditClosed{}).kind, Kind::AgentMenu);
  const AgentsScreen confirm = agents_screen::update(s, ScreenAction{MenuAction::Delete});
  EXPECT_EQ(confirm.kind, Kind::DeleteConfirm);
  EXPECT_EQ(agents_screen::update(confirm, ScreenDeleteCancelled{}).kind, Kind::AgentMenu);
  EXPECT_EQ(agents_screen::update(confirm, ScreenDeleted{}).kind, Kind::List);
  // A menu action while no agent is open is ignored and the list stays.
  EXPECT_EQ(agents_screen::update(AgentsScreen::list(), ScreenAction{MenuAction::View}).kind, Kind::List);
  // Create is accepted from the delete confirmation too; saving and going back both end on the
  // list.
  const AgentsScreen create = agents_screen::update(confirm, ScreenCreate{});
  EXPECT_EQ(create.kind, Kind::Create);
  EXPECT_EQ(agents_screen::update(create, ScreenSaved{}).kind, Kind::List);
  EXPECT_EQ(agents_screen::update(create, ScreenBack{}).kind, Kind::List);
}

TEST(AgentsManager, DetailView) {
  AgentRecord agent = record("alpha", FileSource{AgentLocation::UserSettings});
  agent.tools = std::vector<std::string>{"Ghost", "Phantom"};
  agent.memory = AgentMemoryScope::User;
  // The third argument names the tools that are unavailable. Both listed tools are in it, so
  // nothing remains available and the unavailable names keep their order.
  const AgentDetailView v = agent_detail_view(agent, "./x.md", {"Ghost", "Phantom"});
  const auto& listed = std::get<AgentDetailView::Listed>(v.tools);
  EXPECT_TRUE(listed.available.empty());
  EXPECT_EQ(listed.unavailable, (std::vector<std::string>{"Ghost", "Phantom"}));
  EXPECT_EQ(v.memory, "User scope (~/.tavik/agent-memory/)");
  // An empty list shows as None and "*" as All, so neither reaches the Listed form checked above.
  agent.tools = std::vector<std::string>{};
  EXPECT_TRUE(std::holds_alternative<AgentDetailView::None>(agent_detail_view(agent, "", {}).tools));
  agent.tools = std::vector<std::string>{"*"};
  EXPECT_TRUE(std::holds_alternative<AgentDetailView::All>(agent_detail_view(agent, "", {}).tools));
}

}  // namespace
}  // namespace tavik::agents
