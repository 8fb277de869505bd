// Stored transcript entries as the conversation shown to the model again.
#include "engine/executor/transcript_messages.hpp"

#include <gtest/gtest.h>

namespace {

namespace api = tavik::api;
namespace session = tavik::session;
namespace json = tavik::json;
namespace ex = tavik::engine::executor;
using tavik::session::TranscriptEntry;

TranscriptEntry entry(std::string kind, json::Value value) {
  return TranscriptEntry::make(std::move(kind), std::move(value));
}

// Nests the content under `message`. Flags such as `isMeta` or `queuedCommand` sit beside
// `message`, so tests add them to the returned value.
json::Value msg(json::Value content) { return json::Value{{"message", {{"content", std::move(content)}}}}; }

// Throws when the block is not text, so a block of the wrong kind fails the test instead of being
// read as an empty string.
std::string text_of(const api::ContentBlock& block) { return std::get<api::block::Text>(block).text; }

TEST(TranscriptToApiMessages, KeepsOnlyWhatTheModelNeeds) {
  struct Case {
    const char* name;
    TranscriptEntry entry;
    std::size_t messages;  // produced by this entry alone
  };
  // Only a boolean true hides a transcript-only entry; the string "true" leaves it in. Empty text
  // depends on where it stands: as message content it produces nothing, but in the top-level
  // `text` fallback it still makes one message. An entry whose blocks are all dropped, like the
  // one with thinking only, yields no message rather than an empty one.
  const std::vector<Case> cases = {
      {"system entry", entry("system", msg("x")), 0},
      {"attachment entry", entry("attachment", msg("x")), 0},
      {"transcript-only entry",
       entry("user",
             [] {
               auto v = msg("x");
               v["isVisibleInTranscriptOnly"] = true;
               return v;
             }()),
       0},
      {"transcript-only as text",
       entry("user",
             [] {
               auto v = msg("x");
               v["isVisibleInTranscriptOnly"] = "true";
               return v;
             }()),
       1},
      {"meta entry is kept",
       entry("user",
             [] {
               auto v = msg("[Request interrupted by user]");
               v["isMeta"] = true;
               return v;
             }()),
       1},
      {"empty string content", entry("user", msg("")), 0},
      {"text fallback, empty", entry("user", json::Value{{"text", ""}}), 1},
      {"number content", entry("user", msg(5)), 0},
      {"not an object", entry("user", json::Value::array()), 0},
      {"thinking only", entry("assistant", msg(json::Value::array({{{"type", "thinking"}, {"thinking", "hm"}}}))), 0},
  };
  for (const auto& c : cases) {
    // Each entry is converted alone, so the count cannot be influenced by its neighbours.
    EXPECT_EQ(ex::transcript_to_api_messages({c.entry}).size(), c.messages) << c.name;
  }
}

TEST(TranscriptToApiMessages, ConvertsBlocksAndRepairsAnInterruptedToolUse) {
  // The assistant entry has five blocks, of which three survive: the thinking block and the tool
  // use with an empty id are dropped. The user entry answers t1 only, which leaves t2 open for the
  // repair.
  std::vector<TranscriptEntry> entries = {
      entry("user", msg("read it")),
      entry("assistant", msg(json::Value::array({
                             {{"type", "thinking"}, {"thinking", "plan"}},
                             {{"type", "text"}, {"text", "Reading."}},
                             {{"type", "tool_use"}, {"id", "t1"}, {"name", "Read"}},
                             {{"type", "tool_use"}, {"id", ""}, {"name", "Read"}},
                             {{"type", "tool_use"}, {"id", "t2"}, {"name", "Bash"}, {"input", {{"command", "ls"}}}},
                         }))),
      entry("user", msg(json::Value::array({
                        {{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", nullptr}, {"is_error", "yes"}},
                        {{"type", "image"}, {"source", {{"media_type", "image/png"}, {"data", "AAAA"}}}},
                        {{"type", "image"}, {"source", {{"type", "url"}, {"media_type", "image/png"}, {"data", "x"}}}},
                    }))),
  };
  auto messages = ex::transcript_to_api_messages(entries);
  // Three entries give three messages, so the answer added for t2 joins the existing user message
  // instead of forming a fourth.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].role, api::ModelRole::User);
  ASSERT_EQ(messages[1].content.size(), 3u);  // text and the two usable tool uses
  EXPECT_EQ(text_of(messages[1].content[0]), "Reading.");
  const auto& first_use = std::get<api::block::ToolUse>(messages[1].content[1]);
  // The first tool use was stored without `input`; it comes back as an empty object, not as null.
  EXPECT_TRUE(first_use.input.is_object() && first_use.input.empty());
  const auto& result = std::get<api::block::ToolResult>(messages[2].content[0]);
  // A null result content turns into the text "null". The `is_error` value "yes" is not a boolean
  // and therefore reads as false.
  EXPECT_EQ(std::get<std::string>(result.content), "null");
  EXPECT_FALSE(result.is_error);
  EXPECT_TRUE(std::holds_alternative<api::block::Image>(messages[2].content[1]));
  // t2 never got its result: the repair answers it so the conversation can be sent.
  bool t2_answered = false;
  // Searched by id, so the test does not depend on where among the blocks the repair puts its
  // answer.
  for (const auto& block : messages[2].content) {
    if (const auto* r = std::get_if<api::block::ToolResult>(&block); r && r->tool_use_id == "t2") t2_answered = true;
  }
  EXPECT_TRUE(t2_answered);
}

// For a queued entry `modelContent` takes the place of the message content. The visible text
// "ignored" must not appear anywhere in the result, or the model would read both versions.
TEST(TranscriptToApiMessages, QueuedInputIsWrappedInItsReminder) {
  auto queued = msg("ignored");
  queued["queuedCommand"] = true;
  queued["modelContent"] = "also check the tests";
  auto messages = ex::transcript_to_api_messages({entry("user", queued)});
  ASSERT_EQ(messages.size(), 1u);
  const auto text = text_of(messages[0].content[0]);
  EXPECT_NE(text.find("also check the tests"), std::string::npos);
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // text begins with the tag.
  EXPECT_EQ(text.rfind("<system-reminder>", 0), 0u);
  EXPECT_EQ(text.find("ignored"), std::string::npos);
}

// The string form is reserved for exactly one text block. Two texts, a single image and even an
// empty list stay arrays, so an empty list does not turn into an empty string.
TEST(BlocksToContentValue, OneTextIsAStringEverythingElseAnArray) {
  EXPECT_EQ(ex::blocks_to_content_value({api::block::Text{"hi"}}), json::Value("hi"));
  EXPECT_TRUE(ex::blocks_to_content_value({api::block::Text{"a"}, api::block::Text{"b"}}).is_array());
  EXPECT_TRUE(ex::blocks_to_content_value({api::block::Image{{"base64", "image/png", "AA"}}}).is_array());
  EXPECT_TRUE(ex::blocks_to_content_value({}).is_array());
}

// Replay starts after the last compaction boundary: what follows it is the whole conversation
// as the compaction left it.
TEST(TranscriptToApiMessages, ReplayStartsAfterTheLastCompactionBoundary) {
  // The same value serves for both boundaries below; `subtype` is what sets it apart from other
  // system entries.
  const json::Value boundary{{"subtype", "compact_boundary"}, {"content", "Conversation compacted"}};
  const std::vector<TranscriptEntry> entries = {
      entry("user", msg("very old")),
      entry("assistant", msg("old answer")),
      entry("system", boundary),
      entry("user", msg("first summary")),
      entry("assistant", msg("kept answer")),
      entry("system", boundary),
      entry("user", msg("second summary")),
      entry("assistant", msg("after")),
      entry("system", json::Value{{"subtype", "informational"}}),
      entry("user", msg("latest")),
  };
  // The second boundary is the sixth of ten entries. Of the four after it, the informational
  // system entry adds no message and does not restart the replay either; otherwise only "latest"
  // would remain. That leaves "second summary", "after" and "latest".
  const auto messages = ex::transcript_to_api_messages(entries);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(text_of(messages[0].content.at(0)), "second summary");
  EXPECT_EQ(text_of(messages[2].content.at(0)), "latest");
}

}  // namespace
