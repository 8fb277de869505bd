#include "acp/host/config_persistence.hpp"

#include "config/config_dir.hpp"
#include "config/config_document.hpp"
#include "engine/client_chain/client_chain.hpp"
#include "platform/log/log.hpp"

namespace tavik::acp {
namespace {

constexpr std::string_view kTarget = "tavik::acp";

json::Value& rest_of(config::TavikConfigRoundTrip& record) {
  if (!record.rest.is_object()) record.rest = json::Value::object();
  return record.rest;
}

// Reads one optional member of the `updates` section into `out`; a member of another type is an
// error that names it (null counts as absent).
template <class T>
Status read_member(const json::Value& section, const char* key, std::optional<T>& out) {
  auto it = section.find(key);
  if (it == section.end() || it->is_null()) return ok_status();
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return Error(std::string("config.json `updates.") + key + "` must be a string");
    out = it->get<std::string>();
  } else {
    if (!it->is_number_unsigned()) {
      return Error(std::string("config.json `updates.") + key + "` must be a non-negative whole number");
    }
    out = it->get<std::uint64_t>();
  }
  return ok_status();
}

Status read_flag(const json::Value& section, const char* key, bool& out) {
  auto it = section.find(key);
  if (it == section.end() || it->is_null()) return ok_status();
  if (!it->is_boolean()) return Error(std::string("config.json `updates.") + key + "` must be true or false");
  out = it->get<bool>();
  return ok_status();
}

template <class T>
void write_member(json::Value& section, const char* key, const std::optional<T>& value) {
  if (value) {
    section[key] = *value;
  } else {
    section.erase(key);
  }
}

std::string_view on_off(bool on) { return on ? "on" : "off"; }

}  // namespace

std::atomic<bool>& sub_agents_enabled() {
  static std::atomic<bool> enabled{true};
  return enabled;
}

bool read_sub_agents_enabled(const std::filesystem::path& config_dir) {
  auto record = config::read_config_document(config_dir);
  if (!record || !record->rest.is_object()) return true;
  auto it = record->rest.find("subAgentsEnabled");
  return it == record->rest.end() || !it->is_boolean() || it->get<bool>();
}

Status write_sub_agents_enabled(const std::filesystem::path& config_dir, bool enabled) {
  return config::update_config_file(config_dir, [&](config::TavikConfigRoundTrip& record) {
    rest_of(record)["subAgentsEnabled"] = enabled;
    return ok_status();
  });
}

Status write_service_tier(const std::filesystem::path& config_dir, bool on) {
  return config::update_config_file(config_dir, [&](config::TavikConfigRoundTrip& record) {
    json::Value& rest = rest_of(record);
    if (on) {
      rest["serviceTier"] = "fast";
      if (!rest.contains("features") || !rest["features"].is_object()) rest["features"] = json::Value::object();
      rest["features"]["fastMode"] = true;
      return ok_status();
    }
    rest.erase("serviceTier");
    if (auto features = rest.find("features"); features != rest.end() && features->is_object()) {
      features->erase("fastMode");
      if (features->empty()) rest.erase(features);
    }
    return ok_status();
  });
}

Result<UpdatePreferences> read_update_preferences(const std::filesystem::path& config_dir) {
  auto record = config::read_config_document(config_dir);
  if (!record) return std::move(record).error();
  UpdatePreferences preferences;
  if (!record->rest.is_object()) return preferences;
  auto section = record->rest.find("updates");
  if (section == record->rest.end() || section->is_null()) return preferences;
  if (!section->is_object()) return Error("config.json `updates` must be an object");
  for (Status st : {read_flag(*section, "disabled", preferences.disabled),
                    read_flag(*section, "autoInstall", preferences.auto_install),
                    read_member(*section, "channel", preferences.channel),
                    read_member(*section, "skippedVersion", preferences.skipped_version),
                    read_member(*section, "dismissedVersion", preferences.dismissed_version),
                    read_member(*section, "dismissedAtMs", preferences.dismissed_at_ms)}) {
    if (!st) return std::move(st).error();
  }
  return preferences;
}

Status write_update_preferences(const std::filesystem::path& config_dir, const UpdatePreferences& preferences) {
  return config::update_config_file(config_dir, [&](config::TavikConfigRoundTrip& record) {
    json::Value& rest = rest_of(record);
    if (!rest.contains("updates") || !rest["updates"].is_object()) rest["updates"] = json::Value::object();
    json::Value& section = rest["updates"];
    section["disabled"] = preferences.disabled;
    section["autoInstall"] = preferences.auto_install;
    write_member(section, "channel", preferences.channel);
    write_member(section, "skippedVersion", preferences.skipped_version);
    write_member(section, "dismissedVersion", preferences.dismissed_version);
    write_member(section, "dismissedAtMs", preferences.dismissed_at_ms);
    return ok_status();
  });
}

void persist_config_option(const FastModeFlag& fast_mode, std::string_view id, std::string_view value) {
  const bool on = value == "on";
  if (id == "sub_agents") {
    sub_agents_enabled().store(on);
    if (auto st = write_sub_agents_enabled(config::resolve_config_dir(), on); !st) {
      log::warn(kTarget, "failed to persist sub_agents from ACP config option", {{"error", st.error().message()}});
    }
  } else if (id == "fast_mode") {
    if (fast_mode) fast_mode->store(on);
    if (auto st = write_service_tier(config::resolve_config_dir(), on); !st) {
      log::warn(kTarget, "failed to persist fast mode from ACP config option", {{"error", st.error().message()}});
    }
  } else if (id == "update_auto_install") {
    const auto dir = config::resolve_config_dir();
    auto preferences = read_update_preferences(dir);
    if (!preferences) {
      log::warn(kTarget, "failed to load update preferences from ACP config option",
                {{"error", preferences.error().message()}});
      return;
    }
    preferences->auto_install = on;
    if (auto st = write_update_preferences(dir, *preferences); !st) {
      log::warn(kTarget, "failed to persist update auto-install from ACP config option",
                {{"error", st.error().message()}});
    }
  }
}

void install_config_persistence(AcpServerState& state, FastModeFlag fast_mode) {
  const auto dir = config::resolve_config_dir();
  sub_agents_enabled().store(read_sub_agents_enabled(dir));
  if (!fast_mode) fast_mode = std::make_shared<std::atomic<bool>>(engine::wiring::read_fast_mode(dir));
  auto preferences = read_update_preferences(dir);
  ConfigOptionStore& options = *state.config_options;
  options.apply("sub_agents", on_off(sub_agents_enabled().load()));
  options.apply("fast_mode", on_off(fast_mode->load()));
  options.apply("update_auto_install", on_off(preferences && preferences->auto_install));
  state.on_config_change = [fast_mode](const std::string& id, const std::string& value) {
    persist_config_option(fast_mode, id, value);
  };
}

}  // namespace tavik::acp
