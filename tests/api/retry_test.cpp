/*
 * Checks which failures the retry layer repeats, how long it waits between attempts and which
 * error finally reaches the caller. Harness places the layer on top of a scripted client and
 * replaces its sleep with a function that records the wait and the notifier's state, so back-offs
 * cost no real time. A test queues the answers first, runs one request and then compares attempts,
 * waits and status. Only the abort test uses the real sleep, since it has to interrupt one.
 */
#include "api/retry.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "api/provider_helpers.hpp"
#include "platform/async/runtime.hpp"

namespace {

namespace api = tavik::api;
namespace async = tavik::async;
using namespace std::chrono_literals;
using api::ModelClientError;
using Ns = std::chrono::nanoseconds;

// The layer under test's inner client: answers each attempt from a queue (an error, or an
// empty stream when the queue holds none) and records what it was sent.
class ScriptedInner final : public api::ModelClient {
 public:
  // Taken from the front, one per attempt. An empty optional means success, and so does an
  // exhausted queue, so a trailing nullopt is the attempt that succeeds or one that must never be
  // reached.
  std::deque<std::optional<ModelClientError>> answers;
  // Gets one entry per attempt, so its size is also the number of requests sent.
  std::vector<std::uint32_t> max_tokens_sent;
  int resets = 0;

  std::string_view name() const override { return "scripted"; }
  async::Task<api::ModelResult<api::ModelStream>> stream(api::ModelRequest request) const override {
    // The interface method is const, yet the call has to be recorded. Casting const away is well
    // defined because the tests create these objects as non-const.
    auto* self = const_cast<ScriptedInner*>(this);
    self->max_tokens_sent.push_back(request.max_tokens);
    std::optional<ModelClientError> answer;
    if (!self->answers.empty()) {
      // Moved out before pop_front, which destroys the front element.
      answer = std::move(self->answers.front());
      self->answers.pop_front();
    }
    if (answer) co_return std::move(*answer);
    co_return api::stream_of({});
  }
  std::shared_ptr<api::ModelClient> fork_session() const override { return std::make_shared<ScriptedInner>(); }
  // Returns null unless keyed is set, which lets a test see how the layer handles an inner client
  // that offers no keyed copy.
  std::shared_ptr<api::ModelClient> with_prompt_cache_key(std::optional<std::string>) const override {
    return keyed ? std::make_shared<ScriptedInner>() : nullptr;
  }
  bool keyed = false;
  std::shared_ptr<api::PruneState> prune_state() const override { return nullptr; }
  bool uses_chatgpt_backend() const override { return false; }
  bool request_scoped_transient_context() const override { return true; }
  bool supports_forced_tool_choice() const override { return false; }
  void reset_session_state() const override { ++const_cast<ScriptedInner*>(this)->resets; }
  void close_connection() const override {}
  void invalidate_previous_response() const override {}
};

// The wait function stored in the layer captures this, so a Harness must stay where it was built:
// a copy's layer would still write into the original.
struct Harness {
  std::shared_ptr<ScriptedInner> inner = std::make_shared<ScriptedInner>();
  api::RetryNotifier notifier;
  std::vector<Ns> waits;
  std::vector<api::RetryStatus> status_while_waiting;
  std::shared_ptr<api::RetryLayer> layer;

  explicit Harness(std::uint32_t budget = 10) {
    api::RetryConfig config;
    config.max_retries = budget;
    // Takes the snapshot during the wait, while the notifier still describes the retry, and
    // returns at once instead of sleeping.
    layer = std::make_shared<api::RetryLayer>(config, inner, notifier, [this](Ns d) -> async::Task<void> {
      waits.push_back(d);
      status_while_waiting.push_back(notifier.snapshot());
      co_return;
    });
  }

  // Runs one request to its end on a runtime of its own. The overflow tests pass max_tokens
  // explicitly because the layer may lower it.
  api::ModelResult<api::ModelStream> run(std::uint32_t max_tokens = 4096) {
    async::Runtime rt;
    auto request = api::user_text_request("m", "q");
    request.max_tokens = max_tokens;
    return rt.block_on(layer->stream(std::move(request)));
  }
};

ModelClientError transient(std::string m = "503: busy", std::optional<Ns> after = {}) {
  return ModelClientError::transient(std::move(m), {503, after});
}
ModelClientError overloaded() { return ModelClientError::overloaded("529: overloaded", {529, std::nullopt}); }

TEST(RetryLayer, TransientFailuresBackOffUntilTheBudgetRunsOut) {
  Harness h;
  // Twelve failures are queued against a budget of 10. The budget counts attempts, the first
  // included, so ten are sent with nine waits between them, and the tenth error is returned.
  for (int i = 0; i < 12; ++i) h.inner->answers.push_back(transient("503: attempt " + std::to_string(i + 1)));
  auto result = h.run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "503: attempt 10");
  EXPECT_EQ(h.inner->max_tokens_sent.size(), 10u);
  // Seconds before each retry: doubling from 0.5 and held at 32 from the seventh on. The layer may
  // add up to a quarter, so the first wait lies between 0.5 and 0.625 s and the last between 32
  // and 40 s.
  const double bases[] = {0.5, 1, 2, 4, 8, 16, 32, 32, 32};
  ASSERT_EQ(h.waits.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    const double got = std::chrono::duration<double>(h.waits[i]).count();
    EXPECT_GE(got, bases[i]) << "retry " << i + 1;
    EXPECT_LE(got, bases[i] * 1.25) << "retry " << i + 1;
    // The wait names the failure it follows.
    EXPECT_EQ(h.status_while_waiting[i], (api::RetryStatus{true, static_cast<std::uint32_t>(i + 1), 10,
                                                           "503: attempt " + std::to_string(i + 1)}));
  }
  EXPECT_EQ(api::retry_status_text(h.status_while_waiting[1]), "Retry 2/10");
  // Giving up must also clear the status, or a display would go on showing a retry.
  EXPECT_EQ(h.notifier.snapshot(), api::RetryStatus{});
}

TEST(RetryLayer, RetryAfterIsWaitedExactlyEvenBeyondTheCap) {
  Harness h;
  h.inner->answers = {transient("429: slow", Ns(45s)), std::nullopt};
  auto result = h.run();
  ASSERT_TRUE(result);
  // A delay given with the error replaces the computed one: 45 s is neither cut to the 32 s cap
  // nor lengthened at random.
  EXPECT_EQ(h.waits, std::vector<Ns>{Ns(45s)});
  EXPECT_EQ(h.notifier.snapshot(), api::RetryStatus{});
}

TEST(RetryLayer, ConsecutiveOverloadsAreLimited) {
  Harness three;
  // The third overload in a row is returned although seven attempts of the budget remain, so the
  // queued success is never reached.
  three.inner->answers = {overloaded(), overloaded(), overloaded(), std::nullopt};
  auto r = three.run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ModelClientError::Kind::Overloaded);
  EXPECT_EQ(three.inner->max_tokens_sent.size(), 3u);

  Harness reset;
  // Another kind of failure restarts the count. The run of overloads goes 1, back to 0 at the
  // transient error, then 1 and 2, and the fifth attempt succeeds.
  reset.inner->answers = {overloaded(), transient(), overloaded(), overloaded(), std::nullopt};
  EXPECT_TRUE(reset.run());
  EXPECT_EQ(reset.inner->max_tokens_sent.size(), 5u);
}

TEST(RetryLayer, FinalClassesAreReturnedAtOnce) {
  for (auto error : {ModelClientError::unauthorized("401: no"), ModelClientError::protocol("bad"),
                     ModelClientError::io("disk"), ModelClientError::cancelled(),
                     ModelClientError::bad_request("400: x"), ModelClientError::permanent("402: pay")}) {
    Harness h;
    // The success queued behind the error would turn a mistaken retry into a passing result, which
    // the ASSERT_FALSE below catches.
    h.inner->answers = {error, std::nullopt};
    auto r = h.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
    EXPECT_EQ(h.inner->max_tokens_sent.size(), 1u);
    EXPECT_TRUE(h.status_while_waiting.empty());
  }
}

TEST(RetryLayer, HttpErrorsAreRetriedLikeTransientOnes) {
  Harness h;
  h.inner->answers = {ModelClientError::http("connection reset by peer"), std::nullopt};
  EXPECT_TRUE(h.run());
  EXPECT_EQ(h.inner->max_tokens_sent.size(), 2u);
}

TEST(RetryLayer, ContextOverflowShrinksMaxTokensOrResetsTheSession) {
  const std::string phrase = "input length and `max_tokens` exceed context limit: ";
  Harness shrink;
  shrink.inner->answers = {ModelClientError::bad_request("400: " + phrase + "190000 + 21333 > 200000"), std::nullopt};
  EXPECT_TRUE(shrink.run(21333));
  // The message gives 190000 input tokens against a limit of 200000, which leaves 10000, and that
  // is what the second attempt asks for instead of 21333.
  EXPECT_EQ(shrink.inner->max_tokens_sent, (std::vector<std::uint32_t>{21333, 10000}));

  Harness tight;
  // Here just 200000 - 197500 = 2500 tokens remain. That is too little for the layer to try again,
  // although the 10000 above was enough.
  tight.inner->answers = {ModelClientError::bad_request("400: " + phrase + "197500 + 21333 > 200000"), std::nullopt};
  auto r = tight.run(21333);
  ASSERT_FALSE(r) << "nothing left to shrink: the overflow goes back to the caller";
  EXPECT_TRUE(api::provider::is_context_length_error(r.error().message()));
  EXPECT_EQ(tight.inner->max_tokens_sent.size(), 1u);

  Harness reset;
  // This wording has no numbers to compute a smaller max_tokens from, so the layer resets the
  // session state once and sends the request again.
  reset.inner->answers = {ModelClientError::bad_request("400: context_length_exceeded"), std::nullopt};
  EXPECT_TRUE(reset.run());
  EXPECT_EQ(reset.inner->resets, 1);
  EXPECT_EQ(reset.inner->max_tokens_sent.size(), 2u);

  Harness exhausted(2);
  exhausted.inner->answers = {ModelClientError::permanent("context window exceeded"),
                              ModelClientError::permanent("context window exceeded")};
  auto e = exhausted.run();
  ASSERT_FALSE(e);
  // The caller learns of the overflow itself, and its query loop can shrink the conversation.
  EXPECT_EQ(e.error().display(), "model client permanent failure: context window exceeded");
  EXPECT_TRUE(e.error().context_overflow());

  // Shrinking max_tokens helped each time but the attempts ran out: still the overflow.
  Harness shrinking(2);
  // The first answer leaves 160000 - 150000 = 10000 and is retried with that. The second would
  // leave 9000, but both attempts are spent, so the overflow is returned.
  shrinking.inner->answers = {ModelClientError::bad_request("400: " + phrase + "150000 + 21333 > 160000"),
                              ModelClientError::bad_request("400: " + phrase + "150000 + 10000 > 159000")};
  auto s = shrinking.run(21333);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().context_overflow()) << s.error().display();

  // The Messages API's own wording: input beyond the window, nothing max_tokens could fix.
  Harness too_long;
  too_long.inner->answers = {
      ModelClientError::bad_request(
          R"(400: {"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long: 210000 tokens > 200000 maximum"}})"),
      std::nullopt};
  auto t = too_long.run();
  ASSERT_FALSE(t);
  // The wording gives only the input size and the limit, so the middle field, the requested
  // max_tokens, stays empty.
  EXPECT_EQ(t.error().context_overflow(), (api::ContextOverflow{210000, std::nullopt, 200000}));
  EXPECT_EQ(too_long.inner->max_tokens_sent.size(), 1u) << "an input past the window is not sent again";
}

TEST(RetryLayer, BudgetFromTheEnvironment) {
  EXPECT_EQ(api::parse_max_retries(nullptr), 10u);
  // The whole string has to be a number that fits 32 bits. Surrounding spaces are refused, and
  // 4294967296, one more than the largest value, gives the default of 10 rather than being
  // clamped.
  for (const char* v : {"abc", " 5", "-1", "", "5 ", "4294967296"}) EXPECT_EQ(api::parse_max_retries(v), 10u) << v;
  EXPECT_EQ(api::parse_max_retries("+5"), 5u);
  // Zero is a valid setting and must not be mistaken for a missing one.
  EXPECT_EQ(api::parse_max_retries("0"), 0u);

  // A budget of 0 still sends the request once; it only rules out retries and their waits.
  Harness once(0);
  once.inner->answers = {transient(), std::nullopt};
  EXPECT_FALSE(once.run());
  EXPECT_EQ(once.inner->max_tokens_sent.size(), 1u);
  EXPECT_TRUE(once.status_while_waiting.empty());
}

TEST(RetryLayer, AbortDuringBackOffEndsAtOnceAndClearsTheNotifier) {
  auto inner = std::make_shared<ScriptedInner>();
  inner->answers = {transient("429: slow", Ns(45s))};
  api::RetryNotifier notifier;
  auto layer = std::make_shared<api::RetryLayer>(api::RetryConfig{}, inner, notifier);  // the real sleep

  async::Runtime rt;
  const auto started = std::chrono::steady_clock::now();
  bool cancelled = rt.block_on([&]() -> async::Task<bool> {
    auto task = async::spawn(layer->stream(api::user_text_request("m", "q")));
    while (!notifier.snapshot().retrying) co_await async::sleep(1ms);
    // Reached only once the notifier reports a retry, so the abort lands in the 45 s wait and not
    // in the first attempt.
    task.abort();
    auto joined = co_await task.join();
    co_return joined.cancelled();
  }());
  EXPECT_TRUE(cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the 45 s back-off was not interrupted";
  // An aborted coroutine does not go on to the code after its wait, so clearing the notifier
  // cannot depend on that code running.
  EXPECT_EQ(notifier.snapshot(), api::RetryStatus{});
}

// A fork does side work (a title, a web search) whose retries are not the conversation's; a
// keyed copy is a session's own client, whose retries the terminal shows.
TEST(RetryLayer, ForksGetTheirOwnNotifierAndKeyedCopiesReportToTheSameOne) {
  Harness h;
  EXPECT_EQ(h.layer->name(), "scripted");
  // The cast gives null if the fork is not itself a RetryLayer, so this also shows that forks keep
  // retrying.
  auto forked = std::dynamic_pointer_cast<api::RetryLayer>(h.layer->fork_session());
  ASSERT_TRUE(forked);
  EXPECT_FALSE(forked->notifier().same_as(h.notifier));
  // The inner client returns null here, and the layer must pass that on rather than wrap a null
  // client.
  EXPECT_EQ(h.layer->with_prompt_cache_key("k"), nullptr);

  h.inner->keyed = true;
  auto keyed = std::dynamic_pointer_cast<api::RetryLayer>(h.layer->with_prompt_cache_key("k"));
  ASSERT_TRUE(keyed);
  EXPECT_TRUE(keyed->notifier().same_as(h.notifier));
}

}  // namespace
