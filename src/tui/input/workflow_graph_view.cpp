/*
 * Turns the modal's node list into styled terminal lines, from the title down to the key hints.
 * graph_rows first sorts the nodes into rows, a measuring pass over those rows sets the column
 * widths, and a drawing pass then emits each row and hangs the detail box under the one that holds
 * the focused node. Calls are set beside phases by their place in the list alone, so the nodes
 * must arrive with each phase ahead of its calls. The modal is only read.
 */
#include "tui/input/workflow_graph_view.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/text/text.hpp"
#include "tui/input/permission_modal_view.hpp"
#include "tui/screen/text_width.hpp"

namespace tavik::tui::input {
namespace {

using screen::Role;
using workflow_graph::WorkflowGraphNode;

// These must match the node kinds listed with WorkflowGraphNode, where 6 is the schema contract.
// The overview is tested as a bare 0, and kinds 2 and 3 have no name here because they take the
// fallback branches.
constexpr std::uint8_t kPhase = 1, kWarning = 4, kError = 5, kNote = 6;
// Detail lines past the tenth are not drawn, so the box is at most twelve lines high with its
// borders.
constexpr std::size_t kBoxLines = 10;

// One line of the body, naming its nodes by index into the list given to graph_rows. Either cell
// of a Table row may be empty; Header and Separator carry no node.
struct Row {
  enum class Kind : std::uint8_t { Standalone, Header, Separator, Table, Trailing } kind;
  std::optional<std::size_t> phase;  // Standalone and Trailing keep their node here
  std::optional<std::size_t> call;
};

// Groups the nodes in one pass, keeping their order within each group. Kinds 0, 1, 2, 2, 1, 4
// give: node 0 standalone, header, separator, node 1 beside node 2, node 3 with an empty phase
// cell, node 4 without a call, node 5 trailing.
std::vector<Row> graph_rows(const std::vector<WorkflowGraphNode>& nodes) {
  std::vector<Row> standalone, table, trailing;
  std::optional<std::size_t> current;
  // True while the latest phase has no row yet. Its first call clears this, so a phase is printed
  // once and later calls get a blank cell; a warning or error in between leaves it set.
  bool open = false;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::uint8_t k = nodes[i].kind;
    if (k == 0) {
      standalone.push_back({Row::Kind::Standalone, i, std::nullopt});
    } else if (k == kWarning || k == kError) {
      trailing.push_back({Row::Kind::Trailing, i, std::nullopt});
    } else if (k == kPhase) {
      // The earlier phase had no call, so it gets a row of its own before current moves on.
      if (open) table.push_back({Row::Kind::Table, current, std::nullopt});
      current = i;
      open = true;
    } else {
      table.push_back({Row::Kind::Table, open ? current : std::nullopt, i});
      open = false;
      current = i;
    }
  }
  // A phase that ends the list without a call is still waiting here and would otherwise be missing
  // from the table.
  if (open) table.push_back({Row::Kind::Table, current, std::nullopt});
  std::vector<Row> rows = std::move(standalone);
  if (!table.empty()) {
    rows.push_back({Row::Kind::Header, std::nullopt, std::nullopt});
    rows.push_back({Row::Kind::Separator, std::nullopt, std::nullopt});
    rows.insert(rows.end(), table.begin(), table.end());
  }
  rows.insert(rows.end(), trailing.begin(), trailing.end());
  return rows;
}

// A status of 6 or more reads as pending instead of indexing past the table.
std::string_view badge(std::uint8_t status) {
  static constexpr std::string_view kBadges[] = {"[pending]", "[running]", "[done]", "[failed]", "[warning]", "[info]"};
  return status < std::size(kBadges) ? kBadges[status] : kBadges[0];
}

// Badge, text and marks, without the highlight marker.
std::string node_body(const WorkflowGraphNode& n) {
  std::string text = n.label;
  if (n.kind == kWarning) text = "Warning: " + n.detail.value_or(n.label);
  if (n.kind == kError) text = "Error: " + n.detail.value_or(n.label);
  std::string out = std::string(badge(n.status)) + " " + text;
  if (n.modified) out += " *";
  if (!n.editable) out += " (read-only)";
  return out;
}

// Padding counts display columns, not bytes, so that wide or multi-byte characters do not push the
// borders out of line.
std::string fit(std::string_view text, std::size_t w) {
  std::string out = screen::text_width::truncate_with_ellipsis(text, w);
  for (std::size_t c = text::display_width(out); c < w; ++c) out += ' ';
  return out;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

std::vector<term::Line> workflow_graph_lines(const PermissionModal& m, std::uint16_t width, const screen::Palette& p) {
  (void)width;
  const term::Style plain, muted = p.style(Role::Inactive), warning = p.style(Role::Warning);
  const bool graph_focus = m.focus == WorkflowFocus::Graph;
  // Set only when the graph has the focus and the index is in range, so whatever dereferences it
  // below can index m.nodes.
  const std::optional<std::size_t> highlighted =
      graph_focus && m.focused_node < m.nodes.size() ? std::optional<std::size_t>(m.focused_node) : std::nullopt;

  // The highlight wins over everything, then a status from 1 to 5, and only then the kind. A
  // pending warning node therefore still gets the warning colour, while a running one gets the
  // accent.
  auto node_style = [&](std::size_t i) -> term::Style {
    if (highlighted == i) return p.style(Role::InverseText).with_bg(p.color(Role::Text)).bold();
    const WorkflowGraphNode& n = m.nodes[i];
    switch (n.status) {
      case 1:
        return p.style(Role::Accent);
      case 2:
        return p.style(Role::Success);
      case 3:
        return p.style(Role::Error);
      case 4:
        return warning;
      case 5:
        return muted;
      default:
        break;
    }
    if (n.kind == kWarning) return warning;
    if (n.kind == kError) return p.style(Role::Error);
    if (n.kind == kNote) return muted;
    return plain;
  };
  // Marker and blanks both take two columns, so moving the focus does not shift the text and the
  // widths measured below hold for either.
  auto cell_text = [&](std::size_t i) { return std::string(highlighted == i ? "\u203a " : "  ") + node_body(m.nodes[i]); };

  std::vector<term::Line> lines;
  lines.push_back(term::Line::styled(
      m.editing_node ? " Workflow graph \u2014 editing selected node detail" : " Workflow graph", plain.bold()));

  const std::vector<Row> rows = graph_rows(m.nodes);
  std::size_t w1 = 0, w2 = 0;
  bool any_phase = false, any_call = false;
  for (const Row& r : rows) {
    if (r.kind != Row::Kind::Table) continue;
    if (r.phase) {
      any_phase = true;
      w1 = std::max(w1, text::display_width("  " + node_body(m.nodes[*r.phase])));
    }
    if (r.call) {
      any_call = true;
      w2 = std::max(w2, text::display_width("  " + node_body(m.nodes[*r.call])));
    }
  }
  // The lower bounds are the widths of the headings "Phase" and "Agents"; the upper ones stop a
  // long label from stretching the table.
  w1 = any_phase ? std::clamp<std::size_t>(w1, 5, 36) : 5;
  w2 = any_call ? std::clamp<std::size_t>(w2, 6, 48) : 6;

  // The box spans both columns and the three-column divider. Widths 12 and 20 give 35, of which 31
  // are left for text after the borders and their inner blanks.
  const std::size_t box = std::max<std::size_t>(w1 + w2 + 3, 8);
  auto detail_box = [&](std::size_t i) {
    lines.push_back(term::Line(std::vector<term::Span>{term::Span(" ", plain), term::Span("\u250c" + repeat("\u2500", box - 2) + "\u2510", muted)}));
    // During an edit the box shows the buffer, so typed text is visible before it is stored in the
    // node.
    const std::string body = m.editing_node ? m.edit_buffer : m.nodes[i].detail.value_or("");
    if (text::is_blank(body)) {
      lines.push_back(term::Line(std::vector<term::Span>{
          term::Span(" ", plain), term::Span("\u2502 " + fit("(no detail)", box - 4) + " \u2502", muted)}));
    } else {
      const auto parts = text::split_lines(body);
      for (std::size_t k = 0; k < parts.size() && k < kBoxLines; ++k)
        lines.push_back(term::Line(std::vector<term::Span>{term::Span(" ", plain), term::Span("\u2502 ", muted),
                                                           term::Span(fit(parts[k], box - 4), plain),
                                                           term::Span(" \u2502", muted)}));
    }
    lines.push_back(term::Line(std::vector<term::Span>{term::Span(" ", plain), term::Span("\u2514" + repeat("\u2500", box - 2) + "\u2518", muted)}));
  };

  for (const Row& r : rows) {
    bool holds_highlight = false;
    switch (r.kind) {
      case Row::Kind::Header:
        lines.push_back(term::Line::styled(" " + fit("Phase", w1) + " \u2502 Agents", muted));
        break;
      case Row::Kind::Separator:
        lines.push_back(term::Line::styled(" " + repeat("\u2500", w1) + "\u2500\u253c\u2500" + repeat("\u2500", w2), muted));
        break;
      case Row::Kind::Table: {
        term::Line line(term::Span(" ", plain));
        if (r.phase)
          line.push(term::Span(fit(cell_text(*r.phase), w1), node_style(*r.phase)));
        else
          line.push(term::Span(std::string(w1, ' '), muted));
        line.push(term::Span(" \u2502 ", muted));
        // The call comes last on its line, so it is neither padded nor cut; w2 sizes only the rule
        // and the box.
        if (r.call)
          line.push(term::Span(cell_text(*r.call), node_style(*r.call)));
        else
          line.push(term::Span("\u2014", muted));
        lines.push_back(std::move(line));
        // highlighted is tested first because an empty cell would compare equal to an absent
        // highlight, and the box would then dereference nothing.
        holds_highlight = highlighted && (r.phase == highlighted || r.call == highlighted);
        break;
      }
      case Row::Kind::Standalone:
      case Row::Kind::Trailing: {
        const std::size_t i = *r.phase;
        lines.push_back(term::Line::styled(std::string(highlighted == i ? " \u203a " : "   ") + node_body(m.nodes[i]),
                                           node_style(i)));
        holds_highlight = highlighted == i;
        break;
      }
    }
    if (holds_highlight) detail_box(*highlighted);
  }

  lines.emplace_back("");
  // An edit ends the body here, without the question or the options.
  if (m.editing_node) {
    lines.push_back(term::Line::styled(" Edit detail: Enter saves \u00b7 Shift+Enter adds line \u00b7 Esc cancels", muted));
    return lines;
  }
  // One modified node is enough to swap the question for the revision hint; the options are listed
  // either way.
  const bool pending = std::any_of(m.nodes.begin(), m.nodes.end(), [](const WorkflowGraphNode& n) { return n.modified; });
  if (pending)
    lines.push_back(term::Line::styled(" Pending edits: choose Reject once to request revision feedback.", warning));
  else
    lines.push_back(term::Line::styled(" Run this workflow?", muted));
  lines.emplace_back("");
  if (m.options.empty()) lines.emplace_back(" (no permission options)");
  // No option is chosen while the graph has the focus.
  for (std::size_t i = 0; i < m.options.size(); ++i)
    lines.push_back(option_row(m, m.options[i], !graph_focus && i == m.selected, p));
  lines.emplace_back("");
  lines.push_back(term::Line::styled(" Tab: graph/actions/note \u00b7 Enter: edit node or submit action \u00b7 Esc: cancel", muted));
  lines.push_back(term::Line::styled(
      " Workflow graph: \u2191/\u2193 focus node \u00b7 Enter edit/send \u00b7 Tab action/note \u00b7 Esc cancel", muted));
  return lines;
}

}  // namespace tavik::tui::input
