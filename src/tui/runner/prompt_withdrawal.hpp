#pragma once
// What it takes to take a prompt back after the user stops its turn before anything came back:
// the transcript line that echoes the prompt, where the transcript is cut back to, and where the
// prompt goes again (the composer it was typed in, or the head of the waiting prompts).
//
//   runtime.withdrawal = turn_origin_from_text(message_id, typed, entries_at_submission, entries_now);
//   ... Esc before the first chunk:
//   if (choose_interrupt(app.transcript, runtime.withdrawal, runtime.output_committed) == Withdraw) ...
//
// A prompt is withdrawn only while the transcript still looks exactly as the dispatch left it:
// no live output, no entry added since (not even a local line), the echo line still there and
// nothing of the turn written to the terminal's scrollback. Anything else means the turn has
// shown something the user saw, and stopping it keeps that (a cancel).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "promptinput/prompt_submission.hpp"
#include "protocol/history_entry.hpp"
#include "tui/state/transcript_state.hpp"

namespace tavik::tui::runner {

// The composer as it was when Enter sent the prompt.
struct RestoreComposer {
  std::string text;  // as typed: pasted chips unexpanded
  std::vector<protocol::StoredPastedContent> pasted_contents;
  std::size_t cursor = 0;  // byte offset
};

// A prompt that was waiting behind another turn before it started.
struct RestoreQueued {
  std::string prompt;
  std::string display_text;
  std::vector<protocol::StoredPastedContent> images;  // pasted with it
  // The directories it mentions, as listed when it was queued (none: listed when it starts).
  std::optional<std::vector<promptinput::DirectoryMention>> listing{};
};

struct RestoreNothing {};

using PromptRestore = std::variant<RestoreComposer, RestoreQueued, RestoreNothing>;

struct PromptWithdrawal {
  std::optional<std::string> echo_entry_id;
  PromptRestore restore = RestoreNothing{};
  // The echo line is looked for from here on, and the transcript is cut back to here.
  std::size_t entry_position = 0;
  // Finished entries right after the dispatch.
  std::size_t entry_count = 0;
};

// A prompt typed in the composer, echoed under `message_id`: its text as typed with the composer's
// pastes and cursor, and the finished entries when the submission began and once its echo line
// was added.
PromptWithdrawal turn_origin_from_text(std::string message_id, RestoreComposer typed, std::size_t entries_at_submission,
                                       std::size_t entries_now);

// A prompt that waited in the queue: it goes back to the head of the queue. The first count is
// taken before its echo line, so a withdrawal takes that line away too.
PromptWithdrawal turn_origin_from_prompt(std::string message_id, std::string prompt, std::string display_text,
                                         std::size_t entries_before_echo, std::size_t entries_now);

enum class InterruptChoice : std::uint8_t { Withdraw, Cancel };

// Withdraw or cancel, from the transcript as it is now. `output_committed`: finished entries of the
// turn reached the scrollback (inline mode), so they cannot be taken back.
InterruptChoice choose_interrupt(const TranscriptState& transcript, const std::optional<PromptWithdrawal>& withdrawal,
                                 bool output_committed);

// The composer's next paste number after its pastes were replaced by `pasted`: one past the
// largest id (never wrapping past the largest value), 1 when there is none.
std::uint32_t next_paste_id_after(const std::vector<protocol::StoredPastedContent>& pasted);

}  // namespace tavik::tui::runner
