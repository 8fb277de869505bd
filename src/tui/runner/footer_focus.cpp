/*
 * Keeps the footer's keyboard focus in step with the tasks in the registry and applies arrows and
 * Enter to it. Both key handlers take one snapshot of the tasks, derive the visible segments from
 * it and store them in `app.footer_segments` before acting, so a focus left on a segment that has
 * since gone counts as no focus. The state between keys lives in `app.footer_focus` and
 * `app.selected_session_row`.
 */
#include "tui/runner/footer_focus.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "promptinput/footer_segments.hpp"
#include "tui/agent_view/session_rows.hpp"
#include "tui/runner/agent_attach.hpp"
#include "tui/runner/tasks_flow.hpp"
#include "tui/runner/teams_flow.hpp"

namespace tavik::tui::runner {
namespace {

namespace co = coordinator;
namespace pi = promptinput;

std::vector<co::TaskSnapshot> snapshots(const co::TaskRegistry* registry) {
  // A null registry counts as one without tasks, so no caller has to check for it.
  return registry ? registry->list_task_snapshots() : std::vector<co::TaskSnapshot>{};
}

std::vector<std::uint8_t> segments_of(const std::vector<co::TaskSnapshot>& tasks) {
  const bool any_active = std::any_of(tasks.begin(), tasks.end(), [](const co::TaskSnapshot& t) {
    return t.status == co::TaskStatus::Pending || t.status == co::TaskStatus::Running;
  });
  // Activation passes on names from this same function, so the teammates segment shows exactly
  // when that list has entries.
  const bool teammates = !agent_view::active_teammate_names(tasks).empty();
  return pi::footer_segments({any_active, false, false, teammates, false, false});
}

// An empty `segment` is never shown, so callers can pass the focus without testing it first.
bool shown(const std::vector<std::uint8_t>& present, std::optional<std::uint8_t> segment) {
  return segment && std::find(present.begin(), present.end(), *segment) != present.end();
}

// Empty both for the first segment and for one that is not present; handle_footer_key relies on
// this to leave the footer on Up.
std::optional<std::uint8_t> previous_segment(const std::vector<std::uint8_t>& present, std::uint8_t focused) {
  auto at = std::find(present.begin(), present.end(), focused);
  if (at == present.end() || at == present.begin()) return std::nullopt;
  return *std::prev(at);
}

void clamp_row(App& app, std::size_t rows) {
  // Zero rows are handled apart because `rows - 1` is unsigned and would wrap. With 3 rows a stale
  // 5 becomes 2.
  app.selected_session_row = rows == 0 ? 0 : std::min(app.selected_session_row, rows - 1);
}

}  // namespace

std::vector<std::uint8_t> refresh_teammate_hint(const co::TaskRegistry* registry) {
  return segments_of(snapshots(registry));
}

void refresh_footer_focus(App& app, const co::TaskRegistry* registry) {
  app.footer_segments = refresh_teammate_hint(registry);
  if (app.footer_focus && !shown(app.footer_segments, app.footer_focus)) app.footer_focus.reset();
}

void handle_footer_key(App& app, const co::TaskRegistry* registry, FooterKey key, bool main_idle) {
  const std::vector<co::TaskSnapshot> tasks = snapshots(registry);
  const std::size_t n = agent_view::collect_session_rows(tasks, main_idle).size();
  // Agents may have ended since the last key, so the row is brought into range before the
  // arithmetic below uses it.
  clamp_row(app, n);
  const std::vector<std::uint8_t> present = segments_of(tasks);
  app.footer_segments = present;
  std::optional<std::uint8_t> focus = shown(present, app.footer_focus) ? app.footer_focus : std::nullopt;
  std::size_t& row = app.selected_session_row;
  if (focus == pi::kSessionSelectorSegment) {
    // Without the sideways moves the teammates pill could never be reached: the selector comes
    // first and Up and Down stay among its rows.
    const auto next = pi::next_footer_segment(present, *focus);
    const auto previous = previous_segment(present, *focus);
    switch (key) {
      case FooterKey::Up:
        if (n > 0 && row > 0) {
          --row;
        } else {
          // From the first row, or with no rows at all, Up gives the focus up.
          focus.reset();
        }
        break;
      case FooterKey::Down:
        if (n > 0) {
          row = (row + 1) % n;
        } else {
          // Only tasks without a conversation of their own run: their list is what there is to see.
          std::optional<std::string> addressed;
          if (app.attached_agent) addressed = app.attached_agent->id;
          open_tasks_dialog_over(app, tasks, std::move(addressed));
        }
        break;
      case FooterKey::Right:
        if (next) {
          focus = next;
        } else if (n > 0) {
          row = (row + 1) % n;
        }
        break;
      case FooterKey::Left:
        if (previous) {
          focus = previous;
        } else if (n > 0) {
          // Adding `n` before subtracting keeps the unsigned sum from wrapping below zero: with 3
          // rows, row 0 gives (0 + 3 - 1) % 3 = 2, the last one.
          row = (row + n - 1) % n;
        }
        break;
    }
  } else {
    switch (key) {
      case FooterKey::Up:
        focus = focus ? previous_segment(present, *focus) : std::nullopt;
        break;
      case FooterKey::Down:
        // On the last segment there is no next one, and the focus stays where it is.
        if (auto next = pi::next_footer_segment(present, focus.value_or(pi::kNoFooterSegment))) focus = next;
        break;
      case FooterKey::Right:
      case FooterKey::Left:
        break;
    }
  }
  // Written last, so this value replaces any focus set while the tasks dialog was being opened.
  app.footer_focus = focus;
}

void activate_footer_focus(App& app, co::TaskRegistry* registry, bool main_idle) {
  const std::vector<co::TaskSnapshot> tasks = snapshots(registry);
  const std::vector<std::uint8_t> present = segments_of(tasks);
  app.footer_segments = present;
  if (!shown(present, app.footer_focus)) {
    app.footer_focus.reset();
    return;
  }
  if (*app.footer_focus == pi::kSessionSelectorSegment) {
    open_selected_session_row(app, registry, main_idle);
    return;
  }
  std::vector<std::string> names;
  for (auto& teammate : agent_view::active_teammate_names(tasks)) names.push_back(std::move(teammate.name));
  const pi::FooterActivation action = pi::activate_footer_segment(*app.footer_focus, app.selected_session_row, names);
  // The focus is dropped whatever the action turns out to be, even when no dialog follows.
  app.footer_focus.reset();
  if (action.kind != pi::FooterActivation::Kind::TeamsDialog) return;
  show_teams_dialog(app, tasks, std::nullopt);
}

}  // namespace tavik::tui::runner
