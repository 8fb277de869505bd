/*
 * Computes the agents manager's list, navigation and detail data as new values, leaving the inputs
 * unchanged. The list is sorted and grouped once in build, after which keys produce either another
 * list state or a request to create or open an agent. Screen changes go through
 * agents_screen::update, where the previous pointers form a back stack of immutable screens that
 * copies can share.
 */
#include "agents/agents_screen.hpp"

#include <algorithm>

#include "platform/base/overloaded.hpp"

namespace tavik::agents {
namespace {

// Type and source together identify an agent, so the same name in two locations makes two rows,
// and a change to other fields does not lose the highlight.
bool same_agent(const AgentRecord& a, const AgentRecord& b) {
  return a.agent_type == b.agent_type && a.source == b.source;
}

AgentsScreen screen_of(AgentsScreen::Kind kind, const AgentRecord& agent,
                       std::shared_ptr<const AgentsScreen> previous) {
  return AgentsScreen{kind, agent, std::move(previous)};
}

}  // namespace

std::vector<AgentRecord> file_backed_agents(const std::vector<AgentRecord>& agents) {
  std::vector<AgentRecord> out;
  for (const AgentLocation location :
       {AgentLocation::ProjectSettings, AgentLocation::LocalSettings, AgentLocation::UserSettings,
        AgentLocation::PolicySettings, AgentLocation::FlagSettings}) {
    // One pass per location groups the result in the order listed above and keeps the input order
    // inside each group.
    for (const AgentRecord& a : agents) {
      const auto* file = std::get_if<FileSource>(&a.source);
      if (file != nullptr && file->location == location) out.push_back(a);
    }
  }
  return out;
}

std::string agent_source_kind_label(const AgentSource& source) {
  if (std::holds_alternative<BuiltInSource>(source)) return "Built-in";
  if (const auto* plugin = std::get_if<PluginSource>(&source)) return "Plugin: " + plugin->plugin;
  // std::get throws if the source holds another alternative, so a new kind of source needs its own
  // check before this line.
  return std::string(agent_location_label(std::get<FileSource>(source).location));
}

AgentListState AgentListState::build(std::vector<AgentRecord> loaded, const std::optional<std::string>& highlight) {
  // Sorting must come before grouping, since grouping preserves the order it is given; sorting
  // afterwards would mix the locations. Equal types stay in load order.
  std::stable_sort(loaded.begin(), loaded.end(),
                   [](const AgentRecord& a, const AgentRecord& b) { return a.agent_type < b.agent_type; });
  AgentListState s;
  s.agents = file_backed_agents(loaded);
  const auto pick = [&](const AgentRecord& a) {
    s.create_highlighted = false;
    s.highlighted = a;
  };
  if (highlight) {
    // When several locations hold the name, the first group wins. When none does, the defaults
    // stand and the create row remains highlighted.
    const auto it = std::find_if(s.agents.begin(), s.agents.end(),
                                 [&](const AgentRecord& a) { return a.agent_type == *highlight; });
    if (it != s.agents.end()) pick(*it);
  } else if (!s.agents.empty()) {
    pick(s.agents.front());
  }
  return s;
}

std::size_t AgentListState::current_row() const {
  if (create_highlighted || !highlighted) return 0;
  for (std::size_t i = 0; i < agents.size(); ++i) {
    // The shift by one leaves row 0 to the create row, which is also the answer when the
    // highlighted agent is no longer in the list.
    if (same_agent(agents[i], *highlighted)) return i + 1;
  }
  return 0;
}

AgentListState AgentListState::move_highlight(bool up) const {
  AgentListState s = *this;
  const std::size_t rows = agents.size() + 1;
  const std::size_t row = current_row();
  // With three agents there are 4 rows: up from 0 gives (0 + 4 - 1) % 4 = 3, and down from 3 gives
  // 0. Adding rows before subtracting keeps the unsigned value from wrapping. An empty list has
  // one row and stays on it.
  const std::size_t next = up ? (row + rows - 1) % rows : (row + 1) % rows;
  if (next == 0) {
    s.create_highlighted = true;
    s.highlighted.reset();
  } else {
    s.create_highlighted = false;
    s.highlighted = agents[next - 1];
  }
  return s;
}

std::variant<AgentListState, AgentListState::Create, AgentListState::Selected> AgentListState::handle_key(
    ListKey key) const {
  switch (key) {
    case ListKey::Up:
      return move_highlight(true);
    case ListKey::Down:
      return move_highlight(false);
    case ListKey::Enter:
      if (create_highlighted) return Create{};
      if (highlighted) return Selected{*highlighted};
      return *this;
  }
  return *this;
}

namespace agents_screen {

AgentsScreen update(const AgentsScreen& screen, const ScreenMessage& message) {
  using Kind = AgentsScreen::Kind;
  // Copies the current screen, with its own previous pointer, as the place to return to.
  const auto here = [&] { return std::make_shared<const AgentsScreen>(screen); };
  const auto back_to_previous = [&]() -> AgentsScreen {
    // The fallback covers screens that were built without a previous one.
    return screen.previous ? *screen.previous : AgentsScreen::list();
  };
  return std::visit(Overloaded{
                        [&](const ScreenOpen& m) { return screen_of(Kind::AgentMenu, m.agent, here()); },
                        [&](const ScreenAction& m) -> AgentsScreen {
                          if (screen.kind != Kind::AgentMenu || !screen.agent) return screen;
                          switch (m.action) {
                            case MenuAction::View:
                              // Details takes over the menu's previous screen instead of stacking
                              // on the menu; Back then rebuilds the menu from the same agent and
                              // pointer. Edit and DeleteConfirm do stack, so leaving them restores
                              // the menu.
                              return screen_of(Kind::Details, *screen.agent, screen.previous);
                            case MenuAction::Edit:
                              return screen_of(Kind::Edit, *screen.agent, here());
                            case MenuAction::Delete:
                              return screen_of(Kind::DeleteConfirm, *screen.agent, here());
                            case MenuAction::Back:
                              return back_to_previous();
                          }
                          return screen;
                        },
                        [&](const ScreenBack&) -> AgentsScreen {
                          switch (screen.kind) {
                            case Kind::Details:
                              // Dereferencing agent relies on Details having been built through
                              // screen_of, which sets it.
                              return screen_of(Kind::AgentMenu, *screen.agent, screen.previous);
                            case Kind::AgentMenu:
                            case Kind::Edit:
                            case Kind::DeleteConfirm:
                              return back_to_previous();
                            case Kind::List:
                            case Kind::Create:
                              return AgentsScreen::list();
                          }
                          return AgentsScreen::list();
                        },
                        [&](const ScreenCreate&) {
                          return AgentsScreen{Kind::Create, std::nullopt, nullptr};
                        },
                        [&](const ScreenWizardClosed&) { return AgentsScreen::list(); },
                        [&](const ScreenSaved&) { return AgentsScreen::list(); },
                        [&](const ScreenEditClosed&) { return back_to_previous(); },
                        [&](const ScreenDeleteCancelled&) { return back_to_previous(); },
                        [&](const ScreenDeleted&) -> AgentsScreen {
                          // Goes back two levels, because one level up is the menu of the agent
                          // just deleted. From List, AgentMenu, DeleteConfirm this lands on List.
                          if (screen.previous && screen.previous->previous) return *screen.previous->previous;
                          return AgentsScreen::list();
                        },
                    },
                    message);
}

}  // namespace agents_screen

AgentDetailView agent_detail_view(const AgentRecord& agent, std::string file,
                                  const std::vector<std::string>& unavailable_tools) {
  AgentDetailView v;
  v.file = std::move(file);
  v.description = agent.description;
  v.system_prompt = agent.system_prompt;
  // "*" stands for every tool only as the sole entry; beside other names it is handled as a listed
  // name.
  if (!agent.tools || (agent.tools->size() == 1 && agent.tools->front() == "*")) {
    v.tools = AgentDetailView::All{};
  } else if (agent.tools->empty()) {
    v.tools = AgentDetailView::None{};
  } else {
    AgentDetailView::Listed listed;
    for (const std::string& t : *agent.tools) {
      // Keeps the agent's own order for the tools that remain.
      if (std::find(unavailable_tools.begin(), unavailable_tools.end(), t) == unavailable_tools.end()) {
        listed.available.push_back(t);
      }
    }
    // Shown as the caller passed it, without comparing it to the agent's list.
    listed.unavailable = unavailable_tools;
    v.tools = std::move(listed);
  }
  v.model = agent.model;
  v.color = agent.color;
  if (agent.memory) {
    // Every scope other than User gets the project text.
    v.memory = *agent.memory == AgentMemoryScope::User ? "User scope (~/.tavik/agent-memory/)"
                                                       : "Project scope (.tavik/agent-memory/)";
  }
  return v;
}

}  // namespace tavik::agents
