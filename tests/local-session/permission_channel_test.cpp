// The engine's permission questions reach the interface's inbox and its answers come back; an
// unanswered or unreachable question ends the engine's wait instead of hanging it.

#include <gtest/gtest.h>

#include "platform/async/runtime.hpp"
#include "local-session/permission_channel.hpp"

namespace tavik::local_session {
namespace {

permissions::ClientPermissionRequest question(std::string call) {
  permissions::ClientPermissionRequest r;
  r.session_id = "sess-1";
  r.tool_call_id = std::move(call);
  r.tool_name = "Bash";
  r.options = permissions::permission_options_for({"allow_once", "reject_once"});
  return r;
}

// The interface side: waits on its thread for the next question, then answers or drops it.
async::Task<Result<permissions::PermissionResponse>> ask_and(PermissionChannel& channel, std::string call,
                                                             std::function<void(PermissionInbound)> front_end) {
  std::thread ui([&channel, front_end]() {
    for (;;) {
      if (auto inbound = channel.inbox.try_recv()) {
        front_end(std::move(*inbound));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto answer = co_await channel.asker->ask(question(std::move(call)));
  ui.join();
  co_return answer;
}

TEST(PermissionChannel, AnswerReturnsDroppedSlotCancelsGoneInboxFails) {
  async::Runtime rt;
  {
    auto channel = new_permission_channel();
    auto answer = rt.block_on(ask_and(channel, "call-1", [](PermissionInbound in) {
      EXPECT_EQ(in.request.tool_call_id, "call-1");
      in.reply.send(permissions::PermissionResponse::selected("allow_once"));
    }));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->option_id, "allow_once");
  }
  {
    auto channel = new_permission_channel();
    auto answer = rt.block_on(ask_and(channel, "call-2", [](PermissionInbound in) { (void)in; }));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), permissions::kRequestCancelled);
  }
  {
    auto channel = new_permission_channel();
    { auto gone = std::move(channel.inbox); }
    auto answer = rt.block_on(channel.asker->ask(question("call-3")));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), permissions::kReceiverGone);
  }
}

}  // namespace
}  // namespace tavik::local_session
