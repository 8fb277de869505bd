#pragma once
// The agents manager's screens as values: the list with its highlighted row, the screen and its
// transitions, the source labels and the data of the detail view. The agents dialog draws them,
// maps keys to these operations and does the file work.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agents/agent_record.hpp"

namespace tavik::agents {

// The file agents only, grouped Project, Project (gitignored), User, Managed, CLI flag, then the
// plugins' agents, each group in input order.
std::vector<AgentRecord> file_backed_agents(const std::vector<AgentRecord>& agents);

// "Built-in", "Plugin: <name>", "User", "Project", "Project, gitignored", "CLI flag", "Managed".
std::string agent_source_kind_label(const AgentSource& source);

enum class ListKey { Up, Down, Enter };

struct AgentListState {
  std::vector<AgentRecord> agents;
  bool create_highlighted = true;
  std::optional<AgentRecord> highlighted;

  // The manager's list: file and plugin agents sorted by type, grouped by location; the highlight on the
  // agent named `highlight` (the "Create new agent" row when there is none), else the first agent.
  static AgentListState build(std::vector<AgentRecord> loaded, const std::optional<std::string>& highlight);

  // Row 0 is "Create new agent", rows 1..n the agents; both directions wrap.
  AgentListState move_highlight(bool up) const;

  struct Create {};
  struct Selected {
    AgentRecord agent;
  };
  std::variant<AgentListState, Create, Selected> handle_key(ListKey key) const;

  // The highlighted row (0: "Create new agent").
  std::size_t current_row() const;
};

// One screen of the manager; a screen that returns somewhere owns where it returns to.
struct AgentsScreen {
  enum class Kind { List, AgentMenu, Details, Create, Edit, DeleteConfirm };
  Kind kind = Kind::List;
  std::optional<AgentRecord> agent;
  std::shared_ptr<const AgentsScreen> previous;

  static AgentsScreen list() { return {}; }
};

enum class MenuAction { View = 0, Edit = 1, Delete = 2, Back = 3 };

struct ScreenOpen {
  AgentRecord agent;
};
struct ScreenAction {
  MenuAction action;
};
struct ScreenBack {};
struct ScreenCreate {};
struct ScreenWizardClosed {};
struct ScreenSaved {};
struct ScreenEditClosed {};
struct ScreenDeleteCancelled {};
struct ScreenDeleted {};
using ScreenMessage = std::variant<ScreenOpen, ScreenAction, ScreenBack, ScreenCreate, ScreenWizardClosed, ScreenSaved,
                                   ScreenEditClosed, ScreenDeleteCancelled, ScreenDeleted>;

namespace agents_screen {
AgentsScreen update(const AgentsScreen& screen, const ScreenMessage& message);
}

struct AgentDetailView {
  struct All {};
  struct None {};
  struct Listed {
    std::vector<std::string> available;
    std::vector<std::string> unavailable;
  };
  std::string file;
  std::string description;
  std::string system_prompt;
  std::variant<All, None, Listed> tools;
  std::optional<std::string> model;
  std::optional<std::string> color;
  std::optional<std::string> memory;
};

AgentDetailView agent_detail_view(const AgentRecord& agent, std::string file,
                                  const std::vector<std::string>& unavailable_tools);

struct AgentEditState {
  AgentRecord agent;
  std::string pending_input;
  std::optional<std::string> model;
  std::size_t highlighted = 0;

  static AgentEditState of(const AgentRecord& agent) { return {agent, {}, agent.model, 0}; }
};

}  // namespace tavik::agents
