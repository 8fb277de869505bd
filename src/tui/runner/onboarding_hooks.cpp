#include "tui/runner/onboarding_hooks.hpp"

#include <utility>

#include "platform/log/log.hpp"

namespace tavik::tui::runner::onboarding_hooks {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::onboarding_hooks";

void run_onboarding_hook(const HookRun& run, const onboarding::OnboardingDialog& dialog, std::string phase,
                         std::optional<onboarding::StepChange> change, std::optional<std::string> outcome) {
  if (!run) return;
  const std::string source = dialog.opened_by;
  Result<std::size_t> effects = run(onboarding_input(dialog, phase, std::move(change), std::move(outcome)));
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

hooks::HookEventPayload onboarding_input(const onboarding::OnboardingDialog& dialog, std::string phase,
                                         std::optional<onboarding::StepChange> change,
                                         std::optional<std::string> outcome) {
  hooks::HookEventPayload::OnboardingFields f;
  f.phase = std::move(phase);
  f.source = dialog.opened_by;
  if (const auto step = dialog.step()) f.step = onboarding::step_name(*step);
  if (change) {
    f.previous_step = std::move(change->from);
    f.next_step = std::move(change->to);
  }
  f.outcome = std::move(outcome);
  f.dialog_title = dialog.source;
  f.theme_only = dialog.theme_only;
  return hooks::HookEventPayload::onboarding(std::move(f));
}

void fire_opened(const HookRun& run, const onboarding::OnboardingDialog& dialog) {
  run_onboarding_hook(run, dialog, "opened", std::nullopt, std::nullopt);
}

void fire_advanced(const HookRun& run, const onboarding::OnboardingDialog& dialog,
                   const onboarding::StepChange& change) {
  run_onboarding_hook(run, dialog, "advanced", change, std::nullopt);
}

void fire_completed(const HookRun& run, const onboarding::OnboardingDialog& dialog) {
  run_onboarding_hook(run, dialog, "completed", std::nullopt, std::string("completed"));
}

void fire_closed(const HookRun& run, const onboarding::OnboardingDialog& dialog, std::string outcome) {
  run_onboarding_hook(run, dialog, "closed", std::nullopt, std::move(outcome));
}

}  // namespace tavik::tui::runner::onboarding_hooks
