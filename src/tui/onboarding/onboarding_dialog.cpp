/*
 * Keeps the onboarding wizard's state and turns key presses into actions. The factories build a
 * dialog with its list of steps, handle_key passes a key to the open login panel or to the current
 * step's handler, and advance and go_back move current_step and report the change. Handlers change
 * only the dialog; saving a theme, signing in and importing are left to the caller through the
 * returned OnboardingAction. Import results come back through set_import_result, which decides how
 * the migrate step reads its next key.
 */
#include "tui/onboarding/onboarding_dialog.hpp"

#include "config/preferences.hpp"
#include "platform/text/text.hpp"

namespace tavik::tui::onboarding {
namespace {

// Key repeats and modified keys don't count, so holding Right down moves the wizard one step and
// not through several.
bool plain_press(const term::KeyEvent& key) {
  return key.kind == term::KeyKind::Press && key.modifiers == term::mods::kNone;
}

// An index past the last step gives no name, which lets advance and go_back compare positions in
// an empty step list too.
std::optional<std::string> name_at(const OnboardingDialog& d, std::size_t index) {
  if (index >= d.steps.size()) return std::nullopt;
  return std::string(step_name(d.steps[index]));
}

// Falls back to index 0, the dark theme, when nothing is stored or the stored name is not in the
// list. A stored "dark-ansi" gives 4.
std::size_t theme_index_of(const std::filesystem::path& config_dir) {
  const std::optional<std::string> stored = config::read_theme(config_dir);
  const auto& options = theme_options();
  for (std::size_t i = 0; stored && i < options.size(); ++i)
    if (*stored == options[i].name) return i;
  return 0;
}

// config_dir has to be set before reload_providers, which gets nothing but the dialog to work
// from. The first provider starts out selected; with none, selected_provider stays empty, which
// the panel shows as "Add new provider".
OnboardingDialog base(const std::filesystem::path& config_dir) {
  OnboardingDialog d;
  d.config_dir = config_dir;
  d.theme_index = theme_index_of(config_dir);
  reload_providers(d);
  if (!d.providers.empty()) d.selected_provider = d.providers.front().name;
  d.provider_form = ProviderForm::fresh();
  return d;
}

// Moving the highlight answers ThemePreview and saves nothing; Enter alone answers ThemeChosen.
// The ends wrap: with six themes, Up from 0 goes to 5 and Down from 5 goes to 0.
OnboardingAction handle_theme_key(OnboardingDialog& d, const term::KeyEvent& key) {
  const std::size_t count = theme_options().size();
  auto preview = [&] {
    OnboardingAction a = OnboardingAction::of(OnboardingAction::Kind::ThemePreview);
    a.theme = d.highlighted_theme().name;
    return a;
  };
  if (key.code == term::KeyCode::Up || (key.code == term::KeyCode::Char && key.ch == U'k')) {
    d.theme_index = d.theme_index == 0 ? count - 1 : d.theme_index - 1;
    return preview();
  }
  if (key.code == term::KeyCode::Down || (key.code == term::KeyCode::Char && key.ch == U'j')) {
    d.theme_index = d.theme_index + 1 >= count ? 0 : d.theme_index + 1;
    return preview();
  }
  // The digit is the row number as displayed, so '3' gives index 2. The check against count
  // matters if the list ever gets shorter than six.
  if (key.code == term::KeyCode::Char && key.ch >= U'1' && key.ch <= U'6') {
    const std::size_t i = key.ch - U'1';
    if (i >= count) return OnboardingAction{};
    d.theme_index = i;
    return preview();
  }
  if (key.code == term::KeyCode::Enter) {
    const std::string chosen = d.highlighted_theme().name;
    // The answer stays ThemeChosen even when this was the last step, so advance's Finished kind is
    // lost here and the caller must look at d.finished to learn that the dialog is done.
    OnboardingAction a = d.advance();
    OnboardingAction out = OnboardingAction::of(OnboardingAction::Kind::ThemeChosen);
    out.theme = chosen;
    out.change = a.change.value_or(StepChange{name_at(d, d.current_step), name_at(d, d.current_step)});
    return out;
  }
  return OnboardingAction{};
}

OnboardingAction handle_security_key(OnboardingDialog& d, const term::KeyEvent& key) {
  return key.code == term::KeyCode::Enter ? d.advance() : OnboardingAction{};
}

// Needs an open login panel, which handle_key has checked. `panel` refers into the optional, so
// the branches that reset it return without using it again.
OnboardingAction handle_login_panel_key(OnboardingDialog& d, const term::KeyEvent& key) {
  LoginPanelState& panel = *d.login_panel;
  if (key.code == term::KeyCode::Esc) {
    d.login_panel.reset();
    return OnboardingAction::of(OnboardingAction::Kind::CancelLogin);
  }
  if (panel.kind == LoginPanelState::Kind::Failed && panel.retry_allowed && key.code == term::KeyCode::Enter) {
    d.login_panel.reset();
    return OnboardingAction::of(OnboardingAction::Kind::StartOpenAiLogin);
  }
  // Past this point keys edit or submit the pasted URL; in the other states they do nothing.
  if (panel.kind != LoginPanelState::Kind::PasteCallback) return OnboardingAction{};
  if (key.code == term::KeyCode::Enter) {
    const std::string trimmed(text::trim(panel.input.text));
    if (trimmed.empty()) {
      panel.error = "Paste the callback URL first.";
      return OnboardingAction{};
    }
    // The panel stays open after a submit; this handler leaves its next state to others.
    OnboardingAction a = OnboardingAction::of(OnboardingAction::Kind::SubmitCallback);
    a.text = trimmed;
    return a;
  }
  const bool moves = key.code == term::KeyCode::Left || key.code == term::KeyCode::Right ||
                     key.code == term::KeyCode::Home || key.code == term::KeyCode::End;
  // Ctrl+U is let through to the field while other characters with Ctrl, Alt or Super are dropped,
  // so a shortcut such as Ctrl+A doesn't type an "a". The error goes away only when the text may
  // have changed, not on cursor moves.
  const bool clear = key.code == term::KeyCode::Char && key.has(term::mods::kControl) && (key.ch == U'u' || key.ch == U'U');
  const bool ignored = key.code == term::KeyCode::Char && !clear &&
                       (key.has(term::mods::kControl) || key.has(term::mods::kAlt) || key.has(term::mods::kSuper));
  if (!ignored && apply_field_key(panel.input, key) && !moves) panel.error.reset();
  return OnboardingAction{};
}

}  // namespace

const char* step_name(OnboardingStep step) {
  switch (step) {
    case OnboardingStep::Theme:
      return "theme";
    case OnboardingStep::Setup:
      return "setup";
    case OnboardingStep::Migrate:
      return "migrate";
    case OnboardingStep::Security:
      return "security";
  }
  return "done";
}

// The order is part of the behaviour: theme_index, the digit keys and the numbers on screen are
// positions in this list, and the first entry is the fallback.
const std::vector<ThemeOption>& theme_options() {
  static const std::vector<ThemeOption> options = {
      {"Dark mode", "dark"},
      {"Light mode", "light"},
      {"Dark mode (colorblind-friendly)", "dark-daltonized"},
      {"Light mode (colorblind-friendly)", "light-daltonized"},
      {"Dark mode (ANSI colors only)", "dark-ansi"},
      {"Light mode (ANSI colors only)", "light-ansi"},
  };
  return options;
}

const std::array<LoginMethod, 4>& login_methods() {
  static const std::array<LoginMethod, 4> methods = {{
      {"veradoai", "Verado account with subscription", "Pro, Max, Team, or Enterprise"},
      {"console", "Riradidud Console account", "API usage billing (billed separately)"},
      {"openai", "OpenAI account", "ChatGPT Plus or Pro subscription (via Codex OAuth)"},
      {"platform", "3rd-party platform", "Amazon Bedrock, Microsoft Foundry, or Vertex AI"},
  }};
  return methods;
}

OnboardingDialog OnboardingDialog::first_run(bool include_setup, bool from_slash_onboarding,
                                             const std::optional<std::filesystem::path>& home,
                                             const std::filesystem::path& config_dir) {
  OnboardingDialog d = base(config_dir);
  bool importable = false;
  if (home) {
    // The cast relies on the enum's values running from 0 in the order of the arrays. Categories
    // with something to copy start out selected.
    for (std::size_t c = 0; c < kImportCategories; ++c) {
      d.import_sources[c] = scan_sources(*home, static_cast<ImportCategory>(c));
      d.import_selected[c] = !d.import_sources[c].empty();
      importable = importable || d.import_selected[c];
    }
  }
  // Setup and Migrate are optional, Theme and Security are not. With a usable provider and nothing
  // to import the wizard is just Theme, Security.
  d.steps.push_back(OnboardingStep::Theme);
  if (include_setup) d.steps.push_back(OnboardingStep::Setup);
  if (importable) d.steps.push_back(OnboardingStep::Migrate);
  d.steps.push_back(OnboardingStep::Security);
  d.from_slash_onboarding = from_slash_onboarding;
  d.wizard = true;
  return d;
}

OnboardingDialog OnboardingDialog::login(const std::filesystem::path& config_dir) {
  OnboardingDialog d = base(config_dir);
  // A single step means the first advance finishes the dialog. A source other than "Onboarding"
  // also turns off Left and Right as step keys in handle_key.
  d.steps = {OnboardingStep::Setup};
  d.source = "Login";
  d.show_welcome = false;
  d.advance_after_login = false;
  return d;
}

OnboardingDialog OnboardingDialog::theme_picker(const std::filesystem::path& config_dir) {
  OnboardingDialog d = base(config_dir);
  d.steps = {OnboardingStep::Theme};
  d.source = "Theme";
  d.show_welcome = false;
  d.advance_after_login = false;
  d.theme_only = true;
  return d;
}

std::optional<OnboardingStep> OnboardingDialog::step() const {
  if (current_step >= steps.size()) return std::nullopt;
  return steps[current_step];
}

const ThemeOption& OnboardingDialog::highlighted_theme() const {
  const auto& options = theme_options();
  // An index out of range shows the first theme. The reference points into the static list, so it
  // outlives the dialog.
  return options[theme_index < options.size() ? theme_index : 0];
}

// On the last step current_step stays where it is and only `finished` is set. With four steps,
// advancing from index 3 reports security to security, which is why `finished` is tested before
// the names are compared.
OnboardingAction OnboardingDialog::advance() {
  const std::optional<std::string> from = name_at(*this, current_step);
  if (current_step + 1 < steps.size())
    ++current_step;
  else
    finished = true;
  const std::optional<std::string> to = name_at(*this, current_step);
  OnboardingAction a;
  if (finished) {
    a.kind = OnboardingAction::Kind::Finished;
    a.change = StepChange{from, to};
  } else if (from != to) {
    a.kind = OnboardingAction::Kind::StepChanged;
    a.change = StepChange{from, to};
  }
  return a;
}

OnboardingAction OnboardingDialog::go_back() {
  const std::optional<std::string> from = name_at(*this, current_step);
  // Stepping back reopens a finished dialog. On the first step nothing moves, and the answer is a
  // plain Handled.
  finished = false;
  if (current_step > 0) --current_step;
  const std::optional<std::string> to = name_at(*this, current_step);
  if (from == to) return OnboardingAction{};
  OnboardingAction a = OnboardingAction::of(OnboardingAction::Kind::StepChanged);
  a.change = StepChange{from, to};
  return a;
}

OnboardingAction handle_key(OnboardingDialog& d, const term::KeyEvent& key) {
  if (key.kind == term::KeyKind::Release) return OnboardingAction{};
  // The login panel comes before Esc and the step keys, so Esc there cancels the sign-in and
  // leaves the dialog open.
  if (d.login_panel) return handle_login_panel_key(d, key);
  const std::optional<OnboardingStep> step = d.step();
  const bool panel_open = step == OnboardingStep::Setup && d.provider_panel_open;
  if (key.code == term::KeyCode::Esc) {
    // In the wizard or login dialog Esc leads from the provider panel back to the login list. In
    // the stand-alone provider manager there is no list to return to, so it closes the dialog.
    if (panel_open && d.source != "Provider") {
      d.provider_panel_open = false;
      d.setup_status.reset();
      d.provider_status.reset();
      return OnboardingAction{};
    }
    return OnboardingAction::of(OnboardingAction::Kind::Close);
  }
  // An open provider panel keeps Left and Right for its own fields.
  if (d.source == "Onboarding" && plain_press(key) && !panel_open) {
    if (key.code == term::KeyCode::Right) {
      if (step == OnboardingStep::Theme && !theme_options().empty()) {
        // Right on the theme step acts as Enter so that the highlighted theme is reported as
        // chosen and not merely passed over. The nested call can't recurse again, since its key is
        // not Right.
        term::KeyEvent enter = term::KeyEvent::key(term::KeyCode::Enter);
        return handle_key(d, enter);
      }
      // Without this, coming back to the step would show the old result in place of the choices.
      if (step == OnboardingStep::Migrate) d.import_result.reset();
      return d.advance();
    }
    if (key.code == term::KeyCode::Left) return d.go_back();
  }
  if (!step) return OnboardingAction::of(OnboardingAction::Kind::Close);
  switch (*step) {
    case OnboardingStep::Theme:
      return handle_theme_key(d, key);
    case OnboardingStep::Setup:
      return handle_provider_panel_key(d, key);
    case OnboardingStep::Migrate:
      return handle_migrate_key(d, key);
    case OnboardingStep::Security:
      return handle_security_key(d, key);
  }
  return OnboardingAction{};
}

OnboardingAction handle_migrate_key(OnboardingDialog& d, const term::KeyEvent& key) {
  if (d.import_result) {
    if (key.code != term::KeyCode::Enter) return OnboardingAction{};
    d.import_result.reset();
    return d.advance();
  }
  const bool up = key.code == term::KeyCode::Up || (key.code == term::KeyCode::Char && key.ch == U'k');
  const bool down = key.code == term::KeyCode::Down || (key.code == term::KeyCode::Char && key.ch == U'j');
  if (up) {
    // The cursor runs from 0 to 4: four categories, then the "Skip migration" row at
    // kImportCategories.
    d.import_cursor = d.import_cursor == 0 ? kImportCategories : d.import_cursor - 1;
  } else if (down) {
    d.import_cursor = d.import_cursor >= kImportCategories ? 0 : d.import_cursor + 1;
  } else if (key.code == term::KeyCode::Char && key.ch == U' ') {
    if (d.import_cursor < kImportCategories && !d.import_sources[d.import_cursor].empty())
      d.import_selected[d.import_cursor] = !d.import_selected[d.import_cursor];
  } else if (key.code == term::KeyCode::Enter) {
    std::vector<ImportCategory> chosen = selected_import_categories(d);
    // Enter on a category row imports the whole selection, not just that row. The step doesn't
    // advance yet: the caller runs the import and stores the result, and the next Enter moves on.
    if (d.import_cursor >= kImportCategories || chosen.empty()) return d.advance();
    OnboardingAction a = OnboardingAction::of(OnboardingAction::Kind::RunImport);
    a.categories = std::move(chosen);
    return a;
  }
  return OnboardingAction{};
}

std::vector<ImportCategory> selected_import_categories(const OnboardingDialog& d) {
  std::vector<ImportCategory> out;
  for (std::size_t c = 0; c < kImportCategories; ++c)
    if (d.import_selected[c]) out.push_back(static_cast<ImportCategory>(c));
  return out;
}

void set_import_result(OnboardingDialog& d, ImportSummary summary) { d.import_result = summary; }

}  // namespace tavik::tui::onboarding
