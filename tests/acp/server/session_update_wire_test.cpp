// What the server writes for each kind of session update: the protocol's own kinds as they are,
// thinking and slash commands in the protocol's forms, and nothing for kinds a client would refuse.
#include "acp/server/transport.hpp"

#include <gtest/gtest.h>

#include "platform/json/json.hpp"

namespace tavik::acp::transport {
namespace {

json::Value update_of(const std::optional<std::string>& text) {
  auto parsed = json::parse(*text);
  EXPECT_TRUE(parsed.ok());
  EXPECT_EQ((*parsed)["method"], "session/update");
  EXPECT_EQ((*parsed)["params"]["sessionId"], "s-1");
  return (*parsed)["params"]["update"];
}

TEST(SessionUpdateWire, ThinkingAndCommandsTakeTheProtocolsForms) {
  auto thinking = session_update_notification({"s-1", protocol::ThinkingDelta{"weighing options"}});
  ASSERT_TRUE(thinking.ok());
  ASSERT_TRUE(thinking->has_value());
  EXPECT_EQ(update_of(*thinking), (json::Value{{"sessionUpdate", "agent_thought_chunk"},
                                               {"content", {{"type", "text"}, {"text", "weighing options"}}}}));

  protocol::SlashCommand command;
  command.name = "help";
  command.description = "Show help";
  auto commands = session_update_notification({"s-1", protocol::SlashCommands{{command}}});
  ASSERT_TRUE(commands.ok());
  ASSERT_TRUE(commands->has_value());
  json::Value update = update_of(*commands);
  EXPECT_EQ(update["sessionUpdate"], "available_commands_update");
  ASSERT_EQ(update["availableCommands"].size(), 1u);
  EXPECT_EQ(update["availableCommands"][0]["name"], "help");
  EXPECT_EQ(update["availableCommands"][0]["description"], "Show help");
}

TEST(SessionUpdateWire, KindsWithoutAProtocolFormAreNotSent) {
  const protocol::SessionUpdate silent[] = {protocol::ThinkingEnd{}, protocol::TokenUsage{10, 20},
                                            protocol::QueuedUserMessage{}};
  for (const auto& update : silent) {
    auto text = session_update_notification({"s-1", update});
    ASSERT_TRUE(text.ok());
    EXPECT_FALSE(text->has_value()) << **text;
  }
  auto chunk =
      session_update_notification({"s-1", protocol::AgentMessageChunk{protocol::acp::ContentBlock::text("hi")}});
  ASSERT_TRUE(chunk.ok());
  ASSERT_TRUE(chunk->has_value());
  EXPECT_EQ(update_of(*chunk)["sessionUpdate"], "agent_message_chunk");
}

}  // namespace
}  // namespace tavik::acp::transport
