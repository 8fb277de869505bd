/*
 * Applies each wizard message to a copy of the state: an accepted message stores its value and
 * moves to the next step, a rejected one sets the error and leaves the step alone. The manual path
 * runs through Type, Prompt and Description, while a generated agent fills those three values at
 * once; both paths meet at Tools. ToolSelection holds the choices of that step and yields the same
 * optional list that WizardTools carries. The current step is not checked against the message, so
 * the caller must send the one that fits.
 */
#include "agents/agent_wizard.hpp"

#include <algorithm>

#include "agents/agent_type.hpp"
#include "platform/base/overloaded.hpp"
#include "platform/text/text.hpp"

namespace tavik::agents {
namespace {

// Relies on the enumerators being contiguous and declared in wizard order: Confirm (10) gives
// Memory (9). Location is 0 and has no predecessor, so it stays.
WizardStep previous_of(WizardStep step) {
  return step == WizardStep::Location ? step : static_cast<WizardStep>(static_cast<int>(step) - 1);
}

}  // namespace

std::string_view wizard_step_title(WizardStep step) {
  switch (step) {
    case WizardStep::Location:
      return "Location";
    case WizardStep::Method:
      return "Method";
    case WizardStep::Generate:
      return "Generate";
    case WizardStep::Type:
      return "Type";
    case WizardStep::Prompt:
      return "Prompt";
    case WizardStep::Description:
      return "Description";
    case WizardStep::Tools:
      return "Tools";
    case WizardStep::Model:
      return "Model";
    case WizardStep::Color:
      return "Color";
    case WizardStep::Memory:
      return "Memory";
    case WizardStep::Confirm:
      return "Confirm";
  }
  return "Location";
}

ToolSelection::ToolSelection(std::vector<std::string> offered, const std::optional<std::vector<std::string>>& current)
    : offered_(std::move(offered)) {
  // An absent list and a "*" anywhere in the list both select everything offered. The body reads
  // offered_ because the parameter has already been moved from.
  const bool every = !current || std::find(current->begin(), current->end(), "*") != current->end();
  if (every) {
    selected_.insert(offered_.begin(), offered_.end());
  } else {
    // Names are taken over without checking them against offered_; selected_tools later leaves out
    // those not offered.
    selected_.insert(current->begin(), current->end());
  }
}

void ToolSelection::toggle(const std::string& name) {
  // erase returns how many entries it removed, so 0 means the name was not selected and has to be
  // added.
  if (!selected_.erase(name)) selected_.insert(name);
}

void ToolSelection::toggle_all() {
  // all_of is true for an empty range, so without this return an empty offer would clear the
  // selection.
  if (offered_.empty()) return;
  const bool all = std::all_of(offered_.begin(), offered_.end(), [&](const std::string& n) { return is_selected(n); });
  if (all) {
    // Clearing also drops selected names that are not offered, whereas the insert below keeps
    // them.
    selected_.clear();
  } else {
    selected_.insert(offered_.begin(), offered_.end());
  }
}

std::optional<std::vector<std::string>> ToolSelection::selected_tools() const {
  std::set<std::string, std::less<>> offered_selected;
  for (const std::string& n : offered_) {
    if (is_selected(n)) offered_selected.insert(n);
  }
  // Both sides count distinct names: with {"Read", "Read", "Grep"} offered and both names
  // selected, 2 equals 2 and the result is absent. The empty test stops 0 == 0 from meaning every
  // tool; the result is then an empty list, which update rejects.
  if (!offered_.empty() && offered_selected.size() == std::set<std::string>(offered_.begin(), offered_.end()).size()) {
    return std::nullopt;
  }
  return std::vector<std::string>(offered_selected.begin(), offered_selected.end());
}

namespace agent_wizard {

AgentWizardState update(AgentWizardState s, const WizardMessage& message) {
  // Rejecting branches return before calling this, so they keep the step and the value stored
  // earlier. Going back also passes through here, which clears the error but keeps everything
  // entered so far.
  const auto accept = [&s](WizardStep next) {
    s.error.reset();
    s.step = next;
  };
  std::visit(Overloaded{
                 [&](const WizardLocation& m) {
                   s.location = m.location;
                   accept(WizardStep::Method);
                 },
                 [&](const WizardMethod& m) {
                   s.manual = m.manual;
                   accept(m.manual ? WizardStep::Type : WizardStep::Generate);
                 },
                 [&](const WizardGenerated& m) {
                   s.agent_type = m.agent.identifier;
                   s.description = m.agent.when_to_use;
                   s.system_prompt = m.agent.system_prompt;
                   accept(WizardStep::Tools);
                 },
                 [&](const WizardType& m) {
                   const std::string_view typed = text::trim(m.text);
                   // A returned value is the reason for rejection; an empty result means the name
                   // is acceptable.
                   if (auto problem = validate_agent_type(typed)) {
                     s.error = std::move(*problem);
                     return;
                   }
                   s.agent_type = std::string(typed);
                   accept(WizardStep::Prompt);
                 },
                 [&](const WizardPrompt& m) {
                   const std::string_view typed = text::trim(m.text);
                   // Tested after trimming, so text made only of blanks is refused too.
                   if (typed.empty()) {
                     s.error = "System prompt is required";
                     return;
                   }
                   s.system_prompt = std::string(typed);
                   accept(WizardStep::Description);
                 },
                 [&](const WizardDescription& m) {
                   const std::string_view typed = text::trim(m.text);
                   if (typed.empty()) {
                     s.error = "Description is required";
                     return;
                   }
                   s.description = std::string(typed);
                   accept(WizardStep::Tools);
                 },
                 [&](const WizardTools& m) {
                   // An empty tools line reads back as every tool: the opposite of what was chosen.
                   if (m.tools && m.tools->empty()) {
                     s.error = "Select at least one tool, or press `a` for all of them.";
                     return;
                   }
                   // An absent list passes the check above and is stored as absent.
                   s.tools = m.tools;
                   accept(WizardStep::Model);
                 },
                 [&](const WizardModel& m) {
                   s.model = m.model;
                   accept(WizardStep::Color);
                 },
                 [&](const WizardColor& m) {
                   s.color = m.color;
                   accept(WizardStep::Memory);
                 },
                 [&](const WizardMemory& m) {
                   s.memory = m.memory;
                   accept(WizardStep::Confirm);
                 },
                 [&](const WizardBack&) { accept(previous_of(s.step)); },
             },
             message);
  return s;
}

std::vector<WizardOption<AgentLocation>> location_options() {
  return {{"Project (.tavik/agents/)", AgentLocation::ProjectSettings},
          {"Personal (~/.tavik/agents/)", AgentLocation::UserSettings}};
}

std::vector<WizardOption<bool>> method_options() {
  // The value becomes WizardMethod::manual, so true leads to Type and false to Generate.
  return {{"Generate with Tavik (recommended)", false}, {"Manual configuration", true}};
}

std::vector<WizardOption<std::optional<AgentMemoryScope>>> memory_options(const AgentWizardState& state) {
  // The scope matching the chosen location comes first. A location not yet set compares unequal
  // and gets the project order.
  if (state.location == AgentLocation::UserSettings) {
    return {{"User scope (~/.tavik/agent-memory/) (Recommended)", AgentMemoryScope::User},
            {"None (no persistent memory)", std::nullopt},
            {"Project scope (.tavik/agent-memory/)", AgentMemoryScope::Project}};
  }
  return {{"Project scope (.tavik/agent-memory/) (Recommended)", AgentMemoryScope::Project},
          {"None (no persistent memory)", std::nullopt},
          {"User scope (~/.tavik/agent-memory/)", AgentMemoryScope::User}};
}

std::vector<ModelChoice> known_model_rows() {
  return {{"zodiro", "Zodiro", "Balanced performance - best for most agents"},
          {"zevo", "Zevo", "Most capable for complex reasoning tasks"},
          {"vevaz", "Vevaz", "Fast and efficient for simple tasks"},
          {"inherit", "Inherit from parent", "Use the same model as the main conversation"}};
}

std::vector<ModelChoice> model_option_items(const std::vector<ModelChoice>& known,
                                            const std::optional<std::string>& current) {
  // With no current model there is nothing to add, and the test stops before dereferencing it.
  const bool known_value =
      !current || std::any_of(known.begin(), known.end(), [&](const ModelChoice& c) { return c.value == *current; });
  if (known_value) return known;
  // The custom row takes index 0 and shifts the known rows by one, so an index is valid only for
  // the vector it was chosen from.
  std::vector<ModelChoice> rows{{*current, *current, "Current model (custom ID)"}};
  rows.insert(rows.end(), known.begin(), known.end());
  return rows;
}

std::optional<std::string> model_at(const std::vector<ModelChoice>& rows, std::size_t index) {
  if (index >= rows.size()) return std::nullopt;
  return rows[index].value;
}

}  // namespace agent_wizard

namespace color_picker {
std::optional<std::string> color_at(std::size_t index) {
  // Index 1 gives "red" and 8 gives "cyan"; 0 must be caught before the subtraction, which would
  // wrap around.
  if (index == 0 || index > std::size(kAgentColors)) return std::nullopt;
  return std::string(kAgentColors[index - 1]);
}
}  // namespace color_picker

}  // namespace tavik::agents
