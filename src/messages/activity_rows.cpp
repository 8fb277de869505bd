/*
 * Turns a group of tool uses first into display data and then into styled single-span lines.
 * format_activity_display chooses between the expanded form, the summary line and nothing, and
 * render_activity_rows visits that choice. For an expanded group, expanded_items settles the state
 * of each record and expanded_item_rows later maps the state to a style. Colours enter only in the
 * second step, so the display data can be built without any RowStyles.
 */
#include "messages/activity_rows.hpp"

#include <algorithm>

#include "protocol/tagged_union.hpp"

namespace tavik::messages {

namespace {

term::Line one_span(std::string text, const term::Style& style = {}) {
  return term::Line(term::Span(std::move(text), style));
}

}  // namespace

namespace collapse_grouping {

std::vector<ExpandedItem> expanded_items(const std::vector<LiveToolRecord>& records,
                                         const std::set<std::string>& completed, const std::set<std::string>& failed,
                                         const std::set<std::string>& pending) {
  (void)pending;  // neither completed nor failed is pending
  std::vector<ExpandedItem> items;
  for (const LiveToolRecord& r : records) {
    const auto* text = std::get_if<std::string>(&r.activity);
    if (!text) continue;
    ExpandedItem item;
    item.text = *text;
    item.path = r.preferred_text;
    item.pattern = r.quoted_text;
    // Failure is tested first, so an id found in both sets counts as failed. An id in neither set
    // is pending, which is why the pending set itself is not consulted.
    item.state = failed.contains(r.id)      ? ItemState::Failed
                 : completed.contains(r.id) ? ItemState::Completed
                                            : ItemState::Pending;
    if (item.state == ItemState::Completed) item.description = r.fallback_text;
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<term::Line> expanded_item_rows(const std::vector<ExpandedItem>& items,
                                           const std::optional<std::string>& hook_summary,
                                           const std::vector<std::string>& hook_lines,
                                           const std::vector<std::pair<std::string, std::string>>& memory_files,
                                           const RowStyles& styles) {
  std::vector<term::Line> rows;
  for (const ExpandedItem& item : items) {
    std::string text = item.text;
    if (item.path) text += " (" + *item.path + ")";
    if (item.pattern) text += " [" + *item.pattern + "]";
    // Completed is the case left over, and it gets the plain style.
    const term::Style& style = item.state == ItemState::Failed    ? styles.error
                               : item.state == ItemState::Pending ? styles.warning
                                                                  : styles.plain;
    rows.push_back(one_span(std::move(text), style));
    if (item.description) rows.push_back(one_span(*item.description, styles.dim));
  }
  if (hook_summary) rows.push_back(one_span(*hook_summary, styles.dim));
  // Hook lines and memory files are passed without a style and so take the default one, unlike the
  // dim summary above them.
  for (const std::string& line : hook_lines) rows.push_back(one_span(line));
  for (const auto& [name, text] : memory_files) rows.push_back(one_span(name + ": " + text));
  return rows;
}

}  // namespace collapse_grouping

namespace common {

std::string file_name_text(std::string_view path) {
  // Trailing slashes are dropped, but one character is kept: "src/a/" shrinks to "src/a" and
  // yields "a", while "/" stays as it is.
  std::string_view rest = path;
  while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  const std::size_t slash = rest.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  // For "/" the part after the slash is empty, and for "a/.." it names no file, so both come back
  // exactly as passed in, trailing slashes included.
  if (last.empty() || last == ".." || last == "/") return std::string(path);
  return std::string(last);
}

CollapsedActivityDisplay format_activity_display(const collapse_grouping::CollapseSummary& g) {
  if (!g.expanded) {
    // A group with nothing to count has no summary; it becomes monostate, which renders as no
    // rows.
    if (auto summary = format_activity_summary(g)) return std::move(*summary);
    return std::monostate{};
  }
  ExpandedActivity out;
  out.items = collapse_grouping::expanded_items(g.expanded_records, g.completed_ids, g.failed_ids, g.pending_ids);
  // The recorded runs decide whether this line appears, and a missing total reads as 0.0s. The
  // collapsed form instead asks for a non-zero total.
  if (!g.hooks.runs.empty()) out.hook_summary = hook_summary_text(g.hooks.count, g.hooks.total_ms.value_or(0));
  for (const collapse_grouping::HookRun& run : g.hooks.runs)
    out.hook_lines.push_back(run.name + " (" + secs(run.duration_ms) + ")");
  for (const collapse_grouping::MemoryFile& f : g.memory_files)
    out.memory_files.emplace_back(file_name_text(f.path), f.text);
  // The larger of floor and current count is kept, so a floor of 3 with 1 current read gives 3.
  // The commands count below still includes git operations, which the summary line takes out of
  // its shell count.
  out.reads = std::max(g.floor_reads, g.reads);
  out.searches = std::max(g.floor_searches, g.searches);
  out.lists = std::max(g.floor_lists, g.lists);
  out.queries = std::max(g.floor_queries, g.mcp_queries);
  out.commands = std::max(g.floor_commands, g.commands);
  return out;
}

}  // namespace common

std::vector<term::Line> render_activity_rows(const common::CollapsedActivityDisplay& display, const RowStyles& styles) {
  std::vector<term::Line> rows;
  // The monostate case leaves rows empty, so callers get an empty vector rather than a blank line.
  std::visit(protocol::Overloaded{
                 [](const std::monostate&) {},
                 [&](const common::ActivitySummary& s) {
                   rows.push_back(one_span(s.summary + (s.show_ellipsis ? "..." : ""), s.dimmed ? styles.dim : styles.plain));
                   for (const std::string& d : s.detail_lines) rows.push_back(one_span(d, styles.dim));
                   if (s.hook_summary) rows.push_back(one_span(*s.hook_summary, styles.dim));
                 },
                 [&](const common::ExpandedActivity& e) {
                   rows = collapse_grouping::expanded_item_rows(e.items, e.hook_summary, e.hook_lines, e.memory_files,
                                                                styles);
                 },
             },
             display);
  return rows;
}

}  // namespace tavik::messages
