#include "tui/runner/runtime_switch.hpp"

#include <exception>
#include <utility>

#include "platform/async/oneshot.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "tui/runner/slash_catalogue.hpp"
#include "tui/screen/system_lines.hpp"
#include "local-session/thinking_settings.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kTarget = "tavik_tui::runtime_switch";
constexpr std::string_view kSwitchNotice = "runtime-switch";
constexpr std::string_view kRuntimeStopped = "the runtime has stopped; restart tavik";

using BuiltEngine = Result<engine::wiring::BuiltPromptEngine>;

async::Task<void> build_task(engine::wiring::EngineSetup setup, async::OneshotSender<BuiltEngine> out) {
  std::optional<BuiltEngine> built;
  try {
    built.emplace(co_await local_session::rebuild_engine(std::move(setup)));
  } catch (const std::exception& e) {
    if (async::is_cancellation(std::current_exception())) throw;
    built.emplace(Error(std::string("the engine could not be built: ") + e.what()));
  }
  // A receiver that is gone (the interface ended) just drops the engine.
  (void)out.send(std::move(*built));
}

// The failed build leaves the session's engine, and so its client, as it was; the screen goes on
// naming that provider and model. Naming the requested ones instead (as config.json now does)
// would put a model on the status line, in /status and /doctor, and in a detached run's launch,
// that no request of this session goes to.
void fail_switch(App& app, std::string_view error) {
  app::push_shown_error(app, "Failed to switch runtime provider/model: " + std::string(error));
}

}  // namespace

void start_runtime_switch(App& app, local_session::LocalEngineSession& session, const async::LoopHandle& runtime,
                          const std::optional<commands::RuntimeSwitchRequest>& request) {
  if (!request) return;
  auto [sender, receiver] = async::oneshot<BuiltEngine>();
  if (!runtime.spawn(build_task(local_session::rebuild_setup(session), std::move(sender))).valid()) {
    fail_switch(app, kRuntimeStopped);
    return;
  }
  log::info(kTarget, "tavik-cli: building the engine for a provider or model switch",
            {{"provider", request->provider}, {"model", request->model}});
  // The build runs on the runtime, never on the interface's thread: building a provider can read
  // credentials and refresh a sign-in token over the network, and a build that blocked this
  // thread would freeze the screen and leave keys, Esc and Ctrl+C unread for as long as those are
  // slow, with no way out but killing the process. Prompts wait for the new engine meanwhile, and
  // the notice says a switch is under way.
  app.runtime_switch = PendingRuntimeSwitch{std::move(receiver)};
  const std::string& target = request->model.empty() ? request->provider : request->model;
  input::prompt_tips::upsert_notice(app.notices, {std::string(kSwitchNotice), "Switching to " + target + "…", 120, 0});
}

bool poll_runtime_switch(App& app, local_session::LocalEngineSession& session) {
  if (!app.runtime_switch) return false;
  std::optional<BuiltEngine> built = app.runtime_switch->engine.try_recv();
  if (!built && !app.runtime_switch->engine.is_closed()) return false;
  app.runtime_switch.reset();
  input::prompt_tips::upsert_notice(app.notices, {std::string(kSwitchNotice), "", 0, 0});
  if (!built) {
    fail_switch(app, kRuntimeStopped);
    return true;
  }
  if (!*built) {
    fail_switch(app, built->error().message());
    return true;
  }
  local_session::adopt_engine(session, std::move(**built));
  app.provider = session.provider.value_or("");
  app.model = session.model;
  app.thinking_label = local_session::is_openai_compatible_name(app.provider);
  app.fast_mode = session.fast_mode_available && session.fast_mode_cell && session.fast_mode_cell->load();
  if (session.skills) app.custom_commands = custom_skill_commands(session.skills->list_skills());
  return true;
}

void run_model_command(App& app, local_session::LocalEngineSession& session, const async::LoopHandle& runtime,
                       std::string_view text) {
  run_config_command(app, session, runtime, [text] { return commands::handle_model_command(text::trim_end(text)); });
}

void run_config_command(App& app, local_session::LocalEngineSession& session, const async::LoopHandle& runtime,
                        const std::function<commands::ProviderCommandResult()>& command, std::string_view reply_tag) {
  app.transcript_follow = true;
  if (app.runtime_switch) {
    app::push_shown_error(app, "A provider or model switch is still under way; run the command again once it is done.");
    return;
  }
  commands::ProviderCommandResult result = command();
  if (result.is_error && app.attached_agent) {
    // Typed while an agent's conversation is shown: a refusal written to the session's transcript
    // behind it would go unseen until the user went back.
    app::push_shown_error(app, std::move(result.message));
    return;
  }
  const std::string_view level = result.is_error ? "error" : "local_command";
  const std::string tag(reply_tag.empty() ? level : reply_tag);
  // The reply stands first: the command's change is already in config.json whatever the build
  // that follows makes of it, and a build that fails says so in a row of its own.
  screen::inline_commit_cursor::push_tagged_message(app.transcript, tag, level, result.message);
  if (result.is_error) return;
  start_runtime_switch(app, session, runtime, result.switch_request);
}

}  // namespace tavik::tui::runner
