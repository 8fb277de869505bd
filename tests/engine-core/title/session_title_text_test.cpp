// What the title model is shown of a conversation, and how its reply is read.
#include "engine-core/title/session_title_text.hpp"

#include <gtest/gtest.h>

namespace {

namespace api = tavik::api;
namespace title = tavik::engine::session_title;

api::ModelMessage message(api::ModelRole role, std::vector<api::ContentBlock> blocks) {
  return api::ModelMessage{role, std::move(blocks)};
}

TEST(SessionTitleText, ReplyParsing) {
  struct Case {
    std::string reply;
    std::optional<std::string> title;
  };
  const std::vector<Case> cases = {
      {R"({"title": "Fix login button"})", "Fix login button"},
      {"Here you go:\n```json\n{\"title\": \"Add OAuth flow\"}\n```\nDone.", "Add OAuth flow"},
      // An escaped quote and a brace inside the string end nothing.
      {R"({"title": "Say \"hi}\" twice"} trailing)", "Say \"hi}\" twice"},
      // A nested object before the title: its closing brace does not end the outer object.
      {R"({"meta": {"a": {"b": 1}}, "title": "Nested ok", "extra": [1]})", "Nested ok"},
      {"{\"title\": \"  padded\\u00a0 \"}", "padded"},
      // Only the first object is tried.
      {R"({"name": "x"} {"title": "Second"})", std::nullopt},
      {R"({"title": "   "})", std::nullopt},
      {"no braces at all", std::nullopt},
      {R"({"title": "never closed")", std::nullopt},
      {"{\"title\": \"ends in a backslash\\", std::nullopt},
      {R"({"title": 42})", std::nullopt},
      {R"({"title": "a", "title": "b"})", std::nullopt},
      {R"({"title": "broken",})", std::nullopt},
      {R"({"other": "x"})", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(title::parse_title_response(c.reply), c.title) << c.reply;
  }
}

TEST(SessionTitleText, ConversationTextKeepsUserAndAssistantText) {
  std::vector<api::ModelMessage> messages = {
      message(api::ModelRole::System, {api::block::Text{"system words"}}),
      message(api::ModelRole::User, {api::block::Text{"first"}, api::block::Text{"second"}}),
      message(api::ModelRole::Assistant,
              {api::block::ToolUse{"toolu_1", "Bash", tavik::json::Value{{"command", "ls"}}}}),
      message(api::ModelRole::Assistant, {api::block::Text{"answer"}}),
  };
  // No role labels, no empty line for the message that held only a tool use.
  EXPECT_EQ(title::conversation_text(messages), "first\nsecond\nanswer");
  EXPECT_EQ(title::conversation_text({}), "");
}

TEST(SessionTitleText, ConversationTextKeepsTheLastThousandCharacters) {
  const std::string exact(1000, 'x');
  EXPECT_EQ(title::conversation_text({message(api::ModelRole::User, {api::block::Text{exact}})}), exact);

  // Two-byte characters: the cut counts characters and never splits one.
  std::string long_text = "HEAD";
  for (int i = 0; i < 1200; ++i) long_text += "\u00e9";
  const std::string kept = title::conversation_text({message(api::ModelRole::User, {api::block::Text{long_text}})});
  EXPECT_EQ(kept.size(), 2000u);
  EXPECT_EQ(kept.find("HEAD"), std::string::npos);
  EXPECT_EQ(kept.substr(0, 2), "\u00e9");
}

}  // namespace
