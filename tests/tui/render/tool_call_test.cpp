// Tool calls and edit diffs drawn into buffers, compared cell text by cell text.
#include "tui/render/tool_call.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "tui/render/edit_diff.hpp"
#include "tui/render/screen.hpp"
#include "tui/render/tool_body_cache.hpp"
#include "tui/state/fixtures.hpp"

namespace tavik::tui {
namespace {

using testing::rows_of;
using testing::text_content;
using testing::tool;
using S = ToolSegmentStatus;
using Rows = std::vector<std::string>;

struct Drawn {
  std::uint16_t rows;
  Rows text;
  term::Buffer buf;
};

Drawn draw(const ToolSegment& call, std::uint8_t verbose, std::uint16_t width = 40, std::uint16_t height = 20,
           ThemeStyles styles = theme::theme_styles(ThemeName::Dark), const TranscriptRenderOptions& options = {}) {
  term::Buffer buf(term::Rect{0, 0, width, height});
  std::uint16_t r = transcript::render_tool_call(call, buf.area(), buf, styles, verbose, options);
  return {r, rows_of(buf, std::min(r, height)), std::move(buf)};
}

ToolSegment with_content(ToolSegment t, std::vector<std::string> texts) {
  t.content.emplace();
  for (auto& s : texts) t.content->push_back(text_content(s));
  return t;
}

TEST(ToolCall, HeadersAndBodiesByDetailLevel) {
  ToolSegment bash7 = with_content(tool("b", "Bash", S::Completed, {{"command", "ls"}}), {"1\n2\n3\n4\n5\n6\n7"});
  ToolSegment agent = tool("a", "Agent", S::Completed, {{"description", "Find bugs"}, {"subagent_type", "Explore"}});
  ToolSegment general = tool("g", "Agent", S::Completed, {{"description", "Find bugs"}});
  ToolSegment failed = with_content(tool("f", "Bash", S::Failed, {{"command", "x"}}), {"boom\n"});
  failed.raw_output = json::Value{{"exit", 1}};
  ToolSegment grep = tool("s", "Grep", S::Completed, {{"pattern", "p"}});
  grep.locations = std::vector<protocol::ToolCallLocation>{{"a.rs", 3}, {"b.rs", std::nullopt}};
  // A Glob or a Grep reaches the transcript under its kind's name, which has no keys of its own:
  // its input is summed up as pairs, whatever the title says.
  ToolSegment search = tool("k", "Search", S::Completed, {{"pattern", "ab"}, {"path", "src"}});
  search.title = "Grep \"ab\" in src";
  ToolSegment deferred =
      tool("d", "InvokeDeferredTool", S::Completed, {{"tool_name", "TodoWrite"}, {"arguments", {{"file_path", "f"}}}});
  ToolSegment titled = tool("t", "Bash", S::Completed, {{"command", "ls"}});
  titled.title = "ls";
  // Calls streamed from the model carry the engine's title ("<Name> <what>") and no input.
  auto streamed = [](std::string name, std::string title, ToolKind kind = ToolKind::Other) {
    ToolSegment t = tool("st", std::move(name), S::Completed);
    t.raw_input.reset();
    t.title = std::move(title);
    t.kind = kind;
    return t;
  };

  ToolSegment plan = tool("p", "ExitPlanMode", S::InProgress, {{"plan", "  1. Read a\n2. Edit b\n3. Test\n4. Ship\n5. Tell  "}});
  ToolSegment refused = with_content(tool("r", "ExitPlanMode", S::Failed, {{"plan", "1. Read a"}}), {"no thanks"});

  struct Case {
    const char* name;
    ToolSegment call;
    std::uint8_t verbose;
    Rows want;
  } cases[] = {
      {"the plan under review is drawn whole",
       plan,
       0,
       {"\u25cf ExitPlanMode", "\u23bf 1. Read a", "  2. Edit b", "  3. Test", "  4. Ship", "  5. Tell"}},
      {"a refused plan keeps the plan and shows why", refused, 0, {"\u25cf ExitPlanMode", "\u23bf 1. Read a", "  no thanks"}},
      {"compact bash keeps four lines and hints",
       bash7,
       0,
       {"\u25cf Bash (ls)", "\u23bf 1", "  2", "  3", "  4", "  \u2026 +3 lines (Ctrl+O to expand)"}},
      {"intermediate bash counts without a key",
       bash7,
       1,
       {"\u25cf Bash (ls)", "\u23bf 1", "  2", "  3", "  4", "  \u2026 +3 lines"}},
      {"expanded bash shows everything",
       bash7,
       2,
       {"\u25cf Bash (ls)", "\u23bf 1", "  2", "  3", "  4", "  5", "  6", "  7"}},
      {"sub-agent type names the call", agent, 0, {"\u25cf Explore: Find bugs"}},
      {"general agent keeps its name", general, 0, {"\u25cf Agent (Find bugs)"}},
      {"expanded agent form", general, 2, {"\u25cf Agent(Find bugs)"}},
      {"failed call shows its error and summary", failed, 0, {"\u25cf Bash (x)", "\u23bf boom", "", "  exit=1"}},
      {"search locations", grep, 0, {"\u25cf Grep (p)", "\u23bf a.rs:3", "  b.rs"}},
      {"a search under its kind's name", search, 0, {"\u25cf Search (path=src, pattern=ab)"}},
      {"deferred hidden tool is drawn under its own name", deferred, 2, {"\u25cf TodoWrite", "\u23bf File Path: f"}},
      {"title equal to the summary is not repeated", titled, 1, {"\u25cf Bash (ls)"}},
      // A call streamed from the model has no input yet: its title is the argument text as it is.
      {"streamed title", streamed("Read", "Read /w/a.rs"), 0, {"\u25cf Read (Read /w/a.rs)"}},
      {"streamed bare name", streamed("Bash", "Bash"), 0, {"\u25cf Bash (Bash)"}},
      {"grep title keeps its quoting", streamed("Grep", "Grep \"todo\" in src"), 0, {"\u25cf Grep (Grep \"todo\" in src)"}},
      {"an agent's title", streamed("Agent", "Agent: Find bugs"), 0, {"\u25cf Agent (Agent: Find bugs)"}},
  };
  for (const Case& c : cases) {
    Drawn d = draw(c.call, c.verbose);
    EXPECT_EQ(d.text, c.want) << c.name;
  }
}

ToolSegment edit(S status, std::optional<std::string> old_text, std::string new_text,
                 std::optional<json::Value> out = json::Value{{"type", "update"}});

// A label shows every character of what the call runs: the format characters that hide text or
// reorder it on screen are written as escapes, every other character as it is.
TEST(ToolCall, HiddenAndReorderingCharactersInTheLabelAreEscaped) {
  struct Case {
    const char* name;
    ToolSegment call;
    std::string want;
  } cases[] = {
      {"a right-to-left override and a zero-width space",
       tool("b", "Bash", S::Completed, {{"command", "echo safe \u202e gnp.exe\u200b; ls"}}),
       "\u25cf Bash (echo safe \\u202e gnp.exe\\u200b; ls)"},
      {"a tag character takes eight digits",
       tool("b", "Bash", S::Completed, {{"command", "a\U000E0041b"}}), "\u25cf Bash (a\\U000e0041b)"},
      {"a byte order mark and an isolate in a path",
       tool("r", "Read", S::Completed, {{"file_path", "x\ufeffy\u2066z"}}), "\u25cf Read (x\\ufeffy\\u2066z)"},
      {"other characters stay, backslashes and quotes too",
       tool("b", "Bash", S::Completed, {{"command", "caf\u00e9 \u6f22 \"a\\b\""}}),
       "\u25cf Bash (caf\u00e9 \u6f22 \"a\\b\")"},
      {"a title stands in for missing input", [] {
         ToolSegment t = tool("t", "Bash", S::Completed);
         t.raw_input.reset();
         t.title = "get \u200dx";
         return t;
       }(), "\u25cf Bash (get \\u200dx)"},
      // The name beside the argument text can be the model's own too.
      {"a sub-agent type",
       tool("a", "Agent", S::Completed, {{"description", "Find bugs"}, {"subagent_type", "Expl\u202eore"}}),
       "\u25cf Expl\\u202eore: Find bugs"},
      {"a deferred tool's name",
       tool("d", "InvokeDeferredTool", S::Completed, {{"tool_name", "Todo\u200bWrite"}}),
       "\u25cf Todo\\u200bWrite (tool_name=Todo\\u200bWrite)"},
      {"a workflow's name",
       tool("w", "InvokeDeferredTool", S::Completed,
            {{"tool_name", "RunWorkflow"}, {"arguments", {{"name", "dep\u2067loy"}}}}),
       "\u25cf Workflow: dep\\u2067loy"},
      {"an edit's path and its tool's name", [] {
         ToolSegment t = edit(S::Completed, std::nullopt, "x", std::nullopt);
         t.name = "Ed\u200bit";
         t.content = std::vector<protocol::ToolCallContent>{
             protocol::DiffContent{"notes\u202etxt.exe", std::nullopt, "x"}};
         return t;
       }(), "\u25cf Ed\\u200bit(notes\\u202etxt.exe)"},
  };
  for (const Case& c : cases) {
    Drawn d = draw(c.call, 0, 60);
    ASSERT_FALSE(d.text.empty()) << c.name;
    EXPECT_EQ(d.text.front(), c.want) << c.name;
  }
}

// Under the label, what quotes the model's input is escaped alike: a failed call's error (it names
// the path asked for) and a title that differs from the argument text.
TEST(ToolCall, HiddenCharactersQuotedUnderTheLabelAreEscapedToo) {
  const auto body_of = [](const ToolSegment& call, std::uint8_t verbose) {
    std::string all;
    for (const auto& row : draw(call, verbose, 80).text) all += row + "\n";
    return all;
  };
  const ToolSegment failed =
      with_content(tool("r", "Read", S::Failed, {{"file_path", "/w/x\u200b.txt"}}), {"File does not exist: /w/x\u200b.txt"});
  ToolSegment titled = tool("g", "Grep", S::Completed, {{"pattern", "ab\u202ecd"}});
  titled.title = "Grep \"ab\u202ecd\" in .";
  for (const auto& [name, call, verbose, want] :
       {std::tuple{"a failed call's error", failed, std::uint8_t{0}, "File does not exist: /w/x\\u200b.txt"},
        std::tuple{"a title at full detail", titled, std::uint8_t{2}, "Grep \"ab\\u202ecd\" in ."},
        std::tuple{"a title at the first detail", titled, std::uint8_t{1}, "Grep \"ab\\u202ecd\" in ."}}) {
    const std::string body = body_of(call, verbose);
    EXPECT_NE(body.find(want), std::string::npos) << name << "\n" << body;
    EXPECT_EQ(body.find("\u200b"), std::string::npos) << name << "\n" << body;
    EXPECT_EQ(body.find("\u202e"), std::string::npos) << name << "\n" << body;
  }
}

// Shell output is folded for the width of the call's row (ten columns fewer), so a wide terminal
// shows a long line whole and a narrow one folds it and counts the folded lines it hides.
TEST(ToolCall, ShellOutputIsFoldedForTheWidthOfItsRow) {
  std::string line;
  for (int i = 0; i < 11; ++i) line += "abcdefghij";  // 110 characters
  ToolSegment call = tool("b", "Bash", S::Completed, {{"command", "echo long"}});
  call.raw_output = json::Value{{"stdout", line}, {"stderr", ""}};
  const std::string head = "\u25cf Bash (echo long)";
  auto piece = [&](std::size_t from, std::size_t n) { return line.substr(from, n); };
  struct Case {
    std::uint16_t width;
    std::uint8_t verbose;
    Rows want;
  } cases[] = {
      {120, 0, {head, "\u23bf " + line}},
      {121, 0, {head, "\u23bf " + line}},
      {60, 0, {head, "\u23bf " + piece(0, 50), "  " + piece(50, 50), "  " + piece(100, 10)}},
      // Four folded lines are shown whole rather than three and a hint.
      {40, 0, {head, "\u23bf " + piece(0, 30), "  " + piece(30, 30), "  " + piece(60, 30), "  " + piece(90, 20)}},
      {35,
       0,
       {head, "\u23bf " + piece(0, 25), "  " + piece(25, 25), "  " + piece(50, 25),
        "  \u2026 +2 lines (Ctrl+O to expand)"}},
      // Shown whole, the line is only wrapped by the row itself.
      {60, 2, {head, "\u23bf " + piece(0, 58), "  " + piece(58, 52)}},
  };
  // Drawn afresh and through one kept cache that sees every width in turn: a body kept from
  // another width is not reused.
  TranscriptRenderOptions kept_options;
  ToolBodyCache kept;
  kept_options.tool_bodies = &kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "width " << c.width << " verbose " << int(c.verbose));
    EXPECT_EQ(draw(call, c.verbose, c.width).text, c.want);
    EXPECT_EQ(draw(call, c.verbose, c.width, 20, theme::theme_styles(ThemeName::Dark), kept_options).text, c.want);
  }
}

// A shell call's output record is laid out by the shell result display: standard output plain,
// standard error in the error colour, the image placeholder, the working-directory note and the
// status line muted. The first body row's text cell carries the style.
TEST(ToolCall, ShellOutputRecordsAreDrawnBlockByBlock) {
  const ThemeStyles st = theme::theme_styles(ThemeName::Dark);
  const std::string head = "\u25cf Bash (run)";
  struct Case {
    const char* name;
    json::Value output;
    Rows want;
    term::Style first_style;
  } cases[] = {
      {"standard output", json::Value{{"stdout", "hi\n"}, {"stderr", ""}}, {head, "\u23bf hi"}, st.plain},
      {"standard error", json::Value{{"stdout", ""}, {"stderr", "boom"}}, {head, "\u23bf boom"}, st.error_text},
      {"an image", json::Value{{"stdout", "iVBORw0"}, {"stderr", ""}, {"isImage", true}},
       {head, "\u23bf [Image data detected and sent to Verado]"}, st.muted},
      {"the working-directory note", json::Value{{"stdout", ""}, {"stderr", "Shell cwd was reset to /w"}},
       {head, "\u23bf Shell cwd was reset to /w"}, st.muted},
      {"nothing printed", json::Value{{"stdout", ""}, {"stderr", ""}}, {head, "\u23bf (No output)"}, st.muted},
  };
  for (const Case& c : cases) {
    ToolSegment call = tool("b", "Bash", S::Completed, {{"command", "run"}});
    call.raw_output = c.output;
    const Drawn d = draw(call, 0, 60, 6, st);
    EXPECT_EQ(d.text, c.want) << c.name;
    const term::Cell cell = d.buf.at(2, 1);
    EXPECT_EQ(cell.fg, c.first_style.fg.value_or(term::Color::reset())) << c.name;
    EXPECT_EQ(cell.modifier, c.first_style.add) << c.name;
  }
}

TEST(ToolCall, HiddenToolsDrawNothingAndTinyAreasStayInside) {
  term::Buffer buf(term::Rect{0, 0, 20, 5});
  ThemeStyles st = theme::theme_styles(ThemeName::Dark);
  EXPECT_EQ(transcript::render_tool_call(tool("t", "TodoWrite", S::Completed), buf.area(), buf, st, 0, {}), 0);
  EXPECT_EQ(buf, term::Buffer(buf.area()));
  Drawn d = draw(with_content(tool("b", "Bash", S::Completed, {{"command", "ls"}}), {"1\n2"}), 0, 20, 1);
  EXPECT_EQ(d.rows, 1);
  EXPECT_EQ(d.text, Rows{"\u25cf Bash (ls)"});
}

TEST(ToolCall, RunningBulletBlinksAndAgentsOfferBackground) {
  ThemeStyles st = theme::theme_styles(ThemeName::Dark);
  ToolSegment run = tool("a", "Agent", S::InProgress, {{"description", "d"}});
  st.clock_ms = 1500;
  Drawn odd = draw(run, 0, 40, 5, st);
  EXPECT_TRUE(odd.buf.at(0, 0).modifier & term::Modifier::Dim);
  EXPECT_EQ(odd.text, (Rows{"\u25cf Agent (d)", "  Ctrl+B to run in background"}));
  st.clock_ms = 2500;
  EXPECT_FALSE(draw(run, 0, 40, 5, st).buf.at(0, 0).modifier & term::Modifier::Dim);
  run.status = S::Completed;
  st.clock_ms = 1500;
  Drawn done = draw(run, 0, 40, 5, st);
  EXPECT_FALSE(done.buf.at(0, 0).modifier & term::Modifier::Dim);
  EXPECT_EQ(done.rows, 1);
}

// The bullet at an even and an odd second: a call that is pending or running blinks, a finished
// one stays muted, a failed one is red whatever the second.
TEST(ToolCall, TheBulletBlinksWhileTheCallIsPendingOrRunning) {
  const ThemeStyles base = theme::theme_styles(ThemeName::Dark);
  struct Case {
    const char* name;
    S status;
    std::uint64_t clock_ms;
    term::Style want;
  } cases[] = {
      {"pending, even second", S::Pending, 2000, base.muted},
      {"pending, odd second", S::Pending, 3500, base.muted.dim()},
      {"running, even second", S::InProgress, 4000, base.muted},
      {"running, odd second", S::InProgress, 5999, base.muted.dim()},
      {"completed, even second", S::Completed, 0, base.muted},
      {"completed, odd second", S::Completed, 1000, base.muted},
      {"failed, even second", S::Failed, 0, base.error_bold},
      {"failed, odd second", S::Failed, 1000, base.error_bold},
  };
  for (const Case& c : cases) {
    ThemeStyles st = base;
    st.clock_ms = c.clock_ms;
    const term::Cell bullet = draw(tool("b", "Bash", c.status, {{"command", "sleep 3"}}), 0, 40, 5, st).buf.at(0, 0);
    EXPECT_EQ(bullet.symbol, "\u25cf") << c.name;
    EXPECT_EQ(bullet.fg, c.want.fg.value_or(term::Color::reset())) << c.name;
    EXPECT_EQ(bullet.modifier, c.want.add) << c.name;
  }
}

// A call's row is its header and its output, whatever its state: a pending call has no note of
// its own under the header, and a permission question about the call (asked in its own dialog)
// leaves the row and the output drawn so far as they are.
TEST(ToolCall, PendingAndAskedCallsDrawTheirHeaderAndOutputOnly) {
  TranscriptRenderOptions asking;
  asking.permission_tool_use_id = "b";
  const TranscriptRenderOptions none;
  struct Case {
    const char* name;
    S status;
    const TranscriptRenderOptions* options;
    std::vector<std::string> content;
    Rows want;
  };
  const Case cases[] = {
      {"pending", S::Pending, &none, {}, {"\u25cf Bash (make)"}},
      {"pending and asked", S::Pending, &asking, {}, {"\u25cf Bash (make)"}},
      {"running: its output so far, once", S::InProgress, &none, {"building\n", "linking\n"},
       {"\u25cf Bash (make)", "\u23bf building", "  linking"}},
      {"running and asked: its output stays", S::InProgress, &asking, {"building\n"},
       {"\u25cf Bash (make)", "\u23bf building"}},
      {"running and asked, nothing printed yet", S::InProgress, &asking, {}, {"\u25cf Bash (make)"}},
      {"running, nothing printed yet", S::InProgress, &none, {}, {"\u25cf Bash (make)"}},
      {"done: its result", S::Completed, &asking, {"built\n"}, {"\u25cf Bash (make)", "\u23bf built"}},
  };
  for (const Case& c : cases) {
    ToolSegment call = tool("b", "Bash", c.status, {{"command", "make"}});
    if (!c.content.empty()) call = with_content(std::move(call), c.content);
    const Drawn d = draw(call, 0, 40, 6, theme::theme_styles(ThemeName::Dark), *c.options);
    EXPECT_EQ(d.text, c.want) << c.name;
    EXPECT_EQ(d.rows, c.want.size()) << c.name;
  }
}

TEST(ToolCall, BackgroundAgentText) {
  ToolSegment launch = tool("L", "Agent", S::Completed, json::Value::object());
  launch.raw_output = json::Value{{"status", "async_launched"}};
  EXPECT_EQ(draw(launch, 0).text, (Rows{"\u25cf Agent: background agent", "\u23bf background agent launched"}));
  AgentUsageMap usage{{"L", BackgroundAgentInfo{1, 1500, "Reading src", "Scan repo", BackgroundAgentState::Running}}};
  TranscriptRenderOptions opts;
  opts.agent_usage = &usage;
  EXPECT_EQ(draw(launch, 0, 60, 5, theme::theme_styles(ThemeName::Dark), opts).text,
            (Rows{"\u25cf Agent: Scan repo \u00b7 1 tool use \u00b7 1.5k tokens", "\u23bf Reading src"}));
  EXPECT_EQ(tool_helpers::token_figure(999), "999 tokens");
}

ToolSegment edit(S status, std::optional<std::string> old_text, std::string new_text,
                 std::optional<json::Value> out) {
  ToolSegment t = tool("e", "Edit", status, {{"file_path", "a.txt"}});
  t.kind = ToolKind::Edit;
  t.content =
      std::vector<protocol::ToolCallContent>{protocol::DiffContent{"a.txt", std::move(old_text), std::move(new_text)}};
  t.raw_output = std::move(out);
  return t;
}

TEST(EditDiff, HeadersSummaryAndContext) {
  ToolSegment pending = tool("e", "Edit", S::Pending, {{"file_path", "a.txt"}});
  pending.kind = ToolKind::Edit;
  EXPECT_EQ(draw(pending, 0).text, Rows{"\u25cf Editing(a.txt)"});
  pending.status = S::InProgress;
  EXPECT_EQ(draw(pending, 0).text, Rows{"\u25cf Editing(a.txt)"});
  // A write whose input still streams is "Editing" alone: the path comes from the input only.
  ToolSegment streaming = tool("w", "Edit", S::InProgress);
  streaming.kind = ToolKind::Edit;
  streaming.raw_input.reset();
  EXPECT_EQ(draw(streaming, 0).text, Rows{"\u25cf Editing"});
  streaming.title = "Write /src/new file.txt";
  EXPECT_EQ(draw(streaming, 0).text, Rows{"\u25cf Editing"});
  streaming.raw_input = json::Value{{"content", "x"}};
  EXPECT_EQ(draw(streaming, 0).text, Rows{"\u25cf Editing"});
  EXPECT_EQ(draw(edit(S::Completed, std::nullopt, "x", json::Value{{"type", "create"}}), 0).text,
            (Rows{"\u25cf Write(a.txt)", "  \u23bf  Added 1 line", "   1 +x"}));
  EXPECT_EQ(draw(edit(S::Completed, std::nullopt, "", std::nullopt), 0).text,
            (Rows{"\u25cf Edit(a.txt)", "  \u23bf  Added 1 line", "   1 +"}));

  std::string file;
  for (int i = 1; i <= 20; ++i) file += "l" + std::to_string(i) + "\n";
  Drawn mid = draw(edit(S::Completed, "l10", "X", json::Value{{"type", "update"}, {"originalFile", file}}), 0);
  EXPECT_EQ(mid.text, (Rows{"\u25cf Update(a.txt)", "  \u23bf  Added 1 line, removed 1 line", "    7  l7", "    8  l8",
                            "    9  l9", "   10 -l10", "   10 +X", "   11  l11", "   12  l12", "   13  l13"}));
  Drawn second = draw(edit(S::Completed, "l2", "X", json::Value{{"type", "update"}, {"originalFile", file}}), 0);
  EXPECT_EQ(second.text[2], "   1  l1");
  Drawn missing = draw(edit(S::Completed, "zz", "X", json::Value{{"type", "update"}, {"originalFile", file}}), 0);
  EXPECT_EQ(missing.text,
            (Rows{"\u25cf Update(a.txt)", "  \u23bf  Added 1 line, removed 1 line", "   1 -zz", "   1 +X"}));
}

TEST(EditDiff, LineDiffAndCollapsing) {
  EXPECT_EQ(edit_diff::line_diff("a\nb\nc", "a\nx\nc"), (std::vector<std::string>{" a", "-b", "+x", " c"}));
  std::string big_old, big_new;
  for (int i = 0; i < 2001; ++i) big_old += "o\n";
  for (int i = 0; i < 2000; ++i) big_new += "n\n";
  auto big = edit_diff::line_diff(big_old, big_new);
  EXPECT_EQ(big.size(), 4001u);
  EXPECT_EQ(big[2000], "-o");
  EXPECT_EQ(big[2001], "+n");

  std::string file = "c1\nc2\nc3\na\nb\nc\nd\ne\nf\nc4\nc5\nc6\n";
  ToolSegment six = edit(S::Completed, "a\nb\nc\nd\ne\nf", "A\nB\nC\nD\nE\nF",
                         json::Value{{"type", "update"}, {"originalFile", file}});
  Drawn collapsed = draw(six, 0);
  EXPECT_EQ(collapsed.text, (Rows{"\u25cf Update(a.txt)", "  \u23bf  Added 6 lines, removed 6 lines", "   1  c1",
                                  "   2  c2", "   3  c3", "   4 -a", "  \u2026 +14 lines"}));
  EXPECT_EQ(collapsed.rows, 7);
  TranscriptRenderOptions full;
  full.diff_flag = true;
  EXPECT_EQ(draw(six, 0, 40, 30, theme::theme_styles(ThemeName::Dark), full).rows, 2 + 18);
  // The measured height is returned even when the area is one row high (the count row, not drawn,
  // does not count).
  EXPECT_EQ(draw(six, 0, 40, 1).rows, 6);
}

TEST(EditDiff, FailedCallWithoutDiffShowsItsError) {
  ToolSegment t = with_content(tool("e", "Edit", S::Failed, {{"file_path", "a.txt"}}), {"boom"});
  t.kind = ToolKind::Edit;
  Drawn d = draw(t, 0);
  EXPECT_EQ(d.text, (Rows{"\u25cf Edit(a.txt)", "  boom"}));
  EXPECT_EQ(d.buf.at(0, 0).fg, theme::theme_styles(ThemeName::Dark).error_bold.fg);
  EXPECT_TRUE(d.buf.at(2, 1).modifier & term::Modifier::Bold);
}

// An error row breaks between grapheme clusters: an emoji made of joined characters, or a flag,
// that meets the end of a row stays whole on one row or the next, at its drawn width.
TEST(EditDiff, ErrorRowsKeepEachClusterWhole) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const std::string flag = "\U0001F1EB\U0001F1F7";
  struct Case {
    const char* name;
    std::string error;
    Rows want;
  } cases[] = {
      {"a joined emoji that just fits", "abcdef" + family + "gh", {"  abcdef" + family, "  gh"}},
      {"a joined emoji one column past the end", "abcdefg" + family, {"  abcdefg", "  " + family}},
      {"a flag one column past the end", "abcdefg" + flag + "h", {"  abcdefg", "  " + flag + "h"}},
  };
  for (const Case& c : cases) {
    ToolSegment t = with_content(tool("e", "Edit", S::Failed), {c.error});
    t.kind = ToolKind::Edit;
    t.raw_input.reset();
    Drawn d = draw(t, 0, 10);  // eight columns for the error text
    Rows want{"\u25cf Edit"};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(d.text, want) << c.name;
    EXPECT_EQ(d.rows, want.size()) << c.name;
  }
}

}  // namespace
}  // namespace tavik::tui
