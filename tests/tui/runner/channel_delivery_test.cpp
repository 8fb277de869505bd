// What MCP servers and teammates leave for the lead waits while the user has prompts queued, and
// then goes whole as one text of its own (channels first), with what came meanwhile behind it;
// a prompt that starts first takes them with it; a notification text with nothing in it starts
// no turn.
#include "tui/runner/channel_delivery.hpp"

#include <gtest/gtest.h>

#include "platform/async/runtime.hpp"
#include "local-session/local_session.hpp"
#include "tui/runner/prompt_turn.hpp"

namespace tavik::tui::runner {
namespace {

TEST(ChannelDelivery, PendingTextsWaitBehindQueuedPromptsAndThenGoTogetherInArrivalOrder) {
  App app;
  app.pending_teammate_messages = {"<teammate-message teammate_id=\"bob\">first</teammate-message>"};
  app.pending_channel_messages = {"channel one"};
  app.queued_prompts = {"the user's next prompt"};
  EXPECT_FALSE(take_channel_delivery(app));
  // Nothing was taken: the texts are still there, and later ones queue behind them.
  app.pending_channel_messages.push_back("channel two");
  app.pending_teammate_messages.push_back("<teammate-message teammate_id=\"amy\">second</teammate-message>");
  EXPECT_EQ(app.pending_channel_messages.size(), 2u);
  EXPECT_EQ(app.pending_teammate_messages.size(), 2u);

  app.queued_prompts.clear();
  EXPECT_EQ(take_channel_delivery(app),
            "channel one\n\nchannel two\n\n<teammate-message teammate_id=\"bob\">first</teammate-message>\n\n"
            "<teammate-message teammate_id=\"amy\">second</teammate-message>");
  EXPECT_TRUE(app.pending_channel_messages.empty());
  EXPECT_TRUE(app.pending_teammate_messages.empty());
  EXPECT_FALSE(take_channel_delivery(app));
}

// A prompt that starts while texts wait takes them ahead of its own text, channels first; the
// idle delivery then finds nothing left to send a second time.
TEST(ChannelDelivery, APromptsTurnTakesTheWaitingTextsAndTheIdleDeliveryFindsNoneLeft) {
  App app;
  app.pending_channel_messages = {"channel one", "channel two"};
  app.pending_teammate_messages = {"<teammate-message teammate_id=\"bob\">first</teammate-message>"};
  const auto blocks = take_pending_deliveries(app);
  std::vector<std::string> texts;
  for (const auto& block : blocks) {
    const auto* text = block.get_if<protocol::acp::TextContent>();
    ASSERT_NE(text, nullptr);
    texts.push_back(text->text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"channel one", "channel two",
                                             "<teammate-message teammate_id=\"bob\">first</teammate-message>"}));
  EXPECT_TRUE(app.pending_channel_messages.empty());
  EXPECT_TRUE(app.pending_teammate_messages.empty());
  EXPECT_FALSE(take_channel_delivery(app));
  EXPECT_TRUE(take_pending_deliveries(app).empty());
}

TEST(ChannelDelivery, ABlankNotificationTextStartsNothing) {
  async::Runtime rt;
  for (const char* blank : {"", "   ", "\n\n", " \t\n "}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(blank)));
    App app;
    local_session::LocalEngineSession session;
    EXPECT_FALSE(start_notification_turn(app, session, rt.handle(), blank, std::nullopt));
    EXPECT_TRUE(app.transcript.entries.empty());
    EXPECT_FALSE(app.busy);
  }
}

}  // namespace
}  // namespace tavik::tui::runner
