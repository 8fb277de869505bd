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
  // A dialog that takes the keys, or a recalled history entry, leaves neither list open: the
  // arrows that walk the history would otherwise move a list's highlight instead.
  const bool closed_for_all = app.overlay_open() || app.prompt_history.browsing();
  // A shell line offers no command: Enter runs the composer as a shell command, so a chosen
  // "/help" would go to the shell, not to the interface.
  in.blocked = closed_for_all || app.composer.mode != input::kPromptMode;
  if (!input::sync_slash_picker(app.slash_picker, app.slash_dismissed, in) && !closed_for_all) return false;
  app.mention_picker.reset();
  return true;
}

SlashKey slash_picker_key(App& app, const term::KeyEvent& key) {
  using Kind = input::SlashKeyOutcome::Kind;
  const bool provider_forms = app.slash_picker && app.slash_picker->commands.has_value();
  input::SlashKeyOutcome out = input::picker::handle_key(app.slash_picker, key);
  auto fill = [&app](std::string text) {
    app.composer.text = std::move(text);
    app.composer.cursor = app.composer.text.size();
  };
  switch (out.kind) {
    case Kind::NotHandled:
      return SlashKey::NotHandled;
    case Kind::Handled:
      return SlashKey::Handled;
    case Kind::Closed:
      app.slash_dismissed = app.composer.text;
      return SlashKey::Handled;
    case Kind::AcceptedTab:
      fill(std::move(out.text));
      return SlashKey::Handled;
    case Kind::AcceptedEnter: {
      input::SlashEnter enter = input::decide_enter(app.slash_commands, app.composer.text, out, provider_forms);
      switch (enter.kind) {
        case input::SlashEnter::Kind::AsTyped:
          return SlashKey::Submit;
        case input::SlashEnter::Kind::Fill:
          fill(std::move(enter.text));
          return SlashKey::Handled;
        case input::SlashEnter::Kind::Submit:
          fill(std::move(enter.text));
          return SlashKey::Submit;
      }
      return SlashKey::Handled;
    }
  }
  return SlashKey::NotHandled;
}

namespace {

// The word in a candidate's bracket: what kind of entry the name runs.
std::string_view kind_word(std::optional<protocol::SlashCommandCategory> category) {
  if (!category) return {};
  switch (*category) {
    case protocol::SlashCommandCategory::Command:
      return "cmd";
    case protocol::SlashCommandCategory::Skill:
      return "skill";
    case protocol::SlashCommandCategory::Agent:
      return "agent";
  }
  return {};
}

}  // namespace

std::uint16_t slash_popup_rows(const App& app) {
  if (!app.slash_picker) return 0;
  return static_cast<std::uint16_t>(app.slash_picker->select.visible_options().size());
}

void render_slash_popup(term::Buffer& buf, term::Rect composer, term::Rect frame, const App& app,
                        const screen::Palette& p) {
  const auto box = draw_picker_box(buf, composer, frame, slash_popup_rows(app), " / commands ", p);
  if (!box) return;
  const auto rows = input::picker::visible_rows(app.slash_picker, app.slash_commands, app.composer.text);
  if (!rows) return;
  std::vector<CommandPopupRow> drawn;
  drawn.reserve(rows->size());
  for (const auto& r : *rows) drawn.push_back({r.name, r.description, r.selected, std::string(kind_word(r.category))});
  draw_command_rows(buf, *box, term::sat_add(box->width, 2), drawn, p);
}

}  // namespace tavik::tui::runner
