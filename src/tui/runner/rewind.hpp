#pragma once
// Going back to an earlier prompt of the session: which prompts can be gone back to, the dialog
// that lists them, and carrying out the choice made there (the files, the conversation, both, or
// a note in place of what followed).
//
// Files come back whole only: from the session's file history (the copy of each file as it was
// before the prompt, or deleting a file the turn created). Without a history they come back from
// the records the file-changing calls after the prompt returned (the whole file before and after
// each call), newest first, and only while each file holds what the newest call left in it; a
// file changed since, or one whose records do not say, is left alone and counted as skipped.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"
#include "protocol/transcript_row.hpp"
#include "session/file_history.hpp"
#include "session/stored_entry.hpp"
#include "session/transcript_entry.hpp"
#include "tui/app/app.hpp"
#include "tui/input/rewind_dialog.hpp"
#include "local-session/local_session.hpp"

namespace tavik::tui::runner {

struct RewindPoint {
  std::string uuid;
  std::string text;       // the text blocks joined with "\n"
  std::string last_text;  // the last text block, trimmed
};

// A user prompt the user typed (not a tool result, an interruption marker, a meta, summary or
// transcript-only row, nor local command output).
std::optional<RewindPoint> rewind_point(const protocol::Message& message);

// "/rewind" or "/checkpoint", exactly.
bool is_rewind_command(std::string_view text);

// What the file history says a code restore to each prompt of the rewind dialog would change, in
// the dialog's order (none where it holds no snapshot for a prompt).
using RewindPreviews = std::vector<std::optional<session::FileHistoryRewindPreview>>;

// The dialog over the transcript's prompts, each with what a code restore would change: the file
// history's own account where it has a snapshot for the prompt, else an estimate from the
// records of the conversation's file-changing calls. Reads the file history on the calling thread,
// once: what the dialog offers does not change while it is open.
input::RewindDialogState open_rewind_dialog(const std::vector<protocol::Message>& entries,
                                            const std::optional<session::FileHistoryStore>& history);

// The same dialog over the interface's whole conversation, put in place of any one open.
void show_rewind_dialog(App& app, const std::optional<session::FileHistoryStore>& history);

// The ids of the prompts a rewind can go back to, in the dialog's order.
std::vector<std::string> rewind_point_ids(const std::vector<protocol::Message>& entries);

// The file history's account for each id (none where it has no snapshot for one).
RewindPreviews file_history_previews(const session::FileHistoryStore& history, const std::vector<std::string>& ids);

struct CodeRestore {
  std::size_t restored = 0;
  std::size_t skipped = 0;
};

// Puts the files back as they were before the entry at `boundary` (a prompt) ran.
Result<CodeRestore> rewind_code(const std::vector<protocol::Message>& entries, std::size_t boundary,
                                const std::optional<session::FileHistoryStore>& history,
                                const std::filesystem::path& working_dir);

// Where a rewind cuts the conversation at the chosen prompt: before it (the prompt and what
// followed go) or after it (what followed goes, a note stands after the prompt).
enum class ConversationCut { BeforePrompt, AfterPrompt };

// The stored conversation cut as the transcript is: every kept row exactly as it was stored (the
// marks a compaction left on its copies among its members), the note linked in where the cut
// is. None when the store holds no row for the prompt.
std::optional<std::vector<session::TranscriptEntry>> cut_stored_conversation(
    const std::vector<session::StoredEntry>& stored, std::string_view prompt_uuid, ConversationCut cut,
    std::optional<session::TranscriptEntry> note);

// A rewind's fork of the stored conversation. The session's file only grows, so the rows a
// rewind drops stay in it; loading picks the branch whose last user or assistant row is the
// latest, so the fork adds what makes the rewound conversation that branch from now on:
// - the rows the cut links anew (a call's result kept after the cut, the note) as new lines, a
//   later line for a uuid standing for it wherever the uuid is looked up;
// - an anchor under the cut's last row, stamped `now`: a user row of the program's own that the
//   model is never sent and the transcript never shows. It is the branch's end, later than every
//   dropped row, also when the cut keeps nothing (a rewind to the first prompt) or ends in a
//   system row (the note), which a branch could not otherwise end in.
// The anchor is the conversation's last row: the next turn follows it, and its later stamps make
// its branch the loaded one as before.
struct ConversationFork {
  std::vector<session::TranscriptEntry> conversation;  // the session's stored conversation now
  std::vector<session::TranscriptEntry> appended;      // the lines for the file, in order
};

// The fork for a cut at `prompt_uuid` (as cut_stored_conversation); none when the store holds no
// row for the prompt.
std::optional<ConversationFork> fork_stored_conversation(const std::vector<session::StoredEntry>& stored,
                                                         std::string_view prompt_uuid, ConversationCut cut,
                                                         std::optional<session::TranscriptEntry> note,
                                                         const std::string& now);

// Carries out a confirmed choice for the rewind point `index`; every outcome is a local line.
// The session's stored conversation forks at the same place: in memory it is the cut one, and
// its file keeps every row it held, with the lines of the fork appended.
void rewind_to(App& app, local_session::LocalEngineSession& session, std::size_t index, input::RewindChoice choice,
               const std::optional<std::string>& feedback);

}  // namespace tavik::tui::runner
