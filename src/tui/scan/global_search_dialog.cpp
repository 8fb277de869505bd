/*
 * Holds the state of the search dialog, turns keys into outcomes and draws the result. A changed
 * query moves to a new generation and drops the old hits; the caller then polls `take_due_search`,
 * runs the query it hands out and gives the answer to `apply_results`, which accepts it only under
 * the current generation. The list stores no hits, only string keys made by `key_of`, and both
 * `selected_hit` and the drawing look the hit up again by that key. The preview is read from disk
 * when an answer or a key arrives, never while drawing.
 */
#include "tui/scan/global_search_dialog.hpp"

#include <algorithm>
#include <fstream>
#include <limits>

#include "platform/text/text.hpp"
#include "term/block.hpp"
#include "term/layout.hpp"
#include "tui/scan/open_insert_hints.hpp"
#include "tui/screen/filter_dialog.hpp"
#include "tui/screen/text_width.hpp"

namespace tavik::tui::scan {
namespace {

using screen::Role;
namespace tw = screen::text_width;

// The stacked layout in `render_global_search` caps the list at the same 12 rows inside its
// border, so change the two together.
constexpr std::size_t kListRows = 12;

// Identity of a hit, such as "src/a.cpp:42". It is both value and label of a list option, and
// lookups compare it as text, so options and lookups must go on building it here.
std::string key_of(const SearchHit& h) { return h.path + ":" + std::to_string(h.line); }

bool blank(std::string_view s) { return text::trim(s).empty(); }

}  // namespace

GlobalSearchDialog GlobalSearchDialog::open(Clock::time_point now) {
  GlobalSearchDialog d;
  d.changed_at = now;
  return d;
}

// Expects `query` to hold the new text already. Hits, list and preview go at once, so nothing
// found for the former text can still be opened or inserted.
void GlobalSearchDialog::on_query_changed(Clock::time_point now) {
  // Stops at the largest value instead of wrapping to 0, where an old answer's number could come
  // round again.
  if (generation != std::numeric_limits<std::uint64_t>::max()) ++generation;
  changed_at = now;
  // A query of blanks only starts no search: both flags stay false and the dialog shows its prompt
  // to type.
  pending = searching = !blank(query);
  error.reset();
  list.reset();
  preview.reset();
  hits.clear();
  truncated = false;
}

// Hands out each changed query at most once, since `pending` is cleared on the way out.
// `searching` stays set until `apply_results` or `worker_gone` ends the wait.
std::optional<std::string> GlobalSearchDialog::take_due_search(Clock::time_point now) {
  if (!pending) return std::nullopt;
  if (blank(query)) {
    pending = searching = false;
    return std::nullopt;
  }
  // Each change restarts the wait: with changes at 0 ms and 60 ms, the query is due from 160 ms
  // on.
  if (now - changed_at < std::chrono::milliseconds(100)) return std::nullopt;
  pending = false;
  return query;
}

void GlobalSearchDialog::apply_results(GlobalSearchResult results, const std::filesystem::path& cwd) {
  // The answer to a superseded query is dropped whole, its error message included, and `searching`
  // stays as the newer query left it.
  if (results.generation != generation) return;
  searching = false;
  if (results.message) {
    hits.clear();
    error = std::move(results.message);
    truncated = false;
    list.reset();
    preview.reset();
    return;
  }
  std::optional<std::string> keep;
  // The key is copied out because `selected_hit` points into `hits`, which is replaced just below.
  if (const SearchHit* h = selected_hit()) keep = key_of(*h);
  hits = std::move(results.hits);
  error.reset();
  truncated = results.truncated;
  if (hits.empty()) {
    list.reset();
    preview.reset();
    return;
  }
  std::vector<SelectOption> options;
  options.reserve(hits.size());
  for (const auto& h : hits) options.push_back({key_of(h), key_of(h), {}});
  // Built afresh, without the old window; the same path and line stay focused while listed.
  list = SelectList::build(kListRows, std::move(options), std::move(keep), std::nullopt);
  // Must come after both `hits` and `list` are set, as the preview follows the focused option back
  // to its hit.
  refresh_preview(cwd);
}

// Ends the wait when no answer will come; without it the dialog would go on showing that it is
// searching. The generation stays the same.
void GlobalSearchDialog::worker_gone() {
  hits.clear();
  error = "Search failed: background worker stopped before returning results.";
  truncated = false;
  list.reset();
  preview.reset();
  searching = false;
}

// Null without a list, without an accepted option, or when no hit has the option's key. The
// pointer is into `hits` and is good only until that vector changes.
const SearchHit* GlobalSearchDialog::selected_hit() const {
  const SelectOption* option = list ? list->accepted_option() : nullptr;
  if (!option) return nullptr;
  const std::string& value = option->value;
  for (const auto& h : hits)
    if (key_of(h) == value) return &h;
  return nullptr;
}

// Reads the file anew on each call, so the excerpt shows its present content, which may differ
// from what rg matched.
void GlobalSearchDialog::refresh_preview(const std::filesystem::path& cwd) {
  const SearchHit* hit = selected_hit();
  if (!hit) {
    preview.reset();
    return;
  }
  const std::filesystem::path p(hit->path);
  // rg runs in `cwd` and searches ".", so a relative path it prints is resolved against that
  // directory.
  const std::filesystem::path file = p.is_absolute() ? p : cwd / p;
  GlobalSearchPreview pv;
  pv.path = hit->path;
  pv.line = hit->line;
  pv.first_line_index = hit->line > 5 ? hit->line - 5 : 0;
  // The excerpt's rows are numbered from `first_line_index`: a line left out would put every later
  // number, and the hit's marker, one row off.
  pv.lines = read_file_lines(file, pv.first_line_index, 9, true);
  preview = std::move(pv);
}

std::vector<std::string> read_file_lines(const std::filesystem::path& path, std::uint64_t skip, std::size_t take,
                                         bool numbered) {
  std::vector<std::string> out;
  std::ifstream in(path, std::ios::binary);
  if (!in) return out;
  std::string line;
  std::uint64_t index = 0;
  std::size_t taken = 0;
  // `taken` is tested first, so no line is read beyond the last one wanted. It also counts lines
  // that are then left out, so fewer than `take` may come back before the file ends.
  while (taken < take && std::getline(in, line)) {
    if (index++ < skip) continue;
    ++taken;
    // Only a CR right before LF belongs to the line end; one that ends the file is the line's own
    // (the preview drops it when drawn, as any control character).
    const bool ended_by_newline = !in.eof();
    if (ended_by_newline && !line.empty() && line.back() == '\r') line.pop_back();
    if (text::is_valid_utf8(line)) {
      out.push_back(line);
    } else if (numbered) {
      out.push_back(text::to_valid_utf8(line));
    }
  }
  return out;
}

SearchDialogOutcome handle_global_search_key(GlobalSearchDialog& d, const term::KeyEvent& key,
                                             const std::filesystem::path& cwd,
                                             GlobalSearchDialog::Clock::time_point now) {
  SearchDialogOutcome out;
  // A release does nothing of its own, but the preview is brought up to date after every key.
  if (key.kind == term::KeyKind::Release) {
    d.refresh_preview(cwd);
    return out;
  }
  switch (key.code) {
    case term::KeyCode::Esc:
      out.kind = SearchDialogOutcome::Kind::Close;
      return out;
    case term::KeyCode::Enter:
      // Without a selected hit, Enter and Tab leave the dialog open and only refresh the preview.
      if (const SearchHit* h = d.selected_hit(); h) {
        out.kind = SearchDialogOutcome::Kind::Open;
        out.text = h->path;
        out.line = h->line;
        return out;
      }
      break;
    case term::KeyCode::Tab:
    case term::KeyCode::BackTab:
      if (const SearchHit* h = d.selected_hit()) {
        // Shift is tested as well as the key code, so Shift+Tab gives the plain form whether it
        // arrives as BackTab or as Tab with the modifier.
        const bool mention = key.code == term::KeyCode::Tab && !key.has(term::mods::kShift);
        out.kind = SearchDialogOutcome::Kind::Insert;
        out.text = mention ? "@" + h->path + "#L" + std::to_string(h->line) + " "
                           : h->path + ":" + std::to_string(h->line) + " ";
        return out;
      }
      break;
    default:
      if (screen::apply_filter_key(d.list, d.query, key) == screen::FilterKey::QueryChanged) d.on_query_changed(now);
      break;
  }
  // The key may have moved the focus or changed the query. After a query change the list is gone,
  // so this leaves no preview.
  d.refresh_preview(cwd);
  return out;
}

void render_global_search(const GlobalSearchDialog& d, term::Buffer& buf, term::Rect area, const screen::Palette& p) {
  const term::Style text_style = p.style(Role::Text);
  const term::Style muted = p.style(Role::Inactive);
  const term::Style highlight = p.style(Role::Accent).bold();
  const auto rows = screen::draw_filter_dialog(
      buf, area, p, {.title = "Global Search", .label = "Search:", .placeholder = "Type to search…"}, d.query);
  if (!rows) return;

  const std::uint16_t w = rows->body.width;
  std::size_t path_width, text_width, preview_width;
  std::vector<term::Rect> body;
  // Wide bodies put list and preview side by side. At a width of 140, `m` is 65, which gives the
  // path 26 columns, the text 35 and the preview 61.
  if (w > 139) {
    const std::size_t m = (w - 10) / 2;
    path_width = m * 40 / 100;
    text_width = std::max<std::size_t>(m > path_width + 4 ? m - path_width - 4 : 0, 20);
    preview_width = std::max<std::size_t>(w > m + 14 ? w - m - 14 : 0, 40);
    body = term::Layout::horizontal(
               {term::Constraint::percentage(50), term::Constraint::length(1), term::Constraint::percentage(50)})
               .split(rows->body);
  } else {
    // Narrower bodies stack the two. At a width of 80, `k` is 72, which gives the path 28 columns,
    // the text 40 and the preview 74. The subtractions are guarded because unsigned values would
    // wrap on a tiny terminal.
    const std::size_t k = w > 8 ? w - 8 : 0;
    path_width = std::max<std::size_t>(k * 40 / 100, 20);
    text_width = std::max<std::size_t>(k > path_width + 4 ? k - path_width - 4 : 0, 20);
    preview_width = w > 6 ? w - 6 : 0;
    const std::uint16_t h = rows->body.height;
    // Leaves 14 rows for the rest, within 4 to 12 list rows, then adds 2 for the border: a height
    // of 24 gives 10 + 2.
    const std::uint16_t list_rows = std::min<std::uint16_t>(std::max<std::uint16_t>(term::sat_sub(h, 14), 4), 12) + 2;
    body = term::Layout::vertical(
               {term::Constraint::length(list_rows), term::Constraint::length(1), term::Constraint::min(4)})
               .split(rows->body);
  }
  const term::Rect list_area = body[0];
  const term::Rect preview_area = body[2];

  if (list_area.width > 0 && list_area.height > 0) {
    std::string title = " ";
    if (!d.hits.empty())
      title = std::to_string(d.hits.size()) + (d.truncated ? "+" : "") + " matches" + (d.searching ? "…" : "");
    term::Block box = term::Block::bordered().border_style(muted).title(term::Line(term::Span(title, muted)));
    box.render(list_area, buf);
    const term::Rect in = box.inner(list_area);
    if (d.hits.empty()) {
      // The order matters: an error wins over the other texts, and "No matches" is left for a
      // finished search of a query that is not blank.
      std::string line = d.error          ? *d.error
                         : d.searching    ? std::string("Searching…")
                         : blank(d.query) ? std::string("Type to search…")
                                          : std::string("No matches");
      buf.set_stringn(in.x, in.y, tw::truncate_with_ellipsis(line, in.width), in.width, muted);
    } else if (d.list) {
      const auto visible = d.list->visible_options();
      const std::size_t chosen = d.list->focused_position().value_or(0);
      for (std::size_t i = 0; i < visible.size() && i < in.height; ++i) {
        const std::size_t index = visible[i].index;
        const std::string& value = visible[i].option.value;
        const SearchHit* hit = nullptr;
        for (const auto& h : d.hits)
          if (key_of(h) == value) {
            hit = &h;
            break;
          }
        if (!hit) continue;
        // Compares the option's own index, not the screen row `i`, as the visible part need not
        // start at the first option.
        const bool selected = index == chosen;
        const term::Style style = selected ? highlight : text_style;
        const std::string row = tw::truncate_with_ellipsis(hit->path, path_width) + ":" + std::to_string(hit->line) +
                                " " + tw::truncate_with_ellipsis(text::trim_start(hit->text), text_width);
        const std::uint16_t y = static_cast<std::uint16_t>(in.y + i);
        buf.set_stringn(in.x, y, selected ? "> " : "  ", in.width, style);
        // The whole row is cut once more, since the 20-column minimums for path and text can add
        // up to more than a narrow box holds.
        buf.set_stringn(term::sat_add(in.x, 2), y, tw::truncate_with_ellipsis(row, term::sat_sub(in.width, 2)),
                        term::sat_sub(in.width, 2), style);
      }
    }
  }
  if (preview_area.width > 0 && preview_area.height > 0) {
    term::Block box = term::Block::bordered().border_style(muted);
    box.render(preview_area, buf);
    const term::Rect in = box.inner(preview_area);
    if (!d.preview) {
      buf.set_stringn(in.x, in.y, d.searching ? "Searching..." : "(preview unavailable)", in.width, muted);
    } else {
      const GlobalSearchPreview& pv = *d.preview;
      buf.set_stringn(in.x, in.y, tw::truncate_with_ellipsis(pv.path + ":" + std::to_string(pv.line), preview_width),
                      in.width, muted);
      // The heading takes the first inner row, so nine lines need ten rows inside the border.
      for (std::size_t i = 0; i < pv.lines.size() && i + 1 < in.height; ++i) {
        const std::uint64_t n = pv.first_line_index + 1 + i;
        std::string number = std::to_string(n);
        // Numbers are padded to four columns; with the marker and the space that makes the 6
        // columns taken off the text's width below.
        if (number.size() < 4) number.insert(0, 4 - number.size(), ' ');
        const bool mark = n == pv.line;
        const std::string row = std::string(mark ? ">" : " ") + number + " " +
                                tw::truncate_with_ellipsis(pv.lines[i], preview_width > 6 ? preview_width - 6 : 0);
        buf.set_stringn(in.x, static_cast<std::uint16_t>(in.y + 1 + i), row, in.width,
                        mark ? text_style.bold() : muted);
      }
    }
  }
  draw_open_insert_hints(buf, rows->footer, p);
}

}  // namespace tavik::tui::scan
