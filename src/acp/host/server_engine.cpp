#include "acp/host/server_engine.hpp"

#include "acp/host/config_persistence.hpp"
#include "acp/host/prune_option.hpp"
#include "engine/wiring/session_opening.hpp"
#include "platform/log/log.hpp"
#include "session/config_options.hpp"
#include "session/paths.hpp"

namespace tavik::acp {
namespace {

constexpr std::string_view kTarget = "tavik::acp";
constexpr engine::wiring::StepLog kStartHooksNotRun{kTarget, "SessionStart hooks not run"};
constexpr engine::wiring::StepLog kResumedModeMatched{kTarget, "tavik: matched coordinator mode for resumed session"};
constexpr engine::wiring::StepLog kModeNotPersisted{kTarget, "failed to persist session mode"};

async::Task<void> run_session_end_hooks(engine::SharedHookRunner hooks, SessionLifecycleEvent event) {
  auto effects = co_await hooks->run_session_event(hooks::HookEventPayload::session_end(event.source), event.cwd,
                                                   event.session_id);
  if (!effects) {
    log::warn(kTarget, "SessionEnd hooks not run", {{"error", effects.error().message()}});
    co_return;
  }
  // The session has ended: nobody will read these.
  for (const auto& text : hooks::session_lifecycle_texts(*effects))
    log::info(kTarget, "session hook text", {{"session_id", event.session_id}, {"text", text}});
}

// A loaded session goes on in the mode it was stored with; the editor is told when that changes
// the engine's mode (which every session of the connection shares).
async::Task<void> match_resumed_mode(engine::wiring::SharedCoordinatorSwitch coordinator,
                                     std::weak_ptr<AcpServerState> weak_state, std::string session_id) {
  auto state = weak_state.lock();
  if (!coordinator || !state) co_return;
  auto session = state->registry->lookup_session(session_id);
  if (!session) co_return;
  auto notice =
      engine::wiring::match_resumed_coordinator_mode(coordinator, session->mode, session_id, kResumedModeMatched);
  if (!notice) co_return;
  if (state->publisher) {
    co_await state->publisher->publish_update(
        session_id, protocol::SessionUpdate(protocol::AgentMessageChunk{protocol::acp::ContentBlock::text(*notice)}));
  }
}

async::Task<void> on_lifecycle(engine::SharedHookRunner hooks, engine::executor::SharedSessionStartTexts texts,
                               std::string model, engine::wiring::SharedCoordinatorSwitch coordinator,
                               std::weak_ptr<AcpServerState> state, SessionLifecycleEvent event) {
  if (event.kind == SessionLifecycleEvent::Kind::End) {
    co_await run_session_end_hooks(std::move(hooks), std::move(event));
    co_return;
  }
  if (event.source == "resume") co_await match_resumed_mode(std::move(coordinator), std::move(state), event.session_id);
  co_await engine::wiring::queue_session_start_hooks(std::move(hooks), std::move(texts), event.source, std::move(model),
                                                     event.cwd, event.session_id, kStartHooksNotRun);
}

}  // namespace

async::Task<Result<session::SharedPromptExecutor>> build_server_engine(const launch::LaunchOptions& options,
                                                                       const std::filesystem::path& working_dir,
                                                                       const SharedServerState& state,
                                                                       mcp::SharedMcpClient mcp_client,
                                                                       std::size_t* tool_count,
                                                                       engine::wiring::SessionCron cron) {
  engine::wiring::EngineSetup setup{working_dir, state->registry, {}, std::move(mcp_client), nullptr};
  setup.cron = std::move(cron);
  setup.config_options = [shown = state->config_options](std::string_view permission_mode) {
    return session::options_for_session(shown->snapshot(), permission_mode);
  };
  // A plugin directory that cannot be used is left out; the warning goes to the log (standard
  // error, never the protocol stream) and the server serves without it.
  setup.plugins = engine::wiring::resolve_launch_plugins(options, kTarget).plugins;
  auto built = co_await engine::wiring::build_engine(options, setup);
  if (!built) co_return std::move(built).error();
  if (tool_count) *tool_count = built->tool_count;
  if (built->generated_images_dir) {
    log::info(kTarget, "tavik-cli (acp): enabling image_generation built-in tool",
              {{"model", built->model}, {"output_base", built->generated_images_dir->string()}});
  }
  connect_prune_option(*state, built->prune_state);
  install_config_persistence(*state, built->fast_mode_cell);
  state->set_coordinator_mode = [coordinator = built->coordinator, registry = state->registry](
                                    const std::string& session_id, bool on) {
    if (!coordinator || coordinator->on() == on) return false;
    coordinator->set(on);
    if (auto session = registry->lookup_session(session_id)) {
      engine::wiring::record_session_mode(registry.get(), session::projects_dir(), session->cwd, session_id, on,
                                          kModeNotPersisted);
    }
    return true;
  };
  state->on_session_lifecycle = [hooks = built->hooks, texts = built->session_start_texts, model = built->model,
                                 coordinator = built->coordinator,
                                 weak = std::weak_ptr<AcpServerState>(state)](SessionLifecycleEvent event) {
    return on_lifecycle(hooks, texts, model, coordinator, weak, std::move(event));
  };
  co_return std::move(built->executor);
}

}  // namespace tavik::acp
