/*
 * Takes the model argument from a `/model` line and either shows the active custom provider or
 * changes its model. Both paths need an active provider, so that check comes before the argument
 * is acted on, and failures come back as error results with a message.
 */
#include "commands/model_command.hpp"

#include <filesystem>
#include <utility>
#include <vector>

#include "config/config_dir.hpp"
#include "config/provider_editing.hpp"
#include "config/provider_resolution.hpp"
#include "platform/text/join.hpp"
#include "platform/text/text.hpp"

namespace tavik::commands {
namespace {

ProviderCommandResult error(std::string message) { return {std::move(message), true, std::nullopt}; }

ProviderCommandResult show_active(const std::filesystem::path& config_dir, const std::string& active) {
  for (const auto& p : config::list_custom_providers(config_dir)) {
    if (!text::ascii_iequals(p.name, active)) continue;
    // A provider without a model list shows its current model as the one entry, so the brackets
    // are not left empty.
    const std::string models = p.models.empty() ? p.model : text::join(p.models, ", ");
    return {"Active provider: " + p.name + "\nCurrent model: " + p.model + "\nModels: [" + models +
                "]\n\nUse: /model <model>",
            false, std::nullopt};
  }
  return error("Active provider \"" + active + "\" not found.");
}

}  // namespace

ProviderCommandResult handle_model_command(std::string_view line) {
  const std::filesystem::path config_dir = config::resolve_config_dir();
  // For "/model: gpt-4o" the six characters of "/model" go first, then the loop drops ": " and
  // leaves "gpt-4o".
  std::string_view rest = line.starts_with("/model") ? line.substr(6) : line;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == ':')) rest.remove_prefix(1);
  const std::string argument(text::trim(rest));

  const std::optional<std::string> active = config::read_active_custom_provider(config_dir);
  if (!active) return error("No custom provider is active. Activate one with /provider use <name> first.");
  // "ls" and "list" in any letter case ask for the view, so a model with such a name cannot be
  // chosen here.
  if (argument.empty() || text::ascii_iequals(argument, "ls") || text::ascii_iequals(argument, "list"))
    return show_active(config_dir, *active);

  auto changed = config::switch_provider_model(*active, argument);
  if (!changed) return error(changed.error().message());
  // The reply quotes the argument as typed, while the running session gets it with an environment
  // reference expanded.
  return {"Switched model for \"" + changed->name + "\" to \"" + argument + "\".", false,
          RuntimeSwitchRequest{changed->name, config::expand_env_reference(argument)}};
}

}  // namespace tavik::commands
