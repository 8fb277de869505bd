#pragma once
// Builds the `PromptSubmission` of a composer text: pasted-text chips are replaced by what was
// pasted, images go along only while their chip is still in the text (or the text is empty), and
// directories mentioned with @ add a listing for the model. Nothing to send gives no submission
// and leaves the composer exactly as it was.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "promptinput/prompt_submission.hpp"
#include "tui/input/composer_state.hpp"

namespace tavik::tui::input {

// The directories an expanded prompt mentions with @ and the listing block the model gets for
// them. Supplied by whoever owns the workspace index; without one no mention is expanded.
struct MentionExpansion {
  std::vector<promptinput::DirectoryMention> mentions;
  std::string listing_block;
};
using MentionExpander = std::function<MentionExpansion(std::string_view display_text)>;

// In shell mode a text with something in it gets a leading "!" (unless it has one).
std::string apply_input_mode(std::string_view text, std::string_view mode_name);

// Replaces each pasted-text chip by its stored text; image chips and chips without a stored text
// stay as typed. Overlapping matches are left as plain text.
std::string expand_prompt_placeholders(std::string_view text,
                                       const std::vector<protocol::StoredPastedContent>& contents);

std::optional<promptinput::PromptSubmission> build_prompt_submission(
    std::string_view text, const std::vector<protocol::StoredPastedContent>& contents,
    const MentionExpander& expander = {});

// Builds from the composer's mode and pastes; on success the composer is emptied (mode "prompt",
// cursor 0, paste numbering restarts at 1).
std::optional<promptinput::PromptSubmission> build_prompt_content(ComposerState& composer, std::string_view text,
                                                                  const MentionExpander& expander = {});

}  // namespace tavik::tui::input
