#pragma once
// What a system message shows: nothing, a one-line notice, or a prebuilt summary of stop hooks.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "messages/node_styles.hpp"
#include "term/text.hpp"

namespace tavik::messages::common {

struct SystemHidden {};
struct SystemNotice {
  std::string text;
  std::optional<std::string> level_label;  // "warning" or none
  bool is_info = false;
};
struct StopHookSummary {
  std::string summary;
  std::vector<std::string> info_lines;
  std::vector<std::string> error_lines;
  std::optional<std::string> notice;
};
using SystemMessageView = std::variant<SystemHidden, SystemNotice, StopHookSummary>;

struct SystemMessageInput {
  std::optional<std::string> content;
  std::string subtype = "informational";
  std::string level = "info";
  std::uint16_t width = 0;
  bool add_margin = false;
  bool verbose = false;
  bool is_transcript_mode = false;
};

// Info notes are shown only in verbose mode or as a stop-hook summary; every other level is
// shown, its text trimmed; a message without text never.
SystemMessageView render_system_message(const SystemMessageInput& input);

// A stop-hook run's summary row as the notice drawn for it: the run's header (or its first line)
// as the summary, the hook errors and the first hook warning kept apart from the other lines, so
// the box around them takes the colour of the worst of them.
StopHookSummary stop_hook_summary_of(std::string_view text);

// The view as styled lines for the line renderer (none for a hidden view).
std::vector<term::Line> render_expandable_group(const SystemMessageView& view, const NodeStyles& styles);

}  // namespace tavik::messages::common
