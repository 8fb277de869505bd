#pragma once
// The Onboarding hook event: the interface tells the user's hooks when the onboarding wizard, the
// login, theme or provider dialog opens, moves to another step, completes or closes. Each call
// waits for the hooks; what they return is counted and ignored. A hook runtime that fails is
// logged and the dialog goes on as the keys left it.
//
//   onboarding_hooks::fire_closed(run, dialog, "theme_selected");
//   // {"phase":"closed","source":"slash_theme","step":"theme","outcome":"theme_selected",
//   //  "dialog_title":"Theme","theme_only":true}

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "hooks/input.hpp"
#include "platform/base/error.hpp"
#include "tui/onboarding/onboarding_dialog.hpp"

namespace tavik::tui::runner::onboarding_hooks {

// Runs the Onboarding hooks with one input and answers how many effects they returned. Empty: the
// session has no hooks, and nothing is fired or logged.
using HookRun = std::function<Result<std::size_t>(hooks::HookEventPayload)>;

// Every phase reports the dialog's `opened_by` as its source, its current step (left out past the
// last one) and its title.
void fire_opened(const HookRun& run, const onboarding::OnboardingDialog& dialog);
void fire_advanced(const HookRun& run, const onboarding::OnboardingDialog& dialog,
                   const onboarding::StepChange& change);
void fire_completed(const HookRun& run, const onboarding::OnboardingDialog& dialog);
void fire_closed(const HookRun& run, const onboarding::OnboardingDialog& dialog, std::string outcome);

// The hook input of one phase.
hooks::HookEventPayload onboarding_input(const onboarding::OnboardingDialog& dialog, std::string phase,
                                         std::optional<onboarding::StepChange> change,
                                         std::optional<std::string> outcome);

}  // namespace tavik::tui::runner::onboarding_hooks
