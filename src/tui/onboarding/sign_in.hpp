#pragma once
// The OpenAI account sign-in run from the wizard: a fresh PKCE attempt, the browser opened on the
// authorize page, the loopback listener waited for on a thread of its own while the terminal is
// polled for Esc (or, when the port is taken or the listener fails, the redirect pasted by hand),
// then the code exchanged and the tokens stored. The wizard is redrawn between steps; the caller's
// thread is blocked throughout, the exchange runs on a runtime of its own.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "platform/base/error.hpp"
#include "term/input_event.hpp"
#include "tui/onboarding/onboarding_dialog.hpp"

namespace tavik::tui::onboarding {

struct SignInIo {
  std::function<Status()> redraw;
  std::function<Result<std::optional<term::Event>>(std::chrono::milliseconds)> poll_event;
  std::filesystem::path config_dir;
};

struct LoginOutcome {
  enum class Outcome { Linked, Cancelled, Failed, Error } outcome = Outcome::Failed;
  std::optional<StepChange> change;  // Linked: the wizard moved on
  std::optional<Error> error;        // Error
};

LoginOutcome run_login(OnboardingDialog& dialog, const SignInIo& io);

// Ends the sign-in in the wizard: the panel goes, "OpenAI account linked." waits for the provider
// panel, and a first-run wizard moves on (the step change, when there was one).
std::optional<StepChange> mark_openai_linked(OnboardingDialog& dialog);

// The keys one terminal event gives the pasted-callback field: a key press or repeat as it is, a
// bracketed paste as its printable characters typed one by one, nothing for any other event.
std::vector<term::KeyEvent> paste_field_keys(const term::Event& event);

// Opens the URL in the user's browser (BROWSER, else xdg-open), detached; failures are logged only.
void open_browser(const std::string& url);

}  // namespace tavik::tui::onboarding
