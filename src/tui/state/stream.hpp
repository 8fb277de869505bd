#pragma once
// Stream events: the only way the event loop changes a `TranscriptState` while a turn runs.
//
//   state::apply_stream_event(st, TextDelta{"Hello"});
//   state::apply_stream_event(st, FlushSealed{now_timestamp, FlushPolicy::HoldBackTrailingToolCluster});
//
// After every change the loop asks for a flush: the longest prefix of live segments that can no
// longer change is cut off and pushed as finished assistant entries named "partial-<flush>-<group>".
// `Commit` at the end of a turn seals everything under the given id ("<id>-part-<n>" for later
// groups). The policy decides how long a trailing run of read/search calls stays live, so that
// more calls can still join its collapsed row while it is drawn.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/transcript_blocks.hpp"
#include "tui/state/transcript_state.hpp"

namespace tavik::tui {

enum class FlushPolicy : std::uint8_t {
  HoldBackTrailingToolCluster,
  DrainClosedStable,
  DrainClosedStableHoldTrailingToolClusterUntilAssistantBoundary,
};
std::string_view flush_policy_name(FlushPolicy p);

struct PushEntry {
  Message entry;
};
// A finished entry that belongs below the live calls: it waits until a commit seals them.
struct HoldEntry {
  Message entry;
};
struct SetText {
  std::string text;
};
struct TextDelta {
  std::string text;
};
struct ToolCall {
  ToolSegment tool;
};
struct ToolCallUpdate {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::vector<protocol::ToolCallContent>> content;
  std::optional<std::vector<protocol::ToolCallLocation>> locations;
  std::optional<json::Value> raw_output;  // a JSON object
  std::optional<ToolSegmentStatus> status;
};
struct CommitInterrupted {
  std::string id;
  std::string timestamp;
};
struct Commit {
  std::string id;
  std::string timestamp;
};
struct Truncate {
  std::size_t count = 0;
};
struct ClearSegments {};
struct ThinkingDelta {
  std::string text;
};
struct ThinkingEnd {};
// The text streamed so far is a finished block: what streams next starts a new one.
struct CloseText {};
struct FlushSealed {
  std::string timestamp;
  FlushPolicy policy = FlushPolicy::HoldBackTrailingToolCluster;
};

using StreamEvent = std::variant<PushEntry, HoldEntry, SetText, TextDelta, ToolCall, ToolCallUpdate, CommitInterrupted, Commit,
                                 Truncate, ClearSegments, ThinkingDelta, ThinkingEnd, FlushSealed, CloseText>;

namespace state {

void apply_stream_event(TranscriptState& st, StreamEvent event);

void append_text_delta(std::vector<StreamSegment>& segments, std::string_view text);
void append_thinking_delta(std::vector<StreamSegment>& segments, std::string_view text);
void upsert_tool_segment(std::vector<StreamSegment>& segments, ToolSegment tool);
// Applies an update to the live tool with that id; an unknown id changes nothing. The update's
// output is merged key by key into the tool's output, so progress reports add up.
void update_tool_segment(std::vector<StreamSegment>& segments, ToolCallUpdate update);
// Lines of a shell command's output in one batch of its live content, the lines a cut burst left
// out included; 0 for any other tool.
std::uint64_t streamed_output_lines(std::string_view tool_name, const std::vector<protocol::ToolCallContent>& content);
void clear_segments(std::vector<StreamSegment>& segments);
// Closes the last streaming thinking segment at `now_ms`.
void close_thinking(std::vector<StreamSegment>& segments, std::uint64_t now_ms);

void flush_sealed_prefix(TranscriptState& st, std::string_view timestamp, FlushPolicy policy);
void commit_segments(TranscriptState& st, std::string_view id, std::string_view timestamp, bool mark_interrupted);

// The assistant blocks the segments become, one group per entry: each group holds one text or
// tool-use block preceded by the thinking that came before it.
std::vector<std::vector<protocol::AssistantContentBlock>> group_segments(const std::vector<StreamSegment>& segments);

}  // namespace state

}  // namespace tavik::tui
