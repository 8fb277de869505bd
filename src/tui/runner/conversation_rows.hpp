#pragma once
// The rows of a session's conversation as its transcript stores them, for the reports that count
// what the model's context holds (`/context`). The interface's own rows are made for reading: a
// call there is named as it is drawn ("Search" for a Glob), the bookkeeping calls (ToolSearch,
// the task tools, TodoWrite, AskUserQuestion) have no row at all and a result lives inside its
// call's row. The stored conversation has every call under its tool's name and every result in
// the user row that answered it.
//
//   ConversationRows rows = newest_conversation_rows(*registry->transcript(id), 2000);
//   in.rows = &rows.newest;  in.older_rows = rows.older;

#include <cstddef>
#include <span>
#include <vector>

#include "protocol/transcript_row.hpp"
#include "session/stored_entry.hpp"

namespace tavik::tui::runner {

struct ConversationRows {
  std::vector<protocol::Message> newest;  // in the conversation's order
  std::size_t older = 0;                  // rows before `newest`, counted but not kept
};

// The user, assistant, system and attachment rows since the context was last started afresh,
// the newest `keep` of them read out. A compaction's copies of the messages it kept are left out
// (they would count those messages twice), and so are rows written for the reader only, which
// never reach the model; a row that does not read as a message counts nowhere.
ConversationRows newest_conversation_rows(std::span<const session::StoredEntry> entries, std::size_t keep);

}  // namespace tavik::tui::runner
