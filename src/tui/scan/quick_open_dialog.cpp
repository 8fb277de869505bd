/*
 * Runs the file search dialog: a key goes first to the shared filter, and only what the filter
 * leaves over is read as close, open or insert. A changed query ranks the index again, rebuilds
 * the list and reloads the preview, in that order, while a moved focus reloads the preview alone.
 * Rendering draws from the stored state and reads no file. Opening and inserting are only reported
 * in the outcome, for the caller to carry out.
 */
#include "tui/scan/quick_open_dialog.hpp"

#include <algorithm>

#include "platform/text/text.hpp"
#include "term/block.hpp"
#include "term/layout.hpp"
#include "tui/scan/global_search_dialog.hpp"
#include "tui/scan/open_insert_hints.hpp"
#include "tui/screen/filter_dialog.hpp"
#include "tui/screen/text_width.hpp"

namespace tavik::tui::scan {
namespace {

using screen::Role;
namespace tw = screen::text_width;

constexpr std::size_t kResultLimit = 64;
// The stacked layout in render_quick_open gives the list at most this many rows inside its border.
constexpr std::size_t kListRows = 8;

}  // namespace

// Returns a copy, which lets refresh_results keep the path while it replaces the list it came
// from.
std::optional<std::string> QuickOpenDialog::focused_path() const {
  const screen::SelectOption* option = list ? list->accepted_option() : nullptr;
  if (!option) return std::nullopt;
  return option->value;
}

void QuickOpenDialog::refresh_results(const FileIndex& index, const std::filesystem::path& root,
                                      std::uint16_t terminal_width) {
  // Ranking ignores blanks around the query, but the query keeps them as typed. A query of blanks
  // alone skips the index and leaves no results.
  const std::string_view trimmed = text::trim(query);
  results.clear();
  // Recorded for a blank query too, so it tells how large the index was at the latest refresh even
  // if nothing was ranked.
  ranked_index_size = index.size();
  if (!trimmed.empty()) {
    // The index's paths use "/" alone; a backslash in one is part of a file's name and stays, or
    // the file opened would be another.
    for (auto& c : index.rank_candidates(trimmed, kResultLimit)) results.push_back(std::move(c.path));
  }
  // The same file stays focused while it still matches; otherwise the first result is.
  const std::optional<std::string> keep = focused_path();
  // After a refresh the list exists exactly when there are results; without it focused_path gives
  // nothing and the preview is cleared.
  if (results.empty()) {
    list.reset();
  } else {
    std::vector<screen::SelectOption> options;
    options.reserve(results.size());
    for (const auto& r : results) options.push_back({r, r, {}});
    // Built afresh, without the old window: the list starts at its top unless the kept file lies
    // below its last row.
    list = screen::SelectList::build(kListRows, std::move(options), keep, std::nullopt);
  }
  // Has to come last, since the preview follows the focus of the list just built.
  refresh_preview(root, terminal_width);
}

void QuickOpenDialog::refresh_preview(const std::filesystem::path& root, std::uint16_t terminal_width) {
  const std::optional<std::string> path = focused_path();
  if (!path) {
    preview.reset();
    return;
  }
  // A wide terminal shows the preview beside the list, where seven lines fit the list's height.
  const std::size_t limit = terminal_width < 120 ? 20 : 7;
  // The file is read under the root, but the stored path stays relative, as it is drawn as the
  // preview's heading.
  preview = QuickOpenPreview{*path, read_file_lines(root / *path, 0, limit)};
}

QuickOpenOutcome handle_quick_open_key(QuickOpenDialog& d, const term::KeyEvent& key, const FileIndex& index,
                                       const std::filesystem::path& root, std::uint16_t terminal_width) {
  QuickOpenOutcome out;
  if (key.kind == term::KeyKind::Release) return out;
  switch (screen::apply_filter_key(d.list, d.query, key)) {
    case screen::FilterKey::Moved:
      d.refresh_preview(root, terminal_width);
      return out;
    case screen::FilterKey::QueryChanged:
      // The filter has already changed d.query by now, and the refresh reads it from there.
      d.refresh_results(index, root, terminal_width);
      return out;
    case screen::FilterKey::Other:
      break;
  }
  switch (key.code) {
    case term::KeyCode::Esc:
      out.kind = QuickOpenOutcome::Kind::Close;
      return out;
    case term::KeyCode::Enter:
    case term::KeyCode::Tab:
    case term::KeyCode::BackTab: {
      const std::optional<std::string> path = d.focused_path();
      // With no file in focus the outcome remains Stay, so Enter and Tab leave the dialog open.
      if (!path) return out;
      if (key.code == term::KeyCode::Enter) {
        out.kind = QuickOpenOutcome::Kind::Open;
        out.text = *path;
      } else {
        // Shift+Tab can arrive as BackTab or as Tab with the shift modifier, and both mean the
        // bare path. For "src/a.cpp", Tab gives "@src/a.cpp " and Shift+Tab "src/a.cpp ".
        const bool mention = key.code == term::KeyCode::Tab && !key.has(term::mods::kShift);
        out.kind = QuickOpenOutcome::Kind::Insert;
        out.text = (mention ? "@" : "") + *path + " ";
      }
      return out;
    }
    default:
      return out;
  }
}

void render_quick_open(const QuickOpenDialog& d, term::Buffer& buf, term::Rect area, const screen::Palette& p) {
  const term::Style text_style = p.style(Role::Text);
  const term::Style muted = p.style(Role::Inactive);
  const term::Style highlight = p.style(Role::Accent).bold();
  const auto rows = screen::draw_filter_dialog(
      buf, area, p,
      {.title = "Quick Open", .label = "Search:", .placeholder = "Type to search files…", .body_min_rows = 3}, d.query);
  if (!rows) return;

  const std::uint16_t w = rows->body.width;
  std::vector<term::Rect> body;
  if (w >= 120) {
    // The list takes 40% of the width left after 10 columns: 44 of 120, 76 of 200. The subtraction
    // is unsigned and can't wrap, because w is at least 120 here.
    const auto list_width = static_cast<std::uint16_t>(std::min<std::size_t>(rows->body.width, (w * 40u - 400u) / 100u));
    body = term::Layout::horizontal(
               {term::Constraint::length(list_width), term::Constraint::length(1), term::Constraint::min(20)})
               .split(rows->body);
  } else {
    const std::uint16_t h = rows->body.height;
    // The preview side is allowed 14 rows first, and the list gets what remains, held between 4
    // and 8, plus 2 for its border. A height of 20 gives 6 + 2 = 8 rows, and 30 gives 8 + 2 = 10.
    const auto list_rows =
        static_cast<std::uint16_t>(std::min<std::uint16_t>(std::max<std::uint16_t>(term::sat_sub(h, 14), 4), 8) + 2);
    body = term::Layout::vertical(
               {term::Constraint::length(list_rows), term::Constraint::length(1), term::Constraint::min(4)})
               .split(rows->body);
  }
  // Both layouts split into three parts with a one-cell gap in the middle, so the same indexes
  // serve side by side and stacked.
  const term::Rect list_area = body[0];
  const term::Rect preview_area = body[2];

  if (list_area.width > 0 && list_area.height > 0) {
    term::Block box = term::Block::bordered().border_style(muted);
    box.render(list_area, buf);
    const term::Rect in = box.inner(list_area);
    // The list is dereferenced in the other branch, so its presence is tested along with the
    // results.
    if (d.results.empty() || !d.list) {
      const char* empty = text::trim(d.query).empty() ? "Start typing to search…" : "No matching files";
      buf.set_stringn(in.x, in.y, empty, in.width, muted);
    } else {
      const auto visible = d.list->visible_options();
      const std::optional<std::string> focused = d.focused_path();
      for (std::size_t i = 0; i < visible.size() && i < in.height; ++i) {
        const std::string& value = visible[i].option.value;
        const bool selected = focused && value == *focused;
        const term::Style style = selected ? highlight : text_style;
        const auto y = static_cast<std::uint16_t>(in.y + i);
        // The marker takes two columns on every row, which is why the path starts 2 further right
        // and has 2 fewer to fill.
        buf.set_stringn(in.x, y, selected ? "> " : "  ", in.width, style);
        buf.set_stringn(term::sat_add(in.x, 2), y, tw::truncate_with_ellipsis(value, term::sat_sub(in.width, 2)),
                        term::sat_sub(in.width, 2), style);
      }
    }
  }
  if (preview_area.width > 0 && preview_area.height > 0) {
    term::Block box = term::Block::bordered().border_style(muted);
    box.render(preview_area, buf);
    const term::Rect in = box.inner(preview_area);
    if (!d.preview) {
      buf.set_stringn(in.x, in.y, "(preview unavailable)", in.width, muted);
    } else {
      buf.set_stringn(in.x, in.y, tw::truncate_with_ellipsis(d.preview->path, in.width), in.width, muted);
      // The path fills the first inner row, so a height of 8 leaves room for 7 lines. Adding 1 to
      // i, rather than taking 1 from the height, keeps a height of 0 from wrapping round.
      for (std::size_t i = 0; i < d.preview->lines.size() && i + 1 < in.height; ++i)
        buf.set_stringn(in.x, static_cast<std::uint16_t>(in.y + 1 + i),
                        tw::truncate_with_ellipsis(d.preview->lines[i], in.width), in.width, text_style);
    }
  }
  draw_open_insert_hints(buf, rows->footer, p);
}

}  // namespace tavik::tui::scan
