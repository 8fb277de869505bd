#pragma once
// What the user sees before a workflow runs, built from the script text alone: the static scan
// (the metadata, the orchestration calls found in the text, a numbered excerpt and warnings),
// the audit report with its execution graph, and the permission question's detail object.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "workflow/meta.hpp"

namespace tavik::workflow {

struct WorkflowStaticCall {
  std::string kind;  // agent, phase, log, parallel, pipeline or workflow
  std::string detail;
  std::optional<std::string> phase;
  std::uint64_t line = 0;  // 1-based, in the body
  bool has_schema = false;
};

struct ScanInput {
  std::string source;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<json::Value> args;
  std::string script;
};

struct WorkflowStaticSummary {
  std::string name;
  std::string source;
  std::string description;
  std::optional<std::string> title;
  std::optional<std::string> when_to_use;
  std::vector<WorkflowPhase> phases;
  std::vector<WorkflowStaticCall> calls;
  std::string script_excerpt;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
  std::optional<std::string> args;
};

struct WorkflowReview {
  std::string name;
  std::string description;
  std::string script_excerpt;
  std::string overview;
  std::vector<WorkflowPhase> phases;
  std::vector<WorkflowStaticCall> calls;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
  std::optional<std::string> title;
  // Absent only where no launcher built the review and the request named no script file; a
  // request that named an empty one is shown with that empty name.
  std::optional<std::string> source;
  std::optional<std::string> args;
  // SHA-256 of the script text reviewed: the launch refuses another text.
  std::string script_sha256;
};

WorkflowStaticSummary scan_agent_calls(const ScanInput& input);

std::string execution_graph_mermaid(const WorkflowStaticSummary& summary);
std::string render_audit_report(const WorkflowStaticSummary& summary);

WorkflowReview review_from_summary(WorkflowStaticSummary summary);

// The review of a running-workflows query: nothing to scan.
WorkflowReview running_query_review();

// The plain preview put in place of the review's text when no static review could be made: what
// the review record itself knows (name, title, description, source, arguments, declared phases,
// warnings, errors, script excerpt), saying plainly which sections are unavailable. Every line
// ends with a line feed.
std::string fallback_preview_text(const WorkflowReview& review);

// The permission question's detail: {kind: "workflowReview", name, title, description, source,
// argsSummary, phases, calls, agentCallCount, totalCallCount, warnings, errors, scriptExcerpt,
// reviewText}.
json::Value review_detail_json(const WorkflowReview& review);

// Pieces of the scan, for tests.
namespace script_text {
std::vector<std::string> split_top_level_args(std::string_view text);
std::optional<std::string> find_property_value(std::string_view object_text, const std::vector<std::string>& keys);
std::optional<std::size_t> array_literal_len(std::string_view text);
std::string describe_argument(std::string_view text);
}  // namespace script_text

}  // namespace tavik::workflow
