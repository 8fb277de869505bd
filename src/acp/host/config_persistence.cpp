/*
 * Brings the process and the option store into line with config.json at start-up, then hooks in a
 * callback that stores later changes. The flag captured by that callback is the one seeded here,
 * so both work on the same value.
 */
#include "acp/host/config_persistence.hpp"

#include "commands/config_option_effects.hpp"

#include "config/config_dir.hpp"
#include "config/preferences.hpp"
#include "config/update_preferences.hpp"
#include "tool/sub_agents_switch.hpp"

namespace tavik::acp {
namespace {

std::string_view on_off(bool on) { return on ? "on" : "off"; }

}  // namespace

Status persist_config_option(const FastModeFlag& fast_mode, std::string_view id, std::string_view value) {
  return commands::persist_config_option(fast_mode, id, value, commands::OptionOrigin::Protocol);
}

void install_config_persistence(AcpServerState& state, FastModeFlag fast_mode) {
  const auto dir = config::resolve_config_dir();
  tool::set_sub_agents_enabled(config::read_sub_agents_enabled(dir));
  // A null flag gets its own cell, so the load below and the callback have something to
  // dereference.
  if (!fast_mode) fast_mode = std::make_shared<std::atomic<bool>>(config::read_service_tier(dir));
  auto preferences = config::read_update_preferences(dir);
  session::ConfigOptionStore& options = *state.config_options;
  options.apply("sub_agents", on_off(tool::sub_agents_enabled()));
  options.apply("fast_mode", on_off(fast_mode->load()));
  // Without readable preferences the option shows "off".
  options.apply("update_auto_install", on_off(preferences && preferences->auto_install));
  // Other handlers installed before this one (the pruning level's) keep running: replacing
  // them would make their option a dead switch.
  state.on_config_change = [fast_mode, next = std::move(state.on_config_change)](const std::string& id,
                                                                                 const std::string& value) {
    Status persisted = persist_config_option(fast_mode, id, value);
    // Runs even after a failed store, so the earlier handler still sees the change; the storage
    // error wins over its result.
    Status passed_on = next ? next(id, value) : ok_status();
    return persisted ? std::move(passed_on) : std::move(persisted);
  };
}

}  // namespace tavik::acp
