#pragma once
// The Agent View's keys: on the rows (move, open, peek, filter, group, pin, rename, reorder,
// stop and remove with a second press, answer a waiting question with its number) and on the
// input line at its foot (dispatch a new job, filter, reply, rename). Each key changes the view
// and returns the one action the runner carries out against the jobs.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "term/input_event.hpp"
#include "tui/agent_view/agent_rows.hpp"

namespace tavik::tui::agent_view {

struct Action {
  enum class Kind : std::uint8_t {
    None,
    ReturnToSession,  // Right: back to the session as it was
    // Esc on an empty line, or the confirmed second Ctrl+C: the view closes, and a session holding
    // a conversation goes on as a background job.
    CloseView,
    SetGrouping,
    ReloadRows,
    DispatchPrompt,
    DispatchPromptWithImages,
    DispatchAndAttach,
    DispatchAndAttachWithImages,
    OpenExternalEditor,  // the input text; the event loop runs the editor itself
    ReplyToJob,
    RunBashInJob,
    AnswerJobPermission,
    RenameJob,
    TogglePin,
    MoveJobUp,
    MoveJobDown,
    OpenAgent,
    AttachJob,
    WarmPeek,  // a job with a session and no worker: have one open its session for the peek
    RemoveGroupJobs,
    StopJob,
    RespawnJob,
    RemoveJob,
    ReplyToAgent,
    RunBashInAgent,
    AnswerAgentOption,
  };
  Kind kind = Kind::None;
  std::string job_id;
  std::string text;                  // prompt, reply, command, new name, group label
  std::vector<std::string> job_ids;  // RemoveGroupJobs
  std::vector<protocol::StoredPastedContent> images;  // the dispatches ...WithImages
  std::size_t option_index = 0;      // AnswerJobPermission, AnswerAgentOption: counted from 0
  bool flag = false;                 // SetGrouping: by directory

  static Action none() { return {}; }
  static Action of(Kind kind, std::string job_id = {}, std::string text = {}) {
    Action a;
    a.kind = kind;
    a.job_id = std::move(job_id);
    a.text = std::move(text);
    return a;
  }
};

inline constexpr auto kConfirmWindow = std::chrono::seconds(2);

Action handle_key(AgentView& view, const term::KeyEvent& key, Clock::time_point now);
Action handle_ctrl_c(AgentView& view, Clock::time_point now);
// A left click on a screen cell: a row under it becomes the cursor row and is activated as Enter
// would (a header folds its group, a job row attaches, an agent row opens); elsewhere nothing.
Action click_row(AgentView& view, std::uint16_t column, std::uint16_t row);
// Pasted text goes into the input line at the cursor.
void insert_text_at_cursor(AgentView& view, std::string_view text);
// A pasted image goes into the dispatch line as its marker at the cursor (a reply, rename or
// filter line becomes a new dispatch line, its text kept).
void insert_paste_into_dispatch_input(AgentView& view, protocol::StoredPastedContent image);

// The text the external editor (Ctrl+G) left replaces the input line exactly as read, its last
// line feed included, cursor at its end; the mode stays and the status says what Enter does next.
void take_edited_input(AgentView& view, std::string text);

// The help line of "?": every key the view takes.
inline constexpr std::string_view kHelpLine =
    "keys: \u2191/\u2193 move \u00b7 Enter attach/open \u00b7 \u2192 return \u00b7 Space peek \u00b7 d dispatch "
    "\u00b7 r reply \u00b7 Ctrl+S group \u00b7 Ctrl+T pin \u00b7 Ctrl+R rename \u00b7 Ctrl+X stop/rm \u00b7 ? help";

}  // namespace tavik::tui::agent_view
