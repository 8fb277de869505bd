#pragma once
// The two texts of a background job's one-line summary call: what the model reads (the job's
// prompt and the recent session updates, one line each, the last 2000 characters), and the
// summary read back out of its answer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/session_update.hpp"

namespace tavik::api::agent_view_summary {

// "user: <prompt>", then a line per update ("assistant: ", "thinking: ", "tool running execute:
// ...", "plan: ", ...), each value on one line and cut with "..."; longer than 2000 characters:
// its last 2000. Never fails.
std::string render_transcript(std::string_view prompt, const std::vector<protocol::SessionUpdateParams>& updates);

// The `summary` of the first balanced JSON object in the answer, on one line, without quotes or
// backticks around it, cut to 96 characters with "..."; none when there is no usable one.
std::optional<std::string> parse_summary_response(std::string_view answer);

// The text's runs of white space made single spaces, the ends dropped; none when nothing is left.
std::optional<std::string> collapse_whitespace(std::string_view text);

// The first `n` characters, "..." appended when there were more.
std::string truncate_chars(std::string_view text, std::size_t n);

// A content block as one line: a text collapsed (none when blank), "image" with its uri when it
// has one, "audio", "resource " and a link's name or an embedded resource's uri.
std::optional<std::string> content_block_text(const protocol::acp::ContentBlock& block);

}  // namespace tavik::api::agent_view_summary
