/*
 * Turns the word under the cursor into a list of workspace paths and applies key presses to the
 * open picker. The query taken from the text picks its own source: a plain name is ranked by the
 * index, while an empty query or one with a slash reads a single directory. Either way the paths
 * become candidates and then select options. An accepted option comes back as an outcome holding
 * replacement text and byte offsets; the edit itself is left to the caller. The picker is open
 * exactly while its optional holds a value, so closing it means resetting that optional.
 */
#include "tui/scan/mention_picker.hpp"

#include <algorithm>

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "tui/scan/scan_update.hpp"

namespace tavik::tui::scan {
namespace {

constexpr std::string_view kPickerTarget = "tavik::tui::at_mention_picker";
constexpr std::size_t kIndexLimit = 15;
constexpr std::size_t kListingLimit = 100;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Walks back from the cursor one code point at a time until it meets '@' or white space. For "see
// @src/ma" with the cursor at 11, the '@' is at 4 and the query is the 6 bytes from 5, "src/ma".
// An '@' right before the cursor gives an empty query.
std::optional<MentionToken> find_mention_at_cursor(std::string_view text, std::size_t cursor) {
  // A cursor past the end counts as the end, which keeps the lengths computed below within the
  // text.
  const std::size_t c = std::min(cursor, text.size());
  std::size_t i = c;
  while (i > 0) {
    const std::size_t start = text::prev_char_boundary(text, i);
    const auto d = text::decode_at(text, start);
    if (text::is_white_space(d.scalar)) return std::nullopt;
    if (d.scalar == U'@') {
      // Only an '@' at the start of the text or after white space opens a mention. The search
      // doesn't go on past one that fails: "a@b" gives nothing, and neither does "@a@b" with the
      // cursor at its end.
      if (start > 0) {
        const auto before = text::decode_at(text, text::prev_char_boundary(text, start));
        if (!text::is_white_space(before.scalar)) return std::nullopt;
      }
      return MentionToken{start, std::string(text.substr(start + 1, c - start - 1))};
    }
    i = start;
  }
  return std::nullopt;
}

std::optional<LocalDirQuery> split_local_query(std::string_view query) {
  if (query.empty()) return LocalDirQuery{};
  // '/' alone separates: a backslash typed here is part of a name, as it is on disk.
  const std::string q(query);
  // The last slash divides the query: "src/tui/ma" gives directory "src/tui" and prefix "ma", and
  // "src/" gives "src" with an empty prefix.
  const std::size_t slash = q.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  if (q.front() == '/') return std::nullopt;
  if (q.size() >= 2 && is_ascii_letter(q[0]) && q[1] == ':') return std::nullopt;
  const std::string dir = q.substr(0, slash);
  const std::string prefix = q.substr(slash + 1);
  if (has_empty_or_dot_segment(dir) || has_empty_or_dot_segment(prefix)) return std::nullopt;
  // Checks each directory segment against the skipped names; the prefix is not checked here, as it
  // may be half typed. For "src/tui" the pieces are bytes 0-3 and 4-7, then start becomes 8, past
  // the size of 7, and the loop ends.
  for (std::size_t start = 0; start <= dir.size();) {
    const std::size_t end = std::min(dir.find('/', start), dir.size());
    const std::string_view piece = std::string_view(dir).substr(start, end - start);
    if (!piece.empty() && is_skipped_name(piece)) return std::nullopt;
    start = end + 1;
  }
  return LocalDirQuery{trim_trailing_separators(dir), prefix};
}

std::vector<LocalDirEntry> local_dir_candidates(const std::filesystem::path& cwd, std::string_view query) {
  // These UTF-8 copies serve the log alone; the split works on the query as it was passed in.
  const std::string cwd_text = text::to_valid_utf8(cwd.native());
  const std::string q = text::to_valid_utf8(query);
  auto split = split_local_query(query);
  // A refused query and a failed listing both come back as an empty vector, so the caller can't
  // tell them from a directory without matches; only the log can.
  if (!split) {
    log::debug(kLogTarget, "file scanner: local_dir_candidates ignored non-local query",
               {{"cwd", cwd_text}, {"query", q}, {"result_count", "0"}});
    log::debug(kPickerTarget, "@ mention: local directory completion returned no results",
               {{"cwd", cwd_text}, {"query", q}, {"result_count", "0"}});
    return {};
  }
  auto listed = read_local_dir(cwd, *split, kListingLimit);
  if (!listed) {
    log::debug(kLogTarget, "file scanner: local_dir_candidates failed",
               {{"cwd", cwd_text}, {"query", q}, {"result_count", "0"}, {"err", listed.error().message()}});
    log::debug(kPickerTarget, "@ mention: local directory completion failed",
               {{"cwd", cwd_text}, {"query", q}, {"result_count", "0"}, {"err", listed.error().message()}});
    log::debug(kPickerTarget, "@ mention: local directory completion returned no results",
               {{"cwd", cwd_text}, {"query", q}, {"result_count", "0"}});
    return {};
  }
  const std::string count = std::to_string(listed->size());
  log::debug(kLogTarget, "file scanner: local_dir_candidates completed",
             {{"cwd", cwd_text}, {"query", q}, {"result_count", count}});
  log::debug(kPickerTarget,
             listed->empty() ? "@ mention: local directory completion returned no results"
                             : "@ mention: local directory completion returned results",
             {{"cwd", cwd_text}, {"query", q}, {"result_count", count}});
  // The dereferenced result is not a local variable, so without the move the vector would be
  // copied. The count and the log calls above have to read it first.
  return std::move(*listed);
}

MentionCandidate candidate_for_path(std::string_view path, bool is_dir) {
  std::string text(path);
  if (is_dir) text += '/';
  return MentionCandidate{text, text};
}

std::vector<MentionCandidate> mention_candidates(const std::filesystem::path& cwd, const FileIndex& index,
                                                 std::string_view query) {
  std::vector<MentionCandidate> out;
  // "ma" goes to the index, "src/ma" and "" to the directory listing. "/etc" has a slash too, so
  // it takes the listing path and is refused there, giving no candidates.
  if (!query.empty() && query.find('/') == std::string_view::npos) {
    for (const FileCandidate& c : index.rank_candidates(query, kIndexLimit))
      out.push_back(candidate_for_path(c.path, c.is_dir));
    return out;
  }
  for (const LocalDirEntry& e : local_dir_candidates(cwd, query)) out.push_back(candidate_for_path(e.path, e.is_dir));
  return out;
}

std::vector<SelectOption> candidates_to_options(const std::vector<MentionCandidate>& candidates) {
  std::vector<SelectOption> out;
  out.reserve(candidates.size());
  // The label goes first here, while MentionCandidate declares the value first; both are strings,
  // so a swap would compile.
  for (const auto& c : candidates) out.push_back(SelectOption{c.label, c.value, {}});
  return out;
}

namespace picker {

std::optional<std::vector<PickerRow>> rebuild_candidates(const std::optional<MentionPicker>& picker) {
  if (!picker) return std::nullopt;
  // Rows are matched to this option by value, not by position, because the window may start
  // further down the list.
  const SelectOption* key = picker->select.accepted_option();
  std::vector<PickerRow> rows;
  for (const auto& v : picker->select.visible_options())
    rows.push_back(PickerRow{v.option.label, key && v.option.value == key->value, true});
  if (rows.empty()) {
    static constexpr std::string_view kStatus[] = {"Indexing files…", "No matching files", "File scan unavailable"};
    // The texts stand in the order of the empty_kind codes, and the clamp makes a code above 2
    // read as the last one instead of running off the array.
    rows.push_back(PickerRow{std::string(kStatus[std::min<std::uint8_t>(picker->empty_kind, 2)]), false, false});
  }
  return rows;
}

}  // namespace picker

MentionKeyOutcome accept_selection(const MentionPicker& picker, bool via_tab) {
  const SelectOption* option = picker.select.accepted_option();
  // With nothing to accept the outcome is Closed, so Enter or Tab on a status row inserts no text.
  if (!option) return MentionKeyOutcome{MentionKeyKind::Closed, 0, 0, {}};
  const std::string& value = option->value;
  MentionKeyOutcome out;
  out.kind = via_tab ? MentionKeyKind::AcceptedTab : MentionKeyKind::AcceptedEnter;
  // Offsets are bytes. With the '@' at 4 and the value "src/main.cpp", the text is 14 bytes and
  // the cursor lands at 18, after the added space. How far the replaced word reaches is not part
  // of the outcome.
  out.start = picker.anchor;
  out.text = "@" + value + " ";
  out.cursor = picker.anchor + out.text.size();
  return out;
}

MentionKeyOutcome handle_mention_key(std::optional<MentionPicker>& picker, const term::KeyEvent& key) {
  // Terminals may report a key's release as well as its press; acting on both would move the focus
  // twice.
  if (!picker || key.kind == term::KeyKind::Release) return {};
  switch (key.code) {
    case term::KeyCode::Enter:
    case term::KeyCode::Tab: {
      // The outcome is built before the reset because it reads the picker's option and anchor; it
      // owns its text, so it outlives the picker.
      MentionKeyOutcome out = accept_selection(*picker, key.code == term::KeyCode::Tab);
      picker.reset();
      return out;
    }
    case term::KeyCode::Esc:
      picker.reset();
      return MentionKeyOutcome{MentionKeyKind::Closed, 0, 0, {}};
    case term::KeyCode::Up:
      picker->select.apply(screen::select_action::FocusPreviousOption{});
      return MentionKeyOutcome{MentionKeyKind::Handled, 0, 0, {}};
    case term::KeyCode::Down:
      picker->select.apply(screen::select_action::FocusNextOption{});
      return MentionKeyOutcome{MentionKeyKind::Handled, 0, 0, {}};
    case term::KeyCode::PageUp:
      picker->select.apply(screen::select_action::FocusPreviousPage{});
      return MentionKeyOutcome{MentionKeyKind::Handled, 0, 0, {}};
    case term::KeyCode::PageDown:
      picker->select.apply(screen::select_action::FocusNextPage{});
      return MentionKeyOutcome{MentionKeyKind::Handled, 0, 0, {}};
    // Other keys report NotHandled and leave the picker open, so the caller can still use them for
    // editing.
    default:
      return {};
  }
}

}  // namespace tavik::tui::scan
