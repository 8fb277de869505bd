/*
 * Walks the composer through remembered prompts and back to the unsent draft. The index counts
 * back from the newest entry, so the entry shown is entries[n - index], and 0 means the draft is
 * in the composer. The first step back stashes the draft, the step forward to 0 restores it, and
 * submitting a prompt ends the walk.
 */
#include "tui/input/history_navigation.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "platform/text/text.hpp"
#include "promptinput/prompt_surface.hpp"

namespace tavik::tui::input {

// Drops the stash without restoring it; the composer is left as it is.
void PromptHistory::end_browsing() {
  index = 0;
  stash_text.reset();
  stash_pasted.reset();
}

// Scans them all because the ids need not be in order: 2, 7, 3 gives 8.
std::uint32_t next_paste_id_after(const std::vector<protocol::StoredPastedContent>& contents) {
  if (contents.empty()) return 1;
  std::uint32_t largest = 0;
  for (const auto& c : contents) largest = std::max(largest, c.id);
  return largest == std::numeric_limits<std::uint32_t>::max() ? largest : largest + 1;
}

namespace {

void show_entry(ComposerState& composer, const PromptHistoryItem& entry, bool cursor_at_end) {
  composer.text = entry.display;
  composer.cursor = cursor_at_end ? composer.text.size() : 0;
  composer.pasted_contents = entry.pasted;
  // Recomputed so that a new paste doesn't take the id of a chip in the recalled prompt.
  composer.next_paste_id = next_paste_id_after(composer.pasted_contents);
}

}  // namespace

void history_previous(ComposerState& composer, PromptHistory& history) {
  const std::uint64_t n = history.entries.size();
  // Stopping at n keeps n - index from wrapping below.
  if (n == 0 || history.index >= n) return;
  // Stashes on the first step alone; later the composer holds a recalled entry, which would
  // overwrite the draft.
  if (history.index == 0) {
    if (!text::is_blank(composer.text)) {
      history.stash_text = composer.text;
    } else {
      history.stash_text.reset();
    }
    if (!composer.pasted_contents.empty()) {
      history.stash_pasted = composer.pasted_contents;
    } else {
      history.stash_pasted.reset();
    }
  }
  ++history.index;
  // The index is now 1 to n: with 3 entries the first step shows entries[2], the newest.
  show_entry(composer, history.entries[n - history.index], false);
}

void history_next(ComposerState& composer, PromptHistory& history) {
  if (history.index == 0) return;
  --history.index;
  const std::uint64_t n = history.entries.size();
  // An index beyond the entries, possible if the list shrank during the walk, also returns to the
  // draft, as n - index would wrap.
  if (history.index == 0 || history.index > n) {
    history.index = 0;
    composer.text = history.stash_text.value_or(std::string());
    composer.cursor = composer.text.size();
    composer.pasted_contents = history.stash_pasted.value_or(std::vector<protocol::StoredPastedContent>{});
    composer.next_paste_id = next_paste_id_after(composer.pasted_contents);
    history.stash_text.reset();
    history.stash_pasted.reset();
    return;
  }
  show_entry(composer, history.entries[n - history.index], true);
}

std::vector<protocol::StoredPastedContent> referenced_contents(
    std::string_view text, const std::vector<protocol::StoredPastedContent>& contents) {
  // A set, so a chip repeated in the text still keeps its content once.
  std::unordered_set<std::uint32_t> ids;
  for (const auto& match : promptinput::expand_placeholders(text)) ids.insert(match.id);
  std::vector<protocol::StoredPastedContent> kept;
  for (const auto& c : contents) {
    if (ids.contains(c.id)) kept.push_back(c);
  }
  return kept;
}

void remember_prompt(PromptHistory& history, std::string display, std::vector<protocol::StoredPastedContent> pasted,
                     std::uint64_t timestamp, bool recorded) {
  if (recorded) history.entries.push_back(PromptHistoryItem{std::move(display), std::move(pasted), timestamp});
  // Runs for unrecorded prompts too, or the old stash could come back after the submission.
  history.end_browsing();
}

}  // namespace tavik::tui::input
