/*
 * Checks how a prompt record becomes the view that gets drawn: the corrected cursor, the styled
 * spans, the placeholder line and the prompt mark. Finding a slash command is a separate step. The
 * caller runs find_slash_command and stores the range in the record, as a plain or a special
 * command, before build_prompt_view turns it into spans. Ranges are byte offsets with the end left
 * out.
 */
#include "tui/input/composer_view.hpp"

#include <gtest/gtest.h>

namespace tavik::tui::input {
namespace {

PromptInputRecord record(std::string text, std::size_t cursor) {
  PromptInputRecord r;
  r.text = std::move(text);
  r.cursor = cursor;
  return r;
}

TEST(ComposerView, TheCursorNeverSitsInsideAChip) {
  // "[Image #1]" is 10 bytes starting at 2.
  struct Case {
    std::size_t cursor;
    std::size_t expected;
    bool moved;
  };
  // The chip covers bytes 2 to 12, and a cursor inside it goes to the nearer edge. From 6 the
  // distances are 4 and 6, so it goes back to 2; from 7 they are both 5, and the tie goes to the
  // end, 12. A cursor already on an edge stays and is not reported as moved.
  const std::vector<Case> cases = {{3, 2, true}, {11, 12, true}, {7, 12, true},
                                   {6, 2, true}, {2, 2, false},  {12, 12, false}};
  for (const auto& c : cases) {
    const ComposerView v = build_prompt_view(record("a [Image #1] b", c.cursor));
    EXPECT_EQ(v.cursor, c.expected) << c.cursor;
    EXPECT_EQ(v.cursor_moved, c.moved) << c.cursor;
  }
  const ComposerView at = build_prompt_view(record("a [Image #1] b", 2));
  // With the cursor on the chip's first byte the whole chip counts as selected, which changes its
  // span code.
  EXPECT_TRUE(at.placeholder_at_cursor);
  ASSERT_EQ(at.spans.size(), 1u);
  EXPECT_EQ(at.spans[0].code, SpanCode::SelectedPlaceholder);
  EXPECT_EQ(at.placeholder_ranges, (std::vector<ByteRange>{{2, 12}}));
}

TEST(ComposerView, SlashCommandsAreMarkedAndSpecialOnesGetTheGradient) {
  auto cmd = find_slash_command("  /model gpt");
  ASSERT_TRUE(cmd);
  // The two leading blanks are skipped but still count in the offsets, and the range takes in the
  // slash: "/model" is 6 bytes from 2, so it ends at 8.
  EXPECT_EQ(cmd->range, (ByteRange{2, 8}));
  EXPECT_FALSE(cmd->special);
  EXPECT_FALSE(find_slash_command("hello /model"));
  EXPECT_FALSE(find_slash_command("/ x"));

  PromptInputRecord unknown = record("/xyz hello", 0);
  // A name that no catalogue lists still yields a range, so reading through the result without a
  // check holds for this text.
  unknown.command_range = find_slash_command(unknown.text)->range;
  const ComposerView u = build_prompt_view(unknown);
  ASSERT_EQ(u.spans.size(), 1u);
  EXPECT_EQ(u.spans[0].class_name, std::optional<std::string>("suggestion"));
  EXPECT_EQ((ByteRange{u.spans[0].start, u.spans[0].end}), (ByteRange{0, 4}));

  auto ultrawork = find_slash_command("/ultrawork do it");
  ASSERT_TRUE(ultrawork && ultrawork->special);
  PromptInputRecord uw = record("/ultrawork do it", 0);
  uw.special_command_range = ultrawork->range;
  const ComposerView g = build_prompt_view(uw);
  // The gradient needs one span per character, and "/ultrawork" has 10. An ordinary command above
  // got a single span.
  ASSERT_EQ(g.spans.size(), 10u);
  EXPECT_EQ(g.spans.front().fg, std::optional<std::string>("rgb(235,95,87)"));
  EXPECT_EQ(g.spans.front().light, std::optional<std::string>("rgb(250,155,147)"));
  EXPECT_EQ(g.spans.back().fg, std::optional<std::string>("rgb(200,130,180)"));
  EXPECT_EQ(g.spans.back().light, std::optional<std::string>("rgb(230,180,210)"));

  PromptInputRecord ulw = record("/ulw", 0);
  // Four characters start and end on the same colours as the ten above, so the gradient is spread
  // over the length of the name and not cut off after it.
  ulw.special_command_range = ByteRange{0, 4};
  const ComposerView s = build_prompt_view(ulw);
  ASSERT_EQ(s.spans.size(), 4u);
  const std::vector<std::string> expected = {"rgb(235,95,87)", "rgb(250,195,95)", "rgb(130,170,220)",
                                             "rgb(200,130,180)"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(s.spans[i].fg, expected[i]) << i;
}

TEST(ComposerView, AnAliasIsSpecialExactlyWhenItsCommandIs) {
  auto command = [](std::string name, std::vector<std::string> aliases) {
    protocol::SlashCommand c;
    c.name = std::move(name);
    c.aliases = std::move(aliases);
    return c;
  };
  // "ulw" is missing here on purpose of the cases below: "/ulw" is special even when the catalogue
  // does not list it, while the listed "ulw-notes" is ordinary although it begins with the same
  // letters. The name has to match as a whole.
  const std::vector<protocol::SlashCommand> catalogue = {command("ultraplan", {"up"}), command("help", {"h", "ceo2"}),
                                                         command("ulw-notes", {})};
  struct Case {
    const char* name;
    std::string text;
    std::optional<ByteRange> range;
    bool special;
  };
  const std::vector<Case> cases = {
      {"alias of a special command", "  /up now", ByteRange{2, 5}, true},
      {"special command by its own name", "  /ulw more words", ByteRange{2, 6}, true},
      {"alias of an ordinary command", "/ceo2 x", ByteRange{0, 5}, false},
      {"ordinary command", "/help more words", ByteRange{0, 5}, false},
      {"name that only begins like a special one", "/ulw-notes", ByteRange{0, 10}, false},
      {"unknown command", "/nothing", ByteRange{0, 8}, false},
      {"slash alone", "  /", std::nullopt, false},
      {"no leading slash", "say /up", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto found = find_slash_command(c.text, catalogue);
    // Stops the test on a mismatch, so that past the check below both found and c.range hold a
    // value and can be read.
    ASSERT_EQ(found.has_value(), c.range.has_value()) << c.name;
    if (!found) continue;
    EXPECT_EQ(found->range, *c.range) << c.name;
    EXPECT_EQ(found->special, c.special) << c.name;
  }
}

TEST(ComposerView, PlaceholderLineAndPromptMark) {
  PromptInputRecord empty = record("", 0);
  empty.placeholder = "Type / for commands";
  const ComposerView e = build_prompt_view(empty);
  EXPECT_EQ(e.placeholder_line, std::optional<std::string>("Type / for commands"));
  EXPECT_TRUE(e.prompt_mode);
  // The copy keeps its placeholder text, so the missing placeholder line shows that setting a
  // placeholder is not enough for it to be drawn.
  PromptInputRecord typed = empty;
  typed.text = "x";
  typed.input_mode = "bash";
  const ComposerView t = build_prompt_view(typed);
  EXPECT_FALSE(t.placeholder_line);
  EXPECT_FALSE(t.prompt_mode);
  PromptInputRecord agent = empty;
  // Only this flag differs from the first record, so it alone takes the prompt mark away.
  agent.agent_foregrounded = true;
  EXPECT_FALSE(build_prompt_view(agent).prompt_mode);
}

}  // namespace
}  // namespace tavik::tui::input
