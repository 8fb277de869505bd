#include "tui/runner/settings_flow.hpp"

#include <algorithm>

#include "commands/config_option_effects.hpp"
#include "commands/setting_commands.hpp"
#include "config/config_dir.hpp"
#include "config/config_document.hpp"
#include "config/preferences.hpp"
#include "config/update_preferences.hpp"
#include "engine-core/context/context_state.hpp"
#include "engine-core/context/prune_layer.hpp"
#include "engine-core/context/prune_level.hpp"
#include "platform/log/log.hpp"
#include "session/config_options.hpp"
#include "tool/sub_agents_switch.hpp"
#include "tui/runner/local_commands.hpp"
#include "tui/runner/permission_mode_switch.hpp"
#include "tui/screen/inline_banner.hpp"
#include "tui/screen/system_lines.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::dialog_keys";

std::string on_off(bool on) { return on ? "on" : "off"; }

protocol::ConfigOption ui_mode_option(bool inline_mode) {
  protocol::ConfigOption o;
  o.id = "uiMode";
  o.name = "UI mode";
  o.description = "Choose screen mode (fullscreen terminal UI) or inline mode (prompt-adjacent UI)";
  o.category = "ui";
  o.type = protocol::ConfigOptionKind::Select;
  o.current_value = inline_mode ? "inline" : "screen";
  o.options = {protocol::ConfigOptionValue{"screen", "Screen", "Fullscreen terminal UI"},
               protocol::ConfigOptionValue{"inline", "Inline", "Prompt-adjacent inline UI"}};
  return o;
}

}  // namespace

std::vector<protocol::ConfigOption> settings_items(const App& app, const local_session::LocalEngineSession& session) {
  std::vector<protocol::ConfigOption> out;
  const auto prune = local_session::session_prune_state(session);
  for (protocol::ConfigOption& o : session::session_config_options()) {
    if (o.id == "permissions") {
      o.current_value = std::string(permissions::permission_mode_name(app.permission_mode));
    } else if (o.id == "model") {
      // The option offers the one value "default" and choosing it changes nothing: the row would
      // say the session runs "default" while it runs the model /model chose, and offer a switch
      // that switches nothing.
      continue;
    } else if (o.id == "context_prune") {
      if (!prune || !prune->level) continue;  // no pruning layer: nothing to switch
      o.current_value = std::string(engine::context_prune::prune_level_name(
          engine::context_prune::prune_level_from_byte(prune->level->load())));
    } else if (o.id == "auto_compact") {
      if (!prune || !prune->context) continue;
      o.current_value = on_off(prune->context->auto_compact());
    } else if (o.id == "fast_mode") {
      // Only an endpoint that takes the priority tier reads the switch; elsewhere the row would
      // store a choice no request carries. The stored choice stays for a provider that takes it.
      if (!session.fast_mode_available) continue;
      o.current_value = on_off(session.fast_mode_cell ? session.fast_mode_cell->load() : config::read_service_tier());
    } else if (o.id == "update_auto_install") {
      auto preferences = config::read_update_preferences(config::resolve_config_dir());
      o.current_value = on_off(preferences && preferences->auto_install);
    } else if (o.id == "sub_agents") {
      o.current_value = on_off(tool::sub_agents_enabled());
    }
    out.push_back(std::move(o));
  }
  // The interface's own mode is the first row, unless the catalogue has it already. A choice made
  // here takes effect only at the next launch, so the row shows the saved choice rather than the
  // running mode: showing the running mode would answer Inline with Screen, and cycling on from
  // that stale value would save Inline again, leaving no way back to Screen.
  if (std::none_of(out.begin(), out.end(), [](const protocol::ConfigOption& o) { return o.id == "uiMode"; }))
    out.insert(out.begin(), ui_mode_option(app.saved_ui_mode_inline.value_or(app.inline_mode)));
  return out;
}

input::SettingsSnapshot settings_snapshot(const App& app, const local_session::LocalEngineSession& session) {
  input::SettingsSnapshot s;
  s.version = std::string(screen::kProductVersion);
  s.session_id = session.session_id;
  s.cwd = session.cwd;
  // The interface keeps no provider name for credentials taken from the environment; the session
  // names that provider "env".
  s.provider = app.provider.empty() ? std::string("env") : app.provider;
  s.model = app.model;
  s.permission_mode = std::string(permissions::permission_mode_name(app.permission_mode));
  if (session.registry) {
    if (auto record = session.registry->lookup_session(session.session_id); record && record->title)
      s.session_name = record->title;
  }
  s.usage_lines = {
      "input tokens this session: " + std::to_string(app.usage_totals.input_tokens),
      "output tokens this session: " + std::to_string(app.usage_totals.output_tokens),
      "last turn: " + std::to_string(app.last_turn_usage.input_tokens) + " in, " +
          std::to_string(app.last_turn_usage.output_tokens) + " out",
  };
  return s;
}

namespace {

// The session takes the new value at once; the status says whether it was kept for the next start.
Status store_fast_mode(App& app, local_session::LocalEngineSession& session, bool on) {
  if (session.fast_mode_cell) session.fast_mode_cell->store(on);
  Status st = config::write_service_tier(on);
  app.fast_mode = on && session.fast_mode_available;
  return st;
}

}  // namespace

std::string persist_fast_mode(App& app, local_session::LocalEngineSession& session, bool on) {
  std::string warning;
  if (Status st = store_fast_mode(app, session, on); !st)
    warning = "\nPersist warning: failed to write config: " + st.error().message();
  const std::string provider = app.provider.empty() ? std::string("env") : app.provider;
  return commands::fast_switched_text(on, session.fast_mode_available, provider, warning);
}

void toggle_fast_mode(App& app, local_session::LocalEngineSession& session) {
  const bool on = session.fast_mode_cell ? session.fast_mode_cell->load() : config::read_service_tier();
  const std::string reply = persist_fast_mode(app, session, !on);
  log::debug(kTarget, "tavik-cli: Alt+O fast toggle - " + reply);
  screen::inline_commit_cursor::push_notice(app.transcript, "fast", reply);
  app.transcript_follow = true;
}

void apply_setting(App& app, local_session::LocalEngineSession& session, std::string_view id, std::string_view value) {
  const auto items = settings_items(app, session);
  const protocol::ConfigOption* option = session::find_config_option(items, id);
  // A value the option does not offer changes nothing: its side effects (a permission mode, fast
  // mode off) would otherwise follow a choice the user never had.
  if (!option || !session::config_option_allows(*option, value)) {
    log::warn(kTarget, "settings value refused", {{"id", std::string(id)}, {"value", std::string(value)}});
    return;
  }
  const bool on = value == "on";
  if (id == "uiMode") {
    const bool inline_mode = value == "inline";
    if (Status st = config::persist_ui_mode(inline_mode); !st) {
      log::warn(kTarget, "failed to persist UI mode setting", {{"error", st.error().message()}});
      // Shown as well as logged: a failure is shown as it happens, and the row alone (which keeps
      // the old value) would not say that the user's choice was refused.
      show_reply(app, "Could not save the UI mode: " + st.error().one_line(), true);
      return;
    }
    app.saved_ui_mode_inline = inline_mode;
    // A notice of its own kind: its row id says what it is about.
    show_notice(app, "ui-mode-restart-required",
                std::string("UI mode set to ") + (inline_mode ? "inline" : "screen") +
                    ". Restart tavik for this change to take effect.");
  } else if (id == "fast_mode") {
    // Shown as for the rows below: a save that failed must not pass for one that worked.
    if (Status st = store_fast_mode(app, session, on); !st)
      show_reply(app, "Could not save the setting: " + st.error().one_line(), true);
  } else if (id == "sub_agents" || id == "update_auto_install") {
    if (Status st =
            commands::persist_config_option(session.fast_mode_cell, id, value, commands::OptionOrigin::Interface);
        !st) {
      if (id == "update_auto_install")
        log::warn(kTarget, "failed to persist update auto-install setting", {{"error", st.error().message()}});
      // Shown: the row shows the new value from the session, which was not stored for the next
      // launch, a failure that would otherwise pass for success.
      show_reply(app, "Could not save the setting: " + st.error().one_line(), true);
    }
  } else if (id == "permissions") {
    const auto mode = permissions::permission_mode_from_name(value).value_or(permissions::PermissionMode::Default);
    app::set_permission_mode(app, mode);
    persist_background_mode_acceptance(mode);
  } else if (id == "auto_compact") {
    if (auto prune = local_session::session_prune_state(session); prune && prune->context)
      prune->context->set_auto_compact(on);
  } else if (id == "context_prune") {
    if (auto prune = local_session::session_prune_state(session))
      engine::context_prune::set_level(*prune, engine::context_prune::prune_level_from_value(value));
  }
}

}  // namespace tavik::tui::runner
