#pragma once
// The body of the permission modal that asks before a workflow runs: a plain-text summary of the
// review the workflow tool attached to its question (overview, phases, the agent calls a scan of
// the script found, warnings and errors, the script excerpt). Values of the wrong type count as
// absent; a question without a review shows its own message.

#include <optional>
#include <string>

#include "platform/json/json.hpp"

namespace tavik::tui::input {

std::string workflow_review_summary(const std::optional<json::Value>& metadata, const std::optional<std::string>& message);

}  // namespace tavik::tui::input
