#include "tui/input/teams_dialog.hpp"

#include <algorithm>

#include "platform/text/text.hpp"
#include "term/block.hpp"
#include "tui/render/wrapped_text.hpp"

namespace tavik::tui::input {
namespace {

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

using screen::Role;

using Row = render::details::RowWriter;

std::string_view state_word(TeammateStatus status) {
  switch (status) {
    case TeammateStatus::Running:
      return "running";
    case TeammateStatus::Idle:
      return "idle";
    case TeammateStatus::Unknown:
      return "unknown";
  }
  return "unknown";
}

// The member list: a count line, then one row per member above the last two inner rows (one
// blank, one for the key hints).
void render_list(const TeamsDialogState& s, term::Buffer& buf, term::Rect inner, std::uint16_t bottom,
                 const screen::Palette& p) {
  const term::Style inactive = p.style(Role::Inactive);
  const std::size_t n = s.members.size();
  Row(buf, inner, inner.y).put(" " + std::to_string(n) + " " + (n == 1 ? "teammate" : "teammates"), inactive);
  std::uint16_t row = static_cast<std::uint16_t>(inner.y + 1);
  const std::uint16_t last = bottom >= 2 ? static_cast<std::uint16_t>(bottom - 2) : 0;
  if (s.members.empty()) {
    if (row < last) Row(buf, inner, row).put(" (no teammates)", inactive);
    return;
  }
  // Keep the selected member in view when the rows run short: kill and shutdown act on the
  // selection, which must never be a teammate the user cannot see.
  const std::size_t room = last > row ? static_cast<std::size_t>(last - row) : 0;
  const std::size_t first = room > 0 && s.selected >= room ? s.selected + 1 - room : 0;
  for (std::size_t i = first; i < n && row < last; ++i, ++row) {
    const TeamsDialogMember& m = s.members[i];
    const bool chosen = i == s.selected;
    const term::Style name = chosen ? p.style(Role::Accent).bold() : p.style(Role::Text);
    Row line(buf, inner, row);
    line.put(std::string(" ") + (chosen ? "\u25b8 " : "  "), name)
        .put(std::string(status_badge(m.status)) + " ", inactive)
        .put("@" + m.name, name);
    if (m.hidden) line.put(" [hidden]", inactive);
    if (m.model) line.put(" (" + *m.model + ")", inactive);
  }
}

void render_detail(const TeamsDialogMember& m, term::Buffer& buf, term::Rect inner, std::uint16_t bottom,
                   const screen::Palette& p) {
  const term::Style inactive = p.style(Role::Inactive);
  const term::Style text = p.style(Role::Text);
  // The last inner row is the key hints'.
  const std::uint16_t end = bottom > 0 ? static_cast<std::uint16_t>(bottom - 1) : 0;
  std::uint16_t row = inner.y;
  if (row < end) {
    Row line(buf, inner, row++);
    line.put(" Teammate: ", inactive).put("@" + m.name + " \u00b7 " + std::string(state_word(m.status)), text);
    if (m.hidden) line.put(" \u00b7 hidden", text);
  }
  if (m.model && row < end) Row(buf, inner, row++).put(" Model: ", inactive).put(*m.model, text);
  if (m.prompt && row < end) {
    Row(buf, inner, row++).put(" Prompt:", text);
    render::details::render_wrapped_text(buf, inner, row, end, *m.prompt, text);
  }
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
  // The terminal is asked to report key releases too (set-up pushes the event-type flag): a
  // release taken like a press would move the selection twice, or send a second shutdown request
  // and kill, for one keystroke. A release is taken by the dialog and does nothing.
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

std::uint16_t teams_view_rows(const TeamsDialogState& s, std::uint16_t width) {
  // Borders, then the blank row and the key hints under the content.
  std::size_t rows = 4;
  const TeamsDialogMember* chosen = s.selected_member();
  if (s.detail && chosen) {
    rows += 1 + (chosen->model ? 1 : 0);
    if (chosen->prompt) {
      const std::uint16_t inner = width > 2 ? static_cast<std::uint16_t>(width - 2) : 1;
      term::Buffer scratch(term::Rect{0, 0, inner, 0xFF});
      rows += 1 + render::details::render_wrapped_text(scratch, scratch.area(), 0, 0xFF, *chosen->prompt, {});
    }
  } else {
    rows += 1 + std::max<std::size_t>(s.members.size(), 1);
  }
  return static_cast<std::uint16_t>(std::min<std::size_t>(rows, 0xFFFF));
}

void render_teams_dialog(const TeamsDialogState& s, term::Buffer& buf, term::Rect area, const screen::Palette& p) {
  buf.reset_area(area);  // drawn over what was there: nothing behind may show through
  term::Block frame =
      term::Block::bordered().title(term::Line({term::Span(" Team " + s.team_name + " ", term::Style{}.bold())}));
  frame.render(area, buf);
  const term::Rect inner = frame.inner(area);
  if (inner.is_empty()) return;
  const std::uint16_t bottom = static_cast<std::uint16_t>(inner.y + inner.height);
  const TeamsDialogMember* chosen = s.selected_member();
  std::string hints;
  if (s.detail && chosen) {
    render_detail(*chosen, buf, inner, bottom, p);
    hints = " \u2190 back \u00b7 Enter view output \u00b7 k kill \u00b7 s shutdown";
    if (chosen->has_pane) hints += " \u00b7 h hide/show";
    hints += " \u00b7 Esc close";
  } else {
    render_list(s, buf, inner, bottom, p);
    hints = " \u2191/\u2193 select \u00b7 Enter view \u00b7 k kill \u00b7 s shutdown \u00b7 p prune idle";
    if (any_pane(s)) hints += " \u00b7 h hide/show \u00b7 H hide/show all";
    hints += " \u00b7 Esc close";
  }
  // The last inner row is the key hints', also when it is the only one.
  Row(buf, inner, static_cast<std::uint16_t>(bottom - 1)).put(hints, p.style(Role::Inactive));
}

}  // namespace tavik::tui::input
