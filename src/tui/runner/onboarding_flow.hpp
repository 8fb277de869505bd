#pragma once
// The onboarding wizard inside a running session: /onboarding, /login, /theme and a bare
// /provider open it at the relevant steps, it takes the keys while open and is drawn over the
// whole screen, and each action it answers with is carried out here: a previewed or chosen theme
// recolours the interface at once (a chosen one is saved), providers and models are written to
// config.json and the session switches to the active provider when it changed, the browser
// sign-in runs on this thread drawing the wizard itself, the import copies skills and agents, and
// the Onboarding hooks hear of every phase.
//
//   WizardContext ctx = wizard_context(app, session, runtime, terminal);
//   open_wizard(ctx, WizardCommand::Theme);     // hooks: opened, source "slash_theme"
//   wizard_key(ctx, key);                       // Enter: theme saved, dialog closed

#include <optional>
#include <string_view>

#include "platform/async/runtime.hpp"
#include "term/terminal_setup.hpp"
#include "tui/app/app.hpp"
#include "tui/onboarding/onboarding_dialog.hpp"
#include "tui/runner/onboarding_hooks.hpp"
#include "local-session/local_session.hpp"

namespace tavik::tui::runner {

// `AuthFailure`: the sign-in choice, opened because the provider refused a turn's credentials.
// `FirstRun`: the whole wizard, opened at start because onboarding was never completed.
enum class WizardCommand : std::uint8_t { Onboarding, Login, Theme, Provider, AuthFailure, FirstRun };

// The wizard a submitted command's name opens ("onboarding", "login", "theme", "provider").
std::optional<WizardCommand> wizard_command(std::string_view name);

struct WizardContext {
  App& app;
  local_session::LocalEngineSession* session = nullptr;  // null: no provider switch
  const async::LoopHandle* runtime = nullptr;   // the session's, for the provider switch
  term::TerminalSession* terminal = nullptr;    // the browser sign-in draws and reads keys through it
  onboarding_hooks::HookRun hooks;              // empty: no Onboarding hooks
};

// The context the event loop passes: the session's Onboarding hooks, when it has hooks.
WizardContext wizard_context(App& app, local_session::LocalEngineSession* session, const async::LoopHandle& runtime,
                             term::TerminalSession* terminal);

// Opens the wizard (replacing one already open) and fires its opened phase.
void open_wizard(WizardContext& ctx, WizardCommand command);

// A key for the open wizard, and what it answers carried out.
void wizard_key(WizardContext& ctx, const term::KeyEvent& key);

// A paste reaches the wizard's focused field as typed characters.
void wizard_paste(WizardContext& ctx, std::string_view text);

// Carries out one of the wizard's actions (also when it has been closed meanwhile).
void apply_onboarding_action(WizardContext& ctx, const onboarding::OnboardingAction& action);

}  // namespace tavik::tui::runner
