// The transcript window: message items, measurement through the render cache, scrolling, the
// " new " divider and the live overlay below the finished entries.
#include "tui/render/transcript_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tui/render/message_items.hpp"
#include "tui/render/overlay.hpp"
#include "tui/render/result_lines.hpp"
#include "tui/render/rows.hpp"
#include "tui/render/screen.hpp"
#include "tui/state/fixtures.hpp"
#include "tui/state/stream.hpp"

namespace tavik::tui {
namespace {

using testing::assistant_row;
using testing::assistant_text;
using testing::rows_of;
using testing::tool;
using testing::user_row;
using Rows = std::vector<std::string>;
using S = ToolSegmentStatus;

ThemeStyles styles() { return theme::theme_styles(ThemeName::Dark); }

struct Window {
  TranscriptRenderResult result;
  Rows text;
};

Window render(const TranscriptState& st, std::uint16_t height, std::uint64_t scroll, TranscriptRenderCache& cache,
              const TranscriptRenderOptions& options = {}, bool divider = false, std::uint64_t first_new = 0,
              std::uint64_t extra = 0, std::uint16_t width = 30) {
  term::Buffer buf(term::Rect{0, 0, width, height});
  auto r = transcript::render_transcript_lines(st, buf.area(), buf, styles(), scroll, 0, extra, divider, first_new,
                                               cache, false, options);
  return {r, rows_of(buf, height)};
}

protocol::AssistantToolUseBlock live_block(std::string id, std::string name, json::Value input,
                                           std::optional<S> status = S::Completed) {
  protocol::AssistantToolUseBlock b;
  b.id = std::move(id);
  b.name = std::move(name);
  b.input = std::move(input);
  b.status = status;
  return b;
}

TEST(MessageItems, RoadsOfAnEntry) {
  struct Case {
    const char* name;
    protocol::Message entry;
    bool gap;
    Rows want;
  } cases[] = {
      {"tool calls with a gap between them",
       assistant_row("a",
                     {live_block("1", "Bash", {{"command", "ls"}}), live_block("2", "Bash", {{"command", "pwd"}})}),
       false,
       {"\u25cf Bash (ls)", "", "\u25cf Bash (pwd)"}},
      {"leading gap above the first call",
       assistant_row("a", {live_block("1", "Bash", {{"command", "ls"}})}),
       true,
       {"", "\u25cf Bash (ls)"}},
      {"stored block without live details takes the general road",
       assistant_row("a", {live_block("1", "Bash", {{"command", "ls"}}, std::nullopt)}),
       false,
       {"\u25cf Bash (command=ls)"}},
      {"a format character in a finished call is shown as its escape",
       assistant_row("a", {live_block("1", "Bash", {{"command", "a\u202eb"}})}),
       false,
       {"\u25cf Bash (a\\u202eb)"}},
      {"and so on the general road",
       assistant_row("a", {live_block("1", "Bash", {{"command", "a\u200bb"}}, std::nullopt)}),
       false,
       {"\u25cf Bash (command=a\\u200bb)"}},
      {"and in the name of a deferred tool",
       assistant_row("a", {live_block("1", "InvokeDeferredTool", {{"tool_name", "a\u200bb"}}, std::nullopt)}),
       false,
       {"\u25cf a\\u200bb", "  (tool_name=a\\u200bb)"}},
      // Text beside the call sends the entry down the message renderer's road.
      {"and in the path of an edit beside text", [] {
         protocol::AssistantToolUseBlock b = live_block("1", "Edit", {{"file_path", "a"}}, std::nullopt);
         b.tool_call_content = std::vector<protocol::ToolCallContent>{protocol::DiffContent{"a\u202eb", std::nullopt, "x"}};
         return assistant_row("a", {protocol::AssistantTextBlock{"Done."}, b});
       }(),
       false,
       {"\u25cf Done.", "\u25cf Edit (a\\u202eb) \u00b7 Added 1", "  line", "   1 +x"}},
      {"a lone TodoWrite takes the general road",
       assistant_row("a", {live_block("1", "TodoWrite", {{"x", 1}})}),
       false,
       {""}},  // the message renderer keeps the to-do list out of the transcript
      {"generated image",
       assistant_row("a", {protocol::AssistantGeneratedImageBlock{"i", {}, "  ", "", {}, {}}}),
       false,
       {"\u25cf Generated image (image/png)"}},
      {"user text", user_row("u", "hello\nthere"), false, {"\u276f hello", "  there"}},
      {"unknown kind", protocol::Message(protocol::UnknownRow{}), false, {"[unknown message type]"}},
      {"meta row drawn alone", user_row("m", "x", true), false, {"[unknown message type]"}},
  };
  for (const Case& c : cases) {
    term::Buffer buf(term::Rect{0, 0, 30, 6});
    std::uint16_t r = transcript::render_message_items(c.entry, buf.area(), buf, styles(), 0, c.gap, std::nullopt, {});
    EXPECT_EQ(rows_of(buf, r), c.want) << c.name;
  }
  term::Buffer none(term::Rect{0, 0, 0, 0});
  EXPECT_EQ(
      transcript::render_message_items(user_row("u", "x"), none.area(), none, styles(), 0, false, std::nullopt, {}), 0);
}

// Foreground sub-agents that have ended are no group of their own: each entry keeps its row, one
// after another, whatever ran between them.
TEST(TranscriptSegments, EndedSubAgentsKeepTheirOwnRows) {
  auto agent = [](std::string id, std::string description, std::optional<S> status) {
    return live_block(std::move(id), "Agent", {{"description", std::move(description)}}, status);
  };
  using Shape = std::vector<std::pair<char, std::vector<std::size_t>>>;  // 'S' single, 'T' tool group, 'A' agent tree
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
  struct Case {
    const char* name;
    std::vector<protocol::Message> entries;
    Shape want;
  };
  const Case cases[] = {
      {"one entry per call, as sealed live",
       {user_row("u", "go"), assistant_row("a", {agent("1", "scan", S::Completed)}),
        assistant_row("b", {agent("2", "test", S::Failed)}), assistant_text("c", "done")},
       {{'S', {0}}, {'S', {1}}, {'S', {2}}, {'S', {3}}}},
      {"two calls in one stored answer, read back without live details",
       {assistant_row("a", {agent("1", "scan", std::nullopt), agent("2", "test", std::nullopt)})},
       {{'S', {0}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(transcript_segments::build_segments(c.entries, false)), c.want) << c.name;
}

TEST(MessageItems, ThinkingKeyAndFinishedStatus) {
  EXPECT_FALSE(transcript::is_thinking_hidden(std::nullopt, "a", 0));
  EXPECT_TRUE(transcript::is_thinking_hidden(std::string("no-thinking"), "a", 0));
  EXPECT_FALSE(transcript::is_thinking_hidden(std::string("a:1"), "a", 1));
  EXPECT_TRUE(transcript::is_thinking_hidden(std::string("a:1"), "a", 0));

  auto view = transcript::tool_call_view(live_block("1", "Edit", {{"file_path", "f"}}, S::InProgress), true);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->status, S::Completed);
  EXPECT_EQ(view->kind, ToolKind::Edit);
  EXPECT_EQ(transcript::tool_call_view(live_block("1", "Bash", {}, S::Failed), true)->status, S::Failed);
  EXPECT_FALSE(transcript::tool_call_view(live_block("1", "TaskList", {}), true));

  protocol::Message entry = assistant_row("a", {protocol::AssistantThinkingBlock{"first idea\nmore", std::nullopt},
                                                live_block("1", "Bash", {{"command", "ls"}})});
  auto draw = [&](std::optional<std::string> key) {
    term::Buffer buf(term::Rect{0, 0, 40, 6});
    std::uint16_t r = transcript::render_message_items(entry, buf.area(), buf, styles(), 0, false, key, {});
    return rows_of(buf, r);
  };
  EXPECT_EQ(draw(std::nullopt), (Rows{"\u00b7 first idea (Ctrl+O to expand)", "", "\u25cf Bash (ls)"}));
  EXPECT_EQ(draw(std::string("no-thinking")), (Rows{"\u25cf Bash (ls)"}));
  EXPECT_EQ(draw(std::string("a:0")), (Rows{"\u00b7 first idea (Ctrl+O to expand)", "", "\u25cf Bash (ls)"}));

  // The general road (an answer, a thought sealed on its own, a stored row) keeps to the same key.
  const protocol::AssistantThinkingBlock idea{"first idea\nmore", std::nullopt};
  const protocol::Message answer = assistant_row("b", {idea, protocol::AssistantTextBlock{"done"}});
  const protocol::Message alone = assistant_row("c", {idea});
  struct KeyCase {
    const char* name;
    const protocol::Message* entry;
    std::optional<std::string> key;
    Rows want;
  };
  const Rows both{"\u00b7 first idea (Ctrl+O to expand)", "", "\u25cf done"};
  const KeyCase general[] = {
      {"no key", &answer, std::nullopt, both},
      {"its own key", &answer, "b:0", both},
      {"another entry's key", &answer, "a:0", {"\u25cf done"}},
      {"another block's key", &answer, "b:1", {"\u25cf done"}},
      {"no thinking", &answer, "no-thinking", {"\u25cf done"}},
      {"a lone thought, its key", &alone, "c:0", {"\u00b7 first idea (Ctrl+O to expand)"}},
      {"a lone thought, another key", &alone, "a:0", {}},
  };
  for (const KeyCase& c : general) {
    term::Buffer buf(term::Rect{0, 0, 40, 6});
    std::uint16_t r = transcript::render_message_items(*c.entry, buf.area(), buf, styles(), 0, false, c.key, {});
    EXPECT_EQ(rows_of(buf, r), c.want) << c.name;
  }
}

TranscriptState numbered(int n) {
  TranscriptState st;
  for (int i = 0; i < n; ++i)
    state::push_entry(st, assistant_text("e" + std::to_string(i), "line " + std::to_string(i)));
  return st;
}

TEST(TranscriptLines, ScrollClampsAndCutsTheFirstSegment) {
  TranscriptRenderCache cache;
  TranscriptState empty;
  Window w0 = render(empty, 5, 0, cache, {}, false, 0, 3);
  EXPECT_EQ(w0.result.total_rows, 3u);
  EXPECT_EQ(w0.result.next_row, 0);

  TranscriptState st = numbered(4);  // rows: 1, then gap + 1 for each later entry = 7
  Window bottom = render(st, 3, kFollowBottom, cache);
  EXPECT_EQ(bottom.result.total_rows, 7u);
  EXPECT_EQ(bottom.text, (Rows{"\u25cf line 2", "", "\u25cf line 3"}));
  Window cut = render(st, 3, 2, cache);  // starts on the second row of entry 1 (its gap is row 1)
  EXPECT_EQ(cut.text, (Rows{"\u25cf line 1", "", "\u25cf line 2"}));
  EXPECT_EQ(render(st, 3, 1000, cache).text, bottom.text);
  Window zero = render(st, 0, 0, cache);
  EXPECT_EQ(zero.result.total_rows, 7u);
}

TEST(TranscriptLines, DividerIsCountedAndCanBeTheFirstRow) {
  TranscriptRenderCache cache;
  TranscriptState st = numbered(2);
  Window w = render(st, 10, 0, cache, {}, true, 1, 0, 20);
  EXPECT_EQ(w.result.total_rows, 4u);
  EXPECT_EQ(w.text[1],
            "\u2500\u2500\u2500\u2500\u2500\u2500\u2500 new \u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500");
  Window top = render(st, 2, 1, cache, {}, true, 1, 0, 20);
  EXPECT_EQ(top.text[0].substr(0, 3), "\u2500");
  EXPECT_EQ(render(st, 10, 0, cache, {}, true, 2, 0, 20).result.total_rows, 3u);
}

TEST(TranscriptLines, CacheRemeasuresOnlyChangedEntries) {
  TranscriptRenderCache cache;
  TranscriptState st = numbered(3);
  render(st, 10, 0, cache);
  EXPECT_EQ(cache.height_count(), 3u);
  render(st, 10, 0, cache, {}, false, 0, 0, 25);  // another width: new keys, old ones stay
  EXPECT_EQ(cache.height_count(), 6u);
  state::push_entry(st, assistant_text("e1", "replaced\nwith two lines"));
  Window w = render(st, 10, 0, cache);
  EXPECT_EQ(w.result.total_rows, 6u);
  EXPECT_EQ(cache.heights.at("e1").revision, 4u);
  EXPECT_EQ(cache.heights.at("e1").heights.size(), 1u);  // the heights of the old revision are gone, at every width
  TranscriptRenderOptions changed;
  changed.diff_flag = true;
  render(st, 10, 0, cache, changed);
  EXPECT_EQ(cache.height_count(), 3u);  // an option change empties the cache first
}

// A transcript rebuilt from stored entries (every revision 1) puts other entries at the places
// of the old ones. Once the entry heights are emptied, as a rewind empties them, a folded group
// at the same places is measured again rather than taken at the old group's height.
TEST(TranscriptLines, AGroupRebuiltAtTheSamePlacesIsMeasuredAgain) {
  auto read = [](std::string id, std::string path) { return live_block(std::move(id), "Read", {{"file_path", path}}); };
  auto grep = [](std::string id, std::string pattern) {
    return live_block(std::move(id), "Grep", {{"pattern", std::move(pattern)}});
  };
  auto state_of = [](std::vector<protocol::Message> entries) { return transcript::from_entries(std::move(entries)); };
  const TranscriptState short_group =
      state_of({user_row("u1", "go"), assistant_row("a1", {read("1", "/a"), read("2", "/b")})});
  const TranscriptState long_group = state_of({user_row("u2", "go"), assistant_row(
      "a2", {read("3", "/a"), grep("4", "alpha"), grep("5", "beta"), live_block("6", "Glob", {{"pattern", "*.c"}})})});
  const std::uint16_t width = 16;
  TranscriptRenderCache fresh_for_long;
  const std::uint64_t long_rows = render(long_group, 10, 0, fresh_for_long, {}, false, 0, 0, width).result.total_rows;
  TranscriptRenderCache fresh_for_short;
  const std::uint64_t short_rows = render(short_group, 10, 0, fresh_for_short, {}, false, 0, 0, width).result.total_rows;
  ASSERT_NE(long_rows, short_rows);  // the fixture needs two groups of different heights

  TranscriptRenderCache kept;
  EXPECT_EQ(render(short_group, 10, 0, kept, {}, false, 0, 0, width).result.total_rows, short_rows);
  cache::clear_render_cache(kept);
  EXPECT_EQ(render(long_group, 10, 0, kept, {}, false, 0, 0, width).result.total_rows, long_rows);
}

// An entry drawn through the message renderer with a text and a call: the call's row is the one
// that names the command.
protocol::Message text_and_call(std::string id, std::string command, std::optional<S> status) {
  return assistant_row(id, {protocol::AssistantTextBlock{"working on it"},
                            live_block(id + "-call", "Bash", {{"command", std::move(command)}}, status)});
}

// The cell in front of the row that names `text`; none when no row does.
const term::Cell* bullet_of(const term::Buffer& buf, std::string_view text) {
  const Rows rows = rows_of(buf, buf.area().height);
  for (std::size_t y = 0; y < rows.size(); ++y)
    if (rows[y].find(text) != std::string::npos) return buf.cell(0, std::uint16_t(y));
  return nullptr;
}

// A call still running in a finished entry blinks once a second as the frames' clock moves on;
// an ended or failed one keeps its bullet whatever the clock says. The cache is kept across the
// frames, as the interface keeps it, so a stale drawing would show.
TEST(TranscriptLines, OnlyARunningCallBlinksWithTheClock) {
  struct Case {
    const char* name;
    std::optional<S> status;
    std::uint64_t clock_ms;
    bool dim;
  } cases[] = {
      {"running, even second", S::InProgress, 0, false},
      {"running, odd second", S::InProgress, 1000, true},
      {"running, the next even second", S::InProgress, 2000, false},
      {"running, late in an odd second", S::InProgress, 3999, true},
      {"pending, odd second", S::Pending, 1000, true},
      {"completed, even second", S::Completed, 0, false},
      {"completed, odd second", S::Completed, 1000, false},
      {"failed, odd second", S::Failed, 1000, false},
  };
  const ThemeStyles base = styles();
  TranscriptRenderCache cache;
  for (const Case& c : cases) {
    TranscriptState st;
    state::push_entry(st, text_and_call("a", "sleep 3", c.status));
    ThemeStyles frame = base;
    frame.clock_ms = c.clock_ms;
    term::Buffer buf(term::Rect{0, 0, 40, 6});
    transcript::render_transcript_lines(st, buf.area(), buf, frame, 0, 0, 0, false, 0, cache, true, {});
    const term::Cell* bullet = bullet_of(buf, "sleep 3");
    ASSERT_NE(bullet, nullptr) << c.name << ::testing::PrintToString(rows_of(buf, 6));
    EXPECT_EQ(bullet->symbol, "\u25cf") << c.name;
    EXPECT_EQ(bool(bullet->modifier & term::Modifier::Dim), c.dim) << c.name;
  }
}

// The clock moves on every frame; an entry with nothing running keeps the rows drawn for it when
// the blink phase turns, and only the running one is drawn again.
TEST(TranscriptLines, APhaseChangeRedrawsOnlyWhatBlinks) {
  TranscriptState st;
  state::push_entry(st, text_and_call("done", "ls", S::Completed));
  state::push_entry(st, text_and_call("run", "sleep 3", S::InProgress));
  TranscriptRenderCache cache;
  ThemeStyles frame = styles();
  term::Buffer even(term::Rect{0, 0, 40, 12});
  transcript::render_transcript_lines(st, even.area(), even, frame, 0, 0, 0, false, 0, cache, true, {});
  ASSERT_TRUE(cache.drawn.contains("done"));
  ASSERT_TRUE(cache.drawn.contains("run"));
  // A mark at the end of each call's row in the kept rows: it shows again only where the rows
  // were copied, not drawn anew.
  const std::pair<const char*, const char*> calls[] = {{"done", "Bash (ls)"}, {"run", "Bash (sleep 3)"}};
  for (const auto& [id, text] : calls) {
    term::Buffer& kept = cache.drawn.at(id).rows;
    const Rows rows = rows_of(kept, kept.area().height);
    for (std::size_t y = 0; y < rows.size(); ++y)
      if (rows[y].find(text) != std::string::npos) kept.cell(39, std::uint16_t(y))->set_symbol("#");
  }
  frame.clock_ms = 1000;
  term::Buffer odd(term::Rect{0, 0, 40, 12});
  transcript::render_transcript_lines(st, odd.area(), odd, frame, 0, 0, 0, false, 0, cache, true, {});
  const Rows rows = rows_of(odd, 12);
  const auto marked = [&](std::string_view text) {
    for (std::size_t y = 0; y < rows.size(); ++y)
      if (rows[y].find(text) != std::string::npos) return odd.cell(39, std::uint16_t(y))->symbol == "#";
    return false;
  };
  EXPECT_TRUE(marked("Bash (ls)")) << ::testing::PrintToString(rows);
  EXPECT_FALSE(marked("Bash (sleep 3)")) << ::testing::PrintToString(rows);
  EXPECT_TRUE(bullet_of(odd, "sleep 3")->modifier & term::Modifier::Dim);
  EXPECT_FALSE(bullet_of(odd, "ls")->modifier & term::Modifier::Dim);
}

TEST(TranscriptLines, ThinkingKeyAndMetaRows) {
  TranscriptState st;
  state::push_entry(st, user_row("u", "question"));
  state::push_entry(st, assistant_row("a", {protocol::AssistantThinkingBlock{"hmm", std::nullopt},
                                            protocol::AssistantTextBlock{"answer"}}));
  state::push_entry(st, user_row("m", "meta", true));
  EXPECT_EQ(transcript::visible_thinking_key(st, 0, {}), "a:0");
  st.segments.push_back(ThinkSegment{std::nullopt, "live", true});
  EXPECT_EQ(transcript::visible_thinking_key(st, 0, {}), "streaming");
  // With live segments the meta row counts as the latest input: no finished thinking is shown.
  st.segments = {TextSegment{"  "}};
  EXPECT_EQ(transcript::visible_thinking_key(st, 0, {}), "no-thinking");
  EXPECT_EQ(transcript::visible_thinking_key(st, 1, {}), std::nullopt);
  state::push_entry(st, user_row("u2", "next"));
  st.segments.clear();
  EXPECT_EQ(transcript::visible_thinking_key(st, 0, {}), "no-thinking");
  EXPECT_EQ(transcript_segments::build_segments(st.entries, false).size(), 3u);  // the meta row is left out
}

// A compaction's summary is shown as its short view; one the program marked as its own row for
// the model (meta) stays out with every other such row: the compaction's boundary marks it.
TEST(TranscriptLines, ACompactionSummaryIsShownAsItsShortViewUnlessMeta) {
  const auto summary = [](std::string id, std::string file, bool meta) {
    protocol::Message m = user_row(std::move(id),
                                   "<system-generated-history-summary>\nSummary:\n1. Files and Code Sections:\n- " +
                                       file + ": the parser\n2. All user messages:\n- fix the parser\n"
                                       "</system-generated-history-summary>",
                                   meta);
    m.get_if<protocol::UserMessage>()->is_compact_summary = true;
    return m;
  };
  TranscriptState st;
  state::push_entry(st, user_row("u", "question"));
  state::push_entry(st, summary("sm", "src/model-only.cpp", true));
  state::push_entry(st, summary("s", "src/parser.cpp", false));
  state::push_entry(st, user_row("m", "for the model only", true));
  EXPECT_EQ(transcript_segments::build_segments(st.entries, false).size(), 2u);
  TranscriptRenderCache cache;
  const Window w = render(st, 8, 0, cache, {}, false, 0, 0, 60);
  const auto has = [&](std::string_view text) {
    return std::any_of(w.text.begin(), w.text.end(), [&](const std::string& r) { return r.find(text) != r.npos; });
  };
  EXPECT_TRUE(has("\u276f Compacted from last messages")) << ::testing::PrintToString(w.text);
  EXPECT_TRUE(has("\u23bf  Referenced file src/parser.cpp")) << ::testing::PrintToString(w.text);
  EXPECT_TRUE(has("fix the parser")) << ::testing::PrintToString(w.text);
  EXPECT_FALSE(has("model-only")) << ::testing::PrintToString(w.text);
  EXPECT_FALSE(has("for the model only")) << ::testing::PrintToString(w.text);
}

// The report of background work that ended, which the program sent as a turn of its own, is
// meta yet shown as its summary: the reply under it answers it. A meta row that only mentions a
// report, or whose report cannot be read, stays out, raw text and all.
TEST(TranscriptLines, AReportThatStartedATurnIsShownAsItsSummary) {
  const std::string report =
      "<task-notification>\n<task-id>a1</task-id>\n<status>completed</status>\n"
      "<summary>Agent &quot;scan&quot; completed</summary>\n<result>done</result>\n</task-notification>";
  struct Case {
    const char* name;
    std::string text;
    bool meta;
    const char* shown;  // nullptr: the row draws nothing
  } cases[] = {
      {"the program's report", report, true, "\u276f Agent \"scan\" completed"},
      {"a report and a question", report + "\n\n<question-escalation id=\"e1\">Colour?</question-escalation>", true,
       "\u276f Agent \"scan\" completed"},
      {"the same report not marked", report, false, "\u276f Agent \"scan\" completed"},
      {"a question alone", "<question-escalation id=\"e1\">Colour?</question-escalation>", true, nullptr},
      {"a report without its summary", "<task-notification>\n<status>completed</status>\n</task-notification>", true,
       nullptr},
      {"a reminder that quotes a report", "<system-reminder>\n" + report + "\n</system-reminder>", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TranscriptState st;
    state::push_entry(st, user_row("u", "question"));
    state::push_entry(st, user_row("r", c.text, c.meta));
    state::push_entry(st, assistant_row("a", {protocol::AssistantTextBlock{"reply"}}));
    EXPECT_EQ(transcript_segments::build_segments(st.entries, false).size(), c.shown ? 3u : 2u);
    TranscriptRenderCache cache;
    const Window w = render(st, 10, 0, cache, {}, false, 0, 0, 60);
    const auto at = [&](std::string_view text) {
      return std::find_if(w.text.begin(), w.text.end(), [&](const std::string& r) { return r.find(text) != r.npos; });
    };
    if (c.shown) {
      EXPECT_LT(at(c.shown), at("reply")) << ::testing::PrintToString(w.text);
    } else {
      const auto prompts = std::count_if(w.text.begin(), w.text.end(),
                                         [](const std::string& r) { return r.find("\u276f") != r.npos; });
      EXPECT_EQ(prompts, 1) << ::testing::PrintToString(w.text);
    }
    EXPECT_EQ(at("task-notification"), w.text.end()) << ::testing::PrintToString(w.text);
    EXPECT_EQ(at("Colour?"), w.text.end()) << ::testing::PrintToString(w.text);
  }
}

// A finished run of look-only calls folds into one activity line, as it did while it ran.
TEST(TranscriptSegments, RunsOfLookOnlyCallsFoldIntoOneGroup) {
  auto read = [](std::string id, std::string path, std::optional<S> status = S::Completed) {
    return live_block(std::move(id), "Read", {{"file_path", std::move(path)}}, status);
  };
  auto results = [](std::string id, std::vector<std::pair<std::string, bool>> results) {
    protocol::UserMessage u;
    u.uuid = std::move(id);
    for (auto& [call, error] : results)
      u.message.content.push_back(
          protocol::UserContentBlock(protocol::UserToolResultBlock{call, protocol::ToolResultContent{}, error}));
    return protocol::Message(std::move(u));
  };
  auto shell = [](std::string id, std::string command) {
    return live_block(std::move(id), "Bash", {{"command", std::move(command)}});
  };
  const auto thinking = assistant_row("t", {protocol::AssistantThinkingBlock{"hmm", std::nullopt}});
  using Shape = std::vector<std::vector<std::size_t>>;  // one list per segment; a group has several
  auto shape = [](const std::vector<TranscriptSegment>& segments) {
    Shape out;
    for (const auto& s : segments) {
      if (const auto* one = std::get_if<SingleSegment>(&s))
        out.push_back({one->index});
      else
        out.push_back(std::get<ToolGroupSegment>(s).indices);
    }
    return out;
  };
  struct Case {
    const char* name;
    std::vector<protocol::Message> entries;
    Shape want;
  };
  const Case cases[] = {
      {"two reads in one answer",
       {user_row("u", "go"), assistant_row("a", {read("1", "/a"), read("2", "/b")})},
       {{0}, {1}}},
      {"reads over answers and results",
       {user_row("u", "go"), assistant_row("a", {read("1", "/a")}), results("r", {{"1", false}}),
        assistant_row("b", {read("2", "/b")}), results("s", {{"2", false}}), assistant_text("c", "done")},
       {{0}, {1, 2, 3, 4}, {5}}},
      {"a lone read stays itself", {assistant_row("a", {read("1", "/a")}), assistant_text("c", "done")}, {{0}, {1}}},
      // A result on a row of its own (its call has none) is shown, not folded away.
      {"a result for a call outside the run ends it",
       {assistant_row("a", {read("1", "/a"), read("2", "/b")}), results("r", {{"1", false}, {"2", false}}),
        results("s", {{"9", true}}), assistant_row("b", {read("3", "/c")})},
       {{0, 1}, {2}, {3}}},
      {"a failed read folds with the others",
       {assistant_row("a", {read("1", "/a")}), results("r", {{"1", false}}),
        assistant_row("b", {read("2", "/missing", S::Failed)}), results("s", {{"2", true}}),
        assistant_row("c", {read("3", "/c")}), results("t", {{"3", false}}), assistant_text("d", "done")},
       {{0, 1, 2, 3, 4, 5}, {6}}},
      {"hidden thinking in front joins the group",
       {thinking, assistant_row("a", {read("1", "/a"), read("2", "/b")})},
       {{0, 1}}},
      {"a meta row does not break the run",
       {assistant_row("a", {read("1", "/a")}), user_row("m", "meta", true), assistant_row("b", {read("2", "/b")})},
       {{0, 2}}},
      {"another tool ends the run",
       {assistant_row("a", {read("1", "/a")}), assistant_row("b", {live_block("2", "Write", {{"file_path", "/c"}})}),
        assistant_row("c", {read("3", "/d")})},
       {{0}, {1}, {2}}},
      {"a user prompt ends the run",
       {assistant_row("a", {read("1", "/a")}), user_row("u", "stop"), assistant_row("b", {read("2", "/b")})},
       {{0}, {1}, {2}}},
      {"text beside the calls keeps the entry apart",
       {assistant_row("a", {protocol::AssistantTextBlock{"Let me look."}, read("1", "/a"), read("2", "/b")})},
       {{0}}},
      {"shell reads, searches and listings join",
       {assistant_row("a", {shell("1", "cat a.txt"), shell("2", "rg -n todo src"), shell("3", "ls -la")})},
       {{0}}},
      {"a commit or a push ends the run like any other command",
       {assistant_row("a", {read("1", "/a")}), assistant_row("b", {shell("2", "git commit -m x")}),
        assistant_row("c", {read("3", "/b")}), assistant_row("d", {shell("4", "git push origin main")}),
        assistant_row("e", {read("5", "/c")})},
       {{0}, {1}, {2}, {3}, {4}}},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(transcript_segments::build_segments(c.entries, false)), c.want) << c.name;

  // Drawn: the activity line with the key that expands it; a failed result turns its bullet red.
  TranscriptState st;
  state::push_entry(st, user_row("u", "go"));
  state::push_entry(st, assistant_row("a", {read("1", "/a"), read("2", "/b")}));
  state::push_entry(st, results("r", {{"1", false}, {"2", true}}));
  state::push_entry(st, assistant_text("c", "done"));
  TranscriptRenderCache cache;
  Window w = render(st, 6, 0, cache, {}, false, 0, 0, 60);
  EXPECT_EQ(w.text, (Rows{"\u276f go", "", "\u25cf Read 2 files (Ctrl+O to expand)", "", "\u25cf done", ""}));
  EXPECT_EQ(w.result.total_rows, 5u);
  term::Buffer buf(term::Rect{0, 0, 60, 6});
  transcript::render_transcript_lines(st, buf.area(), buf, styles(), 0, 0, 0, false, 0, cache, false, {});
  EXPECT_EQ(buf.at(0, 2).fg, styles().error_bold.fg);
  // Expanded (any detail level), the group's entries are drawn one by one again.
  term::Buffer wide(term::Rect{0, 0, 60, 20});
  const auto r =
      transcript::render_transcript_lines(st, wide.area(), wide, styles(), 0, 1, 0, false, 0, cache, false, {});
  const Rows expanded = rows_of(wide, std::uint16_t(r.next_row));
  EXPECT_NE(std::find_if(expanded.begin(), expanded.end(),
                         [](const std::string& l) { return l.starts_with("\u25cf Read (/b)"); }),
            expanded.end())
      << ::testing::PrintToString(expanded);

  // While the turn runs, the last group names what it works on under its line; not once the user
  // has spoken after it.
  std::vector<protocol::Message> running = {user_row("u", "go"),
                                            assistant_row("a", {read("1", "/a"), read("2", "/b", S::InProgress)})};
  EXPECT_TRUE(transcript_segments::live_group_flag(running, transcript_segments::build_segments(running, false), true));
  EXPECT_FALSE(
      transcript_segments::live_group_flag(running, transcript_segments::build_segments(running, false), false));
  running.push_back(user_row("v", "more"));
  EXPECT_FALSE(
      transcript_segments::live_group_flag(running, transcript_segments::build_segments(running, false), true));
  TranscriptState live;
  state::push_entry(live, user_row("u", "go"));
  state::push_entry(live, assistant_row("a", {read("1", "/a"), read("2", "/b", S::InProgress)}));
  term::Buffer lb(term::Rect{0, 0, 60, 5});
  TranscriptRenderCache live_cache;
  transcript::render_transcript_lines(live, lb.area(), lb, styles(), 0, 0, 0, false, 0, live_cache, true, {});
  // The group of the running turn is summed up as the transcript sums every group (as it ended),
  // with what it dealt with last under its line.
  EXPECT_EQ(rows_of(lb, 5), (Rows{"\u276f go", "", "\u25cf Read 2 files (Ctrl+O to expand)", "\u23bf /b", ""}));

  // Once the turn is over the group's line stands alone.
  term::Buffer hb(term::Rect{0, 0, 60, 6});
  transcript::render_transcript_lines(live, hb.area(), hb, styles(), 0, 0, 0, false, 0, live_cache, false, {});
  EXPECT_EQ(rows_of(hb, 4), (Rows{"\u276f go", "", "\u25cf Read 2 files (Ctrl+O to expand)", ""}));
}

// The live group names what it works on under its line and nothing more; expanded, each call is
// drawn as the call it is, one after the other.
TEST(Overlay, ARunningGroupFoldedAndExpanded) {
  std::vector<StreamSegment> reads{tool("r1", "Read", S::Completed, {{"file_path", "a"}}),
                                   tool("r2", "Read", S::InProgress, {{"file_path", "b"}})};
  term::Buffer folded(term::Rect{0, 0, 80, 5});
  std::uint16_t r =
      render::streaming::render_streaming_overlay(reads, folded.area(), folded, styles(), 0, true, false, {});
  EXPECT_EQ(rows_of(folded, r), (Rows{"\u25cf Reading 2 files\u2026 (Ctrl+O to expand)", "\u23bf b"}));
  term::Buffer expanded(term::Rect{0, 0, 80, 8});
  r = render::streaming::render_streaming_overlay(reads, expanded.area(), expanded, styles(), 2, true, false, {});
  EXPECT_EQ(rows_of(expanded, r), (Rows{"\u25cf Read (a)", "", "\u25cf Read (b)"}));
}

TEST(Overlay, ItemsGapsAndCollapsedGroups) {
  std::vector<StreamSegment> segs{TextSegment{"one"}, TextSegment{" "}, TextSegment{"two"}};
  // Adjacent texts merge in the state; built here by hand to check the separating rows.
  term::Buffer buf(term::Rect{0, 0, 30, 10});
  std::uint16_t r = render::streaming::render_streaming_overlay(segs, buf.area(), buf, styles(), 0, true, false, {});
  EXPECT_EQ(rows_of(buf, r), (Rows{"\u25cf one", "", "\u25cf two"}));
  term::Buffer one_row(term::Rect{0, 0, 30, 1});
  EXPECT_EQ(render::streaming::render_streaming_overlay(segs, one_row.area(), one_row, styles(), 0, true, true, {}), 1);
  EXPECT_EQ(rows_of(one_row, 1), Rows{"\u25cf one"});

  std::vector<StreamSegment> reads{tool("r1", "Read", S::Completed, {{"file_path", "a"}}), ThinkSegment{},
                                   tool("r2", "Grep", S::InProgress, {{"pattern", "p"}})};
  auto items = transcript::build_overlay_items(reads);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(std::get<OverlayCollapsed>(items[0]).members.size(), 3u);
  term::Buffer g(term::Rect{0, 0, 80, 5});
  r = render::streaming::render_streaming_overlay(reads, g.area(), g, styles(), 0, true, false, {});
  // Under the line, behind "⎿" and muted in italics: the item the running call works on (the
  // pending search's pattern, in quotes).
  EXPECT_EQ(rows_of(g, r),
            (Rows{"\u25cf Searching for 1 pattern, reading 1 file\u2026 (Ctrl+O to expand)", "\u23bf \"p\""}));
  for (std::uint16_t x : {0, 2}) {
    EXPECT_EQ(g.at(x, 1).fg, styles().muted_italic.fg) << x;
    EXPECT_EQ(g.at(x, 1).modifier, styles().muted_italic.add) << x;
  }
  // Once every call is done the line is in the past tense, in the muted style, and shell reads join it.
  std::vector<StreamSegment> done{tool("r1", "Read", S::Completed, {{"file_path", "a"}}),
                                  tool("r2", "Bash", S::Completed, {{"command", "cat b.txt"}}),
                                  tool("r3", "Bash", S::Completed, {{"command", "ls -la"}})};
  term::Buffer d(term::Rect{0, 0, 80, 5});
  r = render::streaming::render_streaming_overlay(done, d.area(), d, styles(), 0, true, false, {});
  // The finished group names the item it dealt with last.
  EXPECT_EQ(rows_of(d, r), (Rows{"\u25cf Read 2 files, listed 1 directory (Ctrl+O to expand)", "\u23bf $ ls -la"}));
  EXPECT_EQ(d.at(2, 0).fg, styles().muted.fg);
  EXPECT_NE(styles().muted.fg, styles().plain.fg);
  // The live view counts no shell commands: a git pipeline that searches joins as a search, and
  // the line names no git action nor shell command.
  std::vector<StreamSegment> git{tool("r1", "Bash", S::Completed, {{"command", "git log --oneline | grep fix"}}),
                                 tool("r2", "Read", S::Completed, {{"file_path", "a"}})};
  term::Buffer gb(term::Rect{0, 0, 80, 5});
  r = render::streaming::render_streaming_overlay(git, gb.area(), gb, styles(), 0, true, false, {});
  EXPECT_EQ(rows_of(gb, r), (Rows{"\u25cf Searched for 1 pattern, read 1 file (Ctrl+O to expand)", "\u23bf a"}));
  // A shell command that neither reads, searches nor lists ends the group.
  std::vector<StreamSegment> mixed{tool("r1", "Read", S::Completed, {{"file_path", "a"}}),
                                   tool("r2", "Bash", S::Completed, {{"command", "make"}})};
  EXPECT_TRUE(std::holds_alternative<OverlaySingleTool>(transcript::build_overlay_items(mixed)[0]));

  std::vector<StreamSegment> single{tool("r1", "Read", S::Completed, {{"file_path", "a"}}), TextSegment{"x"}};
  EXPECT_TRUE(std::holds_alternative<OverlaySingleTool>(transcript::build_overlay_items(single)[0]));
}

TEST(TranscriptLines, LiveOverlayFollowsTheEntries) {
  TranscriptState st = numbered(1);
  state::apply_stream_event(st, TextDelta{"streaming"});
  TranscriptRenderCache cache;
  Window w = render(st, 10, 0, cache);
  EXPECT_EQ(w.result.total_rows, 3u);
  EXPECT_EQ(w.text, (Rows{"\u25cf line 0", "", "\u25cf streaming", "", "", "", "", "", "", ""}));
  EXPECT_EQ(w.result.next_row, 3);
  Window scrolled = render(st, 1, 2, cache);
  EXPECT_EQ(scrolled.text, Rows{"\u25cf streaming"});
}

}  // namespace
}  // namespace tavik::tui

namespace tavik::tui {
namespace {

// The live viewport draws with a row budget and the scrollback commit without one, both in every
// frame: each keeps the layouts it made, so neither measures again what the other just drew.
TEST(TranscriptLines, FramesWithAndWithoutALiveBudgetKeepTheirOwnLayouts) {
  TranscriptRenderCache cache;
  TranscriptState st = numbered(3);
  TranscriptRenderOptions live;
  live.live_panel_max_rows = 12;
  EXPECT_EQ(render(st, 10, 0, cache).result.total_rows, 5u);
  EXPECT_EQ(render(st, 10, 0, cache, live).result.total_rows, 5u);
  ASSERT_TRUE(cache.budgeted);
  // Marked heights show whether a layout was kept or measured again. The segments' layouts kept
  // from the frames above are let go of, so that the next frames lay them out from those heights.
  cache.heights.at("e1").heights.at(0).height = 9;
  cache.budgeted->heights.at("e1").heights.at(0).height = 7;
  cache.layout = TranscriptLayout{};
  cache.budgeted->layout = TranscriptLayout{};
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(render(st, 10, 0, cache, live).result.total_rows, 10u) << frame;
    EXPECT_EQ(render(st, 10, 0, cache).result.total_rows, 12u) << frame;
  }
  // A new budget (the terminal grew) measures the budgeted layouts again, and only those.
  live.live_panel_max_rows = 20;
  EXPECT_EQ(render(st, 10, 0, cache, live).result.total_rows, 5u);
  EXPECT_EQ(render(st, 10, 0, cache).result.total_rows, 12u);
  // Emptying the cache empties both.
  cache::clear_render_cache(cache);
  EXPECT_FALSE(cache.budgeted);
  EXPECT_EQ(render(st, 10, 0, cache).result.total_rows, 5u);
}

TEST(TranscriptLines, UncacheableEntriesAndTallEntries) {
  TranscriptState st;
  state::push_entry(st, protocol::Message(protocol::UnknownRow{}));
  std::string tall;
  for (int i = 0; i < 600; ++i) tall += "x\n";
  state::push_entry(st, testing::assistant_text("tall", tall));
  st.entry_revisions[1] = 0;  // a revision of 0 is never cached
  TranscriptRenderCache cache;
  term::Buffer buf(term::Rect{0, 0, 20, 5});
  auto r = transcript::render_transcript_lines(st, buf.area(), buf, styles(), 0, 0, 0, false, 0, cache, false, {});
  EXPECT_EQ(r.total_rows, 1u + 1u + 600u);  // the unknown row, the gap, and every line of the tall one
  EXPECT_EQ(cache.height_count(), 0u);
  st.entry_revisions[1] = 7;
  transcript::render_transcript_lines(st, buf.area(), buf, styles(), 0, 0, 0, false, 0, cache, false, {});
  EXPECT_EQ(cache.height_count(), 1u);
}

// A reply taller than any measuring buffer is measured whole, so its last line can be scrolled
// to, whether it is finished (kept in the cache or not) or still streaming.
TEST(TranscriptLines, ATallReplyCanBeScrolledToItsEnd) {
  std::string reply;
  for (int i = 1; i <= 1200; ++i) reply += "line " + std::to_string(i) + "\n";
  for (std::uint64_t revision : {std::uint64_t(3), std::uint64_t(0)}) {
    TranscriptState st;
    state::push_entry(st, user_row("u", "long please"));
    state::push_entry(st, assistant_text("a", reply));
    st.entry_revisions[1] = revision;
    TranscriptRenderCache cache;
    for (int frame = 0; frame < 2; ++frame) {
      Window w = render(st, 4, kFollowBottom, cache);
      EXPECT_EQ(w.result.total_rows, 1u + 1u + 1200u) << revision << " " << frame;
      EXPECT_EQ(w.text.back(), "  line 1200") << revision << " " << frame;
      // The row of line 600 sits where it is counted: the window starting at it shows it.
      EXPECT_EQ(render(st, 4, 2 + 599, cache).text.front(), "  line 600") << revision << " " << frame;
    }
  }
  TranscriptState live;
  state::push_entry(live, user_row("u", "long please"));
  live.segments = {TextSegment{reply}};
  TranscriptRenderCache cache;
  for (int frame = 0; frame < 2; ++frame) {
    Window w = render(live, 4, kFollowBottom, cache);
    EXPECT_EQ(w.result.total_rows, 1u + 1u + 1200u) << frame;
    EXPECT_EQ(w.text.back(), "  line 1200") << frame;
    EXPECT_EQ(render(live, 4, 2 + 599, cache).text.front(), "  line 600") << frame;
  }
}

TEST(Rows, NarrowAreasAndNotes) {
  term::Buffer one(term::Rect{0, 0, 1, 3});
  EXPECT_EQ(tool_helpers::draw_bullet_row({term::Line("ab")}, "ab", "\u25cf", {}, one.area(), one), 2);
  // No glyph in a one-column area; the text column starts two columns right, past its edge.
  EXPECT_EQ(testing::rows_of(one, 2), (Rows{"", ""}));
  term::Buffer empty(term::Rect{0, 0, 0, 3});
  EXPECT_EQ(tool_helpers::draw_bullet_row({term::Line("ab")}, "ab", "\u25cf", {}, empty.area(), empty), 0);
  term::Buffer note(term::Rect{0, 0, 10, 3});
  EXPECT_EQ(render::streaming::draw_text_rows("hint\nmore", {}, note.area(), note), 2);
  EXPECT_EQ(testing::rows_of(note, 2), (Rows{"  hint", "  more"}));
}

TEST(Overlay, ExpandHintOnlyForShortVisibleResults) {
  auto hint_rows = [](std::vector<StreamSegment> segs) {
    term::Buffer buf(term::Rect{0, 0, 40, 12});
    std::uint16_t r = render::streaming::render_streaming_overlay(segs, buf.area(), buf, styles(), 0, true, false, {});
    auto rows = testing::rows_of(buf, r);
    return !rows.empty() && rows.back() == "  Ctrl+O to expand";
  };
  auto with_lines = [](std::string name, int n) {
    ToolSegment t = tool("b", std::move(name), S::Completed, {{"command", "ls"}});
    std::string text;
    for (int i = 0; i < n; ++i) text += "l" + std::to_string(i) + "\n";
    t.content = std::vector{testing::text_content(text)};
    return t;
  };
  EXPECT_TRUE(hint_rows({with_lines("Bash", 2)}));
  EXPECT_FALSE(hint_rows({with_lines("Bash", 6)}));
  EXPECT_FALSE(hint_rows({with_lines("Agent", 2)}));
  EXPECT_FALSE(hint_rows({with_lines("TodoWrite", 2)}));
  ToolSegment editing = with_lines("Edit", 2);
  editing.kind = ToolKind::Edit;
  editing.status = S::InProgress;
  EXPECT_FALSE(hint_rows({editing}));  // a running edit counts only once it carries a diff
  editing.content->push_back(protocol::DiffContent{"a", std::nullopt, "x"});
  EXPECT_TRUE(hint_rows({editing}));
}

}  // namespace
}  // namespace tavik::tui

namespace tavik::tui {
namespace {

// Entries on screen are copied from the rows kept for them: every window must read as a fresh
// layout does, a changed entry must never show its old rows, and only what is on screen is kept.
TEST(TranscriptLines, KeptRowsReadAsAFreshLayoutAndFollowEachChange) {
  TranscriptState st;
  for (int i = 0; i < 16; ++i) {
    std::string text = "entry " + std::to_string(i);
    for (int line = 0; line < i % 4; ++line) text += "\nmore of " + std::to_string(i) + " line " + std::to_string(line);
    state::push_entry(st, assistant_text("e" + std::to_string(i), text));
  }
  TranscriptRenderCache warm;
  const std::uint64_t total = render(st, 7, 0, warm).result.total_rows;
  for (std::uint64_t scroll = 0; scroll <= total; scroll += 3) {
    TranscriptRenderCache fresh;
    EXPECT_EQ(render(st, 7, scroll, warm).text, render(st, 7, scroll, fresh).text) << "scrolled to " << scroll;
  }
  EXPECT_LE(warm.drawn.size(), 14u) << "only the entries of the last two windows are kept";

  const Rows before = render(st, 7, kFollowBottom, warm).text;
  // As tall as before: only the text tells the old rows from the new.
  state::push_entry(st, assistant_text("e15", "entry 15 now\nreads\nquite\notherwise"));
  TranscriptRenderCache fresh;
  const Rows after = render(st, 7, kFollowBottom, warm).text;
  EXPECT_NE(after, before);
  EXPECT_EQ(after, render(st, 7, kFollowBottom, fresh).text);
  EXPECT_EQ(render(st, 7, kFollowBottom, warm, {}, false, 0, 0, 22).text,
            render(st, 7, kFollowBottom, fresh, {}, false, 0, 0, 22).text)
      << "another width";
}

}  // namespace
}  // namespace tavik::tui

namespace tavik::tui {
namespace {

// The first frame over a cold cache, following the bottom (a resumed conversation's first frame),
// counts every row of the transcript: its total is the rows the whole transcript draws into an
// area tall enough to hold it, plus the rows kept below, so it lands on the real bottom and every
// scroll position after it reads as that whole drawing does.
TEST(TranscriptLines, TheFirstFrameAtTheBottomCountsEveryRow) {
  TranscriptState st;
  state::push_entry(st, protocol::Message(protocol::UnknownRow{}));  // no id: measured on every frame
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    state::push_entry(st, user_row("u" + n, "question " + n));
    if (i % 3 == 1) {
      state::push_entry(st, assistant_row("r" + n, {live_block("r" + n + "a", "Read", {{"file_path", "a" + n}}),
                                                    live_block("r" + n + "b", "Read", {{"file_path", "b" + n}})}));
      state::push_entry(st, user_row("m" + n, "meta " + n, true));
    }
    if (i % 4 == 2)
      state::push_entry(st, assistant_row("t" + n, {protocol::AssistantThinkingBlock{"pondering " + n, std::nullopt}}));
    std::string answer = "answer " + n;
    for (int line = 0; line < i % 5; ++line) answer += "\n- point " + std::to_string(line) + " of a longer reply";
    state::push_entry(st, assistant_text("a" + n, answer));
  }
  TranscriptState streaming = st;
  state::apply_stream_event(streaming, TextDelta{"still\nstreaming"});
  // Many screens long, with runs of reads that fold into one line each; and a transcript whose last
  // screens are rows the program wrote for the model (drawn as nothing), so that every row shown
  // at its bottom comes from the entries before them.
  TranscriptState reads;
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    state::push_entry(reads, user_row("u" + n, "question " + n));
    for (int k = 0; k < 3; ++k) {
      const std::string id = n + "-" + std::to_string(k);
      state::push_entry(reads, assistant_row("r" + id, {live_block("r" + id, "Read", {{"file_path", "f" + id}})}));
      state::push_entry(reads, user_row("m" + id, "meta " + id, true));
    }
    if (i % 2 == 0) state::push_entry(reads, assistant_text("a" + n, "answer " + n));
  }
  TranscriptState hidden_end = st;
  for (int i = 0; i < 60; ++i) state::push_entry(hidden_end, user_row("h" + std::to_string(i), "for the model", true));

  struct Case {
    const char* name;
    const TranscriptState* state;
    std::uint16_t height;
    std::uint16_t width;
    std::uint64_t modal_rows;
  } cases[] = {
      {"a screen of the end", &st, 7, 30, 0},
      {"a question open below", &st, 9, 30, 4},
      {"a question taller than the screen", &st, 5, 30, 8},
      {"an answer still streaming", &streaming, 8, 30, 0},
      {"narrow", &st, 6, 14, 0},
      {"taller than the transcript", &st, 200, 40, 0},
      {"runs of reads", &reads, 7, 30, 0},
      {"runs of reads, narrow", &reads, 9, 12, 2},
      {"the end drawn as nothing", &hidden_end, 6, 30, 0},
  };
  // Taller than any of these transcripts, so that drawing from the top shows every row of it.
  constexpr std::uint16_t kWhole = 2000;
  for (const Case& c : cases) {
    TranscriptRenderCache whole_cache;
    const Window whole = render(*c.state, kWhole, 0, whole_cache, {}, false, 0, c.modal_rows, c.width);
    ASSERT_LT(whole.result.total_rows, kWhole) << c.name;
    const std::uint64_t content_rows = whole.result.next_row;
    // Where the live part starts: its gap row, when the state streams.
    TranscriptState finished = *c.state;
    finished.segments.clear();
    TranscriptRenderCache finished_cache;
    const std::uint64_t live_gap_row =
        c.state->segments.empty()
            ? kFollowBottom
            : render(finished, kWhole, 0, finished_cache, {}, false, 0, 0, c.width).result.next_row;

    TranscriptRenderCache cold;
    const Window first = render(*c.state, c.height, kFollowBottom, cold, {}, false, 0, c.modal_rows, c.width);
    EXPECT_EQ(first.result.total_rows, content_rows + c.modal_rows) << c.name;
    const std::uint64_t total = first.result.total_rows;
    const std::uint64_t bottom_top = total > c.height ? total - c.height : 0;
    auto rows_at = [&](std::uint64_t scroll) {
      const std::uint64_t top = std::min(bottom_top, scroll);
      Rows want(whole.text.begin() + std::ptrdiff_t(top), whole.text.begin() + std::ptrdiff_t(top + c.height));
      // A live part left one row at the window's foot shows its first line there, not its gap.
      if (top + c.height - 1 == live_gap_row) want.back() = whole.text[live_gap_row + 1];
      return want;
    };
    EXPECT_EQ(first.text, rows_at(kFollowBottom)) << c.name;
    EXPECT_EQ(first.result.extra_rows_skipped, bottom_top > content_rows ? bottom_top - content_rows : 0) << c.name;
    for (std::uint64_t scroll = 0; scroll <= total; ++scroll) {
      const Window w = render(*c.state, c.height, scroll, cold, {}, false, 0, c.modal_rows, c.width);
      EXPECT_EQ(w.result.total_rows, total) << c.name << ", scrolled to " << scroll;
      EXPECT_EQ(w.text, rows_at(scroll)) << c.name << ", scrolled to " << scroll;
    }
  }
}

}  // namespace
}  // namespace tavik::tui

namespace tavik::tui {
namespace {

// A layout kept from one frame to the next must read as a fresh one at every scroll position,
// through each change that moves it: the entries, their number, the runs they fold into, the
// thinking shown, a state made afresh in another's place, a running turn and the width.
TEST(TranscriptLines, AKeptLayoutReadsAsAFreshOneThroughEachChange) {
  const auto read_call = [](const std::string& id) {
    return assistant_row(id, {live_block(id, "Read", {{"file_path", "/w/" + id}})});
  };
  const auto conversation = [&](const std::string& tag) {
    TranscriptState st;
    for (int i = 0; i < 10; ++i) {
      const std::string n = tag + std::to_string(i);
      state::push_entry(st, user_row("u" + n, "question " + n));
      if (i % 3 == 1) {
        state::push_entry(st, read_call("r" + n + "a"));
        state::push_entry(st, read_call("r" + n + "b"));
      }
      std::string answer = "answer " + n;
      for (int line = 0; line < i % 4; ++line) answer += "\nline " + std::to_string(line) + " of a longer answer";
      state::push_entry(st, assistant_text("a" + n, answer));
    }
    state::push_entry(st, user_row("u" + tag + "end", "last question"));
    state::push_entry(st, read_call("r" + tag + "end1"));
    state::push_entry(st, read_call("r" + tag + "end2"));
    return st;
  };
  const auto frame = [](const TranscriptState& st, TranscriptRenderCache& cache, std::uint64_t scroll,
                        std::uint16_t width, bool running) {
    term::Buffer buf(term::Rect{0, 0, width, 6});
    auto r = transcript::render_transcript_lines(st, buf.area(), buf, styles(), scroll, 0, 0, false, 0, cache,
                                                 running, {});
    return std::make_pair(r.total_rows, rows_of(buf, 6));
  };
  struct Case {
    const char* name;
    std::function<void(TranscriptState&)> change;
    bool running = false;
    std::uint16_t width = 30;
  };
  const Case cases[] = {
      {"nothing changed", [](TranscriptState&) {}},
      {"an answer replaced by a taller one",
       [](TranscriptState& st) { state::push_entry(st, assistant_text("a8", "answer 8\nnow\nmuch\ntaller")); }},
      {"an entry appended", [](TranscriptState& st) { state::push_entry(st, assistant_text("late", "one more")); }},
      {"a read joins the last run", [&](TranscriptState& st) { state::push_entry(st, read_call("rend3")); }},
      {"thinking shown last",
       [](TranscriptState& st) {
         state::push_entry(st, assistant_row("t", {protocol::AssistantThinkingBlock{"pondering", std::nullopt}}));
       }},
      {"as many entries made afresh in its place",
       [&](TranscriptState& st) {
         TranscriptState other = conversation("x");
         st = transcript::from_entries(std::move(other.entries));
       }},
      {"a turn running", [](TranscriptState&) {}, true},
      {"another width", [](TranscriptState&) {}, false, 22},
  };
  for (const Case& c : cases) {
    TranscriptState st = conversation("");
    TranscriptRenderCache warm;
    const std::uint64_t before = frame(st, warm, kFollowBottom, 30, false).first;
    for (std::uint64_t scroll = 0; scroll <= before; scroll += 2) frame(st, warm, scroll, 30, false);
    c.change(st);
    TranscriptRenderCache sizing;
    const std::uint64_t after = frame(st, sizing, kFollowBottom, c.width, c.running).first;
    for (std::uint64_t scroll = 0; scroll <= after; ++scroll) {
      TranscriptRenderCache fresh;
      EXPECT_EQ(frame(st, warm, scroll, c.width, c.running), frame(st, fresh, scroll, c.width, c.running))
          << c.name << ", scrolled to " << scroll;
    }
    TranscriptRenderCache fresh;
    EXPECT_EQ(frame(st, warm, kFollowBottom, c.width, c.running), frame(st, fresh, kFollowBottom, c.width, c.running))
        << c.name << ", at the bottom";
  }
}

}  // namespace
}  // namespace tavik::tui
