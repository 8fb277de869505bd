#pragma once
// The @-mention picker: a word that begins with @ under the composer's cursor opens a list of
// workspace paths; accepting one replaces the word by "@", the path and a space.
//
//   auto token = find_mention_at_cursor(text, cursor);          // "see @src/ma|" -> query "src/ma"
//   auto options = candidates_to_options(mention_candidates(cwd, index, token->query));
//
// Plain names are answered from the file index (15 at most); anything with a separator, and the
// empty query, from a one-level listing of the typed directory (100 at most), which never leaves
// the workspace. A directory's candidate ends in '/'.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/input_event.hpp"
#include "tui/scan/file_index.hpp"
#include "tui/scan/local_dir.hpp"
#include "tui/screen/select_list.hpp"

namespace tavik::tui::scan {

using screen::SelectList;
using screen::SelectOption;

// Rows the picker shows at once.
inline constexpr std::size_t kMentionPickerRows = 8;

struct MentionToken {
  std::size_t anchor = 0;  // byte offset of the '@'
  std::string query;       // between the '@' and the cursor
  bool operator==(const MentionToken&) const = default;
};

struct MentionCandidate {
  std::string value;
  std::string label;
};

struct MentionPicker {
  SelectList select;
  std::string query;
  std::chrono::steady_clock::time_point query_changed_at{};
  std::size_t anchor = 0;
  bool loaded = false;          // the options answer `query`
  std::uint8_t empty_kind = 1;  // why the list is empty: 0 still indexing, 1 no match, 2 scan failed
  std::size_t index_size = 0;   // paths in the index when the options were computed
  std::chrono::steady_clock::time_point loaded_at{};
};

enum class MentionKeyKind { Handled, AcceptedEnter, AcceptedTab, Closed, NotHandled };
struct MentionKeyOutcome {
  MentionKeyKind kind = MentionKeyKind::NotHandled;
  std::size_t start = 0;
  std::size_t cursor = 0;
  std::string text;
};

std::optional<MentionToken> find_mention_at_cursor(std::string_view text, std::size_t cursor);

// The directory and name prefix a query with a separator names, or nothing when it leaves the
// workspace (absolute, a drive, an empty, "." or ".." segment, a skipped directory).
std::optional<LocalDirQuery> split_local_query(std::string_view query);

std::vector<LocalDirEntry> local_dir_candidates(const std::filesystem::path& cwd, std::string_view query);
std::vector<MentionCandidate> mention_candidates(const std::filesystem::path& cwd, const FileIndex& index,
                                                 std::string_view query);
MentionCandidate candidate_for_path(std::string_view path, bool is_dir);
std::vector<SelectOption> candidates_to_options(const std::vector<MentionCandidate>& candidates);

// One row of the open picker: a candidate, or the one status line saying why nothing is listed.
struct PickerRow {
  std::string text;
  bool selected = false;
  bool selectable = true;
  bool operator==(const PickerRow&) const = default;
};

namespace picker {
// The rows of the picker's window, the focused candidate marked (the first one when the focus is
// no longer listed); with nothing in the window, one unselectable row: "Indexing files…",
// "No matching files" or "File scan unavailable". Absent when no picker is open.
std::optional<std::vector<PickerRow>> rebuild_candidates(const std::optional<MentionPicker>& picker);
}  // namespace picker

// Closes the picker (resets it) on Enter, Tab and Esc; moves the focus on the arrows and pages.
MentionKeyOutcome handle_mention_key(std::optional<MentionPicker>& picker, const term::KeyEvent& key);
MentionKeyOutcome accept_selection(const MentionPicker& picker, bool via_tab);

}  // namespace tavik::tui::scan
