#pragma once
// Switching the running interface to another stored session of the project without a restart:
// the session is loaded into the registry, later prompts carry its id, and the transcript on
// screen is rebuilt from its stored rows (in inline mode the scrollback keeps what it shows and
// the resumed conversation is written below it).

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "term/backend.hpp"
#include "tui/app/app.hpp"
#include "local-session/local_session.hpp"

namespace tavik::tui::runner {

// False, with an error line in the transcript, when the session cannot be loaded or another
// front end has it open; nothing else changes then. On success the interface holds the resumed
// session's active lock instead of the one it held, shows its conversation, and takes up the
// ultraplan run it left unfinished ("Restored active ultraplan run ...").
bool resume_session(App& app, local_session::LocalEngineSession& session, std::string_view session_id);

// What the screen showed of a session the interface left while its turn ran on.
struct ShownTranscript {
  TranscriptState transcript;
  // The calls kept out of the transcript (task lists, plan mode, questions), by id.
  std::map<std::string, HiddenToolCall> hidden_tool_calls;
  std::map<std::string, AsyncLaunch> async_launched_calls;
  std::optional<std::string> title;
};

// Takes the session's view out of `app`, which is left to show nothing until a session is opened.
ShownTranscript set_aside_transcript(App& app);

// The interface goes back to a session it still holds open (its turn went on in the background
// and is coming back): `lock` is that session's active lock, and the session left is closed as a
// resume closes it. The conversation comes back as it was shown when it was left (`shown`), or,
// without that, from the rows its file holds so far.
void take_over_session(App& app, local_session::LocalEngineSession& session, std::string session_id,
                       std::shared_ptr<session::ActiveSessionLock> lock, std::optional<ShownTranscript> shown);

// /new and /clear: the interface goes on in a fresh session (holding its active lock) with an
// empty transcript, attached to no background job. Nothing happens when there is nothing to leave
// behind (no entry on screen, no live output); when the new session cannot be locked an error line
// says so and the current one stays, with the job it is attached to. `keep_previous`: the session
// left behind still runs a turn in this process (it went to the background), so it stays open in
// the engine and a fresh session starts in any case.
// `even_when_empty`: a fresh session starts although nothing is on screen (a job is made for it).
// `banner`: the user asked for the fresh session (/new, /clear), so the inline scrollback shows
// the start banner again above it.
void start_new_session(App& app, local_session::LocalEngineSession& session, bool keep_previous = false,
                       bool even_when_empty = false, bool banner = false);

// The terminal sequence that puts `text` on the system clipboard (OSC 52, base64, ended by BEL).
std::string clipboard_sequence(std::string_view text);

// Writes that sequence to the terminal in one write and flushes it. A failure is dropped: the
// copy is a courtesy the terminal may not even support (it ignores the sequence then, unasked),
// so nothing is shown or logged, and the interface goes on as before.
void copy_to_clipboard(term::Backend& console, std::string_view text);

}  // namespace tavik::tui::runner
