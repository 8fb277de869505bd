/*
 * Lists stored sessions and lets the user filter them and pick one. Rows pass from
 * load_resume_dialog through resume_dialog_from_rows, which sorts them, to apply_resume_filter,
 * which fills visible with indexes into rows; selected and top are positions in visible.
 * handle_resume_key updates that state and returns what was asked for, leaving the resuming and
 * copying to its caller. render_resume_dialog writes list_height back for scrolling and page
 * moves, so until the first draw a page counts as 20 rows.
 */
#include "tui/input/resume_dialog.hpp"

#include <algorithm>
#include <array>

#include "platform/text/letter_case.hpp"
#include "platform/text/text.hpp"
#include "session/active_lock.hpp"
#include "session/session_load.hpp"
#include "session/transcript_load.hpp"
#include "term/block.hpp"
#include "tui/render/dialog_palette.hpp"
#include "tui/screen/text_width.hpp"

namespace tavik::tui::input {
namespace {

constexpr std::size_t kPreviewCells = 60;

// The dialog's colours follow the theme, read again on every draw.
term::Style secondary() { return term::fg(dialog_palette::current().secondary); }
term::Style highlight() { return term::fg(dialog_palette::current().highlight).bold(); }
term::Style text_style() { return term::fg(dialog_palette::current().text); }

std::string cut_to_cells(std::string_view text, std::size_t cells) {
  return screen::text_width::truncate_with_ellipsis(text, cells);
}

// Pads by display columns, not bytes, and returns a text wider than the width whole. An age of
// "5m" in 6 columns gets four spaces, which keeps the labels after it in one column.
std::string right_aligned(std::string_view text, std::size_t width) {
  const std::size_t w = text::display_width(text);
  return (w < width ? std::string(width - w, ' ') : std::string()) + std::string(text);
}

std::string row_text(const ResumeRow& row) { return right_aligned(row.age, 6) + "  " + row.label; }

std::uint64_t to_ms(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // A time before the epoch becomes 0; cast as it is, it would turn into a huge number and sort as
  // the newest.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Scrolls no further than needed: with a page of 10 and top at 0, selecting row 12 moves top to 3,
// and selecting a row above top makes that row the first. The page is at least 1, so the last line
// cannot leave top beyond the selection.
void keep_selection_in_view(ResumeDialogState& s) {
  const std::size_t page = std::max<std::size_t>(1, s.page_size());
  if (s.selected < s.top) s.top = s.selected;
  if (s.selected >= s.top + page) s.top = s.selected - page + 1;
}

}  // namespace

// Gives null when no row passes the filter and the last visible row when selected lies past the
// end. The pointer leads into rows, so it holds only while that vector is unchanged.
const ResumeRow* ResumeDialogState::selected_row() const {
  if (visible.empty()) return nullptr;
  return &rows[visible[std::min(selected, visible.size() - 1)]];
}

std::string format_age(std::uint64_t then_ms, std::uint64_t now_ms) {
  // The comparison keeps a time in the future from wrapping the unsigned difference. The divisions
  // below drop the remainder, so 119999 ms reads "1m" and 90 minutes read "1h".
  const std::uint64_t elapsed = now_ms > then_ms ? now_ms - then_ms : 0;
  if (elapsed < 60000) return std::to_string(elapsed / 1000) + "s";
  if (elapsed < 3600000) return std::to_string(elapsed / 60000) + "m";
  if (elapsed < 86400000) return std::to_string(elapsed / 3600000) + "h";
  return std::to_string(elapsed / 86400000) + "d";
}

std::string clean_preview(std::string text) {
  static constexpr std::array<std::string_view, 8> kWrapped = {
      "ide_opened_file",    "command-name",    "command-message",      "command-args",
      "session-start-hook", "system-reminder", "local-command-stdout", "local-command-caveat"};
  for (std::string_view name : kWrapped) {
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    // Each round searches from the start again, so repeated blocks go too, as does a tag that
    // forms when the text around a removed block closes up. Every round erases at least the
    // opening tag, so the loop ends.
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open)) {
      const std::size_t end = text.find(close, at + open.size());
      if (end == std::string::npos) {
        // Without a closing tag there is no telling where the block ends, so just the tag is
        // removed and the text after it stays.
        text.erase(at, open.size());
      } else {
        text.erase(at, end + close.size() - at);
      }
    }
  }
  return std::string(text::trim(text));
}

std::string session_label(std::string_view session_id, const std::optional<std::string>& title,
                          const std::optional<std::string>& preview) {
  // A title is returned as stored, not cut to kPreviewCells; the row is cut to the list's width
  // when it is drawn.
  if (title && !text::is_blank(*title)) return *title;
  if (preview) {
    std::string cleaned = clean_preview(*preview);
    // The label is one line: a prompt's line breaks and tabs become spaces, as the row would
    // otherwise run its lines' words together where they are dropped in drawing.
    for (std::size_t at = 0; (at = cleaned.find('\r', at)) != std::string::npos;) {
      // A "\r" before "\n" is dropped and a lone one becomes a space, so "a\r\nb" ends up as "a b"
      // with one space once the "\n" is replaced below.
      if (at + 1 < cleaned.size() && cleaned[at + 1] == '\n') cleaned.erase(at, 1); else cleaned[at] = ' ';
    }
    std::replace(cleaned.begin(), cleaned.end(), '\n', ' ');
    std::replace(cleaned.begin(), cleaned.end(), '\t', ' ');
    // A prompt made up of wrapped blocks alone is empty after cleaning and falls through to the
    // id.
    if (!cleaned.empty()) return cut_to_cells(cleaned, kPreviewCells);
  }
  std::string prefix;
  std::size_t chars = 0;
  // Counts decoded characters, not bytes, so a multi-byte character is not split; a shorter id is
  // taken whole.
  for (std::size_t i = 0; i < session_id.size() && chars < 8; ++chars) {
    const auto d = text::decode_at(session_id, i);
    prefix.append(session_id.substr(i, d.length));
    i += d.length;
  }
  return prefix;
}

ResumeDialogState load_resume_dialog(const session::SessionRegistry& registry,
                                     const std::filesystem::path& projects_dir, const std::string& cwd,
                                     std::string_view current_session_id, std::uint64_t now_ms) {
  std::vector<ResumeRow> rows;
  auto listed = session::list_sessions(registry, projects_dir, cwd);
  // A failed listing is not reported: the dialog opens without rows, just as when nothing is
  // stored.
  if (listed) {
    for (const auto& s : *listed) {
      if (s.session_id == current_session_id) continue;
      // Open in another window: resuming it here would interleave two writers.
      if (session::is_session_active(projects_dir, cwd, s.session_id)) continue;
      ResumeRow row;
      row.session_id = s.session_id;
      row.updated_ms = to_ms(s.updated_at);
      std::optional<std::string> preview;
      // The transcript is read just for rows whose title cannot serve as the label, which spares a
      // file read for the others.
      if (!s.title || text::is_blank(*s.title))
        preview = session::read_session_preview(projects_dir, cwd, s.session_id);
      row.label = session_label(s.session_id, s.title, preview);
      row.age = format_age(row.updated_ms, now_ms);
      rows.push_back(std::move(row));
    }
  }
  return resume_dialog_from_rows(std::move(rows));
}

ResumeDialogState resume_dialog_from_rows(std::vector<ResumeRow> rows) {
  // Sorting has to come before the filter runs, since visible holds positions in rows and a later
  // reordering would make them point at other sessions.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ResumeRow& a, const ResumeRow& b) { return a.updated_ms > b.updated_ms; });
  ResumeDialogState state;
  state.rows = std::move(rows);
  // The filter is still empty here, so this makes every row visible and selects the newest.
  apply_resume_filter(state);
  return state;
}

// The selection is kept by the session the row stands for, not by its update time: two sessions
// written in the same millisecond are two rows, and a selection found by the time would show and
// resume the first of them whichever the user picked.
void apply_resume_filter(ResumeDialogState& s) {
  const ResumeRow* before = s.selected_row();
  // The id is copied before visible is rebuilt, because afterwards selected may stand for another
  // session.
  const std::string kept = before ? before->session_id : std::string();
  const std::string needle = text::to_lower(s.filter);
  s.visible.clear();
  for (std::size_t i = 0; i < s.rows.size(); ++i) {
    // Case is ignored on both sides, and a match in the label or the id is enough, so a session
    // can be found by its id even when the row shows a title.
    if (needle.empty() || text::to_lower(s.rows[i].label).find(needle) != std::string::npos ||
        text::to_lower(s.rows[i].session_id).find(needle) != std::string::npos) {
      s.visible.push_back(i);
    }
  }
  // These stay in force when the kept session no longer passes the filter: the selection then
  // falls to the first match.
  s.selected = 0;
  s.top = 0;
  for (std::size_t v = 0; v < s.visible.size() && !kept.empty(); ++v) {
    if (s.rows[s.visible[v]].session_id == kept) s.selected = v;
  }
  keep_selection_in_view(s);
}

ResumeDialogOutcome handle_resume_key(ResumeDialogState& s, const term::KeyEvent& key) {
  using K = term::KeyCode;
  using Outcome = ResumeDialogOutcome;
  if (!key.is_press_or_repeat()) return {};
  const bool control = (key.modifiers & term::mods::kControl) != 0;
  const std::size_t page = std::max<std::size_t>(1, s.page_size());
  const std::size_t last = s.visible.empty() ? 0 : s.visible.size() - 1;
  switch (key.code) {
    case K::Backspace:
      if (!s.filter.empty()) {
        // Steps back over UTF-8 continuation bytes (10xxxxxx) to the first byte of the last
        // character. For a two-byte "é" cut moves back by one and both bytes go, where removing
        // one byte would leave broken text in the filter.
        std::size_t cut = s.filter.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(s.filter[cut]) & 0xC0) == 0x80) --cut;
        s.filter.erase(cut);
      }
      apply_resume_filter(s);
      return {};
    case K::Delete:
      s.filter.clear();
      apply_resume_filter(s);
      return {};
    case K::Enter:
      // With no matching row Enter yields the None outcome, so the dialog is not asked to close.
      if (const ResumeRow* row = s.selected_row()) return {Outcome::Kind::Resume, row->session_id};
      return {};
    case K::Up:
      // Single steps wrap around both ends; pages stop at them.
      if (!s.visible.empty()) s.selected = s.selected > 0 ? s.selected - 1 : last;
      break;
    case K::Down:
      if (!s.visible.empty()) s.selected = s.selected < last ? s.selected + 1 : 0;
      break;
    case K::PageUp:
      // With a page of 10, row 25 goes to 15 and row 8 to 0; the comparison keeps the unsigned
      // subtraction from wrapping.
      s.selected = s.selected > page ? s.selected - page : 0;
      break;
    case K::PageDown:
      // With 25 rows and a page of 10, row 20 goes to 24. In an empty list last is 0, so the
      // selection stays at 0.
      s.selected = std::min(s.selected + page, last);
      break;
    case K::Esc:
      return {Outcome::Kind::Close, {}};
    case K::Char:
      // Control chords are kept out of the filter text, and those other than Ctrl+C do nothing.
      if (control) {
        if (key.ch == U'c' || key.ch == U'C') {
          if (const ResumeRow* row = s.selected_row()) return {Outcome::Kind::CopyId, row->session_id};
        }
        return {};
      }
      text::append_utf8(s.filter, key.ch);
      apply_resume_filter(s);
      return {};
    default:
      return {};
  }
  // Reached by the movement keys alone; edits of the filter have already scrolled in
  // apply_resume_filter.
  keep_selection_in_view(s);
  return {};
}

void render_resume_dialog(ResumeDialogState& s, term::Buffer& buf, term::Rect area) {
  buf.reset_area(area);  // drawn over the transcript: nothing behind may show through
  term::Block frame = term::Block::bordered()
                          .border_style(term::fg(dialog_palette::current().border))
                          .title(term::Line(term::Span(" Resume Session ", text_style().bold())));
  frame.render(area, buf);
  const term::Rect inner = frame.inner(area);
  if (inner.is_empty()) return;
  // One row goes to the filter line and one to the footer; with two rows or fewer there is no
  // list.
  const std::uint16_t list_rows = inner.height > 2 ? static_cast<std::uint16_t>(inner.height - 2) : 0;

  term::Line filter_line({term::Span(" Filter: ", secondary())});
  if (s.filter.empty()) {
    filter_line.push(term::Span("type to filter...", secondary()));
  } else {
    filter_line.push(term::Span(s.filter, text_style()));
  }
  buf.set_line(inner.x, inner.y, filter_line, inner.width);

  const term::Rect list{inner.x, static_cast<std::uint16_t>(inner.y + 1), inner.width, list_rows};
  term::Block box = term::Block::bordered().border_style(secondary());
  box.render(list, buf);
  const term::Rect rows = box.inner(list);
  // Recorded before the scrolling below, so that a resized dialog brings the selection into view
  // by its new height and not by that of the last draw.
  s.list_height = std::max<std::uint16_t>(1, rows.height);
  keep_selection_in_view(s);
  if (!rows.is_empty()) {
    if (s.visible.empty()) {
      buf.set_stringn(rows.x, rows.y, s.rows.empty() ? "No previous sessions found." : "No matching sessions.",
                      rows.width, secondary());
    } else {
      // Two columns are left for the "> " or blank marker, so the ellipsis of a cut row stays
      // visible.
      const std::size_t text_cells = rows.width > 2 ? rows.width - 2 : 0;
      for (std::size_t i = 0; i < rows.height && s.top + i < s.visible.size(); ++i) {
        const std::size_t v = s.top + i;
        const bool chosen = v == s.selected;
        const std::string line = (chosen ? "> " : "  ") + cut_to_cells(row_text(s.rows[s.visible[v]]), text_cells);
        buf.set_stringn(rows.x, static_cast<std::uint16_t>(rows.y + i), line, rows.width,
                        chosen ? highlight() : text_style());
      }
    }
  }

  const std::uint16_t footer_y = static_cast<std::uint16_t>(inner.y + inner.height - 1);
  // With a single inner row the footer would land on the filter line, so it is left out.
  if (inner.height >= 2) {
    term::Line footer(
        {term::Span(" Enter ", highlight()), term::Span("resume", secondary()), term::Span(" \u00b7 Esc ", highlight()),
         term::Span("close", secondary()), term::Span(" \u00b7 Ctrl+C ", highlight()),
         term::Span("copy id", secondary()),
         term::Span("  (" + std::to_string(s.visible.size()) + "/" + std::to_string(s.rows.size()) + " sessions)",
                    secondary())});
    buf.set_line(inner.x, footer_y, footer, inner.width);
  }
}

}  // namespace tavik::tui::input
