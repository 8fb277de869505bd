/*
 * Runs the wizard on its own terminal session and carries out what the dialog asks for. The loop
 * draws, waits for an event, feeds its keys to handle_key and passes each resulting action to
 * react, which writes configuration, imports files or signs in. Once the session exists, the exits
 * go through finish, which restores the terminal before the result is returned.
 */
#include "tui/onboarding/onboarding_drive.hpp"

#include <chrono>
#include <variant>

#include "config/preferences.hpp"
#include "term/terminal_setup.hpp"
#include "tui/onboarding/config_actions.hpp"
#include "tui/onboarding/migration_import.hpp"
#include "tui/onboarding/onboarding_dialog.hpp"
#include "tui/onboarding/onboarding_render.hpp"
#include "tui/onboarding/sign_in.hpp"

namespace tavik::tui::onboarding {
namespace {

struct Reaction {
  bool end = false;
  std::optional<Error> error;
};

// Carries out one action; `sign_in` runs the browser sign-in on the drive's terminal.
Reaction react(OnboardingDialog& dialog, const OnboardingAction& action, bool& provider_ready,
               const std::function<LoginOutcome()>& sign_in) {
  using Kind = OnboardingAction::Kind;
  switch (action.kind) {
    case Kind::Close:
    case Kind::SeedPrompt:
      return Reaction{true, std::nullopt};
    case Kind::Finished:
      // Completion is recorded only when the wizard is finished; closing it with Esc leaves it
      // unrecorded.
      config::persist_onboarding_completion();
      return Reaction{true, std::nullopt};
    case Kind::ThemeChosen:
      config::persist_theme(action.theme);
      // A theme chosen on the last step arrives without a separate Finished action, so the end is
      // handled here too.
      if (dialog.finished) {
        config::persist_onboarding_completion();
        return Reaction{true, std::nullopt};
      }
      return Reaction{};
    case Kind::AddProvider:
    case Kind::UpdateProvider:
    case Kind::AddModel:
      // The write must stay the left operand: it has to run for updates and added models as well,
      // and only a successful AddProvider marks a provider as ready.
      if (write_provider_action(&dialog, action) && action.kind == Kind::AddProvider) provider_ready = true;
      return Reaction{};
    case Kind::RunImport: {
      // Only the copy logs (per item it could not copy); the drive itself logs nothing.
      const ImportSources sources = dialog.import_sources;
      set_import_result(dialog, run_import(dialog.config_dir, sources, action.categories));
      return Reaction{};
    }
    case Kind::StartOpenAiLogin: {
      LoginOutcome result = sign_in();
      if (result.outcome == LoginOutcome::Outcome::Error) return Reaction{true, std::move(result.error)};
      // A sign-in that ended without an error but linked nothing returns to the wizard.
      if (result.outcome != LoginOutcome::Outcome::Linked) return Reaction{};
      provider_ready = true;
      if (!dialog.finished) return Reaction{};
      config::persist_onboarding_completion();
      return Reaction{true, std::nullopt};
    }
    default:
      return Reaction{};
  }
}

}  // namespace

Result<bool> drive_onboarding_blocking(const DriveOptions& options) {
  auto session = term::setup_terminal(false, 0);
  if (!session) return std::move(session).error();
  const bool usable_at_start = options.provider_usable && options.provider_usable();
  OnboardingDialog dialog = OnboardingDialog::first_run(!usable_at_start, false, options.home, options.config_dir);
  dialog.openai_login_available = true;
  bool provider_ready = false;
  // True means there is still no usable provider. A provider added or linked in this run settles
  // it without asking again; with no provider_usable callback the answer is true. The session is
  // moved away here, so callers must return at once.
  auto finish = [&](std::optional<Error> error) -> Result<bool> {
    term::restore_terminal(std::move(*session));
    if (error) return std::move(*error);
    if (provider_ready) return false;
    return !(options.provider_usable && options.provider_usable());
  };
  auto& console = session->console();
  auto draw = [&]() -> Status {
    return session->terminal().draw([&](term::Frame& f) { render(dialog, f.area(), f.buffer()); });
  };
  auto sign_in = [&] {
    SignInIo io;
    io.redraw = draw;
    io.poll_event = [&](std::chrono::milliseconds timeout) { return console.poll_event(timeout); };
    io.config_dir = options.config_dir;
    return run_login(dialog, io);
  };
  // Keys typed before the wizard appeared are not taken as answers.
  while (true) {
    auto pending = console.poll_event(std::chrono::milliseconds(0));
    if (!pending) return finish(pending.error());
    if (!*pending) break;
  }
  while (true) {
    if (auto drawn = draw(); !drawn) return finish(drawn.error());
    // The wait ends after 50 ms without input, and the wizard is then drawn again.
    auto event = console.poll_event(std::chrono::milliseconds(50));
    if (!event) return finish(event.error());
    if (!*event) continue;
    std::vector<term::KeyEvent> keys;
    if (auto* key = std::get_if<term::KeyEvent>(&**event)) keys.push_back(*key);
    // A paste is typed into the focused field, not dropped with the other non-key events: an
    // API key pasted into the wizard that vanished without a sign would be input lost unseen.
    if (auto* paste = std::get_if<term::PasteEvent>(&**event)) keys = paste_keys(paste->text);
    // A paste can hold many keys; those after one that ends the wizard are discarded.
    for (const term::KeyEvent& key : keys) {
      Reaction reaction = react(dialog, handle_key(dialog, key), provider_ready, sign_in);
      if (reaction.end) return finish(std::move(reaction.error));
    }
  }
}

}  // namespace tavik::tui::onboarding
