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

// "user: <prompt>", then a line per update ("assistant: ", "tool ", "plan: ", ...), each value on
// one line and cut with "..."; longer than 2000 characters: its last 2000. Never fails.
std::string build_summary_input(std::string_view prompt, const std::vector<protocol::SessionUpdateParams>& updates);

// The `summary` of the first balanced JSON object in the answer, on one line, without quotes or
// backticks around it, cut to 96 characters with "..."; none when there is no usable one.
std::optional<std::string> parse_summary_response(std::string_view answer);

}  // namespace tavik::api::agent_view_summary
