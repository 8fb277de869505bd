#pragma once
// The texts the model and the front ends see of tool calls: the content of a successful call's
// tool-result block, the approval note, one-line input summaries, tool kinds, and the lookup of
// the front-end permission broker behind a chain of wrapping brokers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/content.hpp"
#include "tool/permission_broker.hpp"
#include "platform/json/json.hpp"
#include "protocol/enums.hpp"

namespace tavik::engine::formatting {

// The most bytes of JSON text (or of a skill's prompt) a tool result carries.
inline constexpr std::size_t kToolResultCap = 100000;

// The content of the tool-result block for a successful call of `tool_name` (compared exactly)
// whose tool returned `output`. Never fails.
api::ToolResultContent format_tool_result(std::string_view tool_name, const json::Value& output);

// `text` whole when at most the cap; else its first cap bytes (back to a character boundary)
// and the truncation notice naming the full length.
std::string cap_tool_result_text(std::string text);

// Adds "*User note after approving this tool call: <note>" (the note trimmed) unless the note
// is absent or blank.
void append_approval_note(api::ToolResultContent& content, const std::optional<std::string>& note);

// "{:.1} MB", "{:.0} KB" or "{} bytes".
std::string size_text(std::uint64_t bytes);

// A text longer than `limit` bytes keeps its first limit - 3 bytes (back to a character
// boundary) and gets "..." appended.
std::string truncate_with_ellipsis(std::string_view text, std::size_t limit);

// The member `key` of `input` when it is a string.
std::optional<std::string_view> input_str(const json::Value& input, std::string_view key);

// A one-line summary of a call ("Bash ls -la", "Read /tmp/x", ...); the tool name for tools
// without a rule of their own.
std::string tool_input_summary(std::string_view tool_name, const json::Value& input);

// read, edit, search, execute, fetch or other.
protocol::ToolKind tool_kind_for(std::string_view tool_name);

// The broker that asks a person, found through the wrapping brokers around it; null when the
// chain ends elsewhere.
permissions::SharedPermissionBroker find_channel_broker(permissions::SharedPermissionBroker broker);

}  // namespace tavik::engine::formatting
