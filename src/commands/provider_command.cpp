/*
 * Splits a `/provider` line into words, refuses it if a form's placeholder is still in it, and
 * picks a handler by the lowercased first word. The lasting state is the config document: handlers
 * that change it report success only after the write has succeeded, and attach a switch request
 * when the running session has to change provider or model. Masking works on the raw line with the
 * same word splitting, so the positions at which `add` expects its arguments and the positions
 * that are masked have to change together.
 */
#include "commands/provider_command.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>

#include "commands/command_words.hpp"
#include "config/config_dir.hpp"
#include "config/config_document.hpp"
#include "config/provider_editing.hpp"
#include "config/provider_resolution.hpp"
#include "platform/text/join.hpp"
#include "platform/text/letter_case.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

namespace tavik::commands {
namespace {

// Only text for messages: `add` compares the formats one by one itself, and the usage text and the
// placeholder table spell them out again, so a new format has to be entered in each of these
// places.
constexpr std::string_view kFormats = "openai | openai-responses | riradidud";
constexpr std::string_view kRiradidudBaseUrl = "https://api.riradidud.com";
constexpr std::string_view kOpenRouterBaseUrl = "https://openrouter.ai/api/v1";
constexpr std::string_view kOllamaBaseUrl = "http://127.0.0.1:11434/v1";

ProviderCommandResult error(std::string message) { return {std::move(message), true, std::nullopt}; }
// The request defaults to none, which suits replies that leave the provider and model in use as
// they are.
ProviderCommandResult reply(std::string message, std::optional<RuntimeSwitchRequest> request = std::nullopt) {
  return {std::move(message), false, std::move(request)};
}

// Joins the words from index `from` on with single spaces, so a run of blanks typed between them
// shrinks to one. `from` must not exceed the word count; both callers check the count first.
std::string joined(const std::vector<std::string_view>& words, std::size_t from) {
  std::vector<std::string_view> rest(words.begin() + std::ptrdiff_t(from), words.end());
  return text::join(rest, " ");
}

std::string quick_setup() { return text::join(provider_quick_setup_lines(), "\n"); }

std::filesystem::path config_dir() { return config::resolve_config_dir(); }

ProviderCommandResult list_providers() {
  const std::filesystem::path dir = config_dir();
  const auto providers = config::list_custom_providers(dir);
  const auto active = config::read_active_custom_provider(dir);
  // With nothing configured the reply is help on adding a provider, and still a success, since an
  // empty list is a normal state.
  if (providers.empty()) {
    return reply("No custom providers configured.\n\nQuick setup:\n" + quick_setup() +
                 "\n\nManual setup: /provider add <name> <format> <baseUrl> <apiKey> <model>");
  }
  std::vector<std::string> lines{"Custom Providers:", ""};
  for (const auto& p : providers) {
    lines.push_back("  " + p.name + (active && *active == p.name ? " (active)" : ""));
    lines.push_back("    Format: " + p.format);
    lines.push_back("    URL:    " + p.base_url);
    lines.push_back("    Key:    " + config::mask_api_key(p.api_key));
    lines.push_back("    Model:  " + p.model);
    // The list is shown only when it says more than the Model row: an empty list, or a single
    // entry equal to the current model, is left out. With model "a", the list ["a"] prints
    // nothing, while ["b"] and ["a", "b"] are printed.
    if (p.models.size() > 1 || (p.models.size() == 1 && p.models.front() != p.model))
      lines.push_back("    Models: [" + text::join(p.models, ", ") + "]");
    lines.push_back("");
  }
  if (!active) lines.push_back("Currently using: no provider active");
  return reply(text::join(lines, "\n"));
}

ProviderCommandResult missing_arguments() {
  return error("Missing arguments.\n\nQuick setup:\n" + quick_setup() +
               "\n\nManual setup:\n  /provider add <name> <format> <baseUrl> <apiKey> <model>\n\n  format: " +
               std::string(kFormats) +
               "\n\nExamples:\n  /provider add deepseek $DEEPSEEK_API_KEY\n  /provider add glm $ZHIPUAI_API_KEY\n"
               "  /provider add kimi $MOONSHOT_API_KEY\n  /provider add minimax $MINIMAX_API_KEY\n"
               "  /provider add verado riradidud " +
               std::string(kRiradidudBaseUrl) + " $MY_KEY verado-zodiro-4-20250514");
}

// Shared by the preset and the manual add, so both replies have the same layout. The key passes
// through the mask here, and callers hand it over as typed.
std::string added_text(std::string head, std::string_view format, std::string_view url, std::string_view key,
                       std::string_view model) {
  return head + " added and activated.\n\n  Format: " + std::string(format) + "\n  URL:    " + std::string(url) +
         "\n  Key:    " + config::mask_api_key(key) + "\n  Model:  " + std::string(model);
}

ProviderCommandResult add_preset(const config::ProviderPreset& preset, std::optional<std::string_view> key) {
  // Without a key nothing is written: the reply previews what the preset would configure and is
  // flagged as an error, because the add did not happen.
  if (!key) {
    std::vector<std::string> lines{std::string(preset.display_name) + " quick setup:",
                                   "  /provider add " + std::string(preset.id) + " <apiKey>",
                                   "",
                                   "This will configure:",
                                   "  Format: " + std::string(preset.format),
                                   "  URL:    " + std::string(preset.base_url),
                                   "  Model:  " + std::string(preset.default_model)};
    // Collected apart from the other lines so that the heading appears only if at least one of the
    // preset's models states a context window.
    std::vector<std::string> windows;
    for (const auto& m : preset.models)
      if (m.context_window) windows.push_back("    " + std::string(m.id) + ": " + std::to_string(*m.context_window));
    if (!windows.empty()) {
      lines.push_back("  Context windows:");
      lines.insert(lines.end(), windows.begin(), windows.end());
    }
    return error(text::join(lines, "\n"));
  }
  auto added = config::add_provider_preset(preset.id, *key);
  if (!added) return error(added.error().message());
  // The text shows the preset's values, but the switch request is built from the record the add
  // returned, with an environment reference in its model expanded for the session.
  return reply(added_text(std::string(preset.display_name) + " provider", preset.format, preset.base_url, *key,
                          preset.default_model),
               RuntimeSwitchRequest{added->name, config::expand_env_reference(added->model)});
}

ProviderCommandResult add(const std::vector<std::string_view>& words) {
  const std::size_t n = words.size();  // "add" included
  // The word count decides the form. "add deepseek" has two words and previews the preset, "add
  // deepseek $KEY" has three and adds it; a first argument that is no preset gets the help text
  // instead. Four or five words fit neither form, and a manual add needs at least six.
  if (n == 2 || n == 3) {
    if (auto preset = config::provider_preset(words[1]))
      return add_preset(*preset, n == 3 ? std::optional<std::string_view>(words[2]) : std::nullopt);
    return missing_arguments();
  }
  if (n < 6) return missing_arguments();
  const std::string name(words[1]);
  // The format is matched and stored in lower case, so "OpenAI" is accepted as "openai"; the error
  // below quotes it as the user typed it.
  const std::string format = text::to_lower(words[2]);
  if (format != "openai" && format != "openai-responses" && format != "riradidud")
    return error("Invalid format \"" + std::string(words[2]) + "\". Must be: " + std::string(kFormats));
  // The model is everything from the sixth word on, so a name with blanks survives: "add my openai
  // <url> <key> llama 3" gives the model "llama 3".
  const std::string model = joined(words, 5);
  auto added = config::add_custom_provider(name, format, words[3], words[4], model);
  if (!added) return error(added.error().message());
  return reply(added_text("Provider \"" + name + "\"", format, words[3], words[4], model),
               RuntimeSwitchRequest{added->name, config::expand_env_reference(added->model)});
}

ProviderCommandResult add_model(const std::vector<std::string_view>& words) {
  if (words.size() < 3) return error("Usage: /provider add-model <name> <model>");
  const std::string name(words[1]);
  // As in a manual add, the model is the whole rest of the line and may contain blanks.
  const std::string model = joined(words, 2);
  auto changed = config::add_provider_model(name, model);
  if (!changed) return error(changed.error().message());
  // The added model also becomes the current one, so the session is asked to switch to it, under
  // the provider's stored name and not the spelling typed.
  return reply("Model \"" + model + "\" added to \"" + name + "\" (now active).\n  Models: [" +
                   text::join(changed->models, ", ") + "]",
               RuntimeSwitchRequest{changed->name, config::expand_env_reference(model)});
}

ProviderCommandResult remove(const std::vector<std::string_view>& words) {
  if (words.size() < 2) return error("Usage: /provider remove <name>");
  const std::string name(words[1]);
  // Names are compared in lower case on both sides, so "DeepSeek" removes a provider stored as
  // "deepseek".
  const std::string wanted = config::lowercase_name(name);
  const std::filesystem::path dir = config_dir();
  auto record = config::read_config_document(dir);
  if (!record) return error(record.error().message());
  auto& providers = record->custom_providers;
  const auto same = [&](const config::CustomProvider& p) { return config::lowercase_name(p.name) == wanted; };
  // Checked before the erase so that an unknown name returns an error and the file is not
  // rewritten.
  if (std::none_of(providers.begin(), providers.end(), same)) return error("Provider \"" + name + "\" not found.");
  // Erases every entry whose lowercased name matches, not just the first.
  std::erase_if(providers, same);
  bool deactivated = false;
  // The active name is cleared in the same record, and so in the same write, as the removal.
  // Otherwise the file would go on naming a provider it no longer holds.
  if (record->active_custom_provider && config::lowercase_name(*record->active_custom_provider) == wanted) {
    record->active_custom_provider.reset();
    deactivated = true;
  }
  if (Status st = config::write_config_file(dir, *record); !st) return error(st.error().message());
  std::string message = "Provider \"" + name + "\" removed.";
  // Removing a provider that was not active changes nothing for the running session, so no switch
  // is requested; only the other case falls back to the environment's provider.
  if (!deactivated) return reply(std::move(message));
  return reply(message + " Provider deactivated.", RuntimeSwitchRequest{"env", default_model_from_env()});
}

ProviderCommandResult usage() {
  // Fetched once and inserted twice, first among the usage forms and again under the quick setup
  // heading.
  const std::vector<std::string> quick = provider_quick_setup_lines();
  std::vector<std::string> lines{"Usage:", "  /provider list"};
  lines.insert(lines.end(), quick.begin(), quick.end());
  for (std::string_view l : {"  /provider add <name> <format> <baseUrl> <apiKey> <model>",
                             "  /provider add-model <name> <model>", "  /provider remove <name>",
                             "  /provider use <name>", "  /provider use default", "", "Quick setup:"})
    lines.emplace_back(l);
  lines.insert(lines.end(), quick.begin(), quick.end());
  for (std::string_view l :
       {"", "Manual setup:", "  /provider add <name> <format> <baseUrl> <apiKey> <model>", "", "Format:",
        "  openai            OpenAI Chat Completions protocol (GPT, DeepSeek, Ollama, etc.)",
        "  openai-responses  OpenAI Responses API protocol (GPT-5, o3/o4, Codex-compatible)",
        "  riradidud         Riradidud Messages protocol (Verado API direct)", "", "Environment variable references:",
        "  apiKey supports $VAR or ${VAR} syntax, resolved at runtime", "", "Examples:",
        "  /provider add deepseek $DEEPSEEK_API_KEY", "  /provider add glm $ZHIPUAI_API_KEY",
        "  /provider add kimi $MOONSHOT_API_KEY", "  /provider add minimax $MINIMAX_API_KEY"})
    lines.emplace_back(l);
  // The last three examples contain base URL constants, so they are put together as strings and
  // cannot stand in the literal list above.
  lines.push_back("  /provider add openrouter openai " + std::string(kOpenRouterBaseUrl) +
                  " $OPENROUTER_KEY riradidud/verado-zodiro-4");
  lines.push_back("  /provider add riradidud riradidud " + std::string(kRiradidudBaseUrl) +
                  " $MY_VERADO_KEY verado-zodiro-4-20250514");
  lines.push_back("  /provider add ollama openai " + std::string(kOllamaBaseUrl) + " ollama llama3");
  return reply(text::join(lines, "\n"));
}

// The word positions of `/provider add` that hold a key: the third word of a preset add, the
// fifth of a manual one (counting "add" as the first).
std::optional<std::size_t> key_position(const std::vector<std::string_view>& words) {
  // The subcommand is lowercased just as the dispatcher does it, so "/provider ADD ..." has its
  // key masked too. The positions returned are zero-based: 2 is the third word and 4 the fifth.
  if (words.empty() || text::to_lower(words[0]) != "add") return std::nullopt;
  if (words.size() == 3) return 2;
  if (words.size() >= 6) return 4;
  // A manual add cut short still holds its key at the fifth word.
  if (words.size() == 5) return 4;
  return std::nullopt;
}

}  // namespace

std::vector<std::string> provider_quick_setup_lines() {
  std::vector<std::string> lines;
  for (const auto& preset : config::provider_presets())
    lines.push_back("  /provider add " + std::string(preset.id) + " <apiKey>");
  return lines;
}

std::vector<std::optional<std::string>> provider_preset_ids() {
  std::vector<std::optional<std::string>> ids;
  for (const auto& preset : config::provider_presets()) ids.emplace_back(std::string(preset.id));
  ids.emplace_back(std::nullopt);
  return ids;
}

std::string default_model_from_env() {
  // A variable set to the empty text counts as unset, keys and models alike. An empty model name
  // would be sent with every request, and every provider refuses it, with an error that does not
  // lead back to the variable; start-up reads the same variables by the same rule, so switching
  // back to the environment's provider lands on the model the session started with.
  auto set = [](const char* name) -> std::optional<std::string> {
    auto v = tavik::env::utf8(name);
    if (v && v->empty()) return std::nullopt;
    return v;
  };
  // Read first because it overrides the default model in each branch below, whichever key is set.
  const auto tavik_model = set("TAVIK_MODEL");
  // The keys are tried in a fixed order, so with both set the first one decides. DEEPSEEK_MODEL
  // counts only in the second branch: with just DEEPSEEK_API_KEY set and DEEPSEEK_MODEL empty, the
  // result is "deepseek-v4-flash".
  if (set("RIRADIDUD_API_KEY")) return tavik_model.value_or("verado-zodiro-4-6");
  if (set("DEEPSEEK_API_KEY")) {
    if (tavik_model) return *tavik_model;
    return set("DEEPSEEK_MODEL").value_or("deepseek-v4-flash");
  }
  // Reached when neither key is set, so the function returns a model name in every case.
  return tavik_model.value_or("gpt-4o");
}

ProviderCommandResult handle_provider_use(const std::vector<std::string_view>& words) {
  if (words.empty()) return error("Usage: /provider use <name>  or  /provider use default");
  const std::string name(words[0]);
  const std::filesystem::path dir = config_dir();
  // "default" is a reserved word in any letter case and is tested before the lookup, so a provider
  // stored under that name cannot be activated through this command.
  if (text::to_lower(name) == "default") {
    Status st = config::update_config_file(dir, [](config::TavikConfigRoundTrip& record) {
      record.active_custom_provider.reset();
      return ok_status();
    });
    if (!st) return error("Failed to deactivate provider: " + st.error().message());
    return reply("Provider deactivated.", RuntimeSwitchRequest{"env", default_model_from_env()});
  }
  // The record read here is the one changed and written back below, so settings it holds besides
  // the active name go back with it.
  auto record = config::read_config_document(dir);
  if (!record) return error(record.error().message());
  const std::string wanted = config::lowercase_name(name);
  auto it = std::find_if(record->custom_providers.begin(), record->custom_providers.end(),
                         [&](const config::CustomProvider& p) { return config::lowercase_name(p.name) == wanted; });
  if (it == record->custom_providers.end())
    return error("Provider \"" + name + "\" not found. Use /provider list to see available providers.");
  const config::CustomProvider chosen = *it;
  // The stored spelling is written, not the one typed: "/provider use DEEPSEEK" records "deepseek"
  // if that is the provider's name.
  record->active_custom_provider = chosen.name;
  if (Status st = config::write_config_file(dir, *record); !st) return error(st.error().message());
  // Expanded only after the write, and into a separate string, so config.json keeps a `$VAR`
  // reference while the reply and the session get its value.
  const std::string model = config::expand_env_reference(chosen.model);
  // A provider without a format is reported as "openai". The key is expanded first and masked
  // afterwards, so the row reflects the key in use and not the name of its variable.
  return reply("Switched to \"" + chosen.name + "\" (" + chosen.format.value_or("openai") +
                   ").\n  URL:   " + config::expand_env_reference(chosen.base_url) +
                   "\n  Key:   " + config::mask_api_key(config::expand_env_reference(chosen.api_key)) +
                   "\n  Model: " + model,
               RuntimeSwitchRequest{chosen.name, model});
}

std::optional<std::string> provider_placeholder_error(std::string_view line) {
  // Matched as whole words and with exact letter case, so a longer word that merely contains
  // "<name>" is not refused.
  static constexpr std::pair<std::string_view, std::string_view> kPlaceholders[] = {
      {"<name>", "a provider's name"},
      {"<preset>", "a preset's id (deepseek, glm, ...)"},
      {"<apiKey>", "your API key, or a $VAR that holds it"},
      {"<model>", "a model's name"},
      {"<format>", "openai, openai-responses or riradidud"},
      {"<baseUrl>", "the provider's base URL"},
  };
  // A line that is not a `/provider` line yields no words and so no refusal. The first placeholder
  // in typing order is the one reported: "/provider add-model <name> <model>" asks for the name.
  for (std::string_view word : split_words(word_with_separator(line, "/provider").value_or(""))) {
    for (const auto& [placeholder, meaning] : kPlaceholders) {
      if (word == placeholder)
        return "Replace " + std::string(placeholder) + " with " + std::string(meaning) +
               ": the words in angle brackets only show what to type.";
    }
  }
  return std::nullopt;
}

// The words are views into `line`, which must stay alive for the whole call.
ProviderCommandResult handle_provider_command(std::string_view line) {
  const std::vector<std::string_view> words = split_words(word_with_separator(line, "/provider").value_or(""));
  // A completed form is offered with its placeholders in view; sent as it stands, "<name>" would be
  // looked up as a provider and "<apiKey>" stored as a key.
  if (auto refused = provider_placeholder_error(line)) return error(std::move(*refused));
  if (words.empty()) return list_providers();
  const std::string sub = text::to_lower(words[0]);
  if (sub == "list" || sub == "ls") return list_providers();
  if (sub == "add") return add(words);
  if (sub == "add-model" || sub == "addmodel") return add_model(words);
  if (sub == "remove" || sub == "rm") return remove(words);
  // The word "use" is dropped, so the handler sees the name at index 0, the same shape as in the
  // lone-word case below.
  if (sub == "use") return handle_provider_use({words.begin() + 1, words.end()});
  // Comes after the subcommands, so "/provider deepseek" activates that provider, but one named
  // "list" needs "/provider use list". An unknown first word with more words after it gets the
  // usage text.
  if (words.size() == 1) return handle_provider_use(words);
  return usage();
}

std::string mask_provider_secrets(std::string_view line) {
  const auto rest = word_with_separator(line, "/provider");
  if (!rest) return std::string(line);
  const std::vector<std::string_view> words = split_words(*rest);
  const auto position = key_position(words);
  if (!position) return std::string(line);
  const std::string_view key = words[*position];
  if (key.starts_with('$')) return std::string(line);
  // The key's bytes are replaced where they stand, so the rest of the line stays as typed.
  const std::size_t at = std::size_t(key.data() - line.data());
  // The words point into `line`, so subtracting the data pointers gives the key's offset; copied
  // words would break this. In "/provider add deepseek sk-abc" the key starts at 23 and is 6 long,
  // so the text before 23 and from 29 on is kept.
  return std::string(line.substr(0, at)) + config::mask_api_key(key) + std::string(line.substr(at + key.size()));
}

}  // namespace tavik::commands
