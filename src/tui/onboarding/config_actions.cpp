/*
 * Carries out the onboarding actions that change files and reports each outcome twice: to the
 * dialog, for display, and to the caller or the log. The write comes first, and the dialog is
 * updated from its result, so it shows what happened rather than what was asked.
 */
#include "tui/onboarding/config_actions.hpp"

#include "config/provider_editing.hpp"
#include "platform/log/log.hpp"
#include "tui/onboarding/migration_import.hpp"

namespace tavik::tui::onboarding {
namespace {

// The second field carries the provider's name on success and the error text on failure.
ProviderResult provider_result(const Result<config::CustomProviderSummary>& r) {
  if (r) return ProviderResult{true, r->name};
  return ProviderResult{false, r.error().message()};
}

}  // namespace

std::optional<std::string> write_provider_action(OnboardingDialog* dialog, const OnboardingAction& action) {
  using Kind = OnboardingAction::Kind;
  const ProviderFields& p = action.provider;
  switch (action.kind) {
    case Kind::AddProvider: {
      // A chosen preset needs only the key; the name, format, address and model fields are then
      // ignored.
      const auto added = p.preset ? config::add_provider_preset(*p.preset, p.api_key)
                                  : config::add_custom_provider(p.name, p.format, p.base_url, p.api_key, p.model);
      // The dialog is told before the early return, so a failure reaches it too. It may be null,
      // in which case only the return value tells the outcome.
      if (dialog) apply_provider_added(*dialog, provider_result(added));
      if (!added) return std::nullopt;
      return added->name;
    }
    case Kind::UpdateProvider: {
      const auto updated = config::update_custom_provider(p.old_name, p.name, p.format, p.base_url, p.api_key, p.model);
      if (dialog) apply_provider_updated(*dialog, provider_result(updated));
      if (!updated) return std::nullopt;
      return updated->name;
    }
    case Kind::AddModel: {
      const auto added = config::add_provider_model(p.name, action.text);
      // The dialog's result names the model, while the function returns the provider it was added
      // to.
      if (dialog) {
        add_model_entry(*dialog,
                        added ? ProviderResult{true, action.text} : ProviderResult{false, added.error().message()},
                        p.name);
      }
      if (!added) return std::nullopt;
      return p.name;
    }
    default:
      return std::nullopt;
  }
}

void run_import_action(OnboardingDialog& dialog, const std::filesystem::path& config_dir,
                       const OnboardingAction& action) {
  // Works from the entries already held in the dialog, without a new scan, so files added since
  // then are not picked up.
  const ImportSources sources = dialog.import_sources;
  const ImportSummary summary = run_import(config_dir, sources, action.categories);
  log::info("tavik::tui::runner::dialog_keys", "onboarding: migration complete",
            {{"copied", std::to_string(summary.imported)},
             {"skipped", std::to_string(summary.skipped_existing)},
             {"failed", std::to_string(summary.failed)}});
  set_import_result(dialog, summary);
}

}  // namespace tavik::tui::onboarding
