#include "tui/onboarding/sign_in.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <variant>

#include "oauth/authorize_request.hpp"
#include "oauth/callback_input.hpp"
#include "oauth/callback_listener.hpp"
#include "oauth/client_values.hpp"
#include "oauth/code_exchange.hpp"
#include "platform/async/own_runtime.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

extern char** environ;

namespace tavik::tui::onboarding {
namespace {

using Outcome = LoginOutcome::Outcome;
using PanelKind = LoginPanelState::Kind;

LoginOutcome error_result(Error e) { return LoginOutcome{Outcome::Error, std::nullopt, std::move(e)}; }

LoginPanelState panel(PanelKind kind, std::string url = {}) {
  LoginPanelState p;
  p.kind = kind;
  p.url = std::move(url);
  return p;
}

std::string callback_url() { return "http://localhost:" + std::to_string(oauth::kCallbackPort) + "/auth/callback"; }

bool is_esc(const term::Event& event) {
  const auto* key = std::get_if<term::KeyEvent>(&event);
  return key && key->code == term::KeyCode::Esc && key->kind != term::KeyKind::Release;
}

// The pasted-callback step: keys edit the paste field; a submitted text is read and checked.
struct PasteAnswer {
  std::optional<oauth::CallbackParams> params;
  std::optional<Error> error;  // terminal failure; neither: cancelled
};

PasteAnswer paste_step(OnboardingDialog& d, const std::string& expected_state, const SignInIo& io) {
  if (auto st = io.redraw(); !st) return {std::nullopt, st.error()};
  while (true) {
    auto event = io.poll_event(std::chrono::milliseconds(100));
    if (!event) return {std::nullopt, event.error()};
    if (!*event) continue;
    for (const term::KeyEvent& k : paste_field_keys(**event)) {
      if (k.code == term::KeyCode::Esc) {
        d.login_panel.reset();
        return {};
      }
      const OnboardingAction action = handle_key(d, k);
      if (action.kind == OnboardingAction::Kind::CancelLogin || !d.login_panel) return {};
      if (action.kind == OnboardingAction::Kind::SubmitCallback) {
        auto read = oauth::interpret_pasted_callback(action.text, expected_state);
        if (auto* params = std::get_if<oauth::CallbackParams>(&read)) return {std::move(*params), std::nullopt};
        if (d.login_panel->kind == PanelKind::PasteCallback)
          d.login_panel->error = std::get<oauth::OAuthFlowError>(read).message();
      }
    }
    if (auto st = io.redraw(); !st) return {std::nullopt, st.error()};
  }
}

enum class ListenerOutcome { Callback, Cancelled, PasteFallback, Failed, Error };
struct ListenerAnswer {
  ListenerOutcome kind = ListenerOutcome::Error;
  std::optional<oauth::CallbackParams> params;
  std::optional<Error> error;
};

// Waits for the loopback listener on a thread of its own while watching the keyboard for Esc.
ListenerAnswer run_listener_with_fallback(OnboardingDialog& d, const std::string& expected_state, const SignInIo& io) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto result = std::make_shared<std::optional<oauth::listener::ListenerResult>>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread worker;
  try {
    worker = std::thread([cancel, result, done, state = expected_state] {
      // A listener that ends by an exception leaves `result` empty: the sign-in reports it
      // instead of the whole program ending.
      try {
        *result = oauth::listener::serve_callback(state, *cancel);
      } catch (...) {
      }
      done->store(true);
    });
  } catch (const std::system_error& e) {
    return {ListenerOutcome::Error, std::nullopt,
            Error(std::string("failed to start the oauth listener thread: ") + e.what())};
  }
  while (!done->load()) {
    auto event = io.poll_event(std::chrono::milliseconds(100));
    if (!event) {
      // The listener ends by its deadline or its one connection; nobody waits for it.
      worker.detach();
      return {ListenerOutcome::Error, std::nullopt, event.error()};
    }
    if (*event && is_esc(**event)) {
      cancel->store(true);
      worker.join();
      d.login_panel.reset();
      return {ListenerOutcome::Cancelled, std::nullopt, std::nullopt};
    }
  }
  worker.join();
  if (!*result) return {ListenerOutcome::Error, std::nullopt, Error("oauth listener thread panicked")};
  namespace l = oauth::listener;
  l::ListenerResult outcome = std::move(**result);
  if (auto* params = std::get_if<oauth::CallbackParams>(&outcome)) {
    return {ListenerOutcome::Callback, std::move(*params), std::nullopt};
  }
  const auto& error = std::get<l::OAuthCallbackError>(outcome);
  if (std::holds_alternative<l::Cancelled>(error)) return {ListenerOutcome::Cancelled, std::nullopt, std::nullopt};
  if (const auto* mismatch = std::get_if<l::StateMismatch>(&error)) {
    LoginPanelState failed = panel(PanelKind::Failed);
    failed.message =
        "state mismatch: expected " + mismatch->expected + ", got " + mismatch->got + " \u2014 retry login";
    failed.retry_allowed = true;
    d.login_panel = std::move(failed);
    if (auto st = io.redraw(); !st) return {ListenerOutcome::Error, std::nullopt, st.error()};
    return {ListenerOutcome::Failed, std::nullopt, std::nullopt};
  }
  log::warn("tavik::oauth_drive", "oauth listener failed, falling back to paste",
            {{"error", l::fmt_callback_error(error)}});
  if (d.login_panel && (d.login_panel->kind == PanelKind::OpeningBrowser ||
                        d.login_panel->kind == PanelKind::WaitingForRedirect ||
                        d.login_panel->kind == PanelKind::PasteCallback))
    d.login_panel = panel(PanelKind::PasteCallback, d.login_panel->url);
  if (auto st = io.redraw(); !st) return {ListenerOutcome::Error, std::nullopt, st.error()};
  return {ListenerOutcome::PasteFallback, std::nullopt, std::nullopt};
}

// The exchange is asynchronous; this thread waits while it runs to its end on a runtime of its
// own, so a caller on the event loop's thread is never asked to drive it.
oauth::ExchangeResult exchange_code_blocking(const std::filesystem::path& config_dir, const std::string& code,
                                             const std::string& code_verifier) {
  return async::run_on_own_runtime(oauth::exchange_code_in(config_dir, code, code_verifier, oauth::TokenEndpoint{}));
}

}  // namespace

std::vector<term::KeyEvent> paste_field_keys(const term::Event& event) {
  std::vector<term::KeyEvent> keys;
  if (const auto* key = std::get_if<term::KeyEvent>(&event)) {
    if (key->kind != term::KeyKind::Release) keys.push_back(*key);
    return keys;
  }
  // With bracketed paste on, the terminal hands a paste over as one paste event, not as keys:
  // dropping it with the other non-key events would lose the very redirect URL this step asks
  // the user to paste. Its printable characters are typed into the field instead.
  if (const auto* paste = std::get_if<term::PasteEvent>(&event)) {
    for (std::size_t i = 0; i < paste->text.size(); i = text::next_char_boundary(paste->text, i)) {
      const char32_t c = text::decode_at(paste->text, i).scalar;
      if (c >= 0x20 && c != 0x7f) keys.push_back(term::KeyEvent::character(c));
    }
  }
  return keys;
}

void open_browser(const std::string& url) {
  std::string command = "xdg-open";
  if (auto browser = env::get("BROWSER"); browser && !text::trim(*browser).empty()) command = *browser;
  // BROWSER may list several commands (":"-separated); the first is used, with the URL as its
  // last argument. It is never run through a shell, so the URL cannot become a command.
  command = command.substr(0, command.find(':'));
  std::vector<std::string> words;
  for (std::size_t i = 0; i < command.size();) {
    while (i < command.size() && command[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < command.size() && command[i] != ' ') ++i;
    if (i > start) words.push_back(command.substr(start, i - start));
  }
  if (words.empty()) return;
  bool placed = false;
  for (auto& w : words)
    if (const std::size_t at = w.find("%s"); at != std::string::npos) {
      w.replace(at, 2, url);
      placed = true;
    }
  if (!placed) words.push_back(url);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    log::warn("tavik::oauth_flow", "oauth: browser launch failed, falling back to manual URL copy",
              {{"error", std::string(std::strerror(rc))}});
    return;
  }
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::optional<StepChange> mark_openai_linked(OnboardingDialog& d) {
  d.login_panel.reset();
  d.provider_panel_open = false;
  d.setup_status = PanelStatus{PanelStatus::Kind::Info, "OpenAI account linked."};
  if (!d.advance_after_login) return std::nullopt;
  if (d.current_step + 1 >= d.steps.size()) {
    d.finished = true;
    return std::nullopt;
  }
  const std::string from = step_name(d.steps[d.current_step]);
  ++d.current_step;
  return StepChange{from, std::string(step_name(d.steps[d.current_step]))};
}

LoginOutcome run_login(OnboardingDialog& d, const SignInIo& io) {
  auto prepared = oauth::generate_pkce(oauth::oauth_origin());
  if (auto* failure = std::get_if<oauth::OAuthFlowError>(&prepared)) {
    LoginPanelState failed = panel(PanelKind::Failed);
    failed.message = failure->message();
    d.login_panel = std::move(failed);
    if (auto st = io.redraw(); !st) return error_result(st.error());
    return LoginOutcome{Outcome::Failed, std::nullopt, std::nullopt};
  }
  const oauth::LoginRequest request = std::get<oauth::LoginRequest>(std::move(prepared));
  d.login_panel = panel(request.port_free ? PanelKind::OpeningBrowser : PanelKind::PasteCallback, request.authorize_url);
  if (auto st = io.redraw(); !st) return error_result(st.error());
  open_browser(request.authorize_url);

  std::optional<oauth::CallbackParams> params;
  bool paste = !request.port_free;
  if (request.port_free) {
    LoginPanelState waiting = panel(PanelKind::WaitingForRedirect, request.authorize_url);
    waiting.message = callback_url();
    d.login_panel = std::move(waiting);
    if (auto st = io.redraw(); !st) return error_result(st.error());
    ListenerAnswer wait = run_listener_with_fallback(d, request.state, io);
    switch (wait.kind) {
      case ListenerOutcome::Callback:
        params = std::move(wait.params);
        break;
      case ListenerOutcome::Cancelled:
        return LoginOutcome{Outcome::Cancelled, std::nullopt, std::nullopt};
      case ListenerOutcome::Failed:
        return LoginOutcome{Outcome::Failed, std::nullopt, std::nullopt};
      case ListenerOutcome::Error:
        return error_result(std::move(*wait.error));
      case ListenerOutcome::PasteFallback:
        paste = true;
        break;
    }
  }
  if (paste) {
    PasteAnswer answer = paste_step(d, request.state, io);
    if (answer.error) return error_result(std::move(*answer.error));
    if (!answer.params) return LoginOutcome{Outcome::Cancelled, std::nullopt, std::nullopt};
    params = std::move(answer.params);
  }

  LoginPanelState exchanging = panel(PanelKind::ExchangingCode);
  exchanging.message = oauth::token_endpoint_url();
  d.login_panel = std::move(exchanging);
  if (auto st = io.redraw(); !st) return error_result(st.error());
  const oauth::ExchangeResult exchanged = exchange_code_blocking(io.config_dir, params->code, request.code_verifier);
  if (auto* failure = std::get_if<oauth::OAuthFlowError>(&exchanged)) {
    LoginPanelState failed = panel(PanelKind::Failed);
    failed.message = failure->message();
    failed.retry_allowed = failure->kind != oauth::OAuthFlowError::Kind::PersistCredentials;
    d.login_panel = std::move(failed);
    if (auto st = io.redraw(); !st) return error_result(st.error());
    return LoginOutcome{Outcome::Failed, std::nullopt, std::nullopt};
  }
  std::optional<StepChange> change = mark_openai_linked(d);
  if (auto st = io.redraw(); !st) return error_result(st.error());
  return LoginOutcome{Outcome::Linked, std::move(change), std::nullopt};
}

}  // namespace tavik::tui::onboarding
