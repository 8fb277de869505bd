#pragma once
// What a paste does to the composer. A short paste goes into the text as it is; one longer than
// 1000 bytes or with more than three line breaks is kept aside as a numbered record and a chip
// ("[Pasted text #2 +14 lines]") stands in the text for it, turned back into the pasted text
// when the prompt is submitted. Pasted escape sequences are dropped, so a paste cannot move the
// cursor or recolour the screen; carriage returns become line feeds and tabs four spaces.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/history_entry.hpp"

namespace tavik::promptinput {

inline constexpr std::size_t kPasteChipBytes = 1000;
inline constexpr std::size_t kPasteChipLineBreaks = 3;

std::string sanitize_pasted_text(std::string_view raw);
// A line feed, a carriage return and a CR LF pair each count once.
std::size_t count_line_breaks(std::string_view text);
// "[Pasted text #N]" or "[Pasted text #N +L lines]".
std::string text_chip_label(std::uint32_t id, std::size_t line_breaks);
std::string image_chip_label(std::uint32_t id);
// The record an image chip stands for: the paste's media type, else "image/png", and its file
// name, else "Pasted image" (a clipboard image has none), so a recalled prompt still names it.
protocol::StoredPastedContent image_paste_record(std::string data, std::optional<std::string> media_type,
                                                 std::optional<std::string> filename, std::uint32_t id);
// The text without its leading "!" (the shell-mode mark), else unchanged.
std::string strip_bang_prefix(std::string_view text);

struct PasteResult {
  std::string text;
  std::size_t cursor = 0;
  std::uint32_t next_paste_id = 1;
  bool switch_to_bash = false;  // a one-line "!command" pasted into an empty composer
};

// Inserts a paste at the cursor; a record made for a chip is appended to `contents`.
PasteResult insert_text_paste(std::string_view raw, std::string_view composer_text,
                              std::vector<protocol::StoredPastedContent>& contents, std::size_t cursor,
                              std::uint32_t next_paste_id);

// Glues a late piece of a paste onto the last text chip, when the composer still ends with that
// chip (a short stray tail of punctuation, white space or non-ASCII characters after it is taken
// into the chip too) and the cursor stands at the end. Pure: the caller writes the result back.
struct ChipMerge {
  enum class Outcome : std::uint8_t { Merged, NoTextChip, PromptTailMismatch, CursorNotAtEnd };
  Outcome outcome = Outcome::NoTextChip;
  // Merged:
  std::uint32_t chip_id = 0;
  std::string content;  // the chip's content with the piece appended
  std::string text;     // the new composer text
  std::size_t cursor = 0;
  std::size_t stray_tail_bytes = 0;
  // PromptTailMismatch: the label looked for and the end of the composer text.
  std::string expected_label;
  std::string actual_tail;
};

// "merged", "no_text_chip", "prompt_tail_mismatch", "cursor_not_at_end".
const char* merge_outcome_name(ChipMerge::Outcome outcome);

ChipMerge merge_into_previous_chip(std::string_view raw, std::string_view composer_text,
                                   const std::vector<protocol::StoredPastedContent>& contents, std::size_t cursor);

}  // namespace tavik::promptinput
