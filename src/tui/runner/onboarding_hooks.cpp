/*
 * Turns a change in the onboarding dialog into one hook call. Each `fire_*` function picks the
 * phase, the source and the step change or outcome, and hands them to one helper, which builds the
 * payload from the dialog as it stands at that moment and runs it. Nothing is returned to the
 * caller, so a failed run shows up only in the log. The dialog is read, never changed, and nothing
 * is kept between calls.
 */
#include "tui/runner/onboarding_hooks.hpp"

#include <utility>

#include "platform/log/log.hpp"

namespace tavik::tui::runner::onboarding_hooks {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::onboarding_hooks";

void run_onboarding_hook(const HookRun& run, const onboarding::OnboardingDialog& dialog, std::string phase,
                         std::string source, std::optional<onboarding::StepChange> change,
                         std::optional<std::string> outcome) {
  // Calling an empty `std::function` throws, so this test comes before the payload is built.
  if (!run) return;
  // `phase` and `source` go in as copies because both log lines below still need them; `change`
  // and `outcome` are not read again and are moved.
  Result<std::size_t> effects = run(onboarding_input(dialog, phase, source, std::move(change), std::move(outcome)));
  if (!effects) {
    log::warn(kTarget, "Onboarding hook runtime failed; continuing onboarding",
              {{"error", effects.error().message()}, {"phase", phase}, {"source", source}});
    return;
  }
  if (*effects > 0) {
    log::debug(kTarget, "Onboarding hook effects ignored",
               {{"phase", phase}, {"source", source}, {"effect_count", std::to_string(*effects)}});
  }
}

}  // namespace

std::string derived_source(const onboarding::OnboardingDialog& dialog) {
  // The order decides: a dialog with both `theme_only` and `wizard` set gives "slash_theme", and
  // `from_slash_onboarding` counts only for a wizard.
  if (dialog.theme_only) return "slash_theme";
  if (dialog.wizard) return dialog.from_slash_onboarding ? "slash_provider" : "slash_onboarding";
  return "slash_login";
}

hooks::HookEventPayload onboarding_input(const onboarding::OnboardingDialog& dialog, std::string phase,
                                         std::string source, std::optional<onboarding::StepChange> change,
                                         std::optional<std::string> outcome) {
  hooks::HookEventPayload::OnboardingFields f;
  f.phase = std::move(phase);
  f.source = std::move(source);
  if (const auto step = dialog.step()) f.step = onboarding::step_name(*step);
  if (change) {
    f.previous_step = std::move(change->from);
    f.next_step = std::move(change->to);
  }
  f.outcome = std::move(outcome);
  // The dialog's own `source` is its title here; the source that hooks branch on is already in
  // `f.source`.
  f.dialog_title = dialog.source;
  f.theme_only = dialog.theme_only;
  return hooks::HookEventPayload::onboarding(std::move(f));
}

void fire_opened(const HookRun& run, const onboarding::OnboardingDialog& dialog) {
  run_onboarding_hook(run, dialog, "opened", dialog.opened_by, std::nullopt, std::nullopt);
}

void fire_advanced(const HookRun& run, const onboarding::OnboardingDialog& dialog,
                   const onboarding::StepChange& change) {
  run_onboarding_hook(run, dialog, "advanced", derived_source(dialog), change, std::nullopt);
}

void fire_completed(const HookRun& run, const onboarding::OnboardingDialog& dialog) {
  run_onboarding_hook(run, dialog, "completed", derived_source(dialog), std::nullopt, std::string("completed"));
}

void fire_closed(const HookRun& run, const onboarding::OnboardingDialog& dialog, std::string outcome) {
  run_onboarding_hook(run, dialog, "closed", derived_source(dialog), std::nullopt, std::move(outcome));
}

}  // namespace tavik::tui::runner::onboarding_hooks
