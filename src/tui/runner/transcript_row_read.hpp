#pragma once
// What the replay of a stored conversation takes from one stored row, read on its own: the row's
// message, kind, ids and marks, and the results it holds for the calls of earlier rows. Rows are
// read side by side on several threads, so this reads nothing but the row and keeps nothing of it
// but what it returns.
//
// Two roads give the same reading. Through a tree: the row's text parsed whole, the message read
// from the tree by the typed reader; it takes any row, a damaged one included, and says why a row
// does not read. Straight from the text: the members walked in place and each string the entries
// keep decoded once into a string of its own size, with no tree built and dropped around it. A
// long conversation read through trees leaves their freed nodes scattered between the strings its
// entries keep, on the reading threads' heaps, where the pages cannot go back to the system; read
// from the text it leaves next to nothing. The text road takes the shapes nearly every row has
// and gives up on any other, leaving it to the tree, so an unusual row reads exactly as before.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json.hpp"
#include "protocol/transcript_row.hpp"
#include "session/stored_entry.hpp"

namespace tavik::tui::runner {

// What the model was told of a call, as the stored tool_result block keeps it.
struct StoredResult {
  std::string text;
  bool is_error = false;

  friend bool operator==(const StoredResult&, const StoredResult&) = default;
};

struct ReadRow {
  std::string entry_type;
  std::optional<std::string> uuid;
  std::optional<std::string> timestamp;
  std::optional<protocol::Message> message;  // none: the row does not read as a message
  std::optional<std::string> text;           // the plain text of a row that does not read
  // Why the row does not read, for the log of a row the replay cannot rebuild from its text (a
  // user's or an answer with a plain text are rebuilt, and a prompt's reason would quote it whole).
  std::string error;
  bool compaction_copy = false;
  bool is_meta = false;
  bool transcript_only = false;  // kept for whoever reads the transcript, never sent to the model
  // The prompt as it was typed, where the model reads something else (kept for a rebuilt row).
  std::optional<std::string> display_text;
  bool compact_summary = false;
  bool message_is_meta = false;
  bool runtime_context = false;
  bool context_reset = false;  // the boundary a plan approved into a fresh context left
  bool skill_invocation = false;  // the calls of the skills a typed command ran, stored before its prompt
  // Its results, moved out of the row: the tools' own outputs and what the model was told.
  std::vector<std::pair<std::string, json::Value>> records;
  std::vector<std::pair<std::string, StoredResult>> told;
};

// Whether the replay rebuilds a row that does not read from its plain text: a user's or an
// answer's that has one.
bool rebuilt_from_text(std::string_view entry_type, const std::optional<std::string>& text);

// The row read from its text when it has one of the common shapes, else through its tree.
ReadRow read_row(const session::StoredEntry& stored);

// The row's text parsed whole and its message read from the tree by the typed reader: any row,
// a damaged one included, with the reason a row does not read.
ReadRow read_row_through_tree(const session::StoredEntry& stored);

// None when the row holds anything the text road does not take: a row of another kind than a
// user's, an answer, a system row or an attachment; a block other than text, image, result,
// call or thinking; a known key given twice or escaped; a value of another type than the typed
// reader reads; a compaction's mark; a text that is not an object. The text is taken as checked before (a stored row's is):
// its strings are not checked for UTF-8 again.
std::optional<ReadRow> read_row_from_text(const session::StoredEntry& stored);

}  // namespace tavik::tui::runner
