/*
 * Prepares remembered prompts for searching, filters them and cuts them to fit a row or a preview.
 * Lower-casing and age labels are worked out once per entry, so filtering again on a new query
 * just compares text. The functions share no state and return new values.
 */
#include "tui/input/history_search.hpp"

#include "platform/text/letter_case.hpp"
#include "platform/text/text.hpp"
#include "tui/input/resume_dialog.hpp"

namespace tavik::tui::input {

HistorySearchEntry make_history_search_entry(std::string text, std::uint64_t timestamp, std::uint64_t now_ms) {
  HistorySearchEntry e;
  e.folded = text::to_lower(text);
  const std::size_t end = text.find('\n');
  e.first_line = text.substr(0, end);
  // Drops the "\r" of a "\r\n" ending; without a line feed the whole text is the first line and a
  // final "\r" stays.
  if (end != std::string::npos && !e.first_line.empty() && e.first_line.back() == '\r') e.first_line.pop_back();
  e.age_label = format_age(timestamp, now_ms);
  if (e.age_label.size() < 8) e.age_label.append(8 - e.age_label.size(), ' ');
  e.timestamp = timestamp;
  // Moved last, because the folded text and the first line are read from it above.
  e.text = std::move(text);
  return e;
}

// Takes the earliest match for each character, which is enough to decide: "gst" is found in "git
// status" through g, s, t. Whole characters are compared, so bytes of different characters don't
// combine into a match.
bool is_subsequence(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  std::size_t n = 0;
  for (std::size_t i = 0; i < haystack.size() && n < needle.size(); i = text::next_char_boundary(haystack, i)) {
    if (text::decode_at(haystack, i).scalar == text::decode_at(needle, n).scalar)
      n = text::next_char_boundary(needle, n);
  }
  return n >= needle.size();
}

std::vector<HistorySearchEntry> filter_entries(const std::vector<HistorySearchEntry>& entries, std::string_view query) {
  const std::string needle = text::to_lower(text::trim(query));
  if (needle.empty()) return entries;
  std::vector<HistorySearchEntry> out;
  // Points into `entries`, which doesn't change during the call. For "gst", "gst pop" goes before
  // a newer "git status".
  std::vector<const HistorySearchEntry*> loose;
  for (const auto& e : entries) {
    if (e.folded.find(needle) != std::string::npos)
      out.push_back(e);
    else if (is_subsequence(e.folded, needle))
      loose.push_back(&e);
  }
  for (const auto* e : loose) out.push_back(*e);
  return out;
}

std::string entry_label(const HistorySearchEntry& entry, std::size_t width) {
  std::string line = entry.first_line;
  // The age label isn't counted in the width. At width 5, "abcdefg" becomes "abcd…".
  if (text::scalar_count(line) > width) {
    line = width == 0 ? std::string() : std::string(text::take_scalars(line, width - 1)) + "…";
  }
  return entry.age_label + " " + line;
}

std::vector<std::string> wrapped_lines(std::string_view text, std::size_t width) {
  std::vector<std::string> out;
  auto keep = [&](std::string_view piece) {
    if (!text::trim(piece).empty()) out.emplace_back(piece);
  };
  for (std::string_view line : text::split_lines(text)) {
    if (width == 0) {
      keep(line);
      continue;
    }
    // A width of at least 1 takes a character each round, so the loop ends: "abcdefg" at 3 gives
    // "abc", "def", "g".
    while (!line.empty()) {
      const std::string_view piece = text::take_scalars(line, width);
      keep(piece);
      line.remove_prefix(piece.size());
    }
  }
  return out;
}

PreviewLines preview_lines(std::string_view text, std::size_t width) {
  PreviewLines p;
  p.lines = wrapped_lines(text, width);
  const std::size_t total = p.lines.size();
  // Six pieces are all shown; seven give five and 2 hidden. With a row for the count, the preview
  // needs six rows at most.
  const std::size_t shown = total <= 6 ? total : 5;
  p.lines.resize(shown);
  p.hidden = total - shown;
  return p;
}

}  // namespace tavik::tui::input
