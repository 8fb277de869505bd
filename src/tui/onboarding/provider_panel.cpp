// The setup step: the login methods list and the custom provider panel (its form, keys and the
// handling of the caller's configuration results).

#include <algorithm>

#include "commands/provider_command.hpp"
#include "config/provider_editing.hpp"
#include "platform/text/text.hpp"
#include "tui/onboarding/onboarding_dialog.hpp"

namespace tavik::tui::onboarding {
namespace {

using Focus = ProviderPanelFocus;
constexpr const char* kFormats[] = {"openai", "openai-responses", "riradidud"};

std::size_t format_index_of(std::string_view format) {
  if (format == "openai-responses") return 1;
  if (format == "riradidud") return 2;
  return 0;
}

bool is_char(const term::KeyEvent& key, char32_t c) { return key.code == term::KeyCode::Char && key.ch == c; }

std::vector<Focus> focus_order(const OnboardingDialog& d) {
  if (d.selected_provider && !d.providers.empty())
    return {Focus::ProviderList, Focus::Name,         Focus::ApiKey,     Focus::BaseUrl,       Focus::Format,
            Focus::InitialModel, Focus::SaveButton,   Focus::NewModel,   Focus::AddModelButton};
  return {Focus::ProviderList, Focus::QuickSetup, Focus::Name,         Focus::ApiKey,
          Focus::BaseUrl,      Focus::Format,     Focus::InitialModel, Focus::SaveButton};
}

void cycle_focus(OnboardingDialog& d, bool forward) {
  const std::vector<Focus> order = focus_order(d);
  const auto it = std::find(order.begin(), order.end(), d.provider_focus);
  if (it == order.end()) {
    d.provider_focus = Focus::ProviderList;
    return;
  }
  const std::size_t i = static_cast<std::size_t>(it - order.begin());
  d.provider_focus = forward ? order[(i + 1) % order.size()] : order[(i + order.size() - 1) % order.size()];
}

const config::CustomProviderSummary* find_provider(const OnboardingDialog& d, const std::string& name) {
  for (const auto& p : d.providers)
    if (p.name == name) return &p;
  return nullptr;
}

void move_provider_selection(OnboardingDialog& d, bool down) {
  const std::size_t slots = d.providers.size() + 1;
  std::size_t at = d.providers.size();
  if (d.selected_provider)
    for (std::size_t i = 0; i < d.providers.size(); ++i)
      if (d.providers[i].name == *d.selected_provider) at = i;
  at = down ? (at + 1) % slots : (at + slots - 1) % slots;
  if (at < d.providers.size()) {
    const config::CustomProviderSummary copy = d.providers[at];
    select_provider(d, copy);
    d.provider_status.reset();
  } else {
    d.selected_provider.reset();
    d.editing_provider.reset();
    d.provider_form = ProviderForm::fresh();
    d.setup_status.reset();
  }
}

OnboardingAction save(OnboardingDialog& d) {
  ProviderForm& f = d.provider_form;
  const std::string name(text::trim(f.name.text));
  const std::string api_key(text::trim(f.api_key.text));
  const std::string base_url(text::trim(f.base_url.text));
  const std::string model(text::trim(f.model.text));
  auto fail = [&](const char* message, Focus focus) {
    d.setup_status = PanelStatus{PanelStatus::Kind::Error, message};
    d.provider_focus = focus;
    return OnboardingAction{};
  };
  if (name.empty()) return fail("Name cannot be empty.", Focus::Name);
  if (base_url.empty()) return fail("Base URL cannot be empty.", Focus::BaseUrl);
  if (api_key.empty()) return fail("API key cannot be empty.", Focus::ApiKey);
  if (model.empty()) return fail("Initial model cannot be empty.", Focus::InitialModel);
  OnboardingAction a;
  a.provider = ProviderFields{std::nullopt, d.editing_provider.value_or(""), name, api_key, base_url, f.format_text(), model};
  if (d.editing_provider) {
    a.kind = OnboardingAction::Kind::UpdateProvider;
    return a;
  }
  a.kind = OnboardingAction::Kind::AddProvider;
  if (f.preset_index < f.presets.size() && f.presets[f.preset_index]) {
    if (auto preset = config::provider_preset(*f.presets[f.preset_index]);
        preset && name == preset->id && base_url == preset->base_url && f.format_text() == preset->format &&
        model == preset->default_model)
      a.provider.preset = std::string(preset->id);
  }
  return a;
}

OnboardingAction add_model(OnboardingDialog& d) {
  if (!d.selected_provider) {
    d.provider_status = PanelStatus{PanelStatus::Kind::Error, "Choose an existing provider first."};
    d.provider_focus = Focus::ProviderList;
    return OnboardingAction{};
  }
  const std::string model(text::trim(d.provider_form.new_model.text));
  if (model.empty()) {
    d.provider_status = PanelStatus{PanelStatus::Kind::Error, "Model cannot be empty."};
    return OnboardingAction{};
  }
  OnboardingAction a = OnboardingAction::of(OnboardingAction::Kind::AddModel);
  a.provider.name = *d.selected_provider;
  a.text = model;
  return a;
}

TextField* text_field_of(ProviderForm& f, Focus focus) {
  switch (focus) {
    case Focus::Name:
      return &f.name;
    case Focus::ApiKey:
      return &f.api_key;
    case Focus::BaseUrl:
      return &f.base_url;
    case Focus::InitialModel:
      return &f.model;
    case Focus::NewModel:
      return &f.new_model;
    default:
      return nullptr;
  }
}

OnboardingAction panel_key(OnboardingDialog& d, const term::KeyEvent& key) {
  ProviderForm& f = d.provider_form;
  if (key.code == term::KeyCode::Tab || key.code == term::KeyCode::BackTab) {
    cycle_focus(d, key.code == term::KeyCode::Tab && !key.has(term::mods::kShift));
    return OnboardingAction{};
  }
  const bool up = key.code == term::KeyCode::Up || is_char(key, U'k');
  const bool down = key.code == term::KeyCode::Down || is_char(key, U'j');
  switch (d.provider_focus) {
    case Focus::ProviderList:
      if (up || down) {
        move_provider_selection(d, down);
      } else if (key.code == term::KeyCode::Enter || key.code == term::KeyCode::Right || is_char(key, U'l')) {
        if (!d.selected_provider) {
          d.provider_form = ProviderForm::fresh();
          d.editing_provider.reset();
          d.provider_focus = Focus::QuickSetup;
          d.setup_status.reset();
          d.provider_status.reset();
        } else if (const auto* p = find_provider(d, *d.selected_provider)) {
          const config::CustomProviderSummary copy = *p;
          select_provider(d, copy);
          d.provider_focus = Focus::Name;
        }
      }
      return OnboardingAction{};
    case Focus::QuickSetup: {
      const std::size_t n = f.presets.size();
      if (n != 0 && (key.code == term::KeyCode::Left || up || is_char(key, U'h'))) {
        f.preset_index = (f.preset_index + n - 1) % n;
        f.apply_preset();
        d.setup_status.reset();
      } else if (n != 0 && (key.code == term::KeyCode::Right || down || is_char(key, U' ') || is_char(key, U'l'))) {
        f.preset_index = (f.preset_index + 1) % n;
        f.apply_preset();
        d.setup_status.reset();
      } else if (key.code == term::KeyCode::Enter) {
        f.apply_preset();
        const bool known = f.preset_index < n && f.presets[f.preset_index] &&
                           config::provider_preset(*f.presets[f.preset_index]).has_value();
        d.provider_focus = known ? Focus::ApiKey : Focus::Name;
        d.setup_status.reset();
      }
      return OnboardingAction{};
    }
    case Focus::Format:
      if (key.code == term::KeyCode::Right || is_char(key, U' ') || is_char(key, U'l')) {
        f.format_index = (std::min<std::size_t>(f.format_index, 2) + 1) % 3;
      } else if (key.code == term::KeyCode::Left || is_char(key, U'h')) {
        f.format_index = (std::min<std::size_t>(f.format_index, 2) + 2) % 3;
      } else {
        if (key.code == term::KeyCode::Enter) cycle_focus(d, true);
        return OnboardingAction{};
      }
      f.preset_index = f.custom_index();
      d.setup_status.reset();
      return OnboardingAction{};
    case Focus::SaveButton:
      return key.code == term::KeyCode::Enter ? save(d) : OnboardingAction{};
    case Focus::AddModelButton:
      return key.code == term::KeyCode::Enter ? add_model(d) : OnboardingAction{};
    case Focus::NewModel:
      if ((key.code == term::KeyCode::Up || key.code == term::KeyCode::Down) && !d.providers.empty()) {
        const std::size_t n = d.providers.size();
        // Counted from the chosen provider, or from the first when none is chosen (or it is gone).
        std::size_t at = 0;
        for (std::size_t i = 0; d.selected_provider && i < n; ++i)
          if (d.providers[i].name == *d.selected_provider) at = i;
        at = key.code == term::KeyCode::Down ? (at + 1) % n : (at + n - 1) % n;
        const config::CustomProviderSummary copy = d.providers[at];
        select_provider(d, copy);
        return OnboardingAction{};
      }
      [[fallthrough]];
    case Focus::Name:
    case Focus::ApiKey:
    case Focus::BaseUrl:
    case Focus::InitialModel: {
      if (key.code == term::KeyCode::Enter) {
        cycle_focus(d, true);
        return OnboardingAction{};
      }
      TextField* field = text_field_of(f, d.provider_focus);
      if (field && apply_field_key(*field, key)) {
        if (d.provider_focus == Focus::NewModel) {
          d.provider_status.reset();
        } else {
          d.setup_status.reset();
          if (d.provider_focus != Focus::ApiKey) f.preset_index = f.custom_index();
        }
      }
      return OnboardingAction{};
    }
  }
  return OnboardingAction{};
}

// Moves the wizard one step on after a choice in the setup step; at the last step it only marks
// the wizard finished.
OnboardingAction step_on(OnboardingDialog& d) {
  const std::optional<std::string> from =
      d.current_step < d.steps.size() ? std::optional<std::string>(step_name(d.steps[d.current_step])) : std::nullopt;
  if (d.current_step + 1 >= d.steps.size()) {
    d.finished = true;
    return OnboardingAction{};
  }
  ++d.current_step;
  OnboardingAction a = OnboardingAction::of(OnboardingAction::Kind::StepChanged);
  a.change = StepChange{from, std::string(step_name(d.steps[d.current_step]))};
  return a;
}

OnboardingAction login_list_key(OnboardingDialog& d, const term::KeyEvent& key) {
  std::size_t selectable = 0;
  for (const auto& r : login_rows())
    if (r.kind != LoginRow::Kind::Header) ++selectable;
  if (key.code == term::KeyCode::Down || is_char(key, U'j')) {
    d.login_cursor = d.login_cursor + 1 >= selectable ? 0 : d.login_cursor + 1;
    return OnboardingAction{};
  }
  if (key.code == term::KeyCode::Up || is_char(key, U'k')) {
    d.login_cursor = d.login_cursor == 0 ? selectable - 1 : d.login_cursor - 1;
    return OnboardingAction{};
  }
  if (key.code != term::KeyCode::Enter) return OnboardingAction{};
  const LoginRow row = selected_login_row(d);
  if (row.kind == LoginRow::Kind::AddCustomProvider) {
    open_provider_panel(d);
    return OnboardingAction{};
  }
  const LoginMethod& method = login_methods()[row.method];
  if (!login_method_available(d, method)) return OnboardingAction{};
  if (std::string_view(method.id) == "openai") return OnboardingAction::of(OnboardingAction::Kind::StartOpenAiLogin);
  if (d.from_slash_onboarding) {
    OnboardingAction a = OnboardingAction::of(OnboardingAction::Kind::SeedPrompt);
    a.text = "/login";
    return a;
  }
  if (d.advance_after_login) return step_on(d);
  return OnboardingAction{};
}

}  // namespace

ProviderForm ProviderForm::fresh() {
  ProviderForm f;
  f.presets = commands::provider_preset_ids();
  f.apply_preset();
  return f;
}

std::size_t ProviderForm::custom_index() const {
  for (std::size_t i = 0; i < presets.size(); ++i)
    if (!presets[i]) return i;
  return presets.size();
}

std::string ProviderForm::format_text() const { return kFormats[std::min<std::size_t>(format_index, 2)]; }

void ProviderForm::apply_preset() {
  std::optional<config::ProviderPreset> preset;
  if (preset_index < presets.size() && presets[preset_index]) preset = config::provider_preset(*presets[preset_index]);
  if (!preset) {
    name.clear();
    base_url.clear();
    model.clear();
    format_index = 0;
    return;
  }
  name.set(std::string(preset->id));
  base_url.set(std::string(preset->base_url));
  model.set(std::string(preset->default_model));
  format_index = format_index_of(preset->format);
}

void ProviderForm::load_summary(const config::CustomProviderSummary& s) {
  preset_index = custom_index();
  name.set(s.name);
  api_key.set(s.api_key);
  base_url.set(s.base_url);
  model.set(s.model);
  format_index = format_index_of(s.format);
  new_model.clear();
}

void select_provider(OnboardingDialog& d, const config::CustomProviderSummary& summary) {
  d.selected_provider = summary.name;
  d.editing_provider = summary.name;
  d.provider_form.load_summary(summary);
  d.setup_status.reset();
  d.provider_status.reset();
}

void reload_providers(OnboardingDialog& d) {
  d.providers = config::list_custom_providers(d.config_dir);
  for (auto& p : d.providers)
    if (p.models.empty() && !p.model.empty()) p.models.push_back(p.model);
  if (d.selected_provider && !find_provider(d, *d.selected_provider)) {
    if (d.providers.empty())
      d.selected_provider.reset();
    else
      d.selected_provider = d.providers.front().name;
  }
  if (!d.selected_provider) d.editing_provider.reset();
}

void open_provider_panel(OnboardingDialog& d) {
  d.provider_panel_open = true;
  d.provider_form = ProviderForm::fresh();
  d.editing_provider.reset();
  reload_providers(d);
  d.selected_provider.reset();
  d.provider_focus = Focus::QuickSetup;
  d.setup_status.reset();
  d.provider_status.reset();
}

OnboardingDialog OnboardingDialog::provider_manager(const std::filesystem::path& config_dir) {
  OnboardingDialog d = login(config_dir);
  d.source = "Provider";
  open_provider_panel(d);
  if (d.providers.empty()) return d;
  const config::CustomProviderSummary first = d.providers.front();
  select_provider(d, first);
  d.provider_focus = Focus::ProviderList;
  return d;
}

OnboardingAction handle_provider_panel_key(OnboardingDialog& d, const term::KeyEvent& key) {
  return d.provider_panel_open ? panel_key(d, key) : login_list_key(d, key);
}

void apply_provider_added(OnboardingDialog& d, const ProviderResult& result) {
  if (!result.ok) {
    d.setup_status = PanelStatus{PanelStatus::Kind::Error, result.text};
    d.provider_focus = Focus::SaveButton;
    return;
  }
  ProviderForm& f = d.provider_form;
  std::optional<config::ProviderPreset> preset;
  if (f.preset_index < f.presets.size() && f.presets[f.preset_index])
    preset = config::provider_preset(*f.presets[f.preset_index]);
  d.setup_status = PanelStatus{PanelStatus::Kind::Info,
                               preset ? std::string(preset->display_name) + " provider added and activated."
                                      : "Provider \"" + result.text + "\" added and activated."};
  // The form is emptied (the key it held included); the list selects the new provider, which the
  // next Enter on the list, or a move of its cursor, loads for editing.
  f.preset_index = f.custom_index();
  f.format_index = 0;
  f.name.clear();
  f.api_key.clear();
  f.base_url.clear();
  f.model.clear();
  d.editing_provider.reset();
  reload_providers(d);
  d.selected_provider = result.text;
  d.provider_focus = Focus::ProviderList;
}

void apply_provider_updated(OnboardingDialog& d, const ProviderResult& result) {
  if (!result.ok) {
    d.setup_status = PanelStatus{PanelStatus::Kind::Error, result.text};
    d.provider_focus = Focus::SaveButton;
    return;
  }
  reload_providers(d);
  d.selected_provider = result.text;
  if (const auto* p = find_provider(d, result.text)) {
    d.provider_form.load_summary(*p);
  } else {
    d.provider_form.name.set(result.text);
  }
  d.editing_provider = result.text;
  d.setup_status = PanelStatus{PanelStatus::Kind::Info, "Provider \"" + result.text + "\" updated and activated."};
  d.provider_focus = Focus::ProviderList;
}

void add_model_entry(OnboardingDialog& d, const ProviderResult& result, const std::string& provider) {
  if (!result.ok) {
    d.provider_status = PanelStatus{PanelStatus::Kind::Error, result.text};
    return;
  }
  d.provider_status = PanelStatus{PanelStatus::Kind::Info,
                                  "Added model \"" + result.text + "\" to \"" + provider + "\"."};
  d.provider_form.new_model.clear();
  reload_providers(d);
  d.selected_provider = provider;
  if (const auto* p = find_provider(d, provider)) {
    const config::CustomProviderSummary copy = *p;
    d.provider_form.load_summary(copy);
    d.editing_provider = provider;
  }
}

std::vector<LoginRow> login_rows() {
  std::vector<LoginRow> rows;
  const auto& methods = login_methods();
  struct Group {
    const char* name;
    std::vector<std::size_t> members;
  };
  Group groups[] = {{"OpenAI", {}}, {"Riradidud", {}}, {"Custom", {}}};
  for (std::size_t i = 0; i < methods.size(); ++i) {
    const std::string_view id = methods[i].id;
    groups[id == "openai" ? 0 : (id == "veradoai" || id == "console") ? 1 : 2].members.push_back(i);
  }
  bool first = true;
  for (std::size_t g = 0; g < 3; ++g) {
    if (groups[g].members.empty() && g != 2) continue;
    if (!first) rows.push_back({LoginRow::Kind::Header, "", 0});
    first = false;
    rows.push_back({LoginRow::Kind::Header, groups[g].name, 0});
    for (std::size_t m : groups[g].members) rows.push_back({LoginRow::Kind::Method, "", m});
    if (g == 2) rows.push_back({LoginRow::Kind::AddCustomProvider, "", 0});
  }
  return rows;
}

LoginRow selected_login_row(const OnboardingDialog& d) {
  std::size_t skip = d.login_cursor;
  for (const auto& r : login_rows()) {
    if (r.kind == LoginRow::Kind::Header) continue;
    if (skip == 0) return r;
    --skip;
  }
  return LoginRow{LoginRow::Kind::AddCustomProvider, "", 0};
}

bool login_method_available(const OnboardingDialog& d, const LoginMethod& method) {
  // The browser sign-in is the one this program carries out itself, where it has a terminal to
  // drive it from. The other methods are the wizard's way on (the next step, or /login after
  // /onboarding); the /login dialog itself has nothing to do with them.
  if (std::string_view(method.id) == "openai") return d.openai_login_available;
  return d.advance_after_login || d.from_slash_onboarding;
}

}  // namespace tavik::tui::onboarding
