/*
 * Feeds hand-made model stream events to st::publish_stream_events and checks which session
 * updates come out and what stays in the StreamPublishState. The publish helper builds a runtime
 * and a channel per call, sends the events in order, then drains the receiver into a vector. The
 * state belongs to the test, so a second publish with the same state carries on from the first
 * while returning just its own updates. Many checks go by position in that vector, so a change in
 * how many updates an event gives shifts the indexes after it.
 */
#include "engine-core/query/stream.hpp"

#include <gtest/gtest.h>

namespace {

namespace api = tavik::api;
namespace session = tavik::session;
namespace async = tavik::async;
namespace json = tavik::json;
namespace protocol = tavik::protocol;
namespace st = tavik::engine::stream;

struct Published {
  std::vector<protocol::SessionUpdate> updates;
};

// Runs the events through a real session-update channel and returns what came out of it.
std::vector<protocol::SessionUpdate> publish(st::StreamPublishState& state, std::vector<api::ModelStreamEvent> events,
                                             bool with_publisher = true) {
  // The coroutine captures by reference. That works because block_on finishes it within this
  // return statement, while the closure, the parameters and rt still exist.
  async::Runtime rt;
  return rt.block_on([&]() -> async::Task<std::vector<protocol::SessionUpdate>> {
    auto channel = session::new_session_update_channel();
    session::SharedSessionUpdatePublisher publisher;
    // With with_publisher false the publisher stays empty, which is how a test reaches the path
    // that has nobody to publish to.
    if (with_publisher) publisher = channel.publisher;
    for (auto& e : events) co_await st::publish_stream_events("sess", state, publisher, std::move(e));
    // Both handles to the publishing side are dropped before the drain. try_recv then hands out
    // what is queued and ends the loop when nothing is left.
    channel.publisher.reset();
    publisher.reset();
    std::vector<protocol::SessionUpdate> out;
    while (auto params = channel.receiver.try_recv()) {
      // An EXPECT and not an ASSERT: gtest's ASSERT macros leave by a plain return, which a
      // coroutine does not allow.
      EXPECT_EQ(params->session_id, "sess");
      out.push_back(std::move(params->update));
    }
    co_return out;
  }());
}

// The index i names the content block. A start, its deltas and its stop carry the same one, which
// is what ties the fragments to their call.
api::ModelStreamEvent start(std::uint64_t i, api::ModelContentStart block) {
  return api::event::ContentBlockStart{i, std::move(block)};
}
api::ModelStreamEvent delta(std::uint64_t i, api::ModelContentDelta d) {
  return api::event::ContentBlockDelta{i, std::move(d)};
}

TEST(StreamPublishing, ToolCallUpdatesAsItsInputForms) {
  st::StreamPublishState state;
  auto updates = publish(
      state, {start(1, api::start::ToolUse{"toolu_1", "Bash"}), delta(1, api::delta::InputJson{R"({"command":)"}),
              delta(1, api::delta::InputJson{R"("ls -la"})"}), api::event::ContentBlockStop{1}});
  // The start alone gives three updates (ThinkingEnd, ToolCall, an update to InProgress); the two
  // deltas and the stop give one each: 3 + 2 + 1 = 6.
  ASSERT_EQ(updates.size(), 6u);
  EXPECT_NE(updates[0].get_if<protocol::ThinkingEnd>(), nullptr);
  const auto* call = updates[1].get_if<protocol::ToolCall>();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->title, "Bash");
  EXPECT_EQ(call->kind, protocol::ToolKind::Execute);
  EXPECT_EQ(call->status, protocol::ToolCallStatus::Pending);
  EXPECT_EQ(updates[2].get_if<protocol::ToolCallUpdate>()->status, protocol::ToolCallStatus::InProgress);
  // After the first fragment the input is {"command": and does not parse, so that update has no
  // title. The second completes {"command":"ls -la"}, and the title becomes the tool name plus the
  // command.
  EXPECT_FALSE(updates[3].get_if<protocol::ToolCallUpdate>()->title.has_value());
  EXPECT_EQ(updates[4].get_if<protocol::ToolCallUpdate>()->title, std::optional<std::string>("Bash ls -la"));
  const auto* last = updates[5].get_if<protocol::ToolCallUpdate>();
  EXPECT_EQ(last->title, std::optional<std::string>("Bash ls -la"));
  ASSERT_TRUE(last->content.has_value());
  // Both records of the block are gone after the stop; leftovers could get mixed into a later
  // block with the same index.
  EXPECT_TRUE(state.tool_uses.empty());
  EXPECT_TRUE(state.tool_inputs.empty());
}

// A long write is titled once its input is one complete object, not before, and every fragment
// after that carries the title again.
TEST(StreamPublishing, ToolCallTitledOnceItsInputIsACompleteObject) {
  st::StreamPublishState state;
  // The \n in these raw strings is a backslash and an n, a JSON escape, so the joined text stays
  // valid. The object closes with the fourth fragment. The fifth adds only spaces, which JSON
  // permits after a value, and the sixth adds an x, which it does not.
  auto updates = publish(
      state,
      {start(2, api::start::ToolUse{"toolu_w", "Write"}), delta(2, api::delta::InputJson{R"({"file_path":"/src/a.t)"}),
       delta(2, api::delta::InputJson{R"(xt","content":"line 1\n)"}), delta(2, api::delta::InputJson{R"(line 2\n)"}),
       delta(2, api::delta::InputJson{R"("})"}), delta(2, api::delta::InputJson{"  "}),
       delta(2, api::delta::InputJson{"x"}), api::event::ContentBlockStop{2}});
  std::vector<std::string> titles;
  // The first three updates come from the start, so index 3 belongs to the first fragment. A
  // missing title is noted as a dash, which gives seven entries: six fragments and the stop.
  for (std::size_t i = 3; i < updates.size(); ++i) {
    const auto* u = updates[i].get_if<protocol::ToolCallUpdate>();
    ASSERT_NE(u, nullptr);
    titles.push_back(u->title.value_or("-"));
  }
  // Text after the object is no longer one JSON value: no title, at the stop either.
  EXPECT_EQ(titles, (std::vector<std::string>{"-", "-", "-", "Write /src/a.txt", "Write /src/a.txt", "-", "-"}));

  // An input that is no object is never titled before it ends.
  st::StreamPublishState other;
  // The input opens an array and never closes it, so it parses neither at the delta nor at the
  // stop. Both updates are still sent, without a title.
  updates = publish(other, {start(0, api::start::ToolUse{"toolu_x", "Bash"}),
                            delta(0, api::delta::InputJson{"[\"ls\""}), api::event::ContentBlockStop{0}});
  ASSERT_EQ(updates.size(), 5u);
  EXPECT_FALSE(updates[3].get_if<protocol::ToolCallUpdate>()->title.has_value());
  EXPECT_FALSE(updates[4].get_if<protocol::ToolCallUpdate>()->title.has_value());
}

TEST(StreamPublishing, TextThinkingAndStarts) {
  st::StreamPublishState state;
  auto updates =
      publish(state, {start(0, api::start::Thinking{}), delta(0, api::delta::Thinking{"hmm"}),
                      start(1, api::start::Text{}), delta(1, api::delta::Text{""}), delta(1, api::delta::Text{"hi"})});
  // The thinking start publishes nothing and the text start closes the thinking, so five events
  // give one ThinkingDelta, one ThinkingEnd and two message chunks.
  ASSERT_EQ(updates.size(), 4u);
  EXPECT_EQ(updates[0].get_if<protocol::ThinkingDelta>()->text, "hmm");
  EXPECT_NE(updates[1].get_if<protocol::ThinkingEnd>(), nullptr);
  EXPECT_NE(updates[2].get_if<protocol::AgentMessageChunk>(), nullptr);  // empty text still sent
  // Thinking counts as well as text: 3 for "hmm", 0 for the empty delta, 2 for "hi".
  EXPECT_EQ(state.streamed_chars, 5u);
}

TEST(StreamPublishing, ServerSearchesAndImages) {
  st::StreamPublishState state;
  // A search result whose content is not an array is read as no results, and the call still
  // completes. Of the two image deltas, the one with a frame number is a preview and the one
  // without is the final image.
  auto updates = publish(state, {start(0, api::start::ServerToolUse{"srv_1", "web_search", {{"query", "cats"}}}),
                                 start(1, api::start::WebSearchResult{"srv_1", json::Value("not an array")}),
                                 start(2, api::start::GeneratedImage{"ig_1", std::nullopt}),
                                 delta(2, api::delta::GeneratedImage{"AAAA", std::nullopt, std::nullopt, 0}),
                                 delta(2, api::delta::GeneratedImage{"BBBB", "a red cat", "image/png", std::nullopt}),
                                 api::event::ContentBlockStop{2}});
  const auto* search = updates[1].get_if<protocol::ToolCall>();
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->title, "web_search \"cats\"");
  EXPECT_EQ(search->kind, protocol::ToolKind::Fetch);
  ASSERT_TRUE(search->raw_input.has_value());
  const auto* found = updates[4].get_if<protocol::ToolCallUpdate>();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->title, std::optional<std::string>("Found 0 results"));
  EXPECT_EQ(found->status, protocol::ToolCallStatus::Completed);
  // A preview frame says which one it is, counted from one; the final image carries the
  // revised prompt and no frame text.
  const auto* preview = updates[updates.size() - 3].get_if<protocol::ToolCallUpdate>();
  // These updates are found from the back, since the last three events give one each: preview,
  // final image, stop.
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(preview->content.has_value());
  ASSERT_EQ(preview->content->size(), 1u);
  const auto* frame = preview->content->front().get_if<protocol::RegularContent>();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->content.get_if<protocol::acp::TextContent>()->text, "Generated preview frame 1");
  EXPECT_FALSE(preview->raw_output.has_value());
  const auto* final_image = updates[updates.size() - 2].get_if<protocol::ToolCallUpdate>();
  ASSERT_NE(final_image, nullptr);
  EXPECT_FALSE(final_image->content.has_value());
  EXPECT_EQ(final_image->raw_output, json::Value({{"revised_prompt", "a red cat"}}));
  EXPECT_EQ(state.image_calls.at(2), "ig_1");  // kept after the stop
  EXPECT_EQ(updates.back().get_if<protocol::ToolCallUpdate>()->tool_call_id, "ig_1");
}

TEST(StreamPublishing, TokenUsageFromReportsAndEstimates) {
  st::StreamPublishState state;
  auto none =
      publish(state, {api::event::MessageStart{"m", "x", {}}, delta(0, api::delta::Text{std::string(199, 'a')})});
  // Empty usage at the start publishes nothing, and 199 characters are not yet enough for an
  // estimate. The next call reuses the state, so one more character makes 200, and 200 / 4 = 50
  // tokens.
  EXPECT_EQ(none.size(), 1u);  // the chunk only
  auto one = publish(state, {delta(0, api::delta::Text{"a"})});
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[1].get_if<protocol::TokenUsage>()->output_tokens, 50u);

  st::StreamPublishState reported;
  api::RawUsage usage;
  usage.input_tokens = 100;
  auto updates = publish(reported, {api::event::MessageStart{"m", "x", usage}});
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].get_if<protocol::TokenUsage>()->input_tokens, 100u);
  usage.output_tokens = 120;
  publish(reported, {api::event::MessageDelta{std::nullopt, usage}});
  // A reported count is turned back into characters, 120 * 4 = 480, so that later estimates
  // continue from it: 480 + 200 = 680, and 680 / 4 = 170.
  EXPECT_EQ(reported.streamed_chars, 480u);
  auto more = publish(reported, {delta(0, api::delta::Text{std::string(200, 'b')})});
  ASSERT_EQ(more.size(), 2u);
  EXPECT_EQ(more[1].get_if<protocol::TokenUsage>()->output_tokens, 170u);
}

TEST(StreamPublishing, WithoutAPublisherNothingChanges) {
  st::StreamPublishState state;
  auto updates =
      publish(state, {start(1, api::start::ToolUse{"t", "Bash"}), delta(1, api::delta::Text{"hello"})}, false);
  EXPECT_TRUE(updates.empty());
  // With a publisher these events would have recorded a tool call and counted 5 characters;
  // without one the state must not move either.
  EXPECT_TRUE(state.tool_uses.empty());
  EXPECT_EQ(state.streamed_chars, 0u);
}

}  // namespace
