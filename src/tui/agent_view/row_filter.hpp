#pragma once
// The Agent View's filter language (`s:<state>`, `a:<agent>`, `#<number>`, a pull-request
// address, plain words) and the pull-request references found in text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "background/job_state.hpp"
#include "tui/agent_view/agent_rows.hpp"

namespace tavik::tui::agent_view {

// The words of a text, split at Unicode white space.
std::vector<std::string> words(std::string_view text);

// Every word of the filter must match: `s:` names the row's state group ("ready"/"review" and
// "blocked" are accepted aliases), `a:` is part of the agent (or name), any other word is part of
// the id, name or status line, ignoring ASCII case. A blank filter matches every row.
bool row_matches_filter(const AgentRow& row, std::string_view filter);

// True when every word of the text is a filter word (`a:x`, `s:x`, or a pull-request reference),
// so that typing it into the dispatch line filters instead of starting a job.
bool is_filter_query(std::string_view text);

// The numbers after "/pull/" (first, in text order), then after "#", each once; digit texts kept
// as written. A pasted image's marker ("[Image #1]") is no reference.
std::vector<std::string> pull_request_refs(std::string_view text);

// "pr status: #42 ready · open · 3/3 passed · review approved", or none when nothing is known.
std::optional<std::string> pull_request_status_line(const background::PullRequestStatus& status);

}  // namespace tavik::tui::agent_view
