#include "config/provider_editing.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <functional>

#include "config/config_dir.hpp"
#include "config/config_document.hpp"
#include "platform/text/text.hpp"

namespace tavik::config {
namespace {

bool same_name(std::string_view a, std::string_view b) { return lowercase_name(a) == lowercase_name(b); }

CustomProvider* find_entry(std::vector<CustomProvider>& entries, std::string_view name) {
  auto it =
      std::find_if(entries.begin(), entries.end(), [&](const CustomProvider& p) { return same_name(p.name, name); });
  return it == entries.end() ? nullptr : &*it;
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

Error already_exists_remove_first(std::string_view name) {
  return Error("Provider " + in_quotes(name) + " already exists. Remove it first with: /provider remove " +
               std::string(name));
}

// The entry a model command changes. Its current model is listed first, so the list that takes
// over from the single model keeps it.
Result<CustomProvider*> entry_for_model_change(std::vector<CustomProvider>& entries, std::string_view provider_name) {
  CustomProvider* entry = find_entry(entries, provider_name);
  if (entry == nullptr) {
    return Error("Provider " + in_quotes(provider_name) + " not found. Use /provider list to see available providers.");
  }
  if (entry->models.empty() && !entry->model.empty()) custom_provider_push_model(entry->models, entry->model);
  return entry;
}

// Reads config.json, lets `change` edit it and pick the entry to summarise, writes it.
Result<CustomProviderSummary> edit_providers(const std::function<Result<std::size_t>(TavikConfigRoundTrip&)>& change) {
  const auto dir = resolve_config_dir();
  auto record = read_config_document(dir);
  if (!record) return std::move(record).error();
  auto index = change(*record);
  if (!index) return std::move(index).error();
  if (auto st = write_config_file(dir, *record); !st) return std::move(st).error();
  return custom_provider_summary(record->custom_providers[*index]);
}

}  // namespace

std::string lowercase_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto d = text::decode_at(name, i);
    i += d.length;
    // The one character whose lowercase form, outside any context or language, is two
    // characters: the dotted capital I keeps its dot above a small i. Mapped to a plain "i", as
    // the per-character table does, "İx" would be refused as a duplicate of an entry named "ix".
    if (d.scalar == U'\u0130') {
      out += "i\xCC\x87";  // U+0069 U+0307
      continue;
    }
    text::append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.scalar))));
  }
  return out;
}

const std::vector<ProviderPreset>& provider_presets() {
  static const std::vector<ProviderPreset> presets = {
      {"deepseek",
       "DeepSeek",
       "openai",
       "https://api.deepseek.com",
       "deepseek-v4-flash",
       "DEEPSEEK_API_KEY",
       "cheap OpenAI-compatible default",
       {{"deepseek-v4-flash", 200000}, {"deepseek-v4-pro", 1000000}}},
      {"glm",
       "GLM",
       "openai",
       "https://open.bigmodel.cn/api/paas/v4",
       "glm-5.1",
       "ZHIPUAI_API_KEY",
       "OpenAI-compatible GLM default",
       {{"glm-5.1", std::nullopt}}},
      {"kimi",
       "Kimi",
       "openai",
       "https://api.moonshot.ai/v1",
       "kimi-k2.6",
       "MOONSHOT_API_KEY",
       "OpenAI-compatible Kimi default",
       {{"kimi-k2.6", std::nullopt}}},
      {"minimax",
       "MiniMax",
       "openai",
       "https://api.minimax.io/v1",
       "MiniMax-M2.7",
       "MINIMAX_API_KEY",
       "OpenAI-compatible MiniMax default",
       {{"MiniMax-M2.7", std::nullopt}}},
  };
  return presets;
}

std::optional<ProviderPreset> provider_preset(std::string_view name) {
  const std::string_view trimmed = text::trim(name);
  if (trimmed.size() < 3 || trimmed.size() > 8) return std::nullopt;
  for (const auto& preset : provider_presets()) {
    if (text::ascii_iequals(trimmed, preset.id)) return preset;
  }
  return std::nullopt;
}

Result<CustomProviderSummary> add_custom_provider(std::string_view name, std::string_view format,
                                                  std::string_view base_url, std::string_view api_key,
                                                  std::string_view model) {
  return edit_providers([&](TavikConfigRoundTrip& config) -> Result<std::size_t> {
    if (find_entry(config.custom_providers, name) != nullptr) return already_exists_remove_first(name);
    CustomProvider entry;
    entry.name = std::string(name);
    entry.format = std::string(format);
    entry.base_url = std::string(base_url);
    entry.api_key = std::string(api_key);
    entry.model = std::string(model);
    if (!model.empty()) entry.models.list.emplace_back(std::string(model));
    config.custom_providers.push_back(std::move(entry));
    config.active_custom_provider = std::string(name);
    return config.custom_providers.size() - 1;
  });
}

Result<CustomProviderSummary> update_custom_provider(std::string_view old_name, std::string_view name_in,
                                                     std::string_view format_in, std::string_view base_url_in,
                                                     std::string_view api_key_in, std::string_view model_in) {
  const std::string name(text::trim(name_in));
  const std::string format(text::trim(format_in));
  const std::string base_url(text::trim(base_url_in));
  const std::string api_key(text::trim(api_key_in));
  const std::string model(text::trim(model_in));
  if (name.empty()) return Error("Provider name cannot be empty.");
  if (format != "openai" && format != "riradidud" && format != "openai-responses") {
    return Error("Invalid provider format " + in_quotes(format) + ". Use one of: openai, openai-responses, riradidud");
  }
  if (base_url.empty()) return Error("Base URL cannot be empty.");
  if (api_key.empty()) return Error("API key cannot be empty.");
  if (model.empty()) return Error("Model name cannot be empty.");
  return edit_providers([&](TavikConfigRoundTrip& config) -> Result<std::size_t> {
    auto& entries = config.custom_providers;
    CustomProvider* entry = find_entry(entries, old_name);
    if (entry == nullptr) return Error("Provider " + in_quotes(old_name) + " not found.");
    for (const auto& other : entries) {
      if (&other != entry && same_name(other.name, name))
        return Error("Provider " + in_quotes(name) + " already exists.");
    }
    entry->name = name;
    entry->format = format;
    entry->base_url = base_url;
    entry->api_key = api_key;
    entry->model = model;
    if (!custom_provider_find_model(entry->models, model)) custom_provider_push_model(entry->models, model);
    config.active_custom_provider = name;
    return static_cast<std::size_t>(entry - entries.data());
  });
}

Result<CustomProviderSummary> add_provider_model(std::string_view provider_name, std::string_view model_in) {
  const std::string model(text::trim(model_in));
  if (model.empty()) return Error("Model name cannot be empty.");
  return edit_providers([&](TavikConfigRoundTrip& config) -> Result<std::size_t> {
    auto& entries = config.custom_providers;
    auto found = entry_for_model_change(entries, provider_name);
    if (!found) return std::move(found).error();
    CustomProvider* entry = *found;
    if (custom_provider_find_model(entry->models, model)) {
      return Error("Model " + in_quotes(model) + " already exists for provider " + in_quotes(provider_name) + ".");
    }
    custom_provider_push_model(entry->models, model);
    entry->model = model;
    return static_cast<std::size_t>(entry - entries.data());
  });
}

Result<CustomProviderSummary> switch_provider_model(std::string_view provider_name, std::string_view model) {
  return edit_providers([&](TavikConfigRoundTrip& config) -> Result<std::size_t> {
    auto& entries = config.custom_providers;
    auto found = entry_for_model_change(entries, provider_name);
    if (!found) return std::move(found).error();
    CustomProvider* entry = *found;
    if (!custom_provider_find_model(entry->models, model)) custom_provider_push_model(entry->models, model);
    entry->model = std::string(model);
    return static_cast<std::size_t>(entry - entries.data());
  });
}

Result<CustomProviderSummary> add_provider_preset(std::string_view preset_name, std::string_view api_key) {
  const std::optional<ProviderPreset> preset = provider_preset(preset_name);
  if (!preset) return Error("Unknown provider preset " + in_quotes(preset_name));
  return edit_providers([&](TavikConfigRoundTrip& config) -> Result<std::size_t> {
    if (find_entry(config.custom_providers, preset->id) != nullptr) return already_exists_remove_first(preset->id);
    CustomProvider entry;
    entry.name = std::string(preset->id);
    entry.format = "openai";
    entry.base_url = std::string(preset->base_url);
    entry.api_key = std::string(api_key);
    entry.model = std::string(preset->default_model);
    for (const auto& m : preset->models) {
      if (m.context_window) {
        CustomProviderModelObject object;
        object.id = std::string(m.id);
        object.details.context_window = json::Value(*m.context_window);
        entry.models.list.emplace_back(std::move(object));
      } else {
        entry.models.list.emplace_back(std::string(m.id));
      }
    }
    config.custom_providers.push_back(std::move(entry));
    config.active_custom_provider = std::string(preset->id);
    return config.custom_providers.size() - 1;
  });
}

}  // namespace tavik::config
