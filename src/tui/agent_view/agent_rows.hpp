#pragma once
// The Agent View's state and the list the user moves through: the data rows (one per job),
// grouped by state or by directory, with group headers, collapsed groups, the first five rows of
// a long Completed group and a "more" line, the cursor, the selected row and the scroll offset.
// Pure: the rows come from the job files (job_rows), keys call in (view_keys), the renderer draws.

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "plugins/local_plugins.hpp"
#include "protocol/history_entry.hpp"
#include "term/geometry.hpp"

namespace tavik::tui::agent_view {

enum class RowKind : std::uint8_t { JobBacked = 0, InProcess = 1 };
enum class RowActivity : std::uint8_t { Waiting = 0, Active = 1, Inactive = 2 };
// The value is the display order.
enum class RowGroup : std::uint8_t { Pinned, ReadyForReview, NeedsInput, Working, Idle, Completed, Failed, Stopped };
// A row's pull-request mark; `kNoPullRequest` draws none.
enum class PullRequestDot : std::uint8_t { Waiting = 0, Ready = 1, Merged = 2, Inactive = 3 };
inline constexpr std::uint8_t kNoPullRequest = 4;

// "Pinned", "Ready for review", ...
std::string_view group_title(RowGroup group);
// "pinned", "ready-for-review", "needs-input", ... (the words of the `s:` filter and the peek).
std::string_view group_state_name(RowGroup group);

struct AgentRow {
  std::string id;
  std::string name;
  std::string status_line;
  std::vector<std::string> detail_lines;
  // A teammate's plan waiting for the lead's answer: the peek shows it whole, wrapped, since the
  // digits there approve it and a user must see every word of what they approve.
  std::optional<std::string> plan;
  std::optional<std::string> agent_type;
  std::optional<std::string> session_id;
  std::optional<std::string> cwd;
  std::int64_t sort_order = 0;
  std::uint64_t pr_count = 0;
  RowKind kind = RowKind::JobBacked;
  bool pinned = false;
  RowActivity activity = RowActivity::Inactive;
  std::uint8_t pr_state = kNoPullRequest;
  RowGroup group = RowGroup::Idle;
};

struct DirectoryKey {
  std::string path;
  friend bool operator==(const DirectoryKey&, const DirectoryKey&) = default;
};
using GroupKey = std::variant<DirectoryKey, RowGroup>;

struct HeaderLine {
  GroupKey key;
};
struct ItemLine {
  std::size_t index = 0;
};
struct MoreLine {
  GroupKey key;
  std::size_t hidden = 0;
};
using VisibleRow = std::variant<HeaderLine, ItemLine, MoreLine>;

enum class InputMode : std::uint8_t { Dispatch, Filter, ReplyJob, Rename, ReplyAgent };

using Clock = std::chrono::steady_clock;

struct AgentView {
  std::vector<AgentRow> rows;
  bool group_by_directory = false;
  std::vector<GroupKey> collapsed_groups;
  std::vector<GroupKey> expanded_groups;
  std::string filter;
  std::optional<std::string> directory_filter;
  std::size_t cursor = 0;
  std::size_t selected = 0;
  std::size_t scroll = 0;
  std::optional<term::Rect> view_area;
  std::optional<std::string> status_message;
  InputMode input_mode = InputMode::Dispatch;
  std::string input_target;  // the job (or in-process agent) a reply or rename goes to
  std::string input;
  std::size_t input_cursor = 0;
  // The input line takes typed and pasted text. Set from the start and by every edit of the line;
  // a paste reaches the line only while it is set.
  bool input_focused = true;
  // Images pasted into the dispatch line, in paste order, each standing in the text as its
  // "[Image #n]" marker; the number the next one gets.
  std::vector<protocol::StoredPastedContent> input_images;
  std::uint32_t next_image_number = 1;
  bool peek_open = false;
  std::optional<std::pair<std::string, Clock::time_point>> pending_remove;
  std::optional<std::pair<GroupKey, Clock::time_point>> pending_group_remove;
  std::optional<Clock::time_point> ctrl_c_deadline;
  // The session's local plugins, whose agent types the dispatch line offers with the rest.
  std::vector<plugins::LocalPlugin> plugins;
  // The agent types Tab offers on the dispatch line (loaded on first use), the one chosen, and
  // whether their browser takes the arrows, Tab, Enter and Esc.
  std::vector<std::string> subagents;
  std::optional<std::size_t> subagent_selection;
  bool subagent_browser_open = false;
};

// A row's group under the view's grouping: its state group, or its directory ("in-process" for
// a row without one or with a blank one).
GroupKey row_key(const AgentView& view, const AgentRow& row);
// "Working", or "Directory: /src/app".
std::string group_label(const GroupKey& key);

// The position of the first of `rows` at or after `position` that belongs to the group `key`
// names under the view's grouping (a directory key names no group while the view groups by
// state, and the other way round); none past the last.
std::optional<std::size_t> next_row_in_group(const std::vector<AgentRow>& rows, std::size_t position,
                                             const AgentView& view, const GroupKey& key);
// The positions of the group's rows in the view, in list order.
std::vector<std::size_t> rows_in_group(const AgentView& view, const GroupKey& key);

std::vector<VisibleRow> build_rows(const AgentView& view);
// Only the first five rows of the Completed group show, unless the user expanded it or a filter
// is applied.
bool group_is_truncated(const AgentView& view, const GroupKey& key);

// Clamps the cursor, sets `selected` from it and scrolls the cursor's line into the list.
void sync_selection(AgentView& view);
void select_next_row(AgentView& view);
void select_previous_row(AgentView& view);

std::optional<VisibleRow> selected_row(const AgentView& view);
const AgentRow* selected_data_row(const AgentView& view);
std::optional<std::size_t> visible_index_of_row(const AgentView& view, std::size_t data_index);
std::optional<std::size_t> first_item_index(const AgentView& view);
std::optional<std::size_t> header_index_of_group(const AgentView& view, const GroupKey& key);
// The visible row drawn at a screen cell, by the last draw's `view_area`: none outside the list,
// on the dispatch hint, on the blank line before a group or below the last row.
std::optional<std::size_t> visible_row_at(const AgentView& view, std::uint16_t column, std::uint16_t row);
// While the dispatch line holds neither text nor a pasted image, its hint and a blank line sit above the rows.
bool dispatch_hint_shown(const AgentView& view);
// The key legend of the input line's mode.
std::string_view key_legend(const AgentView& view);
// The notes above the list's rows, each followed by a blank line: the dispatch hint while it is
// shown, on one line cut at the list's edge; then the status message, wrapped whole.
struct ListNote {
  std::string_view text;
  bool wrapped = false;
};
std::vector<ListNote> list_notes(const AgentView& view);
// The list rows the notes take at the list's inner `width`.
std::size_t list_notes_height(const AgentView& view, std::uint16_t width);

// What Enter on the cursor line asks of the runner: attach the job, show the agent's
// conversation, or nothing (a header collapses or expands its group, a "more" line shows the
// whole group).
struct ActivateResult {
  std::optional<std::string> attach_job;  // a job-backed row: its session comes to this interface
  std::optional<std::string> open_agent;  // an in-process row: its conversation is shown here
};
ActivateResult activate_selected_row(AgentView& view);

void toggle_grouping(AgentView& view);
void begin_filter_input(AgentView& view);
void apply_filter(AgentView& view, std::string_view text);

// State grouping: group, then `sort_order` descending. Directory grouping: directory (bytes),
// group, `sort_order` descending. Stable sorts keep the job store's order among ties.
void sort_rows(std::vector<AgentRow>& rows, bool by_directory);

// The frame's inner rectangle split into header (2 rows), body and footer (4 rows).
struct ScreenSplit {
  term::Rect header;
  term::Rect body;
  term::Rect footer;
};
ScreenSplit split_screen(term::Rect inner);
// The same split for `view`: an input line that takes more rows than the input box's two makes
// the footer taller, by as many rows as the body can give while it keeps three.
ScreenSplit split_screen(const AgentView& view, term::Rect inner);
// The rows the input line takes in an input box `width` cells wide, wrapped as the box draws it
// and with the row the cursor stands on; counted no further than `limit`.
std::uint16_t input_rows(const AgentView& view, std::uint16_t width, std::uint16_t limit);
// The list box's inner rectangle as the view was last drawn (by its `view_area`, its peek panel
// and its input line); none before the first draw or without room.
std::optional<term::Rect> list_inner_area(const AgentView& view);
// The body split into the list column and, with the peek panel open, the peek column.
std::pair<term::Rect, term::Rect> split_body(term::Rect body, bool peek_open);

}  // namespace tavik::tui::agent_view
