/*
 * Runs the prompt search from opening to the chosen text. Opening copies the history into entries,
 * keys change the query or the focus, and drawing reads the result without altering it. The
 * matches and the option list are built together by refresh_matches, and a timestamp leads from an
 * option back to its match. After a change to the query or the entries, refresh_matches has to run
 * before the dialog is drawn or asked for its choice.
 */
#include "tui/input/history_search_dialog.hpp"

#include <algorithm>

#include "platform/text/text.hpp"
#include "term/block.hpp"
#include "term/layout.hpp"
#include "tui/screen/filter_dialog.hpp"
#include "tui/screen/text_width.hpp"

namespace tavik::tui::input {
namespace {

using screen::Role;
namespace tw = screen::text_width;

constexpr std::size_t kListRows = 6;
// Limits the labels stored in the options; drawing makes its own labels from the matches, at the
// width the box allows.
constexpr std::size_t kOptionLabelWidth = 40;

// The pointer goes into `matches`, so it doesn't outlast the next refresh_matches.
const HistorySearchEntry* match_with(const std::vector<HistorySearchEntry>& matches, std::uint64_t id) {
  for (const auto& m : matches)
    if (m.timestamp == id) return &m;
  return nullptr;
}

// The focused id when it is listed, else the first option's.
std::optional<std::uint64_t> chosen_id(const std::optional<design_system::NumericOptionMap>& list) {
  if (!list) return std::nullopt;
  const auto* option = list->accepted_option();
  if (!option) return std::nullopt;
  return option->value;
}

}  // namespace

HistorySearchDialog HistorySearchDialog::open(const std::vector<PromptHistoryItem>& history, std::string composer_text,
                                              std::uint64_t now_ms) {
  HistorySearchDialog d;
  d.entries.reserve(history.size());
  // Walks backwards, as the history is oldest first and the dialog lists the newest first.
  for (auto it = history.rbegin(); it != history.rend(); ++it)
    d.entries.push_back(make_history_search_entry(it->display, it->timestamp, now_ms));
  d.query = std::move(composer_text);
  // Comes last because it needs both the entries and the query. A composer text that matches
  // nothing opens the dialog with an empty list.
  d.refresh_matches();
  return d;
}

void HistorySearchDialog::refresh_matches() {
  // The entry in focus stays in focus while it still matches.
  const std::optional<std::uint64_t> keep = chosen_id(list);
  matches = filter_entries(entries, query);
  if (matches.empty()) {
    // The focus goes with the list, so when a later query matches again there is no earlier entry
    // to keep.
    list.reset();
    return;
  }
  std::vector<design_system::NumericSelectOption> options;
  options.reserve(matches.size());
  for (const auto& m : matches) options.push_back({entry_label(m, kOptionLabelWidth), m.timestamp, {}});
  // Built afresh, without the old window: the list starts at its top unless the kept entry lies
  // below its last row.
  list = design_system::NumericOptionMap::build(kListRows, std::move(options), keep, std::nullopt);
}

// Null when nothing matches, which the key handler and the preview both check.
const HistorySearchEntry* HistorySearchDialog::chosen() const {
  const auto id = chosen_id(list);
  return id ? match_with(matches, *id) : nullptr;
}

HistorySearchOutcome handle_history_search_key(HistorySearchDialog& d, const term::KeyEvent& key) {
  HistorySearchOutcome out;
  // Terminals that report key releases would otherwise make one keystroke act twice.
  if (key.kind == term::KeyKind::Release) return out;
  // The filter sees each key first; Esc and Enter are handled below just when it reports Other.
  // Moving the focus needs no refresh, while a changed query does.
  switch (screen::apply_filter_key(d.list, d.query, key)) {
    case screen::FilterKey::Moved:
      return out;
    case screen::FilterKey::QueryChanged:
      d.refresh_matches();
      return out;
    case screen::FilterKey::Other:
      break;
  }
  switch (key.code) {
    case term::KeyCode::Esc:
      out.kind = HistorySearchOutcome::Kind::Close;
      return out;
    case term::KeyCode::Enter:
      // With no match Enter leaves the outcome at Stay, so the dialog remains open and the
      // composer keeps its text.
      if (const HistorySearchEntry* m = d.chosen()) {
        out.kind = HistorySearchOutcome::Kind::Use;
        // A copy, so the outcome stays valid after the dialog is gone.
        out.text = m->text;
      }
      return out;
    default:
      return out;
  }
}

void render_history_search(const HistorySearchDialog& d, term::Buffer& buf, term::Rect area, const screen::Palette& p) {
  const term::Style text_style = p.style(Role::Text);
  const term::Style muted = p.style(Role::Inactive);
  const term::Style highlight = p.style(Role::Accent).bold();
  const auto rows = screen::draw_filter_dialog(
      buf, area, p, {.title = "Search prompts", .label = "Filter:", .placeholder = "Filter history…"}, d.query);
  if (!rows) return;

  const std::size_t w = rows->body.width;
  std::size_t label_width = 0;
  std::size_t piece_width = 0;
  std::vector<term::Rect> body;
  // Side by side from 100 columns: a width of 120 gives a list box of 57, labels of 48 and preview
  // pieces of 51. At this width m is at least 47, so m - 9 can't wrap.
  if (w > 99) {
    const std::size_t m = (w - 6) / 2;
    label_width = m - 9;
    piece_width = std::max<std::size_t>(w - m > 12 ? w - m - 12 : 0, 20);
    body = term::Layout::horizontal({term::Constraint::length(static_cast<std::uint16_t>(m)),
                                     term::Constraint::length(1), term::Constraint::min(20)})
               .split(rows->body);
  } else {
    // Stacked below that: 80 columns give labels of 65 and pieces of 70. Each width is compared
    // before subtracting, and 20 is the floor, so 30 columns still give 20 for both.
    label_width = std::max<std::size_t>(w > 15 ? w - 15 : 0, 20);
    piece_width = std::max<std::size_t>(w > 10 ? w - 10 : 0, 20);
    // The preview's 8 rows less two for the border leave 6, as many as preview_lines can need with
    // its count row.
    const auto parts = term::Layout::vertical({term::Constraint::min(4), term::Constraint::length(8)}).split(rows->body);
    // An empty rectangle stands where the wide layout has its gap, so index 0 is the list and
    // index 2 the preview in both layouts.
    body = {parts[0], term::Rect{}, parts[1]};
  }
  // Tells an empty history from a filter that found nothing by whether the query is blank.
  const std::string empty = text::trim(d.query).empty() ? "No history yet" : "No matching prompts";
  const std::optional<std::uint64_t> focused = chosen_id(d.list);

  if (body[0].width > 0 && body[0].height > 0) {
    term::Block box = term::Block::bordered().border_style(muted);
    box.render(body[0], buf);
    const term::Rect in = box.inner(body[0]);
    if (d.matches.empty()) {
      buf.set_stringn(in.x, in.y, empty, in.width, muted);
    } else if (d.list) {
      const auto visible = d.list->visible_options();
      // Bounded by the box as well, which can have fewer rows than the list's window.
      for (std::size_t i = 0; i < visible.size() && i < in.height; ++i) {
        const std::uint64_t value = visible[i].option.value;
        const HistorySearchEntry* m = match_with(d.matches, value);
        if (!m) continue;
        const bool selected = focused && value == *focused;
        const term::Style style = selected ? highlight : text_style;
        const auto y = static_cast<std::uint16_t>(in.y + i);
        buf.set_stringn(in.x, y, selected ? "> " : "  ", in.width, style);
        // The label starts after the two-column marker; the saturating subtraction keeps a
        // narrower box from wrapping to a huge width. label_width leaves out the age label, so the
        // joined text is cut once more to the room left.
        buf.set_stringn(term::sat_add(in.x, 2), y,
                        tw::truncate_with_ellipsis(entry_label(*m, label_width), term::sat_sub(in.width, 2)),
                        term::sat_sub(in.width, 2), style);
      }
    }
  }
  if (body[2].width > 0 && body[2].height > 0) {
    term::Block box = term::Block::bordered().border_style(muted);
    box.render(body[2], buf);
    const term::Rect in = box.inner(body[2]);
    const HistorySearchEntry* m = d.chosen();
    if (!m) {
      buf.set_stringn(in.x, in.y, empty, in.width, muted);
    } else {
      const PreviewLines pv = preview_lines(m->text, piece_width);
      std::size_t row = 0;
      for (; row < pv.lines.size() && row < in.height; ++row)
        buf.set_stringn(in.x, static_cast<std::uint16_t>(in.y + row), tw::truncate_with_ellipsis(pv.lines[row], in.width),
                        in.width, muted);
      // The count takes the row after the last piece and is left out when the box has no row for
      // it.
      if (pv.hidden != 0 && row < in.height)
        buf.set_stringn(in.x, static_cast<std::uint16_t>(in.y + row), "... +" + std::to_string(pv.hidden) + " more lines",
                        in.width, muted);
    }
  }
  buf.set_line(rows->footer.x, rows->footer.y, screen::key_hints({{"Enter", "use"}, {"Esc", "close"}}, p),
               rows->footer.width);
}

}  // namespace tavik::tui::input
