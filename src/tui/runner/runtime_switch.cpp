#include "tui/runner/runtime_switch.hpp"

#include <exception>
#include <utility>

#include "config/config_dir.hpp"
#include "platform/async/oneshot.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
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

std::filesystem::path config_file() { return config::resolve_config_dir() / config::kConfigFileName; }

void restore_config(const std::optional<std::string>& before) {
  if (!before) return;
  if (Status st = fs::write_private_file(config_file(), *before); !st) {
    log::warn(kTarget, "could not restore config.json after a failed model switch", {{"error", st.error().message()}});
  }
}

void fail_switch(App& app, std::string_view error, const std::optional<std::string>& config_before) {
  // The engine kept its provider and model; the screen goes on naming them.
  app::push_system_message(app, protocol::SystemMessageLevel::Error,
                           "Failed to switch runtime provider/model: " + std::string(error));
  app.transcript_follow = true;
  restore_config(config_before);
}

}  // namespace

void start_runtime_switch(App& app, local_session::LocalEngineSession& session, const async::LoopHandle& runtime,
                          const std::optional<commands::RuntimeSwitchRequest>& request,
                          std::optional<std::string> reply, std::optional<std::string> config_before) {
  if (!request) return;
  auto [sender, receiver] = async::oneshot<BuiltEngine>();
  if (!runtime.spawn(build_task(local_session::rebuild_setup(session), std::move(sender))).valid()) {
    fail_switch(app, kRuntimeStopped, config_before);
    return;
  }
  log::info(kTarget, "tavik-cli: building the engine for a provider or model switch",
            {{"provider", request->provider}, {"model", request->model}});
  app.runtime_switch = PendingRuntimeSwitch{std::move(receiver), std::move(reply), std::move(config_before)};
  const std::string& target = request->model.empty() ? request->provider : request->model;
  input::prompt_tips::upsert_notice(app.notices, {std::string(kSwitchNotice), "Switching to " + target + "…", 120, 0});
}

bool poll_runtime_switch(App& app, local_session::LocalEngineSession& session) {
  if (!app.runtime_switch) return false;
  std::optional<BuiltEngine> built = app.runtime_switch->engine.try_recv();
  if (!built && !app.runtime_switch->engine.is_closed()) return false;
  PendingRuntimeSwitch pending = std::move(*app.runtime_switch);
  app.runtime_switch.reset();
  input::prompt_tips::upsert_notice(app.notices, {std::string(kSwitchNotice), "", 0, 0});
  if (!built) {
    fail_switch(app, kRuntimeStopped, pending.config_before);
    return true;
  }
  if (!*built) {
    fail_switch(app, built->error().message(), pending.config_before);
    return true;
  }
  local_session::adopt_engine(session, std::move(**built));
  app.provider = session.provider.value_or("");
  app.model = session.model;
  app.thinking_label = local_session::is_openai_compatible_name(app.provider);
  app.fast_mode = session.fast_mode_available && session.fast_mode_cell && session.fast_mode_cell->load();
  if (session.skills) app.custom_commands = custom_skill_commands(session.skills->list_skills());
  if (pending.reply) {
    screen::inline_commit_cursor::push_tagged_message(app.transcript, pending.reply_tag, "local_command",
                                                      *pending.reply);
    app.transcript_follow = true;
  }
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
    app::push_system_message(app, protocol::SystemMessageLevel::Error,
                             "A provider or model switch is still under way; run the command again once it is done.");
    return;
  }
  // The command writes the new provider or model into config.json before the engine is built
  // again from it; a build that fails puts the file back, so the next start uses what still works.
  auto before = fs::read_settings_file(config_file());
  commands::ProviderCommandResult result = command();
  const std::string_view level = result.is_error ? "error" : "local_command";
  const std::string tag(reply_tag.empty() ? level : reply_tag);
  if (result.is_error || !result.switch_request) {
    screen::inline_commit_cursor::push_tagged_message(app.transcript, tag, level, result.message);
    return;
  }
  // The reply says the model was switched: it waits until the engine really was.
  std::optional<std::string> config_before;
  if (before && *before) config_before = std::move(**before);
  start_runtime_switch(app, session, runtime, result.switch_request, std::move(result.message),
                       std::move(config_before));
  if (app.runtime_switch) app.runtime_switch->reply_tag = tag;
}

}  // namespace tavik::tui::runner
