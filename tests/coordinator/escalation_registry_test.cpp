// The session's pending question escalations: ids, the block the coordinator reads, delivery
// once, answers and cancellations reaching the waiting side, and the asking client's time-out.
#include "coordinator/escalation_registry.hpp"

#include <gtest/gtest.h>

#include "platform/async/runtime.hpp"

namespace {

using namespace tavik;
using namespace tavik::coordinator;
using namespace std::chrono_literals;

// Sets just the two fields every question here needs. The id is left alone because
// register_escalation assigns one; the rendering test, which never registers its requests, fills
// it in by hand.
EscalationRequest request(std::string agent, std::string question) {
  EscalationRequest r;
  r.agent_id = std::move(agent);
  r.question = std::move(question);
  return r;
}

// The braces fill the resolution in declaration order: escalation id, agent id, answer,
// instructions, source. Instructions stay absent, so a test that needs them sets them afterwards.
tool::EscalationResolution answer(std::string id, std::string agent, std::string text) {
  return {std::move(id), std::move(agent), std::move(text), std::nullopt, tool::EscalationSource::Coordinator};
}

TEST(EscalationRegistry, IdsCountAcrossAgentsAndKeepOnlySafeCharacters) {
  // One registry serves all the rows because the trailing number is a single count shared by all
  // agents. The rows therefore depend on their order: with "x_Y-9" moved to the top, its id would
  // end in 1 instead of 5.
  EscalationRegistry registry;
  const struct {
    const char* agent;
    const char* id;
  } rows[] = {
      {"worker-a", "esc-worker-a-1"},
      {"", "esc-agent-2"},
      {"a.b/c d", "esc-a-b-c-d-3"},
      {"\xC3\xA9" "1", "esc--1-4"},  // one "-" for the one non-ASCII character
      {"x_Y-9", "esc-x_Y-9-5"},
  };
  // In "a.b/c d" the dot, the slash and the space each become "-", giving a-b-c-d, while letters,
  // digits, "_" and "-" stay as they are. An empty agent name is replaced by the word "agent".
  for (const auto& row : rows) EXPECT_EQ(registry.next_escalation_id(row.agent), row.id) << row.agent;
}

TEST(EscalationRegistry, TheBlockEscapesValuesAndLeavesEmptyLinesOut) {
  EscalationRequest full = request("w1", "Use <b> & \"quotes\" or 'not'?");
  full.escalation_id = "esc-w1-1";
  full.agent_description = "fix the build";
  full.context = "two ways";
  // The options are written as a JSON array first and escaped afterwards like the other values, so
  // even the quotation marks that JSON itself adds come out as entities.
  full.options = std::vector<json::Value>{"A", "B"};
  EXPECT_EQ(render_escalation_message(full),
            "<question-escalation>\n"
            "<escalation-id>esc-w1-1</escalation-id>\n"
            "<agent-id>w1</agent-id>\n"
            "<agent-description>fix the build</agent-description>\n"
            "<status>pending</status>\n"
            "<question>Use &lt;b&gt; &amp; &quot;quotes&quot; or &apos;not&apos;?</question>\n"
            "<context>two ways</context>\n"
            "<options>[&quot;A&quot;,&quot;B&quot;]</options>\n"
            "</question-escalation>");
  // The optional fields are set but empty here, and that must leave their lines out: an empty
  // option list gives no line at all, not a line holding "[]".
  EscalationRequest bare = request("w1", "q");
  bare.escalation_id = "esc-w1-2";
  bare.agent_description = "";
  bare.context = "";
  bare.options = std::vector<json::Value>{};
  EXPECT_EQ(render_escalation_message(bare),
            "<question-escalation>\n<escalation-id>esc-w1-2</escalation-id>\n<agent-id>w1</agent-id>\n"
            "<status>pending</status>\n<question>q</question>\n</question-escalation>");
}

TEST(EscalationRegistry, QuestionsAreListedUntilDeliveredAndAnsweredOnce) {
  EscalationRegistry registry;
  // Both receivers must stay in named variables. Destroying one makes the matching resolve fail,
  // which the end of this test brings about on purpose.
  auto first = registry.register_escalation(request("w1", "one"));
  auto second = registry.register_escalation(request("w2", "two"));
  auto listed = registry.pending_messages();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].first, "esc-w1-1");
  EXPECT_EQ(listed[1].first, "esc-w2-2");

  // Marking takes a question off the listing but keeps its entry, so it can still be answered. An
  // id that was never registered is passed over without affecting the others.
  registry.mark_escalations_notified({"esc-w1-1", "esc-never"});
  listed = registry.pending_messages();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].first, "esc-w2-2");

  // A delivered question can still be answered; an answer with another agent id still arrives.
  ASSERT_TRUE(registry.resolve(answer("esc-w1-1", "someone-else", "yes")));
  // No runtime runs in this test, so the answer has to be waiting in the channel by the time
  // resolve returns.
  auto got = first.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->answer, "yes");
  // The first resolve used up the entry, so this one fails even though its agent id is now the
  // matching one.
  auto twice = registry.resolve(answer("esc-w1-1", "w1", "again"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "unknown or already resolved escalation_id `esc-w1-1`");

  // A waiter that went away: the answer cannot be handed over, and the question is gone.
  { auto dropped = std::move(second); }
  auto gone = registry.resolve(answer("esc-w2-2", "w2", "late"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "waiting worker is no longer available; escalation cancelled");
  EXPECT_TRUE(registry.pending_messages().empty());
}

TEST(EscalationRegistry, CancellingDropsOnlyThatAgentsQuestionsAndWakesTheirWaiters) {
  EscalationRegistry registry;
  auto a1 = registry.register_escalation(request("a", "1"));
  auto b1 = registry.register_escalation(request("b", "2"));
  auto a2 = registry.register_escalation(request("a", "3"));
  // The return value is the number of questions dropped, so an agent with none pending gives 0 and
  // is not an error.
  EXPECT_EQ(registry.cancel_agent("nobody", kWorkerStoppedReason), 0u);
  EXPECT_EQ(registry.cancel_agent("a", kWorkerStoppedReason), 2u);
  // A cancelled waiter gets no answer value; it sees its channel closed, which the client further
  // down turns into a "was cancelled" error.
  EXPECT_TRUE(a1.is_closed());
  EXPECT_TRUE(a2.is_closed());
  EXPECT_FALSE(b1.is_closed());
  ASSERT_EQ(registry.pending_messages().size(), 1u);
  // After agent "a" lost two of the three questions, one is left to drop, and a repeated call then
  // finds nothing.
  EXPECT_EQ(registry.cancel_all(kSessionEndedReason), 1u);
  EXPECT_TRUE(b1.is_closed());
  EXPECT_EQ(registry.cancel_all(kSessionEndedReason), 0u);
}

// All the asks share one registry, so the ids run through the whole test: "Which colour?" is 1,
// "Again?" 2, the question of w2 3, "first" 4 and "second" 5. Adding an ask in between shifts the
// ids in the expected messages.
TEST(EscalationClient, AnsweredCancelledAndTimedOutAsks) {
  auto registry = std::make_shared<EscalationRegistry>();
  async::Runtime rt;
  // Checks inside the coroutine use EXPECT with an if around the details, because a fatal ASSERT
  // expands to a plain return, which a coroutine may not contain. The closure captures by
  // reference and lives until block_on has returned.
  rt.block_on([&]() -> async::Task<void> {
    RegistryEscalationClient client(registry, "w1", "fix the build", 10s);

    // Answered: the coordinator's resolution comes back whole.
    auto asked = async::spawn(client.ask("Which colour?", std::nullopt, std::nullopt));
    // The spawned ask must get to run and register its question before the listing is read; 20ms
    // is far below this client's limit of 10s.
    co_await async::sleep(20ms);
    auto pending = registry->pending_messages();
    EXPECT_EQ(pending.size(), 1u);
    if (pending.size() == 1) {
      EXPECT_NE(pending[0].second.find("<agent-description>fix the build</agent-description>"), std::string::npos);
    }
    tool::EscalationResolution r = answer("esc-w1-1", "w1", "Blue");
    r.source = tool::EscalationSource::User;
    r.instructions = "then stop";
    EXPECT_TRUE(registry->resolve(r));
    auto got = (co_await asked.join()).get();
    EXPECT_TRUE(got);
    if (got) {
      EXPECT_EQ(got->answer, "Blue");
      EXPECT_EQ(got->instructions, "then stop");
      EXPECT_EQ(got->source, tool::EscalationSource::User);
    }

    // Cancelled: stopping the worker drops its question and the ask says so.
    auto stopped = async::spawn(client.ask("Again?", std::nullopt, std::nullopt));
    co_await async::sleep(20ms);
    // The count is 1 and not 2 because the answered question has already left the registry.
    EXPECT_EQ(registry->cancel_agent("w1", kWorkerStoppedReason), 1u);
    auto cancelled = (co_await stopped.join()).get();
    EXPECT_FALSE(cancelled);
    if (!cancelled) {
      EXPECT_EQ(cancelled.error().message(), "question escalation `esc-w1-2` was cancelled before it was answered");
    }

    // Timed out: every pending question of the worker goes (here one asked through a client with
    // a longer wait), another worker's stays.
    auto other = registry->register_escalation(request("w2", "elsewhere"));
    RegistryEscalationClient hasty(registry, "w1", std::nullopt, 1s);
    RegistryEscalationClient patient(registry, "w1", std::nullopt, 30s);
    auto first = async::spawn(hasty.ask("first", std::nullopt, std::nullopt));
    // This pause lets "first" register before "second", which fixes the ids 4 and 5. It also
    // leaves most of the 1s limit for "second" to become pending before the time-out sweeps the
    // worker's questions.
    co_await async::sleep(20ms);
    auto second = async::spawn(patient.ask("second", std::nullopt, std::nullopt));
    auto timed = (co_await first.join()).get();
    EXPECT_FALSE(timed);
    if (!timed) {
      EXPECT_EQ(timed.error().message(),
                "timed out waiting for coordinator answer to escalation `esc-w1-4` after 1 seconds");
    }
    auto sibling = (co_await second.join()).get();  // dropped with the first one's time-out
    EXPECT_FALSE(sibling);
    if (!sibling) {
      EXPECT_EQ(sibling.error().message(), "question escalation `esc-w1-5` was cancelled before it was answered");
    }
    auto left = registry->pending_messages();
    EXPECT_EQ(left.size(), 1u);
    if (left.size() == 1) EXPECT_EQ(left[0].first, "esc-w2-3");
  }());
}

}  // namespace
