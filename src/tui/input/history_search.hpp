#pragma once
// The text rules of the prompt-history search: which remembered prompts a filter matches and in
// what order, a row's label, and the wrapping of a prompt into preview lines. Widths count
// characters (Unicode scalars), not columns.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::tui::input {

struct HistorySearchEntry {
  std::string text;
  std::string folded;      // `text` lower-cased; the filter matches against it
  std::string first_line;  // up to the first line feed, a carriage return before it dropped
  std::string age_label;   // "59s", "3h", ... padded to 8 characters
  std::uint64_t timestamp = 0;

  friend bool operator==(const HistorySearchEntry&, const HistorySearchEntry&) = default;
};

HistorySearchEntry make_history_search_entry(std::string text, std::uint64_t timestamp, std::uint64_t now_ms);

// Entries whose text holds the trimmed, lower-cased query as one piece, then those holding its
// characters in order; each group in the given order. A blank query matches all.
std::vector<HistorySearchEntry> filter_entries(const std::vector<HistorySearchEntry>& entries, std::string_view query);

bool is_subsequence(std::string_view haystack, std::string_view needle);

// "{age} {first line}", the first line cut to `width` characters with a final "…".
std::string entry_label(const HistorySearchEntry& entry, std::size_t width);

// Each line of `text` cut into pieces of `width` characters (whole when 0), blank pieces left out.
std::vector<std::string> wrapped_lines(std::string_view text, std::size_t width);

struct PreviewLines {
  std::vector<std::string> lines;
  std::size_t hidden = 0;
};
// Up to six pieces; with seven or more, five and the number left out.
PreviewLines preview_lines(std::string_view text, std::size_t width);

}  // namespace tavik::tui::input
