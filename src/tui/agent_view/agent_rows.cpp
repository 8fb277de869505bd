#include "tui/agent_view/agent_rows.hpp"

#include <algorithm>

#include "platform/text/text.hpp"
#include "promptinput/render_prompt_input.hpp"
#include "term/wrap.hpp"
#include "tui/input/composer_view.hpp"

namespace tavik::tui::agent_view {
namespace {

constexpr std::size_t kCompletedPreview = 5;

template <class T>
bool contains(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string directory_of(const AgentRow& row) {
  if (row.cwd && !text::trim(*row.cwd).empty()) return *row.cwd;
  return "in-process";
}

std::uint16_t sub(std::uint16_t a, std::uint16_t b) { return a > b ? static_cast<std::uint16_t>(a - b) : 0; }

constexpr std::string_view kDispatchHint =
    "Sessions keep running even after you close the terminal. Try: paste a PR or issue URL \u00b7 "
    "\"investigate why a test is flaky\" \u00b7 \"address the review comments on #1234\"";

term::Rect inner_of(term::Rect r) {
  return term::Rect{term::sat_add(r.x, 1), term::sat_add(r.y, 1), sub(r.width, 2), sub(r.height, 2)};
}

// The line each visible row is drawn on: a header that follows a non-header row has a blank line
// before it.
std::size_t line_of(const std::vector<VisibleRow>& visible, std::size_t index) {
  std::size_t line = index;
  for (std::size_t i = 1; i <= index && i < visible.size(); ++i) {
    if (std::holds_alternative<HeaderLine>(visible[i]) && !std::holds_alternative<HeaderLine>(visible[i - 1])) ++line;
  }
  return line;
}

const GroupKey* key_of_line(const VisibleRow& row) {
  if (const auto* h = std::get_if<HeaderLine>(&row)) return &h->key;
  if (const auto* m = std::get_if<MoreLine>(&row)) return &m->key;
  return nullptr;
}

std::optional<std::size_t> first_row_of_group(const AgentView& view, const GroupKey& key) {
  return next_row_in_group(view.rows, 0, view, key);
}

}  // namespace

std::string_view group_title(RowGroup group) {
  switch (group) {
    case RowGroup::Pinned: return "Pinned";
    case RowGroup::ReadyForReview: return "Ready for review";
    case RowGroup::NeedsInput: return "Needs input";
    case RowGroup::Working: return "Working";
    case RowGroup::Idle: return "Idle";
    case RowGroup::Completed: return "Completed";
    case RowGroup::Failed: return "Failed";
    case RowGroup::Stopped: return "Stopped";
  }
  return "";
}

std::string_view group_state_name(RowGroup group) {
  switch (group) {
    case RowGroup::Pinned: return "pinned";
    case RowGroup::ReadyForReview: return "ready-for-review";
    case RowGroup::NeedsInput: return "needs-input";
    case RowGroup::Working: return "working";
    case RowGroup::Idle: return "idle";
    case RowGroup::Completed: return "completed";
    case RowGroup::Failed: return "failed";
    case RowGroup::Stopped: return "stopped";
  }
  return "";
}

GroupKey row_key(const AgentView& view, const AgentRow& row) {
  if (view.group_by_directory) return DirectoryKey{directory_of(row)};
  return row.group;
}

std::optional<std::size_t> next_row_in_group(const std::vector<AgentRow>& rows, std::size_t position,
                                             const AgentView& view, const GroupKey& key) {
  for (std::size_t i = position; i < rows.size(); ++i) {
    if (row_key(view, rows[i]) == key) return i;
  }
  return std::nullopt;
}

std::vector<std::size_t> rows_in_group(const AgentView& view, const GroupKey& key) {
  std::vector<std::size_t> members;
  for (auto i = next_row_in_group(view.rows, 0, view, key); i; i = next_row_in_group(view.rows, *i + 1, view, key))
    members.push_back(*i);
  return members;
}

std::string group_label(const GroupKey& key) {
  if (const auto* d = std::get_if<DirectoryKey>(&key)) return "Directory: " + d->path;
  return std::string(group_title(std::get<RowGroup>(key)));
}

bool group_is_truncated(const AgentView& view, const GroupKey& key) {
  if (contains(view.collapsed_groups, key) || contains(view.expanded_groups, key)) return false;
  return key == GroupKey(RowGroup::Completed) && text::trim(view.filter).empty();
}

std::vector<VisibleRow> build_rows(const AgentView& view) {
  std::vector<VisibleRow> out;
  std::optional<GroupKey> previous;
  for (const AgentRow& row : view.rows) {
    GroupKey key = row_key(view, row);
    if (previous && *previous == key) continue;
    previous = key;
    out.emplace_back(HeaderLine{key});
    if (contains(view.collapsed_groups, key)) continue;
    std::vector<std::size_t> members = rows_in_group(view, key);
    std::size_t hidden = 0;
    if (group_is_truncated(view, key) && members.size() > kCompletedPreview) {
      hidden = members.size() - kCompletedPreview;
      members.resize(kCompletedPreview);
    }
    for (std::size_t i : members) out.emplace_back(ItemLine{i});
    if (hidden > 0) out.emplace_back(MoreLine{key, hidden});
  }
  return out;
}

void sync_selection(AgentView& view) {
  const std::vector<VisibleRow> visible = build_rows(view);
  if (visible.empty()) {
    view.selected = view.cursor = view.scroll = 0;
    return;
  }
  if (view.cursor >= visible.size()) view.cursor = visible.size() - 1;
  const VisibleRow& row = visible[view.cursor];
  if (const auto* item = std::get_if<ItemLine>(&row)) {
    view.selected = item->index;
  } else if (const GroupKey* key = key_of_line(row)) {
    if (auto first = first_row_of_group(view, *key)) {
      view.selected = *first;
    } else {
      view.selected = std::min(view.selected, view.rows.empty() ? 0 : view.rows.size() - 1);
    }
  }
  if (!view.view_area) return;
  const auto list = list_inner_area(view);
  // The notes above the rows take lines the rows cannot have: counting the list's whole height
  // would let the cursor's row fall below the last line drawn.
  std::size_t height = list ? list->height : 0;
  const std::size_t notes = list ? list_notes_height(view, list->width) : 0;
  height = height > notes ? height - notes : 0;
  if (height == 0) {
    view.scroll = 0;
    return;
  }
  const std::size_t line = line_of(visible, view.cursor);
  if (line < view.scroll) {
    view.scroll = line;
  } else if (line >= view.scroll + height) {
    view.scroll = line + 1 - height;
  }
}

bool dispatch_hint_shown(const AgentView& view) {
  return view.input_mode == InputMode::Dispatch && view.input.empty() && view.input_images.empty();
}

std::string_view key_legend(const AgentView& view) {
  switch (view.input_mode) {
    case InputMode::Dispatch:
      // A pasted image alone is already something to dispatch, so it gets the typing legend too.
      if (!view.input.empty() || !view.input_images.empty())
        return "keys: Enter dispatch \u00b7 Shift+Enter dispatch+attach \u00b7 Ctrl+G editor \u00b7 "
               "paste image/text \u00b7 Esc clear";
      return "keys: type to dispatch \u00b7 Enter attach selected \u00b7 \u2192 return \u00b7 \u2191/\u2193 select \u00b7 "
             "Space peek \u00b7 Ctrl+X stop/rm \u00b7 Esc close";
    case InputMode::Filter:
      return "keys: type to filter \u00b7 Enter keep filter \u00b7 Backspace edit \u00b7 Esc close filter input";
    case InputMode::ReplyJob:
    case InputMode::ReplyAgent:
      return "keys: Enter send reply \u00b7 Tab suggestion \u00b7 Ctrl+G editor \u00b7 Esc cancel";
    case InputMode::Rename:
      return "keys: Enter save rename \u00b7 Ctrl+G editor \u00b7 \u2190/\u2192 cursor \u00b7 Esc cancel";
  }
  return "";
}

std::vector<ListNote> list_notes(const AgentView& view) {
  std::vector<ListNote> notes;
  if (dispatch_hint_shown(view)) notes.push_back({kDispatchHint, false});
  // The input box is the input line's alone, so the status message stands here, whole: it is the
  // only word the user gets of a key's outcome, of a second press it waits for and of a failure
  // with its cause or the command that mends it.
  if (view.status_message && !view.status_message->empty()) notes.push_back({*view.status_message, true});
  return notes;
}

std::size_t list_notes_height(const AgentView& view, std::uint16_t width) {
  std::size_t rows = 0;
  for (const ListNote& note : list_notes(view))
    rows += (note.wrapped ? term::wrapped_row_count(term::Line::raw(std::string(note.text)), width) : 1u) + 1u;
  return rows;
}

std::optional<std::size_t> visible_row_at(const AgentView& view, std::uint16_t column, std::uint16_t row) {
  if (!view.view_area) return std::nullopt;
  const auto list = list_inner_area(view);
  if (!list || list->width == 0 || list->height == 0 || !list->contains(term::Position{column, row})) return std::nullopt;
  std::size_t offset = static_cast<std::size_t>(row - list->y);
  // The rows start below the notes; mapping the click row straight onto the list would hit a row
  // as many lines further down as the notes take.
  const std::size_t notes = list_notes_height(view, list->width);
  if (offset < notes) return std::nullopt;
  offset -= notes;
  const std::size_t target = view.scroll + offset;
  const std::vector<VisibleRow> visible = build_rows(view);
  std::size_t line = 0;
  for (std::size_t i = 0; i < visible.size(); ++i, ++line) {
    if (i > 0 && std::holds_alternative<HeaderLine>(visible[i]) && !std::holds_alternative<HeaderLine>(visible[i - 1])) {
      if (line == target) return std::nullopt;  // the blank line before a group
      ++line;
    }
    if (line == target) return i;
    if (line > target) break;
  }
  return std::nullopt;
}

void select_next_row(AgentView& view) {
  const std::size_t n = build_rows(view).size();
  view.cursor = n == 0 ? 0 : (view.cursor + 1) % n;
  sync_selection(view);
}

void select_previous_row(AgentView& view) {
  const std::size_t n = build_rows(view).size();
  view.cursor = n == 0 ? 0 : (view.cursor == 0 ? n - 1 : view.cursor - 1);
  sync_selection(view);
}

std::optional<VisibleRow> selected_row(const AgentView& view) {
  std::vector<VisibleRow> visible = build_rows(view);
  if (view.cursor >= visible.size()) return std::nullopt;
  return std::move(visible[view.cursor]);
}

const AgentRow* selected_data_row(const AgentView& view) {
  const auto row = selected_row(view);
  if (!row) return nullptr;
  const auto* item = std::get_if<ItemLine>(&*row);
  if (item == nullptr || item->index >= view.rows.size()) return nullptr;
  return &view.rows[item->index];
}

std::optional<std::size_t> visible_index_of_row(const AgentView& view, std::size_t data_index) {
  const std::vector<VisibleRow> visible = build_rows(view);
  for (std::size_t i = 0; i < visible.size(); ++i) {
    const auto* item = std::get_if<ItemLine>(&visible[i]);
    if (item != nullptr && item->index == data_index) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> first_item_index(const AgentView& view) {
  const std::vector<VisibleRow> visible = build_rows(view);
  for (std::size_t i = 0; i < visible.size(); ++i) {
    if (std::holds_alternative<ItemLine>(visible[i])) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> header_index_of_group(const AgentView& view, const GroupKey& key) {
  const std::vector<VisibleRow> visible = build_rows(view);
  for (std::size_t i = 0; i < visible.size(); ++i) {
    const auto* h = std::get_if<HeaderLine>(&visible[i]);
    if (h != nullptr && h->key == key) return i;
  }
  return std::nullopt;
}

ActivateResult activate_selected_row(AgentView& view) {
  const auto row = selected_row(view);
  if (!row) return {};
  if (const auto* header = std::get_if<HeaderLine>(&*row)) {
    auto it = std::find(view.collapsed_groups.begin(), view.collapsed_groups.end(), header->key);
    if (it != view.collapsed_groups.end()) {
      view.collapsed_groups.erase(it);
      view.status_message = "expanded " + group_label(header->key);
    } else {
      view.collapsed_groups.push_back(header->key);
      view.status_message = "collapsed " + group_label(header->key);
    }
    view.cursor = header_index_of_group(view, header->key).value_or(0);
    sync_selection(view);
    return {};
  }
  if (const auto* more = std::get_if<MoreLine>(&*row)) {
    if (!contains(view.expanded_groups, more->key)) view.expanded_groups.push_back(more->key);
    view.status_message = "showing all rows in " + group_label(more->key);
    view.cursor = header_index_of_group(view, more->key).value_or(0);
    sync_selection(view);
    return {};
  }
  const auto& item = std::get<ItemLine>(*row);
  if (item.index >= view.rows.size()) return {};
  const AgentRow& data = view.rows[item.index];
  if (data.kind == RowKind::JobBacked) return ActivateResult{.attach_job = data.id};
  return ActivateResult{.open_agent = data.id};
}

void toggle_grouping(AgentView& view) {
  view.group_by_directory = !view.group_by_directory;
  view.collapsed_groups.clear();
  view.expanded_groups.clear();
  sort_rows(view.rows, view.group_by_directory);
  view.cursor = first_item_index(view).value_or(0);
  sync_selection(view);
  view.status_message = view.group_by_directory ? "grouping by directory" : "grouping by state";
}

namespace {

// The filter's line holds no pasted images and no subagent choice of an earlier mode.
void clear_line_extras(AgentView& view) {
  view.input_images.clear();
  view.next_image_number = 1;
  view.subagent_selection.reset();
  view.subagent_browser_open = false;
  view.input_focused = true;
}

}  // namespace

void begin_filter_input(AgentView& view) {
  view.input_mode = InputMode::Filter;
  view.input_target.clear();
  view.input = view.filter;
  view.input_cursor = view.input.size();
  clear_line_extras(view);
  view.status_message = "filter sessions by a:<agent>, s:<state>, #<number>, or PR URL";
}

void apply_filter(AgentView& view, std::string_view text) {
  view.filter = std::string(text::trim(text));
  view.input_mode = InputMode::Dispatch;
  view.input_target.clear();
  view.input.clear();
  view.input_cursor = 0;
  clear_line_extras(view);
  sync_selection(view);
  view.status_message = view.filter.empty() ? "filter cleared" : "filter applied: " + view.filter;
}

void sort_rows(std::vector<AgentRow>& rows, bool by_directory) {
  std::stable_sort(rows.begin(), rows.end(), [](const AgentRow& a, const AgentRow& b) {
    if (a.group != b.group) return a.group < b.group;
    return a.sort_order > b.sort_order;
  });
  if (!by_directory) return;
  std::stable_sort(rows.begin(), rows.end(), [](const AgentRow& a, const AgentRow& b) {
    const std::string da = directory_of(a);
    const std::string db = directory_of(b);
    if (da != db) return da < db;
    if (a.group != b.group) return a.group < b.group;
    return a.sort_order > b.sort_order;
  });
}

ScreenSplit split_screen(term::Rect inner) {
  // A short screen gives the body its three rows first, then the footer, then the header.
  const std::uint16_t h = inner.height;
  std::uint16_t body = std::min<std::uint16_t>(h, 3);
  std::uint16_t footer = std::min<std::uint16_t>(sub(h, body), 4);
  std::uint16_t header = std::min<std::uint16_t>(sub(h, body + footer), 2);
  body = static_cast<std::uint16_t>(h - footer - header);
  ScreenSplit out;
  out.header = term::Rect{inner.x, inner.y, inner.width, header};
  out.body = term::Rect{inner.x, static_cast<std::uint16_t>(inner.y + header), inner.width, body};
  out.footer = term::Rect{inner.x, static_cast<std::uint16_t>(inner.y + header + body), inner.width, footer};
  return out;
}

std::pair<term::Rect, term::Rect> split_body(term::Rect body, bool peek_open) {
  if (!peek_open) return {body, term::Rect{body.right(), body.y, 0, body.height}};
  const auto list_width = static_cast<std::uint16_t>((std::uint32_t(body.width) * 55 + 50) / 100);
  term::Rect list{body.x, body.y, list_width, body.height};
  term::Rect peek{static_cast<std::uint16_t>(body.x + list_width), body.y,
                  static_cast<std::uint16_t>(body.width - list_width), body.height};
  return {list, peek};
}

ScreenSplit split_screen(const AgentView& view, term::Rect inner) {
  ScreenSplit out = split_screen(inner);
  // Text from the external editor or a paste can span many lines, and Enter sends all of it: an
  // input box that kept two rows would show only those around the cursor, and the arrows up and
  // down do not move through the text: part of what Enter sends would never be seen. So the box
  // grows to hold what the body can spare.
  if (out.footer.height < 4 || out.body.height <= 3) return out;
  const auto spare = static_cast<std::uint16_t>(out.body.height - 3);
  const std::uint16_t width = sub(out.footer.width, 2);
  if (width == 0) return out;
  const std::uint16_t rows = input_rows(view, width, static_cast<std::uint16_t>(2 + spare));
  if (rows <= 2) return out;
  const auto extra = std::min<std::uint16_t>(static_cast<std::uint16_t>(rows - 2), spare);
  out.body.height = static_cast<std::uint16_t>(out.body.height - extra);
  out.footer.y = static_cast<std::uint16_t>(out.footer.y - extra);
  out.footer.height = static_cast<std::uint16_t>(out.footer.height + extra);
  return out;
}

std::uint16_t input_rows(const AgentView& view, std::uint16_t width, std::uint16_t limit) {
  if (view.input.empty()) return 1;
  // The cursor as the box places it: never inside a pasted marker.
  input::PromptInputRecord record;
  record.text = view.input;
  record.cursor = std::min(view.input_cursor, view.input.size());
  const std::size_t cursor = input::build_prompt_view(record).cursor;
  const std::string_view text = view.input;
  std::size_t rows = 0;
  for (std::size_t start = 0; rows < limit;) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    const bool has_cursor = start <= cursor && cursor <= end;
    const promptinput::WrappedLine line =
        promptinput::wrap_line_with_cursor(text.substr(start, end - start), has_cursor, cursor - start, width);
    rows += has_cursor ? std::max<std::size_t>(line.rows, std::size_t(line.cursor_row) + 1) : line.rows;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return static_cast<std::uint16_t>(std::min<std::size_t>(rows, limit));
}

std::optional<term::Rect> list_inner_area(const AgentView& view) {
  if (!view.view_area) return std::nullopt;
  const term::Rect area = *view.view_area;
  if (area.width < 3 || area.height < 3) return std::nullopt;
  const term::Rect list = split_body(split_screen(view, inner_of(area)).body, view.peek_open).first;
  if (list.width < 3 || list.height < 3) return std::nullopt;
  return inner_of(list);
}

}  // namespace tavik::tui::agent_view
