#pragma once
// The agents dialog that /agents opens: the agent files of the project and of the user, one
// agent's menu, its details, its edit view (the file in the external editor, or its tools, model
// or colour chosen from a list and saved into the file), the delete confirmation, and the
// creation wizard. The rules (the catalogue, the wizard's steps and checks, validation, the file
// text) live in the agents component; this file keeps the dialog's state, turns keys into those
// operations, saves and deletes the files and draws the dialog. Agent generation is started by
// the event loop, which owns the model client and the runtime: a key only asks for it
// (`AgentsFollowUp`).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agents/agent_file.hpp"
#include "agents/agent_record.hpp"
#include "agents/agent_wizard.hpp"
#include "agents/agents_screen.hpp"
#include "agents/catalogue.hpp"
#include "agents/definition_file.hpp"
#include "agents/generate.hpp"
#include "design-system/option_map.hpp"
#include "plugins/local_plugins.hpp"
#include "term/buffer.hpp"
#include "term/input_event.hpp"
#include "term/text.hpp"

namespace tavik::tui::input {

struct AgentsStatus {
  bool error = false;
  std::string text;
};

// The wizard as the dialog hosts it: the core state plus what is being typed and the cursors.
struct AgentWizardUi {
  agents::AgentWizardState core;
  std::string text;                // the Type, Prompt or Description line being typed
  std::string generation_request;  // the Generate step's description
  std::vector<std::string> tool_entries;
  agents::ToolSelection tools{{}, std::nullopt};
  std::vector<agents::ModelChoice> model_options;
  std::size_t list_cursor = 0;  // Location, Method, Memory
  std::size_t tools_cursor = 0;
  std::size_t model_cursor = 0;
  std::size_t color_cursor = 0;
  bool generating = false;
};

// A structured edit in the edit view: one field of the agent chosen from a list and written into
// its file. The list model holds the rows and the focus; the tools edit also keeps what is ticked.
struct AgentFieldEdit {
  enum class Field : std::uint8_t { Tools, Model, Color };
  Field field = Field::Tools;
  // Row values: for tools "" is the "All tools" row, then the tool names; for models their ids;
  // for colours "" is "automatic", then the colour names.
  design_system::OptionMap rows;
  agents::ToolSelection tools{{}, std::nullopt};
  // The agent's tools that this session does not offer: kept as they are, whatever is ticked.
  std::vector<std::string> kept_tools;
};

struct AgentsDialog {
  std::optional<AgentsStatus> status;
  agents::AgentListState list;
  std::vector<agents::AgentRecord> rows;  // every enabled agent, catalogue order
  // The agent files the catalogue left out, each a text naming the file and what to change: the
  // list shows them, so a file with a mistake does not just fail to appear.
  std::vector<std::string> load_problems;
  std::vector<std::string> tool_names;    // the session's tools
  std::filesystem::path project_dir;
  std::filesystem::path config_dir;
  std::vector<plugins::LocalPlugin> plugins;  // the session's: their agents count among the loaded definitions
  agents::AgentPaths paths;
  // The agent folders as they stood just before the rows were last read: a pass whose folders
  // still match a settled stamp has nothing new to read.
  std::optional<agents::AgentFoldersStamp> folders_stamp;
  std::optional<AgentWizardUi> wizard;
  // The name given at opening, replaced by a new agent's after a wizard save: what the reload
  // selects while no row is.
  std::optional<std::string> select_name;
  // The user moved onto "Create new agent": the reloads keep it selected, until a wizard save
  // selects the new agent.
  bool create_chosen = false;
  agents::AgentsScreen screen;
  std::size_t menu_cursor = 0;
  // The edit view's state: there while the edit view is shown, its cursor on the options below.
  std::optional<agents::AgentEditState> editor;
  // The edit view's structured edit under way, if any; it goes with the editor.
  std::optional<AgentFieldEdit> field_edit;
};

// The edit view's options, in order.
inline constexpr std::string_view kAgentEditOptions[] = {"Open in editor", "Edit tools", "Edit model", "Edit color",
                                                          "Back"};

// What a key asks of the event loop.
struct AgentsFollowUp {
  enum class Kind { None, Close, StartGeneration, OpenInEditor };
  Kind kind = Kind::None;
  agents::GenerationPrompt prompt;  // StartGeneration
  std::string path;                 // OpenInEditor: the agent's file
};

// The outcome of a generation: the proposed agent or the notice to show.
using AgentGenerationResult = std::variant<agents::GeneratedAgent, std::string>;

AgentsDialog open_agents_dialog(const std::filesystem::path& project_dir, const std::filesystem::path& config_dir,
                                std::vector<std::string> tool_names, std::optional<std::string> select_name,
                                std::vector<plugins::LocalPlugin> plugins = {});

// "Failed to open external editor for <path>" in the dialog's status line.
void report_editor_failure(AgentsDialog& dialog, const std::string& path);

// Reads the agent files again, keeping the view and the selection where the agents still exist.
void reload_agents_dialog(AgentsDialog& dialog);

// Once per pass of the event loop: when the agent folders changed since the rows were read, the
// files are read again, so an agent file added, changed or removed outside tavik shows without a
// key; unchanged folders are only looked at, not read (a pass comes several times a second). The
// wizard's steps keep what they were given (a reload would refill a step being typed), so nothing
// is read while it is open.
void refresh_agents_dialog(AgentsDialog& dialog);

AgentsFollowUp handle_agents_dialog_key(AgentsDialog& dialog, const term::KeyEvent& key);

// A finished generation (nullopt: the task ended without an answer). Applied only while the
// wizard still waits for it; a result after Esc is dropped.
void apply_agent_generation(AgentsDialog& dialog, std::optional<AgentGenerationResult> result);

// The menu of an agent: view, edit and delete for the project's and the user's files, view for
// others.
std::vector<agents::MenuAction> agent_menu_actions(const agents::AgentRecord& agent);

// The dialog's title, body lines (cut to `width`, with the line of the highlighted row) and key
// hint.
struct AgentsDialogBody {
  std::vector<term::Line> lines;
  std::size_t focus = 0;
};
std::string agents_dialog_title(const AgentsDialog& dialog);
AgentsDialogBody agents_dialog_body(const AgentsDialog& dialog, std::size_t width);
std::string agents_dialog_hint(const AgentsDialog& dialog);

void render_agents_dialog(const AgentsDialog& dialog, term::Buffer& buf, term::Rect area);

}  // namespace tavik::tui::input
