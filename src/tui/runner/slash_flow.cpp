#include "tui/runner/slash_flow.hpp"

#include "config/provider_resolution.hpp"
#include "tui/runner/picker_popup.hpp"

namespace tavik::tui::runner {

bool sync_slash(App& app) {
  input::SlashSyncInput in;
  in.text = app.composer.text;
  in.catalogue = &app.slash_commands;
  // Read afresh while a provider command is typed, so a provider added a moment ago is offered.
  in.providers = [&app] {
    std::vector<std::string> names;
    for (auto& p : config::list_custom_providers(app.config_dir)) names.push_back(std::move(p.name));
    return names;
  };
  in.blocked = app.overlay_open() || app.prompt_history.browsing() || app.composer.mode != input::kPromptMode;
  if (!input::sync_slash_picker(app.slash_picker, app.slash_dismissed, in)) return false;
  app.mention_picker.reset();
  return true;
}

input::SlashKeyOutcome::Kind slash_picker_key(App& app, const term::KeyEvent& key) {
  using Kind = input::SlashKeyOutcome::Kind;
  input::SlashKeyOutcome out = input::handle_slash_key(app.slash_picker, app.slash_commands, app.composer.text, key);
  switch (out.kind) {
    case Kind::NotHandled:
    case Kind::Moved:
      break;
    case Kind::Closed:
      app.slash_dismissed = app.composer.text;
      break;
    case Kind::Fill:
    case Kind::Submit:
      app.composer.text = std::move(out.text);
      app.composer.cursor = app.composer.text.size();
      break;
  }
  return out.kind;
}

std::uint16_t slash_popup_rows(const App& app) {
  if (!app.slash_picker) return 0;
  return static_cast<std::uint16_t>(app.slash_picker->select.visible().second);
}

void render_slash_popup(term::Buffer& buf, term::Rect composer, term::Rect frame, const App& app,
                        const screen::Palette& p) {
  const auto box = draw_picker_box(buf, composer, frame, slash_popup_rows(app), " / commands ", p);
  if (!box) return;
  draw_picker_list(buf, *box, app.slash_picker->select, p, &app.slash_picker->descriptions);
}

}  // namespace tavik::tui::runner
