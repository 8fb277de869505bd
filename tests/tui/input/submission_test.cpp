/*
 * Checks how composer text turns into a prompt submission, from the single steps up to the whole
 * composer. The shell mark and the swap of paste chips for stored text are tried alone first.
 * build_prompt_submission is then checked for which images it sends and what it adds for the
 * model, and build_prompt_content for how it treats the ComposerState it is given. Display text
 * and model text are separate results, so they are checked apart.
 */
#include "tui/input/submission.hpp"

#include <gtest/gtest.h>

#include "tui/input/prompt_queue_state.hpp"

namespace tavik::tui::input {
namespace {

protocol::StoredPastedContent pasted(std::uint32_t id, std::string type, std::string content) {
  protocol::StoredPastedContent c;
  c.id = id;
  c.type = std::move(type);
  c.content = std::move(content);
  return c;
}

TEST(Submission, InputModeAddsTheShellMark) {
  EXPECT_EQ(apply_input_mode("ls", "bash"), "!ls");
  // Marking is idempotent: a text that already starts with the mark does not get a second one. A
  // text of blanks stays unmarked even in bash mode.
  EXPECT_EQ(apply_input_mode("!ls", "bash"), "!ls");
  EXPECT_EQ(apply_input_mode("   ", "bash"), "   ");
  EXPECT_EQ(apply_input_mode("ls", "prompt"), "ls");
}

TEST(Submission, PlaceholdersExpandWhereTheyStood) {
  const std::vector<protocol::StoredPastedContent> contents = {pasted(1, "text", "PASTED\nLINES"),
                                                               pasted(2, "image", "QUJD")};
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // In the last row the paste chip runs to the first closing bracket, so it swallows the start of
  // the image chip as well. The stored text replaces all of that and only " tail" is left over.
  const std::vector<Case> cases = {
      {"chip between words", "before [Pasted text #1 +2 lines] after", "before PASTED\nLINES after"},
      {"number without stored text stays", "x [Pasted text #9] y", "x [Pasted text #9] y"},
      {"image chip stays", "see [Image #2]", "see [Image #2]"},
      {"text after the digits is still read", "[Pasted text #1 whatever]", "PASTED\nLINES"},
      {"no digit is no chip", "[Pasted text #a]", "[Pasted text #a]"},
      {"overlapping matches never splice backwards", "[Pasted text #1 [Image #2] tail", "PASTED\nLINES tail"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_prompt_placeholders(c.text, contents), c.expected) << c.name;
}

TEST(Submission, ImagesGoOnlyWhileTheirChipIsInTheText) {
  const std::vector<protocol::StoredPastedContent> contents = {pasted(2, "image", "AA"), pasted(3, "image", "BB")};
  auto one = build_prompt_submission("look [Image #2]", contents);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->images.size(), 1u);
  EXPECT_EQ(one->images[0].id, 2u);
  EXPECT_EQ(one->display_text, "look [Image #2]");
  // With no paste expanded and no directory listed, the model would read just what is displayed,
  // so no separate model text is set.
  EXPECT_FALSE(one->model_text);

  // Empty text has no chips to choose by, so both images go. Without images either, as in the last
  // check, there is nothing to submit.
  auto both = build_prompt_submission("", contents);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->images.size(), 2u);
  EXPECT_EQ(both->display_text, "");

  EXPECT_FALSE(build_prompt_submission("", {}));
}

TEST(Submission, MentionedDirectoriesAddTheListingForTheModel) {
  MentionExpander expander = [](std::string_view text) {
    MentionExpansion e;
    if (text.find("@src/") != std::string_view::npos) {
      e.mentions.push_back({"/p/src", "a.cpp\n", "src/"});
      e.listing_block = "\n\n<listing/>";
    }
    return e;
  };
  auto s = build_prompt_submission("look at @src/", {}, expander);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->model_text, std::optional<std::string>("look at @src/\n\n<listing/>"));
  EXPECT_EQ(s->directory_mentions.size(), 1u);
}

TEST(Submission, BuildingFromTheComposerEmptiesItOnlyOnSuccess) {
  ComposerState c;
  c.text = "";
  c.cursor = 0;
  c.mode = kBashMode;
  c.next_paste_id = 4;
  // A refused build must leave the mode and the paste counter alone, or a stray Enter would drop
  // the user out of bash mode.
  EXPECT_FALSE(build_prompt_content(c, c.text));
  EXPECT_EQ(c.mode, kBashMode);
  EXPECT_EQ(c.next_paste_id, 4u);

  c.text = "ls [Pasted text #3]";
  c.cursor = 5;
  c.pasted_contents = {pasted(3, "text", "-la")};
  auto s = build_prompt_content(c, c.text);
  ASSERT_TRUE(s);
  // The chip expands first, giving "ls -la", and the mode then adds the mark.
  EXPECT_EQ(s->display_text, "!ls -la");
  EXPECT_EQ(c.text, "");
  EXPECT_EQ(c.cursor, 0u);
  EXPECT_EQ(c.mode, kPromptMode);
  EXPECT_EQ(c.next_paste_id, 1u);
  EXPECT_TRUE(c.pasted_contents.empty());
}

}  // namespace
}  // namespace tavik::tui::input
