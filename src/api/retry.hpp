#pragma once
// The retry layer of the client chain: makes the OPENING of a request robust. Transient
// failures (rate limits, 5xx, connection failures) are retried with exponential back-off or the
// server's retry-after; overloads at most `max_consecutive_overloaded` times in a row; a context
// overflow shrinks `max_tokens` or resets the session state before trying again. Once a stream
// is open its error items pass through untouched.
//
// Cancellation: aborting the awaiting task ends a back-off wait at once (the runtime's
// operation_aborted unwinds the call) and the notifier returns to idle.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "api/client.hpp"
#include "platform/async/runtime.hpp"

namespace tavik::api {

struct RetryConfig {
  std::chrono::nanoseconds initial_delay = std::chrono::milliseconds(500);
  std::chrono::nanoseconds max_delay = std::chrono::seconds(32);
  double backoff_multiplier = 2.0;
  // The attempt budget, the first attempt included; 0 behaves as 1.
  std::uint32_t max_retries = 10;
  std::uint32_t max_consecutive_overloaded = 3;
};

// TAVIK_MAX_RETRIES: an optional "+" then ASCII digits (u32), nothing else; otherwise 10.
RetryConfig retry_config_from_env();
// The same rule on a given value (nullptr: unset).
std::uint32_t parse_max_retries(const char* value);

struct RetryStatus {
  bool retrying = false;
  std::uint32_t attempt = 0;  // 1 for the first retry (the second attempt)
  std::uint32_t total = 0;    // the reporter's attempt budget
  // What the failed attempt before this one was told, for the user to see while they wait (the
  // provider's own words where it gave any); empty when the reporter has no text for it.
  std::string error;
  friend bool operator==(const RetryStatus&, const RetryStatus&) = default;
};

// "Retry 2/10"; empty when idle.
std::string retry_status_text(const RetryStatus& status);

// Shared retry progress, read once per frame by the terminal. Copies share one status.
class RetryNotifier {
 public:
  RetryNotifier() : state_(std::make_shared<State>()) {}
  void report_attempt(std::uint32_t attempt, std::uint32_t total, std::string error = {}) const;
  void clear() const;
  RetryStatus snapshot() const;
  bool same_as(const RetryNotifier& other) const { return state_ == other.state_; }

 private:
  struct State {
    std::mutex mutex;
    RetryStatus status;
  };
  std::shared_ptr<State> state_;
};

// How the layer waits between attempts; tests inject their own. Must honour cancellation of
// the awaiting task (async::sleep does).
using RetrySleep = std::function<async::Task<void>(std::chrono::nanoseconds)>;

class RetryLayer final : public ForwardingClient {
 public:
  RetryLayer(RetryConfig config, std::shared_ptr<ModelClient> inner, RetryNotifier notifier, RetrySleep sleep = {});

  async::Task<ModelResult<ModelStream>> stream(ModelRequest request) const override;
  // A keyed copy is what the turn executor gives each session as its own client: the very
  // conversation a front end shows, so its retries report to this layer's notifier, the one the
  // terminal reads. A fork (a title, a web search) reports to a notifier of its own.
  std::shared_ptr<ModelClient> with_prompt_cache_key(std::optional<std::string> key) const override;

  const RetryConfig& config() const { return config_; }
  const RetryNotifier& notifier() const { return notifier_; }

 protected:
  std::shared_ptr<ModelClient> rewrap(std::shared_ptr<ModelClient> derived_inner) const override;

 private:
  async::Task<ModelResult<ModelStream>> run_with_retries(ModelRequest request) const;

  RetryConfig config_;
  RetryNotifier notifier_;
  RetrySleep sleep_;
};

namespace retry {
// The wait before retry `n` (from 1) when no retry-after applies: initial × multiplier^(n-1),
// capped at max_delay, plus 0..25 % jitter drawn from `r` in [0, 1).
std::chrono::nanoseconds backoff_delay(const RetryConfig& config, std::uint32_t n, double r);
// The jitter fraction from the wall clock (no random-number generator, no lock).
double clock_jitter();
}  // namespace retry

}  // namespace tavik::api
