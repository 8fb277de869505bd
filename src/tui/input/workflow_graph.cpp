/*
 * Turns the JSON payload of a workflow review into a graph of nodes and edges, puts the nodes in
 * display order, and writes the user's changes back as a prompt. build_review_graph reads the
 * calls and phases, then links each call to a phase, or to the overview when there is none.
 * visual_order relies on the edge kinds set there: kind 0 is sequence, the others mean that the
 * source holds the target. workflow_revision_prompt works on the nodes alone and picks those
 * marked as modified.
 */
#include "tui/input/workflow_graph.hpp"

#include <unordered_map>

#include "platform/text/join.hpp"
#include "platform/text/letter_case.hpp"
#include "platform/text/text.hpp"
#include "tui/render/json_fields.hpp"

namespace tavik::tui::input::workflow_graph {

namespace {

// Node kinds. visual_order groups by them, so a new kind that it does not know ends up after all
// grouped nodes.
constexpr std::uint8_t kOverview = 0, kPhase = 1, kAgentCall = 2, kOtherCall = 3, kWarning = 4, kError = 5,
                       kSchema = 6;

using json_fields::member;

std::optional<std::uint64_t> count_field(const json::Value& object, std::string_view key) {
  return json_fields::count(member(object, key));
}

// Makes the key under which phases are stored and looked up; both sides must use it or names stop
// matching. " Build " gives "build", while letters outside ASCII keep their case.
std::string ascii_folded(std::string_view s) {
  std::string out(text::trim(s));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The first character in its full upper-case mapping ("ßtep" gives "SStep").
std::string capitalised(std::string_view s) {
  if (s.empty()) return {};
  const text::DecodedScalar first = text::decode_at(s, 0);
  // A byte sequence that does not decode is copied unchanged, so malformed text is kept rather
  // than lost.
  std::string out = first.valid ? text::upper_full(first.scalar) : std::string(s.substr(0, first.length));
  return out + std::string(s.substr(first.length));
}

// The builder passes status 0 for the overview, phases and calls, 3 for errors, 4 for warnings and
// 5 for schema contracts.
WorkflowGraphNode node(std::string id, std::string label, std::optional<std::string> detail, bool editable,
                       std::uint8_t status, std::uint8_t kind) {
  return WorkflowGraphNode{std::move(id), std::move(label), std::move(detail), editable, false, status, kind};
}

// The phase a call's summary names after "phase=", up to the line's end, ")" or ",".
std::optional<std::string> summary_phase(std::string_view summary) {
  const std::size_t at = summary.find("phase=");
  if (at == std::string_view::npos) return std::nullopt;
  // 6 is the length of "phase=". With "phase=`Build`, 3 items" the rest is cut at the comma and
  // the quotes are stripped, which gives "Build".
  std::string_view rest = summary.substr(at + 6);
  rest = rest.substr(0, rest.find_first_of("\n),"));
  return clean_phase_name(rest);
}

bool is_call_kind(std::uint8_t kind) { return kind == kAgentCall || kind == kOtherCall || kind == 7; }

}  // namespace

// Missing, non-string and blank values all give none, so a caller's value_or default also replaces
// a string of spaces.
std::optional<std::string> text_field(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view t = text::trim(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<StaticCall> read_static_call(const json::Value& value) {
  auto kind = text_field(value, "kind");
  if (!kind) return std::nullopt;
  StaticCall c;
  c.kind = std::move(*kind);
  c.line = count_field(value, "line").value_or(0);
  c.summary = text_field(value, "summary").value_or("(no summary)");
  c.phase = text_field(value, "phase");
  // A boolean hasSchema decides by itself, even when it is false and the summary mentions a
  // schema; the summary is searched only when the flag is absent or not a boolean.
  if (const json::Value* s = member(value, "hasSchema"); s && s->is_boolean()) {
    c.has_schema = s->get<bool>();
  } else if (const json::Value* raw = member(value, "summary"); raw && raw->is_string()) {
    const std::string& t = raw->get_ref<const std::string&>();
    c.has_schema = t.find("schema=") != std::string::npos || t.find("schema: ") != std::string::npos ||
                   t.find("schema present") != std::string::npos;
  }
  return c;
}

// Phases are compared by folded name in payload order, so of two phases with the same title the
// first one is found.
std::optional<std::string> find_phase_id(const PhaseTable& phases, std::string_view name) {
  const std::string key = ascii_folded(name);
  for (const auto& [k, id] : phases)
    if (k == key) return id;
  return std::nullopt;
}

std::optional<std::string> clean_phase_name(std::string_view s) {
  s = text::trim(s);
  // Quotes are removed in this fixed order, each kind at both ends. A double-quoted name inside
  // backticks loses both pairs, but backticks inside double quotes stay, because their turn has
  // passed.
  for (char q : {'`', '"', '\''}) {
    while (!s.empty() && s.front() == q) s.remove_prefix(1);
    while (!s.empty() && s.back() == q) s.remove_suffix(1);
  }
  // The second trim removes spaces that stood inside the quotes; a name made only of quotes and
  // spaces gives none.
  s = text::trim(s);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

std::string overview_detail(const std::optional<std::string>& description, const std::optional<std::string>& source,
                            const std::optional<std::string>& args_summary, std::uint64_t agent_calls,
                            std::uint64_t total_calls) {
  std::vector<std::string> lines;
  lines.push_back("Requirements: " + description.value_or("(missing; ask the model to clarify the workflow goal)"));
  // The source line is left out when absent, whereas requirements and args show a placeholder.
  if (source) lines.push_back("Source: " + *source);
  lines.push_back("Args: " + args_summary.value_or("(none)"));
  lines.push_back("Static calls: " + std::to_string(agent_calls) + " agent call(s), " + std::to_string(total_calls) +
                  " total call(s)");
  return text::join(lines, "\n");
}

std::optional<WorkflowReviewGraph> build_review_graph(const json::Value& payload) {
  if (!payload.is_object()) return std::nullopt;
  // A payload without a "kind", or with one that is not a string, is accepted; only a different
  // string is turned down.
  if (const json::Value* k = member(payload, "kind"); k && k->is_string() && k->get_ref<const std::string&>() != "workflowReview")
    return std::nullopt;
  const std::string name = text_field(payload, "name").value_or("workflow");
  const std::string title = text_field(payload, "title").value_or(name);

  // Entries without a usable kind are dropped here, so the index n in ids and "Agent" labels
  // counts the kept calls. If the second of three entries is dropped, the third becomes n = 1.
  std::vector<StaticCall> calls;
  if (const json::Value* list = member(payload, "calls"); list && list->is_array())
    for (const auto& v : *list)
      if (auto c = read_static_call(v)) calls.push_back(std::move(*c));
  std::uint64_t agents = 0;
  for (const auto& c : calls) agents += c.kind == "agent";
  // Counts given by the payload take precedence over those of the calls actually read, so the two
  // may differ.
  const std::uint64_t agent_count = count_field(payload, "agentCallCount").value_or(agents);
  const std::uint64_t total_count = count_field(payload, "totalCallCount").value_or(calls.size());

  WorkflowReviewGraph g;
  // Added unconditionally, so edges may start at "overview" even when the payload has no phases.
  g.nodes.push_back(node("overview", "Workflow: " + title,
                         overview_detail(text_field(payload, "description"), text_field(payload, "source"),
                                         text_field(payload, "argsSummary"), agent_count, total_count),
                         true, 0, kOverview));

  PhaseTable phases;
  if (const json::Value* list = member(payload, "phases"); list && list->is_array()) {
    std::size_t i = 0;
    for (const auto& p : *list) {
      // Skipped entries take no number, so ids and titles stay consecutive: the first kept phase
      // is "phase:0", shown as "Phase 1".
      if (!p.is_object()) continue;
      const std::string t = text_field(p, "title").value_or("(untitled phase)");
      std::vector<std::string> detail;
      if (auto d = text_field(p, "detail")) detail.push_back("Requirements: " + *d);
      if (auto m = text_field(p, "model")) detail.push_back("Model: " + *m);
      std::string id = "phase:" + std::to_string(i);
      g.nodes.push_back(node(id, "Phase " + std::to_string(i + 1) + ": " + t,
                             detail.empty() ? std::nullopt : std::optional<std::string>(text::join(detail, "\n")), true,
                             0, kPhase));
      // The id is moved from only now, after the node has its copy. Untitled phases share one key,
      // so a lookup of that key finds the first.
      phases.emplace_back(ascii_folded(t), std::move(id));
      ++i;
    }
  }
  for (std::size_t i = 0; i < phases.size(); ++i)
    g.edges.push_back({i == 0 ? std::string("overview") : phases[i - 1].second, phases[i].second, 0});

  // Two positions are tracked. `current` is the phase that takes calls naming no known phase, and
  // starts at the first declared phase. `previous` is where the next undeclared phase is attached,
  // and starts at the last declared one, so that such a phase extends the chain.
  std::optional<std::string> current = phases.empty() ? std::nullopt : std::optional<std::string>(phases.front().second);
  std::string previous = phases.empty() ? std::string("overview") : phases.back().second;

  for (std::size_t n = 0; n < calls.size(); ++n) {
    const StaticCall& c = calls[n];
    const std::string line = std::to_string(c.line);
    if (c.kind == "phase") {
      std::optional<std::string> marker;
      if (c.summary.starts_with("phase")) marker = clean_phase_name(c.summary.substr(5));
      if (marker)
        if (auto id = find_phase_id(phases, *marker)) {
          // The marker names a declared phase, which already has a node; only the position moves.
          current = *id;
          previous = *id;
          continue;
        }
      // An undeclared phase gets its own node but is not entered in the phase table. Later calls
      // reach it through `current`, not by name.
      std::string id = "phase-call:" + std::to_string(n) + ":line:" + line;
      g.nodes.push_back(node(id, "Phase: " + marker.value_or(c.summary), "line " + line + ": " + c.summary, true, 0, kPhase));
      g.edges.push_back({previous, id, 0});
      current = id;
      previous = std::move(id);
      continue;
    }
    // The index keeps ids apart when several calls share a line.
    std::string id = "call:" + std::to_string(n) + ":line:" + line + ":" + c.kind;
    std::string label;
    std::vector<std::string> detail = {"line " + line + ": " + c.summary};
    if (c.phase) detail.push_back("Phase: " + *c.phase);
    if (c.kind == "agent") {
      label = "Agent " + std::to_string(n + 1) + ": " + c.summary;
      if (c.has_schema)
        detail.push_back("Agent returns structured output through a schema; edit requirements without weakening that contract.");
    } else if (c.kind == "pipeline") {
      label = "Pipeline: " + c.summary;
      detail.push_back("Pipeline is non-barrier: each item flows independently through stages; failed items become null.");
    } else if (c.kind == "parallel") {
      label = "Parallel barrier: " + c.summary;
      detail.push_back(
          "Parallel is a barrier: downstream steps wait for all branches and failed branches resolve to null.");
    } else if (c.kind == "log") {
      label = "Log: " + c.summary;
    } else {
      label = capitalised(c.kind) + " line " + line + ": " + c.summary;
    }
    g.nodes.push_back(node(id, std::move(label), text::join(detail, "\n"), true, 0, c.kind == "agent" ? kAgentCall : kOtherCall));
    // The call's own phase field wins over a "phase=" in its summary.
    const std::optional<std::string> anchor = c.phase ? c.phase : summary_phase(c.summary);
    std::optional<std::string> from = anchor ? find_phase_id(phases, *anchor) : std::nullopt;
    // A name that matches no declared phase is treated like no name at all: the call goes to the
    // current phase, and failing that to the overview.
    if (!from) from = current;
    // Edge kind 2 marks a pipeline, 3 a parallel barrier and 1 any other call.
    g.edges.push_back({from.value_or("overview"), id,
                       std::uint8_t(c.kind == "pipeline" ? 2 : c.kind == "parallel" ? 3 : 1)});
    // An undeclared phase that follows is linked from this call, not from the phase that holds it.
    previous = id;
    if (c.kind == "agent" && c.has_schema) {
      std::string schema = "schema:" + std::to_string(n) + ":line:" + line;
      g.nodes.push_back(node(schema, "Schema contract",
                             "Structured output schema is display-only here; revise the agent requirements without "
                             "weakening the schema contract.",
                             false, 5, kSchema));
      g.edges.push_back({id, std::move(schema), 4});
    }
  }

  auto findings = [&](const char* key, const char* prefix, const char* label, std::uint8_t status, std::uint8_t kind) {
    const json::Value* list = member(payload, key);
    if (!list || !list->is_array()) return;
    std::size_t j = 0;
    for (const auto& v : *list) {
      if (!v.is_string() || text::is_blank(v.get_ref<const std::string&>())) continue;
      // The number advances only for kept strings, so ["", "x"] gives a single node ending in 0.
      std::string id = prefix + std::to_string(j++);
      g.nodes.push_back(node(id, label, std::string(text::trim(v.get_ref<const std::string&>())), false, status, kind));
      g.edges.push_back({"overview", std::move(id), 1});
    }
  };
  findings("warnings", "warning:", "Warning", 4, kWarning);
  findings("errors", "error:", "Error", 3, kError);
  g.review_text = text_field(payload, "reviewText");
  return g;
}

// Returns indices into nodes, each exactly once. With the overview at 0, phases at 1 and 2, an
// agent call of the first phase at 3 and its schema at 4, the order is 0, 1, 3, 4, 2.
std::vector<std::size_t> visual_order(const std::vector<WorkflowGraphNode>& nodes,
                                      const std::vector<WorkflowGraphEdge>& edges) {
  const std::size_t n = nodes.size();
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < n; ++i) index[nodes[i].id] = i;
  // Every edge but the sequence of phases says that its source holds its target.
  std::vector<std::optional<std::size_t>> parent(n);
  for (const auto& e : edges) {
    if (e.kind == 0) continue;
    auto from = index.find(e.from), to = index.find(e.to);
    // Edges to or from unknown ids are ignored, and the first edge that claims a target settles
    // its parent.
    if (from == index.end() || to == index.end() || parent[to->second]) continue;
    parent[to->second] = from->second;
  }
  std::vector<std::vector<std::size_t>> children(n);
  std::vector<std::size_t> roots;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t k = nodes[i].kind;
    if (is_call_kind(k)) {
      // A call counts as a child only under a phase. One held by the overview becomes a root and
      // is listed after all phases.
      if (parent[i] && nodes[*parent[i]].kind == kPhase)
        children[*parent[i]].push_back(i);
      else
        roots.push_back(i);
    } else if (k == kSchema) {
      if (parent[i])
        children[*parent[i]].push_back(i);
      else
        roots.push_back(i);
    }
  }
  std::vector<std::size_t> order;
  std::vector<bool> placed(n, false);
  auto take = [&](std::size_t i) {
    // Makes repeated placement harmless, so the passes below may overlap without listing a node
    // twice.
    if (placed[i]) return;
    placed[i] = true;
    order.push_back(i);
  };
  for (std::size_t i = 0; i < n; ++i)
    if (nodes[i].kind == kOverview) take(i);
  for (std::size_t i = 0; i < n; ++i) {
    if (nodes[i].kind != kPhase) continue;
    take(i);
    for (std::size_t c : children[i]) {
      take(c);
      // Two levels are enough for the built graph: a phase holds calls, and a call holds its
      // schema.
      for (std::size_t gc : children[c]) take(gc);
    }
  }
  for (std::size_t r : roots) {
    take(r);
    for (std::size_t c : children[r]) take(c);
  }
  // Picks up what no pass has placed, such as warnings and errors, in their original order.
  for (std::size_t i = 0; i < n; ++i) take(i);
  return order;
}

// Each modified node adds a line with its label, id and detail; a node without detail asks for its
// requirement to be cleared. If nothing is modified, only the introduction is returned.
std::string workflow_revision_prompt(const std::vector<WorkflowGraphNode>& nodes) {
  std::string out =
      "Please revise the workflow before running it. Do not run the current workflow script. Regenerate a new "
      "Workflow call that incorporates these requested changes:\n";
  for (const auto& n : nodes)
    if (n.modified) out += "\n- " + n.label + " (" + n.id + "): " + n.detail.value_or("(clear this requirement)");
  return out;
}

}  // namespace tavik::tui::input::workflow_graph
