#pragma once
// What the row of one tool use holds: the tool's name, the text of its input, a status dot and,
// while it runs, a status line; or why the tool use draws nothing but a message (or nothing).
// Laying the row out is the caller's work; `render_tool_use_rows` gives the plain row block.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "messages/node_styles.hpp"
#include "messages/row_styles.hpp"
#include "term/text.hpp"

namespace tavik::messages {

inline constexpr std::string_view kWaitingForPermission = "Waiting for permission…";

struct ToolUseRowContext {
  std::string id;
  std::string tool_name;  // as the model called it
  std::string bullet = "●";
  // Absent when the tool is not in the tool list.
  std::optional<std::string> user_facing_name;
  std::string display_name;
  std::optional<std::string> note_text;
  std::optional<std::string> input_text;
  std::optional<std::string> detail_text;
  std::optional<std::string> progress_text, progress_detail;
  std::optional<std::string> queued_text;
  std::optional<std::string> trailing_text;
  bool condensed = false;
  std::optional<std::string> permission_tool_use_id;
  std::set<std::string, std::less<>> in_progress_ids, resolved_ids, erroring_ids;
  bool tools_known = false;
  bool row_flag = false;
  bool dot_flag = false;
  bool show_dot = false;
};

struct ToolUseDotStatic {
  std::string bullet;
};
struct ToolUseDotState {
  bool dot_flag = false;
  bool running = false;
  bool erroring = false;
};
using ToolUseDot = std::variant<std::monostate, ToolUseDotStatic, ToolUseDotState>;

struct ToolUseWaitingForPermission {
  std::string_view text = kWaitingForPermission;
  bool flag = true;
};
struct ToolUseProgress {
  std::optional<std::string> progress_text, progress_detail;
};
using ToolUseStatus = std::variant<std::monostate, ToolUseWaitingForPermission, ToolUseProgress>;

struct ToolUseRow {
  std::string display_name;
  std::optional<std::string> note_text, input_text, detail_text;
  bool has_note = false;
  ToolUseDot dot;
  unsigned width = 0;  // display columns of the name, plus 2 with a dot
  std::optional<std::string> trailing_text;
  std::optional<std::string> queued_text;  // only while queued
  ToolUseStatus status;
  bool row_flag = false;
};

struct ToolUseCondensed {
  std::optional<std::string> trailing_text, progress_text, progress_detail;
};

// Why a tool use gets no row (or only a message).
struct MissingTool {
  std::string log_message;
};
struct TransparentWrapperQueued {};
struct TransparentWrapperResolved {};
struct EmptyUserFacingName {};
struct NullRenderedToolUseMessage {};
using HiddenToolUseReason = std::variant<MissingTool, TransparentWrapperQueued, TransparentWrapperResolved,
                                         EmptyUserFacingName, NullRenderedToolUseMessage>;

using ToolUseOutcome = std::variant<ToolUseRow, ToolUseCondensed, HiddenToolUseReason>;

// The one-line debug text of a reason, as drawn in place of a row.
std::string debug_text(const HiddenToolUseReason& reason);

// The row of a tool use, decided from the id sets: resolved wins over started; a started call
// the pending permission request names waits for permission.
ToolUseOutcome render_tool_use(const ToolUseRowContext& context);

// The row block of an outcome: a status token ("OK", "ERR", "..", "..."), the name with its
// input and detail, then the status lines under it.
std::vector<term::Line> render_tool_use_rows(const ToolUseOutcome& outcome, const RowStyles& styles);

}  // namespace tavik::messages
