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

// Carries out a confirmed choice for the rewind point `index`; every outcome is a local line.
// The session's stored conversation (in memory and in its file) is cut the same way.
void rewind_to(App& app, local_session::LocalEngineSession& session, std::size_t index, input::RewindChoice choice,
               const std::optional<std::string>& feedback);

}  // namespace tavik::tui::runner
