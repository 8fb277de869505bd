/*
 * Turns the recorded state of one tool call into terminal lines in two steps. render_tool_use
 * reads the context and settles on a full row, a condensed form or a reason for hiding the call;
 * render_tool_use_rows then draws that outcome without going back to the context. The outcome
 * holds its own copies of the context's strings, so the two steps can run apart. Note text,
 * trailing text and width travel in it but are not drawn here.
 */
#include "messages/tool_use.hpp"

#include "platform/text/text.hpp"
#include "protocol/tagged_union.hpp"

namespace tavik::messages {

std::string debug_text(const HiddenToolUseReason& reason) {
  // There is no catch-all lambda, so a reason added to the variant does not build until it has a
  // text here.
  return std::visit(protocol::Overloaded{
                        [](const MissingTool& m) {
                          return "MissingTool { log_message: " + text::debug_quoted(m.log_message) + " }";
                        },
                        [](const TransparentWrapperQueued&) { return std::string("TransparentWrapperQueued"); },
                        [](const TransparentWrapperResolved&) { return std::string("TransparentWrapperResolved"); },
                        [](const EmptyUserFacingName&) { return std::string("EmptyUserFacingName"); },
                        [](const NullRenderedToolUseMessage&) { return std::string("NullRenderedToolUseMessage"); },
                    },
                    reason);
}

ToolUseOutcome render_tool_use(const ToolUseRowContext& c) {
  if (!c.user_facing_name) {
    return HiddenToolUseReason{MissingTool{c.tools_known ? "Tool " + c.tool_name + " not found"
                                                         : "Tools array is undefined for tool " + c.tool_name}};
  }
  const bool resolved = c.resolved_ids.contains(c.id);
  const bool started = c.in_progress_ids.contains(c.id);
  // A call found in neither id set counts as queued. One found in both counts as resolved, because
  // resolved is tested first below.
  const bool queued = !resolved && !started;
  const bool awaiting_permission = c.permission_tool_use_id && *c.permission_tool_use_id == c.id;
  // Tested before the name and input checks, so a condensed call can be shown with an empty
  // display name or no input text. Only a call that has started and not resolved gets past the two
  // returns.
  if (c.condensed) {
    if (queued) return HiddenToolUseReason{TransparentWrapperQueued{}};
    if (resolved) return HiddenToolUseReason{TransparentWrapperResolved{}};
    return ToolUseCondensed{c.trailing_text, c.progress_text, c.progress_detail};
  }
  if (c.display_name.empty()) return HiddenToolUseReason{EmptyUserFacingName{}};
  if (!c.input_text) return HiddenToolUseReason{NullRenderedToolUseMessage{}};

  ToolUseRow row;
  row.display_name = c.display_name;
  row.note_text = c.note_text;
  row.input_text = c.input_text;
  row.detail_text = c.detail_text;
  row.has_note = c.note_text.has_value();
  // Counts display columns, not bytes: a name four columns wide gives 6 with a dot and 4 without.
  row.width = static_cast<unsigned>(text::display_width(c.display_name)) + (c.show_dot ? 2u : 0u);
  if (c.show_dot) {
    if (queued)
      row.dot = ToolUseDotStatic{c.bullet};
    else
      row.dot = ToolUseDotState{c.dot_flag, !resolved, c.erroring_ids.contains(c.id)};
  }
  // The empty branch keeps a resolved call from picking up a permission or progress status from
  // context fields that are still set. Queued comes next, so a call not yet started shows its
  // queued text even when the permission request names it.
  if (resolved) {
  } else if (queued) {
    row.queued_text = c.queued_text;
  } else if (awaiting_permission) {
    row.status = ToolUseWaitingForPermission{};
  } else if (c.progress_text || c.progress_detail) {
    row.status = ToolUseProgress{c.progress_text, c.progress_detail};
  }
  row.trailing_text = c.trailing_text;
  row.row_flag = c.row_flag;
  return row;
}

namespace {

term::Line slot_row(std::string text, const term::Style& style) { return term::Line(term::Span(std::move(text), style)); }

// For a static bullet the view points into the dot, so the row must outlive the token. An empty
// view means no dot.
std::string_view dot_token(const ToolUseDot& dot) {
  return std::visit(protocol::Overloaded{
                        [](const std::monostate&) { return std::string_view(); },
                        [](const ToolUseDotStatic& s) { return std::string_view(s.bullet); },
                        [](const ToolUseDotState& s) {
                          // Errors win over the other states: a resolved call whose id is in
                          // erroring_ids reads ERR, not OK.
                          if (s.erroring) return std::string_view("ERR");
                          if (s.running) return s.dot_flag ? std::string_view("...") : std::string_view("..");
                          return std::string_view("OK");
                        },
                    },
                    dot);
}

void progress_rows(std::vector<term::Line>& out, const std::optional<std::string>& text,
                   const std::optional<std::string>& detail, const RowStyles& styles) {
  if (text) out.push_back(slot_row(*text, styles.dim));
  if (detail) out.push_back(slot_row(*detail, styles.dim));
}

}  // namespace

std::vector<term::Line> render_tool_use_rows(const ToolUseOutcome& outcome, const RowStyles& styles) {
  std::vector<term::Line> out;
  std::visit(protocol::Overloaded{
                 [&](const HiddenToolUseReason& reason) { out.push_back(slot_row(debug_text(reason), styles.warning)); },
                 [&](const ToolUseCondensed& c) { progress_rows(out, c.progress_text, c.progress_detail, styles); },
                 [&](const ToolUseRow& row) {
                   term::Line first;
                   const std::string_view token = dot_token(row.dot);
                   // The four spans are added even when their text is empty, so the name is the
                   // second span with or without a dot.
                   first.spans.emplace_back(token.empty() ? std::string() : std::string(token) + " ", styles.accent);
                   first.spans.emplace_back(row.display_name, styles.accent);
                   first.spans.emplace_back(row.input_text ? " (" + *row.input_text + ")" : std::string());
                   first.spans.emplace_back(row.detail_text ? " [" + *row.detail_text + "]" : std::string());
                   out.push_back(std::move(first));
                   std::visit(protocol::Overloaded{
                                  [](const std::monostate&) {},
                                  [&](const ToolUseWaitingForPermission& w) {
                                    out.push_back(slot_row(std::string(w.text), styles.warning));
                                  },
                                  [&](const ToolUseProgress& p) {
                                    progress_rows(out, p.progress_text, p.progress_detail, styles);
                                  },
                              },
                              row.status);
                   if (row.queued_text) out.push_back(slot_row(*row.queued_text, styles.dim));
                 },
             },
             outcome);
  return out;
}

// Filled by position, so the order here must follow that of RowStyles.
RowStyles row_styles(const NodeStyles& s) { return {s.base, s.muted, s.error, s.pending, s.name}; }

}  // namespace tavik::messages
