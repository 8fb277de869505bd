/*
 * Feeds stream events to a TranscriptState and checks what stays live in segments and what is
 * sealed into entries. Deltas and tool calls grow or change the segment list, a flush moves a
 * settled prefix into partial rows, and a commit seals what is left under the id it is given. The
 * flush tests run a table of segment lists against the policies; the event tests check how
 * repeated updates of one call merge its content, raw output and line count. Order matters
 * throughout, because a tool update applies to a call that is already in the list.
 */
#include "tui/state/stream.hpp"

#include <gtest/gtest.h>

#include "protocol/tool_output.hpp"
#include "tui/state/fixtures.hpp"

namespace tavik::tui {
namespace {

using testing::tool;
using S = ToolSegmentStatus;
using P = FlushPolicy;

// The return type is StreamSegment, not TextSegment, so that these helpers can be mixed in one
// initializer list.
StreamSegment text(std::string t) { return TextSegment{std::move(t)}; }
// Closed by default. Passing true gives a thought still being written, which a flush does not
// pass: the text behind it stays live too.
StreamSegment think(std::string t, bool streaming = false) {
  return ThinkSegment{std::nullopt, std::move(t), streaming};
}
// The collapsible counterpart of bash below: under the holding policies a finished Read can stay
// live where a finished shell call is sealed.
StreamSegment read(std::string id, S s) { return tool(std::move(id), "Read", s, {{"file_path", "a.rs"}}); }
// A shell call that neither reads, searches nor lists: never collapsible ("ls" would be a listing).
StreamSegment bash(std::string id, S s) { return tool(std::move(id), "Bash", s, {{"command", "make"}}); }

// One letter per block of an entry: T text, K thinking, U tool use.
std::string shape(const TranscriptState& st) {
  // Each entry adds its id, a colon, its letters and a trailing space, so "partial-0-0:KT " is one
  // row with a thinking block and then a text block.
  std::string out;
  for (const Message& m : st.entries) {
    // Used without a check, so this helper needs assistant rows that carry an id. The test with
    // held user rows compares ids instead.
    const auto* a = m.get_if<protocol::AssistantMessage>();
    out += *m.uuid() + ":";
    // U is the fallback: a block that is neither text nor thinking prints as U, whatever it is.
    for (const auto& b : a->message.content)
      out += b.is<protocol::AssistantTextBlock>() ? "T" : b.is<protocol::AssistantThinkingBlock>() ? "K" : "U";
    out += " ";
  }
  return out;
}

// One flush of a hand-made segment list. The sealed shape and the live count are given separately
// because the first does not follow from the second: blank text can leave the list without
// producing a block.
struct FlushCase {
  const char* name;
  std::vector<StreamSegment> segments;
  P policy;
  std::string entries;  // shape of what was sealed
  std::size_t live;     // segments left
};

// In a sealed id the first number is the flush and the second the group within it, so text,
// finished shell call, text under DrainClosedStable gives partial-0-0, partial-0-1 and
// partial-0-2. Thinking shares a row with the text after it, while a tool call gets a row of its
// own. Lone text stays live under each of the three policies, although DrainClosedStable does seal
// a last text that follows a finished shell call.
TEST(StreamFlush, SealedPrefixFollowsThePolicy) {
  // Neighbouring cases differ in one thing. A finished Read before the last text holds both back
  // (2 live), and adding a pending shell call behind that text releases both (1 live). Text and a
  // finished Read are sealed together, but with closed thinking in front the Read stays live. A
  // finished Read waits beside a pending Read and is let go beside a pending shell call.
  const FlushCase cases[] = {
      {"lone text held", {text("A")}, P::HoldBackTrailingToolCluster, "", 1},
      {"lone text held at boundary",
       {text("A")},
       P::DrainClosedStableHoldTrailingToolClusterUntilAssistantBoundary,
       "",
       1},
      {"lone text not drained", {text("A")}, P::DrainClosedStable, "", 1},
      {"text tool text drained",
       {text("A"), bash("t", S::Completed), text("B")},
       P::DrainClosedStable,
       "partial-0-0:T partial-0-1:U partial-0-2:T ",
       0},
      {"text before pending tool",
       {text("A"), bash("t", S::Pending)},
       P::HoldBackTrailingToolCluster,
       "partial-0-0:T ",
       1},
      {"text before pending tool drained",
       {text("A"), bash("t", S::Pending)},
       P::DrainClosedStable,
       "partial-0-0:T ",
       1},
      {"cluster of one held before last text",
       {read("r", S::Completed), text("N")},
       P::HoldBackTrailingToolCluster,
       "",
       2},
      {"cluster released once text is followed",
       {read("r", S::Completed), text("N"), bash("b", S::Pending)},
       P::HoldBackTrailingToolCluster,
       "partial-0-0:U partial-0-1:T ",
       1},
      {"text then collapsible tool sealed together",
       {text("A"), read("r", S::Completed)},
       P::HoldBackTrailingToolCluster,
       "partial-0-0:T partial-0-1:U ",
       0},
      {"closed thinking keeps the tool live",
       {think("k"), text("A"), read("r", S::Completed)},
       P::HoldBackTrailingToolCluster,
       "partial-0-0:KT ",
       1},
      {"boundary policy holds completed read before pending read",
       {think("k"), text("X"), read("r1", S::Completed), read("r2", S::Pending)},
       P::DrainClosedStableHoldTrailingToolClusterUntilAssistantBoundary,
       "partial-0-0:KT ",
       2},
      {"boundary policy releases when the pending call is not collapsible",
       {think("k"), text("X"), read("r1", S::Completed), bash("b", S::Pending)},
       P::DrainClosedStableHoldTrailingToolClusterUntilAssistantBoundary,
       "partial-0-0:KT partial-0-1:U ",
       1},
      {"blank text sealed with its tool but makes no block",
       {text("  "), bash("t", S::Completed), text("more")},
       P::HoldBackTrailingToolCluster,
       "partial-0-0:U ",
       1},
      {"two thinking then text form one group",
       {think("a"), think("b"), text("c"), bash("t", S::Pending)},
       P::DrainClosedStable,
       "partial-0-0:KKT ",
       1},
      {"streaming thinking stops the scan",
       {think("a", true), text("c"), bash("t", S::Pending)},
       P::DrainClosedStable,
       "",
       3},
  };
  for (const FlushCase& c : cases) {
    // A new state for each case keeps the flush number at 0, which is why the expected ids begin
    // with partial-0.
    TranscriptState st;
    st.segments = c.segments;
    state::apply_stream_event(st, FlushSealed{"ts", c.policy});
    EXPECT_EQ(shape(st), c.entries) << c.name;
    // Catches what the shape can't show. In the blank text case two segments leave the list but
    // one block appears, and the blank text takes no group number either: the tool row is
    // partial-0-0.
    EXPECT_EQ(st.segments.size(), c.live) << c.name;
  }
}

TEST(StreamFlush, EmptyListChangesNothingAndFlushNumbersAdvancePerFlush) {
  TranscriptState st;
  state::apply_stream_event(st, FlushSealed{"ts", P::DrainClosedStable});
  // A flush with nothing to seal must not use up a number or raise the revision.
  EXPECT_EQ(st.partial_seq, 0u);
  EXPECT_EQ(st.revision, 0u);

  // Each round seals "Hello" and leaves the pending call live, then finishes that call and clears
  // it away, so it reaches no entry. Without ClearSegments the finished call of round 0 would
  // still head the list and round 1 would seal it as well. The group number restarts at 0 in each
  // flush, so it is the flush number that keeps the two ids apart.
  for (int round = 0; round < 2; ++round) {
    state::apply_stream_event(st, TextDelta{"Hel"});
    state::apply_stream_event(st, TextDelta{"lo"});
    state::apply_stream_event(st, ToolCall{tool("t" + std::to_string(round), "Bash", S::Pending)});
    state::apply_stream_event(st, FlushSealed{"ts", P::HoldBackTrailingToolCluster});
    // ToolCallUpdate is filled by position: id, title, content, a slot these tests leave empty,
    // raw output, status. An empty slot leaves the call's own value as it was.
    state::apply_stream_event(st, ToolCallUpdate{"t" + std::to_string(round), {}, {}, {}, {}, S::Completed});
    state::apply_stream_event(st, ClearSegments{});
  }
  EXPECT_EQ(shape(st), "partial-0-0:T partial-1-0:T ");
  // The two deltas were joined before sealing: "Hel" and "lo" make one block, not two.
  EXPECT_EQ(st.entries[0]
                .get_if<protocol::AssistantMessage>()
                ->message.content[0]
                .get_if<protocol::AssistantTextBlock>()
                ->text,
            "Hello");
}

// Thinking is grouped with the text that follows it. With nothing after it, it joins the group
// before it, so "a" and "k" give one group of two blocks instead of a second group.
TEST(StreamFlush, ThinkingAtTheEndTrailsTheLastGroup) {
  auto groups = state::group_segments({text("a"), think("k")});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].size(), 2u);
  // Blank text makes no block, so there is no earlier or later text to join and the thinking forms
  // a group by itself.
  auto only = state::group_segments({think("k"), text(" ")});
  ASSERT_EQ(only.size(), 1u);
  EXPECT_TRUE(only[0][0].is<protocol::AssistantThinkingBlock>());
}

TEST(StreamEvents, DeltasToolsAndThinking) {
  TranscriptState st;
  state::apply_stream_event(st, ThinkingDelta{"a"});
  state::apply_stream_event(st, ThinkingDelta{"b"});
  // Ending the thought closes its segment, so "c" opens a second one instead of turning "ab" into
  // "abc".
  state::apply_stream_event(st, ThinkingEnd{});
  state::apply_stream_event(st, ThinkingDelta{"c"});
  ASSERT_EQ(st.segments.size(), 2u);
  // A reference into the segment vector: it has to be read before the next event that adds a
  // segment, since growth can move the elements.
  const auto& closed = std::get<ThinkSegment>(st.segments[0]);
  EXPECT_EQ(closed.text, "ab");
  EXPECT_FALSE(closed.streaming);
  EXPECT_TRUE(closed.ended_at_ms.has_value());
  EXPECT_TRUE(std::get<ThinkSegment>(st.segments[1]).streaming);

  // An empty delta still opens a text segment, which makes three with the two thoughts.
  state::apply_stream_event(st, TextDelta{""});
  EXPECT_EQ(st.segments.size(), 3u);
  // Replaces the text of the open segment and adds none, so the text stays at index 2 and the tool
  // call below lands at index 3.
  state::apply_stream_event(st, SetText{"replaced"});
  EXPECT_EQ(std::get<TextSegment>(st.segments[2]).text, "replaced");

  state::apply_stream_event(st, ToolCall{tool("t", "Bash", S::Pending)});
  // The same id again changes the call in place: the list stays at four segments and the status is
  // the newer one.
  state::apply_stream_event(st, ToolCall{tool("t", "Bash", S::InProgress)});
  EXPECT_EQ(st.segments.size(), 4u);
  EXPECT_EQ(std::get<ToolSegment>(st.segments[3]).status, S::InProgress);

  // Content adds up; an unknown id changes nothing.
  state::apply_stream_event(st, ToolCallUpdate{"t", "title", std::vector{testing::text_content("1")}, {}, {}, {}});
  state::apply_stream_event(
      st, ToolCallUpdate{"t", {}, std::vector{testing::text_content("2"), testing::text_content("3")}, {}, {}, {}});
  state::apply_stream_event(st, ToolCallUpdate{"zz", "x", {}, {}, {}, S::Failed});
  const auto& t = std::get<ToolSegment>(st.segments[3]);
  // One piece from the first update and two from the second. The second update had no title, which
  // must not erase the first one's, and neither carried a status, so the call is still in
  // progress.
  EXPECT_EQ(t.content->size(), 3u);
  EXPECT_EQ(t.title, "title");
  EXPECT_EQ(t.status, S::InProgress);

  // The finishing update's content is the result: the progress shown while running goes.
  for (S done : {S::Completed, S::Failed}) {
    // Completed and Failed must behave alike, so each gets a state of its own.
    TranscriptState one;
    state::apply_stream_event(one, ToolCall{tool("r", "Read", S::Pending)});
    state::apply_stream_event(
        one, ToolCallUpdate{"r", {}, std::vector{testing::text_content("Loading Read")}, {}, {}, S::InProgress});
    // Carries no status, so the call is still running and this text counts as progress.
    state::apply_stream_event(
        one, ToolCallUpdate{"r", {}, std::vector{testing::text_content("Executing tool")}, {}, {}, {}});
    // Both progress texts have to be gone after this, leaving the one piece sent here.
    state::apply_stream_event(one,
                              ToolCallUpdate{"r", {}, std::vector{testing::text_content("1  alpha")}, {}, {}, done});
    const auto& r = std::get<ToolSegment>(one.segments.back());
    // An assertion that stops the test, because front() on an empty vector is undefined.
    ASSERT_EQ(r.content->size(), 1u);
    EXPECT_EQ(r.content->front(), testing::text_content("1  alpha"));
    // A finishing update without content keeps what the call showed.
    state::apply_stream_event(one, ToolCallUpdate{"r", "t", {}, {}, {}, done});
    EXPECT_EQ(std::get<ToolSegment>(one.segments.back()).content->size(), 1u);
  }
}

// A shell call streams its output as it prints it, and the update that ends it carries the
// whole output again (the result's own text): the call ends holding each line once, exactly the
// content a continued session rebuilds from the stored result.
TEST(StreamEvents, AFinishedShellCallHoldsItsOutputOnce) {
  json::Value result = json::Value::object();
  result["stdout"] = "live-one\nlive-two";
  result["stderr"] = "";
  // Rendered from the result instead of written out, so the test holds whatever layout the
  // renderer chooses.
  const auto final_content = protocol::tool_output::render_tool_output(result);
  ASSERT_TRUE(final_content.has_value());
  TranscriptState st;
  state::apply_stream_event(st, ToolCall{tool("b", "Bash", S::Pending, {{"command", "make"}})});
  // Two notes and two output lines arrive as progress. The final content repeats live-one and
  // live-two, so adding it to these would show both lines twice.
  for (const char* progress : {"Loading Bash", "Executing tool", "live-one", "live-two"})
    state::apply_stream_event(
        st, ToolCallUpdate{"b", {}, std::vector{testing::text_content(progress)}, {}, {}, S::InProgress});
  state::apply_stream_event(st, ToolCallUpdate{"b", {}, final_content, {}, result, S::Completed});
  const auto& b = std::get<ToolSegment>(st.segments.back());
  ASSERT_TRUE(b.content.has_value());
  EXPECT_EQ(*b.content, *final_content);
}

// Two answers in a row (a call the transcript does not show between them) are two blocks: the
// second never runs on from the first's last word.
TEST(StreamEvents, TextAfterAClosedBlockStartsABlockOfItsOwn) {
  TranscriptState st;
  state::apply_stream_event(st, TextDelta{"I'll track the work."});
  // Three deltas make two segments: the close ends the first block, the next delta opens a new
  // one, and the last delta joins that one.
  state::apply_stream_event(st, CloseText{});
  state::apply_stream_event(st, TextDelta{"One question"});
  state::apply_stream_event(st, TextDelta{" before I go on."});
  ASSERT_EQ(st.segments.size(), 2u);
  EXPECT_EQ(std::get<TextSegment>(st.segments[0]).text, "I'll track the work.");
  EXPECT_EQ(std::get<TextSegment>(st.segments[1]).text, "One question before I go on.");
  // The first group takes the commit's id as it is and later groups are numbered from 1, giving
  // "a" and then "a-part-1".
  state::apply_stream_event(st, Commit{"a", "t"});
  EXPECT_EQ(shape(st), "a:T a-part-1:T ");
  // Closing with nothing streamed, or twice, changes nothing else.
  TranscriptState empty;
  state::apply_stream_event(empty, CloseText{});
  EXPECT_TRUE(empty.segments.empty());
}

// A command printing for a long time sends batch after batch: the running call keeps only its
// newest output (256 KiB), not everything it ever printed.
TEST(StreamEvents, LiveOutputKeepsOnlyItsNewestPart) {
  TranscriptState st;
  state::apply_stream_event(st, ToolCall{tool("b", "Bash", S::InProgress)});
  const std::string batch(16u << 10, 'x');
  // A hundred batches of 16 KiB come to 1600 KiB, more than six times the bound. The number at the
  // end makes each batch different, so the test can tell which ones survived.
  for (int i = 0; i < 100; ++i) {
    state::apply_stream_event(
        st, ToolCallUpdate{"b", {}, std::vector{testing::text_content(batch + std::to_string(i))}, {}, {}, {}});
  }
  const auto& b = std::get<ToolSegment>(st.segments.back());
  ASSERT_TRUE(b.content.has_value());
  // A piece is 16384 bytes plus a number of one or two digits. This check ignores the number, so
  // up to 16 pieces pass (16 * 16384 = 262144).
  EXPECT_LE(b.content->size() * batch.size(), 256u << 10);
  // This one counts two digits, so 15 pieces are enough (15 * 16386 = 245790 against 245760) and
  // 14 are too few. Together the checks accept 15 or 16 pieces, which catches both a missing bound
  // and one that drops too much.
  EXPECT_GE(b.content->size() * (batch.size() + 2), 240u << 10);
  // Old output goes from the front, so the last batch sent is still the last piece.
  EXPECT_EQ(b.content->back(), testing::text_content(batch + "99"));
  // A single batch larger than the bound still shows.
  state::apply_stream_event(
      st, ToolCallUpdate{"b", {}, std::vector{testing::text_content(std::string(300u << 10, 'y'))}, {}, {}, {}});
  // At 300 KiB this batch is over the bound by itself. The older pieces go, but the batch stays,
  // and uncut.
  const auto& after = std::get<ToolSegment>(st.segments.back());
  ASSERT_EQ(after.content->size(), 1u);
  EXPECT_EQ(after.content->front(), testing::text_content(std::string(300u << 10, 'y')));
}

// A text counts as its newlines plus one, so "one\ntwo\nthree" is 3 and an empty text is 1. The
// head of a cut burst counts as the number it names instead of as a line: 120 skipped plus x and y
// is 122. If no number follows the plus sign, it is an ordinary line. A "Loading" note is left out
// when it names the call's own tool, and a tool that is not a shell gives 0.
TEST(StreamEvents, AShellCallCountsTheLinesItStreams) {
  using testing::text_content;
  struct Case {
    const char* name;
    const char* tool;
    std::vector<protocol::ToolCallContent> batch;
    std::uint64_t want;
  } cases[] = {
      {"one batch of whole lines", "Bash", {text_content("one\ntwo\nthree")}, 3},
      {"an empty line is a line", "Bash", {text_content("")}, 1},
      {"stdout and stderr batches", "PowerShell", {text_content("a"), text_content("b\nc")}, 3},
      {"the engine's notes before the command runs", "Bash",
       {text_content("Loading Bash"), text_content("Executing tool")}, 0},
      {"a note naming another tool is output", "Bash", {text_content("Loading Read")}, 1},
      {"a cut burst counts the lines it left out", "Bash",
       {text_content("\u2026 +120 lines skipped\nx\ny")}, 122},
      {"the head of a cut burst alone", "Bash", {text_content("\u2026 +5 lines skipped")}, 5},
      {"a line that only looks like the head", "Bash", {text_content("\u2026 +many lines skipped")}, 1},
      {"not a shell call", "Read", {text_content("one\ntwo")}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(state::streamed_output_lines(c.tool, c.batch), c.want) << c.name;

  // Counted over the updates of the running call; the finishing update's output is the result,
  // not more of the stream. Sending the call again keeps when it started and what it printed.
  TranscriptState st;
  ToolSegment call = tool("b", "Bash", S::Pending, {{"command", "sleep 5; cat a.txt"}});
  call.started_at_ms = 1000;
  state::apply_stream_event(st, ToolCall{call});
  state::apply_stream_event(st, ToolCallUpdate{"b", {}, std::vector{text_content("Executing tool")}, {}, {}, S::InProgress});
  state::apply_stream_event(st, ToolCallUpdate{"b", {}, std::vector{text_content("1\n2")}, {}, {}, {}});
  state::apply_stream_event(st, ToolCallUpdate{"b", {}, std::vector{text_content("3")}, {}, {}, {}});
  // The note adds 0, "1\n2" adds 2 and "3" adds 1.
  EXPECT_EQ(std::get<ToolSegment>(st.segments.back()).streamed_lines, 3u);
  // The repeated call brings a later start and no line count. Copying it over the segment whole
  // would turn 1000 into 9000 and lose the 3 lines.
  call.started_at_ms = 9000;
  state::apply_stream_event(st, ToolCall{call});
  EXPECT_EQ(std::get<ToolSegment>(st.segments.back()).started_at_ms, 1000u);
  EXPECT_EQ(std::get<ToolSegment>(st.segments.back()).streamed_lines, 3u);
  // This output has four lines, yet the count stays at 3: it becomes neither 4 nor 7.
  state::apply_stream_event(st, ToolCallUpdate{"b", {}, std::vector{text_content("1\n2\n3\nx")}, {}, {}, S::Completed});
  EXPECT_EQ(std::get<ToolSegment>(st.segments.back()).streamed_lines, 3u);
}

TEST(StreamEvents, WorkflowProgressAccumulatesWithoutDuplicatesAndAgentKeepsSubCalls) {
  // These tests call update_tool_segment on a bare list, so the merging of raw output is checked
  // without a transcript around it.
  std::vector<StreamSegment> segs{tool("w", "Workflow", S::InProgress), tool("a", "Agent", S::InProgress)};
  // The second 2 is a repeat and is dropped, which leaves two entries.
  for (int seq : {1, 2, 2})
    state::update_tool_segment(
        segs, ToolCallUpdate{"w", {}, {}, {}, json::Value{{"type", "workflow_progress"}, {"sequence", seq}}, {}});
  // Without a sequence number there is nothing to compare, so this becomes the third entry. Its
  // summary is also copied up beside the entries.
  state::update_tool_segment(
      segs, ToolCallUpdate{"w", {}, {}, {}, json::Value{{"type", "workflow_progress"}, {"summary", "s"}}, {}});
  const auto& w = std::get<ToolSegment>(segs[0]);
  EXPECT_EQ((*w.raw_output)["workflowProgress"]["entries"].size(), 3u);
  EXPECT_EQ((*w.raw_output)["workflowProgress"]["summary"], "s");
  // A raw output that says nothing of the progress is merged in: the three entries stay and the
  // result is added next to them.
  state::update_tool_segment(segs, ToolCallUpdate{"w", {}, {}, {}, json::Value{{"result", "done"}}, {}});
  EXPECT_EQ((*std::get<ToolSegment>(segs[0]).raw_output)["workflowProgress"]["entries"].size(), 3u);
  EXPECT_EQ((*std::get<ToolSegment>(segs[0]).raw_output)["result"], "done");

  state::update_tool_segment(segs, ToolCallUpdate{"a", {}, {}, {}, json::Value{{"subAgentToolCalls", {1}}}, {}});
  // The same for an agent: an update without the sub-calls must not wipe those received earlier.
  state::update_tool_segment(segs, ToolCallUpdate{"a", {}, {}, {}, json::Value{{"final_text", "x"}}, {}});
  EXPECT_EQ((*std::get<ToolSegment>(segs[1]).raw_output)["subAgentToolCalls"], json::Value({1}));
}

// Events of agents working side by side arrive out of sequence order; a repeat is known wherever
// the first copy landed.
TEST(StreamEvents, AProgressRepeatIsKnownWhateverTheOrderOfArrival) {
  std::vector<StreamSegment> segs{tool("w", "Workflow", S::InProgress)};
  // Entries stay in order of arrival and are not sorted. Comparing with the last entry alone would
  // let the second 5 in, as it comes after a 3; comparing with the highest number so far would
  // lose 3 and 4, which are new but come after 5.
  for (int seq : {1, 5, 3, 5, 1, 3, 4})
    state::update_tool_segment(
        segs, ToolCallUpdate{"w", {}, {}, {}, json::Value{{"type", "workflow_progress"}, {"sequence", seq}}, {}});
  std::vector<json::Value> sequences;
  for (const json::Value& e : (*std::get<ToolSegment>(segs[0]).raw_output)["workflowProgress"]["entries"])
    sequences.push_back(e["sequence"]);
  EXPECT_EQ(sequences, (std::vector<json::Value>{1, 5, 3, 4}));
}

// The final record of a run carries events the live stream missed: each sequence ends up once,
// wherever the missed ones land.
TEST(StreamEvents, AFinalRecordAddsOnlyTheEventsTheLiveStreamMissed) {
  std::vector<StreamSegment> segs{tool("w", "Workflow", S::InProgress)};
  for (int seq : {1, 3})
    state::update_tool_segment(
        segs, ToolCallUpdate{"w", {}, {}, {}, json::Value{{"type", "workflow_progress"}, {"sequence", seq}}, {}});
  json::Value final_entries = json::Value::array();
  // The live stream already holds 1 and 3, so of these only 2 is new, and its repeat inside the
  // record is dropped as well.
  for (int seq : {1, 2, 3, 2}) final_entries.push_back(json::Value{{"type", "workflow_progress"}, {"sequence", seq}});
  // Can't be matched with an earlier entry, so it is added.
  final_entries.push_back(json::Value{{"type", "workflow_progress"}});
  state::update_tool_segment(
      segs, ToolCallUpdate{"w", {}, {}, {}, json::Value{{"workflowProgress", {{"entries", final_entries}}}}, {}});
  std::vector<json::Value> sequences;
  for (const json::Value& e : (*std::get<ToolSegment>(segs[0]).raw_output)["workflowProgress"]["entries"])
    sequences.push_back(e.contains("sequence") ? e["sequence"] : json::Value());
  // Entries seen live keep their places and the missed ones go behind them, even where the number
  // is lower. The null marks the entry that has no sequence.
  EXPECT_EQ(sequences, (std::vector<json::Value>{1, 3, 2, json::Value()}));
}

TEST(StreamCommit, InterruptFailsRunningCallsAndNamesLaterGroups) {
  TranscriptState st;
  ToolSegment bash = tool("b", "Bash", S::InProgress);
  // Given so that the test can show this progress being replaced, not added to.
  bash.content = std::vector<protocol::ToolCallContent>{
      protocol::RegularContent{protocol::acp::ContentBlock::text("partial output")}};
  // Four segments become four rows of one block each, so the index of a segment is also the index
  // of its entry.
  st.segments = {text("hi"), tool("w", "Workflow", S::InProgress), bash, tool("r", "Read", S::Completed)};
  state::apply_stream_event(st, CommitInterrupted{"m1", "ts"});
  EXPECT_EQ(shape(st), "m1:T m1-part-1:U m1-part-2:U m1-part-3:U ");
  EXPECT_TRUE(st.segments.empty());
  auto block = [&](std::size_t i) {
    return *st.entries[i].get_if<protocol::AssistantMessage>()->message.content[0].get_if<protocol::AssistantToolUseBlock>();
  };
  // Missing content reads as an empty list here, so whether a call has content at all is checked
  // separately below.
  auto texts = [](const protocol::AssistantToolUseBlock& b) {
    std::vector<std::string> out;
    for (const auto& c : b.tool_call_content.value_or(std::vector<protocol::ToolCallContent>{}))
      out.push_back(c.get_if<protocol::RegularContent>()->content.get_if<protocol::acp::TextContent>()->text);
    return out;
  };
  // A workflow says the user intercepted it; any other running call fails with the engine's
  // answer to a stopped call in place of its progress; a finished call stays as it ended.
  EXPECT_EQ(block(1).status, S::Failed);
  EXPECT_EQ(texts(block(1)), std::vector<std::string>{"User intercepted workflow"});
  EXPECT_EQ(block(2).status, S::Failed);
  EXPECT_EQ(texts(block(2)), std::vector<std::string>{"Interrupted by user"});
  EXPECT_EQ(block(3).status, S::Completed);
  // A finished call gets no message of any kind: its content stays absent rather than empty.
  EXPECT_FALSE(block(3).tool_call_content.has_value());
  // A commit names its rows from its own id and leaves the flush counter alone.
  EXPECT_EQ(st.partial_seq, 0u);
}

// A held entry waits below the live calls: a flush leaves it waiting, the commit that seals the
// calls (the turn's end, or its interruption) puts it right below them; a reset drops it.
TEST(StreamCommit, HeldEntriesFollowTheCommitThatSealsTheCallsBesideThem) {
  auto row = [](std::string id) {
    protocol::UserMessage u;
    u.uuid = std::move(id);
    return protocol::Message(std::move(u));
  };
  for (const bool interrupted : {false, true}) {
    TranscriptState st;
    // Text before a running call: the flush can seal the text, while the call has to wait for the
    // commit.
    st.segments = {text("hi"), bash("b", S::InProgress)};
    state::apply_stream_event(st, HoldEntry{row("r1")});
    state::apply_stream_event(st, HoldEntry{row("r2")});
    state::apply_stream_event(st, FlushSealed{"ts", P::DrainClosedStable});
    std::vector<std::string> ids;
    for (const auto& e : st.entries) ids.push_back(*e.uuid());
    // The held rows must not slip in behind the flushed text, or the call would later be placed
    // below them.
    EXPECT_EQ(ids, std::vector<std::string>{"partial-0-0"}) << interrupted;
    if (interrupted)
      state::apply_stream_event(st, CommitInterrupted{"m1", "ts"});
    else
      state::apply_stream_event(st, Commit{"m1", "ts"});
    ids.clear();
    for (const auto& e : st.entries) ids.push_back(*e.uuid());
    // The call is the first group of this commit, so it takes the plain id m1 although a flush
    // came before. The held rows follow in the order they were held.
    EXPECT_EQ(ids, (std::vector<std::string>{"partial-0-0", "m1", "r1", "r2"})) << interrupted;
    EXPECT_TRUE(st.held.empty());
  }
  TranscriptState st;
  st.segments = {bash("b", S::InProgress)};
  state::apply_stream_event(st, HoldEntry{row("r1")});
  // A reset drops the held row but leaves the live call, so the commit that follows seals that
  // call alone.
  state::reset(st);
  state::apply_stream_event(st, Commit{"m1", "ts"});
  ASSERT_EQ(st.entries.size(), 1u);
  EXPECT_EQ(*st.entries[0].uuid(), "m1");
}

}  // namespace
}  // namespace tavik::tui
