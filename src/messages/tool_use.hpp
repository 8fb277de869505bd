#pragma once
// What the row of one tool use shows: its name, the summary of its input, and its state while it
// waits, runs or failed.
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace tavik::messages {

struct ToolOutput {
  std::optional<std::string> first;
  std::optional<std::string> second;
};

struct ToolStatusNone {};
struct ToolStatusText {
  std::string text;
};
struct ToolStatusWord {
  bool pending = false;
  bool error = false;
};
using ToolStatus = std::variant<ToolStatusNone, ToolStatusText, ToolStatusWord>;

struct ToolDetailNothing {};
struct ToolDetailWaiting {
  std::string_view message;
};
struct ToolDetailOutput {
  ToolOutput output;
};
using ToolDetail = std::variant<ToolDetailNothing, ToolDetailWaiting, ToolDetailOutput>;

struct ToolUseHidden {};
struct ToolUseOutputOnly {
  ToolOutput output;
};
struct ToolUseFull {
  std::string name;
  std::optional<std::string> input_summary;
  std::optional<std::string> tag;
  ToolStatus status;
  std::optional<std::string> note;
  ToolDetail detail;
};
using ToolUseDisplay = std::variant<ToolUseHidden, ToolUseOutputOnly, ToolUseFull>;

inline constexpr std::string_view kWaitingForPermission = "Waiting for permission…";

struct ToolUseRequest {
  std::string id;
  std::string name;
  std::string bullet = "●";
  std::optional<std::string> detail;  // the summary of the call's input
  std::set<std::string> in_progress_ids;
  std::set<std::string> resolved_ids;
  std::set<std::string> erroring_ids;
  std::optional<std::string> permission_tool_use_id;
};

// The row of a tool use. Finished calls show name and input; running ones wait for permission when
// they are the call a permission request names; failed ones carry an error word.
ToolUseDisplay render_tool_use(const ToolUseRequest& request);

}  // namespace tavik::messages
