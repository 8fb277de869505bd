#pragma once
// The graph of a workflow under review, built from the review object the workflow tool attaches
// to its permission question: the overview, the declared phases, the calls a static scan found
// (each under its phase), their schema contracts, the warnings and the errors. The user edits the
// details of its nodes in the permission modal; edited nodes become a request to revise the
// workflow. Pure functions of the JSON: shapes that do not fit are skipped or defaulted, and only
// a value that is no object, or names another kind, gives no graph.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json.hpp"

namespace tavik::tui::input::workflow_graph {

// Statuses: 0 pending, 1 running, 2 done, 3 failed, 4 warning, 5 info.
// Kinds: 0 overview, 1 phase, 2 agent call, 3 other call, 4 warning, 5 error, 6 schema contract.
struct WorkflowGraphNode {
  std::string id;
  std::string label;
  std::optional<std::string> detail;
  bool editable = true;
  bool modified = false;
  std::uint8_t status = 0;
  std::uint8_t kind = 0;

  friend bool operator==(const WorkflowGraphNode&, const WorkflowGraphNode&) = default;
};

// Kinds: 0 sequence, 1 attachment, 2 pipeline call, 3 parallel call, 4 schema contract.
struct WorkflowGraphEdge {
  std::string from;
  std::string to;
  std::uint8_t kind = 0;

  friend bool operator==(const WorkflowGraphEdge&, const WorkflowGraphEdge&) = default;
};

struct WorkflowReviewGraph {
  std::vector<WorkflowGraphNode> nodes;
  std::vector<WorkflowGraphEdge> edges;
  std::optional<std::string> review_text;
};

struct StaticCall {
  std::string kind;
  std::uint64_t line = 0;
  std::string summary;
  std::optional<std::string> phase;
  bool has_schema = false;
};

using PhaseTable = std::vector<std::pair<std::string, std::string>>;  // (folded title, node id)

std::optional<WorkflowReviewGraph> build_review_graph(const json::Value& payload);
std::optional<StaticCall> read_static_call(const json::Value& value);
// The value when it is a string with something besides white space, trimmed.
std::optional<std::string> text_field(const json::Value& object, std::string_view key);
std::optional<std::string> find_phase_id(const PhaseTable& phases, std::string_view name);
// A phase name from free text: trimmed, then stripped of surrounding backticks, double quotes and
// apostrophes in that order.
std::optional<std::string> clean_phase_name(std::string_view text);
std::string overview_detail(const std::optional<std::string>& description, const std::optional<std::string>& source,
                            const std::optional<std::string>& args_summary, std::uint64_t agent_calls,
                            std::uint64_t total_calls);

// The order the modal lists the nodes in: the overview, each phase followed by its calls (and
// their schema contracts), the calls outside any phase, then the rest. A permutation of the
// indices.
std::vector<std::size_t> visual_order(const std::vector<WorkflowGraphNode>& nodes,
                                      const std::vector<WorkflowGraphEdge>& edges);

// The change request sent when the user rejects a review after editing nodes.
std::string workflow_revision_prompt(const std::vector<WorkflowGraphNode>& nodes);

}  // namespace tavik::tui::input::workflow_graph
