#include "tui/runner/draw.hpp"

#include <algorithm>
#include <limits>

#include "permissions/permission_mode.hpp"
#include "platform/text/text.hpp"
#include "term/paragraph.hpp"
#include "tui/render/transcript_view_adapter.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::uint16_t kMaxComposerRows = 8;

term::Style dim() { return term::Style{}.set_fg(term::Color(term::Color::Kind::DarkGray)); }
term::Style accent() { return term::Style{}.set_fg(term::Color(term::Color::Kind::Cyan)); }

std::string_view effort_name(EffortLevel e) {
  switch (e) {
    case EffortLevel::Low:
      return "low";
    case EffortLevel::Medium:
      return "medium";
    case EffortLevel::High:
      return "high";
    case EffortLevel::XHigh:
      return "xhigh";
    case EffortLevel::None:
      break;
  }
  return "";
}

std::vector<term::Line> modal_lines(const PermissionModal& modal, std::uint16_t width) {
  std::vector<term::Line> lines;
  const std::string rule(std::min<std::size_t>(width, 200), '-');
  lines.push_back(term::Line::styled(rule, accent()));
  lines.push_back(term::Line::styled("Permission required: " + modal.request.tool_name,
                                     accent().add_modifier(term::Modifier::Bold)));
  if (modal.request.message) {
    std::string_view msg = *modal.request.message;
    std::size_t start = 0;
    int shown = 0;
    while (start <= msg.size() && shown < 6) {
      auto end = msg.find('\n', start);
      if (end == std::string_view::npos) end = msg.size();
      lines.push_back(term::Line("  " + std::string(msg.substr(start, end - start))));
      ++shown;
      if (end == msg.size()) break;
      start = end + 1;
    }
  }
  lines.push_back(term::Line(""));
  const input::PermissionModal& view = modal.view;
  auto choice = [&](bool sel, std::string text) {
    text = (sel ? "❯ " : "  ") + text;
    lines.push_back(sel ? term::Line::styled(std::move(text), accent()) : term::Line(std::move(text)));
  };
  if (view.kind == input::ModalKind::Questions && view.current_question < view.questions.size()) {
    const input::QuestionProgress& q = view.questions[view.current_question];
    lines.push_back(term::Line::styled(view.title, accent().add_modifier(term::Modifier::Bold)));
    lines.push_back(term::Line(q.question.question));
    for (std::size_t i = 0; i < q.question.options.size(); ++i) {
      const bool picked = std::find(q.chosen_options.begin(), q.chosen_options.end(), i) != q.chosen_options.end();
      std::string mark = q.question.multi_select ? (picked ? "[x] " : "[ ] ") : "";
      choice(i == q.chosen, std::to_string(i + 1) + ". " + mark + q.question.options[i].label);
    }
    choice(q.chosen >= q.question.options.size(), "Other: " + q.free_text);
    lines.push_back(term::Line::styled("Enter to answer · Space to choose · Esc to cancel", dim()));
    return lines;
  }
  lines.push_back(term::Line("Do you want to proceed?"));
  for (std::size_t i = 0; i < view.options.size(); ++i) {
    choice(i == view.selected, std::to_string(i + 1) + ". " + view.options[i].label);
  }
  if (view.typing_feedback || !view.feedback.empty()) {
    lines.push_back(term::Line("  Feedback: " + view.feedback + (view.typing_feedback ? "▏" : "")));
  }
  lines.push_back(term::Line::styled("Enter to confirm · Tab to add feedback · Esc to reject", dim()));
  return lines;
}

}  // namespace

std::string status_text(const App& app) {
  std::string out;
  if (app.permission_mode != permissions::PermissionMode::Default) {
    out += std::string(permissions::permission_mode_name(app.permission_mode)) + " mode · ";
  }
  if (!app.model.empty()) out += app.model;
  if (app.effort_level != EffortLevel::None) {
    out += std::string(" · ") + (app.thinking_label ? "thinking " : "effort ") +
           std::string(effort_name(app.effort_level));
  }
  return out;
}

ComposerRows layout_composer(const std::string& text, std::size_t cursor, std::uint16_t width) {
  ComposerRows out;
  if (width == 0) width = 1;
  std::size_t row_start = 0;
  std::size_t col = 0;
  bool cursor_set = false;
  for (const auto& g : text::Graphemes(text)) {
    if (!cursor_set && g.offset >= cursor) {
      out.cursor_row = static_cast<std::uint16_t>(out.rows.size());
      out.cursor_column = static_cast<std::uint16_t>(col);
      cursor_set = true;
    }
    if (g.text == "\n") {
      out.rows.emplace_back(row_start, g.offset);
      row_start = g.end();
      col = 0;
      continue;
    }
    if (col + g.width > width && col > 0) {
      out.rows.emplace_back(row_start, g.offset);
      row_start = g.offset;
      col = 0;
      if (cursor_set && g.offset == cursor) {
        out.cursor_row = static_cast<std::uint16_t>(out.rows.size());
        out.cursor_column = 0;
      }
    }
    col += g.width;
  }
  out.rows.emplace_back(row_start, text.size());
  if (!cursor_set) {
    out.cursor_row = static_cast<std::uint16_t>(out.rows.size() - 1);
    out.cursor_column = static_cast<std::uint16_t>(std::min<std::size_t>(col, width));
  }
  return out;
}

void draw_frame(term::Frame& frame, App& app, const FrameInputs& inputs) {
  const term::Rect area = frame.area();
  if (area.width == 0 || area.height == 0) return;
  term::Buffer& buf = frame.buffer();
  const std::uint16_t width = area.width;

  // Bottom-up: footer, composer box, notice, spinner, modal; the transcript takes the rest.
  std::vector<term::Line> bottom;
  if (app.permission_modal) {
    auto lines = modal_lines(*app.permission_modal, width);
    bottom.insert(bottom.end(), lines.begin(), lines.end());
  }
  if (inputs.turn_running) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(inputs.turn_elapsed).count();
    bottom.push_back(
        term::Line::styled("✻ " + app.spinner_verb + "… (" + std::to_string(secs) + "s · esc to interrupt)", accent()));
  }
  if (app.notice) bottom.push_back(term::Line::styled(*app.notice, dim()));

  const std::uint16_t inner = width > 2 ? static_cast<std::uint16_t>(width - 2) : 1;
  ComposerRows composer = layout_composer(app.composer.text, app.composer.cursor, inner);
  std::size_t first_row = 0;
  if (composer.rows.size() > kMaxComposerRows) {
    first_row = std::min<std::size_t>(composer.cursor_row, composer.rows.size() - kMaxComposerRows);
    if (composer.cursor_row >= first_row + kMaxComposerRows) first_row = composer.cursor_row - kMaxComposerRows + 1;
  }
  const std::size_t shown_rows = std::min<std::size_t>(composer.rows.size(), kMaxComposerRows);
  const std::string rule(width, '-');
  const std::size_t composer_height = shown_rows + 2;
  const std::size_t bottom_height = bottom.size() + composer_height + 1;
  const std::uint16_t transcript_height =
      area.height > bottom_height ? static_cast<std::uint16_t>(area.height - bottom_height) : 0;

  // Transcript.
  if (transcript_height > 0) {
    TranscriptRenderOptions options;
    TranscriptStateView view(app.transcript, app.render_cache, app.styles, app.transcript_verbosity, options,
                             inputs.turn_running);
    screen::TranscriptRender request;
    request.first_row = inputs.inline_viewport ? app.transcript.entries.size() : 0;
    request.turn_elapsed_ms = static_cast<std::uint64_t>(inputs.turn_elapsed.count());
    const term::Rect region{area.x, area.y, width, transcript_height};
    const std::uint64_t total = view.render(nullptr, region, request).total_rows;
    const std::uint64_t max_offset = total > transcript_height ? total - transcript_height : 0;
    if (app.transcript_follow) app.transcript_scroll_offset = max_offset;
    app.transcript_scroll_offset = std::min<std::uint64_t>(app.transcript_scroll_offset, max_offset);
    if (app.transcript_scroll_offset == max_offset) app.transcript_follow = true;
    request.scroll = app.transcript_scroll_offset;
    // In inline mode the live rows sit directly above the composer.
    term::Rect target = region;
    if (inputs.inline_viewport && total < transcript_height) {
      target.y = static_cast<std::uint16_t>(area.y + transcript_height - total);
      target.height = static_cast<std::uint16_t>(total);
    }
    if (target.height > 0) view.render(&buf, target, request);
  }

  std::uint16_t y = static_cast<std::uint16_t>(area.y + transcript_height);
  for (const auto& line : bottom) {
    if (y >= area.bottom()) break;
    buf.set_line(area.x, y++, line, width);
  }
  if (y < area.bottom()) buf.set_string(area.x, y++, rule, dim());
  const std::uint16_t composer_top = y;
  for (std::size_t r = first_row; r < first_row + shown_rows && y < area.bottom(); ++r, ++y) {
    buf.set_string(area.x, y, r == 0 ? "> " : "  ", term::Style{});
    const auto [from, to] = composer.rows[r];
    buf.set_stringn(static_cast<std::uint16_t>(area.x + 2), y,
                    std::string_view(app.composer.text).substr(from, to - from), inner, term::Style{});
  }
  if (app.composer.text.empty() && app.composer_placeholder && composer_top < area.bottom()) {
    buf.set_stringn(static_cast<std::uint16_t>(area.x + 2), composer_top, *app.composer_placeholder, inner, dim());
  }
  if (y < area.bottom()) buf.set_string(area.x, y++, rule, dim());
  if (y < area.bottom()) {
    std::string footer = inputs.turn_running ? "esc to interrupt" : "? for shortcuts";
    const std::string status = status_text(app);
    buf.set_string(area.x, y, footer, dim());
    const std::size_t sw = text::display_width(status);
    if (sw + text::display_width(footer) + 2 < width) {
      buf.set_string(static_cast<std::uint16_t>(area.x + width - sw), y, status, dim());
    }
  }
  if (!app.permission_modal && composer.cursor_row >= first_row && composer.cursor_row < first_row + shown_rows) {
    frame.set_cursor_position(
        term::Position{static_cast<std::uint16_t>(area.x + 2 + composer.cursor_column),
                       static_cast<std::uint16_t>(composer_top + composer.cursor_row - first_row)});
  }
}

Status commit_finished_entries(term::Terminal& terminal, App& app, InlineCommitState& state) {
  if (state.clear_count != app.transcript_clear_count) {
    // A cleared conversation starts a new scrollback record; what is on screen stays.
    state.clear_count = app.transcript_clear_count;
    state.cursor = screen::InlineCommitCursor{};
  }
  TranscriptRenderOptions options;
  TranscriptStateView view(app.transcript, app.render_cache, app.styles, app.transcript_verbosity, options, false);
  return screen::inline_commit_cursor::flush_inline_commits(terminal, view, state.cursor,
                                                            app.transcript.entries.size());
}

}  // namespace tavik::tui::runner
