#pragma once
// What a system row of the transcript shows, decided once from its subtype, level and text, and
// the rows that display draws with the five row styles. The builder picks the words; the row
// function only lays them out, one text per row, so the transcript and its line renderer draw a
// system row alike.
//
//   auto d = common::system_message_display({"Model switch failed\nno such model", "local_command", "error"});
//   render_system_message_rows(d, styles);  // "Model switch failed" in error, "no such model" dim
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "messages/row_styles.hpp"
#include "messages/system_message.hpp"
#include "term/text.hpp"

namespace tavik::messages {

namespace system_display {

struct Hidden {
  friend bool operator==(const Hidden&, const Hidden&) = default;
};
struct StatusLine {
  std::optional<std::string> lead, main, extra, tail;
  bool space_before_main = false;
  friend bool operator==(const StatusLine&, const StatusLine&) = default;
};
struct ListItem {
  std::string text;
  friend bool operator==(const ListItem&, const ListItem&) = default;
};
struct ListSummary {
  std::string title;
  std::vector<std::string> parts;
  std::vector<ListItem> details;
  friend bool operator==(const ListSummary&, const ListSummary&) = default;
};

// The one-row notices: the same shape, kept apart by the subtype that wrote them.
struct NoticeFields {
  std::string text;
  std::optional<std::string> level;
  bool muted = false;
  friend bool operator==(const NoticeFields&, const NoticeFields&) = default;
};
// An "informational" row (also a row that names no subtype).
struct InformationalNotice : NoticeFields {};
// What a local slash command or the interface itself reported.
struct LocalCommandNotice : NoticeFields {};
// A note about compacting the conversation.
struct CompactNotice : NoticeFields {};
// A sub-agent's tool activity.
struct AgentToolNotice : NoticeFields {};
// A row of a subtype this program does not draw in a way of its own.
struct OtherNotice : NoticeFields {};

struct LabeledValue {
  std::string_view label;
  std::string value;
  std::optional<std::string> detail;
  friend bool operator==(const LabeledValue&, const LabeledValue&) = default;
};
struct Allowed {
  std::string subject;
  friend bool operator==(const Allowed&, const Allowed&) = default;
};
struct ErrorNotice {
  std::optional<std::string> error;
  std::optional<std::string> detail;
  friend bool operator==(const ErrorNotice&, const ErrorNotice&) = default;
};
// Hook runs: with a header ("Ran 2 stop hooks") the lines, a warning and the errors under it;
// without one, a summary and its lines.
struct HookRun {
  std::optional<std::string> header;
  bool show_expand_hint = false;
  std::vector<std::string> lines;
  std::optional<std::string> warning;
  std::vector<std::string> errors;
  std::string summary;
  friend bool operator==(const HookRun&, const HookRun&) = default;
};

}  // namespace system_display

using SystemMessageDisplay =
    std::variant<system_display::Hidden, system_display::StatusLine, system_display::ListSummary,
                 system_display::InformationalNotice, system_display::LocalCommandNotice,
                 system_display::CompactNotice, system_display::LabeledValue, system_display::AgentToolNotice,
                 system_display::Allowed, system_display::ErrorNotice, system_display::HookRun,
                 system_display::OtherNotice>;

namespace common {

// The subtypes the builder knows by name.
inline constexpr std::string_view kLocalCommandSubtype = "local_command";
inline constexpr std::string_view kStopHookSummarySubtype = "stop_hook_summary";
inline constexpr std::string_view kPermissionRetrySubtype = "permission_retry";

// What a system row shows. A local command's output and a stop-hook summary are always shown;
// any other row is shown or hidden as `render_system_message` decides (an info note only when
// verbose). An "error" row becomes an error notice: its first line, and the rest as its detail.
SystemMessageDisplay system_message_display(const SystemMessageInput& input);

// A summary of stop hooks as its header, detail lines, warning and errors: the first line is the
// header when it begins with "Ran ", else the summary; "⎿  " lines that report " hook error: "
// are errors, the first that reports " hook warning: " the warning. Unless verbose, the plain
// lines fold behind the expand hint.
system_display::HookRun hook_run_of(std::string_view text, bool verbose);

}  // namespace common

// The display as rows of styled spans, each row holding its text whole (nothing is split here).
std::vector<term::Line> render_system_message_rows(const SystemMessageDisplay& display, const RowStyles& styles);

}  // namespace tavik::messages
