#pragma once
// Changes to the `customProviders` list of config.json: adding an entry, editing one, adding a
// model to one, and adding one of the built-in presets. Each is a whole read, change, write of
// config.json; a failed check writes nothing. All but adding a model make the changed entry the
// active provider. Entry names compare without regard to case (full Unicode lowercasing);
// nothing here expands environment references: values are stored as given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/provider_resolution.hpp"
#include "platform/base/error.hpp"

namespace tavik::config {

struct ProviderPresetModel {
  std::string_view id;
  std::optional<std::uint32_t> context_window;
};

struct ProviderPreset {
  std::string_view id;  // lowercase; also the name of the entry it creates
  std::string_view display_name;
  std::string_view format;
  std::string_view base_url;
  std::string_view default_model;
  std::string_view api_key_env;  // where the key conventionally lives
  std::string_view description;
  std::vector<ProviderPresetModel> models;
};

// The four presets, in their fixed order.
const std::vector<ProviderPreset>& provider_presets();

// The preset whose id equals the trimmed name (3 to 8 characters, ASCII case ignored).
std::optional<ProviderPreset> provider_preset(std::string_view name);

// Appends an entry exactly as given (callers validate first) and activates it. Fails when an
// entry of that name exists: "Provider "X" already exists. Remove it first with: /provider remove X".
Result<CustomProviderSummary> add_custom_provider(std::string_view name, std::string_view format,
                                                  std::string_view base_url, std::string_view api_key,
                                                  std::string_view model);

// Replaces the entry's name, format, base URL, key and model with the trimmed values (adding the
// model to its list when missing) and activates it; its other settings stay.
Result<CustomProviderSummary> update_custom_provider(std::string_view old_name, std::string_view name,
                                                     std::string_view format, std::string_view base_url,
                                                     std::string_view api_key, std::string_view model);

// Adds a model to an entry's list and makes it the entry's model; the active provider stays.
Result<CustomProviderSummary> add_provider_model(std::string_view provider_name, std::string_view model);

// Makes `model` (taken whole, as given) the model of the entry named `provider_name`, listing it
// when it is not listed yet (an entry with no list first lists its current model); the active
// provider stays. Fails with "Provider "X" not found. Use /provider list to see available
// providers." when no entry has that name.
Result<CustomProviderSummary> switch_provider_model(std::string_view provider_name, std::string_view model);

// Creates the entry of a preset with the given key (stored as given, e.g. "$DEEPSEEK_API_KEY")
// and activates it.
Result<CustomProviderSummary> add_provider_preset(std::string_view preset_name, std::string_view api_key);

// Full Unicode lowercasing, the comparison form of entry names.
std::string lowercase_name(std::string_view name);

}  // namespace tavik::config
