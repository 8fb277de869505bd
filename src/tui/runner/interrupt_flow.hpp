#pragma once
// What the interrupt key (Esc, and Ctrl+C or Ctrl+D while a turn runs) does to the running turn.
//
// The press first tidies the composer where that is all it should do (a composer of blanks is
// emptied, shell input mode is left); only then does it stop the turn, in one of two ways:
// - withdrawn, when nothing has come back yet: the prompt's echo line leaves the transcript, the
//   prompt goes back where it came from (the composer as it was typed, or the head of the waiting
//   prompts) and late updates of the turn are kept off the screen until the next dispatch;
// - cancelled otherwise: what the turn showed stays, sealed under an "a-cancel-" id, and the
//   inline composer is emptied.
// Stopping is optimistic: the interface forgets the turn at once and hands its record back to the
// caller, which waits for the engine to wind it down (see prompt_turn.hpp) and holds the queue.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

#include "coordinator/task_registry.hpp"
#include "tui/app/app.hpp"
#include "tui/runner/prompt_turn.hpp"

namespace tavik::tui::runner {

struct InterruptOutcome {
  bool used = false;  // false: the press found nothing to do
  // The turn the press stopped; the engine may still be winding it down.
  std::optional<TaskRuntime> stopped;
  bool withdrawn = false;
};

// Runs the session's Stop hooks for a turn about to be stopped: the reason one gave to let the
// turn go on, if any. Empty: the session has no hooks.
using StopHooks = std::function<Result<std::optional<std::string>>()>;

// The press's first uses, before it stops anything: it hides the help panel, else empties a
// composer of blanks, else leaves shell input mode on an empty composer. True when it did one of
// them; the press is then spent (and ends a pending double Esc). A running turn and the user's own shell command are stopped
// only by a press that finds none of these to do.
bool tidy_before_stopping(App& app);

// `active` is the loop's running-turn slot, emptied when the turn is stopped. `now_ms`: Unix
// milliseconds, for the cancel's entry id. A Stop hook that blocks keeps the turn running: the
// press is used and the turn stays in the slot, to be asked about again at the next press.
InterruptOutcome cancel_active_prompt(App& app, std::optional<TaskRuntime>& active, std::string_view session_id,
                                      bool inline_mode, std::uint64_t now_ms, const StopHooks& stop_hooks = {});

// Esc with no turn running (after the composer's own uses of it): the agent whose conversation
// is shown is stopped when it still runs; else every pending or running background task of the
// session is (shells, agents, teammates, workflows alike). Only when nothing was stopped does the
// press count towards a double press: a second Esc within 400 ms of the first empties a composer
// that holds text, or, on an empty one, asks for the rewind dialog. `now_ms`: Unix milliseconds.
enum class IdleEscape : std::uint8_t { FirstPress, TooSlow, StoppedTasks, ClearedComposer, OpenRewind };
IdleEscape escape_with_nothing_running(App& app, coordinator::TaskRegistry* registry, std::uint64_t now_ms);

// The background-task half of the idle Esc: the agent whose conversation is shown when it still
// runs, else every pending or running task of the session. True when one was stopped.
bool stop_running_tasks(App& app, coordinator::TaskRegistry* registry);

// Ctrl+C or Ctrl+D with no turn running: it first does what an Esc would (hides the help panel,
// empties a composer of blanks, leaves shell input mode, stops the running background tasks);
// otherwise it empties a composer that holds text or, on an empty one, counts towards the double
// press that leaves. A press that stops tasks counts towards it too, so no task can keep the user
// in. Within 400 ms of an Esc on an empty composer it completes the Esc's double press and asks
// for the rewind dialog, even when it is also a second Ctrl+C in time.
// `now_ms`: Unix milliseconds.
enum class IdleQuitKey : std::uint8_t { Stay, Leave, OpenRewind };
IdleQuitKey quit_key_with_nothing_running(App& app, coordinator::TaskRegistry* registry, std::uint64_t now_ms);

// Puts a prompt back at the head of the waiting prompts, not yet offered to any turn.
void requeue_prompt_front(App& app, std::string text, std::vector<protocol::StoredPastedContent> images = {},
                          std::optional<std::vector<promptinput::DirectoryMention>> listing = std::nullopt);

// Puts a prompt back where it came from: the composer as typed (its pastes with it), or the head
// of the waiting prompts.
void restore_prompt(App& app, PromptRestore restore);

}  // namespace tavik::tui::runner
