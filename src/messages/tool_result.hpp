#pragma once
// Classification of a tool result before it is drawn: texts the system itself writes into tool
// results (interruptions, cancellations, rejections, rejected plans) carry a fixed meaning and are
// shown as markers; everything else is an error text or a plain result.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "messages/node_styles.hpp"
#include "term/text.hpp"

namespace tavik::messages::common {

inline constexpr std::string_view kInterruptedText = "[Request interrupted by user for tool use]";
inline constexpr std::string_view kCanceledText =
    "The user doesn't want to take this action right now. STOP what you are doing and wait for the user to tell "
    "you how to proceed.";
inline constexpr std::string_view kRejectedText =
    "The user doesn't want to proceed with this tool use. The tool use was rejected (eg. if it was a file edit, the "
    "new_string was NOT written to the file). STOP what you are doing and wait for the user to tell you how to "
    "proceed.";
inline constexpr std::string_view kRejectedWithReasonPrefix =
    "The user doesn't want to proceed with this tool use. The tool use was rejected (eg. if it was a file edit, the "
    "new_string was NOT written to the file). To tell you how to proceed, the user said:\n";
inline constexpr std::string_view kRejectedPlanPrefix =
    "The agent proposed a plan that was rejected by the user. The user chose to stay in plan mode rather than "
    "proceed with implementation.\n\nRejected plan:\n";

struct ToolResultView {
  std::string label;       // the answered tool's name ("tool" when there is none)
  std::string content;     // the result's text
  std::string width_text;  // decimal column count for shell output
  bool is_error = false;
  bool has_tool_use = false;
  bool full_output = false;
  bool transcript_mode = false;
};

struct ToolErrorInterrupted {};
struct ToolErrorRejectedPlan {
  std::string plan;
};
struct ToolErrorRejected {};
struct ToolErrorText {
  std::string text;
  bool full_output = false;
};
using ToolErrorKind = std::variant<ToolErrorInterrupted, ToolErrorRejectedPlan, ToolErrorRejected, ToolErrorText>;

struct ToolResultNoResult {};
struct ToolResultCanceled {};
struct ToolResultRejected {};
struct ToolResultError {
  ToolErrorKind kind;
};
struct ToolResultPlain {
  std::string label;
  std::string width_text;
  bool full_output = false;
  bool transcript_mode = false;
};
using ToolResultKind =
    std::variant<ToolResultNoResult, ToolResultCanceled, ToolResultRejected, ToolResultError, ToolResultPlain>;

ToolResultKind classify_tool_result(const ToolResultView& view);
ToolErrorKind classify_tool_error(const ToolResultView& view);

// The bracketed marker a result kind stands for ("[tool canceled]", "[rejected plan]",
// "[tool result Bash]"...): every kind has one but an error that is the tool's own text. Both the
// line renderer and the tool-result node lead with it, so the two never name a kind differently.
std::optional<term::Line> result_marker(const ToolResultKind& kind, const NodeStyles& styles);

// The result as the line renderer shows it: a bracketed marker (waiting-coloured for
// interruptions and cancellations, error-coloured for rejections), the error text, or the tool's
// label in bold.
std::vector<term::Line> tool_use_marker(const ToolResultKind& kind, const NodeStyles& styles);

}  // namespace tavik::messages::common
