// Background agents launched together: which runs of entries become one agent tree, and the tree
// as drawn from the agents' live records (header, two rows per agent, truncation, gaps, states).
#include "tui/render/agent_group.hpp"

#include <gtest/gtest.h>

#include "tui/render/screen.hpp"
#include "tui/render/transcript_lines.hpp"
#include "tui/state/fixtures.hpp"
#include "tui/state/stream.hpp"

namespace tavik::tui {
namespace {

using testing::assistant_row;
using testing::assistant_text;
using testing::rows_of;
using testing::user_row;
using Rows = std::vector<std::string>;

// Checks background agent launches in three stages: how build_segments groups transcript entries,
// how render_agent_group draws one group, and how render_transcript_lines shows the same tree
// inside a whole transcript. The builders make entries out of launch blocks, and a usage map
// supplies each agent's live record under the id of its launch call. draw returns the rows as text
// together with the buffer, so a test can compare wording and cell styles from a single render.
ThemeStyles styles() { return theme::theme_styles(ThemeName::Dark); }

// Builds a call that counts as a background launch: its output has the async_launched status,
// although the call itself is already completed. Every block gets the same agent_id, so only the
// call id tells two launches apart, and that id is the key the usage maps use.
protocol::AssistantToolUseBlock launch(std::string id, json::Value input) {
  protocol::AssistantToolUseBlock b;
  b.id = std::move(id);
  b.name = "Agent";
  b.input = std::move(input);
  b.status = ToolSegmentStatus::Completed;
  b.raw_output = json::Value{{"status", "async_launched"}, {"agent_id", "a1"}};
  return b;
}

// Gives no subagent_type, so the tree labels these agents with the plain tool name, as in
// Agent(scan).
protocol::AssistantToolUseBlock agent(std::string id, std::string description) {
  return launch(std::move(id), {{"description", std::move(description)}, {"prompt", "Do it."}});
}

// Wraps an empty tool result in a user message of its own, so that it stands as a separate entry
// between two launches.
protocol::Message results(std::string id, std::string call) {
  protocol::UserMessage u;
  u.uuid = std::move(id);
  u.message.content.push_back(
      protocol::UserContentBlock(protocol::UserToolResultBlock{std::move(call), protocol::ToolResultContent{}, false}));
  return protocol::Message(std::move(u));
}

TEST(AgentGroup, RunsOfBackgroundLaunchesBecomeOneTree) {
  // 'S' a single entry, 'T' a tool group, 'A' an agent group, with the entries of each.
  using Shape = std::vector<std::pair<char, std::vector<std::size_t>>>;
  // Reduces segments to a letter and entry indices so that a whole grouping compares with one ==.
  // The last branch takes whatever is left as an agent group; std::get throws if it is another
  // kind.
  auto shape = [](const std::vector<TranscriptSegment>& segments) {
    Shape out;
    for (const auto& s : segments) {
      if (const auto* one = std::get_if<SingleSegment>(&s))
        out.push_back({'S', {one->index}});
      else if (const auto* t = std::get_if<ToolGroupSegment>(&s))
        out.push_back({'T', t->indices});
      else
        out.push_back({'A', std::get<AgentGroupSegment>(s).indices});
    }
    return out;
  };
  const auto thinking = assistant_row("t", {protocol::AssistantThinkingBlock{"hmm", std::nullopt}});
  struct Case {
    const char* name;
    std::vector<protocol::Message> entries;
    Shape want;
  };
  // Indices count entries, not launches: two launches in one entry give {1}, while one launch in
  // each of two entries gives {0, 1}. A skipped meta row leaves a hole, as in {0, 2}, but thinking
  // that joins the tree keeps its index. A group needs two launches, so a run cut by a tool result
  // falls back to single entries.
  const Case cases[] = {
      {"a lone launch is drawn as its call", {user_row("u", "go"), assistant_row("a", {agent("1", "scan")})},
       {{'S', {0}}, {'S', {1}}}},
      {"two launches in one entry",
       {user_row("u", "go"), assistant_row("a", {agent("1", "scan"), agent("2", "test")})},
       {{'S', {0}}, {'A', {1}}}},
      {"one launch in each of two entries, then the answer",
       {assistant_row("a", {agent("1", "scan")}), assistant_row("b", {agent("2", "test")}), assistant_text("c", "ok")},
       {{'A', {0, 1}}, {'S', {2}}}},
      {"a meta row between launches does not break the run",
       {assistant_row("a", {agent("1", "scan")}), user_row("m", "meta", true), assistant_row("b", {agent("2", "x")})},
       {{'A', {0, 2}}}},
      {"a tool result between launches breaks it",
       {assistant_row("a", {agent("1", "scan")}), results("r", "1"), assistant_row("b", {agent("2", "x")})},
       {{'S', {0}}, {'S', {1}}, {'S', {2}}}},
      {"text beside a launch keeps the entry apart",
       {assistant_row("a", {agent("1", "scan")}),
        assistant_row("b", {protocol::AssistantTextBlock{"Starting the tests."}, agent("2", "x")})},
       {{'S', {0}}, {'S', {1}}}},
      {"hidden thinking in front joins the tree",
       {thinking, assistant_row("a", {agent("1", "scan")}), assistant_row("b", {agent("2", "x")})},
       {{'A', {0, 1, 2}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(transcript_segments::build_segments(c.entries, false)), c.want) << c.name;
}

struct Drawn {
  std::uint16_t used;
  Rows rows;
  term::Buffer buf;
};

// Draws all the entries as one group without going through build_segments, so the caller must pass
// only entries that belong together. The clock travels in the styles, which lets a test choose the
// moment of the blink.
Drawn draw(const std::vector<protocol::Message>& entries, const AgentUsageMap& usage, std::uint16_t height,
           bool gap = false, std::uint64_t clock_ms = 0, std::uint16_t width = 80) {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < entries.size(); ++i) indices.push_back(i);
  TranscriptRenderOptions options;
  // The options hold a pointer to the caller's map, which must live until the render returns. A
  // temporary {} at a call site does, since it lasts to the end of the full expression.
  options.agent_usage = &usage;
  ThemeStyles st = styles();
  st.clock_ms = clock_ms;
  term::Buffer buf(term::Rect{0, 0, width, height});
  const std::uint16_t used =
      transcript_segments::render_agent_group(entries, indices, buf.area(), buf, st, 0, gap, options);
  // Braced initialisers run left to right, so the rows are read before the buffer is moved out.
  // Putting the buffer first would read a moved-from one.
  return {used, rows_of(buf, height), std::move(buf)};
}

TEST(AgentGroup, TheTreeShowsEachAgentsTypeCountsAndActivity) {
  // Three launches in two entries still make one tree. The second has no description, so the first
  // line of its prompt stands in, and the third has no type, so it is labelled Agent.
  const std::vector<protocol::Message> entries = {
      assistant_row("a", {launch("1", {{"subagent_type", "Explore"}, {"description", "Find the config loader"}}),
                          launch("2", {{"subagent_type", "Plan"}, {"prompt", "Plan the migration\nstep by step"}})}),
      assistant_row("b", {launch("3", {{"description", "Check the tests"}})})};
  // Agent 2 gets no record on purpose: its row shows no counts and reads Launched.
  AgentUsageMap usage;
  usage["1"] = {4, 1234, "Reading src/config.rs", std::nullopt, BackgroundAgentState::Running};
  usage["3"] = {9, 15000, std::nullopt, "  Check the tests  ", BackgroundAgentState::Done};
  const Drawn d = draw(entries, usage, 8);
  // One header row plus two rows for each of three agents; the eighth row of the buffer stays
  // blank.
  EXPECT_EQ(d.used, 7);
  EXPECT_EQ(d.rows, (Rows{"\u25cf Running 3 agents\u2026 (Ctrl+O to expand)",
                          "\u251c Explore(Find the config loader) \u00b7 4 tool uses \u00b7 1.2k tokens",
                          "\u2502 \u23bf  Reading src/config.rs", "\u251c Plan(Plan the migration)",
                          "\u2502 \u23bf  Launched", "\u2514 Agent(Check the tests) \u00b7 9 tool uses \u00b7 15.0k tokens",
                          "  \u23bf  Done", ""}));
  // Still running: the bullet blinks once a second; the rows below it never do.
  auto dim = [](const term::Cell& c) { return (c.modifier & term::Modifier::Dim) != 0; };
  // 1500 ms falls in the other half of the blink from the default clock of 0, so the bullet's
  // dimming must differ between the two renders.
  const Drawn odd = draw(entries, usage, 8, false, 1500);
  EXPECT_NE(dim(d.buf.at(0, 0)), dim(odd.buf.at(0, 0)));
  EXPECT_EQ(dim(d.buf.at(0, 1)), dim(odd.buf.at(0, 1)));
}

TEST(AgentGroup, StatesGapsAndTruncation) {
  const std::vector<protocol::Message> two = {assistant_row("a", {agent("1", "scan"), agent("2", "test")})};
  AgentUsageMap done_and_failed;
  // 999 and 1000 sit on either side of the switch to the short form, giving 999 tokens and 1.0k
  // tokens; the count of 1 checks the singular tool use. The second agent's activity is only
  // blanks, and its row reads Failed.
  done_and_failed["1"] = {1, 999, std::nullopt, std::nullopt, BackgroundAgentState::Done};
  done_and_failed["2"] = {2, 1000, "  ", std::nullopt, BackgroundAgentState::Failed};
  // Every agent ended, one failed: the tree has run, its bullet is red and steady.
  const Drawn ended = draw(two, done_and_failed, 6, false, 1500);
  EXPECT_EQ(ended.rows, (Rows{"\u25cf Ran 2 agents\u2026 (Ctrl+O to expand)",
                              "\u251c Agent(scan) \u00b7 1 tool use \u00b7 999 tokens", "\u2502 \u23bf  Done",
                              "\u2514 Agent(test) \u00b7 2 tool uses \u00b7 1.0k tokens", "  \u23bf  Failed", ""}));
  EXPECT_EQ(ended.buf.at(0, 0).fg, styles().error_bold.fg);
  EXPECT_EQ(ended.buf.at(0, 0).modifier, draw(two, done_and_failed, 6, false, 500).buf.at(0, 0).modifier);

  // No records yet: every agent reads as just launched.
  const Drawn unknown = draw(two, {}, 5);
  // An agent without a record counts as not yet ended, so the header says Running rather than Ran.
  EXPECT_EQ(unknown.rows[0], "\u25cf Running 2 agents\u2026 (Ctrl+O to expand)");
  EXPECT_EQ(unknown.rows[2], "\u2502 \u23bf  Launched");
  EXPECT_EQ(unknown.rows[4], "  \u23bf  Launched");

  // Three rows list one agent: it keeps the branch glyphs, since another follows out of sight.
  const Drawn cut = draw(two, {}, 3);
  // The header takes one row and the first agent two, which uses up the height.
  EXPECT_EQ(cut.used, 3);
  EXPECT_EQ(cut.rows, (Rows{"\u25cf Running 2 agents\u2026 (Ctrl+O to expand)", "\u251c Agent(scan)",
                            "\u2502 \u23bf  Launched"}));

  // With the gap row: two rows give the gap and the header; one row gives the gap alone.
  const Drawn header_only = draw(two, {}, 2, true);
  EXPECT_EQ(header_only.used, 2);
  EXPECT_EQ(header_only.rows, (Rows{"", "\u25cf Running 2 agents\u2026 (Ctrl+O to expand)"}));
  const Drawn gap_only = draw(two, {}, 1, true);
  EXPECT_EQ(gap_only.used, 1);
  EXPECT_EQ(gap_only.rows, (Rows{""}));

  // An input that is no object: the plain tool name and the fallback description.
  const std::vector<protocol::Message> odd = {assistant_row("a", {launch("1", json::Value("x")), agent("2", "b")})};
  EXPECT_EQ(draw(odd, {}, 5).rows[1], "\u251c Agent(background agent)");

  // The type, the description and the activity are the model's: hidden and reordering characters
  // in them show as escapes.
  const std::vector<protocol::Message> hidden = {
      assistant_row("a", {launch("1", {{"subagent_type", "Expl\u202eore"}, {"description", "sc\u200ban"}}),
                          agent("2", "b")})};
  AgentUsageMap busy;
  busy["1"] = {1, 10, "Reading a\u2067b", std::nullopt, BackgroundAgentState::Running};
  const Drawn escaped = draw(hidden, busy, 5);
  EXPECT_EQ(escaped.rows[1], "\u251c Expl\\u202eore(sc\\u200ban) \u00b7 1 tool use \u00b7 10 tokens");
  EXPECT_EQ(escaped.rows[2], "\u2502 \u23bf  Reading a\\u2067b");
}

TEST(AgentGroup, TheTranscriptDrawsTheTreeAndExpandsItEntryByEntry) {
  TranscriptState st;
  state::push_entry(st, user_row("u", "go"));
  state::push_entry(st, assistant_row("a", {agent("1", "scan")}));
  state::push_entry(st, assistant_row("b", {agent("2", "test")}));
  state::push_entry(st, assistant_text("c", "Both are running."));
  TranscriptRenderCache cache;
  term::Buffer buf(term::Rect{0, 0, 60, 12});
  // No usage map is passed here, so both agents read Launched. The buffer starts at row 0, so
  // next_row is also the number of rows drawn.
  auto r = transcript::render_transcript_lines(st, buf.area(), buf, styles(), 0, 0, 0, false, 0, cache, false, {});
  EXPECT_EQ(rows_of(buf, r.next_row),
            (Rows{"\u276f go", "", "\u25cf Running 2 agents\u2026 (Ctrl+O to expand)", "\u251c Agent(scan)",
                  "\u2502 \u23bf  Launched", "\u2514 Agent(test)", "  \u23bf  Launched", "", "\u25cf Both are running."}));
  // One row for the prompt, five for the tree, one for the answer, and a blank row between each
  // pair: 1 + 1 + 5 + 1 + 1.
  EXPECT_EQ(r.total_rows, 9u);

  // A record arriving changes the tree on the next frame (the caller bumps the generation).
  AgentUsageMap usage;
  usage["2"] = {3, 200, "Running the suite", std::nullopt, BackgroundAgentState::Running};
  TranscriptRenderOptions options;
  options.agent_usage = &usage;
  // The same cache serves every render in this test, so the new generation marks the tree drawn
  // without records as out of date.
  options.agent_usage_generation = 1;
  r = transcript::render_transcript_lines(st, buf.area(), buf, styles(), 0, 0, 0, false, 0, cache, false, options);
  EXPECT_EQ(rows_of(buf, r.next_row)[5], "\u2514 Agent(test) \u00b7 3 tool uses \u00b7 200 tokens");
  EXPECT_EQ(rows_of(buf, r.next_row)[6], "  \u23bf  Running the suite");

  // Expanded, each launch is drawn as its own call again.
  term::Buffer wide(term::Rect{0, 0, 60, 30});
  // Apart from the buffer, the only change from the call before is the 0 that became 1, and that
  // is what expands the tree.
  r = transcript::render_transcript_lines(st, wide.area(), wide, styles(), 0, 1, 0, false, 0, cache, false, options);
  const Rows expanded = rows_of(wide, r.next_row);
  // Agent rows in the tree start with a branch glyph and its header with Running or Ran, so a
  // bullet followed by Agent can only be a call drawn by itself.
  EXPECT_EQ(std::count_if(expanded.begin(), expanded.end(),
                          [](const std::string& l) { return l.starts_with("\u25cf Agent"); }),
            2)
      << ::testing::PrintToString(expanded);
  EXPECT_EQ(std::find_if(expanded.begin(), expanded.end(),
                         [](const std::string& l) { return l.find("agents\u2026") != std::string::npos; }),
            expanded.end());
}

}  // namespace
}  // namespace tavik::tui
