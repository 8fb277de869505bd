// Inline mode while a turn runs: what may be written into the terminal's scrollback, and when.
// The real commit path writes into a virtual terminal whose scrollback is read back.

#include "tui/runner/inline_turn.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/term/vt_screen.hpp"
#include "tui/runner/draw.hpp"

namespace tavik::tui::runner {
namespace {

using Rows = std::vector<std::string>;

Message user_line(std::string id) {
  protocol::UserMessage row;
  row.uuid = std::move(id);
  row.message.content.push_back(protocol::UserContentBlock(protocol::UserTextBlock{"q"}));
  return Message(std::move(row));
}

Message local_line(std::string id) {
  protocol::SystemMessage row;
  row.uuid = std::move(id);
  row.content = "note";
  return Message(std::move(row));
}

TEST(InlineCommitBound, HoldsTheTurnsPromptUntilItShowsOutputAndSkipsLocalLines) {
  struct Case {
    const char* name;
    std::vector<Message> entries;
    bool live_output;
    std::optional<TurnCommitMarks> turn;
    std::uint64_t bound;
  };
  const std::vector<Case> cases = {
      {"between turns everything goes", {user_line("a"), user_line("b")}, false, std::nullopt, 2},
      {"a fresh turn holds its prompt",
       {user_line("a"), user_line("b")},
       false,
       TurnCommitMarks::around_prompt(1, 2),
       1},
      {"output releases the prompt", {user_line("a"), user_line("b")}, true, TurnCommitMarks::around_prompt(1, 2), 2},
      {"output already sealed into entries releases the prompt",
       {user_line("a"), user_line("b"), user_line("c")},
       false,
       TurnCommitMarks::around_prompt(1, 2),
       2},
      {"finished output of the turn stays",
       {user_line("a"), user_line("b"), user_line("c")},
       true,
       TurnCommitMarks::around_prompt(1, 2),
       2},
      {"local lines behind the held position go",
       {user_line("a"), user_line("b"), local_line("s1"), local_line("s2"), user_line("c")},
       true,
       TurnCommitMarks::around_prompt(1, 2),
       4},
      {"local lines never pass a held prompt",
       {user_line("a"), user_line("b"), local_line("s1")},
       false,
       TurnCommitMarks::around_prompt(1, 2),
       1},
      {"a sealed turn releases what it sealed",
       {user_line("a"), user_line("b"), user_line("c")},
       false,
       TurnCommitMarks{1, 3, true},
       3},
      {"never past the finished entries", {user_line("a")}, true, TurnCommitMarks::around_prompt(4, 5), 1},
      {"a turn without a prompt line",
       {user_line("a"), local_line("s1")},
       false,
       TurnCommitMarks::around_prompt(1, 1),
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app;
    for (const auto& e : c.entries) state::push_entry(app.transcript, e);
    if (c.live_output) state::apply_stream_event(app.transcript, TextDelta{"streaming"});
    EXPECT_EQ(inline_commit_bound(app, c.turn ? &*c.turn : nullptr), c.bound);
  }
}

TEST(InlineCommitBound, SealingOutgrownOutputReleasesEverythingFinished) {
  App app;
  state::push_entry(app.transcript, user_line("u"));
  TurnCommitMarks turn = TurnCommitMarks::around_prompt(0, 1);
  ToolSegment bash;
  bash.id = "t";
  bash.name = "Bash";
  bash.status = ToolSegmentStatus::Completed;
  bash.kind = protocol::ToolKind::Execute;
  state::apply_stream_event(app.transcript, TextDelta{"looking"});
  state::apply_stream_event(app.transcript, ToolCall{bash});
  state::apply_stream_event(app.transcript, TextDelta{"the answer so far"});

  EXPECT_FALSE(seal_overflowing_output(app, false, &turn));
  EXPECT_EQ(app.transcript.entries.size(), 1u);
  EXPECT_EQ(inline_commit_bound(app, &turn), 1u);

  EXPECT_TRUE(seal_overflowing_output(app, true, &turn));
  // The text, the finished call and the text after it are entries now, and may all be written.
  EXPECT_EQ(app.transcript.entries.size(), 4u);
  EXPECT_TRUE(app.transcript.segments.empty());
  EXPECT_TRUE(turn.sealed);
  EXPECT_EQ(inline_commit_bound(app, &turn), 4u);
  // Nothing new to seal: the marks stay.
  EXPECT_FALSE(seal_overflowing_output(app, true, &turn));
}

std::size_t rows_with(const Rows& rows, std::string_view needle) {
  return static_cast<std::size_t>(std::count_if(
      rows.begin(), rows.end(), [&](const std::string& r) { return r.find(needle) != std::string::npos; }));
}

// The loop's order each inline frame: commit (sealing output that outgrew the screen first), then
// draw the viewport, whose tail starts where the scrollback ends.
struct InlineSession {
  tavik::testing::VtBackend backend{50, 14};
  std::optional<term::Terminal> terminal;
  InlineCommitState state;
  App app;

  InlineSession() {
    auto t = term::Terminal::create(backend, term::Viewport::inline_rows(4));
    EXPECT_TRUE(t.ok());
    terminal.emplace(std::move(*t));
    state.cursor.applied_viewport_height = 4;
  }

  void frame(TurnCommitMarks* turn) {
    FrameInputs in;
    in.inline_viewport = true;
    in.turn_running = turn != nullptr;
    in.turn = turn;
    in.screen_rows = 14;
    ASSERT_TRUE(commit_finished_entries(*terminal, app, state, &in).ok());
    in.committed = state.cursor.committed;
    ASSERT_TRUE(terminal->draw([&](term::Frame& f) { draw_frame(f, app, in); }).ok());
  }
  std::uint64_t committed() const { return state.cursor.committed; }
  Rows all() { return backend.screen().history(); }
};

TEST(InlineTurn, OutputStaysLiveUntilItOutgrowsTheScreenAndThenReachesTheScrollbackOnce) {
  InlineSession s;
  s.frame(nullptr);
  const std::size_t before = s.app.transcript.entries.size();
  app::push_user_message(s.app, "u-1", "the question");
  TurnCommitMarks turn = TurnCommitMarks::around_prompt(before, s.app.transcript.entries.size());
  s.frame(&turn);
  // Nothing shown yet: the prompt is held in the viewport.
  EXPECT_EQ(s.committed(), before);
  EXPECT_EQ(rows_with(s.all(), "the question"), 1u) << ::testing::PrintToString(s.all());

  ToolSegment bash;
  bash.id = "t";
  bash.name = "Bash";
  bash.status = ToolSegmentStatus::Completed;
  bash.kind = protocol::ToolKind::Execute;
  bash.raw_input = json::Value{{"command", "make"}};
  state::apply_stream_event(s.app.transcript, TextDelta{"Building first."});
  state::apply_stream_event(s.app.transcript, ToolCall{bash});
  state::apply_stream_event(s.app.transcript, FlushSealed{"t", app::flush_policy(s.app)});
  s.frame(&turn);
  // The turn shows output: its prompt goes; what it sealed still fits and stays in the viewport.
  EXPECT_EQ(s.app.transcript.entries.size(), before + 3);
  EXPECT_EQ(s.committed(), before + 1);

  // The answer grows line by line far past the screen.
  for (int i = 0; i < 30; ++i) {
    state::apply_stream_event(s.app.transcript, TextDelta{"line-" + std::to_string(100 + i) + "\n\n"});
    s.frame(&turn);
  }
  // Once it no longer fit, what had finished went above the viewport while the turn still ran.
  EXPECT_TRUE(turn.sealed);
  EXPECT_EQ(s.committed(), before + 3);
  state::apply_stream_event(s.app.transcript, Commit{"a-u-1", "t"});
  s.frame(nullptr);
  EXPECT_EQ(s.committed(), s.app.transcript.entries.size());
  const Rows sb = s.all();
  for (const char* line : {"the question", "Building first.", "make"})
    EXPECT_EQ(rows_with(sb, line), 1u) << line << "\n" << ::testing::PrintToString(sb);
  for (int i = 0; i < 30; ++i)
    EXPECT_EQ(rows_with(sb, "line-" + std::to_string(100 + i)), 1u) << i << "\n" << ::testing::PrintToString(sb);
}

}  // namespace
}  // namespace tavik::tui::runner
