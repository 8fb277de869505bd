/*
 * Checks that one permission question travels from an engine-side ask to a front end and that the
 * answer travels back. The ask runs as a spawned task while the test body polls the inbox, hands
 * the pending question to a callback, then joins the task for the response. The callbacks use the
 * real modal functions, so key presses go through modal_for, handle_modal_key and response_for
 * before they reach the asker. A question that is discarded, or whose inbox is gone, must end as a
 * cancelled response and not as an error.
 */
#include "tui/input/permission_channel.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/async/runtime.hpp"

namespace tavik::tui::input {
namespace {

using namespace std::chrono_literals;
using async::Task;

permissions::ClientPermissionRequest bash_request() {
  permissions::ClientPermissionRequest r;
  r.session_id = "s1";
  r.tool_call_id = "call-7";
  r.tool_name = "Bash";
  r.options = permissions::permission_options_for({"allow_once", "allow_always", "reject_once"});
  r.tool_input = json::Value{{"command", "ls"}};
  return r;
}

// Runs one engine-side question and lets `front_end` play the interface: it polls the inbox the
// way the event loop does each frame and decides what to do with the pending question.
template <class FrontEnd>
Result<permissions::PermissionResponse> ask_once(permissions::ClientPermissionRequest request, FrontEnd front_end,
                                                 bool drop_inbox = false) {
  async::Runtime rt;
  // The coroutine gets its inputs as parameters, which are kept in its own frame, so it doesn't
  // depend on the lambda object staying alive across a suspension.
  return rt.block_on([](permissions::ClientPermissionRequest req, FrontEnd fe,
                        bool drop) -> Task<Result<permissions::PermissionResponse>> {
    PermissionChannel channel = new_permission_channel("s1", session::make_loop_waker());
    // The inbox is moved into a local that dies at the closing brace, so it is already gone when
    // the ask starts.
    if (drop) {
      auto gone = std::move(channel.inbox);
    }
    auto asking = async::spawn(channel.asker->ask(std::move(req)));
    if (!drop) {
      std::optional<PendingPermission> pending;
      // Polling stops after 500 empty tries. The sleep suspends this coroutine so that the spawned
      // ask can run.
      for (int i = 0; i < 500 && !pending; ++i) {
        pending = channel.inbox.try_recv();
        if (!pending) co_await async::sleep(1ms);
      }
      EXPECT_TRUE(pending.has_value());
      if (pending) fe(std::move(*pending));
    }
    auto joined = co_await asking.join();
    co_return std::move(joined).value();
  }(std::move(request), std::move(front_end), drop_inbox));
}

TEST(PermissionChannel, TheModalAnswerReachesTheWaitingCall) {
  auto r = ask_once(bash_request(), [](PendingPermission p) {
    PermissionModal modal = modal_for(p.request);
    EXPECT_EQ(modal.kind, ModalKind::Options);
    EXPECT_EQ(modal.options.size(), 3u);
    // Down moves from allow_once to allow_always. Tab must come before 'k', which would otherwise
    // scroll the transcript.
    handle_modal_key(modal, term::KeyEvent::key(term::KeyCode::Down));
    handle_modal_key(modal, term::KeyEvent::key(term::KeyCode::Tab));
    handle_modal_key(modal, term::KeyEvent::character(U'k'));
    const ModalOutcome o = handle_modal_key(modal, term::KeyEvent::key(term::KeyCode::Enter));
    EXPECT_TRUE(p.answer(response_for(o, p.request)));
  });
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->cancelled);
  EXPECT_EQ(r->option_id, "allow_always");
  EXPECT_EQ(r->extra_text, std::optional<std::string>("k"));
}

TEST(PermissionChannel, AQuestionDroppedUnansweredEndsAsACancellation) {
  // The callback owns the question, so returning without an answer destroys it.
  auto dropped = ask_once(bash_request(), [](PendingPermission p) { auto discarded = std::move(p); });
  ASSERT_TRUE(dropped.ok());
  EXPECT_TRUE(dropped->cancelled);

  auto no_front_end = ask_once(
      bash_request(), [](PendingPermission) {}, true);
  ASSERT_TRUE(no_front_end.ok());
  EXPECT_TRUE(no_front_end->cancelled);

  auto escaped = ask_once(bash_request(), [](PendingPermission p) {
    PermissionModal modal = modal_for(p.request);
    p.answer(response_for(handle_modal_key(modal, term::KeyEvent::key(term::KeyCode::Esc)), p.request));
  });
  ASSERT_TRUE(escaped.ok());
  EXPECT_TRUE(escaped->cancelled);
}

TEST(PermissionChannel, QuestionAnswersAllowTheCallWithTheAnswersAdded) {
  permissions::ClientPermissionRequest r = bash_request();
  r.tool_name = "AskUserQuestion";
  r.tool_input = json::Value::parse(R"json({"questions": [
      {"question": "Which?", "multiSelect": true, "options": [{"label": "A"}, {"label": "B"}]}]})json");
  auto answered = ask_once(r, [](PendingPermission p) {
    PermissionModal modal = modal_for(p.request);
    EXPECT_EQ(modal.kind, ModalKind::Questions);
    // Space picks A, Down and Space pick B, and another Down reaches the free text, where "me" is
    // typed. The labels and the text are joined as "A, B, me".
    for (auto k :
         {term::KeyEvent::character(U' '), term::KeyEvent::key(term::KeyCode::Down), term::KeyEvent::character(U' '),
          term::KeyEvent::key(term::KeyCode::Down), term::KeyEvent::character(U'm'), term::KeyEvent::character(U'e')}) {
      handle_modal_key(modal, k);
    }
    p.answer(response_for(handle_modal_key(modal, term::KeyEvent::key(term::KeyCode::Enter)), p.request));
  });
  ASSERT_TRUE(answered.ok());
  EXPECT_EQ(answered->option_id, "allow_once");
  ASSERT_TRUE(answered->updated_input);
  EXPECT_EQ((*answered->updated_input)["answers"]["Which?"], "A, B, me");
  EXPECT_EQ((*answered->updated_input)["questions"].size(), 1u);
}

}  // namespace
}  // namespace tavik::tui::input
