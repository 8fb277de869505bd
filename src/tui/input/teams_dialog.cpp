#include "tui/input/teams_dialog.hpp"

#include <algorithm>

#include "platform/text/text.hpp"
#include "term/block.hpp"

namespace tavik::tui::input {
namespace {

term::Style secondary() { return term::Style{}.set_fg(term::Color(term::Color::Kind::DarkGray)); }
term::Style highlight() {
  return term::Style{}.set_fg(term::Color(term::Color::Kind::Cyan)).add_modifier(term::Modifier::Bold);
}
term::Style status_style(TeammateStatus status) {
  switch (status) {
    case TeammateStatus::Running:
      return term::Style{}.set_fg(term::Color(term::Color::Kind::Green));
    case TeammateStatus::Idle:
      return term::Style{}.set_fg(term::Color(term::Color::Kind::Yellow));
    case TeammateStatus::Unknown:
      return secondary();
  }
  return secondary();
}

TeamsAction action_for(TeamsAction::Kind kind, const TeamsDialogState& s, const TeamsDialogMember& m) {
  TeamsAction a;
  a.kind = kind;
  a.team_name = s.team_name;
  a.name = m.name;
  a.agent_id = m.agent_id;
  a.key = m.key;
  return a;
}

void leave_detail(TeamsDialogState& s) {
  if (s.detail) show_list(s);
}

bool any_pane(const TeamsDialogState& s) {
  return std::any_of(s.members.begin(), s.members.end(), [](const auto& m) { return m.has_pane; });
}

void put_line(term::Buffer& buf, const term::Rect& rows, std::size_t& y, term::Line line) {
  if (y >= rows.height) return;
  buf.set_line(rows.x, static_cast<std::uint16_t>(rows.y + y), line, rows.width);
  ++y;
}

void render_list(const TeamsDialogState& s, term::Buffer& buf, const term::Rect& rows) {
  std::size_t y = 0;
  if (s.members.empty()) {
    put_line(buf, rows, y, term::Line({term::Span("No teammates.", secondary())}));
    return;
  }
  // Keep the selected row in view on a short screen.
  const std::size_t first = s.selected >= rows.height ? s.selected + 1 - rows.height : 0;
  for (std::size_t i = first; i < s.members.size() && y < rows.height; ++i) {
    const auto& m = s.members[i];
    const bool chosen = i == s.selected;
    term::Line line({term::Span(chosen ? "> " : "  ", chosen ? highlight() : term::Style{}),
                     term::Span(m.name, chosen ? highlight() : term::Style{}), term::Span(" "),
                     term::Span(std::string(status_badge(m.status)), status_style(m.status))});
    if (m.hidden) line.push(term::Span(" (hidden)", secondary()));
    if (m.model) line.push(term::Span("  " + *m.model, secondary()));
    put_line(buf, rows, y, std::move(line));
  }
}

void render_detail(const TeamsDialogState& s, const TeamsDialogMember& m, term::Buffer& buf, const term::Rect& rows) {
  std::size_t y = 0;
  put_line(buf, rows, y,
           term::Line({term::Span(m.name, highlight()), term::Span(" "),
                       term::Span(std::string(status_badge(m.status)), status_style(m.status))}));
  auto field = [&](std::string_view label, const std::string& value) {
    put_line(buf, rows, y, term::Line({term::Span(std::string(label), secondary()), term::Span(value)}));
  };
  field("Agent:  ", m.agent_id);
  if (m.model) field("Model:  ", *m.model);
  if (m.mode) field("Mode:   ", *m.mode);
  if (m.color) field("Color:  ", *m.color);
  field("Runs:   ", m.live       ? std::string("in this session")
                    : m.has_pane ? "tmux pane " + m.pane_id
                                 : m.backend_type.value_or("elsewhere"));
  if (m.prompt) {
    field("Prompt: ", "");
    const std::size_t width = rows.width > 2 ? rows.width - 2 : 1;
    for (const auto& line : text::split_lines(*m.prompt)) {
      std::string_view rest = line;
      do {
        const std::string_view piece = text::truncate_width(rest, width);
        put_line(buf, rows, y, term::Line({term::Span("  " + std::string(piece))}));
        rest.remove_prefix(piece.empty() ? rest.size() : piece.size());
      } while (!rest.empty() && y < rows.height);
    }
  }
  (void)s;
}

term::Line key_hint(std::initializer_list<std::pair<const char*, const char*>> keys) {
  term::Line line;
  bool first = true;
  for (const auto& [key, what] : keys) {
    line.push(term::Span(first ? " " : " \u00b7 ", secondary()));
    line.push(term::Span(key, highlight()));
    line.push(term::Span(std::string(" ") + what, secondary()));
    first = false;
  }
  return line;
}

}  // namespace

std::string_view status_badge(TeammateStatus status) {
  switch (status) {
    case TeammateStatus::Running:
      return "[running]";
    case TeammateStatus::Idle:
      return "[idle]";
    case TeammateStatus::Unknown:
      return "[unknown]";
  }
  return "[unknown]";
}

std::optional<TeamsKey> teams_key_for(const term::KeyEvent& key) {
  if (key.kind == term::KeyKind::Release) return std::nullopt;
  switch (key.code) {
    case term::KeyCode::Down:
      return TeamsKey::Next;
    case term::KeyCode::Up:
      return TeamsKey::Previous;
    case term::KeyCode::Enter:
      return TeamsKey::Enter;
    case term::KeyCode::Left:
    case term::KeyCode::Esc:
      return TeamsKey::Back;
    case term::KeyCode::Char:
      if (key.modifiers & (term::mods::kControl | term::mods::kAlt)) return std::nullopt;
      switch (key.ch) {
        case U'k':
        case U'K':
          return TeamsKey::Kill;
        case U's':
        case U'S':
          return TeamsKey::Shutdown;
        case U'h':
          return TeamsKey::ToggleHidden;
        case U'H':
          return TeamsKey::ToggleAllHidden;
        case U'p':
        case U'P':
          return TeamsKey::PruneIdle;
        default:
          return std::nullopt;
      }
    default:
      return std::nullopt;
  }
}

void show_list(TeamsDialogState& state) {
  state.detail.reset();
  state.selected = 0;
}

void replace_members(TeamsDialogState& state, std::vector<TeamsDialogMember> members) {
  state.members = std::move(members);
  state.selected = state.members.empty() ? 0 : std::min(state.selected, state.members.size() - 1);
  if (state.detail) {
    const bool still_there =
        std::any_of(state.members.begin(), state.members.end(), [&](const auto& m) { return m.name == *state.detail; });
    if (!still_there) show_list(state);
  }
}

TeamsKeyResult actions_for_key(TeamsDialogState& state, TeamsKey key) {
  TeamsKeyResult result;
  const TeamsDialogMember* chosen = state.selected_member();
  switch (key) {
    case TeamsKey::Next:
      if (!state.members.empty()) state.selected = std::min(state.selected + 1, state.members.size() - 1);
      break;
    case TeamsKey::Previous:
      if (state.selected > 0) --state.selected;
      break;
    case TeamsKey::Enter:
      if (!chosen) break;
      if (!state.detail) {
        state.detail = chosen->name;
      } else {
        result.actions.push_back(action_for(TeamsAction::Kind::ViewOutput, state, *chosen));
        result.close_dialog = true;
      }
      break;
    case TeamsKey::Back:
      leave_detail(state);
      break;
    case TeamsKey::Kill:
    case TeamsKey::Shutdown:
      if (chosen) {
        result.actions.push_back(
            action_for(key == TeamsKey::Kill ? TeamsAction::Kind::Kill : TeamsAction::Kind::Shutdown, state, *chosen));
      }
      leave_detail(state);
      break;
    case TeamsKey::ToggleHidden:
      if (chosen && chosen->has_pane) {
        TeamsAction a = action_for(TeamsAction::Kind::SetHidden, state, *chosen);
        a.hide = !chosen->hidden;
        result.actions.push_back(std::move(a));
      }
      leave_detail(state);
      break;
    case TeamsKey::ToggleAllHidden: {
      if (!any_pane(state)) break;
      TeamsAction a;
      a.kind = TeamsAction::Kind::SetAllHidden;
      a.team_name = state.team_name;
      a.hide = std::any_of(state.members.begin(), state.members.end(),
                           [](const auto& m) { return m.has_pane && !m.hidden; });
      result.actions.push_back(std::move(a));
      break;
    }
    case TeamsKey::PruneIdle:
      for (const auto& m : state.members) {
        if (m.status == TeammateStatus::Idle) result.actions.push_back(action_for(TeamsAction::Kind::Kill, state, m));
      }
      break;
  }
  return result;
}

void render_teams_dialog(const TeamsDialogState& s, term::Buffer& buf, term::Rect area) {
  buf.reset_area(area);  // drawn over the transcript: nothing behind may show through
  term::Block frame =
      term::Block::bordered().border_type(term::BorderType::Rounded).title(term::Line(" Team " + s.team_name + " "));
  frame.render(area, buf);
  const term::Rect inner = frame.inner(area);
  if (inner.is_empty()) return;
  const term::Rect rows{inner.x, inner.y, inner.width,
                        static_cast<std::uint16_t>(inner.height > 1 ? inner.height - 1 : 0)};
  const TeamsDialogMember* chosen = s.selected_member();
  if (s.detail && chosen) {
    render_detail(s, *chosen, buf, rows);
  } else {
    render_list(s, buf, rows);
  }

  // Only the keys that do something here are offered.
  term::Line footer;
  if (s.detail && chosen) {
    if (chosen->live) {
      footer = key_hint({{"Enter", "view task"}, {"k", "kill"}, {"s", "shut down"}, {"Esc", "back"}});
    } else if (chosen->has_pane) {
      footer = key_hint({{"Enter", "focus"}, {"k", "kill"}, {"s", "shut down"}, {"h", "hide/show"}, {"Esc", "back"}});
    } else {
      footer = key_hint({{"k", "kill"}, {"s", "shut down"}, {"Esc", "back"}});
    }
  } else if (s.members.empty()) {
    footer = key_hint({{"Esc", "close"}});
  } else if (any_pane(s)) {
    footer = key_hint({{"Enter", "details"},
                       {"k", "kill"},
                       {"s", "shut down"},
                       {"p", "prune idle"},
                       {"h/H", "hide/show"},
                       {"Esc", "close"}});
  } else {
    footer = key_hint({{"Enter", "details"}, {"k", "kill"}, {"s", "shut down"}, {"p", "prune idle"}, {"Esc", "close"}});
  }
  if (inner.height >= 2)
    buf.set_line(inner.x, static_cast<std::uint16_t>(inner.y + inner.height - 1), footer, inner.width);
}

}  // namespace tavik::tui::input
