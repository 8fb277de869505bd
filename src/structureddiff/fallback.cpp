/*
 * Turns raw diff lines into numbered, coloured rows and can paint them into a terminal buffer. For
 * a single diff, `styled_rows` parses, pairs, numbers, builds and styles in that order, and both
 * `diff_height` and `render_diff` go through it. Hunks take a shorter road: `build_diff_lines`
 * parses and numbers without pairing and leaves the styling to a separate `render_diff_lines`
 * call. Both roads split markers and lay out gutters with the same helpers. The one outside state
 * is the current theme, read at each styling, so rows built earlier take the colours in force when
 * they are rendered.
 */
#include "structureddiff/fallback.hpp"

#include <algorithm>
#include <array>

#include "messages/color.hpp"
#include "messages/current_theme.hpp"
#include "platform/text/text.hpp"
#include "term/paragraph.hpp"

namespace tavik::structureddiff::fallback {
namespace {

// Row counts are clamped to this before they are narrowed to 16 bits; without it 65536 rows would
// wrap round to 0.
constexpr std::uint16_t kMaxRows = 0xFFFF;
// A pair whose changed share is above this is shown as two whole lines.
constexpr double kWordDiffLimit = 0.4;

std::string_view sign_of(DiffChange c) {
  switch (c) {
    case DiffChange::Added:
      return "+";
    case DiffChange::Removed:
      return "-";
    case DiffChange::Unchanged:
      return " ";
  }
  return " ";
}

// The diff colours of one theme, in the order removed line, removed line at word level, removed
// word, added line, added line at word level, added word.
struct DiffColorNames {
  std::string_view removed_line, removed_line_word, removed_word, added_line, added_line_word, added_word;
};

// One entry per theme, found by the theme's numeric value, so the order must match the theme type
// and the grey, red, amber and blue tables below.
constexpr std::array<DiffColorNames, 6> kDiffColors = {{
    {"rgb(122,41,54)", "rgb(105,72,77)", "rgb(179,89,107)", "rgb(34,92,43)", "rgb(71,88,74)", "rgb(56,166,96)"},
    {"rgb(255,168,180)", "rgb(253,210,216)", "rgb(209,69,75)", "rgb(105,219,124)", "rgb(199,225,203)",
     "rgb(47,157,68)"},
    {"rgb(255,204,204)", "rgb(255,233,233)", "rgb(153,51,51)", "rgb(153,204,255)", "rgb(209,231,253)",
     "rgb(51,102,204)"},
    {"rgb(102,0,0)", "rgb(62,44,44)", "rgb(179,0,0)", "rgb(0,68,102)", "rgb(62,81,91)", "rgb(0,119,179)"},
    {"ansi:red", "ansi:red", "ansi:redBright", "ansi:green", "ansi:green", "ansi:greenBright"},
    {"ansi:red", "ansi:red", "ansi:redBright", "ansi:green", "ansi:green", "ansi:greenBright"},
}};

struct DiffColors {
  term::Color removed_line, removed_line_word, removed_word, added_line, added_line_word, added_word;
};

DiffColors current_diff_colors() {
  std::size_t t = static_cast<std::size_t>(messages::current_theme());
  if (t >= kDiffColors.size()) t = 0;
  const DiffColorNames& n = kDiffColors[t];
  using messages::render::parse_color_name;
  return {parse_color_name(n.removed_line), parse_color_name(n.removed_line_word), parse_color_name(n.removed_word),
          parse_color_name(n.added_line),   parse_color_name(n.added_line_word),   parse_color_name(n.added_word)};
}

struct Backgrounds {
  // Empty for context rows, and `render_diff_lines` then leaves out the trailing coloured space as
  // well.
  std::optional<term::Color> line;
  std::optional<term::Color> word;
};

Backgrounds backgrounds_of(DiffLineKind kind, const DiffColors& c) {
  switch (kind) {
    case DiffLineKind::Added:
      return {c.added_line, c.added_word};
    case DiffLineKind::AddedWordDiff:
      return {c.added_line_word, c.added_word};
    case DiffLineKind::Removed:
      return {c.removed_line, c.removed_word};
    case DiffLineKind::RemovedWordDiff:
      return {c.removed_line_word, c.removed_word};
    case DiffLineKind::Context:
      return {};
  }
  return {};
}

term::Style bg_only(std::optional<term::Color> bg) {
  term::Style s;
  s.bg = bg;
  return s;
}

// Measures UTF-8 text in UTF-16 units: a scalar above 0xFFFF needs a surrogate pair, so U+00E9
// counts 1 and U+1F600 counts 2, though they take 2 and 4 bytes.
std::size_t utf16_length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    const text::DecodedScalar d = text::decode_at(s, i);
    n += d.scalar > 0xFFFF ? 2 : 1;
    i += d.length;
  }
  return n;
}

std::size_t digit_count(std::uint64_t n) {
  std::size_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

std::string right_aligned(std::uint64_t number, std::size_t width) {
  std::string digits = std::to_string(number);
  std::string out;
  // The test keeps the unsigned subtraction from wrapping: 7 in width 3 becomes "  7", while 1234
  // in width 3 stays "1234".
  if (digits.size() < width) out.assign(width - digits.size(), ' ');
  out += digits;
  return out;
}

// Gives whole-line kinds only, so neither `build_rows` nor `build_diff_lines` makes a word-diff
// row; those come from callers that fill in `DiffLine` themselves.
DiffLineKind row_kind(DiffChange c) {
  switch (c) {
    case DiffChange::Added:
      return DiffLineKind::Added;
    case DiffChange::Removed:
      return DiffLineKind::Removed;
    case DiffChange::Unchanged:
      return DiffLineKind::Context;
  }
  return DiffLineKind::Context;
}

// What follows the marker of a diff line; an unmarked line drops its whole first character.
std::pair<DiffChange, std::string> split_marker(std::string_view line) {
  if (!line.empty() && line.front() == '+') return {DiffChange::Added, std::string(line.substr(1))};
  if (!line.empty() && line.front() == '-') return {DiffChange::Removed, std::string(line.substr(1))};
  if (line.empty()) return {DiffChange::Unchanged, std::string()};
  return {DiffChange::Unchanged, std::string(line.substr(text::next_char_boundary(line, 0)))};
}

using RowNames = std::array<std::string_view, 6>;  // indexed by theme
constexpr RowNames kGrey = {"rgb(153,153,153)", "rgb(102,102,102)", "rgb(102,102,102)",
                            "rgb(153,153,153)", "ansi:blackBright", "ansi:white"};
constexpr RowNames kRed = {"rgb(255,107,128)", "rgb(171,43,63)", "rgb(204,0,0)",
                           "rgb(255,102,102)", "ansi:red",       "ansi:redBright"};
constexpr RowNames kAmber = {"rgb(255,193,7)", "rgb(150,108,30)", "rgb(255,153,0)",
                             "rgb(255,204,0)", "ansi:yellow",     "ansi:yellowBright"};
constexpr RowNames kBlue = {"rgb(177,185,249)", "rgb(87,105,247)", "rgb(51,102,255)",
                            "rgb(153,204,255)", "ansi:blue",       "ansi:blueBright"};

// Pairing and numbering both go by `kind`, so parsing comes first; `build_rows` reads the partner
// indexes and line numbers and so follows both. Each input line gives one output line.
std::vector<term::Line> styled_rows(const std::vector<std::string>& lines, std::uint64_t start) {
  auto parsed = number_diff_lines(pair_changed_lines(parse_diff_lines(lines)), start);
  messages::NodeStyles styles;
  styles.muted = theme_diff_colors().dim;
  return render_diff_lines(build_rows(parsed), styles).lines;
}

}  // namespace

std::vector<ParsedDiffLine> parse_diff_lines(const std::vector<std::string>& lines) {
  std::vector<ParsedDiffLine> out;
  out.reserve(lines.size());
  for (const std::string& l : lines) {
    auto [kind, rest] = split_marker(l);
    ParsedDiffLine p;
    // Must be copied before the next statement moves `rest` away.
    p.compare_text = rest;
    p.text = std::move(rest);
    p.kind = kind;
    out.push_back(std::move(p));
  }
  return out;
}

// Partners are indexes into this list, so inserting, dropping or reordering lines afterwards
// breaks them. For "-a", "-b", "+c" the runs end at 2 and 3, indexes 0 and 2 become partners, and
// "-b" stays unpaired.
std::vector<ParsedDiffLine> pair_changed_lines(std::vector<ParsedDiffLine> lines) {
  const std::size_t n = lines.size();
  std::size_t i = 0;
  while (i < n) {
    if (lines[i].kind != DiffChange::Removed) {
      ++i;
      continue;
    }
    std::size_t removed_end = i;
    while (removed_end < n && lines[removed_end].kind == DiffChange::Removed) ++removed_end;
    std::size_t added_end = removed_end;
    while (added_end < n && lines[added_end].kind == DiffChange::Added) ++added_end;
    if (added_end == removed_end) {
      // Removed lines before an unchanged line, or at the end, replace nothing.
      ++i;
      continue;
    }
    const std::size_t pairs = std::min(removed_end - i, added_end - removed_end);
    for (std::size_t t = 0; t < pairs; ++t) {
      const std::size_t r = i + t, a = removed_end + t;
      lines[r].partner = a;
      lines[a].partner = r;
      lines[r].paired = lines[a].paired = true;
    }
    i = added_end;
  }
  return lines;
}

std::vector<ParsedDiffLine> number_diff_lines(std::vector<ParsedDiffLine> lines, std::uint64_t start) {
  std::uint64_t n = start;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (lines[i].kind != DiffChange::Removed) {
      lines[i++].line_number = n++;
      continue;
    }
    // Removed lines count on a copy, so `n` still holds the next number of the new version. From
    // 10, the lines " a", "-b", "-c", "+d", " e" get 10, 11, 12, 11, 12.
    std::uint64_t borrowed = n;
    while (i < lines.size() && lines[i].kind == DiffChange::Removed) lines[i++].line_number = borrowed++;
  }
  return lines;
}

bool should_skip_word_diff(std::string_view removed, std::string_view added, const std::vector<DiffSegment>& segments,
                           bool force) {
  if (force) return true;
  const std::size_t total = utf16_length(removed) + utf16_length(added);
  // Two empty texts have a total of 0: they pass this test, the last line skips the division by
  // zero, and the answer is false.
  if (segments.empty() && total != 0) return true;
  std::size_t changed = 0;
  for (const DiffSegment& s : segments) {
    if (s.change != DiffChange::Added) changed += utf16_length(s.text);
  }
  return total != 0 && static_cast<double>(changed) / static_cast<double>(total) > kWordDiffLimit;
}

std::string format_line_gutter(bool first, std::uint64_t number, std::size_t width) {
  std::string out = first ? right_aligned(number, width) : std::string(width, ' ');
  out.push_back(' ');
  return out;
}

// Scans all lines because the last one need not hold the largest number: "-a", "-b", "+c" from 9
// get 9, 10, 9, so the width is 2 + 1 = 3.
std::size_t gutter_width(const std::vector<ParsedDiffLine>& lines) {
  std::uint64_t largest = 0;
  for (const ParsedDiffLine& l : lines) largest = std::max(largest, l.line_number);
  return digit_count(largest) + 1;
}

std::vector<DiffLine> build_rows(const std::vector<ParsedDiffLine>& lines) {
  const std::size_t width = gutter_width(lines);
  std::vector<DiffLine> rows;
  rows.reserve(lines.size());
  for (const ParsedDiffLine& l : lines) {
    DiffLine row;
    row.gutter = format_line_gutter(true, l.line_number, width);
    row.gutter.append(sign_of(l.kind));
    row.kind = row_kind(l.kind);
    row.muted_text = l.kind == DiffChange::Unchanged;
    bool whole_line = true;
    // The bounds test covers lists put together elsewhere, whose partner indexes may not fit this
    // one.
    if (l.paired && l.partner && *l.partner < lines.size()) {
      const ParsedDiffLine& other = lines[*l.partner];
      const ParsedDiffLine& removed = l.kind == DiffChange::Removed ? l : other;
      const ParsedDiffLine& added = l.kind == DiffChange::Removed ? other : l;
      // With no segments given, a pair with text on either side is shown whole. Two empty texts
      // give false, and the row then keeps its gutter and no segment.
      whole_line = should_skip_word_diff(removed.compare_text, added.compare_text, {}, false);
    }
    // Marked unchanged even in an added or removed row, so that rendering picks the line
    // background, not the word one; the row's `kind` carries the change.
    if (whole_line) row.segments.push_back({l.text, DiffChange::Unchanged});
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<DiffRow> parse_diff_rows(const std::vector<std::string>& lines) {
  std::vector<DiffRow> rows;
  rows.reserve(lines.size());
  for (const std::string& l : lines) {
    auto [change, rest] = split_marker(l);
    rows.push_back({change, std::move(rest), 0});
  }
  return rows;
}

// Counts as `number_diff_lines` does, on the other row type: from 1, "-a", "-b", "+c" become 1, 2,
// 1. Change the two together, or the roads number the same diff differently.
void number_rows(std::vector<DiffRow>& rows, std::uint64_t first) {
  std::uint64_t n = first;
  std::size_t i = 0;
  while (i < rows.size()) {
    if (rows[i].change != DiffChange::Removed) {
      rows[i++].number = n++;
      continue;
    }
    std::uint64_t borrowed = n;
    while (i < rows.size() && rows[i].change == DiffChange::Removed) rows[i++].number = borrowed++;
  }
}

std::string format_line_number(std::uint64_t number, std::size_t width) {
  return format_line_gutter(true, number, width);
}

std::vector<DiffLine> build_diff_lines(const std::vector<std::vector<std::string>>& hunks) {
  std::vector<DiffLine> out;
  for (std::size_t h = 0; h < hunks.size(); ++h) {
    // With an empty gutter and the context kind, the separator is rendered without a number or a
    // background.
    if (h > 0) out.push_back(DiffLine{"", {{"...", DiffChange::Unchanged}}, true, DiffLineKind::Context});
    std::vector<DiffRow> rows = parse_diff_rows(hunks[h]);
    number_rows(rows, 1);
    std::uint64_t largest = 0;
    for (const DiffRow& r : rows) largest = std::max(largest, r.number);
    // Worked out per hunk: one numbered up to 9 gets width 2 and one that reaches 10 gets width 3,
    // so the text of neighbouring hunks may start in different columns.
    const std::size_t digits = digit_count(largest);
    for (DiffRow& r : rows) {
      DiffLine line;
      line.gutter = format_line_number(r.number, digits + 1);
      line.gutter.append(sign_of(r.change));
      line.muted_text = r.change == DiffChange::Unchanged;
      line.kind = row_kind(r.change);
      line.segments.push_back({std::move(r.text), DiffChange::Unchanged});
      out.push_back(std::move(line));
    }
  }
  return out;
}

term::Text render_diff_lines(const std::vector<DiffLine>& lines, const messages::NodeStyles& styles) {
  const DiffColors colors = current_diff_colors();
  term::Text out;
  out.lines.reserve(lines.size());
  for (const DiffLine& dl : lines) {
    const Backgrounds bgs = backgrounds_of(dl.kind, colors);
    term::Line line;
    if (!dl.gutter.empty()) line.spans.emplace_back(dl.gutter, styles.muted);
    for (const DiffSegment& seg : dl.segments) {
      term::Style st;
      if (seg.change != DiffChange::Unchanged) {
        st = bg_only(bgs.word ? bgs.word : bgs.line);
      } else if (dl.muted_text) {
        st = styles.muted;
        // A background set in the muted style wins; the line's colour only fills a gap.
        if (!st.bg) st.bg = bgs.line;
      } else {
        st = bg_only(bgs.line);
      }
      line.spans.emplace_back(seg.text, st);
    }
    // This one coloured column keeps an added or removed empty line visible as a change.
    if (bgs.line) line.spans.emplace_back(std::string(" "), bg_only(bgs.line));
    out.lines.push_back(std::move(line));
  }
  return out;
}

messages::RowStyles theme_diff_colors() {
  std::size_t t = static_cast<std::size_t>(messages::current_theme());
  if (t >= kGrey.size()) t = 0;
  using messages::render::parse_color_name;
  messages::RowStyles s;
  s.dim = term::fg(parse_color_name(kGrey[t]));
  s.error = term::fg(parse_color_name(kRed[t])).bold();
  s.warning = term::fg(parse_color_name(kAmber[t]));
  s.accent = term::fg(parse_color_name(kBlue[t]));
  return s;
}

std::uint16_t diff_height(const std::vector<std::string>& lines, std::uint64_t start, std::uint16_t width) {
  if (lines.empty() || width == 0) return 0;
  return static_cast<std::uint16_t>(std::min<std::size_t>(styled_rows(lines, start).size(), kMaxRows));
}

std::uint16_t render_diff(const std::vector<std::string>& lines, std::uint64_t start, term::Rect area,
                          term::Buffer& buffer) {
  if (lines.empty() || area.is_empty()) return 0;
  std::vector<term::Line> styled = styled_rows(lines, start);
  const std::uint16_t rows = diff_height(lines, start, area.width);
  if (rows == 0) return 0;
  // Rows past the area's height are cut off: 20 rows in a height of 8 use 8, and 8 is returned.
  const std::uint16_t used = std::min(area.height, rows);
  for (std::uint16_t y = area.y; y < term::sat_add(area.y, used); ++y) {
    for (std::uint16_t x = area.x; x < area.right(); ++x) {
      if (term::Cell* c = buffer.cell(x, y)) c->reset();
    }
  }
  term::Text text;
  text.lines.reserve(styled.size());
  for (term::Line& l : styled) {
    // The indent goes in front of the gutter and takes room from the text. With numbers of two
    // digits the gutter is 5 columns wide, so an area of 80 leaves 73 for the text and its
    // trailing space.
    l.spans.insert(l.spans.begin(), term::Span(std::string("  ")));
    text.lines.push_back(std::move(l));
  }
  term::Paragraph(std::move(text)).wrap(true).render(term::Rect{area.x, area.y, area.width, used}, buffer);
  return used;
}

}  // namespace tavik::structureddiff::fallback
