// An in-process agent's reply and tool activity as transcript rows: what each row holds, that a
// row is written as the transcript writes any other, and the time each is stamped with.
#include "promptinput/agent_rows.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "types/time_format.hpp"

namespace tavik::promptinput::agent_rows {
namespace {

std::string now() { return time_format::format_iso8601_utc(std::chrono::system_clock::now()); }

TEST(AgentRows, AReplyIsOneTextBlockAndToolActivityAnAgentToolLine) {
  const std::string before = now();
  const protocol::Message reply = assistant_text_row("a-agent-t1-3", "Done.");
  const protocol::Message empty = assistant_text_row("a-agent-t1-4", "");
  const protocol::Message tool = agent_tool_row("s-agent-tool-progress-t1-5", "Bash: running tests");
  const std::string after = now();

  const auto* r = reply.get_if<protocol::AssistantMessage>();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->uuid, "a-agent-t1-3");
  ASSERT_EQ(r->message.content.size(), 1u);
  EXPECT_EQ(r->message.content[0].get_if<protocol::AssistantTextBlock>()->text, "Done.");
  EXPECT_FALSE(r->is_api_error_message);
  EXPECT_FALSE(r->advisor_model);
  // An empty reply still is one (empty) text block.
  const auto* e = empty.get_if<protocol::AssistantMessage>();
  ASSERT_TRUE(e);
  ASSERT_EQ(e->message.content.size(), 1u);
  EXPECT_EQ(e->message.content[0].get_if<protocol::AssistantTextBlock>()->text, "");

  const auto* t = tool.get_if<protocol::SystemMessage>();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->uuid, "s-agent-tool-progress-t1-5");
  EXPECT_EQ(t->subtype, "agent_tool");
  EXPECT_EQ(t->content, "Bash: running tests");
  EXPECT_FALSE(t->level);
  EXPECT_FALSE(t->is_meta);

  // Stamped now, in the records' one UTC form (fixed width, so its text order is time order).
  for (const protocol::Message* row : {&reply, &empty, &tool}) {
    const std::string& stamp = *row->timestamp();
    EXPECT_EQ(stamp.size(), before.size()) << stamp;
    EXPECT_EQ(stamp.back(), 'Z') << stamp;
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
  }

  // Written as the transcript writes its rows.
  auto written = protocol::serialize_transcript_row(tool);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value().dump(), R"({"content":"Bash: running tests","subtype":"agent_tool","timestamp":")" +
                                        *tool.timestamp() + R"(","type":"system","uuid":"s-agent-tool-progress-t1-5"})");
  auto reply_written = protocol::serialize_transcript_row(reply);
  ASSERT_TRUE(reply_written.ok());
  EXPECT_EQ(reply_written.value()["message"].dump(), R"({"content":[{"text":"Done.","type":"text"}],"role":"assistant"})");
}

}  // namespace
}  // namespace tavik::promptinput::agent_rows
