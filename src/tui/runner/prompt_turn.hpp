#pragma once
// Prompt turns of the interface: dispatch builds the engine request for one submitted prompt and
// starts the turn as a task on the runtime (never on the interface thread); the outcome comes
// back on a one-shot that the loop polls once per frame; finalizing seals the turn's live output
// and reports a failure as a transcript line.
//
// A turn the user stopped leaves the interface at once, but the engine may need a moment to wind
// it down and free the session's turn slot: a turn dispatched meanwhile waits for that (its
// `after` signal) inside its own task, so the interface never blocks and the new turn never
// meets a taken slot.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/async/interrupt.hpp"
#include "platform/async/oneshot.hpp"
#include "platform/async/runtime.hpp"
#include "session/prompt_executor.hpp"
#include "tui/app/app.hpp"
#include "tui/runner/channel_delivery.hpp"
#include "tui/runner/inline_turn.hpp"
#include "tui/runner/prompt_withdrawal.hpp"
#include "local-session/local_session.hpp"

namespace tavik::tui::runner {

struct TaskRuntime {
  async::OneshotReceiver<session::PromptTurnOutcome> outcome;
  async::InterruptSignal interrupt;
  std::chrono::steady_clock::time_point started_at;
  std::string message_id;
  TurnCommitMarks commit_marks{};  // what inline mode may commit while the turn runs
  // Raised once the turn's task is over and the session's turn slot is free again.
  async::InterruptSignal finished{};
  // How to take the prompt back; none for a turn that cannot be withdrawn.
  std::optional<PromptWithdrawal> withdrawal{};
  // The tool policy the prompt was started under by its caller (a plan's hand-off), kept so the
  // prompt withdrawn back to the queue is sent again under it.
  std::optional<std::pair<std::string, session::TurnToolPolicy>> given_policy{};
  // Finished entries of this turn reached the terminal's scrollback (inline mode).
  bool output_committed = false;
  // What the prompt asked, as typed (empty for turns the program submits itself).
  std::string prompt_text{};
  // The main transcript showed something of this turn: it had live output, or gained finished
  // entries, in a pass that applied the engine's updates.
  bool transcript_changed = false;
  // Raised with `interrupt` when the prompt is taken back before anything of its turn was shown.
  async::InterruptSignal withdrawn{};
  // The ended tasks' notices and workers' questions due at dispatch, which the engine takes to the
  // model with the prompt; a turn that fails leaves them due, to be sent again.
  CarriedNotices carried{};
};

// The main transcript's finished-entry count and whether it had live output, taken before a pass
// applies the engine's updates.
struct TranscriptMark {
  std::size_t entries = 0;
  bool live = false;
};
TranscriptMark transcript_mark(const TranscriptState& main);

// Raises the turn's transcript-changed mark when the main transcript had live output before the
// pass, has some now, or has more finished entries than at `before`.
void note_transcript_change(TaskRuntime& turn, const TranscriptMark& before, const TranscriptState& main);

// "u-user-" (typed) or "u-internal-" (submitted by the program), the session id, Unix
// milliseconds and a process-wide sequence number, joined with "-".
std::string new_prompt_id(std::string_view session_id, bool internal = false);

// The directories `text` mentions with @ that the workspace index knows, each with its listing as
// the directory holds it now.
std::vector<promptinput::DirectoryMention> mentioned_directories(const App& app, std::string_view cwd,
                                                                 std::string_view text);

// The MCP channel texts and then the teammates' messages still waiting for a turn, one text
// block each, taken out of `app`: a prompt's turn carries them ahead of its own text, so the idle
// delivery never sends them again.
std::vector<protocol::acp::ContentBlock> take_pending_deliveries(App& app);

// Records the prompt in the transcript and starts its turn. Channel and teammate messages still
// waiting go first, one text block each, ahead of the prompt's text.
// `images`: pasted images, sent after the text as image blocks.
// `skill_invocations` run as the turn's own Skill calls before the model is asked. `after`: the
// `finished` signal of a stopped turn still winding down, which the new turn waits for.
// `prompt_hooks_ran`: the interface ran the UserPromptSubmit hooks on this prompt already.
// `listing`: the directories the prompt mentions as they were listed when it was queued; without
// one they are listed now.
// `hooked_display`: the prompt's display text with what the UserPromptSubmit hooks added to it;
// the turn sends and stores it in place of `text`, which the row shows as typed.
TaskRuntime dispatch_prompt_turn(App& app, local_session::LocalEngineSession& session, const async::LoopHandle& loop,
                                 std::string text, std::vector<session::SkillInvocation> skill_invocations = {},
                                 std::optional<async::InterruptSignal> after = std::nullopt,
                                 std::optional<std::string> model_text = std::nullopt,
                                 std::vector<protocol::StoredPastedContent> images = {},
                                 std::optional<session::TurnToolPolicy> tool_policy = std::nullopt,
                                 bool prompt_hooks_ran = false,
                                 std::optional<std::vector<promptinput::DirectoryMention>> listing = std::nullopt,
                                 std::optional<std::string> hooked_display = std::nullopt);

// Starts a turn the program itself submits (delivered channel and teammate messages): `text` is
// its only block, and nothing is added to the transcript for it. The prompt is stored as the
// program's own, which a resumed session does not draw, unless `shown_when_resumed`: teammates'
// messages, whose rows the user saw as they came, are drawn again.
TaskRuntime dispatch_delivery_turn(App& app, local_session::LocalEngineSession& session, const async::LoopHandle& loop,
                                   std::string text, std::optional<async::InterruptSignal> after = std::nullopt,
                                   bool shown_when_resumed = false);

// Starts the turn that tells the model of background tasks that ended and of the questions
// background workers escalate: `text` (made valid UTF-8, white space trimmed at both ends) is its
// block, after those of channel and teammate messages still waiting, and is recorded before the
// turn starts as the program's own user row, as the engine stores it: drawn as the first report's
// summary, live and in a continued session alike, and not at all when it holds only questions. None when nothing is left of it: nothing starts.
std::optional<TaskRuntime> start_notification_turn(App& app, local_session::LocalEngineSession& session,
                                                   const async::LoopHandle& loop, std::string text,
                                                   std::optional<async::InterruptSignal> after = std::nullopt);

// Starts a turn that runs calls refused earlier, as the person asked (/permissions retry); the
// model is not asked. Its prompt, which names the calls, is recorded as the program's own row
// and not drawn, live as in a continued session; the calls run again show as calls.
TaskRuntime dispatch_replay_turn(App& app, local_session::LocalEngineSession& session, const async::LoopHandle& loop,
                                 std::vector<session::PermissionDenial> denials,
                                 std::optional<async::InterruptSignal> after = std::nullopt);

// The calls a failed turn left running end as failed: each keeps what it printed, with `reason`
// after it.
void fail_running_tools(App& app, const std::string& reason);

// How a turn ended, as the loop sees it.
struct TurnEnded {
  // An outcome; an executor error; or none: the one-shot closed without a result.
  std::optional<session::PromptTurnOutcome> outcome;
};

// Non-blocking: the turn's ending once it has arrived.
std::optional<TurnEnded> poll_turn(TaskRuntime& runtime);

// How the turn ended, logged as soon as its end is seen: before what its end sets off (the
// notifications it carried, the transcript sealed by `finalize_turn`).
void log_turn_ending(const TurnEnded& ended);

// Seals the live output and adds the failure line of an error ending; tool calls still running
// end as failed with the reason.
void finalize_turn(App& app, const TaskRuntime& runtime, const TurnEnded& ended);

// Seals the live output under the turn's id ("a-" + the prompt id); an interrupted turn's
// entries are marked so.
void seal_turn(App& app, std::string_view message_id, bool interrupted);

// The line a failed ending shows: "Prompt turn failed: <reason>." (with the sign-in advice when
// the reason is an authentication failure); none for a finished turn.
std::optional<std::string> failure_line(const TurnEnded& ended);

// Whether the turn failed because the provider refused the credentials: the sign-in is then
// offered at once.
bool failed_for_authorization(const TurnEnded& ended);

// A prompt that alone takes more of the model's window than a request may fill (the room the
// answer needs kept) can never be sent, whatever the history is condensed to: the line that
// refuses it before anything is condensed or stored, with its size, its estimated tokens and the
// most a prompt can take ("Pasted text too large for the model's context: 10.0 MB, about 2.6M
// tokens, where a prompt can take at most 197.0k · paste less, …" when `pasted`: it holds pasted
// text). None for a prompt that may fit, or when the window is not known.
std::optional<std::string> never_fitting_prompt(const local_session::LocalEngineSession& session,
                                                std::string_view model_text, bool pasted);

}  // namespace tavik::tui::runner
