// Theme colours, content text, argument summaries and row counting.
#include <gtest/gtest.h>

#include "tui/render/content_text.hpp"
#include "tui/render/result_lines.hpp"
#include "tui/render/rows.hpp"
#include "tui/render/theme.hpp"
#include "tui/render/tool_summary.hpp"
#include "tui/state/fixtures.hpp"

namespace tavik::tui {
namespace {

using term::Color;

// Checks the text side of rendering from small helpers up to whole results: theme colours, content
// and diff text, argument and record summaries, a tool call's result lines, then wrapping and
// hyperlinks in a buffer. Most tests are tables of an input and its exact output. The result tests
// build on the summaries, since a call's record ends its lines as one fields summary, and they
// check that counting lines agrees with listing them. Only the current theme is shared between
// tests.
TEST(Theme, ParsesEveryAcceptedFormAndResetsTheRest) {
  // A colour that does not parse becomes the reset colour, not an error. rgb takes exactly three
  // parts up to 255, with spaces allowed around them, and a missing bracket spoils it. Hex needs
  // six digits in either case. Named colours are case-sensitive, so Red is refused, and white and
  // whiteBright come out as the same colour.
  struct Case {
    const char* spec;
    Color want;
  } cases[] = {
      {"rgb(255,255,255)", Color::rgb(255, 255, 255)},
      {"rgb( 0 , 0 , 0 )", Color::rgb(0, 0, 0)},
      {"rgb(55, 55, 55)", Color::rgb(55, 55, 55)},
      {"rgb(256,0,0)", Color::reset()},
      {"rgb(1,2)", Color::reset()},
      {"rgb(1,2,3,4)", Color::reset()},
      {"rgb(1,2,3", Color::reset()},
      {"rgb()", Color::reset()},
      {"#FFaa00", Color::rgb(255, 170, 0)},
      {"#ffaa0", Color::reset()},
      {"#ffaa0g", Color::reset()},
      {"ansi256(208)", Color::indexed(208)},
      {"ansi256(300)", Color::reset()},
      {"ansi256()", Color::reset()},
      {"ansi:white", Color(Color::Kind::White)},
      {"ansi:whiteBright", Color(Color::Kind::White)},
      {"ansi:grey", Color(Color::Kind::DarkGray)},
      {"ansi:blackBright", Color(Color::Kind::DarkGray)},
      {"ansi:Red", Color::reset()},
      {"ansi:purple", Color::reset()},
      {"ansi:", Color::reset()},
      {"", Color::reset()},
  };
  for (const Case& c : cases) EXPECT_EQ(theme::parse_theme_color(c.spec), c.want) << c.spec;
}

TEST(Theme, NamesStylesAndOutOfRangeCurrentTheme) {
  EXPECT_EQ(theme::theme_from_name("light-daltonized"), ThemeName::LightDaltonized);
  // Names match exactly, so a capital letter is enough to find no theme.
  EXPECT_EQ(theme::theme_from_name("Dark"), std::nullopt);
  // There are six themes, 0 to 5, and each one's text name must lead back to it.
  for (int t = 0; t < 6; ++t) EXPECT_EQ(theme::theme_from_name(theme::theme_text_name(ThemeName(t))), ThemeName(t));

  ThemeStyles s = theme::theme_styles(ThemeName::LightAnsi);
  EXPECT_EQ(s.muted.fg, Color(Color::Kind::DarkGray));
  EXPECT_EQ(s.accent_bold, term::fg(Color(Color::Kind::Blue)).bold());
  EXPECT_FALSE(s.hyperlinks);
  EXPECT_EQ(s.theme, ThemeName::LightAnsi);
  // Every role of every palette parses to a colour (no typo falls back to the reset colour).
  for (int t = 0; t < 6; ++t)
    for (std::string_view spec : theme::palette(ThemeName(t)).specs)
      EXPECT_FALSE(theme::parse_theme_color(spec).is_reset()) << t << " " << spec;

  // One of the indices past the last theme, 5; reading it back gives Dark instead of a value
  // outside the enum.
  theme::set_current_theme_index(7);
  EXPECT_EQ(theme::current_theme(), ThemeName::Dark);
  theme::set_current_theme(ThemeName::Light);
  EXPECT_EQ(theme::current_theme(), ThemeName::Light);
  // The current theme outlives this test, so Dark is put back for whatever runs next in the
  // process.
  theme::set_current_theme(ThemeName::Dark);

  // The first value switches links on and the second, when it says on, switches them off whatever
  // the first says. Case does not matter for yes, and 2 does not count as yes.
  EXPECT_TRUE(theme::hyperlinks_enabled("YES", std::nullopt));
  EXPECT_FALSE(theme::hyperlinks_enabled("1", "on"));
  EXPECT_FALSE(theme::hyperlinks_enabled("2", std::nullopt));
}

TEST(ContentText, ItemsLinesAndDiffSummaries) {
  using namespace protocol;
  EXPECT_EQ(tool_helpers::content_text(RegularContent{acp::ImageContent{}}), "[image]");
  EXPECT_EQ(tool_helpers::content_text(TerminalContent{"t1"}), "terminal t1");
  EXPECT_EQ(tool_helpers::content_text(testing::text_content("a\tb")), "a  b");
  // Each tab becomes two spaces, so the two in front give four.
  EXPECT_EQ(tool_helpers::content_text(testing::text_content("\t\ta\t")), "    a  ");
  // Without an old text, every line of the new one counts as added.
  EXPECT_EQ(tool_helpers::content_text(DiffContent{"f.txt", std::nullopt, "x\ny"}), "f.txt \u2014 Added 2 lines");

  // An empty text still counts as one line, so this diff has a single bare plus.
  EXPECT_EQ(edit_diff::whole_text_diff_lines(std::nullopt, ""), std::vector<std::string>{"+"});
  EXPECT_EQ(edit_diff::change_summary({"+"}), "Added 1 line");
  EXPECT_EQ(edit_diff::change_summary({}), "No changes");
  EXPECT_EQ(edit_diff::change_summary({"+a", "-b"}), "Added 1 line, removed 1 line");
  // The empty entry at the end is neither an addition nor a removal and is not counted.
  EXPECT_EQ(edit_diff::change_summary({"-a", "-b", "-c", ""}), "Removed 3 lines");
  // An old text that is present but empty gives a bare minus, unlike the missing one above. The
  // carriage return is dropped, and the final line break adds no third line.
  EXPECT_EQ(edit_diff::whole_text_diff_lines(std::string(""), "a\r\nb\n"), (std::vector<std::string>{"-", "+a", "+b"}));

  // Here the final line break does leave an empty last line; drop_blank_lines is what removes such
  // lines.
  EXPECT_EQ(tool_helpers::content_lines({testing::text_content("a\nb\n")}), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(measure_render::drop_blank_lines({"a", "", "b", " ", ""}, false), (std::vector<std::string>{"a", "b"}));
  // With true, blanks between lines stay and only those at the end go. A line of spaces counts as
  // blank.
  EXPECT_EQ(measure_render::drop_blank_lines({"a", "", "b", " ", ""}, true), (std::vector<std::string>{"a", "", "b"}));

  // Three things must hold together: the tool is Read, the outer type is image, and the file's own
  // type is a full image type such as image/png. Each check below breaks one of them.
  std::optional<json::Value> img = json::Value{{"type", "image"}, {"file", {{"type", "image/png"}}}};
  EXPECT_TRUE(tool_helpers::is_image_read("Read", img));
  EXPECT_FALSE(tool_helpers::is_image_read("Read", json::Value{{"type", "text"}, {"file", {{"type", "image/png"}}}}));
  EXPECT_FALSE(tool_helpers::is_image_read("Read", json::Value{{"type", "image"}, {"file", {{"type", "image"}}}}));
  EXPECT_FALSE(tool_helpers::is_image_read("Write", img));
}

TEST(ToolSummary, HeaderAndBlockSummaries) {
  using json::Value;
  struct Case {
    const char* name;
    Value input;
    std::string header;
    std::string block;
  } cases[] = {
      {"Bash", {{"command", "ls\n-la"}}, "ls -la", "ls -la"},
      {"Sleep", {{"duration_ms", 0}}, "", ""},
      {"Grep", {{"pattern", "x"}, {"path", "src"}}, "x, src", "x, src"},
      {"Grep", {{"path", "src"}}, "src", "src"},
      {"mcp__srv__find",
       {{"query", "abc"}, {"limit", 10}, {"verbose", false}},
       "query=abc, limit=10",
       "query=abc, limit=10"},
      {"TodoWrite", {{"todos", "x"}}, "", "todos=x"},
      {"Read", {{"other", "y"}}, "", "other=y"},
      {"SendMessage", {{"to", "team-lead"}, {"message", "a\nb"}}, "\u2192 team-lead: a b", "\u2192 team-lead: a\nb"},
      {"SendMessage", {{"to", "x"}, {"summary", ""}, {"message", "m"}}, "\u2192 x: m", "\u2192 x"},
      {"SendMessage", {{"summary", "s"}}, "\u2192 : s", "\u2192 : s"},
      {"ResolveEscalation", {{"agent_id", "a1"}, {"answer", "yes"}}, "\u2192 a1: yes", "\u2192 a1: yes"},
      {"InvokeDeferredTool", {{"tool_name", "WebFetch"}, {"arguments", {{"url", "x"}}}}, "x", "x"},
      {"InvokeDeferredTool",
       {{"tool_name", "WebFetch"}, {"arguments", "x"}},
       "tool_name=WebFetch, arguments=x",
       "tool_name=WebFetch, arguments=x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tool_helpers::tool_args_summary(c.name, c.input), c.header) << c.name << " " << json::dump(c.input);
    EXPECT_EQ(tool_helpers::block_args_summary(c.name, c.input), c.block) << c.name << " " << json::dump(c.input);
  }
}

TEST(ToolSummary, FieldsSummaryOrderShorteningAndBudget) {
  using json::Value;
  // The longest value comes first, so 12 precedes x; values of equal length go by key, as in the
  // next check.
  EXPECT_EQ(tool_helpers::fields_summary(Value{{"a", "x"}, {"bb", 12}}), "bb=12, a=x");
  EXPECT_EQ(tool_helpers::fields_summary(Value{{"b", "x"}, {"a", "y"}}), "a=y, b=x");
  const std::string v45(45, 'v'), v40(40, 'w');
  // A value over 40 characters keeps its last 39 behind an ellipsis, 40 in all. One of exactly 40
  // is untouched, and a path is shown whole at any length.
  EXPECT_EQ(tool_helpers::fields_summary(Value{{"k", v45}}), "k=\u2026" + std::string(39, 'v'));
  EXPECT_EQ(tool_helpers::fields_summary(Value{{"path", v45}}), "path=" + v45);
  EXPECT_EQ(tool_helpers::fields_summary(Value{{"k", v40}}), "k=" + v40);
  const std::string long_path(300, 'p');
  // The path alone uses up the room, so the fields after it shrink to one ellipsis.
  EXPECT_EQ(tool_helpers::fields_summary(Value{{"path", long_path}, {"x", 1}}), "path=" + long_path + ", \u2026");
  // Null, booleans and zero tell the reader nothing and are left out, here leaving an empty
  // summary.
  EXPECT_EQ(tool_helpers::fields_summary(Value{{"n", nullptr}, {"b", true}, {"z", 0.0}}), "");
  // Line breaks become spaces in what is shown, and the tail is counted the same either way.
  EXPECT_EQ(tool_helpers::fields_summary(Value{{"k", "a\nb" + std::string(40, 'x') + "\r\n"}}),
            "k=\u2026" + std::string(37, 'x') + "  ");
  // Length is counted in characters: the é and its line break make two, against three for the
  // path. In bytes both would be three, and k would come first by name.
  EXPECT_EQ(tool_helpers::fields_summary(Value{{"path", "a\nb"}, {"k", "\u00e9\n"}}), "path=a b, k=\u00e9 ");
  // A list is shown as its JSON, where the line break is already escaped and needs no replacing.
  EXPECT_EQ(tool_helpers::fields_summary(Value{{"k", Value::array({"a\nb"})}}), "k=[\"a\\nb\"]");
  EXPECT_FALSE(tool_helpers::says_anything(Value{{"n", nullptr}, {"b", true}, {"z", 0.0}, {"s", ""}}));
  // The number is what makes this true; the boolean beside it adds nothing.
  EXPECT_TRUE(tool_helpers::says_anything(Value{{"b", false}, {"x", 1}}));
  EXPECT_FALSE(tool_helpers::says_anything(Value("text")));

  // Underscores become spaces and each word's first letter is raised; capitals inside a word stay,
  // as in MaxResults below. Each underscore gives its own space, so __x is labelled with two in
  // front.
  EXPECT_EQ(transcript::argument_lines(Value{{"arguments", {{"b_c", 1}, {"a", "x"}}}}), "A: x\nB C: 1");
  EXPECT_EQ(transcript::argument_lines(Value{{"arguments", {{"file_path", "f"}, {"maxResults", 2}, {"__x", 3}}}}),
            "  X: 3\nFile Path: f\nMaxResults: 2");
  // A label's first letter takes its whole capital, which can be more than one letter.
  EXPECT_EQ(transcript::argument_lines(Value{{"arguments", {{"\u00dfize_\ufb01le", 1}, {"\u00e9t\u00e9", 2}}}}),
            "SSize FIle: 1\n\u00c9t\u00e9: 2");
  // An empty arguments object gives no value at all, not an empty string.
  EXPECT_EQ(transcript::argument_lines(Value{{"arguments", Value::object()}}), std::nullopt);
  // The é is one character, so the text has 41 and loses two to make room for the ellipsis.
  EXPECT_EQ(tool_helpers::keep_tail("\u00e9" + std::string(40, 'a')), "\u2026" + std::string(39, 'a'));
}

TEST(ResultLines, CountedAsListed) {
  using testing::text_content;
  using testing::tool;
  // Takes the call by value, so located can be used again unchanged. The content becomes a list
  // even when no texts are given, and leaving out the last argument clears the record.
  auto with = [](ToolSegment t, std::vector<std::string> texts, std::optional<json::Value> out = std::nullopt) {
    t.content.emplace();
    for (auto& s : texts) t.content->push_back(text_content(s));
    t.raw_output = std::move(out);
    return t;
  };
  const ToolSegmentStatus done = ToolSegmentStatus::Completed;
  ToolSegment located = tool("l", "Grep", done);
  located.locations = std::vector<protocol::ToolCallLocation>{{"a.rs", 3}, {"", std::nullopt}};
  // Picks calls where counting and listing could drift apart: no content, blank lines at the end,
  // a record repeating the content, an empty location path, an image read, generated images with
  // and without a path, and an agent call with repeated lines.
  const ToolSegment calls[] = {
      tool("n", "Bash", done),
      with(tool("b", "Bash", done), {"one\ntwo\n\n  "}),
      with(tool("b", "Bash", done), {"one\n\n"}, json::Value{{"stdout", "one"}, {"exit", 0}}),
      with(tool("b", "Bash", done), {" ", ""}, json::Value{{"exit", 0}, {"ok", false}}),
      with(tool("b", "Bash", done), {}, json::Value{{"stdout", "x\ny"}}),
      located,
      with(located, {"found"}),
      with(tool("i", "Read", done), {"seen"}, json::Value{{"type", "image"}, {"file", {{"type", "image/png"}}}}),
      with(tool("g", "ImageGeneration", done), {}, json::Value{{"status", "done"}}),
      with(tool("g", "ImageGeneration", done), {}, json::Value{{"status", "done"}, {"path", "p.png"}}),
      with(tool("a", "Agent", done), {"same", "same", "other"}),
  };
  // Compares the two functions only with each other, so a change to what is listed passes as long
  // as the count follows it.
  for (const ToolSegment& call : calls)
    EXPECT_EQ(tool_helpers::tool_result_line_count(call, empty_agent_usage()),
              tool_helpers::tool_result_lines(call, false, empty_agent_usage()).size())
        << call.name << " " << (call.raw_output ? json::dump(*call.raw_output) : "");
}

// A result is drawn as its rows (content, then locations), and its record follows them summed up
// in one line of key=value pairs whenever it says anything.
TEST(ResultLines, TheRecordIsSummedUpAfterTheResultsRows) {
  using testing::text_content;
  using testing::tool;
  const ToolSegmentStatus done = ToolSegmentStatus::Completed;
  ToolSegment cron = tool("c", "CronCreate", done);
  cron.raw_output = json::Value{{"id", "49fac549"}, {"humanSchedule", "Weekdays at 9:00 AM"}};
  ToolSegment confirmed = cron;
  confirmed.content = std::vector{text_content("Scheduled recurring job 49fac549")};
  ToolSegment glob = tool("g", "Glob", done);
  // durationMs and numFiles are both one character long and so go by name after the file list; the
  // false truncated is left out.
  glob.raw_output =
      json::Value{{"durationMs", 7}, {"filenames", {"notes.txt", "a/b.txt"}}, {"numFiles", 2}, {"truncated", false}};
  glob.locations = std::vector<protocol::ToolCallLocation>{{"notes.txt", std::nullopt}, {"a/b.txt", std::nullopt}};
  ToolSegment nothing_found = tool("s", "Grep", done);
  // The zero count is dropped but the empty list is kept as [], which is how the line shows that
  // nothing was found.
  nothing_found.raw_output =
      json::Value{{"filenames", json::Value::array()}, {"mode", "files_with_matches"}, {"numFiles", 0}};
  ToolSegment matched = tool("m", "Grep", done);
  matched.raw_output =
      json::Value{{"content", "notes.txt:2:beta"}, {"filenames", {"notes.txt"}}, {"mode", "content"}, {"numFiles", 1},
                  {"numLines", 1}};
  matched.content = std::vector{text_content("notes.txt:2:beta")};
  matched.locations = std::vector<protocol::ToolCallLocation>{{"notes.txt", std::nullopt}};
  // The rows refer to the calls above instead of copying them, so those calls must stay in scope
  // until the loop ends.
  const struct {
    const char* name;
    const ToolSegment& call;
    std::vector<std::string> lines;
  } cases[] = {
      {"a record alone", cron, {"humanSchedule=Weekdays at 9:00 AM, id=49fac549"}},
      {"a confirmation", confirmed,
       {"Scheduled recurring job 49fac549", "humanSchedule=Weekdays at 9:00 AM, id=49fac549"}},
      {"the files a search found", glob,
       {"notes.txt", "a/b.txt", "filenames=[\"notes.txt\",\"a/b.txt\"], durationMs=7, numFiles=2"}},
      {"a search that found nothing", nothing_found, {"mode=files_with_matches, filenames=[]"}},
      {"the lines a search matched", matched,
       {"notes.txt:2:beta", "notes.txt",
        "content=notes.txt:2:beta, filenames=[\"notes.txt\"], mode=content, numFiles=1, numLines=1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tool_helpers::tool_result_lines(c.call, false, empty_agent_usage()), c.lines) << c.name;
    EXPECT_EQ(tool_helpers::tool_result_line_count(c.call, empty_agent_usage()), c.lines.size()) << c.name;
  }
}

// A Read's, a Glob's or a Grep's record gets the same one-line summary as any other tool's,
// whatever name the call is shown under: its shown pairs, longest value first, each value past 40
// characters cut to its tail; the file's lines and the names found stay above it.
TEST(ResultLines, AFileToolsRecordIsSummedUpAsAnyOther) {
  using testing::text_content;
  using testing::tool;
  // Every call gets the same location, which is why /w/a.txt appears in each expected list, even
  // for the PDF whose record names another file. Without a content argument the call has no
  // content at all.
  auto call = [](const char* name, std::optional<std::string> content, json::Value out) {
    ToolSegment t = tool("r", name, ToolSegmentStatus::Completed);
    if (content) t.content = std::vector{text_content(*content)};
    t.locations = std::vector<protocol::ToolCallLocation>{{"/w/a.txt", std::nullopt}};
    t.raw_output = std::move(out);
    return t;
  };
  // Written as JSON, the file map is longer than 40 characters, so only its last 39 remain and the
  // cut falls inside the name numLines.
  const json::Value window{{"file", {{"filePath", "/w/a.txt"}, {"numLines", 1}, {"startLine", 1}, {"totalLines", 1}}},
                           {"type", "text"}};
  const json::Value glob{{"durationMs", 0}, {"filenames", {"a.txt"}}, {"numFiles", 1}, {"truncated", false}};
  const json::Value none{{"filenames", json::Value::array()}, {"mode", "files_with_matches"}, {"numFiles", 0}};
  const struct {
    const char* name;
    ToolSegment call;
    std::vector<std::string> lines;
  } cases[] = {
      {"a text window", call("Read", "     1\tonly line", window),
       {"     1  only line", "/w/a.txt", "file=\u2026mLines\":1,\"startLine\":1,\"totalLines\":1}, type=text"}},
      {"a whole PDF",
       call("Read", std::nullopt, json::Value{{"file", {{"filePath", "/w/a.pdf"}, {"originalSize", 12288}}}, {"type", "pdf"}}),
       {"/w/a.txt", "file=\u2026ePath\":\"/w/a.pdf\",\"originalSize\":12288}, type=pdf"}},
      {"a glob under the kind's name", call("Search", std::nullopt, glob), {"/w/a.txt", "filenames=[\"a.txt\"], numFiles=1"}},
      {"a glob under its own name", call("Glob", std::nullopt, glob), {"/w/a.txt", "filenames=[\"a.txt\"], numFiles=1"}},
      {"a grep that found nothing", call("Grep", std::nullopt, none), {"/w/a.txt", "mode=files_with_matches, filenames=[]"}},
  };
  // (A tab in the file's lines is drawn as the spaces to the next stop.)
  for (const auto& c : cases) {
    EXPECT_EQ(tool_helpers::tool_result_lines(c.call, false, empty_agent_usage()), c.lines) << c.name;
    EXPECT_EQ(tool_helpers::tool_result_line_count(c.call, empty_agent_usage()), c.lines.size()) << c.name;
  }
}

TEST(Rows, WrappedLineCount) {
  // The row breaks after ab, leaving c on a second one.
  EXPECT_EQ(transcript_segments::wrapped_line_count("abc", 2), 2);
  // The line break opens a second row even though nothing follows it.
  EXPECT_EQ(transcript_segments::wrapped_line_count("a\n", 10), 2);
  // No width means no wrapping, so the text counts as one row.
  EXPECT_EQ(transcript_segments::wrapped_line_count("anything", 0), 1);
  EXPECT_EQ(transcript_segments::wrapped_line_count("", 5), 1);
  // Each of these characters is two columns wide. Only one fits in three columns, so the odd
  // column stays empty and the second character wraps.
  EXPECT_EQ(transcript_segments::wrapped_line_count("\u4e2d\u6587", 3), 2);
  // 70000 rows do not fit a 16-bit count, so the result stops at the largest value instead of
  // wrapping round to 4464.
  EXPECT_EQ(transcript_segments::wrapped_line_count(std::string(70000, 'x'), 1), 65535);
}

TEST(Rows, HyperlinksAreStrippedMeasuredAndRestored) {
  // With links off, the label comes back alone.
  EXPECT_EQ(output_line::hyperlink_path("a.rs:3", "/w/a.rs", false), "a.rs:3");
  // A relative path gets no link even with links on.
  EXPECT_EQ(output_line::hyperlink_path("a.rs", "a.rs", true), "a.rs");
  // The space and the two control bytes are percent-encoded, so a BEL inside the path cannot end
  // the escape sequence early.
  const std::string link = output_line::hyperlink_path("x y", "/w/x y\x07\x1b", true);
  EXPECT_EQ(link, "\x1b]8;;file:///w/x%20y%07%1B\x07x y\x1b]8;;\x07");
  EXPECT_EQ(transcript::strip_hyperlinks("see " + link + "!"), "see x y!");

  term::Buffer buf(term::Rect{0, 0, 6, 1});
  std::vector<term::Line> lines{term::Line(std::vector<term::Span>{term::Span("ab "), term::Span(link)})};
  // The line is drawn without its escape sequences, which take no columns, and they are then added
  // to the cells already drawn. The letters fall on column 3 for x and 5 for y.
  buf.set_line(0, 0, transcript::strip_line_hyperlinks(lines)[0], 6);
  // The area is five columns wide, one less than the buffer, so y lies just outside it.
  transcript::restore_hyperlinks(lines, {0, 0, 5, 1}, buf);
  EXPECT_EQ(buf.at(3, 0).symbol, "\x1b]8;;file:///w/x%20y%07%1B\x07x");
  // The run is cut by the area's right edge: the link closes on the last cell inside.
  EXPECT_EQ(buf.at(4, 0).symbol, " \x1b]8;;\x07");
  EXPECT_EQ(buf.at(5, 0).symbol, "y");

  // A run ending in a wide character closes on the character, not on its never-written right half.
  term::Buffer wide(term::Rect{0, 0, 6, 1});
  std::vector<term::Line> cjk{term::Line(output_line::hyperlink_path("a\u4e16", "/w/a", true))};
  wide.set_line(0, 0, transcript::strip_line_hyperlinks(cjk)[0], 6);
  transcript::restore_hyperlinks(cjk, wide.area(), wide);
  EXPECT_EQ(wide.at(0, 0).symbol, "\x1b]8;;file:///w/a\x07" "a");
  EXPECT_EQ(wide.at(1, 0).symbol, "\u4e16\x1b]8;;\x07");

  // A "link" inside tool output whose target carries control bytes is never written into a cell.
  term::Buffer out(term::Rect{0, 0, 6, 1});
  // The target holds an escape sequence of its own. The literal is split before ab because those
  // letters are hex digits and would otherwise be read as part of \x07.
  std::vector<term::Line> hostile{
      term::Line("\x1b]8;;x\x1b[2Jy\x07"
                 "ab\x1b]8;;\x07")};
  out.set_line(0, 0, transcript::strip_line_hyperlinks(hostile)[0], 6);
  transcript::restore_hyperlinks(hostile, out.area(), out);
  // The visible text is kept, with no link opened around it.
  EXPECT_EQ(out.at(0, 0).symbol, "a");
  EXPECT_EQ(out.at(1, 0).symbol, "b");
}

}  // namespace
}  // namespace tavik::tui
