/*
 * Checks how stored message text is turned into typed records and how records become styled rows.
 * Most tests are tables: a raw string goes through a classifier or parser, and the variant index,
 * field or record text that comes out is compared with the expected one. The row tests go a step
 * further and hand the record to a row builder, comparing both text and style. Later blocks treat
 * shell-like word splitting and the marker and status rows in the same way. Many cases exist for
 * the order in which the matches are tried, so reordering a classifier's tests shows up here.
 */
#include <gtest/gtest.h>

#include "messages/collapse_grouping.hpp"
#include "messages/shutdown_summary.hpp"
#include "messages/common.hpp"
#include "messages/grouped_tool_use.hpp"
#include "messages/thinking.hpp"
#include "messages/tool_result.hpp"
#include "messages/user_text.hpp"
#include "support/messages/row_spans.hpp"

namespace tavik::messages {
namespace {

using namespace common;

// Only the content, the error flag and the presence of a tool use vary between cases. The other
// fields stay fixed, so a different result can be put down to one of these three.
ToolResultView view(std::string content, bool is_error, bool has_tool_use = true) {
  return ToolResultView{"Bash", std::move(content), "75", is_error, has_tool_use, false, false};
}

// The rows use index 0 for a missing tool use, 1 for canceled, 2 for rejected or interrupted, 3
// for an error and 4 for plain. A missing tool use wins even over the canceled text. The canceled
// text is matched as a prefix and wins over the error flag, while the rejected text gives 2 only
// without that flag.
TEST(ToolResultClassification, RecognisedTextsInTheirOrder) {
  struct Case {
    const char* name;
    ToolResultView v;
    std::size_t kind;            // variant index of ToolResultKind
    std::size_t error_kind = 0;  // variant index of ToolErrorKind when kind is Error
  };
  // Held as strings so that the rows below can join text to them with +.
  const std::string canceled(kCanceledText), rejected(kRejectedText), interrupted(kInterruptedText),
      plan(kRejectedPlanPrefix), reason(kRejectedWithReasonPrefix);
  // Without the error flag the interrupted text must be the whole content, so one added x makes
  // the result plain. With the flag it is found in the middle of other text and gives error kind
  // 0. The plan and reason prefixes give error kinds 1 and 2, and kind 3 is left for other error
  // text, including empty text.
  const Case cases[] = {
      {"no tool use", view(canceled, true, false), 0},
      {"canceled with more", view(canceled + " more", false), 1},
      {"canceled as error", view(canceled, true), 1},
      {"rejected", view(rejected, false), 2},
      {"rejected as error", view(rejected, true), 3, 3},
      {"interrupted alone", view(interrupted, false), 2},
      {"interrupted and more", view(interrupted + "x", false), 4},
      {"interrupted as error inside text", view("a " + interrupted + " b", true), 3, 0},
      {"rejected plan empty", view(plan, true), 3, 1},
      {"rejected with reason", view(reason + "no thanks", true), 3, 2},
      {"empty error", view("", true), 3, 3},
      {"plain", view("ok", false), 4},
  };
  for (const Case& c : cases) {
    const ToolResultKind k = classify_tool_result(c.v);
    ASSERT_EQ(k.index(), c.kind) << c.name;
    // The inner index is compared only when the variant holds an error, so the default 0 in the
    // other rows is never read.
    if (const auto* e = std::get_if<ToolResultError>(&k)) EXPECT_EQ(e->kind.index(), c.error_kind) << c.name;
  }
  const auto k = classify_tool_result(view(plan + "step 1", true));
  // The plan is what follows the prefix, here step 1 with nothing added.
  EXPECT_EQ(std::get<ToolErrorRejectedPlan>(std::get<ToolResultError>(k).kind).plan, "step 1");
}

// The order matters because one text can satisfy several tests. No content beats a given plan, a
// plan beats the bash-input tag, the caveat beats shell output that stands before it, and bash
// input beats a command in the same text.
TEST(UserTextClassification, TestsRunInOrder) {
  using namespace user_text;
  struct Case {
    const char* name;
    std::string text;
    // 17 is the index for text that nothing else claims, such as hello. The near misses in the
    // table land there too.
    std::size_t kind;
    std::optional<std::string> plan = std::nullopt;
    // On by default, so the row that turns it off shows the same teammate text falling through to
    // 17.
    bool teammate = true;
  };
  // Strictness differs by kind. No content is compared after trimming, but the interrupted notice
  // must match exactly, so a trailing line feed makes it 17. Shell and local command output must
  // open the text: one leading space or x is enough to lose them. A tick needs its closing tag,
  // and a task notification needs a summary.
  const Case cases[] = {
      {"no content", "  (no content)\n", 0, std::string("plan")},
      {"no content with period", "(no content).", 17},
      {"plan wins", "<bash-input>ls</bash-input>", 3, std::string("p")},
      {"tick", "<tick>1</tick>", 1},
      {"unclosed tick", "<tick>1", 17},
      {"caveat beats shell output", "<bash-stdout>x</bash-stdout><local-command-caveat>", 2},
      {"shell output", "<bash-stdout></bash-stdout><bash-stderr></bash-stderr>", 4},
      {"shell output after a space", " <bash-stdout>x</bash-stdout>", 17},
      {"local command", "<local-command-stdout>done</local-command-stdout>", 5},
      {"local command not at start", "x<local-command-stdout>done</local-command-stdout>", 17},
      {"interrupted", "[Request interrupted by user]", 6},
      {"interrupted with line feed", "[Request interrupted by user]\n", 17},
      {"webhook off", "<github-webhook-activity>", 17},
      {"bash input beats command", "<bash-input>ls</bash-input><command-message>x</command-message>", 8},
      {"command", "<command-message>review</command-message><command-args>a</command-args>", 9},
      {"memory", "<user-memory-input>remember</user-memory-input>", 10},
      {"teammate", "<teammate-message teammate_id=\"a\">hi</teammate-message>", 11},
      {"teammate off", "<teammate-message teammate_id=\"a\">hi</teammate-message>", 17, std::nullopt, false},
      {"task notification", "<task-notification><summary>ok</summary></task-notification>", 12},
      {"notification without summary", "<task-notification>x</task-notification>", 17},
      {"resource update", "<mcp-resource-update server=\"s\" uri=\"file:///a/b.txt\"></mcp-resource-update>", 13},
      {"prompt", "hello", 17},
  };
  for (const Case& c : cases) {
    UserTextInput in;
    in.text = c.text;
    in.plan_content = c.plan;
    in.recognize_teammate = c.teammate;
    EXPECT_EQ(classify_user_text(in).index(), c.kind) << c.name;
  }
  // An unclosed bash input is still claimed by its kind, but its input is empty and the margin
  // asked for is not given.
  UserTextInput unclosed;
  unclosed.text = "<bash-input>ls";
  unclosed.add_margin = true;
  const auto k = classify_user_text(unclosed);
  EXPECT_EQ(std::get<BashInput>(k).display.input, "");
  EXPECT_FALSE(std::get<BashInput>(k).display.margin_top);
}

TEST(UserTextParsers, PayloadsOfTheTaggedKinds) {
  using namespace user_text;
  // The content is a slash, the name, a space and the arguments, so empty arguments leave a
  // trailing space. The skill format wraps the name instead and has no slash.
  EXPECT_EQ(parse_command_message("<command-message>r</command-message><command-args></command-args>", false)->content,
            "/r ");
  EXPECT_EQ(
      parse_command_message("<command-message>s</command-message><skill-format>true</skill-format>", false)->content,
      "Skill(s)");
  // Entities are decoded once. The escaped ampersand becomes a plain one and the lt; behind it
  // stays as text; decoding the result again would turn it into a less-than sign.
  const auto n = parse_task_notification("<summary>a &amp;lt; b</summary><status>failed</status>", true);
  EXPECT_EQ(n->summary, "a &lt; b");
  EXPECT_EQ(n->color, NotificationColor::Error);
  // An empty stdout element gives no display, although the classifier table above still assigns
  // empty shell output to its own kind, 4.
  EXPECT_FALSE(parse_bash_output("<bash-stdout></bash-stdout>", false));
  // A persisted-output element inside stdout stands for the whole text, so the x after it is
  // dropped.
  EXPECT_EQ(parse_bash_output("<bash-stdout><persisted-output>p</persisted-output>x</bash-stdout>", false)->stdout_text,
            "p");
  const std::string update_text =
      "<mcp-polling-update server=\"p\" tool=\"t\"></mcp-polling-update>"
      "<mcp-resource-update server=\"s\" "
      "uri=\"file://file:///a/b.txt\"><reason> changed\n</reason></mcp-resource-update>";
  // Resource elements are gathered before polling ones, so the polling element that opens the
  // string ends up at index 1.
  const auto updates = collect_resource_updates(update_text);
  ASSERT_EQ(updates.size(), 2u);
  // The target is the last path segment of the uri, even with the file scheme written twice.
  EXPECT_EQ(updates[0].target, "b.txt");
  EXPECT_TRUE(updates[1].polling);
  // What the transcript draws for them: the reason trimmed, or None without one.
  EXPECT_EQ(debug_text(classify_user_text(UserTextInput{.text = update_text})),
            "ResourceUpdates([ResourceUpdateDisplay { server: \"s\", target: \"b.txt\", reason: Some(\"changed\"), "
            "kind: Resource }, ResourceUpdateDisplay { server: \"p\", target: \"t\", reason: None, kind: Polling }])");
  // An update never closed ends its pass, the records before it kept and the polling pass still run;
  // a closed element's text is not searched again for the start of another.
  const auto cut = collect_resource_updates(
      "<mcp-resource-update server=\"a\" uri=\"x\"><reason>see <mcp-resource-update server=\"n\" "
      "uri=\"y\"></reason></mcp-resource-update>"
      "<mcp-resource-update server=\"b\" uri=\"z\"><reason>open</reason>"
      "<mcp-polling-update server=\"p\" tool=\"t\"></mcp-polling-update>");
  // Two records remain: a from the resource pass and p from the polling pass. The opening tag of n
  // lies inside a's reason and is kept there as text, b has no closing tag and gives no record,
  // and p is found although it stands in b's unclosed tail.
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].server, "a");
  EXPECT_EQ(cut[0].reason, std::optional<std::string>("see <mcp-resource-update server=\"n\" uri=\"y\">"));
  EXPECT_TRUE(cut[1].polling);
  EXPECT_EQ(cut[1].server, "p");
  const auto channel =
      parse_channel_message("<channel source=\"slack:dev\" user=\"ann\">  hi\n  there </channel>", false);
  // The label is the part after the last colon: slack:dev gives dev, and plugin:chat:general in
  // the row test below gives general.
  EXPECT_EQ(channel->source_label, "dev");
  EXPECT_EQ(channel->user_suffix, " · ann");
  // Runs of white space, line feeds included, shrink to one space and the ends are trimmed, so the
  // body holds no line break.
  EXPECT_EQ(channel->body, "hi there");
  const auto local = parse_local_command_output("<local-command-stdout>  </local-command-stdout>");
  // Blank output differs from no content. A closed element holding only spaces gives an empty
  // block list, while an unclosed one is read as NoContent, as the row test below shows.
  EXPECT_FALSE(local.no_content);
  EXPECT_TRUE(local.blocks.empty());
}

// A launch line is only recognised with its diamond, a space and something after them; its label
// keeps that space. Every other output stays Markdown.
TEST(UserTextParsers, LocalCommandBlocksAreLaunchLinesOrMarkdown) {
  using namespace user_text;
  struct Case {
    std::string stdout_text, stderr_text, debug;
  };
  // In the first case the line is split just before the space ahead of the middle dot: what comes
  // before is the label, the remainder is the suffix, and the later lines, trimmed, are the rest.
  // When only blank lines follow, the rest is None and not an empty string.
  const Case cases[] = {
      {"\u25C6 job \u00B7 two words\n\n  last line  ", "",
       "LocalCommandOutput(Blocks([CloudLaunch(CloudLaunchDisplay { diamond: '\u25C6', label: \" job\", "
       "suffix: \" \u00B7 two words\", rest: Some(\"last line\") })]))"},
      {"\u25C7 just a label", "",
       "LocalCommandOutput(Blocks([CloudLaunch(CloudLaunchDisplay { diamond: '\u25C7', label: \" just a label\", "
       "suffix: \"\", rest: None })]))"},
      {"\u25C6 a \u00B7 b\n   \n", "",
       "LocalCommandOutput(Blocks([CloudLaunch(CloudLaunchDisplay { diamond: '\u25C6', label: \" a\", "
       "suffix: \" \u00B7 b\", rest: None })]))"},
      {"\u25C6\nno space after the diamond", "",
       "LocalCommandOutput(Blocks([Markdown(\"\u25C6\\nno space after the diamond\")]))"},
      {"  ", "oops", "LocalCommandOutput(Blocks([Markdown(\"oops\")]))"},
      {"**done**", "\u25C7 x", "LocalCommandOutput(Blocks([Markdown(\"**done**\"), CloudLaunch(CloudLaunchDisplay { "
                                 "diamond: '\u25C7', label: \" x\", suffix: \"\", rest: None })]))"},
  };
  for (const Case& c : cases) {
    // Both elements are written for every case, so the table also shows that an empty or blank
    // stream adds no block and that the stdout block comes before the stderr one. Each stream is
    // judged by itself, so Markdown and a launch line can stand in one list.
    const std::string text = "<local-command-stdout>" + c.stdout_text + "</local-command-stdout><local-command-stderr>" +
                             c.stderr_text + "</local-command-stderr>";
    EXPECT_EQ(debug_text(classify_user_text(UserTextInput{.text = text})), c.debug) << c.stdout_text;
  }
}

// Each kind of user text is drawn as what it means, never as its record: a resumed session's
// stored rows came out as "Command(UserCommandDisplay { … })" before. The stored texts go through
// the classifier as a transcript's rows do; the deferred kinds, which the transcript never asks
// for, are given as values.
// The user's own shell command and its output are drawn as what they are; every kind without a
// drawing of its own is one dim row holding its record form, exactly as written.
TEST(UserTextRows, KindsWithoutADrawingShowTheirRecordOnOneDimRow) {
  using namespace user_text;
  using testing::SpanPair;
  // Each style gets its own colour, so a span drawn with the wrong one fails the comparison.
  NodeStyles st;
  st.base = term::fg(term::Color::indexed(1));
  st.muted = term::fg(term::Color::indexed(2));
  st.error = term::fg(term::Color::indexed(3));
  st.pending = term::fg(term::Color::indexed(4));
  st.name = term::fg(term::Color::indexed(5));
  // Uses the default flags of the classifier, which is why the channel kind is given as a value in
  // the table and classified separately at the end.
  auto stored = [](std::string text) { return classify_user_text(UserTextInput{.text = std::move(text)}); };
  // One row with one muted span is enough even for text of several lines, because the record form
  // writes a line feed as a backslash and an n.
  auto record = [&](std::string text) { return testing::Rows{{{std::move(text), st.muted}}}; };
  struct Case {
    const char* name;
    UserTextKind kind;
    testing::Rows rows;
  };
  // In the shell output case the first row opens with the corner mark and the later rows with two
  // spaces, so the text lines up. The stderr line follows the stdout lines and is told apart only
  // by the error style.
  const Case cases[] = {
      {"command with empty args", stored("<command-message>review</command-message><command-args></command-args>"),
       record("Command(UserCommandDisplay { content: \"/review \", is_skill_format: false, margin_top: false })")},
      {"skill", stored("<command-message>fmt</command-message><skill-format>true</skill-format>"),
       record("Command(UserCommandDisplay { content: \"Skill(fmt)\", is_skill_format: true, margin_top: false })")},
      {"launch line", stored("<local-command-stdout>\u25C6 Launching \u00B7 id 7\n\n  details  </local-command-stdout>"),
       record("LocalCommandOutput(Blocks([CloudLaunch(CloudLaunchDisplay { diamond: '\u25C6', label: \" Launching\", "
              "suffix: \" \u00B7 id 7\", rest: Some(\"details\") })]))")},
      {"output of both streams, a line feed escaped",
       stored("<local-command-stdout>one\ntwo</local-command-stdout><local-command-stderr>bad</local-command-stderr>"),
       record("LocalCommandOutput(Blocks([Markdown(\"one\\ntwo\"), Markdown(\"bad\")]))")},
      {"blank output", stored("<local-command-stdout> </local-command-stdout>"),
       record("LocalCommandOutput(Blocks([]))")},
      {"unclosed output", stored("<local-command-stdout>x"), record("LocalCommandOutput(NoContent)")},
      {"resource and polling updates",
       stored("<mcp-resource-update server=\"srv\" uri=\"file:///tmp/notes.md\"><reason> changed </reason>"
              "</mcp-resource-update><mcp-polling-update server=\"p\" tool=\"t\"></mcp-polling-update>"),
       record("ResourceUpdates([ResourceUpdateDisplay { server: \"srv\", target: \"notes.md\", reason: "
              "Some(\"changed\"), kind: Resource }, ResourceUpdateDisplay { server: \"p\", target: \"t\", reason: None, "
              "kind: Polling }])")},
      {"memory note", stored("<user-memory-input>use tabs</user-memory-input>"),
       record("MemoryInput(UserMemoryInputDisplay { input: \"use tabs\", saving_text: \"Got it.\", margin_top: false })")},
      {"channel", Channel{{"general", std::string(" \u00B7 ann"), "hi there", false}},
       record("Channel(UserChannelDisplay { source_label: \"general\", user_suffix: Some(\" \u00B7 ann\"), body: "
              "\"hi there\", margin_top: false })")},
      {"webhook activity", GitHubWebhookDeferred{}, record("GitHubWebhookDeferred")},
      {"fork boilerplate", ForkBoilerplateDeferred{}, record("ForkBoilerplateDeferred")},
      {"cross-session message", CrossSessionDeferred{}, record("CrossSessionDeferred")},
      {"shell command", stored("<bash-input>ls -l</bash-input>"), {{{"ls -l", st.base}}}},
      {"shell output, its lines kept apart", stored("<bash-stdout>a\nc</bash-stdout><bash-stderr>b</bash-stderr>"),
       {{{"\u23bf ", st.muted}, {"a", st.base}}, {{"  ", st.muted}, {"c", st.base}}, {{"  ", st.muted}, {"b", st.error}}}},
  };
  for (const Case& c : cases) {
    const auto lines = render_plan_message(c.kind, st);
    EXPECT_EQ(testing::spans_of(lines), c.rows) << c.name << ": " << debug_text(c.kind);
  }
  // The channel kind read from its element, as the classifier makes it when asked to.
  UserTextInput channel{.text = "<channel source=\"plugin:chat:general\">hello</channel>"};
  channel.recognize_channel = true;
  // Without a user attribute the suffix is None, whereas the channel value in the table above
  // carries one.
  EXPECT_EQ(testing::spans_of(render_plan_message(classify_user_text(channel), st)),
            record("Channel(UserChannelDisplay { source_label: \"general\", user_suffix: None, body: \"hello\", "
                   "margin_top: false })"));
}

// The arguments are tried from left to right: a request wins over the name b, and the name builder
// wins over a rejection. With all three absent the result is nullopt, not an empty string.
TEST(UserTextParsers, ShutdownSummaryTakesTheFirstInputPresent) {
  using namespace user_text;
  // Without a reason the text ends at the bracket, with no space after it.
  EXPECT_EQ(shutdown_summary_text(ShutdownRequest{"lead", std::nullopt}, "b", std::nullopt),
            "[Shutdown Request from lead]");
  EXPECT_EQ(shutdown_summary_text(ShutdownRequest{"lead", "done for today"}, std::nullopt, std::nullopt),
            "[Shutdown Request from lead] done for today");
  EXPECT_EQ(shutdown_summary_text(std::nullopt, "builder", ShutdownRejection{"x", "y"}),
            "[Shutdown Approved] builder is now exiting");
  EXPECT_EQ(shutdown_summary_text(std::nullopt, std::nullopt, ShutdownRejection{"builder", "still busy"}),
            "[Shutdown Rejected] builder: still busy");
  EXPECT_EQ(shutdown_summary_text(std::nullopt, std::nullopt, std::nullopt), std::nullopt);
}

TEST(UserTextFolding, LongPromptsKeepTheirEnds) {
  using namespace user_text;
  // The last line ends in a line break too. As 23 such lines give 23 entries, the final break adds
  // no empty one, and the carriage returns are dropped, since entry 9 is exactly 10.
  auto numbered = [](int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += std::to_string(i) + "\r\n";
    return s;
  };
  // 23 lines are still shown whole; one more starts the folding.
  EXPECT_EQ(fold_long_text(numbered(23), false).size(), 23u);
  const auto folded = fold_long_text(numbered(24), false);
  ASSERT_EQ(folded.size(), 22u);
  EXPECT_EQ(folded[9].text, "10");
  EXPECT_EQ(folded[10].hidden, std::optional<std::size_t>(4));
  EXPECT_EQ(folded[11], (FoldedLine{"", std::nullopt}));
  EXPECT_EQ(folded[12].text, "15");
  // The second argument turns folding off, here for 500 lines.
  EXPECT_EQ(fold_long_text(numbered(500), true).size(), 500u);
  const auto rows = render_plan_message(Prompt{false, numbered(30), false, false, std::nullopt}, NodeStyles{});
  // Thirty lines hide ten instead of four but still give 22 rows, since only the number in the
  // marker grows.
  EXPECT_EQ(rows.size(), 22u);
}

TEST(CommonText, LineCountRuleAndTruncation) {
  std::string rule1 = user_text::hidden_lines_rule(1, 120);
  EXPECT_TRUE(rule1.starts_with("──── (1 line hidden) ─"));
  // The fixed part is 22 characters wide, so a width of 120 leaves 98 more dashes. They are
  // multiplied by the length of one dash because size() counts bytes, and the dash takes several
  // in UTF-8.
  EXPECT_EQ(rule1.size(), std::string("──── (1 line hidden) ─").size() + 98 * std::string("─").size());
  // A narrow width cuts the rule by characters: four dashes, a space and the five characters (5 li
  // make ten.
  EXPECT_EQ(user_text::hidden_lines_rule(5, 10), "──── (5 li");
  EXPECT_EQ(user_text::hidden_lines_rule(5, 0), "");
  // The ellipsis counts towards the limit, so 4 leaves three letters, 1 leaves the ellipsis alone
  // and 0 leaves nothing.
  EXPECT_EQ(truncate_chars("abcdef", 4), "abc…");
  EXPECT_EQ(truncate_chars("abc", 1), "…");
  EXPECT_EQ(truncate_chars("abc", 0), "");
  // This text has three characters but four bytes in UTF-8, so a limit counted in bytes would cut
  // it.
  EXPECT_EQ(truncate_chars("äbc", 3), "äbc");
  // A closing tag ahead of the opening one is skipped. An element that is never closed gives
  // nullopt, not the text up to the end.
  EXPECT_EQ(extract_tag("</a><a>x</a>", "a"), std::optional<std::string>("x"));
  EXPECT_EQ(extract_tag("<a>x", "a"), std::nullopt);
  // The final line break adds no row, yet a text that is nothing but a line break still gives one.
  EXPECT_EQ(text_lines("a\r\nb\n", {}).size(), 2u);
  EXPECT_EQ(text_lines("\n", {}).size(), 1u);
}

TEST(CommonText, NonBlankLinesKeepLeadingSpaceAndDropBlankPieces) {
  EXPECT_EQ(nonblank_lines("  x  \n\n \t\ny"), (std::vector<std::string>{"  x", "y"}));
  EXPECT_EQ(nonblank_lines("a\r\nb\r\n"), (std::vector<std::string>{"a", "b"}));
  // The no-break space counts as white space, so this line is blank and is dropped.
  EXPECT_EQ(nonblank_lines("\u00a0\n"), std::vector<std::string>{});
  EXPECT_EQ(nonblank_lines(""), std::vector<std::string>{});
}

TEST(CommonText, ActivityDetailLinesNoteFirstThenTextsThenPairs) {
  NodeStyles styles;
  styles.muted = term::fg(term::Color::indexed(2));
  struct Case {
    const char* name;
    std::optional<std::string> note;
    std::vector<std::string> texts;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<std::string> rows;
  };
  // A pair with an empty value keeps its colon and the space after it.
  const Case cases[] = {
      {"nothing", std::nullopt, {}, {}, {}},
      {"note alone", "2 of 3 done", {}, {}, {"2 of 3 done"}},
      {"all three in order", "note", {"a", "b"}, {{"k", "v"}, {"x", ""}}, {"note", "a", "b", "k: v", "x: "}},
      {"pairs without a note", std::nullopt, {}, {{"model", "zodiro"}}, {"model: zodiro"}},
  };
  for (const Case& c : cases) {
    const auto lines = activity_detail_lines(c.note, c.texts, c.pairs, styles);
    std::vector<std::string> rows;
    for (const auto& l : lines) {
      // Asserted because spans[0] is read next, and reading it from a row without spans would be
      // undefined.
      ASSERT_EQ(l.spans.size(), 1u) << c.name;
      rows.push_back(l.spans[0].content);
    }
    EXPECT_EQ(rows, c.rows) << c.name;
    // Only a note is muted. Without one, row 0 has the default style like the others, so the style
    // does not follow from the position alone.
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].spans[0].style, c.note && i == 0 ? styles.muted : term::Style{}) << c.name << " row " << i;
  }
}

TEST(ThinkingDisplay, HiddenCollapsedOrExpanded) {
  // Blank text is hidden with every flag off; the next call hides real text through its second
  // flag.
  EXPECT_TRUE(std::holds_alternative<ThinkingHidden>(render_thinking_block(" \n\t", false, false, false, false)));
  EXPECT_TRUE(std::holds_alternative<ThinkingHidden>(render_thinking_block("x", false, true, false, false)));
  // The collapsed text is the first line that is not blank, trimmed. The first flag is passed on
  // as add_margin.
  const auto c = render_thinking_block("\n\n  first  \nsecond", true, false, true, true);
  EXPECT_EQ(std::get<ThinkingCollapsed>(c).text, "first");
  EXPECT_TRUE(std::get<ThinkingCollapsed>(c).add_margin);
  // Expanded text is trimmed at its two ends only, so the blank line between a and b stays.
  const auto e = render_thinking_block("  a\n\nb  ", false, false, false, false);
  EXPECT_EQ(std::get<ThinkingExpanded>(e).text, "a\n\nb");
}

TEST(ThinkingRows, CollapsedOrExpandedAllDim) {
  const RowStyles s = testing::distinct_row_styles();
  const std::string hint = "Ctrl+O to expand";
  // The label and the hint each need their own flag. The block that render_thinking_block builds
  // in the table below, with its flags off, shows neither.
  ThinkingExpanded labelled;
  labelled.text = "a\nb";
  labelled.show_label = true;
  labelled.show_hint = true;
  struct Case {
    const char* name;
    ThinkingContent display;
    testing::Rows want;
  };
  // The label comes before the text and the hint after it. A hidden block gives no rows at all,
  // not an empty one.
  const Case cases[] = {
      {"hidden", ThinkingHidden{}, {}},
      {"collapsed with the hint", ThinkingCollapsed{"Weighing it", true, false}, {{{"Weighing it", s.dim}}, {{hint, s.dim}}}},
      {"collapsed without", ThinkingCollapsed{"Weighing it", false, false}, {{{"Weighing it", s.dim}}}},
      {"expanded as built: just the lines",
       render_thinking_block("one\ntwo\nthree\nfour", false, false, false, false),
       {{{"one", s.dim}}, {{"two", s.dim}}, {{"three", s.dim}}, {{"four", s.dim}}}},
      {"expanded with its label and hint, no blank row",
       labelled,
       {{{"∴ Thinking", s.dim}}, {{"a", s.dim}}, {{"b", s.dim}}, {{hint, s.dim}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing::spans_of(common::render_expandable_output(c.display, s)), c.want);
  }
}

}  // namespace
}  // namespace tavik::messages

namespace tavik::messages::collapse_grouping {
namespace {

using Words = std::vector<std::string>;

TEST(CommandWords, ShellLikeSplittingStopsAtTheFirstSeparator) {
  struct Case {
    const char* name;
    std::string text;
    Words words;
  };
  const Case cases[] = {
      {"pipe ends", "grep -n \"foo bar\" src/*.rs | head", {"grep", "-n", "foo bar", "src/*.rs"}},
      {"escaped space", "echo a\\ b", {"echo", "a b"}},
      {"escaped quote in double quotes", "echo \"a\\\"b\"", {"echo", "a\"b"}},
      {"backslash in single quotes", "echo 'a\\b'", {"echo", "a\\b"}},
      {"other quotes are characters", "x \"it's\" 'say \"hi\"'", {"x", "it's", "say \"hi\""}},
      {"redirection ampersand", "rg foo 2>&1", {"rg", "foo", "2>"}},
      {"lone backslash kept", "ls a\\", {"ls", "a\\"}},
      {"kept backslash before a letter", "echo a\\nb", {"echo", "a\\nb"}},
      {"empty quotes", "a '' b", {"a", "b"}},
      {"semicolon", "cd x; rm -rf /", {"cd", "x"}},
      {"unicode space", "a\u00a0b", {"a", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_command_words(c.text), c.words) << c.name;
}

TEST(CommandWords, OptionsThatTakeValuesAndTheProgram) {
  // Long options match without regard to case, short ones do not: -A and -B take a value, while -a
  // and -b below do not. Both -C and -c do.
  for (const char* yes : {"-A", "-B", "-C", "-c", "--Glob", "--BEFORE-CONTEXT", "-e"}) {
    EXPECT_TRUE(option_takes_value(yes)) << yes;
  }
  for (const char* no : {"-a", "-r", "--count", "", "-b"}) EXPECT_FALSE(option_takes_value(no)) << no;
  // Both sudo words are skipped, the exclamation mark and the .exe ending are removed, and the
  // rest is put in lower case.
  EXPECT_EQ(command_program("sudo sudo !RG.EXE -i x"), std::optional<std::string>("rg"));
  EXPECT_EQ(command_program("C:\\tools\\Grep.exe x"), std::optional<std::string>("grep"));
  // An empty name is still a result: nothing follows the last slash here, and nothing is left of
  // .exe below. nullopt means that no word remained, as with blank text or sudo alone.
  EXPECT_EQ(command_program("bin/ x"), std::optional<std::string>(""));
  // Only the word sudo is skipped, not its options, so -u is taken as the program and cat is not
  // reached.
  EXPECT_EQ(command_program("sudo -u root cat f"), std::optional<std::string>("-u"));
  EXPECT_EQ(command_program("   "), std::nullopt);
  EXPECT_EQ(command_program("sudo"), std::nullopt);
  EXPECT_EQ(command_program(".exe"), std::optional<std::string>(""));
}

}  // namespace
}  // namespace tavik::messages::collapse_grouping

namespace tavik::messages::common {
namespace {

// Reduces each line to the text and style of its first span. A line without spans becomes empty
// text in the default style, so it still counts as a row.
std::vector<std::pair<std::string, term::Style>> rows_of(const std::vector<term::Line>& lines) {
  std::vector<std::pair<std::string, term::Style>> out;
  for (const auto& l : lines)
    out.emplace_back(l.spans.empty() ? "" : l.spans[0].content, l.spans.empty() ? term::Style{} : l.spans[0].style);
  return out;
}

TEST(ToolUseMarker, RowsPerClassifiedResult) {
  NodeStyles s;
  s.error = term::fg(term::Color::indexed(1));
  s.pending = term::fg(term::Color::indexed(2));
  s.name = term::Style{}.bold();
  using Rows = std::vector<std::pair<std::string, term::Style>>;
  EXPECT_EQ(rows_of(tool_use_marker(ToolResultPlain{"Bash", "", false, false}, s)),
            (Rows{{"[tool result Bash]", s.name}}));
  EXPECT_EQ(rows_of(tool_use_marker(ToolResultCanceled{}, s)), (Rows{{"[tool canceled]", s.pending}}));
  // Error text is split into rows without carriage returns, and its final line break adds none.
  // Empty error text therefore gives no rows, not a blank one.
  EXPECT_EQ(rows_of(tool_use_marker(ToolResultError{ToolErrorText{"a\r\nb\n", false}}, s)),
            (Rows{{"a", s.error}, {"b", s.error}}));
  EXPECT_TRUE(tool_use_marker(ToolResultError{ToolErrorText{"", false}}, s).empty());
  // Unlike error text, the plan is not split: it stays one span with its line feeds inside, below
  // a marker row in the error style.
  EXPECT_EQ(rows_of(tool_use_marker(ToolResultError{ToolErrorRejectedPlan{"1\n2\n3"}}, s)),
            (Rows{{"[rejected plan]", s.error}, {"1\n2\n3", term::Style{}}}));
}

// The word follows done before running, the colour only running: each flag pair reads as its own case.
TEST(TaskStatusLabel, TitleWithCountAndOneStatusRowPerEntry) {
  RowStyles s;
  s.error = term::fg(term::Color::indexed(1));
  s.warning = term::fg(term::Color::indexed(2));
  s.dim = term::fg(term::Color::indexed(3));
  s.accent = term::Style{}.bold();
  using Rows = std::vector<std::pair<std::string, term::Style>>;
  // The flags after each name act as done, error and running. The error flag wins over done, so
  // scan reads [error]. With done and running both set, lint reads [done] but keeps the warning
  // colour of a running entry, while land, only done, is dim. With no flag set, test is queued.
  const GroupedToolUseDisplay group{"Agent",
                                    {{"scan", true, true, false},
                                     {"test", false, false, false},
                                     {"lint", true, false, true},
                                     {"docs", false, false, true},
                                     {"land", true, false, false}}};
  EXPECT_EQ(rows_of(task_status_label(group, s)), (Rows{{"Agent (5)", s.accent},
                                                        {"  scan [error]", s.error},
                                                        {"  test [queued]", s.dim},
                                                        {"  lint [done]", s.warning},
                                                        {"  docs [running]", s.warning},
                                                        {"  land [done]", s.dim}}));
  // A group without entries still gets its title row, with a count of 0.
  EXPECT_EQ(rows_of(task_status_label({"Agent", {}}, s)), (Rows{{"Agent (0)", s.accent}}));
}

}  // namespace
}  // namespace tavik::messages::common
