/*
 * Covers the ways message content is turned into a class or into plain text: user text sorted by
 * its tags, the content of one tag, live text without its leading reminders, tool results, and
 * assistant blocks. The cases concentrate on near misses, where a space, a missing quote or an
 * unclosed tag changes the answer.
 */
#include "tui/state/user_text.hpp"

#include <gtest/gtest.h>

#include "tui/state/plain_text.hpp"

namespace tavik::tui {
namespace {

using C = UserTextClass;

TEST(UserText, ClassifiesByTags) {
  // Some markers must open the text and others may stand anywhere: a space before bash-stdout
  // makes it a prompt, while bash-input is found after "x ". The interruption notice has to match
  // exactly, so a newline at its end is enough to make it a prompt. A channel tag needs its source
  // in quotes, and an empty tick with words after it is a prompt too.
  struct Case {
    const char* text;
    C cls;
  } cases[] = {
      {"  (no content)  ", C::HiddenNoContent},
      {"<tick>3</tick>", C::HiddenTick},
      {"<tick></tick> hello", C::Prompt},
      {"<tick><tick>x</tick></tick>", C::HiddenTick},
      {"<local-command-caveat>x", C::HiddenLocalCommandCaveat},
      {"<bash-stdout>ok</bash-stdout>", C::BashOutput},
      {" <bash-stdout>ok</bash-stdout>", C::Prompt},
      {"<local-command-stderr>e", C::LocalCommandOutput},
      {"[Request interrupted by user]", C::Interrupted},
      {"[Request interrupted by user]\n", C::Prompt},
      {"<github-webhook-activity>", C::GitHubWebhookDeferred},
      {"x <bash-input>ls</bash-input>", C::BashInput},
      {"<command-message>c", C::Command},
      {"<user-memory-input>m", C::MemoryInput},
      {"<teammate-message from=\"a\">", C::Teammate},
      {"please look at <task-notification", C::TaskNotification},
      {"<mcp-polling-update>", C::ResourceUpdates},
      {"<fork-boilerplate>", C::ForkBoilerplateDeferred},
      {"<cross-session-message id=1>", C::CrossSessionDeferred},
      {"<channel source=\"x\">", C::Channel},
      {"<channel source=x>", C::Prompt},
      {"plain words", C::Prompt},
  };
  for (const Case& c : cases) EXPECT_EQ(user_text::classify_user_text(c.text), c.cls) << c.text;
}

TEST(UserText, TagContentSkipsEmptyAndNestedElements) {
  EXPECT_EQ(user_text::extract_tag_content("a <t x=1>in</t>", "t"), "in");
  EXPECT_EQ(user_text::extract_tag_content("<t></t><t>second</t>", "t"), "second");
  EXPECT_EQ(user_text::extract_tag_content("<t>open only", "t"), std::nullopt);
  // A blank tag name finds nothing.
  EXPECT_EQ(user_text::extract_tag_content("<t>x</t>", " "), std::nullopt);
  // The content ends at the first closing tag, so the inner opening tag stays in the result.
  EXPECT_EQ(user_text::extract_tag_content("<tick><tick>x</tick></tick>", "tick"), "<tick>x");
}

TEST(UserText, StripsOnlyLeadingSystemReminders) {
  auto strip = [](std::vector<StreamSegment> segs) { return streaming::strip_system_reminders(segs); };
  EXPECT_EQ(strip({}), std::nullopt);
  // Blank text gives no value, not an empty string.
  EXPECT_EQ(strip({TextSegment{"  \n"}}), std::nullopt);
  // The reminder goes together with the spaces behind it, but the space at the end of the text
  // stays.
  EXPECT_EQ(strip({TextSegment{"<system-reminder>x</system-reminder>  Hello "}}), "Hello ");
  EXPECT_EQ(strip({TextSegment{"<system-reminder>x</system-reminder>"}}), std::nullopt);
  // Without a closing tag there is no telling where the reminder ends, so the text is kept whole.
  EXPECT_EQ(strip({TextSegment{"<system-reminder>never closed"}}), "<system-reminder>never closed");
  EXPECT_EQ(strip({TextSegment{"hi <system-reminder>x</system-reminder>"}}), "hi <system-reminder>x</system-reminder>");
  // Text is joined across segments and the thought between them is skipped.
  EXPECT_EQ(strip({TextSegment{"Hel"}, ThinkSegment{}, TextSegment{"lo"}}), "Hello");
}

TEST(UserText, ToolResultPlainText) {
  EXPECT_EQ(message_plain_text(protocol::ToolResultContent(std::string("as is"))), "as is");
  std::vector<json::Value> blocks{json::Value{{"type", "text"}, {"text", "a"}}, json::Value{{"type", "image"}},
                                  json::Value{{"text", 3}}};
  // Pieces are joined with newlines. The last block has a text field but no type, and its value is
  // a number, so it is written as JSON like the image.
  EXPECT_EQ(message_plain_text(protocol::ToolResultContent(blocks)), "a\n{\"type\":\"image\"}\n{\"text\":3}");
  EXPECT_EQ(message_plain_text(protocol::ToolResultContent(std::vector<json::Value>{})), "");
}

TEST(AssistantPlainText, OnePiecePerBlock) {
  protocol::AssistantToolUseBlock read;
  read.name = "Read";
  read.input = json::Value{{"file_path", "a.rs"}};
  std::vector<protocol::AssistantContentBlock> blocks{
      protocol::AssistantThinkingBlock{"secret", std::nullopt}, protocol::AssistantTextBlock{""}, read,
      protocol::AssistantRedactedThinkingBlock{}, protocol::AssistantGeneratedImageBlock{}};
  auto it = transcript_to_plain_text(blocks);
  std::vector<std::string> pieces;
  while (auto p = it.next()) pieces.push_back(*p);
  // Thinking shows as a label, so its text "secret" does not appear. The empty text block still
  // yields a piece, which keeps one piece for each block; the loop ends on a missing value, not on
  // an empty string.
  EXPECT_EQ(pieces, (std::vector<std::string>{"[thinking]", "", "Tool use Read: {\"file_path\":\"a.rs\"}",
                                              "[redacted thinking]", "[generated image]"}));
  std::vector<protocol::AssistantContentBlock> none;
  EXPECT_FALSE(transcript_to_plain_text(none).next());
}

}  // namespace
}  // namespace tavik::tui
