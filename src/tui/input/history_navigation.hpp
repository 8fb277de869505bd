#pragma once
// Up and Down through earlier prompts, as a shell steps through its command history. An earlier
// prompt comes back with its pasted contents, so its chips expand again on Enter; what the user
// was writing when browsing began is kept aside and comes back at the end of the walk. Edits made
// to a recalled prompt are not written back: the next step replaces them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/history_entry.hpp"
#include "tui/input/composer_state.hpp"

namespace tavik::tui::input {

struct PromptHistoryItem {
  std::string display;
  std::vector<protocol::StoredPastedContent> pasted;
  std::uint64_t timestamp = 0;

  friend bool operator==(const PromptHistoryItem&, const PromptHistoryItem&) = default;
};

struct PromptHistory {
  std::vector<PromptHistoryItem> entries;  // oldest first
  std::uint64_t index = 0;                 // how many entries back the composer shows; 0: not browsing
  std::optional<std::string> stash_text;
  std::optional<std::vector<protocol::StoredPastedContent>> stash_pasted;

  bool browsing() const { return index != 0; }
  void end_browsing();
};

// One more than the largest paste id (saturating), or 1 without contents.
std::uint32_t next_paste_id_after(const std::vector<protocol::StoredPastedContent>& contents);

// Older entry; the first step keeps the composer aside. Nothing at the oldest entry.
void history_previous(ComposerState& composer, PromptHistory& history);
// Newer entry, or back to what was kept aside. Nothing when not browsing.
void history_next(ComposerState& composer, PromptHistory& history);

// The pasted contents a submitted text still shows a chip for, in the composer's order.
std::vector<protocol::StoredPastedContent> referenced_contents(
    std::string_view text, const std::vector<protocol::StoredPastedContent>& contents);

// Adds a submitted prompt to the in-memory history (unless `recorded` is false: a blank text or a
// bare command) and ends browsing either way.
void remember_prompt(PromptHistory& history, std::string display, std::vector<protocol::StoredPastedContent> pasted,
                     std::uint64_t timestamp, bool recorded);

}  // namespace tavik::tui::input
