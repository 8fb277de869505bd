#pragma once
// The Onboarding hook event: the interface tells the user's hooks when the onboarding wizard, the
// login, theme or provider dialog opens, moves to another step, completes or closes. Each call
// waits for the hooks; what they return is counted and ignored. A hook runtime that fails is
// logged and the dialog goes on as the keys left it.
//
//   onboarding_hooks::fire_closed(run, theme_dialog, "theme_selected");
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

// Every phase reports a source, the dialog's current step (left out past the last one) and its
// title. "opened" reports what opened the dialog (its `opened_by`); the later phases report the
// source the dialog's kind gives (`derived_source`), which hooks branch on: the theme dialog
// "slash_theme", the wizard "slash_provider" when a command opened it and "slash_onboarding"
// when the first run did, any other dialog "slash_login".
void fire_opened(const HookRun& run, const onboarding::OnboardingDialog& dialog);
void fire_advanced(const HookRun& run, const onboarding::OnboardingDialog& dialog,
                   const onboarding::StepChange& change);
void fire_completed(const HookRun& run, const onboarding::OnboardingDialog& dialog);
void fire_closed(const HookRun& run, const onboarding::OnboardingDialog& dialog, std::string outcome);

std::string derived_source(const onboarding::OnboardingDialog& dialog);

// The hook input of one phase.
hooks::HookEventPayload onboarding_input(const onboarding::OnboardingDialog& dialog, std::string phase,
                                         std::string source, std::optional<onboarding::StepChange> change,
                                         std::optional<std::string> outcome);

}  // namespace tavik::tui::runner::onboarding_hooks
