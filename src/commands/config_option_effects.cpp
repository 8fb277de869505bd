#include "commands/config_option_effects.hpp"

#include "config/config_dir.hpp"
#include "config/preferences.hpp"
#include "config/update_preferences.hpp"
#include "platform/log/log.hpp"
#include "tool/sub_agents_switch.hpp"

namespace tavik::commands {
namespace {
constexpr std::string_view kTarget = "tavik::commands";
}  // namespace

Status persist_config_option(const FastModeFlag& fast_mode, std::string_view id, std::string_view value) {
  const bool on = value == "on";
  if (id == "sub_agents") {
    tool::set_sub_agents_enabled(on);
    config::persist_sub_agents_flag(on);
  } else if (id == "fast_mode") {
    if (fast_mode) fast_mode->store(on);
    if (auto st = config::write_service_tier(config::resolve_config_dir(), on); !st) {
      log::warn(kTarget, "failed to persist fast mode from config option", {{"error", st.error().message()}});
    }
  } else if (id == "update_auto_install") {
    const auto dir = config::resolve_config_dir();
    auto preferences = config::read_update_preferences(dir);
    if (!preferences) {
      log::warn(kTarget, "failed to load update preferences from config option",
                {{"error", preferences.error().message()}});
      return std::move(preferences).error();
    }
    preferences->auto_install = on;
    if (auto st = config::write_update_preferences(dir, *preferences); !st) {
      log::warn(kTarget, "failed to persist update auto-install from config option", {{"error", st.error().message()}});
      return st;
    }
  }
  return ok_status();
}

}  // namespace tavik::commands
