#pragma once
// The wizard's actions that write files, shared by the first-run drive and the interface: adding
// or updating a custom provider and adding a model (config.json), and the import of skills and
// agents from other agents' folders. Each hands its result to the dialog when one is still open.

#include <optional>
#include <string>

#include "tui/onboarding/onboarding_dialog.hpp"

namespace tavik::tui::onboarding {

// AddProvider, UpdateProvider or AddModel carried out; the name of the provider written, or none
// when the write failed (the dialog then shows why) or the action is none of these.
std::optional<std::string> write_provider_action(OnboardingDialog* dialog, const OnboardingAction& action);

// RunImport carried out into `config_dir`; the counts go to the dialog and the log.
void run_import_action(OnboardingDialog& dialog, const std::filesystem::path& config_dir,
                       const OnboardingAction& action);

}  // namespace tavik::tui::onboarding
