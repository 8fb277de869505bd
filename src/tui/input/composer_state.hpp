#pragma once
// The composer's own state: the text being typed, its byte cursor, its mode, what was pasted into
// it and its undo history. The interface's App holds one; every composer operation of this
// library works on it and on nothing else, so key handling can be tested without an event loop.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/history_entry.hpp"

namespace tavik::tui::input {

inline constexpr const char* kPromptMode = "prompt";
inline constexpr const char* kBashMode = "bash";

struct UndoEntry {
  std::string text;
  std::size_t cursor = 0;

  friend bool operator==(const UndoEntry&, const UndoEntry&) = default;
};

struct ComposerState {
  std::string text;
  std::size_t cursor = 0;          // byte offset; may be stale, every reader normalises it
  std::string mode = kPromptMode;  // "prompt" or "bash"
  std::vector<protocol::StoredPastedContent> pasted_contents;
  std::uint32_t next_paste_id = 1;
  std::vector<UndoEntry> undo_stack;   // newest last
  std::optional<std::uint16_t> width;  // columns of the text area as last laid out
};

// The cursor as every operation sees it: at most the text's length, moved back to the start of
// the character it points into.
std::size_t normalized_cursor(const std::string& text, std::size_t cursor);

}  // namespace tavik::tui::input
