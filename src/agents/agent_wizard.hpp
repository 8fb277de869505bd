#pragma once
// The agent creation wizard as a value: its state, the messages its host sends and the pure
// transition between them, plus the rows of its choice steps and the tool selection. The host
// (the agents dialog) draws the steps, turns keys into messages, runs generation and saves.
//
//   AgentWizardState s;                                       // step Location
//   s = agent_wizard::update(s, WizardLocation{AgentLocation::UserSettings});
//   s = agent_wizard::update(s, WizardMethod{true});          // manual: step Type
//   s = agent_wizard::update(s, WizardType{"a"});             // rejected: s.error set, still Type

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agents/agent_record.hpp"
#include "agents/definition.hpp"
#include "agents/generate.hpp"

namespace tavik::agents {

enum class WizardStep { Location, Method, Generate, Type, Prompt, Description, Tools, Model, Color, Memory, Confirm };

// "Location", "Method", "Generate", "Type", ... as the host titles the steps.
std::string_view wizard_step_title(WizardStep step);

struct AgentWizardState {
  WizardStep step = WizardStep::Location;
  std::optional<AgentLocation> location;
  std::optional<bool> manual;
  std::optional<std::string> agent_type;
  std::optional<std::string> description;
  std::optional<std::string> system_prompt;
  std::optional<std::vector<std::string>> tools;  // {"*"}: every tool
  std::optional<std::string> model;               // absent: inherit
  std::optional<std::string> color;               // absent: automatic
  std::optional<AgentMemoryScope> memory;
  std::optional<std::string> error;  // the last rejection
};

struct WizardLocation {
  AgentLocation location;
};
struct WizardMethod {
  bool manual;
};
struct WizardGenerated {
  GeneratedAgent agent;
};
struct WizardType {
  std::string text;
};
struct WizardPrompt {
  std::string text;
};
struct WizardDescription {
  std::string text;
};
struct WizardTools {
  std::optional<std::vector<std::string>> tools;
};
struct WizardModel {
  std::optional<std::string> model;
};
struct WizardColor {
  std::optional<std::string> color;
};
struct WizardMemory {
  std::optional<AgentMemoryScope> memory;
};
struct WizardBack {};
using WizardMessage = std::variant<WizardLocation, WizardMethod, WizardGenerated, WizardType, WizardPrompt,
                                   WizardDescription, WizardTools, WizardModel, WizardColor, WizardMemory, WizardBack>;

template <class V>
struct WizardOption {
  std::string label;
  V value;
};

struct ModelChoice {
  std::string value;
  std::string label;
  std::string hint;
};

inline constexpr std::string_view kAgentColors[] = {"red",    "blue",   "green", "yellow",
                                                    "purple", "orange", "pink",  "cyan"};

// The tools step: the offered names in the host's order and the selected ones (which may hold
// names the session does not offer, taken over from an agent's list).
class ToolSelection {
 public:
  ToolSelection(std::vector<std::string> offered, const std::optional<std::vector<std::string>>& current);
  void toggle(const std::string& name);
  void toggle_all();
  bool is_selected(const std::string& name) const { return selected_.contains(name); }
  const std::vector<std::string>& offered() const { return offered_; }
  // The selected offered names, sorted; absent when that is every offered name (and there is one).
  std::optional<std::vector<std::string>> selected_tools() const;

 private:
  std::vector<std::string> offered_;
  std::set<std::string, std::less<>> selected_;
};

namespace agent_wizard {

AgentWizardState update(AgentWizardState state, const WizardMessage& message);

std::vector<WizardOption<AgentLocation>> location_options();
std::vector<WizardOption<bool>> method_options();
std::vector<WizardOption<std::optional<AgentMemoryScope>>> memory_options(const AgentWizardState& state);

// The four known rows (zodiro, zevo, vevaz, inherit).
std::vector<ModelChoice> known_model_rows();
// A custom current model gets a first row of its own ("Current model (custom ID)").
std::vector<ModelChoice> model_option_items(const std::vector<ModelChoice>& known,
                                            const std::optional<std::string>& current);
std::optional<std::string> model_at(const std::vector<ModelChoice>& rows, std::size_t index);

}  // namespace agent_wizard

namespace color_picker {
// Row 0: automatic (nothing); rows 1 to 8: the colours in order. `index` must be at most 8.
std::optional<std::string> color_at(std::size_t index);
}  // namespace color_picker

}  // namespace tavik::agents
