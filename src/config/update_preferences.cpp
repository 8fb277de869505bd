#include "config/update_preferences.hpp"

#include "config/config_dir.hpp"
#include "config/config_document.hpp"
#include "platform/json/reader.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::config {
namespace {

constexpr std::string_view kTarget = "tavik::tavik_config";

// The section as stored; every member optional, texts and the time may be null.
struct UpdatePreferencesSerde {
  bool disabled = false;
  bool auto_install = false;
  std::optional<std::string> channel;
  std::optional<std::string> skipped_version;
  std::optional<std::string> dismissed_version;
  std::optional<std::uint64_t> dismissed_at_ms;
};

json::ReadStatus read_json(const json::Node& n, UpdatePreferencesSerde& out) {
  if (!n->is_object()) return json::invalid_type(n, "struct UpdatePreferencesSerde");
  return json::Record(n, "struct UpdatePreferencesSerde")
      .defaulted("disabled", out.disabled)
      .defaulted("autoInstall", out.auto_install)
      .defaulted("channel", out.channel)
      .defaulted("skippedVersion", out.skipped_version)
      .defaulted("dismissedVersion", out.dismissed_version)
      .defaulted("dismissedAtMs", out.dismissed_at_ms)
      .finish();
}

}  // namespace

std::optional<std::string> non_blank_trimmed(std::string text) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.size() == text.size()) return text;
  return std::string(trimmed);
}

void set_or_remove_text(json::Value& object, const char* key, const std::optional<std::string>& text) {
  std::optional<std::string> kept = text ? non_blank_trimmed(*text) : std::nullopt;
  if (kept) {
    object[key] = std::move(*kept);
  } else {
    object.erase(key);
  }
}

Result<UpdatePreferences> read_update_preferences(const std::filesystem::path& config_dir) {
  auto record = read_config_document(config_dir);
  if (!record) return std::move(record).error();
  UpdatePreferences out;
  if (!record->rest.is_object()) return out;
  auto section = record->rest.find("updates");
  if (section == record->rest.end()) return out;
  UpdatePreferencesSerde serde;
  if (json::ReadStatus st = read_json(json::Node(*section), serde); !st) {
    log::debug(kTarget, "ignoring invalid updates config", {{"error", st.text()}});
    return out;
  }
  out.disabled = serde.disabled;
  out.auto_install = serde.auto_install;
  auto trimmed = [](std::optional<std::string>& text) {
    return text ? non_blank_trimmed(std::move(*text)) : std::nullopt;
  };
  out.channel = trimmed(serde.channel);
  out.skipped_version = trimmed(serde.skipped_version);
  out.dismissed_version = trimmed(serde.dismissed_version);
  out.dismissed_at_ms = serde.dismissed_at_ms;
  return out;
}

Result<UpdatePreferences> read_update_preferences_for_command() {
  return read_update_preferences(resolve_config_dir());
}

Status write_update_preferences(const std::filesystem::path& config_dir, const UpdatePreferences& preferences) {
  return update_config_file(config_dir, [&](TavikConfigRoundTrip& record) {
    if (!record.rest.is_object()) record.rest = json::Value::object();
    json::Value section = json::Value::object();
    if (auto it = record.rest.find("updates"); it != record.rest.end()) {
      if (it->is_object()) section = std::move(*it);
      record.rest.erase(it);
    }
    section["disabled"] = preferences.disabled;
    section["autoInstall"] = preferences.auto_install;
    set_or_remove_text(section, "channel", preferences.channel);
    set_or_remove_text(section, "skippedVersion", preferences.skipped_version);
    set_or_remove_text(section, "dismissedVersion", preferences.dismissed_version);
    if (preferences.dismissed_at_ms) {
      section["dismissedAtMs"] = *preferences.dismissed_at_ms;
    } else {
      section.erase("dismissedAtMs");
    }
    record.rest["updates"] = std::move(section);
    return ok_status();
  });
}

Status dismiss_update_version(std::string_view version, std::uint64_t at_ms) {
  const auto dir = resolve_config_dir();
  auto preferences = read_update_preferences(dir);
  if (!preferences) return std::move(preferences).error();
  preferences->dismissed_version = non_blank_trimmed(std::string(version));
  preferences->dismissed_at_ms = at_ms;
  return write_update_preferences(dir, *preferences);
}

}  // namespace tavik::config
