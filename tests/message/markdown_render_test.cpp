/*
 * Checks the rendering of Markdown into styled terminal lines, once as plain text and once by
 * style. The table tests go through render(), which drops the styles and compares complete lists
 * of lines, so a surplus blank line fails as much as a missing one. The style tests call
 * render_markdown directly and look at single spans. The remaining tests cover the list number
 * marker and links whose text runs over a line break.
 */
#include "message/markdown_render.hpp"

#include <gtest/gtest.h>

#include "markdown_test_support.hpp"

namespace tavik::message::markdown_render {
namespace {

using testing::distinct_styles;
using testing::plain_lines;
using Lines = std::vector<std::string>;

// Styles are dropped here, so a row checked through this helper says nothing about them.
Lines render(std::string_view md, std::uint16_t width = 80) {
  return plain_lines(render_markdown(md, distinct_styles(), width));
}

TEST(MarkdownRender, BlocksGiveTheirLinesWithFixedSpacing) {
  struct Case {
    const char* name;
    const char* md;
    Lines lines;
  };
  // Blank lines follow the kind of block and not the source: a list or code block sits directly
  // under a paragraph, while a paragraph after a list gets one blank line. Ordered items count up
  // from the first number, so "3." and "7." show as 3 and 4. An empty line of code is rendered as
  // one space. An autolink's text equals its target and is shown once; a link with empty text
  // shows its target without parentheses.
  const Case cases[] = {
      {"empty", "", {}},
      {"only spaces", "   \n  ", {}},
      {"soft break ends the line", "Hello\nworld", {"Hello", "world"}},
      {"two paragraphs", "one\n\ntwo\n\n\n", {"one", "", "two"}},
      {"heading then paragraph", "# Title\nbody", {"Title", "", "body"}},
      {"list after paragraph", "para\n\n- a\n- b", {"para", "- a", "- b"}},
      {"loose list", "- a\n\n- b", {"- a", "- b"}},
      {"nested bullets", "- a\n  - b\n    - c", {"- a", "  - b", "    - c"}},
      {"ordered from three", "3. x\n7. y", {"3. x", "4. y"}},
      {"lone number joins the next paragraph", "3.\n\nDone", {"3. Done"}},
      {"ordered item opening with a nested list", "1. - a", {"  - a"}},
      {"paragraph after a list", "- a\n\nafter", {"- a", "", "after"}},
      {"second paragraph of an item", "- a\n\n  more", {"- a", "", "more"}},
      {"quote", "> quote", {"│ quote"}},
      {"nested quote", "> > deep", {"│ │ deep"}},
      {"two paragraphs in a quote", "> a\n>\n> b", {"│ a", "", "│ b"}},
      {"code between paragraphs", "text\n\n```\ncode\n```\n\nmore", {"text", "code", "more"}},
      {"code without blank lines", "text\n```\ncode\n```\nmore", {"text", "code", "more"}},
      {"empty code line keeps its height", "```\na\n\nb\n```", {"a", " ", "b"}},
      {"indented code", "para\n\n    int x;\n", {"para", "int x;"}},
      {"rule", "a\n\n---\n\nb", {"a", "", "---", "", "b"}},
      {"html block between paragraphs", "one\n\n<div>\nx\n</div>\n\ntwo", {"one", "", "", "two"}},
      {"strikethrough stays", "~~gone~~", {"~~gone~~"}},
      {"task item stays", "- [ ] todo", {"- [ ] todo"}},
      {"alert tag stays", "> [!NOTE]\n> hi", {"│ [!NOTE]", "│ hi"}},
      {"entity decoded", "a &amp; b &#x41;", {"a & b A"}},
      {"image shows target then alt", "![logo](a.png)", {"a.pnglogo"}},
      {"link text then target", "[site](docs)", {"site (docs)"}},
      {"autolink shown once", "<http://x.io>", {"http://x.io"}},
      {"empty link text", "[](docs)", {"docs"}},
      {"inline code without backticks", "run `ls` now", {"run ls now"}},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.md), c.lines) << c.name;
}

// Every piece of inline HTML is weighed on its own: a break beside another break or another tag
// still ends the line, and only the three spellings of a break do.
TEST(MarkdownRender, InlineHtmlBreaksEndTheLineAndOtherHtmlIsDropped) {
  struct Case {
    const char* name;
    const char* md;
    Lines lines;
  };
  // Each break ends the current line, so two in a row leave one empty line and three leave two.
  // Inside a quote the empty line still carries its bar. The spelling with a space, "<br >", is
  // dropped like other tags, and the text around it stays on one line.
  const Case cases[] = {
      {"br splits a line", "a<br>b", {"a", "b"}},
      {"two breaks leave an empty line", "a<br><br>b", {"a", "", "b"}},
      {"three breaks, mixed spellings", "a<br/><BR /><br>b", {"a", "", "", "b"}},
      {"break after an opening tag", "x<b><br>y", {"x", "y"}},
      {"break after a closing tag", "<span>x</span><br>y", {"x", "y"}},
      {"break before a tag", "x<br><i>y</i>", {"x", "y"}},
      {"letters in any case", "a<Br/>b<bR />c", {"a", "b", "c"}},
      {"space inside the tag is not a break", "a <br >b", {"a b"}},
      {"other inline html dropped", "a <span>b</span>", {"a b"}},
      {"a tag over two lines is dropped", "a<span\nclass=\"x\">b", {"ab"}},
      {"breaks inside a quote keep the bars", "> a<br><br>b", {"│ a", "│ ", "│ b"}},
      {"a break line of an html block", "<div>\n<br/>\n</div>\n\nq", {"", "", "q"}},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.md), c.lines) << c.name;

  const MarkdownStyles s = distinct_styles();
  const term::Text bold = render_markdown("**a<br><br>b**", s, 80);
  // Needed before the unchecked indexing below. The middle line is the empty one between the two
  // breaks, so only the outer lines are examined for their style.
  ASSERT_EQ(bold.lines.size(), 3u);
  EXPECT_EQ(bold.lines[0].spans.at(0).style, s.text.bold());
  EXPECT_EQ(bold.lines[2].spans.at(0).style, s.text.bold());
}

// Character references read as the characters they stand for, whatever HTML name they use; a
// name HTML does not define, or one without its semicolon, stays as written.
TEST(MarkdownRender, CharacterReferencesReadAsTheirCharacters) {
  struct Case {
    const char* md;
    const char* line;
  };
  // The expected value is a single line, so a reference must not split the text either. Within
  // backticks nothing is decoded, and the reference is shown as written.
  const Case cases[] = {
      {"caf&eacute; &amp; cr&egrave;me", "caf\u00e9 & cr\u00e8me"},
      {"&Alpha;&beta;&Gamma; &frac12; &rarr; &hellip;", "\u0391\u03b2\u0393 \u00bd \u2192 \u2026"},
      {"&#233; &#xE9; &#X1F600;", "\u00e9 \u00e9 \U0001F600"},
      {"&notanentity; and &eacute without", "&notanentity; and &eacute without"},
      {"`&eacute;` in code", "&eacute; in code"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.md), Lines{c.line}) << c.md;
}

TEST(MarkdownRender, SlotsAndInlineModifiers) {
  const MarkdownStyles s = distinct_styles();
  const term::Text h = render_markdown("# Big\n\n## Small", s, 80);
  // The blank line between the headings takes index 1, so the second heading is at index 2.
  ASSERT_EQ(h.lines.size(), 3u);
  // A first-level heading has a style of its own; the second-level one uses the general heading
  // style.
  EXPECT_EQ(h.lines[0].spans.at(0).style, s.heading1);
  EXPECT_EQ(h.lines[2].spans.at(0).style, s.heading);

  const term::Text link = render_markdown("[site](docs)", s, 80);
  // The space before the parenthesis belongs to the muted target span, so the underline ends with
  // the link text.
  ASSERT_EQ(link.lines.at(0).spans.size(), 2u);
  EXPECT_EQ(link.lines[0].spans[0].style, s.text.underlined());
  EXPECT_EQ(link.lines[0].spans[1].content, " (docs)");
  EXPECT_EQ(link.lines[0].spans[1].style, s.muted);

  const term::Text code = render_markdown("**`x`** *i*", s, 80);
  // The three spans are the code, the space and the italic word. Emphasis is added to the style
  // already in force, so bold code keeps its code style.
  ASSERT_EQ(code.lines.at(0).spans.size(), 3u);
  EXPECT_EQ(code.lines[0].spans[0].style, s.inline_code.bold());
  EXPECT_EQ(code.lines[0].spans[2].style, s.text.italic());

  const term::Text quote = render_markdown("> q", s, 80);
  EXPECT_EQ(quote.lines.at(0).spans.at(0).style, s.quote_bar);
  const term::Text rule = render_markdown("---", s, 80);
  EXPECT_EQ(rule.lines.at(0).spans.at(0).style, s.muted);
  const term::Text list = render_markdown("- a", s, 80);
  EXPECT_EQ(list.lines.at(0).spans.at(0).style, s.text);
  // Styling is carried by the spans alone; the heading lines themselves have no alignment and an
  // empty style.
  for (const auto& l : h.lines) {
    EXPECT_FALSE(l.alignment);
    EXPECT_EQ(l.style, term::Style{});
  }
}

// Only the first word after the fence picks the language, so "bash extra words" is highlighted as
// "bash". The four spans are "echo ", the string, a space and the comment, whose colour is laid
// over the code style.
TEST(MarkdownRender, CodeBlockLinesAreHighlightedForTheirFenceLanguage) {
  const MarkdownStyles s = distinct_styles();
  const term::Text t = render_markdown("```bash extra words\necho 'hi' # done\n```", s, 80);
  ASSERT_EQ(t.lines.size(), 1u);
  ASSERT_EQ(t.lines[0].spans.size(), 4u);
  EXPECT_EQ(t.lines[0].spans[1].content, "'hi'");
  EXPECT_EQ(t.lines[0].spans[3].content, "# done");
  EXPECT_EQ(t.lines[0].spans[3].style, s.code.with_fg(term::Color::indexed(244)));
}

TEST(MarkdownRender, NumberMarker) {
  const term::Style st = term::fg(term::Color::indexed(1));
  struct Case {
    std::vector<term::Span> spans;
    std::optional<std::string> marker;
  };
  // The texts of the spans are joined before the test, so "1" and "2.  " read as "12." however
  // they were split. Trailing spaces are reduced to exactly one, while a leading space, a letter
  // or a missing digit means that there is no marker.
  const Case cases[] = {
      {{term::Span("12.")}, "12. "},
      {{term::Span("12. ")}, "12. "},
      {{term::Span("1"), term::Span("2.  ")}, "12. "},
      {{term::Span("a.")}, std::nullopt},
      {{term::Span(" 3.")}, std::nullopt},
      {{term::Span(".")}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto m = number_marker(c.spans, st);
    EXPECT_EQ(m ? std::optional<std::string>(m->first) : std::nullopt, c.marker);
    // The style handed in comes back with the marker; there is nothing to look at when no marker
    // was found.
    if (m) EXPECT_EQ(m->second, st);
  }
}

// In the first case "ééééé " takes 11 bytes and the current line "b" has one, so the link text
// counts as empty and the target follows bare, giving "bt".
TEST(MarkdownRender, LinkTextBrokenAcrossLinesNeverCutsACharacter) {
  // The offset of the link counts bytes of the finished first line: beyond the current line the
  // link text is empty, inside one of its characters the cut moves to the next character.
  EXPECT_EQ(render("ééééé [a\nb](t)"), (Lines{"ééééé a", "bt"}));
  // The link opens at byte 3, after "xx ". In "ééé", with two bytes to a character, that falls
  // inside the second one, so the cut moves to byte 4. The last character remains as link text,
  // and the target gets its parentheses.
  EXPECT_EQ(render("xx [a\nééé](t)"), (Lines{"xx a", "ééé (t)"}));
}

}  // namespace
}  // namespace tavik::message::markdown_render
