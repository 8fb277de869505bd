#include "tui/runner/onboarding_flow.hpp"

#include <cstdlib>
#include <utility>

#include "config/config_dir.hpp"
#include "config/env_api_keys.hpp"
#include "config/preferences.hpp"
#include "config/provider_resolution.hpp"
#include "platform/log/log.hpp"
#include "tui/onboarding/config_actions.hpp"
#include "tui/onboarding/onboarding_render.hpp"
#include "tui/onboarding/sign_in.hpp"
#include "tui/render/theme.hpp"
#include "tui/runner/onboarding_hooks.hpp"
#include "tui/runner/runtime_switch.hpp"
#include "local-session/session_hooks.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::dialog_keys";

using onboarding::OnboardingAction;
using onboarding::OnboardingDialog;

std::filesystem::path config_dir_of(const App& app) {
  return app.config_dir.empty() ? config::resolve_config_dir() : app.config_dir;
}

// Two absent step names count as equal, an absent and a present one as different.
bool moved(const std::optional<onboarding::StepChange>& change) { return change && change->from != change->to; }

void close_wizard(WizardContext& ctx, std::string outcome) {
  onboarding_hooks::fire_closed(ctx.hooks, *ctx.app.onboarding, std::move(outcome));
  ctx.app.onboarding.reset();
}

void complete_and_close(WizardContext& ctx) {
  onboarding_hooks::fire_completed(ctx.hooks, *ctx.app.onboarding);
  ctx.app.onboarding.reset();
}

// A built-in theme by its config.json name becomes the interface's at once; another name
// changes nothing.
void apply_theme(App& app, std::string_view name) {
  const std::optional<ThemeName> theme = theme::theme_from_name(name);
  if (!theme) return;
  theme::set_current_theme(*theme);
  const bool hyperlinks = app.styles.hyperlinks;
  app.styles = theme::theme_styles(*theme);
  app.styles.hyperlinks = hyperlinks;
  // Entries drawn in the old colours are laid out again.
  app.render_cache = TranscriptRenderCache{};
}

// After a provider or model was written: when it is the active provider the session's engine is
// built again for it, so the next prompt goes there. Left alone, the engine would go on with the
// provider as it was read at start: a key, address or model the user just fixed here would still
// fail (or be billed elsewhere) until a restart, while the wizard says the change was saved.
void follow_active_provider(WizardContext& ctx, const std::string& changed) {
  if (!ctx.session || !ctx.runtime) return;
  const std::filesystem::path dir = config_dir_of(ctx.app);
  const std::optional<std::string> active = config::read_active_custom_provider(dir);
  if (!active || *active != changed) return;
  for (const config::CustomProviderSummary& p : config::list_custom_providers(dir)) {
    if (p.name != *active) continue;
    start_runtime_switch(ctx.app, *ctx.session, *ctx.runtime,
                         commands::RuntimeSwitchRequest{p.name, config::expand_env_reference(p.model)});
    return;
  }
}

void start_sign_in(WizardContext& ctx) {
  OnboardingDialog& dialog = *ctx.app.onboarding;
  onboarding::SignInIo io;
  io.config_dir = config_dir_of(ctx.app);
  io.redraw = [&ctx, &dialog]() -> Status {
    return ctx.terminal->terminal().draw([&](term::Frame& f) { onboarding::render(dialog, f.area(), f.buffer()); });
  };
  io.poll_event = [&ctx](std::chrono::milliseconds timeout) { return ctx.terminal->console().poll_event(timeout); };
  onboarding::LoginOutcome result = onboarding::run_login(dialog, io);
  switch (result.outcome) {
    case onboarding::LoginOutcome::Outcome::Linked:
      if (moved(result.change)) onboarding_hooks::fire_advanced(ctx.hooks, dialog, *result.change);
      if (dialog.finished) onboarding_hooks::fire_completed(ctx.hooks, dialog);
      if (const auto active = config::read_active_custom_provider(io.config_dir)) follow_active_provider(ctx, *active);
      return;
    case onboarding::LoginOutcome::Outcome::Cancelled:
    case onboarding::LoginOutcome::Outcome::Failed:
      return;
    case onboarding::LoginOutcome::Outcome::Error: {
      const std::string message = result.error ? result.error->message() : std::string("sign-in failed");
      log::error(kTarget, "oauth drive failed", {{"error", message}});
      onboarding::LoginPanelState failed;
      failed.kind = onboarding::LoginPanelState::Kind::Failed;
      failed.message = message;
      failed.retry_allowed = false;
      dialog.login_panel = std::move(failed);
      return;
    }
  }
}

}  // namespace

WizardContext wizard_context(App& app, local_session::LocalEngineSession* session, const async::LoopHandle& runtime,
                             term::TerminalSession* terminal) {
  WizardContext ctx{app, session, &runtime, terminal, {}};
  if (session && session->hooks) {
    ctx.hooks = [session, runtime](hooks::HookEventPayload payload) {
      return local_session::run_onboarding_hooks_blocking(*session, runtime, std::move(payload));
    };
  }
  return ctx;
}

std::optional<WizardCommand> wizard_command(std::string_view name) {
  if (name == "onboarding") return WizardCommand::Onboarding;
  if (name == "login") return WizardCommand::Login;
  if (name == "theme") return WizardCommand::Theme;
  if (name == "provider") return WizardCommand::Provider;
  return std::nullopt;
}

void open_wizard(WizardContext& ctx, WizardCommand command) {
  const std::filesystem::path dir = config_dir_of(ctx.app);
  std::optional<std::filesystem::path> home;
  if (auto h = env::non_empty("HOME")) home = std::filesystem::path(*h);
  OnboardingDialog dialog;
  switch (command) {
    case WizardCommand::Onboarding:
      dialog = OnboardingDialog::first_run(true, true, home, dir);
      dialog.opened_by = "slash_onboarding";
      break;
    case WizardCommand::Login:
      dialog = OnboardingDialog::login(dir);
      dialog.opened_by = "slash_login";
      break;
    case WizardCommand::FirstRun:
      // The provider steps only when no provider is there to use yet.
      dialog = OnboardingDialog::first_run(!config::credentials::detect_env_api_keys(), false, home, dir);
      dialog.opened_by = "first_run";
      break;
    case WizardCommand::AuthFailure:
      dialog = OnboardingDialog::login(dir);
      dialog.opened_by = "auth_failure";
      break;
    case WizardCommand::Theme:
      dialog = OnboardingDialog::theme_picker(dir);
      dialog.opened_by = "slash_theme";
      break;
    case WizardCommand::Provider:
      dialog = OnboardingDialog::provider_manager(dir);
      dialog.opened_by = "slash_provider";
      break;
  }
  // The session can run the browser sign-in: it draws the wizard through the interface's terminal.
  dialog.openai_login_available = ctx.terminal != nullptr;
  ctx.app.onboarding = std::move(dialog);
  onboarding_hooks::fire_opened(ctx.hooks, *ctx.app.onboarding);
}

void wizard_key(WizardContext& ctx, const term::KeyEvent& key) {
  if (!ctx.app.onboarding) return;
  apply_onboarding_action(ctx, onboarding::handle_key(*ctx.app.onboarding, key));
}

void wizard_paste(WizardContext& ctx, std::string_view text) {
  for (const term::KeyEvent& key : onboarding::paste_keys(text)) wizard_key(ctx, key);
}

void apply_onboarding_action(WizardContext& ctx, const OnboardingAction& action) {
  using Kind = OnboardingAction::Kind;
  App& app = ctx.app;
  const bool open = app.onboarding.has_value();
  switch (action.kind) {
    case Kind::Handled:
    case Kind::SubmitCallback:
    case Kind::CancelLogin:
      return;
    case Kind::Close:
      if (!open) return;
      close_wizard(ctx, "escape");
      return;
    case Kind::Finished:
      if (open) {
        if (moved(action.change)) onboarding_hooks::fire_advanced(ctx.hooks, *app.onboarding, *action.change);
        complete_and_close(ctx);
      }
      config::persist_onboarding_completion();
      log::info(kTarget, "onboarding: completed, saved to config");
      return;
    case Kind::StepChanged:
      if (open && action.change) onboarding_hooks::fire_advanced(ctx.hooks, *app.onboarding, *action.change);
      return;
    case Kind::ThemePreview:
      apply_theme(app, action.theme);
      log::info(kTarget, "onboarding: theme preview", {{"theme", action.theme}});
      return;
    case Kind::ThemeChosen:
      apply_theme(app, action.theme);
      config::persist_theme(action.theme);
      log::info(kTarget, "onboarding: theme selected", {{"theme", action.theme}});
      if (!open) return;
      if (!app.onboarding->finished) {
        if (moved(action.change)) onboarding_hooks::fire_advanced(ctx.hooks, *app.onboarding, *action.change);
        return;
      }
      if (app.onboarding->theme_only) {
        close_wizard(ctx, "theme_selected");
        return;
      }
      complete_and_close(ctx);
      config::persist_onboarding_completion();
      return;
    case Kind::SeedPrompt:
      if (open) close_wizard(ctx, "seed_prompt");
      app.composer.text = action.text;
      app.composer.cursor = app.composer.text.size();
      app.transcript_follow = true;
      return;
    case Kind::AddProvider:
    case Kind::UpdateProvider:
    case Kind::AddModel:
      if (auto written = onboarding::write_provider_action(open ? &*app.onboarding : nullptr, action))
        follow_active_provider(ctx, *written);
      return;
    case Kind::StartOpenAiLogin:
      if (open && ctx.terminal) start_sign_in(ctx);
      return;
    case Kind::RunImport:
      if (open) onboarding::run_import_action(*app.onboarding, config_dir_of(app), action);
      return;
  }
}

}  // namespace tavik::tui::runner
