#pragma once
// The chips the paste flow writes into the composer text ("[Pasted text #3 +12 lines]",
// "[Image #2]", "[...Truncated text #1]") and the short preview of queued messages shown above
// the composer while a turn runs. Pure functions of their inputs.
//
// A chip is an opening, one or more ASCII digits forming a number from 1 to 4294967295, then
// anything up to and including the first "]" after the digits. Matches are reported as they are
// found, so two can overlap ("[Pasted text #1 and [Image #2]" gives both): callers that splice
// text must skip a match that starts before the previous one ended.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::promptinput {

inline constexpr std::string_view kPastedTextOpening = "[Pasted text #";
inline constexpr std::string_view kImageOpening = "[Image #";
inline constexpr std::string_view kTruncatedTextOpening = "[...Truncated text #";

struct PlaceholderMatch {
  std::string label;  // from the "[" to the closing "]", inclusive
  std::size_t start = 0;
  std::uint32_t id = 0;

  friend bool operator==(const PlaceholderMatch&, const PlaceholderMatch&) = default;
};

// Every chip of `text`, ordered by start (stable across the three openings).
std::vector<PlaceholderMatch> expand_placeholders(std::string_view text);

// Half-open byte ranges of the chips, in the order of `expand_placeholders`.
std::vector<std::pair<std::size_t, std::size_t>> placeholder_spans(std::string_view text);

inline constexpr std::string_view kQueuedRowGlyph = "\u23BF";
inline constexpr std::size_t kQueuedPreviewDefaultLimit = 60;

struct QueuedPreviewRow {
  std::string text;
  std::string_view glyph = kQueuedRowGlyph;

  friend bool operator==(const QueuedPreviewRow&, const QueuedPreviewRow&) = default;
};

struct QueuedPreview {
  std::string header;  // "1 queued message", "3 queued messages"
  std::vector<QueuedPreviewRow> rows;

  friend bool operator==(const QueuedPreview&, const QueuedPreview&) = default;
};

// The preview of queued messages: each shows its first line, trimmed, cut to `limit` characters
// with a final "…" (0 means 60). Nothing when there is no queued message.
std::optional<QueuedPreview> surface_lines(const std::vector<std::string>& texts, std::size_t limit);

}  // namespace tavik::promptinput
