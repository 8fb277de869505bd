/*
 * Checks how a conversation and its settings become a model request, and how the size of that
 * request is estimated. Context reaches the model by two routes: leading context becomes a wrapped
 * user message at the front, while durable context is either written into the conversation ahead
 * of the last user message or, where that cannot happen, travels in the request's own runtime
 * context field. Both routes share one wrapped text form, which must be recognised again later so
 * that the same durable context is not inserted twice. The estimates are checked as exact numbers,
 * built up one part at a time, and finally as values stored in a shared usage tracker.
 */
#include "engine-core/prompt/request.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace tavik::engine::prompt {
namespace {

using api::ContentBlock;
using api::ModelMessage;
using api::ModelRole;
namespace block = api::block;

ModelMessage user_text(std::string t) { return {ModelRole::User, {block::Text{std::move(t)}}}; }
ModelMessage assistant_text(std::string t) { return {ModelRole::Assistant, {block::Text{std::move(t)}}}; }
// Works only for a message whose first block is text: at() throws on empty content and std::get on
// another kind of block. The reference points into the message, so the message must outlive it.
const std::string& first_text(const ModelMessage& m) { return std::get<block::Text>(m.content.at(0)).text; }

TEST(RuntimeContext, BlockFormAndRecognition) {
  EXPECT_EQ(runtime_context_block(""),
            "<system-reminder>\n<runtime_context>\n\n</runtime_context>\n</system-reminder>");
  // The wrapper alone: 36 bytes up to and including the newline after the opening runtime_context
  // tag, and 38 from the newline before the closing one. Three bytes of content make it 77.
  EXPECT_EQ(runtime_context_block("").size(), 74u);
  EXPECT_EQ(runtime_context_block("abc").size(), 77u);
  EXPECT_EQ(system_reminder_block("x"), "<system-reminder>\nx\n</system-reminder>");

  // Wrapping and recognising must be inverses, also for an empty context, which comes back as an
  // empty string and not as no value.
  EXPECT_EQ(runtime_context_of(runtime_context_message("ctx")), "ctx");
  EXPECT_EQ(runtime_context_of(runtime_context_message("")), "");

  auto not_recognised = [](ModelMessage m) { return !runtime_context_of(m).has_value(); };
  const std::string block_text = runtime_context_block("c");
  // A 73-byte text that starts with the prefix and ends with the suffix (they overlap) is not one.
  std::string overlapping = "<system-reminder>\n<runtime_context>\n</runtime_context>\n</system-reminder>";
  // Prefix and suffix need 36 + 38 = 74 bytes, but here one newline serves both. Checking the two
  // ends without the length would accept this text and leave a content length of -1.
  EXPECT_LT(overlapping.size(), 74u);
  EXPECT_TRUE(not_recognised(user_text(overlapping)));
  // From here each message breaks one condition: the role must be User, the block must be the sole
  // one, whether the extra text follows or precedes it, and the text must end exactly at the
  // suffix.
  EXPECT_TRUE(not_recognised({ModelRole::Assistant, {block::Text{block_text}}}));
  EXPECT_TRUE(not_recognised({ModelRole::User, {block::Text{block_text}, block::Text{"more"}}}));
  EXPECT_TRUE(not_recognised({ModelRole::User, {block::Text{"before"}, block::Text{block_text}}}));
  EXPECT_TRUE(not_recognised(user_text(block_text + " ")));
}

TEST(BuildModelRequest, LeadingContextFirstDurableInRuntimeFieldSettingsCopied) {
  QueryRequestSettings s;
  s.model = "m1";
  s.system = "sys";
  // Listed out of alphabetical order, so that sorting on the way into the request would show.
  s.tools = {{"B", "b", json::Value::object()}, {"A", "a", json::Value::object()}};
  s.leading_runtime_context = "env";
  s.durable_runtime_context = "git";
  s.max_tokens = 1234;
  s.thinking = api::ThinkingConfig::enabled(2048);
  s.reasoning_effort = api::ReasoningEffort::High;
  s.web_search = api::WebSearchOptions{};
  const std::vector<ModelMessage> conversation = {user_text("hi"), assistant_text("hello")};

  const auto r = build_model_request(conversation, s);
  // One leading context message plus the two of the conversation; the durable context adds no
  // message here.
  ASSERT_EQ(r.messages.size(), 3u);
  EXPECT_EQ(first_text(r.messages[0]), runtime_context_block("env"));
  EXPECT_EQ(first_text(r.messages[0]).size(), 77u);
  EXPECT_EQ(first_text(r.messages[1]), "hi");
  EXPECT_EQ(r.model, "m1");
  EXPECT_EQ(r.system, "sys");
  ASSERT_EQ(r.tools.size(), 2u);
  EXPECT_EQ(r.tools[0].name, "B");  // the settings' order, untouched
  EXPECT_EQ(r.runtime_context, "git");
  EXPECT_EQ(r.max_tokens, 1234u);
  EXPECT_TRUE(r.thinking && r.thinking->is_enabled());
  EXPECT_EQ(r.reasoning_effort, api::ReasoningEffort::High);
  EXPECT_TRUE(r.web_search.has_value());
  EXPECT_FALSE(r.temperature.has_value());
  EXPECT_FALSE(r.tool_choice.has_value());

  // An empty leading context counts as none: no empty wrapper is sent, and the conversation's two
  // messages stand alone.
  s.leading_runtime_context = "";
  s.durable_runtime_context.reset();
  const auto r2 = build_model_request(conversation, s);
  EXPECT_EQ(r2.messages.size(), 2u);
  EXPECT_FALSE(r2.runtime_context.has_value());
}

TEST(BuildModelRequest, RepairsACopyNotTheConversation) {
  const std::vector<ModelMessage> conversation = {
      user_text("run"), {ModelRole::Assistant, {block::ToolUse{"t1", "Bash", json::Value::object()}}}};
  QueryRequestSettings s;
  s.leading_runtime_context = "ctx";
  const auto r = build_model_request(conversation, s);
  // The leading context, the two conversation messages, and a result added for call t1, which had
  // none. That result is at index 3, right after the call, and is marked as an error.
  ASSERT_EQ(r.messages.size(), 4u);
  EXPECT_TRUE(runtime_context_of(r.messages[0]).has_value());
  const auto& placeholder = std::get<block::ToolResult>(r.messages[3].content.at(0));
  EXPECT_EQ(placeholder.tool_use_id, "t1");
  EXPECT_TRUE(placeholder.is_error);
  EXPECT_EQ(conversation.size(), 2u);
}

// A resumed turn whose only content was results of calls no longer in the conversation: the
// repair empties it, and the request goes without it rather than with empty content.
TEST(BuildModelRequest, AMessageTheRepairEmptiedIsNotSent) {
  const std::vector<ModelMessage> conversation = {
      user_text("hi"), assistant_text("done"),
      {ModelRole::User, {block::ToolResult{"gone", std::string("out"), false}}}, user_text("next")};
  const auto r = build_model_request(conversation, QueryRequestSettings{});
  // The default settings add no leading context, so the three left are "hi", "done" and "next";
  // the result for "gone" matches no call.
  ASSERT_EQ(r.messages.size(), 3u);
  for (const auto& m : r.messages) EXPECT_FALSE(m.content.empty());
  EXPECT_EQ(first_text(r.messages[2]), "next");
}

TEST(AppendDurableContext, InsertsBeforePlainUserTailOnce) {
  std::vector<ModelMessage> messages = {user_text("first"), assistant_text("a"), user_text("prompt")};
  std::optional<std::string> durable = "gitStatus: x";
  // The optional is passed by reference and doubles as a signal: reset means the context has been
  // dealt with, still set means the caller must send it another way.
  auto inserted = append_durable_context(messages, durable);
  ASSERT_TRUE(inserted.has_value());
  EXPECT_FALSE(durable.has_value());
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(runtime_context_of(messages[2]), "gitStatus: x");
  EXPECT_EQ(first_text(messages[3]), "prompt");
  EXPECT_EQ(runtime_context_of(*inserted), "gitStatus: x");

  // Same context again on the next turn: consumed, nothing inserted.
  messages.push_back(assistant_text("b"));
  messages.push_back(user_text("next"));
  durable = "gitStatus: x";
  // The last context in the conversation, at index 2, already has this text, so the size stays at
  // the 4 + 2 messages present before the call.
  EXPECT_FALSE(append_durable_context(messages, durable).has_value());
  EXPECT_FALSE(durable.has_value());
  EXPECT_EQ(messages.size(), 6u);

  // Empty context: consumed without a message.
  durable = "";
  EXPECT_FALSE(append_durable_context(messages, durable).has_value());
  EXPECT_FALSE(durable.has_value());
  EXPECT_EQ(messages.size(), 6u);
}

TEST(AppendDurableContext, OnlyTheMostRecentContextIsCompared) {
  std::vector<ModelMessage> messages = {
      runtime_context_message("B"), user_text("p1"), assistant_text("a"), runtime_context_message("A"), user_text("p2"),
      assistant_text("b"),          user_text("p3")};
  std::optional<std::string> durable = "B";
  ASSERT_TRUE(append_durable_context(messages, durable).has_value());
  EXPECT_EQ(messages.size(), 8u);
  // The insertion goes in front of "p3", which moves from index 6 to 7.
  EXPECT_EQ(runtime_context_of(messages[6]), "B");
}

TEST(AppendDurableContext, WithoutPlainUserTailTheContextStaysForTheRequest) {
  // The three ways to lack a plain user tail: no messages at all, an assistant message last, and a
  // user message that carries a tool result beside its text.
  const std::vector<std::vector<ModelMessage>> cases = {
      {},
      {user_text("p"), assistant_text("a")},
      {{ModelRole::User, {block::Text{"x"}, block::ToolResult{"t", std::string("r"), false}}}},
  };
  // Copied by value, because the list is const and the call takes messages it may change.
  for (auto messages : cases) {
    const auto before = messages.size();
    std::optional<std::string> durable = "ctx";
    EXPECT_FALSE(append_durable_context(messages, durable).has_value());
    EXPECT_EQ(durable, "ctx");
    EXPECT_EQ(messages.size(), before);

    QueryRequestSettings s;
    s.durable_runtime_context = durable;
    // The context left unconsumed above still reaches the model, through the request's field.
    EXPECT_EQ(build_model_request(messages, s).runtime_context, "ctx");
  }
}

TEST(EstimateRequestUsage, MessagesSystemAndTools) {
  api::ModelRequest r;
  r.messages = {user_text("abcdefgh")};
  // The figures fit four bytes to a token, rounded up, plus 4 for the message: 8 bytes give 2 + 4
  // = 6. The 5-byte system text then adds 2.
  EXPECT_EQ(estimate_request_usage(r), 6u);
  r.system = "12345";
  EXPECT_EQ(estimate_request_usage(r), 8u);
  r.tools = {{"Read", "123456789", json::Value{{"a", 1}}}};
  // The rise of 6 fits rounding each part up by itself: 1 for the 4-byte name, 3 for the 9-byte
  // description and 2 for the 7 bytes of {"a":1}. Rounded together, 20 bytes would give 5.
  EXPECT_EQ(estimate_request_usage(r), 14u);
  // The runtime context counts as the provider renders it: appended to the plain user tail.
  r.runtime_context = "";
  EXPECT_EQ(estimate_request_usage(r), 14u);
  r.runtime_context = std::string(6, 'c');  // block of 80 bytes joins the 8-byte text block: +20
  EXPECT_EQ(estimate_request_usage(r), 34u);
}

TEST(RecomputeRequestUsage, StoresTheEstimateOnlyWithATracker) {
  QueryRequestSettings s;
  s.system = "12345";
  const std::vector<ModelMessage> conversation = {user_text("abcdefgh")};
  {
    // No tracker: nothing to store, so nothing is estimated and nothing logged.
    tavik::testing::LogCapture capture("tavik_engine::query::prompt=debug");
    // Without a working capture, the missing log line checked below would prove nothing.
    ASSERT_TRUE(capture.installed());
    recompute_request_usage(conversation, s);
    EXPECT_EQ(capture.finish().find("recomputed estimated request usage"), std::string::npos);
  }

  s.usage_tracker = std::make_shared<UsageTracker>();
  // Set beforehand so that the check for false at the end shows the call cleared it: an estimate
  // has replaced the measured count.
  s.usage_tracker->context_measured = true;
  {
    tavik::testing::LogCapture capture("tavik_engine::query::prompt=debug");
    ASSERT_TRUE(capture.installed());
    recompute_request_usage(conversation, s);
    EXPECT_NE(capture.finish().find("recomputed estimated request usage"), std::string::npos);
  }
  // The same 8 as for this text and system prompt in the estimate test: 6 for the message and 2
  // for the system text.
  EXPECT_EQ(s.usage_tracker->context_tokens.load(), 8u);
  EXPECT_FALSE(s.usage_tracker->context_measured.load());
  EXPECT_EQ(s.usage_tracker->last_request_estimate.load(), 8u);
}

}  // namespace
}  // namespace tavik::engine::prompt
