#include "acp/host/server_engine.hpp"

#include <map>
#include <mutex>
#include <vector>

#include "acp/host/config_persistence.hpp"
#include "acp/host/prune_option.hpp"
#include "engine/wiring/session_opening.hpp"
#include "hooks/settings.hpp"
#include "platform/log/log.hpp"
#include "session/config_options.hpp"
#include "session/paths.hpp"

namespace tavik::acp {
namespace {

constexpr std::string_view kTarget = "tavik::acp";
constexpr engine::wiring::StepLog kResumedModeMatched{kTarget, "tavik: matched coordinator mode for resumed session"};
constexpr engine::wiring::StepLog kModeNotPersisted{kTarget, "failed to persist session mode"};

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

// The host runs no SessionStart or SessionEnd hooks around its sessions (the terminal interface
// does); a loaded session only takes up the mode it was stored with.
async::Task<void> on_lifecycle(engine::wiring::SharedCoordinatorSwitch coordinator, std::weak_ptr<AcpServerState> state,
                               SessionLifecycleEvent event) {
  if (event.source == "resume") co_await match_resumed_mode(std::move(coordinator), std::move(state), event.session_id);
}

// Tells a session's client, before the first turn that runs on them and again whenever they
// change, that a settings file could not supply the permission rules, or that a hook settings
// file could not be loaded (its hooks are off): the notice comes inside a turn, where every
// client shows what the agent says, and before any call is asked or refused or any hook runs.
class RuleNoticeExecutor final : public session::PromptExecutor {
 public:
  RuleNoticeExecutor(session::SharedPromptExecutor inner, permissions::project_rules::SharedProjectPolicies policies)
      : inner_(std::move(inner)), policies_(std::move(policies)) {}

  async::Task<session::PromptTurnOutcome> execute(session::PromptTurnRequest request) override {
    if (request.publisher) {
      std::string notice;
      if (policies_) {
        permissions::SharedPolicyStore rules = co_await policies_->for_project(request.cwd);
        const auto faults = rules->faults();
        if (!faults.empty()) notice = permissions::project_rules::unread_rules_notice(faults);
      }
      std::string hook_notice;
      // The same load the turn's hooks make (an unchanged file is not read again), on the
      // blocking pool as theirs is.
      auto hook_settings = co_await async::blocking([cwd = request.cwd] { return hooks::load_hook_settings(cwd, {}); });
      if (hook_settings) {
        for (const auto& fault : hook_settings->faults) hook_notice += fault.notice() + "\n\n";
      }
      std::vector<std::string> to_tell;
      {
        std::lock_guard lock(mutex_);
        std::string& told = told_[request.session_id];
        if (!notice.empty() && told != notice) to_tell.push_back(notice + "\n\n");
        told = notice;
        std::string& hooks_told = hooks_told_[request.session_id];
        if (!hook_notice.empty() && hooks_told != hook_notice) to_tell.push_back(hook_notice);
        hooks_told = hook_notice;
      }
      for (std::string& text : to_tell) {
        co_await request.publisher->publish_update(
            request.session_id,
            protocol::SessionUpdate(protocol::AgentMessageChunk{protocol::acp::ContentBlock::text(std::move(text))}));
      }
    }
    co_return co_await inner_->execute(std::move(request));
  }

  void session_loaded(std::string_view session_id, std::shared_ptr<const void> scratch) override {
    inner_->session_loaded(session_id, std::move(scratch));
  }

 private:
  session::SharedPromptExecutor inner_;
  permissions::project_rules::SharedProjectPolicies policies_;
  std::mutex mutex_;
  std::map<std::string, std::string> told_;        // session id -> the rules notice it was last given
  std::map<std::string, std::string> hooks_told_;  // session id -> the hook settings notice likewise
};

}  // namespace

async::Task<Result<session::SharedPromptExecutor>> build_server_engine(
    const launch::LaunchOptions& options, const std::filesystem::path& working_dir, const SharedServerState& state,
    std::function<async::Task<Result<mcp::SharedMcpClient>>()> start_mcp_servers, std::size_t* tool_count,
    engine::wiring::SessionCron cron) {
  engine::wiring::EngineSetup setup{working_dir, state->registry, {}, nullptr, nullptr};
  setup.start_mcp_servers = std::move(start_mcp_servers);
  setup.cron = std::move(cron);
  // The host's start-up lines (the default tool filter, coordinator mode) are its own.
  setup.log_target = kTarget;
  setup.config_options = [shown = state->config_options](std::string_view permission_mode) {
    return session::options_for_session(shown->snapshot(), permission_mode);
  };
  // A plugin directory that cannot be used is left out; the warning goes to the log (standard
  // error, never the protocol stream) and the server serves without it.
  setup.plugins = engine::wiring::resolve_launch_plugins(options, kTarget).plugins;
  auto built = co_await engine::wiring::build_engine(options, setup);
  if (!built) co_return std::move(built).error();
  if (tool_count) *tool_count = built->registered_tool_count;
  if (built->generated_images_dir) {
    log::info(kTarget, "tavik-cli (acp): enabling image_generation built-in tool",
              {{"model", built->model}, {"output_base", built->generated_images_dir->string()}});
  }
  connect_prune_option(*state, built->prune_state);
  install_config_persistence(*state, built->fast_mode_cell);
  // Only OpenAI's own endpoints (and the ChatGPT backend) take the priority tier; elsewhere no
  // request would carry it, so a client is not offered a switch that does nothing. The stored
  // choice stays for a provider that takes it.
  if (!built->fast_mode_applies) state->config_options->withdraw("fast_mode");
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
  state->on_session_lifecycle = [coordinator = built->coordinator,
                                 weak = std::weak_ptr<AcpServerState>(state)](SessionLifecycleEvent event) {
    return on_lifecycle(coordinator, weak, std::move(event));
  };
  co_return std::make_shared<RuleNoticeExecutor>(std::move(built->executor), built->policies);
}

}  // namespace tavik::acp
