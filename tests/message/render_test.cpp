/*
 * Checks how whole messages are turned into drawable form along two roads. render_message picks a
 * node for the message, a stack of nodes for several items, or a paragraph of plain lines;
 * render_message_blocks gives the glyph-prefixed lines directly. Tests build a MessageView, look
 * at which node came back, then draw it or read its fields, and some send the same view down both
 * roads to compare the words. Smaller tests cover helpers: edit previews, reminder stripping, item
 * classes and image labels. Expected palette styles come from the same Dark palette the renderer
 * receives.
 */
#include "message/render.hpp"

#include <gtest/gtest.h>

#include "message/project.hpp"
#include "markdown_test_support.hpp"
#include "platform/text/text.hpp"
#include "render_test_support.hpp"

namespace tavik::message::render {
namespace {

using Rows = std::vector<std::string>;

MessagePalette palette() { return messages::palette_for(protocol::ThemeName::Dark); }

// The view carries its own width beside the width argument of render_message, so tests at very
// narrow widths such as 3 set both.
MessageView user(std::vector<UserBlock> blocks, std::uint16_t width = 40) {
  MessageView v;
  v.kind = UserView{"u1", std::move(blocks), {}, std::nullopt, std::nullopt, false};
  v.width = width;
  return v;
}

MessageView assistant(std::vector<AssistantItem> items, std::uint16_t width = 40) {
  MessageView v;
  v.kind = AssistantView{"m1", std::move(items)};
  v.width = width;
  return v;
}

// Names the node by its position in the body's variant, which is all that the dispatch tests
// compare.
std::size_t body_kind(const shared::RenderedMessage& m) { return m.body.variant().index(); }
// These must follow the order of the variant's alternatives: a node type inserted in the middle
// shifts every later number. Index 7 has no name here and is written as a literal in the
// collapsed-group cases.
constexpr std::size_t kParagraph = 1, kBullet = 2, kThinking = 3, kToolUse = 4, kAttachment = 5, kChecklist = 6,
                      kFilePreview = 8, kSystemNotice = 9, kUserText = 10, kPlanBox = 11, kToolResult = 12, kStack = 13,
                      kEmpty = 0;

TEST(RenderMessage, DispatchesUserMessagesToTheirNodes) {
  // A lone text gets the user-text node; a second block, or an image, sends the message to the
  // line renderer, whose lines come back as a paragraph.
  EXPECT_EQ(body_kind(render_message(user({UserTextBlock{"hi"}}), palette(), 40)), kUserText);
  EXPECT_EQ(body_kind(render_message(user({UserTextBlock{"hi"}, UserTextBlock{"there"}}), palette(), 40)), kParagraph);
  EXPECT_EQ(body_kind(render_message(user({UserImageBlock{}}), palette(), 40)), kParagraph);
  MessageView plan = user({UserTextBlock{"x"}, UserTextBlock{"y"}});
  // Plan content wins over the blocks, so two texts that would make a paragraph become a plan box.
  std::get<UserView>(plan.kind).plan_content = "# Plan";
  EXPECT_EQ(body_kind(render_message(plan, palette(), 40)), kPlanBox);
  // A compaction summary of one text block is a user text too, and its classification sees the
  // plan; beside a second block it is the line renderer's short view.
  std::get<UserView>(plan.kind).is_compact_summary = true;
  // With the summary flag set too the plan box gives way, and the two texts stay in the line
  // renderer's hands.
  const auto compact_pair = render_message(plan, palette(), 40);
  ASSERT_EQ(body_kind(compact_pair), kParagraph);
  EXPECT_EQ(testing::draw(compact_pair.body, 40, 2), (Rows{"❯ Compacted from last messages", "    x"}));
  // Dropping "y" leaves one text on the same view, which is what moves it from the paragraph to
  // the user-text node; the plan content still decides the classification.
  std::get<UserView>(plan.kind).blocks.pop_back();
  const auto compact = render_message(plan, palette(), 40);
  ASSERT_EQ(body_kind(compact), kUserText);
  EXPECT_TRUE(std::holds_alternative<messages::user_text::Plan>(compact.body.get<UserTextNode>()->kind));
  EXPECT_EQ(testing::draw(compact.body, 40, 2), (Rows{"❯ Plan to implement", "  # Plan"}));
  // The summary as compaction stores it: one text block in its history-summary element. As a user
  // text its tags would show on the prompt's background; it is the short view, read from the body.
  MessageView stored = user({UserTextBlock{"<system-generated-history-summary>\nSummary:\n1. Files and Code "
                                           "Sections:\n- src/a.cpp: the parser\n</system-generated-history-summary>"}});
  std::get<UserView>(stored.kind).is_compact_summary = true;
  const auto summary = render_message(stored, palette(), 40);
  ASSERT_EQ(body_kind(summary), kParagraph);
  // The file row comes from the summary's numbered section: the path is kept, the words after its
  // colon are not.
  EXPECT_EQ(testing::draw(summary.body, 40, 3),
            (Rows{"❯ Compacted from last messages", "    \u23bf  Referenced file src/a.cpp", "    (Ctrl+O to expand)"}));
}

// A shell command typed in bash mode and its output stand beside the prompt glyph as any text the
// user typed, the output behind its result mark. Both keep the blank row a message with one above
// it gets.
TEST(RenderMessage, ShellCommandAndItsOutputAreSpacedAsEveryUserText) {
  struct Case {
    const char* name;
    const char* text;
    bool add_margin;
    Rows rows;
  };
  // Two rows are drawn in each case, so without a margin the empty row is the unused one below the
  // node, and with a margin it is the node's own first row. The empty stderr element adds nothing.
  const Case cases[] = {
      {"command", "<bash-input>echo hi</bash-input>", false, {"❯ echo hi", ""}},
      {"command after a message", "<bash-input>echo hi</bash-input>", true, {"", "❯ echo hi"}},
      {"output", "<bash-stdout>hi</bash-stdout><bash-stderr></bash-stderr>", false, {"❯ ⎿ hi", ""}},
      {"output after its command", "<bash-stdout>hi</bash-stdout><bash-stderr></bash-stderr>", true,
       {"", "❯ ⎿ hi"}},
  };
  for (const Case& c : cases) {
    MessageView view = user({UserTextBlock{c.text}});
    view.add_margin = c.add_margin;
    const auto rendered = render_message(view, palette(), 40);
    ASSERT_EQ(body_kind(rendered), kUserText) << c.name;
    EXPECT_EQ(rendered.body.height(40), c.add_margin ? 2 : 1) << c.name;
    EXPECT_EQ(testing::draw(rendered.body, 40, 2), c.rows) << c.name;
  }
}

// A stored user row of a kind without a drawing of its own is its record form on one dim row
// beside the prompt glyph, whether it stands alone (the user-text node) or beside another block
// (the line renderer).
TEST(RenderMessage, StoredTaggedUserRowsShowTheirRecord) {
  struct Case {
    const char* name;
    const char* text;
    const char* row;
  };
  // The command's content joins the two tags into "/greet bob". The line feed in the output
  // appears as a backslash and an n, which keeps the record on one row.
  const Case cases[] = {
      {"command", "<command-message>greet</command-message><command-args>bob</command-args>",
       "Command(UserCommandDisplay { content: \"/greet bob\", is_skill_format: false, margin_top: false })"},
      {"command output", "<local-command-stdout>**Done**\nin `src`</local-command-stdout>",
       "LocalCommandOutput(Blocks([Markdown(\"**Done**\\nin `src`\")]))"},
      {"memory note", "<user-memory-input>use tabs</user-memory-input>",
       "MemoryInput(UserMemoryInputDisplay { input: \"use tabs\", saving_text: \"Got it.\", margin_top: false })"},
  };
  const MessagePalette p = palette();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string row = c.row;
    // Width 140 leaves room for the longest record, so a height of 1 means no line break got
    // through.
    const auto alone = render_message(user({UserTextBlock{c.text}}, 140), p, 140);
    ASSERT_EQ(body_kind(alone), kUserText);
    EXPECT_EQ(alone.body.height(140), 1);
    EXPECT_EQ(testing::draw(alone.body, 140, 1), (Rows{"❯ " + row}));
    const auto beside = render_message(user({UserTextBlock{c.text}, UserImageBlock{}}, 140), p, 140);
    ASSERT_EQ(body_kind(beside), kParagraph);
    // The paragraph's text is fetched from the line renderer itself, because the span split and
    // the muted style are checked there: glyph first, record second.
    const term::Text lines = render_message_blocks(user({UserTextBlock{c.text}, UserImageBlock{}}, 140), p);
    const term::Line& first = lines.lines.at(0);
    ASSERT_EQ(first.spans.size(), 2u);
    EXPECT_EQ(first.spans[1].content, row);
    EXPECT_EQ(first.spans[1].style, messages::node_styles(p).muted);
  }
}

TEST(RenderMessage, ToolResultCarriesWidthLabelAndErrorGlyph) {
  const auto m = render_message(user({UserToolResultBlock{std::nullopt, std::string("out"), false}}, 3), palette(), 3);
  ASSERT_EQ(body_kind(m), kToolResult);
  // Without a tool name the result is classed as having no call behind it, although its content is
  // there.
  EXPECT_TRUE(std::holds_alternative<messages::common::ToolResultNoResult>(m.body.get<ToolResultNode>()->kind));
  const auto err =
      render_message(user({UserToolResultBlock{std::string("Bash"), std::string("bad"), true}}, 3), palette(), 3);
  EXPECT_EQ(err.body.get<ToolResultNode>()->glyph_style, palette().error);
  const auto plain =
      render_message(user({UserToolResultBlock{std::string("Bash"), std::string("x"), false}}, 3), palette(), 3);
  const auto* p = std::get_if<messages::common::ToolResultPlain>(&plain.body.get<ToolResultNode>()->kind);
  ASSERT_NE(p, nullptr);
  // The width text is five less than the width and keeps its sign: 3 gives -2, where an unsigned
  // subtraction would wrap to a huge number.
  EXPECT_EQ(p->width_text, "-2");
}

// The provider's known messages are read as notices only in a row marked as a failed request's:
// the same words as a model's answer are its answer, shown as written, never replaced or hidden.
// Both roads agree: the single-item node and the line renderer.
TEST(RenderMessage, KnownProviderMessagesAreNoticesOnlyInAFailedRequestsRow) {
  struct Case {
    const char* text;
    Rows as_notice;  // in a row marked as a failed request's
  };
  const Case cases[] = {
      {"Prompt is too long", {"● Context limit reached · /compact or /clear to continue"}},
      {"API Error: Request was aborted.", {"● [interrupted by user]"}},
      {"API Error", {"● API Error: Please wait a moment and try again."}},
      // A notice with nothing to say keeps its spacing line and its bullet, with no words.
      {"(no content)", {"●"}},
      {"  \n(no content)\n", {"●"}},
      {"No response requested.", {"●"}},
      {"", {"●"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Rows as_written{std::string("● ") + c.text};
    // The same text runs unmarked and marked; the flag alone decides between the words as written
    // and the notice.
    for (const bool api_error : {false, true}) {
      SCOPED_TRACE(api_error ? "marked" : "an answer");
      // As an answer the blank texts are the markdown renderer's; only the notices matter here.
      if (!api_error && (!*c.text || std::string_view(c.text).find('\n') != std::string_view::npos)) continue;
      MessageView v = assistant({TextItem{c.text}}, 70);
      v.add_margin = true;
      std::get<AssistantView>(v.kind).is_api_error = api_error;
      const Rows& want = api_error ? c.as_notice : as_written;
      const auto body = render_message(v, palette(), 70).body;
      // The margin row comes first, then the rows themselves.
      EXPECT_EQ(body.height(70), want.empty() ? 0 : want.size() + 1);
      Rows drawn = testing::draw(body, 70, static_cast<std::uint16_t>(want.size() + 1));
      if (!want.empty()) {
        EXPECT_EQ(drawn.front(), "");
        // The margin is checked and taken off, so both roads can be compared with the one expected
        // list.
        drawn.erase(drawn.begin());
        EXPECT_EQ(drawn, want);
      }
      Rows lines;
      for (const auto& l : render_message_blocks(v, palette()).lines) lines.push_back(testing::line_text(l));
      if (!want.empty()) {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "");
        lines.erase(lines.begin());
      }
      // The line renderer leaves the glyph's space after a bare glyph.
      EXPECT_EQ(lines, want == Rows{"●"} ? Rows{"● "} : want);
    }
  }
  // Among other items a silent notice is its bullet alone, and the one after it follows.
  MessageView mixed = assistant({TextItem{"No response requested."}, TextItem{"Prompt is too long"}}, 70);
  std::get<AssistantView>(mixed.kind).is_api_error = true;
  const auto mixed_body = render_message(mixed, palette(), 70).body;
  EXPECT_EQ(testing::draw(mixed_body, 70, static_cast<std::uint16_t>(mixed_body.height(70))),
            (Rows{"●", "", "● Context limit reached · /compact or /clear to continue"}));
  // An answer that merely opens like a provider message is the model's prose: it keeps its
  // Markdown (the code span loses its backticks) and is never recast as a notice.
  for (const char* answer : {"API Error handling lives in `errors.cpp`.", "You've used `git stash` twice here.",
                             "You're close to done: run `make`."}) {
    SCOPED_TRACE(answer);
    std::string shown = std::string("● ") + answer;
    // The expected row is the answer less its backticks, which the Markdown renderer consumes
    // around code spans.
    std::erase(shown, '`');
    EXPECT_EQ(testing::draw(render_message(assistant({TextItem{answer}}, 70), palette(), 70).body, 70, 1),
              (Rows{shown}));
  }
  // A note of a marked row is read the same way; a note of an answer is its text.
  MessageView note = assistant({NoteItem{"Prompt is too long"}}, 70);
  // In an unmarked message even the exact provider words in a note are left as they are.
  EXPECT_EQ(testing::draw(render_message(note, palette(), 70).body, 70, 1), (Rows{"● Prompt is too long"}));
}

TEST(RenderMessage, AssistantItemsBecomeNodesOrAStack) {
  EXPECT_EQ(body_kind(render_message(assistant({TextItem{"**hi**"}}), palette(), 40)), kBullet);
  EXPECT_EQ(body_kind(render_message(assistant({ToolUseItem{{}, "t1", "Read", "a.txt", std::nullopt}}), palette(), 40)),
            kToolUse);
  EXPECT_EQ(body_kind(render_message(assistant({ToolUseItem{{}, "t1", "TodoWrite", {}, {}}}), palette(), 40)),
            kParagraph);
  // A call whose input gave no summary is headed by its name alone, as the live tool-call road
  // heads it, and never hidden; a summary that is there but empty shows as empty parentheses.
  for (const auto& [detail, row] : {std::pair{std::optional<std::string>(), "● Frobnicate"},
                                    std::pair{std::optional<std::string>(""), "● Frobnicate ()"}}) {
    const auto bare = render_message(assistant({ToolUseItem{{}, "t1", "Frobnicate", detail, {}}}), palette(), 40);
    ASSERT_EQ(body_kind(bare), kToolUse);
    EXPECT_EQ(testing::draw(bare.body, 40, 1), (Rows{row})) << row;
  }
  EXPECT_EQ(body_kind(render_message(assistant({}), palette(), 40)), kParagraph);
  // A diff on the item turns the call into a file preview. The old text has one line and the new
  // two, and the header counts them whole: 2 added, 1 removed.
  const auto edit = render_message(
      assistant({ToolUseItem{{}, "t1", "Edit", {}, DiffContent{"a.txt", std::string("old"), "new\nmore"}}}), palette(),
      40);
  ASSERT_EQ(body_kind(edit), kFilePreview);
  EXPECT_EQ(edit.body.get<FilePreviewNode>()->header, "Edit (a.txt) · Added 2 lines, removed 1 line");

  // A hidden tool between two texts is skipped; the second text gets the blank row.
  auto stack = render_message(assistant({TextItem{"one"}, ToolUseItem{{}, "t", "TodoWrite", {}, {}}, TextItem{"two"}}),
                              palette(), 20);
  ASSERT_EQ(body_kind(stack), kStack);
  // Three items, two children: the hidden tool leaves no placeholder, and so no second blank row
  // either.
  ASSERT_EQ(stack.body.get<StackNode>()->children.size(), 2u);
  EXPECT_EQ(testing::draw(std::move(stack.body), 20, 3), (Rows{"● one", "", "● two"}));
}

TEST(RenderMessage, ThinkingInTranscriptModeFollowsTheExpandedKey) {
  MessageView v = assistant({ThinkingItem{std::string("hmm")}, TextItem{"answer"}});
  v.is_transcript_mode = true;
  // The item's own key is "m1:0", so this one does not match and the thinking is left out of the
  // stack.
  v.expanded_thinking_key = "m1:5";
  const auto m = render_message(v, palette(), 30);
  ASSERT_EQ(body_kind(m), kStack);
  ASSERT_EQ(m.body.get<StackNode>()->children.size(), 1u);
  // With the thinking gone the answer is the first thing drawn, so it gets no blank row; below,
  // where the thinking shows, it does.
  EXPECT_FALSE(m.body.get<StackNode>()->children[0].get<BulletParagraphNode>()->blank_row_above);

  v.expanded_thinking_key = "m1:0";
  const auto shown = render_message(v, palette(), 30);
  ASSERT_EQ(shown.body.get<StackNode>()->children.size(), 2u);
  EXPECT_TRUE(shown.body.get<StackNode>()->children[1].get<BulletParagraphNode>()->blank_row_above);

  MessageView alone = assistant({ThinkingItem{std::string("hmm")}});
  alone.is_transcript_mode = true;
  alone.expanded_thinking_key = "no-thinking";
  const auto single = render_message(alone, palette(), 30);
  ASSERT_EQ(body_kind(single), kThinking);
  // A lone thinking item is not dropped: it keeps its node, which measures 0 rows.
  EXPECT_EQ(single.body.height(30), 0);
}

TEST(RenderMessage, SystemMessagesAndHeader) {
  MessageView v;
  // In the first two rows the level decides: a warning is drawn, while a note without a level has
  // an empty body. The empty text with a final 0 is neither, but the compact boundary.
  v.kind = SystemView{"careful", std::nullopt, std::string("warning"), std::nullopt, 3};
  EXPECT_EQ(body_kind(render_message(v, palette(), 30)), kSystemNotice);
  v.kind = SystemView{"fyi", std::nullopt, std::nullopt, std::nullopt, 3};
  EXPECT_EQ(body_kind(render_message(v, palette(), 30)), kEmpty);
  v.kind = SystemView{"", std::nullopt, std::nullopt, std::nullopt, 0};
  auto boundary = render_message(v, palette(), 30);
  EXPECT_EQ(testing::draw(std::move(boundary.body), 30, 1), (Rows{"─ [compact boundary]"}));

  // At width 10 the joined text "ab cd" takes five columns, so five spaces push it to the right
  // edge.
  const auto h = render_message(user({UserTextBlock{"x"}}), palette(), 10, std::string("ab"), std::string("cd"));
  ASSERT_TRUE(h.header);
  EXPECT_EQ(h.header->spans.at(0).content, std::string(5, ' '));
  EXPECT_EQ(h.header->spans.at(1).content, "ab cd");
  EXPECT_EQ(h.header->spans.at(1).style, palette().subtle);
}

// A local command's row is its text behind the prompt glyph, line by line as written; any other
// system row draws the rows of its display from the first column.
TEST(RenderMessage, SystemRowsDrawTheRowsOfTheirDisplay) {
  const MessagePalette p = palette();
  const messages::NodeStyles st = messages::node_styles(p);
  using Row = std::vector<std::pair<std::string, term::Style>>;
  struct Case {
    const char* name;
    SystemView view;
    std::vector<Row> want;
  };
  // Glyph and text are separate spans, and the glyph stands on the first row alone: later rows
  // start at column 0 and keep their own leading spaces. A line feed at the end adds no row. The
  // level does not change a local command's style, which stays the default for info, error and
  // warning; in the informational note the text is trimmed, as " careful " shows.
  const Case cases[] = {
      {"a command's output, line by line",
       {"Model set\n  to Zodiro\n", "local_command", "info", std::nullopt, 2},
       {{{"❯ ", p.accent}, {"Model set", {}}}, {{"  to Zodiro", {}}}}},
      {"a command's error, a carriage return dropped",
       {"Switch failed\r\n⎿ no such model", "local_command", "error", std::nullopt, 2},
       {{{"❯ ", p.accent}, {"Switch failed", {}}}, {{"⎿ no such model", {}}}}},
      {"a command's warning", {"Slow", "local_command", "warning", std::nullopt, 2},
       {{{"❯ ", p.accent}, {"Slow", {}}}}},
      {"an empty output keeps its glyph", {std::nullopt, "local_command", std::nullopt, std::nullopt, 2},
       {{{"❯ ", p.accent}}}},
      {"a warning note from the first column", {" careful ", "informational", "warning", std::nullopt, 3},
       {{{"careful", st.pending}}}},
      {"an info note is hidden", {"fyi", std::nullopt, std::nullopt, std::nullopt, 3}, {}},
      // A provider's error is the assistant's row (marked as an API error); a system row that
      // happens to carry the name is one more system message.
      {"a system row named after API errors", {"Prompt is too long", "api_error", "error", std::nullopt, 3},
       {{{"Prompt is too long", st.base}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageView v;
    v.kind = c.view;
    std::vector<Row> got;
    // Content and style are paired up per span, so a wrong split between glyph and text fails even
    // when the joined row looks right.
    for (const auto& l : render_message_blocks(v, p).lines) {
      Row r;
      for (const auto& span : l.spans) r.emplace_back(span.content, span.style);
      got.push_back(std::move(r));
    }
    EXPECT_EQ(got, c.want);
  }
  MessageView api;
  api.kind = SystemView{"Prompt is too long", std::string("api_error"), std::string("error"), std::nullopt, 3};
  EXPECT_EQ(body_kind(render_message(api, p, 70)), kSystemNotice);
  // The transcript's node of a system row draws the same rows.
  MessageView err;
  err.kind = SystemView{"Stop failed\nstill running", std::string("informational"), std::string("error"), std::nullopt, 3};
  auto node = render_message(err, p, 30);
  ASSERT_EQ(body_kind(node), kSystemNotice);
  EXPECT_EQ(testing::draw(std::move(node.body), 30, 2), (Rows{"Stop failed", "still running"}));
}

TEST(RenderMessage, AttachmentsAndToolGroupsGetTheirNodes) {
  struct Case {
    const char* name;
    messages::TranscriptAttachment at;
    bool transcript;
    Rows rows;
  };
  // The directory listing has a glyph of its own; the other kinds here share the bullet. Outside
  // the transcript view the async hook still gets an attachment node, one that draws an empty row.
  const Case cases[] = {
      {"a listed directory hangs under its prompt", messages::attachment::DirectoryListing{"lib"}, false,
       {"⎿ Listed directory lib/"}},
      {"another kind is a bullet", messages::attachment::FileReference{"a.txt"}, false, {"● Referenced file a.txt"}},
      {"async hook outside the transcript view", messages::attachment::AsyncHookCompleted{"lint"}, false, {""}},
      {"async hook in the transcript view", messages::attachment::AsyncHookCompleted{"lint"}, true,
       {"● Async hook lint completed"}},
  };
  for (const Case& c : cases) {
    MessageView v;
    v.kind = AttachmentView{c.at};
    v.width = 40;
    v.is_transcript_mode = c.transcript;
    auto m = render_message(v, palette(), 40);
    ASSERT_EQ(body_kind(m), kAttachment) << c.name;
    EXPECT_EQ(testing::draw(std::move(m.body), 40, 1), c.rows) << c.name;
  }
  MessageView bare;
  // With no payload there is no display to lay out, so the line renderer's paragraph takes over.
  bare.kind = AttachmentView{};
  EXPECT_EQ(body_kind(render_message(bare, palette(), 40)), kParagraph);

  MessageView group;
  group.kind = ToolGroupView{ToolGroup{"Agent", {{"a", {"d"}, std::string("note"), true, false, false}}, false}};
  auto g = render_message(group, palette(), 30);
  ASSERT_EQ(body_kind(g), kChecklist);
  // A step's note is not drawn: the checklist shows its text and details.
  EXPECT_EQ(testing::draw(std::move(g.body), 30, 3), (Rows{"● Agent (1)", "    [OK]a", "        d"}));
}

TEST(RenderMessage, ToolBulletBlinksWhileRunningAndFailedWins) {
  MessageView v = assistant({});
  // The id b is running and failed at once, which is how the error style is shown to win.
  v.in_progress_tool_use_ids = {"a", "b"};
  v.failed_tool_use_ids = {"b"};
  EXPECT_EQ(tool_bullet_style(std::nullopt, v, palette()), palette().dim);
  EXPECT_EQ(tool_bullet_style(std::string("b"), v, palette()), palette().error);
  // The clock moves the blink: at 999 a running call is plainly dim, at 3000 it is dimmed once
  // more. An id in neither set keeps the resting style at the same clock value.
  v.clock_ms = 999;
  EXPECT_EQ(tool_bullet_style(std::string("a"), v, palette()), palette().dim);
  v.clock_ms = 3000;
  EXPECT_EQ(tool_bullet_style(std::string("a"), v, palette()), palette().dim.dim());
  EXPECT_EQ(tool_bullet_style(std::string("z"), v, palette()), palette().dim);
}

TEST(LineRenderer, PrefixesAndGlyphLines) {
  const term::Style g = term::fg(term::Color::indexed(9));
  // Continuation lines are padded by the byte length of glyph plus space: the bullet is three
  // bytes in UTF-8, so four spaces, and the middle dot two, so three. An empty list still yields
  // the bare prefix.
  const auto lines = prefix_lines("●", {term::Line("a"), term::Line("b")}, g);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(testing::line_text(lines[0]), "● a");
  EXPECT_EQ(lines[1].spans[0].content, "    ");  // the prefix's bytes, not its width
  EXPECT_EQ(testing::line_text(prefix_lines("·", {term::Line("a"), term::Line("b")}, g)[1]), "   b");
  EXPECT_EQ(testing::line_text(prefix_lines("●", {}, g).at(0)), "● ");
  // Here only the first line is marked and later ones get no padding; the carriage return and the
  // final line feed are both dropped.
  const auto gl = glyph_lines("❯", "one\r\ntwo\n", g);
  ASSERT_EQ(gl.size(), 2u);
  EXPECT_EQ(testing::line_text(gl[0]), "❯ one");
  EXPECT_EQ(testing::line_text(gl[1]), "two");
  EXPECT_EQ(testing::line_text(glyph_lines("·", "", g).at(0)), "· ");
  // Thinking folded away still shows its glyph, in the thinking colour.
  const auto folded = render_message_blocks(assistant({ThinkingItem{std::nullopt}}), palette()).lines;
  ASSERT_EQ(folded.size(), 1u);
  ASSERT_EQ(folded[0].spans.size(), 1u);
  EXPECT_EQ(folded[0].spans[0].content, "· ");
  EXPECT_EQ(folded[0].spans[0].style, palette().warning);
}

TEST(LineRenderer, MessagesAsGlyphPrefixedLines) {
  struct Case {
    const char* name;
    MessageView view;
    Rows lines;
  };
  MessageView images = user({UserImageBlock{}, UserImageBlock{}});
  // Some fixtures are copies changed by one field: pasted adds ids to images, and detailed
  // switches summary to the transcript view.
  MessageView pasted = images;
  std::get<UserView>(pasted.kind).image_paste_ids = {std::string("3"), std::string("7")};
  // One item of each sort that the line renderer treats differently: the hidden tool and the
  // redacted thinking give no line, the advisor gets a label and a tab.
  MessageView mixed = assistant({TextItem{"one"}, ToolUseItem{{}, "t", "TodoWrite", {}, {}}, TextItem{"two"},
                                 AdvisorItem{"tip"}, RedactedThinkingItem{}});
  MessageView compact = user({});
  std::get<UserView>(compact.kind).is_compact_summary = true;
  MessageView summary = user({UserTextBlock{
      "<system-generated-history-summary>\nSummary:\n1. Files and Code Sections:\n- src/a.cpp: the parser\n"
      "2. All user messages:\n- fix the parser\n</system-generated-history-summary>"}});
  std::get<UserView>(summary.kind).is_compact_summary = true;
  MessageView detailed = summary;
  detailed.is_transcript_mode = true;
  MessageView edit = assistant({ToolUseItem{{}, "t", "Write", {}, DiffContent{"f", std::nullopt, "x"}}});
  MessageView group;
  // The flags pick the label: the first two together read as an error, the first and third as
  // done, none as queued.
  group.kind = ToolGroupView{ToolGroup{"Agent",
                                       {{"a", {}, std::nullopt, true, true, false},
                                        {"b", {}, std::nullopt, true, false, true},
                                        {"c", {}, std::nullopt, false, false, false}},
                                       false}};
  MessageView listing;
  listing.kind = AttachmentView{messages::attachment::DirectoryListing{"lib"}};
  MessageView hook;
  hook.kind = AttachmentView{messages::attachment::HookBlockingError{"PreToolUse", "PreToolUse:Bash", " boom "}};
  MessageView bare;
  bare.kind = AttachmentView{};
  MessageView refused = assistant({TextItem{"Invalid API key · Fix external API key"}});
  std::get<AssistantView>(refused.kind).is_api_error = true;
  // Items follow each other without a blank line, unlike in a node stack. The listed directory and
  // the group carry the diamond glyph here where their nodes show other glyphs, and a preview or a
  // tool call is cut down to its header plus at most a placeholder for the diff.
  const Case cases[] = {
      {"images numbered", images, {"  ⎿  [Image #1]", "  ⎿  [Image #2]"}},
      {"images by paste id", pasted, {"  ⎿  [Image #3]", "  ⎿  [Image #7]"}},
      {"hidden item skipped, advisor tab, redacted left out", mixed, {"● one", "● two", "ADV \t[advisor tip]"}},
      {"thinking with no words keeps its lone glyph", assistant({TextItem{"one"}, ThinkingItem{" \n"}}),
       {"● one", "· "}},
      {"a failed request's notice", refused, {"● Invalid API key · Fix external API key"}},
      {"compact summary without text", compact, {"❯ Compacted from last messages", "    (Ctrl+O to expand)"}},
      {"compact summary", summary,
       {"❯ Compacted from last messages", "    \u23bf  Referenced file src/a.cpp", "    fix the parser",
        "    (Ctrl+O to expand)"}},
      {"compact summary in the detailed view: the whole text", detailed,
       {"❯ Summarized conversation", "    Summary:", "    1. Files and Code Sections:", "    - src/a.cpp: the parser",
        "    2. All user messages:", "    - fix the parser"}},
      {"edit preview", edit, {"● Edit (f) · Added 1 line", "    [diff f width=68]"}},
      {"grouped tool use", group, {"◆ Agent (3)", "      a [error]", "      b [done]", "      c [queued]"}},
      {"listed directory", listing, {"◆ Listed directory lib/"}},
      {"hook error", hook, {"◆ PreToolUse:Bash hook returned blocking error", "    boom"}},
      {"attachment without payload", bare, {"● [attachment]"}},
      {"tool use with its input summary; its body lines are the widget's",
       assistant({ToolUseItem{{"12 lines"}, "t", "Read", "a.txt", {}}}), {"● Read (a.txt)"}},
      {"tool use without an input summary", assistant({ToolUseItem{{}, "t", "Frobnicate", {}, {}}}),
       {"● Frobnicate"}},
      {"tool use with an empty input summary", assistant({ToolUseItem{{}, "t", "Frobnicate", "", {}}}),
       {"● Frobnicate ()"}},
  };
  for (const Case& c : cases) {
    Rows got;
    for (const auto& l : render_message_blocks(c.view, palette()).lines) got.push_back(testing::line_text(l));
    EXPECT_EQ(got, c.lines) << c.name;
  }
}

TEST(EditPreview, HeaderCountsAddedAndRemovedLines) {
  struct Case {
    std::optional<std::string> old_text;
    std::string new_text;
    std::string header;
  };
  // Old and new lines are counted whole and not compared with each other: "same" replaced by
  // "same" is one added and one removed. An absent old text and an empty one both count as no
  // lines, and when nothing is counted the header has no summary.
  const Case cases[] = {
      {"a\nb", "c\nd\ne", "Edit (p) · Added 3 lines, removed 2 lines"},
      {std::nullopt, "x", "Edit (p) · Added 1 line"},
      {"x", "", "Edit (p) · Removed 1 line"},
      {"same", "same", "Edit (p) · Added 1 line, removed 1 line"},
      {"", "", "Edit (p)"},
  };
  for (const Case& c : cases) {
    const Edit e = build_edit_preview({"p", {edit_hunk({"p", c.old_text, c.new_text})}, std::nullopt, 10, false, true});
    ASSERT_TRUE(std::holds_alternative<EditDiff>(e));
    EXPECT_EQ(std::get<EditDiff>(e).header, c.header);
    // A width of 10 leaves no room for content, and the width stops at 0.
    EXPECT_EQ(std::get<EditDiff>(e).content_width, 0u);
  }
  // With no hunks there is no diff to show: the first flag asks for the note, and with it off and
  // a text given the edit counts as pending.
  EXPECT_TRUE(std::holds_alternative<EditNote>(build_edit_preview({"p", {}, std::nullopt, 80, true, false})));
  EXPECT_TRUE(std::holds_alternative<EditPending>(build_edit_preview({"p", {}, std::string("…"), 80, false, false})));
  // A bare plus sign is an added line with nothing on it, and it still counts.
  const Edit plus = build_edit_preview({"p", {{"+", ""}}, std::nullopt, 80, false, false});
  EXPECT_EQ(std::get<EditDiff>(plus).header, "Edit (p) · Added 1 line");
}

TEST(SystemReminders, OnlyLeadingBlocksAreStripped) {
  struct Case {
    std::string in, out;
  };
  // White space before the text goes, white space after it stays. Blocks are removed one after
  // another while the rest opens with a complete one, so two in a row both go; an unclosed or
  // cut-off tag is kept as text, and a block after other words is not touched.
  const Case cases[] = {
      {"   ", ""},
      {"  word ", "word "},
      {"<system-reminder>x</system-reminder>\nHi", "Hi"},
      {"<system-reminder>x</system-reminder> <system-reminder>y</system-reminder>Hi", "Hi"},
      {"  <system-reminder>open", "<system-reminder>open"},
      {"Hi <system-reminder>x</system-reminder>", "Hi <system-reminder>x</system-reminder>"},
      {"<system-remind", "<system-remind"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_system_reminders(c.in), c.out) << c.in;
}

TEST(Projection, ItemClassesAndImageLabels) {
  using project::ItemClass;
  struct Case {
    const char* name;
    AssistantItem item;
    bool a, b, c;
    std::optional<std::string> key;
    ItemClass cls;
  };
  // The 8 with all flags off stands for an item that is not drawn, and it overrides the inputs.
  // The hidden name has to match exactly: one letter more or another case makes it an ordinary
  // tool with 2. Thinking gets 1 when the key is its own and 0 when it is not; the last flag is
  // set for a mismatch in the transcript view and clear for the same key outside it.
  const Case cases[] = {
      {"hidden tool", ToolUseItem{{}, {}, "TodoWrite", {}, {}}, true, false, false, {}, {8, false, false, false}},
      {"longer name shown", ToolUseItem{{}, {}, "TodoWrites", {}, {}}, true, false, false, {}, {2, true, false, false}},
      {"lower case shown", ToolUseItem{{}, {}, "todowrite", {}, {}}, false, false, false, {}, {2, false, false, false}},
      {"no name shown", ToolUseItem{}, true, false, false, {}, {2, true, false, false}},
      {"thinking own key", ThinkingItem{}, true, false, true, std::string("m:0"), {1, true, false, false}},
      {"thinking other key", ThinkingItem{}, false, false, true, std::string("m:1"), {0, true, false, true}},
      {"thinking no-thinking", ThinkingItem{}, false, false, true, std::string("no-thinking"), {0, true, false, true}},
      {"thinking outside transcript", ThinkingItem{}, false, true, false, std::string("m:1"), {0, false, true, false}},
      {"redacted", RedactedThinkingItem{}, true, false, false, {}, {4, true, true, false}},
      {"advisor", AdvisorItem{}, false, false, true, {}, {7, false, true, false}},
      {"undrawn", UndrawnItem{}, true, true, true, {}, {8, false, false, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(project::classify_item(c.item, c.a, c.b, c.c, c.key, "m:0"), c.cls) << c.name;
  }
  // There is one label per block, yet ordinals count images alone: the blocks at index 2 and 3 are
  // the second and third image. A paste id that is absent, or a list that has run out, falls back
  // to the ordinal.
  const auto labels = project::derive_image_labels(
      {UserImageBlock{}, UserTextBlock{"t"}, UserImageBlock{}, UserImageBlock{}}, {std::string("p"), std::nullopt});
  EXPECT_EQ(std::get<project::PasteId>(labels[0]).text, "p");
  EXPECT_TRUE(std::holds_alternative<project::NotImage>(labels[1]));
  EXPECT_EQ(std::get<project::Ordinal>(labels[2]).n, 2u);
  EXPECT_EQ(std::get<project::Ordinal>(labels[3]).n, 3u);
}


// A run of look-only tool uses, summed up by the accumulator as the interface fills it, is drawn
// as one activity block by the message renderer and as glyph-prefixed lines by its line renderer.
TEST(RenderMessage, CollapsedGroupAsActivityBlockAndLines) {
  namespace cg = messages::collapse_grouping;
  using json::Value;
  // Builds the same three calls in a finished or a running form. State 1 ends a call well and 2
  // marks it as failed, as the [OK] and [!!] rows show; while running, the third call has no
  // state. The options come in by value, so the ones shared between cases stay unchanged.
  auto group = [](bool running, cg::CollapseFinishOptions options) {
    cg::CollapseAccumulator acc;
    acc.add_tool_use("1", cg::classify_tool_use("Read", Value{{"file_path", "a.cpp"}}, {}, false), 1);
    acc.add_tool_use("2", cg::classify_tool_use("Read", Value{{"file_path", "b.cpp"}}, {}, false), 1);
    acc.add_tool_use("3", cg::classify_tool_use("Grep", Value{{"pattern", "foo"}}, {}, false), 1);
    acc.set_key_state("1", 1);
    acc.set_key_state("2", 2);
    if (!running) acc.set_key_state("3", 1);
    options.active = running;
    options.live = running;
    return std::move(acc).finish(std::move(options));
  };
  cg::CollapseFinishOptions hooks;
  // The 260 milliseconds are shown rounded to one decimal: 0.3s.
  hooks.hooks = {1, 260, {{"lint", 260}}};
  cg::CollapseFinishOptions expanded = hooks;
  expanded.expanded = true;
  // There are two records for three calls, and the rows and the gauge follow the records: one
  // success out of two.
  expanded.expanded_records = {
      {"1", std::string("Read"), std::string("a.cpp"), std::nullopt, std::string("12 lines")},
      {"2", std::string("Read"), std::string("b.cpp"), std::nullopt, std::nullopt}};
  expanded.memory_files = {{"/home/u/.tavik/memory/style.md", "be brief"}};
  cg::CollapseAccumulator silent;
  // This call adds to no count, so the finished group exists but has nothing to say, unlike the
  // case with no group at all.
  silent.add_tool_use("s", cg::classify_tool_use("ToolSearch", Value::object(), {}, false), 1);

  struct Case {
    const char* name;
    std::optional<cg::CollapseSummary> group;
    std::size_t kind;
    Rows block;  // the message renderer's body, drawn
    Rows lines;  // the line renderer's text
  };
  // Searches are named before reads although the reads were added first, and the detail is the
  // pattern because that call came last. The two roads differ in their glyph and, expanded, in the
  // gauge and the [OK] and [!!] markers, which the lines leave out.
  const Case cases[] = {
      {"finished: past tense, latest item under it",
       group(false, {}),
       7,
       {"● Searched for 1 pattern, read 2 files", "    \"foo\""},
       {"◆ Searched for 1 pattern, read 2 files", "    \"foo\""}},
      {"running live: spinner and ellipsis",
       group(true, {}),
       7,
       {"● | Searching for 1 pattern, reading 2 files...", "    \"foo\""},
       {"◆ Searching for 1 pattern, reading 2 files...", "    \"foo\""}},
      {"hook time under the detail",
       group(false, hooks),
       7,
       {"● Searched for 1 pattern, read 2 files", "    \"foo\"", "    Ran 1 PreToolUse hook (0.3s)"},
       {"◆ Searched for 1 pattern, read 2 files", "    \"foo\"", "    Ran 1 PreToolUse hook (0.3s)"}},
      {"expanded: one row per tool use, hook runs, memory files",
       group(false, expanded),
       7,
       {"● [1/2]", "  [OK] Read (a.cpp)", "      12 lines", "  [!!] Read (b.cpp)", "  Ran 1 PreToolUse hook (0.3s)",
        "    lint (0.3s)", "    style.md: be brief"},
       {"◆ Read (a.cpp)", "    12 lines", "    Read (b.cpp)", "    Ran 1 PreToolUse hook (0.3s)", "    lint (0.3s)",
        "    style.md: be brief"}},
      {"nothing to show", std::move(silent).finish({}), 7, {"", ""}, {"◆ "}},
      {"no group", std::nullopt, kParagraph, {"● [collapsed read/search]", ""}, {"● [collapsed read/search]"}},
  };
  for (const Case& c : cases) {
    MessageView v;
    v.kind = CollapsedGroupView{c.group};
    v.width = 60;
    EXPECT_EQ(testing::plain_lines(render_message_blocks(v, palette())), c.lines) << c.name;
    auto m = render_message(v, palette(), 60);
    ASSERT_EQ(body_kind(m), c.kind) << c.name;
    // At least two rows are drawn, so a one-row body also shows that nothing follows it. The
    // height has to be read before the body is moved into draw.
    const std::uint16_t rows = std::max<std::uint16_t>(m.body.height(60), 2);
    Rows drawn = testing::draw(std::move(m.body), 60, rows);
    // The gauge's bar is drawn as cells of its own; its label is what the test reads.
    if (!drawn.empty() && drawn[0].starts_with("● [1/2]")) drawn[0] = "● [1/2]";
    EXPECT_EQ(drawn, c.block) << c.name;
  }

  // A finished line is drawn dim, a running one plain; the detail rows are always dim.
  const messages::NodeStyles styles = messages::node_styles(palette());
  MessageView done;
  done.kind = CollapsedGroupView{group(false, {})};
  MessageView live;
  live.kind = CollapsedGroupView{group(true, {})};
  const auto done_lines = render_message_blocks(done, palette()).lines;
  const auto live_lines = render_message_blocks(live, palette()).lines;
  // Span 0 is the glyph and span 1 the summary, so the two styles can be checked apart.
  EXPECT_EQ(done_lines.at(0).spans.at(1).style, messages::row_styles(styles).dim);
  EXPECT_EQ(live_lines.at(0).spans.at(1).style, messages::row_styles(styles).plain);
  EXPECT_EQ(done_lines.at(0).spans.at(0).style, palette().highlight);
}

}  // namespace
}  // namespace tavik::message::render
