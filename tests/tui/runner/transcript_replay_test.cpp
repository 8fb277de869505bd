// A long conversation shown from its end first: once the rows above the end are put in front, the
// transcript is what the whole replay makes of the same rows, entry for entry, whatever lies on
// either side of the cut.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/stored_entry.hpp"
#include "support/log_capture.hpp"
#include "support/transcript_rows.hpp"
#include "support/tui_log_directives.hpp"
#include "tui/app/app.hpp"
#include "tui/runner/live_tool_call.hpp"
#include "tui/runner/transcript_replay.hpp"
#include "tui/state/stream.hpp"
#include "tui/state/transcript_state.hpp"

namespace tavik::tui::runner {
namespace {

constexpr auto row = testing::transcript_row;

json::Value with(json::Value v, const json::Value& extra) {
  for (auto it = extra.begin(); it != extra.end(); ++it) v[it.key()] = it.value();
  return v;
}

session::TranscriptEntry prompt(const std::string& uuid, const std::string& text,
                                const json::Value& extra = json::Value::object()) {
  return row(
      with({{"type", "user"},
            {"uuid", uuid},
            {"timestamp", "2026-01-01T00:00:00.000Z"},
            {"message", {{"role", "user"}, {"content", json::Value::array({{{"type", "text"}, {"text", text}}})}}}},
           extra));
}

json::Value call(const std::string& id, const std::string& name = "Bash") {
  return {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", {{"command", "ls " + id}}}};
}

json::Value text(const std::string& t) { return {{"type", "text"}, {"text", t}}; }

session::TranscriptEntry answer(const std::string& uuid, json::Value blocks,
                                const json::Value& extra = json::Value::object()) {
  return row(with({{"type", "assistant"},
                   {"uuid", uuid},
                   {"timestamp", "2026-01-01T00:00:01.000Z"},
                   {"message", {{"role", "assistant"}, {"content", std::move(blocks)}}}},
                  extra));
}

session::TranscriptEntry results(const std::string& uuid, const std::vector<std::string>& ids, bool error = false,
                                 const json::Value& extra = json::Value::object()) {
  json::Value blocks = json::Value::array();
  json::Value records = json::Value::object();
  for (const auto& id : ids) {
    blocks.push_back({{"type", "tool_result"}, {"tool_use_id", id}, {"content", "out of " + id}, {"is_error", error}});
    records[id] = {{"stdout", "out of " + id}};
  }
  return row(with({{"type", "user"},
                   {"uuid", uuid},
                   {"timestamp", "2026-01-01T00:00:02.000Z"},
                   {"toolUseResults", records},
                   {"message", {{"role", "user"}, {"content", blocks}}}},
                  extra));
}

session::TranscriptEntry boundary(const std::string& uuid, bool context_reset) {
  json::Value v = {{"type", "system"},
                   {"uuid", uuid},
                   {"timestamp", "2026-01-01T00:00:03.000Z"},
                   {"subtype", "compact_boundary"},
                   {"content", context_reset ? "Context cleared" : "Conversation compacted"},
                   {"level", "info"}};
  if (context_reset) v["contextReset"] = true;
  return row(std::move(v));
}

// The rows a typed skill command leaves, as the turn executor writes them: the skills' calls and
// results first, the runtime context, then the prompt, then the answer.
void skill_turn(std::vector<session::TranscriptEntry>& rows, const std::string& n) {
  json::Value skill = {{"type", "tool_use"}, {"id", "ts" + n}, {"name", "Skill"}, {"input", {{"skill", "simplify"}}}};
  rows.push_back(answer("as" + n, json::Value::array({skill}), {{"skillInvocation", true}, {"iteration", 0}}));
  rows.push_back(results("rs" + n, {"ts" + n}));
  rows.push_back(prompt("ctx" + n, "<system-reminder><runtime_context>x</runtime_context></system-reminder>",
                        {{"runtimeContext", true}, {"isMeta", true}}));
  rows.push_back(prompt("u" + n, "/simplify check parser"));
  rows.push_back(answer("a" + n, json::Value::array({text("answer " + n)})));
}

// A prompt, an answer with a call, the call's result: three rows a turn, as a long session has them.
void turn(std::vector<session::TranscriptEntry>& rows, const std::string& n) {
  rows.push_back(prompt("u" + n, "prompt " + n));
  rows.push_back(answer("a" + n, json::Value::array({text("answer " + n), call("t" + n)})));
  rows.push_back(results("r" + n, {"t" + n}));
}

std::vector<std::string> ids_of(const TranscriptState& st) {
  std::vector<std::string> ids;
  for (const auto& e : st.entries) ids.push_back(e.uuid() ? *e.uuid() : "?");
  return ids;
}

struct Case {
  const char* name;
  std::vector<session::TranscriptEntry> rows;
  std::size_t tail_rows;
  bool cut;  // the tail is shown first (else the whole replay is done at once)
};

std::vector<Case> cases() {
  std::vector<Case> out;
  {
    Case c{"turns with calls and results", {}, 3, true};
    for (int i = 0; i < 6; ++i) turn(c.rows, std::to_string(i));
    out.push_back(std::move(c));
  }
  {
    // The last prompt's answer takes a result stored after the next prompt: the tail starts a
    // prompt further up, where the call is.
    Case c{"a result stored after the next prompt", {}, 2, true};
    turn(c.rows, "0");
    turn(c.rows, "1");
    c.rows.push_back(prompt("u2", "prompt 2"));
    c.rows.push_back(answer("a2", json::Value::array({call("t_late")})));
    c.rows.push_back(prompt("u3", "prompt 3"));
    c.rows.push_back(results("r_late", {"t_late"}));
    c.rows.push_back(answer("a3", json::Value::array({text("done")})));
    out.push_back(std::move(c));
  }
  {
    // A hidden call's failure is shown on a row of its own only because its call was read.
    Case c{"a hidden call's failure after the next prompt", {}, 2, true};
    turn(c.rows, "0");
    c.rows.push_back(prompt("u1", "prompt 1"));
    c.rows.push_back(answer("a1", json::Value::array({text("tracking"), call("t_task", "TaskCreate")})));
    c.rows.push_back(prompt("u2", "prompt 2"));
    c.rows.push_back(results("r_task", {"t_task"}, true));
    c.rows.push_back(answer("a2", json::Value::array({text("done")})));
    out.push_back(std::move(c));
  }
  {
    // No call in the file answers the last result: no tail can be proven whole.
    Case c{"a result whose call is lost", {}, 2, false};
    turn(c.rows, "0");
    c.rows.push_back(prompt("u1", "prompt 1"));
    c.rows.push_back(results("r_lost", {"t_lost"}, true));
    c.rows.push_back(answer("a1", json::Value::array({text("done")})));
    out.push_back(std::move(c));
  }
  {
    Case c{"a context cleared above the cut", {}, 3, true};
    turn(c.rows, "0");
    c.rows.push_back(boundary("s1", true));
    c.rows.push_back(prompt("u1", "Implement the following plan:\n\n1. x", {{"planContent", "1. x"}}));
    c.rows.push_back(answer("a1", json::Value::array({text("implementing")})));
    turn(c.rows, "2");
    turn(c.rows, "3");
    out.push_back(std::move(c));
  }
  {
    Case c{"a context cleared below the cut", {}, 5, true};
    turn(c.rows, "0");
    turn(c.rows, "1");
    c.rows.push_back(prompt("u2", "plan it"));
    c.rows.push_back(boundary("s1", true));
    c.rows.push_back(prompt("u3", "Implement the following plan:\n\n1. x", {{"planContent", "1. x"}}));
    c.rows.push_back(answer("a3", json::Value::array({text("implementing")})));
    out.push_back(std::move(c));
  }
  {
    // An older result stored for a call the tail makes again (the whole replay hands it over
    // when the tail has none of its own).
    Case c{"a context cleared below the cut, a result above it for a tail's call", {}, 4, true};
    turn(c.rows, "0");
    c.rows.push_back(results("r_early", {"t_again"}));
    turn(c.rows, "1");
    c.rows.push_back(prompt("u2", "plan it"));
    c.rows.push_back(boundary("s1", true));
    c.rows.push_back(prompt("u3", "go"));
    c.rows.push_back(answer("a3", json::Value::array({call("t_again")})));
    out.push_back(std::move(c));
  }
  {
    // The messages a compaction kept are written again after its boundary, marked as copies,
    // and sessions stored before the mark have every row of the compacted conversation marked as
    // the summary; neither is a prompt a tail starts at.
    Case c{"compaction copies on both sides of the cut", {}, 4, true};
    turn(c.rows, "0");
    c.rows.push_back(boundary("s1", false));
    c.rows.push_back(prompt("sum", "<system-generated-history-summary>\nx\n</system-generated-history-summary>",
                            {{"isCompactSummary", true}, {"isMeta", true}}));
    c.rows.push_back(prompt("c0", "prompt 0", {{"isCompactionCopy", true}}));
    turn(c.rows, "1");
    c.rows.push_back(boundary("s2", false));
    c.rows.push_back(prompt("old", "prompt 1", {{"isCompactSummary", true}}));
    c.rows.push_back(answer("olda", json::Value::array({text("answer 1")}), {{"isCompactSummary", true}}));
    c.rows.push_back(answer("a2", json::Value::array({text("after")})));
    out.push_back(std::move(c));
  }
  {
    // An answer stored again under an id read above takes that entry's place.
    Case c{"an entry's id on both sides of the cut", {}, 3, true};
    turn(c.rows, "0");
    turn(c.rows, "1");
    c.rows.push_back(prompt("u2", "prompt 2"));
    c.rows.push_back(answer("a0", json::Value::array({text("answer 0, again")})));
    c.rows.push_back(answer("a2", json::Value::array({text("done")})));
    out.push_back(std::move(c));
  }
  {
    // A call id made on both sides takes the later result on both.
    Case c{"a call's id on both sides of the cut", {}, 3, true};
    turn(c.rows, "0");
    c.rows.push_back(prompt("u1", "prompt 1"));
    c.rows.push_back(answer("a1", json::Value::array({call("t0")})));
    c.rows.push_back(results("r1", {"t0"}, true));
    out.push_back(std::move(c));
  }
  {
    // A result stored above for a call the tail makes, which the tail does not answer itself.
    Case c{"a result above the cut for a tail's call", {}, 3, true};
    turn(c.rows, "0");
    c.rows.push_back(results("r_early", {"t_later"}));
    turn(c.rows, "1");
    c.rows.push_back(prompt("u2", "prompt 2"));
    c.rows.push_back(answer("a2", json::Value::array({call("t_later")})));
    c.rows.push_back(answer("a3", json::Value::array({text("done")})));
    out.push_back(std::move(c));
  }
  {
    Case c{"rows that no longer read as messages", {}, 3, true};
    turn(c.rows, "0");
    c.rows.push_back(row({{"type", "user"}, {"uuid", "p1"}, {"message", {{"content", "plain prompt"}}}}));
    c.rows.push_back(row({{"type", "assistant"}, {"uuid", "p2"}, {"message", {{"content", "plain answer"}}}}));
    c.rows.push_back(row({{"type", "system"}, {"uuid", "x1"}, {"subtype", 5}}));
    turn(c.rows, "1");
    out.push_back(std::move(c));
  }
  {
    // The turn executor stores a prompt's text as a plain string, and its reminders so too.
    Case c{"prompts stored as plain text", {}, 3, true};
    auto plain = [](const std::string& uuid, const std::string& t, const json::Value& extra = json::Value::object()) {
      return row(with({{"type", "user"}, {"uuid", uuid}, {"message", {{"role", "user"}, {"content", t}}}}, extra));
    };
    turn(c.rows, "0");
    c.rows.push_back(plain("p1", "prompt 1"));
    c.rows.push_back(answer("a1", json::Value::array({text("answer 1")})));
    c.rows.push_back(plain("m1", "<system-reminder>\nskills</system-reminder>", {{"isMeta", true}}));
    c.rows.push_back(answer("a2", json::Value::array({text("answer 2")})));
    out.push_back(std::move(c));
  }
  {
    // The cut falls at a skill command's prompt, whose skills' rows are stored above it.
    Case c{"a skill command's prompt at the cut", {}, 2, true};
    turn(c.rows, "0");
    skill_turn(c.rows, "1");
    out.push_back(std::move(c));
  }
  {
    Case c{"a skill command's prompt above the cut", {}, 3, true};
    turn(c.rows, "0");
    skill_turn(c.rows, "1");
    turn(c.rows, "2");
    turn(c.rows, "3");
    out.push_back(std::move(c));
  }
  {
    Case c{"a conversation too short to cut", {}, 6, false};
    turn(c.rows, "0");
    turn(c.rows, "1");
    out.push_back(std::move(c));
  }
  {
    // Long enough that each side is read a batch at a time on other threads.
    Case c{"a long conversation", {}, 256, true};
    for (int i = 0; i < 1400; ++i) turn(c.rows, std::to_string(i));
    out.push_back(std::move(c));
  }
  return out;
}

// What the whole replay gives, and what the tail first and then the rows above it give (all at
// once, or `piece` rows at a time), with a line pushed between the two (as the start-up pushes its
// notices) that stays below them all.
void expect_same_as_whole(const Case& c, std::size_t piece) {
  auto stored = std::make_shared<const std::vector<session::StoredEntry>>(session::to_stored_entries(c.rows));

  TranscriptState whole;
  const ReplayCounts whole_counts = replay_transcript(whole, *stored);
  app::push_system_line(whole, protocol::SystemMessageLevel::Info, "a notice");

  TranscriptState split;
  ReplayCounts tail_counts;
  std::optional<OlderRows> older = replay_tail_first(split, stored, c.tail_rows, &tail_counts);
  ASSERT_EQ(older.has_value(), c.cut);
  if (c.cut) EXPECT_LT(tail_counts.total, stored->size());
  const std::uint64_t tail_revision = split.revision;
  app::push_system_line(split, protocol::SystemMessageLevel::Info, "a notice");
  ReplayCounts counts = tail_counts;
  for (int pieces = 0; older; ++pieces) {
    ASSERT_LT(pieces, 10000);
    older = finish_replay_piece(split, *older, piece, &counts);
  }

  EXPECT_EQ(counts, whole_counts);
  // The notice's id is made afresh on each push: it is compared as the last entry's kind.
  ASSERT_EQ(split.entries.size(), whole.entries.size());
  ASSERT_FALSE(split.entries.empty());
  EXPECT_NE(split.entries.back().get_if<protocol::SystemMessage>(), nullptr);
  std::vector<std::string> split_ids = ids_of(split);
  std::vector<std::string> whole_ids = ids_of(whole);
  split_ids.pop_back();
  whole_ids.pop_back();
  ASSERT_EQ(split_ids, whole_ids);
  for (std::size_t i = 0; i + 1 < split.entries.size(); ++i)
    ASSERT_TRUE(split.entries[i] == whole.entries[i]) << "entry " << i << " (" << whole_ids[i] << ")";
  for (const auto& [id, at] : whole.entry_index) {
    if (at + 1 == whole.entries.size()) continue;
    auto it = split.entry_index.find(id);
    ASSERT_NE(it, split.entry_index.end()) << id;
    EXPECT_EQ(it->second, at) << id;
  }
  EXPECT_EQ(split.entry_index.size(), whole.entry_index.size());
  // Revisions: one an entry, none 0, none past the transcript's, which rose past the tail's own.
  ASSERT_EQ(split.entry_revisions.size(), split.entries.size());
  for (std::uint64_t r : split.entry_revisions) {
    EXPECT_NE(r, 0u);
    EXPECT_LE(r, split.revision);
  }
  if (c.cut) EXPECT_GT(split.revision, tail_revision);
}

TEST(TranscriptReplayTailFirst, GivesWhatTheWholeReplayGives) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    for (std::size_t piece : {std::size_t(0), c.tail_rows}) {
      SCOPED_TRACE(piece == 0 ? "all at once" : "a piece at a time");
      expect_same_as_whole(c, piece);
    }
  }
}

// A conversation replayed its end first says once, when all its rows are in, what became of them
// all: the tail and the pieces above it are one replay.
TEST(TranscriptReplayTailFirst, TheSummaryIsLoggedOnceForAllTheRows) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    for (std::size_t piece : {std::size_t(0), c.tail_rows}) {
      SCOPED_TRACE(piece == 0 ? "all at once" : "a piece at a time");
      auto stored = std::make_shared<const std::vector<session::StoredEntry>>(session::to_stored_entries(c.rows));
      testing::LogCapture capture(testing::kTuiTestLogDirectives);
      ASSERT_TRUE(capture.installed());
      TranscriptState split;
      ReplayCounts counts;
      std::optional<OlderRows> older = replay_tail_first(split, stored, c.tail_rows, &counts);
      for (int pieces = 0; older; ++pieces) {
        ASSERT_LT(pieces, 10000);
        older = finish_replay_piece(split, *older, piece, &counts);
      }
      const std::string log = capture.finish();
      const std::string line = "replay: transcript entries processed total=" + std::to_string(stored->size()) +
                               " committed=" + std::to_string(counts.committed) +
                               " recovered=" + std::to_string(counts.recovered) +
                               " skipped_tool_result=" + std::to_string(counts.skipped_tool_result) +
                               " skipped_deser=" + std::to_string(counts.skipped_deser) + "\n";
      const std::size_t at = log.find(line);
      EXPECT_NE(at, std::string::npos) << log;
      EXPECT_EQ(at, log.rfind("replay: transcript entries processed")) << log;
      EXPECT_EQ(log.find("INFO", log.find("INFO") + 1), std::string::npos) << log;
    }
  }
}

// Rows above the end that are never brought in (the interface ends first, or the transcript is
// cleared) still leave the summary, once, as they are let go of: the total is every row read from
// the file, the other counts those of the rows replayed by then, the end's and any piece's.
TEST(TranscriptReplayTailFirst, RowsNeverBroughtInStillLogTheSummaryOnceAsTheyGo) {
  const auto summary_line = [](std::size_t total, const ReplayCounts& counts) {
    return "replay: transcript entries processed total=" + std::to_string(total) +
           " committed=" + std::to_string(counts.committed) + " recovered=" + std::to_string(counts.recovered) +
           " skipped_tool_result=" + std::to_string(counts.skipped_tool_result) +
           " skipped_deser=" + std::to_string(counts.skipped_deser) + "\n";
  };
  for (const Case& c : cases()) {
    if (!c.cut) continue;
    SCOPED_TRACE(c.name);
    for (const bool piece_first : {false, true}) {
      SCOPED_TRACE(piece_first ? "a piece brought in first" : "the end alone");
      auto stored = std::make_shared<const std::vector<session::StoredEntry>>(session::to_stored_entries(c.rows));
      TranscriptState split;
      ReplayCounts counts;
      std::string before;
      {
        testing::LogCapture capture(testing::kTuiTestLogDirectives);
        ASSERT_TRUE(capture.installed());
        std::optional<OlderRows> older = replay_tail_first(split, stored, c.tail_rows, &counts);
        ASSERT_TRUE(older.has_value());
        if (piece_first) older = finish_replay_piece(split, *older, c.tail_rows, &counts);
        // Held as the interface holds them.
        if (older) split.above = std::make_shared<const OlderRows>(std::move(*older));
        older.reset();
        before = capture.finish();
      }
      if (!split.above) {
        // The piece took all that was left: the replay is over and said so.
        EXPECT_NE(before.find(summary_line(stored->size(), counts)), std::string::npos) << before;
        continue;
      }
      EXPECT_EQ(before.find("replay: transcript entries processed"), std::string::npos) << before;
      EXPECT_LT(counts.total, stored->size());

      testing::LogCapture capture(testing::kTuiTestLogDirectives);
      ASSERT_TRUE(capture.installed());
      TranscriptState copy = split;  // a second holder: the line waits for the last
      state::reset(split);
      const std::string after_one = capture.finish();
      EXPECT_EQ(after_one.find("replay: transcript entries processed"), std::string::npos) << after_one;

      testing::LogCapture last(testing::kTuiTestLogDirectives);
      ASSERT_TRUE(last.installed());
      copy = TranscriptState{};
      const std::string log = last.finish();
      const std::size_t at = log.find(summary_line(stored->size(), counts));
      EXPECT_NE(at, std::string::npos) << log;
      EXPECT_EQ(at, log.rfind("replay: transcript entries processed")) << log;
    }
  }
}

// What the tail shows before the rows above it are in is what the end of the whole replay shows.
TEST(TranscriptReplayTailFirst, TheTailIsTheEndOfTheWholeReplay) {
  std::vector<session::TranscriptEntry> rows;
  for (int i = 0; i < 40; ++i) turn(rows, std::to_string(i));
  auto stored = std::make_shared<const std::vector<session::StoredEntry>>(session::to_stored_entries(std::move(rows)));
  TranscriptState whole;
  replay_transcript(whole, *stored);
  TranscriptState split;
  std::optional<OlderRows> older = replay_tail_first(split, stored, 10);
  ASSERT_TRUE(older.has_value());
  ASSERT_LT(split.entries.size(), whole.entries.size());
  ASSERT_GE(split.entries.size(), 6u);
  const std::size_t above = whole.entries.size() - split.entries.size();
  for (std::size_t i = 0; i < split.entries.size(); ++i) EXPECT_TRUE(split.entries[i] == whole.entries[above + i]) << i;
  EXPECT_EQ(ids_of(split).front(), "u" + std::to_string(40 - split.entries.size() / 3));
  finish_replay(split, std::move(*older));
  EXPECT_EQ(ids_of(split), ids_of(whole));
}

// A transcript that already shows entries is replayed into whole: they stand above the rows.
TEST(TranscriptReplayTailFirst, ATranscriptWithEntriesIsReplayedWhole) {
  std::vector<session::TranscriptEntry> rows;
  for (int i = 0; i < 10; ++i) turn(rows, std::to_string(i));
  auto stored = std::make_shared<const std::vector<session::StoredEntry>>(session::to_stored_entries(std::move(rows)));
  TranscriptState st;
  app::push_system_line(st, protocol::SystemMessageLevel::Info, "before");
  EXPECT_FALSE(replay_tail_first(st, stored, 3).has_value());
  EXPECT_EQ(st.entries.size(), 1 + 10 * 3u);
}


// What the interface does to the transcript after a resume, up to the moment the rows above the
// end are brought in, and after it: a turn that streams, calls a tool, holds an entry below it and
// commits, a local line, and pushes under the ids of entries on either side of the cut.
struct LiveStep {
  const char* name;
  StreamEvent event;
};

Message user_row(const std::string& uuid, const std::string& t) {
  protocol::UserMessage m;
  m.uuid = uuid;
  m.timestamp = "2026-01-02T00:00:00.000Z";
  m.message.content.push_back(protocol::UserContentBlock(protocol::UserTextBlock{t}));
  return Message(std::move(m));
}

Message notice(const std::string& uuid, const std::string& t) {
  protocol::SystemMessage m;
  m.uuid = uuid;
  m.timestamp = "2026-01-02T00:00:00.000Z";
  m.subtype = "local_command";
  m.content = t;
  m.level = protocol::SystemMessageLevel::Info;
  return Message(std::move(m));
}

std::vector<LiveStep> live_steps() {
  ToolSegment tool;
  tool.id = "toolu_live";
  tool.name = "Bash";
  tool.title = "ls live";
  tool.raw_input = json::Value{{"command", "ls live"}};
  tool.status = ToolSegmentStatus::InProgress;
  ToolCallUpdate done;
  done.id = "toolu_live";
  done.content = std::vector<protocol::ToolCallContent>{
      protocol::RegularContent{protocol::acp::ContentBlock::text("live output")}};
  done.status = ToolSegmentStatus::Completed;
  return {
      {"the prompt typed after the resume", PushEntry{user_row("u-live", "a prompt typed after the resume")}},
      {"text streamed", TextDelta{"looking at it"}},
      {"a call starts", ToolCall{tool}},
      {"an entry held below the call", HoldEntry{notice("held-live", "held below the call")}},
      {"a flush", FlushSealed{"2026-01-02T00:00:01.000Z", FlushPolicy::HoldBackTrailingToolCluster}},
      {"the call ends", done},
      {"more text", TextDelta{"all done"}},
      {"the turn commits", Commit{"a-live", "2026-01-02T00:00:02.000Z"}},
      {"a local line", PushEntry{notice("n-live", "a local line")}},
      {"a push under a tail entry's id", PushEntry{user_row("u39", "prompt 39, again")}},
      {"a push under the id of an entry above the cut", PushEntry{user_row("u0", "prompt 0, again")}},
  };
}

void expect_same_state(const TranscriptState& split, const TranscriptState& whole) {
  ASSERT_EQ(ids_of(split), ids_of(whole));
  for (std::size_t i = 0; i < split.entries.size(); ++i)
    ASSERT_TRUE(split.entries[i] == whole.entries[i]) << "entry " << i << " (" << ids_of(whole)[i] << ")";
  // The index finds every entry where it stands.
  EXPECT_EQ(split.entry_index.size(), whole.entry_index.size());
  for (std::size_t i = 0; i < split.entries.size(); ++i) {
    const std::string* id = split.entries[i].uuid();
    if (!id) continue;
    auto it = split.entry_index.find(*id);
    ASSERT_NE(it, split.entry_index.end()) << *id;
    EXPECT_EQ(it->second, i) << *id;
  }
  EXPECT_TRUE(split.segments == whole.segments);
  EXPECT_TRUE(split.held == whole.held);
  EXPECT_EQ(split.partial_seq, whole.partial_seq);
  ASSERT_EQ(split.entry_revisions.size(), split.entries.size());
  for (std::uint64_t r : split.entry_revisions) {
    EXPECT_NE(r, 0u);
    EXPECT_LE(r, split.revision);
  }
}

// Conversations of 40 turns ("u0" .. "u39"), cut 10 rows from the end.
std::vector<Case> live_cases() {
  std::vector<Case> out;
  {
    Case c{"turns with calls and results", {}, 10, true};
    for (int i = 0; i < 40; ++i) turn(c.rows, std::to_string(i));
    out.push_back(std::move(c));
  }
  {
    Case c{"a call's id on both sides of the cut", {}, 10, true};
    for (int i = 0; i < 39; ++i) turn(c.rows, std::to_string(i));
    c.rows.push_back(prompt("u39", "prompt 39"));
    c.rows.push_back(answer("a39", json::Value::array({text("answer 39"), call("t0")})));
    c.rows.push_back(results("r39", {"t0"}, true));
    out.push_back(std::move(c));
  }
  {
    Case c{"an entry of the end under the id of one above", {}, 10, true};
    for (int i = 0; i < 40; ++i) turn(c.rows, std::to_string(i));
    c.rows.push_back(answer("a3", json::Value::array({text("answer 3, told again")})));
    out.push_back(std::move(c));
  }
  {
    Case c{"a context cleared above the end", {}, 10, true};
    for (int i = 0; i < 20; ++i) turn(c.rows, std::to_string(i));
    c.rows.push_back(boundary("b-clear", true));
    for (int i = 20; i < 40; ++i) turn(c.rows, std::to_string(i));
    out.push_back(std::move(c));
  }
  return out;
}

// Brought in at any moment of that, the rows above the end leave the transcript as the whole
// replay followed by the same steps leaves it: at that moment (the live call found by its id as
// before) and once the steps that remain are taken too.
TEST(TranscriptReplayTailFirst, BroughtInAtAnyMomentOfALiveTurnGivesTheWholeReplayAndTheTurn) {
  const std::vector<LiveStep> steps = live_steps();
  for (Case& c : live_cases()) {
    SCOPED_TRACE(c.name);
    auto stored =
        std::make_shared<const std::vector<session::StoredEntry>>(session::to_stored_entries(std::move(c.rows)));
    for (std::size_t moment = 0; moment <= steps.size(); ++moment) {
      SCOPED_TRACE(moment == 0 ? std::string("before any step") : std::string("after: ") + steps[moment - 1].name);
      TranscriptState whole;
      replay_transcript(whole, *stored);
      TranscriptState split;
      std::optional<OlderRows> older = replay_tail_first(split, stored, c.tail_rows);
      ASSERT_TRUE(older.has_value());
      split.above = std::make_shared<const OlderRows>(std::move(*older));
      for (std::size_t i = 0; i < moment; ++i) {
        state::apply_stream_event(whole, steps[i].event);
        state::apply_stream_event(split, steps[i].event);
      }
      const std::optional<input::LiveToolCall> live_before = live_tool_call(split, "toolu_live");
      const std::uint64_t revision_before = split.revision;
      ASSERT_TRUE(state::bring_in_entries_above(split));
      EXPECT_EQ(split.above, nullptr);
      EXPECT_GT(split.revision, revision_before);
      expect_same_state(split, whole);
      if (HasFatalFailure()) return;
      EXPECT_EQ(live_tool_call(split, "toolu_live").has_value(), live_before.has_value());
      for (std::size_t i = moment; i < steps.size(); ++i) {
        state::apply_stream_event(whole, steps[i].event);
        state::apply_stream_event(split, steps[i].event);
      }
      expect_same_state(split, whole);
      if (HasFatalFailure()) return;
      EXPECT_FALSE(state::bring_in_entries_above(split));
    }
  }
}

// Brought in a piece at a time while the turn goes on, each piece after a step, and the rest once
// the turn is over, the rows above the end leave the transcript as the whole replay followed by
// the steps leaves it; until the last piece is in, the transcript is the end of that.
TEST(TranscriptReplayTailFirst, BroughtInPieceByPieceDuringALiveTurnGivesTheWholeReplayAndTheTurn) {
  const std::vector<LiveStep> steps = live_steps();
  for (Case& c : live_cases()) {
    SCOPED_TRACE(c.name);
    auto stored =
        std::make_shared<const std::vector<session::StoredEntry>>(session::to_stored_entries(std::move(c.rows)));
    TranscriptState whole;
    replay_transcript(whole, *stored);
    TranscriptState split;
    std::optional<OlderRows> older = replay_tail_first(split, stored, c.tail_rows);
    ASSERT_TRUE(older.has_value());
    split.above = std::make_shared<const OlderRows>(std::move(*older));
    const bool plain = std::string(c.name) == "turns with calls and results";
    int pieces = 0;
    for (const LiveStep& step : steps) {
      SCOPED_TRACE(step.name);
      state::apply_stream_event(whole, step.event);
      state::apply_stream_event(split, step.event);
      if (state::bring_in_entries_above(split, 6)) ++pieces;
      // Until a push takes the place of an entry not yet in, the entries in so far are the last of
      // the whole replay's.
      if (!plain || !split.above || split.entry_index.contains("u0")) continue;
      ASSERT_LT(split.entries.size(), whole.entries.size());
      const std::size_t offset = whole.entries.size() - split.entries.size();
      for (std::size_t i = 0; i < split.entries.size(); ++i)
        ASSERT_TRUE(split.entries[i] == whole.entries[offset + i]) << "entry " << i;
      for (const auto& [id, at] : split.entry_index) ASSERT_EQ(whole.entry_index.at(id), at + offset) << id;
    }
    while (state::bring_in_entries_above(split, 6)) ++pieces;
    if (plain) EXPECT_GT(pieces, 3);
    expect_same_state(split, whole);
    if (HasFatalFailure()) return;
  }
}

// A reset of the transcript (/clear, a context reset, another session) drops the rows above the
// end with the rest: nothing of them comes back.
TEST(TranscriptReplayTailFirst, AResetDropsTheRowsAboveTheEnd) {
  std::vector<session::TranscriptEntry> rows;
  for (int i = 0; i < 40; ++i) turn(rows, std::to_string(i));
  auto stored = std::make_shared<const std::vector<session::StoredEntry>>(session::to_stored_entries(std::move(rows)));
  TranscriptState st;
  std::optional<OlderRows> older = replay_tail_first(st, stored, 10);
  ASSERT_TRUE(older.has_value());
  st.above = std::make_shared<const OlderRows>(std::move(*older));
  state::reset(st);
  EXPECT_EQ(st.above, nullptr);
  state::apply_stream_event(st, PushEntry{user_row("u-new", "a new conversation")});
  EXPECT_FALSE(state::bring_in_entries_above(st));
  EXPECT_EQ(ids_of(st), std::vector<std::string>{"u-new"});
}

// A prompt of teammates' messages read at one look is one stored row, replayed as that one entry:
// its drawing gives each message its own lines.
TEST(TranscriptReplay, APromptOfTeammatesMessagesIsReplayedAsStored) {
  const std::string bob = "<teammate-message teammate_id=\"bob\" summary=\"a\">cache &lt;64&gt;</teammate-message>";
  const std::string amy =
      "<teammate-message teammate_id=\"amy\" color=\"blue\">{\"type\":\"idle_notification\"}</teammate-message>";
  TranscriptState st;
  replay_transcript(st, std::vector<session::TranscriptEntry>{prompt("u1", bob + "\n\n" + amy),
                                                              answer("a1", json::Value::array({text("ok")}))});
  EXPECT_EQ(ids_of(st), (std::vector<std::string>{"u1", "a1"}));
  const auto* u = st.entries.front().get_if<protocol::UserMessage>();
  ASSERT_NE(u, nullptr);
  ASSERT_EQ(u->message.content.size(), 1u);
  const auto* t = u->message.content.front().get_if<protocol::UserTextBlock>();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->text, bob + "\n\n" + amy);
}

// The skills a typed command runs are stored before its prompt, where the model reads them; the
// conversation is shown as it was live: the prompt, then its skills' calls under it.
TEST(TranscriptReplay, ASkillCommandsPromptStandsAboveItsSkills) {
  std::vector<session::TranscriptEntry> rows;
  turn(rows, "0");
  skill_turn(rows, "1");
  skill_turn(rows, "2");
  TranscriptState st;
  replay_transcript(st, rows);
  EXPECT_EQ(ids_of(st), (std::vector<std::string>{"u0", "a0", "a0-part-1", "u1", "as1", "a1", "u2", "as2", "a2"}));
}

}  // namespace
}  // namespace tavik::tui::runner
