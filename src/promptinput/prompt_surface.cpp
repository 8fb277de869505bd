/*
 * Finds the chips in composer text and builds the preview of queued messages. expand_placeholders
 * scans the text once for each kind of opening and merges the results by position;
 * placeholder_spans reduces them to byte ranges. surface_lines is independent of both and works on
 * whole messages.
 */
#include "promptinput/prompt_surface.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "platform/text/text.hpp"

namespace tavik::promptinput {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

void scan_opening(std::string_view text, std::string_view opening, std::vector<PlaceholderMatch>& out) {
  std::size_t from = 0;
  while (true) {
    const std::size_t start = text.find(opening, from);
    if (start == std::string_view::npos) return;
    // The search goes on right after the opening, not after the closing bracket, so a chip that
    // starts inside this one is still found.
    from = start + opening.size();
    std::size_t digits_end = from;
    while (digits_end < text.size() && is_ascii_digit(text[digits_end])) ++digits_end;
    if (digits_end == from) continue;
    const std::size_t bracket = text.find(']', digits_end);
    if (bracket == std::string_view::npos) continue;
    // Leading zeros are fine; anything that does not fit 32 bits, or zero, is no chip.
    std::uint64_t value = 0;
    bool overflow = false;
    for (std::size_t i = from; i < digits_end; ++i) {
      value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
      // Tested after each digit, so the 64-bit value cannot wrap however long the digit run is:
      // 4294967295 passes, 4294967296 stops the loop.
      if (value > std::numeric_limits<std::uint32_t>::max()) {
        overflow = true;
        break;
      }
    }
    if (overflow || value == 0) continue;
    out.push_back(PlaceholderMatch{std::string(text.substr(start, bracket + 1 - start)), start,
                                   static_cast<std::uint32_t>(value)});
  }
}

}  // namespace

std::vector<PlaceholderMatch> expand_placeholders(std::string_view text) {
  std::vector<PlaceholderMatch> out;
  for (std::string_view opening : {kPastedTextOpening, kImageOpening, kTruncatedTextOpening}) {
    scan_opening(text, opening, out);
  }
  // The matches arrive grouped by opening, so an early image chip would otherwise follow a later
  // pasted-text chip.
  std::stable_sort(out.begin(), out.end(),
                   [](const PlaceholderMatch& a, const PlaceholderMatch& b) { return a.start < b.start; });
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> placeholder_spans(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const PlaceholderMatch& m : expand_placeholders(text)) spans.emplace_back(m.start, m.start + m.label.size());
  return spans;
}

std::optional<QueuedPreview> surface_lines(const std::vector<std::string>& texts, std::size_t limit) {
  if (texts.empty()) return std::nullopt;
  QueuedPreview preview;
  preview.header = std::to_string(texts.size()) + " queued message" + (texts.size() == 1 ? "" : "s");
  // Replacing zero also keeps limit - 1 below from wrapping around.
  if (limit == 0) limit = kQueuedPreviewDefaultLimit;
  for (const std::string& full : texts) {
    std::string_view line = full;
    if (const std::size_t nl = line.find('\n'); nl != std::string_view::npos) {
      line = line.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    line = text::trim(line);
    QueuedPreviewRow row;
    // The ellipsis counts toward the limit: with 60, a line of 61 characters keeps 59 and gets the
    // ellipsis, while one of exactly 60 stays whole.
    if (text::scalar_count(line) > limit) {
      row.text = std::string(text::take_scalars(line, limit - 1)) + "\u2026";
    } else {
      row.text = std::string(line);
    }
    preview.rows.push_back(std::move(row));
  }
  return preview;
}

}  // namespace tavik::promptinput
