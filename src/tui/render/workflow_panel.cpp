/*
 * Reads a workflow call's JSON into typed progress entries, folds them into phases with their
 * agents and lays the result out as plain text lines; a separate step colours those lines. When no
 * entry parses, a shorter summary is built from the output's own fields instead. The styling
 * functions know the table only by its text: the " │ " bar, the " · " separator, the leading
 * status word and the two-space indent of tool call rows. A change to the layout therefore has to
 * be matched there. The last function shortens a finished panel to a row budget.
 */
#include "tui/render/workflow_panel.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/text/control_escape.hpp"
#include "platform/text/join.hpp"
#include "platform/text/text.hpp"
#include "tui/render/json_fields.hpp"
#include "tui/render/rows.hpp"
#include "tui/render/tool_call.hpp"
#include "tui/render/tool_summary.hpp"

namespace tavik::tui::workflow_progress {

namespace {

constexpr std::string_view kSep = " \u00b7 ";

using json_fields::member;
constexpr auto map_member = [](const std::optional<json::Value>& map, std::string_view key) {
  return json_fields::member(map, key);
};
constexpr auto count_of = [](const json::Value* v) { return json_fields::count(v); };

// The first of `keys` the object has decides, whatever its value holds.
const json::Value* first_present(const json::Value& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys)
    if (const json::Value* v = member(object, k)) return v;
  return nullptr;
}

// Takes a null pointer so that a lookup can be passed straight in. Text that is empty after
// trimming counts as missing, which lets callers fall back to another key or a default.
std::optional<std::string> text_of(const json::Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  std::string_view t = text::trim(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Pads by bytes, as `phase_table_lines` measures the statuses with `size()`; the two must keep the
// same unit or the names after them no longer line up.
std::string pad_bytes(std::string_view s, std::size_t n) {
  std::string out(s);
  if (out.size() < n) out.append(n - out.size(), ' ');
  return out;
}

std::string agent_count_text(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " agent" : " agents"); }

// Figures that are zero or missing are left out. With a status width of 7, a finished agent "Scan"
// with 1500 ms, 1 tool call and 1200 exact tokens reads "done    Scan · 1.5s · 1 tool · 1200
// tokens".
std::string agent_row(const AgentEntry& a, std::size_t status_width, bool exact_tokens) {
  std::string row = pad_bytes(normalize_status(a.state), status_width) + " " + a.label;
  if (a.duration_ms && *a.duration_ms != 0) row += std::string(kSep) + duration_figure(*a.duration_ms);
  if (a.tool_calls != 0) row += std::string(kSep) + std::to_string(a.tool_calls) + (a.tool_calls == 1 ? " tool" : " tools");
  if (a.tokens != 0)
    row += std::string(kSep) + (exact_tokens ? std::to_string(a.tokens) + " tokens" : tool_helpers::token_figure(a.tokens));
  if (a.error) {
    std::string_view e = text::trim(*a.error);
    if (!e.empty()) row += std::string(kSep) + "error: " + std::string(e);
  }
  return row;
}

// A finished run's phases that the script never entered, named only by its agents' `phase` option
// (or the "Workflow" group of agents outside any phase), read from those agents. Such a phase has
// no phase event of its own, so it would keep the "start" its first agent gave it and read
// "running" forever: a completed bughunt-lite run listed Find and Verify as running. While the run
// goes on, they read "running" as before; so does one whose agent never reported its end, as that
// agent's own row still does.
void settle_unentered_phases(std::vector<PhaseGroup>& groups, const std::vector<WorkflowProgressEntry>& entries,
                             const std::optional<std::string>& run_status) {
  // Without a final status the run may still be going on, so no phase is changed.
  if (!run_status) return;
  const std::string run = normalize_status(*run_status);
  if (run != "done" && run != "failed") return;
  std::unordered_set<std::string> entered;
  // Titles are compared as the entries spell them, so this has to run before `escape_table_texts`
  // rewrites the titles in the groups.
  for (const auto& e : entries)
    if (const auto* p = std::get_if<PhaseEntry>(&e)) entered.insert(p->title);
  for (auto& g : groups) {
    // A phase with an event of its own keeps the state that event gave it. The empty check matters
    // because `all_of` holds for an empty list and would read as completed.
    if (entered.contains(g.title) || g.agents.empty()) continue;
    const auto ended_as = [&](std::string_view s) {
      return [s](const AgentEntry& a) { return normalize_status(a.state) == s; };
    };
    // One failed agent decides for the whole phase; completion needs every agent done. With one
    // agent done and one still running, neither test holds and the state stays.
    if (std::any_of(g.agents.begin(), g.agents.end(), ended_as("failed")))
      g.state = "error";
    else if (std::all_of(g.agents.begin(), g.agents.end(), ended_as("done")))
      g.state = "completed";
  }
}

void push_detail(std::vector<std::string>& lines, std::string_view label, const std::optional<std::string>& value) {
  if (value && !text::is_blank(*value)) lines.push_back("   " + std::string(label) + ": " + *value);
}

// Lays out a run that has parsed entries: a figures line, the phase table, the logs and, at
// verbosity 2, the labelled details. The order of the first steps is fixed: fold, settle while the
// titles are still raw, then escape before the table is measured.
std::vector<std::string> entries_layout(const ToolSegment& call, const json::Value* progress,
                                        const std::vector<WorkflowProgressEntry>& entries, std::uint8_t verbose) {
  GroupedProgress grouped = group_progress(entries);
  settle_unentered_phases(grouped.groups, entries, workflow_status(call.raw_output));
  escape_table_texts(grouped.groups);
  const auto& groups = grouped.groups;
  const auto& logs = grouped.logs;
  std::vector<std::string> lines;
  const std::optional<std::string> run_id =
      progress ? object_text(*progress, "runId") : std::nullopt;
  // The id in the progress object wins over the one at the top of the output.
  const std::optional<std::string> run = run_id ? run_id : map_text(call.raw_output, "runId");
  // The whole figures line hangs on the status: without one, the run id and the counts are not
  // shown here either. The status is printed as the run wrote it, while the table below uses the
  // normalized words.
  if (auto status = workflow_status(call.raw_output)) {
    std::vector<std::string> parts;
    if (run) parts.push_back("run " + *run);
    parts.push_back(*status);
    parts.push_back(std::to_string(groups.size()) + " phases");
    std::uint64_t agents = 0;
    for (const auto& g : groups) agents += g.agents.size();
    parts.push_back(agent_count_text(agents));
    lines.push_back("   " + text::join(parts, kSep));
    if (verbose >= 1) lines.emplace_back();
  }

  for (auto& l : phase_table_lines(groups, {.tool_call_details = verbose == 2})) lines.push_back(std::move(l));

  for (const auto& m : logs) lines.push_back("   Log: " + m);

  if (verbose == 2) {
    push_detail(lines, "Run id", run);
    std::optional<std::string> output = map_text(call.raw_output, "transcriptDir");
    if (!output) output = map_text(call.raw_output, "outputPath");
    push_detail(lines, "Output", output);
    std::optional<std::string> script = map_text(call.raw_output, "scriptPath");
    if (!script) script = map_text(call.raw_input, "scriptPath");
    push_detail(lines, "Script", script);
    if (const json::Value* result = map_member(call.raw_output, "result"))
      push_detail(lines, "Result", value_text(*result));
    push_detail(lines, "Error", map_text(call.raw_output, "error"));
  }
  return lines;
}

// Used when there are no parsed entries, so counts and titles come from the output's own fields
// and a missing one just leaves its part out. The error line is shown at every verbosity.
std::vector<std::string> summary_layout(const ToolSegment& call, std::uint8_t verbose) {
  std::vector<std::string> lines;
  const std::vector<std::string> phases = phase_titles(call.raw_output);
  std::vector<std::string> parts;
  if (auto run = map_text(call.raw_output, "runId")) parts.push_back("run " + *run);
  if (auto status = workflow_status(call.raw_output)) parts.push_back(*status);
  if (!phases.empty()) parts.push_back(std::to_string(phases.size()) + " phases");
  std::optional<std::uint64_t> agents = count_of(map_member(call.raw_output, "agentCount"));
  const json::Value* result = map_member(call.raw_output, "result");
  // The output's own count wins; the one inside `result` is read only when the first is missing or
  // not a count.
  if (!agents && result) agents = count_of(member(*result, "agentCount"));
  if (agents) parts.push_back(agent_count_text(*agents));
  if (!parts.empty()) lines.push_back("   " + text::join(parts, kSep));
  for (const auto& t : phases) lines.push_back("   \u2022 " + t);
  if (verbose >= 1)
    if (auto s = map_text(call.raw_output, "summary")) lines.push_back("   " + *s);
  if (verbose == 2) {
    const json::Value* logs = nullptr;
    // A `logs` key inside `result` decides even when its value is not an array; in that case no
    // logs are shown and the outer ones are not tried.
    if (result && result->is_object() && !result->empty() && result->contains("logs"))
      logs = member(*result, "logs");
    else
      logs = map_member(call.raw_output, "logs");
    if (logs && logs->is_array())
      for (const auto& t : string_items(*logs)) lines.push_back("   \u2022 " + t);
  }
  if (auto e = map_text(call.raw_output, "error")) lines.push_back("   error: " + *e);
  return lines;
}

}  // namespace

// Rewrites the groups in place and must run before `phase_table_lines` measures them, or columns
// sized for the raw text would be too narrow for its escapes. Tool call details are left alone
// here, since they become text only when the table is built and are escaped there.
void escape_table_texts(std::vector<PhaseGroup>& groups) {
  for (PhaseGroup& g : groups) {
    g.title = text::escape_format_characters(g.title);
    g.state = text::escape_format_characters(g.state);
    for (AgentEntry& a : g.agents) {
      a.label = text::escape_format_characters(a.label);
      a.state = text::escape_format_characters(a.state);
      if (a.error) a.error = text::escape_format_characters(*a.error);
    }
  }
}

// Cuts instead of rounding, and drops the tenth when it is zero or from ten seconds on: 850 gives
// "850ms", 1500 "1.5s", 2040 "2s", 9999 "9.9s" and 12900 "12s".
std::string duration_figure(std::uint64_t ms) {
  if (ms < 1000) return std::to_string(ms) + "ms";
  const std::uint64_t s = ms / 1000, tenths = (ms % 1000) / 100;
  if (ms >= 10000 || tenths == 0) return std::to_string(s) + "s";
  return std::to_string(s) + "." + std::to_string(tenths) + "s";
}

std::optional<std::string> object_text(const json::Value& object, std::string_view key) {
  return text_of(member(object, key));
}

std::optional<std::string> map_text(const std::optional<json::Value>& map, std::string_view key) {
  return text_of(map_member(map, key));
}

// The pointer refers into `raw_output` and is good only while that value lives unchanged.
const json::Value* progress_object(const std::optional<json::Value>& raw_output) {
  const json::Value* p = map_member(raw_output, "workflowProgress");
  return p && p->is_object() ? p : nullptr;
}

// The status at the top wins over the one in the progress object. Any string counts, even an empty
// one, and it is returned untrimmed, unlike the texts read through `text_of`.
std::optional<std::string> workflow_status(const std::optional<json::Value>& raw_output) {
  if (const json::Value* s = map_member(raw_output, "status"); s && s->is_string()) return s->get<std::string>();
  if (const json::Value* p = progress_object(raw_output))
    if (const json::Value* s = member(*p, "status"); s && s->is_string()) return s->get<std::string>();
  return std::nullopt;
}

// Gives the table, `settle_unentered_phases` and the styling one word per outcome to compare.
// Matching is case-sensitive, so "Done" passes through unchanged and would not be coloured as
// finished.
std::string normalize_status(std::string_view status) {
  if (status == "done" || status == "completed") return "done";
  if (status == "error" || status == "failed") return "failed";
  if (status == "start" || status == "started" || status == "running") return "running";
  return std::string(status);
}

// Unwraps one element of the panel's list. `sequence` must hold a count for the element to be
// accepted, but its value is not used for ordering; entries stay in the order of the array.
std::optional<WorkflowProgressEntry> parse_progress_entry(const json::Value& element) {
  if (!element.is_object() || !count_of(member(element, "sequence"))) return std::nullopt;
  const json::Value* entry = member(element, "entry");
  if (!entry) return std::nullopt;
  return parse_entry(*entry);
}

// Works on the bare entry, so it also serves callers whose entries are already unwrapped. A phase
// without a title or a log without a message is rejected, while an agent is accepted with whatever
// fields it has.
std::optional<WorkflowProgressEntry> parse_entry(const json::Value& entry_value) {
  const json::Value* entry = &entry_value;
  if (!entry->is_object()) return std::nullopt;
  const json::Value* type = member(*entry, "type");
  if (!type || !type->is_string()) return std::nullopt;
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind == "phase") {
    auto title = object_text(*entry, "title");
    if (!title) return std::nullopt;
    return PhaseEntry{std::move(*title), object_text(*entry, "state").value_or("start")};
  }
  if (kind == "log") {
    auto message = object_text(*entry, "message");
    if (!message) return std::nullopt;
    return LogEntry{std::move(*message)};
  }
  if (kind != "agent") return std::nullopt;
  AgentEntry a;
  // Index 0 stands for an unnumbered agent; `group_progress` then falls back to matching by label.
  a.index = count_of(member(*entry, "index")).value_or(0);
  if (auto s = object_text(*entry, "state")) a.state = std::move(*s);
  a.phase_title = object_text(*entry, "phaseTitle");
  if (auto l = object_text(*entry, "label")) a.label = std::move(*l);
  a.tokens = count_of(member(*entry, "tokens")).value_or(0);
  a.tool_calls = count_of(first_present(*entry, {"toolCalls", "tool_calls"})).value_or(0);
  // A value that is not an array leaves the list empty and the agent is still kept. Since the
  // first key present decides, a later spelling is not tried in its place.
  if (const json::Value* d = first_present(*entry, {"toolCallDetails", "subAgentToolCalls", "sub_agent_tool_calls"});
      d && d->is_array())
    a.tool_call_details.assign(d->begin(), d->end());
  a.duration_ms = count_of(first_present(*entry, {"durationMs", "duration_ms"}));
  a.error = object_text(*entry, "error");
  return a;
}

std::vector<WorkflowProgressEntry> progress_entries(const json::Value& entries) {
  std::vector<WorkflowProgressEntry> out;
  if (!entries.is_array()) return out;
  for (const auto& e : entries)
    if (auto parsed = parse_progress_entry(e)) out.push_back(std::move(*parsed));
  return out;
}

// Elements may be objects with a `title` or plain strings; those that give no text are skipped, so
// the result can be shorter than the array.
std::vector<std::string> phase_titles(const std::optional<json::Value>& raw_output) {
  std::vector<std::string> out;
  const json::Value* phases = map_member(raw_output, "phases");
  if (!phases || !phases->is_array()) return out;
  for (const auto& p : *phases) {
    std::optional<std::string> t = p.is_object() ? object_text(p, "title") : text_of(&p);
    if (t) out.push_back(std::move(*t));
  }
  return out;
}

std::vector<std::string> string_items(const json::Value& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const auto& v : array)
    if (auto t = text_of(&v)) out.push_back(std::move(*t));
  return out;
}

// Looks from the most specific source to the least: the progress object's name, its summary, the
// output's name, then the call's input. The input keeps a name on the call while there is no
// output yet.
std::optional<std::string> workflow_display_name(const ToolSegment& call) {
  if (call.name != "Workflow") return std::nullopt;
  if (call.raw_output && call.raw_output->is_object() && !call.raw_output->empty()) {
    if (const json::Value* p = progress_object(call.raw_output)) {
      if (auto n = object_text(*p, "workflowName")) return n;
      if (auto n = object_text(*p, "summary")) return n;
    }
    if (auto n = map_text(call.raw_output, "workflowName")) return n;
  }
  for (const char* k : {"name", "title", "description"})
    if (auto n = map_text(call.raw_input, k)) return n;
  return std::nullopt;
}

// Replays the entries in arrival order, so a later event overwrites what an earlier one said of
// the same phase or agent. Groups appear in the order their titles first came up, whether through
// a phase event or through an agent naming the phase.
GroupedProgress group_progress(const std::vector<WorkflowProgressEntry>& entries, FoldRule rule) {
  GroupedProgress out;
  auto& groups = out.groups;
  // Maps to positions and not pointers, because `groups` may reallocate as it grows. For the same
  // reason the reference `group_for` returns is good only until its next call.
  std::unordered_map<std::string, std::size_t> by_title;
  std::optional<std::string> current;
  auto group_for = [&](const std::string& title, const std::string& state) -> PhaseGroup& {
    auto [it, fresh] = by_title.try_emplace(title, groups.size());
    if (fresh) groups.push_back(PhaseGroup{title, state, {}});
    return groups[it->second];
  };
  for (const auto& e : entries) {
    if (const auto* l = std::get_if<LogEntry>(&e)) {
      out.logs.push_back(l->message);
    } else if (const auto* p = std::get_if<PhaseEntry>(&e)) {
      // `group_for` uses the given state only for a new group, so the assignment is what updates a
      // phase already seen.
      group_for(p->title, p->state).state = p->state;
      current = p->title;
    } else {
      const auto& a = std::get<AgentEntry>(e);
      // An agent's own phase title wins, then the phase entered last, then the shared "Workflow"
      // group. Matching is done inside that group alone, so the same index under two phases gives
      // two rows.
      PhaseGroup& g = group_for(a.phase_title ? *a.phase_title : current ? *current : std::string("Workflow"), "start");
      auto same_index = [&](const AgentEntry& o) { return o.index != 0 && o.index == a.index; };
      // The run numbers each of its calls: two calls with different numbers are two agents even
      // under one label (a retry of a failed call, the same prompt asked twice). Folding them
      // would show a retried failure as done, hide the first call's figures and count fewer
      // agents than ran. The label finds the earlier entry only when one of the two is unnumbered.
      auto same_label = [&](const AgentEntry& o) { return (o.index == 0 || a.index == 0) && o.label == a.label; };
      auto same = std::find_if(g.agents.begin(), g.agents.end(),
                               [&](const AgentEntry& o) { return same_index(o) || same_label(o); });
      // Details looks for an equal number through the whole list before trying labels, while the
      // other rule takes the first entry matching either way. With an unnumbered "scan" followed
      // by number 2 "scan", a new number 2 "scan" replaces the second entry here and the first one
      // otherwise.
      if (rule == FoldRule::Details) {
        same = std::find_if(g.agents.begin(), g.agents.end(), same_index);
        if (same == g.agents.end()) same = std::find_if(g.agents.begin(), g.agents.end(), same_label);
      }
      if (same != g.agents.end())
        *same = a;
      else
        g.agents.push_back(a);
    }
  }
  // Details keeps the agents as they arrived. The other rule sorts by number, which puts
  // unnumbered agents first; the stable sort keeps those in arrival order.
  if (rule == FoldRule::Details) return out;
  for (auto& g : groups)
    std::stable_sort(g.agents.begin(), g.agents.end(),
                     [](const AgentEntry& x, const AgentEntry& y) { return x.index < y.index; });
  return out;
}

std::vector<std::string> phase_table_lines(const std::vector<PhaseGroup>& groups, const PhaseTableFormat& format) {
  const auto fit = format.fit;
  std::vector<std::string> lines;
  if (groups.empty()) return lines;
  // Status widths are taken over all groups before any row is built, so that names line up across
  // phases and not just within one.
  std::size_t w = 0, w2 = 0;
  for (const auto& g : groups) {
    w = std::max(w, normalize_status(g.state).size());
    for (const auto& a : g.agents) w2 = std::max(w2, normalize_status(a.state).size());
  }
  struct Rows {
    std::string header;
    std::vector<std::string> rows;
  };
  std::vector<Rows> table;
  // The starting widths are those of the headings "Phase" and "Agents", so the columns are never
  // narrower than their titles.
  std::size_t c1 = 5, c2 = 6;
  for (const auto& g : groups) {
    Rows r{pad_bytes(normalize_status(g.state), w) + " " + g.title, {}};
    for (const auto& a : g.agents) {
      r.rows.push_back(agent_row(a, w2, format.exact_tokens));
      if (format.tool_call_details)
        // A call's name and input are the model's; only the panel lists them.
        for (const auto& d : a.tool_call_details)
          r.rows.push_back("  " + text::escape_format_characters(tool_call_detail_line(d)));
    }
    // Every phase needs at least one row, because its header is printed beside the first one; a
    // phase without agents gets a dash.
    if (r.rows.empty()) r.rows.emplace_back("\u2014");
    c1 = std::max(c1, text::display_width(r.header));
    for (const auto& row : r.rows) c2 = std::max(c2, text::display_width(row));
    table.push_back(std::move(r));
  }
  // The two limits work differently: the phase column is cut to its width by `fit`, while agent
  // rows are written in full and only the rule below the headings stops at 48.
  c1 = std::min<std::size_t>(c1, 28);
  c2 = std::min<std::size_t>(c2, 48);
  lines.push_back("   " + fit("Phase", c1) + " \u2502 Agents");
  std::string rule = "   ";
  for (std::size_t i = 0; i < c1; ++i) rule += "\u2500";
  // The cross sits under the bar of the heading row. This spelling does not contain " │ ", so
  // `style_table_line` leaves the rule unsplit and plain.
  rule += "\u2500\u253c\u2500";
  for (std::size_t i = 0; i < c2; ++i) rule += "\u2500";
  lines.push_back(std::move(rule));
  // The header stands on a phase's first row only; the rows after it get a blank cell of the same
  // width. `fit` must return exactly `c1` columns or the bar would shift.
  for (const auto& r : table)
    for (std::size_t k = 0; k < r.rows.size(); ++k)
      lines.push_back("   " + fit(k == 0 ? std::string_view(r.header) : std::string_view(), c1) + " \u2502 " + r.rows[k]);
  return lines;
}

// No panel comes back when the output is not an object or when the layout has no lines. The layout
// is chosen by what parsed: a progress object whose entries are all unreadable gets the summary,
// as if it had none.
std::optional<std::vector<std::string>> render_workflow_panel(const ToolSegment& call, std::uint8_t verbose) {
  if (!call.raw_output || !call.raw_output->is_object()) return std::nullopt;
  const json::Value* progress = progress_object(call.raw_output);
  std::vector<WorkflowProgressEntry> entries;
  if (progress)
    if (const json::Value* list = member(*progress, "entries")) entries = progress_entries(*list);
  std::vector<std::string> lines =
      entries.empty() ? summary_layout(call, verbose) : entries_layout(call, progress, entries, verbose);
  if (lines.empty()) return std::nullopt;
  // Every text of the panel comes from the run (its phases, agents, logs, ids and paths): a hidden
  // or reordering character in one is shown as its escape, as in the call's header. The table's
  // texts were escaped before its columns were measured; escaping again leaves them as they are.
  for (std::string& line : lines) line = text::escape_format_characters(line);
  return lines;
}

// For example, a detail with name "Read", input "a.txt" and `ok` false gives "- Read(a.txt)
// [failed]". A missing name reads "tool".
std::string tool_call_detail_line(const json::Value& detail) {
  if (!detail.is_object()) return "- " + value_text(detail);
  const json::Value* n = member(detail, "name");
  std::string line = "- " + (n && n->is_string() ? n->get<std::string>() : std::string("tool"));
  const json::Value* args = first_present(detail, {"input", "raw_input", "rawInput"});
  // Null, blank strings and empty containers print no parentheses, but `false` and 0 do, as they
  // are real arguments.
  const bool present = args && (args->is_boolean() || args->is_number() ||
                                (args->is_string() && !text::is_blank(args->get_ref<const std::string&>())) ||
                                ((args->is_array() || args->is_object()) && !args->empty()));
  if (present) {
    std::string t = value_text(*args);
    if (!text::is_blank(t)) line += "(" + t + ")";
  }
  // Only an explicit `false` marks the call as failed; a call that has not reported `ok` stays
  // unmarked.
  if (const json::Value* ok = member(detail, "ok"); ok && ok->is_boolean() && !ok->get<bool>()) line += " [failed]";
  return line;
}

// Strings come out without quotes and objects as a summary of their fields; everything else is
// written as JSON text.
std::string value_text(const json::Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object()) return tool_helpers::fields_summary(value);
  return value.dump();
}

// Cuts between graphemes and keeps one column for the ellipsis: "workflow" at width 5 gives
// "work…". Two-column characters may leave a gap: three of them at width 4 keep only the first,
// and a space after the ellipsis fills the last column.
std::string fit_to_width(std::string_view s, std::size_t width) {
  std::string out;
  if (text::display_width(s) > width) {
    const std::size_t budget = width == 0 ? 0 : width - 1;
    std::size_t used = 0;
    for (const text::Grapheme& g : text::Graphemes(s)) {
      if (used + g.width > budget) break;
      used += g.width;
      out += g.text;
    }
    out += "\u2026";
  } else {
    out = s;
  }
  for (std::size_t w = text::display_width(out); w < width; ++w) out += ' ';
  return out;
}

}  // namespace tavik::tui::workflow_progress

namespace tavik::tui::transcript {

namespace {

// The parts are views into the line being styled and must not outlive it; joined in order they
// give back the whole cell.
struct Cell {
  std::string_view indent, word, gap, rest;
};

// Leading white space, the first word, the white space after it and the rest; none when a part
// the styling needs is missing.
std::optional<Cell> split_cell(std::string_view s) {
  // Moves past characters whose being white space equals `space`, one decoded scalar at a time, so
  // a multi-byte character is not split.
  auto skip_space = [&](std::size_t pos, bool space) {
    while (pos < s.size()) {
      text::DecodedScalar d = text::decode_at(s, pos);
      if (text::is_white_space(d.scalar) != space) break;
      pos += d.length;
    }
    return pos;
  };
  // "done    Scan" splits into no indent, "done", four spaces and "Scan". A blank cell, or a
  // single word with or without padding, gives none, which is why the headings and the blank cells
  // of follow-on rows stay plain.
  const std::size_t a = skip_space(0, true);
  if (a == s.size()) return std::nullopt;
  const std::size_t b = skip_space(a, false);
  if (b == s.size()) return std::nullopt;
  const std::size_t c = skip_space(b, true);
  if (c == s.size()) return std::nullopt;
  return Cell{s.substr(0, a), s.substr(a, b - a), s.substr(b, c - b), s.substr(c)};
}

void push_head(term::Line& line, const Cell& c, const TableLineStyles& styles) {
  if (!c.indent.empty()) line.push(term::Span(std::string(c.indent), styles.plain));
  // The comparison relies on the table writing normalized states; a raw "completed" would get no
  // colour.
  line.push(term::Span(std::string(c.word), c.word == "done" ? styles.done : styles.plain));
  line.push(term::Span(std::string(c.gap), styles.plain));
}

// The name in bold up to the first " · ", the figures after it plain.
void push_named(term::Line& line, std::string_view rest, const TableLineStyles& styles) {
  // Without a separator `dot` is `npos`, and `substr` then takes the whole text as the name.
  const std::size_t dot = rest.find(" \u00b7 ");
  line.push(term::Span(std::string(rest.substr(0, dot)), styles.plain.bold()));
  if (dot != std::string_view::npos) line.push(term::Span(std::string(rest.substr(dot)), styles.plain));
}

}  // namespace

// Works back from a line's text to its columns, splitting at the first bar. Lines without a bar,
// such as logs, details and the rule, come back as one plain span. The spans together hold the
// same text as the line, so styling does not change its width.
term::Line style_table_line(std::string_view line, const TableLineStyles& styles) {
  constexpr std::string_view kBar = " \u2502 ";
  const std::size_t bar = line.find(kBar);
  term::Line out;
  if (bar == std::string_view::npos) {
    out.push(term::Span(std::string(line), styles.plain));
    return out;
  }
  const std::string_view left = line.substr(0, bar), right = line.substr(bar + kBar.size());
  if (auto c = split_cell(left)) {
    push_head(out, *c, styles);
    // Panel rows take the whole phase title in bold, even with " · " inside; otherwise the bold
    // ends at the first separator.
    if (styles.panel_rows)
      out.push(term::Span(std::string(c->rest), styles.plain.bold()));
    else
      push_named(out, c->rest, styles);
  } else {
    out.push(term::Span(std::string(left), styles.plain));
  }
  out.push(term::Span(std::string(kBar), styles.plain));
  std::optional<Cell> c;
  // In the panel a right cell starting with two spaces is a tool call row, whose first word is no
  // status, so it is kept plain.
  if (!styles.panel_rows || !right.starts_with("  ")) c = split_cell(right);
  if (!c) {
    out.push(term::Span(std::string(right), styles.plain));
    return out;
  }
  push_head(out, *c, styles);
  push_named(out, c->rest, styles);
  return out;
}

term::Line style_panel_line(std::string_view line, const ThemeStyles& styles) {
  return style_table_line(line, {styles.plain, styles.plain.with_fg(term::Color::Kind::Green), true});
}

// Keeps the first line and as many of the newest as fit, with a marker in between. With 10 rows, a
// one-row header and 12 one-row lines, the budget is 9 and the tail gets 7: the first line, "… 4
// rows hidden" and the last 7 lines.
std::vector<std::string> fold_live_panel(std::vector<std::string> panel, std::string_view header_text,
                                         std::uint16_t max_rows, std::uint16_t width) {
  // Wrapping is measured two columns narrower than the given width, and never at zero.
  const std::uint16_t w = width > 2 ? std::uint16_t(width - 2) : std::uint16_t(1);
  auto rows = [&](std::string_view s) -> std::uint64_t {
    return transcript_segments::wrapped_line_count(strip_hyperlinks(s), w);
  };
  const std::uint64_t hh = rows(header_text);
  const std::uint64_t budget = max_rows > hh ? max_rows - hh : 0;
  std::vector<std::uint64_t> r;
  std::uint64_t total = 0;
  for (const auto& l : panel) total += r.emplace_back(rows(l));
  if (total <= budget || panel.size() <= 1) return panel;
  // Sets aside the rows of the first line and one for the marker, and stops at zero instead of
  // wrapping round, as the counts are unsigned.
  const std::uint64_t tail_budget = budget > r[0] + 1 ? budget - (r[0] + 1) : 0;
  std::size_t start = panel.size();
  std::uint64_t sum = 0;
  while (start > 1 && sum + r[start - 1] <= tail_budget) sum += r[--start];
  if (start == panel.size()) start = panel.size() - 1;  // the newest line shows even alone
  // Reached with a panel of two lines, where nothing lies between the first and the newest to
  // hide.
  if (start <= 1) return panel;
  // Counts wrapped rows and not lines: a hidden line that wraps over three rows adds 3 to the
  // marker. It is done before the lines are moved out below.
  std::uint64_t hidden = 0;
  for (std::size_t i = 1; i < start; ++i) hidden += r[i];
  std::vector<std::string> out;
  out.reserve(panel.size() - start + 2);
  out.push_back(std::move(panel[0]));
  out.push_back("   \u2026 " + std::to_string(hidden) + " row" + (hidden == 1 ? "" : "s") + " hidden");
  for (std::size_t i = start; i < panel.size(); ++i) out.push_back(std::move(panel[i]));
  return out;
}

}  // namespace tavik::tui::transcript
