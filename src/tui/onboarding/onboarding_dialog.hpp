#pragma once
// The onboarding wizard: a colour theme, how the program reaches a model (the login methods and
// the custom provider panel), skills and agents from other coding agents, and two security notes.
// A plain record and a key handler that changes only the record and answers with an action; the
// caller carries the action out (saving the theme, writing providers, running the import) and
// hands results back through the apply_* functions.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/provider_resolution.hpp"
#include "term/input_event.hpp"
#include "tui/onboarding/migration_import.hpp"
#include "tui/onboarding/text_field.hpp"

namespace tavik::tui::onboarding {

enum class OnboardingStep : std::uint8_t { Theme, Setup, Migrate, Security };
const char* step_name(OnboardingStep step);

struct ThemeOption {
  const char* label;
  const char* name;  // what config.json keeps under "theme"
};
// Dark, light, their colour-blind-friendly and ANSI-only variants, in that order.
const std::vector<ThemeOption>& theme_options();

struct PanelStatus {
  enum class Kind { Info, Error } kind = Kind::Info;
  std::string text;
};

struct LoginMethod {
  const char* id;
  const char* label;
  const char* description;
};
const std::array<LoginMethod, 4>& login_methods();

enum class ProviderPanelFocus : std::uint8_t {
  ProviderList,
  QuickSetup,
  Name,
  ApiKey,
  BaseUrl,
  Format,
  InitialModel,
  SaveButton,
  NewModel,
  AddModelButton,
};

struct ProviderForm {
  std::vector<std::optional<std::string>> presets;  // preset ids, then none for Custom
  TextField name;
  TextField api_key;
  TextField base_url;
  TextField model;
  TextField new_model;
  std::size_t preset_index = 0;
  std::size_t format_index = 0;  // openai, openai-responses, riradidud

  static ProviderForm fresh();
  void apply_preset();
  void load_summary(const config::CustomProviderSummary& summary);
  std::size_t custom_index() const;
  std::string format_text() const;
};

// The sign-in panel while a browser sign-in runs.
struct LoginPanelState {
  enum class Kind { OpeningBrowser, WaitingForRedirect, PasteCallback, ExchangingCode, Failed } kind = Kind::Failed;
  std::string url;
  TextField input;
  std::optional<std::string> error;
  std::string message;  // Failed: why; WaitingForRedirect: the callback URL; ExchangingCode: the token URL
  bool retry_allowed = false;
};

struct StepChange {
  std::optional<std::string> from;
  std::optional<std::string> to;
  friend bool operator==(const StepChange&, const StepChange&) = default;
};

struct ProviderFields {
  std::optional<std::string> preset;
  std::string old_name;  // for an update
  std::string name;
  std::string api_key;
  std::string base_url;
  std::string format;
  std::string model;
};

struct OnboardingAction {
  enum class Kind {
    Handled,
    Close,
    Finished,
    StepChanged,
    ThemePreview,
    ThemeChosen,
    SeedPrompt,
    AddProvider,
    UpdateProvider,
    AddModel,
    StartOpenAiLogin,
    SubmitCallback,
    CancelLogin,
    RunImport,
  } kind = Kind::Handled;
  std::optional<StepChange> change;
  std::string theme;  // ThemePreview, ThemeChosen
  std::string text;   // SeedPrompt, SubmitCallback; AddModel: the model
  ProviderFields provider;  // AddProvider, UpdateProvider; AddModel: provider.name
  std::vector<ImportCategory> categories;

  static OnboardingAction of(Kind k) {
    OnboardingAction a;
    a.kind = k;
    return a;
  }
};

struct OnboardingDialog {
  std::optional<PanelStatus> setup_status;
  std::optional<PanelStatus> provider_status;
  std::optional<ImportSummary> import_result;
  std::vector<OnboardingStep> steps;
  ProviderForm provider_form;
  std::vector<config::CustomProviderSummary> providers;
  ImportSources import_sources;
  std::optional<std::string> editing_provider;
  std::optional<std::string> selected_provider;
  std::optional<LoginPanelState> login_panel;
  std::string source = "Onboarding";
  // What opened the dialog, as the Onboarding hooks report it when it opens ("first_run",
  // "slash_onboarding", "slash_login", "slash_theme", "slash_provider", "auth_failure").
  std::string opened_by;
  std::size_t current_step = 0;
  std::size_t theme_index = 0;
  std::size_t login_cursor = 0;
  std::size_t import_cursor = 0;
  std::array<bool, kImportCategories> import_selected{};
  bool finished = false;
  bool show_welcome = true;
  bool advance_after_login = true;
  bool from_slash_onboarding = false;
  // The dialog is the onboarding wizard (the first run's or /onboarding's), not the login,
  // provider or theme dialog.
  bool wizard = false;
  bool theme_only = false;
  bool provider_panel_open = false;
  // Whether the browser sign-in can run here; without it the OpenAI row is not offered.
  bool openai_login_available = false;
  ProviderPanelFocus provider_focus = ProviderPanelFocus::QuickSetup;
  std::filesystem::path config_dir;  // where config.json is read for the provider list

  // `home`: where the other agents' folders are looked for (none: nothing is imported).
  static OnboardingDialog first_run(bool include_setup, bool from_slash_onboarding,
                                    const std::optional<std::filesystem::path>& home,
                                    const std::filesystem::path& config_dir);
  static OnboardingDialog login(const std::filesystem::path& config_dir);
  static OnboardingDialog theme_picker(const std::filesystem::path& config_dir);
  // The stand-alone provider manager: the login dialog with the provider panel open, the first
  // configured provider loaded into the form (a fresh form when there is none); Esc closes it.
  static OnboardingDialog provider_manager(const std::filesystem::path& config_dir);

  std::optional<OnboardingStep> step() const;
  OnboardingAction advance();
  OnboardingAction go_back();
  const ThemeOption& highlighted_theme() const;
};

OnboardingAction handle_key(OnboardingDialog& dialog, const term::KeyEvent& key);

// The setup step: the provider panel's keys when it is open, else the login list's.
OnboardingAction handle_provider_panel_key(OnboardingDialog& dialog, const term::KeyEvent& key);
OnboardingAction handle_migrate_key(OnboardingDialog& dialog, const term::KeyEvent& key);
std::vector<ImportCategory> selected_import_categories(const OnboardingDialog& dialog);
void set_import_result(OnboardingDialog& dialog, ImportSummary summary);

// The provider panel's operations (the setup step's right side).
void open_provider_panel(OnboardingDialog& dialog);
void reload_providers(OnboardingDialog& dialog);
void select_provider(OnboardingDialog& dialog, const config::CustomProviderSummary& summary);
// A result of the caller's configuration write: the provider's name, or the error's text.
struct ProviderResult {
  bool ok = false;
  std::string text;
};
void apply_provider_added(OnboardingDialog& dialog, const ProviderResult& result);
void apply_provider_updated(OnboardingDialog& dialog, const ProviderResult& result);
// `result.text` is the model on success.
void add_model_entry(OnboardingDialog& dialog, const ProviderResult& result, const std::string& provider);

// The login list's rows: group headers (empty text: a spacer), methods and "Add custom provider".
struct LoginRow {
  enum class Kind { Header, Method, AddCustomProvider } kind = Kind::Header;
  std::string text;
  std::size_t method = 0;
};
std::vector<LoginRow> login_rows();
// The row the cursor selects.
LoginRow selected_login_row(const OnboardingDialog& dialog);
bool login_method_available(const OnboardingDialog& dialog, const LoginMethod& method);

}  // namespace tavik::tui::onboarding
