/*
 * Draws the block of an edit call and measures its height. render_edit_diff first writes the
 * header; without a diff item it then stops, or lists the error text if the call failed. With one,
 * it adds a summary row, the diff rows from diff_body and, when there is one, a memory notice.
 * diff_body places the change inside the file's earlier content and uses line_diff to tell kept
 * lines from changed ones; when it can't, it falls back to the whole old text followed by the
 * whole new text. Heights are added with saturating arithmetic, and drawing is checked against the
 * area separately.
 */
#include "tui/render/edit_diff.hpp"

#include <algorithm>

#include "platform/text/control_escape.hpp"
#include "platform/text/text.hpp"
#include "structureddiff/fallback.hpp"
#include "term/paragraph.hpp"
#include "tui/render/content_text.hpp"
#include "tui/render/rows.hpp"
#include "tui/render/tool_summary.hpp"

namespace tavik::tui::edit_diff {

namespace {

// The pointer leads into `obj` and is good only as long as that value lives. A missing key, a
// value that is no string and an `obj` that is no object all give null.
const std::string* string_at(const std::optional<json::Value>& obj, const char* key) {
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it != obj->end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Lines between "\n" with any "\r" kept (the earlier content is shown as stored).
std::vector<std::string_view> raw_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Any "type" string other than "create" reads as an update; without one the tool's own name is the
// label.
std::string label_from_result(const ToolSegment& call) {
  if (const std::string* type = string_at(call.raw_output, "type")) return *type == "create" ? "Write" : "Update";
  return call.name;
}

// Wraps a piece for the error rows. A row breaks between grapheme clusters, never inside one,
// and a cluster counts its drawn width: an emoji joined by zero-width joiners or a flag's pair of
// regional indicators split over two rows would draw as broken pieces of the glyph.
void wrap_chars(std::string_view piece, std::uint16_t width, std::vector<std::string>& rows) {
  // An empty piece still takes one row, so blank lines within an error text keep their place.
  if (piece.empty()) {
    rows.emplace_back();
    return;
  }
  std::string row;
  std::size_t row_w = 0;
  for (const auto& g : text::graphemes(piece)) {
    std::size_t w = text::grapheme_width(g.text);
    // The test for an empty row lets a cluster wider than `width` have a row to itself: at width 1
    // a two-column emoji is placed, not preceded by an empty row.
    if (!row.empty() && row_w + w > width) {
      rows.push_back(std::move(row));
      row.clear();
      row_w = 0;
    }
    row += g.text;
    row_w += w;
  }
  rows.push_back(std::move(row));
}

void draw_notice_row(std::string_view text, const ThemeStyles& styles, std::uint16_t x, std::uint16_t y,
                     std::uint16_t width, term::Buffer& buf) {
  // The row is cleared first, since the text may be shorter than what the buffer held there.
  clear_area({x, y, width, 1}, buf);
  term::Line line;
  line.push(term::Span("  "));
  line.push(term::Span("\u23bf  ", styles.plain));
  line.push(term::Span(std::string(text), styles.plain));
  buf.set_line(x, y, line, width);
}

}  // namespace

std::vector<std::string> line_diff(std::string_view old_text, std::string_view new_text) {
  auto a = raw_lines(old_text), b = raw_lines(new_text);
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::string> out;
  auto removed = [&](std::size_t i) { out.push_back("-" + std::string(a[i])); };
  auto added = [&](std::size_t j) { out.push_back("+" + std::string(b[j])); };
  if (n == 0) {
    for (std::size_t j = 0; j < m; ++j) added(j);
    return out;
  }
  if (m == 0) {
    for (std::size_t i = 0; i < n; ++i) removed(i);
    return out;
  }
  // Dividing instead of multiplying keeps the test from overflowing, and m can't be 0 after the
  // return above. With 2,000 new lines the limit is 2,000 old ones; 2,001 skip the table.
  if (n > 4'000'000 / m) {
    for (std::size_t i = 0; i < n; ++i) removed(i);
    for (std::size_t j = 0; j < m; ++j) added(j);
    return out;
  }
  // at(i, j) is the length of the longest common subsequence of a from i on and b from j on. The
  // extra row and column stay 0 and stand for a side that has run out. Filling from the end lets
  // the walk below go forwards and emit lines in order.
  std::vector<std::uint32_t> table((n + 1) * (m + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
  std::size_t i = 0, j = 0;
  // Follows the larger neighbour, dropping an old line on a tie. Old x, y against new y, x: both
  // neighbours of the first cell are 1, so the result is "-x", " y", "+x".
  while (i < n && j < m) {
    if (a[i] == b[j]) {
      out.push_back(" " + std::string(a[i]));
      ++i;
      ++j;
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      removed(i++);
    } else {
      added(j++);
    }
  }
  while (i < n) removed(i++);
  while (j < m) added(j++);
  return out;
}

DiffBody diff_body(const std::optional<std::string>& old_text, std::string_view new_text, const std::string* original) {
  if (original && old_text && !old_text->empty()) {
    std::size_t at = original->find(*old_text);
    if (at != std::string::npos) {
      const std::size_t L = std::size_t(std::count(original->begin(), original->begin() + std::ptrdiff_t(at), '\n'));
      const std::size_t k = raw_lines(*old_text).size();
      auto file = raw_lines(*original);
      DiffBody body;
      const std::size_t from = L >= 3 ? L - 3 : 0;
      for (std::size_t i = from; i < L && i < file.size(); ++i) body.lines.push_back(" " + std::string(file[i]));
      for (auto& l : line_diff(*old_text, new_text)) body.lines.push_back(std::move(l));
      for (std::size_t i = L + k; i < std::min(L + k + 3, file.size()); ++i)
        body.lines.push_back(" " + std::string(file[i]));
      body.first_line = from + 1;
      return body;
    }
  }
  // Reached when there is no earlier content, no old text or an empty one, or when the old text
  // isn't found in the content. Numbering then starts at 1, as the real position is unknown.
  return {whole_text_diff_lines(old_text, new_text), 1};
}

std::uint16_t render_edit_diff(const ToolSegment& call, term::Rect area, term::Buffer& buf, const ThemeStyles& styles,
                               std::uint8_t verbose, bool diff_flag) {
  const protocol::DiffContent* diff = nullptr;
  if (call.content)
    for (const auto& item : *call.content)
      if ((diff = item.get_if<protocol::DiffContent>())) break;

  std::string path, label;
  if (diff) {
    path = diff->path;
    label = label_from_result(call);
  } else {
    if (const std::string* fp = string_at(call.raw_input, "file_path")) path = *fp;
    label = is_running(call.status) ? "Editing" : label_from_result(call);
  }

  // The path and the tool's name come from the call: a hidden or reordering character in them is
  // shown as its escape, as in any call's label. A link still leads to the file itself.
  const std::string shown_path = text::escape_format_characters(path);
  label = text::escape_format_characters(label);

  const bool failed = call.status == ToolSegmentStatus::Failed;
  // Two columns go to the bullet; at least 1 is left so that wrapping never gets a width of 0.
  const std::uint16_t text_width = std::max<std::uint16_t>(term::sat_sub(area.width, 2), 1);
  std::string header_text;
  term::Line header;
  if (!path.empty()) {
    // header_text repeats the visible characters of the spans without link data, because the row
    // count is measured from it. The two must be changed together.
    header_text = label + "(" + shown_path + ")";
    header.push(term::Span(label + "(", styles.bold));
    header.push(term::Span(output_line::hyperlink_path(shown_path, path, styles.hyperlinks), styles.plain));
    header.push(term::Span(")", styles.bold));
  } else {
    header_text = label;
    header.push(term::Span(label, styles.bold));
  }
  const std::uint16_t header_rows = transcript_segments::wrapped_line_count(header_text, text_width);
  std::vector<term::Line> header_lines{header};
  // With links on, the lines are drawn stripped and the links are put back afterwards over the
  // rows actually drawn.
  std::uint16_t drawn =
      tool_helpers::draw_bullet_row(styles.hyperlinks ? transcript::strip_line_hyperlinks(header_lines) : header_lines,
                                    header_text, "\u25cf", failed ? styles.error_bold : styles.muted, area, buf);
  if (drawn > 0 && styles.hyperlinks)
    transcript::restore_hyperlinks(header_lines, {term::sat_add(area.x, 2), area.y, text_width, drawn}, buf);

  if (!diff) {
    // A call that is running or done without a diff is its header alone.
    if (!failed) return header_rows;
    std::vector<std::string> texts;
    if (call.content)
      for (const auto& item : *call.content) texts.push_back(tool_helpers::content_text(item));
    if (call.raw_output) {
      std::string s = tool_helpers::fields_summary(*call.raw_output);
      if (!s.empty()) texts.push_back(std::move(s));
    }
    std::vector<std::string> rows;
    for (const auto& t : texts)
      for (std::string_view piece : split_into_slices(t, '\n')) wrap_chars(piece, text_width, rows);
    if (header_rows < area.height) {
      // The bound comes from the rows left under the header; the check above keeps the subtraction
      // positive.
      const std::uint16_t n = std::uint16_t(std::min<std::size_t>(area.height - header_rows, rows.size()));
      const term::Rect r{term::sat_add(area.x, 2), term::sat_add(area.y, header_rows), term::sat_sub(area.width, 2), n};
      clear_area(r, buf);
      std::vector<term::Line> lines;
      for (std::size_t i = 0; i < n; ++i) lines.emplace_back(term::Span(rows[i], styles.error_bold));
      term::Paragraph(term::Text(std::move(lines))).wrap(true).render(r, buf);
    }
    return sat16(std::uint64_t(header_rows) + std::min<std::size_t>(rows.size(), 0xFFFF));
  }

  DiffBody body = diff_body(diff->old_text, diff->new_text, string_at(call.raw_output, "originalFile"));
  // The summary counts both texts in full, not the rows of `body`. Replacing three lines by three
  // with one of them changed reads "Added 3 lines, removed 3 lines", even if the body shows two
  // lines as context.
  const std::vector<std::string> whole = whole_text_diff_lines(diff->old_text, diff->new_text);
  const std::string summary = change_summary(whole);
  if (header_rows < area.height) draw_notice_row(summary, styles, area.x, area.y + header_rows, area.width, buf);

  const std::uint16_t body_y = term::sat_add(area.y, term::sat_add(header_rows, 1));
  const term::Rect body_area{area.x, body_y, area.width, term::sat_sub(term::sat_sub(area.height, header_rows), 1)};
  std::uint16_t body_rows = 0;
  // The size test uses the whole texts, so context alone doesn't collapse a small edit: one line
  // replaced by one, with six lines of context, has 8 body lines but only 2 in `whole` and is
  // shown in full. One line replaced by eight reaches 9 and is cut to four lines and a count.
  const bool collapsed = verbose == 0 && !diff_flag && body.lines.size() > 4 && whole.size() >= 9;
  if (collapsed) {
    auto first = take_first_lines(body.lines, 4);
    body_rows = structureddiff::fallback::diff_height(first, body.first_line, area.width);
    std::uint16_t used = structureddiff::fallback::render_diff(first, body.first_line, body_area, buf);
    const std::size_t remaining = body.lines.size() - 4;
    if (remaining > 0 && used < body_area.height) {
      const std::uint16_t y = term::sat_add(body_area.y, used);
      clear_area({area.x, y, area.width, 1}, buf);
      buf.set_string(area.x, y, "  \u2026 +" + std::to_string(remaining) + " lines", styles.muted_italic);
      body_rows = term::sat_add(body_rows, 1);
    }
  } else {
    body_rows = structureddiff::fallback::diff_height(body.lines, body.first_line, area.width);
    structureddiff::fallback::render_diff(body.lines, body.first_line, body_area, buf);
  }
  // Header, one summary row and the body: 1 + 1 + 8 gives 10, and a memory notice makes it 11.
  std::uint16_t rows = term::sat_add(term::sat_add(header_rows, 1), body_rows);

  std::optional<std::string> memory;
  if (const std::string* m = string_at(call.raw_output, "memoryNotification"); m && !m->empty()) memory = *m;
  // The result's own field wins; otherwise the first text item that starts with the 18 characters
  // of this prefix is shown whole.
  if (!memory && call.content) {
    for (const auto& item : *call.content) {
      const auto* reg = item.get_if<protocol::RegularContent>();
      const auto* t = reg ? reg->content.get_if<protocol::acp::TextContent>() : nullptr;
      if (t && t->text.size() >= 18 && t->text.compare(0, 18, "Memory updated in ") == 0) {
        memory = t->text;
        break;
      }
    }
  }
  if (memory) {
    if (rows < area.height) draw_notice_row(*memory, styles, area.x, area.y + rows, area.width, buf);
    rows = term::sat_add(rows, 1);
  }
  return rows;
}

}  // namespace tavik::tui::edit_diff
