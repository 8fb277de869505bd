#include "engine-core/permission/channel_answers.hpp"

#include <gtest/gtest.h>

#include "engine-core/permission/gate_fixture.hpp"
#include "platform/async/oneshot.hpp"

namespace tavik::permissions::testing {
namespace {

// A person behind a modal: each request waits for the test to answer it through its slot.
struct Pending {
  ClientPermissionRequest request;
  // Single use: sending settles the waiting ask, and destroying it unsent makes that ask return an
  // error.
  async::OneshotSender<Result<PermissionResponse>> reply;
};

// Its ask holds no state between calls, so several questions can be open at once, each suspended
// on its own oneshot.
class ModalAsker final : public ClientPermissionAsker {
 public:
  explicit ModalAsker(async::Sender<Pending> shown) : shown_(std::move(shown)) {}
  async::Task<Result<PermissionResponse>> ask(ClientPermissionRequest request) const override {
    auto [reply, answer] = async::oneshot<Result<PermissionResponse>>();
    shown_.send(Pending{std::move(request), std::move(reply)});
    // Comes back empty when the test destroys the reply sender without using it, which is how a
    // closed interface is imitated.
    auto value = co_await answer.recv();
    if (!value) co_return Error("the modal went away");
    co_return std::move(*value);
  }

 private:
  async::Sender<Pending> shown_;
};

struct Front {
  std::shared_ptr<ChannelPermissionBroker> broker;
  async::Receiver<Pending> shown;
};

// Called from inside block_on, since it spawns the task that answers queries. The caller keeps
// both the broker to ask through and the receiver on which questions appear.
Front answered_front(async::Runtime&) {
  auto [query_tx, query_rx] = async::channel<PermissionQuery>();
  auto [shown_tx, shown_rx] = async::channel<Pending>();
  auto broker = std::make_shared<ChannelPermissionBroker>(std::move(query_tx), "session-9");
  // Detached because no test joins this loop; it has to keep running beside the calls it serves.
  async::spawn(answer_queries(std::move(query_rx), std::make_shared<const ModalAsker>(std::move(shown_tx)))).detach();
  return {std::move(broker), std::move(shown_rx)};
}

TEST(ChannelAnswers, TheModalSeesTheQueryAndItsAnswerDecidesTheCall) {
  async::Runtime rt;
  auto tool = std::make_shared<RecordingTool>("Bash");
  tool::ToolContext context;
  context.tool_call_id = "call-1";
  // The lambda captures nothing: its arguments live in the coroutine frame and so survive each
  // suspension, while the context they point to outlives block_on.
  auto [outcome, request] = rt.block_on(
      [](async::Runtime* rt, std::shared_ptr<RecordingTool> tool,
         const tool::ToolContext* context) -> async::Task<std::pair<tool::ToolCallOutcome, ClientPermissionRequest>> {
        Front front = answered_front(*rt);
        // Differs from the input given to request on purpose: the call is made with "ls", the
        // check carries "ls -la", and the assertions below expect the latter both in the modal and
        // in the tool's run.
        const json::Value shown_input = {{"command", "ls -la"}};
        auto call =
            async::spawn(front.broker->request(tool, json::Value{{"command", "ls"}}, *context, ask_check(shown_input)));
        auto pending = co_await front.shown.recv();
        if (!pending) throw std::runtime_error("no question reached the modal");
        // Copied out so that the request can be examined after the coroutine has returned.
        ClientPermissionRequest seen = pending->request;
        pending->reply.send(Result<PermissionResponse>(answer("allow_once", std::string("  looks fine "))));
        co_return std::pair{(co_await call.join()).get(), std::move(seen)};
      }(&rt, tool, &context));
  EXPECT_EQ(request.session_id, "session-9");
  EXPECT_EQ(request.tool_call_id, "call-1");
  EXPECT_EQ(request.tool_name, "Bash");
  EXPECT_EQ(request.message, std::optional<std::string>("Bash wants to run: ls"));
  EXPECT_EQ(request.tool_input, (json::Value{{"command", "ls -la"}}));
  ASSERT_FALSE(request.options.empty());
  EXPECT_EQ(request.options[0].id, "allow_once");
  ASSERT_TRUE(outcome.ok()) << display(outcome);
  // The spaces around the typed text are trimmed: "  looks fine " arrives in the tool's output as
  // "looks fine".
  EXPECT_EQ(outcome.value().at("permissionExtraText"), "looks fine");
  ASSERT_EQ(tool->calls->size(), 1u);
  EXPECT_EQ(tool->calls->at(0), (json::Value{{"command", "ls -la"}}));
}

TEST(ChannelAnswers, QuestionsWaitSideBySideAndAGoneModalDropsTheQuestion) {
  async::Runtime rt;
  auto tool = std::make_shared<RecordingTool>("Bash");
  tool::ToolContext context;
  auto [first, second] =
      rt.block_on([](async::Runtime* rt, std::shared_ptr<RecordingTool> tool,
                     const tool::ToolContext* context) -> async::Task<std::pair<std::string, std::string>> {
        Front front = answered_front(*rt);
        const json::Value input = {{"command", "ls"}};
        auto a = async::spawn(front.broker->request(tool, input, *context, ask_check(input)));
        auto b = async::spawn(front.broker->request(tool, input, *context, ask_check(input)));
        // Both questions reach the modal before either is answered.
        auto qa = co_await front.shown.recv();
        auto qb = co_await front.shown.recv();
        if (!qa || !qb) throw std::runtime_error("both questions should be shown");
        // The later question is answered while the earlier one is still open, so a loop that
        // handled one question at a time would never get this far.
        qb->reply.send(Result<PermissionResponse>(answer("reject_once")));
        { auto gone = std::move(qa->reply); }  // the interface ended without answering
        co_return std::pair{display((co_await a.join()).get()), display((co_await b.join()).get())};
      }(&rt, tool, &context));
  // The asker's own error text does not show here; the call reports a dropped response instead.
  EXPECT_EQ(first, "tool `Bash` execution failed: permission response dropped");
  EXPECT_EQ(second, "permission denied for tool `Bash`: permission denied (option: reject_once)");
  EXPECT_TRUE(tool->calls->empty());
}

// A front end that cannot put the question to anyone says why, and the call fails with that
// reason (the way out it names) rather than as a dropped answer; the tool never runs.
TEST(ChannelAnswers, AFrontEndThatCannotAskFailsTheCallWithItsReason) {
  async::Runtime rt;
  auto tool = std::make_shared<RecordingTool>("Bash");
  tool::ToolContext context;
  const std::string outcome = rt.block_on(
      [](async::Runtime* rt, std::shared_ptr<RecordingTool> tool, const tool::ToolContext* context) -> async::Task<std::string> {
        Front front = answered_front(*rt);
        const json::Value input = {{"command", "ls"}};
        auto call = async::spawn(front.broker->request(tool, input, *context, ask_check(input)));
        auto pending = co_await front.shown.recv();
        if (!pending) throw std::runtime_error("no question reached the front end");
        pending->reply.send(Result<PermissionResponse>(
            PermissionResponse::failed("the question could not be recorded; check the folder, then retry")));
        co_return display((co_await call.join()).get());
      }(&rt, tool, &context));
  EXPECT_EQ(outcome, "tool `Bash` execution failed: the question could not be recorded; check the folder, then retry");
  EXPECT_TRUE(tool->calls->empty());
}

// Needs no runtime, since the conversion is called directly and nobody waits for an answer. A
// message of two spaces must become an absent one, not an empty string.
TEST(ChannelAnswers, ABlankMessageIsLeftOut) {
  auto [tx, rx] = async::oneshot<PermissionResponse>();
  PermissionQuery query{"Read", "tool-call", "s", "  ", {}, std::nullopt, std::nullopt, 3, std::move(tx)};
  EXPECT_EQ(client_request_for(query).message, std::nullopt);
}

}  // namespace
}  // namespace tavik::permissions::testing
