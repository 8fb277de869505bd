#include "tui/onboarding/onboarding_drive.hpp"

#include <chrono>
#include <variant>

#include "config/preferences.hpp"
#include "config/provider_editing.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "term/terminal_setup.hpp"
#include "tui/onboarding/onboarding_dialog.hpp"
#include "tui/onboarding/onboarding_render.hpp"
#include "tui/onboarding/sign_in.hpp"

namespace tavik::tui::onboarding {
namespace {

constexpr std::string_view kTarget = "tavik::tui::onboarding";

ProviderResult outcome_of(const Result<config::CustomProviderSummary>& r) {
  if (r) return ProviderResult{true, r->name};
  return ProviderResult{false, r.error().message()};
}

struct Reaction {
  bool end = false;
  std::optional<Error> error;
};

// Carries out one action; `sign_in` runs the browser sign-in on the drive's terminal.
Reaction react(OnboardingDialog& dialog, const OnboardingAction& action, bool& provider_ready,
               const std::function<SignInResult()>& sign_in) {
  using Kind = OnboardingAction::Kind;
  switch (action.kind) {
    case Kind::Close:
    case Kind::SeedPrompt:
      return Reaction{true, std::nullopt};
    case Kind::Finished:
      config::persist_onboarding_completion();
      return Reaction{true, std::nullopt};
    case Kind::ThemeChosen:
      config::persist_theme(action.theme);
      if (dialog.finished) {
        config::persist_onboarding_completion();
        return Reaction{true, std::nullopt};
      }
      return Reaction{};
    case Kind::AddProvider: {
      const ProviderFields& p = action.provider;
      const auto added = p.preset ? config::add_provider_preset(*p.preset, p.api_key)
                                  : config::add_custom_provider(p.name, p.format, p.base_url, p.api_key, p.model);
      if (added) provider_ready = true;
      apply_provider_added(dialog, outcome_of(added));
      return Reaction{};
    }
    case Kind::UpdateProvider: {
      const ProviderFields& p = action.provider;
      apply_provider_updated(dialog, outcome_of(config::update_custom_provider(p.old_name, p.name, p.format,
                                                                               p.base_url, p.api_key, p.model)));
      return Reaction{};
    }
    case Kind::AddModel: {
      const auto added = config::add_provider_model(action.provider.name, action.text);
      add_model_entry(dialog, added ? ProviderResult{true, action.text} : ProviderResult{false, added.error().message()},
                      action.provider.name);
      return Reaction{};
    }
    case Kind::RunImport: {
      const ImportSummary summary = run_import(dialog.config_dir, dialog.import_sources, action.categories);
      log::info(kTarget, "onboarding: migration complete",
                {{"copied", std::to_string(summary.imported)},
                 {"skipped", std::to_string(summary.skipped_existing)},
                 {"failed", std::to_string(summary.failed)}});
      set_import_result(dialog, summary);
      return Reaction{};
    }
    case Kind::StartOpenAiLogin: {
      SignInResult result = sign_in();
      if (result.outcome == SignInResult::Outcome::Error) return Reaction{true, std::move(result.error)};
      if (result.outcome != SignInResult::Outcome::Linked) return Reaction{};
      provider_ready = true;
      if (!dialog.finished) return Reaction{};
      config::persist_onboarding_completion();
      return Reaction{true, std::nullopt};
    }
    default:
      return Reaction{};
  }
}

// A paste reaches the focused field as typed characters (an API key is usually pasted).
std::vector<term::KeyEvent> paste_keys(std::string_view pasted) {
  std::vector<term::KeyEvent> keys;
  for (std::size_t i = 0; i < pasted.size(); i = text::next_char_boundary(pasted, i)) {
    const char32_t c = text::decode_at(pasted, i).scalar;
    if (c >= 0x20 && c != 0x7f) keys.push_back(term::KeyEvent::character(c));
  }
  return keys;
}

}  // namespace

Result<bool> drive_onboarding_blocking(const DriveOptions& options) {
  auto session = term::setup_terminal(false, 0);
  if (!session) return std::move(session).error();
  const bool usable_at_start = options.provider_usable && options.provider_usable();
  OnboardingDialog dialog = OnboardingDialog::first_run(!usable_at_start, false, options.home, options.config_dir);
  dialog.openai_login_available = true;
  bool provider_ready = false;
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
    auto event = console.poll_event(std::chrono::milliseconds(50));
    if (!event) return finish(event.error());
    if (!*event) continue;
    std::vector<term::KeyEvent> keys;
    if (auto* key = std::get_if<term::KeyEvent>(&**event)) keys.push_back(*key);
    if (auto* paste = std::get_if<term::PasteEvent>(&**event)) keys = paste_keys(paste->text);
    for (const term::KeyEvent& key : keys) {
      Reaction reaction = react(dialog, handle_key(dialog, key), provider_ready, sign_in);
      if (reaction.end) return finish(std::move(reaction.error));
    }
  }
}

}  // namespace tavik::tui::onboarding
