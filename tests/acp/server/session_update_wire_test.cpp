// What the server writes for each kind of session update: the protocol's own kinds as they are,
// thinking, slash commands and taken queued messages in the protocol's forms, and nothing for
// kinds a client would refuse.
#include "acp/server/transport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.hpp"

namespace tavik::acp::transport {
namespace {

// Unwraps one message text: it checks the method and the session, then returns the inner update
// for the test to compare. Callers therefore have to send under \"s-1\". The checks are EXPECT and
// not ASSERT because a function that returns a value cannot use ASSERT, so text that fails to
// parse is reported but does not stop the function.
json::Value update_of(const std::string& text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.ok());
  EXPECT_EQ((*parsed)["method"], "session/update");
  EXPECT_EQ((*parsed)["params"]["sessionId"], "s-1");
  return (*parsed)["params"]["update"];
}

TEST(SessionUpdateWire, ThinkingAndCommandsTakeTheProtocolsForms) {
  // The function gives a list of message texts inside a result that can fail. Success and size are
  // asserted first, since front() on an empty list would be undefined.
  auto thinking = session_update_notification({"s-1", protocol::ThinkingDelta{"weighing options"}});
  ASSERT_TRUE(thinking.ok());
  ASSERT_EQ(thinking->size(), 1u);
  // The whole object is compared, so an extra field in the update would fail the test as well as a
  // missing one.
  EXPECT_EQ(update_of(thinking->front()), (json::Value{{"sessionUpdate", "agent_thought_chunk"},
                                                       {"content", {{"type", "text"}, {"text", "weighing options"}}}}));

  protocol::SlashCommand command;
  command.name = "help";
  command.description = "Show help";
  auto commands = session_update_notification({"s-1", protocol::SlashCommands{{command}}});
  ASSERT_TRUE(commands.ok());
  ASSERT_EQ(commands->size(), 1u);
  json::Value update = update_of(commands->front());
  EXPECT_EQ(update["sessionUpdate"], "available_commands_update");
  // Asserted before indexing, so that a missing entry ends the test here and not in the lookups
  // below.
  ASSERT_EQ(update["availableCommands"].size(), 1u);
  EXPECT_EQ(update["availableCommands"][0]["name"], "help");
  EXPECT_EQ(update["availableCommands"][0]["description"], "Show help");
}

TEST(SessionUpdateWire, KindsWithoutAProtocolFormAreNotSent) {
  // A kind with no form on the wire gives a successful result with an empty list, not an error, so
  // a caller that writes out each text simply writes nothing.
  const protocol::SessionUpdate silent[] = {protocol::ThinkingEnd{}, protocol::TokenUsage{10, 20},
                                            protocol::CompactingStarted{3}};
  for (const auto& update : silent) {
    auto texts = session_update_notification({"s-1", update});
    ASSERT_TRUE(texts.ok());
    // The message after << is built only when the check fails, and then the list has an element,
    // so front() is not reached on an empty list.
    EXPECT_TRUE(texts->empty()) << texts->front();
  }
  // A kind that does have a form goes through the same function and gives one text, so the empty
  // lists above are due to the kind.
  auto chunk =
      session_update_notification({"s-1", protocol::AgentMessageChunk{protocol::acp::ContentBlock::text("hi")}});
  ASSERT_TRUE(chunk.ok());
  ASSERT_EQ(chunk->size(), 1u);
  EXPECT_EQ(update_of(chunk->front())["sessionUpdate"], "agent_message_chunk");
}

TEST(SessionUpdateWire, TakenQueuedMessageIsOneUserChunkPerBlockNamingItsUuid) {
  struct Case {
    const char* name;
    protocol::QueuedUserMessage message;
    // The JSON expected under `imagePasteIds`; nullptr stands for JSON null, used where the
    // message carries no ids.
    json::Value paste_ids;
  };
  // The three messages have two blocks, one block and none. The last one has to give no text at
  // all, so the loop over its chunks does not run and the size check is the whole test.
  const Case cases[] = {
      {"text and image, with paste ids",
       {"q-1",
        {protocol::acp::ContentBlock::text("look at this"),
         protocol::acp::ContentBlock(protocol::acp::ImageContent{"image/png", "aGk=", std::nullopt, std::nullopt})},
        std::vector<std::uint32_t>{3, 4}},
       json::Value(std::vector<std::uint32_t>{3, 4})},
      {"text only, no paste ids", {"q-2", {protocol::acp::ContentBlock::text("one more")}, std::nullopt}, nullptr},
      {"nothing visible", {"q-3", {}, std::nullopt}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto texts = session_update_notification({"s-1", c.message});
    ASSERT_TRUE(texts.ok());
    ASSERT_EQ(texts->size(), c.message.content.size());
    for (std::size_t i = 0; i < texts->size(); ++i) {
      json::Value update = update_of((*texts)[i]);
      EXPECT_EQ(update["sessionUpdate"], "user_message_chunk");
      // The same uuid stands on every chunk, both as `messageId` and under `_meta`, so a message
      // split into several chunks can be put together again.
      EXPECT_EQ(update["messageId"], c.message.uuid);
      // Chunk i has to carry block i, which fixes the order as well as the content.
      EXPECT_EQ(update["content"], protocol::acp::serialize_content_block(c.message.content[i]));
      EXPECT_EQ(update["_meta"]["queuedUserMessage"]["uuid"], c.message.uuid);
      EXPECT_EQ(update["_meta"]["queuedUserMessage"]["imagePasteIds"], c.paste_ids);
    }
  }
}

// A streamed call is announced by name, then whole when it runs: the client sees one `tool_call`,
// and the whole one as a change to it that moves nothing back to pending. A call whose id comes
// again after it finished, or in another session, is a new call.
TEST(SessionUpdateWire, ACallAnnouncedAgainGoesOutAsAChangeToIt) {
  // This object remembers which calls were announced, so one instance has to live through the
  // whole test and the order of the sends below matters.
  ToolCallAnnouncements announced;
  // Parses the text itself and does not use update_of, because that helper accepts only session
  // \"s-1\" and this test also sends under \"s-2\".
  auto sent = [&](const std::string& session, protocol::SessionUpdate update) {
    auto texts = announced.notification({session, std::move(update)});
    EXPECT_TRUE(texts.ok());
    EXPECT_EQ(texts->size(), 1u);
    auto parsed = json::parse(texts->front());
    EXPECT_TRUE(parsed.ok());
    return (*parsed)["params"]["update"];
  };
  // The id is the same each time and only title and input vary. The status is not set, and the
  // first announcement shows that it then goes out as pending.
  auto call = [](std::string title, std::optional<json::Value> input) {
    protocol::ToolCall c;
    c.tool_call_id = "toolu_1";
    c.title = std::move(title);
    c.kind = protocol::ToolKind::Execute;
    c.raw_input = std::move(input);
    return protocol::SessionUpdate(std::move(c));
  };
  auto status = [](protocol::ToolCallStatus s) {
    protocol::ToolCallUpdate u;
    u.tool_call_id = "toolu_1";
    u.status = s;
    return protocol::SessionUpdate(std::move(u));
  };

  EXPECT_EQ(sent("s-1", call("Bash", std::nullopt)),
            (json::Value{{"sessionUpdate", "tool_call"},
                         {"toolCallId", "toolu_1"},
                         {"title", "Bash"},
                         {"kind", "execute"},
                         {"status", "pending"}}));
  // Moves the call past pending, so that the next announcement has a status it could wrongly undo.
  sent("s-1", status(protocol::ToolCallStatus::InProgress));
  const json::Value input = {{"command", "ls"}};
  // The id is already known in this session, so the second announcement becomes a change. It has
  // no `status` key: the call object still says pending, and sending that would take a running
  // call back.
  EXPECT_EQ(sent("s-1", call("ls", input)), (json::Value{{"sessionUpdate", "tool_call_update"},
                                                         {"toolCallId", "toolu_1"},
                                                         {"title", "ls"},
                                                         {"kind", "execute"},
                                                         {"rawInput", input}}));
  // Sent while the call in \"s-1\" is still running, which shows that an id is remembered per
  // session.
  EXPECT_EQ(sent("s-2", call("Bash", std::nullopt))["sessionUpdate"], "tool_call");
  // Completion ends the memory of the id in this session, so the same id on the next line is
  // announced as new.
  EXPECT_EQ(sent("s-1", status(protocol::ToolCallStatus::Completed))["status"], "completed");
  EXPECT_EQ(sent("s-1", call("Bash", std::nullopt))["sessionUpdate"], "tool_call");
}

}  // namespace
}  // namespace tavik::acp::transport
