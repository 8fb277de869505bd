#pragma once
// Whether a model provider can be used without asking the user to set one up. A key in the
// environment (RIRADIDUD_API_KEY, OPENAI_API_KEY: set, valid UTF-8, not empty; white space counts)
// is a usable provider. The values are never shown or logged here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::config {

// Whether the variable holds a key by the rule above.
bool env_key_present(std::string_view name);

namespace startup {
// Follows the provider this start would use: a resolved custom provider (or one whose resolution
// fails: the provider construction reports that later) counts; only when none is selected or
// config.json is missing are the environment keys consulted.
bool detect_env_api_keys(const std::filesystem::path& config_dir, const std::optional<std::string>& requested_name);
}  // namespace startup

namespace credentials {
// Any provider at all: an environment key, or any entry of customProviders (an unreadable
// config.json counts as none).
bool detect_env_api_keys();
}  // namespace credentials

}  // namespace tavik::config
