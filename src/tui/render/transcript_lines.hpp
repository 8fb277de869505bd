#pragma once
// The visible window of the transcript: finished entries cut into segments, each measured
// through the caller's render cache (an entry is laid out once per width, gap, visible-thinking
// key and revision, so a long transcript costs only what changed), the live part measured by the
// streaming overlay, a scroll position clamped to the content, and exactly the rows that fall
// into the rectangle drawn.
//
//   TranscriptRenderCache cache;                       // lives as long as the view
//   auto r = transcript::render_transcript_lines(st, area, buf, styles, kFollowBottom, 0, 0, false, 0,
//                                                cache, turn_running, options);
//   // r.total_rows: content height for the scroll bar; r.next_row: the row below the last drawn

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "term/buffer.hpp"
#include "tui/render/render_options.hpp"
#include "tui/render/theme.hpp"
#include "tui/render/tool_body_cache.hpp"
#include "tui/state/transcript_state.hpp"

namespace tavik::tui {

inline constexpr std::uint64_t kFollowBottom = std::numeric_limits<std::uint64_t>::max();

struct TranscriptRenderResult {
  std::uint64_t total_rows = 0;
  std::uint64_t extra_rows_skipped = 0;
  std::uint16_t next_row = 0;
};

// The heights of one entry at its last measured revision, one per (width, leading gap,
// visible-thinking key): looked up by the entry's id without building a key string.
struct EntryHeight {
  std::uint16_t width = 0;
  bool leading_gap = false;
  std::uint64_t thinking_key_hash = 0;
  std::uint16_t height = 0;
};
struct EntryHeights {
  std::uint64_t revision = 0;
  std::vector<EntryHeight> heights;
};
struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct GroupHeightKey {
  std::uint64_t first_index = 0;
  std::uint64_t last_index = 0;
  std::uint64_t member_count = 0;
  std::uint64_t members_hash = 0;
  std::uint16_t width = 0;
  bool live = false;
  friend bool operator==(const GroupHeightKey&, const GroupHeightKey&) = default;
};

struct GroupHeightKeyHash {
  std::size_t operator()(const GroupHeightKey& k) const;
};

// The cells of an entry as last drawn, whole, at one width and look: a frame copies the rows it
// shows instead of laying the entry out again, so a long answer on screen costs its visible rows.
struct DrawnEntry {
  std::uint64_t revision = 0;
  std::uint16_t width = 0;
  bool leading_gap = false;
  std::uint64_t look = 0;  // the thinking key and the style inputs that change cells, hashed
  term::Buffer rows;
  std::uint64_t used_in_pass = 0;
};

// One piece of the transcript as drawn: an entry on its own, or a run shown as one group (look-only
// calls as an activity line, background-agent launches as a tree).
struct SingleSegment {
  std::size_t index;
};
struct ToolGroupSegment {
  std::vector<std::size_t> indices;
};
struct AgentGroupSegment {
  std::vector<std::size_t> indices;
};
using TranscriptSegment = std::variant<SingleSegment, ToolGroupSegment, AgentGroupSegment>;

// A whole transcript cut into segments, with the rows each takes and the row each starts at, kept
// from one frame to the next for as long as the entries, the width and the visible thinking stay
// the same: a key or a scroll then finds the rows it shows by a search and measures only the
// segments whose height can move on its own (agent trees, which follow the agents' live records,
// entries without a kept height, and the last segment, which the running turn may make live). Emptied with the heights it was made from.
struct TranscriptLayout {
  // What it was made for; `revision` 0: nothing is kept.
  std::uint64_t revision = 0;
  const void* entries = nullptr;
  std::size_t entry_count = 0;
  std::uint64_t ends = 0;  // the first and last entries' ids and revisions, mixed
  std::uint16_t width = 0;
  bool content_above = false;
  std::uint64_t thinking_key = 0;

  std::vector<TranscriptSegment> segments;
  std::vector<std::uint16_t> heights;
  std::vector<std::uint64_t> starts;  // one more than the segments: the last is the rows of all
  std::vector<std::size_t> remeasured;
};

struct TranscriptRenderCache {
  std::unordered_map<std::string, EntryHeights, IdHash, std::equal_to<>> heights;
  // Only the entries drawn in the last two passes are kept: what is on screen, not the history.
  std::unordered_map<std::string, DrawnEntry, IdHash, std::equal_to<>> drawn;
  std::uint64_t draw_pass = 0;
  std::unordered_map<GroupHeightKey, std::uint16_t, GroupHeightKeyHash> group_heights;
  std::uint64_t agent_usage_generation = 0;
  std::optional<std::uint16_t> live_panel_max_rows;
  bool show_all_thinking = false;
  bool plain_system_rows = false;
  bool diff_flag = false;
  std::uint8_t verbose = 3;  // 3: never filled
  // The laid-out bodies of the shell calls drawn in the last two passes.
  ToolBodyCache tool_bodies;
  // The layouts made under a live panel row budget (the inline viewport draws with one, the
  // scrollback commit without): kept apart, so that the two, drawing in the same frame, never
  // empty each other's layouts. Made on first use; emptied with this cache.
  std::unique_ptr<TranscriptRenderCache> budgeted;
  TranscriptLayout layout;

  // Heights held for entries, over every id.
  std::size_t height_count() const;
  // This cache for drawing without a live budget, its budgeted one for drawing with one.
  TranscriptRenderCache& for_budget(const std::optional<std::uint16_t>& live_panel_max_rows);
};

// A range of finished entries with their revisions and, optionally, the live segments after them:
// the whole state for a frame, or the rows an inline commit writes.
struct TranscriptSlice {
  std::span<const Message> entries;
  std::span<const std::uint64_t> revisions;
  const std::vector<StreamSegment>* segments = nullptr;  // none: no live part
  // The state's revision when the slice is all of its entries, which lets the layout be kept
  // between frames; 0 for a part of them, or a state without one.
  std::uint64_t revision = 0;
};

namespace cache {
void clear_render_cache(TranscriptRenderCache& cache);
void reset_render_cache(TranscriptRenderCache& cache);
}  // namespace cache

namespace measure_render {
// The entry's whole height at `area.width`, drawn into `scratch` on a miss; an entry taller than
// `area` is drawn again into a taller area, and `scratch` grown to cover it.
std::uint16_t measure_entry(std::span<const Message> entries, std::span<const std::uint64_t> revisions,
                            std::size_t index, term::Rect area, term::Buffer& scratch, const ThemeStyles& styles,
                            std::uint8_t verbose, bool leading_gap, TranscriptRenderCache& cache,
                            const std::optional<std::string>& thinking_key, const TranscriptRenderOptions& options);
std::uint64_t thinking_key_hash(const std::optional<std::string>& key);
}  // namespace measure_render

namespace transcript_segments {
// Meta rows are left out; thinking-only entries are folded away unless `show_all_thinking`; a run
// of entries launching two or more background agents is one agent group; a run of two or more
// look-only calls (reads, searches, listings, git actions) with their results is one tool group;
// a run of two or more ended foreground sub-agent calls is one agent batch.
std::vector<TranscriptSegment> build_segments(std::span<const Message> entries, bool show_all_thinking);
// Whether the last segment is the tool group of the turn still running: no prompt of the user's
// came at or after its first entry.
bool live_group_flag(std::span<const Message> entries, const std::vector<TranscriptSegment>& segments,
                     bool turn_running);
}  // namespace transcript_segments

namespace transcript {

TranscriptRenderResult render_transcript_lines(const TranscriptState& state, term::Rect area, term::Buffer& buf,
                                               const ThemeStyles& styles, std::uint64_t scroll_top,
                                               std::uint8_t verbose, std::uint64_t extra_rows, bool show_new_divider,
                                               std::uint64_t first_new_entry, TranscriptRenderCache& cache,
                                               bool turn_running, const TranscriptRenderOptions& options);

TranscriptRenderResult render_transcript_slice(const TranscriptSlice& slice, term::Rect area, term::Buffer& buf,
                                               const ThemeStyles& styles, std::uint64_t scroll_top,
                                               std::uint8_t verbose, std::uint64_t extra_rows, bool show_new_divider,
                                               std::uint64_t first_new_entry, TranscriptRenderCache& cache,
                                               bool turn_running, const TranscriptRenderOptions& options);

// Which finished thinking block may be shown: none (all), "streaming", "no-thinking", or "<id>:<block>".
std::optional<std::string> visible_thinking_key(std::span<const Message> entries,
                                                const std::vector<StreamSegment>& segments, std::uint8_t verbose,
                                                const TranscriptRenderOptions& options);
inline std::optional<std::string> visible_thinking_key(const TranscriptState& state, std::uint8_t verbose,
                                                       const TranscriptRenderOptions& options) {
  return visible_thinking_key(state.entries, state.segments, verbose, options);
}

}  // namespace transcript

}  // namespace tavik::tui
