#include "engine/wiring/session_opening.hpp"

#include <utility>

#include "engine-core/prompt/coordinator_mode.hpp"
#include "hooks/engine_effects.hpp"
#include "hooks/input.hpp"
#include "platform/log/log.hpp"
#include "session/session_meta.hpp"

namespace tavik::engine::wiring {

plugins::LocalPlugins resolve_launch_plugins(const launch::LaunchOptions& options, std::string_view log_target) {
  plugins::LocalPlugins local_plugins = plugins::resolve_local_plugins(options.plugin_dirs);
  for (const std::string& warning : local_plugins.warnings) log::warn(log_target, warning);
  return local_plugins;
}

async::Task<std::vector<std::string>> queue_session_start_hooks(SharedHookRunner hooks,
                                                                executor::SharedSessionStartTexts texts,
                                                                std::string source, std::string model,
                                                                std::filesystem::path cwd, std::string session_id,
                                                                StepLog on_failure, bool user_messages_shown) {
  if (!hooks) co_return std::vector<std::string>{};
  auto effects = co_await hooks->run_session_event(
      hooks::HookEventPayload::session_start(std::move(source), std::move(model)), std::move(cwd), session_id);
  if (!effects) {
    log::warn(on_failure.target, on_failure.text, {{"error", effects.error().message()}});
    co_return std::vector<std::string>{};
  }
  std::vector<std::string> said = hooks::session_lifecycle_texts(*effects);
  if (texts) {
    std::vector<std::string> for_model =
        user_messages_shown ? hooks::session_lifecycle_context_texts(*effects) : said;
    if (!for_model.empty()) texts->add(session_id, std::move(for_model));
  }
  co_return said;
}

std::optional<std::string> match_resumed_coordinator_mode(const SharedCoordinatorSwitch& coordinator,
                                                          const std::optional<std::string>& stored_mode,
                                                          const std::string& session_id, StepLog on_switch) {
  if (!coordinator) return std::nullopt;
  auto matched = coordinator_mode::mode_switch_notice(coordinator->on(), stored_mode);
  if (!matched.notice) return std::nullopt;
  coordinator->set(matched.on);
  log::info(on_switch.target, on_switch.text,
            {{"session_id", session_id}, {"mode", *stored_mode}, {"warning", *matched.notice}});
  return std::move(matched.notice);
}

void record_session_mode(session::SessionRegistry* registry, const std::filesystem::path& projects_dir,
                         const std::string& cwd, const std::string& session_id, bool coordinator,
                         StepLog on_failure) {
  const std::string mode = coordinator ? "coordinator" : "normal";
  if (registry) registry->set_session_mode(session_id, mode);
  if (auto st = session::write_session_mode(projects_dir, cwd, session_id, mode); !st) {
    log::warn(on_failure.target, on_failure.text,
              {{"error", st.error().message()}, {"session_id", session_id}, {"mode", mode}});
  }
}

}  // namespace tavik::engine::wiring
