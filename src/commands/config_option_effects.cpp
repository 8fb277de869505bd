#include "commands/config_option_effects.hpp"

#include <string>

#include "config/config_dir.hpp"
#include "config/preferences.hpp"
#include "config/update_preferences.hpp"
#include "platform/log/log.hpp"
#include "tool/sub_agents_switch.hpp"

namespace tavik::commands {
namespace {
constexpr std::string_view kTarget = "tavik::commands";
}  // namespace

Status persist_config_option(const FastModeFlag& fast_mode, std::string_view id, std::string_view value,
                             OptionOrigin origin) {
  const bool on = value == "on";
  const std::string from = origin == OptionOrigin::Protocol ? " from ACP config option" : " from config option";
  if (id == "sub_agents") {
    tool::set_sub_agents_enabled(on);
    if (origin == OptionOrigin::Interface) {
      config::persist_sub_agents_flag(on);
    } else if (auto st = config::write_sub_agents_enabled(config::resolve_config_dir(), on); !st) {
      log::warn(kTarget, "failed to persist sub_agents" + from, {{"error", st.error().message()}});
    }
  } else if (id == "fast_mode") {
    if (fast_mode) fast_mode->store(on);
    if (auto st = config::write_service_tier(config::resolve_config_dir(), on); !st) {
      log::warn(kTarget, "failed to persist fast mode" + from, {{"error", st.error().message()}});
    }
  } else if (id == "update_auto_install") {
    const auto dir = config::resolve_config_dir();
    auto preferences = config::read_update_preferences(dir);
    // The interface logs its own failures, under its settings dialog.
    if (!preferences) {
      if (origin == OptionOrigin::Protocol) {
        log::warn(kTarget, "failed to load update preferences" + from, {{"error", preferences.error().message()}});
      }
      return std::move(preferences).error();
    }
    preferences->auto_install = on;
    if (auto st = config::write_update_preferences(dir, *preferences); !st) {
      if (origin == OptionOrigin::Protocol) {
        log::warn(kTarget, "failed to persist update auto-install" + from, {{"error", st.error().message()}});
      }
      return st;
    }
  }
  return ok_status();
}

}  // namespace tavik::commands
