#include "api/retry.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "api/provider_helpers.hpp"
#include "platform/log/log.hpp"
#include "platform/base/environment.hpp"

namespace tavik::api {

namespace {

constexpr std::string_view kTarget = "tavik_api::middleware";

// Clears the notifier however the call ends: success, error, or the task being aborted.
struct NotifierGuard {
  const RetryNotifier& notifier;
  ~NotifierGuard() { notifier.clear(); }
};

// The failure the user waits on, in the provider's words where it gave any: "500 Overloaded, try
// later", "connect failed: could not connect to ...: Connection refused; ...".
std::string retry_reason(const ModelClientError& error) { return provider_words(error).value_or(error.message()); }

}  // namespace

std::uint32_t parse_max_retries(const char* value) {
  constexpr std::uint32_t kDefault = 10;
  if (!value) return kDefault;
  std::string_view s(value);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return kDefault;
  for (char c : s) {
    if (c < '0' || c > '9') return kDefault;
  }
  std::uint32_t out = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || ptr != s.data() + s.size()) return kDefault;
  return out;
}

RetryConfig retry_config_from_env() {
  RetryConfig c;
  const std::optional<std::string> configured = env::get("TAVIK_MAX_RETRIES");
  c.max_retries = parse_max_retries(configured ? configured->c_str() : nullptr);
  return c;
}

std::string retry_status_text(const RetryStatus& status) {
  if (!status.retrying) return {};
  return "Retry " + std::to_string(status.attempt) + "/" + std::to_string(status.total);
}

void RetryNotifier::report_attempt(std::uint32_t attempt, std::uint32_t total, std::string error) const {
  std::lock_guard lock(state_->mutex);
  state_->status = RetryStatus{true, attempt, total, std::move(error)};
}

void RetryNotifier::clear() const {
  std::lock_guard lock(state_->mutex);
  state_->status = RetryStatus{};
}

RetryStatus RetryNotifier::snapshot() const {
  std::lock_guard lock(state_->mutex);
  return state_->status;
}

namespace retry {

std::chrono::nanoseconds backoff_delay(const RetryConfig& config, std::uint32_t n, double r) {
  const double initial = std::chrono::duration<double>(config.initial_delay).count();
  const double max = std::chrono::duration<double>(config.max_delay).count();
  double base = initial * std::pow(std::max(config.backoff_multiplier, 1.0), static_cast<double>(n) - 1.0);
  if (std::isnan(base) || base > max) base = max;
  double delay = base * (1.0 + 0.25 * r);
  if (!(delay > 0.0)) delay = 0.0;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(delay * 1e9));
}

double clock_jitter() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  std::uint64_t s = ns < 0 ? 0 : static_cast<std::uint64_t>(ns % 1'000'000'000);
  std::uint64_t x = s * 6364136223846793005ull + 1;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  return static_cast<double>(x) * 0x1p-64;
}

}  // namespace retry

RetryLayer::RetryLayer(RetryConfig config, std::shared_ptr<ModelClient> inner, RetryNotifier notifier, RetrySleep sleep)
    : ForwardingClient(std::move(inner)), config_(config), notifier_(std::move(notifier)), sleep_(std::move(sleep)) {
  if (!sleep_) sleep_ = [](std::chrono::nanoseconds d) { return async::sleep(d); };
}

std::shared_ptr<ModelClient> RetryLayer::rewrap(std::shared_ptr<ModelClient> derived_inner) const {
  // A derived chain reports to a notifier of its own: its retries are not this chain's.
  return std::make_shared<RetryLayer>(config_, std::move(derived_inner), RetryNotifier{}, sleep_);
}

std::shared_ptr<ModelClient> RetryLayer::with_prompt_cache_key(std::optional<std::string> key) const {
  auto derived = inner()->with_prompt_cache_key(std::move(key));
  if (!derived) return nullptr;
  // A keyed copy keeps this chain's notifier, unlike a fork: it is a session's own client (each
  // session's client is derived this way), and the terminal watches this notifier to show a
  // request being retried. An idle notifier of its own would hide every retry of the
  // conversation from the user.
  return std::make_shared<RetryLayer>(config_, std::move(derived), notifier_, sleep_);
}

async::Task<ModelResult<ModelStream>> RetryLayer::stream(ModelRequest request) const {
  return run_with_retries(std::move(request));
}

async::Task<ModelResult<ModelStream>> RetryLayer::run_with_retries(ModelRequest request) const {
  using K = ModelClientError::Kind;
  NotifierGuard guard{notifier_};
  const std::uint32_t budget = std::max<std::uint32_t>(config_.max_retries, 1);
  std::uint32_t attempts = 0;
  std::uint32_t overloaded = 0;
  std::optional<ModelClientError> last;
  std::uint32_t max_tokens = request.max_tokens;

  for (;;) {
    if (attempts >= budget) {
      if (last) co_return std::move(*last);
      co_return ModelClientError::other("retry middleware exhausted without error");
    }
    const std::uint32_t n = attempts++;
    if (n > 0) {
      notifier_.report_attempt(n, budget, last ? retry_reason(*last) : std::string());
      std::chrono::nanoseconds delay{0};
      if (last && (last->is(K::Transient) || last->is(K::Overloaded)) && last->hint().retry_after) {
        delay = *last->hint().retry_after;
      } else {
        delay = retry::backoff_delay(config_, n, retry::clock_jitter());
      }
      if (delay.count() > 0) co_await sleep_(delay);
    }

    ModelRequest attempt = request;
    attempt.max_tokens = max_tokens;
    auto result = co_await inner()->stream(std::move(attempt));
    if (result) co_return std::move(*result);

    ModelClientError error = std::move(result).error();
    const std::string attempt_text = std::to_string(n + 1);
    const std::string total_text = std::to_string(budget);

    if (error.is(K::Overloaded)) {
      ++overloaded;
      if (overloaded >= config_.max_consecutive_overloaded) {
        log::warn(kTarget, "tavik-api retry: consecutive overloaded errors exceeded limit",
                  {{"consecutive", std::to_string(overloaded)}});
        co_return error;
      }
      log::debug(kTarget, "tavik-api retry: overloaded (529), retrying",
                 {{"attempt", attempt_text},
                  {"total", total_text},
                  {"consecutive_overloaded", std::to_string(overloaded)},
                  {"error", error.display()}});
      last = std::move(error);
      continue;
    }

    {
      if (const auto& overflow = error.context_overflow()) {
        if (overflow->context_limit) {
          const std::uint32_t limit = *overflow->context_limit;
          const std::uint32_t input = *overflow->input_tokens;
          const std::uint32_t available = limit > input ? limit - input : 0;
          const std::uint32_t reduced = std::max<std::uint32_t>(available, 3000);
          if (available > 3000 && reduced < max_tokens) {
            log::info(kTarget, "tavik-api retry: reducing max_tokens for context overflow",
                      {{"old_max", std::to_string(max_tokens)},
                       {"new_max", std::to_string(reduced)},
                       {"input_tokens", std::to_string(input)},
                       {"context_limit", std::to_string(limit)}});
            max_tokens = reduced;
            overloaded = 0;
            // Kept: should the attempts run out, the caller learns of the overflow, not of a
            // retry layer that "exhausted without error".
            last = std::move(error);
            continue;
          }
          log::warn(kTarget, "tavik-api retry: context overflow, cannot reduce max_tokens further",
                    {{"input_tokens", std::to_string(input)}, {"context_limit", std::to_string(limit)}});
          // The unchanged request cannot succeed: hand the overflow to the caller, whose query
          // loop shrinks the conversation when it recognises it.
          co_return error;
        }
        log::info(kTarget,
                  "tavik-api retry: context window exceeded without token details; resetting session state and "
                  "retrying",
                  {{"error", error.display()}});
        inner()->reset_session_state();
        overloaded = 0;
        last = std::move(error);
        continue;
      }
    }

    if (error.is(K::Transient) || error.is(K::Http)) {
      overloaded = 0;
      if (error.hint().status) {
        const std::string status = std::to_string(*error.hint().status);
        log::debug(kTarget, "tavik-api retry: transient failure, retrying",
                   {{"attempt", attempt_text}, {"total", total_text}, {"status", status}, {"error", error.display()}});
      } else {
        log::debug(kTarget, "tavik-api retry: transient failure, retrying",
                   {{"attempt", attempt_text}, {"total", total_text}, {"error", error.display()}});
      }
      last = std::move(error);
      continue;
    }

    co_return error;
  }
}

}  // namespace tavik::api
