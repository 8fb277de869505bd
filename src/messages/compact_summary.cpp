/*
 * Reads a compaction summary as numbered sections and bullets and turns it into styled rows.
 * render_compact_summary gathers context, files and headings through find_section, bullet_items
 * and the local helpers, each of which scans the text on its own. display_of then maps that view
 * to the display record, and common::render_read_summary draws the record. render_full_summary
 * skips the view and hands the whole body to the same drawing function, so both forms share one
 * row layout.
 */
#include "messages/compact_summary.hpp"

#include <array>
#include <utility>

#include "design-system/shortcut_hint.hpp"
#include "messages/common.hpp"
#include "platform/text/join.hpp"
#include "platform/text/text.hpp"

namespace tavik::messages::compact_summary {
namespace {

// The element the compactors wrap a summary in when it enters the new conversation.
constexpr std::string_view kSummaryTag = "system-generated-history-summary";
constexpr std::size_t kMaxFiles = 8;
constexpr std::size_t kMaxHeadings = 5;
constexpr std::size_t kMaxLeadingLines = 3;
constexpr std::size_t kContextChars = 120;

// A line that, trimmed, begins with a digit and holds ". ": its title, else none.
std::optional<std::string_view> heading_title(std::string_view line) {
  // "3. Files and Code:" gives "Files and Code". A bare "3." is no heading, because trimming
  // leaves no space after the dot. "3. :" gives an empty title, not none: find_section still
  // treats it as a heading, while sections_of leaves it out.
  const std::string_view t = text::trim(line);
  if (t.empty() || t.front() < '0' || t.front() > '9') return std::nullopt;
  const std::size_t dot = t.find(". ");
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view title = t.substr(dot + 2);
  while (!title.empty() && title.back() == ':') title.remove_suffix(1);
  return text::trim(title);
}

// A files item reduced to its path: backquotes off, then what precedes " - " and ":".
std::optional<std::string> file_path_of(std::string_view item) {
  std::string_view t = text::trim(item);
  if (t.empty()) return std::nullopt;
  while (!t.empty() && t.front() == '`') t.remove_prefix(1);
  while (!t.empty() && t.back() == '`') t.remove_suffix(1);
  // The dash is cut before the colon, and both before the closing quote is dropped. "`src/a.cpp` -
  // parser: new" becomes "src/a.cpp`" here and "src/a.cpp" after the last loop.
  if (auto dash = t.find(" - "); dash != std::string_view::npos) t = t.substr(0, dash);
  if (auto colon = t.find(':'); colon != std::string_view::npos) t = t.substr(0, colon);
  // A path in backquotes before its description loses its closing quote only here.
  t = text::trim(t);
  while (!t.empty() && t.back() == '`') t.remove_suffix(1);
  if (t.size() <= 2) return std::nullopt;
  static constexpr std::array<std::string_view, 12> kExtensions = {".rs", ".ts",   ".js",   ".py",  ".toml", ".json",
                                                                   ".yaml", ".yml", ".md", ".html", ".css", ".go"};
  // Prose bullets are kept out by asking for a dot together with a slash or backslash, or for a
  // known ending. "src/main.cpp" passes by the first test and "Cargo.toml" by the second;
  // "src/messages" and "README" fail both.
  const bool dotted_path = t.find('.') != std::string_view::npos &&
                           (t.find('/') != std::string_view::npos || t.find('\\') != std::string_view::npos);
  bool known = false;
  for (std::string_view ext : kExtensions) known = known || t.ends_with(ext);
  if (!dotted_path && !known) return std::nullopt;
  return std::string(t);
}

// The last user message wins and is returned at full length. Without that section, or without
// bullets in it, the first line under "Current Work" that is neither blank nor starts with a dash
// is used, cut to kContextChars.
std::optional<std::string> context_of(std::string_view text) {
  if (auto users = find_section(text, {"All user messages"})) {
    const auto items = bullet_items(*users);
    if (!items.empty()) {
      const std::string_view last = text::trim(items.back());
      if (!last.empty()) return std::string(last);
    }
  }
  if (auto work = find_section(text, {"Current Work"})) {
    for (std::string_view line : text::split_lines(*work)) {
      const std::string_view t = text::trim(line);
      if (t.empty() || t.front() == '-') continue;
      return common::truncate_chars(t, kContextChars);
    }
  }
  return std::nullopt;
}

std::optional<std::string> sections_of(std::string_view text) {
  std::vector<std::string> found;
  for (std::string_view line : text::split_lines(text)) {
    if (found.size() == kMaxHeadings) break;
    if (auto title = heading_title(line); title && !title->empty()) found.push_back("- " + std::string(*title));
  }
  // Only a text without any titled heading falls back to its opening lines. Lines starting with
  // "<" are passed over so that wrapping tags do not show up as content.
  if (found.empty()) {
    for (std::string_view line : text::split_lines(text)) {
      if (found.size() == kMaxLeadingLines) break;
      const std::string_view t = text::trim(line);
      if (!t.empty() && t.front() != '<') found.emplace_back(t);
    }
  }
  if (found.empty()) return std::nullopt;
  return text::join(found, "\n");
}

}  // namespace

// For the lines "1. A", "x", "2. B" and the name "A", start is 1 and end is 2, so the result is
// "x". A heading with nothing under it gives an empty string, which callers can tell from a
// missing section.
std::optional<std::string> find_section(std::string_view text, std::initializer_list<std::string_view> names) {
  const std::vector<std::string_view> lines = text::split_lines(text);
  std::optional<std::size_t> start;
  std::size_t end = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto title = heading_title(lines[i]);
    if (!title) continue;
    bool named = false;
    for (std::string_view n : names) named = named || text::ascii_iequals(*title, n);
    // A further matching heading met inside the section moves the start to itself, so the lines
    // gathered under the earlier one are given up. Any other numbered line ends the section, even
    // one that belongs to a list within it.
    if (named) {
      start = i + 1;
      end = lines.size();
    } else if (start) {
      end = i;
      break;
    }
  }
  if (!start) return std::nullopt;
  std::string out;
  for (std::size_t i = *start; i < end; ++i) out += std::string(i > *start ? "\n" : "") + std::string(lines[i]);
  return out;
}

// "- a", "b", a blank line, "c", "- d" give "a b" and "d": text outside an open item is dropped.
// Lines are trimmed first, so an indented bullet becomes an item of its own.
std::vector<std::string> bullet_items(std::string_view text) {
  std::vector<std::string> items;
  std::optional<std::string> open;
  const auto close = [&] {
    if (open) items.push_back(std::move(*open));
    // Moving the string out leaves the optional engaged, so without the reset the next close would
    // add a second item.
    open.reset();
  };
  for (std::string_view raw : text::split_lines(text)) {
    const std::string_view line = text::trim(raw);
    if (line.empty()) {
      close();
    } else if (line.starts_with("- ") || line.starts_with("* ")) {
      close();
      open = std::string(line.substr(2));
    } else if (open) {
      *open += " ";
      *open += line;
    }
  }
  // The last item has no blank line or bullet after it to end it, so it is stored here.
  close();
  return items;
}

// Only text found inside the element is trimmed; a text without the element comes back with its
// white space untouched.
std::string summary_body(std::string_view text) {
  if (auto inner = common::extract_tag(text, kSummaryTag)) return std::string(text::trim(*inner));
  return std::string(text);
}

bool carries_summary(std::string_view text) { return common::extract_tag(text, kSummaryTag).has_value(); }

CompactSummaryView render_compact_summary(std::string_view text, std::string_view expand_key) {
  CompactSummaryView view;
  view.title = "Compacted from last messages";
  view.context = context_of(text);
  if (auto files = find_section(text, {"Files and Code Sections", "Files and Code"})) {
    for (const std::string& item : bullet_items(*files)) {
      // The limit counts accepted paths, not bullets, so a bullet without a path takes no place. A
      // path named twice is listed twice.
      if (view.files.size() == kMaxFiles) break;
      if (auto path = file_path_of(item)) view.files.push_back({std::move(*path), std::nullopt});
    }
  }
  view.sections = sections_of(text);
  view.expand_hint = design_system::shortcut_hint::render_shortcut_hints(expand_key, "expand", true,
                                                                         design_system::platform_key_style())
                         .text;
  return view;
}

// Files and sections are both copied, but the drawing function shows the body only when there are
// no files. The title override stays unset, so the view's own title is drawn.
CompactSummaryDisplay display_of(const CompactSummaryView& view) {
  CompactSummaryDisplay d;
  d.title = view.title;
  for (const CompactFileEntry& f : view.files) d.files.push_back({f.path, f.note});
  d.body = view.sections;
  d.note = view.context;
  d.hint = view.expand_hint;
  return d;
}

std::vector<term::Line> render_read_summary(const CompactSummaryView& view, const NodeStyles& styles) {
  return common::render_read_summary(display_of(view), row_styles(styles));
}

// The file list is left empty on purpose of the layout: with any file in it the body would not be
// drawn. Note and hint stay unset and add no rows.
std::vector<term::Line> render_full_summary(std::string_view body, const NodeStyles& styles) {
  CompactSummaryDisplay d;
  d.title = "Summarized conversation";
  d.body = std::string(body);
  return common::render_read_summary(d, row_styles(styles));
}

}  // namespace tavik::messages::compact_summary

namespace tavik::messages::common {

std::vector<term::Line> render_read_summary(const compact_summary::CompactSummaryDisplay& d, const RowStyles& styles) {
  std::vector<term::Line> out;
  const auto row = [&](std::string text, const term::Style& style) { out.emplace_back(term::Span(std::move(text), style)); };
  row(d.title_override.value_or(d.title), styles.accent);
  if (!d.files.empty()) {
    for (const compact_summary::CompactSummaryFile& f : d.files)
      row(f.detail ? "\xE2\x8E\xBF  Read " + f.path + " (" + *f.detail + ")" : "\xE2\x8E\xBF  Referenced file " + f.path,
          styles.dim);
  } else if (d.body) {
    // An empty body adds no row, since text_lines gives no line for an empty text.
    for (term::Line& l : text_lines(*d.body, styles.dim)) out.push_back(std::move(l));
  }
  if (d.note) row(*d.note, styles.dim);
  if (d.hint) row(*d.hint, styles.dim);
  return out;
}

}  // namespace tavik::messages::common
