#include "tool/sub_agent.hpp"

#include "platform/text/text.hpp"

namespace tavik::tool {

std::string_view context_mode_name(ContextMode mode) {
  switch (mode) {
    case ContextMode::None: return "none";
    case ContextMode::PlanOnly: return "plan_only";
    case ContextMode::Compact: return "compact";
    case ContextMode::CompactWithRecentTurns: return "compact_with_recent_turns";
    case ContextMode::TranscriptSlice: return "transcript_slice";
  }
  return "none";
}

std::string_view tool_results_mode_name(ToolResultsMode mode) {
  switch (mode) {
    case ToolResultsMode::None: return "none";
    case ToolResultsMode::Facts: return "facts";
    case ToolResultsMode::Summary: return "summary";
  }
  return "none";
}

std::string_view file_context_mode_name(FileContextMode mode) {
  switch (mode) {
    case FileContextMode::None: return "none";
    case FileContextMode::References: return "references";
    case FileContextMode::Contents: return "contents";
  }
  return "none";
}

std::string_view task_kind_name(CoordinatorTaskKind kind) {
  switch (kind) {
    case CoordinatorTaskKind::Research: return "research";
    case CoordinatorTaskKind::Implementation: return "implementation";
    case CoordinatorTaskKind::Verification: return "verification";
    case CoordinatorTaskKind::Other: return "other";
  }
  return "other";
}

json::Value worktree_outcome_json(const WorktreeOutcome& outcome) {
  auto text = [](const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); };
  json::Value out = json::Value::object();
  out["worktree_path"] = text(outcome.worktree_path);
  out["worktree_branch"] = out["branch"] = text(outcome.worktree_branch);
  out["base_commit"] = out["base"] = text(outcome.base_commit);
  out["head_commit"] = out["head"] = text(outcome.head_commit);
  out["commit_hash"] = out["commit"] = text(outcome.commit_hash);
  out["dirty_after_commit"] = out["dirty"] =
      outcome.dirty_after_commit ? json::Value(*outcome.dirty_after_commit) : json::Value(nullptr);
  out["validation_status"] = text(outcome.validation_status);
  out["validation_error"] = text(outcome.validation_error);
  out["status_output"] = text(outcome.status_output);
  return out;
}

std::vector<std::string> parse_allowed_root_entry(std::string_view text) {
  const std::string_view t = text::trim(text);
  if (t.empty()) return {};
  if (t.size() >= 8 && (t.starts_with("reading ") || t.starts_with("editing ") || t.starts_with("writing "))) {
    const std::string_view rest = text::trim(t.substr(8));
    if (rest.empty()) return {};
    return {std::string(rest)};
  }
  return {std::string(t)};
}

}  // namespace tavik::tool
