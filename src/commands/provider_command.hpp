#pragma once
// `/provider`: lists, adds (from a preset or by hand), extends, removes, activates and
// deactivates the custom providers of config.json. Each change is one whole read, change and
// write of the file; a reply that changed the provider or model in use carries the switch the
// running session applies.
//
//   handle_provider_command("/provider add deepseek $DEEPSEEK_API_KEY")
//     -> "DeepSeek provider added and activated. ...", switch to ("deepseek", "deepseek-v4-flash")

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/model_command.hpp"

namespace tavik::commands {

// Any `/provider` line (the recogniser guarantees the word).
ProviderCommandResult handle_provider_command(std::string_view line);

// The refusal of a `/provider` line that still holds one of the placeholders the command's forms
// show ("<name>", "<preset>", "<apiKey>", "<model>", "<format>", "<baseUrl>"), as a completed form
// leaves it in the composer; nothing for any other line. Such a line is never run: "<name>" would
// be looked up as a provider's name, and "<apiKey>" stored as a key.
//   provider_placeholder_error("/provider use <name>")
//     -> "Replace <name> with a provider's name: the words in angle brackets only show what to type."
std::optional<std::string> provider_placeholder_error(std::string_view line);

// `/provider use <name>` (or a lone word naming no subcommand): the words after "use".
ProviderCommandResult handle_provider_use(const std::vector<std::string_view>& words);

// "  /provider add <id> <apiKey>" per preset, in the presets' order.
std::vector<std::string> provider_quick_setup_lines();

// The choices of the onboarding wizard's provider form: the preset ids in the presets' order,
// then none, which stands for a provider typed in by hand.
std::vector<std::optional<std::string>> provider_preset_ids();

// The model of the provider taken from the environment keys when no custom provider is active.
std::string default_model_from_env();

// The line as the prompt history keeps it: an API key typed into `/provider add` is masked (a
// `$VAR` reference stays as typed); every other line is returned unchanged.
std::string mask_provider_secrets(std::string_view line);

}  // namespace tavik::commands
